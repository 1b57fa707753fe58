#pragma once

// What every headset provider shares: key and call-state names for traces, the call-slot table and
// its state changes on a hook key, and bounded text copies.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/audio/headset_provider.h"
#include "client/core/debug.h"

// A call slot's state (HeadsetCallState).
constexpr uint8_t CS_NONE = 0;        // free
constexpr uint8_t CS_INCALL_INIT = 1; // an incoming call rings
constexpr uint8_t CS_UP = 2;          // connected
constexpr uint8_t CS_HOLD = 3;        // held

// The trace names; null for a code without one.
const char* HeadsetKeyName(uint8_t key);
const char* HeadsetCallStateName(uint8_t state);
// For traces: the name, or "" when there is none.
inline const char* TraceText(const char* name) {
    return name ? name : "";
}

// Traces the settings of a library's device (value type 1: a text; else one byte, as a number).
template <class Setting>
void TraceHeadsetSettings(const char* log, uint16_t id, const Setting* settings, uint32_t count) {
    if (!debug) return;
    for (uint32_t i = 0; i < count && settings; i++) {
        const Setting& s = settings[i];
        char value[32];
        const char* shown = value;
        if (s.valueType == 1)
            shown = static_cast<const char*>(s.value);
        else
            std::snprintf(value, sizeof value, "%u", s.value ? unsigned(*static_cast<const uint8_t*>(s.value)) : 0u);
        debug->printf("%s.%u DeviceSettings %s %s/%s=%s", log, unsigned(id), TraceText(s.group), TraceText(s.name),
                      TraceText(s.key), TraceText(shown));
    }
}

// Traces a library's list of devices paired with the headset.
template <class PairingList>
void TraceHeadsetPairingList(const char* log, uint16_t id, const PairingList& list) {
    if (!debug) return;
    debug->printf("%s.%u PairingList %u %u", log, unsigned(id), unsigned(list.count), unsigned(list.listType));
    for (uint32_t i = 0; i < list.count && list.devices; i++) {
        const auto& e = list.devices[i];
        debug->printf("%s.%u PairingList[%u] %u %02x%02x%02x%02x%02x%02x %s", log, unsigned(id), unsigned(i),
                      unsigned(e.status), e.address[0], e.address[1], e.address[2], e.address[3], e.address[4],
                      e.address[5], TraceText(e.name));
    }
}

struct HeadsetCallSlot {
    uint32_t callId = 0;
    uint8_t state = CS_NONE;
    char number[256] = {};
    char name[256] = {};
};

// Copies text (null as "") into a field of `size` bytes, cut to size - 1 bytes; true when it fit.
bool CopyHeadsetText(char* field, size_t size, const char* text);
template <size_t N>
bool CopyHeadsetText(char (&field)[N], const char* text) {
    return CopyHeadsetText(field, N, text);
}

// The slot of a call on SendHookKey: the busy slot with callId, else the first free one; with every
// slot busy the trace "<logName> <callId> GetCurrentCall failed, no free call slot <s0> <s1>", every
// slot freed and slot 0 taken. A taken slot gets callId, number and name; its state stays CS_NONE.
// `stride` is the size of one slot record (providers extend the record).
HeadsetCallSlot* GetCurrentCall(HeadsetCallSlot* slots, size_t stride, unsigned count, uint32_t callId,
                                const char* number, const char* name, const char* logName);
template <typename Slot, size_t N>
Slot* GetCurrentCall(Slot (&slots)[N], uint32_t callId, const char* number, const char* name, const char* logName) {
    return static_cast<Slot*>(GetCurrentCall(slots, sizeof(Slot), unsigned(N), callId, number, name, logName));
}

// The state after a hook key from the program (every other combination keeps the state).
uint8_t HeadsetStateAfterKey(uint8_t state, uint8_t key);

// A provider's table of the headsets its library reports, kept longest name first so the most specific
// name wins a substring match; a new record goes behind every record whose name is at least as long.
// Device: a record with a `name` text field.
template <typename Device, unsigned N = 16>
class HeadsetDeviceTable {
public:
    unsigned Count() const { return count; }
    Device& operator[](unsigned i) { return devices[i]; }
    // The first device whose name occurs in audioName; none for an empty or absent audioName.
    Device* Match(const char* audioName) {
        if (!audioName || !*audioName) return nullptr;
        for (unsigned i = 0; i < count; i++)
            if (std::strstr(audioName, devices[i].name)) return &devices[i];
        return nullptr;
    }
    template <typename Pred>
    Device* Find(Pred pred) {
        for (unsigned i = 0; i < count; i++)
            if (pred(devices[i])) return &devices[i];
        return nullptr;
    }
    // False when the table is full.
    bool Insert(const Device& device) {
        if (count == N) return false;
        const size_t length = std::strlen(device.name);
        unsigned at = 0;
        while (at < count && std::strlen(devices[at].name) >= length) at++;
        for (unsigned i = count; i > at; i--) devices[i] = devices[i - 1];
        devices[at] = device;
        count++;
        return true;
    }
    void Remove(const Device* device) {
        const unsigned at = unsigned(device - devices);
        for (unsigned i = at; i + 1 < count; i++) devices[i] = devices[i + 1];
        count--;
    }

private:
    Device devices[N] = {};
    unsigned count = 0;
};

// A headset of the Yealink or Jabra library (fixed fields, no allocation).
struct HeadsetDevice {
    static constexpr uint16_t kDongle = 0x0002;
    static constexpr uint16_t kFirmwareMode = 0x0004;
    static constexpr uint16_t kBehindBase = 0x0008;
    static constexpr uint16_t kHook = 0x0010;
    static constexpr uint16_t kMute = 0x0020;
    static constexpr uint16_t kRinger = 0x0040;
    static constexpr uint16_t kHold = 0x0080;
    static constexpr uint16_t kOnline = 0x0100;
    static constexpr uint16_t kAnnounced = 0x0200; // Yealink: calls announced; Jabra: device log on

    uint16_t deviceId;
    uint16_t productId;
    uint16_t vendorId;
    char name[512];
    char detail[512];
    uint16_t errorStatus;
    uint16_t flags;
    uint64_t auxValue;
    uint16_t auxCode;
};

// The library's device record (the two libraries lay it out alike) as a table record.
template <typename Info>
HeadsetDevice HeadsetDeviceFromInfo(const Info& info) {
    HeadsetDevice d{};
    d.deviceId = info.deviceId;
    d.productId = info.productId;
    d.vendorId = info.vendorId;
    CopyHeadsetText(d.name, info.name);
    CopyHeadsetText(d.detail, info.detail);
    d.errorStatus = info.errorStatus;
    if (info.isDongle) d.flags |= HeadsetDevice::kDongle;
    if (info.isInFirmwareMode) d.flags |= HeadsetDevice::kFirmwareMode;
    if (info.deviceKind == 1) d.flags |= HeadsetDevice::kBehindBase;
    d.auxValue = info.auxValue;
    d.auxCode = info.auxCode;
    return d;
}

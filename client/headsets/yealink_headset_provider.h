#pragma once

// Yealink USB headsets through the maker's library, loaded from the resource folder when a device of
// vendor id 0x6993 is first reported: the program's calls are announced to the hook device (incoming,
// outgoing, answered, held, resumed, ended, with the remote party), the mute state is mirrored onto
// them, and the headset's call actions and digit keys come back as hook keys. The library calls back
// on its own threads; those callbacks only queue records on the event ring.

#include <atomic>
#include <cstdint>

#include "client/audio/headset_provider.h"
#include "client/headsets/headset_common.h"
#include "client/headsets/headset_event_ring.h"
#include "client/headsets/vendor_library.h"

struct YealinkDeviceInfo;
struct YealinkPairingList;

class YealinkHeadsetProvider : public IHeadsetProvider {
public:
    struct Slot : HeadsetCallSlot {
        int32_t libCallId = 0; // the library's id for the call
    };

    YealinkHeadsetProvider();
    ~YealinkHeadsetProvider() override;
    YealinkHeadsetProvider(const YealinkHeadsetProvider&) = delete;
    YealinkHeadsetProvider& operator=(const YealinkHeadsetProvider&) = delete;

    void Initialize(UHeadsetProvider* u) override { user = u; }
    void HidDevices(uint32_t count, const char* const* names, const uint16_t* vendorIds,
                    const uint16_t* productIds) override;
    uint16_t GetDeviceIds(const char* deviceName, uint16_t* productId) override;
    void StartHookDevice(const char* deviceName) override;
    void StopHookDevice(const char* deviceName) override;
    void SendHookKey(const char* deviceName, uint8_t key, uint8_t callId, const char* number,
                     const char* name) override;
    void SetMute(bool muted) override;
    void Uninitialize() override;
    void ProcessEvents() override;
    void TcpSocketRecvResult(const void*, uint32_t) override {}
    void TcpSocketShutdown() override {}

    const VendorLibrary& Library() const { return library; }
    const Slot& CallSlot(unsigned i) const { return slots[i]; }
    bool Muted() const { return muted; }
    uint32_t DroppedEvents() const { return events.Dropped(); }

private:
    // The library's callbacks (its threads): queue one record each.
    static void OnFirstScanDone();
    static void OnDeviceAttached(YealinkDeviceInfo info);
    static void OnDeviceRemoved(uint16_t deviceId);
    static void OnRawHid(uint16_t deviceId, uint16_t code1, uint16_t code2, uint8_t value);
    static void OnButton(uint16_t deviceId, int32_t button, uint8_t value);
    static void OnButtonWithCid(uint16_t deviceId, int32_t callId, int32_t button, uint8_t value);
    static void OnPairingList(uint16_t deviceId, YealinkPairingList* list);
    static void OnCallAction(uint16_t deviceId, int32_t callId, int32_t action);
    static void OnDialNumChanged(uint16_t deviceId, int32_t callId, const char* number);
    static void OnLog(int32_t level, const char* text);
    void Scheduled();

    void Load();
    void FirstScanDone();
    void DeviceAttached(const HeadsetDevice& record);
    void DeviceRemoved(uint16_t deviceId);
    void Button(uint16_t deviceId, int32_t libCallId, uint8_t button, uint8_t value);
    void CallAction(uint16_t deviceId, int32_t libCallId, uint8_t action);
    void TracePairingList(uint16_t deviceId);
    Slot* SlotOfLibCall(int32_t libCallId);
    void UpdateActiveDevice(const char* deviceName, bool active);
    void SendKey(const HeadsetDevice& device, const char* action, uint8_t key);

    static std::atomic<YealinkHeadsetProvider*> instance;

    Slot slots[2];
    bool muted = false;
    HeadsetDeviceTable<HeadsetDevice> devices;
    char hookDevice[1024] = {};
    UHeadsetProvider* user = nullptr;
    VendorLibrary library{"YEALINK"};
    std::atomic<bool> callControl{false};
    HeadsetEventRing events{"YEALINK"};
};

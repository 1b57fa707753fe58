#pragma once

// Jabra USB headsets through the maker's library, loaded from the resource folder when a device of
// vendor id 0x0B0E is first reported. No call control: the program's call state shows on the hook
// device through its indicators (ringer, online, hold, hook, mute) under the library's device lock, and
// the headset's hook, mute, flash, redial and reject buttons come back as hook keys. The library calls
// back on its own threads; those callbacks only queue records on the event ring.

#include <atomic>
#include <cstdint>

#include "client/audio/headset_provider.h"
#include "client/headsets/headset_common.h"
#include "client/headsets/headset_event_ring.h"
#include "client/headsets/vendor_library.h"

struct JabraDeviceInfo;
struct JabraPairingList;

class JabraHeadsetProvider : public IHeadsetProvider {
public:
    JabraHeadsetProvider();
    ~JabraHeadsetProvider() override;
    JabraHeadsetProvider(const JabraHeadsetProvider&) = delete;
    JabraHeadsetProvider& operator=(const JabraHeadsetProvider&) = delete;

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
    const HeadsetCallSlot& CallSlot(unsigned i) const { return slots[i]; }
    bool Muted() const { return muted; }

private:
    static void OnFirstScanDone();
    static void OnDeviceAttached(JabraDeviceInfo info);
    static void OnDeviceRemoved(uint16_t deviceId);
    static void OnRawHid(uint16_t deviceId, uint16_t code1, uint16_t code2, uint8_t value);
    static void OnButton(uint16_t deviceId, int32_t button, uint8_t value);
    static void OnPairingList(uint16_t deviceId, JabraPairingList* list);
    static void OnLog(int32_t code, char* text);
    void Scheduled();

    void Load();
    void FirstScanDone();
    void DeviceAttached(const HeadsetDevice& record);
    void DeviceRemoved(uint16_t deviceId);
    void Button(uint16_t deviceId, uint8_t button, uint8_t value);
    void TracePairingList(uint16_t deviceId);
    void UpdateActiveDevice(const char* deviceName, bool active);
    void SendKey(const HeadsetDevice& device, const char* button, uint8_t key);
    void Set(const HeadsetDevice& device, const char* op, int32_t (*set)(uint16_t, bool), bool value);
    const char* CodeText(int32_t code);

    static std::atomic<JabraHeadsetProvider*> instance;

    HeadsetCallSlot slots[2];
    bool muted = false;
    HeadsetDeviceTable<HeadsetDevice> devices;
    char hookDevice[1024] = {};
    UHeadsetProvider* user = nullptr;
    VendorLibrary library{"JABRA"};
    HeadsetEventRing events{"JABRA"};
};

#pragma once

// The three makers' providers that drive a device library. Until their libraries are driven they
// keep only what every provider keeps: the call slots, the mute state and the one load of their
// library when a device of their maker is reported; they report no keys and finish at once.

#include <cstdint>
#include <initializer_list>

#include "client/audio/headset_provider.h"
#include "client/headsets/headset_common.h"
#include "client/headsets/vendor_library.h"

class VendorHeadsetProvider : public IHeadsetProvider {
public:
    struct Maker {
        const char* logName;
        const char* resource;
        const char* type;
        const char* inner;
        const char* traceLevelVariable;
        uint16_t vendorIds[3];
        unsigned slots; // 2 or 4
    };
    explicit VendorHeadsetProvider(const Maker& maker) : maker(maker), library(maker.logName) {}

    void Initialize(UHeadsetProvider* u) override { user = u; }
    void HidDevices(uint32_t count, const char* const* names, const uint16_t* vendorIds,
                    const uint16_t* productIds) override;
    uint16_t GetDeviceIds(const char*, uint16_t*) override { return 0; }
    void StartHookDevice(const char*) override {}
    void StopHookDevice(const char*) override {}
    void SendHookKey(const char* deviceName, uint8_t key, uint8_t callId, const char* number,
                     const char* name) override;
    void SetMute(bool m) override { muted = m; }
    void Uninitialize() override;
    void ProcessEvents() override {}
    void TcpSocketRecvResult(const void*, uint32_t) override {}
    void TcpSocketShutdown() override {}

    const VendorLibrary& Library() const { return library; }
    const HeadsetCallSlot& Slot(unsigned i) const { return calls[i]; }

private:
    const Maker maker;
    UHeadsetProvider* user = nullptr;
    VendorLibrary library;
    HeadsetCallSlot calls[4];
    bool muted = false;
};

class JabraHeadsetProvider : public VendorHeadsetProvider {
public:
    JabraHeadsetProvider();
};
class PlantronicsHeadsetProvider : public VendorHeadsetProvider {
public:
    PlantronicsHeadsetProvider();
};
class YealinkHeadsetProvider : public VendorHeadsetProvider {
public:
    YealinkHeadsetProvider();
};

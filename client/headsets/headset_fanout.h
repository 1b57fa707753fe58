#pragma once

// The one headset provider the platform audio device sees: passes every operation on to four
// providers in a fixed order (Jabra, Plantronics, Holmgardia, Yealink), merges GetDeviceIds, and
// passes their callbacks on to its own user. It answers UninitializeComplete once, after the fourth
// provider finished, and runs a provider's ProcessEvents once for each ScheduleEvents it made.

#include <atomic>
#include <cstdint>

#include "client/audio/headset_provider.h"
#include "client/headsets/holmgardia_headset_provider.h"
#include "client/headsets/jabra_headset_provider.h"
#include "client/headsets/plantronics_headset_provider.h"
#include "client/headsets/yealink_headset_provider.h"

class IIoMux;

class HeadsetFanout : public IHeadsetProvider, public UHeadsetProvider {
public:
    static constexpr unsigned kProviders = 4;
    // providers: in fan-out order, not owned.
    explicit HeadsetFanout(IHeadsetProvider* const (&providers)[kProviders]);

    // IHeadsetProvider
    void Initialize(UHeadsetProvider* user) override;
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
    // The user feeds the asking provider directly.
    void TcpSocketRecvResult(const void*, uint32_t) override {}
    void TcpSocketShutdown() override {}

    // UHeadsetProvider: the providers' callbacks.
    void HookKeyReceived(const char* headsetName, uint8_t key) override;
    void UninitializeComplete(IHeadsetProvider* provider) override;
    void ScheduleEvents(IHeadsetProvider* provider, bool delayed) override;
    void TcpConnect(IHeadsetProvider* provider, const IPaddr& address, uint16_t port) override;
    void TcpSend(IHeadsetProvider* provider, const void* data, uint32_t length) override;
    void TcpClose(IHeadsetProvider* provider) override;

private:
    UHeadsetProvider* user = nullptr;
    IHeadsetProvider* providers[kProviders];
    uint32_t uninitReports = 0;
    std::atomic<uint32_t> requested[kProviders] = {};
    uint32_t serviced[kProviders] = {};
};

// The fan-out over the makers' providers, which it holds.
class HeadsetProvider : public HeadsetFanout {
public:
    // iomux: the loop the VSF client's shutdown limit runs on.
    explicit HeadsetProvider(IIoMux* iomux);
    ~HeadsetProvider();

    HolmgardiaHeadsetProvider& Holmgardia() { return holmgardia; }

private:
    JabraHeadsetProvider jabra;
    PlantronicsHeadsetProvider plantronics;
    HolmgardiaHeadsetProvider holmgardia;
    YealinkHeadsetProvider yealink;
};

#pragma once

// The headset providers' interfaces. The platform audio device hosts one provider (the fan-out over
// the makers' providers, which live above audio and implement IHeadsetProvider): it wakes it on the
// loop thread when a library thread asks, runs the one TCP connection a provider needs, and turns
// its headset keys into hook keys. Every IHeadsetProvider call comes on the loop thread.

#include <cstdint>

#include "client/core/ipaddr.h"

class UHeadsetProvider;

// Hook keys: one byte, the same codes in both directions.
constexpr uint8_t KEY_EHS_TALK = 0x81;
constexpr uint8_t KEY_EHS_FLASH = 0x82;
constexpr uint8_t KEY_EHS_REDIAL = 0x83;
constexpr uint8_t KEY_DISC = 0x8E;
constexpr uint8_t KEY_MIC = 0x8F;
constexpr uint8_t KEY_OFFHOOK = 0x93;
constexpr uint8_t KEY_ONHOOK = 0x94;
constexpr uint8_t KEY_RETRIEVE = 0xFC;
constexpr uint8_t KEY_HOLD = 0xFD;
constexpr uint8_t KEY_INCALL = 0xFE;

class IHeadsetProvider {
public:
    virtual ~IHeadsetProvider() = default;
    virtual void Initialize(UHeadsetProvider* user) = 0;
    // The platform's headset-capable audio devices (parallel arrays; 0 where an id is unknown);
    // again after every change, count 0 and null arrays when there is none.
    virtual void HidDevices(uint32_t count, const char* const* names, const uint16_t* vendorIds,
                            const uint16_t* productIds) = 0;
    // Vendor id of the provider's device whose name occurs in deviceName (product id out); 0: none.
    virtual uint16_t GetDeviceIds(const char* deviceName, uint16_t* productId) = 0;
    virtual void StartHookDevice(const char* deviceName) = 0;
    virtual void StopHookDevice(const char* deviceName) = 0;
    // number and name may be null.
    virtual void SendHookKey(const char* deviceName, uint8_t key, uint8_t callId, const char* number,
                             const char* name) = 0;
    virtual void SetMute(bool muted) = 0;
    // Stop; UninitializeComplete follows, at once or later.
    virtual void Uninitialize() = 0;
    // Handles what library threads queued; after ScheduleEvents.
    virtual void ProcessEvents() = 0;
    // The provider's TCP connection: received bytes (at most 4096 a call) and its end.
    virtual void TcpSocketRecvResult(const void* data, uint32_t length) = 0;
    virtual void TcpSocketShutdown() = 0;
};

class UHeadsetProvider {
public:
    // A key from a headset; headsetName is the provider's name of the device.
    virtual void HookKeyReceived(const char* headsetName, uint8_t key) = 0;
    virtual void UninitializeComplete(IHeadsetProvider* provider) = 0;
    // Asks for ProcessEvents on the loop thread, soon (delayed false) or after a short pause. Any thread.
    virtual void ScheduleEvents(IHeadsetProvider* provider, bool delayed) = 0;
    virtual void TcpConnect(IHeadsetProvider* provider, const IPaddr& address, uint16_t port) = 0;
    virtual void TcpSend(IHeadsetProvider* provider, const void* data, uint32_t length) = 0;
    virtual void TcpClose(IHeadsetProvider* provider) = 0;

protected:
    ~UHeadsetProvider() = default;
};

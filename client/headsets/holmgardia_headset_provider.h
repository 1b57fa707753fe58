#pragma once

// The VSF client: a softphone client of the headset service's VSF listener on the loopback address.
// It registers the program, reports its calls, mute state and audio device as XML documents, and turns
// the service's headset events into hook keys. The platform audio device carries its TCP connection.
// Single-threaded (loop thread); all storage fixed inside the object.

#include <cstdint>

#include "client/audio/headset_provider.h"
#include "client/core/iomux.h"
#include "client/headsets/headset_common.h"

class holmgardia_uninitialize_timer : public ITimer {
public:
    using ITimer::ITimer;
};

class HolmgardiaHeadsetProvider : public IHeadsetProvider, public UTimerSubclass<holmgardia_uninitialize_timer> {
public:
    static constexpr uint16_t kVendorId = 5013;
    static constexpr unsigned kSlots = 2;
    static constexpr unsigned kHeadsets = 16;
    static constexpr unsigned kHidDevices = 16;
    static constexpr unsigned kReceiveBuffer = 4096;
    static constexpr uint16_t kDefaultPort = 8001;
    // How long Uninitialize waits for the service's answers before it closes and completes.
    static constexpr unsigned kUninitializeLimitMs = 1000;

    enum SessionState : uint32_t {
        VSF_IDLE = 0,
        VSF_TERMINATING = 1,
        VSF_ESTABLISHING = 2,
        VSF_CONNECTED = 3,
        VSF_LOGGED_IN = 4,
    };

    struct CallSlot : HeadsetCallSlot {
        char callIdText[8] = {};
    };
    struct Headset {
        uint16_t productId = 0;
        uint16_t vendorId = kVendorId;
        char name[512] = {};
        char key[512] = {};
        char path[512] = {};
        uint8_t idsKnown = 0;
        uint8_t nameMatched = 0;
        uint8_t active = 0;
    };
    struct HidDevice {
        char name[512] = {};
        uint16_t vendorId = 0;
        uint16_t productId = 0;
    };

    explicit HolmgardiaHeadsetProvider(IIoMux* iomux);
    ~HolmgardiaHeadsetProvider() override;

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
    void ProcessEvents() override {}
    void TcpSocketRecvResult(const void* data, uint32_t length) override;
    void TcpSocketShutdown() override;

    // What tests look at.
    uint32_t Session() const { return sessionState; }
    const CallSlot& Slot(unsigned i) const { return calls[i]; }
    unsigned HeadsetCount() const { return headsetCount; }
    const Headset& ListedHeadset(unsigned i) const { return headsets[i]; }
    unsigned HidCount() const { return hidCount; }
    const char* Sfid() const { return sfid; }
    bool Muted() const { return muted; }

    // The port of a port file's text: the number after the first "<PortNumber>"; 8001 without one or
    // when it lies outside 1 to 65535.
    static uint16_t PortFromText(const char* text);

private:
    struct Message;
    struct Part {
        const char* name;
        const char* value;
    };

    void TimerOnTimeout(holmgardia_uninitialize_timer*) override;

    void OpenPdsFile();
    const char* NextReqId();
    void Send(const char* message, const Part* parts, unsigned count);
    void SendCallRequest(const char* message, const CallSlot& slot, bool withName);
    void SendSfidFirst(const char* message);
    void SendReqIdFirst(const char* message, const CallSlot* slot = nullptr);
    void SendResponse(const char* message, const Message& m, const Part* extra = nullptr);
    void Handle(Message& m);
    void HandleHeadsetConnected(const Message& m);
    void HandleHeadsetDisconnected(const Message& m);
    bool HeadsetKey(const Message& m, const char*& key) const;
    void GiveKey(const Message& m, const Headset* headset, uint8_t key);
    CallSlot* CallByText(const char* text);
    void EndCallSlot(CallSlot& slot);
    void Announce(unsigned slot);
    void UpdateActiveDevice(const char* deviceName, bool active);
    Headset* FindHeadsetIn(const char* deviceName);
    void MatchHidDevices();
    void Complete();

    const char logName[16] = "HOLMGARDIA";
    UHeadsetProvider* user = nullptr;
    CallSlot calls[kSlots];
    char lastCalledName[256] = {};
    uint8_t muted = 0;
    uint32_t headsetCount = 0;
    Headset headsets[kHeadsets];
    char hookDevice[1024] = {};
    uint8_t sdkLaunched = 0;
    uint8_t uninitializing = 0;
    uint32_t sessionState = VSF_IDLE;
    uint16_t reqIdCounter = 0;
    char reqIdText[8] = {};
    char sfid[10] = {};
    uint32_t rxFill = 0;
    char rxBuffer[kReceiveBuffer] = {};
    uint32_t hidCount = 0;
    HidDevice hidDevices[kHidDevices];
    // Ours: the limit on the wait for the service during Uninitialize, and that completion was told.
    holmgardia_uninitialize_timer uninitializeTimer;
    bool completed = false;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/audio/selected_device.h"
#include "client/core/iomux.h"
#include "client/media/media.h"

class IInstanceLog;
class LeastAppSharingIo;

// The owner and the application users of an application-sharing device manager: the shared
// applications offered, control requests, data for remote containers, and the manager's close.
class UAppSharingIo {
public:
    virtual void CloseAppSharingIoComplete(LeastAppSharingIo* io) = 0;
    virtual void AddAppSharingApplication(uint32_t id, const char* name, const char* description, const char* hwId,
                                          const char* icon, const char* thumbnail, bool desktop) = 0;
    virtual void UpdateAppSharingApplication(uint32_t id, const char* name, const char* description, const char* hwId,
                                             const char* icon, const char* thumbnail) = 0;
    virtual void RemoveAppSharingApplication(uint32_t id) = 0;
    virtual void RequestAppSharingControl(uint32_t userId) = 0;
    // Data for the container of `session` (a media service session) of that kind.
    virtual void MediaIoAppSharingContainerSend(const void* data, size_t length, uint32_t value, void* session,
                                                bool local, uint32_t kind) = 0;

protected:
    ~UAppSharingIo() = default;
};

// One application-sharing channel of a media connection: until screens are captured here it
// echoes every data-channel message it receives back to its user. Close completes from the loop.
class AppSharingIoChannel : public IMediaIoChannel, private UIoExec {
public:
    AppSharingIoChannel(IIoMux* iomux, UMediaIoChannel* user, const char* dn);
    void Initialize(void* session, const char* channelId, uint32_t coder);
    void Open() { open = true; }
    void SctpRecv(const uint8_t* data, size_t length);
    void SctpAck(uint32_t key) { (void)key; }

    // IMediaIoChannel
    void Start() override { open = true; }
    void Stop() override { open = false; }
    void Close() override;
    void RtpRecv(const uint8_t*, size_t, uint32_t, int16_t, bool) override {}

    bool IsOpen() const { return open; }
    const std::string& ChannelId() const { return channelId; }

private:
    void IoExec(void* context) override;

    IIoMux* iomux;
    UMediaIoChannel* user;
    std::string dn, channelId;
    bool open = false;
    bool closing = false;
};

// The application-sharing device manager of the media service until applications are captured
// here: it offers no application and no device, answers queries at once and keeps the remote
// containers the service announces. Close completes from the loop. Event-loop thread only.
class LeastAppSharingIo : public IDeviceIo, private UIoExec {
public:
    explicit LeastAppSharingIo(IIoMux* iomux) : iomux(iomux) {}

    void Initialize(UAppSharingIo* sharingUser, UDeviceIo* deviceUser);
    void Close();
    // Binary messages of a container websocket.
    void SignalingMessage(void* session, const void* data, size_t length);
    void AddRemoteContainer(void* owner, void* container, const char* id, uint32_t kind);
    void RemoveRemoteContainer(void* container, uint32_t kind);
    void UnshareAllApplication(void* session);
    void SubscribeApplications() { subscribed = true; }
    void UnsubscribeApplications() { subscribed = false; }
    void ShareApplication(void*, uint32_t, bool) {}
    void UnshareApplication(void*, uint32_t) {}
    std::unique_ptr<AppSharingIoChannel> CreateChannel(UMediaIoChannel* user, const char* dn) {
        return std::make_unique<AppSharingIoChannel>(iomux, user, dn);
    }

    // IDeviceIo
    void AddDeviceUser(UDeviceIo* user) override { deviceUsers.Add(user); }
    void RemoveDeviceUser(UDeviceIo* user) override { deviceUsers.Remove(user); }
    void AddSelectUser(USelectDeviceIo*) override {}
    void RemoveSelectUser(USelectDeviceIo*) override {}
    void QueryDevices(void* source) override;
    void StartDevice(void*, void*, const char*, int) override {}
    void StopDevice(void*, const char*) override {}
    const char* GetDeviceIo(const char*) override { return nullptr; }
    int GetDeviceIoType(const char*) override { return 0; }
    void SelectDevice(const char*, const char*) override {}
    void ChangeDevice(const char*, const char*) override {}

    // What tests look at.
    struct Container {
        void* owner;
        void* session;
        std::string id;
    };
    const std::vector<Container>& Containers() const { return containers; }
    size_t SignalingBytes() const { return signalingBytes; }
    bool Subscribed() const { return subscribed; }

private:
    void IoExec(void* context) override;

    IIoMux* iomux;
    UAppSharingIo* sharingUser = nullptr;
    UDeviceIo* deviceUser = nullptr;
    DeviceUserList<UDeviceIo> deviceUsers;
    std::vector<Container> containers;
    size_t signalingBytes = 0;
    bool subscribed = false;
};

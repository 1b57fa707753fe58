#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/audio/selected_device.h"
#include "client/core/iomux.h"
#include "client/video/video_io.h"

// The video device manager of the media service's "/video" websockets until cameras are hosted
// there: it knows no device, starts none and makes no channel, answers every query at once with its
// (empty) result and closes from the loop. Event-loop thread only.
class LeastVideoIo : public IVideoIo, private UIoExec {
public:
    explicit LeastVideoIo(IIoMux* iomux) : iomux(iomux) {}

    void Initialize(UVideoIo* videoUser, UDeviceIo* deviceUser, UAppSharingIo* sharingUser) override;
    // CloseVideoIoComplete follows from the loop.
    void Close() override;
    // The encoders of the media service's channels and sharing keep IVideoIo's defaults: there is
    // no camera to feed them.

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

    // IVideoIo
    void StartVideoDevice(void*, void*, const char* id, int width, int height, int mode) override {
        lastStart = {id ? id : "", width, height, mode};
    }
    std::unique_ptr<IVideoIoChannel> CreateChannel(UMediaIoChannel*) override { return nullptr; }
    void UnshareAllApplications(void*) override {}
    void RemoteVideoPriority(void*, const char*, bool) override {}

    // The last camera start asked for (tests).
    struct Start {
        std::string id;
        int width = 0, height = 0, mode = 0;
    };
    const Start& LastStart() const { return lastStart; }

private:
    void IoExec(void* context) override;

    IIoMux* iomux;
    UVideoIo* videoUser = nullptr;
    UDeviceIo* deviceUser = nullptr;
    DeviceUserList<UDeviceIo> deviceUsers;
    Start lastStart;
};

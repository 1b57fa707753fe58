#include "client/appsharing/app_sharing_io.h"

#include <algorithm>

AppSharingIoChannel::AppSharingIoChannel(IIoMux* iomux, UMediaIoChannel* user, const char* dn)
    : iomux(iomux), user(user), dn(dn ? dn : "") {}

void AppSharingIoChannel::Initialize(void*, const char* id, uint32_t) {
    channelId = id ? id : "";
}

void AppSharingIoChannel::SctpRecv(const uint8_t* data, size_t length) {
    if (open && !closing) user->MediaIoSctpSend(data, length, 0);
}

void AppSharingIoChannel::Close() {
    if (closing) return;
    closing = true;
    open = false;
    iomux->SetExec(this, nullptr);
}

void AppSharingIoChannel::IoExec(void*) {
    // the user deletes the channel here
    user->MediaIoCloseComplete(this);
}

void LeastAppSharingIo::Initialize(UAppSharingIo* sharing, UDeviceIo* device) {
    sharingUser = sharing;
    deviceUser = device;
}

void LeastAppSharingIo::QueryDevices(void* source) {
    if (deviceUser) deviceUser->MediaIoQueryDevicesResult(this, source);
    deviceUsers.ForEach([&](UDeviceIo* u) {
        if (u != deviceUser) u->MediaIoQueryDevicesResult(this, source);
    });
}

void LeastAppSharingIo::SignalingMessage(void*, const void*, size_t length) {
    signalingBytes += length;
}

void LeastAppSharingIo::AddRemoteContainer(void* owner, void* container, const char* id, uint32_t) {
    containers.push_back({owner, container, id ? id : ""});
}

void LeastAppSharingIo::RemoveRemoteContainer(void* container, uint32_t) {
    std::erase_if(containers, [&](const Container& c) { return c.session == container; });
}

void LeastAppSharingIo::UnshareAllApplication(void* session) {
    for (Container& c : containers)
        if (c.owner == session) c.owner = nullptr;
}

void LeastAppSharingIo::Close() {
    iomux->SetExec(this, nullptr);
}

void LeastAppSharingIo::IoExec(void*) {
    // the user deletes the manager here
    if (sharingUser) sharingUser->CloseAppSharingIoComplete(this);
}

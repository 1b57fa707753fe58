/*
 * Answers device queries within the call itself, but reports the end of a close from IoExec, after
 * Close has asked iomux for it.
 */
#include "client/video/least_video_io.h"

void LeastVideoIo::Initialize(UVideoIo* video, UDeviceIo* device, UAppSharingIo*) {
    videoUser = video;
    deviceUser = device;
}

void LeastVideoIo::QueryDevices(void* source) {
    if (deviceUser) deviceUser->MediaIoQueryDevicesResult(this, source);
    deviceUsers.ForEach([&](UDeviceIo* u) {
        // deviceUser may be in the list too and already has its answer.
        if (u != deviceUser) u->MediaIoQueryDevicesResult(this, source);
    });
}

void LeastVideoIo::Close() {
    iomux->SetExec(this, nullptr);
}

void LeastVideoIo::IoExec(void*) {
    // the user deletes the manager here
    if (videoUser) videoUser->CloseVideoIoComplete(this);
}

#pragma once

#include <cstdint>
#include <memory>

#include "client/audio/device_io.h"
#include "client/media/media.h"

// What call signaling uses of the video device manager; the manager comes with the video
// subsystem. Callbacks arrive on the event-loop thread.

// The video end of one media stream of a call. Its user hands it the media events of the video
// session (EventRecv) and asks it for full intra requests through the session.
class IVideoIoChannel : public IMediaIoChannel {
public:
    // context: the call; channelId: its conference id text; type 0 and remoteServices 0 for calls.
    virtual void Initialize(void* context, const char* channelId, uint32_t coder, int type, int remoteServices) = 0;
};

class IVideoIo : public IDeviceIo {
public:
    // flag 0 for calls, 1 for the device test.
    virtual void StartVideoDevice(void* context, void* owner, const char* id, int width, int height, int flag) = 0;
    // A call's video channel (null when video cannot run); the user owns it.
    virtual std::unique_ptr<IVideoIoChannel> CreateChannel(UMediaIoChannel* user) = 0;
    // Ends every application share of the context.
    virtual void UnshareAllApplications(void* context) = 0;
    // Marks the remote video of a call (its channel text) as prioritised or not.
    virtual void RemoteVideoPriority(void* context, const char* channel, bool on) = 0;
};

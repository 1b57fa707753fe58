#pragma once

#include "client/audio/device_io.h"

// What call signaling uses of the video device manager; the manager comes with the video
// subsystem. Callbacks arrive on the event-loop thread.
class IVideoIo : public IDeviceIo {
public:
    // flag 0 for calls, 1 for the device test.
    virtual void StartVideoDevice(void* context, void* owner, const char* id, int width, int height, int flag) = 0;
};

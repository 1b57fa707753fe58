#pragma once

#include <memory>

#include "client/audio/audio_io.h"
#include "client/audio/silent_phone.h"

// The audio device manager the media service makes for "signaling" while no sound system is
// attached: the audio device manager over the silent platform device, whose one hands-free device
// ("Handsfree | Handsfree") is known from the start. Calls get audio channels that send their coder's
// packets of silence every frame step and take what they receive. Event-loop thread only.
class SilentAudioIo : public AudioIo {
public:
    static constexpr const char* DEVICE = SilentAudioPhone::DEVICE;
    static constexpr uint32_t FRAME_SAMPLES_8K = 160;

    explicit SilentAudioIo(IIoMux* iomux);
};

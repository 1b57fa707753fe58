#include "client/audio/silent_audio.h"

SilentAudioIo::SilentAudioIo(IIoMux* iomux)
    : AudioIo(iomux, std::make_unique<SilentAudioPhone>(iomux, FRAME_SAMPLES_8K), nullptr, FRAME_SAMPLES_8K) {
    // the one device needs no query to be known
    ReportDevices();
}

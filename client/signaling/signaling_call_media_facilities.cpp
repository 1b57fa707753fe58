// The media side of the PBX's media commands on a running call: adding and removing video,
// offering audio again, recording, and the camera kept over a hold.
#include "client/core/debug.h"
#include "client/signaling/signaling_call_media.h"

namespace {
constexpr unsigned AUDIO_BIT = 1;
constexpr unsigned VIDEO_BIT = 2;
} // namespace

void SignalingCallMedia::ReofferAudio() {
    if (closing) return;
    // A session still connecting cannot take new credentials: a fresh one offers instead. An earlier
    // replaced session still closing keeps its place, so this one takes the credentials path.
    if ((connecting & AUDIO_BIT) && media && !closingAudioMedia) {
        connecting &= ~AUDIO_BIT;
        IMedia* session = media.get();
        closingAudioMedia = std::move(media);
        localAudioConfig.reset();
        session->Close();
        CreateMedia(false);
        return;
    }
    NewIceCredentials(localAudioConfig.get(), media.get());
    call->SendChannels();
}

void SignalingCallMedia::AddVideoSession() {
    if (closing) return;
    CreateVideoIoChannel();
    if (media2) {
        if (localVideoConfig) {
            NewIceCredentials(localVideoConfig.get(), media2.get());
            ReofferAudio();
        } else if (log) {
            ILOG(log, LOG_SIGNALING,
                 "%x/%i:SignalingCall::Rc localVideoConfig not set. Video being initialized media2:%x",
                 trace_id(call->CallContext()), call->CallId(), trace_id(media2.get()));
        }
        return;
    }
    CreateMedia(true);
    if ((connecting & AUDIO_BIT) && media && !closingAudioMedia) {
        connecting &= ~AUDIO_BIT;
        IMedia* session = media.get();
        closingAudioMedia = std::move(media);
        localAudioConfig.reset();
        session->Close();
        CreateMedia(false);
        return;
    }
    // "channels" follows once the video session has initialised
    NewIceCredentials(localAudioConfig.get(), media.get());
}

void SignalingCallMedia::RemoveVideoSession() {
    if (closing) return;
    StopCamera();
    StopVideoIoChannel();
    const bool wasInitializing = (initializing & VIDEO_BIT) != 0;
    const bool hadCoder = videoCoder != CODER_NONE;
    CloseVideoMedia();
    localVideoConfig.reset();
    videoCoder = CODER_NONE;
    if (wasInitializing)
        MediaInitialized();
    else if (hadCoder)
        ReofferAudio();
}

bool SignalingCallMedia::SetRecording(bool on) {
    if (!media) return false;
    media->Recording(on);
    return true;
}

void SignalingCallMedia::StartSavedCamera(const char* id) {
    IVideoIo* io = call->CallVideoIo();
    if (!io || !id || call->DoNotStartCamera()) return;
    if (camera && *camera == id) return;
    if (camera) io->StopDevice(call->CallContext(), camera->c_str());
    camera = std::string(id);
    io->StartVideoDevice(call->CallContext(), call->CallContext(), camera->c_str(), 1280, 720, 0);
}

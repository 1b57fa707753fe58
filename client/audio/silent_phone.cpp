/*
 * Imitates an audio device with a timer and a queue of answers. Requests only queue an answer and
 * ask the loop for a callback, so the user is never called back from inside its own request. The
 * timer drives the frame steps separately from that queue.
 */
#include "client/audio/silent_phone.h"

#include <cstring>

#include "client/audio/device_io.h"

// A frame size of 0 becomes 160, which keeps the timer interval from being zero.
SilentAudioPhone::SilentAudioPhone(IIoMux* iomux, uint32_t frameSamples8k)
    : iomux(iomux), frameSamples8k(frameSamples8k ? frameSamples8k : 160) {
    if (iomux) timer = std::make_unique<ITimer>(iomux, this);
}

SilentAudioPhone::~SilentAudioPhone() = default;

void SilentAudioPhone::Post(Answer answer) {
    if (!iomux) return;
    answers.push_back(std::move(answer));
    iomux->SetExec(this, nullptr);
}

void SilentAudioPhone::QueryDevices(void* context) {
    Post({Answer::Devices, context, {}});
}

void SilentAudioPhone::AcquireHookDevice(const char* id, void*) {
    Post({Answer::NotFound, nullptr, id ? id : ""});
}

void SilentAudioPhone::Close() {
    if (timer) timer->Cancel();
    Post({Answer::Closed, nullptr, {}});
}

int SilentAudioPhone::StartDevice(const char*, uint32_t, uint32_t, uint32_t) {
    // 160 samples at 8 kHz last 20 ms, hence 160 / 8 = 20. A second start leaves the running timer
    // alone.
    if (timer && !timer->IsRunning()) timer->Start(frameSamples8k / 8);
    return 0;
}

int SilentAudioPhone::StopDevice(const char*) {
    if (timer) timer->Cancel();
    return 0;
}

void SilentAudioPhone::TimerOnTimeout(ITimer*) {
    // Rearmed before the callback, so that a StopDevice or Close called from AudioFrame still
    // cancels it.
    timer->Start(frameSamples8k / 8);
    std::memset(play, 0, sizeof(play)); // the step fills it; nobody hears it
    if (user) user->AudioFrame(this);
}

void SilentAudioPhone::IoExec(void*) {
    std::vector<Answer> now;
    // Answers posted during the callbacks land in the emptied member and wait for the next run,
    // leaving this iteration undisturbed.
    now.swap(answers);
    for (const Answer& a : now) {
        if (!user) continue;
        switch (a.kind) {
        case Answer::Devices:
            user->AudioDeviceList(a.context);
            break;
        case Answer::NotFound:
            user->HookDeviceMsg(a.id.c_str(), HOOK_MSG_NOT_FOUND);
            break;
        case Answer::Closed:
            user->CloseAudioPhoneComplete();
            return; // the user may be gone
        }
    }
}

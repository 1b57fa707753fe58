#include "client/audio/audio_shell.h"

#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void DefaultLog(const char* line) {
    std::fprintf(stderr, "%s\n", line);
}

void DefaultPollWait(unsigned ms) {
    timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Written once before the core thread runs; read from any thread.
std::atomic<void (*)(const char*)> logHook{DefaultLog};
std::atomic<void (*)(unsigned)> pollWaitHook{DefaultPollWait};
std::atomic<void (*)()> audioChangeHook{nullptr};
std::atomic<void (*)(bool)> muteHook{nullptr};
std::atomic<void (*)(const char*)> routeHook{nullptr};
std::atomic<bool> audioSessionActivated{false};

void Route(const char* name) {
    if (auto hook = routeHook.load()) hook(name);
}

} // namespace

void audio_shell_install(const AudioShell& shell) {
    if (shell.log) logHook = shell.log;
    if (shell.pollWait) pollWaitHook = shell.pollWait;
    if (shell.postAudioChange) audioChangeHook = shell.postAudioChange;
    if (shell.setMicrophoneMute) muteHook = shell.setMicrophoneMute;
    if (shell.route) routeHook = shell.route;
}

void ios_log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    logHook.load()(line);
}

void audio_shell_poll_wait(unsigned ms) {
    pollWaitHook.load()(ms);
}

void audio_shell_post_audio_change() {
    if (auto hook = audioChangeHook.load()) hook();
}

void ios_set_microphone_mute(bool mute) {
    if (auto hook = muteHook.load()) hook(mute);
}

void ios_set_audio_session_activated(bool on) {
    audioSessionActivated = on;
}

bool ios_audio_session_activated() {
    return audioSessionActivated;
}

void ios_call_presentation_start() {
    Route("onCallPresentationStart");
}
void ios_call_presentation_end() {
    Route("onCallPresentationEnd");
}
void ios_handset_start() {
    Route("onHandsetStart");
}
void ios_handset_end() {
    Route("onHandsetEnd");
}
void ios_speakerphone_start() {
    Route("onSpeakerphoneStart");
}
void ios_speakerphone_end() {
    Route("onSpeakerphoneEnd");
}
void ios_headset_start() {
    Route("onHeadsetStart");
}
void ios_headset_end() {
    Route("onHeadsetEnd");
}

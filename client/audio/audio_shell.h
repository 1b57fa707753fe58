#pragma once

// The shell's functions that the platform audio device calls: system log, waits on the core's wake
// descriptor, the audio-change wake-up, microphone mute and route notifications. The shell sits above
// audio, so it installs its functions here at start-up (audio_shell_install); until then (and in tests
// that install none) the defaults write the log to the standard error output, wait as a plain sleep and
// drop the rest.

struct AudioShell {
    // One printf-style line to the system log, at once, from any thread.
    void (*log)(const char* line) = nullptr;
    // Waits up to ms milliseconds (on the core's wake descriptor where the shell has one).
    void (*pollWait)(unsigned ms) = nullptr;
    // Advances the audio-change counter and wakes the core thread.
    void (*postAudioChange)() = nullptr;
    void (*setMicrophoneMute)(bool mute) = nullptr;
    // A route notification by name ("onHandsetStart", ...), dispatched to the shell's main thread.
    void (*route)(const char* notification) = nullptr;
};

// Installs the shell's functions (null members keep the defaults); before the core thread runs.
void audio_shell_install(const AudioShell& shell);

void ios_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The shell's waits and audio-change wake-up as installed (the core's ios_poll_wait and
// ios_post_audio_change in the program).
void audio_shell_poll_wait(unsigned ms);
void audio_shell_post_audio_change();
void ios_set_microphone_mute(bool mute);
// The system call interface's audio session state as the platform audio device last told it (kept by
// the shell's phone helper; nothing here acts on it). Any thread.
void ios_set_audio_session_activated(bool on);
bool ios_audio_session_activated();
void ios_call_presentation_start();
void ios_call_presentation_end();
void ios_handset_start();
void ios_handset_end();
void ios_speakerphone_start();
void ios_speakerphone_end();
void ios_headset_start();
void ios_headset_end();

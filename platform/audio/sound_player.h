#pragma once

// The phone helper's sound functions behind the platform ringer: a ringtone played in a loop, or a
// notification tone once, on a named output device of the audio system, until stopped. Files are
// decoded whole (libsndfile) and played through a plain output unit; a sound that is not found
// plays the alert sound (the sound theme's bell, else a short tone of ours) once on the default
// device. Without a default output device a ringtone runs as an alert-style sound that replays
// itself each time its stream ends. Called from one thread at a time (the core's); the units'
// callbacks run on the audio system's thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_system.h"
#include "platform/audio/sound_files.h"

namespace platform_audio {

// The sound theme's bell.
constexpr const char* kThemeBell = "/usr/share/sounds/freedesktop/stereo/bell.oga";

// A decoded sound: mono float samples at its rate.
struct Clip {
    std::vector<float> samples;
    double rate = 0;
};

// Decodes a sound file, channels mixed down; none when it cannot be read.
std::optional<Clip> DecodeSound(const std::string& path);
// Our own alert: a short two-tone chirp.
Clip FallbackAlert();

class SoundPlayer {
public:
    using LogFunction = std::function<void(const std::string& line)>;

    // system: borrowed, outlives the player; none plays nothing. alertFile: the alert sound.
    SoundPlayer(IAudioSystem* system, SoundFolders folders, LogFunction log, std::string alertFile = kThemeBell);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // device: the output UID ("" for the default device); name: "file://<path>", a title of the
    // kind's folders, or none for the first file. alert: passed by the ringer, only traced.
    void RingtoneStart(const char* device, const char* name, int alert);
    void NotificationTonePlay(const char* device, const char* name, int alert);
    void RingtoneStop();

    // What sounds now, for traces and tests.
    struct Playing {
        std::string file; // "" for our own alert tone
        std::string device;
        bool loop = false;   // a ringtone on its device
        bool replay = false; // a ringtone replayed at each end of its stream
        bool alert = false;  // the alert sound
    };
    std::optional<Playing> Current() const { return current; }
    // How often the replaying sound has started again.
    unsigned Replays() const { return replays.load(); }

private:
    struct Voice;
    void Play(SoundKind kind, const char* device, const char* name, int alert);
    void PlayAlert();
    bool Start(const Clip& clip, uint32_t device, bool loop, bool replay);
    void Log(const std::string& line) const {
        if (log) log(line);
    }

    IAudioSystem* system;
    SoundFolders folders;
    LogFunction log;
    std::string alertFile;
    std::unique_ptr<Voice> voice;
    std::optional<Playing> current;
    std::atomic<unsigned> replays{0};
};

} // namespace platform_audio

// The helper's entry points over the process-wide helper the shell installs (none: they do nothing).
void ios_phone_install(platform_audio::SoundPlayer* player);
platform_audio::SoundPlayer* ios_phone();
void ios_ringtone_start(const char* device, const char* name, int alert);
void ios_notification_tone_play(const char* device, const char* name, int alert);
void ios_ringtone_stop();
// What the platform has nothing to do for (audio-session set-up and its kin): 0.
int ios_platform_stub();

#include "platform/audio/sound_player.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>

namespace platform_audio {

namespace {

constexpr const char* kFileScheme = "file://";

} // namespace

std::optional<Clip> DecodeSound(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> owned(file, sf_close);
    if (info.channels < 1 || info.samplerate < 1000 || info.frames < 1) return std::nullopt;
    Clip clip;
    clip.rate = info.samplerate;
    std::vector<float> frame(size_t(info.channels) * 1024);
    for (;;) {
        sf_count_t n = sf_readf_float(file, frame.data(), 1024);
        if (n <= 0) break;
        for (sf_count_t i = 0; i < n; i++) {
            float sum = 0;
            for (int c = 0; c < info.channels; c++) sum += frame[size_t(i) * info.channels + c];
            clip.samples.push_back(sum / float(info.channels));
        }
    }
    if (clip.samples.empty()) return std::nullopt;
    return clip;
}

Clip FallbackAlert() {
    Clip clip;
    clip.rate = 16000;
    const unsigned n = 16000 / 5; // 200 ms: 100 ms each of 880 Hz and 660 Hz
    clip.samples.resize(n);
    for (unsigned i = 0; i < n; i++) {
        double f = i < n / 2 ? 880.0 : 660.0;
        double fade = std::min(1.0, std::min(i, n - 1 - i) / 160.0);
        clip.samples[i] = float(0.4 * fade * std::sin(2 * M_PI * f * i / clip.rate));
    }
    return clip;
}

// One sound on one plain output unit. The callback reads the clip and its position only; both
// stay until the unit has stopped.
struct SoundPlayer::Voice {
    std::unique_ptr<IAudioUnit> unit;
    Clip clip;
    size_t position = 0;
    bool loop = false, replay = false;
    std::atomic<unsigned>* replays = nullptr;

    static Status Fill(void* context, float* out, unsigned frames) {
        auto* v = static_cast<Voice*>(context);
        const size_t size = v->clip.samples.size();
        for (unsigned i = 0; i < frames; i++) {
            if (v->position >= size) {
                if (!v->loop && !v->replay) {
                    std::memset(out + i, 0, (frames - i) * sizeof(float));
                    return kOk;
                }
                // the stream ended: a replaying sound starts again, a looped one goes on
                if (v->replay) v->replays->fetch_add(1);
                v->position = 0;
            }
            out[i] = v->clip.samples[v->position++];
        }
        return kOk;
    }

    ~Voice() {
        if (!unit) return;
        unit->Stop(); // waits for a running callback
        unit->Uninitialize();
    }
};

SoundPlayer::SoundPlayer(IAudioSystem* system, SoundFolders folders, LogFunction log, std::string alertFile)
    : system(system), folders(std::move(folders)), log(std::move(log)), alertFile(std::move(alertFile)) {}

SoundPlayer::~SoundPlayer() {
    voice.reset();
}

void SoundPlayer::RingtoneStart(const char* device, const char* name, int alert) {
    Play(SoundKind::Ringtone, device, name, alert);
}

void SoundPlayer::NotificationTonePlay(const char* device, const char* name, int alert) {
    Play(SoundKind::NotificationTone, device, name, alert);
}

void SoundPlayer::RingtoneStop() {
    if (current && current->replay) Log("Stopping ringtone");
    voice.reset();
    current.reset();
}

void SoundPlayer::Play(SoundKind kind, const char* device, const char* name, int alert) {
    RingtoneStop();
    std::optional<std::string> file;
    // only the lower-case scheme names a file here
    if (name && std::strncmp(name, kFileScheme, std::strlen(kFileScheme)) == 0)
        file = std::string(name + std::strlen(kFileScheme));
    else
        file = FindSound(folders, kind, name);
    if (!file) {
        PlayAlert();
        return;
    }
    const bool ringtone = kind == SoundKind::Ringtone;
    Log(std::string(ringtone ? "Starting ringtone " : "Playing notification tone ") + std::to_string(alert) + " 0 \"" +
        *file + "\"");
    std::optional<Clip> clip = DecodeSound(*file);
    if (!clip || !system) {
        Log("cannot play \"" + *file + "\"");
        return;
    }
    std::string requested = device ? device : "";
    uint32_t defaultDevice = 0;
    std::string defaultUid;
    std::vector<Device> devices;
    if (system->DefaultDevice(Scope::Output, defaultDevice) == kOk && system->Devices(devices))
        for (const Device& d : devices)
            if (d.id == defaultDevice) defaultUid = d.outputUid;
    Playing playing{*file, requested.empty() ? defaultUid : requested, ringtone, false, false};
    uint32_t target = 0;
    if (!defaultUid.empty()) {
        target = system->TranslateUid(playing.device);
        if (!target) {
            Log("no output device " + playing.device);
            return;
        }
    } else {
        // no default output: a sound of the system's choice that a ringtone replays at its end
        playing.loop = false;
        playing.replay = ringtone;
        playing.device.clear();
    }
    if (Start(*clip, target, playing.loop, playing.replay)) current = playing;
}

void SoundPlayer::PlayAlert() {
    std::optional<Clip> clip = DecodeSound(alertFile);
    Log(std::string("alert sound ") + (clip ? alertFile : "(own tone)"));
    if (!system) return;
    if (Start(clip ? *clip : FallbackAlert(), 0, false, false))
        current = Playing{clip ? alertFile : "", "", false, false, true};
}

bool SoundPlayer::Start(const Clip& clip, uint32_t device, bool loop, bool replay) {
    auto v = std::make_unique<Voice>();
    v->clip = clip;
    v->loop = loop;
    v->replay = replay;
    v->replays = &replays;
    std::unique_ptr<IAudioUnit> unit;
    Status s = system->CreateUnit(kHal, unit);
    if (s == kOk) s = unit->EnableIo(Scope::Input, kInputElement, false);
    if (s == kOk) s = unit->EnableIo(Scope::Output, kOutputElement, true);
    if (s == kOk) s = unit->SetCurrentDevice(kOutputElement, device);
    if (s == kOk) s = unit->SetRate(kOutputElement, clip.rate);
    if (s == kOk) s = unit->SetPlaybackCallback(&Voice::Fill, v.get());
    if (s == kOk) s = unit->Initialize();
    if (s == kOk) s = unit->Start();
    if (s != kOk) {
        Log("cannot start the sound: " + std::to_string(s));
        if (unit) unit->Uninitialize();
        return false;
    }
    replays.store(0);
    v->unit = std::move(unit);
    voice = std::move(v);
    return true;
}

} // namespace platform_audio

namespace {
platform_audio::SoundPlayer* installed = nullptr;
} // namespace

void ios_phone_install(platform_audio::SoundPlayer* player) {
    installed = player;
}
platform_audio::SoundPlayer* ios_phone() {
    return installed;
}
void ios_ringtone_start(const char* device, const char* name, int alert) {
    if (installed) installed->RingtoneStart(device, name, alert);
}
void ios_notification_tone_play(const char* device, const char* name, int alert) {
    if (installed) installed->NotificationTonePlay(device, name, alert);
}
void ios_ringtone_stop() {
    if (installed) installed->RingtoneStop();
}
int ios_platform_stub() {
    return 0;
}

#pragma once

// The platform ringer: the output devices of the audio system that can ring (the default output
// first), the ringtones and notification tones of the shell's two list texts, and ringing and
// tones through the phone helper's sound functions. Changes of the device list arrive from the audio
// system's thread through a pipe of its own. Event-loop thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/iomux.h"

namespace platform_audio {
class IAudioSystem;
class SoundPlayer;
} // namespace platform_audio
class IInstanceLog;

// The ringer device manager as the platform ringer's user.
class URinger {
public:
    virtual void RingerDeviceList(void* context) = 0;
    virtual void RingtoneList(void* context) = 0;
    virtual void ToneList(void* context) = 0;
    virtual void CloseRingerComplete() = 0;

protected:
    ~URinger() = default;
};

class IRinger {
public:
    virtual ~IRinger() = default;
    virtual void Initialize(URinger* user) = 0;
    // Answered from the loop with RingerDeviceList(context), after enumerating.
    virtual void QueryDevices(void* context) = 0;
    virtual uint32_t GetDeviceCount() = 0;
    // Texts stay the ringer's until the next enumeration.
    virtual const char* GetDeviceId(uint32_t index) = 0;
    virtual int GetDeviceType(uint32_t index) = 0;
    virtual int GetDeviceCapabilities(uint32_t index) = 0;
    virtual const char* GetDeviceName(uint32_t index) = 0;
    virtual void QueryRingtones(void* context) = 0;
    virtual uint32_t GetRingtoneCount() = 0;
    // Texts live until the next call of the same kind; none past the end.
    virtual const char* GetRingtoneTitle(uint32_t index) = 0;
    virtual const char* GetRingtoneTag(uint32_t index) = 0;
    virtual void StartRinging(const char* device, int mode, const char* ringtone) = 0;
    virtual void StopRinging(const char* device) = 0;
    virtual void QueryNotificationTones(void* context) = 0;
    virtual uint32_t GetToneCount() = 0;
    virtual const char* GetToneTitle(uint32_t index) = 0;
    virtual const char* GetToneTag(uint32_t index) = 0;
    virtual void PlayNotificationTone(const char* device, int mode, const char* tone) = 0;
    // CloseRingerComplete follows the queries posted before it.
    virtual void Close() = 0;
};

// Reads the entries of one list text in place: "<tune tag='..." (or "<tone tag='") up to the next
// "'", the title between "' title='" and the next "'", entities decoded, cut to the buffers' sizes.
class SoundListCursor {
public:
    static constexpr size_t kTitleMax = 255, kTagMax = 1023;
    SoundListCursor(std::string text, const char* entryStart, IInstanceLog* log);
    uint32_t Count() const { return count; }
    const char* Title(uint32_t index);
    const char* Tag(uint32_t index);

private:
    // The position just behind the index-th entry's start, or npos.
    size_t Seek(uint32_t index);
    const char* Copy(size_t from, const char* end, std::string& buffer, size_t max, const char* what);

    std::string text;
    std::string start;
    IInstanceLog* log;
    uint32_t index = 0;
    size_t position;
    uint32_t count = 0;
    std::string title, tag;
};

class ios_ringer_query_devices;
class ios_ringer_query_ringtones;
class ios_ringer_query_tones;
class ios_ringer_close;

class ios_ringer : public UIoContext,
                   public IRinger,
                   public UIoExecSubclass<ios_ringer_query_devices>,
                   public UIoExecSubclass<ios_ringer_query_ringtones>,
                   public UIoExecSubclass<ios_ringer_query_tones>,
                   public UIoExecSubclass<ios_ringer_close> {
public:
    // Reports ringing on and off to the platform audio device.
    using RingingReport = std::function<void(bool ringing)>;

    // system and player: borrowed, outlive the ringer (either may be none: no devices, no sound);
    // tunes and tones: the shell's list texts; report: none for the process's audio device.
    static std::unique_ptr<ios_ringer> Create(IIoMux* iomux, IInstanceLog* log, platform_audio::IAudioSystem* system,
                                              platform_audio::SoundPlayer* player, std::string tunes, std::string tones,
                                              RingingReport report = nullptr);
    ~ios_ringer() override;

    void Initialize(URinger* u) override { user = u; }
    void QueryDevices(void* context) override;
    uint32_t GetDeviceCount() override { return uint32_t(devices.size()); }
    const char* GetDeviceId(uint32_t index) override;
    int GetDeviceType(uint32_t index) override;
    int GetDeviceCapabilities(uint32_t index) override;
    const char* GetDeviceName(uint32_t index) override;
    void QueryRingtones(void* context) override;
    uint32_t GetRingtoneCount() override { return tunes.Count(); }
    const char* GetRingtoneTitle(uint32_t index) override { return tunes.Title(index); }
    const char* GetRingtoneTag(uint32_t index) override { return tunes.Tag(index); }
    void StartRinging(const char* device, int mode, const char* ringtone) override;
    void StopRinging(const char* device) override;
    void QueryNotificationTones(void* context) override;
    uint32_t GetToneCount() override { return tones.Count(); }
    const char* GetToneTitle(uint32_t index) override { return tones.Title(index); }
    const char* GetToneTag(uint32_t index) override { return tones.Tag(index); }
    void PlayNotificationTone(const char* device, int mode, const char* tone) override;
    void Close() override;

    // A ringtone or tone value as the helper gets it: a "file://" value (any case) as it is, else
    // the title of the first entry with that tag; none when not found.
    std::optional<std::string> Resolve(SoundListCursor& list, const char* value);
    SoundListCursor& Tunes() { return tunes; }
    SoundListCursor& Tones() { return tones; }
    bool RingingReported() const { return ringingReported; }

private:
    ios_ringer(IIoMux* iomux, IInstanceLog* log, platform_audio::IAudioSystem* system,
               platform_audio::SoundPlayer* player, std::string tunesText, std::string tonesText, RingingReport report);
    struct OutputDevice {
        std::string uid;
        std::string name;
        uint32_t deviceId = 0;
    };
    void IoContextNotify(bool read, bool write, int position) override;
    void IoExec(ios_ringer_query_devices*, void* context) override;
    void IoExec(ios_ringer_query_ringtones*, void* context) override;
    void IoExec(ios_ringer_query_tones*, void* context) override;
    void IoExec(ios_ringer_close*, void* context) override;
    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void OpenPipe();
    void ClosePipe();
    void Enumerate();
    void Done();
    static const char* DeviceLine(const char* device);

    IIoMux* iomux;
    IInstanceLog* log;
    platform_audio::IAudioSystem* system;
    platform_audio::SoundPlayer* player;
    RingingReport report;
    URinger* user = nullptr;
    SoundListCursor tunes, tones;
    std::vector<OutputDevice> devices;
    int pending = 0;
    bool closing = false;
    int pipeWrite = -1;
    bool playing = false;
    bool ringingReported = false;
};

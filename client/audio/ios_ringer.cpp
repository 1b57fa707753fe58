/*
 * Lists the output devices, reads ringtone and tone entries and plays them through the sound
 * player. Queries are posted to the event loop, where an IoExec overload answers the user and then
 * calls Done, which counts pending down. Device changes arrive from another thread as bytes in a
 * pipe and end in the same device query. Close refuses new queries and posts a last event;
 * CloseRingerComplete goes out once pending reaches zero. Ringing and tones share the playing
 * flag, so starting one first stops the other.
 */
#include "client/audio/ios_ringer.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/audio/device_io.h"
#include "client/audio/ios_dsp.h"
#include "client/core/debug.h"
#include "client/core/xml.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sound_player.h"

namespace {

constexpr const char* kName = "RINGER";
// The leading quote is the one that closes the tag's value, so a match begins where the tag ends.
constexpr const char* kTitleStart = "' title='";
constexpr const char* kFileScheme = "file://";

// The longest prefix of at most max bytes that ends on a whole UTF-8 character.
size_t Cut(const std::string& text, size_t max) {
    if (text.size() <= max) return text.size();
    // text[n] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character. With max 255 and a two-byte character at 254 and 255, n moves back to 254 and the
    // character is left out whole.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    return n;
}

} // namespace

// ---- list texts ------------------------------------------------------------------------------

SoundListCursor::SoundListCursor(std::string text, const char* entryStart, IInstanceLog* log)
    : text(std::move(text)), start(entryStart), log(log) {
    // Counting walks the whole text once and leaves position at npos, so the next Seek starts over
    // from the first entry.
    position = this->text.find(start);
    if (position != std::string::npos) position += start.size();
    while (Seek(count) != std::string::npos) count++;
}

// Keeps its place between calls, so rising indexes cost one search each; a lower index goes back
// to the start.
size_t SoundListCursor::Seek(uint32_t wanted) {
    if (wanted < index || position == std::string::npos) {
        // from the first entry again
        index = 0;
        position = text.find(start);
        if (position != std::string::npos) position += start.size();
        if (wanted < index) return std::string::npos;
    }
    while (index < wanted && position != std::string::npos) {
        position = text.find(start, position);
        if (position != std::string::npos) position += start.size();
        index++;
    }
    // index can reach wanted although the last search failed; position is then npos, which the
    // callers take as no entry.
    return index == wanted ? position : std::string::npos;
}

const char* SoundListCursor::Copy(size_t from, const char* end, std::string& buffer, size_t max, const char* what) {
    size_t stop = text.find(end, from);
    if (stop == std::string::npos) return nullptr;
    // Decoding comes before cutting, so max counts decoded bytes and the cut cannot split an
    // entity.
    std::string raw = text.substr(from, stop - from);
    raw.resize(xml_io::decode_entities(raw.data(), raw.c_str(), uint16_t(std::min<size_t>(raw.size(), 0xFFFF))));
    size_t keep = Cut(raw, max);
    if (keep < raw.size() && log)
        log->LogWrite("%s %s of %u bytes cut to %u", kName, what, unsigned(raw.size()), unsigned(keep));
    buffer.assign(raw, 0, keep);
    return buffer.c_str();
}

const char* SoundListCursor::Title(uint32_t i) {
    size_t p = Seek(i);
    if (p == std::string::npos) return nullptr;
    size_t t = text.find(kTitleStart, p);
    if (t == std::string::npos) return nullptr;
    return Copy(t + std::strlen(kTitleStart), "'", title, kTitleMax, "title");
}

const char* SoundListCursor::Tag(uint32_t i) {
    size_t p = Seek(i);
    if (p == std::string::npos) return nullptr;
    return Copy(p, "'", tag, kTagMax, "tag");
}

// ---- the ringer ------------------------------------------------------------------------------

std::unique_ptr<ios_ringer> ios_ringer::Create(IIoMux* iomux, IInstanceLog* log, platform_audio::IAudioSystem* system,
                                               platform_audio::SoundPlayer* player, std::string tunes,
                                               std::string tones, RingingReport report) {
    return std::unique_ptr<ios_ringer>(
        new ios_ringer(iomux, log, system, player, std::move(tunes), std::move(tones), std::move(report)));
}

ios_ringer::ios_ringer(IIoMux* iomux, IInstanceLog* log, platform_audio::IAudioSystem* system,
                       platform_audio::SoundPlayer* player, std::string tunesText, std::string tonesText,
                       RingingReport report)
    : iomux(iomux), log(log), system(system), player(player),
      report(report ? std::move(report) : RingingReport(&ios_dsp_codec_mode_change)),
      tunes(std::move(tunesText), "<tune tag='", log), tones(std::move(tonesText), "<tone tag='", log) {
    // The listener is in place before the first enumeration, so a change in between still leads to
    // a new one.
    OpenPipe();
    Enumerate();
}

ios_ringer::~ios_ringer() {
    ClosePipe();
    if (playing && player) player->RingtoneStop();
}

void ios_ringer::Trace(const char* format, ...) const {
    if (!log || !log->LogOn(LOG_AUDIO)) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished text goes in as an argument, so a percent sign in a device name is not read as
    // a format.
    log->LogWrite("%s", line);
}

void ios_ringer::OpenPipe() {
    int fds[2];
    // Without the pipe no listener is set, and the list is renewed only by QueryDevices.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Trace("%s cannot create device change pipe", kName);
        return;
    }
    for (int f : fds) {
        int flags = fcntl(f, F_GETFL);
        if (flags < 0) {
            Trace("%s cannot fcntl(F_GETFL)", kName);
            flags = 0;
        }
        // Neither end may block: the read loop in IoContextNotify ends on an empty pipe, and the
        // audio system's thread must not wait on a full one.
        if (fcntl(f, F_SETFL, flags | O_NONBLOCK) < 0) Trace("%s cannot fcntl(F_SETFL)", kName);
        fcntl(f, F_SETFD, FD_CLOEXEC);
    }
    pipeWrite = fds[1];
    iomux->FDRegister(fds[0], this, false);
    // on the audio system's thread: one byte per change of the list
    int out = pipeWrite;
    // The listener holds a copy of the descriptor instead of this, so the other thread touches no
    // member. A write refused by a full pipe loses nothing, as the bytes already waiting cause an
    // enumeration.
    if (system)
        system->SetDeviceListener([out] {
            char zero = 0;
            (void)!write(out, &zero, 1);
        });
}

void ios_ringer::ClosePipe() {
    // once replaced, the old listener no longer runs: the write end may close
    if (system) system->SetDeviceListener(nullptr);
    if (registered || fd >= 0) iomux->FDClose(this);
    if (pipeWrite >= 0) close(pipeWrite);
    pipeWrite = -1;
}

void ios_ringer::IoContextNotify(bool, bool, int) {
    char byte;
    // Empties the pipe and posts one query per byte; once closing, bytes are read but post
    // nothing.
    while (fd >= 0 && read(fd, &byte, 1) == 1) {
        if (closing) continue;
        pending++;
        iomux->SetExec(static_cast<UIoExecSubclass<ios_ringer_query_devices>*>(this), nullptr);
    }
}

void ios_ringer::Enumerate() {
    if (!system) return;
    std::vector<platform_audio::Device> list;
    if (!system->Devices(list)) return; // the previous list stays
    uint32_t defaultDevice = 0;
    if (platform_audio::Status s = system->DefaultDevice(platform_audio::Scope::Output, defaultDevice)) {
        Trace("%s couldn't get default system output device %i", kName, s);
        // 0 matches no device below, so the system order stays as it is.
        defaultDevice = 0;
    }
    devices.clear();
    for (const platform_audio::Device& d : list) {
        if (d.name.empty() || d.outputUid.empty() || d.outputChannels == 0 ||
            d.transport == platform_audio::kTransportAggregate)
            continue;
        OutputDevice out{d.outputUid, d.name, d.id};
        // System order 5, 7, 9 with default 7 becomes 7, 5, 9.
        if (defaultDevice && d.id == defaultDevice)
            devices.insert(devices.begin(), std::move(out));
        else
            devices.push_back(std::move(out));
    }
}

const char* ios_ringer::GetDeviceId(uint32_t index) {
    return index < devices.size() ? devices[index].uid.c_str() : nullptr;
}
int ios_ringer::GetDeviceType(uint32_t index) {
    return index < devices.size() ? int(DEVICE_TYPE_RINGER_SPEAKER) : 0;
}
int ios_ringer::GetDeviceCapabilities(uint32_t) {
    return 0;
}
const char* ios_ringer::GetDeviceName(uint32_t index) {
    return index < devices.size() ? devices[index].name.c_str() : nullptr;
}

void ios_ringer::QueryDevices(void* context) {
    if (closing) return;
    // Counted when posted, not when run, so a close cannot complete while a query is still
    // waiting.
    pending++;
    // The cast selects one of the UIoExecSubclass bases and thereby the IoExec overload that will
    // run.
    iomux->SetExec(static_cast<UIoExecSubclass<ios_ringer_query_devices>*>(this), context);
}
void ios_ringer::QueryRingtones(void* context) {
    if (closing) return;
    pending++;
    iomux->SetExec(static_cast<UIoExecSubclass<ios_ringer_query_ringtones>*>(this), context);
}
void ios_ringer::QueryNotificationTones(void* context) {
    if (closing) return;
    pending++;
    iomux->SetExec(static_cast<UIoExecSubclass<ios_ringer_query_tones>*>(this), context);
}

void ios_ringer::IoExec(ios_ringer_query_devices*, void* context) {
    Enumerate();
    if (user) user->RingerDeviceList(context);
    Done();
}
void ios_ringer::IoExec(ios_ringer_query_ringtones*, void* context) {
    if (user) user->RingtoneList(context);
    Done();
}
void ios_ringer::IoExec(ios_ringer_query_tones*, void* context) {
    if (user) user->ToneList(context);
    Done();
}
void ios_ringer::IoExec(ios_ringer_close*, void*) {
    // There is nothing to answer; the event lets the completion come from the loop rather than
    // from inside Close.
    Done();
}

// Must be the last call of each IoExec, since no member may be touched after it. With two queries
// waiting, Close raises pending to 3 and the third Done reports completion.
void ios_ringer::Done() {
    if (pending > 0) pending--;
    if (closing && pending == 0 && user) user->CloseRingerComplete(); // may delete this
}

void ios_ringer::Close() {
    if (closing) return;
    closing = true;
    ClosePipe();
    devices.clear();
    pending++;
    iomux->SetExec(static_cast<UIoExecSubclass<ios_ringer_close>*>(this), nullptr);
}

const char* ios_ringer::DeviceLine(const char* device) {
    if (!device) return "";
    // An id of "mic", line feed, "spk" gives "spk"; a lone line feed gives an empty text, and an
    // id without one is used whole.
    const char* newline = std::strchr(device, '\n');
    return newline ? newline + 1 : device;
}

std::optional<std::string> ios_ringer::Resolve(SoundListCursor& list, const char* value) {
    if (!value) return std::nullopt;
    if (strncasecmp(value, kFileScheme, std::strlen(kFileScheme)) == 0) return std::string(value);
    for (uint32_t i = 0; i < list.Count(); i++) {
        const char* tag = list.Tag(i);
        if (tag && std::strcmp(tag, value) == 0) {
            const char* title = list.Title(i);
            // The first matching tag decides; later entries with the same tag are not tried.
            return title ? std::optional<std::string>(title) : std::nullopt;
        }
    }
    return std::nullopt;
}

void ios_ringer::StartRinging(const char* device, int mode, const char* ringtone) {
    Trace("%s StartRinging %s %d %s", kName, device ? device : "", mode, ringtone ? ringtone : "-");
    if (playing && player) player->RingtoneStop();
    // Ringing again restarts the sound without a second report, so on and off reports alternate.
    if (!ringingReported) {
        ringingReported = true;
        if (report) report(true);
    }
    std::optional<std::string> name = Resolve(tunes, ringtone);
    if (player) player->RingtoneStart(DeviceLine(device), name ? name->c_str() : nullptr, 1);
    playing = true;
}

void ios_ringer::StopRinging(const char* device) {
    Trace("%s StopRinging %s", kName, device ? device : "");
    if (playing) {
        if (player) player->RingtoneStop();
        playing = false;
    }
    // Tested apart from playing, because a notification tone sets playing without reporting any
    // ringing.
    if (ringingReported) {
        ringingReported = false;
        if (report) report(false);
    }
}

void ios_ringer::PlayNotificationTone(const char* device, int mode, const char* tone) {
    Trace("%s PlayNotificationTone %s %d %s", kName, device ? device : "", mode, tone ? tone : "-");
    // A tone that interrupts ringing leaves ringingReported set; StopRinging later ends the tone
    // and reports ringing off.
    if (playing && player) player->RingtoneStop();
    std::optional<std::string> name = Resolve(tones, tone);
    if (player) player->NotificationTonePlay(DeviceLine(device), name ? name->c_str() : nullptr, 1);
    playing = true;
}

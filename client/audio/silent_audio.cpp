#include "client/audio/silent_audio.h"

#include <algorithm>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/random.h"

void SilentAudioIo::AddDeviceUser(UDeviceIo* user) {
    if (std::find(deviceUsers.begin(), deviceUsers.end(), user) == deviceUsers.end()) deviceUsers.push_back(user);
}

void SilentAudioIo::RemoveDeviceUser(UDeviceIo* user) {
    std::erase(deviceUsers, user);
}

void SilentAudioIo::AddSelectUser(USelectDeviceIo* user) {
    if (std::find(selectUsers.begin(), selectUsers.end(), user) == selectUsers.end()) selectUsers.push_back(user);
}

void SilentAudioIo::RemoveSelectUser(USelectDeviceIo* user) {
    std::erase(selectUsers, user);
}

void SilentAudioIo::AddHookUser(UHookDevice* user) {
    if (std::find(hookUsers.begin(), hookUsers.end(), user) == hookUsers.end()) hookUsers.push_back(user);
}

void SilentAudioIo::RemoveHookUser(UHookDevice* user) {
    std::erase(hookUsers, user);
}

template <class F>
void SilentAudioIo::ForSelectUsers(F f) {
    std::vector<USelectDeviceIo*> users = selectUsers;
    for (USelectDeviceIo* u : users)
        if (std::find(selectUsers.begin(), selectUsers.end(), u) != selectUsers.end()) f(u);
}

void SilentAudioIo::QueryDevices(void* source) {
    // a user may leave while it hears of the devices
    std::vector<UDeviceIo*> users = deviceUsers;
    for (UDeviceIo* u : users) {
        if (std::find(deviceUsers.begin(), deviceUsers.end(), u) == deviceUsers.end()) continue;
        u->MediaIoDeviceAdded(this, source, DEVICE, AUDIO_DEVICE_HANDSFREE, 0, DEVICE, true);
        u->MediaIoQueryDevicesResult(this, source);
    }
    ForSelectUsers([&](USelectDeviceIo* u) { u->AudioDeviceList(this); });
}

void SilentAudioIo::StartDevice(void* user, void*, const char* id, int kind) {
    // which call opened a device shows in the trace: calls that must run without one can be checked
    if (debug)
        debug->printf("%x:SilentAudioIo::StartDevice(user=%x) %s kind=%d", trace_id(this), trace_id(user),
                      id ? id : "-", kind);
    if (id && !std::strcmp(id, DEVICE)) started.emplace_back(user, id);
}

void SilentAudioIo::StopDevice(void* user, const char* id) {
    if (debug) debug->printf("%x:SilentAudioIo::StopDevice(user=%x) %s", trace_id(this), trace_id(user), id ? id : "-");
    std::erase_if(started, [&](const auto& s) { return s.first == user && id && s.second == id; });
}

const char* SilentAudioIo::GetDeviceIo(const char*) {
    return DEVICE; // the one device is every key's choice
}

int SilentAudioIo::GetDeviceIoType(const char* id) {
    return id && !std::strcmp(id, DEVICE) ? AUDIO_DEVICE_HANDSFREE : 0;
}

const char* SilentAudioIo::DeviceByType(int type) {
    return type == AUDIO_DEVICE_HANDSFREE ? DEVICE : nullptr;
}

void SilentAudioIo::SelectDevice(const char* app, const char* id) {
    // the one device is every key's choice: only it can be chosen
    if (!id || std::strcmp(id, DEVICE)) return;
    ForSelectUsers([&](USelectDeviceIo* u) { u->SelectAudioDevice(this, app, id, AUDIO_DEVICE_HANDSFREE); });
}

void SilentAudioIo::ChangeDevice(const char* app, const char* id) {
    if (!id || std::strcmp(id, DEVICE)) return;
    ForSelectUsers([&](USelectDeviceIo* u) { u->ChangeAudioDevice(this, app, id, AUDIO_DEVICE_HANDSFREE); });
}

SilentAudioIo::~SilentAudioIo() {
    // channels outliving the manager no longer reach it
    for (SilentAudioChannel* c : channels) c->owner = nullptr;
}

void SilentAudioIo::AcquireHookDevice(const char* id) {
    notFound.emplace_back(id ? id : "");
    if (iomux) iomux->SetExec(this, nullptr);
}

void SilentAudioIo::IoExec(void*) {
    std::vector<std::string> ids;
    ids.swap(notFound);
    for (const std::string& id : ids) {
        std::vector<UHookDevice*> users = hookUsers; // a user may leave while it hears
        for (UHookDevice* u : users)
            if (std::find(hookUsers.begin(), hookUsers.end(), u) != hookUsers.end())
                u->HookDeviceMsg(id.c_str(), HOOK_MSG_NOT_FOUND);
    }
}

std::unique_ptr<IAudioIoChannel> SilentAudioIo::CreateChannel(UMediaIoChannel* user) {
    if (!iomux || !user) return nullptr;
    return std::make_unique<SilentAudioChannel>(iomux, user, this);
}

void SilentAudioIo::SetChannelCoder(IAudioIoChannel* channel, uint32_t coder, bool, unsigned frameMs) {
    // only channels of this manager take a coder from it
    for (SilentAudioChannel* c : channels)
        if (c == channel) c->SetCoder(coder, frameMs);
}

namespace {

// Encoded silence of 20 ms of Opus (one CELT frame); longer packets repeat it (code 3, CBR).
constexpr uint8_t OPUS_SILENT_FRAME[] = {0xFF, 0xFE};

bool is_opus(uint32_t coder) {
    return coder == MEDIA_CODER_OPUS_NB || coder == MEDIA_CODER_OPUS_WB;
}

} // namespace

SilentAudioChannel::SilentAudioChannel(IIoMux* iomux, UMediaIoChannel* user, SilentAudioIo* owner)
    : iomux(iomux), user(user), owner(owner), timer(iomux, this), timestamp(random_number()) {
    owner->channels.push_back(this);
}

SilentAudioChannel::~SilentAudioChannel() {
    timer.Cancel();
    if (owner) std::erase(owner->channels, this);
}

void SilentAudioChannel::SetCoder(uint32_t newCoder, unsigned ms) {
    coder = newCoder;
    // Opus packets last 20 to 60 ms in steps of 20, the others 20 to 80 in steps of 10
    unsigned longest = is_opus(coder) ? 60 : 80, step = is_opus(coder) ? 20 : 10;
    ms = std::clamp(ms, 20u, longest);
    frameMs = ms - ms % step;
    frame.clear();
    if (coder == MEDIA_CODER_G711A || coder == MEDIA_CODER_G711U) {
        // 8 samples a millisecond, the code of a zero sample
        frame.assign(8 * frameMs, coder == MEDIA_CODER_G711A ? 0xD5 : 0xFF);
    } else if (is_opus(coder)) {
        unsigned frames = frameMs / 20;
        if (frames == 1) {
            frame = {0xF8}; // full-band CELT, 20 ms, one frame
        } else {
            frame = {0xFB, static_cast<uint8_t>(frames)}; // the same, several frames of one size
        }
        for (unsigned i = 0; i < frames; i++)
            frame.insert(frame.end(), std::begin(OPUS_SILENT_FRAME), std::end(OPUS_SILENT_FRAME));
    }
}

void SilentAudioChannel::Start() {
    if (started || closing) return;
    started = true;
    timer.Start(frameMs);
}

void SilentAudioChannel::Stop() {
    started = false;
    timer.Cancel();
}

void SilentAudioChannel::Close() {
    if (closing) return;
    Stop();
    closing = true;
    // the user hears of the close from the loop, never inside its own call
    iomux->SetExec(this, nullptr);
}

void SilentAudioChannel::RtpRecv(const uint8_t*, size_t, uint32_t, int16_t, bool) {
    if (started) received++;
}

void SilentAudioChannel::TimerOnTimeout(ITimer*) {
    if (!started) return;
    timer.Start(frameMs);
    SendFrame();
}

void SilentAudioChannel::SendFrame() {
    if (frame.empty()) return;
    user->MediaIoRtpSend(frame.data(), frame.size(), timestamp, 0, MEDIA_TYPE_AUDIO);
    // G.711 and G.722 count 8000 a second on the wire, Opus 48000
    timestamp += (is_opus(coder) ? 48 : 8) * frameMs;
}

void SilentAudioChannel::IoExec(void*) {
    user->MediaIoCloseComplete(this); // the user may delete us now
}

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

SilentAudioIo::SilentAudioIo(IIoMux* iomux) : iomux(iomux) {
    if (iomux) frameTimer = std::make_unique<ITimer>(iomux, this);
}

SilentAudioIo::~SilentAudioIo() {
    // channels outliving the manager no longer reach it
    for (Channel& c : channels) c.channel->DetachOwner();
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
    auto channel = std::make_unique<AudioIoChannel>(iomux, user, this);
    channels.push_back({channel.get()});
    return channel;
}

SilentAudioIo::Channel* SilentAudioIo::Find(const IAudioIoChannel* channel) {
    for (Channel& c : channels)
        if (c.channel == channel) return &c;
    return nullptr;
}

void SilentAudioIo::SetChannelCoder(IAudioIoChannel* channel, uint32_t coder, bool vad, unsigned frameMs) {
    // only channels of this manager take a coder from it
    Channel* c = Find(channel);
    if (!c) return;
    c->coder = coder;
    c->vad = vad;
    c->frameMs = frameMs;
    c->channel->SetCoder(coder, vad, frameMs, FRAME_SAMPLES_8K, DEVICE_DELAY, RATE, RATE, false);
}

void SilentAudioIo::ChannelStarted(AudioIoChannel* channel) {
    Channel* c = Find(channel);
    if (!c) return;
    c->running = true;
    // applied again now that it runs: this initialises it
    channel->SetCoder(c->coder, c->vad, c->frameMs, FRAME_SAMPLES_8K, DEVICE_DELAY, RATE, RATE, false);
    if (frameTimer && !frameTimer->IsRunning()) frameTimer->Start(FRAME_SAMPLES_8K / 8);
}

void SilentAudioIo::ChannelClosed(AudioIoChannel* channel) {
    if (Channel* c = Find(channel)) c->running = false;
    if (std::none_of(channels.begin(), channels.end(), [](const Channel& c) { return c.running; }) && frameTimer)
        frameTimer->Cancel();
}

void SilentAudioIo::ChannelDestroyed(AudioIoChannel* channel) {
    std::erase_if(channels, [&](const Channel& c) { return c.channel == channel; });
}

void SilentAudioIo::TimerOnTimeout(ITimer*) {
    frameTimer->Start(FRAME_SAMPLES_8K / 8);
    static const int16_t silence[FRAME_SAMPLES_8K * RATE / 8000] = {};
    std::vector<AudioIoChannel*> running;
    for (const Channel& c : channels)
        if (c.running) running.push_back(c.channel);
    // a user may stop or drop a channel while it hears of a packet
    for (AudioIoChannel* channel : running) {
        Channel* c = Find(channel);
        if (!c || !c->running) continue;
        channel->PrepareFrame(); // played nowhere
        channel->Encode(silence);
    }
}

#include "client/audio/ringer_io.h"

#include <algorithm>
#include <cstring>

#include "client/core/debug.h"
#include "platform/ringer/ringer.h"

std::unique_ptr<RingerIo> RingerIo::Create(IIoMux* iomux, ringer::IRinger* platform, IInstanceLog* log) {
    return std::unique_ptr<RingerIo>(new RingerIo(iomux, platform, log));
}

RingerIo::RingerIo(IIoMux* iomux, ringer::IRinger* platform, IInstanceLog* log)
    : iomux(iomux), platform(platform), log(log) {}

RingerIo::~RingerIo() {
    // what still rings stops with its manager
    if (platform)
        for (const ringer::Device& d : platform->Devices()) platform->Stop(d.id);
}

void RingerIo::Initialize(URingerIo* ringer, UDeviceIo* device, URingtone* ringtone) {
    ringerUser = ringer;
    ringtoneUser = ringtone;
    if (deviceUser) RemoveDeviceUser(deviceUser);
    deviceUser = device;
    if (device) AddDeviceUser(device);
}

void RingerIo::AddDeviceUser(UDeviceIo* user) {
    if (user && std::find(deviceUsers.begin(), deviceUsers.end(), user) == deviceUsers.end())
        deviceUsers.push_back(user);
}

void RingerIo::RemoveDeviceUser(UDeviceIo* user) {
    std::erase(deviceUsers, user);
}

template <class F>
void RingerIo::ForSelectUsers(F f) {
    std::vector<USelectDeviceIo*> users = selectUsers;
    for (USelectDeviceIo* u : users)
        if (std::find(selectUsers.begin(), selectUsers.end(), u) != selectUsers.end()) f(u);
}

void RingerIo::AddSelectUser(USelectDeviceIo* user) {
    if (user && std::find(selectUsers.begin(), selectUsers.end(), user) == selectUsers.end())
        selectUsers.push_back(user);
}

void RingerIo::RemoveSelectUser(USelectDeviceIo* user) {
    std::erase(selectUsers, user);
}

void RingerIo::Post(Answer kind, void* source, const char* app) {
    pending.push_back(Pending{kind, source, app ? app : ""});
    iomux->SetExec(this, nullptr);
}

void RingerIo::QueryDevices(void* source) {
    if (!closing) Post(Answer::Devices, source);
}

void RingerIo::QueryRingtones(void* source, const char* app) {
    if (!closing) Post(Answer::Ringtones, source, app);
}

void RingerIo::QueryNotificationTones(void* source) {
    if (!closing) Post(Answer::NotificationTones, source);
}

void RingerIo::Close(URingerIo* user) {
    if (closing) return;
    closing = true;
    ringerUser = user;
    if (deviceUser) RemoveDeviceUser(deviceUser);
    deviceUser = nullptr;
    ringtoneUser = nullptr;
    // answers still queued reach no user of this owner; the completion comes after them
    Post(Answer::Close, nullptr);
}

void RingerIo::IoExec(void*) {
    if (pending.empty()) return;
    Pending p = std::move(pending.front());
    pending.erase(pending.begin());
    switch (p.kind) {
    case Answer::Devices:
        AnswerDevices(p.source);
        break;
    case Answer::Ringtones:
        AnswerRingtones(p.source, p.app);
        break;
    case Answer::NotificationTones:
        AnswerNotificationTones(p.source);
        break;
    case Answer::Close:
        if (URingerIo* user = ringerUser) {
            ringerUser = nullptr;
            user->CloseRingerIoComplete(this); // may delete this
        }
        break;
    }
}

void RingerIo::AnswerDevices(void* source) {
    std::vector<ringer::Device> list;
    if (platform) list = platform->Devices();
    // a user may leave while it hears of the devices
    std::vector<UDeviceIo*> users = deviceUsers;
    for (UDeviceIo* u : users) {
        if (std::find(deviceUsers.begin(), deviceUsers.end(), u) == deviceUsers.end()) continue;
        // the one device is every key's choice
        for (const ringer::Device& d : list)
            u->MediaIoDeviceAdded(this, source, d.id.c_str(), d.type, 0, d.name.c_str(), list.size() == 1);
        if (std::find(deviceUsers.begin(), deviceUsers.end(), u) != deviceUsers.end())
            u->MediaIoQueryDevicesResult(this, source);
    }
    // the list and with it the ringtones may have changed
    ForSelectUsers([&](USelectDeviceIo* u) { u->RingerDeviceList(this); });
    ForSelectUsers([&](USelectDeviceIo* u) { u->RingtoneList(this); });
}

void RingerIo::AnswerRingtones(void* source, const std::string& app) {
    URingtone* user = ringtoneUser;
    if (!user) return;
    std::vector<ringer::Ringtone> list;
    if (platform) list = platform->Ringtones();
    auto chosen = ringtones.find(app);
    for (size_t i = 0; i < list.size() && ringtoneUser == user; i++) {
        bool selected = chosen != ringtones.end() ? chosen->second == list[i].id : i == 0;
        user->RingerIoRingtoneAdded(this, source, list[i].id.c_str(), list[i].title.c_str(), selected);
    }
    if (ringtoneUser == user) user->RingerIoQueryRingtonesResult(this, source);
}

void RingerIo::AnswerNotificationTones(void* source) {
    URingtone* user = ringtoneUser;
    if (!user) return;
    std::vector<ringer::Ringtone> list;
    if (platform) list = platform->Ringtones();
    for (size_t i = 0; i < list.size() && ringtoneUser == user; i++)
        user->RingerIoNotificationToneAdded(this, source, list[i].id.c_str(), list[i].title.c_str());
    if (ringtoneUser == user) user->RingerIoQueryNotificationTonesResult(this, source);
}

const char* RingerIo::GetDeviceIo(const char* app) {
    auto it = devices.find(app ? app : "");
    if (it != devices.end()) return it->second.c_str();
    return nullptr;
}

void RingerIo::SelectDevice(const char* app, const char* id) {
    if (!id) return;
    devices[app ? app : ""] = id;
    ForSelectUsers([&](USelectDeviceIo* u) { u->SelectRingerDevice(this, app, id); });
}

void RingerIo::SelectRingtone(const char* app, const char* ringtone) {
    std::string& chosen = ringtones[app ? app : ""];
    chosen = ringtone && *ringtone ? ringtone : NO_RINGTONE;
    std::string id = chosen; // a user's answer may choose again
    ForSelectUsers([&](USelectDeviceIo* u) { u->SelectRingtone(this, app, id.c_str()); });
}

const char* RingerIo::GetRingtone(const char* app) {
    auto it = ringtones.find(app ? app : "");
    return it != ringtones.end() ? it->second.c_str() : nullptr;
}

void RingerIo::StartRinging(const char* id, int mode, const char* ringtone) {
    if (!platform || !id) return;
    std::string tone;
    if (!ringtone || !*ringtone) {
        // none given: the default, the first of the list
        std::vector<ringer::Ringtone> list = platform->Ringtones();
        if (!list.empty()) tone = list.front().id;
    } else if (std::strcmp(ringtone, NO_RINGTONE) != 0) {
        tone = ringtone;
    }
    if (log) log->LogWrite("RingerIo(%p)::StartRinging %s %d %s", static_cast<void*>(this), id, mode, tone.c_str());
    platform->Ring(id, tone.empty() ? nullptr : tone.c_str(), mode);
}

void RingerIo::StopRinging(const char* id) {
    if (platform && id) platform->Stop(id);
}

void RingerIo::PlayNotificationTone(const char* id, int mode, const char* tone) {
    if (platform && id && tone) platform->PlayTone(id, tone, mode);
}

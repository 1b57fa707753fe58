#include "client/audio/silent_audio.h"

#include <algorithm>
#include <cstring>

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

void SilentAudioIo::QueryDevices(void* source) {
    // a user may leave while it hears of the devices
    std::vector<USelectDeviceIo*> users = selectUsers;
    for (USelectDeviceIo* u : users) {
        if (std::find(selectUsers.begin(), selectUsers.end(), u) == selectUsers.end()) continue;
        u->MediaIoDeviceAdded(this, source, DEVICE, AUDIO_DEVICE_HANDSFREE, 0, DEVICE, true);
        u->MediaIoQueryDevicesResult(this, source);
    }
}

void SilentAudioIo::StartDevice(void* user, void*, const char* id, int) {
    if (id && !std::strcmp(id, DEVICE)) started.emplace_back(user, id);
}

void SilentAudioIo::StopDevice(void* user, const char* id) {
    std::erase_if(started, [&](const auto& s) { return s.first == user && id && s.second == id; });
}

const char* SilentAudioIo::GetDeviceIo(const char*) {
    return DEVICE; // the one device is every key's choice
}

int SilentAudioIo::GetDeviceIoType(const char* id) {
    return id && !std::strcmp(id, DEVICE) ? AUDIO_DEVICE_HANDSFREE : 0;
}

void SilentAudioIo::SelectDevice(const char*, const char*) {}

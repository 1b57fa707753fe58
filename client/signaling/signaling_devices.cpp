// The signaling object as the device managers' selection and hook-device user: it mirrors the
// devices chosen for the registration's hardware id, moves running calls to a newly chosen device,
// starts and stops hook devices, rings calls and passes hook-device events to calls and sessions.

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_registration.h"
#include "client/signaling/signaling_session.h"

namespace {

// Null matches only an unset value: unset against null is true, while unset against "" and "a"
// against null are both false.
bool same(const std::optional<std::string>& kept, const char* id) {
    return kept ? id && *kept == id : !id;
}

// A null manager or id counts as no hook device, so AudioDeviceList can pass a choice that may be
// null without testing it first.
bool is_hook_device(IAudioIo* audio, const char* id) {
    return audio && id && (audio->DeviceCapabilities(id) & AUDIO_CAP_HOOK_DEVICE);
}

// Calls f for every call of the registration, by id: a call may go while an earlier one acts.
template <class F>
void for_each_call(SignalingRegistration* registration, F f) {
    if (!registration) return;
    // Copying the ids and looking each one up again keeps the walk valid when f removes a call: a
    // removed id is skipped. A call added under a new id during the walk is not visited.
    std::vector<int32_t> ids;
    for (const auto& [id, call] : registration->Calls()) ids.push_back(id);
    for (int32_t id : ids) {
        auto it = registration->Calls().find(id);
        if (it != registration->Calls().end()) f(it->second);
    }
}

// True when app is the registration's hardware id: only its choices count.
bool for_hardware_id(SignalingRegistration* registration, const char* app) {
    // The ids are compared as text. Without a registration, a hardware id or an app name the
    // answer is false, so the selections below are then ignored.
    return registration && registration->Hw() && app && !std::strcmp(app, registration->Hw());
}

} // namespace

// ---- USelectDeviceIo ---------------------------------------------------------------------------------

void Signaling::SelectAudioDevice(IAudioIo* deviceIo, const char* app, const char* deviceId, int) {
    // Choosing the current device again ends here, which keeps its hook device from being stopped
    // and started for nothing. A null id is ignored too, so this path can replace the choice but
    // not clear it.
    if (!for_hardware_id(registration, app) || !deviceId || same(audioDevice, deviceId)) return;
    // a selected hook device is running: it stops when another is chosen
    if (audioDevice && is_hook_device(deviceIo, audioDevice->c_str())) deviceIo->StopHookDevice(audioDevice->c_str());
    // The old hook device has to be stopped before this assignment, because its id is read from
    // audioDevice. Running calls are not moved here; ChangeAudioDevice does that.
    audioDevice = std::string(deviceId);
    if (is_hook_device(deviceIo, deviceId)) {
        deviceIo->StartHookDevice(deviceId);
        deviceIo->SendHookKey(deviceId, HOOK_KEY_ON_HOOK, 0, nullptr, nullptr);
    }
}

void Signaling::SelectVideoDevice(const char* app, const char* deviceId) {
    if (!for_hardware_id(registration, app) || !deviceId) return;
    videoDevice = std::string(deviceId);
}

void Signaling::SelectRingerDevice(IRingerIo*, const char* app, const char* deviceId) {
    if (!for_hardware_id(registration, app) || !deviceId) return;
    ringerDevice = std::string(deviceId);
}

// ringtoneId is only tested for null. The ringtone handed to the user interface is read back from
// the manager for the hardware id, and the mirrored ringtone member is left to RingtoneList.
void Signaling::SelectRingtone(IRingerIo* deviceIo, const char* app, const char* ringtoneId) {
    if (!for_hardware_id(registration, app) || !ringtoneId || !user || !deviceIo) return;
    user->RingtoneChanged(deviceIo->GetRingtone(registration->Hw()));
}

void Signaling::AudioDeviceList(IAudioIo* deviceIo) {
    // a running call keeps its device until the user moves it
    if (!deviceIo || !registration || !registration->Registered() || registration->NumberOfCalls()) return;
    // Null means that the manager has no choice for this hardware id, which clears the mirrored
    // device below.
    const char* chosen = deviceIo->GetDeviceIo(registration->Hw());
    if (same(audioDevice, chosen)) return;
    if (audioDevice && is_hook_device(deviceIo, audioDevice->c_str())) deviceIo->StopHookDevice(audioDevice->c_str());
    // Unlike SelectAudioDevice, this can unset the choice. With "a" kept and null chosen, "a" is
    // stopped if it is a hook device, audioDevice becomes unset, and the test below finds nothing
    // to start.
    audioDevice = chosen ? std::optional<std::string>(chosen) : std::nullopt;
    if (is_hook_device(deviceIo, chosen)) {
        deviceIo->StartHookDevice(chosen);
        deviceIo->SendHookKey(chosen, HOOK_KEY_ON_HOOK, 0, nullptr, nullptr);
    }
}

void Signaling::VideoDeviceList(IVideoIo* deviceIo) {
    // Running calls do not block the update as they do for audio, since only the remembered id
    // changes and no call is told.
    if (!deviceIo || !registration || !registration->Registered()) return;
    const char* chosen = deviceIo->GetDeviceIo(registration->Hw());
    if (!same(videoDevice, chosen)) videoDevice = chosen ? std::optional<std::string>(chosen) : std::nullopt;
}

void Signaling::RingerDeviceList(IRingerIo* deviceIo) {
    if (!deviceIo || !RingerIo() || !registration || !registration->Registered()) return;
    const char* chosen = deviceIo->GetDeviceIo(registration->Hw());
    if (!same(ringerDevice, chosen)) ringerDevice = chosen ? std::optional<std::string>(chosen) : std::nullopt;
}

void Signaling::RingtoneList(IRingerIo* deviceIo) {
    // A registration object is enough here; it need not be registered yet, unlike for the device
    // lists above.
    if (!deviceIo || !registration) return;
    const char* chosen = deviceIo->GetRingtone(registration->Hw());
    if (!same(ringtone, chosen)) ringtone = chosen ? std::optional<std::string>(chosen) : std::nullopt;
}

void Signaling::ChangeVideoDevice(const char*, const char* deviceId) {
    // Only the calls are told. videoDevice keeps the selected id.
    for_each_call(registration, [&](SignalingCall* call) { call->ChangeVideoDevice(deviceId); });
}

void Signaling::ChangeAudioDevice(IAudioIo* deviceIo, const char*, const char* deviceId, int) {
    // This is a reference into the state shared by the calls, so the assignment at the end stores
    // the new override there.
    std::optional<std::string>& changed = callShared.changedAudioDevice;
    // An override made during a call hides the selected device. With "a" selected and "b" as the
    // override, a request for "b" is ignored, while one for "a" moves the calls back and makes "a"
    // the override.
    const std::optional<std::string>& current = changed ? changed : audioDevice;
    if (!deviceId || same(current, deviceId) || !registration || !registration->NumberOfCalls()) return;
    // The device is started before the calls move to it, and without the capability test that the
    // selection methods make.
    if (deviceIo) deviceIo->StartHookDevice(deviceId);
    std::string id = deviceId; // the caller's text may go while the calls move
    for_each_call(registration, [&](SignalingCall* call) { call->ChangeAudioDevice(id.c_str()); });
    // audioDevice is left alone, so the selection survives the calls; ForgetChangedAudioDevice
    // later drops the override and goes back to it.
    changed = id;
}

void Signaling::StartHookDevice(const char* deviceId, uint8_t key, uint8_t callId, const char* number,
                                const char* name) {
    IAudioIo* audio = AudioIo();
    if (!audio) return;
    // The start comes first so that the key goes to a device that has already been asked to run.
    audio->StartHookDevice(deviceId);
    audio->SendHookKey(deviceId, key, callId, number, name);
}

void Signaling::AudioDeviceRemoved(const char* deviceId) {
    // Only the mirrored id is dropped; nothing is stopped. Removing a device other than the chosen
    // one changes nothing, and a later AudioDeviceList can fill the gap.
    if (deviceId && same(audioDevice, deviceId)) audioDevice.reset();
}

void Signaling::VideoDeviceRemoved(const char* deviceId) {
    if (deviceId && same(videoDevice, deviceId)) videoDevice.reset();
}

void Signaling::RingerDeviceRemoved(const char* deviceId) {
    if (deviceId && same(ringerDevice, deviceId)) ringerDevice.reset();
}

void Signaling::AudioRouteChanged(const char* deviceId) {
    // The manager switches the device whether or not a call is active; only the facility message
    // below needs an active call.
    if (registration && registration->Hw() && deviceId) {
        if (IAudioIo* audio = AudioIo()) audio->ChangeDevice(registration->Hw(), deviceId);
    }
    SignalingCall* active = registration ? registration->ActiveCall() : nullptr;
    if (!active) {
        LogWrite("%x:Signaling::AudioRouteChanged no active phone call", trace_id(this));
        return;
    }
    active->SendFacilityAudioRouteChanged(deviceId);
}

void Signaling::ForgetChangedAudioDevice() {
    // Without an override no other device took over, so nothing has to be started again.
    if (!callShared.changedAudioDevice) return;
    callShared.changedAudioDevice.reset();
    IAudioIo* audio = AudioIo();
    // ChangeAudioDevice started the override's device, so the selected one is started again for
    // the time after the call.
    if (audio && audioDevice) audio->StartHookDevice(audioDevice->c_str());
}

// ---- UHookDevice ---------------------------------------------------------------------------------

void Signaling::HookDeviceMsg(const char* deviceId, const char* msg) {
    if (!registration || !msg) return;
    LogWrite("%x:Signaling::HookDeviceMsg %s %s", trace_id(this), deviceId ? deviceId : "-", msg);
    // The message selects the method that all calls then get. An unknown message returns before
    // the shared state or a call is touched.
    void (SignalingCall::*tell)() = nullptr;
    if (!std::strcmp(msg, HOOK_MSG_ACQUIRED)) {
        callShared.hookDeviceState = HOOK_DEVICE_READY;
        tell = &SignalingCall::HookDeviceAcquired;
    } else if (!std::strcmp(msg, HOOK_MSG_DENIED)) {
        callShared.hookDeviceState = HOOK_DEVICE_DENIED;
        tell = &SignalingCall::HookDeviceDenied;
    } else if (!std::strcmp(msg, HOOK_MSG_NOT_FOUND)) {
        callShared.hookDeviceState = HOOK_DEVICE_NOT_FOUND;
        tell = &SignalingCall::HookDeviceNotFound;
    } else {
        return;
    }
    // hookDeviceState is already stored at this point, so a call that reads it in its handler sees
    // the new state.
    for_each_call(registration, [&](SignalingCall* call) { (call->*tell)(); });
}

void Signaling::HookKeyReceived(IAudioIo* deviceIo, const char* deviceId, uint8_t key) {
    HookKeys(deviceIo, deviceId, key);
}

void Signaling::AudioDeviceDelayed(const char* deviceIn, const char* deviceOut) {
    // Either name may be null; SessionsMessage then leaves that member out of the message.
    SessionsMessage("AudioDeviceDelayed", {{"deviceIn", deviceIn}, {"deviceOut", deviceOut}});
}

void Signaling::AudioDeviceOpened(const char* deviceIn, const char* deviceOut) {
    SessionsMessage("AudioDeviceOpened", {{"deviceIn", deviceIn}, {"deviceOut", deviceOut}});
}

void Signaling::SessionsMessage(const char* mt, std::initializer_list<std::pair<const char*, const char*>> members) {
    if (sessions.empty()) return;
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    // a session may close while it sends
    std::vector<SignalingSession*> listed = sessions;
    // The walk runs over a copy, so a session that removes itself from sessions while sending does
    // not disturb it.
    for (SignalingSession* s : listed) {
        // A pointer from the copy may be stale. It is only compared with the live list here and is
        // not followed unless it is still found there.
        if (std::find(sessions.begin(), sessions.end(), s) == sessions.end()) continue;
        // The buffer is shared, but a new json_io starts the message afresh for each session, so
        // no session gets the members twice.
        json_io json(buffer.data());
        uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
        json.add_string(root, "mt", mt);
        for (const auto& [name, text] : members)
            if (text) json.add_string(root, name, text);
        s->SessionMessageSend(json, buffer.data());
    }
}

// ---- Ringing ---------------------------------------------------------------------------------------

void Signaling::StartRinging(const char* confId) {
    if (!registration || !confId) return;
    for (const auto& [id, call] : registration->Calls()) {
        if (!std::strcmp(call->ConferenceIdText(), confId)) {
            // The method returns right after the first match, so the map is not walked further
            // once the call has acted.
            StartRinging(call);
            return;
        }
    }
}

void Signaling::StartRinging(SignalingCall* call) {
    if (call) call->StartRinging();
}

void Signaling::StopRinging(SignalingCall* call) {
    if (call) call->StopRinging();
}

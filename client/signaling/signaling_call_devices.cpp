// A call's devices: moving to another audio device or camera, the hook device that must be
// acquired before use, and ringing.

#include "client/core/debug.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_registration.h"

namespace {

const char* text_or_dash(const std::optional<std::string>& text) {
    return text ? text->c_str() : "-";
}

} // namespace

void SignalingCall::CheckHookDevice(IAudioIo* manager, const char* device) {
    int& hookDeviceState = signaling->CallShared().hookDeviceState;
    if (manager && device && (manager->DeviceCapabilities(device) & AUDIO_CAP_HOOK_ACQUIRE)) {
        hookDeviceState = HOOK_DEVICE_WAITING;
        manager->AcquireHookDevice(device); // the answer comes as HookDeviceMsg
        return;
    }
    hookDeviceState = HOOK_DEVICE_READY;
}

void SignalingCall::ChangeAudioDevice(const char* device) {
    signaling->LogWrite("%x:SignalingCall::ChangeAudioDevice %s -> %s", trace_id(this), text_or_dash(audioDevice),
                        device ? device : "-");
    if (!audio || !device || (audioDevice && *audioDevice == device)) return;
    if (audioDevice) audio->StopDevice(this, audioDevice->c_str());
    audioDevice = std::string(device);
    audio->StartDevice(this, this, device, 2);
    if (audio->DeviceCapabilities(device) & AUDIO_CAP_HOOK_ACQUIRE) {
        signaling->CallShared().hookDeviceState = HOOK_DEVICE_WAITING;
        updateHookDevice = true;
        audio->AcquireHookDevice(device);
        return;
    }
    signaling->CallShared().hookDeviceState = HOOK_DEVICE_READY;
    // the new device learns the call's state: in a call, and held when it is
    hookAudioDeviceId = audioDevice;
    SendHookKey(HOOK_KEY_OFF_HOOK);
    if (hookState != HOOK_KEY_OFF_HOOK) SendHookKey(hookState);
}

void SignalingCall::ChangeVideoDevice(const char* device) {
    signaling->LogWrite("%x:SignalingCall::ChangeVideoDevice %s -> %s", trace_id(this),
                        media->Camera() ? media->Camera() : "-", device ? device : "-");
    media->ChangeCamera(device);
}

void SignalingCall::HookDeviceAcquired() {
    Log("HookDeviceAcquired media=%p postponed=%d,%d updateHookDevice=%d state=%x",
        static_cast<void*>(media->AudioMedia()), mediaPostponed ? 1 : 0, media->ConnPostponed() ? 1 : 0,
        updateHookDevice ? 1 : 0, static_cast<unsigned>(state));
    if (updateHookDevice && audioDevice) {
        hookAudioDeviceId = audioDevice;
        SendHookKey(HOOK_KEY_OFF_HOOK);
        if (hookState != HOOK_KEY_OFF_HOOK) SendHookKey(hookState);
        updateHookDevice = false;
    }
    if (mediaPostponed && media->AudioMedia()) {
        mediaPostponed = false;
        media->MediaInitialized(); // may send "conn" itself
    }
    // "conn" goes once the sessions have their descriptions; their completion sends it otherwise
    if (media->ConnPostponed() && !media->Initializing() && !deleting) SendConn();
}

void SignalingCall::HookDeviceDenied() {
    Log("HookDeviceDenied postponed=%d,%d", mediaPostponed ? 1 : 0, media->ConnPostponed() ? 1 : 0);
    HookDeviceRefused("hook_device_denied", "Access denied to hook device");
}

void SignalingCall::HookDeviceNotFound() {
    Log("HookDeviceNotFound postponed=%d,%d", mediaPostponed ? 1 : 0, media->ConnPostponed() ? 1 : 0);
    HookDeviceRefused("hook_device_not_found", "Hook device not found");
}

void SignalingCall::HookDeviceRefused(const char* event, const char* text) {
    updateHookDevice = false;
    // the device was started for this call: it stops before the call forgets it
    if (audioDevice && audio) audio->StopDevice(this, audioDevice->c_str());
    audioDevice.reset();
    if (mediaPostponed && media->AudioMedia()) {
        // with the state refused it tells the monitors and starts the hook-device timer
        mediaPostponed = false;
        media->MediaInitialized();
    } else if (media->MediaInitializedDone()) {
        media->HookDeviceEvent(event, text);
    }
    // the answer cannot go out: the call ends, and its user learns it
    if (media->ConnPostponed() && !deleting) ClearCall(0);
}

void SignalingCall::StartRinging() {
    IRingerIo* ringer = signaling->RingerIo();
    if (ringingDevice || !ringer || !registration) return;
    const char* device = ringer->GetDeviceIo(registration->Hw());
    if (!device) return;
    ringingDevice = std::string(device);
    const char* tone = ringer->GetRingtone(registration->Hw());
    ringingTone = tone ? std::optional<std::string>(tone) : std::nullopt;
    ringer->StartRinging(ringingDevice->c_str(), 0, tone);
}

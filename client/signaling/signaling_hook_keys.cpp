/*
 * Turns one key code from a hook device or the key pad into an action on the registration's calls.
 * KeyReceived finds the active call and then, by key and call state, acts on it, starts a new
 * call, passes the key to the web sessions or drops it. What carries over from one key to the next
 * is pendingR: the R key sets it when there are two calls, and the next digit or second R clears
 * it and runs RSequence with both calls. The lookup helpers at the end use the registration
 * without testing it, so a caller must know that it exists.
 */
#include "client/signaling/signaling_hook_keys.h"

#include <cstring>
#include <ctime>
#include <string>

#include "client/core/debug.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_registration.h"

namespace {

// State() carries flags beside the phase. Masking them off lets phases be compared by equality and
// by order, whatever flags are set.
uint16_t phase(const SignalingCall* call) {
    return call->State() & CALL_PHASE_MASK;
}

bool held_locally(const SignalingCall* call) {
    return (call->State() & CALL_STATE_HELD_LOCALLY) != 0;
}

// Connected, and not held here: the call the R sequences act from.
bool usable(const SignalingCall* call) {
    return phase(call) == CALL_STATE_CONNECTED && !held_locally(call);
}

// An incoming call still alerting, waiting ones included.
bool alerting_incoming(const SignalingCall* call) {
    return (call->State() & 0x8f) == (CALL_STATE_INCOMING | CALL_STATE_ALERTING);
}

// The whole state is compared, so a waiting call that carries one more flag does not match.
// WaitingFlagged is looser and tests the single flag.
bool waiting(const SignalingCall* call) {
    return call->State() == (CALL_STATE_WAITING | CALL_STATE_INCOMING | CALL_STATE_ALERTING);
}

bool is_digit_key(uint8_t key) {
    return (key >= '0' && key <= '9') || key == '*' || key == '#';
}

// One device name contains the other: the same device, as the audio layer names it.
bool same_device(const char* a, const char* b) {
    // "usb" and "usb headset" match in either order, and an empty name matches any other. Neither
    // argument may be null.
    return std::strstr(a, b) || std::strstr(b, a);
}

int64_t system_seconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

// The pointer is stored as it is and used without a test for every key, so it must not be null and
// must outlive this object.
SignalingHookKeys::SignalingHookKeys(Signaling* signaling) : signaling(signaling), clock(system_seconds) {}

void SignalingHookKeys::SetClock(Clock c) {
    // An empty function falls back to the system clock, since calling an empty std::function
    // throws.
    clock = c ? std::move(c) : Clock(system_seconds);
}

void SignalingHookKeys::KeyReceived(IAudioIo* deviceIo, const char* deviceId, uint8_t key) {
    (void)deviceIo;
    SignalingRegistration* registration = signaling->GetRegistration();
    // An active call implies a registration. Branches that have tested active may therefore use
    // registration without testing it again.
    SignalingCall* active = registration ? registration->ActiveCall() : nullptr;
    const char* device = deviceId;
    // The fallbacks name a device for the log and the sessions only. The speaker and hook-off keys
    // below look at deviceId itself, because a filled-in name would hide that the key came without
    // a device.
    if (!device && active) device = active->AudioDevice();
    if (!device) device = signaling->AudioDevice();
    const SignalingCallOptions& options = signaling->CallOptions();
    signaling->LogWrite("%x:Signaling::HookKeyReceived deviceId:\"%s\" key:0x%x activeCall:%d activeCallState:%x "
                        "Sessions():%d callWating:%d onhookTransfer:%d",
                        trace_id(signaling), device ? device : "", static_cast<unsigned>(key),
                        active ? static_cast<int>(active->CallId()) : 0, active ? active->State() : 0u,
                        static_cast<int>(signaling->SessionCount()), options.callWaiting,
                        options.onhookTransfer ? 1 : 0);
    // An old R is dropped before any key is looked at. The limit is inclusive in whole seconds: an
    // R at 100 still pairs with a key at 103, but not with one at 104.
    if (pendingR && clock() - pendingR > R_SEQUENCE_SECONDS) pendingR = 0;

    if (is_digit_key(key)) {
        if (pendingR) {
            // The digit is used up by the sequence even if RSequence finds nothing to do, so it is
            // not also sent as a dialled digit or tone.
            pendingR = 0;
            RSequence(static_cast<char>(key), active);
            return;
        }
        if (!registration) return;
        const char digit[2] = {static_cast<char>(key), 0};
        // Without a call the digit goes to the sessions, during overlap dialling it extends the
        // number, and on a connected call it becomes a tone. In other states it is dropped.
        if (!active) {
            ToSessions(device, digit);
        } else if (active->State() == CALL_STATE_SETUP_ACK) {
            active->SendOverlapDigits(digit);
        } else if (phase(active) == CALL_STATE_CONNECTED) {
            // the user hears the digit as it goes
            active->QueueDTMF(digit, 1);
        }
        return;
    }

    switch (key) {
    case HOOK_KEY_BACKSPACE:
        if (!active) ToSessions(device, "BACKSPACE");
        return;
    case HOOK_KEY_DEL:
        if (registration && !active) ToSessions(device, "DEL");
        return;
    case HOOK_KEY_EHS_TALK:
        if (!registration) return;
        if (!active) {
            ToSessions(device, "OFFHOOK");
        } else if (alerting_incoming(active)) {
            Answer(active);
        } else if (SignalingCall* waitingCall = WaitingFlagged(active, true)) {
            // The active call is held or cleared before the waiting one is answered. This key
            // takes the last waiting call of the walk, whereas the speaker and hook-off keys take
            // the first.
            PutAside(active);
            Answer(waitingCall);
        } else {
            active->ClearCall(0);
        }
        return;
    case HOOK_KEY_EHS_FLASH:
        if (!registration || !active) return;
        if (!held_locally(active)) {
            // With A active and B held here, A is held and B retrieved, which swaps them. Without
            // B, A is just held, and a press while the active call is itself held here retrieves
            // it.
            SignalingCall* held = FirstHeldLocally(active);
            active->SendFacilityHold();
            if (held) held->SendFacilityRetrieve();
        } else {
            active->SendFacilityRetrieve();
        }
        return;
    case HOOK_KEY_EHS_REDIAL: {
        if (!registration) return;
        const SignalingParty& last = signaling->CallShared().lastDialled;
        // Either a number or a SIP name is enough to redial. The call is made as complete, since
        // nothing more will be dialled, unlike the empty call that the R key opens.
        if (!last.Number() && !last.Sip()) return;
        NewCall(last.Number(), last.Sip(), last.Display(), true, signaling->CallShared().startVideo);
        return;
    }
    case HOOK_KEY_DISC:
        if (registration && active) active->ClearCall(0);
        return;
    case HOOK_KEY_MUTE:
        if (active) active->SetMuted(!active->Muted());
        return;
    case HOOK_KEY_SIG:
        if (!active) {
            ToSessions(device, "RKEY");
            return;
        }
        // R needs exactly one or two calls; with three or more it does nothing.
        if (registration->NumberOfCalls() == 2) {
            SignalingCall* other = Other(active);
            if (pendingR) {
                pendingR = 0;
                RSequence('R', active);
            } else if (phase(active) > CALL_STATE_ALERTING || (active->State() & CALL_STATE_INCOMING)) {
                // The first R only notes the time and sends nothing. The action follows when a
                // digit or a second R arrives in time.
                pendingR = clock();
            } else {
                // an outgoing call still being set up is given up for the held one
                const bool otherHeld = other && held_locally(other);
                // otherHeld was read before this clear, so effects of the clear on the other call
                // cannot change the decision to retrieve it.
                active->ClearCall(0);
                if (otherHeld) other->SendFacilityRetrieve();
            }
        } else if (registration->NumberOfCalls() == 1 && phase(active) == CALL_STATE_CONNECTED) {
            if (held_locally(active)) {
                active->SendFacilityRetrieve();
            } else {
                // The video permission is read before the hold and carried over to the new call.
                const bool video = active->VideoAllowed();
                active->SendFacilityHold();
                // a call without number: the user dials on the dial tone
                NewCall(nullptr, nullptr, nullptr, false, video);
            }
        }
        return;
    case HOOK_KEY_REDIAL:
        if (!active) ToSessions(device, "REDIAL");
        return;
    case HOOK_KEY_SPEAKER:
    case HOOK_KEY_OFF_HOOK:
    case HOOK_KEY_SPEAKER_OTHER: {
        if (!registration) return;
        if (!active) {
            ToSessions(device, "OFFHOOK");
            return;
        }
        if (alerting_incoming(active)) {
            Answer(active);
            return;
        }
        // From here the call is not an incoming one still alerting. The tests run in a fixed
        // order: move the call to another device, answer a waiting call, then transfer or end.
        const uint16_t p = phase(active);
        if (p >= CALL_STATE_SETUP_SENT && p <= CALL_STATE_CONNECTED && active->AudioDevice() && deviceId &&
            !same_device(deviceId, active->AudioDevice())) {
            // A key on a device other than the call's own moves the call there instead of ending
            // it. This needs both names, so a key without a device cannot move a call.
            active->ChangeAudioDevice(deviceId);
            return;
        }
        if (SignalingCall* waitingCall = WaitingFlagged(active, false)) {
            PutAside(active);
            Answer(waitingCall);
            return;
        }
        // hook off on a call that runs changes nothing
        if (key == HOOK_KEY_OFF_HOOK) return;
        // The speaker keys transfer only a connected call, while going on hook below transfers
        // from any state but idle. Without a held call TransferToHeld returns false and the call
        // is cleared.
        if (p == CALL_STATE_CONNECTED && options.onhookTransfer && TransferToHeld(active)) return;
        active->ClearCall(0);
        return;
    }
    case HOOK_KEY_ON_HOOK:
        if (!registration) return;
        if (active) {
            if (options.onhookTransfer && active->State() != CALL_STATE_IDLE && TransferToHeld(active)) return;
            active->ClearCall(0);
        } else if (registration->NumberOfCalls() == 1) {
            // With no active call, hanging up can still end the single call left if the other side
            // has put it on hold.
            for (const auto& [id, call] : registration->Calls())
                if (call->State() & CALL_STATE_HELD_REMOTELY) {
                    call->ClearCall(0);
                    // Stopping here keeps the walk from going on over a map that the clear may
                    // have changed.
                    break;
                }
        }
        return;
    default:
        return;
    }
}

void SignalingHookKeys::RSequence(char key, SignalingCall* r) {
    SignalingRegistration* registration = signaling->GetRegistration();
    // The count is tested again because calls may have come or gone since the first R. From here r
    // is the active call and s the other one.
    if (!registration || !r || registration->NumberOfCalls() != 2) return;
    SignalingCall* s = Other(r);
    if (!s) return;
    signaling->LogWrite("%x:Signaling::HookKeyReceived R-%c r:%d(%x) s:%d(%x)", trace_id(signaling), key,
                        static_cast<int>(r->CallId()), r->State(), static_cast<int>(s->CallId()), s->State());
    switch (key) {
    case '0':
        // the waiting call is refused
        if (waiting(s)) s->ClearCall(0);
        return;
    case '1':
        // The active call is ended only when there is a held one to go back to; otherwise the key
        // does nothing.
        if (usable(r) && held_locally(s)) {
            r->ClearCall(0);
            s->SendFacilityRetrieve();
        }
        return;
    case '2':
    case 'R':
        // Digit 2 and a second R do the same: they swap with a held call, or hold the active call
        // and answer the waiting one. The hold is sent first in both cases.
        if (!usable(r)) return;
        if (held_locally(s)) {
            r->SendFacilityHold();
            s->SendFacilityRetrieve();
        } else if (waiting(s)) {
            r->SendFacilityHold();
            s->ConnectCall(signaling->AudioIo(), signaling->VideoIo());
        }
        return;
    case '3':
        // r only has to be connected and may itself be held. Its hold state is left alone; only
        // that of s is switched.
        if (phase(r) != CALL_STATE_CONNECTED) return;
        if (held_locally(s))
            s->SendFacilityRetrieve();
        else
            s->SendFacilityHold();
        return;
    case '4':
        if (phase(r) == CALL_STATE_CONNECTED && phase(s) == CALL_STATE_CONNECTED) SignalingCall::SendCtIdentify(r, s);
        return;
    default:
        return;
    }
}

void SignalingHookKeys::Answer(SignalingCall* call) {
    if (USignaling* user = signaling->User()) user->BringWindowToForeground();
    // The permission is set before connecting, so that ConnectCall finds it in place.
    call->SetVideoAllowed(signaling->CallShared().startVideo);
    call->ConnectCall(signaling->AudioIo(), signaling->VideoIo());
}

void SignalingHookKeys::PutAside(SignalingCall* call) {
    if (call->State() & (CALL_STATE_HELD_LOCALLY | CALL_STATE_HELD_REMOTELY)) return;
    if (phase(call) == CALL_STATE_CONNECTED)
        call->SendFacilityHold();
    else
        call->ClearCall(0);
}

bool SignalingHookKeys::TransferToHeld(SignalingCall* call) {
    SignalingCall* held = FirstHeldLocally(call);
    if (!held) return false;
    // The active call goes first and the held one second; callers do not clear the active call
    // after this.
    SignalingCall::SendCtIdentify(call, held);
    return true;
}

void SignalingHookKeys::NewCall(const char* number, const char* sip, const char* display, bool complete,
                                bool videoAllowed) {
    IAudioIo* audio = signaling->AudioIo();
    if (!audio) {
        // a call that cannot start would stay idle as the active call and hold up every later one
        signaling->LogWrite("%x:Signaling::HookKeyReceived Oooops There is either no audioIo or no call object",
                            trace_id(signaling));
        return;
    }
    auto* call = new SignalingCall(signaling->GetRegistration(), 0, 0, number, sip, display,
                                   complete); // frees itself once released
    // Like the parties passed to the constructor, the video permission has to be there before
    // StartCall runs.
    call->SetVideoAllowed(videoAllowed);
    call->StartCall(audio, signaling->VideoIo(), nullptr);
}

void SignalingHookKeys::ToSessions(const char* device, const char* key) {
    // a key nobody can see is dropped
    if (!signaling->SessionCount()) return;
    // device may be null, in which case SessionsMessage omits it and the sessions get only the
    // key.
    signaling->SessionsMessage("HookKeyReceived", {{"device", device}, {"key", key}});
}

SignalingCall* SignalingHookKeys::FirstHeldLocally(const SignalingCall* except) const {
    for (const auto& [id, call] : signaling->GetRegistration()->Calls())
        if (call != except && held_locally(call)) return call;
    return nullptr;
}

SignalingCall* SignalingHookKeys::WaitingFlagged(const SignalingCall* except, bool last) const {
    SignalingCall* found = nullptr;
    for (const auto& [id, call] : signaling->GetRegistration()->Calls()) {
        if (call == except || !(call->State() & CALL_STATE_WAITING)) continue;
        // Overwriting found makes the last match win. If the walk meets waiting calls A and then
        // B, last gives B, and without it the break gives A.
        found = call;
        if (!last) break;
    }
    return found;
}

SignalingCall* SignalingHookKeys::Other(const SignalingCall* call) const {
    // This is meant for exactly two calls, which callers check. With more, it would return
    // whichever other call the walk meets first.
    for (const auto& [id, other] : signaling->GetRegistration()->Calls())
        if (other != call) return other;
    return nullptr;
}

// ---- the signaling object's part -------------------------------------------------------------------

void Signaling::HookKeys(IAudioIo* deviceIo, const char* deviceId, uint8_t key) {
    hookKeys.KeyReceived(deviceIo, deviceId, key);
}

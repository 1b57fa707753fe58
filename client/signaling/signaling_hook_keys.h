#pragma once

#include <cstdint>
#include <functional>

class IAudioIo;
class Signaling;
class SignalingCall;

// Key codes of hook devices (headsets, handsets) and of the web page's key pad. The call-state
// codes 147 (off hook) and 148 (on hook) are those of device_io.h.
constexpr uint8_t HOOK_KEY_BACKSPACE = 8;
constexpr uint8_t HOOK_KEY_DEL = 127;
constexpr uint8_t HOOK_KEY_EHS_TALK = 129;
constexpr uint8_t HOOK_KEY_EHS_FLASH = 130;
constexpr uint8_t HOOK_KEY_EHS_REDIAL = 131;
constexpr uint8_t HOOK_KEY_DISC = 142;
constexpr uint8_t HOOK_KEY_MUTE = 143;
constexpr uint8_t HOOK_KEY_SIG = 144; // the R key (flash)
constexpr uint8_t HOOK_KEY_REDIAL = 145;
constexpr uint8_t HOOK_KEY_SPEAKER = 146;
constexpr uint8_t HOOK_KEY_SPEAKER_OTHER = 149; // taken as the speaker key

// What the key presses of hook devices and the key pad do with the calls of the registration:
// answer, end, hold, retrieve, transfer, mute, dial digits, redial, or, without the call a key
// needs, pass the key on to the web sessions as "HookKeyReceived". The R key starts a two-key
// sequence that waits at most 3 seconds of the system clock for its second key. Event-loop thread
// only.
class SignalingHookKeys {
public:
    // Whole seconds; the system clock unless a test sets another.
    using Clock = std::function<int64_t()>;
    static constexpr int64_t R_SEQUENCE_SECONDS = 3;

    explicit SignalingHookKeys(Signaling* signaling);
    SignalingHookKeys(const SignalingHookKeys&) = delete;
    SignalingHookKeys& operator=(const SignalingHookKeys&) = delete;

    // deviceIo: the audio device manager the key came through; deviceId: the device, or null.
    void KeyReceived(IAudioIo* deviceIo, const char* deviceId, uint8_t key);

    void SetClock(Clock clock);
    // The time of an R key waiting for its second key; 0 when none.
    int64_t PendingR() const { return pendingR; }

private:
    // The two-key sequence of the R key with its second key ("0" to "4" or 'R').
    void RSequence(char key, SignalingCall* active);
    // Answers an incoming call as the talk and hook-off keys do.
    void Answer(SignalingCall* call);
    // Holds a connected call, clears one not connected, leaves one held by either side alone.
    void PutAside(SignalingCall* call);
    // Transfers the call to the first other call held here; false when there is none.
    bool TransferToHeld(SignalingCall* call);
    // A new outgoing call, made only when it can start (an audio device manager exists).
    void NewCall(const char* number, const char* sip, const char* display, bool complete, bool videoAllowed);
    void ToSessions(const char* device, const char* key);
    SignalingCall* FirstHeldLocally(const SignalingCall* except) const;
    SignalingCall* WaitingFlagged(const SignalingCall* except, bool last) const;
    SignalingCall* Other(const SignalingCall* call) const;

    Signaling* signaling;
    Clock clock;
    int64_t pendingR = 0;
};

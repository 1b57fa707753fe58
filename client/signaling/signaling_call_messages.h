#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/json.h"

// The call messages of the PBX signaling protocol as calls write and read them: the envelope
// {"mt": "Signaling", "call": id, "sig": {"type": ...}} with its fields, the party records, and
// the delay before a released call ends.

// Q.850 causes the calls act on.
constexpr int CAUSE_NORMAL_CLEARING = 16;
constexpr int CAUSE_USER_BUSY = 17;
constexpr int CAUSE_NON_SELECTED_USER = 26;
constexpr int CAUSE_TEMPORARY_FAILURE = 41;
constexpr int CAUSE_SERVICE_NOT_AVAILABLE = 63;

// The "autoHangup" option.
constexpr int AUTO_HANGUP_NONE = 1;
constexpr int AUTO_HANGUP_ALL_CALLS = 2;
constexpr int AUTO_HANGUP_CONNECTED_CALLS = 3;

// One party of a call: number, SIP name, display name (owned copies, none when absent) and the
// presentation-restricted flag.
struct SignalingParty {
    std::optional<std::string> number, sip, display;
    bool restricted = false;

    // Number and SIP name replace the previous ones; an absent one clears it.
    void Set(const char* num, const char* sipName);
    const char* Number() const { return number ? number->c_str() : nullptr; }
    const char* Sip() const { return sip ? sip->c_str() : nullptr; }
    const char* Display() const { return display ? display->c_str() : nullptr; }
    // The display name, else the SIP name, else the number (none when all are absent).
    const char* Shown() const;
};

// What decides how long the tone after a "disc" or a received "rel" plays before the call ends.
struct CallReleaseFacts {
    bool rel = false;   // a received "rel" (else a "disc")
    uint16_t state = 0; // the call state when it arrived
    int cause = 0;      // its cause (or the stored one)
    int autoHangup = AUTO_HANGUP_NONE;
    bool parkResult = false;      // "rel" with "cp_park_result": the call was parked
    bool replacesBroken = false;  // the call replaces a broken call
    bool otherCallActive = false; // "rel": another call is active and not held here
};

// The delay in ms (0: at once, no tone).
unsigned CallReleaseDelay(const CallReleaseFacts& facts);

// A call message being written. Texts added are referenced, not copied, until Text() has run;
// numbers are printed into the message's own scratch space.
class SignalingCallMessage {
public:
    SignalingCallMessage(int32_t call, const char* type);
    SignalingCallMessage(const SignalingCallMessage&) = delete;
    SignalingCallMessage& operator=(const SignalingCallMessage&) = delete;

    json_io& Json() { return *json; }
    uint16_t Root() const { return root; }
    uint16_t Sig() const { return sig; }
    const char* Type() const { return type; }

    void AddInt(uint16_t parent, const char* name, int32_t value);
    void AddUnsigned(uint16_t parent, const char* name, uint32_t value);
    // "cau": {"num": cause}
    void AddCause(int cause);
    // An owned copy of a text that lives as long as the message.
    const char* Keep(std::string text);
    // Scratch space for json_io's bounded adders. A writer whose value did not fit calls Spoil():
    // a spoiled message is never sent.
    json_scratch& Scratch() { return scratchSpace; }
    void Spoil() { spoiled = true; }
    bool Spoiled() const { return spoiled; }

private:
    std::vector<char> buffer;
    std::unique_ptr<json_io> json;
    std::vector<char> scratch;
    json_scratch scratchSpace;
    bool spoiled = false;
    std::vector<std::unique_ptr<std::string>> kept;
    uint16_t root;
    uint16_t sig;
    const char* type;
};

// The text of a JSON document sized to its content; none when it exceeds limit bytes.
std::optional<std::string> json_text_sized(json_io& json, size_t limit);

// True when a flag-letter text such as "flags": "RP" holds the letter.
bool flags_contain(const char* flags, char letter);

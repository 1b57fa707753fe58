#pragma once

// Numbers from outside the web UI (links, the call interface's start-call action, the address
// books): emergency numbers, the cleaning of numbers, and their dial commands for the core. Main
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/bridge/delegate_records.h"
#include "client/shell/bridge/ios_forms_ui.h"

namespace desktop {

// Only the digits and "#", "*", "+", ",", in their order.
std::string StripSeparators(const std::string& text);
// The number a dial of the text calls: percent-decoded (as a link's number is), its parameters
// (from the first ";") cut, only the dialable characters kept. Every way in from outside decides on
// this number; links dial it, while a dial request or a call request passes its text on as given.
std::string DialledNumber(const std::string& text);
// The number dialled for the text, up to a pause (","), is "112", "911" or "999": every spelling of
// those (separators, blanks, brackets, percent escapes, parameters, digits sent after the pause) is one.
bool IsEmergencyNumber(const std::string& text);
// The number to dial for a contact's number.
inline std::string ContactNumber(const std::string& text) {
    return StripSeparators(text);
}
// Without the characters above 127 (whole UTF-8 sequences).
std::string StripNonASCII(const std::string& text);

// A start-call request from the desktop (the call interface's action): whom and how.
struct StartCallIntent {
    enum HandleType { UNKNOWN = 0, EMAIL = 1, PHONE_NUMBER = 2 };
    enum Capability { UNKNOWN_CAPABILITY = 0, AUDIO_CALL = 1, VIDEO_CALL = 2 };
    std::optional<std::string> handle; // the first contact's person handle; none: no contact
    int handleType = UNKNOWN;
    std::string displayName;
    int callCapability = UNKNOWN_CAPABILITY;
};

class Dialer {
public:
    struct Parts {
        IOSForms* forms = nullptr;
        // Runs fn on the main thread at a later turn of its loop.
        std::function<void(std::function<void()>)> later;
        // Makes sure the internet reachability monitor exists and runs.
        std::function<void()> ensureReachability;
        // The calls of the call interface (none: no records).
        std::vector<CxCall>* cxCalls = nullptr;
        // Every call of the call interface is released: the call audio may go.
        std::function<void()> audioSessionMayDeactivate;
        std::function<void(const std::string&)> log;
    };
    explicit Dialer(Parts parts) : parts(std::move(parts)) {}
    // The call records and what to do once all are released (none: no records).
    void SetCalls(std::vector<CxCall>* calls, std::function<void()> audioSessionMayDeactivate) {
        parts.cxCalls = calls;
        parts.audioSessionMayDeactivate = std::move(audioSessionMayDeactivate);
    }

    // A number from a link or a contact: cleaned; one beginning with "+" is dialled a loop turn
    // later. False when the core refused it.
    bool DialContact(const std::string& number);
    bool DialNumber(const std::string& number);
    // The registration state reported (1: up); while up, the no-media-call mode goes to the core.
    void RegistrationState(int state);
    bool RegistrationUp() const { return registrationUp; }
    // The no-media-call mode to the core (also on connectivity changes).
    void UpdateNoMediaCall();
    bool NoMediaCallMode() const { return false; }
    // The start-call algorithm: a video request for a number with a live call ends that call
    // locally; otherwise a dial command. Always handled (true).
    bool StartCall(const StartCallIntent& intent);

private:
    void Log(const std::string& line) const {
        if (parts.log) parts.log(line);
    }
    Parts parts;
    bool registrationUp = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace desktop

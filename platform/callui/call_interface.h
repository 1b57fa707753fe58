#pragma once

// The system call interface as the shell uses it: a provider the shell reports its calls to, a call
// controller that takes one-action transactions, and the provider's delegate that hears what the user
// does in the system's call screens. Linux desktops have none; the program's answer is "absent"
// (client/shell/callui), and scripted_call_interface.h plays one for tests. Main thread only: the
// delegate and every completion run there, never inside the call that caused them.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace callui {

using CallId = std::array<uint8_t, 16>;
// 32 lower-case hexadecimal digits.
std::string call_id_text(const CallId& call);

// The kinds of a call's remote handle.
enum HandleType : int32_t { HANDLE_GENERIC = 1, HANDLE_PHONE_NUMBER = 2, HANDLE_EMAIL_ADDRESS = 3 };

struct Handle {
    int32_t type = HANDLE_PHONE_NUMBER;
    std::string value;
    bool operator==(const Handle&) const = default;
};

// The number holds a character other than the digits and "+-*/()#, ": a name, not a number.
bool number_is_h323(std::string_view number);
// The dialable characters of a number (digits, "#", "*", "+", ","), in their order.
std::string dialable_number(std::string_view number);
// The handle of a number: an e-mail address with "@", generic for a name, else the phone number's
// dialable characters. None counts as the empty text.
Handle call_handle(const char* number);

// What the system shows of a call and offers for it.
struct CallUpdate {
    Handle remoteHandle;
    std::optional<std::string> localizedCallerName;
    bool hasVideo = false, supportsDTMF = false, supportsHolding = false, supportsGrouping = false,
         supportsUngrouping = false;
    bool operator==(const CallUpdate&) const = default;
};

struct ProviderConfiguration {
    std::string localizedName;
    std::string ringtoneSound; // a sound file; empty: the system's
    std::vector<uint8_t> iconTemplateImageData;
    bool supportsVideo = false;
    int32_t maximumCallGroups = 0, maximumCallsPerCallGroup = 0;
    std::vector<int32_t> supportedHandleTypes;
    bool operator==(const ProviderConfiguration&) const = default;
};

// The two error domains of the framework; anything else is Other.
enum class ErrorDomain { IncomingCall, RequestTransaction, Other };

// Incoming-call codes: 1 unentitled, 2 call id already exists, 3 filtered by do-not-disturb, 4 filtered
// by block list. Request-transaction codes: 1 unentitled, 2 unknown call provider, 3 empty transaction,
// 4 unknown call id, 5 call id already exists, 6 invalid action, 7 maximum call groups reached.
struct Error {
    ErrorDomain domain = ErrorDomain::Other;
    int32_t code = 0;
    bool operator==(const Error&) const = default;
};
// "<domain> <code>", for trace lines.
std::string error_text(const Error& error);

// Why a call ended, as the system knows it.
enum class EndedReason : int32_t {
    Failed = 1,
    RemoteEnded = 2,
    Unanswered = 3,
    AnsweredElsewhere = 4,
    DeclinedElsewhere = 5
};

struct StartCallAction {
    CallId call{};
    Handle handle;
    std::optional<std::string> contactIdentifier;
    bool video = false;
};
struct AnswerCallAction {
    CallId call{};
};
struct EndCallAction {
    CallId call{};
};
struct SetHeldCallAction {
    CallId call{};
    bool onHold = false;
};
struct SetMutedCallAction {
    CallId call{};
    bool muted = false;
};
struct SetGroupCallAction {
    CallId call{};
    std::optional<CallId> callToGroupWith;
};
// type 1: single tones.
struct PlayDTMFCallAction {
    CallId call{};
    std::string digits;
    int32_t type = 1;
};
using Action = std::variant<StartCallAction, AnswerCallAction, EndCallAction, SetHeldCallAction, SetMutedCallAction,
                            SetGroupCallAction, PlayDTMFCallAction>;
// "start", "answer", "end", "hold", "mute", "group", "dtmf".
const char* action_kind(const Action& action);
const CallId& action_call(const Action& action);

// No error: done.
using Completion = std::function<void(const std::optional<Error>&)>;

// The provider's delegate: what the user (or a transaction the shell requested) does to a call.
// Each action is done once fulfill has been called.
class ICallDelegate {
public:
    using Fulfill = std::function<void()>;
    virtual void ProviderDidReset() = 0;
    virtual void ProviderDidBegin() = 0;
    virtual void PerformAction(const Action& action, Fulfill fulfill) = 0;
    virtual void TimedOutPerformingAction(const Action& action) = 0;
    virtual void DidActivateAudioSession() = 0;
    virtual void DidDeactivateAudioSession() = 0;

protected:
    ~ICallDelegate() = default;
};

class ICallInterface {
public:
    virtual ~ICallInterface() = default;

    // Whether the system has a call interface at all.
    virtual bool Present() const = 0;

    // The provider and its call controller, with the delegate called on the main thread until the
    // provider is dropped; a second creation replaces the first.
    virtual void CreateProvider(const ProviderConfiguration& configuration, ICallDelegate* delegate) = 0;
    virtual void SetConfiguration(const ProviderConfiguration& configuration) = 0;
    virtual void DropProvider() = 0;

    // Reports of the provider. The date of the connection and end reports is "now".
    virtual void ReportNewIncomingCall(const CallId& call, const CallUpdate& update, Completion completion) = 0;
    virtual void ReportOutgoingCallStartedConnecting(const CallId& call) = 0;
    virtual void ReportOutgoingCallConnected(const CallId& call) = 0;
    virtual void ReportCallUpdated(const CallId& call, const CallUpdate& update) = 0;
    virtual void ReportCallEnded(const CallId& call, EndedReason reason) = 0;

    // The call controller: one transaction of one action.
    virtual void RequestTransaction(const Action& action, Completion completion) = 0;
};

} // namespace callui

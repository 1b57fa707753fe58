/*
 * Turns call ids, errors and actions into text, and numbers into handles. call_handle tests for an
 * address first, then for a name, and strips only what is left to its dialable characters.
 */
#include "platform/callui/call_interface.h"

namespace callui {

std::string call_id_text(const CallId& call) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : call) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string error_text(const Error& error) {
    const char* domain = error.domain == ErrorDomain::IncomingCall         ? "incoming-call"
                         : error.domain == ErrorDomain::RequestTransaction ? "request-transaction"
                                                                           : "other";
    return std::string(domain) + " " + std::to_string(error.code);
}

const char* action_kind(const Action& action) {
    // Indexed by the variant's index, so the order must match the alternatives of Action.
    static const char* const kinds[] = {"start", "answer", "end", "hold", "mute", "group", "dtmf"};
    return kinds[action.index()];
}

const CallId& action_call(const Action& action) {
    return std::visit([](const auto& a) -> const CallId& { return a.call; }, action);
}

bool number_is_h323(std::string_view number) {
    return number.find_first_not_of("0123456789+-*/()#, ") != std::string_view::npos;
}

std::string dialable_number(std::string_view number) {
    std::string out;
    for (char c : number)
        if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == ',') out += c;
    return out;
}

// "+49 (30) 12-3" becomes the phone number "+4930123", while "room5" stays unchanged as a generic
// handle. Null gives a phone handle with an empty value.
Handle call_handle(const char* number) {
    const std::string n = number ? number : "";
    if (n.find('@') != std::string::npos) return {HANDLE_EMAIL_ADDRESS, n};
    if (number_is_h323(n)) return {HANDLE_GENERIC, n};
    return {HANDLE_PHONE_NUMBER, dialable_number(n)};
}

} // namespace callui

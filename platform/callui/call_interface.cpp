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
    static const char* const kinds[] = {"start", "answer", "end", "hold", "mute", "group", "dtmf"};
    return kinds[action.index()];
}

const CallId& action_call(const Action& action) {
    return std::visit([](const auto& a) -> const CallId& { return a.call; }, action);
}

} // namespace callui

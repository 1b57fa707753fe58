#include "client/signaling/signaling_call_messages.h"

#include <cstring>

namespace {
// Numbers of a call message with its media part: coders, candidates, ports and priorities.
constexpr size_t SCRATCH_SIZE = 16384;
} // namespace

void SignalingParty::Set(const char* num, const char* sipName) {
    number = num ? std::optional<std::string>(num) : std::nullopt;
    sip = sipName ? std::optional<std::string>(sipName) : std::nullopt;
}

const char* SignalingParty::Shown() const {
    if (display && !display->empty()) return display->c_str();
    if (sip && !sip->empty()) return sip->c_str();
    return Number();
}

unsigned CallReleaseDelay(const CallReleaseFacts& f) {
    const unsigned phase = f.state & 0x0f;
    const bool incoming = (f.state & 0x80) != 0;
    if (f.autoHangup == AUTO_HANGUP_ALL_CALLS || f.cause == CAUSE_NON_SELECTED_USER) return 0;
    if (incoming && phase < 5) return 0;
    if (f.rel) {
        if (f.parkResult || f.replacesBroken || f.otherCallActive) return 0;
        if (!incoming && phase <= 4 && f.cause == CAUSE_NORMAL_CLEARING) return 0;
    }
    if (phase == 7) return 2500;
    if (phase == 5) return f.autoHangup == AUTO_HANGUP_CONNECTED_CALLS ? 0 : 2500;
    return f.cause == CAUSE_NORMAL_CLEARING ? 2500 : 10000;
}

SignalingCallMessage::SignalingCallMessage(int32_t call, const char* type)
    : buffer(1), json(std::make_unique<json_io>(buffer.data())),
      scratch(SCRATCH_SIZE), scratchSpace{scratch.data(), scratch.data() + scratch.size()}, type(type) {
    root = json->add_object(JSON_ID_NONE, nullptr);
    json->add_string(root, "mt", "Signaling");
    AddInt(root, "call", call);
    sig = json->add_object(root, "sig");
    json->add_string(sig, "type", type);
}

void SignalingCallMessage::AddInt(uint16_t parent, const char* name, int32_t value) {
    if (json->add_int(parent, name, value, scratchSpace) == JSON_ID_NONE) spoiled = true;
}

void SignalingCallMessage::AddUnsigned(uint16_t parent, const char* name, uint32_t value) {
    if (json->add_unsigned(parent, name, value, scratchSpace) == JSON_ID_NONE) spoiled = true;
}

void SignalingCallMessage::AddCause(int cause) {
    uint16_t cau = json->add_object(sig, "cau");
    AddInt(cau, "num", cause);
}

const char* SignalingCallMessage::Keep(std::string text) {
    kept.push_back(std::make_unique<std::string>(std::move(text)));
    return kept.back()->c_str();
}

std::optional<std::string> json_text_sized(json_io& json, size_t limit) {
    // grows until the document fits: nothing is ever cut
    for (size_t size = 1024;; size *= 2) {
        if (size > limit) size = limit;
        std::string out(size, '\0');
        char* p = out.data();
        if (json.write(0, p, out.data() + out.size())) {
            out.resize(static_cast<size_t>(p - out.data()));
            return out;
        }
        if (size == limit) return std::nullopt;
    }
}

bool flags_contain(const char* flags, char letter) {
    return flags && std::strchr(flags, letter) != nullptr;
}

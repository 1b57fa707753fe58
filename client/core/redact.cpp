#include "client/core/redact.h"

#include <cstring>

namespace {

bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool ends_with(const char* tail, size_t tailSize, const char* word) {
    size_t n = strlen(word);
    return memcmp(tail + tailSize - n, word, n) == 0;
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character a two-character escape stands for.
uint8_t unescaped(uint8_t c) {
    switch (c) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c; // '"', '\\', '/' and anything malformed
    }
}

} // namespace

void SecretRedactor::Feed(uint8_t c) {
    memmove(tail_, tail_ + 1, sizeof(tail_) - 1);
    tail_[sizeof(tail_) - 1] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (ends_with(tail_, sizeof(tail_), "password") || ends_with(tail_, sizeof(tail_), "pwd")) nameMatches_ = true;
}

void SecretRedactor::Apply(void* data, size_t length) {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = p[i];
        switch (state_) {
        case State::Outside:
            if (c == '"') {
                state_ = State::InString;
                escape_ = false;
                hexLeft_ = 0;
                nameMatches_ = false;
                memset(tail_, 0, sizeof(tail_));
            }
            break;
        case State::InString:
            if (hexLeft_ > 0) {
                int v = hex_value(c);
                if (v >= 0) {
                    hexValue_ = static_cast<uint16_t>(hexValue_ * 16 + v);
                    // Only ASCII can spell a secret word; anything else breaks a match.
                    if (--hexLeft_ == 0) Feed(hexValue_ < 0x80 ? static_cast<uint8_t>(hexValue_) : 0x80);
                    break;
                }
                hexLeft_ = 0; // a broken escape: the character counts as it is
            }
            if (escape_) {
                escape_ = false;
                if (c == 'u') {
                    hexLeft_ = 4;
                    hexValue_ = 0;
                } else {
                    Feed(unescaped(c));
                }
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                state_ = State::AfterString;
            } else {
                Feed(c);
            }
            break;
        case State::AfterString:
            if (is_space(c)) break;
            if (c == ':' && nameMatches_) {
                state_ = State::ExpectValue;
                break;
            }
            state_ = State::Outside;
            --i; // look at this character again outside any string
            break;
        case State::ExpectValue:
            if (is_space(c)) break;
            if (c == '"') {
                state_ = State::MaskedString;
                escape_ = false;
            } else if (c == '{' || c == '[') {
                state_ = State::MaskedNested;
                depth_ = 1;
            } else if (c == ',' || c == '}' || c == ']') {
                state_ = State::Outside; // no value after all
                --i;
            } else {
                state_ = State::MaskedScalar;
                p[i] = '*';
            }
            break;
        case State::MaskedString:
            if (escape_) {
                escape_ = false;
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                state_ = depth_ > 0 ? State::MaskedNested : State::Outside;
                break;
            }
            p[i] = '*';
            break;
        case State::MaskedScalar:
            if (is_space(c) || c == ',' || c == '}' || c == ']' ||
                (depth_ > 0 && (c == ':' || c == '"' || c == '{' || c == '['))) {
                state_ = depth_ > 0 ? State::MaskedNested : State::Outside;
                --i;
                break;
            }
            p[i] = '*';
            break;
        case State::MaskedNested:
            if (c == '"') {
                state_ = State::MaskedString;
                escape_ = false;
            } else if (c == '{' || c == '[') {
                ++depth_;
            } else if (c == '}' || c == ']') {
                if (--depth_ == 0) state_ = State::Outside;
            } else if (c != ',' && c != ':' && !is_space(c)) {
                state_ = State::MaskedScalar;
                p[i] = '*';
            }
            break;
        }
    }
}

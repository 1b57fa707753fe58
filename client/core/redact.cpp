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

} // namespace

void SecretRedactor::Apply(void* data, size_t length) {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = p[i];
        switch (state_) {
        case State::Outside:
            if (c == '"') {
                state_ = State::InString;
                escape_ = false;
                nameMatches_ = false;
                memset(tail_, 0, sizeof(tail_));
            }
            break;
        case State::InString:
            if (escape_) {
                escape_ = false;
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                state_ = State::AfterString;
                break;
            }
            memmove(tail_, tail_ + 1, sizeof(tail_) - 1);
            tail_[sizeof(tail_) - 1] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (ends_with(tail_, sizeof(tail_), "password") || ends_with(tail_, sizeof(tail_), "pwd"))
                nameMatches_ = true;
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
            } else if (c == '{' || c == '[' || c == ',' || c == '}' || c == ']') {
                state_ = State::Outside; // a nested value: its own members are looked at by name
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
                state_ = State::Outside;
                break;
            }
            p[i] = '*';
            break;
        case State::MaskedScalar:
            if (is_space(c) || c == ',' || c == '}' || c == ']') {
                state_ = State::Outside;
                --i;
                break;
            }
            p[i] = '*';
            break;
        }
    }
}

/*
 * Two maskers overwrite secret JSON values with '*' in place, so the length of the data never
 * changes. SecretRedactor is a state machine that follows the text byte by byte: it decodes each
 * string into a short lower-case window, and when a matching string is followed by ':' it masks
 * the value after it. Its position lives in its members, so calls must come in stream order.
 * DumpSecretRedactor searches back from each ':' for a quoted name, then runs a fresh
 * SecretRedactor over that name and the value.
 */
#include "client/core/redact.h"

#include <cstring>
#include <vector>

namespace {

bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The word must not be longer than the tail, or the subtraction runs in front of it. "credential"
// fills the ten bytes of tail_ exactly, so a longer word needs a larger window.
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

// A member name is looked for this far back from its closing quote.
constexpr size_t NAME_LOOK = 256;
// What a dump keeps of one piece for the next.
constexpr size_t TAIL_KEEP = 1024;

// Whether the quote at i is escaped (an odd run of backslashes before it).
bool escaped(const uint8_t* p, size_t i, size_t from) {
    // Two backslashes before a quote are one escaped backslash, so the quote is real; with three,
    // the last one escapes the quote.
    size_t n = 0;
    while (i > from && p[i - 1] == '\\') {
        --i;
        ++n;
    }
    return n % 2 == 1;
}

} // namespace

// Shifts the window left by one and appends the character. A match is only set here, not cleared,
// so a word anywhere in the name counts: "userPassword2" matches at the 'd' and stays matched.
void SecretRedactor::Feed(uint8_t c) {
    memmove(tail_, tail_ + 1, sizeof(tail_) - 1);
    tail_[sizeof(tail_) - 1] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (ends_with(tail_, sizeof(tail_), "password") || ends_with(tail_, sizeof(tail_), "pwd") ||
        ends_with(tail_, sizeof(tail_), "credential"))
        nameMatches_ = true;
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
                // Without this, "pass" at the end of one string and "word" at the start of the
                // next would join into a match.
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
            // nameMatches_ still describes the string that just closed, because it is cleared only
            // at the next opening quote.
            if (c == ':' && nameMatches_) {
                state_ = State::ExpectValue;
                break;
            }
            state_ = State::Outside;
            // When i is 0 the decrement wraps, and the loop's increment brings it back to 0.
            --i; // look at this character again outside any string
            break;
        case State::ExpectValue:
            if (is_space(c)) break;
            if (c == '"') {
                // depth_ is 0 here, which sends the closing quote back to Outside instead of to
                // MaskedNested.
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
            // A backslash and the character after it are both masked, so an escaped quote turns
            // into "**" and does not end the value.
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
            // The character that ends the scalar is left as it is and read again in the new state,
            // since a bracket there still has to change depth_. At the top level "pwd":1234}
            // becomes "pwd":****}.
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
                // Both kinds of bracket share one count: [{"a":1}] runs through depths 1, 2, 1 and
                // 0, and comes out as [{"*":*}].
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

void DumpSecretRedactor::Apply(void* data, size_t length) {
    if (!data || !length) return;
    uint8_t* p = static_cast<uint8_t*>(data);
    const size_t start = tail_.size();
    std::vector<uint8_t> buf(tail_.begin(), tail_.end());
    buf.insert(buf.end(), p, p + length);
    // Masks go into buf while names are looked up in this unchanged copy, so a name lying inside
    // an already masked value can still be read.
    const std::vector<uint8_t> original(buf);
    const uint8_t* o = original.data();
    for (size_t colon = 0; colon < original.size(); ++colon) {
        if (o[colon] != ':') continue;
        size_t close = colon;
        while (close > 0 && is_space(o[close - 1])) --close;
        if (close == 0 || o[close - 1] != '"') continue;
        close--;
        // Limits the work for each ':'; a name whose opening quote lies further back is not found.
        const size_t lowest = close > NAME_LOOK ? close - NAME_LOOK : 0;
        if (escaped(o, close, lowest)) continue;
        size_t open = close;
        bool found = false;
        while (open > lowest) {
            --open;
            if (o[open] < 0x20) break; // never inside a JSON string
            if (o[open] == '"' && !escaped(o, open, lowest)) {
                found = true;
                break;
            }
        }
        if (!found) continue;
        // the name, the spaces and the ':' decide; then the value alone is masked
        SecretRedactor r;
        // The redactor gets everything from the opening quote to the ':', so it ends up in
        // ExpectValue only when the name matches. Otherwise the loop below does not run.
        std::vector<uint8_t> name(o + open, o + colon + 1);
        r.Apply(name.data(), name.size());
        // Feeding single bytes lets masking stop exactly where the value ends. A value that began
        // in the kept tail is walked again from its ':', which brings the redactor to the right
        // state at the first byte of this piece.
        for (size_t i = colon + 1; i < buf.size() && r.InSecretValue(); ++i) r.Apply(&buf[i], 1);
    }
    // The bytes before start belong to earlier calls and serve only as context, so just this piece
    // is written back.
    std::memcpy(p, buf.data() + start, length);
    size_t keep = original.size() < TAIL_KEEP ? original.size() : TAIL_KEEP;
    // The tail spans several small pieces: 1000 kept bytes and a new piece of 100 leave the last
    // 1024 of 1100.
    tail_.assign(reinterpret_cast<const char*>(o + original.size() - keep), keep);
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Masks the values of JSON members whose name contains "password", "pwd" or "credential" (the
// TURN password of ICE server lists) (any case, escapes
// in the name decoded) with '*', in place and keeping the length, so the text can go to the
// trace or into a log download. An object or array value is masked whole: every string and
// scalar inside it, member names included; only its brackets, separators and spaces stay.
// It streams: a member split across two calls to Apply is still masked, so one redactor
// follows one file or stream from its start.
class SecretRedactor {
public:
    void Apply(void* data, size_t length);
    void Reset() { *this = SecretRedactor(); }
    // True from the ':' of a secret member to the end of its value.
    bool InSecretValue() const { return state_ >= State::ExpectValue; }

private:
    enum class State : uint8_t {
        Outside,      // between tokens
        InString,     // inside a string that may turn out to be a member name
        AfterString,  // a string ended; a ':' makes it a member name
        ExpectValue,  // after the ':' of a secret member
        MaskedString, // inside a string of a secret value
        MaskedScalar, // inside a number or literal of a secret value
        MaskedNested, // inside an object or array of a secret value, between its tokens
    };
    // One decoded character of the current string, for the name match.
    void Feed(uint8_t c);

    State state_ = State::Outside;
    bool escape_ = false;
    uint8_t hexLeft_ = 0;      // hex digits of a \u escape still to come
    uint16_t hexValue_ = 0;    // the code unit read so far
    bool nameMatches_ = false; // the current string contains a secret word so far
    size_t depth_ = 0;         // open brackets of the secret value being masked
    char tail_[10] = {};       // last decoded characters of the current string, lower case
};

// The same masking for bytes that are not JSON as a whole: socket and websocket data in hex dumps,
// where framing (lengths, opcodes, binary headers) stands around JSON text and would put a reader
// that follows the text from its start out of step. Each member is found from its ':' back to its
// quoted name, so no byte before the name matters. It streams: the end of the previous piece is
// kept, so a member split between two pieces of one stream is still masked.
class DumpSecretRedactor {
public:
    void Apply(void* data, size_t length);

private:
    std::string tail_; // the last bytes of the stream before this piece, as they were
};

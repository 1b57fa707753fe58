#pragma once

#include <cstddef>
#include <cstdint>

// Masks the values of JSON members whose name contains "password" or "pwd" (any case) with '*',
// in place and keeping the length, so the text can go to the trace or into a log download.
// It streams: a member split across two calls to Apply is still masked, so one redactor
// follows one file or stream from its start.
class SecretRedactor {
public:
    void Apply(void* data, size_t length);
    void Reset() { *this = SecretRedactor(); }

private:
    enum class State : uint8_t {
        Outside,      // between tokens
        InString,     // inside a string that may turn out to be a member name
        AfterString,  // a string ended; a ':' makes it a member name
        ExpectValue,  // after the ':' of a secret member
        MaskedString, // inside the string value of a secret member
        MaskedScalar, // inside a number or literal value of a secret member
    };
    State state_ = State::Outside;
    bool escape_ = false;
    bool nameMatches_ = false; // the current string contains a secret word so far
    char tail_[8] = {};        // last characters of the current string, lower case
};

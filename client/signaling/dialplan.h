#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class json_io;

// The PBX's dial plan as a successful registration gives it: prefixes of external lines, national
// and international calls, own country, area and subscriber number, the longest internal number and
// the tone country. Its helpers take numbers typed by users or sent by the PBX, so every output is
// bounded by the caller's buffer and every digit read is checked to exist first.
class DialPlan {
public:
    // Replaced as a whole: absent texts become none, absent integers 0.
    void Read(json_io& json, uint16_t root);
    // The six texts and two integers under the same names.
    void Write(json_io& json, uint16_t parent, char*& scratch) const;

    // Starts with "+", prefixIntl, I' or N', or is longer than maxIntern (6 when 0).
    bool IsExternalNumber(const char* number) const;
    // The number, or prefixSubs followed by it when external; null when it does not fit in size
    // bytes (terminator included).
    const char* AddExternalPrefix(const char* number, char* out, size_t size) const;
    // 0 to 3: the length of the E.164 country code the digits start with.
    static int CountryCodeLength(const char* digits);
    // Drops the trunk "0" written after the country code of an international number into out;
    // false when it does not apply or the result would not fit.
    bool RemoveDeppenNull(const char* number, char* out, size_t size) const;
    size_t CallingNumberPrefixLength(const char* number) const;

    std::optional<std::string> prefixIntl, prefixNtl, prefixSubs, country, area, subscriber;
    int32_t maxIntern = 0;
    int32_t tones = 0;

private:
    static const std::string& Text(const std::optional<std::string>& t);
    // prefix with a leading prefixSubs removed
    std::string WithoutSubs(const std::optional<std::string>& prefix) const;
};

#pragma once

#include <cstdint>
#include <string>

// Stateless byte-string helpers of the REST router, the resource tree and the websocket handlers.
class WBCCStringUtilities {
public:
    WBCCStringUtilities() = delete;

    // Removes the run of c at the start of text, unless text is nothing but c (a path of slashes only
    // stays as it is).
    static void RemoveCharectersAtBegining(std::string& text, char c);
    // Clears tail; when text holds delimiter, tail becomes what follows its first occurrence and text
    // what precedes it.
    static void SplitStringFromDelimiter(std::string& text, std::string& tail, char delimiter);
    // Each byte through the C library's tolower, taken as a signed char: only A to Z change.
    static void ConvertToLowerString(const std::string& in, std::string& out);
    static void ConvertToLowerString(std::string& text);
    // strtol base 10 (leading white space and a sign accepted, stops at the first non-digit, 0 without
    // digits), narrowed to 32 bits.
    static int32_t ConvertStringToInteger(const std::string& text);
};

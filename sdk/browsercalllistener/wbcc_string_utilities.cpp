#include "sdk/browsercalllistener/wbcc_string_utilities.h"

#include <cstdlib>

namespace {

char Lower(char c) {
    // Only the ASCII letters: bytes of 0x80 and above stay whatever the locale says.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void WBCCStringUtilities::RemoveCharectersAtBegining(std::string& text, char c) {
    size_t first = text.find_first_not_of(c);
    if (first == std::string::npos || first == 0) return;
    text.erase(0, first);
}

void WBCCStringUtilities::SplitStringFromDelimiter(std::string& text, std::string& tail, char delimiter) {
    tail.clear();
    size_t at = text.find(delimiter);
    if (at == std::string::npos) return;
    tail = text.substr(at + 1);
    text.erase(at);
}

void WBCCStringUtilities::ConvertToLowerString(const std::string& in, std::string& out) {
    out = in;
    ConvertToLowerString(out);
}

void WBCCStringUtilities::ConvertToLowerString(std::string& text) {
    for (char& c : text) c = Lower(c);
}

int32_t WBCCStringUtilities::ConvertStringToInteger(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

#pragma once

#include <cstddef>
#include <cstdint>

// Parts for URIParser::Compose; they may be combined.
constexpr uint32_t URI_PART_SCHEME = 0x001;
constexpr uint32_t URI_PART_SLASHES = 0x002;
constexpr uint32_t URI_PART_USER = 0x004;
constexpr uint32_t URI_PART_PASSWORD = 0x008;
constexpr uint32_t URI_PART_HOST = 0x010;
constexpr uint32_t URI_PART_PORT = 0x020;
constexpr uint32_t URI_PART_PATH = 0x040;
constexpr uint32_t URI_PART_FILE = 0x080;
constexpr uint32_t URI_PART_FRAGMENT = 0x100;
constexpr uint32_t URI_PART_QUERY = 0x200;
constexpr uint32_t URI_PART_PARAMETERS = 0x400;

// Splits a URI into its parts without copying: each part is a begin and an (exclusive) end
// pointer into the caller's text, begin null when absent. Web addresses with "//", addresses
// without it (sip:user@host;params) and relative references are read.
class URIParser {
public:
    struct Part {
        const char* begin = nullptr;
        const char* end = nullptr;
        bool present() const { return begin != nullptr; }
        size_t length() const { return begin ? static_cast<size_t>(end - begin) : 0; }
    };

    URIParser() = default;

    void Init();
    // False, with every part absent, for a null or empty text and for a text whose scheme ":"
    // is its last character.
    bool Parse(const char* text);
    // Writes the chosen parts (each cut to the room left), always terminated; returns the
    // position of the terminator.
    char* Compose(char* buffer, size_t size, uint32_t parts) const;

    Part scheme;
    Part slashes;
    Part user;
    Part password;
    Part address; // an address literal: dotted digits, or IPv6 with its brackets
    Part host;    // a host name
    Part port;
    Part path; // up to and including its last "/"
    Part file; // after the last "/"
    Part fragment;
    Part query;
    Part parameters; // after a ";" that follows the host

private:
    void SetAuthority(const char* begin, const char* end);
    void ReadRelative(const char* begin, const char* end);
    void SplitPath(const char* begin, const char* end);
};

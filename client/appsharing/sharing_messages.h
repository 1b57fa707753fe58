#pragma once

// The binary messages of application sharing on a call's data channel and between the core and
// the web viewer: types, info subtypes, offsets and delivery keys, for every writer and reader.
// All multi-byte integers are big-endian. Readers check a message against its type's fixed part
// before they look inside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace appsharing::msg {

enum Type : uint8_t {
    kCreateSession = 0,
    kCreateSessionAck = 1,
    kDeleteSession = 2,
    kDeleteSessionAck = 3,
    kUpdateSession = 4,
    kUpdateSessionAck = 5,
    kImageBlock = 6,
    kPointerPosition = 8,
    kRemoteMouse = 9,
    kInfo = 10,
    kInfoAck = 11,
    kLowQualityImage = 12,
    kDiscardBlocks = 13,
    kDiscardBlocksAck = 14,
    kKeyboard = 15,
    kKeyboardAck = 16,
    kPointerType = 17,
    kClipboardFirst = 18, // chunks are even, their acknowledgements odd, up to 29
    kClipboardLast = 29,
    kRcpImageBlock = 64,
    kRcpImageBlocks = 65,
    kRcpCreateSession = 66,
    kRcpSessionCreated = 67,
};

enum InfoSubtype : uint8_t {
    kInfoAddParticipant = 0,
    kInfoRemParticipant = 1,
    kInfoGiveControlTo = 2,
    kInfoTakeControl = 3,
    kInfoRequestControl = 4,
    kInfoRemoteInput = 5,
    kInfoRemoteInput2 = 6,
    kInfoKeyboardMessageSeq = 7,
    kRcpNewPicture = 64,
    kRcpLostSequence = 65,
    kRcpIgnoreInfoMessageSeq = 69,
    kRcpIgnoreInfoKeyboardMessageSeq = 70,
};

// Offsets inside the messages.
constexpr size_t kImageBlockData = 11;     // IMAGE_BLOCK: coded data
constexpr size_t kKeyboardToken = 5;       // KEYBOARD_MESSAGE: control token
constexpr size_t kKeyboardCommand = 9;     // KEYBOARD_MESSAGE: JSON command
constexpr size_t kInfoData = 5;            // INFO_MESSAGE: subtype data
constexpr size_t kInfoToken = 5;           // subtypes 2, 3, 5, 6
constexpr size_t kInfoCommand = 9;         // subtypes 5, 6: JSON command; 2, 3: JSON object
constexpr size_t kClipboardHead = 16;      // clipboard chunk data
constexpr size_t kRcpBlockHead = 17;       // JRFB2 block: data of a single block
constexpr size_t kRcpPackedBlockHead = 21; // JRFB2 block in a pack: data after the 4-byte length
constexpr size_t kRcpPackLimit = 1074;     // a pack closes before a block that would pass this
constexpr size_t kJrfb2MaxMessage = 65535;
constexpr uint32_t kNoControl = 0xFFFFFFFFu; // control token before anyone is given control

// The data-channel key of a message: type, session id and, where the type has one, a sequence.
constexpr uint32_t Key(uint8_t type, uint8_t session, uint16_t sequence = 0) {
    return uint32_t(type) << 24 | uint32_t(session) << 16 | sequence;
}
constexpr uint8_t KeyType(uint32_t key) {
    return uint8_t(key >> 24);
}
constexpr uint8_t KeySession(uint32_t key) {
    return uint8_t(key >> 16);
}
constexpr uint16_t KeySequence(uint32_t key) {
    return uint16_t(key);
}

inline uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void Append16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void Append32(std::vector<uint8_t>& out, uint32_t v) {
    Append16(out, uint16_t(v >> 16));
    Append16(out, uint16_t(v));
}

// The length of a type's fixed part (what a reader may index without further checks).
size_t FixedLength(uint8_t type);
// True when the message holds its type's fixed part (and, for info messages, the subtype's).
bool WellFormed(const uint8_t* data, size_t length);

// An INFO_MESSAGE read with its length field bounded by the message.
struct Info {
    uint8_t session = 0;
    uint8_t sequence = 0;
    uint8_t subtype = 0;
    const uint8_t* data = nullptr; // from byte 5
    size_t dataLength = 0;         // n - 1 bounded by the message; to the end for subtypes 5, 6
};
std::optional<Info> ReadInfo(const uint8_t* data, size_t length);

// A name field: up to its zero or the end of the field, whichever comes first.
std::string ReadName(const uint8_t* data, size_t length);
// The control token of info subtypes 2, 3, 5 and 6 (the caller checked WellFormed).
inline uint32_t InfoToken(const Info& info) {
    return Get32(info.data);
}
// "participant" of the JSON object of info subtypes 2 and 3; none when undecodable.
std::optional<std::string> InfoParticipant(const Info& info);

// {"name", "description", "sender"} as CREATE_SESSION and RCP_CREATE_SESSION carry it; empty
// unless all three are known.
std::string SessionJson(const char* name, const char* description, const char* sender);

// Writers of the small messages.
std::vector<uint8_t> MakeInfo(uint8_t session, uint8_t sequence, uint8_t subtype, const void* data, size_t length);
std::vector<uint8_t> MakeInfoName(uint8_t session, uint8_t sequence, uint8_t subtype, const std::string& name);

} // namespace appsharing::msg

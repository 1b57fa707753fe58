#include "client/appsharing/sharing_messages.h"

#include <cstring>
#include <vector>

#include "client/core/json.h"

namespace appsharing::msg {

size_t FixedLength(uint8_t type) {
    switch (type) {
    case kCreateSession:
    case kUpdateSession:
    case kUpdateSessionAck:
        return 6;
    case kImageBlock:
        return kImageBlockData;
    case kPointerPosition:
        return 7;
    case kRemoteMouse:
        return 10;
    case kInfo:
        return 5;
    case kInfoAck:
    case kLowQualityImage:
    case kPointerType:
    case kRcpSessionCreated:
        return 3;
    case kKeyboard:
        return kKeyboardCommand;
    case kKeyboardAck:
        return 4;
    case kRcpImageBlock:
        return kRcpBlockHead;
    case kRcpImageBlocks:
        return kRcpPackedBlockHead;
    case kRcpCreateSession:
        return 8;
    default:
        if (type >= kClipboardFirst && type <= kClipboardLast) return type % 2 == 0 ? kClipboardHead : 4;
        return 2;
    }
}

static size_t InfoFixedLength(uint8_t subtype) {
    switch (subtype) {
    case kInfoGiveControlTo:
    case kInfoTakeControl:
    case kInfoRemoteInput:
    case kInfoRemoteInput2:
        return kInfoCommand;
    case kInfoKeyboardMessageSeq:
    case kRcpIgnoreInfoKeyboardMessageSeq:
        return 7;
    case kRcpLostSequence:
        return 8;
    case kRcpIgnoreInfoMessageSeq:
        return 6;
    default:
        return 5;
    }
}

bool WellFormed(const uint8_t* data, size_t length) {
    if (length < 2 || length < FixedLength(data[0])) return false;
    if (data[0] == kInfo && length < InfoFixedLength(data[4])) return false;
    return true;
}

std::optional<Info> ReadInfo(const uint8_t* data, size_t length) {
    if (length < 5 || data[0] != kInfo || length < InfoFixedLength(data[4])) return std::nullopt;
    Info info;
    info.session = data[1];
    info.sequence = data[2];
    info.subtype = data[4];
    info.data = data + kInfoData;
    const size_t rest = length - kInfoData;
    if (info.subtype == kInfoRemoteInput || info.subtype == kInfoRemoteInput2) {
        info.dataLength = rest;
    } else {
        // n counts the subtype byte too; the message bounds it
        const size_t n = data[3] ? size_t(data[3]) - 1 : 0;
        info.dataLength = n < rest ? n : rest;
    }
    return info;
}

std::string ReadName(const uint8_t* data, size_t length) {
    const void* zero = std::memchr(data, 0, length);
    return std::string(reinterpret_cast<const char*>(data),
                       zero ? size_t(static_cast<const uint8_t*>(zero) - data) : length);
}

std::optional<std::string> InfoParticipant(const Info& info) {
    if (info.dataLength <= 4) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(info.data + 4), info.dataLength - 4);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    json_io json(buffer.data());
    if (!json.read() || json.item_count() == 0) return std::nullopt;
    bool found = false;
    const char* participant = json.get_string(0, "participant", &found);
    if (!found || !participant) return std::nullopt;
    return std::string(participant);
}

std::string SessionJson(const char* name, const char* description, const char* sender) {
    if (!name || !description || !sender) return {};
    std::vector<char> buffer(64 + 6 * (strlen(name) + strlen(description) + strlen(sender)));
    json_io json(buffer.data());
    const uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "name", name);
    json.add_string(root, "description", description);
    json.add_string(root, "sender", sender);
    std::vector<char> out(buffer.size() * 2);
    char* p = out.data();
    if (!json.write(0, p, out.data() + out.size())) return {};
    return std::string(out.data(), size_t(p - out.data()));
}

std::vector<uint8_t> MakeInfo(uint8_t session, uint8_t sequence, uint8_t subtype, const void* data, size_t length) {
    std::vector<uint8_t> out{kInfo, session, sequence, uint8_t(length + 1 > 255 ? 255 : length + 1), subtype};
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + length);
    return out;
}

std::vector<uint8_t> MakeInfoName(uint8_t session, uint8_t sequence, uint8_t subtype, const std::string& name) {
    std::vector<uint8_t> bytes(name.begin(), name.end());
    bytes.push_back(0);
    return MakeInfo(session, sequence, subtype, bytes.data(), bytes.size());
}

} // namespace appsharing::msg

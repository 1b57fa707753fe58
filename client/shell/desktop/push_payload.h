#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "client/shell/bridge/json_io_adapter.h"

// Reading the PBX's push messages: the outer JSON message (type, salt, hexadecimal cipher text,
// badge) and its inner message, RC4-encrypted with the salt's bytes, one separator and the user's
// push password decoded from hexadecimal.

// The longest outer message a push brings: push services carry at most 4 KiB of data, which the
// hexadecimal cipher text doubles; with the outer members and JSON escapes 16 KiB hold any.
inline constexpr size_t kPushPayloadMax = 16384;

// Between the salt and the password in the key material; the PBX's push maker uses the same.
inline constexpr char kPushKeySeparator = ':';

// Two characters per byte, either case; a last odd character is ignored, others count as 0.
std::string push_hex_decoded(std::string_view hex);
// The salt's characters (UTF-16 units, their low 8 bits), the separator, the decoded password.
std::string push_key_material(std::string_view salt, std::string_view passwordHex);
// The inner message's text; none when the plain text is not UTF-8.
std::optional<std::string> push_decrypted(std::string_view salt, std::string_view dataHex,
                                          std::string_view passwordHex);

// An outer message read and, where it carries one, its inner message decrypted.
struct PushMessage {
    enum class Failure { None, NotJson, NoTypeSaltData, NoPassword, NotUtf8, InnerNotJson };
    Failure failure = Failure::None;
    std::optional<std::string> type;
    std::optional<int64_t> badge;
    bool hasInner = false;
    JsonIo inner; // the inner message (root item 0) when hasInner
};
// payloadData: the outer JSON text. password: the user's push password (hexadecimal), none when
// unset. A badge push needs no salt and data.
PushMessage push_message_read(std::string_view payloadData, const std::optional<std::string>& password);

// A notification's references: user information that holds "callRef" answered unchanged, else a
// push's "payloadData" read into "callRef" and, when not empty, "msgLink". none on any failure
// (logged with the reason).
using PushUserInfo = std::map<std::string, std::string>;
std::optional<PushUserInfo> decrypt_notification_payload(const PushUserInfo& userInfo,
                                                         const std::optional<std::string>& payloadData,
                                                         const std::optional<std::string>& password,
                                                         const std::function<void(const std::string&)>& log = {});

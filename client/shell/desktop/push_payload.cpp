#include "client/shell/desktop/push_payload.h"

#include <glib.h>

#include <cstdlib>

#include "client/shell/desktop/push_cipher.h"

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

} // namespace

std::string push_hex_decoded(std::string_view hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
    return out;
}

std::string push_key_material(std::string_view salt, std::string_view passwordHex) {
    std::string key;
    glong units = 0;
    gunichar2* utf16 = g_utf8_to_utf16(salt.data(), glong(salt.size()), nullptr, &units, nullptr);
    if (utf16) {
        for (glong i = 0; i < units; i++) key += char(utf16[i] & 0xff);
        g_free(utf16);
    } else {
        key.append(salt); // the JSON reader hands out UTF-8 only; kept whole all the same
    }
    key += kPushKeySeparator;
    key += push_hex_decoded(passwordHex);
    return key;
}

std::optional<std::string> push_decrypted(std::string_view salt, std::string_view dataHex,
                                          std::string_view passwordHex) {
    const std::string key = push_key_material(salt, passwordHex);
    std::string text = push_hex_decoded(dataHex);
    auto cipher = ShellCipher::Create();
    cipher->Init(3, reinterpret_cast<const uint8_t*>(key.data()), int32_t(key.size()), false);
    cipher->Crypt(reinterpret_cast<const uint8_t*>(text.data()), reinterpret_cast<uint8_t*>(text.data()),
                  int32_t(text.size()));
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::nullopt;
    return text;
}

PushMessage push_message_read(std::string_view payloadData, const std::optional<std::string>& password) {
    PushMessage m;
    JsonIo outer;
    if (!outer.Decode(payloadData) || outer.Index() == 0 || outer.At(0).type != JsonIo::OBJECT) {
        m.failure = PushMessage::Failure::NotJson;
        return m;
    }
    m.type = outer.GetString(0, "type");
    const auto salt = outer.GetString(0, "salt"), data = outer.GetString(0, "data");
    if (const auto badge = outer.GetValue(0, 0, "badge")) {
        char* end = nullptr;
        const long long n = std::strtoll(badge->c_str(), &end, 10);
        if (end != badge->c_str()) m.badge = n;
    }
    if (!m.type || (*m.type != "badge" && (!salt || !data))) {
        m.failure = PushMessage::Failure::NoTypeSaltData;
        return m;
    }
    if (!salt || !data) return m;
    if (!password) {
        m.failure = PushMessage::Failure::NoPassword;
        return m;
    }
    const auto plain = push_decrypted(*salt, *data, *password);
    if (!plain) {
        m.failure = PushMessage::Failure::NotUtf8;
        return m;
    }
    if (!m.inner.Decode(*plain) || m.inner.Index() == 0 || m.inner.At(0).type != JsonIo::OBJECT) {
        m.inner.Reset();
        m.failure = PushMessage::Failure::InnerNotJson;
        return m;
    }
    m.hasInner = true;
    return m;
}

std::optional<PushUserInfo> decrypt_notification_payload(const PushUserInfo& userInfo,
                                                         const std::optional<std::string>& payloadData,
                                                         const std::optional<std::string>& password,
                                                         const std::function<void(const std::string&)>& log) {
    auto fail = [&log](const char* text) -> std::optional<PushUserInfo> {
        if (log) log(std::string("decryptNotificationPayload ") + text);
        return std::nullopt;
    };
    if (userInfo.count("callRef")) return userInfo;
    if (!payloadData) return fail("no payload data");
    const PushMessage m = push_message_read(*payloadData, password);
    switch (m.failure) {
    case PushMessage::Failure::None:
        break;
    case PushMessage::Failure::NotJson:
        return fail("payload data not json");
    case PushMessage::Failure::NoTypeSaltData:
        return fail("no type salt data");
    case PushMessage::Failure::NoPassword:
        return fail("no password");
    case PushMessage::Failure::NotUtf8:
        return fail("cannot decrypt payload");
    case PushMessage::Failure::InnerNotJson:
        return fail("failed decrypt payload");
    }
    if (!m.hasInner) return fail("no type salt data"); // a badge push carries no references
    if (*m.type != "notification") return fail("unknown type");
    PushUserInfo out;
    out["callRef"] = m.inner.GetString(0, "ref").value_or("");
    const std::string link = m.inner.GetString(0, "link").value_or("");
    if (!link.empty()) out["msgLink"] = link;
    return out;
}

// The shell's RC4 against published vectors, and push messages made by a push maker of the test with
// an RC4 of its own (Python) read back by the shell.
#include "client/shell/desktop/push_payload.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>

#include "client/shell/desktop/push_cipher.h"
#include "tests/client/shell/desktop/push_maker.h"

namespace push_payload_test {

// Tests the cipher, the key derivation and the reading of push messages, from the bottom up.
// Results are compared as lowercase hex, with known ciphertexts for the cipher alone. The
// PushMessages fixture then has a separate Python process encrypt messages that the shell
// decrypts, so an error shared by both directions of one implementation cannot hide. Failures are
// checked through the log callback, whose lines the fixture collects.
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Makes a new cipher for each call, so no key stream carries over between cases. Key and text
// travel with their sizes, which lets the text consist of zero bytes.
std::string Rc4Hex(const std::string& key, const std::string& plain, int32_t type = 3) {
    auto c = ShellCipher::Create();
    c->Init(type, reinterpret_cast<const uint8_t*>(key.data()), int32_t(key.size()), true);
    // Crypt writes through a bare pointer, so the buffer must have its full size beforehand.
    // Output is as long as input: the 9 bytes of "Plaintext" give 18 hex digits.
    std::string out(plain.size(), '\0');
    c->Crypt(reinterpret_cast<const uint8_t*>(plain.data()), reinterpret_cast<uint8_t*>(out.data()),
             int32_t(plain.size()));
    return Hex(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

TEST(ShellCipher, PublishedVectorsWhateverTheType) {
    struct Case {
        std::string key, plain, cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
        // The first key-stream bytes of the 40-bit key 0102030405 (zeros in, key stream out).
        {std::string("\x01\x02\x03\x04\x05"), std::string(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const Case& c : cases) {
        // Type 99 gives the same bytes as 0, 3 and 5: the type argument does not select another
        // algorithm.
        for (int32_t type : {0, 3, 5, 99}) EXPECT_EQ(Rc4Hex(c.key, c.plain, type), c.cipher) << c.key << " " << type;
    }
}

TEST(ShellCipher, StreamCarriesOverCallsAndRestartsWithTheKey) {
    auto c = ShellCipher::Create();
    const std::string key = "Secret";
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    uint8_t text[14];
    // Copies the 14 letters without a terminator, which the array has no room for.
    std::memcpy(text, "Attack at dawn", 14);
    c->Init(3, k, 6, true);
    c->Crypt(text, text, 4); // in place, 4 + 5 bytes
    c->Crypt(text + 4, text + 4, 5);
    // These are the first 9 bytes of the "Attack at dawn" vector. Had the second call restarted
    // the key stream, the last 5 bytes would differ.
    EXPECT_EQ(Hex(text, 9), "45a01f645fc35b3835");
    // RC4 combines text and key stream by XOR, so running the same stream from its start over the
    // ciphertext undoes it, whatever the direction flag says.
    c->Init(3, k, 6, false); // a fresh set-up restores the plain text
    uint8_t back[9];
    c->Crypt(text, back, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 9), "Attack at");
    c->Crypt(text, back, 0);
    // A zero or negative length leaves the output untouched, so back still holds the earlier text.
    c->Crypt(text, back, -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 9), "Attack at");
}

TEST(ShellCipher, CallablesDoNothingOnceTheObjectIsGone) {
    auto c = ShellCipher::Create();
    // Copies the callable out of the object. The copy must neither keep the cipher alive nor reach
    // into freed memory after the reset, which the unchanged bytes below confirm.
    auto crypt = c->Crypt;
    c.reset();
    uint8_t text[3] = {1, 2, 3};
    crypt(text, text, 3);
    EXPECT_EQ(Hex(text, 3), "010203");
}

TEST(PushHex, TwoCharactersPerByteOddLastIgnored) {
    // Upper and lower case digits mix: 0a and Ff become two bytes, and the lone 7 is dropped.
    EXPECT_EQ(push_hex_decoded("0aFf7"), std::string("\x0a\xff", 2));
    EXPECT_EQ(push_hex_decoded(""), "");
    // The key is the salt as text, a colon, then the password decoded from hex: two letters, one
    // separator and the bytes 1 and 2 make 5 bytes.
    EXPECT_EQ(push_key_material("ab", "0102"), std::string("ab:\x01\x02"));
    // A salt character counts as one byte: its low 8 bits.
    EXPECT_EQ(push_key_material("\xc3\xa9", ""), std::string("\xe9:"));
}

class PushMessages : public ::testing::Test {
protected:
    std::string Make(const std::string& type, const std::string& salt, const std::string& password,
                     const std::string& inner, const char* separator = nullptr) {
        return maker.Make(type, salt, password, inner, separator);
    }
    // Passes empty user info, so the answer has to come from the payload.
    std::optional<PushUserInfo> Read(const std::string& payload, const std::optional<std::string>& password) {
        return decrypt_notification_payload({}, payload, password, [this](const std::string& l) { logs.push_back(l); });
    }

    // Hex digits, since the key is built from the decoded bytes: these ten characters stand for
    // five.
    const std::string password = "00ff10a5c3";
    desktop_test::PushMaker maker;
    std::vector<std::string> logs;
};

TEST_F(PushMessages, NotificationReferencesAreRead) {
    // The non-ASCII salt makes both sides agree on one byte per character. The reference holds a
    // JSON newline escape, which must survive the maker's own escaping and arrive as a real line
    // break.
    const auto info = Read(Make("notification", "s4lt\xc3\xa9", password,
                                R"({"ref": "conf1\n sip:bob", "link": "https://h/chat?x=1", "title": "T"})"),
                           password);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (PushUserInfo{{"callRef", "conf1\n sip:bob"}, {"msgLink", "https://h/chat?x=1"}}));
    // No link, no reference.
    const auto bare = Read(Make("notification", "x", password, R"({"title": "T"})"), password);
    ASSERT_TRUE(bare);
    // The two absences differ: a missing reference gives an empty callRef, while a missing link
    // gives no msgLink entry.
    EXPECT_EQ(*bare, (PushUserInfo{{"callRef", ""}}));
    EXPECT_TRUE(logs.empty());
}

// User info that already has its callRef is returned as it is, so neither payload nor password is
// needed.
TEST_F(PushMessages, OwnNotificationsPassUnchanged) {
    const PushUserInfo own{{"callRef", "c1"}, {"msgLink", "l"}};
    EXPECT_EQ(decrypt_notification_payload(own, std::nullopt, std::nullopt), own);
}

// The rows follow the stages of reading: payload present, JSON, required members, password,
// decryption, and finally the type. The last row decrypts properly and fails only because this
// function takes notifications alone.
TEST_F(PushMessages, FailuresAnswerNoneWithTheirReason) {
    const std::string inner = R"({"ref": "c1"})";
    struct Case {
        std::optional<std::string> payload, password;
        std::string log;
    } cases[] = {
        {std::nullopt, password, "no payload data"},
        {"{not json", password, "payload data not json"},
        {R"({"type": "notification", "salt": "x"})", password, "no type salt data"},
        {R"({"type": "badge", "badge": 3})", password, "no type salt data"},
        {Make("notification", "x", password, inner), std::nullopt, "no password"},
        // A separator other than the PBX's makes another key.
        {Make("notification", "x", password, inner, "/"), password, ""},
        {Make("notification", "x", "00ff10a5c4", inner), password, ""},
        {Make("notification", "x", password, "plain text"), password, "failed decrypt payload"},
        {Make("obsolete", "x", password, inner), password, "unknown type"},
    };
    for (const Case& c : cases) {
        logs.clear();
        EXPECT_FALSE(decrypt_notification_payload({}, c.payload, c.password, [this](const std::string& l) {
            logs.push_back(l);
        })) << c.log;
        // Each failure must log exactly one line; the list is cleared per case so that earlier
        // lines do not count.
        ASSERT_EQ(logs.size(), 1u) << c.log;
        // An empty expected text marks the wrong-key rows, where the garbage bytes decide which of
        // two messages is logged.
        if (!c.log.empty()) {
            EXPECT_EQ(logs[0], "decryptNotificationPayload " + c.log);
        } else { // a wrong key gives bytes that are not UTF-8, or not JSON
            EXPECT_TRUE(logs[0] == "decryptNotificationPayload cannot decrypt payload" ||
                        logs[0] == "decryptNotificationPayload failed decrypt payload")
                << logs[0];
        }
    }
}

TEST_F(PushMessages, BadgeAndTypeOfTheOuterMessage) {
    PushMessage m = push_message_read(R"({"type": "badge", "badge": 7})", std::nullopt);
    // The same badge message that decrypt_notification_payload rejects for lacking a salt is no
    // failure here, and needs no password.
    EXPECT_EQ(m.failure, PushMessage::Failure::None);
    EXPECT_EQ(m.badge, 7);
    EXPECT_FALSE(m.hasInner);
    EXPECT_EQ(push_message_read(R"({"type": "badge", "badge": 0})", std::nullopt).badge, 0);
    // Unset, as opposed to the 0 in the line before, so a caller can tell "clear the badge" from
    // "no badge given".
    EXPECT_FALSE(push_message_read(R"({"type": "badge"})", std::nullopt).badge);

    const std::string payload = Make("call", "salt", password, R"({"confID": "00112233445566778899aabbccddeeff"})");
    m = push_message_read(payload, password);
    ASSERT_TRUE(m.hasInner);
    EXPECT_EQ(m.type, "call");
    EXPECT_EQ(m.inner.GetString(0, "confID"), "00112233445566778899aabbccddeeff");
    // Salt and data are present, but the missing type alone is enough to fail.
    EXPECT_EQ(push_message_read(R"({"salt": "x", "data": "00"})", password).failure,
              PushMessage::Failure::NoTypeSaltData);
    // An array is valid JSON but is refused all the same: the outer message has to be an object.
    EXPECT_EQ(push_message_read("[1]", password).failure, PushMessage::Failure::NotJson);
}

} // namespace push_payload_test

/*
 * Tests how names are joined to a folder, how secrets are masked in trace and dump text, and how
 * the data directory is chosen. Both redactors overwrite the text in place without changing its
 * length and carry their state from one Apply() call to the next. One object therefore serves one
 * stream, and the same table of cases can be run whole or cut in two at any position. The
 * directory tests change environment variables, which their fixture saves and puts back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/core/datadir.h"
#include "client/core/path.h"
#include "client/core/redact.h"

namespace {

using namespace std::string_literals;

TEST(PathJoinName, AcceptsInnerNamesAndRefusesEscapes) {
    // With separator set, one slash stands between folder and name, even if the folder already
    // ends in one; without it the two are simply put together, so "/data/trace" and "3.txt" give
    // "/data/trace3.txt". Refused are empty names, absolute names, names containing a NUL and
    // names with a ".." component, even "a/..", which would not leave the folder. "..hidden"
    // passes because the dots are only part of a longer component.
    struct Case {
        // These are std::string because the s literals must keep what follows an embedded NUL; a
        // plain C string would end at "ok" and look acceptable.
        std::string folder, name;
        bool separator;
        std::optional<std::string> expected;
    } cases[] = {
        {"/data", "file.txt", true, "/data/file.txt"},
        {"/data/", "file.txt", true, "/data/file.txt"},
        {"/data/", "a/b/c.txt", false, "/data/a/b/c.txt"},
        {"/data/trace", "3.txt", false, "/data/trace3.txt"},
        {"/data", "..hidden", true, "/data/..hidden"},
        {"/data", "a/./b", true, "/data/a/./b"},
        {"", "rel.txt", true, "rel.txt"},
        {"/data", "..", true, std::nullopt},
        {"/data", "../etc/passwd", true, std::nullopt},
        {"/data", "a/../../x", true, std::nullopt},
        {"/data", "a/..", true, std::nullopt},
        {"/data", "/etc/passwd", true, std::nullopt},
        {"/data", "", true, std::nullopt},
        {"/data", "ok\0../x"s, true, std::nullopt},
        {"/data", "name\0"s, true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_join_name(c.folder, c.name, c.separator), c.expected) << c.folder << " + " << c.name;
        // Acceptance depends on the name alone, so this check must agree with the join whatever
        // the folder is.
        EXPECT_EQ(path_name_acceptable(c.name), c.expected.has_value()) << c.name;
    }
}

// Takes a copy, since Apply() writes the stars into the buffer it is given.
std::string redacted(std::string text) {
    SecretRedactor r;
    r.Apply(text.data(), text.size());
    return text;
}

// Each hidden character becomes one star, and the quotes around strings stay. The escaped value
// x\"y is four characters in the text, so it gets four stars; null gets four as well. A name
// counts as secret if it contains one of the words in upper or lower case, as in "ldapPassword" or
// "passwordHint". The same word as a value or an array element masks nothing. Inside a secret
// object the member names are masked too.
const struct RedactCase {
    const char* in;
    const char* out;
} redactCases[] = {
    {R"({"password":"hunter2","user":"bob"})", R"({"password":"*******","user":"bob"})"},
    {R"({"Pwd" : "x\"y", "n":1})", R"({"Pwd" : "****", "n":1})"},
    {R"({"ldapPassword":"a","sipPwd":"b","passwordHint":"c"})",
     R"({"ldapPassword":"*","sipPwd":"*","passwordHint":"*"})"},
    {R"({"pin":1234,"adminPassword":1234})", R"({"pin":1234,"adminPassword":****})"},
    {R"({"password":null})", R"({"password":****})"},
    {R"({"user":"password","note":"my pwd is x"})", R"({"user":"password","note":"my pwd is x"})"},
    {R"(["password","x"])", R"(["password","x"])"},
    {R"({"passwords":{"mail":"m1","pwd":"p1"}})", R"({"passwords":{"****":"**","***":"**"}})"},
    {R"({"a\"password":"s"})", R"({"a\"password":"*"})"},
    // a secret member's object or array value is masked whole, however deep
    {R"({"password":["x"]})", R"({"password":["*"]})"},
    {R"({"password":{"v":"x"}})", R"({"password":{"*":"*"}})"},
    {R"({"pwd": [ 12, true, {"k": [null, "a\"b"]}, [] ], "next":"n"})",
     R"({"pwd": [ **, ****, {"*": [****, "****"]}, [] ], "next":"n"})"},
    {R"({"list":[{"password":["p",1]},{"user":"u"}]})", R"({"list":[{"password":["*",*]},{"user":"u"}]})"},
    // escapes in the name are decoded before it is matched
    {R"({"pass\u0077ord":"s3"})", R"({"pass\u0077ord":"**"})"},
    {R"({"\u0050\u0057\u0044":"s3"})", R"({"\u0050\u0057\u0044":"**"})"},
    {R"({"pass\/word":"s","pass\u00e9word":"t"})", R"({"pass\/word":"s","pass\u00e9word":"t"})"},
    {R"({"pass\u0077":"x","ord":"y"})", R"({"pass\u0077":"x","ord":"y"})"},
    {"plain trace line without json", "plain trace line without json"},
    // the TURN password of an ICE server list
    {R"({"iceServers":[{"urls":"turn:t","username":"u","credential":"tp"}]})",
     R"({"iceServers":[{"urls":"turn:t","username":"u","credential":"**"}]})"},
    {R"({"turnCredentials":{"u":"x"},"Credential":7})", R"({"turnCredentials":{"*":"*"},"Credential":*})"},
};

TEST(SecretRedactor, MasksPasswordMembersOnly) {
    for (const RedactCase& c : redactCases) EXPECT_EQ(redacted(c.in), c.out) << c.in;
}

// A member split anywhere across two pieces is masked as if it came in one piece.
TEST(SecretRedactor, SplitAnywhereGivesTheSameResult) {
    for (const RedactCase& c : redactCases) {
        std::string in = c.in;
        for (size_t split = 0; split <= in.size(); ++split) {
            std::string text = in;
            SecretRedactor r;
            r.Apply(text.data(), split);
            r.Apply(text.data() + split, text.size() - split);
            ASSERT_EQ(text, c.out) << c.in << " split at " << split;
        }
    }
}

std::string dump_redacted(const std::vector<std::string>& pieces) {
    DumpSecretRedactor r;
    std::string out;
    // Each piece is copied because Apply() changes it, while the one redactor sees all pieces in
    // order.
    for (std::string piece : pieces) {
        r.Apply(piece.data(), piece.size());
        out += piece;
    }
    return out;
}

// In dumps the JSON is masked as in trace lines, in one piece or split anywhere into two.
TEST(DumpSecretRedactor, MasksJsonAsTheTraceLinesDo) {
    for (const RedactCase& c : redactCases) {
        std::string in = c.in;
        for (size_t split = 0; split <= in.size(); ++split)
            ASSERT_EQ(dump_redacted({in.substr(0, split), in.substr(split)}), c.out) << c.in << " split at " << split;
    }
}

// Socket and websocket data: framing bytes around the JSON (a quote among them) do not put the
// masking out of step, and a member split between two pieces of the stream is still found.
TEST(DumpSecretRedactor, MasksMembersWhateverFramingStandsAround) {
    const std::string setClient = R"({"mt":"SetClient","usr":"u","pwd":"pbx-secret","domain":"d"})";
    const std::string masked = R"({"mt":"SetClient","usr":"u","pwd":"**********","domain":"d"})";
    // a websocket frame whose length byte is a quote, a binary message head with NULs
    const std::string frame = "\x81\x22"s, head = "\x00\x00\x00\x3e\x07\x00\"\x00"s;
    // Cut at 30, setClient ends in "p and goes on with wd", so a half-read name must be
    // remembered. Cut at 38, the value is divided into pbx and -secret, so the second piece starts
    // inside a secret. In the row with "pwdHint":1 the text stops right after the number, which
    // must be masked without waiting for a comma or brace. Binary data without JSON has to come
    // through unchanged.
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    } cases[] = {
        {"frame", {frame + setClient}, frame + masked},
        {"message head", {head + setClient + head}, head + masked + head},
        {"two messages", {frame + setClient + frame + setClient}, frame + masked + frame + masked},
        {"split in the name", {head + setClient.substr(0, 30), setClient.substr(30)}, head + masked},
        {"split in the value", {frame + setClient.substr(0, 38), setClient.substr(38)}, frame + masked},
        {"an odd quote before", {"\"" + setClient}, "\"" + masked},
        {"only secret names", {head + R"({"mt":"Ping","n":2,"pwdHint":1)"}, head + R"({"mt":"Ping","n":2,"pwdHint":*)"},
        {"binary alone", {"\x00\x01\"\":\xff"s}, "\x00\x01\"\":\xff"s},
    };
    for (const Case& c : cases) EXPECT_EQ(dump_redacted(c.pieces), c.expected) << c.name;
}

class DataDir : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"TABULO_DATA_DIR", "XDG_DATA_HOME", "HOME"}) {
            const char* v = getenv(name);
            // The value is copied because the pointer from getenv() may no longer hold after
            // setenv(). An empty optional means unset, which differs from set but empty.
            saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
    }
    void TearDown() override {
        for (auto& [name, value] : saved) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// The steps build on one another. HOME gives the lowest choice, an absolute XDG_DATA_HOME comes
// before it, and TABULO_DATA_DIR comes before both and is used as it stands, with no "tabulo"
// added. A trailing slash does not survive: "/custom/place/" becomes "/custom/place".
TEST_F(DataDir, OverrideThenXdgThenHome) {
    setenv("HOME", "/home/u", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("TABULO_DATA_DIR");
    EXPECT_EQ(tabulo_data_dir(), "/home/u/.local/share/tabulo");
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ(tabulo_data_dir(), "/home/u/.local/share/tabulo") << "a relative XDG_DATA_HOME is ignored";
    setenv("XDG_DATA_HOME", "/xdg/", 1);
    EXPECT_EQ(tabulo_data_dir(), "/xdg/tabulo");
    setenv("TABULO_DATA_DIR", "/custom/place/", 1);
    EXPECT_EQ(tabulo_data_dir(), "/custom/place");
    // XDG_DATA_HOME still holds "/xdg/" from the step above, so that is where the empty override
    // leads.
    setenv("TABULO_DATA_DIR", "", 1);
    EXPECT_EQ(tabulo_data_dir(), "/xdg/tabulo") << "an empty override counts as unset";
}

} // namespace

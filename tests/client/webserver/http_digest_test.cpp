// Server-side digest state: parsing, the count sequence, stale challenges, expiry and host sharing.
// Expected answers are computed here with OpenSSL's MD5, independently of the code under test.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>

#include "client/service/httplib.h"
#include "client/webserver/http_digest.h"

namespace {

// The time the digest code sees, in seconds. Tests move it by hand, so expiry needs no waiting;
// SetUp puts it back because the variable outlives a single test.
uint32_t fakeNow = 1000;
uint32_t fake_clock() {
    return fakeNow;
}

// Lower-case hex of the MD5 digest, because digest authentication hashes HA1 and HA2 again as
// text. 16 bytes give 32 characters; the 33rd place takes the NUL of the last snprintf.
std::string md5(const std::string& s) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// The Authorization value a conforming client sends.
std::string answer(const std::string& user, const std::string& password, const std::string& nonce, const char* nc,
                   const char* method = "GET", const std::string& uri = "/a/b?x=1", const std::string& realm = "Quorvalinde") {
    std::string ha1 = md5(user + ":" + realm + ":" + password);
    std::string ha2 = md5(std::string(method) + ":" + uri);
    // The count goes into the hash as text, so "1" and "00000001" give different responses. Nonce,
    // count and cnonce must match the header fields below, from which the receiver rebuilds the
    // hash.
    std::string response = md5(ha1 + ":" + nonce + ":" + nc + ":cn0:auth:" + ha2);
    // The method is part of the hash but not of this value. A test that signs for one method and
    // hands another to ParseAuthorization therefore gets a mismatch.
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", qop=auth, nc=" + nc + ", cnonce=\"cn0\", response=\"" + response + "\", opaque=\"x\"";
}

// Returns a quoted parameter's value, or "" when it is absent. For nonce="ab" it skips 5 + 2
// characters and stops at the next quote; the unquoted stale=TRUE is not found this way, so tests
// search for that text directly.
std::string param(const std::string& challenge, const std::string& name) {
    size_t p = challenge.find(name + "=\"");
    if (p == std::string::npos) return "";
    p += name.size() + 2;
    return challenge.substr(p, challenge.find('"', p) - p);
}

class DigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is a global function pointer, so the fake one must be in place before a test
        // makes its first nonce, and TearDown has to restore the old one for other tests.
        http_digest_clock = fake_clock;
        fakeNow = 1000;
    }
    void TearDown() override { http_digest_clock = saved; }
    // Makes the host entry on the first use of a text and finds it again later, so digests bound
    // with equal texts share one entry. The new entry is handed to hosts and not deleted here.
    HTTPDigestHost* Bind(HTTPAuthDigest& d, const char* text) {
        HTTPDigestHost* h = hosts.Find(text);
        if (!h) {
            h = new HTTPDigestHost(text);
            hosts.Add(h);
        }
        d.SetHost(h);
        return h;
    }
    // Initialised when the fixture is built, before SetUp runs, so it holds the clock from before
    // the fake one.
    uint32_t (*saved)() = http_digest_clock;
    HTTPDigestHostManager hosts;
};

TEST_F(DigestTest, FirstChallengeCarriesRealmQopNonceAndTheHostsOpaque) {
    HTTPAuthDigest d;
    HTTPDigestHost* h = Bind(d, "127.0.0.1:8080");
    std::string c = d.Challenge("Quorvalinde");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(c.rfind("Digest realm=\"Quorvalinde\", qop=\"auth\", nonce=\"", 0), 0u) << c;
    EXPECT_EQ(param(c, "nonce").size(), 32u);
    EXPECT_EQ(param(c, "nonce").find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(param(c, "opaque"), h->opaque);
    EXPECT_EQ(c.find("stale"), std::string::npos);
}

TEST_F(DigestTest, CountsPassInSequenceAndARepeatGivesAFreshStaleNonce) {
    HTTPAuthDigest d;
    Bind(d, "h");
    std::string nonce = param(d.Challenge("Quorvalinde"), "nonce");
    ASSERT_TRUE(d.ParseAuthorization(answer("u", "pw", nonce, "00000001").c_str(), HTTPLib::HTTP_GET));
    EXPECT_TRUE(d.ComputeResponse("u", "pw", "/a/b?x=1"));
    ASSERT_TRUE(d.ParseAuthorization(answer("u", "pw", nonce, "00000002").c_str(), HTTPLib::HTTP_GET));
    EXPECT_TRUE(d.ComputeResponse("u", "pw", "/a/b?x=1"));
    // Parsing does not judge the count: the repeated answer still parses, and only ComputeResponse
    // refuses it although its hash is right.
    ASSERT_TRUE(d.ParseAuthorization(answer("u", "pw", nonce, "00000002").c_str(), HTTPLib::HTTP_GET));
    EXPECT_FALSE(d.ComputeResponse("u", "pw", "/a/b?x=1"));
    std::string c = d.Challenge("Quorvalinde");
    EXPECT_NE(param(c, "nonce"), nonce);
    EXPECT_NE(c.find(", stale=TRUE"), std::string::npos) << c;
    // The removed nonce is unknown from now on.
    ASSERT_TRUE(d.ParseAuthorization(answer("u", "pw", nonce, "00000003").c_str(), HTTPLib::HTTP_GET));
    // Count 3 would be the next in sequence, so it is the nonce that fails here and not the count.
    EXPECT_FALSE(d.ComputeResponse("u", "pw", "/a/b?x=1"));
}

// Each row spoils one input of the hash: the client's password, the method or the target.
TEST_F(DigestTest, WrongPasswordMethodOrTargetFails) {
    struct Case {
        const char* password;
        uint32_t method;
        const char* checkedUri;
    } cases[] = {{"wrong", HTTPLib::HTTP_GET, "/a/b?x=1"},
                 {"pw", HTTPLib::HTTP_POST, "/a/b?x=1"},
                 // The check uses the target as sent, not a normalised form of it.
                 {"pw", HTTPLib::HTTP_GET, "/a/b"}};
    for (const Case& c : cases) {
        HTTPAuthDigest d;
        Bind(d, "h");
        std::string nonce = param(d.Challenge("Quorvalinde"), "nonce");
        // The answer is signed for GET by default, so the POST row differs only through the method
        // passed here.
        ASSERT_TRUE(d.ParseAuthorization(answer("u", c.password, nonce, "00000001").c_str(), c.method));
        EXPECT_FALSE(d.ComputeResponse("u", "pw", c.checkedUri)) << c.password << " " << c.method << " " << c.checkedUri;
        // A wrong answer keeps the nonce: the next challenge is not stale.
        EXPECT_EQ(d.Challenge("Quorvalinde").find("stale"), std::string::npos);
    }
}

TEST_F(DigestTest, ParsingKeepsOnlyCompleteDigestFields) {
    // The second row lacks cnonce and is refused, while the fourth lacks only its closing quote
    // and is accepted. No accepted row has opaque, so that field is optional.
    struct Case {
        const char* value;
        bool parses;
    } cases[] = {
        {"Basic dTpw", false},
        {"Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", qop=auth, nc=1, response=\"x\"", false},
        {"Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",qop=auth,nc=1,cnonce=\"c\",response=\"x\"", true},
        {"Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", qop=auth, nc=1, cnonce=\"c\", response=\"x", true},
        {"Digest username", false},
        {"Digest =,=,=\"", false},
        {"", false},
    };
    for (const Case& c : cases) {
        HTTPAuthDigest d;
        EXPECT_EQ(d.ParseAuthorization(c.value, HTTPLib::HTTP_GET), c.parses) << c.value;
    }
    HTTPAuthDigest d;
    EXPECT_FALSE(d.ParseAuthorization(nullptr, 0));
    // A space or comma inside quotes belongs to the value, and the count stays text with its
    // leading zeros. A missing optional field is null, not empty.
    ASSERT_TRUE(d.ParseAuthorization(
        "Digest username=\"a b\", realm=\"r\", nonce=\"n\", uri=\"/x,y\", qop=auth, nc=00000001, cnonce=\"c\", "
        "response=\"x\"",
        HTTPLib::HTTP_GET));
    EXPECT_STREQ(d.username, "a b");
    EXPECT_STREQ(d.uri, "/x,y");
    EXPECT_STREQ(d.nc, "00000001");
    EXPECT_EQ(d.opaque, nullptr);
}

// A stale mark tells the client to retry with the new nonce without asking the user again, so it
// fits an unknown nonce but not an attempt with another scheme.
TEST_F(DigestTest, BasicAfterANonceIsNotStaleButAnUnknownNonceIs) {
    HTTPAuthDigest d;
    Bind(d, "h");
    d.Challenge("Quorvalinde");
    EXPECT_FALSE(d.ParseAuthorization("Basic dTpw", HTTPLib::HTTP_GET));
    EXPECT_EQ(d.Challenge("Quorvalinde").find("stale"), std::string::npos);
    EXPECT_TRUE(d.ParseAuthorization(answer("u", "pw", std::string(32, 'f'), "00000001").c_str(), HTTPLib::HTTP_GET));
    EXPECT_FALSE(d.ComputeResponse("u", "pw", "/a/b?x=1"));
    EXPECT_NE(d.Challenge("Quorvalinde").find("stale=TRUE"), std::string::npos);
}

TEST_F(DigestTest, IdleNoncesExpireAndEmptyHostsGo) {
    HTTPAuthDigest d;
    Bind(d, "h");
    std::string nonce = param(d.Challenge("Quorvalinde"), "nonce");
    // The limit is exclusive: at 1000 + 120 = 1120 the nonce still lives, at 1121 it goes and
    // takes its empty host along.
    fakeNow += 120;
    hosts.Expire(fakeNow);
    ASSERT_NE(hosts.Find("h"), nullptr) << "120 s idle is not yet expired";
    fakeNow += 1;
    hosts.Expire(fakeNow);
    EXPECT_EQ(hosts.Find("h"), nullptr);
    // The digest outlives the host it was bound to, so expiry has to clear its pointers or they
    // would dangle.
    EXPECT_EQ(d.host, nullptr);
    EXPECT_EQ(d.nonce, nullptr);
    Bind(d, "h");
    ASSERT_TRUE(d.ParseAuthorization(answer("u", "pw", nonce, "00000001").c_str(), HTTPLib::HTTP_GET));
    EXPECT_FALSE(d.ComputeResponse("u", "pw", "/a/b?x=1"));
    EXPECT_NE(d.Challenge("Quorvalinde").find("stale=TRUE"), std::string::npos);
}

TEST_F(DigestTest, ConnectionsOfOneHostTextShareNoncesAndOpaque) {
    HTTPAuthDigest a, b, c;
    HTTPDigestHost* ha = Bind(a, "127.0.0.1:1");
    EXPECT_EQ(Bind(b, "127.0.0.1:1"), ha);
    EXPECT_NE(Bind(c, "127.0.0.1:2"), ha);
    EXPECT_NE(std::string(ha->opaque), hosts.Find("127.0.0.1:2")->opaque);
    // The nonce and its count belong to the host, not to the connection: b uses count 1 and a must
    // go on with 2.
    std::string nonce = param(a.Challenge("Quorvalinde"), "nonce");
    ASSERT_TRUE(b.ParseAuthorization(answer("u", "pw", nonce, "00000001").c_str(), HTTPLib::HTTP_GET));
    EXPECT_TRUE(b.ComputeResponse("u", "pw", "/a/b?x=1"));
    ASSERT_TRUE(a.ParseAuthorization(answer("u", "pw", nonce, "00000002").c_str(), HTTPLib::HTTP_GET));
    EXPECT_TRUE(a.ComputeResponse("u", "pw", "/a/b?x=1"));
    ASSERT_TRUE(c.ParseAuthorization(answer("u", "pw", nonce, "00000003").c_str(), HTTPLib::HTTP_GET));
    EXPECT_FALSE(c.ComputeResponse("u", "pw", "/a/b?x=1")) << "another host's nonce";
}

TEST_F(DigestTest, AnUnknownMethodHashesAsNone) {
    HTTPAuthDigest d;
    Bind(d, "h");
    std::string nonce = param(d.Challenge("Quorvalinde"), "nonce");
    // Method 0 is hashed under the text NONE, so the client side signs with that name to reach the
    // same HA2.
    ASSERT_TRUE(d.ParseAuthorization(answer("u", "pw", nonce, "00000001", "NONE").c_str(), 0));
    EXPECT_TRUE(d.ComputeResponse("u", "pw", "/a/b?x=1"));
}

} // namespace

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "client/service/uriparser.h"

namespace {

std::string part(const URIParser::Part& p) {
    return p.present() ? std::string(p.begin, p.end) : "-";
}

// Every part as "scheme|slashes|user|password|address|host|port|path|file|fragment|query|parameters".
std::string parts(const URIParser& u) {
    return part(u.scheme) + "|" + part(u.slashes) + "|" + part(u.user) + "|" + part(u.password) + "|" +
           part(u.address) + "|" + part(u.host) + "|" + part(u.port) + "|" + part(u.path) + "|" + part(u.file) + "|" +
           part(u.fragment) + "|" + part(u.query) + "|" + part(u.parameters);
}

TEST(URIParser, Parts) {
    struct Case {
        const char* uri;
        const char* parts;
    } cases[] = {
        {"http://user@server:8080/dir/file.htm?x=1", "http|//|user|-|-|server|8080|/dir/|file.htm|-|x=1|-"},
        {"https://u:pw@server/", "https|//|u|pw|-|server|-|/|-|-|-|-"},
        {"sip:user@pbx;transport=tls", "sip|-|user|-|-|pbx|-|-|-|-|-|transport=tls"},
        {"http://10.0.0.1:8080/a", "http|//|-|-|10.0.0.1|-|8080|/|a|-|-|-"},
        {"http://10.0.0.1x/", "http|//|-|-|-|10.0.0.1x|-|/|-|-|-|-"},
        {"http://[::1]:443/", "http|//|-|-|[::1]|-|443|/|-|-|-|-"},
        {"ws://[::1]/", "ws|//|-|-|[::1]|-|-|/|-|-|-|-"},
        {"https://server", "https|//|-|-|-|server|-|-|-|-|-|-"},
        {"index.html?x=1", "-|-|-|-|-|-|-|-|index.html|-|x=1|-"},
        {"http://server:abc/", "http|//|-|-|-|server:abc|-|/|-|-|-|-"},
        {"/dir/sub/f.txt", "-|-|-|-|-|-|-|/dir/sub/|f.txt|-|-|-"},
        {"./rel", "-|-|-|-|-|-|-|./|rel|-|-|-"},
        {"dir/file", "-|-|-|-|-|-|-|dir/|file|-|-|-"},
        {"file:///etc/x", "file|//|-|-|-|-|-|/etc/|x|-|-|-"},
        {"http://h/p#frag", "http|//|-|-|-|h|-|/|p|frag|-|-"},
        {"http://h/p#frag?q", "http|//|-|-|-|h|-|/|p|frag|q|-"},
        {"http://h/p?q#notfrag", "http|//|-|-|-|h|-|/|p|-|q#notfrag|-"},
        {"http://user@/x", "http|//|-|-|-|user@|-|/|x|-|-|-"},
        {"sip:10.0.0.1:5060;transport=udp", "sip|-|-|-|10.0.0.1|-|5060|-|-|-|-|transport=udp"},
        {"wss://h:443", "wss|//|-|-|-|h|443|-|-|-|-|-"},
    };
    for (const Case& c : cases) {
        URIParser u;
        EXPECT_TRUE(u.Parse(c.uri)) << c.uri;
        EXPECT_EQ(parts(u), c.parts) << c.uri;
    }
}

TEST(URIParser, Failures) {
    URIParser u;
    EXPECT_FALSE(u.Parse(nullptr));
    EXPECT_FALSE(u.Parse(""));
    EXPECT_FALSE(u.Parse("http:"));
    EXPECT_EQ(parts(u), "-|-|-|-|-|-|-|-|-|-|-|-");
}

TEST(URIParser, Compose) {
    URIParser u;
    ASSERT_TRUE(u.Parse("http://user:pw@server:8080/dir/file.htm?x=1"));
    char buffer[128];
    char* end = u.Compose(buffer, sizeof(buffer), 0x7C0);
    EXPECT_STREQ(buffer, "/dir/file.htm?x=1");
    EXPECT_EQ(end, buffer + std::strlen(buffer));
    u.Compose(buffer, sizeof(buffer), 0x7FF);
    EXPECT_STREQ(buffer, "http://user:pw@server:8080/dir/file.htm?x=1");
    u.Compose(buffer, sizeof(buffer), URI_PART_HOST | URI_PART_PORT);
    EXPECT_STREQ(buffer, "server:8080");
    u.Compose(buffer, sizeof(buffer), URI_PART_PORT);
    EXPECT_STREQ(buffer, "8080");

    // cut to the room left, always terminated
    char small[8];
    end = u.Compose(small, sizeof(small), 0x7FF);
    EXPECT_STREQ(small, "http://");
    EXPECT_EQ(end, small + 7);
    char one[1] = {'x'};
    EXPECT_EQ(u.Compose(one, 1, 0x7FF), one);
    EXPECT_EQ(one[0], 0);

    URIParser bare;
    ASSERT_TRUE(bare.Parse("https://server"));
    bare.Compose(buffer, sizeof(buffer), 0x7C0);
    EXPECT_STREQ(buffer, "");

    URIParser sip;
    ASSERT_TRUE(sip.Parse("sip:user@pbx;transport=tls"));
    sip.Compose(buffer, sizeof(buffer), 0x7FF);
    EXPECT_STREQ(buffer, "sip:user@pbx;transport=tls");
}

} // namespace

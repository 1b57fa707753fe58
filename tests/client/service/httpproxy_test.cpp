#include "client/service/httpproxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char* const keys[] = {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "auto_proxy",
                            "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY", "AUTO_PROXY"};

// "host:port/type/user/password" per entry, ";"-separated; "-" for a missing user or password.
std::string proxies_for(const char* url) {
    istd::list<HTTPProxy>* list = HTTPProxy::GetProxiesForUrl(url);
    std::string out;
    for (HTTPProxy* p = list->front(); p; p = p->goNext()) {
        if (!out.empty()) out += ";";
        out += std::string(p->host) + ":" + std::to_string(p->port) + "/" + std::to_string(p->type) + "/" +
               (p->user ? p->user : "-") + "/" + (p->password ? p->password : "-");
    }
    ClearHttpProxies(list);
    EXPECT_TRUE(list->empty());
    delete list;
    return out;
}

class HttpProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tabulo-proxy-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("TABULO_DATA_DIR", dir.c_str(), 1);
        for (const char* k : keys) unsetenv(k);
    }
    void TearDown() override {
        for (const char* k : keys) unsetenv(k);
        unlink((dir + "/" + HTTP_PROXY_SETTINGS_FILE).c_str());
        rmdir(dir.c_str());
        unsetenv("TABULO_DATA_DIR");
    }
    void WriteSettings(const std::string& text) { std::ofstream(dir + "/" + HTTP_PROXY_SETTINGS_FILE) << text; }
    std::string dir;
};

struct ProxyCase {
    const char* title;
    std::vector<std::pair<const char*, const char*>> env;
    const char* url;
    const char* expected;
};

const ProxyCase proxy_cases[] = {
    {"http URL through the HTTP proxy",
     {{"http_proxy", "http://proxy.test:3128"}},
     "http://pbx.test/x",
     "proxy.test:3128/2/-/-"},
    {"https URL through the HTTPS proxy with URL-decoded credentials",
     {{"https_proxy", "http://us%40er:p%3As%25s+w@proxy.test:8080/"}},
     "https://pbx.test/x",
     "proxy.test:8080/3/us@er/p:s%s+w"},
    {"user without password",
     {{"https_proxy", "http://alice@proxy.test:8080"}},
     "https://pbx.test/",
     "proxy.test:8080/3/alice/-"},
    {"wss is looked up as https",
     {{"https_proxy", "proxy.test:8443"}, {"http_proxy", "plain.test:80"}},
     "wss://pbx.test/ws",
     "proxy.test:8443/3/-/-"},
    {"ws is looked up as http, either case",
     {{"https_proxy", "proxy.test:8443"}, {"http_proxy", "plain.test:80"}},
     "WS://pbx.test/ws",
     "plain.test:80/2/-/-"},
    {"upper-case variable", {{"HTTPS_PROXY", "http://upper.test:1"}}, "https://pbx.test/", "upper.test:1/3/-/-"},
    {"lower case wins",
     {{"HTTPS_PROXY", "http://upper.test:1"}, {"https_proxy", "http://lower.test:2"}},
     "https://pbx.test/",
     "lower.test:2/3/-/-"},
    {"all_proxy when the scheme has none",
     {{"all_proxy", "socks5h://socks.test:1080"}},
     "https://pbx.test/",
     "socks.test:1080/4/-/-"},
    {"the scheme's own proxy before all_proxy",
     {{"all_proxy", "socks5://socks.test:1080"}, {"http_proxy", "h.test:3"}},
     "http://pbx.test/",
     "h.test:3/2/-/-"},
    {"no port given", {{"http_proxy", "http://proxy.test"}}, "http://pbx.test/", "proxy.test:0/2/-/-"},
    {"IPv6 proxy address", {{"http_proxy", "http://[2001:db8::5]:3128"}}, "http://pbx.test/", "2001:db8::5:3128/2/-/-"},
    {"unsupported proxy scheme", {{"http_proxy", "gopher://proxy.test:70"}}, "http://pbx.test/", ""},
    {"no setting for the scheme", {{"http_proxy", "http://proxy.test:3128"}}, "https://pbx.test/", ""},
    {"proxy auto-configuration means direct",
     {{"auto_proxy", "http://wpad.test/proxy.pac"}, {"http_proxy", "p.test:1"}},
     "http://pbx.test/",
     ""},
    {"no_proxy host", {{"http_proxy", "p.test:1"}, {"no_proxy", "pbx.test"}}, "http://pbx.test/", ""},
    {"no_proxy domain covers sub-domains",
     {{"http_proxy", "p.test:1"}, {"no_proxy", "other.test, corp.test"}},
     "http://a.b.CORP.test:8080/",
     ""},
    {"no_proxy leading dot covers the domain itself",
     {{"http_proxy", "p.test:1"}, {"no_proxy", ".corp.test"}},
     "http://corp.test/",
     ""},
    {"no_proxy does not match a longer name",
     {{"http_proxy", "p.test:1"}, {"no_proxy", "corp.test"}},
     "http://notcorp.test/",
     "p.test:1/2/-/-"},
    {"no_proxy star", {{"https_proxy", "p.test:1"}, {"NO_PROXY", "*"}}, "https://pbx.test/", ""},
    {"no_proxy with port: other port",
     {{"https_proxy", "p.test:1"}, {"no_proxy", "pbx.test:8443"}},
     "https://pbx.test/",
     "p.test:1/3/-/-"},
    {"no_proxy with port: same port",
     {{"https_proxy", "p.test:1"}, {"no_proxy", "pbx.test:443"}},
     "https://pbx.test/",
     ""},
    {"no_proxy address range", {{"http_proxy", "p.test:1"}, {"no_proxy", "10.0.0.0/8"}}, "http://10.1.2.3:8080/", ""},
    {"no_proxy address range, outside",
     {{"http_proxy", "p.test:1"}, {"no_proxy", "10.0.0.0/8"}},
     "http://11.1.2.3/",
     "p.test:1/2/-/-"},
    {"no_proxy IPv6 address", {{"http_proxy", "p.test:1"}, {"no_proxy", "::1"}}, "http://[::1]:8080/", ""},
    {"no_proxy address does not match a name",
     {{"http_proxy", "p.test:1"}, {"no_proxy", "127.0.0.1"}},
     "http://localhost/",
     "p.test:1/2/-/-"},
    {"not a URL", {{"http_proxy", "p.test:1"}}, "pbx.test", ""},
};

TEST_F(HttpProxyTest, EnvironmentCases) {
    for (const ProxyCase& c : proxy_cases) {
        SCOPED_TRACE(c.title);
        for (const char* k : keys) unsetenv(k);
        for (auto& [k, v] : c.env) setenv(k, v, 1);
        EXPECT_EQ(proxies_for(c.url), c.expected);
    }
}

TEST_F(HttpProxyTest, SettingsFileReplacesTheEnvironmentPerKey) {
    setenv("https_proxy", "http://env.test:1", 1);
    setenv("http_proxy", "http://env.test:2", 1);
    WriteSettings("# proxy settings\n\n https_proxy = http://bob:s%20cret@file.test:3128 \nno_proxy=skip.test\n");
    EXPECT_EQ(proxies_for("https://pbx.test/"), "file.test:3128/3/bob/s cret");
    EXPECT_EQ(proxies_for("http://pbx.test/"), "env.test:2/2/-/-");
    EXPECT_EQ(proxies_for("https://skip.test/"), "");

    // An empty value in the file switches the environment's setting off.
    WriteSettings("https_proxy=\n");
    EXPECT_EQ(proxies_for("https://pbx.test/"), "");

    WriteSettings("auto_proxy=http://wpad.test/wpad.dat\n");
    EXPECT_EQ(proxies_for("http://pbx.test/"), "");
}

TEST_F(HttpProxyTest, TheTraceShowsTheAutoConfigurationAddressWithoutCredentials) {
    struct ProxyCase {
        const char* value;
        const char* shown;
    } proxy_cases[] = {
        {"http://alice:s3cr%40t@wpad.test:8080/proxy.pac?v=1", "http://***@wpad.test:8080/proxy.pac?v=1"},
        {"https://token@wpad.test/p.pac", "https://***@wpad.test/p.pac"},
        {"bob:pw@wpad.test/p.pac", "***@wpad.test/p.pac"},
        {"http://wpad.test/a@b.pac", "http://wpad.test/a@b.pac"},
    };
    for (const ProxyCase& c : proxy_cases) {
        setenv("auto_proxy", c.value, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(proxies_for("http://pbx.test/"), "");
        std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_NE(trace.find(std::string("proxy auto-configuration ") + c.shown + " is not evaluated"),
                  std::string::npos)
            << trace;
        for (const char* secret : {"alice", "s3cr", "token", "bob:pw"})
            EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in " << trace;
    }
}

TEST_F(HttpProxyTest, NullUrlGivesAnEmptyList) {
    setenv("all_proxy", "p.test:1", 1);
    istd::list<HTTPProxy>* list = HTTPProxy::GetProxiesForUrl(nullptr);
    EXPECT_TRUE(list->empty());
    delete list;
}

} // namespace

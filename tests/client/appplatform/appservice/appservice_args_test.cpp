/*
 * Feeds option strings to AppServiceArgs and checks the public fields afterwards. Parse takes a
 * whole argv, whose first entry becomes programName; ParseOption takes one option without its
 * leading dashes. The table-driven tests build a fresh object per case, so a result depends on the
 * defaults and that case's own options, and where an option is repeated, on their order.
 */
#include <gtest/gtest.h>

#include "client/appplatform/appservice/appservice_args.h"

#include <string>
#include <vector>

TEST(AppServiceArgs, Defaults) {
    AppServiceArgs a;
    const char* argv[] = {"prog"};
    a.Parse(1, argv);
    EXPECT_EQ(a.programName, "prog");
    EXPECT_FALSE(a.appPassword);
    EXPECT_FALSE(a.defaultPath);
    EXPECT_EQ(a.tlsProfile, 1);
    EXPECT_EQ(a.httpPort, 80);
    EXPECT_EQ(a.httpsPort, 443);
    EXPECT_EQ(a.logFlags, 0u);
    EXPECT_TRUE(a.reuseAddr);
}

TEST(AppServiceArgs, Options) {
    AppServiceArgs a;
    const char* argv[] = {"prog",
                          "--http=10008",
                          "--https=10009",
                          "--http=0",
                          "webserver=/not/an/option",
                          "--webserver=/tmp/ws",
                          "--default-path=/client/start.htm",
                          "--app-password=",
                          "--manager=/run/mgr",
                          "--log-flags=0x200002000",
                          "--log-size=12",
                          "--tls-upgrade",
                          "--disable-http",
                          "--do-not-reuse-addr",
                          "--disable-hexdumps",
                          "--unknown=1"};
    // Options apply in order and a later one replaces an earlier one: --http=10008 followed by
    // --http=0 leaves port 0.
    a.Parse(sizeof(argv) / sizeof(*argv), argv);
    EXPECT_EQ(a.httpPort, 0);
    EXPECT_EQ(a.httpsPort, 10009);
    EXPECT_EQ(*a.webserver, "/tmp/ws");
    EXPECT_EQ(*a.defaultPath, "/client/start.htm");
    EXPECT_FALSE(a.appPassword); // an empty value is no password
    EXPECT_EQ(*a.manager, "/run/mgr");
    // The value needs 34 bits, so a parse or a field of 32 bits would lose the top digit.
    EXPECT_EQ(a.logFlags, 0x200002000ull);
    EXPECT_EQ(a.logSize, 12u);
    EXPECT_TRUE(a.tlsUpgrade);
    EXPECT_TRUE(a.disableHttp);
    EXPECT_FALSE(a.reuseAddr);
    EXPECT_TRUE(a.disableHexdumps);
}

TEST(AppServiceArgs, NumbersAndProfiles) {
    struct Case {
        const char* option;
        uint16_t http;
        int profile;
    } cases[] = {
        {"http=65535", 65535, 1},    {"http=65536", 80, 1},         {"http=12x", 80, 1},     {"http=", 80, 1},
        {"tls-profile=fast", 80, 0}, {"tls-profile=strict", 80, 2}, {"tls-profile=", 80, 1}, {"tls-profile=x", 80, 1},
    };
    for (const Case& c : cases) {
        AppServiceArgs a;
        // No case expects 5, so reading 1 afterwards proves that an empty or unknown profile
        // writes the default instead of leaving the field alone.
        a.tlsProfile = 5;
        // The result says that the option was recognised, not that its value was usable:
        // "http=12x" returns true and the port reads 80. Likewise 65536, one above the 16-bit
        // range, must give 80 and not wrap to 0.
        EXPECT_TRUE(a.ParseOption(c.option)) << c.option;
        EXPECT_EQ(a.httpPort, c.http) << c.option;
        if (std::string(c.option).rfind("tls-profile", 0) == 0) {
            EXPECT_EQ(a.tlsProfile, c.profile) << c.option;
        }
    }
}

TEST(AppServiceArgs, ShortValuesAndBasePrefixes) {
    struct Case {
        std::vector<const char*> options;
        uint64_t logFlags;
        uint64_t logSize;
        const char* manager; // null: none
        int profile;
    } cases[] = {
        {{"--log-flags=0x8000"}, 32768, 0, nullptr, 1},
        {{"--log-flags=32768"}, 32768, 0, nullptr, 1},
        {{"--log-flags=0100000"}, 32768, 0, nullptr, 1},
        {{"--log-flags=5", "--log-flags="}, 0, 0, nullptr, 1},
        {{"--log-flags=5", "--log-flags=08"}, 5, 0, nullptr, 1},
        {{"--log-size=5"}, 0, 0, nullptr, 1},
        {{"--log-size=4096"}, 0, 4096, nullptr, 1},
        {{"--manager=m"}, 0, 0, nullptr, 1},
        {{"--manager=/m", "--manager=x"}, 0, 0, "/m", 1},
        {{"--tls-profile=strict", "--tls-profile=s"}, 0, 0, nullptr, 1},
        {{"--tls-profile=strict", "--tls-profile="}, 0, 0, nullptr, 1},
        {{"--tls-profile=abc"}, 0, 0, nullptr, 1},
        {{"--tls-profile=fast"}, 0, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"prog"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        AppServiceArgs a;
        a.Parse(static_cast<int>(argv.size()), argv.data());
        // The label is the first option only, so the two cases that begin with --log-flags=5 look
        // alike in a failure message.
        const std::string name = c.options.front();
        // The base follows the prefix: 0x8000, 32768 and octal 0100000 are one number. An empty
        // value resets the flags to 0, while 08, which is no octal number, leaves the earlier 5.
        EXPECT_EQ(a.logFlags, c.logFlags) << name;
        // A size of one character is ignored (5 gives 0), although flags of one digit are taken.
        EXPECT_EQ(a.logSize, c.logSize) << name;
        // A manager path of one character is ignored too, so "/m" survives a later "x".
        EXPECT_EQ(a.manager.value_or("(none)"), c.manager ? c.manager : "(none)") << name;
        EXPECT_EQ(a.tlsProfile, c.profile) << name;
    }
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/ipaddr.h"
#include "tests/support/stderr_capture.h"

namespace {

// Own-engine trace lines go through the program's own conversions, never the system formatter.
TEST(DebugOwnEngine, FormatsOwnConversions) {
    ASSERT_NE(debug, nullptr);
    debug->SetLogging(true);
    IPaddr v6 = IPaddr::from_str("2001:db8::1");
    IPaddr v4 = IPaddr::from_ipv4(10, 0, 0, 1);
    const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const uint8_t party[] = {0x05, 0x91, '4', '9', '3', '0'};
    StderrCapture capture;
    debug->printf_own("Media(%08x)::Send %#a:%u from %a mac %m to %n (%s)", 0x1234u, &v6, 5004u, &v4, mac, party, "ok");
    debug->printf_own("100%% %f");
    EXPECT_EQ(
        capture.Lines(),
        (std::vector<std::string>{
            "Media(00001234)::Send [2001:db8::1]:5004 from 10.0.0.1 mac 00-1a-2b-3c-4d-5e to I4930 (ok)", "100% f"}));
}

TEST(DebugOwnEngine, LongLinesAreCutWithinTheLineBuffer) {
    std::string text(20000, 'y');
    StderrCapture capture;
    debug->printf_own("%s%s", text.c_str(), "tail");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(9999, 'y'));
}

} // namespace

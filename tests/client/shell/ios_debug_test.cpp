/*
 * Captures standard error and checks the text that the shell's debug output functions put there.
 * Plain strings go through ios_debug_out, while formatted ones reach ios_debug_outv by way of the
 * local variadic outv. The cases go from single calls to lines of 10 KiB, then four threads
 * writing at once, and end with output that enters through the core's debug object after
 * ios_debug_register. That registration changes process-wide hooks, so the last test clears them
 * again.
 */
#include "client/shell/ios_debug.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/core/debug.h"
#include "client/core/trace_output.h"
#include "client/service/clientsockets.h"
#include "tests/support/stderr_capture.h"

namespace {

// Declared apart from its definition because GCC does not accept the attribute after the
// declarator of a definition; with it the compiler checks the arguments against the format.
void outv(const char* format, ...) __attribute__((format(printf, 1, 2)));
void outv(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ios_debug_outv(format, args);
    va_end(args);
}

// A line of one writer: its id repeated, long enough to need several pipe writes when `big`.
std::string make_line(int writer, int index, bool big) {
    // Writer and index make each line unique, so a set can hold them all without merging two.
    std::string head = "w" + std::to_string(writer) + ":" + std::to_string(index) + ":";
    size_t length = big ? 10 * 1024 : 40;
    std::string line = head;
    while (line.size() < length) line += static_cast<char>('a' + writer);
    return line;
}

TEST(IosDebugOut, WritesOneLinePerCall) {
    StderrCapture capture;
    ios_debug_out("first");
    // The width of 5 counts the decimal point, and 3.25 is an exact binary tie that rounds to the
    // even digit, hence "003.2".
    outv("second %d %s %05.1f", 42, "x", 3.25);
    ios_debug_out(nullptr);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], "second 42 x 003.2");
    EXPECT_EQ(lines[2], "");
}

TEST(IosDebugOut, LongFormattedLineStaysWhole) {
    std::string payload(10 * 1024, 'q');
    StderrCapture capture;
    outv("<%s>", payload.c_str());
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "<" + payload + ">");
}

TEST(IosDebugOut, LinesOfSeveralThreadsNeverInterleave) {
    constexpr int writers = 4, perWriter = 60;
    std::set<std::string> expected;
    for (int w = 0; w < writers; w++)
        for (int i = 0; i < perWriter; i++) expected.insert(make_line(w, i, i % 3 == 0));

    StderrCapture capture;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; w++) {
        threads.emplace_back([w] {
            for (int i = 0; i < perWriter; i++) {
                std::string line = make_line(w, i, i % 3 == 0);
                // Parity picks the function and divisibility by 3 the length, so both functions
                // get both sizes: index 0 is long through outv, index 3 long through
                // ios_debug_out.
                if (i % 2)
                    ios_debug_out(line.c_str());
                else
                    outv("%s", line.c_str());
            }
        });
    }
    for (auto& t : threads) t.join();
    auto lines = capture.Lines();

    // The set hides duplicates, so the raw count is checked too: 4 × 60 = 240 lines, each expected
    // one exactly once.
    ASSERT_EQ(lines.size(), expected.size());
    std::set<std::string> seen;
    for (const auto& line : lines) {
        EXPECT_TRUE(expected.count(line)) << "mixed or cut line of " << line.size() << " bytes";
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// Once registered, the core's trace sink writes through the shell and the client sockets tell it
// of network activity.
TEST(IosDebugOut, RegisteredWithTheCoreAtStartUp) {
    ios_debug_register();
    EXPECT_EQ(ClientSockets::communicationStart, &ios_communication_start);
    EXPECT_EQ(ClientSockets::communicationEnd, &ios_communication_end);
    StderrCapture capture;
    debug->printf("system %s", "line");
    debug->printf_own("own %s", "line");
    auto lines = capture.Lines();
    // The hooks are cleared before the ASSERT, which returns from the test on failure and would
    // leave them set for later tests.
    trace_set_writer(nullptr);
    ClientSockets::SetCommunicationNotifier(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "system line");
    EXPECT_EQ(lines[1], "own line");
}

} // namespace

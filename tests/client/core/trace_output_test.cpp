#include "client/core/trace_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "tests/support/stderr_capture.h"

namespace {

std::vector<std::string> plainLines;
std::vector<std::string> formattedLines;

void capture_line(const char* text) {
    plainLines.push_back(text ? text : "<null>");
}

void capture_formatted(const char* format, va_list args) {
    char buffer[256];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    formattedLines.push_back(buffer);
}

const TraceWriter capturing = {capture_line, capture_formatted};

class TraceOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        plainLines.clear();
        formattedLines.clear();
    }
    void TearDown() override { trace_set_writer(nullptr); }
};

TEST_F(TraceOutputTest, RegisteredWriterTakesEveryLineOfTheSink) {
    trace_set_writer(&capturing);
    StderrCapture capture;
    debug->printf("system %d", 7);
    debug->printf_own("own %s", "text");
    uint8_t bytes[3] = {1, 2, 3};
    debug->HexDumpData(bytes, sizeof(bytes));
    EXPECT_EQ(capture.Stop(), "") << "nothing bypasses the registered writer";
    ASSERT_EQ(formattedLines.size(), 1u);
    EXPECT_EQ(formattedLines[0], "system 7");
    ASSERT_EQ(plainLines.size(), 2u);
    EXPECT_EQ(plainLines[0], "own text");
    EXPECT_NE(plainLines[1].find(" 01 02 03"), std::string::npos) << plainLines[1];
}

TEST_F(TraceOutputTest, WithoutAWriterLinesGoToTheStandardErrorOutput) {
    trace_set_writer(&capturing);
    trace_set_writer(nullptr);
    StderrCapture capture;
    debug->printf("system %d", 8);
    debug->printf_own("own %s", "line");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "system 8");
    EXPECT_EQ(lines[1], "own line");
    EXPECT_TRUE(plainLines.empty() && formattedLines.empty());
}

} // namespace

// The assertion must end the program also where NDEBUG switches the standard assert off.
#define NDEBUG 1

#include <gtest/gtest.h>

#include "client/core/debug.h"

namespace {

void assert_here() {
    RAISE_ASSERT("it went wrong");
}

TEST(AssertDeathTest, WritesLineThenAbortsEvenWithNdebug) {
    EXPECT_DEATH(assert_here(),
                 "ASSERT: it went wrong \\(assert_here:[0-9]+\\)(.|\n)*assert_here.*Assertion `0' failed");
}

TEST(AssertDeathTest, AbortsWithoutTraceSink) {
    EXPECT_DEATH(
        {
            debug = nullptr;
            assert_here();
        },
        "Assertion `0' failed");
}

} // namespace

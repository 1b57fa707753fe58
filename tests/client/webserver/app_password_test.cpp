/*
 * Checks app_password by round trips: Encode turns a plain password into its transport text, and
 * Decode turns a writable copy back in place.
 */
#include "client/webserver/app_password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/core/random.h"

namespace {

TEST(AppPassword, ThirtyTwoCharactersTravelAsFiftyTwoAndComeBack) {
    for (int round = 0; round < 50; round++) {
        // The 33rd byte stays zero and ends the string.
        char plain[33] = {};
        random_string(plain, 32, 0);
        std::string transport = app_password::Encode(plain);
        EXPECT_EQ(transport.size(), 52u);
        EXPECT_EQ(transport.find(plain), std::string::npos);
        std::string text = transport;
        ASSERT_TRUE(app_password::Decode(text.data()));
        // Compared up to the NUL, because text keeps its 52-character size after being decoded in
        // place.
        EXPECT_STREQ(text.c_str(), plain);
    }
}

TEST(AppPassword, ShortAndEmptyPasswordsRoundTrip) {
    for (const char* plain : {"", "a", "abcdefghijklm", "x!_y"}) {
        std::string text = app_password::Encode(plain);
        ASSERT_TRUE(app_password::Decode(text.data())) << plain;
        EXPECT_STREQ(text.c_str(), plain);
    }
}

TEST(AppPassword, TheTransportFormIsNotThePlainText) {
    std::string text = app_password::Encode("abcdefghijklmnopqrstuvwxyz012345");
    EXPECT_NE(text, "abcdefghijklmnopqrstuvwxyz012345");
    // Not merely Base64 of the plain text either.
    EXPECT_NE(text.substr(0, 4), "YWJj");
}

} // namespace

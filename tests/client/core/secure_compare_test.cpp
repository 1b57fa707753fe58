/*
 * Checks the results of secure_equal for C strings and for buffers of given length; timing is not
 * measured.
 */
#include <gtest/gtest.h>

#include "client/core/secure_compare.h"

TEST(SecureCompare, Texts) {
    // Null equals nothing, not even another null, whereas two empty strings are equal.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"secret", "secret", true},
        {"secret", "secreT", false},
        {"secret", "secret1", false},
        {"", "", true},
        {"", "x", false},
        {nullptr, "x", false},
        {"x", nullptr, false},
        {nullptr, nullptr, false},
        {"Xecret", "secret", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(secure_equal(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
}

TEST(SecureCompare, BuffersWithZeros) {
    // The arrays start with 0 and a and c differ behind it, so a comparison that stops at the
    // first zero would wrongly call them equal.
    const unsigned char a[] = {0, 1, 2, 0}, b[] = {0, 1, 2, 0}, c[] = {0, 1, 3, 0};
    EXPECT_TRUE(secure_equal(a, 4, b, 4));
    EXPECT_FALSE(secure_equal(a, 4, c, 4));
    EXPECT_FALSE(secure_equal(a, 4, b, 3));
}

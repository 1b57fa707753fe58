// The second JSON reader: comments, depth bound, and the text and integer conversions.

#include <gtest/gtest.h>

#include <string>

#include "sdk/common/json_fallback_reader.h"

namespace {

using kolt_sdk::common_utils::JsonFallbackError;
using kolt_sdk::common_utils::JsonValueAsInt;
using kolt_sdk::common_utils::JsonValueAsText;
using kolt_sdk::common_utils::kJsonFallbackMaxDepth;
using kolt_sdk::common_utils::ParseJsonFallback;

// Nested(2) gives "[[]]": the depth is exactly the number of opening brackets, and the innermost
// array is empty.
std::string Nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonFallbackReaderTest, CommentsAreSkippedAndKeysComeBackSorted) {
    auto value = ParseJsonFallback("// softphone\n{ \"b\": 1, /* two */ \"a\": \"x\" } // end");
    ASSERT_TRUE(value.is_object());
    // The text has "b" first, so "a" in front shows that objects are written in key order, not in
    // source order.
    EXPECT_EQ(value.dump(), R"({"a":"x","b":1})");
    EXPECT_TRUE(ParseJsonFallback(" [1, 2] ").is_array());
    EXPECT_EQ(ParseJsonFallback("7").get<int>(), 7);
}

TEST(JsonFallbackReaderTest, WhatIsNotOneJsonValueIsRefused) {
    // The whole text must be one value: anything but space or comments after it is refused, as are
    // an unclosed comment and single quotes.
    for (const char* text : {"", "abc", "{\"a\":1} x", "{\"a\":}", "{\"a\":1", "/* open", "{'a':1}"}) {
        EXPECT_THROW(ParseJsonFallback(text), JsonFallbackError) << text;
    }
}

TEST(JsonFallbackReaderTest, NestingIsBoundedAtTheLimit) {
    EXPECT_NO_THROW(ParseJsonFallback(Nested(kJsonFallbackMaxDepth)));
    EXPECT_THROW(ParseJsonFallback(Nested(kJsonFallbackMaxDepth + 1)), JsonFallbackError);
    // Deep enough to break a reader that recursed on the call stack.
    EXPECT_THROW(ParseJsonFallback(Nested(200000)), JsonFallbackError);
    std::string objects;
    // The loop includes the limit itself, so it opens one object more than allowed, and the next
    // line closes as many. Objects count towards the depth just as arrays do.
    for (int i = 0; i <= kJsonFallbackMaxDepth; ++i) objects += "{\"k\":";
    objects += "1" + std::string(static_cast<size_t>(kJsonFallbackMaxDepth + 1), '}');
    EXPECT_THROW(ParseJsonFallback(objects), JsonFallbackError);
}

TEST(JsonFallbackReaderTest, ValuesAsText) {
    auto value = ParseJsonFallback(R"({"s":"Yes","t":true,"n":5,"z":null,"o":{"a":[1]}})");
    // A string comes back without its quotes, while other values come back as compact JSON.
    EXPECT_EQ(JsonValueAsText(value["s"]), "Yes");
    EXPECT_EQ(JsonValueAsText(value["t"]), "true");
    EXPECT_EQ(JsonValueAsText(value["n"]), "5");
    EXPECT_EQ(JsonValueAsText(value["z"]), "null");
    EXPECT_EQ(JsonValueAsText(value["o"]), R"({"a":[1]})");
}

// Fractions are cut towards zero, so -2.9 gives -2. The smallest int is written as a subtraction
// because 2147483648 does not fit an int literal.
TEST(JsonFallbackReaderTest, ValuesAsInteger) {
    struct Case {
        const char* json;
        int expected;
    } accepted[] = {{"42", 42},
                    {"-7", -7},
                    {"2.9", 2},
                    {"-2.9", -2},
                    {"true", 1},
                    {"false", 0},
                    {"\"123\"", 123},
                    {"\"-5\"", -5},
                    {"2147483647", 2147483647},
                    {"-2147483648", -2147483647 - 1}};
    for (const auto& c : accepted) EXPECT_EQ(JsonValueAsInt(ParseJsonFallback(c.json)), c.expected) << c.json;
    // A string must be a whole integer, so even a leading space, which strtol would skip, is
    // refused. Numbers one past either end of int throw instead of wrapping.
    for (const char* json : {"\"abc\"", "\"12a\"", "\" 12\"", "\"\"", "\"-\"", "null", "[1]", "{}", "2147483648",
                             "-2147483649", "1e20", "\"99999999999\""}) {
        EXPECT_THROW(JsonValueAsInt(ParseJsonFallback(json)), JsonFallbackError) << json;
    }
}

} // namespace

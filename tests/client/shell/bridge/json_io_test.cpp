/*
 * Pins down how JSON text becomes a flat table of items and how that table becomes text again.
 * Decoding appends items in document order, each with its type, a count, flags and the index of
 * its parent, and lookups search that table below a given parent. Adding follows the same order,
 * so an item can only go below a parent whose subtree still ends the table. A failed decode or a
 * reset leaves the table empty, and an empty table encodes to empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/shell/bridge/json_io_adapter.h"

namespace {

std::string encode(const JsonIo& json) {
    std::string out;
    json.Encode(out);
    return out;
}

TEST(ShellJsonIoTest, ItemsInDocumentOrderAndBackToTheSameText) {
    JsonIo json;
    const std::string text = R"({"a":[1,"b"],"c":true})";
    ASSERT_TRUE(json.Decode(text));
    ASSERT_EQ(json.Index(), 5);
    struct Expect {
        uint8_t type;
        uint32_t count;
        uint16_t base;
        const char* name;
    };
    // A container's count takes in its whole subtree: 4 for the root (a, its two elements and c),
    // 2 for a. A value's count is the length of its text, so true gives 4.
    const Expect expect[] = {{JsonIo::OBJECT, 4, JsonIo::NONE, nullptr},
                             {JsonIo::ARRAY, 2, 0, "a"},
                             {JsonIo::VALUE, 1, 1, nullptr},
                             {JsonIo::VALUE, 1, 1, nullptr},
                             {JsonIo::VALUE, 4, 0, "c"}};
    for (uint16_t i = 0; i < 5; i++) {
        EXPECT_EQ(json.At(i).type, expect[i].type) << i;
        EXPECT_EQ(json.At(i).count, expect[i].count) << i;
        EXPECT_EQ(json.At(i).base, expect[i].base) << i;
        EXPECT_EQ(json.At(i).name, expect[i].name ? JsonIo::Text(expect[i].name) : std::nullopt) << i;
    }
    EXPECT_EQ(json.At(3).flags, JsonIo::QUOTED);
    EXPECT_EQ(json.At(4).flags, 0);
    EXPECT_EQ(encode(json), text);
    EXPECT_EQ(json.GetArray(0, "a"), 1);
    EXPECT_EQ(json.GetFirst(JsonIo::ANY, 1), 2);
    EXPECT_EQ(json.GetNext(JsonIo::ANY, 1, 2), 3);
    EXPECT_EQ(json.GetNext(JsonIo::ANY, 1, 3), JsonIo::NONE);
    EXPECT_EQ(json.GetValue(0, 0, "c"), "true");
    EXPECT_EQ(json.GetString(0, "c"), std::nullopt); // only quoted values
    // The type is part of the lookup: a exists below item 0, but as an array.
    EXPECT_EQ(json.GetObject(0, "a"), JsonIo::NONE);
}

TEST(ShellJsonIoTest, DecodeEdges) {
    JsonIo json;
    EXPECT_TRUE(json.Decode("  "));
    EXPECT_EQ(json.Index(), 0);
    EXPECT_FALSE(json.Decode("{} a"));
    EXPECT_FALSE(json.Decode("{\"a\" 1}"));
    EXPECT_FALSE(json.Decode("[1,"));
    // The explicit length keeps the NUL and the text behind it; a plain literal would end at the
    // NUL and pass only [1].
    EXPECT_FALSE(json.Decode(std::string("[1]\0[2]", 7)));
    EXPECT_EQ(json.Index(), 0); // a failed decode leaves nothing
    ASSERT_TRUE(json.Decode(R"({"t":"\u0041\n\"x\""})"));
    EXPECT_EQ(json.GetString(0, "t"), "A\n\"x\"");
}

TEST(ShellJsonIoTest, AddsOnlyAtTheEnd) {
    JsonIo json;
    EXPECT_EQ(json.AddObject(JsonIo::NONE, std::nullopt), 0);
    const uint16_t first = json.AddObject(0, "first");
    EXPECT_EQ(json.AddInt(first, "n", -3), 2);
    const uint16_t second = json.AddObject(0, "second");
    // The root itself has index 0, so 0 means a refusal only for adds below a parent.
    EXPECT_EQ(json.AddBool(first, "late", true), 0);         // the earlier object is closed by its sibling
    EXPECT_EQ(json.AddString(second, "s", std::nullopt), 0); // none adds nothing
    EXPECT_EQ(json.Index(), 4);
    json.AddJson(second, "j", std::string("null"));
    json.AddUnsigned(second, "u", 4000000000u);
    json.AddString(second, "e", std::string("\"\\\b\t\n\f\r\x01/\xc3\xa9"));
    // first, n, second, j, u and e make 6; the two refused adds left no trace.
    EXPECT_EQ(json.At(0).count, 6u);
    EXPECT_EQ(encode(json), R"({"first":{"n":-3},"second":{"j":null,"u":4000000000,"e":"\"\\\b\t\n\f\r\u0001/)"
                            "\xc3\xa9\"}}");
    json.Reset();
    EXPECT_EQ(encode(json), "");
}

// A value of more than 65535 characters spilled its length into the flags and parent fields, and
// the items after it were lost to lookups.
TEST(ShellJsonIoTest, LongValuesKeepTheirNeighbours) {
    const std::string big(70000, 'x');
    JsonIo json;
    ASSERT_TRUE(json.Decode(R"({"localStorage":")" + big + R"(","pushPassword":"pw","n":[1]})"));
    EXPECT_EQ(json.At(1).count, 70000u);
    EXPECT_EQ(json.At(1).flags, JsonIo::QUOTED);
    EXPECT_EQ(json.GetString(0, "localStorage"), big);
    EXPECT_EQ(json.GetString(0, "pushPassword"), "pw");
    EXPECT_EQ(json.GetArray(0, "n"), 3);
    JsonIo again;
    ASSERT_TRUE(again.Decode(encode(json)));
    EXPECT_EQ(encode(again), encode(json));
    // a document past the reader's table fails cleanly
    std::string many = "[";
    for (int i = 0; i < 5000; i++) many += i ? ",1" : "1";
    many += "]";
    EXPECT_FALSE(json.Decode(many));
    // The table still held the earlier good document, and the failing decode clears that too.
    EXPECT_EQ(json.Index(), 0);
}

} // namespace

/*
 * Checks the lookup of a language by its code and the filling of numbered placeholders by
 * Language::ReplaceArgs. Arguments come in groups: a type tag, then the value or values that tag
 * calls for. Ordinary substitution goes through the local replace(), which supplies a 128-byte
 * buffer and compares the returned length with the text, while the tests for cut output and for
 * aborts call ReplaceArgs directly because they need their own buffer sizes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/core/language.h"

namespace {

TEST(Language, Lookup) {
    struct Case {
        const char* code;
        unsigned index;
    };
    // Index 6 is the fallback. Case matters: "de" gives 11, but "DE" falls back.
    const Case cases[] = {{"de", 11},  {"deu", 11}, {"DE", 6},   {"bs", 6}, {"ba", 0}, {"tr", 27},
                          {"tur", 27}, {"rs", 21},  {"srp", 21}, {"", 6},   {"e", 6},  {"engl", 6}};
    for (const auto& c : cases) EXPECT_EQ(Language::GetLanguageIndex(c.code), c.index) << c.code;
    EXPECT_EQ(Language::GetLanguageIndex(nullptr), 6u);
    // The longer form takes the table, its size and the fallback from the caller, so an unknown
    // code gives 3 here.
    EXPECT_EQ(Language::GetLanguageIndex("xx", language_table, LANGUAGE_COUNT, 3), 3u);
    EXPECT_STREQ(language_table[15].name, "македонски јазик");
}

std::string replace(const char* text, auto... args) {
    char out[128];
    size_t n = Language::ReplaceArgs(text, out, sizeof(out), args...);
    // The returned length leaves out the terminator.
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

TEST(Language, ReplaceArgs) {
    EXPECT_EQ(replace("$2 of $1", LANG_ARG_UINT32, 3u, LANG_ARG_UINT32, 7u), "7 of 3");
    // A double group has three values after its tag: decimals, decimal separator, number. A
    // separator of 0 means a point, as the next check shows.
    EXPECT_EQ(replace("$1", LANG_ARG_DOUBLE, 2, ',', 3.14159), "3,14");
    EXPECT_EQ(replace("$1", LANG_ARG_DOUBLE, 2, 0, 3.14159), "3.14");
    EXPECT_EQ(replace("cost: 5$"), "cost: 5$");
    EXPECT_EQ(replace("$x and $", LANG_ARG_UINT32, 1u), "$x and $");
    // A null text is written as nothing, so the last field stays empty.
    EXPECT_EQ(replace("[$1|$2|$3|$4|$5]", LANG_ARG_TEXT, "abc", LANG_ARG_INT32, -5, LANG_ARG_UINT64,
                      18446744073709551615ull, LANG_ARG_INT64, -9000000000ll, LANG_ARG_TEXT, nullptr),
              "[abc|-5|18446744073709551615|-9000000000|]");
    EXPECT_EQ(replace("$1$1$1", LANG_ARG_TEXT, "ab"), "ababab");
    EXPECT_EQ(replace("$0|", LANG_ARG_TEXT, "ab"), "|");
    EXPECT_EQ(replace("$10", LANG_ARG_TEXT, "ab"), ""); // one number, not $1 and "0"
    // Skipping a double group passes all of its values.
    EXPECT_EQ(replace("$2", LANG_ARG_DOUBLE, 1, '.', 2.5, LANG_ARG_TEXT, "after"), "after");
}

TEST(Language, PlaceholderBeyondArgumentsWritesNothing) {
    EXPECT_EQ(replace("a$3b", LANG_ARG_UINT32, 1u, LANG_ARG_UINT32, 2u), "ab");
    EXPECT_EQ(replace("a$1b"), "ab");
    EXPECT_EQ(replace("a$2b", LANG_ARG_DOUBLE, 1), "ab"); // the list ends inside a group
    EXPECT_EQ(replace("a$1b", LANG_ARG_DOUBLE, 1, ','), "ab");
}

TEST(Language, OutputIsCut) {
    char out[5];
    EXPECT_EQ(Language::ReplaceArgs("0123456789", out, sizeof(out)), 4u);
    EXPECT_STREQ(out, "0123");
    // The cut may fall inside an argument: after "ab" two places are left, so 123456 becomes "12".
    EXPECT_EQ(Language::ReplaceArgs("ab$1", out, sizeof(out), LANG_ARG_UINT32, 123456u), 4u);
    EXPECT_STREQ(out, "ab12");
}

TEST(LanguageDeathTest, ProgrammingErrors) {
    char out[8];
    // With length 0 there is no room even for the terminator.
    EXPECT_DEATH(Language::ReplaceArgs("$1", out, 0, LANG_ARG_UINT32, 1u),
                 "ASSERT: Language::ReplaceArgs please hand a buffer with len \\.\\.\\. \\(ReplaceArgs:");
    EXPECT_DEATH(Language::ReplaceArgs("$1", out, sizeof(out), 6, 1u),
                 "ASSERT: Language::ReplaceArgs invalid parameter type handed \\(ReplaceArgs:");
    // The bad tag is in the group before the wanted one. It must still be rejected, because the
    // tag decides how many values to skip on the way to $2.
    EXPECT_DEATH(Language::ReplaceArgs("$2", out, sizeof(out), 9, 1u, LANG_ARG_UINT32, 2u),
                 "invalid parameter type handed");
}

} // namespace

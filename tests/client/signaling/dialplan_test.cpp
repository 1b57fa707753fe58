// The dial plan's helpers over numbers from users and the PBX: external numbers, the external-line
// prefix, country codes, the trunk zero after a country code and the calling number's prefix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/json.h"
#include "client/signaling/dialplan.h"

namespace {

// The three prefixes begin with one another, so a number that starts with "000" also starts with
// "00" and "0". maxIntern isn't set here; tests that depend on it set it themselves.
DialPlan german() {
    DialPlan p;
    p.prefixSubs = "0";
    p.prefixNtl = "00";
    p.prefixIntl = "000";
    p.country = "49";
    p.area = "7031";
    p.subscriber = "73009";
    return p;
}

TEST(DialPlan, ExternalNumbers) {
    DialPlan p = german();
    struct Case {
        const char* number;
        int maxIntern;
        bool external;
    } cases[] = {
        {"+4970317300", 0, true}, {"000123", 0, true},    {"00123", 0, true}, // "+", prefixIntl, N'
        {"1234567", 0, true},     {"123456", 0, false},                       // maxIntern 0 counts as 6
        {"1234567", 8, false},    {"123456789", 8, true},                     // longer than maxIntern
        {"0123", 0, true},                                                    // I' and N' start with "0"
    };
    for (const Case& c : cases) {
        // Set anew for each case because all cases share one plan. With 0 the limit is 6: "123456"
        // has 6 digits and is internal, "1234567" has 7 and is external. With 8, the 7 digits are
        // internal and 9 are external.
        p.maxIntern = c.maxIntern;
        EXPECT_EQ(p.IsExternalNumber(c.number), c.external) << c.number << " maxIntern " << c.maxIntern;
    }
    // Without prefixes, only a leading "+" or the length can make a number external.
    DialPlan empty;
    EXPECT_FALSE(empty.IsExternalNumber("123"));
    EXPECT_TRUE(empty.IsExternalNumber("+1"));
}

TEST(DialPlan, ExternalPrefixIsBoundedByTheBuffer) {
    DialPlan p = german();
    char out[1024];
    EXPECT_STREQ(p.AddExternalPrefix("1234567", out, sizeof(out)), "01234567");
    EXPECT_STREQ(p.AddExternalPrefix("+4912345", out, sizeof(out)), "0+4912345")
        << "the prefix is prefixSubs for every external number, as specified";
    // An internal number is copied to the buffer without a prefix; it isn't refused.
    EXPECT_STREQ(p.AddExternalPrefix("12", out, sizeof(out)), "12");
    // a number that does not fit with its prefix is refused, nothing written beyond the buffer
    std::string longNumber(1023, '5');
    // The prefix and the terminator count too: 1023 + 1 + 1 is 1025 and doesn't fit 1024, while
    // 1022 + 1 + 1 fits exactly.
    char small[1024];
    EXPECT_EQ(p.AddExternalPrefix(longNumber.c_str(), small, sizeof(small)), nullptr);
    std::string fits(1022, '5');
    ASSERT_NE(p.AddExternalPrefix(fits.c_str(), small, sizeof(small)), nullptr);
    EXPECT_EQ(std::string(small), "0" + fits);
}

TEST(DialPlan, CountryCodeLengths) {
    struct Case {
        const char* digits;
        int length;
    } cases[] = {{"1555", 1}, {"7495", 1}, {"4970", 2}, {"3906", 2}, {"2012", 2}, {"2125", 3},
                 {"3511", 3}, {"9812", 2}, {"9712", 3}, {"2", 0},    {"21", 0},   {"", 0},
                 {"x49", 0},  {"4", 0},    {"0049", 0}, {"881", 3},  {"86", 2}};
    // A code is reported only when the digits settle it. "2012" gives 2 for 20 and "2125" gives 3
    // for 212, but "21" alone is a beginning without a result and gives 0. A leading zero or
    // another character gives 0 as well.
    for (const Case& c : cases) EXPECT_EQ(DialPlan::CountryCodeLength(c.digits), c.length) << c.digits;
    EXPECT_EQ(DialPlan::CountryCodeLength(nullptr), 0);
}

TEST(DialPlan, TrunkZeroAfterTheCountryCode) {
    DialPlan p = german();
    char out[64];
    // After "+" the code 49 has length 2, and the zero behind it is dropped. In the next case the
    // international prefix "000" stays as dialled and only the zero after 49 goes.
    ASSERT_TRUE(p.RemoveDeppenNull("+4907031730", out, sizeof(out)));
    EXPECT_STREQ(out, "+497031730");
    ASSERT_TRUE(p.RemoveDeppenNull("000490703173", out, sizeof(out)));
    EXPECT_STREQ(out, "00049703173");
    // Italy keeps its zero, and so do the other listed codes
    EXPECT_FALSE(p.RemoveDeppenNull("+39061234567", out, sizeof(out)));
    EXPECT_FALSE(p.RemoveDeppenNull("+80001234", out, sizeof(out)));
    // nothing to drop, not international, too short, no dial plan
    EXPECT_FALSE(p.RemoveDeppenNull("+497031730", out, sizeof(out)));
    // One leading zero isn't the international prefix "000", so no country code is looked for.
    EXPECT_FALSE(p.RemoveDeppenNull("07031730", out, sizeof(out)));
    EXPECT_FALSE(p.RemoveDeppenNull("+49", out, sizeof(out)));
    EXPECT_FALSE(DialPlan().RemoveDeppenNull("+4907031730", out, sizeof(out)));
    // the result must fit the caller's buffer
    char tiny[8];
    // The result "+497031730" has 10 characters and needs 11 with its terminator. The array of 11
    // is enough although the input itself would need 12, so the size is checked against the
    // result.
    EXPECT_FALSE(p.RemoveDeppenNull("+4907031730", tiny, sizeof(tiny)));
    char exact[11];
    EXPECT_TRUE(p.RemoveDeppenNull("+4907031730", exact, sizeof(exact)));
}

TEST(DialPlan, CallingNumberPrefixLength) {
    DialPlan p;
    p.prefixSubs = "0";
    // Nine digits give the length of prefixSubs, four give 0. The comma cases show the limit: 7
    // digits before the comma give 0 and 8 give 1.
    EXPECT_EQ(p.CallingNumberPrefixLength("012345678"), 1u);
    EXPECT_EQ(p.CallingNumberPrefixLength("0123"), 0u);
    EXPECT_EQ(p.CallingNumberPrefixLength("0123456,78"), 0u) << "digits are counted up to the first comma";
    EXPECT_EQ(p.CallingNumberPrefixLength("01234567,8"), 1u);
    p.prefixNtl = "01";
    // The result is the length of prefixSubs, 1, and not that of the matching prefixNtl, 2.
    // Without prefixSubs it is 0, even for a number that starts with prefixNtl.
    EXPECT_EQ(p.CallingNumberPrefixLength("0123"), 1u) << "starts with prefixNtl";
    p.prefixSubs.reset();
    EXPECT_EQ(p.CallingNumberPrefixLength("012345678"), 0u);
}

TEST(DialPlan, ReadReplacesWholeAndWritesBack) {
    DialPlan p = german();
    p.maxIntern = 5;
    std::string text = R"({"mt":"RegisterResult","prefixIntl":"00","country":"39","maxIntern":4,"tones":2})";
    std::vector<char> buffer(text.begin(), text.end());
    // The range copied from the string has no terminator, and the reader gets only a pointer
    // without a length.
    buffer.push_back(0);
    json_io in(buffer.data());
    ASSERT_TRUE(in.read());
    p.Read(in, 0);
    EXPECT_EQ(p.prefixIntl, "00");
    EXPECT_EQ(p.country, "39");
    // german() had set this field and the area, but the message has neither. Reading clears what
    // is absent, so no value of an earlier plan survives.
    EXPECT_FALSE(p.prefixSubs.has_value());
    EXPECT_FALSE(p.area.has_value());
    EXPECT_EQ(p.maxIntern, 4);
    EXPECT_EQ(p.tones, 2);

    char out[512], scratch[64];
    json_io json(out);
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    char* tmp = scratch;
    p.Write(json, root, tmp);
    ASSERT_GT(json.encode(sizeof(out)), 0u);
    // The whole text is compared: fields without a value are left out and not written as empty,
    // and "mt" isn't part of the plan.
    EXPECT_STREQ(out, R"({"prefixIntl":"00","country":"39","maxIntern":4,"tones":2})");
}

} // namespace

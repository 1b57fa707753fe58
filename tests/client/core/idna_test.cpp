/*
 * Checks the conversion of Unicode host names to their ASCII form from the bottom up: the raw
 * Punycode encoder, the mapping and folding tables with the two functions that apply them, then
 * whole host names. The lower tests hand over code points or 16-bit units, while the host tests
 * take UTF-8 text and also look at the returned length and the converted flag. Much of the code is
 * about limits: output that just fits or is one short, labels cut at 255 bytes, and mappings that
 * outgrow their buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/idna.h"
#include "client/core/nameprep_tables.h"
#include "client/core/str.h"

namespace {

// One encoder case. The code points carry no terminator, so the vector's size is the input length;
// name only labels a failure.
struct PunycodeSample {
    const char* name;
    std::vector<uint32_t> code_points;
    const char* encoded;
};

// The sample strings of RFC 3492 section 7.1. Mixed-case annotations do not apply here (no case
// flags), so the encodings are the ones the RFC gives, with its upper-case digits lowered.
const PunycodeSample samples[] = {
    {"A",
     {0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648, 0x0634, 0x0639, 0x0631,
      0x0628, 0x064A, 0x061F},
     "egbpdaj6bu4bxfgehfvwxn"},
    {"B", {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587}, "ihqwcrb4cv8a8dqg056pqjye"},
    {"C", {0x4ED6, 0x5011, 0x7232, 0x4EC0, 0x9EBD, 0x4E0D, 0x8AAA, 0x4E2D, 0x6587}, "ihqwctvzc91f659drss3x8bo0yb"},
    {"D",
     {0x0050, 0x0072, 0x006F, 0x010D, 0x0070, 0x0072, 0x006F, 0x0073, 0x0074, 0x011B, 0x006E,
      0x0065, 0x006D, 0x006C, 0x0075, 0x0076, 0x00ED, 0x010D, 0x0065, 0x0073, 0x006B, 0x0079},
     "Proprostnemluvesky-uyb24dma41a"},
    {"E",
     {0x05DC, 0x05DE, 0x05D4, 0x05D4, 0x05DD, 0x05E4, 0x05E9, 0x05D5, 0x05D8, 0x05DC, 0x05D0,
      0x05DE, 0x05D3, 0x05D1, 0x05E8, 0x05D9, 0x05DD, 0x05E2, 0x05D1, 0x05E8, 0x05D9, 0x05EA},
     "4dbcagdahymbxekheh6e0a7fei0b"},
    {"F",
     {0x092F, 0x0939, 0x0932, 0x094B, 0x0917, 0x0939, 0x093F, 0x0928, 0x094D, 0x0926,
      0x0940, 0x0915, 0x094D, 0x092F, 0x094B, 0x0902, 0x0928, 0x0939, 0x0940, 0x0902,
      0x092C, 0x094B, 0x0932, 0x0938, 0x0915, 0x0924, 0x0947, 0x0939, 0x0948, 0x0902},
     "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"G",
     {0x306A, 0x305C, 0x307F, 0x3093, 0x306A, 0x65E5, 0x672C, 0x8A9E, 0x3092, 0x8A71, 0x3057, 0x3066, 0x304F, 0x308C,
      0x306A, 0x3044, 0x306E, 0x304B},
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"H",
     {0xC138, 0xACC4, 0xC758, 0xBAA8, 0xB4E0, 0xC0AC, 0xB78C, 0xB4E4, 0xC774, 0xD55C, 0xAD6D, 0xC5B4,
      0xB97C, 0xC774, 0xD574, 0xD55C, 0xB2E4, 0xBA74, 0xC5BC, 0xB9C8, 0xB098, 0xC88B, 0xC744, 0xAE4C},
     "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
    {"I",
     {0x043F, 0x043E, 0x0447, 0x0435, 0x043C, 0x0443, 0x0436, 0x0435, 0x043E, 0x043D, 0x0438, 0x043D, 0x0435, 0x0433,
      0x043E, 0x0432, 0x043E, 0x0440, 0x044F, 0x0442, 0x043F, 0x043E, 0x0440, 0x0443, 0x0441, 0x0441, 0x043A, 0x0438},
     "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"J",
     {0x0050, 0x006F, 0x0072, 0x0071, 0x0075, 0x00E9, 0x006E, 0x006F, 0x0070, 0x0075, 0x0065, 0x0064, 0x0065, 0x006E,
      0x0073, 0x0069, 0x006D, 0x0070, 0x006C, 0x0065, 0x006D, 0x0065, 0x006E, 0x0074, 0x0065, 0x0068, 0x0061, 0x0062,
      0x006C, 0x0061, 0x0072, 0x0065, 0x006E, 0x0045, 0x0073, 0x0070, 0x0061, 0x00F1, 0x006F, 0x006C},
     "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"K",
     {0x0054, 0x1EA1, 0x0069, 0x0073, 0x0061, 0x006F, 0x0068, 0x1ECD, 0x006B, 0x0068, 0x00F4,
      0x006E, 0x0067, 0x0074, 0x0068, 0x1EC3, 0x0063, 0x0068, 0x1EC9, 0x006E, 0x00F3, 0x0069,
      0x0074, 0x0069, 0x1EBF, 0x006E, 0x0067, 0x0056, 0x0069, 0x1EC7, 0x0074},
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"L", {0x0033, 0x5E74, 0x0042, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F}, "3B-ww4c5e180e575a65lsy2b"},
    {"M",
     {0x5B89, 0x5BA4, 0x5948, 0x7F8E, 0x6075, 0x002D, 0x0077, 0x0069, 0x0074, 0x0068, 0x002D, 0x0053,
      0x0055, 0x0050, 0x0045, 0x0052, 0x002D, 0x004D, 0x004F, 0x004E, 0x004B, 0x0045, 0x0059, 0x0053},
     "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"N",
     {0x0048, 0x0065, 0x006C, 0x006C, 0x006F, 0x002D, 0x0041, 0x006E, 0x006F, 0x0074, 0x0068, 0x0065, 0x0072,
      0x002D, 0x0057, 0x0061, 0x0079, 0x002D, 0x305D, 0x308C, 0x305E, 0x308C, 0x306E, 0x5834, 0x6240},
     "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"O", {0x3072, 0x3068, 0x3064, 0x5C4B, 0x6839, 0x306E, 0x4E0B, 0x0032}, "2-u9tlzr9756bt3uc0v"},
    {"P",
     {0x004D, 0x0061, 0x006A, 0x0069, 0x3067, 0x004B, 0x006F, 0x0069, 0x3059, 0x308B, 0x0035, 0x79D2, 0x524D},
     "MajiKoi5-783gue6qz075azm5e"},
    {"Q", {0x30D1, 0x30D5, 0x30A3, 0x30FC, 0x0064, 0x0065, 0x30EB, 0x30F3, 0x30D0}, "de-jg4avhby1noc0d"},
    {"R", {0x305D, 0x306E, 0x30B9, 0x30D4, 0x30FC, 0x30C9, 0x3067}, "d9juau41awczczp"},
    {"S", {0x002D, 0x003E, 0x0020, 0x0024, 0x0031, 0x002E, 0x0030, 0x0030, 0x0020, 0x003C, 0x002D}, "-> $1.00 <--"},
};

TEST(Punycode, Rfc3492Samples) {
    for (const auto& s : samples) {
        char out[256];
        // The length goes in as the capacity of out and comes back as the number of characters
        // written, so it has to be set again before each call.
        size_t len = sizeof(out);
        ASSERT_EQ(punycode_encode(s.code_points.size(), s.code_points.data(), nullptr, &len, out), punycode_success)
            << s.name;
        // The text is built from the returned length, so the check does not rely on a terminator
        // after the encoded characters.
        EXPECT_EQ(std::string(out, len), s.encoded) << s.name;
    }
}

TEST(Punycode, OutputLimitAndLabels) {
    const auto& sample = samples[1]; // B: 24 characters
    char out[64];
    // Exactly the size of the result: success here shows that the encoder asks for no extra byte
    // for a terminator. One character less, below, must be refused.
    size_t len = 24;
    EXPECT_EQ(punycode_encode(sample.code_points.size(), sample.code_points.data(), nullptr, &len, out),
              punycode_success);
    EXPECT_EQ(len, 24u);
    len = 23;
    EXPECT_EQ(punycode_encode(sample.code_points.size(), sample.code_points.data(), nullptr, &len, out),
              punycode_big_output);
    // Basic code points keep room for the delimiter.
    const uint32_t basic[] = {'a', 'b', 0xe9};
    // The two basic characters alone would fill this buffer, but a delimiter has to follow them
    // before the digits for 0xe9, so a capacity of 2 is already too small.
    len = 2;
    EXPECT_EQ(punycode_encode(3, basic, nullptr, &len, out), punycode_big_output);
    // A code point far above the basic ones overflows 32-bit arithmetic.
    std::vector<uint32_t> wide = {'a', 'b', 'c', 0x7fffffff};
    char big[64];
    len = sizeof(big);
    // Three basic characters come first, so the step from 0x80 to 0x7fffffff is multiplied by 4:
    // 2147483519 * 4 = 8589934076, more than the 4294967295 that 32 bits hold. The encoder must
    // report this instead of wrapping round.
    EXPECT_EQ(punycode_encode(wide.size(), wide.data(), nullptr, &len, big), punycode_overflow);

    // A label without any non-ASCII character gives 0, the same result as one that does not fit,
    // so a caller reading 0 knows only that there is no encoded form to use.
    EXPECT_EQ(punycode_encode_label("plain", out, sizeof(out)), 0u);
    // The label function takes UTF-8 and returns the bare Punycode; the xn-- prefix is not part of
    // its result.
    size_t n = punycode_encode_label("bücher", out, sizeof(out));
    EXPECT_EQ(std::string(out, n), "bcher-kva");
    EXPECT_EQ(punycode_encode_label("bücher", out, 5), 0u); // does not fit
}

TEST(Nameprep, Tables) {
    EXPECT_EQ(nameprep_b3[0].from, 0x41);
    EXPECT_EQ(nameprep_b3[0].to[0], 0x61);
    EXPECT_EQ(nameprep_b3[NAMEPREP_B3_COUNT - 1].from, 0xff3a);
    EXPECT_EQ(nameprep_b3[NAMEPREP_B3_COUNT - 1].to[0], 0xff5a);
    // Strictly ascending keys rule out duplicates as well as disorder. The loop starts at 1
    // because each entry is compared with the one before it.
    for (unsigned i = 1; i < NAMEPREP_B3_COUNT; i++) ASSERT_LT(nameprep_b3[i - 1].from, nameprep_b3[i].from);
    for (unsigned i = 1; i < NAMEPREP_B1_COUNT; i++) ASSERT_LT(nameprep_b1[i - 1], nameprep_b1[i]);
    EXPECT_EQ(nameprep_b1[0], 0xad);
    EXPECT_EQ(nameprep_b1[NAMEPREP_B1_COUNT - 1], 0xfeff);
}

TEST(Nameprep, MapNothingAndCaseFold) {
    std::vector<uint16_t> label = {'a', 0xad, 0x200b, 0x200b, 'b', 0xfeff, 0x1806};
    // The units are removed in place and the new length is returned; what lies behind it is
    // leftover, hence the resize. Seven units shrink to two here, with neighbouring removals and
    // removals at the very end among them.
    label.resize(nameprep_map_nothing(label.data(), label.size()));
    EXPECT_EQ(label, (std::vector<uint16_t>{'a', 'b'}));

    uint16_t buf[16] = {'X', 0xdf, 0x390, 'y'};
    // Folding also works in place, with the used length and the capacity passed separately because
    // text can grow: 0xdf becomes two units and 0x390 three, so 4 units end up as 4 + 1 + 2 = 7.
    size_t n = nameprep_case_fold(buf, 4, 16);
    EXPECT_EQ(std::vector<uint16_t>(buf, buf + n), (std::vector<uint16_t>{'x', 's', 's', 0x3b9, 0x308, 0x301, 'y'}));
    // A longer mapping that no longer fits in the capacity is skipped; single ones still apply.
    uint16_t tight[4] = {0xdf, 'A', 0xdf};
    // The first 0xdf takes the length from 3 to 4 and fills the buffer. 'A' still folds, one unit
    // for one, while the last 0xdf would need a fifth unit and stays.
    n = nameprep_case_fold(tight, 3, 4);
    EXPECT_EQ(std::vector<uint16_t>(tight, tight + n), (std::vector<uint16_t>{'s', 's', 'a', 0xdf}));
}

TEST(Idna, HostNames) {
    // A UTF-8 host and its expected result. Once one label needs conversion the plain ASCII labels
    // are folded too, so "Example" in the first case comes out in lower case; empty labels and a
    // trailing dot are kept.
    struct Case {
        const char* host;
        const char* ascii;
    };
    // Expected values follow the steps of this conversion (B.1 removal, B.3 folding, no
    // normalisation), which differ from full IDNA 2003 for fullwidth letters, numerals and U+01C5.
    const Case cases[] = {
        {"Bücher.Example", "xn--bcher-kva.example"},
        {"Straße.de", "strasse.de"},
        {"ÄÖÜ.de", "xn--4ca0bs.de"},
        {"ЖУК.рф", "xn--f1ai0a.xn--p1ai"},
        {"日本語.jp", "xn--wgv71a119e.jp"},
        {"a\u00adb.com", "ab.com"}, // all ASCII after mapping: no xn-- prefix
        {"ΣΊΣΥΦΟΣ.gr", "xn--kxa6akbbkh.gr"},
        {"ﬁ.com", "fi.com"},
        {"ＡＢＣ.com", "xn--mi7ccd.com"},
        {"Ⅻ.example", "xn--i5g.example"},
        {"İstanbul.tr", "xn--istanbul-o0e.tr"},
        {"www.café.fr", "www.xn--caf-dma.fr"},
        {"x\u200by\ufeff.org", "xy.org"},
        {"ǅ.com", "xn--lja.com"},
        {"MÜNCHEN.DE.", "xn--mnchen-3ya.de."},
        {"a..ü", "a..xn--tda"},
    };
    for (const auto& c : cases) {
        char out[256];
        bool converted = false;
        size_t n = idna_to_ascii(c.host, out, sizeof(out), &converted);
        EXPECT_TRUE(converted) << c.host;
        EXPECT_EQ(std::string(out, n), c.ascii) << c.host;
        // The returned length leaves out the terminator, and equality with strlen also shows that
        // no zero byte sits inside the text.
        EXPECT_EQ(n, std::strlen(out));
    }
}

TEST(Idna, AsciiNamesAreLeftAlone) {
    char out[32] = "untouched";
    // Starts as true so that the check below proves the call writes false itself, not merely that
    // it leaves the flag alone.
    bool converted = true;
    EXPECT_EQ(idna_to_ascii("Example.COM", out, sizeof(out), &converted), 0u);
    EXPECT_FALSE(converted);
    // With nothing to convert the output buffer is not written at all, not even with an empty
    // string, so a caller must look at the result before using the buffer.
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(idna_to_ascii("", out, sizeof(out), &converted), 0u);
    EXPECT_FALSE(converted);
    // This variant fills the buffer in both cases: a pure ASCII name is copied with its case kept,
    // any other is converted.
    EXPECT_EQ(idna_to_ascii_or_copy("Example.COM", out, sizeof(out)), 11u);
    EXPECT_STREQ(out, "Example.COM"); // not folded
    EXPECT_EQ(idna_to_ascii_or_copy("Bücher.Example", out, sizeof(out)), 21u);
    EXPECT_STREQ(out, "xn--bcher-kva.example");
}

TEST(Idna, OutputIsCutAtCapacity) {
    char out[10];
    bool converted = false;
    // Ten bytes hold nine characters and the terminator, so the 21-character name is cut after
    // "xn--bcher". The result is the length stored, not the length needed, and the flag still says
    // converted.
    EXPECT_EQ(idna_to_ascii("Bücher.Example", out, sizeof(out), &converted), 9u);
    EXPECT_TRUE(converted);
    EXPECT_STREQ(out, "xn--bcher");
    // A capacity of 1 leaves room for the terminator alone: length 0 and an empty string.
    EXPECT_EQ(idna_to_ascii("Bücher.Example", out, 1, &converted), 0u);
    EXPECT_STREQ(out, "");
}

TEST(Idna, LongLabels) {
    // A label longer than 255 bytes is cut; the byte at the cut is taken as the separator and
    // ends the conversion unless it is ".".
    std::string host = "ü" + std::string(300, 'a') + ".com";
    std::vector<char> out(host.size() + 1024);
    bool converted = false;
    size_t n = idna_to_ascii(host.c_str(), out.data(), out.size(), &converted);
    EXPECT_TRUE(converted);
    // The cut label (ü and 253 letters) needs 257 punycode characters: it stays as it is.
    std::string text(out.data(), n);
    EXPECT_EQ(text, "ü" + std::string(253, 'a'));
    // A cut inside a character: 85 whole characters are converted, the rest is dropped.
    host.clear();
    // Three bytes each: 85 characters make 255 bytes, and the byte taken as separator is the first
    // of the 86th character. As that is not a dot, ".com" is never reached.
    for (int i = 0; i < 100; i++) host += "日";
    host += ".com";
    n = idna_to_ascii(host.c_str(), out.data(), out.size(), &converted);
    // The first character costs the digits "wgv"; each of the 84 equal ones after it has a
    // distance of 0, which is written as 'a'.
    EXPECT_EQ(std::string(out.data(), n), "xn--wgv" + std::string(84, 'a'));

    std::string exact = "ü" + std::string(253, 'a') + ".com"; // 255 bytes, then the dot
    // Here the byte after the 255 really is the dot, so the conversion goes on to the next label.
    // Only the ending is compared, which is enough to show that.
    n = idna_to_ascii(exact.c_str(), out.data(), out.size(), &converted);
    text.assign(out.data(), n);
    EXPECT_EQ(text.substr(text.size() - 4), ".com");

    // A label whose punycode exceeds 256 characters keeps its mapped UTF-8 form.
    // 85 three-byte characters spread over the plane, none of them folded: 255 bytes, 292 digits.
    std::string wide;
    for (int i = 0; i < 85; i++) {
        // Values run from 0x800 to 0xd7ff: high enough for three UTF-8 bytes each and below the
        // surrogates. The stride spreads them, 0x800 then 0x26ef, which makes the distances and so
        // the digits long. The zero unit ends the string.
        uint16_t unit[2] = {uint16_t(0x800 + (i * 7919) % 0xd000), 0};
        char utf8[4];
        str::ucs2_to_utf8(unit, utf8, sizeof(utf8));
        wide += utf8;
    }
    // Guards the setup: 85 * 3 must come to exactly 255, or the label would be cut and the test
    // would no longer exercise the Punycode limit.
    ASSERT_EQ(wide.size(), 255u);
    n = idna_to_ascii((wide + ".de").c_str(), out.data(), out.size(), &converted);
    EXPECT_EQ(std::string(out.data(), n), wide + ".de");
}

TEST(Idna, AnOverlongNulNeverEndsTheResultEarly) {
    // C0 80 decodes to a 0 unit; kept, it would end the text before the length the call returns
    // (and before the labels after it), so a resolver would look up another name.
    for (const char* host : {"www.\xc0\x80#af\xc3\xa9.fr",
                             "a\xc0\x80"
                             "b.\xc3\xbc",
                             "\xc0\x80\xc3\xbc.de"}) {
        char out[64];
        bool converted = false;
        const size_t n = idna_to_ascii(host, out, sizeof(out), &converted);
        EXPECT_TRUE(converted) << host;
        // A zero byte kept in the output would make strlen stop short of the returned length.
        EXPECT_EQ(n, std::strlen(out)) << host;
    }
    char out[64];
    bool converted = false;
    // The literal is split because a hex escape swallows all hex digits that follow: "\x80b" would
    // be read as a single escape. The zero unit vanishes from the first label, and the second is
    // still converted.
    EXPECT_EQ(std::string(out, idna_to_ascii("a\xc0\x80"
                                             "b.\xc3\xbc",
                                             out, sizeof(out), &converted)),
              "ab.xn--tda");
    EXPECT_EQ(std::string(out, idna_to_ascii("\xc0\x80\xc3\xbc.de", out, sizeof(out), &converted)), "xn--tda.de");
}

} // namespace

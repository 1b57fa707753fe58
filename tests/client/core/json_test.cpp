/*
 * Checks json_io, which reads JSON text into a flat table of items, or has one built through its
 * adders, and writes it out again. Items stand in document order; parent is the index of the
 * enclosing container, and count is the number of items below a container or the byte length of a
 * value. Lookups and cursors work on these indices, with JSON_ID_NONE for no item. The write tests
 * add items from the root down and then encode into the buffer given at construction, in several
 * cases reading the result back with a second json_io.
 */
#include "client/core/json.h"
#include "tests/support/bytes_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// json_io is large (about 72 KB): keep it off the test's stack.
struct JsonDoc {
    // The parameter hides the member, hence this->. The zero ends the text for the parser; the Z
    // bytes behind it keep an overrun from meeting another zero at once and leave encode() on the
    // document room to write. io is made last because push_back and resize can move the characters
    // it points to.
    explicit JsonDoc(const std::string& text) : text(text.begin(), text.end()) {
        this->text.push_back(0);
        this->text.resize(this->text.size() + 65536, 'Z');
        io = std::make_unique<json_io>(this->text.data());
    }
    bool read() { return io->read(); }
    // Writes to an array of its own, not over the text. write() starts at item 0 and moves p to
    // the end of the output, and the string is built from that range, so no terminator is needed.
    // "<overflow>" is no JSON, so output that does not fit shows up as a failed comparison.
    std::string encode() {
        char out[1 << 16];
        char* p = out;
        if (!io->write(0, p, out + sizeof(out))) return "<overflow>";
        return std::string(out, p);
    }
    std::vector<char> text;
    // Points into text, so text must not be resized once this is set.
    std::unique_ptr<json_io> io;
};

TEST(JsonRead, ExampleDocumentItemsAndLookups) {
    JsonDoc d(R"({"a":1,"b":[true,"x\u00e9"],"c":{}})");
    ASSERT_TRUE(d.read());
    const json_io& j = *d.io;
    ASSERT_EQ(j.item_count(), 6);
    // The root's count is 5 and not 3, because it covers the whole subtree: a, b, the two elements
    // of b, and c. For the string in b it is 3 bytes, one for x and two for the UTF-8 form of
    // U+00E9.
    struct Expect {
        uint8_t type;
        uint32_t count;
        uint16_t parent;
        const char* name;
        const char* value;
    } expect[] = {
        {JSON_TYPE_OBJECT, 5, JSON_ID_NONE, nullptr, nullptr},
        {JSON_TYPE_VALUE, 1, 0, "a", "1"},
        {JSON_TYPE_ARRAY, 2, 0, "b", nullptr},
        {JSON_TYPE_VALUE, 4, 2, nullptr, "true"},
        {JSON_TYPE_VALUE, 3, 2, nullptr, "x\xC3\xA9"},
        {JSON_TYPE_OBJECT, 0, 0, "c", nullptr},
    };
    for (uint16_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        const json_item& it = j.item(i);
        EXPECT_EQ(it.type, expect[i].type);
        EXPECT_EQ(it.count, expect[i].count);
        EXPECT_EQ(it.parent, expect[i].parent);
        if (expect[i].name)
            EXPECT_STREQ(it.name, expect[i].name);
        else
            EXPECT_EQ(it.name, nullptr);
        if (expect[i].value)
            EXPECT_STREQ(it.value, expect[i].value);
        else
            EXPECT_EQ(it.value, nullptr);
    }
    // Strings and literals share JSON_TYPE_VALUE, so it takes this flag to tell "true" in quotes
    // from the literal true.
    EXPECT_EQ(j.item(4).flags & JSON_FLAG_STRING, JSON_FLAG_STRING);
    EXPECT_EQ(j.item(3).flags & JSON_FLAG_STRING, 0);
    EXPECT_TRUE(j.item(0).flags & JSON_FLAG_CLOSED);
    EXPECT_EQ(j.get_int(0, "a"), 1);
    EXPECT_EQ(j.get_object(0, "c"), 5);
    // JSON_ID_NONE as the parent stands for the top level, where the item has no name.
    EXPECT_EQ(j.get_object(JSON_ID_NONE, nullptr), 0);
    EXPECT_EQ(j.get_array(0, "b"), 2);
    EXPECT_EQ(d.encode(), "{\"a\":1,\"b\":[true,\"x\xC3\xA9\"],\"c\":{}}");
}

TEST(JsonRead, WhiteSpaceAndEmptyTexts) {
    // A text without any value counts as read and leaves an empty table. encode() then returns 0,
    // the same number as on overflow.
    for (const char* text : {"", " \t\r\n"}) {
        JsonDoc d(text);
        EXPECT_TRUE(d.read()) << text;
        EXPECT_EQ(d.io->item_count(), 0);
        EXPECT_EQ(d.io->encode(100), 0u);
    }
    JsonDoc lit("12");
    ASSERT_TRUE(lit.read());
    ASSERT_EQ(lit.io->item_count(), 1);
    EXPECT_STREQ(lit.io->item(0).value, "12");
    JsonDoc spaced(" {\n  \"mt\" : \"Ping\" ,\r\n \"n\":\t[ 1 , 2 ]\n} \n");
    ASSERT_TRUE(spaced.read());
    EXPECT_STREQ(spaced.io->get_string(0, "mt"), "Ping");
    EXPECT_EQ(spaced.encode(), R"({"mt":"Ping","n":[1,2]})");
}

TEST(JsonRead, MalformedTextsFail) {
    const char* bad[] = {
        R"({"a":1,})",   // trailing comma in an object
        "[1,2,]",        // trailing comma in an array
        R"({"a" 1})",    // missing colon
        R"({"a":1} x)",  // trailing text
        R"({"a":1}{})",  // a second document
        R"({"a":"abc)",  // unterminated string
        R"(["abc\)",     // backslash before the end of the text
        "[1",            // unterminated array
        R"({"a":1)",     // unterminated object
        "[,1]",          // comma before the first element
        "[1 2]",         // missing comma
        R"({1:2})",      // name not a string
        R"({"a":})",     // missing value
        "]",             // stray bracket
        "[1]]",          // extra bracket
        "+1",            // not a value
        "[1,2",          // literal running to the end inside an array
        R"({"a":1,"b")", // name without value
        "\x01",          // control byte
    };
    for (const char* text : bad) {
        JsonDoc d(text);
        EXPECT_FALSE(d.read()) << text;
    }
    // A null text can be passed to the constructor; it is read() that reports the failure.
    json_io none(nullptr);
    EXPECT_FALSE(none.read());
}

TEST(JsonRead, LiteralsAreNotValidated) {
    JsonDoc d("[null,true,12,abc,-1.5e3,1e+5]");
    EXPECT_FALSE(d.read()); // '+' ends a literal run and is no separator
    // abc passes because read() keeps a literal as plain text; a meaning is given later, by
    // getters such as get_int.
    JsonDoc ok("[null,true,12,abc,-1.5e3]");
    ASSERT_TRUE(ok.read());
    EXPECT_EQ(ok.io->item(0).count, 5u);
    EXPECT_STREQ(ok.io->item(4).value, "abc");
}

TEST(JsonRead, StringEscapes) {
    // A bad escape does not fail the read: the value ends in front of it and parsing goes on
    // behind the closing quote. The surrogate pair in the first case is joined as 0x10000 + 0x3D *
    // 0x400 + 0x200 = 0x1F600, which takes four bytes in UTF-8.
    struct Case {
        const char* json;
        std::string decoded;
    } cases[] = {
        {R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},
        {R"(["\uD83Dx"])", "x"},        // lone high half dropped
        {R"(["a\uDE00b"])", "a"},       // low half without a high one cuts
        {R"(["a\uD83D\uD83Db"])", "a"}, // second high half cuts
        {R"(["a\uD83D\u0041b"])", "a"}, // ordinary unit while a high half is pending cuts
        {R"(["\"\\\/\b\f\n\r\t"])", "\"\\/\b\f\n\r\t"},
        {R"(["\u0041\u00e9\u20AC"])", "A\xC3\xA9\xE2\x82\xAC"},
        {R"(["ab\qcd"])", "ab"},                      // unknown escape cuts
        {R"(["ab\u12"])", "ab"},                      // short \u cuts
        {R"(["ab\u12G4"])", "ab"},                    // non-hex digit cuts
        {"[\"raw\x01\xC3\xA9\"]", "raw\x01\xC3\xA9"}, // raw bytes pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        JsonDoc d(c.json);
        ASSERT_TRUE(d.read());
        const json_item& it = d.io->item(1);
        // The count and the terminator must agree on where a cut value ends, since a caller may
        // rely on either.
        EXPECT_EQ(std::string(it.value, it.count), c.decoded);
        EXPECT_EQ(std::string(it.value), c.decoded.c_str()); // terminated where it ends
    }
    // parsing goes on behind a cut string
    JsonDoc after(R"({"a":"x\qy","b":2})");
    ASSERT_TRUE(after.read());
    EXPECT_STREQ(after.io->get_string(0, "a"), "x");
    EXPECT_EQ(after.io->get_int(0, "b"), 2);
}

TEST(JsonRead, ItemLimit) {
    const std::string fits = "[" + kolt_test::Repeat("1,", 3069) + "1]"; // 3070 elements, 3071 items
    JsonDoc d(fits);
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.io->item_count(), 3071);
    EXPECT_EQ(d.io->item(0).count, 3070u);
    // One more element makes 3072 items, and the read fails. The arrays of strings and of objects
    // below have the same number of items, so the limit is checked for each of these kinds.
    JsonDoc over("[" + kolt_test::Repeat("1,", 3070) + "1]");
    EXPECT_FALSE(over.read());
    EXPECT_LE(over.io->item_count(), JSON_MAX_ITEMS);
    JsonDoc strings("[" + kolt_test::Repeat("\"s\",", 3070) + "\"s\"]");
    EXPECT_FALSE(strings.read());
    JsonDoc objects("[" + kolt_test::Repeat("{},", 3070) + "{}]");
    EXPECT_FALSE(objects.read());
}

TEST(JsonRead, DeepNestingNeedsNoStack) {
    // Each opening bracket is one item, so this nests as deep as the item limit allows. The
    // outermost count covers the 3070 arrays inside it, at whatever depth.
    JsonDoc d(std::string(3071, '[') + std::string(3071, ']'));
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.io->item(0).count, 3070u);
    EXPECT_EQ(d.encode(), std::string(3071, '[') + std::string(3071, ']'));
    JsonDoc objects(kolt_test::Repeat("{\"a\":", 3000) + "1" + std::string(3000, '}'));
    ASSERT_TRUE(objects.read());
    EXPECT_EQ(objects.encode(), kolt_test::Repeat("{\"a\":", 3000) + "1" + std::string(3000, '}'));
    // Far more levels than items: the read has to return false at the limit rather than exhaust
    // the call stack.
    JsonDoc deep(std::string(200000, '['));
    EXPECT_FALSE(deep.read());
    // These brackets balance, so the failure comes from the item limit and not from an
    // unterminated array.
    JsonDoc deep_closed(std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_FALSE(deep_closed.read());
}

TEST(JsonRead, EscapedNamesAreDecoded) {
    JsonDoc d(R"({"a\"b":1,"\u00e9":2,"x\ny":3})");
    ASSERT_TRUE(d.read());
    // Lookups take the decoded name. On output the quote and the line feed are escaped again,
    // while U+00E9 stays as two raw UTF-8 bytes.
    EXPECT_EQ(d.io->get_int(0, "a\"b"), 1);
    EXPECT_EQ(d.io->get_int(0, "\xC3\xA9"), 2);
    EXPECT_EQ(d.io->get_int(0, "x\ny"), 3);
    EXPECT_EQ(d.encode(), "{\"a\\\"b\":1,\"\xC3\xA9\":2,\"x\\ny\":3}");
}

TEST(JsonRead, LongLiteralKeepsItsLength) {
    // 70000 is above 65535, so a 16-bit length would lose part of it. The output takes 70002
    // bytes, more than JsonDoc::encode has room for, so this test calls write() with a larger
    // array.
    const std::string digits(70000, '7');
    JsonDoc d("[" + digits + "]");
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.io->item(1).count, 70000u);
    char out[70010];
    char* p = out;
    ASSERT_TRUE(d.io->write(0, p, out + sizeof(out)));
    EXPECT_EQ(std::string(out, p), "[" + digits + "]");
}

TEST(JsonLookup, ValuesAndFoundFlags) {
    JsonDoc d(R"({"s":"text","i":-1,"h":0x10,"o":010,"u":4294967295,"l":18446744073709551615,)"
              R"("t":true,"f":false,"q":"true","n":"5","o2":{"x":1},"a":[]})");
    ASSERT_TRUE(d.read());
    const json_io& j = *d.io;
    bool found = false;
    EXPECT_STREQ(j.get_string(0, "s", &found), "text");
    EXPECT_TRUE(found);
    // What found means depends on the getter. get_string and get_bool set it when the member
    // exists, even with a value of another kind, so null with found true means "there, but no
    // string". get_int below reports a string value as not found.
    EXPECT_EQ(j.get_string(0, "i", &found), nullptr); // a literal, not a string
    EXPECT_TRUE(found);
    EXPECT_EQ(j.get_string(0, "zz", &found), nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(j.get_int(0, "i"), -1);
    // The base follows the C prefixes: 0x10 is 16 and 010 is 8.
    EXPECT_EQ(j.get_int(0, "h"), 16);
    EXPECT_EQ(j.get_int(0, "o"), 8);
    EXPECT_EQ(j.get_int(0, "n", &found), 0); // a string is no number
    EXPECT_FALSE(found);
    EXPECT_EQ(j.get_int(0, "missing", &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(j.get_unsigned(0, "u"), 4294967295u);
    EXPECT_EQ(j.get_ulong64(0, "l"), 18446744073709551615ull);
    EXPECT_TRUE(j.get_bool(0, "t", &found));
    EXPECT_TRUE(found);
    EXPECT_FALSE(j.get_bool(0, "f", &found));
    EXPECT_TRUE(found);
    EXPECT_FALSE(j.get_bool(0, "q", &found)); // the string "true" is not the literal
    EXPECT_TRUE(found);
    EXPECT_FALSE(j.get_bool(0, "none", &found));
    EXPECT_FALSE(found);
    EXPECT_NE(j.get_object(0, "o2"), JSON_ID_NONE);
    EXPECT_EQ(j.get_int(j.get_object(0, "o2"), "x"), 1);
    EXPECT_EQ(j.get_int(0, "x"), 0); // direct children only
    // The kind has to match as well as the name: a is an array, so get_object does not return it.
    EXPECT_EQ(j.get_object(0, "a"), JSON_ID_NONE);
    EXPECT_NE(j.get_array(0, "a"), JSON_ID_NONE);
    // lookups on values or out-of-range indices find nothing
    EXPECT_EQ(j.first_child(1, JSON_TYPE_ANY), JSON_ID_NONE);
    EXPECT_EQ(j.first_child(5000, JSON_TYPE_ANY), JSON_ID_NONE);
    EXPECT_EQ(j.get_string(0xFFFE, "s"), nullptr);
}

TEST(JsonLookup, CursorIteration) {
    JsonDoc d(R"({"list":[{"n":1},{"n":2},"s",{"n":3}],"names":["a",1,"b"],"e":[]})");
    ASSERT_TRUE(d.read());
    const json_io& j = *d.io;
    const uint16_t list = j.get_array(0, "list");
    std::vector<int> ns;
    // A cursor starts at 0 and is moved on to the next sibling by each call, over the items nested
    // in between: from the object at index 2 to the one at 4, past the member at 3. Once the last
    // sibling has been handled it is JSON_ID_NONE.
    uint16_t cursor = 0;
    for (uint16_t o; (o = j.get_next_object(list, cursor)) != JSON_ID_NONE;) ns.push_back(j.get_int(o, "n"));
    EXPECT_EQ(ns, (std::vector<int>{1, 2}));       // stops at the first element that is no object
    // The call that ended the loop met "s" at index 6 and moved the cursor past it, so iteration
    // can go on with the object at 7.
    EXPECT_EQ(j.get_next_object(list, cursor), 7); // the cursor stood on "s"
    EXPECT_EQ(j.get_next_object(list, cursor), JSON_ID_NONE);
    EXPECT_EQ(cursor, JSON_ID_NONE);

    const uint16_t names = j.get_array(0, "names");
    std::vector<std::string> strings;
    cursor = 0;
    bool found = false;
    while (cursor != JSON_ID_NONE || strings.empty()) {
        // Null with found true marks an element that is no string, here the 1, so null alone must
        // not end the loop.
        const char* s = j.get_next_string(names, cursor, &found);
        if (!found) break;
        strings.push_back(s ? s : "-");
    }
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "-", "b"}));

    cursor = 0;
    EXPECT_EQ(j.get_next_object(j.get_array(0, "e"), cursor), JSON_ID_NONE);
    EXPECT_EQ(cursor, JSON_ID_NONE);
    cursor = 0;
    // The index returned here is 0, a valid item, so results must be compared with JSON_ID_NONE
    // and not tested for zero.
    EXPECT_EQ(j.get_next_object(JSON_ID_NONE, cursor), 0); // the top level holds one item
    EXPECT_EQ(cursor, JSON_ID_NONE);

    std::vector<std::string> members;
    const char* name = nullptr;
    // Takes the previous index by value instead of moving a cursor. 0 can mean "start" because
    // item 0 is the top-level item and so not a child of any other.
    for (uint16_t i = j.get_next_item(0, 0, nullptr, nullptr, &name); i != JSON_ID_NONE;
         i = j.get_next_item(0, i, nullptr, nullptr, &name))
        members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"list", "names", "e"}));
    EXPECT_EQ(j.get_next_item(0, JSON_ID_NONE), JSON_ID_NONE);
}

TEST(JsonWrite, AddersBuildAndEncode) {
    std::vector<char> buf(4096);
    auto j = std::make_unique<json_io>(buf.data());
    char scratch[256];
    // Moves behind each text and its terminator, so a later number does not overwrite an earlier
    // one; "-5" takes three bytes. A plain pointer carries no end, so scratch must be large enough
    // for all the texts put there.
    char* tmp = scratch;
    const uint16_t root = j->add_object(JSON_ID_NONE, nullptr);
    ASSERT_EQ(root, 0);
    j->add_int(root, "n", -5, tmp);
    EXPECT_EQ(tmp - scratch, 3);
    EXPECT_STREQ(scratch, "-5");
    // Encoding does not close the document: more members are added below, and the next call writes
    // the whole text again from the start of buf.
    EXPECT_EQ(j->encode(buf.size()), 8u);
    EXPECT_STREQ(buf.data(), R"({"n":-5})");

    j->add_unsigned(root, "u", 4294967295u, tmp);
    j->add_ulong64(root, "l", 18446744073709551615ull, tmp);
    // A length of -1 takes the text up to its terminator; a length of 3, as in the next call,
    // takes "abc" from "abcdef".
    j->add_string(root, "s", "quote\" nl\n ctl\x01 /", -1);
    j->add_string(root, "cut", "abcdef", 3);
    EXPECT_EQ(j->add_string(root, "none", nullptr), JSON_ID_NONE);
    j->add_bool(root, "t", true);
    j->add_bool(root, "f", false);
    // Goes out as it stands, without quotes or escapes. The length 11 covers [1,{"x":2}] and
    // leaves out the xyz behind it.
    j->add_json(root, "raw", "[1,{\"x\":2}]xyz", 11);
    const uint8_t bytes[] = {0x01, 0xab, 0xff};
    j->add_hexstring(root, "hex", bytes, 3, tmp);
    // %.*H takes a byte count and a pointer, so 2 and bytes + 1 give "abff".
    j->add_printf(root, "p", tmp, "%s-%u-%.*H", "id", 7u, 2, bytes + 1); // the own engine's conversions
    const uint16_t arr = j->add_array(root, "arr");
    j->add_string(arr, nullptr, "e");
    const uint16_t inner = j->add_object(arr, nullptr);
    j->add_int(inner, "z", 0, tmp);
    const size_t n = j->encode(buf.size());
    const std::string expect = R"({"n":-5,"u":4294967295,"l":18446744073709551615,"s":"quote\" nl\n ctl\u0001 /",)"
                               R"("cut":"abc","t":true,"f":false,"raw":[1,{"x":2}],"hex":"01abff","p":"id-7-abff",)"
                               R"("arr":["e",{"z":0}]})";
    EXPECT_EQ(std::string(buf.data(), n), expect);
    EXPECT_EQ(buf[n], 0);
    // what was written reads back
    std::vector<char> copy(buf.begin(), buf.begin() + n + 1);
    // The copy has n + 1 bytes, because read() needs the terminator to find the end of the text.
    auto r = std::make_unique<json_io>(copy.data());
    ASSERT_TRUE(r->read());
    EXPECT_STREQ(r->get_string(0, "s"), "quote\" nl\n ctl\x01 /");
    EXPECT_EQ(r->get_unsigned(0, "u"), 4294967295u);
}

TEST(JsonWrite, BoundedScratchNeverWritesPastItsEnd) {
    std::vector<char> buf(256);
    auto j = std::make_unique<json_io>(buf.data());
    char scratch[24];
    // Eight marked bytes lie behind the usable 16, so a write past the declared end changes a '#'
    // and shows up in the loop below.
    std::fill(std::begin(scratch), std::end(scratch), '#');
    const size_t usable = 16; // the rest guards
    json_scratch tmp{scratch, scratch + usable};
    const uint16_t root = j->add_object(JSON_ID_NONE, nullptr);
    EXPECT_EQ(j->add_int(root, "n", -5, tmp), 1);
    EXPECT_EQ(tmp.pos, scratch + 3);
    EXPECT_STREQ(scratch, "-5");
    // 20 digits and a terminator do not fit in the 13 bytes left: nothing added, nothing moved
    EXPECT_EQ(j->add_ulong64(root, "l", 18446744073709551615ull, tmp), JSON_ID_NONE);
    EXPECT_EQ(tmp.pos, scratch + 3);
    EXPECT_EQ(j->item_count(), 2);
    const uint8_t bytes[] = {0x01, 0xab, 0xff, 0x00, 0x10, 0x20, 0x30};
    EXPECT_EQ(j->add_hexstring(root, "h", bytes, 7, tmp), JSON_ID_NONE); // 15 bytes needed
    // The refused adds took no index, so this item becomes 2. Six hex digits and a terminator move
    // pos from 3 to 10.
    EXPECT_EQ(j->add_hexstring(root, "h", bytes, 3, tmp), 2);
    EXPECT_EQ(tmp.pos, scratch + 10);
    // 6 bytes left: "id-777" and its terminator do not fit, "id-77" and its terminator fill them
    EXPECT_EQ(j->add_printf(root, "p", tmp, "%s-%u", "id", 777u), JSON_ID_NONE);
    EXPECT_EQ(j->add_printf(root, "p", tmp, "%s-%u", "id", 77u), 3);
    EXPECT_EQ(tmp.pos, scratch + usable);
    EXPECT_EQ(j->add_unsigned(root, "u", 1u, tmp), JSON_ID_NONE); // full
    for (size_t i = usable; i < sizeof(scratch); i++) EXPECT_EQ(scratch[i], '#') << i;
    EXPECT_EQ(j->encode(buf.size()), 33u);
    EXPECT_STREQ(buf.data(), R"({"n":-5,"h":"01abff","p":"id-77"})");
    // an unusable scratch adds nothing
    json_scratch none{nullptr, nullptr};
    EXPECT_EQ(j->add_int(root, "z", 0, none), JSON_ID_NONE);
    EXPECT_EQ(j->item_count(), 4);
}

TEST(JsonWrite, OutOfOrderAddsNothing) {
    std::vector<char> buf(256);
    auto j = std::make_unique<json_io>(buf.data());
    const uint16_t root = j->add_object(JSON_ID_NONE, nullptr);
    const uint16_t o = j->add_object(root, "o");
    j->add_string(root, "s", "x");
    const uint16_t count = j->item_count();
    // s already stands behind o, and items are kept in document order, so o can take no more
    // members. These refused adds return 0, not JSON_ID_NONE, and 0 is also the index of the root;
    // the unchanged item_count() shows that nothing was added.
    EXPECT_EQ(j->add_string(o, "late", "y"), 0);
    EXPECT_EQ(j->add_object(JSON_ID_NONE, nullptr), 0); // a second top-level item
    EXPECT_EQ(j->add_string(2, "in", "value"), 0);      // a value is no container
    EXPECT_EQ(j->item_count(), count);
    EXPECT_EQ(j->encode(buf.size()), 16u);
    EXPECT_STREQ(buf.data(), R"({"o":{},"s":"x"})");
}

TEST(JsonWrite, ReplaceString) {
    std::vector<char> buf(256);
    auto j = std::make_unique<json_io>(buf.data());
    const uint16_t root = j->add_object(JSON_ID_NONE, nullptr);
    // There is no member a yet, so this call adds it. The second call for a changes that member
    // instead of adding another, and its length of 2 cuts "uno" to "un".
    j->add_replace_string(root, "a", "one");
    j->add_string(root, "b", "two");
    j->add_replace_string(root, "a", "uno", 2);
    j->add_replace_string(root, "b", nullptr);
    j->encode(buf.size());
    EXPECT_STREQ(buf.data(), R"({"a":"un"})"); // a value without text is left out
}

TEST(JsonWrite, MemberNamesAreEscaped) {
    std::vector<char> buf(256);
    auto j = std::make_unique<json_io>(buf.data());
    const uint16_t root = j->add_object(JSON_ID_NONE, nullptr);
    // Without escaping, the quotes in this name would end it early and the rest would read as
    // further members, among them admin.
    const char* hostile = "k\":\"injected\",\"admin\":true,\"x";
    j->add_string(root, hostile, "v");
    j->add_string(root, "line\nbreak\\", "w");
    const size_t n = j->encode(buf.size());
    ASSERT_GT(n, 0u);
    // Reads from the buffer that j encoded into, so j must not encode again while r is in use.
    auto r = std::make_unique<json_io>(buf.data());
    ASSERT_TRUE(r->read());
    EXPECT_EQ(r->item_count(), 3);
    EXPECT_STREQ(r->get_string(0, hostile), "v");
    EXPECT_STREQ(r->get_string(0, "line\nbreak\\"), "w");
    // Starts as true, so the check shows that get_bool clears it for a missing member.
    bool found = true;
    r->get_bool(0, "admin", &found);
    EXPECT_FALSE(found);
}

TEST(JsonWrite, EncodeReportsOverflow) {
    std::vector<char> buf(64, 'Z');
    auto j = std::make_unique<json_io>(buf.data());
    const uint16_t root = j->add_object(JSON_ID_NONE, nullptr);
    j->add_string(root, "mt", "MessageType");
    const std::string text = R"({"mt":"MessageType"})";
    // The text has 20 characters and its terminator needs one more byte, so capacities 0 to 20
    // overflow and 21 is the first that fits.
    for (size_t cap = 0; cap <= text.size() + 1; cap++) {
        SCOPED_TRACE(cap);
        std::fill(buf.begin(), buf.end(), 'Z');
        bool overflow = false;
        const size_t n = j->encode(cap, &overflow);
        if (cap > text.size()) {
            EXPECT_EQ(n, text.size());
            EXPECT_FALSE(overflow);
            EXPECT_EQ(std::string(buf.data()), text);
        } else {
            EXPECT_EQ(n, 0u);
            EXPECT_TRUE(overflow);
            // On overflow the buffer is left as an empty string, which takes at least one byte.
            // With a capacity of 0 even that must not be written, and the loop below checks it
            // from index 0.
            if (cap) {
                EXPECT_EQ(buf[0], 0);
            }
        }
        for (size_t i = cap; i < buf.size(); i++) ASSERT_EQ(buf[i], 'Z') << "written past the capacity at " << i;
    }
    char small[8];
    char* p = small;
    // A failed write leaves p where it was, so a caller that goes on from p does not count partial
    // output.
    EXPECT_FALSE(j->write(0, p, small + sizeof(small)));
    EXPECT_EQ(p, small);
    // write_string adds no quotes and returns the length without the terminator, which still needs
    // room: the line feed becomes two characters, so the result is 4 long and fits in 5 bytes but
    // not in 4.
    EXPECT_EQ(json_io::write_string("a\nb", 3, small, 5), 4);
    EXPECT_STREQ(small, "a\\nb");
    EXPECT_EQ(json_io::write_string("a\nb", 3, small, 4), -1);
    // Needs 1 + 2 + 6 characters and a terminator, 10 bytes in all; the control character alone
    // takes 7 and fits below.
    EXPECT_EQ(json_io::write_string("a\"\x01", 3, small, 8), -1);
    EXPECT_EQ(json_io::write_string("\x1f", 1, small, 8), 6);
    EXPECT_STREQ(small, "\\u001f");
}

TEST(JsonWrite, FullTableRefusesAdds) {
    std::vector<char> buf(1 << 16);
    auto j = std::make_unique<json_io>(buf.data());
    const uint16_t root = j->add_array(JSON_ID_NONE, nullptr);
    // The array is itself an item, so the loop starts at 1 and adds JSON_MAX_ITEMS - 1 values.
    for (int i = 1; i < int(JSON_MAX_ITEMS); i++) ASSERT_NE(j->add_bool(root, nullptr, true), JSON_ID_NONE);
    EXPECT_EQ(j->item_count(), JSON_MAX_ITEMS);
    EXPECT_EQ(j->add_bool(root, nullptr, false), JSON_ID_NONE);
    EXPECT_EQ(j->add_object(root, nullptr), JSON_ID_NONE);
    char scratch[16];
    char* tmp = scratch;
    j->add_int(root, nullptr, 1, tmp);
    EXPECT_EQ(j->item_count(), JSON_MAX_ITEMS);
    EXPECT_EQ(j->item(0).count, JSON_MAX_ITEMS - 1);
    const size_t n = j->encode(buf.size());
    // Two brackets and five characters for each "true,", less the comma that the last value does
    // not have. Three values would give 2 + 15 - 1 = 16.
    EXPECT_EQ(n, 2 + 5 * (JSON_MAX_ITEMS - 1) - 1);
    // and our own output of a full table reads back
    auto r = std::make_unique<json_io>(buf.data());
    EXPECT_TRUE(r->read());
}

TEST(JsonWrite, WriteOneSubtree) {
    JsonDoc d(R"({"info":{"appobj":"sip~x","n":[1,2]},"other":1})");
    ASSERT_TRUE(d.read());
    char out[64];
    char* p = out;
    // write() covers the start item and what lies below it, so neither the name "info" nor the
    // member "other" appears.
    ASSERT_TRUE(d.io->write(d.io->get_object(0, "info"), p, out + sizeof(out)));
    EXPECT_EQ(std::string(out, p), R"({"appobj":"sip~x","n":[1,2]})");
}

TEST(JsonWriteDeath, UnnamedMemberOfAnObjectAsserts) {
    // In this style the child process runs the test again from its beginning up to the statement
    // that should die, instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<char> buf(64);
    auto j = std::make_unique<json_io>(buf.data());
    const uint16_t root = j->add_object(JSON_ID_NONE, nullptr);
    EXPECT_DEATH(j->add_string(root, nullptr, "x"), "json_io::add_string - item must have a name");
    EXPECT_DEATH(j->add_replace_string(JSON_ID_NONE, nullptr, "x"),
                 "json_io::add_replace_string - item must have a name");
    // The statements that die run in a child process, so j is still usable here. Elements of an
    // array have no name, so null is accepted.
    const uint16_t arr = j->add_array(root, "a");
    EXPECT_NE(j->add_string(arr, nullptr, "fine"), JSON_ID_NONE);
}

} // namespace

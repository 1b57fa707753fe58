#include "client/core/xml.h"
#include "tests/support/bytes_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct XmlDoc {
    explicit XmlDoc(const std::string& text, bool html = false) : text(text.begin(), text.end()) {
        this->text.push_back(0);
        io = std::make_unique<xml_io>(this->text.data(), false, html);
    }
    std::string encode() {
        std::vector<char> out(1 << 17);
        char* p = out.data();
        if (!io->write(io->get_first(XML_TYPE_TAG, XML_ID_NONE), p, out.data() + out.size())) return "<overflow>";
        return std::string(out.data(), p);
    }
    std::vector<char> text;
    std::unique_ptr<xml_io> io;
};

TEST(XmlRead, ExampleDocument) {
    XmlDoc d("<a x='1 &amp; 2'>hi<b/></a>");
    uint16_t consumed = 0;
    ASSERT_TRUE(d.io->read(false, &consumed));
    EXPECT_EQ(consumed, d.text.size() - 1);
    const xml_io& x = *d.io;
    ASSERT_EQ(x.item_count(), 5);
    struct Expect {
        uint8_t type;
        uint16_t count;
        uint16_t parent;
        const char* value;
    } expect[] = {
        {XML_TYPE_TAG, 4, XML_ID_NONE, "a"}, {XML_TYPE_ATTR_NAME, 1, 0, "x"}, {XML_TYPE_ATTR_VALUE, 5, 0, "1 & 2"},
        {XML_TYPE_CONTENT, 2, 0, "hi"},      {XML_TYPE_TAG, 0, 0, "b"},
    };
    for (uint16_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(x.item(i).type, expect[i].type);
        EXPECT_EQ(x.item(i).count, expect[i].count);
        EXPECT_EQ(x.item(i).parent, expect[i].parent);
        EXPECT_STREQ(x.item(i).value, expect[i].value);
    }
    EXPECT_EQ(x.get_tag(0, "b"), 4);
    EXPECT_EQ(x.get_tag(0, "c"), XML_ID_NONE);
    EXPECT_EQ(d.encode(), R"(<a x="1 &amp; 2">hi<b/></a>)");
}

TEST(XmlRead, HeadsetMessage) {
    XmlDoc d("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- sent by the service -->\n"
             "<CallStateResponse xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
             "  <ReturnCode>RC_SUCCESS</ReturnCode>\n  <Name>Anna &lt;Lee&gt;</Name>\n  <Empty></Empty>\n"
             "</CallStateResponse>\n");
    ASSERT_TRUE(d.io->read());
    const xml_io& x = *d.io;
    EXPECT_STREQ(x.item(0).value, "CallStateResponse");
    const uint16_t rc = x.get_tag(0, "ReturnCode");
    ASSERT_NE(rc, XML_ID_NONE);
    const uint16_t text = x.get_first(XML_TYPE_CONTENT, rc);
    ASSERT_NE(text, XML_ID_NONE);
    EXPECT_STREQ(x.item(text).value, "RC_SUCCESS");
    const uint16_t name = x.get_first(XML_TYPE_CONTENT, x.get_tag(0, "Name"));
    EXPECT_STREQ(x.item(name).value, "Anna &lt;Lee&gt;"); // text entities are decoded on request
    char decoded[32];
    EXPECT_EQ(xml_io::decode_entities(decoded, x.item(name).value, x.item(name).count), 10);
    EXPECT_STREQ(decoded, "Anna <Lee>");
    EXPECT_EQ(x.get_first(XML_TYPE_CONTENT, x.get_tag(0, "Empty")), XML_ID_NONE);
    std::vector<std::string> tags;
    for (uint16_t t = x.get_first(XML_TYPE_TAG, 0); t != XML_ID_NONE; t = x.get_next(XML_TYPE_TAG, 0, t))
        tags.push_back(x.item(t).value);
    EXPECT_EQ(tags, (std::vector<std::string>{"ReturnCode", "Name", "Empty"}));
}

TEST(XmlRead, TextBetweenTagsAndComments) {
    XmlDoc d("<a>one<!--c-->two<?pi x?>three <b/> four </a>");
    ASSERT_TRUE(d.io->read());
    std::vector<std::string> texts;
    for (uint16_t t = d.io->get_first(XML_TYPE_CONTENT, 0); t != XML_ID_NONE;
         t = d.io->get_next(XML_TYPE_CONTENT, 0, t))
        texts.push_back(d.io->item(t).value);
    // every text is terminated at its end, also in front of a comment or instruction
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three ", "four "}));
}

TEST(XmlRead, MalformedTextsFail) {
    const char* bad[] = {
        "<a></b>",             // end tag of another element
        "<a x=1/>",            // attribute without quotes
        "<a x = '1'/>",        // white space around '='
        "<a x='1/>",           // unterminated value
        "<a><!-- open </a>",   // ends inside a comment
        "<?xml version='1.0'", // ends inside an instruction
        "<a>text",             // no end tag
        "<a",                  // ends inside a tag
        "<a><b></a>",          // b not closed
        "",                    // nothing
        "</a>",                // only an end tag
        "<a x>",               // attribute without value
        "<a></a",              // unterminated end tag
    };
    for (const char* text : bad) {
        XmlDoc d(text);
        EXPECT_FALSE(d.io->read()) << text;
    }
    XmlDoc plain("plain <a/>");
    EXPECT_FALSE(plain.io->read());
    EXPECT_EQ(plain.io->item_count(), 1);
    EXPECT_EQ(plain.io->item(0).type, XML_TYPE_CONTENT);
    EXPECT_FALSE(plain.io->error());
}

TEST(XmlRead, EmptyEndTagAndFurtherNodes) {
    XmlDoc d("<a><b>x</></a><c/>");
    uint16_t consumed = 0;
    ASSERT_TRUE(d.io->read(false, &consumed));
    EXPECT_EQ(consumed, 14);
    EXPECT_EQ(d.io->item_count(), 3);
    ASSERT_TRUE(d.io->read(false, &consumed)); // appends the next top-level node
    EXPECT_EQ(consumed, 4);
    EXPECT_EQ(d.io->item_count(), 4);
    EXPECT_EQ(d.io->item(3).parent, XML_ID_NONE);
    EXPECT_FALSE(d.io->read()); // nothing left
    EXPECT_TRUE(d.io->error());
}

TEST(XmlRead, ItemLimitAndDeepNesting) {
    // 1 root + 4092 children = 4093 items
    XmlDoc fits("<r>" + kolt_test::Repeat("<i/>", 4092) + "</r>");
    ASSERT_TRUE(fits.io->read());
    EXPECT_EQ(fits.io->item_count(), XML_MAX_ITEMS);
    XmlDoc over("<r>" + kolt_test::Repeat("<i/>", 4093) + "</r>");
    EXPECT_FALSE(over.io->read());
    EXPECT_TRUE(over.io->error());
    EXPECT_LE(over.io->item_count(), XML_MAX_ITEMS);

    XmlDoc deep(kolt_test::Repeat("<d>", 4000) + kolt_test::Repeat("</d>", 4000));
    ASSERT_TRUE(deep.io->read());
    EXPECT_EQ(deep.io->item(0).count, 3999);
    EXPECT_EQ(deep.encode(), kolt_test::Repeat("<d>", 3999) + "<d/>" + kolt_test::Repeat("</d>", 3999));
    XmlDoc deeper(kolt_test::Repeat("<d>", 200000));
    EXPECT_FALSE(deeper.io->read());
}

TEST(XmlRead, AttributeEntitiesAndQuotes) {
    XmlDoc d(R"(<a s="it's" d='say "hi"' e="&lt;&#65;&#x42;&gt;"/>)");
    ASSERT_TRUE(d.io->read());
    EXPECT_STREQ(d.io->item(2).value, "it's");
    EXPECT_STREQ(d.io->item(4).value, "say \"hi\"");
    EXPECT_STREQ(d.io->item(6).value, "<AB>");
    EXPECT_EQ(d.io->item(6).count, 4);
    EXPECT_EQ(d.encode(), R"(<a s="it&apos;s" d="say &quot;hi&quot;" e="&lt;AB&gt;"/>)");
}

TEST(XmlEntities, Decoding) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"&#233;", "\xC3\xA9"},
        {"&#x1F600;", "."}, // beyond 16 bits
        {"&#xe9;&#x20AC;", "\xC3\xA9\xE2\x82\xAC"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"a&nbsp;b", "a\xC2\xA0"
                     "b"},
        {"x&bogus;y", "x&y"}, // unknown: only the '&' stays
        {"x&#12z;y", "x&y"},
        {"tail &amp", "tail "}, // open at the end: dropped
        {"&#99999999999999999999;", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[64];
        std::strcpy(buf, c.in);
        const uint16_t n = xml_io::decode_entities(buf, buf, uint16_t(std::strlen(buf)));
        EXPECT_EQ(std::string(buf, n), c.out);
        EXPECT_EQ(buf[n], 0);
    }
    char out[8];
    EXPECT_EQ(xml_io::decode_entities(out, "abc&lt;", 3), 3); // the length bounds the source
    EXPECT_STREQ(out, "abc");
}

TEST(XmlWrite, BuildAndEncode) {
    std::vector<char> buf(512);
    auto x = std::make_unique<xml_io>(buf.data());
    const uint16_t a = x->add_tag(XML_ID_NONE, "a");
    x->add_attrib(a, "x", "a<b");
    x->add_attrib(a, "skipped", nullptr);
    x->add_content(a, "z");
    EXPECT_EQ(x->encode(buf.size()), 19u);
    EXPECT_STREQ(buf.data(), R"(<a x="a&lt;b">z</a>)");

    auto y = std::make_unique<xml_io>(buf.data());
    const uint16_t msg = y->add_tag(XML_ID_NONE, "SetName");
    const uint16_t n = y->add_tag(msg, "Name");
    y->add_content_escaped(n, "<Tom & \"Jerry\">");
    const uint16_t raw = y->add_tag(msg, "Raw");
    y->add_content(raw, "<i>kept</i>");
    y->add_tag(msg, "Empty");
    const uint16_t cut = y->add_tag(msg, "Cut");
    y->add_content(cut, "abcdef", 2);
    y->encode(buf.size());
    EXPECT_STREQ(buf.data(), "<SetName><Name>&lt;Tom &amp; \"Jerry\"&gt;</Name><Raw><i>kept</i></Raw><Empty/>"
                             "<Cut>ab</Cut></SetName>");
    // the escaped text reads back as it was given
    std::vector<char> copy(buf.begin(), buf.end());
    auto r = std::make_unique<xml_io>(copy.data());
    ASSERT_TRUE(r->read());
    const xml_item& t = r->item(r->get_first(XML_TYPE_CONTENT, r->get_tag(0, "Name")));
    char decoded[64];
    xml_io::decode_entities(decoded, t.value, t.count);
    EXPECT_STREQ(decoded, "<Tom & \"Jerry\">");
}

TEST(XmlWrite, OutOfOrderAndFullTable) {
    std::vector<char> buf(1 << 16);
    auto x = std::make_unique<xml_io>(buf.data());
    const uint16_t r = x->add_tag(XML_ID_NONE, "r");
    const uint16_t a = x->add_tag(r, "a");
    x->add_tag(r, "b");
    EXPECT_EQ(x->add_content(a, "late"), 0);
    EXPECT_EQ(x->add_tag(XML_ID_NONE, "second"), 0);
    EXPECT_EQ(x->add_tag(1 /* the element a */ + 5, "bogus"), 0);
    while (x->item_count() < XML_MAX_ITEMS - 1) ASSERT_NE(x->add_tag(r, "i"), XML_ID_NONE);
    x->add_attrib(r, "late", "no"); // wrong place anyway
    const uint16_t last = x->add_tag(r, "i");
    EXPECT_EQ(last, XML_MAX_ITEMS - 1);
    EXPECT_EQ(x->add_tag(r, "over"), XML_ID_NONE);
    EXPECT_EQ(x->add_content(last, "over"), XML_ID_NONE);
    EXPECT_EQ(x->item_count(), XML_MAX_ITEMS);
    EXPECT_EQ(x->item(r).count, XML_MAX_ITEMS - 1);
    const unsigned n = x->encode(buf.size());
    ASSERT_GT(n, 0u);
    std::vector<char> copy(buf.begin(), buf.begin() + n + 1);
    auto back = std::make_unique<xml_io>(copy.data());
    EXPECT_TRUE(back->read());
    EXPECT_EQ(back->item_count(), XML_MAX_ITEMS);
}

TEST(XmlWrite, AttributeNeedsRoomForItsValue) {
    std::vector<char> buf(1 << 16);
    auto x = std::make_unique<xml_io>(buf.data());
    const uint16_t r = x->add_tag(XML_ID_NONE, "r");
    while (x->item_count() < XML_MAX_ITEMS - 2) x->add_tag(r, "i");
    const uint16_t e = x->add_tag(r, "e");
    x->add_attrib(e, "name", "value"); // only one slot is left
    EXPECT_EQ(x->item_count(), XML_MAX_ITEMS - 1);
    EXPECT_EQ(x->item(e).count, 0);
}

TEST(XmlWrite, EncodeReportsOverflow) {
    std::vector<char> buf(64, 'Z');
    auto x = std::make_unique<xml_io>(buf.data());
    const uint16_t a = x->add_tag(XML_ID_NONE, "a");
    x->add_attrib(a, "k", "v&");
    x->add_content_escaped(a, "<");
    const std::string text = R"(<a k="v&amp;">&lt;</a>)";
    for (size_t cap = 0; cap <= text.size() + 1; cap++) {
        SCOPED_TRACE(cap);
        std::fill(buf.begin(), buf.end(), 'Z');
        bool overflow = false;
        const unsigned n = x->encode(cap, &overflow);
        if (cap > text.size()) {
            EXPECT_EQ(n, text.size());
            EXPECT_FALSE(overflow);
            EXPECT_EQ(std::string(buf.data()), text);
        } else {
            EXPECT_EQ(n, 0u);
            EXPECT_TRUE(overflow);
        }
        for (size_t i = cap; i < buf.size(); i++) ASSERT_EQ(buf[i], 'Z') << i;
    }
}

TEST(XmlWrite, ShortFormOfB) {
    std::vector<char> buf(64);
    auto x = std::make_unique<xml_io>(buf.data(), true);
    const uint16_t p = x->add_tag(XML_ID_NONE, "p");
    x->add_tag(p, "b");
    x->add_tag(p, "br");
    x->encode(buf.size());
    EXPECT_STREQ(buf.data(), "<p><b></b><br/></p>");
}

TEST(XmlLookup, Namespaces) {
    XmlDoc d("<s:Env><s:Body/><Body id='plain'/><x:Head/></s:Env>");
    ASSERT_TRUE(d.io->read());
    const xml_io& x = *d.io;
    EXPECT_EQ(x.get_tag(0, nullptr), 1);
    EXPECT_EQ(x.get_tag(0, "Body"), 2);      // exact name only
    EXPECT_EQ(x.get_tag(0, "Body", ""), 1);  // any prefix
    EXPECT_EQ(x.get_tag(0, "Body", "s"), 1); // that prefix
    EXPECT_EQ(x.get_tag(0, "Head", "s"), XML_ID_NONE);
    EXPECT_EQ(x.get_tag(0, "Head", "x"), 5);
    EXPECT_EQ(x.get_tag(0, "s:Body"), 1);
    EXPECT_EQ(x.get_parent(5), 0);
    EXPECT_EQ(x.get_parent(0), XML_ID_NONE);
    EXPECT_EQ(x.get_first(XML_TYPE_TAG, 4000), XML_ID_NONE);
    EXPECT_EQ(x.get_first(XML_TYPE_TAG, 3), XML_ID_NONE); // an attribute has no children
}

TEST(XmlRead, HtmlVoidElements) {
    XmlDoc d("<p><BR><img src='x.png'><span>t</span></p>", true);
    ASSERT_TRUE(d.io->read());
    EXPECT_EQ(d.io->item(1).count, 0);
    EXPECT_STREQ(d.io->item(2).value, "img");
    EXPECT_EQ(d.io->item(2).count, 2);
    XmlDoc strict("<p><br></p>");
    EXPECT_FALSE(strict.io->read()); // without HTML mode br is open when </p> comes
}

TEST(XmlRead, ReferenceResolution) {
    XmlDoc d("<r><d id='t'>the text</d><u href='#t'/><e id='el'><k/></e><v href='#el'/><w href='#later'/>"
             "<l id='later'><m/></l></r>");
    ASSERT_TRUE(d.io->read(true));
    const xml_io& x = *d.io;
    const uint16_t u = x.get_tag(0, "u");
    const uint16_t text = x.get_first(XML_TYPE_CONTENT, u);
    ASSERT_NE(text, XML_ID_NONE);
    EXPECT_STREQ(x.item(text).value, "the text");
    // an element reference makes lookups walk the named element
    EXPECT_EQ(x.get_tag(x.get_tag(0, "v"), "k"), x.get_tag(x.get_tag(0, "e"), "k"));
    EXPECT_EQ(x.get_tag(x.get_tag(0, "w"), "m"), x.get_tag(x.get_tag(0, "l"), "m"));
    // without resolution nothing is added
    XmlDoc plain("<r><d id='t'>x</d><u href='#t'/></r>");
    ASSERT_TRUE(plain.io->read());
    EXPECT_EQ(plain.io->item_count(), 8);
}

} // namespace

// The shell's XML writer and reference decoder: documents as a table of cases, the table's limits, and
// the decoder's references (in place and into a second buffer).
#include <gtest/gtest.h>

#include <string>

#include "client/shell/bridge/ios_xml_io.h"

namespace ios_xml_io_test {

std::string Encoded(const IOSXmlIo& xml) {
    std::string out;
    xml.Encode(out);
    return out;
}

TEST(IOSXmlIo, DocumentsAreWrittenInOnePass) {
    struct Case {
        const char* what;
        void (*build)(IOSXmlIo&);
        const char* xml;
    } cases[] = {
        {"a root with one flag", [](IOSXmlIo& x) { x.AddAttribBool(x.AddTag(0xffff, "no-media-call"), "on", false); },
         R"(<no-media-call on="false"/>)"},
        {"values escaped, texts as text",
         [](IOSXmlIo& x) {
             const uint32_t t = x.AddTag(4095, "t");
             x.AddAttrib(t, "v", "a<b\"c'd&e>\n\r");
             x.AddContent(t, "x & y <z>");
         },
         R"(<t v="a&lt;b&quot;c&apos;d&amp;e&gt;&#xA;&#xD;">x &amp; y &lt;z&gt;</t>)"},
        {"an attribute without a name is left out",
         [](IOSXmlIo& x) {
             const uint32_t t = x.AddTag(4095, "t");
             x.AddAttrib(t, "", "gone");
             x.AddAttribInt(t, "n", -5);
         },
         R"(<t n="-5"/>)"},
        {"children, numbers and the outer tag's attribute after them",
         [](IOSXmlIo& x) {
             const uint32_t root = x.AddTag(0xffff, "r");
             const uint32_t a = x.AddTag(root, "a");
             x.AddAttribUnsigned(a, "u", 4294967295u);
             x.AddContent(a, "text");
             x.AddAttribString(root, "late", "yes");
             x.AddTag(root, "b");
         },
         R"(<r late="yes"><a u="4294967295">text</a><b/></r>)"},
        {"an empty table writes nothing", [](IOSXmlIo&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOSXmlIo xml;
        c.build(xml);
        EXPECT_EQ(Encoded(xml), c.xml);
    }
}

TEST(IOSXmlIo, ItemsGoOnlyWhereTheirParentsSubtreeEnds) {
    IOSXmlIo xml;
    const uint32_t root = xml.AddTag(0xffff, "r");
    const uint32_t a = xml.AddTag(root, "a");
    EXPECT_EQ(xml.AddTag(a, "inner"), 2u);
    const uint32_t b = xml.AddTag(root, "b");
    EXPECT_EQ(b, 3u);
    // a's subtree no longer ends at the end of the table
    EXPECT_EQ(xml.AddContent(a, "late"), 0u);
    EXPECT_EQ(xml.Size(), 4u);
    // a second root is refused too
    EXPECT_EQ(xml.AddTag(0xffff, "second"), 0u);
    EXPECT_EQ(xml.Item(root).Count(), 3u);
    EXPECT_EQ(xml.GetBase(a), root);
    EXPECT_EQ(xml.GetBase(root), IOSXmlIo::NO_PARENT);
    xml.SetComplete(b);
    EXPECT_EQ(xml.Item(b).Flags(), 1u);
    EXPECT_EQ(xml.Item(b).Type(), uint32_t(XmlContent::TAG));
    EXPECT_EQ(xml.Item(b).Base(), root);
    EXPECT_EQ(Encoded(xml), "<r><a><inner/></a><b/></r>");
    xml.Reset();
    EXPECT_EQ(xml.Size(), 0u);
    EXPECT_EQ(xml.Error(), 0);
    EXPECT_EQ(Encoded(xml), "");
}

// Counts and parents beyond their fields would spill into the neighbouring fields: such adds return 0.
TEST(IOSXmlIo, AddsBeyondTheFieldsAreRefused) {
    IOSXmlIo xml;
    const uint32_t root = xml.AddTag(0xffff, "r");
    // 8191 UTF-16 units fit; one more does not ("é" is one unit, "😀" two)
    EXPECT_NE(xml.AddContent(root, std::string(8190, 'x') + "é"), 0u);
    EXPECT_EQ(xml.AddContent(root, std::string(8190, 'x') + "😀"), 0u);
    EXPECT_EQ(xml.Item(1).Count(), 8191u);
    EXPECT_EQ(xml.Item(1).Type(), uint32_t(XmlContent::TEXT));
    // a root holds at most 8191 items and a table 4095
    for (uint32_t i = 2; i < IOSXmlIo::MAX_ITEMS; i++) ASSERT_EQ(xml.AddTag(root, "c"), i);
    EXPECT_EQ(xml.AddTag(root, "c"), 0u);
    EXPECT_EQ(xml.Size(), IOSXmlIo::MAX_ITEMS);
    EXPECT_EQ(xml.Item(root).Count(), IOSXmlIo::MAX_ITEMS - 1);
    EXPECT_EQ(xml.Item(root).Base(), IOSXmlIo::NO_PARENT);
    // the fields of a word stay apart whatever is set
    XmlContent item;
    item.SetDesc(9, 0x3fff, 9, 3, 0x1fff);
    EXPECT_EQ(item.Type(), 1u);
    EXPECT_EQ(item.Count(), 0x1fffu);
    EXPECT_EQ(item.Href(), 1u);
    EXPECT_EQ(item.Flags(), 1u);
    EXPECT_EQ(item.Base(), 0xfffu);
}

TEST(IOSXmlIo, ReferencesAreDecoded) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"caf&#xe9;", "caf\xc3\xa9"},
        {"&#65;&#x7f;&#x800;&#65535;", "A\x7f\xe0\xa0\x80\xef\xbf\xbf"},
        {"big &#65536; end", "big . end"},
        {"&lt;&gt;&amp;&quot;&apos;&nbsp;", "<>&\"'\xc2\xa0"},
        {"&copy; x", "& x"},
        {"a &amp b", "a &amp b"},
        {"tail &lt", "tail &lt"},
        // over six digits: "." (an integer read of any length would overflow)
        {"&#99999999999999999999;", "."},
        {"&#x0000000041;", "."},
        {"&#1234567;&#123456;", ".."},
        {"&#;&#x;&#12a;", "&&&"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string buffer(c.in.size() + 1, '\0');
        const size_t n = IOSXmlIo::XmlToStr(buffer.data(), c.in.data(), c.in.size());
        EXPECT_EQ(std::string(buffer.data(), n), c.out);
        EXPECT_EQ(buffer[n], '\0');
        EXPECT_LE(n, c.in.size());
        // in place
        std::string same = c.in + '\0';
        const size_t m = IOSXmlIo::XmlToStr(same.data(), same.data(), c.in.size());
        EXPECT_EQ(std::string(same.data(), m), c.out);
        EXPECT_EQ(xml_to_str(c.in), c.out);
    }
    // a NUL ends the input
    const char withNul[] = "ab\0&lt;";
    char out[sizeof(withNul)];
    EXPECT_EQ(IOSXmlIo::XmlToStr(out, withNul, sizeof(withNul) - 1), 2u);
    EXPECT_STREQ(out, "ab");
}

} // namespace ios_xml_io_test

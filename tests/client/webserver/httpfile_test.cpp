/*
 * Checks the registry that maps web paths to files in memory: constructing an httpfile registers
 * it, and httpfile_find and httpfile_next look names up. The registry is shared by the tests and
 * the embedded pages, so the tests that register files use a folder of their own, such as t1/ or
 * t2/.
 */
#include "client/webserver/httpfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

const uint8_t abc[] = {'a', 'b', 'c'};

TEST(HttpFile, RegistersWithTypeTagAndGzipMark) {
    httpfile plain("t1/page.htm", 0, 0, abc, 3);
    httpfile packed("t1/lib.js", 0, HTTPFILE_FLAG_GZIP | 0x1, abc, 3);
    EXPECT_EQ(httpfile_find("t1/page.htm"), &plain);
    EXPECT_EQ(plain.gzip, 0);
    EXPECT_EQ(packed.gzip, 1);
    EXPECT_EQ(plain.contentType, 274);
    EXPECT_EQ(packed.contentType, 272);
    // MD5 of "abc".
    EXPECT_STREQ(plain.etag, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(plain.GetData(), abc);
    EXPECT_EQ(plain.GetLength(), 3u);
}

TEST(HttpFile, LookupIgnoresTheQuery) {
    httpfile start("t2/start.htm", 0, 0, abc, 3);
    httpfile longer("t2/start.htmx", 0, 0, abc, 3);
    EXPECT_EQ(httpfile_find("t2/start.htm?lang=de"), &start);
    EXPECT_EQ(httpfile_find("t2/start.htm"), &start);
    // The name ends at the question mark, and a mere prefix of a registered name is no match.
    EXPECT_EQ(httpfile_find("t2/start.ht?x"), nullptr);
    EXPECT_EQ(httpfile_next("t2/start.htm"), &longer);
}

TEST(HttpFile, LaterRegistrationWinsAndTheReplacedOneLeavesTheTreeAlone) {
    auto first = std::make_unique<httpfile>("t3/config.js", 0, 0, abc, 3);
    httpfile second("t3/config.js", 0, 0, abc, 2);
    EXPECT_EQ(httpfile_find("t3/config.js"), &second);
    // The name belongs to the second object by now, so destroying the first must not remove it.
    first.reset();
    EXPECT_EQ(httpfile_find("t3/config.js"), &second);
}

TEST(HttpFile, ContentTypesByExtension) {
    // Extensions are matched with their case: page.htm is 274 above, but a.HTM falls back to 269.
    struct Case {
        const char* name;
        uint16_t type; // 0: not in the table, served as text (269)
    } cases[] = {
        {"a.html", 274},  {"a.css", 271}, {"a.xml", 270},    {"a.json", 273},    {"a.ttf", 266},
        {"a.woff2", 276}, {"a.mjs", 289}, {"a.tflite", 291}, {"a.opus-wb", 286}, {"a.svg", 275},
        {"noext", 0},     {"a.xyz", 0},   {"a.HTM", 0},
    };
    for (const Case& c : cases) {
        bool known = false;
        EXPECT_EQ(httpfile::ContentTypeOf(c.name, &known), c.type ? c.type : 269) << c.name;
        EXPECT_EQ(known, c.type != 0) << c.name;
    }
}

TEST(HttpFile, EmbeddedStartPageIsRegistered) {
    httpfile* start = httpfile_find("start.htm");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->gzip, 0);
    EXPECT_EQ(start->contentType, 274);
    EXPECT_GT(start->length, 0u);
    // Searching for text works only because the page is not packed, as checked above.
    EXPECT_NE(std::strstr(reinterpret_cast<const char*>(start->data), "<html"), nullptr);
}

} // namespace

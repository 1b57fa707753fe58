// The plug-in side's small decisions, as tables: redirect targets, answered byte ranges, the
// header-field walk.
#include <gtest/gtest.h>

#include <string>

#include "client/webserver/webserver_plugin_wire.h"
#include "client/webserver/webserver_redirect.h"
#include "client/webserver/webserver_static_file.h"

namespace {

// The target climbs one "../" for each folder of the request and then enters the version folder:
// /a/b/page.htm has two folders, which gives ../../1611053/a/b/page.htm. A leading folder of
// digits counts as another version and is replaced, not kept. The query is copied as it is, so its
// slashes add no climb.
TEST(PrefixedPathTarget, PagesMoveIntoTheVersionFolderRelativeToTheRequest) {
    struct Case {
        const char* resource;
        const char* target; // null: does not apply
    } cases[] = {
        {"/index.htm", "./1611053/index.htm"},
        {"/start.htm?lang=de&x=/y", "./1611053/start.htm?lang=de&x=/y"},
        {"/a/b/page.htm", "../../1611053/a/b/page.htm"},
        {"/9/start.html", "../1611053/start.html"},
        {"/9/START.HTM", "../1611053/START.HTM"},
        {"/9/app.js", nullptr},      // a file of another version stays
        {"/9.htm", nullptr},         // a version folder without a page in it
        {"/1611053/x.htm", nullptr}, // already there
        {"x.htm", nullptr},
        {"", nullptr},
        {"/", "./1611053/"},
    };
    for (const Case& c : cases) {
        std::string target;
        // 7 is the length of "1611053".
        bool applied = prefixed_path_target(c.resource, "1611053", 7, &target);
        EXPECT_EQ(applied, c.target != nullptr) << c.resource;
        // A row without a target holds null, which must not reach the string comparison.
        if (c.target && applied) {
            EXPECT_EQ(target, c.target) << c.resource;
        }
    }
}

// Here the last folder decides. In /a/9/x.js it is a version, so the target climbs out of it; in
// /a/b/x.js it is not, so the version folder goes below b.
TEST(PrefixedFileTarget, FilesMoveIntoTheVersionFolder) {
    struct Case {
        const char* resource;
        const char* target;
    } cases[] = {
        {"/x.js", "1611053/x.js"},
        {"/a/9/x.js", "../1611053/x.js"},
        {"/a/1611053/x.js", nullptr},
        {"/9/x.js", nullptr}, // no folder to leave
        {"/a/b/x.js?v=/9/", "1611053/x.js?v=/9/"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string target;
        bool applied = prefixed_file_target(c.resource, "1611053", &target);
        EXPECT_EQ(applied, c.target != nullptr) << c.resource;
        if (c.target && applied) {
            EXPECT_EQ(target, c.target) << c.resource;
        }
    }
}

// Type 1 is first to last, cut at the file's end: 0-1999 of 1000 gives 0-999. Type 2 runs from
// first to the end. Type 3 takes the last bytes, so 100 of 1000 gives 900-999.
TEST(StaticFileRange, RangesOfAThousandByteFile) {
    struct Case {
        int type;
        uint64_t first, last;
        uint64_t length;
        bool ok;
        uint64_t from, to;
    } cases[] = {
        {1, 0, 99, 1000, true, 0, 99},     {1, 0, 1999, 1000, true, 0, 999}, {1, 10, 5, 1000, false, 0, 0},
        {2, 900, 0, 1000, true, 900, 999}, {2, 1000, 0, 1000, false, 0, 0},  {3, 2000, 0, 1000, false, 0, 0},
        {3, 100, 0, 1000, true, 900, 999}, {3, 1000, 0, 1000, true, 0, 999}, {3, 0, 0, 1000, false, 0, 0},
        {1, 0, 0, 0, false, 0, 0},         {2, 0, 0, 0, false, 0, 0},        {3, 1, 0, 0, false, 0, 0},
        {1, 5, 5, 1000, true, 5, 5},       {7, 0, 9, 1000, false, 0, 0},
    };
    for (const Case& c : cases) {
        // No row expects 77, so an output that was never written shows up.
        uint64_t from = 77, to = 77;
        bool ok = static_file_range(c.type, c.first, c.last, c.length, &from, &to);
        EXPECT_EQ(ok, c.ok) << c.type << " " << c.first << "-" << c.last << " of " << c.length;
        if (ok && c.ok) {
            EXPECT_EQ(from, c.from);
            EXPECT_EQ(to, c.to);
        }
    }
}

TEST(HeaderFieldBlock, PairsInOrderAndACutPairLeftOut) {
    // The literal is split because \0 followed by 1 would be read as one octal escape.
    static const char block[] = "Content-Type\0text/plain\0Depth\0"
                                "1\0X\0";
    // The minus 1 drops the literal's own closing NUL, which would otherwise give X an empty value
    // and make a third pair.
    auto fields = ParseHeaderFields(block, sizeof(block) - 1);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_STREQ(fields[0].first, "Content-Type");
    EXPECT_STREQ(fields[0].second, "text/plain");
    EXPECT_STREQ(fields[1].first, "Depth");
    EXPECT_STREQ(fields[1].second, "1");
    EXPECT_TRUE(ParseHeaderFields(block, 0).empty());
    // A value without its NUL at the end of the block is not read past the block.
    EXPECT_EQ(ParseHeaderFields(block, 23).size(), 0u);
}

} // namespace

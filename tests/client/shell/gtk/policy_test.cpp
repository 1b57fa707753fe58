// The navigation decisions and the texts of the web windows, as tables.
#include <gtest/gtest.h>

#include "client/shell/gtk/web_policy.h"

using namespace webshell;

namespace {

// Checks the functions that decide what a web window does with links, responses, file names,
// console messages and blobs; they are called directly with texts, and no page is loaded. A
// navigation or response becomes a Decision of three parts: the policy given to the web view, the
// effect the shell carries out itself, and the text that effect works on. The tables compare the
// three parts separately, and the row's label appears in a failure. The PBX addresses used here
// have no scheme: a host, optionally followed by a port and a path.
const PbxAddresses kPbx = {std::string("pbx.example.com:8443/base"), std::nullopt, std::string("other.example.com"),
                           std::nullopt};

// One navigation and the decision expected for it. The values inside action are, in order: the
// address, whether a link was clicked, whether the target is an existing window (false means a new
// one), whether a download was asked for, and the address of the page shown now.
struct ActionRow {
    const char* what;
    NavigationAction action;
    Policy policy;
    Effect effect;
    const char* text;
};

// Scheme and host are compared without regard to case, but the text handed on keeps the spelling
// it came with, as "TEL:+4930123" shows. In the shell's own scheme a plus becomes a space and
// percent escapes are decoded as UTF-8, so "my%20app%C3%A4" ends in the two bytes c3 a4.
TEST(NavigationPolicyTest, ActionsByTable) {
    // An appclient address becomes a permalink only if host, port and path prefix fit a PBX
    // address and it has an app value: :8443/base/x/ fits, the default port or /other/ does not. A
    // clicked pdf is downloaded from an htm page or into a new window, but loads in place when the
    // current page is a pdf too.
    const ActionRow rows[] = {
        {"mailto",
         {"mailto:a@b.c", true, true, false, "http://h/x.htm"},
         Policy::Ignore,
         Effect::OpenDesktop,
         "mailto:a@b.c"},
        {"tel in capitals",
         {"TEL:+4930123", true, true, false, "http://h/x.htm"},
         Policy::Ignore,
         Effect::OpenDesktop,
         "TEL:+4930123"},
        {"sip", {"sip:x@y", false, true, false, ""}, Policy::Ignore, Effect::OpenDesktop, "sip:x@y"},
        {"browsehttps",
         {"com.quorvalinde.browsehttps:https://example.com/a?b=1", true, true, false, ""},
         Policy::Ignore,
         Effect::OpenBrowser,
         "https://example.com/a?b=1"},
        {"own scheme",
         {"com.quorvalinde.tabulo:open+my%20app%C3%A4", true, true, false, ""},
         Policy::Ignore,
         Effect::Permalink,
         "open my app\xc3\xa4"},
        {"appclient on the PBX, host in capitals",
         {"https://PBX.Example.COM:8443/base/x/appclient.htm?app=x", true, true, false, ""},
         Policy::Ignore,
         Effect::Permalink,
         "x"},
        {"appclient on the secondary",
         {"https://other.example.com/appclient.htm?app=%22y%22", false, true, false, ""},
         Policy::Ignore,
         Effect::Permalink,
         "y"},
        {"appclient elsewhere loads",
         {"https://else.example.com:8443/base/appclient.htm?app=x", true, true, false, ""},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"appclient on another port loads",
         {"https://pbx.example.com/base/appclient.htm?app=x", true, true, false, ""},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"appclient outside the path loads",
         {"https://pbx.example.com:8443/other/appclient.htm?app=x", true, true, false, ""},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"appclient without app loads",
         {"https://pbx.example.com:8443/base/appclient.htm?x=1", true, true, false, ""},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"pdf from an htm page",
         {"https://h/doc/report.pdf", true, true, false, "http://127.0.0.1/page.htm"},
         Policy::Ignore,
         Effect::DocumentDownload,
         "https://h/doc/report.pdf"},
        {"pdf from a pdf page",
         {"https://h/doc/report.pdf", true, true, false, "http://127.0.0.1/other.pdf"},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"pdf in a new window from a pdf page",
         {"https://h/doc/report.pdf", true, false, false, "http://127.0.0.1/o.pdf"},
         Policy::Ignore,
         Effect::DocumentDownload,
         "https://h/doc/report.pdf"},
        {"php loads",
         {"https://h/x.php", true, true, false, "http://127.0.0.1/page.htm"},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"no extension loads",
         {"https://h/x/y", true, true, false, "http://127.0.0.1/page.htm"},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"pdf not clicked loads",
         {"https://h/doc/report.pdf", false, true, false, "http://127.0.0.1/page.htm"},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"download asked",
         {"https://h/x.htm", false, true, true, ""},
         Policy::Ignore,
         Effect::DocumentDownload,
         "https://h/x.htm"},
        {"blob download asked, not a link",
         {"blob:https://h/1234", false, true, true, ""},
         Policy::Download,
         Effect::Nothing,
         ""},
        {"blob link",
         {"blob:https://h/1234", true, true, false, "https://h/x.htm"},
         Policy::Download,
         Effect::Nothing,
         ""},
        {"plain page", {"https://h/x.htm", true, true, false, "https://h/y.htm"}, Policy::Use, Effect::Nothing, ""},
    };
    for (const ActionRow& row : rows) {
        Decision d = DecideNavigationAction(row.action, kPbx);
        EXPECT_EQ(d.policy, row.policy) << row.what;
        EXPECT_EQ(d.effect, row.effect) << row.what;
        // For a Permalink the text is the app value without its surrounding quotes: %22y%22 gives
        // y.
        EXPECT_EQ(d.text, row.text) << row.what;
    }
}

// An attachment disposition wins even when the type could be shown, and its case does not matter.
// Without one, a type that cannot be shown is downloaded. A blob whose suggested name is "unknown"
// in any case is fetched through the page instead.
TEST(NavigationPolicyTest, ResponsesByTable) {
    struct Row {
        const char* what;
        // The values are, in order: the address, a flag, the content disposition, whether the type
        // can be shown, the suggested name and the MIME type.
        NavigationResponse response;
        Policy policy;
        Effect effect;
        const char* text;
    } rows[] = {
        {"attachment in capitals",
         {"https://h/a", true, std::string("ATTACHMENT; filename=x"), true, std::nullopt, "text/html"},
         Policy::Ignore,
         Effect::Attachment,
         "https://h/a"},
        {"inline",
         {"https://h/a", true, std::string("inline"), true, std::nullopt, "text/html"},
         Policy::Use,
         Effect::Nothing,
         ""},
        {"type not shown",
         {"https://h/a.bin", true, std::nullopt, false, std::nullopt, "application/x-thing"},
         Policy::Download,
         Effect::Nothing,
         ""},
        {"blob Unknown calendar",
         {"blob:https://h/1", false, std::nullopt, false, std::string("Unknown"), "text/calendar"},
         Policy::Ignore,
         Effect::BlobFetch,
         "Unknown.ics"},
        {"blob unknown other type",
         {"blob:https://h/1", false, std::nullopt, false, std::string("unknown"), "text/plain"},
         Policy::Ignore,
         Effect::BlobFetch,
         "unknown"},
    };
    for (const Row& row : rows) {
        Decision d = DecideResponse(row.response);
        EXPECT_EQ(d.policy, row.policy) << row.what;
        EXPECT_EQ(d.effect, row.effect) << row.what;
        // For a blob the text is the file name to save under: "Unknown" with text/calendar gains
        // .ics, while text/plain leaves the name as it was.
        EXPECT_EQ(d.text, row.text) << row.what;
    }
}

TEST(NavigationPolicyTest, QueryParsing) {
    // The first of two equal keys wins, so a is 1. Pairs without "=", with a second "=", or with a
    // broken escape are left out. Quotes are removed only as a pair: the single one in f stays. An
    // empty key is kept.
    auto q = ParseUrlQuery(std::string("a=1&a=2&b=%22q%22&c&d=1=2&e=%zz&f=%22&=x"));
    EXPECT_EQ(q["a"], "1");
    EXPECT_EQ(q["b"], "q");
    EXPECT_EQ(q.count("c"), 0u);
    EXPECT_EQ(q.count("d"), 0u);
    EXPECT_EQ(q.count("e"), 0u);
    EXPECT_EQ(q["f"], "\"");
    EXPECT_EQ(q[""], "x");
    // An address without a query gives an empty map.
    EXPECT_TRUE(ParseUrlQuery(std::nullopt).empty());
}

// A suggested name goes before the address. An .htm or .html added behind .pdf is removed, and a
// name without an extension gets .txt. Escapes are decoded before the last path component is
// taken; otherwise "..%2F..%2Fevil.sh" would count as one component. A leading dot becomes an
// underscore.
TEST(WebToolsTest, DocumentFileNames) {
    struct Row {
        Text suggested;
        const char* url;
        const char* name;
    } rows[] = {
        {std::string("report.pdf.htm"), "https://h/x", "report.pdf"},
        {std::string("report.pdf.HTML"), "https://h/x", "report.pdf"},
        {std::string("page.htm"), "https://h/x", "page.htm"},
        {std::string("README"), "https://h/x", "README.txt"},
        {std::nullopt, "https://h/dir/data", "data.txt"},
        {std::nullopt, "https://h/dir/a%20b.pdf", "a b.pdf"},
        // Only the last path component, and nothing hidden.
        {std::string("../../.config/autostart/x.desktop"), "https://h/x", "x.desktop"},
        {std::string(".bashrc"), "https://h/x", "_bashrc"},
        {std::nullopt, "https://h/dir/..%2F..%2Fevil.sh", "evil.sh"},
    };
    for (const Row& row : rows) EXPECT_EQ(DocumentFileName(row.suggested, row.url), row.name) << row.url;
}

// The body holds a level, a source in brackets and the message. The result keeps the file's last
// path component and the line number and drops the column: p.htm:4:9 becomes (p.htm,4). Sources
// that begin with log@ give a line only when the flag is set.
TEST(WebToolsTest, ConsoleLines) {
    struct Row {
        const char* body;
        bool flag;
        Text line;
    } rows[] = {
        {"3 (log@http://127.0.0.1:8/p.htm:4:9) a%bXc", true, std::string("(p.htm,4) a%bXc")},
        {"3 (log@http://127.0.0.1:8/p.htm:4:9) a%bXc", false, std::nullopt},
        {"0 (http://127.0.0.1:8080/js/app.js:12:3) ReferenceError: x", false,
         std::string("(app.js,12) ReferenceError: x")},
        {"1 (12:3) w", false, std::string("(,1 (12) w")},
        {"2 (nothing) i", false, std::string("(,) i")},
        {"2 no parenthesis", false, std::nullopt},
        {"", true, std::nullopt},
    };
    // The percent sign in a%bXc must come through unchanged, so the message may not be used as a
    // format string.
    for (const Row& row : rows) EXPECT_EQ(ConsoleLogLine(row.body, row.flag), row.line) << row.body;
}

TEST(WebToolsTest, BlobTexts) {
    // The text is type:name;data. The name is cut to its last path component, and the data may be
    // a whole data URL, of which the part after "base64," is decoded.
    auto ok = ParseBlobData("text/calendar:../../x/Unknown.ics;data:text/calendar;base64,QkVHSU46VkNBTEVOREFS");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "Unknown.ics");
    EXPECT_EQ(std::string(ok->data.begin(), ok->data.end()), "BEGIN:VCALENDAR");
    // Bare base64 without a data URL around it is accepted as well.
    auto plain = ParseBlobData("t:a.txt;YWI=");
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->data.begin(), plain->data.end()), "ab");
    EXPECT_FALSE(ParseBlobData("t:a.txt;data:x;base64,not base64!"));
    // YWJ has three characters, not a multiple of four, so the whole text is refused instead of
    // being decoded in part.
    EXPECT_FALSE(ParseBlobData("t:a.txt;data:x;base64,YWJ"));
    EXPECT_FALSE(ParseBlobData("no colon"));
    EXPECT_FALSE(ParseBlobData("t:no semicolon"));
}

TEST(WebToolsTest, PopupTitlesAndZoomSteps) {
    // The title is read only when an & follows it, so the same address without &x=1 gives an empty
    // title.
    EXPECT_EQ(PopupFromUrl("http://h/app.htm?title=My%20App&x=1").title, "My App");
    EXPECT_EQ(PopupFromUrl("http://h/app.htm?title=My%20App").title, "");
    EXPECT_EQ(PopupFromUrl("http://h/PhoneAppsharingWindow.htm?x").title, "Application Sharing -");
    // The two phone pages get fixed titles from their file names; the video page is also marked as
    // video.
    PopupKind video = PopupFromUrl("http://h/PhoneVideoWindow.htm?x");
    EXPECT_EQ(video.title, "Video -");
    EXPECT_TRUE(video.video);
    EXPECT_EQ(PopupFromUrl("http://h/other.htm").title, "");

    // A step is 0.05. At 2.0 zooming in gives nothing, and neither does zooming out at 0.5.
    auto in = ZoomStep(1.95, true);
    ASSERT_TRUE(in);
    EXPECT_NEAR(*in, 2.0f, 1e-6);
    EXPECT_FALSE(ZoomStep(2.0, true));
    EXPECT_FALSE(ZoomStep(0.5, false));
    // The limit is compared with the level before the step, so 1.96 still moves, to 2.01.
    EXPECT_NEAR(*ZoomStep(1.96, true), 2.01f, 1e-6);
}

TEST(WebToolsTest, BlobScriptKeepsValuesInTheirLiterals) {
    // The first value contains a quote that would end its JavaScript literal early if it were not
    // escaped. The second mixes a backslash, a quote and U+2028, a line separator that older
    // JavaScript does not allow raw inside a string.
    std::string script = BlobFetchScript("blob:x\");alert(1);//", "a\\\"b\u2028", "</script>");
    EXPECT_NE(script.find("\"blob:x\\\");alert(1);//\""), std::string::npos);
    EXPECT_NE(script.find("\"a\\\\\\\"b\\u2028\""), std::string::npos);
    EXPECT_EQ(script.find("</script>"), std::string::npos);
    // The script ends in null, so evaluating it gives a plain value.
    EXPECT_EQ(script.substr(script.size() - 6), "null;\n");
}

TEST(WebToolsTest, OriginTexts) {
    // The path and query are dropped; scheme, host and port remain, with a closing slash.
    EXPECT_EQ(OriginText("http://127.0.0.1:8080/start.htm?x"), "http://127.0.0.1:8080/");
    // A missing port is filled in from the scheme, 443 for https. The host keeps its case.
    EXPECT_EQ(OriginText("https://Host/x"), "https://Host:443/");
    EXPECT_FALSE(OriginText("about:blank"));
}

} // namespace

// The app proxy's readers of outside input on their own: request lines below the proxy path, length
// values, message framing, the list file and the manifest's object scan.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/appplatform/appproxy_http.h"

using namespace appproxy;

namespace {

struct LineCase {
    const char* line;
    bool tls, plainHttp;
    bool ok;
    const char* target = "";    // host and port
    const char* hostName = "";  // for names
    const char* address = "";   // for literals
    const char* rewritten = ""; // request line towards the server
    const char* path = "";      // request path
    const char* directory = ""; // server directory
    bool page = false;
};

const LineCase LINES[] = {
    {"GET /appproxy/ext/[::1]:8443/a/b.js HTTP/1.1", true, true, true, "[::1]:8443", "", "::1", "GET /a/b.js HTTP/1.1",
     "appproxy/ext/[::1]:8443/a/b.js", "/a/", true},
    {"GET /appproxy/ext/srv HTTP/1.1", true, true, true, "srv:443", "srv", "", "GET / HTTP/1.1", "appproxy/ext/srv",
     "/", false},
    {"GET /appproxy/ext/srv/ HTTP/1.1", false, false, true, "srv:80", "srv", "", "GET / HTTP/1.1", "appproxy/ext/srv/",
     "/", false},
    // port 80 counts as none in plain-HTTP mode, so TLS goes to 443
    {"GET /appproxy/ext/srv:80/x.htm?a=1 HTTP/1.1", true, true, true, "srv:443", "srv", "", "GET /x.htm?a=1 HTTP/1.1",
     "appproxy/ext/srv:80/x.htm", "/", true},
    {"GET /appproxy/ext/srv:80/x HTTP/1.1", false, false, true, "srv:80", "srv", "", "GET /x HTTP/1.1",
     "appproxy/ext/srv:80/x", "/", false},
    {"GET /appproxy/ext/10.0.0.1:8080/app/1234/i.css HTTP/1.1", true, true, true, "10.0.0.1:8080", "", "10.0.0.1",
     "GET /app/1234/i.css HTTP/1.1", "appproxy/ext/10.0.0.1:8080/app/1234/i.css", "/app/1234/", true},
    // an unbracketed IPv6 literal gets its brackets in the target
    {"GET /appproxy/ext/fe80::1/x HTTP/1.1", true, true, true, "[fe80::1]:443", "", "fe80::1", "GET /x HTTP/1.1",
     "appproxy/ext/fe80::1/x", "/", false},
    // a name with digits and dots that is not a dotted quad stays a name
    {"GET /appproxy/ext/1.2.3/x HTTP/1.1", true, true, true, "1.2.3:443", "1.2.3", "", "GET /x HTTP/1.1",
     "appproxy/ext/1.2.3/x", "/", false},
    {"POST /appproxy/ext/srv?q=1&b HTTP/1.1", true, true, true, "srv:443", "srv", "", "POST /?q=1&b HTTP/1.1",
     "appproxy/ext/srv", "/", false},
    // refused: no server, odd characters, ports out of range, broken brackets
    {"GET /appproxy/ext/ HTTP/1.1", true, true, false},
    {"GET /appproxy/ext HTTP/1.1", true, true, false},
    {"GET /appproxy/ext/a@b/x HTTP/1.1", true, true, false},
    {"GET /appproxy/ext/srv:0/x HTTP/1.1", true, true, false},
    {"GET /appproxy/ext/srv:65536/x HTTP/1.1", true, true, false},
    {"GET /appproxy/ext/srv:/x HTTP/1.1", true, true, false},
    {"GET /appproxy/ext/[::1/x HTTP/1.1", true, true, false},
    {"GET /appproxy/ext/[zz]/x HTTP/1.1", true, true, false},
    {"GET", true, true, false},
};

} // namespace

TEST(AppProxyHttp, RequestLines) {
    for (const LineCase& c : LINES) {
        SCOPED_TRACE(c.line);
        RequestTarget t;
        bool ok = parse_request_line(c.line, "/appproxy", c.tls, c.plainHttp, &t);
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        EXPECT_EQ(t.target, c.target);
        EXPECT_EQ(t.hostName, c.hostName);
        EXPECT_EQ(t.address, c.address);
        EXPECT_EQ(t.ipLiteral, *c.address != 0);
        EXPECT_EQ(t.requestLine, c.rewritten);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.serverDirectory, c.directory);
        EXPECT_EQ(t.page, c.page);
        EXPECT_EQ(t.path.substr(t.serverOffset, t.server.size()), t.server);
    }
}

TEST(AppProxyHttp, RequestLineDetails) {
    RequestTarget t;
    ASSERT_TRUE(parse_request_line("GET /appproxy/ext/srv:8443/d/f.png?v=1&w=2&no-cache HTTP/1.1", "/appproxy", true,
                                   true, &t));
    EXPECT_TRUE(t.get);
    EXPECT_EQ(t.query, "?v=1&w=2&no-cache");
    EXPECT_EQ(t.shortQuery, "?v=1&...");
    EXPECT_EQ(t.portPart, ":8443");
    EXPECT_EQ(t.Port(), 8443);
    EXPECT_EQ(t.ServerPath(), "d/f.png");
    // a proxy on a deeper path skips one segment more
    ASSERT_TRUE(parse_request_line("HEAD /x/appproxy/ext/srv/f HTTP/1.1", "/x/appproxy", true, true, &t));
    EXPECT_TRUE(t.head);
    EXPECT_EQ(t.target, "srv:443");
    EXPECT_EQ(t.requestLine, "HEAD /f HTTP/1.1");
}

TEST(AppProxyHttp, ContentLengthIsDecimalOnly) {
    struct {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"10", true, 10},
        {"0", true, 0},
        {" 42 ", true, 42},
        {"7, 7", true, 7},
        {"4294967295", true, 4294967295u},
        {"010", false, 0},
        {"0x10", false, 0},
        {"", false, 0},
        {"1 2", false, 0},
        {"7, 8", false, 0},
        {"-1", false, 0},
        {"4294967296", false, 0},
        {"12a", false, 0},
        {"+5", false, 0},
        {"00", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t v = 99;
        EXPECT_EQ(parse_content_length(c.text, &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

namespace {

// The payload of a body fed in pieces of the given size; error and consumed count reported.
struct Fed {
    std::string payload;
    size_t consumed = 0;
    bool complete = false;
    BodyCounter::Error error = BodyCounter::Error::None;
};

Fed feed_chunked(const std::string& wire, size_t piece) {
    BodyCounter b;
    b.SetChunked();
    Fed f;
    for (size_t i = 0; i < wire.size() && !b.Complete() && b.Failed() == BodyCounter::Error::None; i += piece) {
        std::string part = wire.substr(i, piece);
        f.consumed += b.Feed(part.data(), part.size(), [&](const char* d, size_t n) { f.payload.append(d, n); });
    }
    f.complete = b.Complete();
    f.error = b.Failed();
    return f;
}

} // namespace

TEST(AppProxyHttp, ChunksInAnyPieces) {
    const std::string wire = "5\r\nhello\r\nA;ext=1\r\n0123456789\r\n0\r\n\r\nNEXT";
    for (size_t piece : {1u, 2u, 3u, 7u, 100u}) {
        SCOPED_TRACE(piece);
        Fed f = feed_chunked(wire, piece);
        EXPECT_TRUE(f.complete);
        EXPECT_EQ(f.payload, "hello0123456789");
        // the bytes behind the body are not its own
        EXPECT_EQ(f.consumed, wire.size() - 4);
    }
}

TEST(AppProxyHttp, BrokenChunksFail) {
    struct {
        const char* wire;
        BodyCounter::Error error;
    } cases[] = {
        {"zz\r\n", BodyCounter::Error::ChunkSize},           {"\r\n", BodyCounter::Error::ChunkSize},
        {"5 x\r\nhello\r\n", BodyCounter::Error::ChunkSize}, {"1000000000000000\r\n", BodyCounter::Error::ChunkSize},
        {"5\r\nhelloXY\r\n", BodyCounter::Error::ChunkEnd},  {"0\r\nTrailer: x\r\n\r\n", BodyCounter::Error::LastChunk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        Fed f = feed_chunked(c.wire, 1);
        EXPECT_FALSE(f.complete);
        EXPECT_EQ(f.error, c.error);
    }
    // a size line that never ends is refused once it is longer than a line may be
    Fed f = feed_chunked(std::string(2000, 'a'), 100);
    EXPECT_EQ(f.error, BodyCounter::Error::ChunkSize);
}

TEST(AppProxyHttp, LengthAndUntilClose) {
    BodyCounter b;
    b.SetLength(5);
    EXPECT_EQ(b.Feed("abc", 3), 3u);
    EXPECT_EQ(b.Remaining(), 2u);
    EXPECT_EQ(b.Feed("defgh", 5), 2u);
    EXPECT_TRUE(b.Complete());
    b.SetUntilClose();
    EXPECT_EQ(b.Feed("abc", 3), 3u);
    EXPECT_FALSE(b.Complete());
    b.SetNone();
    EXPECT_TRUE(b.Complete());
    EXPECT_EQ(b.Feed("abc", 3), 0u);
}

TEST(AppProxyHttp, LinesAcrossBuffers) {
    LineReader r;
    std::vector<std::string> lines;
    auto take = [&](std::string_view l) {
        lines.emplace_back(l);
        return !l.empty();
    };
    std::string longLine(1500, 'x');
    std::string wire = "GET / HTTP/1.1\r\nX-Long: " + longLine + "\r\nA: b\n\r\nbody";
    size_t used = 0;
    for (size_t i = 0; i < wire.size(); i += 300) {
        std::string part = wire.substr(i, 300);
        size_t n = r.Feed(part.data(), part.size(), take);
        used += n;
        if (n < part.size()) break;
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "X-Long: " + longLine); // whole, for forwarding
    EXPECT_EQ(lines[2], "A: b");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(wire.substr(used), "body");
}

TEST(AppProxyHttp, ListFileRoundTrip) {
    ListFile list;
    list.manifests = {"appproxy/ext/srv!1/app/1234/index.htm", "q\"uote\\back\nline"};
    list.redirects = {"appproxy/ext/srv/pics/7/a.png"};
    for (int i = 0; i < 5000; i++) list.cacheables.push_back("appproxy/ext/srv/api/k" + std::to_string(i));
    std::string text = write_list_file(list);
    EXPECT_GT(text.size(), 60000u); // no fixed size any more
    ListFile back;
    ASSERT_TRUE(parse_list_file(text, &back));
    EXPECT_EQ(back.manifests, list.manifests);
    EXPECT_EQ(back.redirects, list.redirects);
    EXPECT_EQ(back.cacheables, list.cacheables);
}

TEST(AppProxyHttp, ListFileRefusals) {
    ListFile l;
    EXPECT_TRUE(parse_list_file(" {\"x\":[\"a\"],\"manifests\":[\"\\u00e4\\ud83d\\ude00\"]} ", &l));
    ASSERT_EQ(l.manifests.size(), 1u);
    EXPECT_EQ(l.manifests[0], "\xc3\xa4\xf0\x9f\x98\x80");
    for (const char* bad : {"", "{", "{\"manifests\":[\"a\"]", "{\"manifests\":[1]}", "{\"manifests\":\"a\"}",
                            "{\"manifests\":[\"a\"]} x", "{\"manifests\":[\"\\u0000\"]}",
                            "{\"manifests\":[\"\\ud800\"]}", "[]", "{\"manifests\":[\"a\nb\"]}"}) {
        SCOPED_TRACE(bad);
        ListFile out;
        out.manifests = {"kept"};
        EXPECT_FALSE(parse_list_file(bad, &out));
        EXPECT_EQ(out.manifests, std::vector<std::string>{"kept"});
    }
}

TEST(AppProxyHttp, ManifestObjectExtent) {
    EXPECT_EQ(json_object_extent(" {\"files\":[\"a.js\"]} rest"), 19u);
    EXPECT_EQ(json_object_extent("{\"a\":{\"b\":\"}\"}}x"), 15u);
    EXPECT_EQ(json_object_extent("{\"a\":\"\\\"}\"}"), 11u);
    EXPECT_EQ(json_object_extent("{\"a\":1"), 0u);    // not closed
    EXPECT_EQ(json_object_extent("} {\"a\":1}"), 0u); // closes before it opens
    EXPECT_EQ(json_object_extent(""), 0u);
}

TEST(AppProxyHttp, ContentTypes) {
    EXPECT_STREQ(content_type_of("a/b/x.HTML"), "text/html");
    EXPECT_STREQ(content_type_of("lib.mjs"), "text/javascript");
    EXPECT_STREQ(content_type_of("model.tflite"), "application/octet-stream");
    EXPECT_STREQ(content_type_of("p.jfif"), "image/jpeg");
    EXPECT_STREQ(content_type_of("s.xlsb"), "application/vnd.ms-excel");
    EXPECT_STREQ(content_type_of("noext"), "text/plain");
    EXPECT_STREQ(content_type_of("x.unknown"), "text/plain");
    EXPECT_STREQ(extension_of("IMAGE/PNG"), "png");
    EXPECT_STREQ(extension_of("video/mpeg"), "mp4");
    EXPECT_STREQ(extension_of("application/x-whatever"), "txt");
    EXPECT_TRUE(page_name("a/b.CSS"));
    EXPECT_FALSE(page_name("a.js/b"));
}

TEST(AppProxyHttp, HeaderHelpers) {
    EXPECT_TRUE(header_is("Content-Length: 5", "content-length:"));
    EXPECT_FALSE(header_is("Content-Lengthy: 5", "content-length:"));
    EXPECT_EQ(header_value("Host:  a:1 ", 5), "a:1");
    EXPECT_TRUE(contains_nocase("Upgrade: WebSocket", "websocket"));
    EXPECT_TRUE(ends_with_nocase("a/B.PnG", ".png"));
    EXPECT_EQ(json_quote("a\"b\\c\x01"), "\"a\\\"b\\\\c\\u0001\"");
}

namespace {

ResponseHead read_head(const std::vector<std::string>& lines, bool plainScheme = true) {
    ResponseHead h("127.0.0.1:10008", "/appproxy", plainScheme);
    for (const std::string& l : lines)
        if (!h.Line(l)) break;
    return h;
}

} // namespace

TEST(AppProxyHttp, AnswerHeadLocations) {
    struct {
        const char* line;
        bool plain;
        const char* out;
    } cases[] = {
        {"Location: https://srv/x", true, "Location: http://127.0.0.1:10008/appproxy/ext/srv/x"},
        {"Location: https://srv/x", false, "Location: https://127.0.0.1:10008/appproxy/ext/srv/x"},
        {"location:wss://srv:8443/ws", true, "location:ws://127.0.0.1:10008/appproxy/ext/srv:8443/ws"},
        {"Location: http://srv/x", true, "Location: http://127.0.0.1:10008/appproxy/ext/srv/x"},
        // already an address of the proxy (any case): not prefixed twice
        {"Location: https://127.0.0.1:10008/APPPROXY/ext/srv/x", true,
         "Location: http://127.0.0.1:10008/APPPROXY/ext/srv/x"},
        {"Location: ../1234/x.png", true, "Location: ../1234/x.png"},
        {"Location: ftp://srv/x", true, "Location: ftp://srv/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ResponseHead h = read_head({"HTTP/1.1 302 Found", c.line, ""}, c.plain);
        EXPECT_EQ(h.out, std::string("HTTP/1.1 302 Found\r\n") + c.out + "\r\n");
        EXPECT_TRUE(h.complete);
    }
}

TEST(AppProxyHttp, AnswerHeadFields) {
    ResponseHead h =
        read_head({"HTTP/1.1 200 OK", "Content-Length: 12", "Content-Type: text/html", "Cache-Control: max-age=9",
                   "Content-Encoding: gzip", "Connection: close", "Upgrade: websocket", ""});
    EXPECT_EQ(h.status, 200u);
    EXPECT_TRUE(h.lengthSeen);
    EXPECT_EQ(h.length, 12u);
    EXPECT_EQ(h.contentType, "text/html");
    EXPECT_EQ(h.contentEncoding, "gzip");
    EXPECT_TRUE(h.connectionClose);
    EXPECT_TRUE(h.hasCacheControl);
    EXPECT_EQ(h.cacheControl, "max-age=9");
    EXPECT_FALSE(h.websocketAccepted); // only with 101
    EXPECT_EQ(h.out.find("Cache-Control"), std::string::npos);
    EXPECT_FALSE(h.Malformed());
    EXPECT_TRUE(read_head({"HTTP/1.1 101 Switching", "upgrade: WebSocket", ""}).websocketAccepted);

    // framings the two ends could read differently
    EXPECT_TRUE(read_head({"HTTP/1.1 200 OK", "Content-Length: 010", ""}).Malformed());
    EXPECT_TRUE(read_head({"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 6", ""}).Malformed());
    EXPECT_TRUE(read_head({"HTTP/1.1 200 OK", "Content-Length: 5", "Transfer-Encoding: chunked", ""}).Malformed());
    EXPECT_FALSE(read_head({"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 5", ""}).Malformed());
    // no status line
    ResponseHead bad = read_head({"HTTX/1.1 200 OK", ""});
    EXPECT_TRUE(bad.Malformed());
    EXPECT_FALSE(bad.complete);
    EXPECT_TRUE(read_head({"HTTP/1.1 20 OK", ""}).Malformed());
}

TEST(AppProxyHttp, ManifestFiles) {
    std::vector<ManifestEntry> files;
    std::string page =
        "<html><!-- quorvalinde.manifest {\"v\":{\"x\":\"}\"},\"files\":[\"a.js\",\"lib.js|gzip|text/javascript|"
        "more\",\"x.css||\",\"d/e.htm|br\"]} --></html>";
    ASSERT_TRUE(manifest_files(page, &files));
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "a.js");
    EXPECT_EQ(files[1].encoding, "gzip");
    EXPECT_EQ(files[1].type, "text/javascript");
    EXPECT_EQ(files[2].name, "x.css");
    EXPECT_EQ(files[2].encoding, "");
    EXPECT_EQ(files[2].type, "");
    EXPECT_EQ(files[3].encoding, "br");
    EXPECT_TRUE(page_has_marker(page));

    for (std::string none : {std::string("no marker {\"files\":[\"a\"]}"),
                             std::string("quorvalinde.manifest {\"files\":[\"a\"]"),  // not closed
                             std::string("quorvalinde.manifest {\"files\":\"a\"}"),   // not a list
                             std::string("quorvalinde.manifest {\"files\":[1,2]} x"), // no texts: empty list
                             std::string(9990, ' ') + "quorvalinde.manifest {\"files\":[\"a\"]}"}) {
        SCOPED_TRACE(none.substr(0, 60));
        std::vector<ManifestEntry> out;
        manifest_files(none, &out);
        EXPECT_TRUE(out.empty());
    }
    // the marker must lie within the first 999 bytes of its line
    EXPECT_FALSE(page_has_marker(std::string(1000, 'x') + "quorvalinde.manifest"));
    EXPECT_TRUE(page_has_marker(std::string(1000, 'x') + "\nquorvalinde.manifest"));
}

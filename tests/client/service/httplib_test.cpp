#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/service/httplib.h"
#include "tests/support/stderr_capture.h"

using namespace HTTPLib;

namespace {

size_t feed(HTTPParser& p, const std::string& text, UHTTPParser* user = nullptr) {
    return p.ParseData(text.data(), text.size(), user);
}

// Feeds the text and returns what the trace sink got meanwhile.
std::string feed_traced(HTTPParser& p, const std::string& text) {
    StderrCapture capture;
    feed(p, text);
    return capture.Stop();
}

std::string field(const HTTPParser& p, const char* name, size_t i = 0) {
    auto* e = p.Fields().Find(name);
    return e && i < e->values.size() ? e->values[i] : "(none)";
}

TEST(HTTPParser, OneByteAtATime) {
    const std::string request = "GET /index.htm?a=1 HTTP/1.1\r\nHost: example\r\nX-Long:  value  \r\n\r\nBODY";
    size_t headerEnd = request.find("\r\n\r\n") + 4;
    HTTPParser p;
    for (size_t i = 0; i < headerEnd; i++) {
        size_t consumed = p.ParseData(&request[i], 1);
        EXPECT_EQ(consumed, 1u) << "byte " << i;
        if (i + 1 < headerEnd) {
            ASSERT_EQ(p.result, HTTP_PARSE_MORE_DATA) << "byte " << i;
        }
    }
    EXPECT_EQ(p.result, HTTP_PARSE_COMPLETE);
    EXPECT_EQ(p.method, HTTP_GET);
    EXPECT_STREQ(p.target, "/index.htm?a=1");
    EXPECT_STREQ(p.query, "a=1");
    EXPECT_EQ(p.version, 0x0101);
    EXPECT_STREQ(p.host, "example");
    EXPECT_EQ(field(p, "x-long"), "value  "); // leading blanks go, trailing ones stay
}

TEST(HTTPParser, WholeRequestReportsWhereTheBodyStarts) {
    const std::string request = "POST /x HTTP/1.0\r\nContent-Length: 4\r\n\r\nBODY";
    HTTPParser p;
    EXPECT_EQ(feed(p, request), request.size() - 4);
    EXPECT_EQ(p.result, HTTP_PARSE_COMPLETE);
    EXPECT_EQ(p.contentLength, 4u);
    EXPECT_EQ(p.version, 0x0100);
    // the next message on the connection starts afresh
    EXPECT_EQ(feed(p, "GET / HTTP/1.1\r\n\r\n"), 18u);
    EXPECT_EQ(p.result, HTTP_PARSE_COMPLETE);
    EXPECT_EQ(p.contentLength, 0u);
    EXPECT_EQ(p.method, HTTP_GET);
}

TEST(HTTPParser, FirstLineLimit) {
    // 16000 bytes with the CR
    std::string line = "GET /?" + std::string(16000 - 6 - 10, 'a') + " HTTP/1.1\r";
    ASSERT_EQ(line.size(), 16000u);
    HTTPParser ok;
    feed(ok, line + "\n\r\n");
    EXPECT_EQ(ok.result, HTTP_PARSE_COMPLETE);

    std::string longer = "GET /?" + std::string(16001 - 6 - 10, 'a') + " HTTP/1.1\r";
    HTTPParser failed;
    std::string trace = feed_traced(failed, longer + "\n\r\n");
    EXPECT_EQ(failed.result, HTTP_PARSE_ERROR);
    EXPECT_EQ(failed.Status().code, 400u);
    EXPECT_NE(trace.find("line to long (16001 bytes)"), std::string::npos) << trace;
}

TEST(HTTPParser, TargetLimitGives414) {
    for (size_t length : {7999u, 8000u}) {
        HTTPParser p;
        std::string target = "/" + std::string(length - 1, 'x');
        feed(p, "GET " + target + "?" + std::string(3000, 'q') + " HTTP/1.1\r\n\r\n");
        if (length == 7999) {
            EXPECT_EQ(p.result, HTTP_PARSE_COMPLETE);
            EXPECT_EQ(std::strlen(p.query), 3000u);
        } else {
            EXPECT_EQ(p.result, HTTP_PARSE_ERROR);
            EXPECT_STREQ(p.Status().text, "414 URI Too Long");
        }
    }
}

TEST(HTTPParser, RequestLineFailures) {
    struct Case {
        const char* line;
        const char* trace;
    } cases[] = {
        {"GET / HTTP/1.1 ", "expected HTTP version number not found"},
        {"GET / HTTP/1", "expected HTTP version number not found"},
        {"GET / HTTP/0.9", "HTTP version number missmatch (0.9)"},
        {"PATCH / HTTP/1.1", "unknown HTTP method PATCH / HTTP/1.1"},
        {"GET / HTTX/1.1", "expected \"HTTPx.x\", but found \"HTTX/1.1\""},
        {"GET / HTTP-1.1", "Missing '/'"},
        {"GET / HTTP/1-1", "expected \"HTTP/x.x\", but found \"HTTP/1-1\""},
        {"GET /", "Missing HTTP version part of request line."},
        {"GET x HTTP/1.1", "invalid request target in \"GET x HTTP/1.1\""},
        {"HTTP/1.1", "Unknown HTTP result code (0)"},
        {"HTTP/1", "Unknown HTTP result code (0)"},
    };
    for (const Case& c : cases) {
        HTTPParser p;
        std::string trace = feed_traced(p, std::string(c.line) + "\r\n\r\n");
        EXPECT_EQ(p.result, HTTP_PARSE_ERROR) << c.line;
        EXPECT_EQ(p.Status().code, 400u) << c.line;
        EXPECT_EQ(p.method, 0u) << c.line;
        EXPECT_NE(trace.find(c.trace), std::string::npos) << c.line << " traced: " << trace;
    }
}

TEST(HTTPParser, AllSixteenMethodsParse) {
    for (uint32_t m = HTTP_GET; m <= HTTP_SYSCLIENT; m++) {
        HTTPParser p;
        feed(p, std::string(http_method_text(m)) + " / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(p.method, m) << http_method_text(m);
    }
    EXPECT_STREQ(http_method_text(HTTP_PATCH), "PATCH");
    EXPECT_STREQ(http_method_text(18), "NONE");
    EXPECT_STREQ(http_method_text(0), "NONE");
}

TEST(HTTPParser, StatusLines) {
    struct Case {
        const char* line;
        uint32_t code;
        const char* text;
    } cases[] = {
        {"HTTP/1.1 200 Whatever", 200, "200 OK"},         {"HTTP/1.1 299 Odd", 299, "299 Odd"},
        {"HTTP/1.0 404 Gone away", 404, "404 Not Found"}, {"HTTP/1.1 700 Beyond", 700, "700 Beyond"},
        {"HTTP/1.1 101", 101, "101 Switching Protocols"},
    };
    for (const Case& c : cases) {
        HTTPParser p;
        feed(p, std::string(c.line) + "\r\n\r\n");
        ASSERT_EQ(p.result, HTTP_PARSE_COMPLETE) << c.line;
        EXPECT_EQ(p.Status().code, c.code) << c.line;
        EXPECT_STREQ(p.Status().text, c.text) << c.line;
        EXPECT_EQ(p.method, 0u);
    }
    HTTPParser p;
    feed(p, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(p.version, 0x0100);
}

TEST(HTTPParser, ShortStatusLineReadsNothingPastItsEnd) {
    // Each is a heap block of exactly its size, so the sanitizer sees a read beyond it.
    for (const char* text : {"HTTP/", "HTTP/1", "HTTP/1.1", "HTTP/1.1 "}) {
        std::string line = std::string(text) + "\r\n";
        std::unique_ptr<char[]> block(new char[line.size()]);
        std::memcpy(block.get(), line.data(), line.size());
        HTTPParser p;
        StderrCapture quiet;
        p.ParseData(block.get(), line.size());
        EXPECT_EQ(p.result, HTTP_PARSE_ERROR) << text;
    }
}

TEST(HTTPParser, LineEndings) {
    HTTPParser bareLf;
    EXPECT_NE(feed_traced(bareLf, "GET / HTTP/1.1\r\nHost: x\n\r\n").find("HTTPParser missing \\r at end of a line"),
              std::string::npos);
    EXPECT_EQ(bareLf.result, HTTP_PARSE_ERROR);

    HTTPParser firstLine;
    EXPECT_NE(feed_traced(firstLine, "GET / HTTP/1.1\n\r\n").find("missing \\r before that"), std::string::npos);

    HTTPParser leadingLf;
    EXPECT_NE(feed_traced(leadingLf, "GET / HTTP/1.1\r\n\n").find("HTTPParser found \\n at the begin of a line"),
              std::string::npos);

    HTTPParser malformed;
    EXPECT_NE(feed_traced(malformed, "GET / HTTP/1.1\r\n: x\r\n\r\n").find("malformed field line"), std::string::npos);
    EXPECT_EQ(malformed.Status().code, 400u);
}

// Control bytes where a reader could take them for line ends or echo them: refused, and the
// request keeps its method so that the server answers it.
TEST(HTTPParser, ControlBytesInRequests) {
    struct Case {
        std::string request;
        const char* trace;
    } cases[] = {
        {"GET / HTTP/1.1\r\nX-A: a\rX-B: b\r\n\r\n", "bare \\r inside a field line"},
        {"GET / HTTP/1.1\r\nX-A\r: a\r\n\r\n", "bare \\r inside a field line"},
        {"GET /a\rb HTTP/1.1\r\n\r\n", "control character 0x0d in the request target"},
        {"GET /a?x=\x01 HTTP/1.1\r\n\r\n", "control character 0x01 in the request target"},
        {"GET /a\tb HTTP/1.1\r\n\r\n", "control character 0x09 in the request target"},
        {"GET /a\x7f HTTP/1.1\r\n\r\n", "control character 0x7f in the request target"},
    };
    for (const Case& c : cases) {
        HTTPParser p;
        std::string trace = feed_traced(p, c.request);
        EXPECT_EQ(p.result, HTTP_PARSE_ERROR) << c.trace;
        EXPECT_EQ(p.Status().code, 400u) << c.trace;
        EXPECT_EQ(p.method, HTTP_GET) << c.trace;
        EXPECT_NE(trace.find(c.trace), std::string::npos) << "traced: " << trace;
    }
    // Fed in pieces that split the line between the CR and what follows it.
    HTTPParser pieces;
    StderrCapture quiet;
    feed(pieces, "GET / HTTP/1.1\r\nX-A: a\r");
    EXPECT_EQ(pieces.result, HTTP_PARSE_MORE_DATA);
    feed(pieces, "X\r\n\r\n");
    EXPECT_EQ(pieces.result, HTTP_PARSE_ERROR);
    // A response's fields stay as they were read.
    HTTPParser response;
    feed(response, "HTTP/1.1 200 OK\r\nX-A: a\rb\r\n\r\n");
    EXPECT_EQ(response.result, HTTP_PARSE_COMPLETE);
}

TEST(HTTPParser, FieldSectionIsBounded) {
    std::string many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 100; i++) many += "X-" + std::to_string(i) + ": v\r\n";
    HTTPParser hundred;
    feed(hundred, many + "\r\n");
    EXPECT_EQ(hundred.result, HTTP_PARSE_COMPLETE);
    HTTPParser more;
    StderrCapture quiet;
    feed(more, many + "X-100: v\r\n\r\n");
    EXPECT_EQ(more.result, HTTP_PARSE_ERROR);
    EXPECT_EQ(more.Status().code, 400u);

    // 64 KiB of field lines, line ends included, still pass; one byte more does not.
    std::string head = "GET / HTTP/1.1\r\n";
    std::string fill = "X: " + std::string(65536 - 2 - 3 - 2, 'a') + "\r\n";
    ASSERT_EQ(fill.size() + 2, 65536u);
    HTTPParser full;
    feed(full, head + fill + "\r\n");
    EXPECT_EQ(full.result, HTTP_PARSE_COMPLETE);
    HTTPParser over;
    // fed in pieces, so the limit holds for partial lines too
    feed(over, head);
    std::string bigger = "X: " + std::string(65536, 'a');
    for (size_t i = 0; i < bigger.size() && over.result == HTTP_PARSE_MORE_DATA; i += 1000)
        over.ParseData(bigger.data() + i, std::min<size_t>(1000, bigger.size() - i));
    EXPECT_EQ(over.result, HTTP_PARSE_ERROR);
}

// How the body of a message is framed.
TEST(HTTPParser, BodyFraming) {
    struct Case {
        const char* fields;
        bool request;
        uint32_t result;
        bool chunked;
        bool untilClose;
        uint64_t length;
    } cases[] = {
        {"Transfer-Encoding: chunked", true, HTTP_PARSE_COMPLETE, true, false, 0},
        {"Transfer-Encoding: gzip, chunked", true, HTTP_PARSE_COMPLETE, true, false, 0},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: Chunked", true, HTTP_PARSE_COMPLETE, true, false, 0},
        {"Transfer-Encoding: chunked, gzip", true, HTTP_PARSE_ERROR, false, false, 0},
        {"Transfer-Encoding: gzip", true, HTTP_PARSE_ERROR, false, false, 0},
        {"Transfer-Encoding: chunked, gzip", false, HTTP_PARSE_COMPLETE, false, true, 0},
        {"Transfer-Encoding: gzip", false, HTTP_PARSE_COMPLETE, false, true, 0},
        {"Content-Length: 12", true, HTTP_PARSE_COMPLETE, false, false, 12},
        {"Content-Length: 12\r\nContent-Length: 12", true, HTTP_PARSE_COMPLETE, false, false, 12},
        {"Content-Length: 12, 12", false, HTTP_PARSE_COMPLETE, false, false, 12},
        {"Content-Length: 12\r\nContent-Length: 13", true, HTTP_PARSE_ERROR, false, false, 0},
        {"Content-Length: 12, 13", false, HTTP_PARSE_ERROR, false, false, 0},
        {"Content-Length: 12abc", true, HTTP_PARSE_ERROR, false, false, 0},
        {"Content-Length: -1", false, HTTP_PARSE_ERROR, false, false, 0},
        {"Content-Length: ", false, HTTP_PARSE_ERROR, false, false, 0},
        {"Content-Length: 18446744073709551615", false, HTTP_PARSE_COMPLETE, false, false, UINT64_MAX},
        {"Content-Length: 18446744073709551616", false, HTTP_PARSE_ERROR, false, false, 0},
        {"Content-Length: 99999999999999999999999", true, HTTP_PARSE_ERROR, false, false, 0},
        // Both framings in a request: a smuggled second request behind the chunked body.
        {"Content-Length: 5\r\nTransfer-Encoding: chunked", true, HTTP_PARSE_ERROR, false, false, 0},
        {"Transfer-Encoding: chunked\r\nContent-Length: 0", true, HTTP_PARSE_ERROR, false, false, 0},
        // A response's Transfer-Encoding overrides its Content-Length.
        {"Content-Length: 5\r\nTransfer-Encoding: chunked", false, HTTP_PARSE_COMPLETE, true, false, 5},
    };
    for (const Case& c : cases) {
        HTTPParser p;
        StderrCapture quiet;
        feed(p, std::string(c.request ? "POST /x HTTP/1.1" : "HTTP/1.1 200 OK") + "\r\n" + c.fields + "\r\n\r\n");
        quiet.Stop();
        EXPECT_EQ(p.result, c.result) << c.fields;
        if (c.result != HTTP_PARSE_COMPLETE) {
            EXPECT_EQ(p.Status().code, 400u) << c.fields;
            continue;
        }
        EXPECT_EQ(p.IsChunked(), c.chunked) << c.fields;
        EXPECT_EQ(p.ReadUntilClose(), c.untilClose) << c.fields;
        EXPECT_EQ(p.contentLength, c.length) << c.fields;
    }
    HTTPParser gzip;
    feed(gzip, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n");
    EXPECT_EQ(gzip.transferGzip, 1u);
}

TEST(HTTPParser, KnownFields) {
    HTTPParser p;
    feed(p, "GET /chat HTTP/1.1\r\n"
            "Connection: keep-alive, Upgrade\r\n"
            "Upgrade: WebSocket\r\n"
            "Accept-Encoding: deflate, GZIP\r\n"
            "Sec-WebSocket-Key: abc==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: chat\r\n"
            "Origin: http://o\r\n"
            "Cookie: a=b\r\n"
            "Content-Type: text/plain\r\n"
            "If-None-Match: \"tag-1\"\r\n"
            "\r\n");
    ASSERT_EQ(p.result, HTTP_PARSE_COMPLETE);
    EXPECT_EQ(p.connection, HTTP_CONNECTION_KEEP_ALIVE | HTTP_CONNECTION_UPGRADE);
    EXPECT_EQ(p.upgradeWebsocket, 1u);
    EXPECT_EQ(p.acceptGzip, 1u);
    EXPECT_STREQ(p.websocketKey, "abc==");
    EXPECT_EQ(p.websocketVersion, 13);
    EXPECT_STREQ(p.websocketProtocol, "chat");
    EXPECT_STREQ(p.origin, "http://o");
    EXPECT_STREQ(p.cookie, "a=b");
    EXPECT_STREQ(p.contentType, "text/plain");
    EXPECT_STREQ(p.entityTag, "tag-1");
    EXPECT_EQ(field(p, "if-none-match"), "\"tag-1\""); // the field itself as received
}

TEST(HTTPParser, Ranges) {
    HTTPParser p;
    feed(p, "GET / HTTP/1.1\r\nRange: bytes=0-99,200-\r\n\r\n");
    ASSERT_EQ(p.rangeCount, 2u);
    EXPECT_EQ(p.firstRange->type, HTTPRange::CLOSED);
    EXPECT_EQ(p.firstRange->first, 0u);
    EXPECT_EQ(p.firstRange->last, 99u);
    EXPECT_EQ(p.firstRange->next->type, HTTPRange::OPEN);
    EXPECT_EQ(p.firstRange->next->first, 200u);
    EXPECT_EQ(p.firstRange->next->last, 0u);
    EXPECT_EQ(p.lastRange, p.firstRange->next);

    HTTPParser suffix;
    feed(suffix, "GET / HTTP/1.1\r\nRange: bytes=-500\r\n\r\n");
    ASSERT_EQ(suffix.rangeCount, 1u);
    EXPECT_EQ(suffix.firstRange->type, HTTPRange::SUFFIX);
    EXPECT_EQ(suffix.firstRange->first, 500u);

    HTTPParser comma;
    StderrCapture quiet;
    feed(comma, "GET / HTTP/1.1\r\nRange: bytes=0-99,\r\n\r\n");
    quiet.Stop();
    EXPECT_EQ(comma.result, HTTP_PARSE_ERROR);

    for (const char* ignored : {"items=0-5", "Bytes=0-5", "bytes=5", "bytes=0-5,7", "bytes=a-5", "bytes=0-5,x-"}) {
        HTTPParser q;
        feed(q, std::string("GET / HTTP/1.1\r\nRange: ") + ignored + "\r\n\r\n");
        EXPECT_EQ(q.result, HTTP_PARSE_COMPLETE) << ignored;
        EXPECT_EQ(q.rangeCount, 0u) << ignored;
        EXPECT_EQ(q.firstRange, nullptr) << ignored;
    }
}

TEST(HTTPParser, RepeatedNamesShareOneElement) {
    HTTPParser p;
    feed(p, "GET / HTTP/1.1\r\nAccept: a\r\nHost: h\r\nAccept: b\r\naccept: c\r\n\r\n");
    auto* e = p.Fields().Find("ACCEPT");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count(), 3u);
    EXPECT_STREQ(e->name, "Accept");
    // newest name first: Host was first seen after Accept
    EXPECT_STREQ(p.Fields().First()->name, "Host");

    char* copy = nullptr;
    uint64_t size = 0;
    p.CopyFieldsToNewBuffer(&copy, &size);
    std::string expected("Host\0h\0Accept\0a, b, c\0", 22);
    EXPECT_EQ(std::string(copy, size), expected);
    std::free(copy);

    HTTPParser none;
    feed(none, "GET / HTTP/1.1\r\n\r\n");
    none.CopyFieldsToNewBuffer(&copy, &size);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(size, 0u);
}

class Refuser : public UHTTPParser {
public:
    bool HTTPParserRequestLine(HTTPParser* p) override {
        seenMethod = p->method;
        return false;
    }
    uint32_t seenMethod = 0;
};

TEST(HTTPParser, UserCanStopAfterTheRequestLine) {
    Refuser user;
    HTTPParser p;
    const std::string request = "PUT /a HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(feed(p, request, &user), std::string("PUT /a HTTP/1.1\r\n").size());
    EXPECT_EQ(p.result, HTTP_PARSE_STOPPED);
    EXPECT_EQ(user.seenMethod, HTTP_PUT);
}

TEST(HTTPParser, NormalizeRequestTarget) {
    struct Case {
        const char* target;
        const char* normal;
    } cases[] = {
        {"/a/./b/../c/", "/a/c/"},
        {"/../x?y=1", "/x?y=1"},
        {"/a//b", "/a//b"},
        {"/a/b/../../../", "/"},
        {"/a/..", "/"},
        {"/a/b/..", "/a/"},
        {"/a/.", "/a/"},
        {"/%2e%2e/x", "/x"},
        {"/a/%2E%2e/%2e/b", "/b"},
        {"/a/%2F../b", "/a/%2F../b"},
        {"/a/%2F/../b", "/a/b"},
        {"/a%2Fb/../c", "/c"},
        {"/%7euser/%41", "/~user/A"},
        {"/x?q=/../y", "/x?q=/../y"},
        {"/.hidden/x", "/.hidden/x"},
        {"/a/..b/c", "/a/..b/c"},
        {"*", "*"},
        {"http://h/a/../b", "http://h/a/../b"},
        {"/%zz/%2", "/%zz/%2"},
    };
    for (const Case& c : cases) {
        HTTPParser p;
        feed(p, std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n");
        ASSERT_EQ(p.result, HTTP_PARSE_COMPLETE) << c.target;
        p.NormalizeRequestTarget();
        EXPECT_STREQ(p.target, c.normal) << c.target;
        const char* q = std::strchr(c.normal, '?');
        if (q)
            EXPECT_STREQ(p.query, q + 1) << c.target;
        else
            EXPECT_EQ(p.query, nullptr) << c.target;
    }
}

TEST(HTTPHEader, ResponseAndFields) {
    HTTPHEader h;
    h.Init();
    h.SetHTTPVersion(1, 1);
    h.SetHTTPResultCode(*HTTPResultCode::Find(404));
    EXPECT_EQ(std::string(h.buffer, h.length), "HTTP/1.1 404 Not Found\r\n\r\n");
    h.AddContentRange(0, 99, UINT64_MAX);
    h.AddContentType("text/html");
    h.AddContentEncodingGzip(1);
    h.AddContentEncodingGzip(0);
    h.AddEtag("e1");
    h.AddUpgradeWebsocket(1);
    h.AddSecWebSocketAccept("k=");
    h.AddField("X-A", "b");
    EXPECT_EQ(std::string(h.buffer, h.length), "HTTP/1.1 404 Not Found\r\n"
                                               "Accept-Ranges: bytes\r\n"
                                               "Content-Range: bytes 0-99/*\r\n"
                                               "Content-Length: 100\r\n"
                                               "Content-Type: text/html\r\n"
                                               "Content-Encoding: gzip\r\n"
                                               "Etag: \"e1\"\r\n"
                                               "Upgrade: websocket\r\n"
                                               "Sec-WebSocket-Accept: k=\r\n"
                                               "X-A: b\r\n"
                                               "\r\n");
    // a new response in the same buffer keeps the version
    h.SetHTTPResult("200 OK");
    h.AddContentRange(5, 9, 100);
    EXPECT_EQ(std::string(h.buffer, h.length),
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 5-9/100\r\nContent-Length: 5\r\n\r\n");
}

TEST(HTTPHEader, RequestLineAndGrowth) {
    HTTPHEader h;
    h.Init();
    h.SetRequestLine(HTTP_PATCH, "/a");
    EXPECT_EQ(std::string(h.buffer, h.length), "PATCH /a HTTP/1.1\r\n\r\n");
    h.SetRequestLine(99, "/b");
    EXPECT_EQ(std::string(h.buffer, h.length), "NONE /b HTTP/1.1\r\n\r\n");
    std::string big(3000, 'v');
    h.AddField("Big", big.c_str());
    EXPECT_EQ(h.capacity % 512, 0u);
    EXPECT_GE(h.capacity, h.length);
    EXPECT_EQ(std::string(h.buffer, h.length), "NONE /b HTTP/1.1\r\nBig: " + big + "\r\n\r\n");
    // the result parses back
    HTTPParser p;
    StderrCapture quiet;
    p.ParseData(h.buffer, h.length);
    EXPECT_EQ(p.result, HTTP_PARSE_ERROR); // NONE is no method
}

TEST(HTTPHEader, EmptyResultAsserts) {
    EXPECT_DEATH(
        {
            HTTPHEader h;
            h.Init();
            h.SetHTTPResult("");
        },
        "empty string not allowed");
}

TEST(HTTPResultCode, Table) {
    size_t count = 0;
    const HTTPResultCode* table = HTTPResultCode::Table(&count);
    EXPECT_EQ(count, 63u);
    for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(std::to_string(table[i].code) + " ", std::string(table[i].text, 4));
        EXPECT_EQ(std::strlen(table[i].text), table[i].length);
        EXPECT_EQ(HTTPResultCode::Find(table[i].code), &table[i]);
    }
    for (uint32_t missing : {306u, 419u, 420u, 427u, 430u, 432u, 450u, 0u, 600u})
        EXPECT_EQ(HTTPResultCode::Find(missing), nullptr) << missing;
    EXPECT_STREQ(HTTPResultCode::Find(102)->text, "102 Processing");
    EXPECT_STREQ(HTTPResultCode::Find(103)->text, "103 Early Hints");

    HTTPResultCode owned;
    owned.SetOwned(299, "299 Odd", 7);
    HTTPResultCode copy = owned;
    EXPECT_NE(copy.text, owned.text);
    EXPECT_STREQ(copy.text, "299 Odd");
    HTTPResultCode moved = std::move(copy);
    EXPECT_STREQ(moved.text, "299 Odd");
    EXPECT_EQ(copy.isStatic, 1);
    EXPECT_STREQ(copy.text, "");
    HTTPResultCode shared = *HTTPResultCode::Find(200);
    EXPECT_EQ(shared.text, HTTPResultCode::Find(200)->text);
}

} // namespace

// Any bytes as the heads and bodies the app proxy reads: a browser's request head below the proxy
// path, a server's answer head with its locations, and message bodies by length or in chunks, each
// cut into reads of varying size. Every reader stays within what it was given.
//
// Input: a mode byte (bit 0: a server's answer, else a browser's request; bit 1: plain-HTTP mode;
// bit 2: the body is chunked), then the stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/appplatform/appproxy_http.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    appproxy::LineReader lines;
    appproxy::RequestTarget target;
    appproxy::ResponseHead answer("127.0.0.1:10008", "/appproxy", mode & 2);
    bool first = true;
    bool ended = false;
    size_t at = 0;
    // reads of 1 to 64 bytes, chosen by the stream itself
    while (at < stream.size() && !ended) {
        size_t take = std::min<size_t>(stream.size() - at, static_cast<size_t>(stream[at] & 63) + 1);
        std::string_view part = stream.substr(at, take);
        size_t used = lines.Feed(part.data(), part.size(), [&](std::string_view line) {
            check(line.find('\n') == std::string_view::npos);
            if (mode & 1) return answer.Line(line);
            if (first) {
                first = false;
                if (appproxy::parse_request_line(line, "/appproxy", mode & 2, mode & 2, &target)) {
                    check(!target.server.empty());
                    check(target.path.compare(target.serverOffset, target.server.size(), target.server) == 0);
                    check(target.requestLine.find('\n') == std::string::npos);
                    check(target.Port() != 0);
                }
                return true;
            }
            uint32_t length;
            if (appproxy::header_is(line, "content-length:"))
                appproxy::parse_content_length(appproxy::header_value(line, 15), &length);
            return !line.empty();
        });
        check(used <= part.size());
        at += used;
        if (used < part.size() || lines.Overflow()) ended = true;
    }
    if (mode & 1) {
        // what goes on is whole lines
        check(answer.out.empty() || answer.out.size() >= 2);
        if (answer.out.size() >= 2) check(answer.out.compare(answer.out.size() - 2, 2, "\r\n") == 0);
    }
    // the rest as a body
    appproxy::BodyCounter body;
    if (mode & 4)
        body.SetChunked();
    else
        body.SetLength(stream.size() / 2);
    size_t payload = 0, consumed = 0;
    while (at < stream.size() && !body.Complete() && body.Failed() == appproxy::BodyCounter::Error::None) {
        size_t take = std::min<size_t>(stream.size() - at, static_cast<size_t>(stream[at] & 31) + 1);
        size_t n = body.Feed(stream.data() + at, take, [&](const char* p, size_t k) {
            check(p >= stream.data() && p + k <= stream.data() + stream.size());
            payload += k;
        });
        check(n <= take);
        consumed += n;
        if (n < take) break;
        at += n;
    }
    check(payload <= consumed);
    return 0;
}

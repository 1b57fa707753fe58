// Requests parsed per second: our HTTP parser beside http-parser, on a 500-byte request with ten
// fields. Our parser is fed the whole request and read like the webserver reads it; http-parser
// runs with callbacks that note where the target and the fields lie.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <http_parser.h>

#include "client/service/httplib.h"

namespace {

std::string request() {
    std::string r = "GET /client/apps/phone/index.htm?lang=en&build=123456 HTTP/1.1\r\n"
                    "Host: 127.0.0.1:10008\r\n"
                    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15\r\n"
                    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                    "Accept-Language: en-US,en;q=0.9\r\n"
                    "Accept-Encoding: gzip, deflate\r\n"
                    "Connection: keep-alive\r\n"
                    "Cookie: session=0123456789abcdef0123456789abcdef\r\n"
                    "If-None-Match: \"5f2b1c-1a2b\"\r\n"
                    "Referer: http://127.0.0.1:10008/client/start.htm\r\n";
    std::string last = "X-Padding: ";
    // The room left for padding is 500 less the 461 bytes so far, the 11 of the field name and the
    // 4 of the closing CRLF pair, so 24 letters. The subtraction is unsigned: if the text above
    // grows past 485 bytes, it wraps to a huge count and the string constructor throws.
    size_t room = 500 - r.size() - last.size() - 4;
    r += last + std::string(room, 'p') + "\r\n\r\n";
    return r;
}

void BM_HTTPParser(benchmark::State& state) {
    const std::string r = request();
    // One parser object serves all iterations, so ParseData has to begin a new message after a
    // finished one; the check on result and n covers that too.
    HTTPLib::HTTPParser p;
    size_t fields = 0;
    for (auto _ : state) {
        size_t n = p.ParseData(r.data(), r.size());
        if (p.result != HTTPLib::HTTP_PARSE_COMPLETE || n != r.size()) state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(p.target);
        // Walking the list makes reading the fields part of the measured work, ten per request.
        for (auto* e = p.Fields().First(); e; e = e->next) fields++;
    }
    benchmark::DoNotOptimize(fields);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.size()));
}
BENCHMARK(BM_HTTPParser);

struct Marks {
    const char* url = nullptr;
    size_t fields = 0;
    bool complete = false;
};

void BM_HttpParserC(benchmark::State& state) {
    const std::string r = request();
    // The struct starts uninitialised; the init call clears all callbacks, so http-parser skips
    // those not set below.
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    // A callback without captures converts to the plain function pointer the C library wants, so
    // its state has to travel through p->data. A nonzero return here would stop the parse.
    settings.on_url = [](http_parser* p, const char* at, size_t) {
        static_cast<Marks*>(p->data)->url = at;
        return 0;
    };
    settings.on_header_field = [](http_parser* p, const char*, size_t) {
        static_cast<Marks*>(p->data)->fields++;
        return 0;
    };
    settings.on_headers_complete = [](http_parser* p) {
        static_cast<Marks*>(p->data)->complete = true;
        return 0;
    };
    Marks marks;
    for (auto _ : state) {
        http_parser p;
        http_parser_init(&p, HTTP_REQUEST);
        p.data = &marks;
        // Cleared each time, or one earlier success would hide a later request whose headers never
        // completed.
        marks.complete = false;
        size_t n = http_parser_execute(&p, &settings, r.data(), r.size());
        if (!marks.complete || n != r.size()) state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(marks.url);
    }
    benchmark::DoNotOptimize(marks.fields);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.size()));
}
BENCHMARK(BM_HttpParserC);

} // namespace

BENCHMARK_MAIN();

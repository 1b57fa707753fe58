// The own formatting engine against the C library's snprintf on typical trace lines, address
// parsing against inet_pton, and Base64 against OpenSSL's EVP_EncodeBlock.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "client/core/base64.h"
#include "client/core/format.h"
#include "client/core/ipaddr.h"

namespace {

// Conversions both formatters share, as in the socket and client trace lines.
const char trace_format[] = "HTTPClient(%08x,%08x)::Connect %s:%u state=%i sent=%llu flags=%x";

void BM_TraceLine_Own(benchmark::State& state) {
    char line[10000];
    unsigned n = 0;
    for (auto _ : state) {
        int len = str::snprintf(line, sizeof(line), trace_format, 0x12345678u, 0x9abcdef0u, "pbx.example.com", 443u,
                                int(n & 7), 123456789ull + n, 0x40u);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(line);
        n++;
    }
}
BENCHMARK(BM_TraceLine_Own);

void BM_TraceLine_Snprintf(benchmark::State& state) {
    char line[10000];
    unsigned n = 0;
    for (auto _ : state) {
        int len = std::snprintf(line, sizeof(line), trace_format, 0x12345678u, 0x9abcdef0u, "pbx.example.com", 443u,
                                int(n & 7), 123456789ull + n, 0x40u);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(line);
        n++;
    }
}
BENCHMARK(BM_TraceLine_Snprintf);

// A short text line with one string and one number, the most frequent shape.
void BM_ShortLine_Own(benchmark::State& state) {
    char line[256];
    for (auto _ : state) {
        int len = str::snprintf(line, sizeof(line), "Signaling::Register %s result=%i", "user@example.com", -3);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_ShortLine_Own);

void BM_ShortLine_Snprintf(benchmark::State& state) {
    char line[256];
    for (auto _ : state) {
        int len = std::snprintf(line, sizeof(line), "Signaling::Register %s result=%i", "user@example.com", -3);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_ShortLine_Snprintf);

// An address in a line: the own "%a" against inet_ntop followed by snprintf.
void BM_AddressLine_Own(benchmark::State& state) {
    IPaddr a = IPaddr::from_str("2001:db8:85a3::8a2e:370:7334");
    char line[256];
    for (auto _ : state) {
        int len = str::snprintf(line, sizeof(line), "UDPSocket::Send to %#a:%u len=%u", &a, 5060u, 1200u);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_AddressLine_Own);

void BM_AddressLine_InetNtopSnprintf(benchmark::State& state) {
    uint8_t a[16];
    inet_pton(AF_INET6, "2001:db8:85a3::8a2e:370:7334", a);
    char line[256];
    for (auto _ : state) {
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, a, text, sizeof(text));
        int len = std::snprintf(line, sizeof(line), "UDPSocket::Send to [%s]:%u len=%u", text, 5060u, 1200u);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_AddressLine_InetNtopSnprintf);

const char* const v4_text = "192.168.178.20";
const char* const v6_text = "2001:db8:85a3::8a2e:370:7334";

void BM_ParseIPv4_FromStr(benchmark::State& state) {
    for (auto _ : state) {
        const char* end;
        IPaddr a = IPaddr::from_str(v4_text, &end);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_ParseIPv4_FromStr);

void BM_ParseIPv4_InetPton(benchmark::State& state) {
    for (auto _ : state) {
        in_addr a;
        int ok = inet_pton(AF_INET, v4_text, &a);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_ParseIPv4_InetPton);

void BM_ParseIPv6_FromStr(benchmark::State& state) {
    for (auto _ : state) {
        const char* end;
        IPaddr a = IPaddr::from_str(v6_text, &end);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_ParseIPv6_FromStr);

void BM_ParseIPv6_InetPton(benchmark::State& state) {
    for (auto _ : state) {
        in6_addr a;
        int ok = inet_pton(AF_INET6, v6_text, &a);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_ParseIPv6_InetPton);

std::vector<uint8_t> payload(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; i++) data[i] = uint8_t(i * 131 + 7);
    return data;
}

void BM_Base64Encode_Own(benchmark::State& state) {
    auto data = payload(size_t(state.range(0)));
    std::vector<char> out(4 * ((data.size() + 2) / 3) + 1);
    for (auto _ : state) {
        int len = base64_encode(data.data(), out.data(), int(data.size()));
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode_Own)->Arg(48)->Arg(1024)->Arg(65536);

void BM_Base64Encode_EVP(benchmark::State& state) {
    auto data = payload(size_t(state.range(0)));
    std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
    for (auto _ : state) {
        int len = EVP_EncodeBlock(out.data(), data.data(), int(data.size()));
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode_EVP)->Arg(48)->Arg(1024)->Arg(65536);

} // namespace

BENCHMARK_MAIN();

// raise_assert must reach the system's assertion-failure routine in every build type.
#undef NDEBUG
#include <cassert>

#include "client/core/debug.h"

#include <cstdio>
#include <cstring>

#include "client/core/format.h"
#include "client/core/iomux.h"
#include "client/core/trace_output.h"

IDebug* debug = nullptr;

namespace {

struct CategoryEntry {
    const char* label;
    int uiPosition; // 1-based position in the list offered to the user interface, 0 when not offered
};

const CategoryEntry categories[LOG_CATEGORY_COUNT] = {
    {"App", 6},
    {"Database", 0},
    {"DB files", 0},
    {"DNS", 0},
    {"Ethernet", 0},
    {"File", 0},
    {"Files", 0},
    {"HTTP client", 19},
    {"HTTP file", 0},
    {"Process", 0},
    {"TLS", 18},
    {"TCP", 15},
    {"LDS", 16},
    {"Webserver traffic", 0},
    {"WebSocket client", 0},
    {"App WebSocket", 14},
    {"WebDAV service", 0},
    {"Command", 0},
    {"Config", 0},
    {"Time", 0},
    {"SMTP", 0},
    {"UDP", 17},
    {"DTLS", 4},
    {"Media", 1},
    {"Media channel", 2},
    {"ICE", 3},
    {"TURN", 5},
    {"AppSharing", 9},
    {"Audio", 8},
    {"Video", 7},
    {"Browser", 10},
    {"AppProxy", 13},
    {"Alarm client", 0},
    {"Webserver", 12},
    {"Browser Console", 11},
    {"Signaling", 20},
    {"Statistics service", 0},
    {"VDI Plugin", 21},
};

constexpr int UI_CATEGORY_COUNT = 21;

// Lines of the own format engine are formatted by it, never by the system formatter: its
// conversions (%a, %n, %d and their kin) mean something else there. Writes at most size - 1
// characters and a terminator; returns the length written.
static int own_vformat(char* buffer, size_t size, const char* format, va_list args) {
    return str::vsnprintf(buffer, size, format, args);
}

// Any fixed, locally administered address serves as both ends of a traced frame.
const uint8_t traceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

inline uint8_t* put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}

inline uint8_t* put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return p + 4;
}

// The sink exists before any other code of the program runs.
[[maybe_unused]] IDebug* const loadTimeSink = Debug::GetInstance();

} // namespace

const char* log_category_label(unsigned bit) {
    return bit < LOG_CATEGORY_COUNT ? categories[bit].label : nullptr;
}

int log_category_ui_bit(unsigned position) {
    if (position < 1 || position > UI_CATEGORY_COUNT) return -1;
    for (unsigned bit = 0; bit < LOG_CATEGORY_COUNT; bit++)
        if (categories[bit].uiPosition == static_cast<int>(position)) return static_cast<int>(bit);
    return -1;
}

Debug* Debug::GetInstance() {
    static Debug instance;
    return &instance;
}

Debug::Debug() {
    debug = this;
}

Debug::~Debug() {
    if (debug == this) debug = nullptr;
}

bool Debug::LoggingOn() const {
    return traceOn.load(std::memory_order_relaxed);
}

bool Debug::HexdumpsOn() const {
    return traceOn.load(std::memory_order_relaxed) && hexdumpsOn.load(std::memory_order_relaxed);
}

void Debug::SetLogging(bool on) {
    traceOn.store(on, std::memory_order_relaxed);
}

void Debug::SetHexdumps(bool on) {
    hexdumpsOn.store(on, std::memory_order_relaxed);
}

void Debug::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(nullptr, nullptr, format, args, false);
    va_end(args);
}

void Debug::printf_own(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(nullptr, nullptr, format, args, true);
    va_end(args);
}

void Debug::iprintf(const char* name, const char* domain, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(name, domain, format, args, false);
    va_end(args);
}

void Debug::vprintf(const char*, const char*, const char* format, va_list args, bool ownEngine) {
    if (!LoggingOn()) return;
    if (ownEngine) {
        char line[OWN_LINE_SIZE];
        own_vformat(line, sizeof(line), format, args);
        line[sizeof(line) - 1] = 0;
        trace_output(line);
    } else {
        trace_outputv(format, args);
    }
}

void Debug::HexDumpData(const void* data, size_t length) {
    HexDump(nullptr, nullptr, data, length);
}

void Debug::HexDump(const char*, const char*, const void* data, size_t length) {
    if (!HexdumpsOn() || !data || !length) return;
    static const char hex[] = "0123456789ABCDEF";
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t offset = 0; offset < length; offset += 16) {
        const uint8_t* row = bytes + offset;
        size_t count = length - offset < 16 ? length - offset : 16;
        char line[128];
        int n = std::snprintf(line, sizeof(line), "      %08X -",
                              static_cast<unsigned>(reinterpret_cast<uintptr_t>(row) & 0xFFFFFFFFu));
        char* p = line + n;
        for (size_t i = 0; i < 16; i++) {
            *p++ = ' ';
            if (i < count) {
                *p++ = hex[row[i] >> 4];
                *p++ = hex[row[i] & 15];
            } else {
                *p++ = ' ';
                *p++ = ' ';
            }
            if (i % 4 == 3) *p++ = ' ';
        }
        *p++ = ' ';
        *p++ = ' ';
        for (size_t i = 0; i < count; i++) *p++ = row[i] >= 0x20 && row[i] <= 0x7E ? static_cast<char>(row[i]) : '.';
        *p = 0;
        trace_output(line);
    }
}

void Debug::TracePacket(const char*, const char*, const IPaddr* source, const IPaddr* destination, uint8_t protocol,
                        const void* data, uint32_t length, bool, uint8_t typeOfService) {
    if (!HexdumpsOn()) return;
    if (!data) length = 0;

    // Record header (16), Ethernet header (14) and IP header (20 or 40), then the payload in place.
    uint8_t head[16 + 14 + 40];
    uint8_t* ip = head + 16 + 14;
    bool v4 = source && destination && source->is_ipv4() && destination->is_ipv4();
    size_t ipLength;
    if (v4) {
        uint8_t* p = ip;
        *p++ = 0x45;
        *p++ = typeOfService;
        p = put16(p, length + 20);
        p = put16(p, 0); // identification
        p = put16(p, 0); // flags and fragment offset
        *p++ = 128;
        *p++ = protocol;
        uint8_t* checksum = p;
        p = put16(p, 0);
        std::memcpy(p, source->b + 12, 4);
        std::memcpy(p + 4, destination->b + 12, 4);
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2) sum += (uint32_t(ip[i]) << 8) | ip[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        put16(checksum, ~sum & 0xFFFF);
        ipLength = 20;
    } else {
        uint8_t* p = ip;
        *p++ = 0x60;
        *p++ = 0;
        *p++ = 0;
        *p++ = 0;
        p = put16(p, length);
        *p++ = protocol;
        *p++ = 255;
        if (source)
            std::memcpy(p, source->b, 16);
        else
            std::memset(p, 0, 16);
        if (destination)
            std::memcpy(p + 16, destination->b, 16);
        else
            std::memset(p + 16, 0, 16);
        ipLength = 40;
    }

    uint8_t* eth = head + 16;
    std::memcpy(eth, traceMac, 6);
    std::memcpy(eth + 6, traceMac, 6);
    put16(eth + 12, v4 ? 0x0800 : 0x86DD);

    uint32_t frameLength = static_cast<uint32_t>(14 + ipLength) + length;
    int64_t ms = get_time_ms();
    uint8_t* p = put32(head, static_cast<uint32_t>(ms / 1000));
    p = put32(p, static_cast<uint32_t>((ms % 1000) * 1000));
    p = put32(p, frameLength);
    put32(p, frameLength);

    size_t headLength = 16 + 14 + ipLength;
    char line[64];
    std::snprintf(line, sizeof(line), "%s %u", "PCAP", static_cast<unsigned>(headLength + length));
    trace_output(line);

    static const char hex[] = "0123456789abcdef";
    const uint8_t* payload = static_cast<const uint8_t*>(data);
    size_t total = headLength + length;
    for (size_t offset = 0; offset < total; offset += 32) {
        char out[6 + 64 + 1] = "      ";
        char* o = out + 6;
        for (size_t i = offset; i < total && i < offset + 32; i++) {
            uint8_t b = i < headLength ? head[i] : payload[i - headLength];
            *o++ = hex[b >> 4];
            *o++ = hex[b & 15];
        }
        *o = 0;
        trace_output(out);
    }
}

void IInstanceLog::Log(uint64_t flag, const char* format, ...) const {
    if (!(logFlags & flag) || !debug) return;
    va_list args;
    va_start(args, format);
    debug->vprintf(GetAppName(), GetAppDomain(), format, args, false);
    va_end(args);
}

void IInstanceLog::LogWrite(const char* format, ...) const {
    if (!debug) return;
    va_list args;
    va_start(args, format);
    debug->vprintf(GetAppName(), GetAppDomain(), format, args, false);
    va_end(args);
}

void raise_assert(const char* message, const char* function, const char* file, unsigned line) {
    if (debug) debug->printf("ASSERT: %s (%s:%u)", message ? message : "", function, line);
    __assert_fail("0", file, line, function);
}

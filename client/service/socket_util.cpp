#include "client/service/socket_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"

namespace sockutil {

const char* errtext(int e) {
    const char* text = strerrordesc_np(e);
    return text ? text : "Unknown error";
}

namespace {
class SilentLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return ""; }
    const char* GetAppDomain() const override { return ""; }
};
} // namespace

IInstanceLog* silent_log() {
    static SilentLog log;
    return &log;
}

int parse_port(const char* text) {
    unsigned long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 65535) return -1;
    }
    return static_cast<int>(value);
}

static bool copy_host(const char* begin, size_t length, char (&host)[HOST_MAX]) {
    if (length >= HOST_MAX) return false;
    std::memcpy(host, begin, length);
    host[length] = 0;
    return true;
}

bool split_ipv4(const char* text, char (&host)[HOST_MAX], int* port, bool* hasPort) {
    const char* colon = std::strchr(text, ':');
    *port = 0;
    if (hasPort) *hasPort = colon != nullptr;
    if (!colon) return copy_host(text, std::strlen(text), host);
    *port = parse_port(colon + 1);
    return copy_host(text, static_cast<size_t>(colon - text), host);
}

bool split_ipv6(const char* text, char (&host)[HOST_MAX], int* port, bool* hasPort) {
    *port = 0;
    const char* open = std::strchr(text, '[');
    const char* begin = open ? open + 1 : text;
    const char* close = std::strchr(begin, ']');
    if (hasPort) *hasPort = close && close[1] == ':';
    if (!close) return copy_host(begin, std::strlen(begin), host);
    if (close[1] == ':') *port = parse_port(close + 2);
    return copy_host(begin, static_cast<size_t>(close - begin), host);
}

void* fill_any(sockaddr_storage* record, bool v6, uint16_t port) {
    std::memset(record, 0, sizeof(*record));
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(record);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(port);
        return &in6->sin6_addr;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(record);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(port);
    return &in->sin_addr;
}

TargetError fill_target(const char* text, bool v6, sockaddr_storage* record, int* port, char (&host)[HOST_MAX]) {
    *port = 0;
    host[0] = 0;
    bool split = text && (v6 ? split_ipv6(text, host, port) : split_ipv4(text, host, port));
    void* address = fill_any(record, v6, static_cast<uint16_t>(*port > 0 ? *port : 0));
    if (!split || *port < 0) return TargetError::TEXT;
    if (inet_pton(v6 ? AF_INET6 : AF_INET, host, address) != 1) return TargetError::HOST;
    return TargetError::NONE;
}

bool format_address(const sockaddr* sa, char* buffer, size_t size, uint16_t* port) {
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        if (!inet_ntop(AF_INET, &in->sin_addr, buffer, static_cast<socklen_t>(size))) return false;
        if (port) *port = ntohs(in->sin_port);
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, buffer, static_cast<socklen_t>(size))) return false;
        if (port) *port = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

bool local_address(int fd, sockaddr_storage* address) {
    socklen_t length = sizeof(*address);
    return fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) == 0;
}

const char* make_nonblocking(int fd) {
    int one = 1;
    ::ioctl(fd, FIONBIO, &one);
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return "fcntl(F_GETFL)";
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return "fcntl(F_SETFL)";
    return nullptr;
}

const char* set_traffic_class(int fd, bool v6, int value) {
    if (v6) {
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value)) < 0) return "setsockopt(IPV6_TCLASS)";
    } else if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof(value)) < 0) {
        return "setsockopt(IP_TOS)";
    }
    return nullptr;
}

bool read_socket_error(int fd, int* error) {
    socklen_t length = sizeof(*error);
    *error = 0;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &length) == 0;
}

void close_descriptor(IIoMux* iomux, UIoContext* context) {
    if (context->fd < 0) return;
    ::shutdown(context->fd, SHUT_RDWR);
    iomux->FDClose(context);
    context->fd = -1;
}

namespace {
// Blocks of SendQueue::POOLED_BLOCK bytes kept for reuse by the queues of this thread.
constexpr size_t POOL_LIMIT = 8;
// Set when the thread's pool is gone: queues destroyed later at exit free their blocks.
thread_local bool pool_gone = false;
struct BlockPool {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    ~BlockPool() { pool_gone = true; }
};
thread_local BlockPool block_pool;
} // namespace

void SendQueue::push(const void* first, size_t firstLength, const void* second, size_t secondLength) {
    size_t length = firstLength + secondLength;
    Record r;
    // Small records are cheap to allocate; only the large ones cost the allocator's trimming.
    if (length > 4096 && length <= POOLED_BLOCK) {
        r.pooled = true;
        if (!pool_gone && !block_pool.blocks.empty()) {
            r.data = std::move(block_pool.blocks.back());
            block_pool.blocks.pop_back();
        } else {
            r.data.reset(new uint8_t[POOLED_BLOCK]);
        }
    } else {
        r.data.reset(new uint8_t[length ? length : 1]);
    }
    if (firstLength) std::memcpy(r.data.get(), first, firstLength);
    if (secondLength) std::memcpy(r.data.get() + firstLength, second, secondLength);
    r.remaining = length;
    // A queue that never empties drops the sent records once they are half of it.
    if (head > 32 && head * 2 >= records.size()) {
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    records.push_back(std::move(r));
}

void SendQueue::pushView(const void* first, size_t firstLength, const void* second, size_t secondLength) {
    push(first, firstLength, nullptr, 0);
    Record& r = records.back();
    r.view = static_cast<const uint8_t*>(second);
    r.viewRemaining = secondLength;
}

void SendQueue::Release(Record& record) {
    if (record.pooled && !pool_gone && block_pool.blocks.size() < POOL_LIMIT)
        block_pool.blocks.push_back(std::move(record.data));
}

void SendQueue::pop() {
    Release(records[head]);
    if (++head == records.size()) {
        records.clear();
        head = 0;
    }
}

void SendQueue::clear() {
    for (size_t i = head; i < records.size(); i++) Release(records[i]);
    records.clear();
    head = 0;
}

namespace {
// Matches both field names: "Proxy-Authorization:" ends in the same text.
constexpr char FIELD[] = "authorization:";
constexpr unsigned FIELD_LENGTH = sizeof(FIELD) - 1;

// Longest proper border of FIELD[0..i], for resuming after a mismatch.
struct Borders {
    unsigned b[FIELD_LENGTH] = {};
    constexpr Borders() {
        unsigned k = 0;
        for (unsigned i = 1; i < FIELD_LENGTH; ++i) {
            while (k > 0 && FIELD[i] != FIELD[k]) k = b[k - 1];
            if (FIELD[i] == FIELD[k]) ++k;
            b[i] = k;
        }
    }
};
constexpr Borders borders;

inline uint8_t lower(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}
} // namespace

void DumpRedactor::Redact(uint8_t* data, size_t length) {
    secrets.Apply(data, length);
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = data[i];
        if (inValue) {
            if (c == '\r' || c == '\n' || c == 0) {
                inValue = false;
            } else {
                data[i] = '*';
                continue;
            }
        }
        uint8_t l = lower(c);
        while (matched > 0 && static_cast<uint8_t>(FIELD[matched]) != l) matched = borders.b[matched - 1];
        if (static_cast<uint8_t>(FIELD[matched]) == l) ++matched;
        if (matched == FIELD_LENGTH) {
            matched = 0;
            inValue = true;
        }
    }
}

void DumpRedactor::Dump(const IInstanceLog* log, const void* data, size_t length) {
    if (!debug || !data || !length) return;
    // Dumps are written only while the category is on, and formatting them costs far more than
    // this copy.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    Redact(copy.data(), copy.size());
    debug->HexDump(log->GetAppName(), log->GetAppDomain(), copy.data(), copy.size());
}

} // namespace sockutil

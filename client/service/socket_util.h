#pragma once

// Helpers shared by the socket kinds; not part of the socket interface.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <sys/socket.h>

class IInstanceLog;

namespace sockutil {

// Low 32 bits of an object address, as trace lines show them.
inline unsigned id(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// Text of an error number; safe from any thread.
const char* errtext(int e);

// A log that writes nothing, for sockets created without one.
IInstanceLog* silent_log();

// Host texts are copied into buffers of this size before they are parsed; longer ones are invalid.
constexpr size_t HOST_MAX = 128;

// Decimal port: -1 when the text is not a number of 0..65535. An empty text is port 0.
int parse_port(const char* text);

// "host[:port]" split at the first ':'. False when the host does not fit. port is 0 without one,
// -1 when the port text is not a number.
bool split_ipv4(const char* text, char (&host)[HOST_MAX], int* port);

// "[host]:port" (connect form): host between '[' and ']', port after "]:" (0 without ']').
// A text without '[' is taken whole as host. False when the host does not fit.
bool split_ipv6(const char* text, char (&host)[HOST_MAX], int* port);

// Formats the address of a socket address record; false when it has no IP family.
bool format_address(const sockaddr* sa, char* buffer, size_t size, uint16_t* port);

// Bytes that the system did not take at once, sent before any later data.
class SendQueue {
public:
    struct Record {
        std::unique_ptr<uint8_t[]> data;
        size_t remaining = 0;
        size_t offset = 0;
    };
    bool empty() const { return records.empty(); }
    size_t size() const { return records.size(); }
    void push(const void* data, size_t length);
    Record& front() { return records.front(); }
    void pop() { records.pop_front(); }
    void clear() { records.clear(); }

private:
    std::deque<Record> records;
};

// Hex dumps of stream data with the values of Authorization and Proxy-Authorization header
// fields masked, also when a field is split over several pieces of one stream.
class DumpRedactor {
public:
    void Dump(const IInstanceLog* log, const void* data, size_t length);
    // The masking alone, in place; exposed for tests.
    void Redact(uint8_t* data, size_t length);

private:
    unsigned matched = 0;
    bool inValue = false;
};

} // namespace sockutil

#pragma once

// Helpers shared by the socket kinds; not part of the socket interface.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "client/core/debug.h"
#include "client/core/redact.h"

class IIoMux;
class IInstanceLog;
class UIoContext;

namespace sockutil {

// Objects in trace lines: the core's trace id under the sockets' short name.
inline constexpr auto& id = trace_id;

// Text of an error number; safe from any thread.
const char* errtext(int e);

// A log that writes nothing, for sockets created without one.
IInstanceLog* silent_log();

// Host texts are copied into buffers of this size before they are parsed; longer ones are invalid.
constexpr size_t HOST_MAX = 128;

// Decimal port: -1 when the text is not a number of 0..65535. An empty text is port 0.
int parse_port(const char* text);

// "host[:port]" split at the first ':'. False when the host does not fit. port is 0 without one,
// -1 when the port text is not a number; hasPort tells whether there was a ':'.
bool split_ipv4(const char* text, char (&host)[HOST_MAX], int* port, bool* hasPort = nullptr);

// "[host]:port" (connect form): host between '[' and ']', port after "]:" (0 without ']').
// A text without '[' is taken whole as host. False when the host does not fit. hasPort tells
// whether the first ']' was followed by ':'.
bool split_ipv6(const char* text, char (&host)[HOST_MAX], int* port, bool* hasPort = nullptr);

// Clears the record and makes it the any address of the family with the port; returns where the
// record's address goes.
void* fill_any(sockaddr_storage* record, bool v6, uint16_t port);

// Why a text is not a connect target of an IP socket.
enum class TargetError {
    NONE,
    TEXT, // no text, a host that does not fit, or a port that is not a number
    HOST, // the host is no address of the family
};

// A connect target: "a.b.c.d[:port]" for IPv4, "[address]:port" for IPv6 (split as above). The
// record is cleared and gets the family, the port (0 when there is none or it is not a number)
// and, as far as the text allows, the address; host holds the host part.
TargetError fill_target(const char* text, bool v6, sockaddr_storage* record, int* port, char (&host)[HOST_MAX]);

// The length of an IPv4 or IPv6 socket address record.
inline socklen_t ip_record_length(bool v6) {
    return v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Formats the address of a socket address record; false when it has no IP family.
bool format_address(const sockaddr* sa, char* buffer, size_t size, uint16_t* port);

// The local address of a descriptor; false when there is none (also for fd -1).
bool local_address(int fd, sockaddr_storage* address);

// Descriptor set-up every socket kind does. Each returns the name of the step that failed, with
// errno set, or null when all went well.
// Non-blocking mode: FIONBIO, then O_NONBLOCK ("fcntl(F_GETFL)", "fcntl(F_SETFL)").
const char* make_nonblocking(int fd);
// The traffic class of outgoing packets ("setsockopt(IPV6_TCLASS)", "setsockopt(IP_TOS)").
const char* set_traffic_class(int fd, bool v6, int value);

// The pending error of a descriptor (SO_ERROR); false, with errno set, when it cannot be read.
bool read_socket_error(int fd, int* error);

// Shuts the descriptor of a context down, unregisters it from the loop and closes it.
void close_descriptor(IIoMux* iomux, UIoContext* context);

// Bytes that the system did not take at once, sent before any later data. The blocks of the
// common sizes (up to one plug-in message with its answer head) come from a pool of the thread
// and go back to it: a large answer leaves and refills the queue for every piece, and allocating
// each anew made the allocator return and take back the memory every time.
class SendQueue {
public:
    static constexpr size_t POOLED_BLOCK = 96 * 1024;

    struct Record {
        std::unique_ptr<uint8_t[]> data;
        size_t remaining = 0;
        size_t offset = 0;
        bool pooled = false;
        // Bytes that outlive the queue, sent after the copied ones without being copied.
        const uint8_t* view = nullptr;
        size_t viewRemaining = 0;
    };
    SendQueue() = default;
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;
    ~SendQueue() { clear(); }
    bool empty() const { return head == records.size(); }
    size_t size() const { return records.size() - head; }
    void push(const void* data, size_t length) { push(data, length, nullptr, 0); }
    // Both pieces as one record: they leave with one report of the send.
    void push(const void* first, size_t firstLength, const void* second, size_t secondLength);
    // The same, with the second piece kept as a view: its bytes must stay until the record is sent.
    void pushView(const void* first, size_t firstLength, const void* second, size_t secondLength);
    Record& front() { return records[head]; }
    void pop();
    void clear();

private:
    void Release(Record& record);

    // A vector read from its head, not a deque: an empty deque already holds half a kilobyte, and
    // every connection has a queue.
    std::vector<Record> records;
    size_t head = 0;
};

// Hex dumps of stream data with the values of Authorization and Proxy-Authorization header
// fields and of secret JSON members ("pwd", "password": a "SetClient" on its way) masked, also when
// one is split over several pieces of one stream.
class DumpRedactor {
public:
    void Dump(const IInstanceLog* log, const void* data, size_t length);
    // The masking alone, in place; exposed for tests.
    void Redact(uint8_t* data, size_t length);

private:
    unsigned matched = 0;
    bool inValue = false;
    DumpSecretRedactor secrets;
};

} // namespace sockutil

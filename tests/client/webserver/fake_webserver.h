/*
 * Items collects typed values and turns them into a block, which Server::Write can send as the
 * body of one frame; in the other direction Server::Read fills a Frame whose body ParseItems
 * splits up again for FindItem and ItemText. Listen comes first, then Accept, then reads and
 * writes on the one current connection. Waits for incoming data are bounded by timeouts, and
 * socket failures come back as false.
 */
#pragma once

// A stand-in for the webserver's plug-in socket: a Unix-domain listener on a thread of its own
// that reads and writes the frames of the plug-in protocol byte by byte as the protocol defines
// them (12-byte big-endian header, then the body), independently of the program's own classes.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/wait_limit.h"

namespace fake_webserver {

using Clock = std::chrono::steady_clock;

struct Frame {
    uint32_t connectionId = 0;
    uint16_t type = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> body;
    Clock::time_point at;
};

inline void put_be(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
    // The test comes before the decrement, so i runs from width - 1 down to 0 without wrapping:
    // 0x1234 at width 2 gives 0x12, 0x34. Higher bytes of a value that does not fit are left out.
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint64_t get_be(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; i++) v = (v << 8) | p[i];
    return v;
}

// An item block: a 4-byte length, then items of type, 2-byte length and value.
class Items {
public:
    Items& Text(uint8_t type, const std::string& text) {
        std::vector<uint8_t> v(text.begin(), text.end());
        // The NUL counts into the item's length, so "ab" travels as three bytes; ItemText takes it
        // off again.
        v.push_back(0);
        return Raw(type, v);
    }
    Items& U32(uint8_t type, uint32_t value) {
        std::vector<uint8_t> v;
        put_be(v, value, 4);
        return Raw(type, v);
    }
    Items& U64(uint8_t type, uint64_t value) {
        std::vector<uint8_t> v;
        put_be(v, value, 8);
        return Raw(type, v);
    }
    Items& Flag(uint8_t type) { return Raw(type, {}); }
    // Header fields: name NUL value NUL pairs.
    Items& Fields(const std::vector<std::pair<std::string, std::string>>& fields) {
        std::vector<uint8_t> v;
        for (const auto& f : fields) {
            v.insert(v.end(), f.first.begin(), f.first.end());
            v.push_back(0);
            v.insert(v.end(), f.second.begin(), f.second.end());
            v.push_back(0);
        }
        return Raw(5, v);
    }
    // Range records of protocol version 1 and above: type, first and last as 8-byte values.
    Items& Ranges(const std::vector<std::tuple<uint8_t, uint64_t, uint64_t>>& ranges) {
        std::vector<uint8_t> v;
        // The count goes first, then 17 bytes a range, so one range makes a value of 4 + 17 = 21
        // bytes.
        put_be(v, ranges.size(), 4);
        for (const auto& r : ranges) {
            v.push_back(std::get<0>(r));
            put_be(v, std::get<1>(r), 8);
            put_be(v, std::get<2>(r), 8);
        }
        return Raw(3, v);
    }
    Items& Raw(uint8_t type, const std::vector<uint8_t>& value) {
        items.push_back(type);
        // Two length bytes limit a value to 65535 bytes.
        put_be(items, value.size(), 2);
        items.insert(items.end(), value.begin(), value.end());
        return *this;
    }
    std::vector<uint8_t> Block() const {
        std::vector<uint8_t> out;
        // Without items the body stays empty instead of holding a length of 0. A single Flag item
        // gives length 3: its type and two zero length bytes.
        if (items.empty()) return out;
        put_be(out, items.size(), 4);
        out.insert(out.end(), items.begin(), items.end());
        return out;
    }

private:
    std::vector<uint8_t> items;
};

// The items of a received block by type (the last of a type wins); empty without a block.
inline std::vector<std::pair<uint8_t, std::vector<uint8_t>>> ParseItems(const std::vector<uint8_t>& body) {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    if (body.size() < 4) return out;
    size_t length = get_be(body.data(), 4);
    size_t at = 4;
    // The declared length leaves out its own 4 bytes, so the block ends at 4 + length; the second
    // test stops earlier when the body is shorter than declared.
    while (at + 3 <= 4 + length && at + 3 <= body.size()) {
        uint8_t type = body[at];
        size_t n = get_be(body.data() + at + 1, 2);
        // A value reaching past the body ends the parse; the items before it are kept.
        if (at + 3 + n > body.size()) break;
        out.emplace_back(type, std::vector<uint8_t>(body.begin() + at + 3, body.begin() + at + 3 + n));
        at += 3 + n;
    }
    return out;
}

// Returns the first item of the type. The pointer leads into items, so that vector must outlive it
// unchanged.
inline const std::vector<uint8_t>* FindItem(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& items,
                                            uint8_t type) {
    for (const auto& i : items)
        if (i.first == type) return &i.second;
    return nullptr;
}

inline std::string ItemText(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& items, uint8_t type) {
    const std::vector<uint8_t>* v = FindItem(items, type);
    // A missing item and an empty one both give "", so presence has to be asked of FindItem.
    if (!v || v->empty()) return {};
    return std::string(v->begin(), v->end() - 1);
}

class Server {
public:
    explicit Server(std::string path) : path(std::move(path)) {}
    // The socket's file outlives its descriptor, so it is removed as well, provided that Listen
    // had opened the socket.
    ~Server() {
        Drop();
        if (listener >= 0) {
            ::close(listener);
            ::unlink(path.c_str());
        }
    }

    bool Listen() {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The struct is zeroed and the copy stops one byte early, so sun_path ends in a NUL. The
        // unlink that follows is needed because bind fails on a path that already exists.
        std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        ::unlink(path.c_str());
        return ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(listener, 8) == 0;
    }

    // Waits for the next connection; false after the timeout.
    bool Accept(int timeoutMs) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        // The old connection is dropped once a new one is waiting, so a timeout leaves it open and
        // usable.
        Drop();
        conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        acceptedAt = Clock::now();
        return conn >= 0;
    }

    // Closes the current connection.
    void Drop() {
        if (conn >= 0) ::close(conn);
        conn = -1;
    }

    bool Read(Frame* frame, int timeoutMs = kolt_test::kWaitLimitMs) {
        uint8_t header[12];
        if (!ReadExactly(header, sizeof(header), timeoutMs)) return false;
        frame->connectionId = static_cast<uint32_t>(get_be(header, 4));
        frame->type = static_cast<uint16_t>(get_be(header + 4, 2));
        frame->flags = static_cast<uint32_t>(get_be(header + 6, 4));
        frame->body.assign(get_be(header + 10, 2), 0);
        frame->at = Clock::now();
        return frame->body.empty() || ReadExactly(frame->body.data(), frame->body.size(), timeoutMs);
    }

    bool Write(uint32_t connectionId, uint16_t type, uint32_t flags, const std::vector<uint8_t>& body = {}) {
        std::vector<uint8_t> out;
        put_be(out, connectionId, 4);
        put_be(out, type, 2);
        put_be(out, flags, 4);
        put_be(out, body.size(), 2);
        out.insert(out.end(), body.begin(), body.end());
        size_t done = 0;
        while (done < out.size()) {
            // One send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // closed peer into an error return instead of a SIGPIPE that would end the test
            // process.
            ssize_t n = ::send(conn, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // True when the plug-in closed the connection (and sent nothing more) within the timeout.
    bool PeerClosed(int timeoutMs) {
        uint8_t byte;
        pollfd p{conn, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        // A result of 0 is the end of the stream. Waiting data gives false and loses one byte
        // here, so a later Read would start out of step.
        return ::recv(conn, &byte, 1, 0) == 0;
    }

    std::string path;
    int listener = -1;
    int conn = -1;
    Clock::time_point acceptedAt;

private:
    bool ReadExactly(uint8_t* out, size_t length, int timeoutMs) {
        size_t done = 0;
        while (done < length) {
            pollfd p{conn, POLLIN, 0};
            // The timeout starts anew for each piece, so a whole read may take longer than
            // timeoutMs. Without a connection conn is -1, which poll skips, so the read fails by
            // timeout.
            if (::poll(&p, 1, timeoutMs) != 1) return false;
            ssize_t n = ::recv(conn, out + done, length - done, 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

} // namespace fake_webserver

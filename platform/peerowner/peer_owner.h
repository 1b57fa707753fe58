#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace peerowner {

// One end of a TCP connection: an IPv4 (4 bytes) or IPv6 (16 bytes) address in network order and a port.
struct TcpEndpoint {
    std::array<uint8_t, 16> address{};
    size_t length = 4;
    uint16_t port = 0;
};

// The user owning the TCP socket whose own end is socketLocal and whose peer is socketRemote, from the
// kernel's socket tables ("tcp" and "tcp6" in procNet). An IPv4 pair is also looked for in its
// IPv4-mapped IPv6 form. Empty when no such socket is listed.
std::optional<uid_t> FindTcpSocketOwner(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote,
                                        const std::string& procNet = "/proc/net");

// The same when of the socket's peer only the port is known (a server that hears of its connections
// through another process): any address of the peer matches.
std::optional<uid_t> FindTcpSocketOwnerToPort(const TcpEndpoint& socketLocal, uint16_t remotePort,
                                              const std::string& procNet = "/proc/net");

// What the kernel's socket diagnostics (netlink) say of exactly one TCP socket, found by its four
// addresses without reading the whole table: listed with its owner, not listed, or no answer (the
// kernel cannot be asked this way here).
struct SocketQuery {
    enum class Result { Listed, NotListed, NoAnswer };
    Result result = Result::NoAnswer;
    uid_t owner = 0;
};
SocketQuery QueryTcpSocketOwner(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote);

// The user owning the other end of the accepted TCP socket fd, when that end is a socket of this machine.
// Asks the kernel for that one socket; only when it gives no answer are the tables in procNet read.
// Empty when the socket's addresses cannot be had or its peer is not listed.
std::optional<uid_t> FindPeerSocketOwner(int fd, const std::string& procNet = "/proc/net");

} // namespace peerowner

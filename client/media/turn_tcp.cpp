#include "client/media/turn_tcp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/ipaddr.h"
#include "client/media/turn.h"
#include "client/service/httpproxy.h"

namespace {

constexpr uint16_t TURN_DEFAULT_PORT = 3478;

TurnServerEntry parseEntry(std::string text) {
    TurnServerEntry e;
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return e;
    text.erase(0, start);
    size_t question = text.find('?');
    if (question != std::string::npos) {
        e.tcp = text.find("tcp", question) != std::string::npos;
        text.erase(question);
    }
    std::string port;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return e;
        e.host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    } else {
        size_t colon = text.find(':');
        e.host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
    }
    if (e.host.empty()) return e;
    unsigned long p = port.empty() ? 0 : std::strtoul(port.c_str(), nullptr, 0);
    e.port = p == 0 || p > 0xFFFF ? TURN_DEFAULT_PORT : static_cast<uint16_t>(p);
    return e;
}

} // namespace

TurnServers TurnServers::parse(const char* text, bool preferAlternate) {
    TurnServers s;
    if (!text) return s;
    std::string all(text);
    size_t comma = all.find(',');
    s.server = parseEntry(all.substr(0, comma));
    if (comma == std::string::npos) {
        s.alternate = s.server;
        return s;
    }
    s.second = true;
    s.alternate = parseEntry(all.substr(comma + 1));
    if (preferAlternate) std::swap(s.server, s.alternate);
    return s;
}

const HTTPProxy* turnNextProxy(const istd::list<HTTPProxy>* proxies, const HTTPProxy* previous, bool ipv6) {
    if (!proxies) return nullptr;
    for (const HTTPProxy* p = previous ? previous->goNext() : proxies->front(); p; p = p->goNext()) {
        if (p->type != HTTP_PROXY_TYPE_HTTP && p->type != HTTP_PROXY_TYPE_HTTPS) continue;
        const char* host = p->host ? p->host : "";
        const char* end = host;
        IPaddr literal = IPaddr::from_str(host, &end);
        if (end != host && *end == 0 && !literal.is_zero()) {
            bool v6 = std::strchr(host, ':') != nullptr;
            if (v6 != ipv6) continue;
        }
        return p;
    }
    return nullptr;
}

std::string turnConnectRequest(const std::string& host, uint16_t port) {
    std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Connection: keep-alive\r\n\r\n";
}

TurnStream::Result TurnStream::Received(size_t n, const Frame& frame) {
    fill += std::min(n, SpaceLeft());
    if (!tunnelPending) return Frames(frame);
    // the proxy's answer up to its empty line: 2xx opens the tunnel. The search goes on where the
    // last one ended, so an answer that comes a byte at a time is read in linear time.
    static constexpr char kEmptyLine[] = "\r\n\r\n";
    const char* text = reinterpret_cast<const char*>(buffer.get());
    const char* found = std::search(text + (searched > 3 ? searched - 3 : 0), text + fill, kEmptyLine, kEmptyLine + 4);
    if (found == text + fill) {
        searched = fill;
        return fill == BUFFER_SIZE ? Closed : More;
    }
    const size_t end = static_cast<size_t>(found - text);
    proxyStatus.assign(text, std::search(text, found + 2, kEmptyLine, kEmptyLine + 2));
    bool ok = proxyStatus.size() >= 12 && proxyStatus.compare(0, 5, "HTTP/") == 0 && proxyStatus[8] == ' ' &&
              proxyStatus[9] == '2';
    if (!ok) return Closed;
    fill -= end + 4;
    std::memmove(buffer.get(), buffer.get() + end + 4, fill);
    tunnelPending = false;
    return Opened;
}

TurnStream::Result TurnStream::Frames(const Frame& frame) {
    size_t at = 0;
    Result result = More;
    for (size_t length; (length = Turn::frameLength(buffer.get() + at, fill - at)) > 0; at += length) {
        if (!frame(buffer.get() + at, length)) {
            result = Stopped;
            at += length;
            break;
        }
    }
    std::memmove(buffer.get(), buffer.get() + at, fill - at);
    fill -= at;
    // a frame longer than the buffer would stall the stream for good
    if (result == More && fill == BUFFER_SIZE) return Closed;
    return result;
}

TurnTcpPath::TurnTcpPath(IIoMux* iomux, ISocketProvider* tcp, IInstanceLog* log, TurnTcpPathUser* user, bool ipv6)
    : log(log), user(user), socket(tcp->CreateSocket(iomux, this, log, ipv6)) {
    frame = [this](const uint8_t* data, size_t length) {
        this->user->TurnTcpFrame(this, data, length);
        return !closing;
    };
}

TurnTcpPath::~TurnTcpPath() = default;

void TurnTcpPath::Connect(const std::string& address, const std::string& host, uint16_t port) {
    tunnelHost = host;
    tunnelPort = port;
    stream = std::make_unique<TurnStream>(!host.empty());
    socket->Connect(address.c_str());
}

void TurnTcpPath::Send(const uint8_t* data, size_t length) {
    if (open && !closing) socket->Send(data, length);
}

void TurnTcpPath::Shutdown() {
    if (closing) return;
    closing = true;
    open = false;
    socket->Shutdown();
}

void TurnTcpPath::SocketConnectComplete(ISocket*) {
    if (closing) return;
    user->TurnTcpConnected(this);
    if (closing) return;
    if (stream->TunnelPending()) {
        ILOG(log, LOG_TURN, "TurnTcpPath(%p)::SocketConnectComplete connect tunnel %s:%u", static_cast<void*>(this),
             tunnelHost.c_str(), tunnelPort);
        std::string request = turnConnectRequest(tunnelHost, tunnelPort);
        socket->Send(request.data(), request.size());
    } else {
        open = true;
        user->TurnTcpOpen(this);
        if (closing) return;
    }
    ReadMore();
}

void TurnTcpPath::ReadMore() {
    socket->Recv(stream->Space(), stream->SpaceLeft(), true);
}

void TurnTcpPath::SocketRecvResult(ISocket*, void*, size_t length) {
    if (closing) return;
    if (length == 0) {
        Shutdown();
        return;
    }
    Handle(stream->Received(length, frame));
}

void TurnTcpPath::Handle(TurnStream::Result result) {
    if (result == TurnStream::Opened) {
        ILOG(log, LOG_TURN, "TurnTcpPath(%p) tunnel open: %s", static_cast<void*>(this), stream->ProxyStatus().c_str());
        open = true;
        user->TurnTcpOpen(this);
        if (closing) return;
        result = stream->Received(0, frame);
    }
    if (result == TurnStream::Closed) {
        ILOG(log, LOG_TURN, "TurnTcpPath(%p) stream ends: %s", static_cast<void*>(this),
             stream->TunnelPending()
                 ? (stream->ProxyStatus().empty() ? "proxy answer beyond the buffer" : stream->ProxyStatus().c_str())
                 : "frame beyond the buffer");
        Shutdown();
        return;
    }
    if (!closing) ReadMore();
}

void TurnTcpPath::SocketShutdown(ISocket*, socket_shutdown_reason_t reason) {
    ILOG(log, LOG_TURN, "TurnTcpPath(%p)::SocketShutdown %d", static_cast<void*>(this), static_cast<int>(reason));
    closing = true;
    gone = true;
    open = false;
    user->TurnTcpClosed(this);
}

#include "client/service/websocketclient.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/core/base64.h"
#include "client/core/debug.h"
#include "client/core/hash.h"
#include "client/core/ipaddr.h"
#include "client/core/printf_string.h"
#include "client/core/random.h"
#include "client/core/redact.h"
#include "client/core/str.h"
#include "client/service/socket_util.h"
#include "client/service/uriparser.h"

using HTTPLib::HTTPParser;
using sockutil::id;

// A trace line under the client's category; the arguments are evaluated only when it is on.
#define WS_LOG(...)                                                                                                    \
    do {                                                                                                               \
        if (this->log->LogOn(LOG_WEBSOCKET_CLIENT)) Trace(__VA_ARGS__);                                                \
    } while (0)

namespace {

constexpr const char* ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr unsigned CONNECT_TIMEOUT_MS = 3000;
constexpr unsigned HANDSHAKE_TIMEOUT_MS = 60000;
constexpr unsigned CLOSE_TIMEOUT_MS = 5000;
constexpr int32_t DNS_TIMEOUT_MS = 5000;
constexpr intptr_t POST_REPORT = 101; // report the close with the reason recorded

// "[v6]" for a text holding ":", the text otherwise.
std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string handshake_request(const std::string& resource, const std::string& host, const std::string& key) {
    return "GET " + resource + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::string tunnel_request(const std::string& host, uint16_t port, const std::string* credentials) {
    std::string target = printf_string("%s:%u", bracketed(host).c_str(), port);
    std::string r = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (credentials) r += "Proxy-Authorization: Basic " + *credentials + "\r\n";
    return r + "\r\n";
}

} // namespace

IWebsocketClient* IWebsocketClient::Create(IIoMux* iomux, UWebsocketClient* user, ISocketProvider* tcpProvider,
                                           ISocketProvider* tlsProvider, IDns* dns, IInstanceLog* log,
                                           int pingInterval) {
    return new WebsocketClient(iomux, user, tcpProvider, tlsProvider, dns, log, pingInterval);
}

WebsocketClient::WebsocketClient(IIoMux* iomux, UWebsocketClient* user, ISocketProvider* tcpProvider,
                                 ISocketProvider* tlsProvider, IDns* dns, IInstanceLog* log, int pingInterval)
    : iomux(iomux), user(user), tcpProvider(tcpProvider), tlsProvider(tlsProvider), dns(dns),
      log(log ? log : sockutil::silent_log()), rxFrame(std::make_unique<WebsocketFrame>()),
      txFrame(std::make_unique<WebsocketFrame>()), pingInterval(pingInterval > 0 ? pingInterval : 0) {
    if (iomux) timer = std::make_unique<ITimer>(iomux, this);
    if (iomux) proxyLookup = std::make_unique<HTTPProxyLookup>(iomux, this);
    WS_LOG("WebsocketClient");
}

WebsocketClient::~WebsocketClient() {
    WS_LOG("~WebsocketClient");
    proxyLookup.reset();
    if (timer) timer->Cancel();
    if (!serverMode) delete socket;
    if (proxies) {
        ClearHttpProxies(proxies);
        delete proxies;
    }
    // the UIoExec part drops the posts still queued
}

void WebsocketClient::Trace(const char* f, ...) const {
    if (!debug) return;
    std::string line = printf_string("WebsocketClient(%08x,%08x)::", id(this), id(user)) + f;
    va_list args;
    va_start(args, f);
    debug->vprintf(log->GetAppName(), log->GetAppDomain(), line.c_str(), args, false);
    va_end(args);
}

// Messages carry passwords ("SetClient"): their dump is masked as their trace lines are.
void WebsocketClient::Dump(const void* data, size_t length) const {
    if (!debug || !data || !length || !log->LogOn(LOG_WEBSOCKET_CLIENT)) return;
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    DumpSecretRedactor().Apply(copy.data(), copy.size());
    debug->HexDump(log->GetAppName(), log->GetAppDomain(), copy.data(), copy.size());
}

void WebsocketClient::PostSelf(Post what) {
    // Without a loop (server mode) the report cannot wait; it is never needed there.
    if (iomux)
        iomux->SetExec(this, reinterpret_cast<void*>(static_cast<intptr_t>(what)));
    else
        IoExec(reinterpret_cast<void*>(static_cast<intptr_t>(what)));
}

// --- connecting ---

void WebsocketClient::Connect(const char* uri) {
    WS_LOG("Connect uri:%s state:%i", uri ? uri : "", state);
    if (state != IDLE) RAISE_ASSERT("WebsocketClient::Connect(): Websocket already connected");
    if (uri && std::strcmp(uri, WEBSOCKET_SERVER_MODE_URI) == 0) {
        StartServerMode();
        return;
    }
    if (!ParseUri(uri)) {
        PostSelf(POST_CLOSE_BAD_URI);
        return;
    }
    if (!proxyLookup) {
        proxies = HTTPProxy::GetProxiesForUrl(uri);
        currentProxy = proxies->front();
        ChooseRoute();
        return;
    }
    // the proxies may come from a PAC script: the connection waits for them as for a name
    state = RESOLVING;
    closeReason = 0;
    proxyLookup->Start(uri);
}

void WebsocketClient::HTTPProxyLookupResult(istd::list<HTTPProxy>* list) {
    proxies = list;
    if (isClosing) {
        ReportClose();
        return;
    }
    currentProxy = proxies->front();
    ChooseRoute();
}

bool WebsocketClient::ParseUri(const char* uri) {
    URIParser u;
    if (!uri || !u.Parse(uri)) return false;
    // Blanks and control characters would change the request they are written into.
    for (const char* p = uri; *p; p++)
        if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F) return false;
    if (!u.scheme.present() || u.scheme.length() > 3 || u.scheme.length() < 2 ||
        str::ncasecmp(u.scheme.begin, "ws", 2) != 0)
        return false;
    if (u.slashes.length() != 2 || (!u.address.present() && !u.host.present())) return false;
    secure = u.scheme.length() == 3 && (u.scheme.begin[2] | 0x20) == 's';
    port = secure ? 443 : 80;
    if (u.port.present()) {
        std::string p(u.port.begin, u.port.end);
        int n = sockutil::parse_port(p.c_str());
        if (n <= 0) return false;
        port = static_cast<uint16_t>(n);
    }
    if (secure && !tlsProvider) return false;
    resource = std::string(u.path.begin ? u.path.begin : "", u.path.length()) +
               std::string(u.file.begin ? u.file.begin : "", u.file.length());
    if (resource.empty()) resource.assign(1, '/');
    if (u.address.present()) {
        std::string a(u.address.begin, u.address.end);
        if (a.front() == '[') a = a.substr(1, a.size() >= 2 && a.back() == ']' ? a.size() - 2 : a.size() - 1);
        if (a.empty()) return false;
        hostName = hostAddress = a;
    } else {
        hostName.assign(u.host.begin, u.host.end);
        hostAddress.clear();
    }
    // Neither request may be cut: a uri that makes them too long is not usable.
    std::string key(24, 'k');
    std::string hostField = bracketed(hostName) + (port != (secure ? 443 : 80) ? printf_string(":%u", port) : "");
    if (handshake_request(resource, hostField, key).size() > REQUEST_MAX) return false;
    if (tunnel_request(hostName, port, nullptr).size() > REQUEST_MAX) return false;
    return true;
}

void WebsocketClient::ChooseRoute() {
    while (currentProxy && currentProxy->type != HTTP_PROXY_TYPE_HTTP && currentProxy->type != HTTP_PROXY_TYPE_HTTPS)
        currentProxy = currentProxy->goNext();
    addressResolved = false;
    if (currentProxy) {
        const char* end = currentProxy->host;
        IPaddr a = IPaddr::from_str(currentProxy->host, &end);
        if (end != currentProxy->host) {
            char text[64];
            IPaddr::to_str(text, sizeof(text), &a);
            proxyAddress = text;
            dnsRetried = true;
            ConnectSocket();
        } else {
            dnsRetried = false;
            Resolve(currentProxy->host, currentProxy->port ? currentProxy->port : 80);
        }
    } else if (!hostAddress.empty()) {
        dnsRetried = true;
        ConnectSocket();
    } else {
        dnsRetried = false;
        Resolve(hostName.c_str(), port);
    }
}

// The next proxy of the list; once every one has failed, the connection goes to the server directly.
void WebsocketClient::NextRoute() {
    currentProxy = currentProxy->goNext();
    proxyAuthSent = false;
    while (currentProxy && currentProxy->type != HTTP_PROXY_TYPE_HTTP && currentProxy->type != HTTP_PROXY_TYPE_HTTPS)
        currentProxy = currentProxy->goNext();
    if (!currentProxy) WS_LOG("every proxy failed, connecting directly");
    ChooseRoute();
}

void WebsocketClient::Resolve(const char* name, uint16_t servicePort) {
    closeReason = 0;
    state = RESOLVING;
    if (!dns) {
        WS_LOG("DnsGetHostByNameResult no resolver for \"%s\"", name);
        closeReason = WS_CLOSE_CONNECT_FAILED;
        PostSelf(static_cast<Post>(POST_REPORT));
        return;
    }
    dns->GetHostByName(name, this, log, DNS_TIMEOUT_MS, 0, servicePort);
}

void WebsocketClient::DnsGetHostByNameResult(const char* addr, bool) {
    if (isClosing) {
        ReportClose();
        return;
    }
    if (addr) {
        WS_LOG("DnsGetHostByNameResult hostname \"%s\" resolved to %s",
               currentProxy ? currentProxy->host : hostName.c_str(), addr);
        (currentProxy ? proxyAddress : hostAddress) = addr;
        addressResolved = true;
        ConnectSocket();
        return;
    }
    if (currentProxy) {
        NextRoute();
        return;
    }
    WS_LOG("DnsGetHostByNameResult DNS lookup for \"%s\" failed", hostName.c_str());
    closeReason = WS_CLOSE_CONNECT_FAILED;
    ReportClose();
}

void WebsocketClient::ConnectSocket() {
    if (socket) RAISE_ASSERT("WebsocketClient::ConnectSocket - socket already exists");
    closeReason = 0;
    std::string target;
    if (currentProxy) {
        bool v6 = proxyAddress.find(':') != std::string::npos;
        socket = tcpProvider->CreateSocket(iomux, this, log, v6);
        target = printf_string("%s:%u", bracketed(proxyAddress).c_str(), currentProxy->port ? currentProxy->port : 80);
        state = PROXY;
    } else {
        bool v6 = hostAddress.find(':') != std::string::npos;
        socket = (secure ? tlsProvider : tcpProvider)->CreateSocket(iomux, this, log, v6);
        target = printf_string("%s:%u", bracketed(hostAddress).c_str(), port);
        state = CONNECTING;
    }
    socket->Connect(target.c_str(), hostName.c_str());
    if (timer) timer->Start(CONNECT_TIMEOUT_MS);
}

void WebsocketClient::SocketConnectComplete(ISocket*) {
    if (timer) timer->Cancel();
    if (isClosing) {
        socket->Shutdown();
        return;
    }
    parser.reset();
    if (state == PROXY)
        SendTunnelRequest(proxyAuthSent);
    else
        SendHandshake();
    socket->Recv(responseBuffer, sizeof(responseBuffer), true);
}

void WebsocketClient::SocketUpgradeToTLSComplete(ISocket* s) {
    SocketConnectComplete(s);
}

void WebsocketClient::SendTunnelRequest(bool withCredentials) {
    std::string credentials;
    if (withCredentials)
        credentials = base64_encode(printf_string("%s:%s", currentProxy->user, currentProxy->password).data(),
                                    std::strlen(currentProxy->user) + 1 + std::strlen(currentProxy->password));
    std::string request = tunnel_request(hostName, port, withCredentials ? &credentials : nullptr);
    if (request.size() > REQUEST_MAX) {
        // credentials that do not fit: this proxy cannot be used
        WS_LOG("SendTunnelRequest proxy credentials too long");
        socket->Shutdown();
        return;
    }
    WS_LOG("SendTunnelRequest %s:%u auth:%i", hostName.c_str(), port, withCredentials ? 1 : 0);
    pendingSends++;
    socket->Send(request.data(), request.size());
}

void WebsocketClient::SendHandshake() {
    uint8_t key[16];
    random_bytes(key, sizeof(key));
    std::string keyText = base64_encode(key, sizeof(key));
    hash sha1;
    sha1.init(HASH_SHA1);
    sha1.update(keyText.data(), keyText.size());
    sha1.update(ACCEPT_GUID, std::strlen(ACCEPT_GUID));
    uint8_t digest[20];
    sha1.final(digest);
    expectedAccept = base64_encode(digest, sizeof(digest));
    std::string hostField = bracketed(hostName) + (port != (secure ? 443 : 80) ? printf_string(":%u", port) : "");
    std::string request = handshake_request(resource, hostField, keyText);
    state = HANDSHAKE;
    if (request.size() > REQUEST_MAX) { // refused by ParseUri already
        HandshakeFailed();
        return;
    }
    pendingSends++;
    socket->Send(request.data(), request.size());
    if (timer) timer->Start(HANDSHAKE_TIMEOUT_MS);
}

void WebsocketClient::ScanTunnelResponse(const uint8_t* data, size_t length) {
    if (isClosing) {
        socket->Shutdown();
        return;
    }
    // The body of a 407 answer on a connection the proxy keeps.
    size_t skip = static_cast<size_t>(std::min<uint64_t>(proxySkip, length));
    proxySkip -= skip;
    data += skip;
    length -= skip;
    if (length == 0) {
        socket->Recv(responseBuffer, sizeof(responseBuffer), true);
        return;
    }
    if (!parser) parser = std::make_unique<HTTPParser>();
    size_t used = parser->ParseData(data, length);
    if (parser->result == HTTPLib::HTTP_PARSE_MORE_DATA) {
        socket->Recv(responseBuffer, sizeof(responseBuffer), true);
        return;
    }
    if (parser->result != HTTPLib::HTTP_PARSE_COMPLETE) {
        WS_LOG("ScanTunnelResponse: HTTPParser::ParseData() reutnred an error.");
        parser.reset();
        socket->Shutdown();
        return;
    }
    uint32_t code = parser->Status().code;
    WS_LOG("ScanTunnelResponse %u", code);
    if (code >= 200 && code <= 299) {
        parser.reset();
        state = CONNECTING;
        proxyAuthSent = false;
        if (!secure) {
            SocketConnectComplete(socket);
            return;
        }
        socket = tlsProvider->UpgradeToTLSSocket(socket, iomux, this, log, nullptr);
        return;
    }
    if (code == 407 && !proxyAuthSent && currentProxy->user && currentProxy->password) {
        proxyAuthSent = true;
        bool keptOpen = !(parser->connection & HTTPLib::HTTP_CONNECTION_CLOSE) && !parser->IsChunked() &&
                        !parser->ReadUntilClose() &&
                        (parser->version >= 0x0101 || (parser->connection & HTTPLib::HTTP_CONNECTION_KEEP_ALIVE));
        uint64_t body = parser->contentLength;
        parser.reset();
        if (!keptOpen) {
            // the credentials go on a new connection to the same proxy
            proxyAuthReconnect = true;
            socket->Shutdown();
            return;
        }
        uint64_t here = std::min<uint64_t>(body, length - used);
        proxySkip = body - here;
        SendTunnelRequest(true);
        socket->Recv(responseBuffer, sizeof(responseBuffer), true);
        return;
    }
    parser.reset();
    socket->Shutdown();
}

void WebsocketClient::ScanHandshakeResponse(const uint8_t* data, size_t length) {
    if (isClosing) {
        if (timer) timer->Cancel();
        socket->Shutdown();
        return;
    }
    if (!parser) parser = std::make_unique<HTTPParser>();
    size_t used = parser->ParseData(data, length);
    if (parser->result == HTTPLib::HTTP_PARSE_MORE_DATA) {
        socket->Recv(responseBuffer, sizeof(responseBuffer), true);
        return;
    }
    if (parser->result != HTTPLib::HTTP_PARSE_COMPLETE) {
        WS_LOG("ScanHandshakeResponse: HTTPParser::ParseData() reutnred an error.");
        parser.reset();
        HandshakeFailed();
        return;
    }
    if (timer) timer->Cancel();
    if (IsRedirectResponse()) return;
    bool valid = ValidateHandshake();
    parser.reset();
    if (!valid) {
        HandshakeFailed();
        return;
    }
    // Frames the server sent right behind its answer are the first ones read.
    buffered.assign(data + used, data + length);
    bufferedOffset = 0;
    if (timer && pingInterval > 0) timer->Start(static_cast<unsigned>(pingInterval) * 1000);
    ReadNextHeader();
    WS_LOG("WebsocketConnectComplete");
    user->WebsocketConnectComplete(this);
}

bool WebsocketClient::IsRedirectResponse() {
    uint32_t code = parser->Status().code;
    if (code != 301 && code != 302 && code != 307 && code != 308) return false;
    auto* location = parser->Fields().Find("Location");
    const char* value = location && !location->values.empty() ? location->values.back() : nullptr;
    if (!value || !*value) {
        WS_LOG("IsRedirectResponse(): HTTP resonse requests redirection, but location field is not set or empty");
        parser.reset();
        HandshakeFailed();
        return true;
    }
    if (++redirects > MAX_REDIRECTS) {
        WS_LOG("IsRedirectResponse(): more than %i redirections", MAX_REDIRECTS);
        parser.reset();
        HandshakeFailed();
        return true;
    }
    WS_LOG("IsRedirectResponse(): redirected to %s", value);
    hostName = value;
    parser.reset();
    state = REDIRECTED;
    socket->Shutdown();
    return true;
}

bool WebsocketClient::HeaderHasValue(const char* name, const char* expected) {
    auto* field = parser->Fields().Find(name);
    if (!field || field->values.empty()) {
        WS_LOG("GetHandshakeHeaderField(): Headerfield '%s' not found or empty.", name);
        return false;
    }
    const char* seen = "";
    for (const char* value : field->values) {
        while (*value == ' ' || *value == '\t') value++;
        if (*value) seen = value;
        // a list of tokens, as in "keep-alive, Upgrade"
        std::string_view rest(value);
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            std::string_view token = rest.substr(0, comma);
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
            if (token.size() == std::strlen(expected) && str::ncasecmp(token.data(), expected, token.size()) == 0)
                return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (!*seen)
        WS_LOG("GetHandshakeHeaderField(): Headerfield '%s' doesn't contain a value.", name);
    else
        WS_LOG("GetHandshakeHeaderField(): Headerfield '%s' expected value is '%s', but '%s' was found.", name,
               expected, seen);
    return false;
}

bool WebsocketClient::ValidateHandshake() {
    if (parser->version != 0x0101) {
        WS_LOG("ValidateHandshake(): HTTP version expected is 1.1, but version %u.%u received.",
               static_cast<unsigned>(parser->version >> 8), static_cast<unsigned>(parser->version & 0xFF));
        return false;
    }
    if (parser->Status().code != 101) {
        WS_LOG("ValidateHandshake(): Expected HTTP response 101, but got %u (%s).", parser->Status().code,
               parser->Status().text);
        return false;
    }
    if (!HeaderHasValue("connection", "upgrade") || !HeaderHasValue("upgrade", "websocket")) return false;
    auto* accept = parser->Fields().Find("sec-websocket-accept");
    const char* value = accept && !accept->values.empty() ? accept->values.front() : nullptr;
    if (!value || !*value) {
        WS_LOG("GetHandshakeHeaderField(): Headerfield '%s' not found or empty.", "sec-websocket-accept");
        return false;
    }
    if (std::strncmp(value, expectedAccept.c_str(), expectedAccept.size()) != 0) {
        WS_LOG("ValidateHandshake Sec-WebSocket-Accept key missmatch received:%s expected:%s", value,
               expectedAccept.c_str());
        return false;
    }
    return true;
}

void WebsocketClient::HandshakeFailed() {
    WS_LOG("HandshakeFailed() - that's bad...");
    closeReason = WS_CLOSE_CONNECT_FAILED;
    closeSent = true;
    state = HANDSHAKE_FAILED;
    CloseConnection(false);
}

void WebsocketClient::StartServerMode() {
    serverMode = true;
    socket = tcpProvider->CreateSocket(nullptr, this, log, false, nullptr);
    rxFrame->noMask = true;
    txFrame->noMask = true;
    ReadNextHeader();
    WS_LOG("WebsocketConnectComplete");
    user->WebsocketConnectComplete(this);
}

// --- receiving ---

void WebsocketClient::ReadExact(uint8_t* buffer, size_t length) {
    readTarget = buffer;
    readLength = length;
    readFilled = 0;
    if (bufferedOffset < buffered.size()) {
        size_t n = std::min(length, buffered.size() - bufferedOffset);
        std::memcpy(buffer, buffered.data() + bufferedOffset, n);
        bufferedOffset += n;
        readFilled = n;
        if (bufferedOffset == buffered.size()) {
            buffered.clear();
            bufferedOffset = 0;
        }
        if (readFilled == length) {
            // delivered from the loop, as a socket would
            PostSelf(POST_BUFFERED);
            return;
        }
    }
    socket->Recv(buffer + readFilled, length - readFilled, false);
}

void WebsocketClient::SocketRecvResult(ISocket*, void* buffer, size_t length) {
    switch (state) {
    case PROXY:
        ScanTunnelResponse(static_cast<uint8_t*>(buffer), length);
        return;
    case HANDSHAKE:
        ScanHandshakeResponse(static_cast<uint8_t*>(buffer), length);
        return;
    case FRAME_HEADER:
    case FRAME_EXTENDED:
    case FRAME_PAYLOAD:
        ReadResult(length);
        return;
    default:
        RAISE_ASSERT("WebsocketClient::SocketRecvResult unhandled state");
    }
}

void WebsocketClient::ReadResult(size_t received) {
    uint8_t* base = readTarget;
    size_t total = readFilled + received;
    readTarget = nullptr;
    readFilled = 0;
    switch (state) {
    case FRAME_HEADER:
        FrameHeaderRead();
        break;
    case FRAME_EXTENDED:
        FrameExtendedRead();
        break;
    case FRAME_PAYLOAD:
        DispatchFrame(base, total);
        break;
    default:
        RAISE_ASSERT("WebsocketClient::SocketRecvResult unhandled state");
    }
}

void WebsocketClient::ProtocolError(const char* trace, uint16_t code, const char* reasonText, int reason) {
    WS_LOG("%s", trace);
    closeCode = code;
    closeText = reasonText;
    closeReason = reason;
    CloseConnection(false);
}

void WebsocketClient::FrameHeaderRead() {
    rxFrame->DecodeStart();
    uint8_t opcode = rxFrame->Opcode();
    if (!serverMode && rxFrame->Masked())
        return ProtocolError("SocketRecvResult client received masked frame", 1002, "Received masked frame from server",
                             WS_CLOSE_PROTOCOL_ERROR);
    if (serverMode && !rxFrame->Masked())
        return ProtocolError("SocketRecvResult received an unmasked frame while in server mode", 1002,
                             "Received an unmasked frame from client", WS_CLOSE_PROTOCOL_ERROR);
    if (isFragment && opcode != WS_OPCODE_CONTINUATION)
        return ProtocolError("SocketRecvResult didn't receive expected continuous frame", 1002,
                             "Frame / protocol error", WS_CLOSE_PROTOCOL_ERROR);
    if (!isFragment && opcode == WS_OPCODE_CONTINUATION)
        return ProtocolError("SocketRecvResult received unexpected continuous frame", 1002, "Frame / protocol error",
                             WS_CLOSE_PROTOCOL_ERROR);
    // A control frame is whole and short (RFC 6455 5.5): its payload is echoed or read in one piece.
    if (rxFrame->IsControl() && (!rxFrame->Fin() || (rxFrame->data[1] & 0x7F) > 125))
        return ProtocolError("SocketRecvResult control frame fragmented or longer than 125 bytes", 1002,
                             "Frame / protocol error", WS_CLOSE_PROTOCOL_ERROR);
    if (rxFrame->extraHeaderBytes) {
        state = FRAME_EXTENDED;
        ReadExact(rxFrame->data + 2, static_cast<size_t>(rxFrame->extraHeaderBytes));
        return;
    }
    StartReadData();
}

void WebsocketClient::FrameExtendedRead() {
    rxFrame->DecodeExtended();
    if (rxFrame->payloadLength >= WEBSOCKET_MAX_RECEIVE_PAYLOAD)
        return ProtocolError("SocketRecvResult received frame too long", 1009, "Received message is too long",
                             WS_CLOSE_PROTOCOL_ERROR);
    StartReadData();
}

void WebsocketClient::StartReadData() {
    state = FRAME_PAYLOAD;
    size_t length = static_cast<size_t>(rxFrame->payloadLength);
    if (rxFrame->IsControl() || isClosing) {
        scratchBuffer.assign(length, 0);
        if (length == 0) {
            DispatchFrame(nullptr, 0);
            return;
        }
        ReadExact(scratchBuffer.data(), length);
        return;
    }
    // A data frame, empty ones included, waits for the user's receive.
    if (!recvPending) {
        state = FRAME_WAITING;
        return;
    }
    ReadPendingData();
}

void WebsocketClient::ReadPendingData() {
    size_t length = static_cast<size_t>(rxFrame->payloadLength);
    uint8_t opcode = rxFrame->Opcode();
    scratchBuffer.clear();
    if (length == 0) {
        WS_LOG("ReadPendingData received message with data length 0 (opcode = 0x%02x, %s) - will handle directly",
               opcode, websocket_opcode_name(opcode));
        state = FRAME_PAYLOAD;
        DispatchFrame(nullptr, 0);
        return;
    }
    if (!userBuffer) {
        WS_LOG("WebsocketRecvBuffer len:%i", static_cast<int>(length));
        void* b = user->WebsocketRecvBuffer(this, length);
        if (!b) RAISE_ASSERT("WebsocketClient::Recv(): userRecvBuffer / newBuf == NULL");
        userBuffer = b;
        userBufferLength = length;
    }
    if (userBufferLength < length) {
        WS_LOG("ReadPendingData receive buffer too small (size = %u, should be %u)",
               static_cast<unsigned>(userBufferLength), static_cast<unsigned>(length));
        closeCode = 1009;
        closeText = "Received message is too long";
        closeReason = WS_CLOSE_BUFFER_TOO_SMALL;
        CloseConnection(false);
        return;
    }
    state = FRAME_PAYLOAD;
    ReadExact(static_cast<uint8_t*>(userBuffer), length);
}

void WebsocketClient::ReadNextHeader() {
    state = FRAME_HEADER;
    ReadExact(rxFrame->data, 2);
}

void WebsocketClient::DispatchFrame(uint8_t* data, size_t length) {
    uint8_t opcode = rxFrame->Opcode();
    // Control frames and frames arriving while closing were read into the scratch buffer.
    bool scratch = rxFrame->IsControl() || isClosing;
    if (serverMode && data) rxFrame->Unmask(data, length);
    switch (opcode) {
    case WS_OPCODE_TEXT:
    case WS_OPCODE_BINARY:
    case WS_OPCODE_CONTINUATION: {
        if (opcode == WS_OPCODE_TEXT) text = true;
        if (opcode == WS_OPCODE_BINARY) text = false;
        if (recvPending && !scratch) {
            recvPending = false;
            userBuffer = nullptr;
            isFragment = !rxFrame->Fin();
            bool isText = text;
            if (!isFragment) text = false;
            WS_LOG("WebsocketRecvResult len:%i text:%i isFragment:%i", static_cast<int>(length), isText ? 1 : 0,
                   isFragment ? 1 : 0);
            Dump(data, length);
            // The next header is asked for first: the user may receive or close from the callback.
            ReadNextHeader();
            user->WebsocketRecvResult(this, length ? data : nullptr, length, isText, isFragment);
            return;
        }
        break;
    }
    case WS_OPCODE_CLOSE:
        if (closeSent) {
            if (timer) timer->Cancel();
            socket->Shutdown();
        } else {
            closeCode = 1000;
            closeText = "Received close message";
            CloseConnection(false);
        }
        return;
    case WS_OPCODE_PING:
        // the ping's data comes back (RFC 6455 5.5.3); nothing follows our close frame
        if (!closeSent) SendFrame(WS_OPCODE_PONG, true, length ? data : nullptr, length);
        break;
    case WS_OPCODE_PONG:
        if (pingOutstanding)
            pingOutstanding = false;
        else
            user->WebsocketPongReceived(this);
        break;
    default:
        break;
    }
    if (state == FRAME_PAYLOAD || state == FRAME_HEADER || state == FRAME_EXTENDED) ReadNextHeader();
}

void WebsocketClient::Recv(void* buffer, size_t length) {
    WS_LOG("Recv state:%i len:%i", state, static_cast<int>(length));
    if (recvPending) {
        if (serverMode) {
            closeReason = WS_CLOSE_RECV_PENDING;
            Close();
            return;
        }
        RAISE_ASSERT("WebsocketClient::Recv() called again before handling the result of a previous call");
    }
    recvPending = true;
    userBuffer = buffer;
    userBufferLength = buffer ? length : 0;
    if (state == FRAME_WAITING) ReadPendingData();
}

// --- sending ---

void WebsocketClient::NextMaskKey(uint8_t key[4]) {
    if (maskPoolUsed + 4 > sizeof(maskPool)) {
        random_bytes(maskPool, sizeof(maskPool));
        maskPoolUsed = 0;
    }
    std::memcpy(key, maskPool + maskPoolUsed, 4);
    maskPoolUsed += 4;
}

void WebsocketClient::SendFrame(uint8_t opcode, bool fin, const void* data, size_t length) {
    uint8_t key[4];
    if (!serverMode) NextMaskKey(key);
    txFrame->Encode(opcode, fin, data, length, serverMode ? nullptr : key);
    if (serverMode) {
        pendingSends += 2;
        socket->Send(txFrame->data, static_cast<size_t>(txFrame->headerLength));
        socket->Send(txFrame->payload, length);
    } else {
        pendingSends++;
        socket->Send(txFrame->data, static_cast<size_t>(txFrame->headerLength + length));
    }
}

void WebsocketClient::Send(const void* data, size_t length, bool isText) {
    WS_LOG("Send state:%i len:%i text:%i", state, static_cast<int>(length), isText ? 1 : 0);
    Dump(data, length);
    if (state < HANDSHAKE_FAILED || state == REDIRECTED)
        RAISE_ASSERT("WebsocketClient::Send() called while client is offline");
    if (isClosing) return;
    userSends++;
    const auto* p = static_cast<const uint8_t*>(data);
    uint8_t opcode = isText ? WS_OPCODE_TEXT : WS_OPCODE_BINARY;
    while (length > WEBSOCKET_MAX_PAYLOAD_SIZE) {
        SendFrame(opcode, false, p, WEBSOCKET_MAX_PAYLOAD_SIZE);
        opcode = WS_OPCODE_CONTINUATION;
        p += WEBSOCKET_MAX_PAYLOAD_SIZE;
        length -= WEBSOCKET_MAX_PAYLOAD_SIZE;
    }
    SendFrame(opcode, true, p, length);
}

void WebsocketClient::SocketSendResult(ISocket*) {
    if (pendingSends == userSends && userSends > 0) {
        WS_LOG("WebsocketSendResult");
        userSends--;
        pendingSends--;
        user->WebsocketSendResult(this);
        return;
    }
    if (pendingSends > 0) pendingSends--;
}

void WebsocketClient::Ping() {
    if (isClosing || !socket || state < FRAME_HEADER || state > FRAME_WAITING) return;
    SendFrame(WS_OPCODE_PING, true, nullptr, 0);
}

void WebsocketClient::SendClose() {
    uint8_t key[4];
    if (!serverMode) NextMaskKey(key);
    txFrame->EncodeCloseFrame(static_cast<uint16_t>(closeCode), closeText.c_str(), serverMode ? nullptr : key);
    WS_LOG("SendClose code:%i text:%s", closeCode, closeText.c_str());
    if (serverMode) {
        pendingSends += 2;
        socket->Send(txFrame->data, static_cast<size_t>(txFrame->headerLength));
        socket->Send(txFrame->payload, static_cast<size_t>(txFrame->payloadLength));
    } else {
        pendingSends++;
        socket->Send(txFrame->data, static_cast<size_t>(txFrame->headerLength + txFrame->payloadLength));
    }
}

// --- closing ---

void WebsocketClient::Close() {
    WS_LOG("Close state:%i isClosing:%i", state, isClosing ? 1 : 0);
    if (state == IDLE) {
        PostSelf(POST_CLOSE_NORMAL);
        return;
    }
    if (isClosing) return;
    CloseConnection(true);
}

void WebsocketClient::Cancel() {
    WS_LOG("Cancel state:%i isClosing:%i", state, isClosing ? 1 : 0);
    if (state == IDLE) {
        PostSelf(POST_CLOSE_NORMAL);
        return;
    }
    CloseConnection(false);
}

void WebsocketClient::CloseConnection(bool wait) {
    bool open = state >= HANDSHAKE_FAILED && state != REDIRECTED;
    bool due = open && !closeSent && socket;
    isClosing = true;
    if (closeText.empty()) {
        closeCode = 1000;
        closeText = "Normal shutdown";
    }
    if (state == FRAME_WAITING) StartReadData(); // the waiting frame is read and dropped
    if (due) {
        SendClose();
        closeSent = true;
    }
    if (!open) return;
    if (wait) {
        if (timer && !serverMode) timer->Start(CLOSE_TIMEOUT_MS);
        return;
    }
    if (timer) timer->Cancel();
    if (socket) socket->Shutdown();
}

void WebsocketClient::SocketShutdown(ISocket*, socket_shutdown_reason_t reason) {
    WS_LOG("SocketShutdown reason:%i state:%i", static_cast<int>(reason), state);
    if (timer) timer->Cancel();
    if (!serverMode) delete socket;
    socket = nullptr;
    readTarget = nullptr;
    if (state == REDIRECTED && !isClosing) {
        std::string location = hostName;
        int followed = redirects;
        ResetConnection();
        redirects = followed;
        Connect(location.c_str());
        return;
    }
    if (!isClosing && state < HANDSHAKE_FAILED) {
        if (proxyAuthReconnect && currentProxy) {
            proxyAuthReconnect = false;
            ConnectSocket();
            return;
        }
        const char* name = currentProxy ? currentProxy->host : hostName.c_str();
        const std::string& address = currentProxy ? proxyAddress : hostAddress;
        uint16_t servicePort = currentProxy ? (currentProxy->port ? currentProxy->port : 80) : port;
        if (addressResolved && !address.empty() && dns) {
            dns->UnsuitableAddress(name, log, address.c_str(), servicePort);
            if (!dnsRetried) {
                dnsRetried = true;
                Resolve(name, servicePort);
                return;
            }
        }
        closeReason = WS_CLOSE_CONNECT_FAILED;
        if (currentProxy) {
            NextRoute();
            return;
        }
    } else if (!isClosing) {
        closeReason = WS_CLOSE_CONNECTION_LOST;
    }
    ReportClose();
}

void WebsocketClient::SocketRecvCanceled(ISocket*, void*) {}

void WebsocketClient::ResetConnection() {
    if (timer) timer->Cancel();
    if (proxyLookup) proxyLookup->Cancel();
    state = IDLE;
    hostName.clear();
    resource.clear();
    hostAddress.clear();
    if (proxies) {
        ClearHttpProxies(proxies);
        delete proxies;
        proxies = nullptr;
    }
    currentProxy = nullptr;
    proxyAuthSent = false;
    proxyAuthReconnect = false;
    proxySkip = 0;
    proxyAddress.clear();
    dnsRetried = false;
    addressResolved = false;
    secure = false;
    port = 80;
    expectedAccept.clear();
    closeCode = 0;
    closeText.clear();
    text = false;
    isFragment = false;
    isClosing = false;
    closeSent = false;
    pendingSends = 0;
    userSends = 0;
    pingOutstanding = false;
    parser.reset();
    buffered.clear();
    bufferedOffset = 0;
    readTarget = nullptr;
    readFilled = 0;
    scratchBuffer.clear();
    redirects = 0;
}

void WebsocketClient::ReportClose() {
    int reason = closeReason;
    bool hadReceive = recvPending;
    void* canceled = userBuffer;
    ResetConnection();
    if (hadReceive) {
        recvPending = false;
        userBuffer = nullptr;
        WS_LOG("UserWebsocketRecvCanceled");
        user->WebsocketRecvCanceled(this, canceled);
    }
    closeReason = 0;
    WS_LOG("WebsocketCloseComplete reason:%i", reason);
    user->WebsocketCloseComplete(this, reason);
}

void WebsocketClient::IoExec(void* context) {
    switch (reinterpret_cast<intptr_t>(context)) {
    case POST_CLOSE_NORMAL:
        closeReason = WS_CLOSE_NORMAL;
        ReportClose();
        break;
    case POST_CLOSE_BAD_URI:
        closeReason = WS_CLOSE_BAD_URI;
        ReportClose();
        break;
    case POST_REPORT:
        ReportClose();
        break;
    case POST_BUFFERED:
        // a stale post after the connection ended finds no read under way
        if (readTarget && socket && readFilled == readLength) ReadResult(0);
        break;
    }
}

void WebsocketClient::TimerOnTimeout(ITimer*) {
    if (state == CONNECTING || state == PROXY) {
        WS_LOG("TimerOnTimeout aborting connect");
        if (socket) socket->Shutdown();
        return;
    }
    bool open = state >= FRAME_HEADER && state <= FRAME_WAITING;
    if (open && !pingOutstanding && !isClosing) {
        if (pingInterval == 0) return;
        SendFrame(WS_OPCODE_PING, true, nullptr, 0);
        pingOutstanding = true;
        timer->Start(static_cast<unsigned>(pingInterval) * 1000);
        return;
    }
    bool handshake = isClosing || state == HANDSHAKE;
    closeReason = handshake ? WS_CLOSE_CONNECT_FAILED : WS_CLOSE_PING_TIMEOUT;
    WS_LOG("TimerOnTimeout %s", handshake ? "handshake failed" : "ping timeout");
    isClosing = true;
    if (socket)
        socket->Shutdown();
    else
        ReportClose();
}

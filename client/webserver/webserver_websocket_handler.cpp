/*
 * Answers a browser's websocket handshake and then relays messages between the browser and the
 * plug-in. SendRequest checks the upgrade and asks the plug-in; its accept leads to Accepted(),
 * which sends the 101 response and starts a websocket client in server mode. This handler is both
 * the socket below that client and the user above it, so bytes pass through Send and Recv while
 * whole messages pass through the callbacks. Until the plug-in answers, a one-byte read watches
 * for the browser leaving. Each ending runs through WebsocketCloseComplete, which reports to the
 * plug-in once.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/base64.h"
#include "client/core/hash.h"
#include "client/webserver/webserver_internal.h"

using HTTPLib::HTTPParser;

namespace {

// Fixed by RFC 6455; a client checks the accept value against it, so a changed character makes
// handshakes fail.
const char WEBSOCKET_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

const char PAGE_404[] = "<!DOCTYPE html><html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1>"
                        "The requested URL was not found on this server.</body></html>";

// Shortens an address to 32 bits for the log.
unsigned hex_id(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// RFC 6455: the key is the Base64 form of 16 bytes, 24 characters ending in "==".
bool valid_key(const char* key) {
    // The length is tested first, so the fixed positions after it lie inside the string. 16 bytes
    // make five groups of three, 20 characters, and the one byte left makes two more plus "==".
    if (!key || std::strlen(key) != 24 || key[22] != '=' || key[23] != '=') return false;
    for (int i = 0; i < 22; i++) {
        char c = key[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// Close codes reported to the plug-in.
uint16_t close_code(int reason) {
    // These numbers go over the wire to the plug-in, so both ends have to agree on them. A reason
    // not listed becomes 3, the general failure.
    switch (reason) {
    case WS_CLOSE_NORMAL:
        return 0;
    case WS_CLOSE_BUFFER_TOO_SMALL:
        return 1;
    case WS_CLOSE_CONNECTION_LOST:
        return 2;
    case WS_CLOSE_RECV_PENDING:
        return 4;
    default:
        return 3;
    }
}

} // namespace

HTTPWebsocketHandler::~HTTPWebsocketHandler() {
    // The client holds this handler as its socket and user, so it goes first, while the other
    // members still exist for calls it may make.
    client.reset();
    UWebserverWebsocket* self = this;
    // WebsocketCloseComplete may have taken the handler off the connection's list already.
    if (self->getList()) connection->RemoveWebsocket(this);
}

void HTTPWebsocketHandler::SendToPlugin(uint16_t type, uint16_t flags, const void* data, uint32_t length) {
    if (!dataSource) return;
    dataSource->Send(name, connection->GetConnectionId(), WSM_WEBSOCKET_MESSAGE,
                     (static_cast<uint32_t>(flags) << 16) | type, data, length);
}

// Refusals are answered right here and return a complete state; only a request handed to the
// plug-in returns the wait state, with the response left to AppResponse or WebsocketMessage.
int HTTPWebsocketHandler::SendRequest(HTTPParser* parser, const uint8_t*, size_t) {
    if (parser->IsChunked()) {
        log->LogWrite("#ERROR HTTPWebsocketHandler::Init(0x%x, 0x%x): Got WebsocketRequest for connection %u but "
                      "transfer-encoding is chunked",
                      hex_id(this), hex_id(parser), connection->GetConnectionId());
        return HANDLER_STATE_COMPLETE_CLOSE;
    }
    // The version picks the error: version 8 gets 426 with the supported version named, even if
    // its key is valid, while version 13 with a bad key gets 400.
    bool version13 = parser->websocketVersion == 13;
    // A missing or malformed key cannot be answered as RFC 6455 asks: refused like the rest.
    if (!parser->host || !*parser->host || !(parser->connection & HTTPLib::HTTP_CONNECTION_UPGRADE) || !version13 ||
        !valid_key(parser->websocketKey)) {
        responseHeader.SetHTTPResult(version13 ? "400 Bad Request" : "426 Upgrade Required");
        if (!version13) responseHeader.AddLine("Sec-WebSocket-Version: 13");
        responseHeader.AddContentLength(0);
        headerPending = false;
        connection->SendData(nullptr, responseHeader.buffer, responseHeader.length);
        return HANDLER_STATE_COMPLETE;
    }
    if (!(registeredPath->flags & PATH_KIND_WEBSOCKET)) {
        responseHeader.SetHTTPResult("404 Not Found");
        responseHeader.AddContentType("text/html; charset=utf-8");
        // The size less one leaves out the terminating zero, so header and body agree.
        responseHeader.AddContentLength(sizeof(PAGE_404) - 1);
        headerPending = false;
        connection->SendData(nullptr, responseHeader.buffer, responseHeader.length);
        connection->SendData(nullptr, PAGE_404, sizeof(PAGE_404) - 1);
        return HANDLER_STATE_COMPLETE;
    }
    // Kept for Accepted(), which needs the key only once the plug-in has answered.
    key = parser->websocketKey;
    ExtendedHeader header(log, Version());
    AddCommonItems(header, parser, true);
    header.SetHost(parser->host, std::strlen(parser->host));
    if (!SendRequestMessage(WSM_WEBSOCKET_LISTEN_RESULT, 0, header)) return HANDLER_STATE_COMPLETE_CLOSE;
    Probe();
    return HANDLER_STATE_WAIT;
}

bool HTTPWebsocketHandler::AppResponse(uint16_t type, uint32_t flags, const uint8_t* data, uint32_t length) {
    // Only a refusal inside this range of codes, with no client and no response begun, can still
    // be answered in plain HTTP. The rest goes to the base class, including WSP_CANCEL_STREAM,
    // which lies apart from the others in meaning here.
    if (type == WSM_SEND_META_DATA && flags >= WSP_CANCEL_NOT_FOUND && flags <= WSP_CANCEL_INTERNAL_ERROR &&
        flags != WSP_CANCEL_STREAM && !client && !responseStarted) {
        // Refused before the plug-in made a handler (not found, unavailable, ...): answered at once.
        responseStarted = true;
        headerPending = false;
        if (!connection->HandleControlMessage(&responseHeader, flags, nullptr)) Complete(false);
        return true;
    }
    return HTTPMethodHandler::AppResponse(type, flags, data, length);
}

bool HTTPWebsocketHandler::WebsocketMessage(uint16_t type, uint16_t flags, const uint8_t* data, uint32_t length) {
    switch (type) {
    case WS_WEBSOCKET_CONNECT_REJECT:
        // A second answer from the plug-in falls through to the warning below and changes nothing.
        if (responseStarted) break;
        responseStarted = true;
        headerPending = false;
        responseHeader.SetHTTPResult("501 Not Implemented");
        responseHeader.AddContentLength(0);
        connection->SendData(nullptr, responseHeader.buffer, responseHeader.length);
        Complete(true);
        return true;
    case WS_WEBSOCKET_CONNECT_ACCEPT:
        if (responseStarted) break;
        Accepted();
        return true;
    case WS_WEBSOCKET_SEND:
        // Without a client there is no open websocket, so sends, receives and closes are taken as
        // handled and dropped.
        if (client) client->Send(data, length, (flags & WS_WEBSOCKET_FLAG_TEXT) != 0);
        return true;
    // Here the flags field carries the wanted buffer length. The allocated buffer passes to the
    // client and comes back through WebsocketRecvResult or WebsocketRecvCanceled, which free it.
    case WS_WEBSOCKET_RECV:
        // 0: the client supplies a buffer of the incoming frame's size.
        if (client) client->Recv(flags ? std::malloc(flags) : nullptr, flags);
        return true;
    case WS_WEBSOCKET_CLOSE:
        if (client) client->Close();
        return true;
    default:
        break;
    }
    log->LogWrite("#WARNING HTTPWebsocketHandler::AppResponse(0x%x): HTTPWebsocketHandler received unexpected message "
                  "%u for connection %u",
                  hex_id(this), type, connection->GetConnectionId());
    return true;
}

void HTTPWebsocketHandler::Accepted() {
    responseStarted = true;
    headerPending = false;
    uint8_t digest[20];
    hash h;
    h.init(HASH_SHA1);
    // The digest covers the key's text as received, not its decoded bytes, followed directly by
    // the GUID without its zero.
    h.update(key.data(), key.size());
    h.update(WEBSOCKET_GUID, sizeof(WEBSOCKET_GUID) - 1);
    h.final(digest);
    // 20 digest bytes become 28 Base64 characters, which fit with the terminating zero.
    char accept[32];
    int n = base64_encode(digest, accept, sizeof(digest));
    accept[n] = 0;
    responseHeader.SetHTTPResult("101 Switching Protocols");
    responseHeader.AddLine("Upgrade: websocket");
    responseHeader.AddLine("Connection: Upgrade");
    std::string line = std::string("Sec-WebSocket-Accept: ") + accept;
    responseHeader.AddLine(line.c_str());
    // Set before sending, so that SocketSendResult keeps the handshake's result from the client,
    // which did not make that send.
    handshakeSending = true;
    connection->SendData(this, responseHeader.buffer, responseHeader.length);
    key.clear();
    // Created only after the 101 response was handed to the connection, so no websocket frame can
    // come before it.
    client.reset(IWebsocketClient::Create(nullptr, this, this, nullptr, nullptr, log, 0));
    client->Connect(WEBSOCKET_SERVER_MODE_URI);
    SendToPlugin(WS_WEBSOCKET_CONNECT_COMPLETE, 0, nullptr, 0);
    connection->AddWebsocket(this);
}

// ---- the websocket client's socket --------------------------------------------------------------

void HTTPWebsocketHandler::Shutdown() {
    if (socket) socket->Shutdown();
}

// Passes the client's bytes to the connection and records how many results each send owes. Sends
// of 10, 0 and 5 bytes leave the entries 1 and 0: the first result from the connection is reported
// twice, the second once.
void HTTPWebsocketHandler::Send(const void* data, size_t length) {
    if (length == 0) {
        // The connection sends nothing for it, so it completes with the send before it.
        if (!sendExtras.empty()) sendExtras.back()++;
        return;
    }
    // The entry is added before the send, so it is there even if the result arrives during the
    // call.
    sendExtras.push_back(0);
    connection->SendData(this, data, length);
}

// Reads one byte while the plug-in decides, because an open read lets SocketShutdown report a
// browser that leaves early. A byte that does arrive is held for the client's first read.
void HTTPWebsocketHandler::Probe() {
    if (!socket) return;
    probeOutstanding = true;
    probe.assign(1, 0);
    recvOutstanding = true;
    outstanding = &probe;
    socket->Recv(probe.data(), 1, false);
}

void HTTPWebsocketHandler::Recv(void* buffer, size_t length, bool recvPartial) {
    if (!socket || !length) return;
    auto* b = static_cast<uint8_t*>(buffer);
    // The probe still occupies the socket, so the client's read is only noted; SocketRecvResult
    // issues it when the probe ends.
    if (probeOutstanding) {
        clientBuffer = b;
        clientLength = length;
        clientPartial = recvPartial;
        return;
    }
    if (probeHeld) {
        // The client's first read is a frame header (two bytes), so one byte never completes it.
        probeHeld = false;
        b[0] = probe[0];
        clientBuffer = b;
        clientLength = length;
        prefixed = true;
        // The read continues behind the held byte. For a two-byte header, the held byte is b[0],
        // one more is read into b[1], and SocketRecvResult reports 2.
        socket->Recv(b + 1, length - 1, recvPartial);
        return;
    }
    socket->Recv(buffer, length, recvPartial);
}

void HTTPWebsocketHandler::SocketSendResult() {
    if (handshakeSending) {
        handshakeSending = false;
        return;
    }
    if (sendExtras.empty() || !socketUser) return;
    int results = 1 + sendExtras.front();
    // Count and user are held in locals and the entry is removed before the first callback, so the
    // loop reads no member of a handler that may be ending.
    sendExtras.pop_front();
    // A result may end in the handler's end (a close frame sent): nothing after the last one.
    USocket* user = socketUser;
    for (int i = 0; i < results; i++) user->SocketSendResult(this);
}

void HTTPWebsocketHandler::SocketRecvResult(uint8_t* data, size_t length) {
    if (probeOutstanding) {
        probeOutstanding = false;
        recvOutstanding = false;
        outstanding = nullptr;
        // A length of 0 brought no byte, so there is nothing to put in front of the client's read.
        probeHeld = length == 1;
        if (clientBuffer) {
            uint8_t* b = clientBuffer;
            // Cleared before the call, not after: Recv() stores the pointer here again when it
            // puts the held byte in front.
            clientBuffer = nullptr;
            Recv(b, clientLength, clientPartial);
        }
        return;
    }
    if (prefixed) {
        // Both fields are reset before the callback, which may start the next read at once.
        prefixed = false;
        uint8_t* b = clientBuffer;
        clientBuffer = nullptr;
        if (socketUser) socketUser->SocketRecvResult(this, b, length + 1);
        return;
    }
    if (socketUser) socketUser->SocketRecvResult(this, data, length);
}

void HTTPWebsocketHandler::SocketShutdown() {
    // With socket null, later calls of Shutdown, Probe and Recv do nothing.
    socket = nullptr;
    if (socketUser) {
        // With a client running, the end goes through it, and the client reports the close in
        // turn.
        socketUser->SocketShutdown(this, SSR_REMOTE_CLOSED);
        return;
    }
    // The browser left before the plug-in answered.
    WebsocketCloseComplete(nullptr, WS_CLOSE_CONNECTION_LOST);
}

void HTTPWebsocketHandler::Close() {
    // Cancelling lets the client finish its own close; without one, the close is reported
    // directly.
    if (client) {
        client->Cancel();
        return;
    }
    WebsocketCloseComplete(nullptr, WS_CLOSE_CONNECTION_LOST);
}

void HTTPWebsocketHandler::Ping() {
    if (!client) return;
    // A ping still open at the next call counts as a lost peer. pingTimedOut is set before
    // Cancel(), so the close is reported as code 3 whatever reason the client gives.
    if (pingPending) {
        log->LogWrite("#WARNING HTTPWebsocketHandler::Ping(0x%x): PING unanswered, closing WebSocket connection",
                      hex_id(this));
        pingTimedOut = true;
        client->Cancel();
        return;
    }
    pingPending = true;
    client->Ping();
}

// ---- the websocket client's callbacks -----------------------------------------------------------

void HTTPWebsocketHandler::WebsocketSendResult(IWebsocketClient*) {
    SendToPlugin(WS_WEBSOCKET_SEND_RESULT, 0, nullptr, 0);
}

void HTTPWebsocketHandler::WebsocketRecvResult(IWebsocketClient*, void* buffer, size_t length, bool text,
                                               bool isFragment) {
    uint16_t flags =
        static_cast<uint16_t>((text ? WS_WEBSOCKET_FLAG_TEXT : 0) | (isFragment ? WS_WEBSOCKET_FLAG_FRAGMENTED : 0));
    SendToPlugin(WS_WEBSOCKET_RECV_RESULT, flags, buffer, static_cast<uint32_t>(length));
    // The buffer came from malloc, in the receive case above or in WebsocketRecvBuffer, and its
    // use ends here.
    std::free(buffer);
}

void* HTTPWebsocketHandler::WebsocketRecvBuffer(IWebsocketClient*, size_t length) {
    // At least one byte is requested, since malloc(0) may return null even when memory is left.
    return std::malloc(length ? length : 1);
}

void HTTPWebsocketHandler::WebsocketRecvCanceled(IWebsocketClient*, void* buffer) {
    std::free(buffer);
}

void HTTPWebsocketHandler::WebsocketCloseComplete(IWebsocketClient* c, int reason) {
    // The client's close and a socket shutdown can both lead here; the plug-in gets just the
    // first.
    if (closeReported) return;
    closeReported = true;
    uint16_t code = pingTimedOut ? 3 : close_code(reason);
    if (reason == WS_CLOSE_RECV_PENDING)
        ILOG(log, LOG_WEBSERVER,
             "ERROR: Received multiple websocket recv calls from app with registered path '%s' - closing connection.",
             registeredPath ? registeredPath->path.c_str() : "");
    // High byte first, as the plug-in's side reads it: code 4 goes out as 0x00 0x04.
    uint8_t wire[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    SendToPlugin(WS_WEBSOCKET_CLOSE_COMPLETE, 0, wire, 2);
    UWebserverWebsocket* self = this;
    if (self->getList()) connection->RemoveWebsocket(this);
    // The connection deletes this handler (and the client) now: nothing may follow.
    // No HTTP request follows a websocket on its connection.
    if (!c)
        Complete(true, HTTPLib::HTTPResultCode::Find(500));
    else
        Complete(true);
}

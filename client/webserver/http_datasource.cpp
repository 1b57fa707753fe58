/*
 * Holds the server's side of one plug-in connection: it registers the plug-in's paths and passes
 * its answers on to the requests it serves. Received bytes collect in inbox, SocketRecvResult
 * takes complete frames from it, and Dispatch handles those about the plug-in itself before it
 * looks up the client connection for the others. A malformed frame closes the plug-in connection.
 * When the socket ends, the client connections still bound here are told before the data source is
 * removed from the webserver.
 */
#include <cstring>

#include "client/webserver/webserver_internal.h"

namespace {

// Compares two paths by their non-empty components.
bool same_path(const char* a, size_t aLength, const char* b, size_t bLength) {
    size_t i = 0, j = 0;
    for (;;) {
        while (i < aLength && a[i] == '/') i++;
        while (j < bLength && b[j] == '/') j++;
        // Both must end together: /a//b/ equals a/b, and an empty path equals a single slash, but
        // /a does not equal /a/b.
        if (i == aLength || j == bLength) return i == aLength && j == bLength;
        size_t si = i, sj = j;
        while (i < aLength && a[i] != '/') i++;
        while (j < bLength && b[j] != '/') j++;
        if (i - si != j - sj || std::memcmp(a + si, b + sj, i - si) != 0) return false;
    }
}

} // namespace

// Replaces the contents with copies of the texts in info; a null info leaves everything empty.
void ControlInfo::From(const ExtendedHeader* info) {
    redirectPath.clear();
    etag.clear();
    fields.clear();
    if (!info) return;
    if (info->redirectPath.text) redirectPath.assign(info->redirectPath.text, info->redirectPath.length);
    if (info->etag.text) etag.assign(info->etag.text, info->etag.length);
    const char* p = info->headerFields;
    const char* end = p ? p + info->headerFieldsLength : nullptr;
    // The fields lie one after another as name, NUL, value, NUL. A last pair that is cut short
    // ends the loop, and the pairs before it are kept.
    while (p && p < end) {
        const char* name = p;
        const char* nameEnd = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        if (!nameEnd) break;
        const char* value = nameEnd + 1;
        if (value >= end) break;
        const char* valueEnd = static_cast<const char*>(std::memchr(value, 0, static_cast<size_t>(end - value)));
        if (!valueEnd) break;
        std::string n(name, nameEnd), v(value, valueEnd);
        // A line break inside would start a field of the plug-in's choosing in the answer.
        if (!n.empty() && n.find_first_of("\r\n:") == std::string::npos && v.find_first_of("\r\n") == std::string::npos)
            fields.emplace_back(std::move(n), std::move(v));
        p = valueEnd + 1;
    }
}

HTTPDataSource::HTTPDataSource(Webserver* webserver, IInstanceLog* log) : webserver(webserver), log(log) {}

HTTPDataSource::~HTTPDataSource() {
    if (socket) RAISE_ASSERT("HTTPDataSource::DTOR() - remoteSocket != nullptr");
    while (HTTPRegisteredPath* p = registeredPaths.front()) delete p;
    while (HTTPConnection* c = connections.front()) connections.remove(c);
}

void HTTPDataSource::SocketAcceptComplete(ISocket* s) {
    socket = s;
    // The message objects exist only while a plug-in is connected; Send does nothing without them.
    sendMessage = std::make_unique<WebserverMessage>(socket, log);
    recvMessage = std::make_unique<WebserverMessage>(socket, log);
    Receive();
}

void HTTPDataSource::Receive() {
    size_t room = 0;
    // The socket writes straight into the free part of inbox, so SocketRecvResult only has to
    // report the length before it asks for frames.
    uint8_t* into = inbox.Space(&room);
    socket->Recv(into, room, true);
}

void HTTPDataSource::Close() {
    if (closed || !socket) return;
    // From here on received data is ignored and Send drops its messages. The rest of the cleanup
    // follows in SocketShutdown.
    closed = true;
    if (sendMessage) sendMessage->SetClosed();
    socket->Shutdown();
}

void HTTPDataSource::SocketShutdown(ISocket* s, socket_shutdown_reason_t) {
    if (s != socket) {
        delete s;
        return;
    }
    for (HTTPConnection* c = connections.front(); c;) {
        // Taken before the call, because DataSourceClosed removes the connection from this list
        // and may remove it altogether.
        HTTPConnection* next = c->goNext();
        c->DataSourceClosed();
        c = next;
    }
    ILOG(log, LOG_WEBSERVER, "HTTPDataSource::SocketShutdown(%p)", static_cast<void*>(this));
    sendMessage.reset();
    recvMessage.reset();
    delete socket;
    socket = nullptr;
    webserver->RemoveDataSource(this);
}

void HTTPDataSource::SocketRecvResult(ISocket*, void*, size_t length) {
    if (closed) return;
    inbox.Received(length);
    const uint8_t* header;
    uint8_t* body;
    uint16_t size;
    // Every frame this receive completed, in order.
    while (!closed && socket && inbox.Next(&header, &body, &size)) {
        recvMessage->SetHeader(header);
        uint32_t cid = recvMessage->GetConnectionId();
        uint16_t type = recvMessage->GetMessageType();
        uint32_t flags = recvMessage->GetFlags();
        if (log->LogOn(LOG_WEBSERVER_TRAFFIC)) {
            char prefix[80];
            std::snprintf(prefix, sizeof(prefix), "HTTPDataSource(connection id: %u)::SocketRecvResult()", cid);
            recvMessage->TraceReceived(prefix, body, size);
        }
        if (!Dispatch(cid, type, flags, body, size)) {
            // A peer that breaks the format: no frame after it can be trusted to start where it seems.
            log->LogWrite("HTTPDataSource::SocketRecvResult(0x%x): malformed message %s - closing plug-in connection",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), ws_message_type_name(type));
            Close();
            return;
        }
    }
    if (!closed && socket) Receive();
}

// False means a malformed message, after which the caller closes the plug-in connection. A message
// for a connection that is gone, belongs elsewhere or has no handler is dropped with true, because
// a request can end while the plug-in's message is still on its way.
bool HTTPDataSource::Dispatch(uint32_t cid, uint16_t type, uint32_t flags, uint8_t* data, uint32_t length) {
    switch (type) {
    case WSM_REGISTER:
    case WSM_REGISTER_PASSTHROUGH:
    case WSM_WEBSOCKET_LISTEN:
        return Register(type, data, length);
    case WSM_SET_CERTIFICATE:
        if (flags == 2) {
            certificateHandler.reset();
            return true;
        }
        // The handler is kept between messages, so it can carry state from one to the next until
        // flags 2 discards it.
        if (!certificateHandler) certificateHandler = std::make_unique<SetCertificateHandler>(this, log, webserver);
        return certificateHandler->HandleMessage(flags, data, length, protocolVersion);
    case WSM_SET_PLUGINS_WEB_ROOT: {
        // The body is a text with its NUL; it is kept only up to its first NUL or its end.
        size_t n = data ? strnlen(reinterpret_cast<const char*>(data), length) : 0;
        webRoot.assign(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const uint8_t*>("")), n);
        // The lower of the plug-in's version and the server's own is used for decoding later
        // messages. The limit is applied before the cast, which would turn 256 into 0.
        protocolVersion = static_cast<uint8_t>(flags > WS_PLUGIN_PROTOCOL_VERSION ? WS_PLUGIN_PROTOCOL_VERSION : flags);
        if (flags != 0)
            Send("HTTPDataSource", WS_PLUGIN_CONNECTION_ID, WSM_SET_PLUGINS_WEB_ROOT_RESULT, protocolVersion, nullptr,
                 0);
        return true;
    }
    case WSM_SET_AUTH_CONFIG:
        return SetAuthConfig(data, length);
    default:
        break;
    }
    HTTPConnection* connection = webserver->GetHTTPConnection(cid);
    if (!connection) return true;
    // Only a request this plug-in serves may be answered by it.
    if (connection->getList() != &connections) {
        ILOG(log, LOG_WEBSERVER,
             "HTTPDataSource::SocketRecvResult(0x%x): message %s for connection %u of another plug-in - dropped",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), ws_message_type_name(type), cid);
        return true;
    }
    HTTPMethodHandler* handler = connection->MethodHandler();
    if (!handler) {
        log->LogWrite("HTTPDataSource::SocketRecvResult(0x%x): ERROR - Connection ID %u receives a message, but there "
                      "is no active message handler!",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), cid);
        return true;
    }
    if (type == WSM_WEBSOCKET_MESSAGE)
        return handler->WebsocketMessage(static_cast<uint16_t>(flags & 0xFFFF), static_cast<uint16_t>(flags >> 16),
                                         data, length);
    return handler->AppResponse(type, flags, data, length);
}

// Registers a path for plain HTTP, websockets or passthrough and reports the result to the
// plug-in. Only a body that cannot be decoded returns false; a refused path is a normal result.
bool HTTPDataSource::Register(uint16_t type, const uint8_t* data, uint32_t length) {
    ExtendedHeader header(log, protocolVersion);
    if (!header.Decode(WS_PLUGIN_CONNECTION_ID, data, length)) return false;
    const char* path = header.pathToRegister.text;
    HTTPRegisteredPath* rp = nullptr;
    if (type != WSM_REGISTER_PASSTHROUGH && path) rp = FindRegisteredPath(path, header.pathToRegister.length);
    // Compared by components above; a registration reuses only the object of its exact text.
    if (rp && rp->path != path) rp = nullptr;
    bool isNew = rp == nullptr;
    std::unique_ptr<HTTPRegisteredPath> created;
    if (isNew) {
        created = std::make_unique<HTTPRegisteredPath>(path);
        rp = created.get();
    }
    HTTPVfsEntry* entry = nullptr;
    int result = path ? webserver->RegisterToVFS(this, rp, type == WSM_WEBSOCKET_LISTEN, &entry) : 1;
    if (result == 0) {
        // Ownership passes to the list only on success; after a refusal, created deletes the new
        // object when the method returns.
        if (isNew) registeredPaths.push_back(created.release());
        if (type == WSM_REGISTER) {
            // Added to the existing flags, so one path can serve HTTP and websockets after two
            // registrations. Passthrough replaces the flags instead.
            rp->flags |= PATH_KIND_HTTP;
            if (header.authPassword.text && header.authPassword.length > 0) {
                rp->authentication = 1;
                rp->staticCredentials = true;
                rp->user.assign(header.authUser.text ? header.authUser.text : "");
                rp->password.assign(header.authPassword.text);
            } else if (header.dynamicAuthentication) {
                rp->authentication = 1;
                rp->staticCredentials = false;
            }
        } else if (type == WSM_WEBSOCKET_LISTEN) {
            rp->flags |= PATH_KIND_WEBSOCKET;
        } else {
            rp->flags = PATH_KIND_PASSTHROUGH;
        }
    }
    Send("HTTPDataSource", 0, WSM_REGISTER_RESULT, static_cast<uint32_t>(result), nullptr, 0);
    return true;
}

// Changes how a path already registered for HTTP by this plug-in is authenticated. The reported
// result is 0 for none, 1 for dynamic, 2 for fixed credentials, 3 when there is no such path and 4
// when another data source holds it.
bool HTTPDataSource::SetAuthConfig(const uint8_t* data, uint32_t length) {
    ExtendedHeader header(log, protocolVersion);
    if (!header.Decode(WS_PLUGIN_CONNECTION_ID, data, length)) return false;
    uint32_t result = 3;
    const char* path = header.pathToRegister.text;
    HTTPRegisteredPath* rp = nullptr;
    HTTPVfsEntry* entry = path ? webserver->GetVfsEntryForPath(path, &rp) : nullptr;
    if (entry && entry->dataSource && entry->dataSource != this) {
        result = 4;
    } else if (rp && rp->path == path && (rp->flags & PATH_KIND_HTTP) && entry && entry->dataSource == this) {
        if (header.dynamicAuthentication) {
            rp->staticCredentials = false;
            rp->user.clear();
            rp->password.clear();
            rp->authentication = 1;
            result = 1;
        } else if (header.authUser.text) {
            std::string user = header.authUser.text;
            std::string password = header.authPassword.text ? header.authPassword.text : "";
            if (!rp->staticCredentials || rp->user != user || rp->password != password) {
                rp->user = user;
                rp->password = password;
                rp->staticCredentials = true;
            }
            rp->authentication = 1;
            result = 2;
        } else {
            rp->authentication = 0;
            rp->staticCredentials = false;
            rp->user.clear();
            rp->password.clear();
            result = 0;
        }
    }
    // The request's body goes back with the result, so the plug-in can tell which path it is
    // about.
    Send("HTTPDataSource", WS_PLUGIN_CONNECTION_ID, WSM_SET_AUTH_CONFIG_RESULT, result, data, length);
    return true;
}

HTTPRegisteredPath* HTTPDataSource::FindRegisteredPath(const char* text, size_t length) {
    for (HTTPRegisteredPath* p = registeredPaths.front(); p; p = p->goNext())
        if (same_path(p->path.c_str(), p->path.size(), text, length)) return p;
    return nullptr;
}

void HTTPDataSource::AddConnection(HTTPConnection* connection) {
    connections.push_back(connection);
}

void HTTPDataSource::RemoveConnection(HTTPConnection* connection) {
    connections.remove(connection);
}

void HTTPDataSource::Send(const char* senderName, uint32_t cid, uint16_t type, uint32_t flags, const void* data,
                          uint32_t length) {
    // Without a connected plug-in, or after Close, the message is dropped silently.
    if (sendMessage && !closed) sendMessage->Send(senderName, cid, type, flags, data, length);
}

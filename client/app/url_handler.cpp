#include "client/app/url_handler.h"

#include <cstring>
#include <string>

#include "client/core/json.h"

namespace {

constexpr size_t URI_MAX = 4096;

bool one_of(const std::string& scheme, std::initializer_list<const char*> forms) {
    for (const char* f : forms)
        if (scheme == f) return true;
    return false;
}

// The dialable part of a tel target: up to the first ";", a "+" only in front, "," not in front,
// digits, "#" and "*".
std::string dialable(const std::string& target) {
    std::string out;
    for (char c : target) {
        if (c == ';') break;
        if ((c >= '0' && c <= '9') || c == '#' || c == '*' || (c == '+' && out.empty()) || (c == ',' && !out.empty()))
            out += c;
    }
    return out;
}

} // namespace

UrlHandler::UrlHandler(IIoMux* iomux, ISocketProvider* provider, const char* address)
    : iomux(iomux), provider(provider) {
    iomux->RegisterShutdownHandler(this);
    if (provider && address && *address) {
        Log(LOG_APP, "Local socket: bind to %s", address);
        listener.reset(provider->CreateSocket(iomux, &listenerUser, this));
        listener->Bind(address);
        // the local provider binds at once and reports no bind result
        Log(LOG_APP, "UrlHandler(%p)::SocketBindResult Local socket: bound to %s", static_cast<void*>(this), address);
        listener->Listen();
    }
}

UrlHandler::~UrlHandler() {
    if (registered) iomux->UnregisterShutdownHandler(this);
}

void UrlHandler::HandleUri(const char* uri) {
    std::string text(uri ? uri : "");
    if (text.size() >= URI_MAX) text.resize(URI_MAX - 1);
    Log(LOG_APP, "URI: '%s'", text.c_str());
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        Log(LOG_APP, "Invalid URI.");
        return;
    }
    std::string scheme = text.substr(0, colon), target = text.substr(colon + 1);
    Log(LOG_APP, "scheme: '%s', target: '%s'", scheme.c_str(), target.c_str());
    if (one_of(scheme, {"tel", "TEL", "Tel", "phone", "PHONE", "Phone", "callto", "CALLTO", "Callto"})) {
        std::string number = dialable(target);
        Log(LOG_APP, "Processed target: '%s'", number.c_str());
        if (number.empty()) return Log(LOG_APP, "Empty target.");
        Log(LOG_APP, "Starting phone call..");
        if (launcher) launcher->StartCall(nullptr, number.c_str(), nullptr, 0);
    } else if (one_of(scheme, {"sip", "SIP", "Sip", "sips", "SIPS", "Sips"})) {
        Log(LOG_APP, "Processed target: '%s'", target.c_str());
        if (target.empty()) return Log(LOG_APP, "Empty target.");
        Log(LOG_APP, "Starting phone call.");
        if (launcher) launcher->StartCall(target.c_str(), nullptr, nullptr, 0);
    } else if (one_of(scheme, {"im", "IM", "Im"})) {
        Log(LOG_APP, "Processed target: '%s'", target.c_str());
        if (target.empty()) return Log(LOG_APP, "Empty target.");
        Log(LOG_APP, "Starting chat.");
        if (launcher) launcher->StartChat(target.c_str());
    } else if (scheme == "com.quorvalinde.tabulo") {
        Log(LOG_APP, "Processed target: '%s'", target.c_str());
        if (target.empty()) return Log(LOG_APP, "Empty target.");
        Log(LOG_APP, "Open permalink (%s)", target.c_str());
        if (launcher) launcher->ShowApp(target.c_str());
    } else {
        Log(LOG_APP, "Unknown URI scheme.");
    }
}

void UrlHandler::Shutdown() {
    Log(LOG_APP, "UrlHandler::Shutdown");
    closing = true;
    if (listener) listener->Shutdown();
    for (auto& c : connections)
        if (!c->closing) c->Close();
    CheckClosed();
}

void UrlHandler::ShutdownTimeout() {
    Log(LOG_APP, "UrlHandler::ShutdownTimeout %d %d", listener != nullptr, !connections.empty());
}

void UrlHandler::CheckClosed() {
    if (!closing || !registered || listener || !connections.empty()) return;
    registered = false;
    iomux->UnregisterShutdownHandler(this);
}

// ---- LocalListener ----

void LocalListener::SocketListenResult(ISocket* socket, const char* remoteAddress, uint16_t) {
    const char* from = remoteAddress ? remoteAddress : "";
    if (handler->closing) {
        handler->Log(LOG_APP,
                     "UrlHandler(%p)::SocketListenResult Local socket: reject incoming connection from %s because "
                     "service is unavailable",
                     static_cast<void*>(handler), from);
        socket->Accept(nullptr);
        return;
    }
    handler->Log(LOG_APP, "UrlHandler(%p)::SocketListenResult Local socket: incoming connection from %s",
                 static_cast<void*>(handler), from);
    handler->connections.push_back(std::make_unique<LocalConnection>(handler));
    socket->Accept(handler->connections.back().get());
}

void LocalListener::SocketShutdown(ISocket*, socket_shutdown_reason_t) {
    handler->Log(LOG_APP, "UrlHandler(%p)::SocketShutdown Local socket: closed", static_cast<void*>(handler));
    handler->listener.reset();
    handler->CheckClosed();
}

// ---- LocalConnection ----

LocalConnection::LocalConnection(UrlHandler* handler) : handler(handler) {
    handler->Log(LOG_APP, "connection: created");
}

LocalConnection::~LocalConnection() {
    handler->Log(LOG_APP, "connection: deleted");
}

void LocalConnection::SocketAcceptComplete(ISocket* accepted) {
    handler->Log(LOG_APP, "connection: accept complete");
    socket.reset(accepted);
    socket->Recv(stream.Room(), stream.RoomSize(), true);
}

void LocalConnection::SocketRecvResult(ISocket* s, void*, size_t length) {
    if (!socket || s != socket.get()) RAISE_ASSERT("LocalConnection::SocketRecvResult");
    if (closing) return;
    auto result = stream.Received(length, [this](char* text, size_t) {
        auto parsed = std::make_unique<json_io>(text);
        json_io& json = *parsed;
        if (json.read() && json.item_count() && json.item(0).type == JSON_TYPE_OBJECT) {
            const char* mt = json.get_string(0, "mt");
            const char* url = json.get_string(0, "url");
            if (mt && !std::strcmp(mt, "Url") && url && !handler->closing) handler->HandleUri(url);
        }
        return true;
    });
    if (result == JsonObjectStream::OVERFLOW) {
        handler->Log(LOG_APP, "connection: %zu bytes without a complete object, closing", URL_HANDLER_OBJECT_MAX);
        Close();
        return;
    }
    socket->Recv(stream.Room(), stream.RoomSize(), true);
}

void LocalConnection::Close() {
    closing = true;
    if (socket) socket->Shutdown();
}

void LocalConnection::SocketShutdown(ISocket* s, socket_shutdown_reason_t) {
    if (!socket || s != socket.get()) RAISE_ASSERT("LocalConnection::SocketShutdown");
    handler->Log(LOG_APP, "connection: shutdown");
    socket.reset();
    UrlHandler* owner = handler;
    // deletes this
    owner->connections.remove_if([this](const std::unique_ptr<LocalConnection>& c) { return c.get() == this; });
    owner->CheckClosed();
}

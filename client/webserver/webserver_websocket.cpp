/*
 * Carries websocket connections on the plug-in's side, from listening on a path to the final close
 * callback. A request for a registered path becomes a pending handler, which the path's user must
 * accept or reject before its callback returns. An accepted handler then exchanges frames with the
 * webserver: Send and Recv go out, and HandleWebsocketMessage brings back their results. At most
 * one receive is open at a time, and a close waits until the sends before it are answered. The
 * user's WebsocketCloseComplete comes last.
 */
#include <cstring>

#include "client/core/debug.h"
#include "client/webserver/webserver_message.h"
#include "client/webserver/webserver_plugin_internal.h"

namespace {

// Keeps the low 32 bits of an address, enough to tell objects apart in the log but no unique key.
unsigned tid(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// Packs the message type into the low 16 bits and its flags into the high 16;
// HandleWebsocketMessage splits them the same way. Type 3 with flags 2 gives 0x00020003.
uint32_t websocket_flags(uint16_t type, uint16_t flags) {
    return (static_cast<uint32_t>(flags) << 16) | type;
}

} // namespace

// A user that does not override this rejects the request. Doing nothing is no option, since
// HandleWebsocketRequest insists on an answer before the callback returns.
void UWebserverPlugin::WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char*, const char*,
                                                            const char*) {
    plugin->WebsocketAccept(nullptr);
}

// ---- the plug-in's part -------------------------------------------------------------------------

void WebserverPlugin::WebsocketListen(const char* path, UWebserverPlugin* pathUser) {
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x,%08x%s)::WebsocketListen(): path to listen = '%s'", tid(this),
         tid(pathUser ? pathUser : user), !pathUser || pathUser == user ? " (default user)" : "", path ? path : "");
    // The limit applies to web root and path together; a null path counts as length 0.
    if ((path ? std::strlen(path) : 0) + webRoot.size() > WS_MAX_PATH_LEN)
        RAISE_ASSERT("IWebserverPlugin::WebsocketListen(): path length is grater than WS_MAX_PATH_LENGTH!");
    std::string fullPath = FullPath(path);
    // Requests find their user by path alone, so each full path may be registered just once.
    if (FindPath(websocketPaths, fullPath.c_str()))
        RAISE_ASSERT("WebserverPlugin::WebsocketListen(): called with a path already listening to.");
    auto* registered = new WSRegisteredPath();
    registered->user = pathUser ? pathUser : user;
    registered->name = fullPath;
    registered->pathType = WSP_PATH_TYPE_WEBSOCKET;
    registered->registration = EncodeRegistration(log, fullPath.c_str(), nullptr, nullptr, false);
    websocketPaths.push_back(registered);
    // In other states the entry only stays in websocketPaths, with its registration already
    // encoded.
    if (state == STATE_HEADER || state == STATE_BODY) Register(registered);
}

void WebserverPlugin::HandleWebsocketRequest(uint32_t connectionId, std::unique_ptr<uint8_t[]> body,
                                             const WebserverRequestItems& items) {
    WSRegisteredPath* path = items.registeredPath ? FindPath(websocketPaths, items.registeredPath) : nullptr;
    if (!path) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "WebserverPlugin::SocketRecvResult(): websocket listen result for not registered path %s",
             items.registeredPath ? items.registeredPath : "");
        CancelConnection(WSP_CANCEL_BAD_REQUEST, connectionId);
        return;
    }
    const char* relative = RelativePath(items.registeredPath);
    // The handler takes over the request body. Moving the unique_ptr leaves the array at its
    // address, so pointers into it stay valid.
    auto* handler = new WebserverWebsocketHandler(this, connectionId, std::move(body), items, relative, log,
                                                  protocolVersion);
    // Has to be set before the user is called, because WebsocketAccept takes the handler from
    // here.
    pendingHandler.reset(handler);
    if (items.headerFields) handler->SetRequestHeaderFields(items.headerFields, items.headerFieldsLength);
    ILOG(log, LOG_WEBSOCKET_CLIENT,
         "WebserverPlugin(%08x,%08x)::WebserverPluginWebsocketListenResult(): path = %s, registeredPathForRequest = %s, "
         "host = %s",
         tid(this), tid(path->user), handler->ResourceName(), relative, handler->GetHost());
    path->user->WebserverPluginWebsocketListenResult(this, handler->ResourceName(), relative, handler->GetHost());
    // Accepting and rejecting both empty pendingHandler, so a handler still here means that the
    // user gave no answer. The decision cannot be put off until after the callback.
    if (pendingHandler)
        RAISE_ASSERT("WebserverPlugin::SocketRecvResult no Accept or Cancel in "
                     "UWebserverPlugin::WebserverPluginWebsocketListenResult called!");
}

void WebserverPlugin::WebsocketAccept(UWebsocket* websocketUser) {
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x,%08x)::WebsocketAccept(): user = 0x%08x", tid(this),
         tid(user), tid(websocketUser));
    // The kind is checked as well because the static_cast below relies on it.
    if (!pendingHandler || pendingHandler->Kind() != MSG_HANDLER_WEBSOCKET)
        RAISE_ASSERT("Calling IWebserverPlugin::WebsocketAccept() wihtout pending websocket connection request");
    // Emptying pendingHandler at once marks the request as answered on both ways out. On a
    // rejection the local pointer deletes the handler at the return.
    std::unique_ptr<WebserverMessageHandler> taken = std::move(pendingHandler);
    auto* handler = static_cast<WebserverWebsocketHandler*>(taken.get());
    uint32_t id = handler->ConnectionId();
    if (!websocketUser) {
        ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(connection id: %u)::WebsocketAccept(nullptr) rejecting request",
             id);
        SendFrame("WebserverPlugin", id, WSM_WEBSOCKET_MESSAGE, websocket_flags(WS_WEBSOCKET_CONNECT_REJECT, 0),
                  nullptr, 0);
        return; // the handler goes with taken
    }
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(connection id: %u)::WebsocketAccept() request accepted", id);
    // From here the handler outlives this call. It is registered and given its user before the
    // accept frame goes out, since HandleWebsocketMessage drops whatever arrives while there is no
    // user.
    taken.release();
    RegisterHandler(handler);
    handler->SetUser(websocketUser);
    SendFrame("WebserverPlugin", id, WSM_WEBSOCKET_MESSAGE, websocket_flags(WS_WEBSOCKET_CONNECT_ACCEPT, 0), nullptr,
              0);
}

// ---- the handler --------------------------------------------------------------------------------

WebserverWebsocketHandler::WebserverWebsocketHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                                     std::unique_ptr<uint8_t[]> request,
                                                     const WebserverRequestItems& items,
                                                     const char* registeredPathForRequest, IInstanceLog* log,
                                                     uint16_t protocolVersion)
    : WebserverMessageHandler(plugin, "IWebsocket", MSG_HANDLER_WEBSOCKET, connectionId, std::move(request), 0, items,
                              registeredPathForRequest, log, protocolVersion),
      host(items.host ? items.host : "") {}

// Finds the memory for an incoming message: the buffer given to Recv() if there is one, otherwise
// one requested from the user in the message's size. After Recv(b, 100) a message of 60 bytes goes
// into b, while one of 101 raises the assertion.
void* WebserverWebsocketHandler::GetUserBuffer(size_t length) {
    if (buffer) {
        // A message longer than the receive asked for would not fit: the webserver never sends one.
        if (bufferLength < length) RAISE_ASSERT("Buffer size previously set with Recv() to small");
        return buffer;
    }
    buffer = user ? user->WebsocketRecvBuffer(length) : nullptr;
    if (!buffer) RAISE_ASSERT("call to users *RecvBuffer() function returned NULL");
    bufferLength = length;
    return buffer;
}

void WebserverWebsocketHandler::HandleWebsocketMessage(uint32_t flags, void* data, size_t length) {
    uint16_t type = static_cast<uint16_t>(flags & 0xFFFF);
    uint16_t wsFlags = static_cast<uint16_t>(flags >> 16);
    // There is no user before the accept and none after the close was reported; messages at those
    // times are dropped.
    if (!user) return;
    switch (type) {
    case WS_WEBSOCKET_CONNECT_COMPLETE:
        user->WebsocketAcceptComplete(this);
        break;
    case WS_WEBSOCKET_SEND_RESULT:
        // The test keeps a result without a counted send from wrapping the counter below zero.
        if (sends) sends--;
        user->WebsocketSendResult(this);
        // A Close() made while sends were open has left its frame to this place. With two sends
        // open, the first result lowers sends to 1 and nothing follows; the second lowers it to 0
        // and the close frame goes out.
        if (IsClosing() && sends == 0) SendClose();
        break;
    case WS_WEBSOCKET_RECV_RESULT: {
        // An empty message brings no data, so the user gets back the buffer it gave to Recv(), or
        // null if it gave none.
        void* b = length ? data : buffer;
        // The receive state is cleared before the callback, so the user can call Recv() again from
        // inside it; Recv() asserts if either recvPending or buffer is still set.
        recvPending = false;
        buffer = nullptr;
        bufferLength = 0;
        user->WebsocketRecvResult(this, b, length, (wsFlags & WS_WEBSOCKET_FLAG_TEXT) != 0,
                                  (wsFlags & WS_WEBSOCKET_FLAG_FRAGMENTED) != 0);
        break;
    }
    case WS_WEBSOCKET_CLOSE_COMPLETE: {
        // A buffer still lent to an open receive goes back to the user before the close is
        // reported, as the user is its owner.
        if (buffer) {
            void* b = buffer;
            buffer = nullptr;
            recvPending = false;
            user->WebsocketRecvCanceled(this, b);
        }
        const auto* p = static_cast<const uint8_t*>(data);
        // The code is two bytes, high byte first: 0x00 0x02 gives 2. A shorter payload counts as a
        // general failure.
        uint16_t code = length >= 2 ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(WS_WEBSOCKET_CLOSE_FAILURE);
        if (code == WS_WEBSOCKET_CLOSE_DOUBLE_RECEIVE)
            RAISE_ASSERT("ERROR: Webserver reported double websocket recv call from this app.");
        // Everything that needs members is done before the callback: the handler leaves the
        // plug-in's list and user is cleared, with a local copy kept for the call.
        if (IsRegistered()) plugin->UnregisterHandler(this);
        UWebsocket* u = user;
        user = nullptr;
        u->WebsocketCloseComplete(this, code); // the service deletes this handler
        break;
    }
    default:
        ILOG(log, LOG_WEBSERVER_TRAFFIC, "WARNING: IWebsocket received unexpected message id (%u)", type);
        break;
    }
}

// Ends the handler when the whole plug-in connection goes away. Without a user nobody would
// receive a close callback, so the handler deletes itself; otherwise the user gets its buffer back
// and then the close, as in the close case above.
void WebserverWebsocketHandler::WebserverPluginWillClose(uint32_t reason) {
    if (!user) {
        delete this;
        return;
    }
    if (buffer) {
        void* b = buffer;
        buffer = nullptr;
        recvPending = false;
        user->WebsocketRecvCanceled(this, b);
    }
    uint16_t code = reason == WSP_NORMAL_CLOSE         ? WS_WEBSOCKET_CLOSE_NORMAL
                    : reason == WSP_CONNECTION_ERROR ? WS_WEBSOCKET_CLOSE_CONNECTION_LOST
                                                     : WS_WEBSOCKET_CLOSE_FAILURE;
    if (IsRegistered()) plugin->UnregisterHandler(this);
    UWebsocket* u = user;
    user = nullptr;
    u->WebsocketCloseComplete(this, code);
}

void WebserverWebsocketHandler::Send(const void* data, size_t length, bool text) {
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "WebserverWebsocketHandler(%08x,%08x,%u)::Send buffer:0x%08x len:%zu text:%s",
         tid(this), tid(user), ConnectionId(), tid(data), length, text ? "TRUE" : "FALSE");
    // Data offered after Close() is dropped without a send result, so a caller must not wait for
    // one.
    if (IsClosing()) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "WebserverWebsocketHandler(%08x,%08x,%u)::Send NOTE - handler is closing, data will not be sent!",
             tid(this), tid(user), ConnectionId());
        return;
    }
    if (length > WS_MAX_DATA_SIZE) RAISE_ASSERT("length of data is greater than WS_MAX_DATA_SIZE");
    SendFrame(WSM_WEBSOCKET_MESSAGE, websocket_flags(WS_WEBSOCKET_SEND, text ? WS_WEBSOCKET_FLAG_TEXT : 0), data,
              length);
    // Counts the sends not yet answered; Close() holds its frame back while this is above zero.
    sends++;
}

void WebserverWebsocketHandler::Recv(void* b, size_t length) {
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "WebserverWebsocketHandler(%08x,%08x,%u)::Recv buffer:0x%08x len:%zu", tid(this),
         tid(user), ConnectionId(), tid(b), length);
    // The flag is needed beside buffer, because a receive with a null buffer is open too and
    // leaves buffer null.
    if (recvPending)
        RAISE_ASSERT("IWebsocket::Recv() called multiple times - please wait for an incoming RecvResult() first.");
    if (buffer) RAISE_ASSERT("IWebsocket::Recv() called with active Recv()");
    if (length > WS_MAX_DATA_SIZE) RAISE_ASSERT("IWebsocket::Recv() called with len > WS_MAX_DATA_SIZE");
    recvPending = true;
    if (IsClosing()) return;
    buffer = b;
    bufferLength = b ? length : 0;
    // Only the length travels, in the upper 16 bits; the buffer itself stays here for
    // GetUserBuffer. Length 0 leaves it to the webserver to size its buffer by the incoming frame.
    SendFrame(WSM_WEBSOCKET_MESSAGE, websocket_flags(WS_WEBSOCKET_RECV, static_cast<uint16_t>(length)), nullptr, 0);
}

void WebserverWebsocketHandler::Close() {
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "WebserverWebsocketHandler(%08x,%08x,%u)::Close", tid(this), tid(user),
         ConnectionId());
    if (IsClosing()) return;
    WebserverMessageHandler::Close(false);
    // With sends still open, the case for send results sends the close frame later.
    if (sends == 0) SendClose();
}

// The close reason travels as an encoded header in the frame's data, so Encode() has to run before
// the size and bytes are read.
void WebserverWebsocketHandler::SendClose() {
    ExtendedHeader header(log, protocolVersion);
    header.SetWebsocketCloseReason(0);
    header.Encode(ConnectionId(), nullptr);
    SendFrame(WSM_WEBSOCKET_MESSAGE, websocket_flags(WS_WEBSOCKET_CLOSE, 0), header.Encoded(), header.EncodedSize());
}

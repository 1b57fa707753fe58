#include "client/webserver/webserver_plugin_internal.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "client/core/debug.h"
#include "client/webserver/httpfile.h"
#include "client/webserver/webserver_handlers.h"
#include "client/webserver/webserver_message.h"
#include "client/webserver/webserver_redirect.h"
#include "client/webserver/webserver_static_file.h"

namespace {

// The marker user name of a path whose digest credentials are asked per request.
constexpr const char* DYNAMIC_AUTHENTICATION_MARKER = WS_DYNAMIC_AUTHENTICATION;

const char* path_type_name(int32_t type) {
    switch (type) {
    case WSP_PATH_TYPE_HTTP:
        return "WSP_PATH_TYPE_HTTP";
    case WSP_PATH_TYPE_WEBSOCKET:
        return "WSP_PATH_TYPE_WEBSOCKET";
    case WSP_PATH_TYPE_PASSTHROUGH:
        return "WSP_PATH_TYPE_PASSTHROUGH";
    default:
        return "<unkown type>";
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Does some embedded web file's name begin with part?
bool embedded_file_below(const std::string& part) {
    if (part.empty()) return false;
    for (httpfile* f = httpfile_first(); f; f = httpfile_next(f->name))
        if (std::strncmp(f->name, part.c_str(), part.size()) == 0) return true;
    return false;
}

} // namespace

const char* ws_request_type_name(uint32_t type) {
    switch (type) {
    case WS_REQUEST_GET:
        return "WS_REQUEST_GET";
    case WS_REQUEST_POST:
        return "WS_REQUEST_POST";
    case WS_REQUEST_PUT:
        return "WS_REQUEST_PUT";
    case WS_REQUEST_PASSTHROUGH:
        return "WS_REQUEST_PASSTHROUGH";
    case WS_REQUEST_PROPFIND:
        return "WS_REQUEST_PROPFIND";
    case WS_REQUEST_MOVE:
        return "WS_REQUEST_MOVE";
    case WS_REQUEST_COPY:
        return "WS_REQUEST_COPY";
    case WS_REQUEST_MKCOL:
        return "WS_REQUEST_MKCOL";
    case WS_REQUEST_DELETE:
        return "WS_REQUEST_DELETE";
    case WS_REQUEST_OPTIONS:
        return "WS_REQUEST_OPTIONS";
    case WS_REQUEST_LOCK:
        return "WS_REQUEST_LOCK";
    case WS_REQUEST_UNLOCK:
        return "WS_REQUEST_UNLOCK";
    case WS_REQUEST_PROPPATCH:
        return "WS_REQUEST_PROPPATCH";
    default:
        return "<unkown ws_request_type_t>";
    }
}

// ---- UWebserverPlugin defaults ------------------------------------------------------------------

void UWebserverPlugin::WebserverPluginClose(IWebserverPlugin* plugin, uint32_t, bool lastUser) {
    if (plugin && lastUser) delete plugin;
}

void UWebserverPlugin::WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t, const char*, const char*,
                                                       uint64_t) {
    plugin->Cancel(WSP_CANCEL_NOT_FOUND);
}

void UWebserverPlugin::WebserverPluginPassthroughListenResult(IWebserverPlugin* plugin, const char*, const char*,
                                                              uint64_t) {
    plugin->Cancel(WSP_CANCEL_NOT_FOUND);
}

// ---- Provider -----------------------------------------------------------------------------------

IWebserverPluginProvider* CreateWebserverPluginProvider() {
    return new WebserverPluginProvider();
}

IWebserverPlugin* WebserverPluginProvider::CreateWebserverPlugin(IIoMux* ioMux, ISocketProvider* socketProvider,
                                                                 UWebserverPlugin* user, const char* socketPath,
                                                                 const char* webRoot, IInstanceLog* log) {
    if (webRoot && std::strlen(webRoot) > WS_MAX_PATH_LEN)
        RAISE_ASSERT("WebserverPluginProvider::CreateWebserverPlugin(): Length of appWebRoot to register is greater "
                     "than WS_MAX_PATH_LEN");
    return new WebserverPlugin(ioMux, socketProvider, user, socketPath, webRoot, log, retryBaseMs);
}

// ---- Connection ---------------------------------------------------------------------------------

WebserverPlugin::WebserverPlugin(IIoMux* ioMux, ISocketProvider* socketProvider, UWebserverPlugin* user,
                                 const char* socketPath, const char* webRoot, IInstanceLog* log, unsigned retryBaseMs)
    : ioMux(ioMux), socketProvider(socketProvider), user(user), log(log), socketPath(socketPath ? socketPath : ""),
      retryTimer(ioMux, this), retryBaseMs(retryBaseMs), retryInterval(retryBaseMs) {
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(0x%08x)::WebserverPlugin", trace_id(this));
    std::string root = webRoot ? webRoot : "";
    if (root.size() > WS_MAX_PATH_LEN)
        RAISE_ASSERT("WebserverPlugin::WebserverPlugin(): path length is grater than WS_MAX_PATH_LENGTH!");
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || root[0] != '/') root.insert(root.begin(), '/');
    this->webRoot = root;
    Connect();
}

WebserverPlugin::~WebserverPlugin() {
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(0x%08x)::~WebserverPlugin()", trace_id(this));
    ioMux->CancelExec(this);
    recvMessage.reset();
    sendMessage.reset();
    pendingHandler.reset();
    socket.reset();
    while (WSRegisterPathItem* item = registrations.front()) delete item;
    for (istd::list<WSRegisteredPath>* paths : {&httpPaths, &passthroughPaths, &websocketPaths})
        while (WSRegisteredPath* path = paths->front()) delete path;
}

void WebserverPlugin::Connect() {
    socket.reset(socketProvider->CreateSocket(ioMux, this, log, false, nullptr));
    state = STATE_CONNECTING;
    socket->Connect(socketPath.c_str(), nullptr);
}

void WebserverPlugin::SocketConnectComplete(ISocket*) {
    retryInterval = retryBaseMs;
    recvMessage = std::make_unique<WebserverMessage>(socket.get(), log);
    sendMessage = std::make_unique<WebserverMessage>(socket.get(), log);
    sendMessage->Send("WebserverPlugin", WS_PLUGIN_CONNECTION_ID, WSM_SET_PLUGINS_WEB_ROOT, WS_PLUGIN_PROTOCOL_VERSION,
                      webRoot.c_str(), static_cast<uint32_t>(webRoot.size() + 1));
    state = STATE_HEADER;
    for (istd::list<WSRegisteredPath>* paths : {&httpPaths, &passthroughPaths, &websocketPaths})
        for (WSRegisteredPath* path = paths->front(); path; path = path->goNext()) Register(path);
    ReceiveHeader();
}

void WebserverPlugin::Register(WSRegisteredPath* path) {
    uint16_t type = path->pathType == WSP_PATH_TYPE_HTTP          ? WSM_REGISTER
                    : path->pathType == WSP_PATH_TYPE_PASSTHROUGH ? WSM_REGISTER_PASSTHROUGH
                                                                  : WSM_WEBSOCKET_LISTEN;
    sendMessage->Send("WebserverPlugin", WS_PLUGIN_CONNECTION_ID, type, 0, path->registration.data(),
                      static_cast<uint32_t>(path->registration.size()));
    registrations.push_back(new WSRegisterPathItem(path));
}

void WebserverPlugin::ReceiveHeader() {
    state = STATE_HEADER;
    size_t room = 0;
    uint8_t* into = inbox.Space(&room);
    socket->Recv(into, room, true);
}

void WebserverPlugin::SocketShutdown(ISocket*, socket_shutdown_reason_t reason) {
    ready = false;
    protocolVersion = 0;
    bool retry = !closing;
    switch (reason) {
    case SSR_SOCKET_ERROR:
    case SSR_OPEN_FAILED:
    case SSR_CONNECT_FAILED:
        closeReason = WSP_CONNECTION_ERROR;
        break;
    case SSR_INVALID_ADDRESS:
        closeReason = WSP_ADDRESS_INVALID;
        retry = false;
        break;
    default:
        break;
    }
    if (recvMessage) {
        recvMessage->SetClosed();
        sendMessage->SetClosed();
    }
    // Every accepted request ends; its service normally deletes the handler, which leaves the tree.
    while (handlers) {
        auto* first = static_cast<WebserverMessageHandler*>(btree_first(handlers));
        first->WebserverPluginWillClose(closeReason);
        if (handlers && btree_first(handlers) == first) {
            ILOG(log, LOG_WEBSERVER_TRAFFIC,
                 "WARNING: IWebserverPlugin::SocketShutdown(): Existing message handler will not be deleted!\n");
            handlers = btree_get(handlers, first);
            first->MarkUnregistered();
        }
    }
    recvMessage.reset();
    sendMessage.reset();
    inbox = WebserverInbox();
    socket.reset();
    state = STATE_NO_SOCKET;
    while (WSRegisterPathItem* item = registrations.front()) delete item;
    if (!retry) {
        ReportClose();
        return;
    }
    retryTimer.Start(retryInterval);
    if (retryInterval < 60 * retryBaseMs) retryInterval *= 2;
}

void WebserverPlugin::TimerOnTimeout(ITimer* timer) {
    if (timer == digestTimer.get()) {
        ExpireDigests();
        return;
    }
    Connect();
}

void WebserverPlugin::Close() {
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x,%08x)::Close()", trace_id(this), trace_id(user));
    retryTimer.Cancel();
    closing = true;
    closeReason = WSP_NORMAL_CLOSE;
    if (socket) {
        socket->Shutdown();
    } else if (!closeReportPosted) {
        closeReportPosted = true;
        ioMux->SetExec(this, nullptr);
    }
}

void WebserverPlugin::IoExec(void*) {
    closeReportPosted = false;
    ReportClose();
}

void WebserverPlugin::ReportClose() {
    uint32_t reason = closeReason;
    closeReason = 0;
    closing = false;
    std::vector<UWebserverPlugin*> told;
    for (istd::list<WSRegisteredPath>* paths : {&httpPaths, &passthroughPaths, &websocketPaths}) {
        for (WSRegisteredPath* path = paths->front(); path; path = path->goNext()) {
            UWebserverPlugin* u = path->user;
            if (u == user || std::find(told.begin(), told.end(), u) != told.end()) continue;
            told.push_back(u);
        }
    }
    for (UWebserverPlugin* u : told) {
        ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x,%08x)::WebserverPluginClose(): close reason = %s",
             trace_id(this), trace_id(u), ws_close_reason_name(reason));
        u->WebserverPluginClose(this, reason, false);
    }
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x,%08x)::WebserverPluginClose(): close reason = %s",
         trace_id(this), trace_id(user), ws_close_reason_name(reason));
    user->WebserverPluginClose(this, reason, true); // may delete the plug-in
}

void WebserverPlugin::SendFrame(const char* senderName, uint32_t connectionId, uint16_t type, uint32_t flags,
                                const void* data, size_t size) {
    if (sendMessage) sendMessage->Send(senderName, connectionId, type, flags, data, static_cast<uint32_t>(size));
}

void WebserverPlugin::SendFrameStatic(const char* senderName, uint32_t connectionId, uint16_t type, uint32_t flags,
                                      const void* data, size_t size) {
    if (sendMessage) sendMessage->SendStatic(senderName, connectionId, type, flags, data, static_cast<uint32_t>(size));
}

// ---- Registration -------------------------------------------------------------------------------

std::string WebserverPlugin::FullPath(const char* path) const {
    const char* rest = path ? path : "";
    while (*rest == '/' || is_blank(*rest)) rest++;
    if (!*rest) return webRoot;
    return webRoot + (webRoot == "/" ? "" : "/") + rest;
}

WSRegisteredPath* WebserverPlugin::FindPath(istd::list<WSRegisteredPath>& paths, const char* fullPath) {
    for (WSRegisteredPath* p = paths.front(); p; p = p->goNext())
        if (p->name == fullPath) return p;
    return nullptr;
}

void WebserverPlugin::HttpListen(const char* path, UWebserverPlugin* pathUser, const char* authUser,
                                 const char* authPassword, const char* staticFilePrefix) {
    if (!pathUser || pathUser == user)
        ILOG(log, LOG_WEBSOCKET_CLIENT,
             "WebserverPlugin(%08x,%08x (default user))::HttpListen(): path to listen = '%s', staticFilePrefix = '%s'",
             trace_id(this), trace_id(user), path ? path : "", staticFilePrefix ? staticFilePrefix : "");
    else
        ILOG(log, LOG_WEBSOCKET_CLIENT,
             "WebserverPlugin(%08x,%08x)::HttpListen(): path to listen = '%s', staticFilePrefix = '%s'", trace_id(this),
             trace_id(pathUser), path ? path : "", staticFilePrefix ? staticFilePrefix : "");
    if ((path ? std::strlen(path) : 0) + webRoot.size() > WS_MAX_PATH_LEN)
        RAISE_ASSERT("IWebserverPlugin::RegisterForPath(): path length is grater than WS_MAX_PATH_LENGTH!");
    std::string fullPath = FullPath(path);
    if (FindPath(httpPaths, fullPath.c_str()))
        RAISE_ASSERT("WebserverPlugin::HttpListen(): called with a path already listening to.");
    auto* registered = new WSRegisteredPath();
    registered->user = pathUser ? pathUser : user;
    registered->name = fullPath;
    registered->pathType = WSP_PATH_TYPE_HTTP;
    if (staticFilePrefix) {
        const char* p = staticFilePrefix;
        while (*p == '/' || is_blank(*p)) p++;
        std::string prefix = p;
        while (!prefix.empty() && (prefix.back() == '/' || is_blank(prefix.back()))) prefix.pop_back();
        if (!prefix.empty()) registered->staticFilePrefix = prefix + "/";
    }
    if (fullPath == webRoot) {
        registered->hasEmbeddedFiles = true;
    } else {
        size_t skip = webRoot == "/" ? 1 : webRoot.size() + 1;
        registered->hasEmbeddedFiles = embedded_file_below(fullPath.substr(skip));
    }
    bool dynamic = authUser && std::strcmp(authUser, DYNAMIC_AUTHENTICATION_MARKER) == 0;
    registered->registration = EncodeRegistration(log, fullPath.c_str(), authUser, authPassword, dynamic);
    httpPaths.push_back(registered);
    if (state == STATE_HEADER || state == STATE_BODY) Register(registered);
}

void WebserverPlugin::PassthroughListen(const char* path, UWebserverPlugin* pathUser) {
    if (!pathUser || pathUser == user)
        ILOG(log, LOG_WEBSOCKET_CLIENT,
             "WebserverPlugin(%08x,%08x (default user))::PassthroughListen(): path to listen = '%s'", trace_id(this),
             trace_id(user), path ? path : "");
    else
        ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x,%08x)::PassthroughListen(): path to listen = '%s'",
             trace_id(this), trace_id(pathUser), path ? path : "");
    if ((path ? std::strlen(path) : 0) + webRoot.size() > WS_MAX_PATH_LEN)
        RAISE_ASSERT("IWebserverPlugin::PassthroughListen(): path length is grater than WS_MAX_PATH_LENGTH!");
    std::string fullPath = FullPath(path);
    if (FindPath(passthroughPaths, fullPath.c_str()))
        RAISE_ASSERT("WebserverPlugin::PassthroughListen(): called with a path already listening to.");
    auto* registered = new WSRegisteredPath();
    registered->user = pathUser ? pathUser : user;
    registered->name = fullPath;
    registered->pathType = WSP_PATH_TYPE_PASSTHROUGH;
    registered->registration = EncodeRegistration(log, fullPath.c_str(), nullptr, nullptr, false);
    passthroughPaths.push_back(registered);
    if (state == STATE_HEADER || state == STATE_BODY) Register(registered);
}

void WebserverPlugin::HandleRegisterResult(uint32_t result) {
    WSRegisterPathItem* item = registrations.front();
    if (!item) return;
    WSRegisteredPath* path = item->path;
    delete item;
    if (result == 0) {
        user->WebserverPluginPathRegistered(this, path->name.c_str(), path->pathType);
        return;
    }
    if (result == 1) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "WebserverPlugin::HandleRegisterResult(): Failed to register path %s (%s) - path is invalid.",
             path->name.c_str(), path_type_name(path->pathType));
        closeReason = WSP_REGISTER_PATH_INVALID;
    } else {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "WebserverPlugin::HandleRegisterResult(): Failed to register path %s (%s) - path is already registered.",
             path->name.c_str(), path_type_name(path->pathType));
        closeReason = WSP_PATH_ALREADY_REGISTERD;
    }
    closing = true;
    socket->Shutdown();
}

void WebserverPlugin::HandleWebRootResult(uint32_t version) {
    ready = true;
    protocolVersion = static_cast<uint16_t>(version & 0xFFFF);
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverPlugin SET_PLUGINS_WEB_ROOT_RESULT: supported protocol version: %u (Plugin), %u (Webserver)",
         unsigned(WS_PLUGIN_PROTOCOL_VERSION), unsigned(protocolVersion));
    if (protocolVersion != WS_PLUGIN_PROTOCOL_VERSION)
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "NOTE: WebserverPlugin will run in protocol compatibility mode, some "
             "functionality might not be available.");
    user->WebserverPluginWebRootSet(this);
}

// ---- Handlers -----------------------------------------------------------------------------------

void WebserverPlugin::RegisterHandler(WebserverMessageHandler* handler) {
    handlers = btree_put(handlers, handler);
    handler->MarkAccepted();
}

void WebserverPlugin::UnregisterHandler(WebserverMessageHandler* handler) {
    uint32_t id = handler->ConnectionId();
    auto digest = digests.find(id);
    if (digest != digests.end()) digest->second.inUse = false;
    if (btree_find(handlers, &id) == handler) handlers = btree_get(handlers, handler);
    handler->MarkUnregistered();
}

// ---- Receive loop -------------------------------------------------------------------------------

void WebserverPlugin::SocketRecvResult(ISocket*, void*, size_t length) {
    inbox.Received(length);
    const uint8_t* header;
    uint8_t* frame;
    uint16_t size;
    // Every frame this receive completed, in order, unless a callback closed the connection.
    while (!closing && socket && recvMessage && inbox.Next(&header, &frame, &size)) {
        recvMessage->SetHeader(header);
        HandleFrame(frame, size);
    }
    if (!closing && socket && state == STATE_HEADER && recvMessage) ReceiveHeader();
}

void WebserverPlugin::HandleFrame(const uint8_t* frame, size_t length) {
    uint16_t type = recvMessage->GetMessageType();
    uint32_t id = recvMessage->GetConnectionId();
    uint32_t flags = recvMessage->GetFlags();
    auto* handler = static_cast<WebserverMessageHandler*>(btree_find(handlers, &id));
    void* body = nullptr;
    std::unique_ptr<uint8_t[]> message;
    if (length > 0) {
        if (handler && (type == WSM_RECV_RESULT ||
                        (type == WSM_WEBSOCKET_MESSAGE && (flags & 0xFFFF) == WS_WEBSOCKET_RECV_RESULT))) {
            body = handler->GetUserBuffer(length);
        } else {
            // One byte more than the body: a NUL after it keeps texts at its end terminated.
            message.reset(new uint8_t[length + 1]);
            message[length] = 0;
            body = message.get();
        }
        std::memcpy(body, frame, length);
    }

    if (handler) {
        if (log->LogOn(LOG_WEBSERVER_TRAFFIC)) {
            char prefix[128];
            std::snprintf(prefix, sizeof(prefix), "%s(connection id: %u)::SocketRecvResult()", handler->KindName(), id);
            recvMessage->TraceReceived(prefix, body, static_cast<uint32_t>(length));
        }
        if (type == WSM_WEBSOCKET_MESSAGE)
            handler->HandleWebsocketMessage(flags, body, length);
        else
            handler->HandleMessage(type, body, length);
    } else {
        if (log->LogOn(LOG_WEBSERVER_TRAFFIC)) {
            char prefix[128];
            std::snprintf(prefix, sizeof(prefix), "WebserverPlugin(%p,%p)::SocketRecvResult",
                          static_cast<void*>(socket.get()), static_cast<void*>(this));
            recvMessage->TraceReceived(prefix, body, static_cast<uint32_t>(length));
        }
        switch (type) {
        case WSM_REGISTER_RESULT:
            HandleRegisterResult(flags);
            break;
        case WSM_SET_PLUGINS_WEB_ROOT_RESULT:
            HandleWebRootResult(flags);
            break;
        case WSM_SEND_RESULT:
            break; // for a handler that no longer exists
        case WSM_GET_REQUEST:
        case WSM_POST_REQUEST:
        case WSM_PUT_REQUEST:
        case WSM_PASSTHROUGH_REQUEST:
        case WSM_PROPFIND_REQUEST:
        case WSM_MOVE_REQUEST:
        case WSM_COPY_REQUEST:
        case WSM_MKCOL_REQUEST:
        case WSM_DELETE_REQUEST:
        case WSM_OPTIONS_REQUEST:
        case WSM_LOCK_REQUEST:
        case WSM_UNLOCK_REQUEST:
        case WSM_PROPPATCH_REQUEST: {
            WebserverRequestItems items;
            if (!DecodeRequestItems(log, protocolVersion, id, body, length, &items)) {
                CancelConnection(WSP_CANCEL_BAD_REQUEST, id);
                break;
            }
            if (type == WSM_GET_REQUEST)
                HandleGetRequest(id, std::move(message), items);
            else
                HandleRequest(type, id, flags, std::move(message), items);
            break;
        }
        case WSM_SET_AUTH_CONFIG_RESULT:
            HandleAuthConfigResult(flags, static_cast<const uint8_t*>(body), length);
            break;
        case WSM_REQUEST_USER_PASSWORD: {
            WebserverRequestItems items;
            if (!DecodeRequestItems(log, protocolVersion, id, body, length, &items)) {
                CancelConnection(WSP_CANCEL_BAD_REQUEST, id);
                break;
            }
            HandleRequestUserPassword(id, items);
            break;
        }
        case WSM_WEBSOCKET_LISTEN_RESULT: {
            WebserverRequestItems items;
            if (!DecodeRequestItems(log, protocolVersion, id, body, length, &items)) {
                CancelConnection(WSP_CANCEL_BAD_REQUEST, id);
                break;
            }
            HandleWebsocketRequest(id, std::move(message), items);
            break;
        }
        default:
            ILOG(log, LOG_WEBSERVER_TRAFFIC, "WARNING: IWebserverPlugin received unexpected message (%s) - ignoring",
                 ws_message_type_name(type));
            break;
        }
    }
}

const char* WebserverPlugin::RelativePath(const char* registeredPath) const {
    if (!registeredPath) return "";
    if (webRoot == "/") return registeredPath;
    if (std::strncmp(registeredPath, webRoot.c_str(), webRoot.size()) == 0) return registeredPath + webRoot.size();
    return registeredPath;
}

void WebserverPlugin::HandleGetRequest(uint32_t connectionId, std::unique_ptr<uint8_t[]> body,
                                       const WebserverRequestItems& items) {
    if (!items.requestPath || !*items.requestPath) {
        CancelConnection(WSP_CANCEL_BAD_REQUEST, connectionId);
        return;
    }
    WSRegisteredPath* path = items.registeredPath ? FindPath(httpPaths, items.registeredPath) : nullptr;
    if (!path) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC, "The path for the request (%s) seems to be not registered.",
             items.registeredPath ? items.registeredPath : "");
        CancelConnection(WSP_CANCEL_BAD_REQUEST, connectionId);
        return;
    }
    const char* relative = RelativePath(items.registeredPath);
    auto handler = std::make_unique<WebserverGetHandler>(this, connectionId, std::move(body), items, relative, log,
                                                         protocolVersion);
    if (path->hasEmbeddedFiles) {
        const char* resource = items.requestPath + (items.requestPath[0] == '/' ? 1 : 0);
        const std::string& prefix = path->staticFilePrefix;
        if (prefix.empty() || std::strncmp(resource, prefix.c_str(), prefix.size()) == 0) {
            std::string name = *relative == '/' ? relative + 1 : relative;
            if (!name.empty()) name += "/";
            name += resource + prefix.size();
            if (httpfile* file = httpfile_find(name.c_str())) {
                WebserverGetHandler* h = handler.release(); // the static file deletes it
                RegisterHandler(h);
                h->SetUser(new WebserverStaticFile(file));
                h->StartRequest();
                return;
            }
        }
    }
    if (items.headerFields) handler->SetRequestHeaderFields(items.headerFields, items.headerFieldsLength);
    pendingHandler = std::move(handler);
    path->user->WebserverPluginHttpListenResult(this, WS_REQUEST_GET, items.requestPath, relative, 0);
    if (pendingHandler)
        RAISE_ASSERT("WebserverPlugin::HandleGetRequest no Accept or Cancel in "
                     "UWebserverPlugin::WebserverPluginHttpListenResult called!");
}

void WebserverPlugin::HandleRequest(uint16_t type, uint32_t connectionId, uint32_t flags,
                                    std::unique_ptr<uint8_t[]> body, const WebserverRequestItems& items) {
    uint32_t kind;
    switch (type) {
    case WSM_POST_REQUEST:
        kind = WS_REQUEST_POST;
        break;
    case WSM_PUT_REQUEST:
        kind = WS_REQUEST_PUT;
        break;
    case WSM_PASSTHROUGH_REQUEST:
        kind = WS_REQUEST_PASSTHROUGH;
        break;
    case WSM_PROPFIND_REQUEST:
        kind = WS_REQUEST_PROPFIND;
        break;
    case WSM_MOVE_REQUEST:
        kind = WS_REQUEST_MOVE;
        break;
    case WSM_COPY_REQUEST:
        kind = WS_REQUEST_COPY;
        break;
    case WSM_MKCOL_REQUEST:
        kind = WS_REQUEST_MKCOL;
        break;
    case WSM_DELETE_REQUEST:
        kind = WS_REQUEST_DELETE;
        break;
    case WSM_OPTIONS_REQUEST:
        kind = WS_REQUEST_OPTIONS;
        break;
    case WSM_LOCK_REQUEST:
        kind = WS_REQUEST_LOCK;
        break;
    case WSM_UNLOCK_REQUEST:
        kind = WS_REQUEST_UNLOCK;
        break;
    default:
        kind = WS_REQUEST_PROPPATCH;
        break;
    }
    if (!items.requestPath || !*items.requestPath) {
        CancelConnection(WSP_CANCEL_BAD_REQUEST, connectionId);
        return;
    }
    WSRegisteredPath* path = nullptr;
    if (items.registeredPath)
        path = FindPath(kind == WS_REQUEST_PASSTHROUGH ? passthroughPaths : httpPaths, items.registeredPath);
    if (!path) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC, "WebserverPlugin::HandleRequest(): got request %s for not registered path %s",
             ws_request_type_name(kind), items.registeredPath ? items.registeredPath : "");
        CancelConnection(WSP_CANCEL_BAD_REQUEST, connectionId);
        return;
    }
    uint64_t dataSize;
    if (protocolVersion >= 1)
        dataSize = items.chunked ? WS_UNKNOWN_LENGTH : items.dataSize;
    else
        dataSize = flags;
    const char* relative = RelativePath(items.registeredPath);
    auto b = std::move(body);
    switch (kind) {
    case WS_REQUEST_POST:
        pendingHandler = std::make_unique<WebserverPostHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                relative, log, protocolVersion);
        break;
    case WS_REQUEST_PUT:
        pendingHandler = std::make_unique<WebserverPutHandler>(this, connectionId, std::move(b), dataSize, items,
                                                               relative, log, protocolVersion);
        break;
    case WS_REQUEST_PASSTHROUGH:
        pendingHandler = std::make_unique<WebserverPassthroughHandler>(this, connectionId, std::move(b), items,
                                                                       relative, log, protocolVersion);
        break;
    case WS_REQUEST_PROPFIND:
        pendingHandler = std::make_unique<WebserverPropfindHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                    relative, log, protocolVersion);
        break;
    case WS_REQUEST_MOVE:
        pendingHandler = std::make_unique<WebserverMoveHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                relative, log, protocolVersion);
        break;
    case WS_REQUEST_COPY:
        pendingHandler = std::make_unique<WebserverCopyHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                relative, log, protocolVersion);
        break;
    case WS_REQUEST_MKCOL:
        pendingHandler = std::make_unique<WebserverMkColHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                 relative, log, protocolVersion);
        break;
    case WS_REQUEST_DELETE:
        pendingHandler = std::make_unique<WebserverDeleteHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                  relative, log, protocolVersion);
        break;
    case WS_REQUEST_OPTIONS:
        pendingHandler = std::make_unique<WebserverOptionsHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                   relative, log, protocolVersion);
        break;
    case WS_REQUEST_LOCK:
        pendingHandler = std::make_unique<WebserverLockHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                relative, log, protocolVersion);
        break;
    case WS_REQUEST_UNLOCK:
        pendingHandler = std::make_unique<WebserverUnlockHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                  relative, log, protocolVersion);
        break;
    default:
        pendingHandler = std::make_unique<WebserverProppatchHandler>(this, connectionId, std::move(b), dataSize, items,
                                                                     relative, log, protocolVersion);
        break;
    }
    if (kind == WS_REQUEST_PASSTHROUGH) {
        ILOG(log, LOG_WEBSOCKET_CLIENT,
             "WebserverPlugin(%08x,%08x)::WebserverPluginPassthroughListenResult(): resourceName = '%s', "
             "registeredPathForRequest = '%s', dataSize = %" PRIu64,
             trace_id(this), trace_id(path->user), items.requestPath, relative, dataSize);
        path->user->WebserverPluginPassthroughListenResult(this, items.requestPath, relative, dataSize);
        if (pendingHandler)
            RAISE_ASSERT("WebserverPlugin::HandleRequest no Accept or Cancel in "
                         "UWebserverPlugin::WebserverPluginPassthroughListenResult called!");
        return;
    }
    if (items.headerFields) pendingHandler->SetRequestHeaderFields(items.headerFields, items.headerFieldsLength);
    ILOG(log, LOG_WEBSOCKET_CLIENT,
         "WebserverPlugin(%08x,%08x)::WebserverPluginHttpListenResult(): requestType = %s, resourceName = '%s', "
         "registeredPathForRequest = '%s', dataSize = %" PRIu64,
         trace_id(this), trace_id(path->user), ws_request_type_name(kind), items.requestPath, relative, dataSize);
    path->user->WebserverPluginHttpListenResult(this, kind, items.requestPath, relative, dataSize);
    if (pendingHandler)
        RAISE_ASSERT("WebserverPlugin::HandleRequest no Accept or Cancel in "
                     "UWebserverPlugin::WebserverPluginHttpListenResult called!");
}

// ---- Decisions on the pending request -----------------------------------------------------------

template <class Handler, class User>
void WebserverPlugin::AcceptPending(User* acceptUser, msg_handler_type_t kind, const char* userClass,
                                    const char* assertText) {
    uint32_t id = pendingHandler ? pendingHandler->ConnectionId() : 0;
    if (!acceptUser) {
        ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(connection id: %u)::Accept(%s * = nullptr) rejecting request",
             id, userClass);
        Cancel(WSP_CANCEL_NOT_FOUND);
        return;
    }
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(connection id: %u)::Accept(%s *) request accepted", id, userClass);
    if (!pendingHandler || pendingHandler->Kind() != kind) RAISE_ASSERT(assertText);
    auto* handler = static_cast<Handler*>(pendingHandler.release());
    RegisterHandler(handler);
    handler->SetUser(acceptUser);
    handler->StartRequest();
}

void WebserverPlugin::Accept(UWebserverGet* u) {
    AcceptPending<WebserverGetHandler>(u, MSG_HANDLER_GET, "UWebserverGet",
                                       "Calling IWebserverPlugin::Accept(UWebserverGet *) wihtout pending GET request");
}
void WebserverPlugin::Accept(UWebserverPost* u) {
    AcceptPending<WebserverPostHandler>(
        u, MSG_HANDLER_POST, "UWebserverPost",
        "Calling IWebserverPlugin::Accept(UWebserverPost *) wihtout pending POST request");
}
void WebserverPlugin::Accept(UWebserverPut* u) {
    AcceptPending<WebserverPutHandler>(u, MSG_HANDLER_PUT, "UWebserverPut",
                                       "Calling IWebserverPlugin::Accept(UWebserverPut *) wihtout pending PUT request");
}
void WebserverPlugin::Accept(UWebserverPassthrough* u) {
    AcceptPending<WebserverPassthroughHandler>(
        u, MSG_HANDLER_PASSTHROUGH, "UWebserverPassthrough",
        "Calling IWebserverPlugin::Accept(UWebserverPassthrough *) wihtout pending passthrough request");
}
void WebserverPlugin::Accept(UWebserverPropfind* u) {
    AcceptPending<WebserverPropfindHandler>(
        u, MSG_HANDLER_PROPFIND, "UWebserverPropfind",
        "Calling IWebserverPlugin::Accept(UWebserverPropfind *) wihtout pending propfind request");
}
void WebserverPlugin::Accept(UWebserverMove* u) {
    AcceptPending<WebserverMoveHandler>(
        u, MSG_HANDLER_MOVE, "UWebserverMove",
        "Calling IWebserverPlugin::Accept(UWebserverMove *) wihtout pending move request");
}
void WebserverPlugin::Accept(UWebserverMkCol* u) {
    AcceptPending<WebserverMkColHandler>(
        u, MSG_HANDLER_MKCOL, "UWebserverMkCol",
        "Calling IWebserverPlugin::Accept(UWebserverMkCol *) wihtout pending mkcol request");
}
void WebserverPlugin::Accept(UWebserverCopy* u) {
    AcceptPending<WebserverCopyHandler>(
        u, MSG_HANDLER_COPY, "UWebserverCopy",
        "Calling IWebserverPlugin::Accept(UWebserverCopy *) wihtout pending copy request");
}
void WebserverPlugin::Accept(UWebserverDelete* u) {
    AcceptPending<WebserverDeleteHandler>(
        u, MSG_HANDLER_DELETE, "UWebserverDelete",
        "Calling IWebserverPlugin::Accept(UWebserverDelete *) wihtout pending delete request");
}
void WebserverPlugin::Accept(UWebserverLock* u) {
    AcceptPending<WebserverLockHandler>(
        u, MSG_HANDLER_LOCK, "UWebserverLock",
        "Calling IWebserverPlugin::Accept(UWebserverLock *) wihtout pending lock request");
}
void WebserverPlugin::Accept(UWebserverUnlock* u) {
    AcceptPending<WebserverUnlockHandler>(
        u, MSG_HANDLER_UNLOCK, "UWebserverUnlock",
        "Calling IWebserverPlugin::Accept(UWebserverUnlock *) wihtout pending unlock request");
}
void WebserverPlugin::Accept(UWebserverProppatch* u) {
    AcceptPending<WebserverProppatchHandler>(
        u, MSG_HANDLER_PROPPATCH, "UWebserverProppatch",
        "Calling IWebserverPlugin::Accept(UWebserverProppatch *) wihtout pending proppatch request");
}
void WebserverPlugin::Accept(UWebserverOptions* u) {
    AcceptPending<WebserverOptionsHandler>(
        u, MSG_HANDLER_OPTIONS, "UWebserverOptions",
        "Calling IWebserverPlugin::Accept(UWebserverOptions *) wihtout pending options request");
}

void WebserverPlugin::Cancel(uint32_t reason) {
    CancelConnection(reason, pendingHandler ? pendingHandler->ConnectionId() : 0);
}

void WebserverPlugin::CancelConnection(uint32_t reason, uint32_t connectionId) {
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x,%08x)::Cancel(): reason = '%s'", trace_id(this),
         trace_id(user), ws_cancel_type_name(reason));
    pendingHandler.reset();
    SendFrame("WebserverPlugin", connectionId, WSM_SEND_META_DATA, reason, nullptr, 0);
}

void WebserverPlugin::Redirect(const char* newDestination) {
    if (!pendingHandler || pendingHandler->Kind() == MSG_HANDLER_WEBSOCKET)
        RAISE_ASSERT("IWebserverPlugin::Redirect() : not supported for websocket connections!");
    ILOG(log, LOG_WEBSOCKET_CLIENT, "WebserverPlugin(%08x,%08x)::Redirect(): new destination = '%s'", trace_id(this),
         trace_id(user), newDestination ? newDestination : "");
    if (!newDestination) RAISE_ASSERT("IWebserverPlugin::Redirect() called with newDestination = nullptr");
    while (is_blank(*newDestination)) newDestination++;
    if (!*newDestination) RAISE_ASSERT("IWebserverPlugin::Redirect() called with an empty newDestination string");
    uint32_t id = pendingHandler->ConnectionId();
    std::vector<uint8_t> block = EncodeRedirect(log, protocolVersion, id, newDestination);
    SendFrame(pendingHandler->KindName(), id, WSM_SEND_META_DATA, WSP_INT_REDIRECT, block.data(), block.size());
    pendingHandler.reset();
}

bool WebserverPlugin::RedirectToPrefixedPath(const char* resourceName, const char* prefix, size_t prefixLength) {
    std::string target;
    if (!prefixed_path_target(resourceName, prefix, prefixLength, &target)) return false;
    Redirect(target.c_str());
    return true;
}

bool WebserverPlugin::RedirectToPrefixedFile(const char* resourceName, const char* prefix) {
    std::string target;
    if (!prefixed_file_target(resourceName, prefix, &target)) return false;
    Redirect(target.c_str());
    return true;
}

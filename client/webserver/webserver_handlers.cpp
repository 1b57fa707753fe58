#include "client/webserver/webserver_handlers.h"

#include <cstring>

#include "client/core/debug.h"

namespace {

uint64_t read_be(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; i++) v = (v << 8) | p[i];
    return v;
}

} // namespace

// ---- GET ----------------------------------------------------------------------------------------

WebserverGetHandler::WebserverGetHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                         std::unique_ptr<uint8_t[]> request, const WebserverRequestItems& items,
                                         const char* registeredPathForRequest, IInstanceLog* log,
                                         uint16_t protocolVersion)
    : WebserverMessageHandler(plugin, "IWebserverGet", MSG_HANDLER_GET, connectionId, std::move(request), 0, items,
                              registeredPathForRequest, log, protocolVersion) {
    if (items.connectionFlags & CONNECTION_FLAG_IF_NONE_MATCH) etag = items.etag;
}

IWebserverGetRange* WebserverGetHandler::GetRange(uint32_t idx) {
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "WebserverGetHandler(connection id: %u)::GetRange() idx: %u", ConnectionId(), idx);
    if (idx >= items.rangeCount || !items.ranges)
        RAISE_ASSERT("IWebserverGet::GetRange(): given index is out of range");
    unsigned width = protocolVersion == 0 ? 4 : 8;
    const uint8_t* entry = items.ranges + idx * (1 + 2 * width);
    range.type = entry[0];
    range.first = read_be(entry + 1, width);
    range.last = read_be(entry + 1 + width, width);
    return &range;
}

void WebserverGetHandler::StartRequest() {
    user->WebserverGetAcceptComplete(this);
}

void WebserverGetHandler::SendResult() {
    user->WebserverGetSendResult(this);
}

void WebserverGetHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverGetHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverGet\" in WebserverGetCloseComplete()?");
    UWebserverGet* u = user;
    user = nullptr;
    u->WebserverGetCloseComplete(this);
}

// ---- OPTIONS ------------------------------------------------------------------------------------

WebserverOptionsHandler::WebserverOptionsHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                                 std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                                 const WebserverRequestItems& items,
                                                 const char* registeredPathForRequest, IInstanceLog* log,
                                                 uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverOptions", MSG_HANDLER_OPTIONS, connectionId, std::move(request),
                                    bodyLength, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverOptionsHandler::SetSupportedRequests(uint32_t requestList) {
    static const struct {
        uint32_t bit;
        const char* name;
    } methods[] = {
        {WS_REQUEST_GET, "GET"},           {WS_REQUEST_POST, "POST"},     {WS_REQUEST_PUT, "PUT"},
        {WS_REQUEST_PROPFIND, "PROPFIND"}, {WS_REQUEST_MOVE, "MOVE"},     {WS_REQUEST_COPY, "COPY"},
        {WS_REQUEST_MKCOL, "MKCOL"},       {WS_REQUEST_DELETE, "DELETE"}, {WS_REQUEST_OPTIONS, "OPTIONS"},
        {WS_REQUEST_LOCK, "LOCK"},         {WS_REQUEST_UNLOCK, "UNLOCK"}, {WS_REQUEST_PROPPATCH, "PROPPATCH"},
    };
    std::string allow;
    for (const auto& m : methods) {
        if (!(requestList & m.bit)) continue;
        if (!allow.empty()) allow += ",";
        allow += m.name;
    }
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverOptionsHandler(connection id: %u)::SetSupportedRequests() requestList: %u, supported requests: %s",
         ConnectionId(), requestList, allow.c_str());
    AddResponseHeaderField("Allow", allow.c_str());
}

void WebserverOptionsHandler::StartRequest() {
    user->WebserverOptionsAcceptComplete(this);
}

void WebserverOptionsHandler::SendResult() {
    user->WebserverOptionsSendResult(this);
}

void WebserverOptionsHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverOptionsHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverOptions\" in WebserverOptionsCloseComplete()?");
    UWebserverOptions* u = user;
    user = nullptr;
    u->WebserverOptionsCloseComplete(this);
}

// ---- Post ----

WebserverPostHandler::WebserverPostHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                           std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                           const WebserverRequestItems& items, const char* registeredPathForRequest,
                                           IInstanceLog* log, uint16_t protocolVersion)
    : WebserverMessageHandler(plugin, "IWebserverPost", MSG_HANDLER_POST, connectionId, std::move(request), bodyLength,
                              items, registeredPathForRequest, log, protocolVersion) {}

void WebserverPostHandler::StartRequest() {
    user->WebserverPostAcceptComplete(this);
}

void WebserverPostHandler::SendResult() {
    user->WebserverPostSendResult(this);
}

void* WebserverPostHandler::RecvBuffer(size_t length) {
    return user->WebserverPostRecvBuffer(length);
}

void WebserverPostHandler::RecvResult(void* buffer, size_t length) {
    user->WebserverPostRecvResult(this, buffer, length);
}

void WebserverPostHandler::RecvCanceled(void* buffer) {
    user->WebserverPostRecvCanceled(this, buffer);
}

void WebserverPostHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverPostHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverPost\" in WebserverPostCloseComplete()?");
    UWebserverPost* u = user;
    user = nullptr;
    u->WebserverPostCloseComplete(this);
}

// ---- Put ----

WebserverPutHandler::WebserverPutHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                         std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                         const WebserverRequestItems& items, const char* registeredPathForRequest,
                                         IInstanceLog* log, uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverPut", MSG_HANDLER_PUT, connectionId, std::move(request),
                                    bodyLength, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverPutHandler::StartRequest() {
    user->WebserverPutAcceptComplete(this);
}

void WebserverPutHandler::SendResult() {
    user->WebserverPutSendResult(this);
}

void* WebserverPutHandler::RecvBuffer(size_t length) {
    return user->WebserverPutRecvBuffer(length);
}

void WebserverPutHandler::RecvResult(void* buffer, size_t length) {
    user->WebserverPutRecvResult(this, buffer, length);
}

void WebserverPutHandler::RecvCanceled(void* buffer) {
    user->WebserverPutRecvCanceled(this, buffer);
}

void WebserverPutHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverPutHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverPut\" in WebserverPutCloseComplete()?");
    UWebserverPut* u = user;
    user = nullptr;
    u->WebserverPutCloseComplete(this);
}

// ---- Passthrough ----

WebserverPassthroughHandler::WebserverPassthroughHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                                         std::unique_ptr<uint8_t[]> request,
                                                         const WebserverRequestItems& items,
                                                         const char* registeredPathForRequest, IInstanceLog* log,
                                                         uint16_t protocolVersion)
    : WebserverMessageHandler(plugin, "IWebserverPassthrough", MSG_HANDLER_PASSTHROUGH, connectionId,
                              std::move(request), 0, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverPassthroughHandler::StartRequest() {
    user->WebserverPassthroughAcceptComplete(this);
}

void WebserverPassthroughHandler::CloseKeepingConnection() {
    if (!IsClosing()) closedFlags = WSP_CLOSED_KEEP_CONNECTION;
    Close();
}

void WebserverPassthroughHandler::SendResult() {
    user->WebserverPassthroughSendResult(this);
}

void* WebserverPassthroughHandler::RecvBuffer(size_t length) {
    return user->WebserverPassthroughRecvBuffer(length);
}

void WebserverPassthroughHandler::RecvResult(void* buffer, size_t length) {
    user->WebserverPassthroughRecvResult(this, buffer, length);
}

void WebserverPassthroughHandler::RecvCanceled(void* buffer) {
    user->WebserverPassthroughRecvCanceled(this, buffer);
}

void WebserverPassthroughHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverPassthroughHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverPassthrough\" in WebserverPassthroughCloseComplete()?");
    UWebserverPassthrough* u = user;
    user = nullptr;
    u->WebserverPassthroughCloseComplete(this);
}

// ---- Propfind ----

WebserverPropfindHandler::WebserverPropfindHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                                   std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                                   const WebserverRequestItems& items,
                                                   const char* registeredPathForRequest, IInstanceLog* log,
                                                   uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverPropfind", MSG_HANDLER_PROPFIND, connectionId,
                                    std::move(request), bodyLength, items, registeredPathForRequest, log,
                                    protocolVersion) {}

void WebserverPropfindHandler::StartRequest() {
    user->WebserverPropfindAcceptComplete(this);
}

void WebserverPropfindHandler::SendResult() {
    user->WebserverPropfindSendResult(this);
}

void* WebserverPropfindHandler::RecvBuffer(size_t length) {
    return user->WebserverPropfindRecvBuffer(length);
}

void WebserverPropfindHandler::RecvResult(void* buffer, size_t length) {
    user->WebserverPropfindRecvResult(this, buffer, length);
}

void WebserverPropfindHandler::RecvCanceled(void* buffer) {
    user->WebserverPropfindRecvCanceled(this, buffer);
}

void WebserverPropfindHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverPropfindHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverPropfind\" in WebserverPropfindCloseComplete()?");
    UWebserverPropfind* u = user;
    user = nullptr;
    u->WebserverPropfindCloseComplete(this);
}

// ---- Proppatch ----

WebserverProppatchHandler::WebserverProppatchHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                                     std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                                     const WebserverRequestItems& items,
                                                     const char* registeredPathForRequest, IInstanceLog* log,
                                                     uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverProppatch", MSG_HANDLER_PROPPATCH, connectionId,
                                    std::move(request), bodyLength, items, registeredPathForRequest, log,
                                    protocolVersion) {}

void WebserverProppatchHandler::StartRequest() {
    user->WebserverProppatchAcceptComplete(this);
}

void WebserverProppatchHandler::SendResult() {
    user->WebserverProppatchSendResult(this);
}

void* WebserverProppatchHandler::RecvBuffer(size_t length) {
    return user->WebserverProppatchRecvBuffer(length);
}

void WebserverProppatchHandler::RecvResult(void* buffer, size_t length) {
    user->WebserverProppatchRecvResult(this, buffer, length);
}

void WebserverProppatchHandler::RecvCanceled(void* buffer) {
    user->WebserverProppatchRecvCanceled(this, buffer);
}

void WebserverProppatchHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverProppatchHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverProppatch\" in WebserverProppatchCloseComplete()?");
    UWebserverProppatch* u = user;
    user = nullptr;
    u->WebserverProppatchCloseComplete(this);
}

// ---- Lock ----

WebserverLockHandler::WebserverLockHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                           std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                           const WebserverRequestItems& items, const char* registeredPathForRequest,
                                           IInstanceLog* log, uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverLock", MSG_HANDLER_LOCK, connectionId, std::move(request),
                                    bodyLength, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverLockHandler::StartRequest() {
    user->WebserverLockAcceptComplete(this);
}

void WebserverLockHandler::SendResult() {
    user->WebserverLockSendResult(this);
}

void* WebserverLockHandler::RecvBuffer(size_t length) {
    return user->WebserverLockRecvBuffer(length);
}

void WebserverLockHandler::RecvResult(void* buffer, size_t length) {
    user->WebserverLockRecvResult(this, buffer, length);
}

void WebserverLockHandler::RecvCanceled(void* buffer) {
    user->WebserverLockRecvCanceled(this, buffer);
}

void WebserverLockHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverLockHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverLock\" in WebserverLockCloseComplete()?");
    UWebserverLock* u = user;
    user = nullptr;
    u->WebserverLockCloseComplete(this);
}

// ---- MkCol ----

WebserverMkColHandler::WebserverMkColHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                             std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                             const WebserverRequestItems& items, const char* registeredPathForRequest,
                                             IInstanceLog* log, uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverMkCol", MSG_HANDLER_MKCOL, connectionId, std::move(request),
                                    bodyLength, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverMkColHandler::StartRequest() {
    user->WebserverMkColAcceptComplete(this);
}

void WebserverMkColHandler::SendResult() {
    user->WebserverMkColSendResult(this);
}

void WebserverMkColHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverMkColHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverMkCol\" in WebserverMkColCloseComplete()?");
    UWebserverMkCol* u = user;
    user = nullptr;
    u->WebserverMkColCloseComplete(this);
}

// ---- Move ----

WebserverMoveHandler::WebserverMoveHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                           std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                           const WebserverRequestItems& items, const char* registeredPathForRequest,
                                           IInstanceLog* log, uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverMove", MSG_HANDLER_MOVE, connectionId, std::move(request),
                                    bodyLength, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverMoveHandler::StartRequest() {
    user->WebserverMoveAcceptComplete(this);
}

void WebserverMoveHandler::SendResult() {
    user->WebserverMoveSendResult(this);
}

void WebserverMoveHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverMoveHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverMove\" in WebserverMoveCloseComplete()?");
    UWebserverMove* u = user;
    user = nullptr;
    u->WebserverMoveCloseComplete(this);
}

// ---- Copy ----

WebserverCopyHandler::WebserverCopyHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                           std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                           const WebserverRequestItems& items, const char* registeredPathForRequest,
                                           IInstanceLog* log, uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverCopy", MSG_HANDLER_COPY, connectionId, std::move(request),
                                    bodyLength, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverCopyHandler::StartRequest() {
    user->WebserverCopyAcceptComplete(this);
}

void WebserverCopyHandler::SendResult() {
    user->WebserverCopySendResult(this);
}

void WebserverCopyHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverCopyHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverCopy\" in WebserverCopyCloseComplete()?");
    UWebserverCopy* u = user;
    user = nullptr;
    u->WebserverCopyCloseComplete(this);
}

// ---- Delete ----

WebserverDeleteHandler::WebserverDeleteHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                               std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                               const WebserverRequestItems& items, const char* registeredPathForRequest,
                                               IInstanceLog* log, uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverDelete", MSG_HANDLER_DELETE, connectionId, std::move(request),
                                    bodyLength, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverDeleteHandler::StartRequest() {
    user->WebserverDeleteAcceptComplete(this);
}

void WebserverDeleteHandler::SendResult() {
    user->WebserverDeleteSendResult(this);
}

void WebserverDeleteHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverDeleteHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverDelete\" in WebserverDeleteCloseComplete()?");
    UWebserverDelete* u = user;
    user = nullptr;
    u->WebserverDeleteCloseComplete(this);
}

// ---- Unlock ----

WebserverUnlockHandler::WebserverUnlockHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                               std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                               const WebserverRequestItems& items, const char* registeredPathForRequest,
                                               IInstanceLog* log, uint16_t protocolVersion)
    : WebserverWebdavMessageHandler(plugin, "IWebserverUnlock", MSG_HANDLER_UNLOCK, connectionId, std::move(request),
                                    bodyLength, items, registeredPathForRequest, log, protocolVersion) {}

void WebserverUnlockHandler::StartRequest() {
    user->WebserverUnlockAcceptComplete(this);
}

void WebserverUnlockHandler::SendResult() {
    user->WebserverUnlockSendResult(this);
}

void WebserverUnlockHandler::CloseComplete() {
    if (!user)
        RAISE_ASSERT("WebserverUnlockHandler::CloseComplete() called, but user is NULL. Forgot do call \"delete "
                     "webserverUnlock\" in WebserverUnlockCloseComplete()?");
    UWebserverUnlock* u = user;
    user = nullptr;
    u->WebserverUnlockCloseComplete(this);
}

/*
 * Stands in for a plug-in when no registered path matches a target: it lets the method handler
 * read the request body and then has it answer 404. Send takes the messages a plug-in would get
 * and posts the next step, and IoExec carries it out through AppResponse. The object serves one
 * connection and deletes itself when that connection is removed.
 */
#include "client/webserver/webserver_internal.h"

namespace {
// Contexts of the posted work.
void* const READ_BODY = reinterpret_cast<void*>(1);
void* const NOT_FOUND = reinterpret_cast<void*>(2);
} // namespace

HTTPDataConsumer::HTTPDataConsumer(Webserver* webserver, IInstanceLog* log) : HTTPDataSource(webserver, log) {
    // No plug-in negotiates a version here, so it is the one that Send uses to decode.
    protocolVersion = WS_PLUGIN_PROTOCOL_VERSION;
}

HTTPDataConsumer::~HTTPDataConsumer() = default;

void HTTPDataConsumer::RemoveConnection(HTTPConnection* connection) {
    HTTPDataSource::RemoveConnection(connection);
    delete this;
}

void HTTPDataConsumer::Send(const char*, uint32_t cid, uint16_t type, uint32_t, const void* data, uint32_t length) {
    switch (type) {
    case WSM_NONE:
        raise_assert("HTTPDataConsumer::SendMessage(): Unexpected message WSM_NONE", __func__, "http_data_consumer",
                     70);
    case WSM_GET_REQUEST:
    case WSM_POST_REQUEST:
    case WSM_PUT_REQUEST:
    case WSM_PASSTHROUGH_REQUEST:
    case WSM_WEBSOCKET_LISTEN_RESULT:
    case WSM_PROPFIND_REQUEST:
    case WSM_MOVE_REQUEST:
    case WSM_COPY_REQUEST:
    case WSM_MKCOL_REQUEST:
    case WSM_DELETE_REQUEST:
    case WSM_OPTIONS_REQUEST:
    case WSM_LOCK_REQUEST:
    case WSM_UNLOCK_REQUEST:
    case WSM_PROPPATCH_REQUEST: {
        ExtendedHeader header(log, WS_PLUGIN_PROTOCOL_VERSION);
        header.Decode(cid, static_cast<const uint8_t*>(data), length);
        HTTPConnection* connection = webserver->GetHTTPConnection(cid);
        handler = connection ? connection->MethodHandler() : nullptr;
        // A request with a body is read until a WSM_RECV_RESULT of length 0 arrives; one without a
        // body gets its 404 at once.
        bool body = header.dataSize > 0 || header.chunkEncodedTransfer;
        webserver->GetIoMux()->SetExec(this, body ? READ_BODY : NOT_FOUND);
        break;
    }
    case WSM_RECV_RESULT:
        webserver->GetIoMux()->SetExec(this, length > 0 ? READ_BODY : NOT_FOUND);
        break;
    default:
        break;
    }
}

void HTTPDataConsumer::IoExec(void* context) {
    HTTPMethodHandler* h = handler;
    if (!h) return;
    // The handler may complete the request, which deletes this consumer: nothing after the call.
    if (context == READ_BODY)
        h->AppResponse(WSM_RECV, 0, nullptr, 0);
    else
        h->AppResponse(WSM_SEND_META_DATA, WSP_CANCEL_NOT_FOUND, nullptr, 0);
}

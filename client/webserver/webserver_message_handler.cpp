/*
 * Implements the plug-in side of one webserver request: collects the answer's items, sends them
 * and the body as frames through the plug-in's frame sender, and turns incoming frames into user
 * callbacks. Setters only fill response; the first Send or Close after them flushes it as one
 * WSM_SEND_META_DATA frame ahead of the body. sendsOutstanding counts body frames that still lack
 * a result, and a closing handler reports WSM_MESSAGE_HANDLER_CLOSED once it reaches zero.
 * WSM_SHUTDOWN_COMPLETE then ends the handler's registration and leads to CloseComplete. The
 * WebDAV variant translates between result codes and HTTP statuses, depending on the protocol
 * version.
 */
#include "client/webserver/webserver_message_handler.h"

#include <cinttypes>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/str.h"
#include "client/service/httplib.h"
#include "client/webserver/webserver_message.h"

namespace {

// Indexed directly by the handler type in msg_handler_type_name, so the order must follow the
// values of msg_handler_type_t, with MSG_HANDLER_SET_CERTIFICATE last.
const char* const handlerTypeNames[] = {
    "MSG_HANDLER_GET",       "MSG_HANDLER_POST",        "MSG_HANDLER_COPY",
    "MSG_HANDLER_DELETE",    "MSG_HANDLER_MKCOL",       "MSG_HANDLER_MOVE",
    "MSG_HANDLER_PUT",       "MSG_HANDLER_PROPFIND",    "MSG_HANDLER_OPTIONS",
    "MSG_HANDLER_LOCK",      "MSG_HANDLER_UNLOCK",      "MSG_HANDLER_PROPPATCH",
    "MSG_HANDLER_WEBSOCKET", "MSG_HANDLER_PASSTHROUGH", "MSG_HANDLER_SET_CERTIFICATE",
};

// Masks off everything but the two known bits, so other bits do not show in the trace: flags of 5
// give 5 & 3 = 1 and print as WSP_FLAG_ENCODING_GZIP.
const char* transfer_flag_names(uint16_t flags) {
    switch (flags & 3) {
    case 1:
        return "WSP_FLAG_ENCODING_GZIP";
    case 2:
        return "WSP_FLAG_SEND_RANGE";
    case 3:
        return "WSP_FLAG_ENCODING_GZIP | WSP_FLAG_SEND_RANGE";
    default:
        return "WSP_FLAG_NONE";
    }
}

// WS_UNKNOWN_LENGTH is a marker and not a length, so it must not be printed as a number.
std::string size_text(uint64_t size) {
    return size == WS_UNKNOWN_LENGTH ? std::string("unknown (chunked)") : std::to_string(size);
}

// (HTTP status, WebDAV result) pairs.
const struct {
    // The table is searched in both directions: ws_webdav_result_status looks for the result, the
    // WebDAV SetStatusCode for the status. Both searches stop at the first match, so a new row
    // needs a status and a result that no other row has.
    uint32_t status;
    uint32_t result;
} webdavStatuses[] = {
    {200, WEBDAV_RESULT_OK},
    {201, WEBDAV_RESULT_CREATED},
    {204, WEBDAV_RESULT_NO_CONTENT},
    {207, WEBDAV_RESULT_MULTIPLE_STATUS},
    {403, WEBDAV_RESULT_FORBIDDEN},
    {405, WEBDAV_RESULT_METHOD_NOT_ALLOWED},
    {409, WEBDAV_RESULT_CONFLICT},
    {412, WEBDAV_RESULT_PRECONDITION_FAILED},
    {423, WEBDAV_RESULT_LOCKED},
    {502, WEBDAV_RESULT_BAD_GATEWAY},
    {507, WEBDAV_RESULT_INSUFFICIENT_STORAGE},
};

// Indexed by result - WEBDAV_RESULT_OK, so the names must stand in the order of the constants,
// without gaps.
const char* const webdavResultNames[] = {
    "WEBDAV_RESULT_OK",
    "WEBDAV_RESULT_CREATED",
    "WEBDAV_RESULT_NO_CONTENT",
    "WEBDAV_RESULT_MULTIPLE_STATUS",
    "WEBDAV_RESULT_FORBIDDEN",
    "WEBDAV_RESULT_METHOD_NOT_ALLOWED",
    "WEBDAV_RESULT_CONFLICT",
    "WEBDAV_RESULT_PRECONDITION_FAILED",
    "WEBDAV_RESULT_LOCKED",
    "WEBDAV_RESULT_BAD_GATEWAY",
    "WEBDAV_RESULT_INSUFFICIENT_STORAGE",
};

} // namespace

const char* msg_handler_type_name(int32_t type) {
    // A negative type has to be caught here too, since the value is used as an array index right
    // after.
    if (type < 0 || type > MSG_HANDLER_SET_CERTIFICATE) return "<unkown msg_handler_type_t>";
    return handlerTypeNames[type];
}

const char* ws_webdav_result_name(uint32_t result) {
    // The lower bound matters as much as the upper one: the subtraction below is unsigned and
    // would wrap to a huge index for a result under WEBDAV_RESULT_OK.
    if (result < WEBDAV_RESULT_OK || result > WEBDAV_RESULT_INSUFFICIENT_STORAGE) return "<unkown ws_webdav_result_t>";
    return webdavResultNames[result - WEBDAV_RESULT_OK];
}

uint32_t ws_webdav_result_status(uint32_t result) {
    for (const auto& row : webdavStatuses)
        if (row.result == result) return row.status;
    // A result without a row counts as plain success.
    return 200;
}

// ---- WebserverMessageHandler --------------------------------------------------------------------

WebserverMessageHandler::WebserverMessageHandler(UWebserverMessageHandler* plugin, const char* kindName,
                                                 msg_handler_type_t kind, uint32_t connectionId,
                                                 std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                                                 const WebserverRequestItems& items,
                                                 const char* registeredPathForRequest, IInstanceLog* log,
                                                 uint16_t protocolVersion)
    : log(log), plugin(plugin), protocolVersion(protocolVersion), items(items), kindName(kindName), kind(kind),
      connectionId(connectionId), resourceName(items.requestPath ? items.requestPath : ""),
      registeredPathForRequest(registeredPathForRequest ? registeredPathForRequest : ""), bodyLength(bodyLength),
      connectionFlags(items.connectionFlags), request(std::move(request)) {
    // Without an address the port is left alone as well. The item carries the port in 32 bits, the
    // handler keeps 16.
    if (items.remoteAddress) {
        remoteAddress = items.remoteAddress;
        remotePort = static_cast<uint16_t>(items.remotePort);
    }
    // The member is named through this-> because the constructor parameter of the same name hides
    // it and may be null.
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "%s(connection id: %u)::%s(): resourceName: '%s', reqPathForRequest: '%s'",
         kindName, connectionId, kindName, resourceName.empty() ? "none" : resourceName.c_str(),
         this->registeredPathForRequest.empty() ? "none" : this->registeredPathForRequest.c_str());
}

WebserverMessageHandler::~WebserverMessageHandler() {
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "%s(connection id: %u)::~%s()", kindName, connectionId, kindName);
    // The flag is cleared when WSM_SHUTDOWN_COMPLETE has already unregistered the handler, so
    // deleting it from CloseComplete does not unregister it a second time.
    if (registered) plugin->UnregisterHandler(this);
}

int WebserverMessageHandler::compare(const void* key) const {
    uint32_t id = *static_cast<const uint32_t*>(key);
    // Compares instead of subtracting: ids use the full 32 bits, and the difference of 0xFFFFFF00
    // and 1, taken as an int, would have the wrong sign. The result is negative when the key sorts
    // before this node.
    return id < connectionId ? -1 : id > connectionId ? 1 : 0;
}

int WebserverMessageHandler::compare(const btree* node) const {
    uint32_t id = static_cast<const WebserverMessageHandler*>(node)->connectionId;
    // Goes through the key comparison with the other node's id, so lookups by key and insertions
    // of nodes share one order.
    return compare(&id);
}

void WebserverMessageHandler::SetRequestHeaderFields(const char* block, size_t length) {
    requestFields = ParseHeaderFields(block, length);
}

const char* WebserverMessageHandler::RequestHeaderField(const char* name) const {
    // The first match wins, so of a repeated field only the first value can be reached here. An
    // absent field gives null, which differs from a field with an empty value.
    for (const auto& field : requestFields)
        if (str::casecmp(field.first, name) == 0) return field.second;
    return nullptr;
}

// Adds the handler's name and connection id to an outgoing frame; the webserver tells the requests
// on the shared socket apart by that id.
void WebserverMessageHandler::SendFrame(uint16_t type, uint32_t flags, const void* data, size_t size) {
    plugin->GetFrameSender()->SendFrame(kindName, connectionId, type, flags, data, size);
}

void WebserverMessageHandler::SetTransferInfo(uint16_t resourceType, uint64_t dataSize, uint16_t flags,
                                              const char* etag) {
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverMessageHandler(type: %s, connection id: %u)::SetTransferInfo() resourceType: %s, dataSize: %s, "
         "flags: %s, etag: '%s'",
         msg_handler_type_name(kind), connectionId, ws_resource_type_name(resourceType), size_text(dataSize).c_str(),
         transfer_flag_names(flags), etag ? etag : "nullptr");
    // The items are collected for a single meta data frame, which has room for one transfer
    // information, so a second call before the flush is a caller's error.
    if (response.transferSet) RAISE_ASSERT("ExtendedHeader::SetTransferInfo() called multiple times.");
    response.transferSet = true;
    response.resourceType = resourceType;
    response.transferFlags = flags;
    response.dataSize = dataSize;
    if (etag) {
        // hasEtag is kept apart from the text so that an empty tag still counts as set.
        if (response.hasEtag) RAISE_ASSERT("ExtendedHeader::SetETag() called multiple times.");
        response.etag = etag;
        response.hasEtag = true;
    }
}

void WebserverMessageHandler::SetStatusCode(uint32_t code, const char* description) {
    // The range is checked before the protocol version, so a bad code is reported even where the
    // call would be ignored. It also keeps 0 free to mean "no status set" in response.statusCode.
    if (code < 100 || code > 999)
        RAISE_ASSERT("WebsewrverMessageHandler::SetStatusCode(): a response code must be 3 digets (between 100 and "
                     "999) as defined by RFC!");
    // Status items need protocol version 2; for an older webserver the call leaves a trace and
    // changes nothing in response.
    if (protocolVersion < 2) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "%s(connection id: %u)::SetStatusCode(): WARNING: SetStatusCode() not supported by reported webserver "
             "protocol version (%u). Please upgrade your webserver and check the protocol version in your app.",
             kindName, connectionId, protocolVersion);
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "%s(connection id: %u)::SetStatusCode(): WARNING: SetStatusCode() call ignored, no status code will be "
             "send. The result might be unexpected.",
             kindName, connectionId);
        return;
    }
    std::string text;
    if (description) {
        text = description;
    } else if (const HTTPLib::HTTPResultCode* entry = HTTPLib::HTTPResultCode::Find(code)) {
        // The table's text is "<code> <reason>".
        const char* reason = std::strchr(entry->text, ' ');
        // Cuts the code off: "404 Not Found" becomes "Not Found". A text without a space is taken
        // whole.
        text = reason ? reason + 1 : entry->text;
    } else {
        // Reached for a code that the table does not know and that came without a description.
        text = "User defined";
    }
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "%s(connection id: %u)::SetStatusCode(): Status code: %u, description: '%s'",
         kindName, connectionId, code, text.c_str());
    if (response.statusCode) RAISE_ASSERT("ExtendedHeader::SetStatusCode() called multiple times.");
    response.statusCode = code;
    response.statusDescription = text;
}

void WebserverMessageHandler::AddResponseHeaderField(const char* name, const char* value) {
    // Stores name and value each with a closing NUL: "A" with "b" adds the four bytes A, NUL, b,
    // NUL. A null value is stored as an empty one, which keeps the names and values in pairs.
    // Repeated names are appended, not replaced.
    response.headerFields.append(name);
    response.headerFields.push_back('\0');
    response.headerFields.append(value ? value : "");
    response.headerFields.push_back('\0');
}

void WebserverMessageHandler::SetTransferRange(uint64_t first, uint64_t last) {
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverGetHandler(connection id: %u)::SetTransferRange() start: %" PRIu64 ", end: %" PRIu64, connectionId,
         first, last);
    // Unlike a second SetTransferInfo, a second range only gives a warning, and the first range
    // stays in force.
    if (response.rangeSet) {
        debug->printf("WARNING: IWebserverGet::SetTransferRange() called multiple times!");
        return;
    }
    response.rangeSet = true;
    response.rangeFirst = first;
    response.rangeLast = last;
}

void WebserverMessageHandler::ForceDownload(const char* className, const char* fileName) {
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "%s(connection id: %u)::ForceDownloadResponse() fileName: '%s'", className,
         connectionId, fileName ? fileName : "");
    // 23 is the length of the text around the name: 22 characters up to and including the opening
    // quote, and the closing quote. The whole value thus stays within 2047 characters; a name of
    // 2024 still fits, while one of 2025 is dropped and the plain "attachment" is sent.
    if (fileName && std::strlen(fileName) + 23 <= 2047)
        AddResponseHeaderField("Content-Disposition",
                               ("attachment; filename=\"" + std::string(fileName) + "\"").c_str());
    else
        AddResponseHeaderField("Content-Disposition", "attachment");
}

void WebserverMessageHandler::FlushMetaData() {
    // Makes repeated calls cheap and harmless: after the first body frame, later ones find no
    // items and send no further meta data unless a setter was called in between.
    if (response.Empty()) return;
    std::vector<uint8_t> block = EncodeResponseItems(log, protocolVersion, connectionId, response);
    // The items are already encoded into block, so they can be cleared before the frame goes out;
    // the next flush then starts from an empty set.
    response.Clear();
    if (!block.empty()) SendFrame(WSM_SEND_META_DATA, 0, block.data(), block.size());
}

void WebserverMessageHandler::Send(const void* data, size_t length) {
    SendBody(data, length, false);
}

void WebserverMessageHandler::SendStatic(const void* data, size_t length) {
    SendBody(data, length, true);
}

void WebserverMessageHandler::SendBody(const void* data, size_t length, bool bodyStatic) {
    // Data offered after Close or Cancel is dropped with a trace only. It is not counted either,
    // so no WSM_SEND_RESULT is expected for it.
    if (closing) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "%s(connection id: %u)::Send(len: %zu): NOTE: handler is closing, data will "
             "not be sent!",
             kindName, connectionId, length);
        return;
    }
    // The frame header has 16 bits for the body size, so 65535 bytes is the most one frame can
    // carry. Larger data is not split here; the caller has to do that.
    if (length > WS_MAX_DATA_SIZE) {
        debug->printf("%s::Send(connection id: %u): length of data is greater than WS_MAX_DATA_SIZE (%u)", kindName,
                      connectionId, 65535u);
        RAISE_ASSERT("length of data is greater than WS_MAX_DATA_SIZE");
    }
    // Must come before the body frame, because status, type and header fields have to reach the
    // webserver ahead of the data they describe.
    FlushMetaData();
    if (bodyStatic)
        plugin->GetFrameSender()->SendFrameStatic(kindName, connectionId, WSM_SEND, 0, data, length);
    else
        SendFrame(WSM_SEND, 0, data, length);
    // Balanced by WSM_SEND_RESULT in HandleMessage; Close relies on this count to know whether the
    // closing frame has to wait.
    sendsOutstanding++;
}

void WebserverMessageHandler::Close(bool notify) {
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "%s(connection id: %u)::Close()", kindName, connectionId);
    // A repeated Close does nothing, so the closing frame is not sent again from here.
    if (closing) return;
    closing = true;
    // Sends the items of an answer that never had a body. It works although closing is already
    // set, since only SendBody looks at that flag.
    FlushMetaData();
    // With sends outstanding the closing frame is left to HandleMessage. Example: after two sends,
    // Close sends no closing frame; the first result lowers the count to 1, the second to 0, and
    // only then does the frame go out.
    if (!sendsOutstanding && notify) SendFrame(WSM_MESSAGE_HANDLER_CLOSED, closedFlags, nullptr, 0);
}

void WebserverMessageHandler::Cancel(uint32_t reason) {
    if (closing) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "%s(connection id: %u)::Cancel(reason = %s): will be ignored, because handler already is closing",
             kindName, connectionId, ws_cancel_type_name(reason));
        return;
    }
    // The reason travels in the flags of a meta data frame without a body, so no item block is
    // needed.
    SendFrame(WSM_SEND_META_DATA, reason, nullptr, 0);
    Close(false);
}

void WebserverMessageHandler::Recv(void* buffer, size_t length) {
    // A set userBuffer marks a receive in progress, so there can be only one at a time. The buffer
    // belongs to that receive until RecvResult or RecvCanceled hands it back.
    if (userBuffer) {
        debug->printf("%s::Recv() called before receiving a RecvResult()", kindName);
        RAISE_ASSERT("Recv() called before receiving a RecvResult()");
    }
    receivePending = true;
    userBuffer = buffer;
    userBufferLength = length;
    // The frame has no body; the number of bytes wanted is passed in the flags.
    SendFrame(WSM_RECV, static_cast<uint32_t>(length), nullptr, 0);
}

void* WebserverMessageHandler::GetUserBuffer(size_t length) {
    // Finds the place for an incoming body: the buffer given to Recv if there is one, otherwise
    // one asked from the user through RecvBuffer. A buffer from Recv has to hold the whole body,
    // since nothing is split: 100 bytes for a body of 101 raises the assertion.
    if (userBuffer) {
        if (userBufferLength < length) {
            debug->printf("ERROR (Buffer overflow): Buffer size previously set with %s::Recv() to small (%zu, size "
                          "needed = %zu)",
                          kindName, userBufferLength, length);
            RAISE_ASSERT("Buffer size previously set with Recv() to small");
        }
        return userBuffer;
    }
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "%s(connection id: %u)::RecvBuffer(): size: %zu", kindName, connectionId, length);
    void* buffer = RecvBuffer(length);
    if (!buffer) {
        debug->printf("%s: call to users *RecvBuffer() function returned NULL", kindName);
        RAISE_ASSERT("call to users *RecvBuffer() function returned NULL");
    }
    // Remembered like a buffer from Recv, so that an abort before the result still returns it
    // through RecvCanceled.
    userBuffer = buffer;
    userBufferLength = length;
    return buffer;
}

void WebserverMessageHandler::HandleMessage(uint16_t type, void* data, size_t length) {
    switch (type) {
    case WSM_SEND_RESULT:
        // The callback runs before the count goes down. If it calls Close on the last outstanding
        // send, Close still sees 1 and stays silent, and the check below sends the one closing
        // frame. With the count lowered first, both places would send it.
        SendResult();
        // The check keeps the count from dropping below zero on a result without a matching send.
        if (sendsOutstanding) sendsOutstanding--;
        if (closing && !sendsOutstanding) SendFrame(WSM_MESSAGE_HANDLER_CLOSED, closedFlags, nullptr, 0);
        break;
    case WSM_RECV_RESULT: {
        // The body, when there is one, was read into the user's buffer.
        void* buffer = length ? data : userBuffer;
        // The receive state is reset before the callback, because RecvResult may call Recv for the
        // next piece, and Recv raises an assertion while userBuffer is set.
        receivePending = false;
        userBuffer = nullptr;
        userBufferLength = 0;
        RecvResult(buffer, length);
        break;
    }
    case WSM_SHUTDOWN_COMPLETE:
        // A receive that will get no result any more is ended first, so the user has the buffer
        // back before CloseComplete.
        if (userBuffer) {
            void* buffer = userBuffer;
            userBuffer = nullptr;
            receivePending = false;
            RecvCanceled(buffer);
        }
        if (registered) {
            // Cleared before the handler may be deleted below, as the destructor tests it. Nothing
            // may touch a member after CloseComplete.
            registered = false;
            plugin->UnregisterHandler(this);
        }
        CloseComplete(); // the user may delete the handler here
        break;
    default:
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "%s(connection id: %u)::HandleMessage(): ERROR: received unexpected message id (%s) - closing", kindName,
             connectionId, ws_message_type_name(type));
        // A type not handled here ends the request instead of being skipped.
        Close();
        break;
    }
}

// This base version expects no websocket traffic, so such a frame closes the handler. The low 16
// bits of the flags are the websocket message type, the only part traced.
void WebserverMessageHandler::HandleWebsocketMessage(uint32_t flags, void*, size_t) {
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "%s(connection id: %u)::HandleMessage(): ERROR: received websocket message %u - closing", kindName,
         connectionId, flags & 0xFFFF);
    Close();
}

void WebserverMessageHandler::WebserverPluginWillClose(uint32_t reason) {
    // Without a user nobody else would delete the handler, so it deletes itself. It must therefore
    // live on the heap, and the caller must not use it after this call.
    if (!hasUser) {
        delete this;
        return;
    }
    if (userBuffer) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "%s(connection id: %u)::WebserverPluginRecvCanceled(): WebserverPlugin is closing, calling "
             "RecvCanceled()",
             kindName, connectionId);
        void* buffer = userBuffer;
        userBuffer = nullptr;
        receivePending = false;
        RecvCanceled(buffer);
    }
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "%s(connection id: %u)::WebserverPluginWillClose(): WebserverPlugin is closing, calling CloseComplete(%s)",
         kindName, connectionId, ws_close_reason_name(reason));
    // Comes last for the same reason as on WSM_SHUTDOWN_COMPLETE: the user may delete the handler
    // in this callback.
    CloseComplete();
}

// ---- WebserverWebdavMessageHandler --------------------------------------------------------------

void WebserverWebdavMessageHandler::SetResultCode(uint32_t result, uint64_t dataSize) {
    // From version 2 on, a WebDAV result is sent as an ordinary HTTP status with an XML body:
    // WEBDAV_RESULT_LOCKED becomes status 423. The base methods are named explicitly to go
    // straight to the shared code.
    if (protocolVersion >= 2) {
        WebserverMessageHandler::SetStatusCode(ws_webdav_result_status(result), nullptr);
        WebserverMessageHandler::SetTransferInfo(WSP_RESPONSE_APPLICATION_XML, dataSize, 0, nullptr);
        return;
    }
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverWebdavMessageHandler(%08x,%08x, %s, %u)::SetResultCode(): result = %s, dataSize = %s",
         trace_id(this), trace_id(plugin), KindName(), ConnectionId(), ws_webdav_result_name(result),
         size_text(dataSize).c_str());
    // For an older webserver the result is only noted; PutPendingResult moves it into response
    // just before something is sent. Until then a later call can still replace it.
    this->result = result;
    resultDataSize = dataSize;
    resultPending = true;
}

void WebserverWebdavMessageHandler::SetTransferInfo(uint16_t resourceType, uint64_t dataSize, uint16_t flags,
                                                    const char* etag) {
    if (protocolVersion >= 2) {
        WebserverMessageHandler::SetTransferInfo(resourceType, dataSize, flags, etag);
        return;
    }
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverWebdavMessageHandler(%08x,%08x, %s, %u)::SetTransferInfo(): webserver uses protocol version %u, "
         "SetTransferInfo() for WebDAV is not supported. Please update your webserver. Falling back to "
         "SetResultCode()",
         trace_id(this), trace_id(plugin), KindName(), ConnectionId(), protocolVersion);
    // Only the size is kept. Type, flags and tag are not passed on, as the flags of the transfer
    // information carry the WebDAV result in this protocol.
    resultDataSize = dataSize;
    resultPending = true;
}

void WebserverWebdavMessageHandler::SetStatusCode(uint32_t code, const char* description) {
    if (protocolVersion >= 2) {
        WebserverMessageHandler::SetStatusCode(code, description);
        return;
    }
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverWebdavMessageHandler(%08x,%08x, %s, %u)::SetStatusCode(): webserver uses protocol version %u, "
         "SetStatusCode() for WebDAV is not supported. Please update your webserver. Falling back to "
         "SetResultCode()",
         trace_id(this), trace_id(plugin), KindName(), ConnectionId(), protocolVersion);
    // Translates back from HTTP, for instance 207 to WEBDAV_RESULT_MULTIPLE_STATUS. Only the
    // result is stored here; it is resultPending, set by SetTransferInfo or SetResultCode, that
    // makes it go out.
    for (const auto& row : webdavStatuses) {
        if (row.status == code) {
            result = row.result;
            return;
        }
    }
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverWebdavMessageHandler(%08x,%08x, %s, %u)::SetStatusCode(): code %u doesn't have a correspondign "
         "WEBDAV_RESULT constant - using fallback to WEBDAV_RESULT_OK (HTTP 200)",
         trace_id(this), trace_id(plugin), KindName(), ConnectionId(), code);
    result = WEBDAV_RESULT_OK;
}

void WebserverWebdavMessageHandler::PutPendingResult() {
    // Lets each sending method call this without a check of its own: after the first call the flag
    // is down, and a second Send adds no further transfer information.
    if (!resultPending) return;
    resultPending = false;
    // The old webserver reads the result from the flags of the transfer information.
    response.transferSet = true;
    response.resourceType = WSP_RESPONSE_NO_TYPE;
    response.transferFlags = static_cast<uint16_t>(result);
    response.dataSize = resultDataSize;
}

void WebserverWebdavMessageHandler::Send(const void* data, size_t length) {
    // Has to run before the base method, which flushes response ahead of the body; put in later,
    // the result would miss that meta data frame.
    PutPendingResult();
    WebserverMessageHandler::Send(data, length);
}

void WebserverWebdavMessageHandler::SendStatic(const void* data, size_t length) {
    PutPendingResult();
    WebserverMessageHandler::SendStatic(data, length);
}

void WebserverWebdavMessageHandler::Cancel(uint32_t reason) {
    PutPendingResult();
    WebserverMessageHandler::Cancel(reason);
}

void WebserverWebdavMessageHandler::Close() {
    // Covers an answer without a body, where no Send has moved the result into response yet.
    PutPendingResult();
    WebserverMessageHandler::Close(true);
}

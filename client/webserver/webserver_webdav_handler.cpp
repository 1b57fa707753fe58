/*
 * Relays a WebDAV request to the plug-in and turns the plug-in's answer into the HTTP response
 * header. SendRequest packs the request items and then waits; HandleSendMetaData stores the answer
 * in fields that BuildResponseHeader reads. The protocol version decides what the stored
 * resourceType means: a content type from version 2 on, a result number before that.
 */
#include "client/webserver/webserver_internal.h"

int HTTPWebdavHandler::SendRequest(HTTPLib::HTTPParser* parser, const uint8_t*, size_t) {
    ExtendedHeader header(log, Version());
    AddCommonItems(header, parser, true);
    uint32_t flags = 0;
    // Gets the address of flags, so it has to stand before SendRequestMessage, which passes flags
    // on.
    add_body_length(header, Version(), chunkedRequest, contentLength, &flags);
    if (!SendRequestMessage(messageType, flags, header)) {
        AnswerControl(WSP_CANCEL_BAD_REQUEST);
        return 0;
    }
    return HANDLER_STATE_WAIT;
}

void HTTPWebdavHandler::HandleSendMetaData(uint32_t flags, ExtendedHeader* info) {
    metaDataReceived = true;
    // An answer without transfer info gets the "no type" value instead of a type that was not set.
    resourceType = info->transferInfoSet ? info->resourceType : static_cast<uint16_t>(WSP_RESPONSE_NO_TYPE);
    transferFlags = info->transferFlags;
    dataSize = info->transferDataSize;
    chunkedResponse = info->chunkEncodedTransfer;
    // The fields are stored first, so a control code is handled with the answer's sizes and type
    // already in place.
    if (flags != 0) HandleControl(flags, info);
}

void HTTPWebdavHandler::BuildResponseHeader() {
    if (Version() >= 2) {
        StatusLine("200 OK");
        if (dataSize > 0 || chunkedResponse) {
            if (chunkedResponse)
                responseHeader.AddLine("Transfer-Encoding: chunked");
            else
                responseHeader.AddContentLength(dataSize);
            SetContentType(resourceType);
        } else {
            responseHeader.AddContentLength(0);
        }
    } else {
        // For example, 259 with a dataSize of 120 gives "207 Multi-Status", Content-Length 120 and
        // the XML type, while 258 gives "204 No Content" with length 0.
        struct Result {
            uint16_t type;
            const char* status;
            bool body;
        };
        static const Result results[] = {
            {256, "200 OK", true},
            {257, "201 Created", true},
            {258, "204 No Content", false},
            {259, "207 Multi-Status", true},
            {260, "403 Forbidden", false},
            {261, "405 Method Not Allowed", false},
            {262, "409 Conflict", false},
            {263, "412 Precondition Failed", false},
            {264, "423 Locked", false},
            {265, "502 Bad Gateway", false},
            {266, "507 Insufficient Storage", false},
        };
        // Results this table does not know answer 200 without body, so the answer keeps a status line.
        const Result* r = nullptr;
        for (const Result& candidate : results)
            if (candidate.type == resourceType) r = &candidate;
        responseHeader.SetHTTPResult(r ? r->status : "200 OK");
        if (r && r->body) {
            if (chunkedResponse)
                responseHeader.AddLine("Transfer-Encoding: chunked");
            else
                responseHeader.AddContentLength(dataSize);
            if (chunkedResponse || dataSize > 0) responseHeader.AddContentType("application/xml; charset=utf-8");
        } else {
            // The flag has to agree with the Content-Length of 0 announced here, whatever the
            // plug-in asked for.
            chunkedResponse = false;
            responseHeader.AddContentLength(0);
        }
    }
    responseHeader.AddLine(metaDataReceived ? "quor-debug-webdav: resultChanged TRUE"
                                            : "quor-debug-webdav: resultChanged FALSE");
}

#include "client/webserver/webserver_internal.h"

namespace {
// The request message of a body-carrying method: the body length in the flags for plug-ins of
// version 0, as an item from version 1 on.
void add_body_length(ExtendedHeader& header, uint16_t version, bool chunked, uint64_t contentLength, uint32_t* flags) {
    if (version == 0) {
        *flags = chunked ? 0xFFFFFFFF : static_cast<uint32_t>(contentLength);
    } else {
        *flags = 0;
        if (chunked)
            header.SetChunkEncodedTransfer(true);
        else
            header.SetDataSize(contentLength);
    }
}
} // namespace

int HTTPPostHandler::SendRequest(HTTPLib::HTTPParser* parser, const uint8_t*, size_t) {
    ExtendedHeader header(log, Version());
    AddCommonItems(header, parser, true);
    uint32_t flags = 0;
    add_body_length(header, Version(), chunkedRequest, contentLength, &flags);
    if (!SendRequestMessage(WSM_POST_REQUEST, flags, header)) {
        AnswerControl(WSP_CANCEL_BAD_REQUEST);
        return 0;
    }
    return HANDLER_STATE_WAIT;
}

void HTTPPostHandler::HandleSendMetaData(uint32_t flags, ExtendedHeader* info) {
    if (!info->transferInfoSet || info->resourceType < WSP_RESPONSE_NO_TYPE) {
        HandleControl(flags ? flags : info->resourceType, info);
        return;
    }
    resourceType = info->resourceType;
    transferFlags = info->transferFlags;
    dataSize = info->transferDataSize;
    chunkedResponse = info->chunkEncodedTransfer;
}

void HTTPPostHandler::SetContentType(uint32_t type) {
    if (type == WSP_RESPONSE_NO_TYPE) type = WSP_RESPONSE_XML;
    if (type == WSP_RESPONSE_XML)
        responseHeader.AddContentType("text/xml; charset=utf-8");
    else
        HTTPMethodHandler::SetContentType(type);
}

void HTTPPostHandler::BuildResponseHeader() {
    StatusLine("200 OK");
    SetContentType(resourceType);
    if (transferFlags & WSP_FLAG_ENCODING_GZIP) responseHeader.AddContentEncodingGzip(1);
    if (chunkedResponse)
        responseHeader.AddLine("Transfer-Encoding: chunked");
    else
        responseHeader.AddContentLength(dataSize);
}

// ---- WebDAV -------------------------------------------------------------------------------------

int HTTPWebdavHandler::SendRequest(HTTPLib::HTTPParser* parser, const uint8_t*, size_t) {
    ExtendedHeader header(log, Version());
    AddCommonItems(header, parser, true);
    uint32_t flags = 0;
    add_body_length(header, Version(), chunkedRequest, contentLength, &flags);
    if (!SendRequestMessage(messageType, flags, header)) {
        AnswerControl(WSP_CANCEL_BAD_REQUEST);
        return 0;
    }
    return HANDLER_STATE_WAIT;
}

void HTTPWebdavHandler::HandleSendMetaData(uint32_t flags, ExtendedHeader* info) {
    metaDataReceived = true;
    resourceType = info->transferInfoSet ? info->resourceType : static_cast<uint16_t>(WSP_RESPONSE_NO_TYPE);
    transferFlags = info->transferFlags;
    dataSize = info->transferDataSize;
    chunkedResponse = info->chunkEncodedTransfer;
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
        struct Result {
            uint16_t type;
            const char* status;
            bool body;
        };
        static const Result results[] = {
            {256, "200 OK", true},           {257, "201 Created", true},          {258, "204 No Content", false},
            {259, "207 Multi-Status", true}, {260, "403 Forbidden", false},       {261, "405 Method Not Allowed", false},
            {262, "409 Conflict", false},    {263, "412 Precondition Failed", false}, {264, "423 Locked", false},
            {265, "502 Bad Gateway", false}, {266, "507 Insufficient Storage", false},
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
            chunkedResponse = false;
            responseHeader.AddContentLength(0);
        }
    }
    responseHeader.AddLine(metaDataReceived ? "quor-debug-webdav: resultChanged TRUE"
                                            : "quor-debug-webdav: resultChanged FALSE");
}

// ---- OPTIONS ------------------------------------------------------------------------------------

int HTTPOptionsHandler::SendRequest(HTTPLib::HTTPParser* parser, const uint8_t*, size_t) {
    ExtendedHeader header(log, Version());
    AddCommonItems(header, parser, true);
    if (!SendRequestMessage(WSM_OPTIONS_REQUEST, 0, header)) {
        AnswerControl(WSP_CANCEL_BAD_REQUEST);
        return 0;
    }
    return HANDLER_STATE_WAIT;
}

void HTTPOptionsHandler::HandleSendMetaData(uint32_t flags, ExtendedHeader* info) {
    if (flags != 0) HandleControl(flags, info);
}

void HTTPOptionsHandler::BuildResponseHeader() {
    StatusLine("200 OK");
    responseHeader.AddContentLength(0);
    responseHeader.AddContentType("httpd/unix-directory");
    closeAfter = true;
}

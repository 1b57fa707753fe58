#include "client/webserver/webserver_internal.h"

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

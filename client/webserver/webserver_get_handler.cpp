#include "client/webserver/webserver_internal.h"

int HTTPGetHandler::SendRequest(HTTPLib::HTTPParser* parser, const uint8_t*, size_t) {
    ExtendedHeader header(log, Version());
    AddCommonItems(header, parser, true);
    if (parser->Fields().Find("if-none-match")) {
        connectionFlags |= CONNECTION_FLAG_IF_NONE_MATCH;
        header.SetETag(parser->entityTag);
    }
    if (parser->firstRange && parser->rangeCount)
        header.SetRequestRange(parser->firstRange, static_cast<uint32_t>(parser->rangeCount));
    if (!SendRequestMessage(WSM_GET_REQUEST, 0, header)) {
        AnswerControl(WSP_CANCEL_BAD_REQUEST);
        return 0;
    }
    return HANDLER_STATE_WAIT;
}

void HTTPGetHandler::HandleSendMetaData(uint32_t flags, ExtendedHeader* info) {
    if (!info->transferInfoSet || info->resourceType < WSP_RESPONSE_NO_TYPE) {
        HandleControl(flags ? flags : info->resourceType, info);
        return;
    }
    resourceType = info->resourceType;
    transferFlags = info->transferFlags;
    dataSize = info->transferDataSize;
    chunkedResponse = info->chunkEncodedTransfer;
    if (info->etag.text) etag.assign(info->etag.text, info->etag.length);
    uint32_t type = 0;
    if ((transferFlags & WSP_FLAG_SEND_RANGE) && info->GetRange(0, &type, &rangeFirst, &rangeLast) &&
        rangeLast >= rangeFirst)
        range = true;
}

void HTTPGetHandler::BuildResponseHeader() {
    if (range) {
        responseHeader.SetHTTPResult("206 Partial Content");
        responseHeader.AddContentRange(rangeFirst, rangeLast, dataSize);
        chunkedResponse = false;
    } else {
        StatusLine("200 OK");
        if (chunkedResponse)
            responseHeader.AddLine("Transfer-Encoding: chunked");
        else
            responseHeader.AddContentLength(dataSize);
    }
    if (resourceType != WSP_RESPONSE_NO_TYPE) SetContentType(resourceType);
    if (transferFlags & WSP_FLAG_ENCODING_GZIP) responseHeader.AddContentEncodingGzip(1);
    if (!etag.empty() && etag.find_first_of("\r\n\"") == std::string::npos) {
        responseHeader.AddLine("cache-control: max-age=300");
        responseHeader.AddEtag(etag.c_str());
    }
}

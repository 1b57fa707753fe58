#include "client/webserver/webserver_internal.h"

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

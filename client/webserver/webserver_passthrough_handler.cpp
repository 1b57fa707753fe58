#include <cstring>
#include <string>

#include "client/webserver/webserver_internal.h"

int HTTPPassthroughHandler::SendRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length) {
    // Only the plug-in has read the request's header and framed the answer: the connection is kept
    // when it says so at its close, and closes otherwise.
    closeAfter = true;
    std::string line = std::string(HTTPLib::http_method_text(parser->method)) + " " +
                       (parser->target ? parser->target : "") + " HTTP/" +
                       std::to_string(static_cast<uint32_t>(parser->version) >> 8) + "." +
                       std::to_string(static_cast<uint32_t>(parser->version) & 0xFF) + "\r\n";
    raw.assign(line.begin(), line.end());
    raw.insert(raw.end(), data, data + length);
    rawPos = 0;
    // The raw bytes go to the plug-in as they are; none are body or next request of this side.
    early.clear();
    chunkIn.clear();
    chunkedRequest = false;
    remaining = 0;
    ExtendedHeader header(log, Version());
    AddCommonItems(header, parser, false);
    if (!SendRequestMessage(WSM_PASSTHROUGH_REQUEST, 0, header)) return HANDLER_STATE_COMPLETE_CLOSE;
    return HANDLER_STATE_WAIT;
}

void HTTPPassthroughHandler::Recv(uint32_t size) {
    uint32_t n = size ? size : 65535;
    if (rawPos < raw.size()) {
        size_t rest = raw.size() - rawPos;
        if (size && size > rest && socket) {
            recvBuffer.assign(size, 0);
            std::memcpy(recvBuffer.data(), raw.data() + rawPos, rest);
            prefix = rest;
            raw.clear();
            rawPos = 0;
            outstanding = &recvBuffer;
            recvOutstanding = true;
            socket->Recv(recvBuffer.data() + prefix, size - prefix, false);
            return;
        }
        size_t k = std::min<size_t>(n, rest);
        if (dataSource)
            dataSource->Send(name, connection->GetConnectionId(), WSM_RECV_RESULT, 0, raw.data() + rawPos,
                             static_cast<uint32_t>(k));
        rawPos += k;
        if (rawPos == raw.size()) {
            raw.clear();
            rawPos = 0;
        }
        return;
    }
    if (!socket) return;
    recvBuffer.assign(n, 0);
    prefix = 0;
    outstanding = &recvBuffer;
    recvOutstanding = true;
    socket->Recv(recvBuffer.data(), n, size == 0);
}

void HTTPPassthroughHandler::SocketRecvResult(uint8_t*, size_t length) {
    recvOutstanding = false;
    outstanding = nullptr;
    totalReceived += length;
    std::vector<uint8_t> piece;
    piece.swap(recvBuffer);
    size_t total = prefix + length;
    prefix = 0;
    if (dataSource)
        dataSource->Send(name, connection->GetConnectionId(), WSM_RECV_RESULT, 0, piece.data(),
                         static_cast<uint32_t>(total));
}

void HTTPPassthroughHandler::HandleSend(uint32_t length, const uint8_t* data) {
    responseStarted = true;
    headerPending = false;
    if (length == 0) {
        if (dataSource) dataSource->Send(name, connection->GetConnectionId(), WSM_SEND_RESULT, 0, nullptr, 0);
        return;
    }
    connection->SendData(this, data, length);
    pendingSends.push_back(1);
}

void HTTPPassthroughHandler::HandleSendMetaData(uint32_t flags, ExtendedHeader*) {
    bool shut = connection->HandleControlMessage(&responseHeader, flags, nullptr);
    headerPending = false;
    Complete(shut || closeAfter);
}

bool HTTPPassthroughHandler::AppResponse(uint16_t type, uint32_t flags, const uint8_t* data, uint32_t length) {
    if (type == WSM_MESSAGE_HANDLER_CLOSED) keepOffered = (flags & WSP_CLOSED_KEEP_CONNECTION) != 0;
    return HTTPMethodHandler::AppResponse(type, flags, data, length);
}

void HTTPPassthroughHandler::HandleClosed(ExtendedHeader*) {
    finished = true;
    if (recvOutstanding && socket) {
        socket->Shutdown();
        return;
    }
    // Raw bytes the plug-in never read may be the rest of its request: where the next one begins
    // is unknown then.
    if (keepOffered && rawPos == raw.size()) closeAfter = false;
}

void HTTPPassthroughHandler::SocketShutdown() {
    socket = nullptr;
    Complete(true);
}

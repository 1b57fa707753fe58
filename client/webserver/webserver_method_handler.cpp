#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/webserver/webserver_internal.h"

using HTTPLib::HTTPParser;

namespace {

constexpr uint32_t RECV_ANY = 65535;
constexpr size_t RAW_RECEIVE = 8192;
// A chunk-size line without its line end is given up at this length.
constexpr size_t MAX_PENDING_SIZE_LINE = 7;

const char* const CONTENT_TYPES[] = {
    "application/octet-stream",         // 257
    "java/*",                           // 258
    "audio/wav",                        // 259
    "audio/ogg",                        // 260
    "audio/mpeg",                       // 261
    "image/gif",                        // 262
    "image/png",                        // 263
    "image/bmp",                        // 264
    "image/x-icon",                     // 265
    "application/octet-stream",         // 266
    "application/vnd.ms-fontobject",    // 267
    "application/pdf",                  // 268
    "text/plain; charset=utf-8",        // 269
    "text/xml",                         // 270
    "text/css",                         // 271
    "text/javascript",                  // 272
    "application/json",                 // 273
    "text/html; charset=utf-8",         // 274
    "image/svg+xml",                    // 275
    "application/font-woff",            // 276
    "audio/G711-0",                     // 277
    "audio/G722",                       // 278
    "audio/G729",                       // 279
    "image/jpeg",                       // 280
    "video/mp4",                        // 281
    "video/webm",                       // 282
    "application/x-pem-file",           // 283
    "application/x-apple-aspen-config", // 284
    "text/cache-manifest",              // 285
    "text/plain; charset=utf-8",        // 286
    "text/csv",                         // 287
    "application/xml; charset=utf-8",   // 288
    "text/javascript",                  // 289
    "application/wasm",                 // 290
    "application/octet-stream",         // 291
};

unsigned hex_id(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

const char* ws_content_type(uint32_t type) {
    if (type == WSP_RESPONSE_NO_TYPE) return nullptr;
    if (type >= WSP_RESPONSE_BINARY && type <= WSP_RESPONSE_TFLITE) return CONTENT_TYPES[type - WSP_RESPONSE_BINARY];
    return "text/plain; charset=utf-8";
}

HTTPMethodHandler::HTTPMethodHandler(const char* name, UHTTPMethodHandler* connection,
                                     HTTPRegisteredPath* registeredPath, HTTPDataSource* dataSource, ISocket* socket,
                                     IInstanceLog* log, uint32_t connectionFlags)
    : name(name), connection(connection), socket(socket), dataSource(dataSource), registeredPath(registeredPath),
      log(log), connectionFlags(connectionFlags) {}

HTTPMethodHandler::~HTTPMethodHandler() = default;

uint16_t HTTPMethodHandler::Version() const {
    return dataSource ? dataSource->ProtocolVersion() : WS_PLUGIN_PROTOCOL_VERSION;
}

void HTTPMethodHandler::SetContentType(uint32_t resourceType) {
    if (const char* type = ws_content_type(resourceType)) responseHeader.AddContentType(type);
}

void HTTPMethodHandler::Complete(bool close, const HTTPLib::HTTPResultCode* status) {
    // The connection deletes this handler: nothing may follow the call.
    connection->RequestComplete(dataSource, close, status);
}

// ---- the request --------------------------------------------------------------------------------

void HTTPMethodHandler::Start(HTTPParser* parser, const uint8_t* data, size_t length) {
    HandleRequest(parser, data, length);
}

void HTTPMethodHandler::HandleRequest(HTTPParser* parser, const uint8_t* data, size_t length) {
    if (!started) {
        started = true;
        responseHeader.Init();
        responseHeader.SetHTTPVersion(static_cast<uint32_t>(parser->version) >> 8,
                                      static_cast<uint32_t>(parser->version) & 0xFF);
    }
    if (!registeredPath) {
        AnswerControl(WSP_CANCEL_INTERNAL_ERROR);
        return;
    }
    chunkedRequest = parser->IsChunked();
    if (chunkedRequest) {
        chunkIn.assign(data, data + length);
        chunkPos = 0;
    } else {
        remaining = contentLength = parser->contentLength;
        early.assign(data, data + length);
        earlyPos = 0;
    }
    switch (AuthenticationGate(parser, data, length)) {
    case Gate::Asked: {
        HTTPAuthDigest* digest = connection->GetAuthDigest();
        digest->parkedParser = parser;
        digest->parkedData.assign(data, data + length);
        return;
    }
    case Gate::BadRequest:
        Complete(true, &HTTPLib::http_status_400());
        return;
    case Gate::Challenge:
        Challenge(connection->GetAuthDigest());
        return;
    case Gate::Pass:
        break;
    }
    state = SendRequest(parser, data, length);
    if (state == HANDLER_STATE_COMPLETE_CLOSE)
        Complete(true);
    else if (state == HANDLER_STATE_COMPLETE)
        Complete(false);
}

int HTTPMethodHandler::SendRequest(HTTPParser*, const uint8_t*, size_t) {
    return HANDLER_STATE_WAIT;
}

void HTTPMethodHandler::AddCommonItems(ExtendedHeader& header, HTTPParser* parser, bool withFields) {
    if (relativePath.empty()) relativePath = "/";
    header.SetRequestPath(relativePath.c_str(), relativePath.size());
    header.SetRegisteredPathForRequest(registeredPath->path.c_str(), registeredPath->path.size());
    if (withFields) header.SetHeaderFields(parser);
    header.SetConnectionFlags(connectionFlags);
    header.SetRemoteAddress(socket);
}

bool HTTPMethodHandler::SendRequestMessage(uint16_t type, uint32_t flags, ExtendedHeader& header) {
    // A request whose items do not fit one message cannot reach the plug-in.
    if (header.Total() + 4 > WS_MAX_DATA_SIZE) return false;
    header.Encode(connection->GetConnectionId(), nullptr);
    if (dataSource)
        dataSource->Send(name, connection->GetConnectionId(), type, flags, header.Encoded(), header.EncodedSize());
    return true;
}

HTTPMethodHandler::Gate HTTPMethodHandler::AuthenticationGate(HTTPParser* parser, const uint8_t*, size_t) {
    bool resumed = resumedAuthentication;
    resumedAuthentication = false;
    if (!registeredPath->authentication || (connectionFlags & CONNECTION_FLAG_SYSCLIENT)) return Gate::Pass;
    HTTPAuthDigest* digest = connection->GetAuthDigest();
    HTTPDigestHostManager* hosts = connection->GetDigestHosts();
    // A connection without digest state cannot check anything: nothing passes unchecked.
    if (!digest || !hosts) return Gate::BadRequest;
    if (!parser->host || !*parser->host) return Gate::BadRequest;
    HTTPDigestHost* host = hosts->Find(parser->host);
    if (!host) {
        host = new HTTPDigestHost(parser->host);
        hosts->Add(host);
    }
    digest->SetHost(host);
    if (!resumed && !digest->CheckAuthorization(parser)) return Gate::Challenge;
    const char* user;
    const char* password;
    if (registeredPath->staticCredentials) {
        user = registeredPath->user.c_str();
        password = registeredPath->password.c_str();
    } else if (resumed) {
        // The plug-in refused (no user): the browser is asked again, the plug-in not.
        if (!digest->HasCredentials()) return Gate::Challenge;
        user = digest->User();
        password = digest->Password();
    } else {
        if (!dataSource) return Gate::Challenge;
        ExtendedHeader header(log, Version());
        header.SetHost(parser->host, std::strlen(parser->host));
        header.SetAuthInfos(digest->username, nullptr);
        if (relativePath.empty()) relativePath = "/";
        header.SetRequestPath(relativePath.c_str(), relativePath.size());
        header.SetRegisteredPathForRequest(registeredPath->path.c_str(), registeredPath->path.size());
        if (!SendRequestMessage(WSM_REQUEST_USER_PASSWORD, 0, header)) return Gate::BadRequest;
        return Gate::Asked;
    }
    const char* target = connection->GetRawTarget();
    return digest->ComputeResponse(user, password, target ? target : parser->target) ? Gate::Pass : Gate::Challenge;
}

void HTTPMethodHandler::Challenge(HTTPAuthDigest* digest) {
    localAnswer = true;
    pendingControlType = WSP_CANCEL_ACCESS_DENIED;
    pendingInfo.From(nullptr);
    pendingInfo.fields.emplace_back("WWW-Authenticate", digest->Challenge(WS_DIGEST_REALM));
    if (!BodyLeft()) {
        AnswerControl(pendingControlType);
        return;
    }
    // The body is read and dropped first, so the client sees the 401 instead of a reset.
    drainState = 2;
    Recv(0);
}

void HTTPMethodHandler::OnRequestUserPasswordResult(ExtendedHeader* info) {
    HTTPAuthDigest* digest = connection->GetAuthDigest();
    if (!digest || !digest->parkedParser) {
        OnRequestUserPasswordResultRefused();
        return;
    }
    HTTPParser* parser = digest->parkedParser;
    std::vector<uint8_t> data = std::move(digest->parkedData);
    digest->parkedParser = nullptr;
    digest->parkedData.clear();
    std::string user(info->authUser.text ? info->authUser.text : "", info->authUser.text ? info->authUser.length : 0);
    std::string password(info->authPassword.text ? info->authPassword.text : "",
                         info->authPassword.text ? info->authPassword.length : 0);
    // Items carry their terminating NUL in the length.
    if (!user.empty() && user.back() == '\0') user.pop_back();
    if (!password.empty() && password.back() == '\0') password.pop_back();
    digest->SetUserPassword(info->authUser.text ? user.c_str() : nullptr, password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    resumedAuthentication = true;
    HandleRequest(parser, data.data(), data.size());
}

void HTTPMethodHandler::OnRequestUserPasswordResultRefused() {
    log->LogWrite("#WARNING: %s::OnRequestUserPasswordResult(0x%x): Received user password, but there is not "
                  "authentication process active (connection ID %u)",
                  name, hex_id(this), connection->GetConnectionId());
    Complete(true);
}

// ---- messages of the plug-in --------------------------------------------------------------------

bool HTTPMethodHandler::AppResponse(uint16_t type, uint32_t flags, const uint8_t* data, uint32_t length) {
    switch (type) {
    case WSM_SEND:
        HandleSend(length, data);
        return true;
    case WSM_SEND_META_DATA: {
        ExtendedHeader info(log, Version());
        if (length && !info.Decode(connection->GetConnectionId(), data, length)) return false;
        if (info.statusCodeSet) statusCode = info.statusCode;
        if (info.statusDescription.text)
            statusDescription.assign(info.statusDescription.text, info.statusDescription.length);
        ControlInfo fields;
        fields.From(&info);
        extraFields = std::move(fields.fields);
        HandleSendMetaData(flags, &info);
        return true;
    }
    case WSM_RECV:
        if (recvOutstanding) break; // one receive at a time
        // The answer must fit one message, whatever the plug-in asks for.
        Recv(flags > WS_MAX_DATA_SIZE ? WS_MAX_DATA_SIZE : flags);
        return true;
    case WSM_MESSAGE_HANDLER_CLOSED: {
        if (drainState == 2) return true;
        ExtendedHeader info(log, Version());
        if (length && !info.Decode(connection->GetConnectionId(), data, length)) return false;
        HandleClosed(&info);
        Complete(closeAfter);
        return true;
    }
    case WSM_REQUEST_USER_PASSWORD_RESULT: {
        ExtendedHeader info(log, Version());
        if (length && !info.Decode(connection->GetConnectionId(), data, length)) return false;
        OnRequestUserPasswordResult(&info);
        return true;
    }
    default:
        break;
    }
    log->LogWrite("#WARNING %s::AppResponse(0x%x): Unexpected id %u for connection %u", name, hex_id(this), type,
                  connection->GetConnectionId());
    Complete(true);
    return true;
}

bool HTTPMethodHandler::WebsocketMessage(uint16_t type, uint16_t, const uint8_t*, uint32_t) {
    log->LogWrite("#WARNING %s::AppResponse(0x%x): Unexpected websocket message %u for connection %u", name,
                  hex_id(this), type, connection->GetConnectionId());
    Complete(true);
    return true;
}

// ---- the answer ---------------------------------------------------------------------------------

void HTTPMethodHandler::StatusLine(const char* fallback) {
    bool usable =
        statusCode >= 100 && statusCode <= 999 && statusDescription.find_first_of("\r\n") == std::string::npos;
    if (usable) {
        std::string line = std::to_string(statusCode) + " " + statusDescription;
        responseHeader.SetHTTPResult(line.c_str());
    } else {
        responseHeader.SetHTTPResult(fallback);
    }
}

void HTTPMethodHandler::CompleteHeader() {
    BuildResponseHeader();
    for (const auto& f : extraFields) responseHeader.AddField(f.first.c_str(), f.second.c_str());
    headerPending = false;
}

void HTTPMethodHandler::SendHeader() {
    CompleteHeader();
    connection->SendData(this, responseHeader.buffer, responseHeader.length);
}

void HTTPMethodHandler::HandleSend(uint32_t length, const uint8_t* data) {
    responseStarted = true;
    int sends = 0;
    if (headerPending) {
        // The complete header tells whether the body goes chunked; if not, both leave in one send.
        CompleteHeader();
        if (!chunkedResponse) {
            connection->SendData(this, responseHeader.buffer, responseHeader.length, data, length);
            pendingSends.push_back(1);
            return;
        }
        connection->SendData(this, responseHeader.buffer, responseHeader.length);
        sends++;
        if (length == 0) {
            pendingSends.push_back(sends);
            return;
        }
    } else if (length == 0) {
        if (dataSource) dataSource->Send(name, connection->GetConnectionId(), WSM_SEND_RESULT, 0, nullptr, 0);
        return;
    }
    if (chunkedResponse) {
        char line[32];
        int n = std::snprintf(line, sizeof(line), chunkWritten ? "\r\n%X\r\n" : "%X\r\n", length);
        connection->SendData(this, line, static_cast<size_t>(n));
        chunkWritten = true;
        sends++;
    }
    connection->SendData(this, data, length);
    sends++;
    pendingSends.push_back(sends);
}

void HTTPMethodHandler::SocketSendResult() {
    if (pendingSends.empty()) return;
    if (--pendingSends.front() > 0) return;
    pendingSends.pop_front();
    if (dataSource) dataSource->Send(name, connection->GetConnectionId(), WSM_SEND_RESULT, 0, nullptr, 0);
}

void HTTPMethodHandler::HandleClosed(ExtendedHeader*) {
    if (headerPending) SendHeader();
    if (chunkedResponse) {
        const char* last = chunkWritten ? "\r\n0\r\n\r\n" : "0\r\n\r\n";
        connection->SendData(this, last, std::strlen(last));
    }
    finished = true;
}

void HTTPMethodHandler::HandleControl(uint32_t type, ExtendedHeader* info) {
    pendingControlType = type;
    pendingInfo.From(info);
    if (type == WSP_CANCEL_STREAM || responseStarted || !headerPending || !BodyLeft()) {
        AnswerControl(type);
        return;
    }
    drainState = 2;
    // A receive the plug-in asked for may still be under way; its bytes are dropped now.
    if (!recvOutstanding) Recv(0);
}

void HTTPMethodHandler::AnswerControl(uint32_t type) {
    headerPending = false;
    if (!connection->HandleControlMessage(&responseHeader, type, &pendingInfo)) Complete(false);
}

// ---- the request body ---------------------------------------------------------------------------

bool HTTPMethodHandler::BodyLeft() const {
    return chunkedRequest ? (chunkState != 3 || expectCrlf) : remaining > 0;
}

bool HTTPMethodHandler::BodyComplete() const {
    return !BodyLeft();
}

std::vector<uint8_t> HTTPMethodHandler::TakeLeftover() {
    std::vector<uint8_t> out;
    if (BodyLeft() || recvOutstanding) return out;
    if (chunkedRequest) {
        if (chunkPos < chunkIn.size()) out.assign(chunkIn.begin() + static_cast<long>(chunkPos), chunkIn.end());
    } else if (earlyPos < early.size()) {
        out.assign(early.begin() + static_cast<long>(earlyPos), early.end());
    }
    return out;
}

std::vector<uint8_t> HTTPMethodHandler::TakeReceiveBuffer() {
    std::vector<uint8_t> out;
    if (outstanding) out = std::move(*outstanding);
    outstanding = nullptr;
    return out;
}

void HTTPMethodHandler::Recv(uint32_t size) {
    if (!drainState && !BodyLeft()) {
        if (dataSource) dataSource->Send(name, connection->GetConnectionId(), WSM_RECV_RESULT, 0, nullptr, 0);
        return;
    }
    recvSize = size ? size : RECV_ANY;
    recvPartial = size == 0;
    recvFill = 0;
    recvBuffer.assign(recvSize, 0);
    if (chunkedRequest)
        ChunkStep();
    else
        ReadPlain();
}

void HTTPMethodHandler::ReadPlain() {
    // Never past the body: what follows it is the next request's.
    size_t n = static_cast<size_t>(std::min<uint64_t>(recvSize, remaining));
    size_t fromEarly = std::min(n, early.size() - earlyPos);
    if (fromEarly) {
        std::memcpy(recvBuffer.data(), early.data() + earlyPos, fromEarly);
        earlyPos += fromEarly;
        remaining -= fromEarly;
        recvFill = fromEarly;
        if (fromEarly == n || recvPartial) {
            Deliver(fromEarly);
            return;
        }
    }
    if (!socket) return;
    outstanding = &recvBuffer;
    recvOutstanding = true;
    socket->Recv(recvBuffer.data() + recvFill, n - recvFill, recvPartial);
}

void HTTPMethodHandler::SocketRecvResult(uint8_t* data, size_t length) {
    recvOutstanding = false;
    outstanding = nullptr;
    totalReceived += length;
    if (!dataSource && !drainState) return;
    if (chunkedRequest) {
        chunkIn.insert(chunkIn.end(), data, data + length);
        ChunkStep();
        return;
    }
    remaining -= std::min<uint64_t>(remaining, length);
    Deliver(recvFill + length);
}

void HTTPMethodHandler::ChunkStep() {
    size_t out = recvFill;
    for (;;) {
        size_t avail = chunkIn.size() - chunkPos;
        const uint8_t* in = chunkIn.data() + chunkPos;
        if (expectCrlf) {
            if (avail < 2) break;
            if (in[0] != '\r' || in[1] != '\n') {
                log->LogWrite("#ERROR HTTPMethodHandler::RemoveCurCLRF(0x%x): Expected \\r\\n while handling received "
                              "chunked data not found!",
                              hex_id(this));
                Complete(true);
                return;
            }
            chunkPos += 2;
            expectCrlf = false;
            if (chunkState == 3) break;
            continue;
        }
        if (chunkState == 1) {
            const uint8_t* lf = avail ? static_cast<const uint8_t*>(std::memchr(in, '\n', avail)) : nullptr;
            if (!lf) {
                if (avail >= MAX_PENDING_SIZE_LINE) {
                    log->LogWrite("#ERROR HTTPMethodHandler::GetNextChunkSize(0x%x): chunk size line too long for "
                                  "connection %u",
                                  hex_id(this), connection->GetConnectionId());
                    Complete(true);
                    return;
                }
                break;
            }
            size_t lineLength = static_cast<size_t>(lf - in);
            if (lineLength == 0 || in[lineLength - 1] != '\r' || lineLength == 1) {
                log->LogWrite("#ERROR HTTPMethodHandler::GetNextChunkSize(0x%x): Webserver receives chunk encoded data "
                              "for connection %u, but coud not found \\r\\n after the chunk size!",
                              hex_id(this), connection->GetConnectionId());
                Complete(true);
                return;
            }
            uint64_t size = 0;
            size_t digits = 0;
            for (size_t i = 0; i < lineLength - 1; i++) {
                int v = in[i] >= '0' && in[i] <= '9'   ? in[i] - '0'
                        : in[i] >= 'a' && in[i] <= 'f' ? in[i] - 'a' + 10
                        : in[i] >= 'A' && in[i] <= 'F' ? in[i] - 'A' + 10
                                                       : -1;
                if (v < 0) break;
                if (++digits > 15) { // beyond any body this server takes
                    Complete(true);
                    return;
                }
                size = size * 16 + static_cast<uint64_t>(v);
            }
            chunkPos += lineLength + 1;
            if (size == 0) {
                chunkState = 3;
                expectCrlf = true;
            } else {
                chunkState = 2;
                remaining = size;
            }
            continue;
        }
        if (chunkState == 2) {
            size_t space = recvSize - out;
            if (space == 0 || avail == 0) break;
            size_t k = static_cast<size_t>(std::min<uint64_t>(std::min(avail, space), remaining));
            std::memcpy(recvBuffer.data() + out, in, k);
            out += k;
            chunkPos += k;
            remaining -= k;
            if (remaining == 0) {
                expectCrlf = true;
                chunkState = 1;
            }
            continue;
        }
        break; // chunkState 3: the body is over
    }
    chunkIn.erase(chunkIn.begin(), chunkIn.begin() + static_cast<long>(chunkPos));
    chunkPos = 0;
    recvFill = out;
    bool full = out == recvSize;
    if (full || !BodyLeft() || (out > 0 && recvPartial)) {
        Deliver(out);
        return;
    }
    if (!socket) return;
    rawIn.resize(RAW_RECEIVE);
    outstanding = &rawIn;
    recvOutstanding = true;
    socket->Recv(rawIn.data(), RAW_RECEIVE, true);
}

void HTTPMethodHandler::Deliver(size_t length) {
    if (drainState) {
        recvBuffer.clear();
        DrainStep();
        return;
    }
    std::vector<uint8_t> piece;
    piece.swap(recvBuffer);
    recvFill = 0;
    if (dataSource)
        dataSource->Send(name, connection->GetConnectionId(), WSM_RECV_RESULT, 0, piece.data(),
                         static_cast<uint32_t>(length));
}

void HTTPMethodHandler::DrainStep() {
    if (totalReceived < WS_MAX_DRAIN) {
        if (BodyLeft()) {
            Recv(0);
            return;
        }
        drainState = 0;
        AnswerControl(pendingControlType);
        return;
    }
    drainState = 0;
    // Too much unread body: a local 401 still goes out (the connection closes after it, the rest
    // of the body unread); a plug-in's answer gives way to dropping the connection.
    if (localAnswer) {
        AnswerControl(pendingControlType);
        return;
    }
    pendingControlType = WSP_CANCEL_STREAM;
    AnswerControl(WSP_CANCEL_STREAM);
}

// ---- ending -------------------------------------------------------------------------------------

void HTTPMethodHandler::SocketShutdown() {
    socket = nullptr;
    Complete(true);
}

void HTTPMethodHandler::Close() {
    const HTTPLib::HTTPResultCode* status = nullptr;
    if (!dataSource && !Answered()) status = HTTPLib::HTTPResultCode::Find(503);
    Complete(true, status);
}

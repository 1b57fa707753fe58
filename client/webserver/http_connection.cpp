/*
 * Turns the bytes of an accepted client connection into requests and passes them to a method
 * handler, or answers here when no handler fits. Received bytes go from SocketRecvResult to
 * Process, whose parser calls back HTTPParserRequestLine to bind the data source for the target;
 * with the header complete, CreateMethodHandler picks the handler. RequestComplete ends a request,
 * restores the starting flags and either shuts the socket down or waits again, beginning with any
 * bytes kept in leftover. Shutting a socket down and deleting it are separate steps:
 * SocketShutdown does the deleting once the shutdown is reported.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/hash.h"
#include "client/core/json.h"
#include "client/core/secure_compare.h"
#include "client/core/str.h"
#include "client/webserver/webserver_internal.h"

using HTTPLib::HTTPParser;
using HTTPLib::HTTPResultCode;

namespace {

// Size of the larger buffer, which Receive uses only after a receive that filled its buffer, so a
// quiet connection does without it.
constexpr size_t RECEIVE_SIZE = 8192;

const char PAGE_500[] =
    "<!DOCTYPE html><html><head><title>500 Internal server error</title></head><body><h1>500 Internal "
    "server error</h1>Not implemented on this server.</body></html>";
const char PAGE_404[] = "<!DOCTYPE html><html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1>The "
                        "requested URL was not found on this server.</body></html>";
const char PAGE_400[] =
    "<!DOCTYPE html><html><head><title>400 Bad Request</title></head><body><h1>400 Bad Request</h1>Your "
    "client has issued a malformed or illegal request.</body></html>";
const char PAGE_401[] =
    "<!DOCTYPE html><html><head><title>401 Unauthorized</title></head><body><h1>401 Unauthorized</h1>The "
    "requested URL was not authorized.</body></html>";
// A whole answer with its status line and closing blank line, so it is sent as it stands and
// bypasses responseHeader.
const char OPTIONS_ANSWER[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: httpd/unix-directory\r\nAllow: "
                              "GET,POST,PUT,PROPFIND,MOVE,COPY,MKCOL,DELETE,OPTIONS\r\n\r\n";
const char PAGE_HEAD[] = "<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">";

// Makes text fit for HTML content and for a quoted attribute. Each input character is looked at
// once, so the ampersand of an inserted entity is not escaped again. The redirect pages need this
// because their link is built from a path or from the request's own Host and target.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Guards values that go into a header line: a CR or LF would end the line early and turn the rest
// into further header lines.
bool has_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// The target without its query, for trace lines: queries carry secrets (the start page's
// service password among them).
std::string logged_target(const char* target) {
    // A null target gives an empty string, and /a?b=c gives /a.
    if (!target) return "";
    const char* q = std::strchr(target, '?');
    return q ? std::string(target, q) : std::string(target);
}

// On a 64-bit platform only the low 32 bits of the pointer remain, so the result is for log lines
// and cannot be turned back into a pointer.
unsigned hex_id(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

HTTPConnection::HTTPConnection(Webserver* webserver, IInstanceLog* log, uint32_t id, bool isTls, bool tlsUpgrade,
                               bool isLocal, const char* peer)
    : id(id), webserver(webserver), log(log), headerTimer(webserver->GetIoMux(), this) {
    idleEntry.peer = peer ? peer : "";
    flags = CONNECTION_FLAG_KEEP_ALIVE;
    if (isTls) flags |= CONNECTION_FLAG_TLS;
    // A connection that already runs TLS needs no redirect to HTTPS, so this flag is set for plain
    // connections only.
    if (tlsUpgrade && !isTls) flags |= CONNECTION_FLAG_TLS_UPGRADE;
    if (isLocal) flags |= CONNECTION_FLAG_LOCAL;
    // RequestComplete puts these back, so a mark that one request leaves in flags, such as the one
    // for if-none-match, does not reach the next.
    initialFlags = flags;
    webserver->AddHTTPConnection(this);
}

HTTPConnection::~HTTPConnection() {
    // The handler goes first: it was built with raw pointers to the data source, the path and the
    // socket, which the next two lines may delete.
    methodHandler.reset();
    ReleaseDataSource();
    delete socket;
}

// Gives the sign of key minus own id: key 5 against id 7 gives -1. The ids are unsigned, so a
// subtraction would wrap where these comparisons do not. The overload for nodes must order the
// same way, or a lookup by id would take the wrong branch of the tree.
int HTTPConnection::compare(const void* key) const {
    uint32_t k = *static_cast<const uint32_t*>(key);
    return k < id ? -1 : k > id ? 1 : 0;
}

int HTTPConnection::compare(const btree* node) const {
    uint32_t k = static_cast<const HTTPConnection*>(node)->id;
    return k < id ? -1 : k > id ? 1 : 0;
}

// ---- reading requests ---------------------------------------------------------------------------

void HTTPConnection::SocketAcceptStarted(ISocket* s) {
    // The handshake counts into the time for the first request header, and the connection may give
    // way meanwhile.
    pendingSocket = s;
    Waiting();
}

void HTTPConnection::SocketAcceptComplete(ISocket* s) {
    pendingSocket = nullptr;
    // SocketShutdown tells a failed accept from a lost connection by whether this field is set.
    socket = s;
    // Returns early if SocketAcceptStarted already listed the connection, so the header timer
    // keeps running from the start of the accept and is not started anew.
    Waiting();
    Receive();
}

// Puts the connection among those that may give way and starts the time limit for the next request
// header. A repeated call changes nothing while the entry is in a list: the connection keeps its
// place by age and its running timer.
void HTTPConnection::Waiting() {
    if ((!socket && !pendingSocket) || closing || idleEntry.getList()) return;
    webserver->ConnectionBounds()->Waiting(&idleEntry);
    headerTimer.Start(Webserver::HEADER_TIMEOUT_MS);
}

// Counterpart of Waiting: a connection that serves a request cannot be picked to give way, and the
// header limit no longer runs. The closing paths call it too, so a connection that is already
// going down is not picked again.
void HTTPConnection::Working() {
    webserver->ConnectionBounds()->Working(&idleEntry);
    headerTimer.Cancel();
}

void HTTPConnection::TimerOnTimeout(ITimer*) {
    // The limit covers only the request header, so a request that already has its handler is left
    // alone.
    if (methodHandler || closing) return;
    ILOG(log, LOG_WEBSERVER, "HTTPConnection::TimerOnTimeout(0x%x, 0x%x): no complete request header in %u ms",
         hex_id(this), id, Webserver::HEADER_TIMEOUT_MS);
    TryClose();
}

// Asks the socket for more bytes. If a receive brings exactly IDLE_RECEIVE bytes, the next one
// gets the 8192-byte buffer; if that brings only 100, the one after uses idleBuffer again and the
// large buffer is freed.
void HTTPConnection::Receive() {
    if (!socket) return;
    // A receive that filled its buffer may have left more behind: the large buffer takes it.
    // Every caller is done with the bytes of the last receive.
    if (lastReceiveFull) {
        if (!readBuffer) readBuffer.reset(new uint8_t[RECEIVE_SIZE]);
        socket->Recv(readBuffer.get(), RECEIVE_SIZE, true);
        return;
    }
    readBuffer.reset();
    socket->Recv(idleBuffer, IDLE_RECEIVE, true);
}

void HTTPConnection::SocketRecvResult(ISocket*, void* buffer, size_t length) {
    // Only the connection's own two buffers count here; a receive into a handler's buffer leaves
    // lastReceiveFull as it was.
    if (buffer == idleBuffer)
        lastReceiveFull = length == IDLE_RECEIVE;
    else if (readBuffer && buffer == readBuffer.get())
        lastReceiveFull = length == RECEIVE_SIZE;
    // This receive was started by a handler that has since ended, see RequestComplete. Its bytes
    // belong to no request, and the result only shows that the socket is done with the buffer,
    // which can now be freed.
    if (!orphanBuffer.empty() && buffer >= orphanBuffer.data() && buffer < orphanBuffer.data() + orphanBuffer.size()) {
        orphanBuffer.clear();
        return;
    }
    if (methodHandler && methodHandler->OwnsIncoming()) {
        methodHandler->SocketRecvResult(static_cast<uint8_t*>(buffer), length);
        return;
    }
    // With its data source gone the connection is on its way to shutdown, so further bytes start
    // no new request.
    if (dataSourceClosed) return;
    Process(static_cast<uint8_t*>(buffer), length);
}

// Runs the posted work of RequestComplete and CreateMethodHandler: bytes that came behind the last
// request are parsed as if just received. They are swapped into a local first, because Process can
// assign leftover again, for one through AnswerItself, while it still reads from them.
void HTTPConnection::IoExec(void*) {
    std::vector<uint8_t> next;
    next.swap(leftover);
    if (!next.empty() && socket && !closing) Process(next.data(), next.size());
}

// Tells apart why the parser stopped at the request line: either a passthrough path, whose handler
// takes the rest unparsed, or a request that was already answered there.
bool HTTPConnection::PassthroughBound() const {
    return boundToDataSource && registeredPath && (registeredPath->flags & PATH_KIND_PASSTHROUGH);
}

void HTTPConnection::Process(uint8_t* data, size_t length) {
    if (!parser) parser = std::make_unique<RequestParser>();
    // The count covers what the parser took from this buffer; the bytes behind it are the body or
    // the next request. Of 300 bytes with 180 used, 120 are passed on.
    size_t used = parser->ParseData(data, length, this);
    switch (parser->result) {
    case HTTPLib::HTTP_PARSE_MORE_DATA:
        // The header is not complete yet. The parser stays with the connection, so the next
        // receive continues where this one ended.
        Receive();
        break;
    case HTTPLib::HTTP_PARSE_STOPPED:
        if (PassthroughBound()) {
            Working();
            CreateMethodHandler(data + used, length - used);
        }
        break;
    case HTTPLib::HTTP_PARSE_COMPLETE: {
        Working();
        // An answer already chosen for the request line goes before the redirect. The redirect
        // waits for the complete header because it builds its link from the Host field.
        if (!ownAnswer && (flags & CONNECTION_FLAG_TLS_UPGRADE)) {
            RedirectToHttps();
            return;
        }
        // HTTP/1.0 closes after the answer unless the client asks for keep-alive; HTTP/1.1 stays
        // open unless it asks for close. RequestComplete acts on the flag.
        if (parser->version == 0x100)
            flags = (parser->connection & HTTPLib::HTTP_CONNECTION_KEEP_ALIVE) ? flags | CONNECTION_FLAG_KEEP_ALIVE
                                                                               : flags & ~CONNECTION_FLAG_KEEP_ALIVE;
        else
            flags = (parser->connection & HTTPLib::HTTP_CONNECTION_CLOSE) ? flags & ~CONNECTION_FLAG_KEEP_ALIVE
                                                                          : flags | CONNECTION_FLAG_KEEP_ALIVE;
        if (parser->Fields().Find("if-none-match")) flags |= CONNECTION_FLAG_IF_NONE_MATCH;
        if (ownAnswer) {
            uint32_t control = ownAnswer;
            ownAnswer = 0;
            AnswerItself(control, data + used, length - used);
            return;
        }
        CreateMethodHandler(data + used, length - used);
        break;
    }
    default:
        RefuseMalformed();
        break;
    }
}

void HTTPConnection::RefuseMalformed() {
    ownAnswer = 0;
    // A line that is no request of a known method gets no answer at all; a request that failed in
    // its target or fields is told (RFC 9112), and nothing after it is read: where it ends is unknown.
    if (parser->method != HTTPLib::HTTP_METHOD_NONE && socket && !closing) {
        // Starts the header over, since HTTPParserRequestLine may already have put a version into
        // it.
        responseHeader.Init();
        responseHeader.SetHTTPVersion(1, 1);
        responseHeader.SetHTTPResult(parser->Status().text);
        responseHeader.AddLine("Connection: close");
        responseHeader.AddContentLength(0);
        SendData(nullptr, responseHeader.buffer, responseHeader.length);
    }
    TryClose();
}

void HTTPConnection::AnswerItself(uint32_t control, uint8_t* rest, size_t restLength) {
    ReleaseDataSource();
    // True means that the socket is being shut down, so there is no next request to prepare for.
    if (HandleControlMessage(&responseHeader, control, nullptr)) return;
    // The body of a request nobody reads would be taken for the next request: skipped when it came
    // whole with the header, else the connection closes after the answer.
    uint64_t body = parser->contentLength;
    // A chunked body has no length known up front, so it counts as not wholly here. With a content
    // length of 10 and 25 bytes behind the header, 10 are skipped and 15 go to leftover; with only
    // 4 bytes there, keep-alive is dropped and RequestComplete closes.
    if (parser->IsChunked() || body > restLength) {
        flags &= ~CONNECTION_FLAG_KEEP_ALIVE;
    } else {
        rest += body;
        restLength -= static_cast<size_t>(body);
        leftover.assign(rest, rest + restLength);
    }
    RequestComplete(nullptr, false, nullptr);
}

// Called by the parser once it has the request line. True lets it go on to the header fields;
// false stops it, either because the answer has already been sent or because a passthrough handler
// wants the rest unparsed.
bool HTTPConnection::HTTPParserRequestLine(HTTPParser* p) {
    responseHeader.Init();
    ownAnswer = 0;
    if (p->Status().code != 200) {
        responseHeader.SetHTTPVersion(1, 1);
        responseHeader.SetHTTPResult(p->Status().text);
        responseHeader.AddContentLength(0);
        SendData(nullptr, responseHeader.buffer, responseHeader.length);
        ShutdownSocket();
        return false;
    }
    // The minor number sits in the low byte and the major above it: 0x101 is 1.1, while 0x200
    // gives 2 and 0 and leads to the 505 answer.
    uint32_t major = static_cast<uint32_t>(p->version) >> 8, minor = static_cast<uint32_t>(p->version) & 0xFF;
    if (p->version != 0x100 && p->version != 0x101) {
        responseHeader.SetHTTPVersion(1, 1);
        ILOG(log, LOG_WEBSERVER,
             "#ERROR HTTPConnection::CheckConnectionParameters(0x%x): HTTPConnection - Client requested unsupported "
             "HTTP version (%u.%u)",
             hex_id(this), major, minor);
        // Answered once the header is read, so that a request pipelined behind it is read too.
        ownAnswer = WSP_INT_VERSION_NOT_SUPPORTED;
        return true;
    }
    responseHeader.SetHTTPVersion(major, minor);
    // The target of this method is no path: it carries the data that SysClientAuthenticated
    // checks, so no data source is looked up.
    if (p->method == HTTPLib::HTTP_SYSCLIENT) return true;
    // Keeps the target as it was received, before the next line normalizes it.
    parser->rawTarget.assign(p->target ? p->target : "");
    p->NormalizeRequestTarget();
    const char* target = p->target ? p->target : "";
    const char* t = target[0] == '/' ? target + 1 : target;
    // An empty target, a bare slash or a leading star names no registered path. OPTIONS gets the
    // fixed answer and other methods the redirect to the default path; without a default path the
    // 400 waits until the header has been read.
    if (*t == '*' || *t == 0) {
        if (p->method == HTTPLib::HTTP_OPTIONS) {
            SendData(nullptr, OPTIONS_ANSWER, sizeof(OPTIONS_ANSWER) - 1);
            ShutdownSocket();
        } else if (webserver->GetDefaultPath()) {
            RedirectToDefaultPath(target);
        } else {
            ownAnswer = WSP_CANCEL_BAD_REQUEST;
            return true;
        }
        return false;
    }
    HTTPRegisteredPath* rp = nullptr;
    HTTPDataSource* ds = webserver->GetDataSourceForPath(target, &rp);
    if (ds && rp) {
        dataSource = ds;
        registeredPath = rp;
    } else {
        // Nothing is registered for this target. The temporary consumer stands in for a plug-in,
        // so the handlers run as usual, the body gets read and the client is told 404.
        auto* consumer = new HTTPDataConsumer(webserver, log);
        dataSource = consumer;
        registeredPath = consumer->DummyPath();
    }
    dataSource->AddConnection(this);
    boundToDataSource = true;
    boundDataSource = dataSource;
    return !(registeredPath->flags & PATH_KIND_PASSTHROUGH);
}

// Drops as many components from the target as the registered path has, whatever the number of
// slashes between them. For the path /a/b the count is 2, so /a/b/c?x=1 gives /c?x=1. The scan
// stops at the question mark, so a query is never taken for a component.
std::string HTTPConnection::RelativePath(const char* target, const HTTPRegisteredPath* path) const {
    size_t skip = 0;
    const std::string& p = path->path;
    for (size_t i = 0; i < p.size();) {
        while (i < p.size() && p[i] == '/') i++;
        if (i < p.size()) skip++;
        while (i < p.size() && p[i] != '/') i++;
    }
    const char* s = target;
    for (size_t n = 0; n < skip; n++) {
        while (*s == '/') s++;
        while (*s && *s != '/' && *s != '?') s++;
    }
    return s;
}

// Chooses the handler by method and by the kind of path. A branch ends with either a handler or a
// control code for AnswerItself; only an accepted HTTP_SYSCLIENT request returns early with
// neither.
void HTTPConnection::CreateMethodHandler(uint8_t* data, size_t length) {
    HTTPDataSource* ds = dataSource;
    HTTPRegisteredPath* rp = registeredPath;
    std::unique_ptr<HTTPMethodHandler> h;
    uint32_t control = 0;
    if (parser->method == HTTPLib::HTTP_SYSCLIENT) {
        if (SysClientAuthenticated()) {
            flags |= CONNECTION_FLAG_SYSCLIENT;
            // Set here as well because RequestComplete resets flags to initialFlags; the later
            // requests of this connection keep the mark.
            initialFlags |= CONNECTION_FLAG_SYSCLIENT;
            // No answer: what came after the header is the next request.
            Waiting();
            if (length) {
                leftover.assign(data, data + length);
                // Posted and not parsed at once, because Process called this method and is still
                // working on the current bytes.
                webserver->GetIoMux()->SetExec(this, nullptr);
            } else {
                Receive();
            }
            return;
        }
        control = WSP_CANCEL_ACCESS_DENIED;
    } else if (!ds || !rp) {
        control = WSP_CANCEL_INTERNAL_ERROR;
    } else if (rp->flags & PATH_KIND_PASSTHROUGH) {
        h = std::make_unique<HTTPPassthroughHandler>(this, rp, ds, socket, log, flags,
                                                     (flags & CONNECTION_FLAG_TLS) != 0);
    } else if (!(rp->flags & (parser->upgradeWebsocket ? PATH_KIND_WEBSOCKET : PATH_KIND_HTTP))) {
        control = WSP_CANCEL_NOT_FOUND;
    } else {
        // The methods without a handler class of their own share HTTPWebdavHandler, which is told
        // the request by this message type. If it stays 0 and no handler was made, the answer is
        // 501.
        uint16_t webdav = 0;
        switch (parser->method) {
        case HTTPLib::HTTP_GET:
            if (parser->upgradeWebsocket)
                h = std::make_unique<HTTPWebsocketHandler>(this, rp, ds, socket, log, flags);
            else
                h = std::make_unique<HTTPGetHandler>(this, rp, ds, socket, log, flags);
            break;
        case HTTPLib::HTTP_POST:
            h = std::make_unique<HTTPPostHandler>(this, rp, ds, socket, log, flags);
            break;
        case HTTPLib::HTTP_OPTIONS:
            h = std::make_unique<HTTPOptionsHandler>(this, rp, ds, socket, log, flags);
            break;
        case HTTPLib::HTTP_PUT:
            webdav = WSM_PUT_REQUEST;
            break;
        case HTTPLib::HTTP_PROPFIND:
            webdav = WSM_PROPFIND_REQUEST;
            break;
        case HTTPLib::HTTP_MKCOL:
            webdav = WSM_MKCOL_REQUEST;
            break;
        case HTTPLib::HTTP_COPY:
            webdav = WSM_COPY_REQUEST;
            break;
        case HTTPLib::HTTP_MOVE:
            webdav = WSM_MOVE_REQUEST;
            break;
        case HTTPLib::HTTP_DELETE:
            webdav = WSM_DELETE_REQUEST;
            break;
        case HTTPLib::HTTP_LOCK:
            webdav = WSM_LOCK_REQUEST;
            break;
        case HTTPLib::HTTP_UNLOCK:
            webdav = WSM_UNLOCK_REQUEST;
            break;
        case HTTPLib::HTTP_PROPPATCH:
            webdav = WSM_PROPPATCH_REQUEST;
            break;
        default:
            break;
        }
        if (webdav) h = std::make_unique<HTTPWebdavHandler>(this, rp, ds, socket, log, flags, webdav);
        if (!h) {
            ILOG(log, LOG_WEBSERVER,
                 "HTTPConnection::GetMethodHandlerForRequest(0x%x, 0x%x): got unsupported request method %s",
                 hex_id(this), id, HTTPLib::http_method_text(parser->method));
            control = WSP_CANCEL_UNAVAILABLE;
        }
    }
    // The handler has its own pointers from here on. boundDataSource stays set, so
    // ReleaseDataSource can still detach the connection.
    dataSource = nullptr;
    registeredPath = nullptr;
    if (!h) {
        AnswerItself(control, data, length);
        return;
    }
    h->serial = ++handlerSerial;
    // Serial 0 marks the connection's own sends in sendOwners, so a counter that wraps to 0 moves
    // on to 1.
    if (h->serial == 0) h->serial = ++handlerSerial;
    h->relativePath = RelativePath(parser->target ? parser->target : "", rp);
    // Stored before Start, because Start can lead to a lookup through MethodHandler() or even
    // complete the request. For the same reason nothing here touches the handler or the parser
    // afterwards.
    methodHandler = std::move(h);
    methodHandler->Start(parser.get(), data, length);
}

// A second call does nothing. The fields are cleared before RemoveConnection, so that none of them
// still points to a temporary consumer which that call deletes.
void HTTPConnection::ReleaseDataSource() {
    if (!boundToDataSource) return;
    HTTPDataSource* b = boundDataSource;
    boundToDataSource = false;
    boundDataSource = nullptr;
    dataSource = nullptr;
    registeredPath = nullptr;
    if (b) b->RemoveConnection(this); // a temporary consumer goes with it
}

// ---- answers of the connection itself -----------------------------------------------------------

void HTTPConnection::SendData(HTTPMethodHandler* from, const void* data, size_t length) {
    if (!socket || !length) return;
    // One entry for each Send, in the order of sending; SocketSendResult relies on this to find
    // the sender at the front.
    sendOwners.push_back(from ? from->serial : 0);
    socket->Send(data, length);
}

void HTTPConnection::SendData(HTTPMethodHandler* from, const void* head, size_t headLength, const void* body,
                              size_t bodyLength) {
    if (!socket || !(headLength + bodyLength)) return;
    sendOwners.push_back(from ? from->serial : 0);
    socket->SendWithHead(head, headLength, body, bodyLength);
}

void HTTPConnection::SocketSendResult(ISocket*) {
    if (sendOwners.empty()) return;
    uint32_t owner = sendOwners.front();
    sendOwners.erase(sendOwners.begin());
    // The last send of an answer confirmed on an idle connection: it keeps no room for owners.
    if (sendOwners.empty() && !methodHandler) sendOwners.shrink_to_fit();
    // The handler may have changed since the send. If handler 7 sent the data and handler 8 is
    // running now, the result for 7 is dropped, so 8 does not count a send that was not its own.
    if (owner && methodHandler && methodHandler->serial == owner) methodHandler->SocketSendResult();
}

// Checks a local client that knows the app password. The target holds, behind its slash,
// URL-encoded JSON with a nonce and a digest, and the digest must equal the SHA-256 of nonce
// followed by password. Without a configured password nobody is accepted.
bool HTTPConnection::SysClientAuthenticated() {
    const char* password = webserver->GetAppPassword();
    const char* target = parser->target;
    if (!(flags & CONNECTION_FLAG_LOCAL) || !password || !*password || !target || target[0] != '/') return false;
    std::string text(target + 1);
    // Decoding happens in place and makes the text shorter (%22 becomes one character), so the
    // string is cut to the returned length.
    text.resize(str::url_decode_inplace(text.data()));
    auto json = std::make_unique<json_io>(text.data());
    if (!json->read()) return false;
    uint16_t root = json->first_child(JSON_ID_NONE, JSON_TYPE_OBJECT);
    if (root == JSON_ID_NONE) return false;
    const char* digest = json->get_string(root, "digest");
    const char* nonce = json->get_string(root, "nonce");
    if (!digest || !nonce) return false;
    hash h;
    h.init(HASH_SHA256);
    h.update(nonce, std::strlen(nonce));
    h.update(password, std::strlen(password));
    uint8_t sum[32];
    h.final(sum);
    // Two digits for each of 32 bytes and a NUL make 65. Each round writes three characters, and
    // its NUL is overwritten by the next; a byte 0x0a gives 0a, so the client has to send
    // lowercase digits.
    char expected[65];
    for (int i = 0; i < 32; i++) std::snprintf(expected + 2 * i, 3, "%02x", sum[i]);
    return secure_equal(expected, digest);
}

// Created at the first use and kept across requests, since RequestComplete leaves it alone. The
// connection owns the object.
HTTPAuthDigest* HTTPConnection::GetAuthDigest() {
    if (!authDigest) authDigest = std::make_unique<HTTPAuthDigest>();
    return authDigest.get();
}

HTTPDigestHostManager* HTTPConnection::GetDigestHosts() {
    return webserver->DigestHosts();
}

// Only begins the shutdown. The socket object stays until SocketShutdown is called for it.
void HTTPConnection::ShutdownSocket() {
    Working();
    if (socket) socket->Shutdown();
}

// Turns a control code into an answer without a method handler's body. The header must already
// carry its version; the status, the extra lines and the length are added here. Returns true when
// the socket is being shut down, and the caller must then not go on with the connection.
bool HTTPConnection::HandleControlMessage(HTTPLib::HTTPHEader* header, uint32_t type, const ControlInfo* info) {
    std::string body;
    const char* contentType = nullptr;
    bool shut = false;
    std::vector<std::string> lines;
    switch (type) {
    case WSP_INT_UNDEFINED:
        log->LogWrite("#ERROR HTTPConnection::HandleControlMessage(0x%x): Connection %u received message type "
                      "WSR_INT_UNDEFINED - sending HTTP 500.",
                      hex_id(this), id);
        header->SetHTTPResult("500 Internal Server Error");
        body = PAGE_500;
        shut = true;
        break;
    case WSP_INT_REDIRECT: {
        std::string path = info ? info->redirectPath : "";
        // The path goes into the Location line, so one with a line break is answered with 500
        // instead.
        if (has_line_break(path)) {
            header->SetHTTPResult("500 Internal Server Error");
            body = PAGE_500;
            break;
        }
        header->SetHTTPResult("307 Temporary Redirect");
        lines.push_back("Location: " + path);
        if (info)
            for (const auto& f : info->fields) lines.push_back(f.first + ": " + f.second);
        std::string page = std::string(PAGE_HEAD) +
                           "<title>307 Moved</title></head><body><h1>307 Moved</h1>That page you have requested had "
                           "been moved temporarily. Please update your bookmarks and click <a href=\"" +
                           html_escape(path) + "\">here</a> to proceed.</body></html>";
        // The page is cut before its length is taken, so Content-Length matches what is sent; the
        // Location line keeps the full path.
        body = page.substr(0, 8276);
        break;
    }
    case WSP_INT_UNCHANGED:
        header->SetHTTPResult("304 Not Modified");
        lines.push_back("cache-control: max-age=300");
        if (info && !info->etag.empty() && !has_line_break(info->etag)) lines.push_back("Etag: \"" + info->etag + "\"");
        break;
    case WSP_INT_VERSION_NOT_SUPPORTED:
        header->SetHTTPResult("505 HTTP Version Not Supported");
        break;
    case WSP_CANCEL_NOT_FOUND:
        header->SetHTTPResult("404 Not Found");
        contentType = "text/html; charset=utf-8";
        body = PAGE_404;
        break;
    case WSP_CANCEL_BAD_REQUEST:
        header->SetHTTPResult("400 Bad Request");
        contentType = "text/html; charset=utf-8";
        body = PAGE_400;
        break;
    case WSP_CANCEL_UNAVAILABLE:
        header->SetHTTPResult("501 Not Implemented");
        break;
    case WSP_CANCEL_MISSING_LENGTH:
        header->SetHTTPResult("411 Length Required");
        break;
    case WSP_CANCEL_STREAM:
        // No answer is sent in this case: the stream simply ends.
        ShutdownSocket();
        return true;
    case WSP_CANCEL_ACCESS_DENIED:
        header->SetHTTPResult("401 Unauthorized");
        contentType = "text/html; charset=utf-8";
        body = PAGE_401;
        // The digest challenge travels as a field of the control answer.
        if (info)
            for (const auto& f : info->fields)
                if (!has_line_break(f.first) && !has_line_break(f.second)) lines.push_back(f.first + ": " + f.second);
        break;
    default:
        header->SetHTTPResult("500 Internal Server Error");
        body = PAGE_500;
        break;
    }
    for (const std::string& l : lines) header->AddLine(l.c_str());
    if (contentType) header->AddContentType(contentType);
    header->AddContentLength(body.size());
    SendData(nullptr, header->buffer, header->length, body.data(), body.size());
    if (shut) ShutdownSocket();
    return shut;
}

void HTTPConnection::RedirectToDefaultPath(const char*) {
    std::string path = webserver->GetDefaultPath();
    ReleaseDataSource();
    // The request line callback stops the parser after this answer, so the rest of the request
    // stays unread and the socket is shut down, not reused.
    std::string page = std::string(PAGE_HEAD) +
                       "<title>302 Moved</title></head><body><h1>302 Moved</h1>Please accesss to the page by clicking "
                       "<a href=\"" +
                       html_escape(path) + "\">here</a>.</body></html>";
    responseHeader.SetHTTPResult("302 Found");
    if (!has_line_break(path)) responseHeader.AddLine(("Location: " + path).c_str());
    responseHeader.AddContentLength(page.size());
    SendData(nullptr, responseHeader.buffer, responseHeader.length, page.data(), page.size());
    ShutdownSocket();
}

void HTTPConnection::RedirectToHttps() {
    ReleaseDataSource();
    const char* host = parser->host;
    std::string page = std::string(PAGE_HEAD) +
                       "<title>302 Moved</title></head><body><h1>302 Moved</h1>TLS access required. Please accesss to "
                       "the page using HTTPS";
    responseHeader.SetHTTPResult("302 Found");
    if (host && *host) {
        std::string location = std::string("https://") + host + (parser->target ? parser->target : "");
        page += " or click <a href=\"" + html_escape(location) + "\">here</a>.</body></html>";
        // Cut before AddContentLength, so that the announced length is that of the shortened page.
        page = page.substr(0, 8257);
        if (!has_line_break(location)) responseHeader.AddLine(("Location: " + location).c_str());
        responseHeader.AddContentLength(page.size());
    } else {
        page += ".</body></html>";
    }
    SendData(nullptr, responseHeader.buffer, responseHeader.length, page.data(), page.size());
    ShutdownSocket();
}

// ---- completing requests and closing ------------------------------------------------------------

void HTTPConnection::RequestComplete(HTTPDataSource* ds, bool closeConnection, const HTTPResultCode* status) {
    // Kept aside because flags is reset at once, while the decision about keep-alive below still
    // needs the values of this request.
    uint32_t requestFlags = flags;
    flags = initialFlags;
    bool bodyDone = true;
    std::vector<uint8_t> next;
    if (methodHandler) {
        // All that is needed from the handler is taken before it is destroyed, including bytes it
        // received beyond its own request.
        bodyDone = methodHandler->BodyComplete();
        next = methodHandler->TakeLeftover();
        if (methodHandler->ReceiveOutstanding()) {
            // The socket still fills that buffer; it must outlive the handler.
            orphanBuffer = methodHandler->TakeReceiveBuffer();
            closeConnection = true;
        }
        methodHandler.reset();
    }
    if (boundToDataSource) {
        // Sent while the connection is still bound, because ReleaseDataSource clears the link to
        // the data source.
        if (ds) ds->Send("HTTPConnection", id, WSM_SHUTDOWN_COMPLETE, 0, nullptr, 0);
        ReleaseDataSource();
    }
    // A given status means that the answer is still to be sent: it goes out with an empty body.
    if (status && socket) {
        responseHeader.SetHTTPResult(status->text);
        if (status->code == 503) {
            responseHeader.AddLine("Retry-After: 1");
            responseHeader.AddLine("Cache-Control: no-cache, no-store");
        }
        responseHeader.AddContentLength(0);
        SendData(nullptr, responseHeader.buffer, responseHeader.length);
    }
    if (!socket) {
        webserver->RemoveHTTPConnection(this);
        return;
    }
    // A body the plug-in left unread would be taken for the next request.
    if (closing || closeConnection || !(requestFlags & CONNECTION_FLAG_KEEP_ALIVE) || !bodyDone) {
        ShutdownSocket();
        return;
    }
    // Without a handler next is empty, and leftover may already hold what AnswerItself put there;
    // that must not be overwritten.
    if (!next.empty()) leftover = std::move(next);
    // Nothing of the request is needed any more: an idle connection holds none of its memory.
    responseHeader.Free();
    parser.reset();
    Waiting();
    if (!leftover.empty())
        webserver->GetIoMux()->SetExec(this, nullptr);
    else
        Receive();
}

void HTTPConnection::SocketShutdown(ISocket* s, socket_shutdown_reason_t) {
    if (s == pendingSocket) pendingSocket = nullptr;
    // Not the connection's current socket. If there is none, the accept failed and the connection
    // is removed; otherwise only the foreign socket is deleted.
    if (!socket || s != socket) {
        if (!socket)
            ILOG(log, LOG_WEBSERVER,
                 "HTTPConnection::SocketShutdown(0x%x, 0x%x): socket accept for connectionID %u failed\n", hex_id(this),
                 hex_id(s), id);
        delete s;
        if (!socket) {
            ReleaseDataSource();
            webserver->RemoveHTTPConnection(this);
        }
        return;
    }
    closing = true;
    Working();
    delete socket;
    // RequestComplete sees the null socket and removes the connection without trying to send or
    // wait.
    socket = nullptr;
    if (methodHandler) {
        methodHandler->SocketShutdown(); // completes the request, which removes this connection
        return;
    }
    ReleaseDataSource();
    webserver->RemoveHTTPConnection(this);
}

void HTTPConnection::TryClose() {
    if (closing) return;
    // Set before anything else, so that a call coming back during the close returns at the top and
    // Waiting does not list the connection again.
    closing = true;
    Working();
    if (methodHandler) {
        methodHandler->Close();
        return;
    }
    ReleaseDataSource();
    if (socket)
        socket->Shutdown();
    else if (pendingSocket)
        pendingSocket->Shutdown(); // its SocketShutdown removes this connection
    else
        webserver->RemoveHTTPConnection(this);
}

// Called when the plug-in's own connection ends. A running handler is told first and then closed,
// after the link to the data source is gone; without a handler, a request whose header is still
// being read gets a 503.
void HTTPConnection::DataSourceClosed() {
    dataSourceClosed = true;
    if (methodHandler) {
        methodHandler->DataSourceClosed();
        ReleaseDataSource();
        methodHandler->Close();
        return;
    }
    // ReleaseDataSource clears the flag, so it is read first; a connection that was bound to
    // nothing gets no 503.
    bool bound = boundToDataSource;
    ReleaseDataSource();
    if (!socket) {
        webserver->RemoveHTTPConnection(this);
        return;
    }
    if (bound) {
        responseHeader.SetHTTPResult("503 Service Unavailable");
        responseHeader.AddLine("Retry-After: 1");
        responseHeader.AddLine("Cache-Control: no-cache, no-store");
        responseHeader.AddContentLength(0);
        SendData(nullptr, responseHeader.buffer, responseHeader.length);
    }
    ShutdownSocket();
}

// Logs what still holds the connection: handler, socket and closed data source as 1 or 0, then the
// handler's name and the target without its query.
void HTTPConnection::ShutdownTimeout() {
    log->LogWrite("HTTPConnection::ShutdownTimeout %d %d %d %s '%s'", methodHandler ? 1 : 0, socket ? 1 : 0,
                  dataSourceClosed ? 1 : 0, methodHandler ? methodHandler->name : "",
                  logged_target(parser ? parser->target : nullptr).c_str());
}

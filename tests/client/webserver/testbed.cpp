// A test bed for the plug-in side behind the real webserver: the webserver on ephemeral loopback
// ports and a plug-in under "/testbed" whose service answers every request kind in a fixed way,
// with test web files embedded behind the prefix "7". HTTP clients (curl) drive it from outside.
//
// webserver_testbed <folder>: prints "PORTS <http> <https>" when it serves; SIGTERM ends it.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/iomux.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "client/webserver/webserver_message.h"
#include "client/webserver/webserver_plugin.h"

namespace {

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "testbed"; }
    const char* GetAppDomain() const override { return ""; }
};

// Reads a whole request body into memory, in pieces of its own buffers.
class BodyReader {
public:
    // The storage is reused for each piece, so a returned pointer holds only until the next call.
    // Take has to copy the piece into the body before another Recv is made.
    void* Buffer(size_t length) {
        piece.assign(length, 0);
        return piece.data();
    }
    // False once the body has ended (an empty result).
    bool Take(void* buffer, size_t length) {
        if (!length) return false;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        body.insert(body.end(), p, p + length);
        return true;
    }
    std::vector<uint8_t> piece;
    std::vector<uint8_t> body;
};

// Sends a prepared answer piece by piece, then closes.
template <class I>
void send_next(I* request, const std::vector<uint8_t>& data, size_t* sent) {
    // Runs once to start the answer and again from each send result, so one piece is under way at
    // a time and the close comes only after the last result. An empty answer closes on the first
    // call without any Send. The data goes out by pointer across several callbacks, so callers
    // keep it in a member.
    if (*sent == data.size()) {
        request->Close();
        return;
    }
    size_t n = std::min<size_t>(data.size() - *sent, WS_MAX_DATA_SIZE);
    request->Send(data.data() + *sent, n);
    *sent += n;
}

// POST: echoes the body, with its length when the request had one, else chunked.
class PostEcho : public UWebserverPost {
public:
    // No buffer is passed here; the storage is asked for through WebserverPostRecvBuffer, which is
    // told the length.
    void WebserverPostAcceptComplete(IWebserverPost* post) override { post->Recv(nullptr, 0); }
    void* WebserverPostRecvBuffer(size_t length) override { return reader.Buffer(length); }
    void WebserverPostRecvResult(IWebserverPost* post, void* buffer, size_t length) override {
        if (reader.Take(buffer, length)) {
            post->Recv(nullptr, 0);
            return;
        }
        // Set once the body is complete, since only then is its length known, and before the first
        // piece goes out. A chunked request gets an unknown length and so a chunked echo.
        post->SetTransferInfo(WSP_RESPONSE_BINARY, post->IsChunked() ? WS_UNKNOWN_LENGTH : reader.body.size());
        send_next(post, reader.body, &sent);
    }
    void WebserverPostSendResult(IWebserverPost* post) override { send_next(post, reader.body, &sent); }
    // The buffer belongs to the reader, so a cancelled receive leaves nothing to free.
    void WebserverPostRecvCanceled(IWebserverPost*, void*) override {}
    void WebserverPostCloseComplete(IWebserverPost* post) override {
        // The handler was made with new when the request was accepted and nobody else keeps it. It
        // deletes the request first and itself last, after which no member may be touched. The
        // other handlers end in the same way.
        delete post;
        delete this;
    }
    BodyReader reader;
    size_t sent = 0;
};

// PUT: stores the body and answers 201 with it as the XML body.
class PutEcho : public UWebserverPut {
public:
    void WebserverPutAcceptComplete(IWebserverPut* put) override { put->Recv(nullptr, 0); }
    void* WebserverPutRecvBuffer(size_t length) override { return reader.Buffer(length); }
    void WebserverPutRecvResult(IWebserverPut* put, void* buffer, size_t length) override {
        if (reader.Take(buffer, length)) {
            put->Recv(nullptr, 0);
            return;
        }
        // The result code carries the length of the answer's body, so it has to wait for the whole
        // upload and still come before the first piece.
        put->SetResultCode(WEBDAV_RESULT_CREATED, reader.body.size());
        send_next(put, reader.body, &sent);
    }
    void WebserverPutSendResult(IWebserverPut* put) override { send_next(put, reader.body, &sent); }
    void WebserverPutRecvCanceled(IWebserverPut*, void*) override {}
    void WebserverPutCloseComplete(IWebserverPut* put) override {
        delete put;
        delete this;
    }
    BodyReader reader;
    size_t sent = 0;
};

// GET answers without any Send: only meta data, so the answer has no body.
class MetaOnly : public UWebserverGet {
public:
    explicit MetaOnly(uint32_t status) : status(status) {}
    void WebserverGetAcceptComplete(IWebserverGet* get) override {
        get->SetTransferInfo(WSP_RESPONSE_TEXT, 0);
        // 0 leaves the status as the webserver sets it, which /meta-only uses. The other users
        // pass 299, a code a client can tell from an ordinary 200.
        if (status) get->SetStatusCode(status);
        get->Close();
    }
    void WebserverGetSendResult(IWebserverGet*) override {}
    void WebserverGetCloseComplete(IWebserverGet* get) override {
        delete get;
        delete this;
    }
    uint32_t status;
};

// Checks the request's digest credentials itself: 299 for carol's, else the 401 challenge.
class SelfAuth : public UWebserverGet {
public:
    void WebserverGetAcceptComplete(IWebserverGet* get) override {
        IDigestAuthenticator* auth = get->GetDigestAuthenticator();
        // The user is asked for first: a request without credentials goes straight to the
        // challenge and Verify is not called.
        if (auth->GetUser() && auth->Verify("carol", "selfpw")) {
            get->SetTransferInfo(WSP_RESPONSE_TEXT, 0);
            get->SetStatusCode(299);
            get->Close();
            return;
        }
        auth->SendUnauthorized();
    }
    // Only the challenge path sends anything, so this close follows the 401; the 299 path has
    // already closed by itself.
    void WebserverGetSendResult(IWebserverGet* get) override { get->Close(); }
    void WebserverGetCloseComplete(IWebserverGet* get) override {
        delete get;
        delete this;
    }
};

class Options : public UWebserverOptions {
public:
    void WebserverOptionsAcceptComplete(IWebserverOptions* o) override {
        // These are the seven kinds that the switch in WebserverPluginHttpListenResult accepts. A
        // kind added there belongs here too, or clients are not told of it.
        o->SetSupportedRequests(WS_REQUEST_GET | WS_REQUEST_POST | WS_REQUEST_PUT | WS_REQUEST_OPTIONS |
                                WS_REQUEST_PROPFIND | WS_REQUEST_MKCOL | WS_REQUEST_LOCK);
        o->Close();
    }
    void WebserverOptionsSendResult(IWebserverOptions*) override {}
    void WebserverOptionsCloseComplete(IWebserverOptions* o) override {
        delete o;
        delete this;
    }
};

// PROPFIND: a multi-status for every resource but "/locked", which is answered 423 without a body
// (the status must survive the close).
class Propfind : public UWebserverPropfind {
public:
    void WebserverPropfindAcceptComplete(IWebserverPropfind* p) override { p->Recv(nullptr, 0); }
    void* WebserverPropfindRecvBuffer(size_t length) override { return reader.Buffer(length); }
    void WebserverPropfindRecvResult(IWebserverPropfind* p, void* buffer, size_t length) override {
        if (reader.Take(buffer, length)) {
            p->Recv(nullptr, 0);
            return;
        }
        // Decided only after the request body has been read to its end, so the refusal also comes
        // after a complete request.
        if (std::strcmp(p->GetResourceName(), "/locked") == 0) {
            p->SetResultCode(WEBDAV_RESULT_LOCKED, 0);
            p->Close();
            return;
        }
        // Null when the client sent no such field; the answer then says "none". Together with the
        // byte count it lets an outside client see that header and body both arrived.
        const char* depth = p->GetRequestHeaderField("depth");
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
            std::string(p->GetResourceName()) + "</D:href><D:propstat><D:prop><D:depth>" + (depth ? depth : "none") +
            "</D:depth><D:requestbytes>" + std::to_string(reader.body.size()) +
            "</D:requestbytes></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
            "</D:multistatus>";
        // The text is copied into a member because the local string ends with this call, while the
        // later pieces are sent from send results.
        answer.assign(xml.begin(), xml.end());
        p->SetResultCode(WEBDAV_RESULT_MULTIPLE_STATUS, answer.size());
        send_next(p, answer, &sent);
    }
    void WebserverPropfindSendResult(IWebserverPropfind* p) override { send_next(p, answer, &sent); }
    void WebserverPropfindRecvCanceled(IWebserverPropfind*, void*) override {}
    void WebserverPropfindCloseComplete(IWebserverPropfind* p) override {
        delete p;
        delete this;
    }
    BodyReader reader;
    std::vector<uint8_t> answer;
    size_t sent = 0;
};

class MkCol : public UWebserverMkCol {
public:
    void WebserverMkColAcceptComplete(IWebserverMkCol* m) override {
        m->SetResultCode(WEBDAV_RESULT_CREATED, 0);
        // The resource name comes without the plug-in's own path, so that is put in front: /new
        // becomes /testbed/new.
        m->SetLocation((std::string("/testbed") + m->GetResourceName()).c_str());
        m->Close();
    }
    void WebserverMkColSendResult(IWebserverMkCol*) override {}
    void WebserverMkColCloseComplete(IWebserverMkCol* m) override {
        delete m;
        delete this;
    }
};

// LOCK: reads the lock request and grants a lock with a token.
class Lock : public UWebserverLock {
public:
    void WebserverLockAcceptComplete(IWebserverLock* l) override { l->Recv(nullptr, 0); }
    void* WebserverLockRecvBuffer(size_t length) override { return reader.Buffer(length); }
    void WebserverLockRecvResult(IWebserverLock* l, void* buffer, size_t length) override {
        if (reader.Take(buffer, length)) {
            l->Recv(nullptr, 0);
            return;
        }
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>"
                          "<D:activelock><D:locktoken><D:href>opaquelocktoken:testbed-1</D:href></D:locktoken>"
                          "</D:activelock></D:lockdiscovery></D:prop>";
        answer.assign(xml.begin(), xml.end());
        // The token appears both in this field and in the body above, and the two have to stay the
        // same. The field is added before the first piece is sent.
        l->AddResponseHeaderField("Lock-Token", "<opaquelocktoken:testbed-1>");
        l->SetResultCode(WEBDAV_RESULT_OK, answer.size());
        send_next(l, answer, &sent);
    }
    void WebserverLockSendResult(IWebserverLock* l) override { send_next(l, answer, &sent); }
    void WebserverLockRecvCanceled(IWebserverLock*, void*) override {}
    void WebserverLockCloseComplete(IWebserverLock* l) override {
        delete l;
        delete this;
    }
    BodyReader reader;
    std::vector<uint8_t> answer;
    size_t sent = 0;
};

// Passthrough: takes over the client connection, reads the request as the client sent it and
// answers with a raw HTTP response that carries the request's first line. Below "raw/keep" it hands
// the connection back for the next request; elsewhere its answer ends with the connection.
class Raw : public UWebserverPassthrough {
public:
    void WebserverPassthroughAcceptComplete(IWebserverPassthrough* p) override { p->Recv(nullptr, 0); }
    void* WebserverPassthroughRecvBuffer(size_t length) override { return reader.Buffer(length); }
    void WebserverPassthroughRecvResult(IWebserverPassthrough* p, void* buffer, size_t length) override {
        // The return value is not needed: an empty piece adds nothing, and the test below handles
        // the end by its length.
        reader.Take(buffer, length);
        std::string text(reader.body.begin(), reader.body.end());
        // The header may arrive in several pieces, so the search covers all text collected so far
        // and not just the new piece. A length of 0 means no more will come, and the answer is
        // then made from what there is.
        size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos && length) {
            p->Recv(nullptr, 0);
            return;
        }
        // Without a line end find gives npos, and substr then takes the whole text.
        std::string first = text.substr(0, text.find("\r\n"));
        keep = first.find("/raw/keep") != std::string::npos;
        // The body is the request's first line, and the length counts just that. A kept connection
        // depends on it, since the client cannot take a close as the end of the answer.
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(first.size()) +
            (keep ? "" : "\r\nConnection: close") + "\r\n\r\n" + first;
        reply.assign(answer.begin(), answer.end());
        Next(p);
    }
    void WebserverPassthroughSendResult(IWebserverPassthrough* p) override { Next(p); }
    // Sends like send_next but with a second way to end. The test must come first, because
    // send_next would close the connection for good once everything is sent.
    void Next(IWebserverPassthrough* p) {
        if (keep && sent == reply.size())
            p->CloseKeepingConnection();
        else
            send_next(p, reply, &sent);
    }
    bool keep = false;
    void WebserverPassthroughRecvCanceled(IWebserverPassthrough*, void*) override {}
    void WebserverPassthroughCloseComplete(IWebserverPassthrough* p) override {
        delete p;
        delete this;
    }
    BodyReader reader;
    std::vector<uint8_t> reply;
    size_t sent = 0;
};

// A websocket that echoes every message (put together from its fragments); "close" makes it close
// from the service's side.
class WebsocketEcho : public UWebsocket {
public:
    void WebsocketAcceptComplete(IWebsocket* websocket) override { websocket->Recv(nullptr, 0); }
    // Sized for one piece; the result may be shorter, so only the first length bytes are taken
    // from it.
    void* WebsocketRecvBuffer(size_t length) override {
        piece.assign(length, 0);
        return piece.data();
    }
    void WebsocketRecvResult(IWebsocket* websocket, void*, size_t length, bool text, bool isFragment) override {
        // At this point the flag still describes the previous piece. False means that message was
        // complete and this piece starts a new one, so the old text goes. Pieces "he" (a fragment)
        // and "llo" are thus echoed as one message of 5 bytes.
        if (!fragmented) message.clear();
        message.insert(message.end(), piece.begin(), piece.begin() + static_cast<long>(length));
        fragmented = isFragment;
        if (isFragment) {
            websocket->Recv(nullptr, 0);
            return;
        }
        // Only a text message closes; the same five bytes sent as binary are echoed.
        if (text && std::string(message.begin(), message.end()) == "close") {
            websocket->Close();
            return;
        }
        // No Recv is made here. The next one follows from the send result, so the message is not
        // changed while its echo is on the way.
        websocket->Send(message.data(), message.size(), text);
    }
    void WebsocketSendResult(IWebsocket* websocket) override { websocket->Recv(nullptr, 0); }
    void WebsocketRecvCanceled(IWebsocket*, void*) override {}
    void WebsocketCloseComplete(IWebsocket* websocket, uint16_t) override {
        delete websocket;
        delete this;
    }
    std::vector<uint8_t> piece;
    std::vector<uint8_t> message;
    bool fragmented = false;
};

// Plays both sides at once: the user of the webserver and the service behind the plug-in. Run
// starts the webserver, WebserverPorts then creates the plug-in and registers its paths, and the
// last registration prints the ports. At the end Shutdown closes the plug-in, and its close result
// takes this object off the loop's shutdown handlers.
class Testbed : public UWebserver, public UWebserverPlugin, public IShutdownHandler {
public:
    explicit Testbed(const std::string& folder)
        : iomux(IIoMux::Create(0)), tcp(CreateTCPSocketProvider()), ud(CreateUDSocketProvider()),
          tls(CreateTLSSocketProvider(tcp.get())) {
        std::string socketOption = "--webserver=" + folder + "/w";
        // Port 0 lets the system pick free ports, which come back through WebserverPorts. The
        // --webserver value names the local socket in the folder, and the plug-in later connects
        // to the same one.
        const char* argv[] = {"testbed", socketOption.c_str(), "--http=0", "--https=0"};
        args.Parse(4, argv);
        webserver = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), ud.get(), &args);
        webserver->SetLocalOnly(true);
        iomux->RegisterShutdownHandler(this);
    }

    int Run() {
        webserver->Start(this);
        iomux->Run();
        // The webserver goes once the loop has ended, while the loop object and the socket
        // providers it was given still exist.
        webserver.reset();
        return failed ? 1 : 0;
    }

    void WebserverPorts(uint16_t http, uint16_t https) override {
        // Without an HTTP port there is nothing to test: no PORTS line is printed, the loop ends
        // and Run returns 1. No plug-in exists yet, so Shutdown only unregisters.
        if (!http) {
            failed = true;
            iomux->Shutdown();
            return;
        }
        provider.reset(CreateWebserverPluginProvider());
        plugin =
            provider->CreateWebserverPlugin(iomux.get(), ud.get(), this, args.webserver->c_str(), "/testbed", &log);
        // The null path stands for everything below /testbed that no other path takes. "7" is the
        // prefix of the embedded files and must match the one given to RedirectToPrefixedPath.
        plugin->HttpListen(nullptr, this, nullptr, nullptr, "7");
        plugin->PassthroughListen("raw", this);
        plugin->WebsocketListen("ws", this);
        // Digest-protected: fixed credentials, and a password asked of this service per request.
        plugin->HttpListen("auth", this, "alice", "pw");
        plugin->HttpListen("dyn", this, WS_DYNAMIC_AUTHENTICATION);
        // Checked by the service itself, in a realm of its own.
        plugin->HttpListen("self", this);
        plugin->SetRealm("Testbed realm");
        httpPort = http;
        httpsPort = https;
    }

    // The clients start once every path is registered: a request before would find none.
    void WebserverPluginPathRegistered(IWebserverPlugin*, const char*, int32_t) override {
        // One report is expected for each of the six listen calls in WebserverPorts. A path added
        // there needs a higher number here, or the line is printed too early; with one path fewer
        // it would never be printed.
        if (++registeredPaths != 6) return;
        std::printf("PORTS %u %u\n", httpPort, httpsPort);
        // Output to a pipe is buffered, so without the flush a waiting script would not see the
        // ports.
        std::fflush(stdout);
    }

    void WebserverPluginHttpListenResult(IWebserverPlugin* p, uint32_t type, const char* resource,
                                         const char* registered, uint64_t) override {
        // The registered path decides before the request type does. It comes without /testbed,
        // like the resource name.
        if (std::strcmp(registered, "/auth") == 0 || std::strcmp(registered, "/dyn") == 0) {
            p->Accept(new MetaOnly(299));
            return;
        }
        if (std::strcmp(registered, "/self") == 0) {
            p->Accept(new SelfAuth());
            return;
        }
        // Each accepted handler frees itself in its close callback, so no pointer to it is kept
        // here.
        switch (type) {
        case WS_REQUEST_GET:
            // When the redirect applies it answers the request itself, and nothing more may be
            // done. When it returns false the request is still open and needs the cancel.
            if (std::strcmp(resource, "/status299") == 0)
                p->Accept(new MetaOnly(299));
            else if (std::strcmp(resource, "/meta-only") == 0)
                p->Accept(new MetaOnly(0));
            else if (!p->RedirectToPrefixedPath(resource, "7", 1))
                p->Cancel(WSP_CANCEL_NOT_FOUND);
            break;
        case WS_REQUEST_POST:
            p->Accept(new PostEcho());
            break;
        case WS_REQUEST_PUT:
            p->Accept(new PutEcho());
            break;
        case WS_REQUEST_OPTIONS:
            p->Accept(new Options());
            break;
        case WS_REQUEST_PROPFIND:
            p->Accept(new Propfind());
            break;
        case WS_REQUEST_MKCOL:
            p->Accept(new MkCol());
            break;
        case WS_REQUEST_LOCK:
            p->Accept(new Lock());
            break;
        default:
            p->Cancel(WSP_CANCEL_NOT_FOUND);
            break;
        }
    }

    void WebserverPluginRequestUserPassword(IWebserverPlugin* p, uint32_t id, const char*, const char*, const char*,
                                            const char* authUser) override {
        // The id ties the result to the waiting request. Both branches give a result, so an
        // unknown user is refused with nulls and not left waiting.
        if (std::strcmp(authUser, "bob") == 0)
            p->RequestUserPasswordResult(id, "bob", "dynpw");
        else
            p->RequestUserPasswordResult(id, nullptr, nullptr);
    }

    void WebserverPluginWebsocketListenResult(IWebserverPlugin* p, const char* resource, const char*,
                                              const char*) override {
        // A null handler turns the websocket down, which gives clients a path for testing a
        // refused handshake.
        p->WebsocketAccept(std::strcmp(resource, "/refuse") == 0 ? nullptr : new WebsocketEcho());
    }

    void WebserverPluginPassthroughListenResult(IWebserverPlugin* p, const char*, const char*, uint64_t) override {
        p->Accept(new Raw());
    }

    void WebserverPluginClose(IWebserverPlugin* closed, uint32_t, bool lastUser) override {
        // The plug-in may be deleted only when its last user is gone. Clearing the pointer keeps a
        // later Shutdown from closing a deleted object.
        if (!lastUser) return;
        delete closed;
        plugin = nullptr;
        iomux->UnregisterShutdownHandler(this);
    }

    void Shutdown() override {
        // With a plug-in the unregistering has to wait for its close result; without one nothing
        // is pending and it happens at once.
        if (plugin)
            plugin->Close();
        else
            iomux->UnregisterShutdownHandler(this);
    }
    void ShutdownTimeout() override {}

private:
    Log log;
    std::unique_ptr<IIoMux> iomux;
    // Members are built in the order declared here, and tls is made from tcp, so tcp has to come
    // first. They are destroyed in reverse, which lets the loop outlive the providers.
    std::unique_ptr<ISocketProvider> tcp, ud, tls;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> provider;
    // Owned in spite of being a plain pointer: it is deleted in WebserverPluginClose, and null
    // means no plug-in is open.
    IWebserverPlugin* plugin = nullptr;
    bool failed = false;
    int registeredPaths = 0;
    uint16_t httpPort = 0, httpsPort = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: webserver_testbed <folder>\n");
        // 2 stands for wrong usage, apart from the 1 that Run returns when no port was opened.
        return 2;
    }
    Testbed testbed(argv[1]);
    return testbed.Run();
}

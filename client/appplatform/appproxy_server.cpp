// The server side of a proxied request: the way to the server (direct, through HTTP proxies, over a
// kept connection), the relayed answer with its rewritten head, websocket relay and failures.

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "client/appplatform/appproxy.h"
#include "client/core/base64.h"
#include "client/core/debug.h"
#include "client/core/str.h"
#include "client/webserver/webserver_message.h"

namespace {

// Shown in place of a picture whose server cannot be found: 100 x 100 pixels, grey with a frame.
const uint8_t PLACEHOLDER_PNG[277] = {
#include "client/appplatform/appproxy_placeholder.inc"
};

std::string url_decoded(const std::string& text) {
    std::string out(text.size() + 1, '\0');
    size_t n = str::url_decode(text.c_str(), out.data(), out.size());
    out.resize(n);
    return out;
}

bool ip_literal(const char* host, bool* ipv6) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, host, buf) == 1) {
        *ipv6 = false;
        return true;
    }
    if (inet_pton(AF_INET6, host, buf) == 1) {
        *ipv6 = true;
        return true;
    }
    return false;
}

std::string host_port(const std::string& host, bool ipv6, unsigned port) {
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

bool AppProxyPassthrough::ManifestFile() const {
    AppProxyManifest* m = proxy->FindManifest(t.path);
    return m && m->Find(t.path.substr(m->basePath.size()));
}

void AppProxyPassthrough::Forward() {
    if (!browser || browserClosed || aborted) return;
    if (!proxies) {
        // the answer comes from the loop, never within Start; a retry meanwhile waits for it too
        if (proxyLookup) return;
        proxyLookup = std::make_unique<HTTPProxyLookup>(proxy->Owner()->Iomux(), this);
        std::string url = std::string(Scheme()) + "://" + t.target;
        proxyLookup->Start(url.c_str());
        return;
    }
    if (!websocket && TakeRetained(nullptr)) return;
    Connect();
}

void AppProxyPassthrough::HTTPProxyLookupResult(istd::list<HTTPProxy>* list) {
    proxies = list;
    currentProxy = proxies->front();
    if (!browser || browserClosed || aborted) {
        TryDelete();
        return;
    }
    Forward();
}

bool AppProxyPassthrough::TakeRetained(const char* resolvedAddress) {
    for (AppProxySocketRetainer* r = proxy->retained.front(); r; r = r->goNext()) {
        if (r->tls != tls || r->target != t.target || !r->Usable()) continue;
        server = r->Take(this);
        resolved = r->address;
        delete r;
        reused = true;
        viaProxy = proxyPhase = false;
        serverClosed = false;
        serverShutdown = false;
        serverRecvPending = true; // the retainer's one-byte receive
        if (resolvedAddress)
            ILOG(proxy, LOG_APP_PROXY, "Forward(%s) to %s://%s %s", Name().c_str(), Scheme(), t.target.c_str(),
                 resolvedAddress);
        else
            ILOG(proxy, LOG_APP_PROXY, "Forward(%s) to %s://%s", Name().c_str(), Scheme(), t.target.c_str());
        Connected();
        return true;
    }
    return false;
}

void AppProxyPassthrough::ConnectSocket(ISocketProvider* provider, bool ipv6, const std::string& address,
                                        const char* serverName) {
    serverClosed = false;
    serverShutdown = false;
    serverRecvPending = false;
    responseBytes = false;
    reused = false;
    server = provider->CreateSocket(proxy->Owner()->Iomux(), this, proxy, ipv6);
    server->Connect(address.c_str(), serverName);
    if (websocket) connectTimer.Start(proxy->Timings().websocketConnectMs);
}

void AppProxyPassthrough::Connect() {
    while (currentProxy && currentProxy->type != HTTP_PROXY_TYPE_HTTP && currentProxy->type != HTTP_PROXY_TYPE_HTTPS)
        currentProxy = currentProxy->goNext();
    std::string hostName = url_decoded(t.hostName);
    if (currentProxy) {
        viaProxy = proxyPhase = true;
        proxyStatus = 0;
        proxyLines.Reset();
        proxyResolved.clear();
        unsigned port = currentProxy->port ? currentProxy->port : 80;
        const char* host = currentProxy->host ? currentProxy->host : "";
        bool ipv6 = false;
        if (ip_literal(host, &ipv6)) {
            proxyAddress = host_port(host, ipv6, port);
            ILOG(proxy, LOG_APP_PROXY, "Forward(%s) proxy... %s://%s %s", Name().c_str(), Scheme(), t.target.c_str(),
                 proxyAddress.c_str());
            ConnectSocket(tcp, ipv6, proxyAddress, t.ipLiteral ? t.address.c_str() : hostName.c_str());
        } else {
            if (!dns) dns.reset(IDns::Create(proxy->Owner()->Iomux()));
            lookupPending = true;
            dns->GetHostByName(host, this, proxy, proxy->Timings().lookupTimeoutMs, 0, static_cast<uint16_t>(port));
        }
        return;
    }
    viaProxy = proxyPhase = false;
    if (t.ipLiteral) {
        ILOG(proxy, LOG_APP_PROXY, "Forward(%s) to... %s://%s", Name().c_str(), Scheme(), t.target.c_str());
        resolved = t.target;
        resolvedAddress = t.address;
        ConnectSocket(tls ? tlsProvider : tcp, t.ipv6, t.target, nullptr);
        return;
    }
    if (!dns) dns.reset(IDns::Create(proxy->Owner()->Iomux()));
    lookupPending = true;
    dns->GetHostByName(hostName.c_str(), this, proxy, proxy->Timings().lookupTimeoutMs, 0, t.Port());
}

void AppProxyPassthrough::DnsGetHostByNameResult(const char* addr, bool isIPv6) {
    lookupPending = false;
    if (!browser || browserClosed || aborted) {
        TryDelete();
        return;
    }
    std::string hostName = url_decoded(t.hostName);
    if (viaProxy) {
        if (!addr) {
            currentProxy = currentProxy ? currentProxy->goNext() : nullptr;
            Connect();
            return;
        }
        proxyResolved = addr;
        proxyAddress = host_port(addr, isIPv6, currentProxy->port ? currentProxy->port : 80);
        ILOG(proxy, LOG_APP_PROXY, "Forward(%s) proxy... %s://%s %s", Name().c_str(), Scheme(), t.target.c_str(),
             proxyAddress.c_str());
        ConnectSocket(tcp, isIPv6, proxyAddress, hostName.c_str());
        return;
    }
    if (!addr) {
        ILOG(proxy, LOG_APP_PROXY, "Appproxy host name couldn't be resolved (%s)", hostName.c_str());
        Unresolvable();
        TryDelete();
        return;
    }
    resolvedAddress = addr;
    resolved = (isIPv6 ? "[" + std::string(addr) + "]" : std::string(addr)) + t.portPart;
    if (!websocket && TakeRetained(resolved.c_str())) return;
    ILOG(proxy, LOG_APP_PROXY, "Forward(%s) to... %s://%s %s", Name().c_str(), Scheme(), t.target.c_str(),
         resolved.c_str());
    ConnectSocket(tls ? tlsProvider : tcp, isIPv6, resolved, hostName.c_str());
}

void AppProxyPassthrough::SocketConnectComplete(ISocket*) {
    connectTimer.Cancel();
    if (proxyPhase) {
        ILOG(proxy, LOG_APP_PROXY, "Connected(%s) proxy", Name().c_str());
        std::string where = t.ipLiteral ? t.target : url_decoded(t.hostName) + t.portPart;
        std::string line = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n";
        if (proxyAuthPending && currentProxy && currentProxy->user && currentProxy->password) {
            std::string credentials = std::string(currentProxy->user) + ":" + currentProxy->password;
            line += "Proxy-Authorization: Basic " + base64_encode(credentials.data(), credentials.size()) + "\r\n";
        }
        line += "\r\n";
        SendServer(line.data(), line.size());
        ReceiveServer(2000);
        return;
    }
    Connected();
}

void AppProxyPassthrough::SocketUpgradeToTLSComplete(ISocket*) {
    Connected();
}

void AppProxyPassthrough::Connected() {
    ILOG(proxy, LOG_APP_PROXY, "Connected(%s)", Name().c_str());
    requestSent = true;
    SendServer(forwardHead.data(), forwardHead.size());
    if (!early.empty()) {
        SendServer(early.data(), early.size());
        early.clear();
    }
    ReceiveServer(2000);
}

void AppProxyPassthrough::SendServer(const void* data, size_t length) {
    if (!server || serverClosed || serverShutdown) return;
    serverSends++;
    server->Send(data, length);
}

void AppProxyPassthrough::ReceiveServer(size_t size) {
    if (!server || serverClosed || serverShutdown || serverRecvPending) return;
    if (size == 0) size = 2000;
    serverRecvPending = true;
    server->Recv(std::malloc(size), size, true);
}

void AppProxyPassthrough::SocketRecvCanceled(ISocket*, void* buffer) {
    serverRecvPending = false;
    std::free(buffer);
}

void AppProxyPassthrough::ShutdownServer() {
    if (!server || serverShutdown) return;
    serverShutdown = true;
    server->Shutdown();
}

void AppProxyPassthrough::SocketSendResult(ISocket*) {
    if (serverSends) serverSends--;
    if (serverSends || proxyPhase) return;
    ServerSendsDone();
}

void AppProxyPassthrough::ServerSendsDone() {
    if (!browser || browserClosed) {
        if (server && !serverClosed) {
            if (responseComplete && !websocket && !connectionClose && !noRetain)
                Release();
            else
                ShutdownServer();
        }
        TryDelete();
        return;
    }
    if (!requestBody.Complete() || (wsAccepted && respHeadComplete)) AskBrowser();
}

void AppProxyPassthrough::SocketRecvResult(ISocket*, void* buffer, size_t length) {
    std::unique_ptr<char, decltype(&std::free)> own(static_cast<char*>(buffer), &std::free);
    serverRecvPending = false;
    const char* p = static_cast<const char*>(buffer);
    if (proxyPhase) {
        ProxyAnswer(p, length);
        return;
    }
    if (length) responseBytes = true;
    if (!browser || browserClosed) {
        ShutdownServer();
        return;
    }
    size_t n = length;
    if (!respHeadComplete) {
        size_t used = respLines.Feed(p, n, [this](std::string_view line) { return ResponseLine(line); });
        if (respLines.Overflow()) {
            ILOG(proxy, LOG_APP_PROXY, "Failed(%s) answer head too long", Name().c_str());
            SinkEnd(false);
            CancelStream();
            ShutdownServer();
            return;
        }
        if (!respHeadComplete) {
            ReceiveServer(2000);
            return;
        }
        p += used;
        n -= used;
        ResponseHeadEnd();
        if (!browser || browserClosed) return;
    }
    if (n) ResponseBody(p, n);
    if (browser && !browserClosed && !browserSends) BrowserSendsDone();
}

void AppProxyPassthrough::ProxyAnswer(const char* data, size_t length) {
    bool end = false;
    proxyLines.Feed(data, length, [&](std::string_view line) {
        if (!proxyStatus && appproxy::header_is(line, "HTTP/")) {
            size_t blank = line.find(' ');
            if (blank != std::string_view::npos)
                for (size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++)
                    proxyStatus = proxyStatus * 10 + static_cast<unsigned>(line[i] - '0');
            return true;
        }
        if (line.empty()) {
            end = true;
            return false;
        }
        return true;
    });
    if (!end) {
        if (proxyLines.Overflow() || length == 0)
            ShutdownServer();
        else
            ReceiveServer(2000);
        return;
    }
    if (proxyStatus >= 200 && proxyStatus < 300) {
        proxyPhase = viaProxy = false;
        proxyAuthTried = proxyAuthPending = false;
        if (!tls) {
            Connected();
            return;
        }
        server = tlsProvider->UpgradeToTLSSocket(server, proxy->Owner()->Iomux(), this, proxy);
        return;
    }
    if (proxyStatus == 407 && !proxyAuthTried && currentProxy && currentProxy->user && currentProxy->password) {
        // the proxy may close after its refusal: the credentials go on a new connection to it
        proxyAuthTried = proxyAuthPending = true;
        ILOG(proxy, LOG_APP_PROXY, "Forward(%s) proxy authentication", Name().c_str());
        ShutdownServer();
        return;
    }
    ILOG(proxy, LOG_APP_PROXY, "Forward(%s) proxy refused %u", Name().c_str(), proxyStatus);
    proxyAuthPending = false;
    ShutdownServer();
}

bool AppProxyPassthrough::ResponseLine(std::string_view line) {
    if (!respHeadParser)
        respHeadParser =
            std::make_unique<appproxy::ResponseHead>(browserHost, proxy->Path(), plainHttp && !browserEncrypted);
    appproxy::ResponseHead& h = *respHeadParser;
    bool more = h.Line(line);
    if (more) return true;
    respHeadComplete = true;
    respBad = h.bad;
    status = h.status;
    respLengthSeen = h.lengthSeen;
    respLengthBad = h.lengthBad;
    respLength = h.length;
    respChunked = h.chunked;
    connectionClose = h.connectionClose;
    hasCacheControl = h.hasCacheControl;
    wsAccepted = h.websocketAccepted;
    contentEncoding = h.contentEncoding;
    contentType = h.contentType;
    cacheControl = h.cacheControl;
    location = h.location;
    respHead.swap(h.out);
    respHeadParser.reset();
    return false;
}

void AppProxyPassthrough::ResponseHeadEnd() {
    // a length the two ends may read differently: nothing of the answer goes on, nothing is kept
    if (respBad || respLengthBad || (respChunked && respLengthSeen)) {
        ILOG(proxy, LOG_APP_PROXY, "Failed(%s) malformed answer head", Name().c_str());
        noRetain = true;
        if (!responseStarted)
            AnswerUnavailable();
        else
            CancelStream();
        ShutdownServer();
        return;
    }
    Report();
    if (status == 307 || (contentEncoding.empty() && appproxy::header_is(contentType, "text/html")))
        respHead += "Cache-Control: no-cache, no-store\r\n";
    else if (hasCacheControl)
        respHead += "Cache-Control: " + cacheControl + "\r\n";
    respHead += "\r\n";
    responseStarted = true;
    bool noBody = t.head || (status >= 100 && status < 200) || status == 204 || status == 304;
    if (wsAccepted) {
        ILOG(proxy, LOG_APP_PROXY, "%udone(%s)", status, Name().c_str());
        respBody.SetUntilClose();
    } else if (noBody) {
        respBody.SetNone();
    } else if (respChunked) {
        respBody.SetChunked();
    } else if (respLengthSeen) {
        respBody.SetLength(respLength);
    } else {
        // the body runs until the server closes; the connection cannot be used again
        respBody.SetUntilClose();
        noRetain = true;
    }
    SendBrowser(respHead.data(), respHead.size());
    respHead.clear();
    SinkDecide();
    if (wsAccepted) {
        if (!serverSends) AskBrowser();
        return;
    }
    if (respBody.Complete()) ResponseComplete();
}

void AppProxyPassthrough::ResponseBody(const char* data, size_t length) {
    if (wsAccepted) {
        SendBrowser(data, length);
        return;
    }
    if (responseComplete) {
        noRetain = true; // bytes behind the answer: the connection is out of step
        return;
    }
    size_t used = respBody.Feed(data, length, [this](const char* d, size_t k) { SinkData(d, k); });
    switch (respBody.Failed()) {
    case appproxy::BodyCounter::Error::None:
        break;
    case appproxy::BodyCounter::Error::ChunkSize:
    case appproxy::BodyCounter::Error::ChunkEnd:
        ILOG(proxy, LOG_APP_PROXY, "Appproxy malformed chunk size");
        break;
    case appproxy::BodyCounter::Error::LastChunk:
        ILOG(proxy, LOG_APP_PROXY, "Appproxy malformed last chunk");
        break;
    }
    if (respBody.Failed() != appproxy::BodyCounter::Error::None) {
        noRetain = true;
        SinkEnd(false);
        CancelStream();
        ShutdownServer();
        return;
    }
    if (used) SendBrowser(data, used);
    if (used < length) noRetain = true;
    if (respBody.Complete()) ResponseComplete();
}

void AppProxyPassthrough::ResponseComplete() {
    if (responseComplete) return;
    responseComplete = true;
    SinkEnd(true);
    ILOG(proxy, LOG_APP_PROXY, "%udone(%s)", status, Name().c_str());
}

// Only a connection whose request and answer are both complete may carry another page's request:
// body bytes the server still waits for would swallow the next request's head.
void AppProxyPassthrough::Release() {
    if (!server || serverClosed) return;
    if (websocket || connectionClose || noRetain || !responseComplete || !requestBody.Complete() || serverRecvPending ||
        serverShutdown) {
        ShutdownServer();
        return;
    }
    new AppProxySocketRetainer(proxy, tls, t.target, resolved, server);
    server = nullptr;
    serverClosed = true;
}

void AppProxyPassthrough::Unsuitable() {
    if (dns && !t.hostName.empty() && !resolvedAddress.empty())
        dns->UnsuitableAddress(url_decoded(t.hostName).c_str(), proxy, resolvedAddress.c_str(), t.Port());
}

void AppProxyPassthrough::Unresolvable() {
    if (!responseStarted) {
        if (appproxy::ends_with_nocase(t.path, ".png")) {
            char head[256];
            int n = std::snprintf(head, sizeof(head),
                                  "HTTP/1.1 200 OK\r\nCache-Control: no-cache, no-store\r\nexpires: Friday, 25-Jul-97 "
                                  "00:00:00 GMT\r\nPragma: no-cache\r\nContent-type: %s\r\nContent-length: %u\r\n\r\n",
                                  "image/png", static_cast<unsigned>(sizeof(PLACEHOLDER_PNG)));
            std::string answer(head, static_cast<size_t>(n));
            answer.append(reinterpret_cast<const char*>(PLACEHOLDER_PNG), sizeof(PLACEHOLDER_PNG));
            AnswerStatus(answer.data(), answer.size());
        } else {
            AnswerUnavailable();
        }
    } else if (!responseComplete) {
        CancelStream();
    }
}

void AppProxyPassthrough::SocketShutdown(ISocket*, socket_shutdown_reason_t reason) {
    connectTimer.Cancel();
    delete server;
    server = nullptr;
    serverShutdown = false;
    serverRecvPending = false;
    if (aborted) {
        serverClosed = true;
        TryDelete();
        return;
    }
    if (proxyPhase) {
        if (proxyAuthPending) {
            // the same proxy once more, now with the credentials
            if (browser && !browserClosed) {
                Connect();
                return;
            }
        } else {
            if (dns && currentProxy && !proxyResolved.empty())
                dns->UnsuitableAddress(currentProxy->host, proxy, proxyResolved.c_str(),
                                       currentProxy->port ? currentProxy->port : 80);
            currentProxy = currentProxy ? currentProxy->goNext() : nullptr;
            if (browser && !browserClosed) {
                Connect();
                return;
            }
        }
        serverClosed = true;
        TryDelete();
        return;
    }
    serverClosed = true;
    serverSends = 0;
    // an answer that runs until the server closes is complete now
    if (respHeadComplete && !wsAccepted && respBody.GetMode() == appproxy::BodyCounter::Mode::UntilClose &&
        !responseComplete && !respBad)
        ResponseComplete();
    // a kept connection the server had closed meanwhile: once more on a new one
    if (reused && !responseBytes && (t.get || t.head) && requestBody.Complete() && browser && !browserClosed) {
        ILOG(proxy, LOG_APP_PROXY, "Forward(%s) kept connection closed, new connection", Name().c_str());
        reused = false;
        requestSent = false;
        Connect();
        return;
    }
    if (browserSends) {
        if (browser && !browserClosed && !responseComplete && !(wsAccepted && respHeadComplete)) {
            ILOG(proxy, LOG_APP_PROXY, "Failed(%s) %u", Name().c_str(), static_cast<unsigned>(reason));
            Unsuitable();
        }
        return;
    }
    if (!browser || browserClosed) {
        TryDelete();
        return;
    }
    if (!requestSent && !websocket && retryDelay <= proxy->Timings().retryLimitMs && ManifestFile()) {
        ILOG(proxy, LOG_APP_PROXY, "Retry(%s) %u after %u ms", Name().c_str(), static_cast<unsigned>(reason),
             retryDelay);
        retryTimer.Start(retryDelay);
        retryDelay *= 2;
        Unsuitable();
        return;
    }
    if (responseStarted) {
        if (responseComplete) {
            CloseBrowser();
        } else if (wsAccepted) {
            CancelStream();
        } else {
            ILOG(proxy, LOG_APP_PROXY, "Failed(%s) %u", Name().c_str(), static_cast<unsigned>(reason));
            SinkEnd(false);
            CancelStream();
            Unsuitable();
        }
        TryDelete();
        return;
    }
    ILOG(proxy, LOG_APP_PROXY, "Failed(%s) %u", Name().c_str(), static_cast<unsigned>(reason));
    AnswerUnavailable();
    Unsuitable();
}

void AppProxyPassthrough::TimerOnTimeout(AppProxyPassthroughConnectTimer*) {
    ILOG(proxy, LOG_APP_PROXY, "Abort(%s)", Name().c_str());
    ShutdownServer();
}

void AppProxyPassthrough::TimerOnTimeout(AppProxyPassthroughRetryTimer*) {
    if (browser && !browserClosed) Forward();
}

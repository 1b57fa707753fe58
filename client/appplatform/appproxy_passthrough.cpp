// The browser side of a proxied request: reading and rewriting its head, the dispatch, answers of
// the proxy itself, and the end of the passthrough.

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/appplatform/appproxy.h"
#include "client/core/debug.h"
#include "client/webserver/webserver_message.h"

namespace appproxy_answers {

extern const char UNAVAILABLE[] = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 10\r\nCache-Control: no-cache, "
                                  "no-store\r\nContent-length: 0\r\n\r\n";
extern const char BAD_REQUEST[] =
    "HTTP/1.1 400 Bad Request\r\nCache-Control: no-cache, no-store\r\nContent-length: 0\r\n\r\n";

} // namespace appproxy_answers

using namespace appproxy_answers;

AppProxyPassthrough::AppProxyPassthrough(AppProxy* proxy, ISocketProvider* tcp, ISocketProvider* tls, bool plainHttp)
    : proxy(proxy), tcp(tcp), tlsProvider(tls), plainHttp(plainHttp), retryDelay(proxy->Timings().retryFirstMs),
      connectTimer(proxy->Owner()->Iomux(), static_cast<UTimerSubclass<AppProxyPassthroughConnectTimer>*>(this)),
      retryTimer(proxy->Owner()->Iomux(), static_cast<UTimerSubclass<AppProxyPassthroughRetryTimer>*>(this)) {}

AppProxyPassthrough::~AppProxyPassthrough() {
    if (proxies) {
        ClearHttpProxies(proxies);
        delete proxies;
    }
}

const char* AppProxyPassthrough::Scheme() const {
    return websocket ? (tls ? "wss" : "ws") : (tls ? "https" : "http");
}

std::string AppProxyPassthrough::Name() const {
    std::string n = std::string(Scheme()) + "://" + t.path;
    if (cacheable) n += t.shortQuery;
    return n;
}

void AppProxyPassthrough::ShutdownTimeoutLine() const {
    proxy->LogWrite("AppProxyPassthrough(%x)::ShutdownTimeout %d %d %d %d %d", trace_id(this), browser != nullptr,
                    server != nullptr, writeTask != nullptr, readTask != nullptr, lookupPending);
}

// ---- browser side -------------------------------------------------------------------------------

void AppProxyPassthrough::WebserverPassthroughAcceptComplete(IWebserverPassthrough* p) {
    browser = p;
    accepted = true;
    browserEncrypted = p->IsEncryptedConnection();
    tls = browserEncrypted || plainHttp;
    if (aborted) {
        AnswerUnavailable();
        return;
    }
    AskBrowser();
}

void AppProxyPassthrough::AskBrowser() {
    if (!browser || browserClosed || browserRecvPending) return;
    browserRecvPending = true;
    browser->Recv(nullptr, 0);
}

void* AppProxyPassthrough::WebserverPassthroughRecvBuffer(size_t length) {
    return std::malloc(length ? length : 1);
}

void AppProxyPassthrough::WebserverPassthroughRecvCanceled(IWebserverPassthrough*, void* buffer) {
    browserRecvPending = false;
    std::free(buffer);
}

void AppProxyPassthrough::WebserverPassthroughRecvResult(IWebserverPassthrough*, void* buffer, size_t length) {
    std::unique_ptr<char, decltype(&std::free)> own(static_cast<char*>(buffer), &std::free);
    browserRecvPending = false;
    if (!browser || browserClosed) return;
    const char* data = static_cast<const char*>(buffer);
    if (!headComplete) {
        size_t used = lines.Feed(data, length, [this](std::string_view line) { return HeadLine(line); });
        if (badRequest || lines.Overflow()) {
            AnswerBadRequest();
            return;
        }
        if (!headComplete) {
            if (length == 0) {
                CloseBrowser();
                return;
            }
            AskBrowser();
            return;
        }
        HeadComplete(data + used, length - used);
        return;
    }
    if (length == 0) return; // the browser has nothing more to send
    // bytes past the body go to the server as well: the connection is out of step afterwards
    if (requestBody.Feed(data, length) < length) noRetain = browserOverrun = true;
    if (server && !proxyPhase && requestSent)
        SendServer(data, length);
    else
        early.append(data, length);
}

bool AppProxyPassthrough::HeadLine(std::string_view line) {
    if (firstLine) {
        firstLine = false;
        if (!appproxy::parse_request_line(line, proxy->Path(), tls, plainHttp, &t)) {
            ILOG(proxy, LOG_APP_PROXY, "AppProxyPassthrough(%x) request line refused", trace_id(this));
            badRequest = true;
            return false;
        }
        return true;
    }
    if (line.empty()) {
        headComplete = true;
        return false;
    }
    std::string_view p = line.substr(0, appproxy::LINE_PARSE_MAX);
    if (appproxy::header_is(p, "host:")) {
        browserHost = std::string(appproxy::header_value(p, 5));
        return true;
    }
    if (appproxy::header_is(p, "referer:")) {
        referer = std::string(appproxy::header_value(line, 8));
        hasReferer = true;
        return true;
    }
    if (appproxy::header_is(p, "content-length:")) {
        uint32_t n = 0;
        if (!appproxy::parse_content_length(appproxy::header_value(p, 15), &n) || (hasLength && n != requestLength)) {
            ILOG(proxy, LOG_APP_PROXY, "AppProxyPassthrough(%x) malformed content-length", trace_id(this));
            badRequest = true;
            return false;
        }
        hasLength = true;
        requestLength = n;
    } else if (p.size() >= 25 && appproxy::header_is(p, "transfer-encoding:") &&
               appproxy::contains_nocase(p.substr(18), "chunked")) {
        requestChunked = true;
    } else if (p.size() >= 17 && appproxy::header_is(p, "upgrade:") &&
               appproxy::contains_nocase(p.substr(8), "websocket")) {
        websocket = true;
    } else if (appproxy::header_is(p, "connection:") && appproxy::contains_nocase(p.substr(11), "close")) {
        browserCloses = true;
    }
    headerLines.append(line.data(), line.size());
    headerLines += "\r\n";
    return true;
}

bool AppProxyPassthrough::RefererBelowBase(std::string_view value) const {
    for (const char* scheme : {"http://", "https://"}) {
        size_t n = std::strlen(scheme);
        if (value.substr(0, n) != scheme) continue;
        std::string base = browserHost + proxy->Path() + (proxy->Path() == "/" ? "ext/" : "/ext/");
        return !browserHost.empty() && value.substr(n, base.size()) == base;
    }
    return false;
}

void AppProxyPassthrough::HeadComplete(const char* rest, size_t length) {
    // a length beside chunks would let the two ends frame the body differently
    if (hasLength && requestChunked) {
        AnswerBadRequest();
        return;
    }
    if (requestChunked)
        requestBody.SetChunked();
    else if (hasLength)
        requestBody.SetLength(requestLength);
    else
        requestBody.SetNone();
    forwardHead = t.requestLine + "\r\nHost: " + t.server + "\r\n" + headerLines;
    // the start page's address carries the service password: only the proxy's own pages are named
    if (hasReferer && RefererBelowBase(referer)) forwardHead += "Referer: " + referer + "\r\n";
    forwardHead += "\r\n";
    headerLines.clear();
    if (length) {
        early.assign(rest, length);
        if (requestBody.Feed(rest, length) < length) noRetain = browserOverrun = true;
    }
    Dispatch();
}

void AppProxyPassthrough::Dispatch() {
    Report();
    if (t.get && !websocket) {
        bool missing = false; // a manifest's file not on disk yet: only a redirect may answer it
        if (AppProxyManifest* m = proxy->FindManifest(t.path)) {
            std::string name = t.path.substr(m->basePath.size());
            if (AppProxyManifestFile* f = m->Find(name)) {
                missing = !f->present;
                if (f->present) {
                    ILOG(proxy, LOG_APP_PROXY, "Cached(%s)", Name().c_str());
                    manifest = m;
                    file = f;
                    f->readers++;
                    if (auto cacheName = AppProxy::CacheName(t.path)) {
                        StartCacheRead(*cacheName);
                        return;
                    }
                    f->readers--;
                    manifest = nullptr;
                    file = nullptr;
                    Forward();
                    return;
                }
            }
        }
        if (!missing && !t.query.empty()) {
            if (AppProxyCacheable* c = proxy->FindCacheable(t.path)) {
                if (AppProxyManifestFile* e = proxy->CacheableEntry(c, t.path, t.query, nullptr)) {
                    cacheable = c;
                    entry = e;
                    int64_t age = static_cast<int64_t>(std::time(nullptr)) - e->time;
                    bool wsOpen = proxy->WebsocketOpen();
                    bool serveNow = !(e->present && age >= 60 && age < 86400 && wsOpen);
                    cacheableJoined = true;
                    c->Request(this, serveNow, age < 86400);
                    return;
                }
            }
        }
        size_t keyLength = 0;
        if (AppProxyManifest* m = proxy->FindRedirect(t.path, &keyLength)) {
            std::string behind = t.path.substr(keyLength);
            std::string folder = m->basePath.substr(keyLength);
            std::string name = t.path.substr(0, keyLength) + folder + behind;
            AppProxyManifestFile* f = m->Find(behind);
            if (f && m->AllPresent()) {
                std::string prefix;
                for (char c : behind)
                    if (c == '/') prefix += "../";
                if (prefix.empty()) prefix = "./";
                std::string answer = "HTTP/1.1 307 Temporary Redirect\r\nlocation: " + prefix + folder + behind +
                                     t.query + "\r\nCache-Control: no-cache, no-store\r\nContent-length: 0\r\n\r\n";
                ILOG(proxy, LOG_APP_PROXY, "Redirect(%s) to %s%s%s", Name().c_str(), prefix.c_str(), folder.c_str(),
                     behind.c_str());
                AnswerStatus(answer.data(), answer.size());
                return;
            }
        }
    }
    Forward();
}

void AppProxyPassthrough::ServeCacheable(bool fresh) {
    if (!browser || browserClosed) return;
    if (!entry || !entry->present || (!fresh && proxy->WebsocketOpen())) {
        Forward();
        return;
    }
    ILOG(proxy, LOG_APP_PROXY, "Reused(%s)", Name().c_str());
    std::string name = t.path + "/" + entry->name + "." + appproxy::extension_of(entry->type);
    auto cacheName = AppProxy::CacheName(name);
    if (!cacheName) {
        Forward();
        return;
    }
    entry->readers++;
    StartCacheRead(*cacheName);
}

void AppProxyPassthrough::SendBrowser(const void* data, size_t length) {
    if (!browser || browserClosed) return;
    const char* p = static_cast<const char*>(data);
    while (length) {
        size_t n = length < WS_MAX_DATA_SIZE ? length : WS_MAX_DATA_SIZE;
        browserSends++;
        browser->Send(p, n);
        p += n;
        length -= n;
    }
}

void AppProxyPassthrough::AnswerStatus(const char* answer, size_t length) {
    responseStarted = true;
    responseComplete = true;
    SendBrowser(answer, length);
    if (!browserSends) CloseBrowser();
}

void AppProxyPassthrough::AnswerUnavailable() {
    AnswerStatus(UNAVAILABLE, sizeof(UNAVAILABLE) - 1);
}

void AppProxyPassthrough::AnswerBadRequest() {
    ILOG(proxy, LOG_APP_PROXY, "AppProxyPassthrough(%x) bad request", trace_id(this));
    badRequest = true; // where the request ends is unknown: the connection closes after the answer
    AnswerStatus(BAD_REQUEST, sizeof(BAD_REQUEST) - 1);
}

void AppProxyPassthrough::CloseBrowser() {
    if (!browser || browserClosed) return;
    browserClosed = true;
    if (BrowserKeepable())
        browser->CloseKeepingConnection();
    else
        browser->Close();
}

// The browser's connection may carry its next request when this one was read to its end and no
// further, and the answer went out whole and framed: a length, chunks (the cache's) or no body.
bool AppProxyPassthrough::BrowserKeepable() const {
    if (!t.http11 || browserCloses || !headComplete || badRequest || websocket || wsAccepted || aborted) return false;
    if (browserOverrun || browserRecvPending || !requestBody.Complete() || !responseComplete) return false;
    // a forwarded answer: framed as the server framed it, and not ended by its close
    if (respHeadComplete && (connectionClose || respBody.GetMode() == appproxy::BodyCounter::Mode::UntilClose))
        return false;
    return true;
}

void AppProxyPassthrough::CancelStream() {
    if (!browser || browserClosed) return;
    browserClosed = true;
    browser->Cancel(WSP_CANCEL_STREAM);
}

void AppProxyPassthrough::WebserverPassthroughSendResult(IWebserverPassthrough*) {
    if (browserSends) browserSends--;
    if (browserSends) return;
    BrowserSendsDone();
}

void AppProxyPassthrough::BrowserSendsDone() {
    if (readTask) {
        CacheBlock();
        return;
    }
    if (wsAccepted) {
        if (server && !serverClosed)
            ReceiveServer(2000);
        else
            CloseBrowser();
        return;
    }
    if (responseComplete) {
        if (server && !serverSends) Release();
        CloseBrowser();
        return;
    }
    if (server && !serverClosed) {
        uint64_t remaining = respBody.Remaining();
        ReceiveServer(respBody.GetMode() == appproxy::BodyCounter::Mode::Length && remaining < 10000
                          ? static_cast<size_t>(remaining)
                          : (respBody.GetMode() == appproxy::BodyCounter::Mode::Length ? 10000 : 2000));
        return;
    }
    if (serverClosed && responseStarted) {
        if (responseComplete)
            CloseBrowser();
        else
            CancelStream();
    }
}

void AppProxyPassthrough::WebserverPassthroughCloseComplete(IWebserverPassthrough*) {
    delete browser;
    browser = nullptr;
    browserClosed = true;
    browserSends = 0;
    if (cacheableJoined && cacheable) {
        cacheableJoined = false;
        cacheable->Leave(this);
    }
    if (readTask) {
        if (!readStarted)
            readTask.reset();
        else if (!readDone && (readRequested || blockHeld)) {
            // the task is waiting for its next read order: end it
            readRequested = blockHeld = false;
            readDone = true;
            readTask->Read(0, true);
        }
        if (!readTask) {
            if (file && file->readers) file->readers--;
            if (entry && entry->readers) entry->readers--;
            if (manifest && manifest->closed) proxy->CloseManifest(manifest);
        }
    }
    if (writeTask && !writeEndQueued) {
        writeEndQueued = true;
        writeQueue.emplace_back();
        if (!writeBusy) StoreNext();
    }
    if (!serverSends && server && !serverClosed) {
        if (websocket || connectionClose || !responseComplete)
            ShutdownServer();
        else
            Release();
    }
    TryDelete();
}

void AppProxyPassthrough::Report() {
    if (!proxy->ReportsOn() || !headComplete || t.path.empty()) return;
    std::string text =
        std::string(websocket ? "ws" : "http") + (tls ? "s" : "") + "://" + t.path.substr(t.serverOffset);
    if (UAppProxy* u = proxy->Owner()->User())
        u->AppProxyConnectionState(text.c_str(), respHeadComplete && browser && !browserClosed);
}

void AppProxyPassthrough::TryDelete() {
    if (browser || server || writeTask || readTask || lookupPending) return;
    Report();
    if (cacheableJoined && cacheable) cacheable->Leave(this);
    AppProxy* p = proxy;
    delete this;
    if (p->Stopping()) p->StopCheck();
}

void AppProxyPassthrough::Abort() {
    aborted = true;
    retryTimer.Cancel();
    connectTimer.Cancel();
    if (server && !serverClosed) ShutdownServer();
    if (!accepted) return; // answered when the accept completes
    if (!browser) {
        TryDelete();
        return;
    }
    if (browserClosed) return;
    if (responseStarted || websocket) {
        if (!responseComplete)
            CancelStream();
        else if (!browserSends)
            CloseBrowser();
    } else {
        AnswerUnavailable();
    }
}

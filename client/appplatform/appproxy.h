#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/appplatform/appproxy_http.h"
#include "client/appplatform/appservice/appservice.h"
#include "client/core/file_task.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/core/stask.h"
#include "client/service/dns.h"
#include "client/service/http_client.h"
#include "client/service/httpproxy.h"
#include "client/service/socket.h"
#include "client/webserver/webserver_plugin.h"

// The app proxy: pages below "/appproxy/ext/<server>/" are fetched from that server through the
// local webserver, and the files of PBX applications are kept on disk and served from there.

class AppProxy;
class AppProxyPassthrough;
class AppProxyManifest;
class AppProxyCacheable;

// The user of the service (the client main object).
class UAppProxy {
public:
    // The passthrough path is registered: the cache has been restored and requests are served.
    virtual void AppProxyReady(IWebserverPlugin* plugin, const char* path, int32_t pathType) = 0;
    // A proxied request: "http" or "ws", "s" with TLS to the server, "://", server and path; up while
    // the answer head has been passed on and the browser side is open.
    virtual void AppProxyConnectionState(const char* text, bool up) = 0;

protected:
    ~UAppProxy() = default;
};

class IAppProxy {
public:
    // Registers a resource whose answers are kept per value of its first query parameter.
    virtual void Cacheable(const char* url, const char* fileName) = 0;
    virtual void ReportConnections(bool on) = 0;

protected:
    ~IAppProxy() = default;
};

// The waits of the proxy; tests shorten them.
struct AppProxyTimings {
    unsigned retryFirstMs = 500;   // first retry of a manifest file, doubled each time
    unsigned retryLimitMs = 15999; // no retry once the delay is above this
    unsigned websocketConnectMs = 3000;
    unsigned retainMs = 10000;        // idle server connections kept for reuse
    unsigned reuseWaitMs = 100;       // a lone cacheable request waits this long for a second one
    unsigned manifestStartMs = 1000;  // a new manifest starts loading its files
    unsigned manifestRetryMs = 60000; // a manifest with a failed file tries again
    int32_t lookupTimeoutMs = 5000;
};

class AppProxyService : public AppService, public IAppProxy {
public:
    AppProxyService(IIoMux* iomux, ISocketProvider* localProvider, IWebserverPluginProvider* pluginProvider,
                    ISocketProvider* tcpProvider, ISocketProvider* tlsProvider, AppServiceStartArgs* args,
                    UAppProxy* user, bool plainHttp);
    ~AppProxyService() override;

    AppInstance* CreateInstance(AppStartInfo& info) override;
    void AppServiceApps(std::vector<AppServiceApp>& apps) override { (void)apps; }

    // IAppProxy
    void Cacheable(const char* url, const char* fileName) override;
    void ReportConnections(bool on) override;

    IIoMux* Iomux() const { return iomux; }
    ISocketProvider* LocalProvider() const { return localProvider; }
    IWebserverPluginProvider* PluginProvider() const { return pluginProvider; }
    ISocketProvider* Tcp() const { return tcpProvider; }
    ISocketProvider* Tls() const { return tlsProvider; }
    UAppProxy* User() const { return user; }
    bool PlainHttp() const { return plainHttp; }
    AppProxy* Running() const { return running; }
    void SetRunning(AppProxy* instance) { running = instance; }

    AppProxyTimings timings;

private:
    IWebserverPluginProvider* pluginProvider;
    ISocketProvider* tcpProvider;
    ISocketProvider* tlsProvider;
    UAppProxy* user;
    bool plainHttp;
    AppProxy* running = nullptr;
};

// An idle server connection kept for the next request to the same server.
class AppProxySocketRetainerExpiryTimer : public ITimer {
public:
    using ITimer::ITimer;
};

class AppProxySocketRetainer : public USocket,
                               public istd::listElement<AppProxySocketRetainer>,
                               public UTimerSubclass<AppProxySocketRetainerExpiryTimer> {
public:
    AppProxySocketRetainer(AppProxy* proxy, bool tls, const std::string& target, const std::string& address,
                           ISocket* socket);
    ~AppProxySocketRetainer() override;

    // Hands the socket over (the retainer is deleted by the caller afterwards). Its one-byte
    // receive stays outstanding for the new user: the first byte of the next answer arrives there.
    ISocket* Take(USocket* user);
    void Close();
    bool Usable() const { return socket && !closing; }

    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;
    void TimerOnTimeout(AppProxySocketRetainerExpiryTimer* timer) override;

    bool tls;
    std::string target;
    std::string address;

private:
    AppProxy* proxy;
    ISocket* socket;
    bool closing = false;
    AppProxySocketRetainerExpiryTimer expiry;
};

// A file of a manifest, or an entry of a cacheable (name = the query value).
class AppProxyManifestFile : public istd::listElement<AppProxyManifestFile> {
public:
    std::string name;
    std::string encoding; // empty: none
    std::string type;     // empty: from the extension
    int64_t time = 0;
    bool loading = false;
    bool present = false;
    uint32_t readers = 0;
};

class AppProxyManifestStartTimer : public ITimer {
public:
    using ITimer::ITimer;
};
struct AppProxyManifestClose {};

// The files of one application folder, announced by a page.
class AppProxyManifest : public UHTTPClient,
                         public UTask,
                         public istd::listElement<AppProxyManifest>,
                         public UTimerSubclass<AppProxyManifestStartTimer>,
                         public UIoExecSubclass<AppProxyManifestClose> {
public:
    AppProxyManifest(AppProxy* proxy, const std::string& path);
    ~AppProxyManifest() override;

    void Load(const std::string& path, const std::string& encoding, const std::string& type, const char* page,
              size_t pageLength, bool present, bool tls, const std::string& host, const std::string& serverDirectory);
    AppProxyManifestFile* AddFile(const std::string& name, const std::string& encoding, const std::string& type);
    AppProxyManifestFile* Find(const std::string& name) const;
    void BeginFile(AppProxyManifestFile* file);
    void FileLoaded(AppProxyManifestFile* file);
    void FileFailed(AppProxyManifestFile* file);
    void LoadNext();
    bool AllPresent() const;
    bool Loading() const;

    // UHTTPClient
    void HTTPClientConnectComplete(IHTTPClient* client) override;
    void HTTPClientShutdown(IHTTPClient* client, uint32_t reason) override;
    void HTTPClientSendResult(IHTTPClient*) override {}
    void HTTPClientRecvResult(IHTTPClient* client, void* buffer, size_t length, bool last) override;
    void HTTPClientRecvCanceled(IHTTPClient* client, void* buffer) override;
    void HTTPClientRequestComplete(IHTTPClient* client) override;
    // UTask (the file writer)
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned progress) override;
    void TimerOnTimeout(AppProxyManifestStartTimer* timer) override;
    void IoExec(AppProxyManifestClose* tag, void* context) override;

    AppProxy* proxy;
    std::string basePath;    // "appproxy/ext/srv/app/1234/"
    std::string redirectKey; // the parent folder for a versioned folder, else empty
    std::string host, serverDirectory;
    bool tls = false;
    std::map<std::string, std::unique_ptr<AppProxyManifestFile>> files;
    istd::list<AppProxyManifestFile> order; // not present first
    std::vector<std::string> startFiles;
    bool pageBased = false;
    bool closed = false;
    bool closePosted = false;
    bool markedForRemoval = false;
    std::unique_ptr<IHTTPClient> client;
    std::unique_ptr<TaskFileWrite> writer;
    AppProxyManifestFile* loadingFile = nullptr;
    bool writeBusy = false;
    bool received = false; // the loading file arrived completely
    bool endWritten = false;
    bool clientFailed = false; // the answer was not a success: its body is dropped

private:
    void RequestFile();
    void ReceiveNext();
    AppProxyManifestStartTimer startTimer;
};

// A resource whose answers are kept per value of its first query parameter.
class AppProxyCacheableReuseTimer : public ITimer {
public:
    using ITimer::ITimer;
};

class AppProxyCacheable : public UTimerSubclass<AppProxyCacheableReuseTimer> {
public:
    AppProxyCacheable(AppProxy* proxy, const std::string& key);
    ~AppProxyCacheable() override;
    void Request(AppProxyPassthrough* passthrough, bool serveNow, bool fresh);
    void Leave(AppProxyPassthrough* passthrough);
    void TimerOnTimeout(AppProxyCacheableReuseTimer* timer) override;

    AppProxy* proxy;
    std::string key;
    std::map<std::string, std::unique_ptr<AppProxyManifestFile>> entries;
    AppProxyPassthrough* waiting = nullptr;
    uint32_t openRequests = 0;

private:
    AppProxyCacheableReuseTimer reuse;
};

// Reads the pages named in "manifests.json" and restores their manifests.
class TaskReadManifests : public ITask, public UTask {
public:
    explicit TaskReadManifests(AppProxy* proxy) : proxy(proxy) {}
    ~TaskReadManifests() override;
    void Add(const std::string& path) { queue.push_back(path); }
    void Start(UTask* user) override;
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    void Next();
    AppProxy* proxy;
    std::deque<std::string> queue;
    std::string current;
    std::unique_ptr<TaskFileRead> read;
};

class AppProxyPassthroughConnectTimer : public ITimer {
public:
    using ITimer::ITimer;
};
class AppProxyPassthroughRetryTimer : public ITimer {
public:
    using ITimer::ITimer;
};

// One browser request below the proxy path, and its way to the server and back.
class AppProxyPassthrough : public UWebserverPassthrough,
                            public USocket,
                            public UTask,
                            public UDns,
                            public UHTTPProxyLookup,
                            public istd::listElement<AppProxyPassthrough>,
                            public UTimerSubclass<AppProxyPassthroughConnectTimer>,
                            public UTimerSubclass<AppProxyPassthroughRetryTimer> {
public:
    AppProxyPassthrough(AppProxy* proxy, ISocketProvider* tcp, ISocketProvider* tls, bool plainHttp);
    ~AppProxyPassthrough() override;

    // UWebserverPassthrough
    void WebserverPassthroughAcceptComplete(IWebserverPassthrough* passthrough) override;
    void WebserverPassthroughSendResult(IWebserverPassthrough* passthrough) override;
    void WebserverPassthroughRecvResult(IWebserverPassthrough* passthrough, void* buffer, size_t length) override;
    void* WebserverPassthroughRecvBuffer(size_t length) override;
    void WebserverPassthroughRecvCanceled(IWebserverPassthrough* passthrough, void* buffer) override;
    void WebserverPassthroughCloseComplete(IWebserverPassthrough* passthrough) override;
    // USocket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;
    void SocketUpgradeToTLSComplete(ISocket* socket) override;
    // UDns
    void DnsGetHostByNameResult(const char* addr, bool isIPv6) override;
    // UHTTPProxyLookup
    void HTTPProxyLookupResult(istd::list<HTTPProxy>* list) override;
    // UTask (cache read and write)
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned progress) override;
    void TimerOnTimeout(AppProxyPassthroughConnectTimer* timer) override;
    void TimerOnTimeout(AppProxyPassthroughRetryTimer* timer) override;

    void Abort();
    void Report();
    // Serves the cacheable entry from disk (fresh) or from the server.
    void ServeCacheable(bool fresh);
    bool WebsocketOpen() const { return wsAccepted && browser && !browserClosed; }
    void ShutdownTimeoutLine() const;

private:
    // browser side
    bool HeadLine(std::string_view line);
    void HeadComplete(const char* rest, size_t length);
    void Dispatch();
    void AskBrowser();
    void SendBrowser(const void* data, size_t length);
    // Ends the browser side; a complete exchange leaves the browser's connection for its next request.
    void CloseBrowser();
    bool BrowserKeepable() const;
    void CancelStream();
    void AnswerStatus(const char* answer, size_t length);
    void AnswerUnavailable();
    void AnswerBadRequest();
    void Redirect(AppProxyManifest* manifest);
    bool RefererBelowBase(std::string_view value) const;
    void TryDelete();
    // server side
    void Forward();
    void Connect();
    void ConnectSocket(ISocketProvider* provider, bool ipv6, const std::string& address, const char* serverName);
    bool TakeRetained(const char* logAddress);
    void Connected();
    void SendServer(const void* data, size_t length);
    void ReceiveServer(size_t size);
    void ProxyAnswer(const char* data, size_t length);
    bool ResponseLine(std::string_view line);
    void ResponseHeadEnd();
    void ResponseBody(const char* data, size_t length);
    void ResponseComplete();
    void ServerSendsDone();
    void BrowserSendsDone();
    void Release();
    void ShutdownServer();
    void Unresolvable();
    void Unsuitable();
    bool ManifestFile() const;
    const char* Scheme() const;
    std::string Name() const; // "http(s)://path" and the short query of a cacheable
    // cache
    void StartCacheRead(const std::string& name);
    void CacheBlock();
    // A block read from the cache goes to the browser; the next is read meanwhile.
    void SendCacheBlock();
    void SinkData(const char* data, size_t length);
    void SinkEnd(bool complete);
    void SinkDecide();
    void SinkStore();
    void PageDecide(bool ended);
    void StartStore(const std::string& name);
    void StoreNext();
    void StoreDone(bool ok);

    AppProxy* proxy;
    ISocketProvider* tcp;
    ISocketProvider* tlsProvider;
    bool plainHttp;
    IWebserverPassthrough* browser = nullptr;
    bool accepted = false;
    bool browserClosed = false;
    bool browserEncrypted = false;
    bool browserRecvPending = false;
    ISocket* server = nullptr;
    std::unique_ptr<IDns> dns;
    bool lookupPending = false;
    bool aborted = false;

    // request
    appproxy::RequestTarget t;
    appproxy::LineReader lines;
    bool firstLine = true;
    bool headComplete = false;
    bool badRequest = false;
    bool websocket = false;
    bool browserCloses = false;  // the request's "Connection" field says close
    bool browserOverrun = false; // bytes past the request came with it: the next request's, now lost
    std::string browserHost;
    std::string referer;
    bool hasReferer = false;
    bool hasLength = false;
    uint32_t requestLength = 0;
    bool requestChunked = false;
    std::string headerLines; // forwarded as they are
    std::string forwardHead;
    std::string early; // request bytes after the head, before the connection stands
    appproxy::BodyCounter requestBody;
    bool requestSent = false;

    // connection
    bool tls = false;
    // the proxies of the system settings, looked up once per request (a retry keeps them)
    std::unique_ptr<HTTPProxyLookup> proxyLookup;
    istd::list<HTTPProxy>* proxies = nullptr;
    HTTPProxy* currentProxy = nullptr;
    bool viaProxy = false;
    bool proxyPhase = false;
    std::string proxyAddress;
    std::string proxyResolved;
    bool proxyAuthTried = false;
    unsigned proxyStatus = 0;
    appproxy::LineReader proxyLines;
    unsigned retryDelay;
    unsigned serverSends = 0;
    bool serverClosed = false;
    std::string resolved;
    bool reused = false;
    bool responseBytes = false;
    bool serverShutdown = false;
    bool serverRecvPending = false;
    bool proxyAuthPending = false;
    std::string resolvedAddress; // without brackets and port

    // response
    unsigned status = 0;
    bool respBad = false;
    bool respLengthSeen = false;
    uint32_t respLength = 0;
    bool respLengthBad = false;
    bool respChunked = false;
    bool connectionClose = false;
    bool respHeadComplete = false;
    bool responseComplete = false;
    bool responseStarted = false;
    unsigned browserSends = 0;
    std::string contentEncoding, contentType, cacheControl, location;
    bool hasCacheControl = false;
    bool wsAccepted = false;
    std::string respHead;
    std::unique_ptr<appproxy::ResponseHead> respHeadParser;
    appproxy::LineReader respLines;
    appproxy::BodyCounter respBody;
    bool noRetain = false;

    // cache
    bool bodyDecided = false;
    bool bodyEnded = false;
    bool pageCollect = false;
    std::string pageCopy;
    AppProxyManifest* manifest = nullptr;
    AppProxyManifestFile* file = nullptr;
    AppProxyCacheable* cacheable = nullptr;
    AppProxyManifestFile* entry = nullptr;
    bool cacheableJoined = false;
    std::unique_ptr<TaskFileRead> readTask;
    bool readStarted = false;
    bool readRequested = false;
    // A block came while the one before was still going out: it waits in the task, which waits.
    bool blockHeld = false;
    bool readDone = false;
    bool readAnswered = false; // a head went out from the cache
    std::unique_ptr<TaskFileWrite> writeTask;
    bool writeBusy = false;
    bool writeFailed = false;
    std::deque<std::string> writeQueue; // an empty entry with writeEnd marks the end
    bool writeEndQueued = false;
    bool endSent = false;
    bool storeComplete = false;

    AppProxyPassthroughConnectTimer connectTimer;
    AppProxyPassthroughRetryTimer retryTimer;
};

class AppProxy : public UWebserverPlugin, public AppInstance, public UTask, public STaskContext {
    friend class AppProxyPassthrough;
    friend class AppProxyManifest;
    friend class AppProxyCacheable;
    friend class AppProxySocketRetainer;
    friend class TaskReadManifests;

public:
    AppProxy(IIoMux* iomux, AppProxyService* service, AppStartInfo& info);
    ~AppProxy() override;

    // UWebserverPlugin
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override;
    void WebserverPluginPassthroughListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                                const char* registeredPathForRequest, uint64_t dataSize) override;
    void WebserverPluginPathRegistered(IWebserverPlugin* plugin, const char* path, int32_t pathType) override;
    // AppInstance
    void Stop() override;
    void AppInstanceShutdownTimeout() override;
    void ServerCertificateUpdate(const char* cert, size_t length) override;
    // UTask (list file read and write, manifests restore)
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned progress) override;

    void SetReports(bool on);
    bool ReportsOn() const { return reportsOn; }
    // Registers a cacheable; true when it is new.
    bool AddCacheable(const std::string& key);
    void SaveManifests();
    AppProxyManifest* FindManifest(const std::string& path) const;
    AppProxyManifest* FindRedirect(const std::string& path, size_t* keyLength) const;
    AppProxyCacheable* FindCacheable(const std::string& key) const;
    AppProxyManifestFile* CacheableEntry(AppProxyCacheable* c, const std::string& path, const std::string& query,
                                         const char* type);
    AppProxyManifest* NewManifest(const std::string& path);
    void CloseManifest(AppProxyManifest* manifest);
    // The list file's text.
    std::string BuildList() const;
    // The cache file name of a request path (":" as "!"); nullopt when it may not be a file name.
    static std::optional<std::string> CacheName(const std::string& path);
    // cache folder + name, through the checked join; empty when refused.
    std::string CachePath(const std::string& name) const;
    bool WebsocketOpen() const;

    const std::string& CacheFolder() const { return cacheFolder; }
    const std::string& Path() const { return webserverPath; }
    AppProxyService* Owner() const { return service; }
    const AppProxyTimings& Timings() const;
    bool Stopping() const { return stopping; }
    void StopCheck();

private:
    void Restore(const char* text, size_t length);
    void Listen();
    void RemoveManifest(AppProxyManifest* manifest, bool check = true);

    AppProxyService* service;
    IWebserverPlugin* plugin = nullptr;
    bool stopping = false;
    bool stopped = false;
    std::unique_ptr<TaskFileWrite> listWrite;
    std::unique_ptr<TaskFileRead> listRead;
    std::unique_ptr<TaskReadManifests> readManifests;
    istd::list<AppProxyPassthrough> passthroughs;
    std::string cacheFolder;
    std::string webserverPath;
    std::string listName;
    std::map<std::string, AppProxyManifest*> manifestTree;
    std::map<std::string, AppProxyManifest*> redirectTree;
    std::map<std::string, std::unique_ptr<AppProxyCacheable>> cacheables;
    istd::list<AppProxyManifest> manifests;
    istd::list<AppProxyManifest> removals;
    bool writeAgain = false;
    bool listWritten = false;
    std::string listText; // the list file as far as it has been read
    bool reportsOn = false;
    istd::list<AppProxySocketRetainer> retained;

    friend class AppProxyService;
};

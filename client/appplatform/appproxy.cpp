#include "client/appplatform/appproxy.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <vector>

#include "client/core/debug.h"
#include "client/core/file.h"
#include "client/core/fileio.h"
#include "client/core/path.h"
#include "client/webserver/webserver_message.h"

namespace {

constexpr const char* LIST_FILE = "manifests.json";
// Longest cacheable key; a longer one is refused.
constexpr size_t KEY_MAX = 2047;
// The list file is read in blocks of this size, without a limit on its whole length.
constexpr uint32_t LIST_BLOCK = 60000;
// Beyond this a list file is not believed (a damaged or foreign file).
constexpr size_t LIST_LIMIT = 64u << 20;

} // namespace

// ---- AppProxyService ----------------------------------------------------------------------------

AppProxyService::AppProxyService(IIoMux* iomux, ISocketProvider* localProvider,
                                 IWebserverPluginProvider* pluginProvider, ISocketProvider* tcpProvider,
                                 ISocketProvider* tlsProvider, AppServiceStartArgs* args, UAppProxy* user,
                                 bool plainHttp)
    : AppService(iomux, localProvider, args), pluginProvider(pluginProvider), tcpProvider(tcpProvider),
      tlsProvider(tlsProvider), user(user), plainHttp(plainHttp) {}

AppProxyService::~AppProxyService() = default;

AppInstance* AppProxyService::CreateInstance(AppStartInfo& info) {
    return new AppProxy(iomux, this, info);
}

void AppProxyService::Cacheable(const char* url, const char* fileName) {
    ILOG(this, LOG_APP_PROXY, "AppProxyService::Cacheable url=%s filename=%s", url ? url : "",
         fileName ? fileName : "");
    if (!running || !url) return;
    // skip to the path after "http://host:port/", keep it up to its last "/"
    const char* p = url;
    for (int i = 0; i < 3; i++) {
        p = std::strchr(p, '/');
        if (!p) return;
        p++;
    }
    const char* last = std::strrchr(p, '/');
    if (!last) return;
    std::string key(p, static_cast<size_t>(last - p + 1));
    key += fileName ? fileName : "";
    if (key.size() > KEY_MAX) {
        ILOG(this, LOG_APP_PROXY, "AppProxyService::Cacheable key too long (%zu)", key.size());
        return;
    }
    if (running->AddCacheable(key)) running->SaveManifests();
}

void AppProxyService::ReportConnections(bool on) {
    if (running) running->SetReports(on);
}

// ---- AppProxy -----------------------------------------------------------------------------------

AppProxy::AppProxy(IIoMux* iomux, AppProxyService* service, AppStartInfo& info)
    : AppInstance(service, &info, true), STaskContext(iomux), service(service) {
    logFlags = service->logFlags;
    plugin = service->PluginProvider()->CreateWebserverPlugin(iomux, service->LocalProvider(), this, info.webserver,
                                                              info.webserverPath, this);
    ILOG(this, LOG_APP_PROXY, "App instance started %s", WebserverPath());
    cacheFolder = info.workingPath ? info.workingPath : "";
    if (!cacheFolder.empty() && cacheFolder.back() != '/') cacheFolder += '/';
    if (!cacheFolder.empty()) fileio::make_dirs(cacheFolder.c_str(), 0700);
    webserverPath = WebserverPath();
    std::string rest = webserverPath;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    listName = rest + (rest.empty() ? "" : "/") + LIST_FILE;
    listRead = std::make_unique<TaskFileRead>(this, cacheFolder.c_str(), listName.c_str(), LIST_BLOCK, false);
    service->SetRunning(this);
    listRead->Start(this);
}

AppProxy::~AppProxy() {
    if (listWrite) RAISE_ASSERT("AppProxy write task still running...");
    while (AppProxyManifest* m = manifests.front()) delete m;
    while (AppProxyManifest* m = removals.front()) delete m;
    cacheables.clear();
    delete plugin;
}

const AppProxyTimings& AppProxy::Timings() const {
    return service->timings;
}

void AppProxy::Listen() {
    if (stopping) {
        StopCheck();
        return;
    }
    if (plugin) plugin->PassthroughListen("ext", this);
}

void AppProxy::WebserverPluginPathRegistered(IWebserverPlugin* p, const char* path, int32_t pathType) {
    ILOG(this, LOG_APP_PROXY, "AppProxy::PathRegistered %s %d", path ? path : "", pathType);
    if (service->User()) service->User()->AppProxyReady(p, path, pathType);
}

void AppProxy::WebserverPluginPassthroughListenResult(IWebserverPlugin* p, const char*, const char*, uint64_t) {
    if (stopping) {
        p->Cancel(WSP_CANCEL_UNAVAILABLE);
        return;
    }
    auto* pt = new AppProxyPassthrough(this, service->Tcp(), service->Tls(), service->PlainHttp());
    passthroughs.push_back(pt);
    p->Accept(static_cast<UWebserverPassthrough*>(pt));
}

void AppProxy::WebserverPluginClose(IWebserverPlugin* closed, uint32_t reason, bool lastUser) {
    if (!lastUser) return;
    ILOG(this, LOG_APP_PROXY, "WebserverPlugin closed");
    if (closed == plugin) plugin = nullptr;
    delete closed;
    if (reason) Stop();
    StopCheck();
}

void AppProxy::Stop() {
    if (!stopping) {
        ILOG(this, LOG_APP_PROXY, "App instance stopping");
        stopping = true;
        if (service->Running() == this) service->SetRunning(nullptr);
        if (plugin) plugin->Close();
        for (AppProxySocketRetainer* r = retained.front(); r; r = r->goNext()) r->Close();
        std::vector<AppProxyPassthrough*> open;
        for (AppProxyPassthrough* p = passthroughs.front(); p; p = p->goNext()) open.push_back(p);
        for (AppProxyPassthrough* p : open) p->Abort();
    }
    StopCheck();
}

void AppProxy::StopCheck() {
    if (!stopping || stopped) return;
    if (plugin || !retained.empty() || !passthroughs.empty() || listRead || readManifests || listWrite) return;
    // what waited for a list write that will not come is removed now
    while (AppProxyManifest* m = removals.front()) RemoveManifest(m, false);
    std::vector<AppProxyManifest*> open;
    for (AppProxyManifest* m = manifests.front(); m; m = m->goNext()) open.push_back(m);
    for (AppProxyManifest* m : open) {
        if (m->closed) continue;
        if (!m->AllPresent()) m->markedForRemoval = true;
        CloseManifest(m);
    }
    if (!manifests.empty()) return;
    stopped = true;
    service->AppStopped(this);
}

void AppProxy::AppInstanceShutdownTimeout() {
    LogWrite("AppProxy::AppInstanceShutdownTimeout %d %d %d %d %d %d %d", plugin != nullptr, !retained.empty(),
             !passthroughs.empty(), listRead != nullptr, readManifests != nullptr, listWrite != nullptr,
             !manifests.empty());
    for (AppProxyPassthrough* p = passthroughs.front(); p; p = p->goNext()) p->ShutdownTimeoutLine();
    for (AppProxyManifest* m = manifests.front(); m; m = m->goNext())
        LogWrite("AppProxyManifest(%s)::ShutdownTimeout %d %d",
                 m->startFiles.empty() ? "" : m->startFiles.front().c_str(), m->client != nullptr,
                 m->writer != nullptr);
}

void AppProxy::ServerCertificateUpdate(const char* cert, size_t length) {
    ILOG(this, LOG_APP_PROXY, "AppProxy::ServerCertificateUpdate cert:%x certLen:%u", trace_id(cert),
         static_cast<unsigned>(length));
}

void AppProxy::SetReports(bool on) {
    bool was = reportsOn;
    reportsOn = on;
    if (on && !was)
        for (AppProxyPassthrough* p = passthroughs.front(); p; p = p->goNext()) p->Report();
}

bool AppProxy::WebsocketOpen() const {
    for (AppProxyPassthrough* p = passthroughs.front(); p; p = p->goNext())
        if (p->WebsocketOpen()) return true;
    return false;
}

// ---- tasks of the list file ---------------------------------------------------------------------

void AppProxy::TaskProgress(ITask* task, unsigned) {
    if (listRead && task == listRead.get()) {
        uint32_t n = listRead->Length();
        if (n) listText.append(reinterpret_cast<const char*>(listRead->Data()), n);
        bool end = n < LIST_BLOCK || listText.size() > LIST_LIMIT;
        listRead->Read(end ? 0 : LIST_BLOCK, end);
        return;
    }
    if (listWrite && task == listWrite.get()) {
        if (writeAgain == false && listWritten) return;
        std::string text = BuildList();
        listWritten = true;
        writeAgain = false;
        void* block = std::malloc(text.size() ? text.size() : 1);
        std::memcpy(block, text.data(), text.size());
        listWrite->WriteNoCopy(block, static_cast<uint32_t>(text.size()), true);
    }
}

void AppProxy::TaskComplete(ITask* task) {
    if (listRead && task == listRead.get()) {
        listRead.reset();
        std::string text;
        text.swap(listText);
        if (text.size() <= LIST_LIMIT) Restore(text.data(), text.size());
        if (readManifests) {
            readManifests->Start(this);
            return;
        }
        Listen();
        return;
    }
    if (readManifests && task == readManifests.get()) {
        readManifests.reset();
        Listen();
        return;
    }
    if (listWrite && task == listWrite.get()) {
        listWrite.reset();
        // the new list replaces the old one in one step
        std::string from = cacheFolder + listName + ".tmp";
        std::string to = cacheFolder + listName;
        bool renamed = std::rename(from.c_str(), to.c_str()) == 0;
        ILOG(this, LOG_APP_PROXY, "AppProxy list file %s", renamed ? "written" : "not replaced");
        if (writeAgain) {
            writeAgain = false;
            SaveManifests();
            return;
        }
        if (renamed)
            while (AppProxyManifest* m = removals.front()) RemoveManifest(m, false);
        StopCheck();
    }
}

void AppProxy::TaskFailed(ITask* task) {
    if (listRead && task == listRead.get()) {
        listRead.reset();
        listText.clear();
        Listen();
        return;
    }
    if (readManifests && task == readManifests.get()) {
        readManifests.reset();
        Listen();
        return;
    }
    if (listWrite && task == listWrite.get()) {
        listWrite.reset();
        std::string from = cacheFolder + listName + ".tmp";
        std::remove(from.c_str());
        if (writeAgain) {
            writeAgain = false;
            SaveManifests();
            return;
        }
        StopCheck();
    }
}

void AppProxy::SaveManifests() {
    if (listWrite) {
        writeAgain = true;
        return;
    }
    std::string tmp = listName + ".tmp";
    listWrite = std::make_unique<TaskFileWrite>(this, cacheFolder.c_str(), tmp.c_str(), false);
    listWritten = false;
    writeAgain = false;
    listWrite->Start(this);
}

std::string AppProxy::BuildList() const {
    appproxy::ListFile list;
    // a start file is named only when it is stored: the next start reads it back
    auto stored = [](const AppProxyManifest* m, const std::string& path) {
        if (path.size() <= m->basePath.size() || path.compare(0, m->basePath.size(), m->basePath) != 0) return false;
        const AppProxyManifestFile* f = m->Find(path.substr(m->basePath.size()));
        return f && f->present;
    };
    for (const auto& [path, m] : manifestTree) {
        if (!m->AllPresent()) continue;
        if (m->pageBased) {
            for (const std::string& s : m->startFiles)
                if (stored(m, s)) list.manifests.push_back(s);
        } else if (!m->startFiles.empty() && stored(m, m->startFiles.front())) {
            list.redirects.push_back(m->startFiles.front());
        }
    }
    for (const auto& [key, c] : cacheables) list.cacheables.push_back(key);
    return appproxy::write_list_file(list);
}

void AppProxy::Restore(const char* text, size_t length) {
    appproxy::ListFile list;
    if (!appproxy::parse_list_file(std::string_view(text, length), &list)) return;
    for (const std::string& s : list.manifests) {
        if (!readManifests) readManifests = std::make_unique<TaskReadManifests>(this);
        readManifests->Add(s);
    }
    for (const std::string& s : list.redirects) {
        if (!readManifests) readManifests = std::make_unique<TaskReadManifests>(this);
        readManifests->Add(s);
    }
    for (const std::string& key : list.cacheables)
        if (key.size() <= KEY_MAX) AddCacheable(key);
}

// ---- names and trees ----------------------------------------------------------------------------

std::optional<std::string> AppProxy::CacheName(const std::string& path) {
    std::string name = path;
    for (char& c : name)
        if (c == ':') c = '!';
    if (!path_name_acceptable(name)) return std::nullopt;
    return name;
}

std::string AppProxy::CachePath(const std::string& name) const {
    auto joined = path_join_name(cacheFolder, name, false);
    return joined ? *joined : std::string();
}

AppProxyManifest* AppProxy::FindManifest(const std::string& path) const {
    if (manifestTree.empty()) return nullptr;
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] != '/') continue;
        auto it = manifestTree.find(path.substr(0, i + 1));
        if (it != manifestTree.end()) return it->second;
    }
    return nullptr;
}

AppProxyManifest* AppProxy::FindRedirect(const std::string& path, size_t* keyLength) const {
    if (redirectTree.empty()) return nullptr;
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] != '/') continue;
        if (i + 1 < path.size() && path[i + 1] >= '0' && path[i + 1] <= '9') continue;
        auto it = redirectTree.find(path.substr(0, i + 1));
        if (it != redirectTree.end()) {
            if (keyLength) *keyLength = i + 1;
            return it->second;
        }
    }
    return nullptr;
}

AppProxyManifest* AppProxy::NewManifest(const std::string& path) {
    auto* m = new AppProxyManifest(this, path);
    manifestTree[m->basePath] = m;
    manifests.push_back(m);
    return m;
}

void AppProxy::CloseManifest(AppProxyManifest* m) {
    if (!m->closed) {
        m->closed = true;
        auto it = manifestTree.find(m->basePath);
        if (it != manifestTree.end() && it->second == m) manifestTree.erase(it);
        if (!m->redirectKey.empty()) {
            auto r = redirectTree.find(m->redirectKey);
            if (r != redirectTree.end() && r->second == m) redirectTree.erase(r);
        }
    }
    if (m->client) {
        m->client->Shutdown();
        return;
    }
    if (m->writer || m->Loading()) return;
    if (m->closePosted) return;
    m->closePosted = true;
    if (m->markedForRemoval && m->AllPresent() && !stopping) {
        removals.push_back(m);
        SaveManifests();
        return;
    }
    service->Iomux()->SetExec(static_cast<UIoExecSubclass<AppProxyManifestClose>*>(m), nullptr);
}

void AppProxy::RemoveManifest(AppProxyManifest* m, bool check) {
    if (m->markedForRemoval) {
        ILOG(this, LOG_APP_PROXY, "AppProxyManifest(%s)::Remove", m->basePath.c_str());
        std::string folder = m->basePath;
        if (!folder.empty() && folder.back() == '/') folder.pop_back();
        if (auto name = CacheName(folder)) {
            std::string path = CachePath(*name);
            if (!path.empty()) FileSystem::RemoveDirectorySync(path.c_str());
        }
        ILOG(this, LOG_APP_PROXY, "AppProxyManifest(%s)::Removed", m->basePath.c_str());
    }
    delete m;
    if (check && stopping && manifests.empty()) StopCheck();
}

void AppProxyManifest::IoExec(AppProxyManifestClose*, void*) {
    proxy->RemoveManifest(this);
}

// ---- cacheables ---------------------------------------------------------------------------------

AppProxyCacheable* AppProxy::FindCacheable(const std::string& key) const {
    auto it = cacheables.find(key);
    return it == cacheables.end() ? nullptr : it->second.get();
}

bool AppProxy::AddCacheable(const std::string& key) {
    if (key.size() > KEY_MAX || cacheables.count(key)) return false;
    auto c = std::make_unique<AppProxyCacheable>(this, key);
    if (auto name = CacheName(key)) {
        std::string folder = CachePath(*name);
        if (!folder.empty()) {
            if (std::unique_ptr<IDirectory> dir{FileSystem::OpenDirectory(folder.c_str())}) {
                while (std::unique_ptr<IDirectoryEntry> e{dir->ReadNext()}) {
                    if (!e->IsFile()) continue;
                    std::string fileName = e->GetName();
                    size_t dot = fileName.rfind('.');
                    if (dot == std::string::npos || dot == 0) continue;
                    auto f = std::make_unique<AppProxyManifestFile>();
                    f->name = fileName.substr(0, dot);
                    f->type = appproxy::content_type_of(fileName);
                    f->present = true;
                    f->time = FileSystem::GetLastWriteTime((folder + "/" + fileName).c_str());
                    c->entries[f->name] = std::move(f);
                }
            }
        }
    }
    cacheables[key] = std::move(c);
    return true;
}

AppProxyManifestFile* AppProxy::CacheableEntry(AppProxyCacheable* c, const std::string& path, const std::string& query,
                                               const char* type) {
    size_t eq = query.find('=');
    if (eq == std::string::npos) return nullptr;
    size_t amp = query.find('&', eq + 1);
    if (amp == std::string::npos) return nullptr;
    std::string value = query.substr(eq + 1, amp - eq - 1);
    // the value becomes a file name in the cacheable's folder
    if (value.empty() || value.find('/') != std::string::npos || value == "." || value == ".." ||
        value.find('\0') != std::string::npos || !AppProxy::CacheName(value))
        return nullptr;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    AppProxyManifestFile* e = nullptr;
    auto it = c->entries.find(value);
    if (type) {
        if (it == c->entries.end()) {
            auto f = std::make_unique<AppProxyManifestFile>();
            f->name = value;
            f->type = type;
            f->time = now;
            e = f.get();
            c->entries[value] = std::move(f);
        } else {
            e = it->second.get();
            if (strcasecmp(e->type.c_str(), type) == 0 || !e->present) return nullptr;
            std::string old = path + "/" + value + "." + appproxy::extension_of(e->type);
            if (auto name = CacheName(old)) {
                std::string file = CachePath(*name);
                if (!file.empty()) FileSystem::RemoveFileSync(file.c_str());
            }
            e->present = false;
            e->type = type;
            e->time = now;
        }
    } else {
        if (it == c->entries.end()) return nullptr;
        e = it->second.get();
    }
    if (query.find("&no-cache") != std::string::npos) e->time = now - 86400;
    return e;
}

AppProxyCacheable::AppProxyCacheable(AppProxy* proxy, const std::string& key)
    : proxy(proxy), key(key), reuse(proxy->Owner()->Iomux(), this) {}

AppProxyCacheable::~AppProxyCacheable() = default;

void AppProxyCacheable::Request(AppProxyPassthrough* p, bool serveNow, bool fresh) {
    openRequests++;
    if (openRequests == 1 && !serveNow) {
        waiting = p;
        reuse.Start(proxy->Timings().reuseWaitMs);
        return;
    }
    if (waiting) {
        AppProxyPassthrough* w = waiting;
        waiting = nullptr;
        reuse.Cancel();
        w->ServeCacheable(true);
    }
    p->ServeCacheable(fresh);
}

void AppProxyCacheable::Leave(AppProxyPassthrough* p) {
    if (openRequests) openRequests--;
    if (waiting == p) {
        waiting = nullptr;
        reuse.Cancel();
    }
}

void AppProxyCacheable::TimerOnTimeout(AppProxyCacheableReuseTimer*) {
    if (!waiting) return;
    AppProxyPassthrough* w = waiting;
    waiting = nullptr;
    w->ServeCacheable(false);
}

// ---- retained connections -----------------------------------------------------------------------

AppProxySocketRetainer::AppProxySocketRetainer(AppProxy* proxy, bool tls, const std::string& target,
                                               const std::string& address, ISocket* socket)
    : tls(tls), target(target), address(address), proxy(proxy), socket(socket), expiry(proxy->Owner()->Iomux(), this) {
    socket->ReplaceUser(this);
    proxy->retained.push_back(this);
    expiry.Start(proxy->Timings().retainMs);
    // a server that closes the idle connection is noticed here, before a request is lost on it
    socket->Recv(std::malloc(1), 1, true);
}

AppProxySocketRetainer::~AppProxySocketRetainer() {
    delete socket;
}

ISocket* AppProxySocketRetainer::Take(USocket* user) {
    expiry.Cancel();
    ISocket* s = socket;
    socket = nullptr;
    s->ReplaceUser(user);
    return s;
}

void AppProxySocketRetainer::Close() {
    expiry.Cancel();
    if (socket && !closing) {
        closing = true;
        socket->Shutdown();
    }
}

void AppProxySocketRetainer::TimerOnTimeout(AppProxySocketRetainerExpiryTimer*) {
    Close();
}

void AppProxySocketRetainer::SocketShutdown(ISocket*, socket_shutdown_reason_t) {
    AppProxy* p = proxy;
    delete this;
    if (p->Stopping()) p->StopCheck();
}

void AppProxySocketRetainer::SocketRecvResult(ISocket*, void* buffer, size_t) {
    // bytes nobody asked for: the connection is out of step
    std::free(buffer);
    Close();
}

void AppProxySocketRetainer::SocketRecvCanceled(ISocket*, void* buffer) {
    std::free(buffer);
}

// ---- restoring manifests ------------------------------------------------------------------------

TaskReadManifests::~TaskReadManifests() = default;

void TaskReadManifests::Start(UTask* u) {
    user = u;
    Next();
}

void TaskReadManifests::Next() {
    while (!queue.empty()) {
        current = queue.front();
        queue.pop_front();
        if (appproxy::page_name(current)) {
            auto name = AppProxy::CacheName(current);
            if (!name) continue;
            read = std::make_unique<TaskFileRead>(proxy, proxy->CacheFolder().c_str(), name->c_str(), 10000, true);
            read->Start(this);
            return;
        }
        AppProxyManifest* m = proxy->FindManifest(current);
        if (!m) m = proxy->NewManifest(current);
        m->Load(current, "", "", nullptr, 0, true, false, "", "");
    }
    user->TaskComplete(this);
}

void TaskReadManifests::TaskComplete(ITask*) {
    ILOG(proxy, LOG_APP_PROXY, "Manifest(%s) present", current.c_str());
    std::string page(reinterpret_cast<const char*>(read->Data()), read->Length());
    read.reset();
    AppProxyManifest* m = proxy->FindManifest(current);
    if (!m) m = proxy->NewManifest(current);
    m->Load(current, "", "", page.data(), page.size(), true, false, "", "");
    Next();
}

// A page that is gone costs only its own manifest: the entries after it are restored.
void TaskReadManifests::TaskFailed(ITask*) {
    ILOG(proxy, LOG_APP_PROXY, "Manifest(%s) missing", current.c_str());
    read.reset();
    Next();
}

// The cache of the app proxy: answers served from disk, server answers stored, and the manifests
// that name the files of an application folder and load them.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "client/appplatform/appproxy.h"
#include "client/core/debug.h"
#include "client/core/file.h"
#include "client/core/path.h"
#include "client/core/str.h"
#include "client/webserver/webserver_message.h"

namespace {

// A block with its chunk line fills one plug-in message: fewer reads, hand-overs and sends.
constexpr uint32_t CACHE_BLOCK = WS_MAX_DATA_SIZE - 63;
constexpr size_t PAGE_LOOK = 10000;
constexpr size_t NAME_MAX_BYTES = 2047;

std::string url_decoded(const std::string& text) {
    std::string out(text.size() + 1, '\0');
    size_t n = str::url_decode(text.c_str(), out.data(), out.size());
    out.resize(n);
    return out;
}

int64_t now_seconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

// ---- serving from disk --------------------------------------------------------------------------

void AppProxyPassthrough::StartCacheRead(const std::string& name) {
    readTask = std::make_unique<TaskFileRead>(proxy, proxy->CacheFolder().c_str(), name.c_str(), CACHE_BLOCK, false);
    readStarted = readRequested = blockHeld = readDone = readAnswered = false;
    if (!browserSends) {
        readStarted = true;
        readTask->Start(this);
    }
}

// Sends to the browser are done: the read goes on.
void AppProxyPassthrough::CacheBlock() {
    if (!readStarted) {
        readStarted = true;
        readTask->Start(this);
        return;
    }
    if (blockHeld) {
        blockHeld = false;
        SendCacheBlock();
        return;
    }
    if (!readRequested) return;
    readRequested = false;
    if (responseComplete || !browser || browserClosed) {
        readDone = true;
        readTask->Read(0, true);
    } else {
        readTask->Read(CACHE_BLOCK, false);
    }
}

void AppProxyPassthrough::TaskProgress(ITask* task, unsigned) {
    if (writeTask && task == writeTask.get()) {
        writeBusy = false;
        StoreNext();
        return;
    }
    if (!readTask || task != readTask.get()) return;
    if (!browser || browserClosed) {
        readDone = true;
        readTask->Read(0, true);
        return;
    }
    if (browserSends) {
        blockHeld = true;
        return;
    }
    SendCacheBlock();
}

void AppProxyPassthrough::SendCacheBlock() {
    const uint8_t* data = readTask->Data();
    uint32_t n = readTask->Length();
    std::string out;
    if (!readAnswered) {
        readAnswered = true;
        responseStarted = true;
        const AppProxyManifestFile* f = file ? file : entry;
        std::string type = f && !f->type.empty() ? f->type : appproxy::content_type_of(t.path);
        std::string encoding = f ? f->encoding : std::string();
        bool gzipData = n >= 2 && data[0] == 0x1F && data[1] == 0x8B;
        if (!encoding.empty() && (gzipData || encoding != "gzip")) {
            out = "HTTP/1.1 200 OK\r\nCache-Control: max-age=60\r\nContent-type: " + type +
                  "\r\nContent-Encoding: " + encoding + "\r\nTransfer-Encoding: chunked\r\n";
        } else {
            const char* cache = appproxy::header_is(type, "text/html") ? "no-cache, no-store" : "max-age=60";
            out = std::string("HTTP/1.1 200 OK\r\nCache-Control: ") + cache + "\r\nContent-type: " + type +
                  "\r\nTransfer-Encoding: chunked\r\n";
        }
    }
    if (n) {
        char size[24];
        std::snprintf(size, sizeof(size), "\r\n%x\r\n", static_cast<unsigned>(n));
        out += size;
        out.append(reinterpret_cast<const char*>(data), n);
    }
    if (n < CACHE_BLOCK) {
        out += "\r\n0\r\n\r\n";
        responseComplete = true;
        ILOG(proxy, LOG_APP_PROXY, "200done(%s)", Name().c_str());
    }
    SendBrowser(out.data(), out.size());
    if (responseComplete || !browser || browserClosed) {
        readRequested = true; // the task's end follows once the sends are done
        // the close goes out after the last send's result: the connection is free for the next
        // request without waiting for the task
        if (responseComplete) CloseBrowser();
        return;
    }
    // Two blocks in flight: this one going out, the next being read.
    readTask->Read(CACHE_BLOCK, false);
}

void AppProxyPassthrough::TaskComplete(ITask* task) {
    if (writeTask && task == writeTask.get()) {
        StoreDone(true);
        return;
    }
    if (!readTask || task != readTask.get()) return;
    readTask.reset();
    if (file && file->readers) file->readers--;
    if (entry && entry->readers) entry->readers--;
    if (manifest && manifest->closed) proxy->CloseManifest(manifest);
    if (browser && !browserClosed && !browserSends) {
        if (responseComplete)
            CloseBrowser();
        else
            CancelStream();
    }
    TryDelete();
}

void AppProxyPassthrough::TaskFailed(ITask* task) {
    if (writeTask && task == writeTask.get()) {
        StoreDone(false);
        return;
    }
    if (!readTask || task != readTask.get()) return;
    readTask.reset();
    if (file && file->readers) file->readers--;
    if (entry && entry->readers) entry->readers--;
    if (manifest && manifest->closed) proxy->CloseManifest(manifest);
    if (browser && !browserClosed) {
        if (!readAnswered) {
            ILOG(proxy, LOG_APP_PROXY, "Cached(%s) unavailable", Name().c_str());
            // the server's answer goes to the browser and, when it fits, into the cache again
            responseStarted = false;
            manifest = nullptr;
            file = nullptr;
            Forward();
        } else if (!responseComplete) {
            CancelStream();
        }
    }
    TryDelete();
}

// ---- storing server answers ---------------------------------------------------------------------

void AppProxyPassthrough::SinkDecide() {
    bodyDecided = true;
    if (!t.get || websocket || wsAccepted) return;
    if (status == 307 && !location.empty()) {
        std::string path = t.path;
        if (!appproxy::ends_with_nocase(path, ".png") || !contentEncoding.empty() ||
            !(contentType.empty() || appproxy::header_is(contentType, "image/png")))
            return;
        size_t slash = path.rfind('/');
        std::string folder = path.substr(0, slash + 1);
        std::string fileName = path.substr(slash + 1);
        // the location as a request path below the proxy
        std::string target;
        std::string_view loc = location;
        bool absolute = false;
        for (const char* scheme : {"http://", "https://"}) {
            size_t n = std::strlen(scheme);
            if (loc.substr(0, n) == scheme && loc.substr(n, browserHost.size()) == browserHost &&
                loc.substr(n + browserHost.size(), 1) == "/") {
                target = std::string(loc.substr(n + browserHost.size() + 1));
                absolute = true;
            }
        }
        if (!absolute) {
            if (loc.substr(0, 7) == "http://" || loc.substr(0, 8) == "https://" || loc.substr(0, 1) == "/") return;
            std::string base = folder;
            while (loc.substr(0, 3) == "../") {
                loc.remove_prefix(3);
                if (base.empty()) return;
                base.pop_back();
                size_t up = base.rfind('/');
                base = up == std::string::npos ? std::string() : base.substr(0, up + 1);
            }
            if (loc.substr(0, 2) == "./") loc.remove_prefix(2);
            target = base + std::string(loc);
        }
        size_t q = target.find('?');
        if (q != std::string::npos) target.resize(q);
        // the same file in a subfolder of the request's folder whose name begins with a digit
        if (target.size() <= folder.size() || target.compare(0, folder.size(), folder) != 0) return;
        std::string_view rest = std::string_view(target).substr(folder.size());
        size_t seg = rest.find('/');
        if (seg == std::string_view::npos || seg == 0 || rest[0] < '0' || rest[0] > '9') return;
        if (rest.substr(seg + 1) != fileName) return;
        std::string newPath = folder + std::string(rest);
        if (!AppProxy::CacheName(newPath)) return;
        std::string serverDir = "/" + newPath.substr(t.serverOffset + t.server.size() + 1);
        serverDir.resize(serverDir.rfind('/') + 1);
        AppProxyManifest* m = proxy->FindManifest(newPath);
        if (!m) {
            m = proxy->NewManifest(newPath);
            m->Load(newPath, "", "", nullptr, 0, false, tls, t.target, serverDir);
        } else if (!m->pageBased && !m->Find(fileName)) {
            m->AddFile(fileName, "", "");
        }
        return;
    }
    if (status != 200) return;
    if (t.page) {
        pageCollect = true;
        return;
    }
    SinkStore();
}

// Step two and four of storing: a missing file of a manifest, or a cacheable entry.
void AppProxyPassthrough::SinkStore() {
    if (AppProxyManifest* m = proxy->FindManifest(t.path)) {
        AppProxyManifestFile* f = m->Find(t.path.substr(m->basePath.size()));
        if (f && !f->loading && !f->present) {
            manifest = m;
            file = f;
            f->loading = true;
            StartStore(t.path);
            return;
        }
    }
    if (t.query.empty() || !contentEncoding.empty() || contentType.empty()) return;
    AppProxyCacheable* c = proxy->FindCacheable(t.path);
    if (!c) return;
    AppProxyManifestFile* e = proxy->CacheableEntry(c, t.path, t.query, contentType.c_str());
    if (!e || e->loading || e->present) return;
    e->loading = true;
    cacheable = c;
    entry = e;
    StartStore(t.path + "/" + e->name + "." + appproxy::extension_of(e->type));
}

void AppProxyPassthrough::PageDecide(bool ended) {
    pageCollect = false;
    if (appproxy::page_has_marker(std::string_view(pageCopy).substr(0, PAGE_LOOK))) {
        std::string page = pageCopy.substr(0, PAGE_LOOK);
        AppProxyManifest* m = proxy->FindManifest(t.path);
        if (m && m->pageBased) {
            bool complete = m->AllPresent();
            m->Load(t.path, contentEncoding, contentType, page.data(), page.size(), false, tls, t.target,
                    t.serverDirectory);
            if (complete) proxy->SaveManifests();
        } else {
            if (m) proxy->CloseManifest(m);
            m = proxy->NewManifest(t.path);
            m->Load(t.path, contentEncoding, contentType, page.data(), page.size(), false, tls, t.target,
                    t.serverDirectory);
        }
    }
    SinkStore();
    std::string collected;
    collected.swap(pageCopy);
    if (writeTask && !collected.empty()) {
        writeQueue.push_back(std::move(collected));
        StoreNext();
    }
    (void)ended;
}

void AppProxyPassthrough::SinkData(const char* data, size_t length) {
    if (!bodyDecided) return;
    if (pageCollect) {
        pageCopy.append(data, length);
        if (pageCopy.size() >= PAGE_LOOK || appproxy::page_has_marker(std::string_view(pageCopy).substr(0, PAGE_LOOK)))
            PageDecide(false);
        return;
    }
    if (!writeTask || writeEndQueued) return;
    writeQueue.emplace_back(data, length);
    StoreNext();
}

void AppProxyPassthrough::SinkEnd(bool complete) {
    if (pageCollect) {
        if (!complete) {
            pageCollect = false;
            pageCopy.clear();
            return;
        }
        PageDecide(true);
    }
    if (!writeTask || writeEndQueued) return;
    storeComplete = complete;
    writeEndQueued = true;
    StoreNext();
}

void AppProxyPassthrough::StartStore(const std::string& name) {
    auto cacheName = AppProxy::CacheName(name);
    if (!cacheName || proxy->Stopping()) {
        StoreDone(false);
        return;
    }
    writeTask = std::make_unique<TaskFileWrite>(proxy, proxy->CacheFolder().c_str(), cacheName->c_str(), false);
    writeBusy = true; // until the writer asks for data
    writeEndQueued = false;
    endSent = false;
    storeComplete = false;
    writeTask->Start(this);
}

void AppProxyPassthrough::StoreNext() {
    if (!writeTask || writeBusy) return;
    if (!writeQueue.empty()) {
        std::string& part = writeQueue.front();
        writeBusy = true;
        writeTask->Write(part.data(), static_cast<uint32_t>(part.size()), false);
        writeQueue.pop_front();
        return;
    }
    if (writeEndQueued && !endSent) {
        endSent = true;
        writeBusy = true;
        writeTask->Write(nullptr, 0, true);
    }
}

void AppProxyPassthrough::StoreDone(bool ok) {
    bool complete = ok && storeComplete;
    writeTask.reset();
    writeQueue.clear();
    if (manifest && file) {
        if (complete)
            manifest->FileLoaded(file);
        else
            manifest->FileFailed(file);
    } else if (entry) {
        entry->loading = false;
        if (complete) {
            entry->present = true;
            entry->time = now_seconds();
        }
    }
    TryDelete();
}

// ---- manifests ----------------------------------------------------------------------------------

AppProxyManifest::AppProxyManifest(AppProxy* proxy, const std::string& path)
    : proxy(proxy), startTimer(proxy->Owner()->Iomux(), this) {
    basePath = path.substr(0, path.rfind('/') + 1);
    std::string folder = basePath.empty() ? std::string() : basePath.substr(0, basePath.size() - 1);
    size_t up = folder.rfind('/');
    std::string last = up == std::string::npos ? folder : folder.substr(up + 1);
    if (!last.empty() && last[0] >= '0' && last[0] <= '9' && up != std::string::npos) {
        redirectKey = folder.substr(0, up + 1);
        auto it = proxy->redirectTree.find(redirectKey);
        if (it != proxy->redirectTree.end()) {
            ILOG(proxy, LOG_APP_PROXY, "Manifest(%s) new redirect", path.c_str());
            AppProxyManifest* old = it->second;
            old->markedForRemoval = true;
            proxy->CloseManifest(old);
        }
        proxy->redirectTree[redirectKey] = this;
    }
    ILOG(proxy, LOG_APP_PROXY, "Manifest(%s) host=%s", path.c_str(), host.c_str());
}

AppProxyManifest::~AppProxyManifest() {
    if (!closed) {
        auto it = proxy->manifestTree.find(basePath);
        if (it != proxy->manifestTree.end() && it->second == this) proxy->manifestTree.erase(it);
        auto r = proxy->redirectTree.find(redirectKey);
        if (!redirectKey.empty() && r != proxy->redirectTree.end() && r->second == this) proxy->redirectTree.erase(r);
    }
}

AppProxyManifestFile* AppProxyManifest::Find(const std::string& name) const {
    auto it = files.find(name);
    return it == files.end() ? nullptr : it->second.get();
}

AppProxyManifestFile* AppProxyManifest::AddFile(const std::string& name, const std::string& encoding,
                                                const std::string& type) {
    if (name.empty() || name.size() > NAME_MAX_BYTES || files.count(name)) return nullptr;
    // names come from the server's page: each must stay a file below the folder ("page..v2.htm" does)
    if (!path_name_acceptable(name) || !AppProxy::CacheName(basePath + name)) return nullptr;
    auto f = std::make_unique<AppProxyManifestFile>();
    f->name = name;
    f->encoding = encoding;
    f->type = type;
    f->time = now_seconds();
    AppProxyManifestFile* raw = f.get();
    files[name] = std::move(f);
    order.push_front(raw);
    return raw;
}

bool AppProxyManifest::AllPresent() const {
    for (const auto& [name, f] : files)
        if (!f->present) return false;
    return true;
}

bool AppProxyManifest::Loading() const {
    for (const auto& [name, f] : files)
        if (f->loading || f->readers) return true;
    return false;
}

void AppProxyManifest::Load(const std::string& path, const std::string& encoding, const std::string& type,
                            const char* page, size_t pageLength, bool present, bool tlsToServer,
                            const std::string& hostName, const std::string& directory) {
    host = hostName;
    serverDirectory = directory;
    tls = tlsToServer;
    bool known = false;
    for (const std::string& s : startFiles) known = known || s == path;
    if (!known) startFiles.push_back(path);
    pageBased = page != nullptr;
    if (path.size() >= basePath.size())
        if (AppProxyManifestFile* f = AddFile(path.substr(basePath.size()), encoding, type)) f->present = present;
    if (page) {
        if (!present && !loadingFile) startTimer.Start(proxy->Timings().manifestStartMs);
        std::vector<appproxy::ManifestEntry> entries;
        if (!appproxy::manifest_files(std::string_view(page, pageLength), &entries)) return;
        for (const appproxy::ManifestEntry& e : entries)
            if (AppProxyManifestFile* f = AddFile(e.name, e.encoding, e.type)) f->present = present;
        return;
    }
    auto folderName = AppProxy::CacheName(basePath);
    if (!folderName) return;
    std::string folder = proxy->CachePath(*folderName);
    if (folder.empty()) return;
    std::unique_ptr<IDirectory> dir{FileSystem::OpenDirectory(folder.c_str())};
    if (!dir) return;
    while (std::unique_ptr<IDirectoryEntry> e{dir->ReadNext()}) {
        if (!e->IsFile()) continue;
        std::string name = e->GetName();
        if (!appproxy::ends_with_nocase(name, ".png")) continue;
        for (char& c : name)
            if (c == '!') c = ':';
        if (AppProxyManifestFile* f = AddFile(name, "", "")) f->present = true;
    }
}

void AppProxyManifest::BeginFile(AppProxyManifestFile* f) {
    f->loading = true;
    order.push_back(f);
}

void AppProxyManifest::FileLoaded(AppProxyManifestFile* f) {
    f->loading = false;
    f->present = true;
    f->time = now_seconds();
    order.push_back(f);
    if (AllPresent()) {
        ILOG(proxy, LOG_APP_PROXY, "Manifest(%s) complete", basePath.c_str());
        proxy->SaveManifests();
    }
    if (closed) proxy->CloseManifest(this);
}

void AppProxyManifest::FileFailed(AppProxyManifestFile* f) {
    f->loading = false;
    f->present = false;
    order.push_front(f);
    if (closed) {
        proxy->CloseManifest(this);
        return;
    }
    // a file a request failed to store is fetched by the manifest itself
    if (!client && !loadingFile && !startTimer.IsRunning() && !host.empty())
        startTimer.Start(proxy->Timings().manifestStartMs);
}

void AppProxyManifest::TimerOnTimeout(AppProxyManifestStartTimer*) {
    LoadNext();
}

void AppProxyManifest::LoadNext() {
    if (loadingFile) {
        AppProxyManifestFile* f = loadingFile;
        loadingFile = nullptr;
        if (received) {
            FileLoaded(f);
        } else {
            FileFailed(f);
            if (!closed) startTimer.Start(proxy->Timings().manifestRetryMs);
            if (client) client->Shutdown();
            return;
        }
    }
    if (closed) {
        proxy->CloseManifest(this);
        return;
    }
    AppProxyManifestFile* next = nullptr;
    for (AppProxyManifestFile* f = order.front(); f; f = f->goNext())
        if (!f->present && !f->loading) {
            next = f;
            break;
        }
    if (!next || host.empty() || proxy->Stopping()) {
        if (client) client->Shutdown();
        return;
    }
    BeginFile(next);
    loadingFile = next;
    received = false;
    clientFailed = false;
    endWritten = false;
    if (client) {
        ILOG(proxy, LOG_APP_PROXY, "Manifest(%s) loadFile %s%s", startFiles.empty() ? "" : startFiles.front().c_str(),
             serverDirectory.c_str(), next->name.c_str());
        RequestFile();
        return;
    }
    std::string url = std::string("http") + (tls ? "s" : "") + "://" + url_decoded(host) + serverDirectory + next->name;
    ILOG(proxy, LOG_APP_PROXY, "Manifest load(%s)", url.c_str());
    AppProxyService* s = proxy->Owner();
    client.reset(IHTTPClient::Create(s->Iomux(), s->Tcp(), s->Tls(), this, proxy));
    client->Connect(url.c_str(), nullptr, nullptr, HTTP_AUTH_ALL);
}

void AppProxyManifest::RequestFile() {
    client->SetRequestType(HTTP_CLIENT_GET, (serverDirectory + loadingFile->name).c_str(), 0,
                           "text/xml; charset=utf-8");
    client->Send(nullptr, 0, false);
}

void AppProxyManifest::HTTPClientConnectComplete(IHTTPClient*) {
    if (loadingFile) RequestFile();
}

void AppProxyManifest::HTTPClientRequestComplete(IHTTPClient* c) {
    if (c->GetHTTPResult() != HTTP_RESULT_OK || c->GetResponseCode() / 100 != 2) {
        clientFailed = true;
        ReceiveNext();
        return;
    }
    auto name = AppProxy::CacheName(basePath + (loadingFile ? loadingFile->name : std::string()));
    if (!loadingFile || !name) {
        clientFailed = true;
        ReceiveNext();
        return;
    }
    writer = std::make_unique<TaskFileWrite>(proxy, proxy->CacheFolder().c_str(), name->c_str(), false);
    writeBusy = true;
    writer->Start(this);
}

void AppProxyManifest::ReceiveNext() {
    if (client) client->Recv(std::malloc(2000), 2000, true);
}

void AppProxyManifest::HTTPClientRecvResult(IHTTPClient*, void* buffer, size_t length, bool last) {
    if (clientFailed) {
        std::free(buffer);
        if (last)
            LoadNext();
        else
            ReceiveNext();
        return;
    }
    received = last;
    if (!writer) {
        std::free(buffer);
        return;
    }
    writeBusy = true;
    if (last) endWritten = true;
    writer->WriteNoCopy(buffer, static_cast<uint32_t>(length), last);
}

void AppProxyManifest::HTTPClientRecvCanceled(IHTTPClient*, void* buffer) {
    std::free(buffer);
}

void AppProxyManifest::TaskProgress(ITask*, unsigned) {
    writeBusy = false;
    if (!client || received) {
        if (!endWritten) {
            endWritten = true;
            writeBusy = true;
            writer->Write(nullptr, 0, true);
        }
        return;
    }
    if (!closed) ReceiveNext();
}

void AppProxyManifest::TaskComplete(ITask*) {
    writer.reset();
    writeBusy = false;
    if (received) {
        LoadNext();
        return;
    }
    if (client)
        client->Shutdown();
    else
        LoadNext();
}

void AppProxyManifest::TaskFailed(ITask*) {
    writer.reset();
    writeBusy = false;
    received = false;
    if (client)
        client->Shutdown();
    else
        LoadNext();
}

void AppProxyManifest::HTTPClientShutdown(IHTTPClient*, uint32_t) {
    client.reset();
    if (writer) {
        if (!endWritten && !writeBusy) {
            endWritten = true;
            writeBusy = true;
            writer->Write(nullptr, 0, true);
        }
        return;
    }
    LoadNext();
}

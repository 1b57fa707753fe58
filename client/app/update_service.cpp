#include "client/app/update_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/app/launcher_api.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/language.h"
#include "client/core/version.h"
#include "client/service/uriparser.h"

namespace {

// Texts of the notifications (the localized table holds English only so far).
constexpr const char* TITLE = "quorvalinde tabulo: update available";
constexpr const char* TEXT = "A new update to version $1 is available.";
constexpr const char* ACCEPT = "Update";
constexpr const char* REJECT = "Later";
constexpr const char* FAILURE_TEXT = "The update of tabulo couldn't be started. Please contact your administrator.";
// The download's temporary name beside the package.
constexpr const char* PARTIAL_SUFFIX = ".download";

std::optional<std::string> text_copy(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

bool decimal(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

unsigned long build_number(const char* text) {
    return text ? std::strtoul(text, nullptr, 10) : 0;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The path and query of an address for the request line.
std::string resource_of(const std::string& address) {
    URIParser uri;
    if (!uri.Parse(address.c_str())) return "/";
    std::vector<char> out(address.size() + 2);
    uri.Compose(out.data(), out.size(), URI_PART_PATH | URI_PART_FILE | URI_PART_QUERY);
    std::string resource = out.data();
    if (resource.empty() || resource[0] != '/') resource.insert(0, "/");
    return resource;
}

} // namespace

std::optional<std::string> update_install_folder(char* text, const char* productKey, bool* validJson) {
    if (validJson) *validJson = false;
    if (!text || !productKey) return std::nullopt;
    auto json = std::make_unique<json_io>(text);
    if (!json->read() || json->item_count() == 0 || json->item(0).type != JSON_TYPE_OBJECT) return std::nullopt;
    if (validJson) *validJson = true;
    uint16_t software = json->get_array(0, "software");
    if (software == JSON_ID_NONE) return std::nullopt;
    uint16_t cursor = 0;
    for (uint16_t element = json->get_next_object(software, cursor); element != JSON_ID_NONE;
         element = json->get_next_object(software, cursor)) {
        const char* id = json->get_string(element, "id");
        const char* folder = json->get_string(element, "folder");
        if (id && folder && !std::strcmp(id, productKey)) return std::string(folder);
    }
    return std::nullopt;
}

// ---- the service -------------------------------------------------------------------------------------

UpdateServiceHandlerService::UpdateServiceHandlerService(IIoMux* iomux, ISocketProvider* localProvider,
                                                         AppServiceStartArgs* args, const Settings& s)
    : AppService(iomux, localProvider, args), launcher(s.launcher), notifications(s.notifications),
      tcpProvider(s.tcpProvider), tlsProvider(s.tlsProvider), dns(s.dns),
      nativeRelayAddress(s.nativeRelayAddress ? s.nativeRelayAddress : ""), password(s.password ? s.password : ""),
      productKey(s.productKey ? s.productKey : ""), installFileName(s.installFileName ? s.installFileName : ""),
      localPath(s.localPath && *s.localPath ? text_copy(s.localPath) : std::nullopt),
      downloadedBuild(s.downloadedBuild && *s.downloadedBuild ? text_copy(s.downloadedBuild) : std::nullopt) {}

UpdateServiceHandlerService::~UpdateServiceHandlerService() = default;

AppInstance* UpdateServiceHandlerService::CreateInstance(AppStartInfo& info) {
    handler = new UpdateServiceHandler(this, info);
    return handler;
}

// ---- the client API consumer ---------------------------------------------------------------------------

UpdateServiceClientApi::UpdateServiceClientApi(ApiWebsocketClient* client, UpdateServiceHandler* handler)
    : ApiConsumer(client, "com.quorvalinde.client"), handler(handler) {}

void UpdateServiceClientApi::Close() {
    if (handler) handler->ClientApiClosed();
    handler = nullptr;
    ApiConsumer::Close();
}

void UpdateServiceClientApi::ApiConsumerUpdate(json_io& json, uint16_t api) {
    if (!handler) return;
    char text[4096];
    char* out = text;
    if (!json.write(api, out, text + sizeof(text))) std::strcpy(text, "...");
    handler->Log()->LogWrite("UpdateServiceClientApi::ApiConsumerUpdate %s", text);
    uint16_t own = api == JSON_ID_NONE ? JSON_ID_NONE : json.get_object(api, "@client");
    uint16_t model = own == JSON_ID_NONE ? JSON_ID_NONE : json.get_object(own, "model");
    uint16_t user = model == JSON_ID_NONE ? JSON_ID_NONE : json.get_object(model, "user");
    const char* sip = user == JSON_ID_NONE ? nullptr : json.get_string(user, "sip");
    if (!sip || !*sip) {
        seen = false;
        return;
    }
    seen = true;
    if (const char* lang = json.get_string(model, "lang")) handler->SetLanguage(Language::GetLanguageIndex(lang));
    const char* store = json.get_string(model, "appStoreUrl");
    const char* build = json.get_string(model, "launcherUpdateBuild");
    if (!store || !*store || !build || !*build) return;
    if (storeUrl && launcherBuild && *storeUrl == store && *launcherBuild == build) return;
    storeUrl = store;
    launcherBuild = build;
    handler->ClientApiUpdate(build, store);
}

// ---- the handler ---------------------------------------------------------------------------------------

UpdateServiceHandler::UpdateServiceHandler(UpdateServiceHandlerService* service, AppStartInfo& info)
    : AppInstance(service, &info, true),
      ApiWebsocketClient(service->iomux, service->localProvider, service->tcpProvider, service->tlsProvider,
                         service->dns, static_cast<AppInstance*>(this), service->nativeRelayAddress.c_str(),
                         service->password.c_str(), "UpdateServiceHandler",
                         service->localPath ? service->localPath->c_str() : nullptr),
      service(service), workingPath(info.workingPath ? info.workingPath : ""), runningBuild(CLIENT_BUILD),
      retryTimer(service->iomux, static_cast<UTimerSubclass<UpdateServiceHandlerRetry>*>(this)),
      askAgainTimer(service->iomux, static_cast<UTimerSubclass<UpdateServiceHandlerAskAgain>*>(this)) {
    logFlags = service->logFlags | info.logFlags;
    if (!workingPath.empty() && workingPath.back() != '/') workingPath += "/";
    runningBuildNumber = build_number(runningBuild.c_str());
    clientApi = new UpdateServiceClientApi(this, this); // the bus owns it
    if (service->downloadedBuild) {
        const std::string& build = *service->downloadedBuild;
        if (file_exists(PackagePath()) &&
            (!decimal(runningBuild) || runningBuildNumber < build_number(build.c_str()))) {
            downloadedBuild = build;
        } else {
            ::unlink(PackagePath().c_str());
            SetDownloadedBuild(std::nullopt);
        }
    }
}

UpdateServiceHandler::~UpdateServiceHandler() {
    if (httpClient) LogWrite("UpdateServiceHandler::~UpdateServiceHandler httpClient not null");
    if (jsonHttpClient) LogWrite("UpdateServiceHandler::~UpdateServiceHandler jsonHttpClient not null");
    if (clientApi) LogWrite("UpdateServiceHandler::~UpdateServiceHandler clientApi not null");
    if (service->handler == this) service->handler = nullptr;
}

void UpdateServiceHandler::SetDownloadedBuild(const std::optional<std::string>& build) {
    if (service->launcher) service->launcher->LauncherApiSetDownloadedBuild(build ? build->c_str() : nullptr);
}

void UpdateServiceHandler::ClientApiUpdate(const char* build, const char* storeUrl) {
    CheckUpdate(build, storeUrl);
}

void UpdateServiceHandler::ClientApiClosed() {
    clientApi = nullptr;
}

void UpdateServiceHandler::CheckUpdate(const char* build, const char* storeUrl) {
    if (stopping || updateStarted || !build || !storeUrl) return;
    unsigned long number = build_number(build);
    if (number < runningBuildNumber) {
        LogWrite("UpdateServiceHandler::CheckUpdate can't downgrade to a lower build (from %lu to %lu)",
                 runningBuildNumber, number);
        return;
    }
    if (decimal(runningBuild) && runningBuild != build && !(downloadedBuild && *downloadedBuild == build) &&
        !(fetchingBuild && *fetchingBuild == build)) {
        CancelUpdate(0);
        LogWrite("UpdateServiceHandler::CheckUpdate current build %s != new build %s, downloading json from %s",
                 runningBuild.c_str(), build, storeUrl);
        fetchingBuild = build;
        downloadBase = storeUrl;
        if (downloadBase->empty() || downloadBase->back() != '/') *downloadBase += "/";
        if (jsonHttpClient || httpClient) {
            // the running download ends first; its close starts the list anew
            restartDownload = true;
            if (jsonHttpClient) jsonHttpClient->Close();
            if (httpClient) httpClient->Close();
            return;
        }
        StartDownload();
        return;
    }
    if (downloadedBuild && !updateNotified) {
        updateNotified = true;
        failures = 0;
        PostNotification();
    }
}

void UpdateServiceHandler::StartDownload() {
    restartDownload = false;
    if (!downloadBase) return;
    std::string address = *downloadBase + "software.json";
    LogWrite("UpdateServiceHandler::StartDownload %s", address.c_str());
    jsonHttpClient = std::make_unique<UpdateServiceJsonHttpClient>(this, address);
}

bool UpdateServiceHandler::DownloadClosedEndsHere() {
    if (stopping) {
        TryStop();
        return true;
    }
    if (updateStarted) return true;
    if (restartDownload) {
        startPending = true; // once the closed client has gone
        return true;
    }
    return false;
}

void UpdateServiceHandler::UpdateServiceJsonHttpClientClosed(UpdateServiceJsonHttpClient* client) {
    if (client != jsonHttpClient.get()) return;
    Retire(std::move(jsonHttpClient));
    if (DownloadClosedEndsHere()) return;
    LogWrite("UpdateServiceHandler::UpdateServiceJsonHttpClientClosed software.json downloaded");
    bool validJson = false;
    std::optional<std::string> folder;
    if (client->Complete()) folder = update_install_folder(client->Body(), service->productKey.c_str(), &validJson);
    if (!validJson) {
        LogWrite("UpdateServiceHandler::UpdateServiceJsonHttpClientClosed decoding of software.json failed");
        CancelUpdate(REASON_FAILED);
        return;
    }
    if (!folder || !fetchingBuild) {
        LogWrite("UpdateServiceHandler::UpdateServiceJsonHttpClientClosed InstallFile not found in software.json");
        CancelUpdate(REASON_FAILED);
        return;
    }
    StartPackageDownload(*folder);
}

void UpdateServiceHandler::StartPackageDownload(const std::string& folder) {
    std::string address = *downloadBase + *fetchingBuild + "/" + folder + "/" + service->installFileName;
    LogWrite("UpdateServiceHandler::UpdateServiceJsonHttpClientClosed downloading %s", address.c_str());
    httpClient = std::make_unique<UpdateServiceHttpClient>(this, address);
}

void UpdateServiceHandler::UpdateServiceHttpClientClosed(UpdateServiceHttpClient* client) {
    if (client != httpClient.get()) return;
    Retire(std::move(httpClient));
    if (DownloadClosedEndsHere()) return;
    if (client->Succeeded() && fetchingBuild) {
        downloadedBuild = fetchingBuild;
        fetchingBuild.reset();
        SetDownloadedBuild(downloadedBuild);
        LogWrite("UpdateServiceHandler::UpdateServiceHttpClientClosed update downloaded, triggering notification");
        updateNotified = true;
        failures = 0;
        PostNotification();
        return;
    }
    CancelUpdate(REASON_FAILED);
    LogWrite("UpdateServiceHandler::UpdateServiceHttpClientClosed InstallFile download failed");
}

void UpdateServiceHandler::PostNotification() {
    if (!service->notifications || !downloadedBuild) return;
    char text[256];
    Language::ReplaceArgs(TEXT, text, sizeof(text), LANG_ARG_TEXT, downloadedBuild->c_str());
    service->notifications->AddNotification(NOTIFICATION_KEY, 0, TITLE, text, nullptr, nullptr, "*", nullptr, ACCEPT,
                                            REJECT, nullptr, nullptr, this);
}

void UpdateServiceHandler::NotificationAction(const char* key, int action, const char*) {
    if (!key || std::strcmp(key, NOTIFICATION_KEY) != 0) return;
    if (action == 1) StartUpdate();
}

void UpdateServiceHandler::StartUpdate() {
    if (stopping || updateStarted || !updateNotified) {
        LogWrite("UpdateServiceHandler::StartUpdate ignored, stopping:%s updateStarted:%s updateNotified:%s",
                 stopping ? "true" : "false", updateStarted ? "true" : "false", updateNotified ? "true" : "false");
        return;
    }
    std::string package = PackagePath();
    LogWrite("UpdateServiceHandler::StartUpdate sending InstallFile (%s) to update service windows:%d socket:%p",
             package.c_str(), 0, static_cast<void*>(nullptr));
    if (file_exists(package)) {
        updateStarted = true;
        if (service->launcher) service->launcher->LauncherApiSoftwareUpdate();
        return;
    }
    CancelUpdate(REASON_FAILED);
}

void UpdateServiceHandler::CancelUpdate(int reason) {
    LogWrite("UpdateServiceHandler::CancelUpdate update canceled");
    if (downloadedBuild) ::unlink(PackagePath().c_str());
    updateNotified = false;
    fetchingBuild.reset();
    downloadedBuild.reset();
    downloadBase.reset();
    SetDownloadedBuild(std::nullopt);
    if (askAgainTimer.IsRunning()) {
        if (service->notifications) service->notifications->RemoveNotification(NOTIFICATION_KEY);
        askAgainTimer.Cancel();
    }
    if (!reason) return;
    if (failures++ >= 3 && service->notifications)
        service->notifications->AddNotification(NOTIFICATION_KEY, 0, nullptr, FAILURE_TEXT, nullptr, nullptr, "*",
                                                nullptr, nullptr, nullptr, nullptr, nullptr, this);
    retryTimer.Start(RETRY_MS);
}

void UpdateServiceHandler::TimerOnTimeout(UpdateServiceHandlerRetry*) {
    if (!clientApi) return;
    if (clientApi->StoreUrl() && clientApi->LauncherBuild())
        CheckUpdate(clientApi->LauncherBuild()->c_str(), clientApi->StoreUrl()->c_str());
}

void UpdateServiceHandler::TryStop() {
    LogWrite("UpdateServiceHandler::TryStop socket:%x closed:%u httpClient:%x jsonHttpClient:%x", 0u,
             apiClosed ? 1u : 0u, httpClient ? 1u : 0u, jsonHttpClient ? 1u : 0u);
    if (!stopping) {
        stopping = true;
        if (clientApi) clientApi->Detach();
        clientApi = nullptr;
        retryTimer.Cancel();
        askAgainTimer.Cancel();
        ApiWebsocketClient::Close();
        if (jsonHttpClient) jsonHttpClient->Close();
        if (httpClient) httpClient->Close();
    }
    if (apiClosed && !jsonHttpClient && !httpClient && !stopped) {
        stopped = true;
        service->AppStopped(this); // deletes this
    }
}

void UpdateServiceHandler::ApiWebsocketClientCloseComplete() {
    apiClosed = true;
    if (clientApi) clientApi->Detach();
    clientApi = nullptr;
    if (stopping) TryStop();
}

void UpdateServiceHandler::Retire(std::unique_ptr<UpdateServiceJsonHttpClient> client) {
    retiredJson.push_back(std::move(client));
    iomux->SetExec(this, nullptr);
}

void UpdateServiceHandler::Retire(std::unique_ptr<UpdateServiceHttpClient> client) {
    retiredFiles.push_back(std::move(client));
    iomux->SetExec(this, nullptr);
}

void UpdateServiceHandler::IoExec(void*) {
    retiredJson.clear();
    retiredFiles.clear();
    if (startPending && !stopping && !updateStarted && !jsonHttpClient && !httpClient) StartDownload();
    startPending = false;
}

// ---- "software.json" -------------------------------------------------------------------------------------

UpdateServiceJsonHttpClient::UpdateServiceJsonHttpClient(UpdateServiceHandler* handler, const std::string& address)
    : handler(handler), address(address), buffer(new char[BUFFER_SIZE + 1]) {
    buffer[0] = 0;
    http.reset(
        IHTTPClient::Create(handler->Iomux(), handler->Tcp(), handler->Tls(), this, handler->Log(), handler->Dns()));
    http->Connect(address.c_str());
}

UpdateServiceJsonHttpClient::~UpdateServiceJsonHttpClient() = default;

void UpdateServiceJsonHttpClient::Close() {
    if (closing) return;
    closing = true;
    if (http) http->Shutdown();
}

void UpdateServiceJsonHttpClient::HTTPClientConnectComplete(IHTTPClient* c) {
    c->SetRequestType(HTTP_CLIENT_GET, resource_of(address).c_str(), 0, "text/xml; charset=utf-8");
    c->Send(nullptr, 0, false);
}

void UpdateServiceJsonHttpClient::HTTPClientRequestComplete(IHTTPClient* c) {
    if (c->GetHTTPResult() != HTTP_RESULT_OK || c->GetResponseCode() / 100 != 2) {
        Close();
        return;
    }
    c->Recv(buffer.get(), BUFFER_SIZE, true);
}

void UpdateServiceJsonHttpClient::HTTPClientRecvResult(IHTTPClient* c, void*, size_t n, bool transferComplete) {
    length += n;
    buffer[length] = 0;
    if (transferComplete) {
        complete = true;
        Close();
        return;
    }
    if (length >= BUFFER_SIZE) {
        handler->Log()->LogWrite("UpdateServiceJsonHttpClient::HTTPClientRecvResult software.json too large");
        Close();
        return;
    }
    c->Recv(buffer.get() + length, BUFFER_SIZE - length, true);
}

void UpdateServiceJsonHttpClient::HTTPClientShutdown(IHTTPClient*, uint32_t reason) {
    if (!complete)
        handler->Log()->LogWrite("UpdateServiceJsonHttpClient::HTTPClientShutdown %s after %zu bytes",
                                 http_shutdown_reason_text(reason), length);
    http.reset();
    handler->UpdateServiceJsonHttpClientClosed(this);
}

// ---- the package -------------------------------------------------------------------------------------------

UpdateServiceHttpClient::UpdateServiceHttpClient(UpdateServiceHandler* handler, const std::string& address)
    : STaskContext(handler->Iomux()), handler(handler), address(address), buffer(new char[BUFFER_SIZE]),
      pace(handler->Iomux(), this) {
    handler->Log()->LogWrite("UpdateServiceHttpClient(%08x)::UpdateServiceHttpClient download to %s", trace_id(this),
                             handler->WorkingPath().c_str());
    http.reset(
        IHTTPClient::Create(handler->Iomux(), handler->Tcp(), handler->Tls(), this, handler->Log(), handler->Dns()));
    http->Connect(address.c_str());
}

UpdateServiceHttpClient::~UpdateServiceHttpClient() {
    if (http) handler->Log()->LogWrite("UpdateServiceHttpClient::~UpdateServiceHttpClient httpClient!=nullptr");
    if (fWrite) handler->Log()->LogWrite("UpdateServiceHttpClient::~UpdateServiceHttpClient fWrite!=nullptr");
}

void UpdateServiceHttpClient::Close() {
    if (closing) return;
    closing = true;
    pace.Cancel();
    if (http) http->Shutdown();
    if (fWrite && taskWaiting) EndFile();
    Finish();
}

void UpdateServiceHttpClient::HTTPClientConnectComplete(IHTTPClient* c) {
    c->SetRequestType(HTTP_CLIENT_GET, resource_of(address).c_str(), 0, "text/xml; charset=utf-8");
    c->Send(nullptr, 0, false);
}

void UpdateServiceHttpClient::HTTPClientRequestComplete(IHTTPClient* c) {
    if (c->GetHTTPResult() != HTTP_RESULT_OK || c->GetResponseCode() / 100 != 2) {
        Close();
        return;
    }
    bool chunked = false;
    uint64_t length = c->GetContentLength(&chunked);
    if (!chunked) expected = length;
    // a fresh file under the temporary name: the package's own name only for a whole body
    std::string partial = handler->InstallFileName() + PARTIAL_SUFFIX;
    ::unlink((handler->WorkingPath() + partial).c_str());
    fWrite = std::make_unique<TaskFileWrite>(this, handler->WorkingPath().c_str(), partial.c_str(), false);
    fWrite->Start(this);
}

void UpdateServiceHttpClient::TaskProgress(ITask*, unsigned) {
    taskWaiting = true;
    if (fileEnded) return;
    if (closing || !http) {
        EndFile();
        return;
    }
    // the first block at once, the next ones paced
    if (total == 0)
        http->Recv(buffer.get(), BUFFER_SIZE, true);
    else
        pace.Start(PACE_MS);
}

void UpdateServiceHttpClient::TimerOnTimeout(ITimer*) {
    if (http && !closing) http->Recv(buffer.get(), BUFFER_SIZE, true);
}

void UpdateServiceHttpClient::HTTPClientRecvResult(IHTTPClient*, void* data, size_t length, bool transferComplete) {
    total += length;
    if (transferComplete) lastDataReceived = true;
    if (!fWrite || fileEnded) return;
    taskWaiting = false;
    if (transferComplete) fileEnded = true;
    fWrite->Write(data, static_cast<uint32_t>(length), transferComplete);
}

void UpdateServiceHttpClient::EndFile() {
    if (!fWrite || fileEnded) return;
    fileEnded = true;
    taskWaiting = false;
    fWrite->Write(nullptr, 0, true);
}

void UpdateServiceHttpClient::TaskComplete(ITask*) {
    handler->Log()->LogWrite("UpdateServiceHttpClient(%08x)::TaskComplete", trace_id(this));
    fWrite.reset();
    fileComplete = true;
    Close();
    Finish();
}

void UpdateServiceHttpClient::TaskFailed(ITask*) {
    handler->Log()->LogWrite("UpdateServiceHttpClient(%08x)::TaskFailed", trace_id(this));
    fWrite.reset();
    Close();
    Finish();
}

void UpdateServiceHttpClient::HTTPClientShutdown(IHTTPClient*, uint32_t) {
    http.reset();
    pace.Cancel();
    // a body cut short: the file ends here and is thrown away
    if (fWrite && taskWaiting) EndFile();
    closing = true;
    Finish();
}

void UpdateServiceHttpClient::Finish() {
    if (finished || http || fWrite) return;
    finished = true;
    const std::string partial = handler->WorkingPath() + handler->InstallFileName() + PARTIAL_SUFFIX;
    succeeded = lastDataReceived && fileComplete && total > 0 && (!expected || *expected == total);
    if (succeeded && ::rename(partial.c_str(), handler->PackagePath().c_str()) != 0) succeeded = false;
    if (!succeeded) ::unlink(partial.c_str());
    handler->UpdateServiceHttpClientClosed(this);
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/app/notifications.h"
#include "client/appplatform/api_websocket_client.h"
#include "client/appplatform/appservice/appservice.h"
#include "client/core/file_task.h"
#include "client/core/iomux.h"
#include "client/core/stask.h"
#include "client/service/http_client.h"

class ULauncherApi;
class IDns;
class UpdateServiceHandler;

// The install folder of the product in a store's software list "software.json" (the "folder" of
// the "software" element whose "id" is the product key). text is parsed in place. None when the
// text is no JSON or names no such element.
std::optional<std::string> update_install_folder(char* text, const char* productKey, bool* validJson = nullptr);

// The update service: an app service with one instance that learns the store and the build the
// PBX wants from the client API, downloads a newer build's package into the data folder and
// offers it to the user.
class UpdateServiceHandlerService : public AppService {
public:
    struct Settings {
        ULauncherApi* launcher = nullptr;        // hears of the downloaded build and the install
        INotifications* notifications = nullptr; // shows "UpdateAvailable"
        ISocketProvider* tcpProvider = nullptr;
        ISocketProvider* tlsProvider = nullptr;
        IDns* dns = nullptr;
        const char* nativeRelayAddress = nullptr; // "ws[s]://host:port/apirelay/local"
        const char* localPath = nullptr;          // the relay's local socket; wins over the address
        const char* password = nullptr;           // the service password
        const char* productKey = nullptr;         // the product's "id" in "software.json"
        const char* installFileName = nullptr;    // the package's name in the store and the data folder
        const char* downloadedBuild = nullptr;    // "downloadedBuild" of the configuration, or none
    };

    UpdateServiceHandlerService(IIoMux* iomux, ISocketProvider* localProvider, AppServiceStartArgs* args,
                                const Settings& settings);
    ~UpdateServiceHandlerService() override;

    AppInstance* CreateInstance(AppStartInfo& info) override;
    void AppServiceApps(std::vector<AppServiceApp>& apps) override { (void)apps; }

    UpdateServiceHandler* Handler() const { return handler; }

private:
    friend class UpdateServiceHandler;

    ULauncherApi* launcher;
    INotifications* notifications;
    ISocketProvider* tcpProvider;
    ISocketProvider* tlsProvider;
    IDns* dns;
    std::string nativeRelayAddress, password, productKey, installFileName;
    std::optional<std::string> localPath, downloadedBuild;
    UpdateServiceHandler* handler = nullptr;
};

// The consumer of "com.quorvalinde.client": passes the store address and the build the launcher
// should run on to the handler when they change.
class UpdateServiceClientApi : public ApiConsumer {
public:
    UpdateServiceClientApi(ApiWebsocketClient* client, UpdateServiceHandler* handler);
    void ApiConsumerUpdate(json_io& json, uint16_t api) override;
    void Close() override;

    const std::optional<std::string>& StoreUrl() const { return storeUrl; }
    const std::optional<std::string>& LauncherBuild() const { return launcherBuild; }
    void Detach() { handler = nullptr; }

private:
    UpdateServiceHandler* handler;
    std::optional<std::string> storeUrl, launcherBuild;
    bool seen = false;
};

// Fetches "software.json" (at most 65535 bytes) with one GET.
class UpdateServiceJsonHttpClient : public UHTTPClient {
public:
    static constexpr size_t BUFFER_SIZE = 65535;

    UpdateServiceJsonHttpClient(UpdateServiceHandler* handler, const std::string& address);
    ~UpdateServiceJsonHttpClient();
    void Close();

    // The whole body of a 2xx answer arrived; Body() is then the text.
    bool Complete() const { return complete; }
    char* Body() { return buffer.get(); }

    void HTTPClientConnectComplete(IHTTPClient* client) override;
    void HTTPClientShutdown(IHTTPClient* client, uint32_t reason) override;
    void HTTPClientSendResult(IHTTPClient*) override {}
    void HTTPClientRecvResult(IHTTPClient* client, void* buffer, size_t length, bool transferComplete) override;
    void HTTPClientRecvCanceled(IHTTPClient*, void*) override {}
    void HTTPClientRequestComplete(IHTTPClient* client) override;

private:
    UpdateServiceHandler* handler;
    std::string address;
    std::unique_ptr<IHTTPClient> http;
    std::unique_ptr<char[]> buffer;
    size_t length = 0;
    bool closing = false;
    bool complete = false;
};

// Downloads the package into the working folder under a temporary name, block by block through a
// file-write task, paced 30 ms apart; only a complete 2xx body of the announced length is renamed
// to the package's name.
class UpdateServiceHttpClient : public UHTTPClient, public UTask, public STaskContext, public UTimer {
public:
    static constexpr size_t BUFFER_SIZE = 65536;
    static constexpr unsigned PACE_MS = 30;

    UpdateServiceHttpClient(UpdateServiceHandler* handler, const std::string& address);
    ~UpdateServiceHttpClient() override;
    void Close();
    // The package is in place.
    bool Succeeded() const { return succeeded; }

    void HTTPClientConnectComplete(IHTTPClient* client) override;
    void HTTPClientShutdown(IHTTPClient* client, uint32_t reason) override;
    void HTTPClientSendResult(IHTTPClient*) override {}
    void HTTPClientRecvResult(IHTTPClient* client, void* buffer, size_t length, bool transferComplete) override;
    void HTTPClientRecvCanceled(IHTTPClient*, void*) override {}
    void HTTPClientRequestComplete(IHTTPClient* client) override;
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned progress) override;
    void TimerOnTimeout(ITimer* timer) override;

private:
    void EndFile();
    void Finish();

    UpdateServiceHandler* handler;
    std::string address;
    std::unique_ptr<IHTTPClient> http;
    std::unique_ptr<TaskFileWrite> fWrite;
    std::unique_ptr<char[]> buffer;
    ITimer pace;
    uint64_t total = 0;
    std::optional<uint64_t> expected; // the announced length
    bool closing = false;
    bool taskWaiting = false; // the task asked for the next block
    bool fileEnded = false;   // the last block (or the end) went to the task
    bool lastDataReceived = false;
    bool fileComplete = false;
    bool finished = false;
    bool succeeded = false;
};

// The retry after a failure (an hour), and the reminder (never started in this client).
class UpdateServiceHandlerRetry : public ITimer {
public:
    using ITimer::ITimer;
};
class UpdateServiceHandlerAskAgain : public ITimer {
public:
    using ITimer::ITimer;
};

// The update service's instance.
class UpdateServiceHandler : public AppInstance,
                             public ApiWebsocketClient,
                             public UNotifications,
                             public UTimerSubclass<UpdateServiceHandlerRetry>,
                             public UTimerSubclass<UpdateServiceHandlerAskAgain>,
                             public UIoExec {
public:
    static constexpr const char* NOTIFICATION_KEY = "UpdateAvailable";
    static constexpr unsigned RETRY_MS = 3600000;
    static constexpr int REASON_FAILED = 17;

    UpdateServiceHandler(UpdateServiceHandlerService* service, AppStartInfo& info);
    ~UpdateServiceHandler() override;

    // AppInstance
    void Stop() override { TryStop(); }
    // UNotifications
    void NotificationAction(const char* key, int action, const char* replyText) override;
    void TimerOnTimeout(UpdateServiceHandlerRetry* timer) override;
    void TimerOnTimeout(UpdateServiceHandlerAskAgain*) override {}
    using ApiWebsocketClient::TimerOnTimeout;
    // UIoExec: deletes the HTTP clients that have closed; a restarted download starts after.
    void IoExec(void* context) override;

    // From the client API.
    void ClientApiUpdate(const char* build, const char* storeUrl);
    void ClientApiClosed();
    // The notification texts exist in English only so far; the index is kept for them.
    void SetLanguage(unsigned index) { language = index; }
    unsigned LanguageIndex() const { return language; }
    void CheckUpdate(const char* build, const char* storeUrl);
    void StartUpdate();
    void CancelUpdate(int reason);
    void TryStop();

    // From the HTTP clients.
    void UpdateServiceJsonHttpClientClosed(UpdateServiceJsonHttpClient* client);
    void UpdateServiceHttpClientClosed(UpdateServiceHttpClient* client);

    // For the HTTP clients.
    IIoMux* Iomux() const { return iomux; }
    ISocketProvider* Tcp() const { return service->tcpProvider; }
    ISocketProvider* Tls() const { return service->tlsProvider; }
    IDns* Dns() const { return service->dns; }
    IInstanceLog* Log() { return static_cast<AppInstance*>(this); }
    const std::string& WorkingPath() const { return workingPath; }
    const std::string& InstallFileName() const { return service->installFileName; }
    std::string PackagePath() const { return workingPath + service->installFileName; }

    const std::optional<std::string>& DownloadedBuild() const { return downloadedBuild; }
    const std::optional<std::string>& FetchingBuild() const { return fetchingBuild; }
    bool RetryPending() const { return retryTimer.IsRunning(); }
    bool Busy() const { return jsonHttpClient || httpClient; }
    bool UpdateNotified() const { return updateNotified; }
    bool UpdateStarted() const { return updateStarted; }
    unsigned Failures() const { return failures; }

protected:
    void ApiWebsocketClientCloseComplete() override;

private:
    void StartDownload();
    void StartPackageDownload(const std::string& folder);
    // What every closed download does first; true when nothing more follows from it.
    bool DownloadClosedEndsHere();
    void PostNotification();
    void SetDownloadedBuild(const std::optional<std::string>& build);
    // Deleted from the loop: a client reports its close from inside its own callbacks.
    void Retire(std::unique_ptr<UpdateServiceJsonHttpClient> client);
    void Retire(std::unique_ptr<UpdateServiceHttpClient> client);

    UpdateServiceHandlerService* service;
    std::string workingPath;
    unsigned language = 6;
    unsigned failures = 0;
    std::string runningBuild;
    unsigned long runningBuildNumber = 0;
    std::optional<std::string> downloadedBuild, fetchingBuild, downloadBase;
    bool stopping = false;
    bool apiClosed = false;
    bool updateNotified = false;
    bool updateStarted = false;
    bool restartDownload = false;
    bool startPending = false;
    bool stopped = false;
    UpdateServiceHandlerRetry retryTimer;
    UpdateServiceHandlerAskAgain askAgainTimer;
    std::unique_ptr<UpdateServiceJsonHttpClient> jsonHttpClient;
    std::unique_ptr<UpdateServiceHttpClient> httpClient;
    std::vector<std::unique_ptr<UpdateServiceJsonHttpClient>> retiredJson;
    std::vector<std::unique_ptr<UpdateServiceHttpClient>> retiredFiles;
    UpdateServiceClientApi* clientApi = nullptr;
};

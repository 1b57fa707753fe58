#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/appplatform/appservice/appservice_socket.h"
#include "client/core/btree.h"

class AppService;

// What an AppService is constructed with. Texts are copied; null is none.
struct AppServiceStartArgs {
    const char* serviceId = nullptr;
    const char* managerPath = nullptr; // none: no manager link, only the shutdown role
    const char* dns = nullptr;
    const char* tz = nullptr;
    const char* timeZone = nullptr;
    uint64_t logFlags = 0;
    bool segfaulted = false;
    bool disableHexdumps = false;
    uint64_t logSize = 0;
    uint16_t httpPort = 80;
    uint16_t httpsPort = 443;
    int tlsProfile = 1;
};

// One app of a service, keyed in the service by app name "@" app domain. It announces itself to
// the manager (status true) once when asked to and withdraws (status false) when deleted.
class AppInstance : public btree, public IInstanceLog {
public:
    // appName and appDomain must be given.
    AppInstance(AppService* service, AppStartInfo* info, bool announce);
    ~AppInstance() override;

    int compare(const void* key) const override; // key: the text name "@" domain
    int compare(const btree* node) const override;

    virtual const char* GetAppName() const override { return appName.c_str(); }
    virtual const char* GetAppDomain() const override { return appDomain.c_str(); }
    // Stops the instance; it calls AppStopped on its service once it has (perhaps at once).
    virtual void Stop() = 0;
    virtual void AppInstanceShutdownTimeout() {}
    virtual void ServerCertificateUpdate(const char* cert, size_t length) { (void)cert, (void)length; }
    virtual void TimeZoneUpdate(const char* timeZone) { (void)timeZone; }
    virtual void AppPasswordUpdate(const char* password) { (void)password; }
    virtual void TlsProfileUpdate(int profile) { (void)profile; }
    virtual void AppDomainUpdate(const char* domain, const char* pwd) { (void)domain, (void)pwd; }

    // A trace line under the app's name and domain when LOG_APP is on.
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const std::string& Key() const { return key; }
    AppService* Service() const { return service; }
    // None is an empty text for the optional texts of the start.
    const char* AppPassword() const { return appPassword.c_str(); }
    const char* Webserver() const { return webserver.c_str(); }
    const char* WebserverPath() const { return webserverPath.c_str(); }
    const char* DbHost() const { return dbHost.c_str(); }
    const char* DbName() const { return dbName.c_str(); }
    const char* DbUser() const { return dbUser.c_str(); }
    const char* DbPassword() const { return dbPassword.c_str(); }

    void SetAppPassword(const char* password) { appPassword = password ? password : ""; }

protected:
    void SendStatusUpdate(bool status);

private:
    AppService* service;
    std::string key;
    bool statusSent = false;
    std::string appName, appDomain, appPassword, webserver, webserverPath, dbHost, dbName, dbUser, dbPassword;
};

// The frame of a native service: its app instances, the settings it passes on to them and its part
// in the event loop's orderly shutdown (through the embedded AppServiceSocket, which can also carry
// a link to a service manager). Shutdown stops every instance; the loop may end once the last one
// has called AppStopped.
class AppService : public UAppServiceSocket, public IInstanceLog {
public:
    AppService(IIoMux* iomux, ISocketProvider* localProvider, AppServiceStartArgs* args);
    // Only once every instance has stopped (after the loop's shutdown).
    virtual ~AppService();
    AppService(const AppService&) = delete;
    AppService& operator=(const AppService&) = delete;

    // UAppServiceSocket
    void AppServiceShutdown() override;
    void AppServiceShutdownTimeout() override;
    void AppStart(AppStartInfo& info) override;
    void SetCertificate(const char* cert) override;
    void AppServiceApps(std::vector<AppServiceApp>& apps) override = 0;
    void AppStop(const char* appName, const char* appDomain) override;
    void AppSetLogFlags(const char* appName, const char* appDomain, uint64_t flags) override;
    void AppPlatformDns(const char* dns) override;
    void AppPlatformTz(const char* tz) override;
    void TimeZone(const char* timeZone) override;
    void SetAppPassword(const char* appName, const char* appDomain, const char* password) override;
    void AppDomain(const char* appName, const char* appDomain, const char* domain, const char* pwd) override;
    void UpdateTlsProfile(int profile) override;

    // Each service makes its own kind of instance.
    virtual AppInstance* CreateInstance(AppStartInfo& info) = 0;

    // IInstanceLog: a service logs without app name and domain.
    const char* GetAppName() const override { return nullptr; }
    const char* GetAppDomain() const override { return nullptr; }

    // An instance has finished stopping: it leaves the service and is deleted.
    void AppStopped(AppInstance* instance);
    const char* GetServiceId() const { return serviceId.c_str(); }
    // The flags of the service and of every instance.
    void SetLogFlags(uint64_t flags);
    AppInstance* FindInstance(const char* appName, const char* appDomain) const;
    // Calls f on every instance; f may stop (and so delete) the instance it is given.
    template <class F>
    void ForEachInstance(F f) {
        for (btree* n = btree_first(instances); n;) {
            btree* next = btree_find_gt(instances, static_cast<AppInstance*>(n)->Key().c_str());
            f(static_cast<AppInstance*>(n));
            n = next;
        }
    }
    bool HasInstances() const { return instances != nullptr; }

    AppServiceSocket& Socket() { return socket; }
    int TlsProfile() const { return tlsProfile; }
    const char* Certificate() const { return certificate ? certificate->c_str() : nullptr; }
    const char* Dns() const { return dns ? dns->c_str() : nullptr; }
    const char* Tz() const { return tz ? tz->c_str() : nullptr; }
    const char* TimeZoneText() const { return timeZone ? timeZone->c_str() : nullptr; }
    uint16_t HttpPort() const { return httpPort; }
    uint16_t HttpsPort() const { return httpsPort; }

protected:
    IIoMux* iomux;
    ISocketProvider* localProvider;

private:
    void CheckShutdown();

    AppServiceSocket socket;
    bool shutdownRequested = false;
    bool stoppingAll = false;
    btree* instances = nullptr;
    std::optional<std::string> certificate;
    std::string serviceId;
    std::optional<std::string> dns, tz, timeZone;
    uint16_t httpPort, httpsPort;
    int tlsProfile;
};

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/service/socket.h"

class json_io;

// One app start, as the manager or the client's start-up hands it over. Every text is borrowed for
// the call; null is none.
struct AppStartInfo {
    const char* appName = nullptr;
    const char* appDomain = nullptr;
    const char* appPassword = nullptr;
    const char* webserver = nullptr;     // the webserver's plug-in socket path
    const char* webserverPath = nullptr; // the path the app serves, such as "/apirelay"
    const char* dbHost = nullptr;
    const char* dbName = nullptr;
    const char* dbUser = nullptr;
    const char* dbPassword = nullptr;
    const char* workingPath = nullptr;
    uint64_t logFlags = 0;
};

// An app a service offers, as announced to the manager.
struct AppServiceApp {
    std::string name;
    bool wsOnly = false;
};

// A control of an app instance, announced with its status; the texts are relative to the
// instance's webserver path.
struct AppInstancePlugin {
    std::string uri;
    std::string png;
    std::string lang;
    std::string api;
    bool wildcard = false;
};

// The callbacks of an app service's socket, in slot order. Services implement what they need; a
// name or domain given as null is none.
class UAppServiceSocket {
public:
    virtual void AppServiceShutdown() {}
    virtual void AppServiceShutdownTimeout() {}
    virtual void AppStart(AppStartInfo& info) { (void)info; }
    virtual void SetCertificate(const char* cert) { (void)cert; }
    virtual void AppServiceApps(std::vector<AppServiceApp>& apps) { (void)apps; }
    virtual void AppStop(const char* appName, const char* appDomain) { (void)appName, (void)appDomain; }
    // Both null: the service's own flags; otherwise those of that instance.
    virtual void AppSetLogFlags(const char* appName, const char* appDomain, uint64_t flags) {
        (void)appName, (void)appDomain, (void)flags;
    }
    virtual void AppPlatformDns(const char* dns) { (void)dns; }
    virtual void AppPlatformTz(const char* tz) { (void)tz; }
    virtual void TimeZone(const char* timeZone) { (void)timeZone; }
    virtual void SetAppPassword(const char* appName, const char* appDomain, const char* password) {
        (void)appName, (void)appDomain, (void)password;
    }
    virtual void AppInstancePlugins(std::vector<AppInstancePlugin>& plugins) { (void)plugins; }
    virtual void AppDomain(const char* appName, const char* appDomain, const char* domain, const char* pwd) {
        (void)appName, (void)appDomain, (void)domain, (void)pwd;
    }
    // Left alone, the program's version texts are announced.
    virtual void AppServiceVersion(const char*& id, const char*& build, const char*& label) {
        (void)id, (void)build, (void)label;
    }
    virtual void UpdateTlsProfile(int profile) { (void)profile; }

protected:
    ~UAppServiceSocket() = default;
};

// The socket of an app service towards its manager, and the service's part in the orderly
// shutdown of the event loop: the loop's shutdown reaches the service through it, and the loop
// may end only once the service has told it (TryClose) that it finished closing.
//
// The manager link is JSON over a Unix-domain stream socket, each message preceded by its length
// as a 32-bit big-endian number. The manager's messages become the user's callbacks; losing the
// manager shuts the event loop down, since a service lives only as long as its manager.
class AppServiceSocket : public IShutdownHandler, public USocket, public IInstanceLog {
public:
    // args may be null; it gives the first log flags.
    AppServiceSocket(IIoMux* iomux, ISocketProvider* localProvider, UAppServiceSocket* user, AppServiceArgs* args);
    ~AppServiceSocket() override;
    AppServiceSocket(const AppServiceSocket&) = delete;
    AppServiceSocket& operator=(const AppServiceSocket&) = delete;

    // Connects to the manager's socket.
    void Connect(const char* managerPath, const char* serviceId);
    // The user has finished closing.
    void TryClose();
    // Sends one JSON text to the manager while connected; false otherwise.
    bool Send(const char* text, size_t length);
    bool Connected() const { return connected; }

    // IShutdownHandler
    void Shutdown() override;
    void ShutdownTimeout() override;

    // USocket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

    // IInstanceLog
    const char* GetAppName() const override { return "AppServiceSocket"; }
    const char* GetAppDomain() const override { return ""; }

    bool Registered() const { return registered; }

    // Longest message accepted from the manager; a longer announced length closes the link.
    static constexpr uint32_t MAX_MESSAGE = 1024 * 1024;

private:
    void Complete();
    bool SendFrame(const char* text, size_t length);
    void SendInitConnection();
    void ReadHeader();
    void HandleMessage(char* text, size_t length);
    void HandleStart(json_io& json, uint16_t instance);

    IIoMux* iomux;
    ISocketProvider* localProvider;
    UAppServiceSocket* user;
    ISocket* socket = nullptr;
    std::string serviceId;
    bool connected = false;
    bool shutdownAsked = false;
    bool closing = false; // the user was told to close
    bool closed = false;  // the user has finished closing
    bool registered = false;

    // The receive alternates between the 4-byte length and the body it announced.
    bool readingBody = false;
    uint8_t header[4] = {};
    std::unique_ptr<char[]> body;
    uint32_t bodyLength = 0;
};

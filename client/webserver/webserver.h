#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/appplatform/appservice/appservice_args.h"
#include "client/appplatform/appservice/appservice_socket.h"
#include "client/core/btree.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/service/socket.h"
#include "client/webserver/connection_bounds.h"
#include "client/webserver/http_digest.h"

class HTTPConnection;
class HTTPDataSource;
class HTTPRegisteredPath;

constexpr size_t WS_MAX_PATH_LEN = 8192;

// The user of the webserver: told the bound ports once after a successful start and (0, 0) once
// the webserver has closed.
class UWebserver {
public:
    virtual ~UWebserver() = default;
    virtual void WebserverPorts(uint16_t httpPort, uint16_t httpsPort) = 0;
};

// An open websocket in the webserver's ping cycle.
class UWebserverWebsocket : public istd::listElement<UWebserverWebsocket> {
public:
    virtual void Ping() = 0;
};

// One component of the path tree; children are ordered by name.
class HTTPVfsEntry : public btree {
public:
    HTTPVfsEntry(const char* name, size_t length, HTTPVfsEntry* parent);
    ~HTTPVfsEntry() override;

    int compare(const void* key) const override; // key: a NUL-terminated component
    int compare(const btree* node) const override;

    HTTPVfsEntry* FindChild(const char* component) const;
    HTTPVfsEntry* AddChild(const char* component, size_t length);
    // Clears every reference to the data source in this subtree.
    void RemoveDataSource(HTTPDataSource* dataSource);
    // A new plug-in connection, in the list the close walks.
    HTTPDataSource* NewDataSource();
    // Deletes the entries below that neither serve a plug-in nor lead to one that does.
    void PruneChildren();

    std::string name;
    btree* children = nullptr;
    HTTPVfsEntry* parent;
    HTTPDataSource* dataSource = nullptr;
};

// A remote address the local-only rule lets through besides loopback.
class HTTPAllowedAddr : public istd::listElement<HTTPAllowedAddr> {
public:
    explicit HTTPAllowedAddr(const char* address) : address(address) {}
    std::string address;
};

// The local webserver: HTTP and HTTPS listeners on IPv4 and IPv6, the Unix-domain listener of the
// plug-ins, the path tree that maps request paths to plug-ins, and the orderly close of all of it.
// Event-loop thread only.
class Webserver : public USocket, public IInstanceLog, public UAppServiceSocket, public UIoExec, public UTimer {
public:
    Webserver(IIoMux* iomux, ISocketProvider* tcpProvider, ISocketProvider* tlsProvider, ISocketProvider* localProvider,
              AppServiceArgs* args);
    ~Webserver() override;
    Webserver(const Webserver&) = delete;
    Webserver& operator=(const Webserver&) = delete;

    void Start(UWebserver* user);
    // After a start that reported no ports: whether a port was taken (other ports may serve) and
    // whether the plug-in socket could not be made.
    bool PortTaken() const { return addrInUse; }
    bool LocalSocketFailed() const { return localFailed; }
    void SetLocalOnly(bool on) { localOnly = on; }
    void AddAllowedAddress(const char* address);
    // Installs the server certificate of both TLS listeners when the password is the service's.
    void SetServerCertificate(const char* password, const uint8_t* certificate, size_t length, const char* hostName);

    // USocket (listeners)
    void SocketBindResult(ISocket* socket, const char* localAddress, uint16_t localPort) override;
    void SocketListenResult(ISocket* socket, const char* remoteAddress, uint16_t remotePort) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket*) override {}
    void SocketRecvResult(ISocket*, void*, size_t) override {}
    void SocketRecvCanceled(ISocket*, void*) override {}

    // IInstanceLog
    const char* GetAppName() const override { return "webserver"; }
    const char* GetAppDomain() const override { return ""; }

    // UAppServiceSocket
    void AppServiceShutdown() override;
    void AppServiceShutdownTimeout() override;
    // The webserver has no instances: only the flags of the service itself apply.
    void AppSetLogFlags(const char* appName, const char* appDomain, uint64_t flags) override {
        if (!appName && !appDomain) logFlags = flags;
    }
    void UpdateTlsProfile(int profile) override;

    void IoExec(void* context) override;
    void TimerOnTimeout(ITimer* timer) override;

    // For the connections and plug-in connections.
    HTTPVfsEntry* GetVfsEntryForPath(const char* path, HTTPRegisteredPath** registeredPath);
    HTTPDataSource* GetDataSourceForPath(const char* path, HTTPRegisteredPath** registeredPath);
    int RegisterToVFS(HTTPDataSource* dataSource, HTTPRegisteredPath* registeredPath, bool websocket,
                      HTTPVfsEntry** entry);
    void AddHTTPConnection(HTTPConnection* connection);
    void RemoveHTTPConnection(HTTPConnection* connection);
    HTTPConnection* GetHTTPConnection(uint32_t id);
    void RemoveDataSource(HTTPDataSource* dataSource);
    // A new plug-in connection, in the list the close walks.
    HTTPDataSource* NewDataSource();
    const char* GetDefaultPath() const { return args->defaultPath ? args->defaultPath->c_str() : nullptr; }
    const char* GetAppPassword() const { return args->appPassword ? args->appPassword->c_str() : nullptr; }
    uint32_t NextConnectionId();
    IIoMux* GetIoMux() const { return iomux; }
    HTTPDigestHostManager* DigestHosts() { return &digestHosts; }
    HTTPConnectionBounds* ConnectionBounds() { return &bounds; }
    // A connection closes when it has not sent a complete request header this long after it began
    // to wait for one (its accept, or the end of the previous request).
    static constexpr unsigned HEADER_TIMEOUT_MS = 30000;
    // The address of a peer as the listeners hand it over, without brackets and port.
    static std::string PeerAddress(const char* remoteAddress);
    // An open websocket joins and leaves the ping cycle; the cycle's timer runs only while one is open.
    void AddWebsocket(UWebserverWebsocket* websocket);
    void RemoveWebsocket(UWebserverWebsocket* websocket);
    // Every open websocket is pinged this often (60 s, measured from a cycle's start to the next);
    // one that has not answered the previous ping by then is closed. Tests shorten it.
    void SetWebsocketPingInterval(unsigned ms);
    bool WebsocketPingScheduled() const { return timerWebsocketPing.IsRunning() || pingCursor; }

    // The transport form of the service password, as the client core writes it (doubled
    // characters, shifted bytes, Base64); the constructor turns it back.
    static std::string EncodeAppPassword(const std::string& password);
    static std::string DecodeAppPassword(const std::string& transport);

private:
    void OpenListeners();
    void OpenV6(bool tls);
    void CheckListenersComplete();
    void TryClose();
    bool IsLocalAddress(const char* remoteAddress) const;
    // One pass of the ping cycle: the websocket under the cursor.
    void PingNext();
    bool Allowed(const char* remoteAddress) const;

    IIoMux* iomux;
    UWebserver* user = nullptr;
    std::unique_ptr<AppServiceSocket> appServiceSocket;
    AppServiceArgs* args;
    ITimer timerNonceExpiry;
    ITimer timerReconnectSockets;
    ITimer timerWebsocketPing;
    ISocketProvider* tcpProvider;
    ISocketProvider* tlsProvider;
    ISocketProvider* localProvider;
    std::unique_ptr<ISocketContext> tlsContext;
    ISocket* serverSocket = nullptr;
    ISocket* serverSocketTLS = nullptr;
    ISocket* serverSocketv6 = nullptr;
    ISocket* serverSocketTLSv6 = nullptr;
    ISocket* serverSocketLocal = nullptr;
    btree* httpConnections = nullptr;
    std::unique_ptr<HTTPVfsEntry> vfsRoot;
    istd::list<HTTPDataSource> dataSourceList;
    uint32_t lastConnectionId = 0;
    bool localDone = false, tcpDone = false, tlsDone = false, tcpv6Done = false, tlsv6Done = false;
    bool addrInUse = false, localFailed = false, v4Failed = false, v6Failed = false, closing = false;
    bool localOnly = false;
    bool started = false; // the completion check passed once
    istd::list<HTTPAllowedAddr> allowedAddresses;
    HTTPDigestHostManager digestHosts;
    HTTPConnectionBounds bounds;
    istd::list<UWebserverWebsocket> websockets;
    unsigned websocketPingMs = 60000;
    // The ping cycle pings one websocket per loop pass, so that many websockets do not hold the
    // loop in one pass: the next one to ping, how many this cycle pinged, and when it began.
    UWebserverWebsocket* pingCursor = nullptr;
    uint32_t pingedInCycle = 0;
    int64_t pingCycleStart = 0;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/service/dns.h"
#include "client/service/httplib.h"
#include "client/service/httpproxy.h"
#include "client/service/socket.h"
#include "client/service/websocketframe.h"

class IWebsocketClient;

// The user of a websocket client; every callback comes on the event-loop thread.
class UWebsocketClient {
public:
    virtual void WebsocketConnectComplete(IWebsocketClient* client) = 0;
    // The last callback of a connection; the client may be deleted or connected again.
    virtual void WebsocketCloseComplete(IWebsocketClient* client, int reason) = 0;
    virtual void WebsocketSendResult(IWebsocketClient* client) = 0;
    // One frame's payload (null and 0 for an empty one); isFragment: more of the message follows.
    virtual void WebsocketRecvResult(IWebsocketClient* client, void* buffer, size_t length, bool text,
                                     bool isFragment) = 0;
    // A buffer of at least length bytes for a receive given without one.
    virtual void* WebsocketRecvBuffer(IWebsocketClient* client, size_t length) {
        (void)client, (void)length;
        return nullptr;
    }
    virtual void WebsocketRecvCanceled(IWebsocketClient* client, void* buffer) = 0;
    virtual void WebsocketPongReceived(IWebsocketClient* client) { (void)client; }

protected:
    ~UWebsocketClient() = default;
};

// Reasons of WebsocketCloseComplete.
enum : int {
    WS_CLOSE_NORMAL = 0,
    WS_CLOSE_CONNECT_FAILED = 1,
    WS_CLOSE_BAD_URI = 2,
    WS_CLOSE_BUFFER_TOO_SMALL = 3,
    WS_CLOSE_PROTOCOL_ERROR = 4,
    WS_CLOSE_CONNECTION_LOST = 5,
    WS_CLOSE_PING_TIMEOUT = 6,
    WS_CLOSE_RECV_PENDING = 7,
};

// The uri that runs the framing over a connection the webserver already upgraded.
constexpr const char* WEBSOCKET_SERVER_MODE_URI = "__ACTIVATE_SERVER_MODE";

// A websocket endpoint after RFC 6455, version 13: a client of ws and wss servers (through the
// system's proxies), or the framing of a server-side connection.
class IWebsocketClient {
public:
    // iomux, tlsProvider and dns may be null (server mode). pingInterval in seconds, 0: no pings.
    static IWebsocketClient* Create(IIoMux* iomux, UWebsocketClient* user, ISocketProvider* tcpProvider,
                                    ISocketProvider* tlsProvider, IDns* dns, IInstanceLog* log, int pingInterval);

    virtual ~IWebsocketClient() = default;
    virtual void Connect(const char* uri) = 0;
    virtual void Close() = 0;
    virtual void Cancel() = 0;
    virtual void Send(const void* data, size_t length, bool text = true) = 0;
    // buffer null: the client asks WebsocketRecvBuffer for each payload.
    virtual void Recv(void* buffer, size_t length) = 0;
    virtual void Ping() = 0;
};

class WebsocketClient : public IWebsocketClient,
                        public USocket,
                        public UDns,
                        public UHTTPProxyLookup,
                        public UIoExec,
                        public UTimer {
public:
    WebsocketClient(IIoMux* iomux, UWebsocketClient* user, ISocketProvider* tcpProvider, ISocketProvider* tlsProvider,
                    IDns* dns, IInstanceLog* log, int pingInterval);
    ~WebsocketClient() override;

    void Connect(const char* uri) override;
    void Close() override;
    void Cancel() override;
    void Send(const void* data, size_t length, bool text = true) override;
    void Recv(void* buffer, size_t length) override;
    void Ping() override;

    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;
    void SocketUpgradeToTLSComplete(ISocket* socket) override;
    void DnsGetHostByNameResult(const char* addr, bool isIPv6) override;
    void HTTPProxyLookupResult(istd::list<HTTPProxy>* list) override;
    void IoExec(void* context) override;
    void TimerOnTimeout(ITimer* timer) override;

    // The longest opening handshake or CONNECT request; longer ones are refused, never cut.
    static constexpr size_t REQUEST_MAX = 1023;
    static constexpr int MAX_REDIRECTS = 10;

private:
    enum State : int32_t {
        IDLE = 0,
        RESOLVING = 1,
        CONNECTING = 2,
        PROXY = 3,
        HANDSHAKE = 4,
        HANDSHAKE_FAILED = 5,
        FRAME_HEADER = 6,
        FRAME_EXTENDED = 7,
        FRAME_PAYLOAD = 8,
        FRAME_WAITING = 9,
        REDIRECTED = 10,
    };
    // Contexts of the own posts.
    enum Post : intptr_t {
        POST_CLOSE_NORMAL = 0,
        POST_CLOSE_BAD_URI = 2,
        POST_BUFFERED = 100, // a read satisfied from bytes that came with the handshake answer
    };

    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Dump(const void* data, size_t length) const;
    void PostSelf(Post what);

    bool ParseUri(const char* uri);
    void ChooseRoute();
    void NextRoute();
    void Resolve(const char* name, uint16_t port);
    void ConnectSocket();
    void SendTunnelRequest(bool withCredentials);
    void SendHandshake();
    void ScanTunnelResponse(const uint8_t* data, size_t length);
    void ScanHandshakeResponse(const uint8_t* data, size_t length);
    bool IsRedirectResponse();
    bool ValidateHandshake();
    bool HeaderHasValue(const char* name, const char* expected);
    void HandshakeFailed();
    void StartServerMode();

    // Reads exactly length bytes into buffer: first from what came with the handshake answer.
    void ReadExact(uint8_t* buffer, size_t length);
    void ReadResult(size_t length);
    void FrameHeaderRead();
    void FrameExtendedRead();
    void StartReadData();
    void ReadPendingData();
    void DispatchFrame(uint8_t* data, size_t length);
    void ReadNextHeader();
    void ProtocolError(const char* trace, uint16_t code, const char* text, int reason);

    void SendFrame(uint8_t opcode, bool fin, const void* data, size_t length);
    void SendClose();
    void CloseConnection(bool wait);
    void ReportClose();
    void ResetConnection();
    void NextMaskKey(uint8_t key[4]);

    IIoMux* iomux;
    UWebsocketClient* user;
    ISocketProvider* tcpProvider;
    ISocketProvider* tlsProvider;
    IDns* dns;
    IInstanceLog* log;
    ISocket* socket = nullptr;
    std::unique_ptr<WebsocketFrame> rxFrame;
    std::unique_ptr<WebsocketFrame> txFrame;
    std::unique_ptr<HTTPLib::HTTPParser> parser;
    uint8_t responseBuffer[1024];
    int32_t state = IDLE;
    bool recvPending = false;
    std::string hostName;
    std::string resource;
    std::string hostAddress;
    std::unique_ptr<HTTPProxyLookup> proxyLookup; // none without a loop (server mode)
    istd::list<HTTPProxy>* proxies = nullptr;
    HTTPProxy* currentProxy = nullptr;
    bool proxyAuthSent = false;
    bool proxyAuthReconnect = false; // the proxy closed after its 407: connect again with credentials
    uint64_t proxySkip = 0;          // body bytes of a 407 answer still to skip
    std::string proxyAddress;
    bool dnsRetried = false;
    bool addressResolved = false; // the address in use came from the resolver
    bool secure = false;
    uint16_t port = 80;
    std::string expectedAccept;
    int32_t closeReason = 0;
    int32_t closeCode = 0;
    std::string closeText;
    void* userBuffer = nullptr;
    size_t userBufferLength = 0;
    std::vector<uint8_t> scratchBuffer;
    bool text = false;
    bool isFragment = false;
    bool isClosing = false;
    bool closeSent = false;
    int32_t pendingSends = 0;
    int32_t userSends = 0;
    bool serverMode = false;
    bool pingOutstanding = false;
    int32_t pingInterval;
    std::unique_ptr<ITimer> timer;
    int redirects = 0;
    // Bytes that followed the handshake answer, read before the socket.
    std::vector<uint8_t> buffered;
    size_t bufferedOffset = 0;
    // The read under way: its target, how much it wants and how much it has.
    uint8_t* readTarget = nullptr;
    size_t readLength = 0;
    size_t readFilled = 0;
    uint8_t maskPool[256];
    size_t maskPoolUsed = sizeof(maskPool);
};

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/appplatform/app_websocket_client.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"

class Signaling;
class SignalingClientMonitor;

// The signaling object's connection to the PBX: one app websocket client logged in with the user's
// credentials. It reconnects by itself with a doubling delay, alternates between the primary and
// the secondary address while disconnected, follows redirections ordered by the PBX, and hands
// each message to the monitor named in its "src". A client that was replaced or closed is detached
// from the signaling object and deletes itself once its websocket has closed.
class SignalingClient : public UAppWebsocketClient, public UTimer, public IInstanceLog {
public:
    static constexpr unsigned RECONNECT_FIRST_MS = 1000;
    static constexpr unsigned RECONNECT_MAX_MS = 32000;
    static constexpr unsigned ALTERNATE_MS = 25000;
    static constexpr unsigned FAST_CONNECT_MS = 500;

    explicit SignalingClient(Signaling* signaling);
    ~SignalingClient() override;
    SignalingClient(const SignalingClient&) = delete;
    SignalingClient& operator=(const SignalingClient&) = delete;

    void SetClient(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                   const char* pwd, const char* domain, const char* appdomain, unsigned timeout, bool localInit);
    // Detaches and closes (the client deletes itself when the websocket has closed).
    void Close();
    void Reconnect();
    void RegisterToAltPbx();
    void RegisterToRedirectUrl(const char* url);
    // Sends the message of a monitor; dropped unless the signaling object's client is connected.
    void MessageSend(SignalingClientMonitor* monitor, json_io& json);
    // A UI answer gets "sync" {"mt": "ClientUp"} when connected.
    void Sync(json_io& json, uint16_t root);
    void TestCloseRegistration();
    // Stops the reconnect timer (the registration came up).
    void StopReconnectTimer() { reconnectTimer.Cancel(); }
    // The session key's decryption of the PBX connection; false without a websocket.
    bool Decrypt(const char* seed, const char* data, char* out, size_t size);

    bool Connected() const { return connected; }
    const char* Domain() const { return domain ? domain->c_str() : nullptr; }
    const char* Phys() const { return phys ? phys->c_str() : nullptr; }
    bool HasWebsocket() const { return websocket != nullptr; }
    bool Detached() const { return signaling == nullptr; }
    bool UsePrimary() const { return usePrimary; }
    unsigned ReconnectDelay() const { return reconnectDelay; }
    const std::string& CurrentPbx() const { return currentPbx; }
    const char* Secondary() const { return sec ? sec->c_str() : nullptr; }
    bool ReconnectTimerRunning() const { return reconnectTimer.IsRunning(); }
    bool AlternateTimerRunning() const { return alternateTimer.IsRunning(); }
    void SetClearRegistration() { clearRegistration = true; }
    // Which timers are whose, for a test's clock.
    const ITimer* ReconnectTimerId() const { return &reconnectTimer; }
    const ITimer* AlternateTimerId() const { return &alternateTimer; }

    // UAppWebsocketClient
    void AppWebsocketClientConnectComplete(IAppWebsocketClient* client) override;
    void AppWebsocketClientMessage(IAppWebsocketClient* client, json_io& msg, uint16_t root, const char* mt,
                                   const char* src) override;
    void AppWebsocketClientBinaryMessage(IAppWebsocketClient* client, void* data, size_t length) override;
    void AppWebsocketClientSendResult(IAppWebsocketClient* client) override;
    void AppWebsocketClientClosed(IAppWebsocketClient* client) override;
    void AppWebsocketClientDisconnected(IAppWebsocketClient* client) override;
    // UTimer
    void TimerOnTimeout(ITimer* timer) override;
    // The log of its websocket, which may outlive the signaling object while it drains.
    const char* GetAppName() const override { return "signaling"; }
    const char* GetAppDomain() const override { return ""; }

private:
    void ComposePhys(const char* given);
    void ConnectTo(const std::string& uri);
    void DeleteCalls();
    // Leaves the signaling object; the websocket's close ends the client.
    void Detach();
    void Trace(const char* format, const char* data, size_t length, const char* mt, const char* src);

    Signaling* signaling;
    // The signaling object it was made for; it waits for its draining clients when it stops.
    Signaling* owner;
    IIoMux* iomux;
    bool usePrimary = true;
    bool saveCredentialsOnConnect = false;
    std::string url;
    std::optional<std::string> sec, redirectUrl;
    std::string currentPbx;
    std::optional<std::string> phys, app, usr, pwd, domain, appdomain;
    unsigned timeout = 0;
    unsigned reconnectDelay = RECONNECT_FIRST_MS;
    bool localInit = false;
    bool connected = false;
    ITimer reconnectTimer;
    ITimer alternateTimer;
    bool clearRegistration = false;
    bool fastConnect = false;
    std::unique_ptr<IAppWebsocketClient> websocket;
};

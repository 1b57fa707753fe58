#pragma once

#include "client/appplatform/app_websocket_client.h"
#include "client/core/istd_list.h"

class SignalingAppWebsocketClientProvider;

// An app websocket client of call signaling, listed by the provider that made it.
class SignalingAppWebsocketClient : public AppWebsocketClient, public istd::listElement<SignalingAppWebsocketClient> {
public:
    SignalingAppWebsocketClient(IIoMux* iomux, UAppWebsocketClient* user, ISocketProvider* tcp, ISocketProvider* tls,
                                IDns* dns, IInstanceLog* log);
    // Leaves the provider's list before the client itself goes.
    ~SignalingAppWebsocketClient() override;

    // Set when its websocket first connected; never cleared.
    bool ConnectedOnce() const { return connectedOnce; }
    // The registration check: pings a connection that is up (see PingConnection).
    bool CheckConnection() { return PingConnection(); }

    void WebsocketConnectComplete(IWebsocketClient* websocket) override;

private:
    bool connectedOnce = false;
};

// Makes the app websocket clients of call signaling and lists them, in creation order, without
// owning them: whoever asked for one deletes it.
class SignalingAppWebsocketClientProvider : public IAppWebsocketClientProvider {
public:
    SignalingAppWebsocketClientProvider(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns);
    // Empties the list; the clients live on.
    ~SignalingAppWebsocketClientProvider() override = default;

    IAppWebsocketClient* Create(UAppWebsocketClient* user, IInstanceLog* log) override;

    // The registration check: every client that has once connected checks its connection.
    void CheckConnections();

    const istd::list<SignalingAppWebsocketClient>& Clients() const { return clients; }

private:
    IIoMux* iomux;
    ISocketProvider* tcp;
    ISocketProvider* tls;
    IDns* dns;
    istd::list<SignalingAppWebsocketClient> clients;
};

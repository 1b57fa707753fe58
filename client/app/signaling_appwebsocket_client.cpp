#include "client/app/signaling_appwebsocket_client.h"

SignalingAppWebsocketClient::SignalingAppWebsocketClient(IIoMux* iomux, UAppWebsocketClient* user,
                                                         ISocketProvider* tcp, ISocketProvider* tls, IDns* dns,
                                                         IInstanceLog* log)
    : AppWebsocketClient(iomux, user, tcp, tls, dns, log) {}

SignalingAppWebsocketClient::~SignalingAppWebsocketClient() {
    if (getList()) getList()->remove(this);
}

void SignalingAppWebsocketClient::WebsocketConnectComplete(IWebsocketClient* websocket) {
    connectedOnce = true;
    AppWebsocketClient::WebsocketConnectComplete(websocket);
}

SignalingAppWebsocketClientProvider::SignalingAppWebsocketClientProvider(IIoMux* iomux, ISocketProvider* tcp,
                                                                         ISocketProvider* tls, IDns* dns)
    : iomux(iomux), tcp(tcp), tls(tls), dns(dns) {}

IAppWebsocketClient* SignalingAppWebsocketClientProvider::Create(UAppWebsocketClient* user, IInstanceLog* log) {
    auto* client = new SignalingAppWebsocketClient(iomux, user, tcp, tls, dns, log); // owned by the caller
    clients.push_back(client);
    return client;
}

void SignalingAppWebsocketClientProvider::CheckConnections() {
    for (SignalingAppWebsocketClient* c = clients.front(); c; c = c->goNext())
        if (c->ConnectedOnce()) c->CheckConnection();
}

#pragma once

#include <cstdint>

#include "client/appplatform/app_websocket.h"

class Client;
class UClient;

// One session of the web user interface on "/client": after the login it learns the log-flag names,
// the configuration options and the configuration; it changes the configuration, asks for the log
// mail, log clearing and the certificate fix, and hears status changes once it asks for them.
class AppClientSession : public AppWebsocket {
public:
    // Accepts the websocket being offered on the plug-in.
    AppClientSession(Client* client, IWebserverPlugin* plugin);
    ~AppClientSession() override;

    // AppWebsocket
    const char* AppWebsocketPassword() override;
    bool AppWebsocketConnectComplete(json_io& json, uint16_t info) override;
    void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) override;
    void AppWebsocketClosed() override;
    void AppWebsocketSendResult() override;

    // The configuration as the writer writes it; "src" added when given.
    void SendConfig(UClient* writer, const char* src);
    // A status change, when the session asked for them.
    void SendStatus(const char* name, const int* number, const char* text);

    uint64_t Number() const { return number; }
    bool MonitorsStatus() const { return monitorStatusChanges; }

private:
    void SendLogFlagNames();
    void SendSimple(const char* mt);

    Client* const client;
    const uint64_t number;
    bool closed = false;
    bool monitorStatusChanges = false;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/webserver/webserver_plugin.h"

class Signaling;

// The origins of the local webserver's own pages: "http" on its HTTP port and "https" on its
// HTTPS port, each under a loopback name or the host name start-up serves its pages under.
struct WebserverOrigins {
    uint16_t httpPort = 0;
    uint16_t httpsPort = 0;
    std::string host; // empty: loopback names only

    // origin: the value of a request's "Origin" field, as a browser writes it.
    bool Own(const char* origin) const;
};

// A connection of the web page's key pad on "/keys": every "Key" message becomes a key code for the
// signaling object's hook keys, as if the hands-free device had sent it. It has no login and sends
// nothing back, so only pages of the local webserver (or local programs, which send no "Origin")
// of the user's own processes may use it: a connection from a page of any other origin, or from a
// process of another user (its owner read from the kernel's socket tables), is closed at once. Event-loop thread
// only; the signaling object deletes it once its websocket has closed.
class KeysSession : public UWebsocket {
public:
    // The hands-free device keys are delivered for, when the audio device manager has it.
    static constexpr const char* HANDSFREE = "Handsfree | Handsfree";

    explicit KeysSession(Signaling* signaling);
    ~KeysSession() override;
    KeysSession(const KeysSession&) = delete;
    KeysSession& operator=(const KeysSession&) = delete;

    // The key code of a "code" text of a "Key" message; -1 for none.
    static int KeyCode(const char* code);

    // The signaling object stops: the websocket closes (now, or once it is accepted).
    void Close();

    // UWebsocket
    void WebsocketAcceptComplete(IWebsocket* websocket) override;
    void WebsocketSendResult(IWebsocket* websocket) override;
    void WebsocketRecvResult(IWebsocket* websocket, void* buffer, size_t length, bool text, bool isFragment) override;
    void* WebsocketRecvBuffer(size_t length) override;
    void WebsocketRecvCanceled(IWebsocket* websocket, void* buffer) override;
    void WebsocketCloseComplete(IWebsocket* websocket, uint16_t code) override;

private:
    void Key(const char* code);

    Signaling* signaling;
    std::unique_ptr<IWebsocket> websocket;
    std::unique_ptr<char[]> buffer;
    bool closing = false;
};

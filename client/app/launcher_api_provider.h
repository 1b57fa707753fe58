#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "client/appplatform/api_websocket_client.h"
#include "client/webserver/webserver_plugin.h"

class LauncherApiHandler;

// The API the launcher offers the web applications.
inline constexpr const char* LAUNCHER_API_ID = "com.quorvalinde.launcher";
// Byte limits of texts handed to the web side.
inline constexpr size_t LAUNCHER_PREPARE_TEXT_MAX = 200;
inline constexpr size_t LAUNCHER_REPLY_TEXT_MAX = 63000;
// Screen coordinate of a "Position" request that did not give one.
inline constexpr int LAUNCHER_POSITION_NONE = static_cast<int>(0x80000000u);

// How many bytes of text fit into max without cutting a UTF-8 character in two.
size_t launcher_utf8_prefix(const char* text, size_t max);

// The native key of a launcher notification: " " consumer "\n" " " reference; a missing part
// leaves out its blank (without a reference the key ends with the line feed).
std::string launcher_notification_key(const char* consumer, const char* ref);
// The number of a notification's "type" text; 0 for none and unknown texts.
int launcher_notification_type(const char* type);

// What the launcher tells the web side about the native client. Texts are absent at start.
struct LauncherModel {
    enum Text {
        CONFIG_APP,
        STATUS_HEADER,
        RINGER_SERVICE,
        AUDIO_SERVICE,
        VIDEO_SERVICE,
        APP_SHARING_SERVICE,
        SIGNALING_SERVICE,
        REMOTE_CONTROL_SERVICE,
        SERVICE_PWD,
        TEXT_COUNT
    };

    std::optional<std::string> pushToken;
    bool close = false;
    bool dockingPresent = false, docked = false;
    bool autoOfflinePresent = false, offline = false;
    bool autostartPresent = false, autostart = false;
    bool gsmPresent = false;
    int gsmState = 0;
    bool detach = false;
    std::optional<std::string> texts[TEXT_COUNT];
    bool expectTouchesPresent = false, touches = false;
    bool runningClientServer = false;
    unsigned busylightHttpPort = 0;
    bool shownLockedPresent = false, shownLocked = false;
    bool proximityPresent = false, nearby = false;
    bool noPushAutostart = false;
    bool lock = false;
    unsigned lockPin = 0;
    std::optional<std::string> lockClock;
    unsigned lockTime = 0;
    std::optional<std::string> emergency;

    // The model object; computerName and userName are left out when none.
    std::string Json(const char* computerName, const char* userName) const;
};

// A consumer of the launcher instance. It is owned by the API client (its removal step deletes
// it); slot is the instance's reference to it, cleared when it goes, so no reference outlives it.
class LauncherConsumer : public ApiConsumer {
public:
    LauncherConsumer(LauncherApiHandler* handler, const char* apiId, LauncherConsumer** slot);
    ~LauncherConsumer() override;

protected:
    LauncherApiHandler* handler;

private:
    LauncherConsumer** slot;
};

// The consumers that only send.
class PhoneApiConsumer : public LauncherConsumer {
    using LauncherConsumer::LauncherConsumer;
};
class ChatApiConsumer : public LauncherConsumer {
    using LauncherConsumer::LauncherConsumer;
};
class EventsApiConsumer : public LauncherConsumer {
    using LauncherConsumer::LauncherConsumer;
};
class LauncherUserApiConsumer : public LauncherConsumer {
    using LauncherConsumer::LauncherConsumer;
};

// "com.quorvalinde.client": the user, language, administrator settings, scheme, lock and
// connection state of the web client, and the "@client" address.
class ClientApiConsumer : public LauncherConsumer {
public:
    using LauncherConsumer::LauncherConsumer;
    void ApiConsumerUpdate(json_io& json, uint16_t api) override;
};

// "com.quorvalinde.cacheable": a file the app proxy should keep.
class CacheableApiConsumer : public LauncherConsumer {
public:
    using LauncherConsumer::LauncherConsumer;
    void ApiConsumerUpdate(json_io& json, uint16_t api) override;
};

// A web application that sent at least one request to the launcher API.
struct KnownConsumerItem {
    std::string client;
    std::string consumer;
    bool powerSavingDisabled = false; // from its last "DisablePowerSaving"
};

// The launcher API on the bus: keeps the launcher model and turns the web applications' requests
// into callbacks of the instance's users.
class LauncherApiProvider : public ApiProvider {
public:
    LauncherApiProvider(LauncherApiHandler* handler, LauncherApiProvider** slot);
    ~LauncherApiProvider() override;

    void ApiProviderRecv(const char* client, const char* consumer, const char* src, json_io& json,
                         uint16_t msg) override;
    void ApiProviderConsumerClosed(const char* client, const char* consumer) override;

    // Changes the model and sends all of it again.
    template <class F>
    void ChangeModel(F change) {
        change(model);
        PublishModel();
    }
    const LauncherModel& Model() const { return model; }
    const std::list<KnownConsumerItem>& KnownConsumers() const { return known; }

private:
    void PublishModel();
    KnownConsumerItem& Known(const char* client, const char* consumer);
    void AddNotification(const std::string& key, json_io& json, uint16_t fields);

    LauncherApiHandler* handler;
    LauncherApiProvider** slot;
    LauncherModel model;
    std::optional<std::string> computerName, userName;
    std::list<KnownConsumerItem> known;
};

// A plain websocket on the launcher's plug-in path through which a local page hands over its push
// token ({"mt":"SetPushToken","pushToken":...}).
class WebsocketConnection : public UWebsocket {
public:
    explicit WebsocketConnection(LauncherApiHandler* handler) : handler(handler) {}
    ~WebsocketConnection() override;
    WebsocketConnection(const WebsocketConnection&) = delete;
    WebsocketConnection& operator=(const WebsocketConnection&) = delete;

    void Close();
    bool Closing() const { return closing; }

    void WebsocketAcceptComplete(IWebsocket* websocket) override;
    void WebsocketSendResult(IWebsocket*) override {}
    void WebsocketRecvResult(IWebsocket* websocket, void* buffer, size_t length, bool text, bool isFragment) override;
    void* WebsocketRecvBuffer(size_t length) override;
    void WebsocketRecvCanceled(IWebsocket* websocket, void* buffer) override;
    void WebsocketCloseComplete(IWebsocket* websocket, uint16_t code) override;

private:
    LauncherApiHandler* handler;
    std::unique_ptr<IWebsocket> websocket;
    std::unique_ptr<char[]> buffer;
    bool closing = false;
};

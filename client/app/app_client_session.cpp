/*
 * Serves one app's websocket connection to the client and passes its requests to the client's user
 * object, the UClient. On connect it sends the log flag names, then, if there is a user, the
 * options, the configuration and the optional notices. After that, incoming messages are
 * dispatched by their "mt", while SendConfig and SendStatus push changes out. Both do nothing once
 * the connection is closed. The user can be absent, so every path tests for it.
 */
#include "client/app/app_client_session.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/client.h"
#include "client/app/clientconfig.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/redact.h"

namespace {

// The configuration's numbers take little room; its texts point into the writer's own records.
constexpr size_t CONFIG_SCRATCH_SIZE = 64 * 1024;

} // namespace

AppClientSession::AppClientSession(Client* client, IWebserverPlugin* plugin)
    : AppWebsocket(plugin, client, nullptr), client(client), number(client->NextSessionNumber()) {}

// The user is told here, so it hears of the end whichever way the session comes to be deleted.
AppClientSession::~AppClientSession() {
    ILOG(log, LOG_APP, "AppClientSession(%p)::~AppClientSession", static_cast<void*>(this));
    if (client->User()) client->User()->ClientSessionClosed();
}

const char* AppClientSession::AppWebsocketPassword() {
    return client->ServicePassword();
}

bool AppClientSession::AppWebsocketConnectComplete(json_io&, uint16_t) {
    UClient* user = client->User();
    SendLogFlagNames();
    if (user && user->ClientEMailLogAvailable()) SendSimple("EMailLogAvailable");
    if (user) {
        std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
        json_io json(buffer.data());
        uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
        json.add_string(root, "mt", "ConfigOptions");
        user->ClientWriteConfigOptions(json, root);
        AppWebsocketMessageSend(json, buffer.data());
    }
    SendConfig(user, nullptr);
    if (user) {
        char name[128] = {};
        user->ClientAutostartSettingsApp(name, sizeof(name));
        // The name is terminated here whatever the user object wrote into the 128 bytes. An empty
        // name means there is no such app, and no message is sent.
        name[sizeof(name) - 1] = '\0';
        if (name[0]) {
            std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
            json_io json(buffer.data());
            uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
            json.add_string(root, "mt", "AutostartSettingsApp");
            json.add_string(root, "name", name);
            AppWebsocketMessageSend(json, buffer.data());
        }
    }
    return true;
}

void AppClientSession::SendLogFlagNames() {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    // A flag prints as 16 hex digits; counting a terminator that is 17 bytes, so the 768 bytes
    // have room for 45 flags.
    char scratch[32 * 24];
    json_scratch tmp{scratch, scratch + sizeof(scratch)};
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "LogFlagNames");
    uint16_t names = json.add_array(root, "names");
    // Positions count from 1 until log_category_ui_bit returns a negative value. Bit 4, for
    // example, is sent as "0000000000000010". The shift is done in 64 bits because a bit above 31
    // would not fit an int.
    for (unsigned position = 1;; position++) {
        const int bit = log_category_ui_bit(position);
        if (bit < 0) break;
        uint16_t entry = json.add_object(names, nullptr);
        json.add_printf(entry, "flag", tmp, "%016llx", static_cast<unsigned long long>(uint64_t(1) << bit));
        json.add_string(entry, "name", log_category_label(unsigned(bit)));
    }
    AppWebsocketMessageSend(json, buffer.data());
}

// The type is put into the JSON text without escaping, so pass only plain names without quotes or
// backslashes.
void AppClientSession::SendSimple(const char* mt) {
    std::string text = std::string("{\"mt\":\"") + mt + "\"}";
    AppWebsocketMessageSend(text.c_str());
}

// Writes the configuration through the given writer; src is added only when there is one, and the
// message sent on connect has none. An empty result of json_render means it did not fit: that is
// logged and nothing is sent, not a part of it.
void AppClientSession::SendConfig(UClient* writer, const char* src) {
    if (!Connected() || closed || !writer) return;
    // The configuration grows with the external apps and stored entries: no fixed message size.
    std::string text = json_render(
        [&](json_io& json, uint16_t root, json_scratch& tmp) {
            json.add_string(root, "mt", "ClientConfig");
            if (src) json.add_string(root, "src", src);
            writer->ClientWriteConfig(json, root, tmp);
        },
        CONFIG_SCRATCH_SIZE);
    if (text.empty()) {
        log->LogWrite("AppClientSession(%p)::SendConfig the configuration does not fit one message",
                      static_cast<void*>(this));
        return;
    }
    AppWebsocketMessageSend(text.c_str());
}

// Sends one changed value, as a number if value is set and otherwise as text. Changes are dropped
// until the app has asked for them with "MonitorStatusChanges". The longest int, -2147483648,
// takes 11 characters and so fits the scratch.
void AppClientSession::SendStatus(const char* name, const int* value, const char* text) {
    if (!Connected() || closed || !monitorStatusChanges || !name) return;
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    char scratch[16];
    json_scratch tmp{scratch, scratch + sizeof(scratch)};
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "ClientStatus");
    if (value)
        json.add_int(root, name, *value, tmp);
    else
        json.add_string(root, name, text);
    AppWebsocketMessageSend(json, buffer.data());
}

void AppClientSession::AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) {
    if (log->LogOn(LOG_APP)) {
        // the messages carry passwords ("pushPassword", stored "pwd" entries): masked in the trace
        std::string shown = mt;
        // The written length is not known beforehand, so the buffer doubles from 4096 until the
        // message fits. If it fits none of the sizes, the trace shows just the message type.
        for (size_t capacity = 4096; capacity <= 4 * APP_WEBSOCKET_MAX_MESSAGE; capacity *= 2) {
            std::string text(capacity, '\0');
            char* out = text.data();
            if (json.write(root, out, text.data() + text.size())) {
                text.resize(size_t(out - text.data()));
                shown = std::move(text);
                break;
            }
        }
        SecretRedactor().Apply(shown.data(), shown.size());
        log->LogWrite("AppClientSession(%p)::AppWebsocketMessage msg=%s app=%s src=%s sip=%s", static_cast<void*>(this),
                      shown.c_str(), GetApp() ? GetApp() : "", src ? src : "", GetSip() ? GetSip() : "");
    }
    UClient* user = client->User();
    if (!user) {
        // nothing to hand it to
    } else if (!std::strcmp(mt, "ClientConfig")) {
        // The origin carries the session's number, not a pointer to it, so it can be kept after
        // the session is deleted. Ownership passes to the user object with the call.
        auto origin = std::make_unique<ClientConfigOrigin>();
        origin->session = number;
        if (src) origin->src = src;
        user->ClientConfigMessage(json, root, std::move(origin));
    } else if (!std::strcmp(mt, "FixCert")) {
        user->ClientFixCert();
    } else if (!std::strcmp(mt, "StartAutostartSettingsApp")) {
        user->ClientStartAutostartSettingsApp(json.get_string(root, "name"));
    } else if (!std::strcmp(mt, "EMailLog")) {
        user->ClientEMailLog();
    } else if (!std::strcmp(mt, "ClearLog")) {
        user->ClientClearLog();
    } else if (!std::strcmp(mt, "MonitorStatusChanges")) {
        monitorStatusChanges = true;
    } else {
        user->ClientUnknownMessage(json, root);
    }
    // Reached for every message, also without a user or with an unknown type. A new branch above
    // must not return before it.
    AppWebsocketMessageComplete();
}

void AppClientSession::AppWebsocketSendResult() {
    ILOG(log, LOG_APP_WEBSOCKET, "AppClientSession(%p)::AppWebsocketSendResult", static_cast<void*>(this));
}

void AppClientSession::AppWebsocketClosed() {
    ILOG(log, LOG_APP, "AppClientSession(%p)::AppWebsocketClosed", static_cast<void*>(this));
    // Set before the client is told, so that a SendConfig or SendStatus made while the session is
    // being removed returns at once.
    closed = true;
    client->SessionClosed(this); // deletes this session
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/core/json.h"

class UWebserverGet;

// The session whose "ClientConfig" message caused a configuration change, with the message's "src":
// only that session's copy of the changed configuration carries the "src".
struct ClientConfigOrigin {
    uint64_t session = 0; // the session's number at its client; never reused
    std::string src;      // empty: the message had none
};

// The client service "/client" towards its user (the client main object) and back.

class UClient {
public:
    virtual ~UClient() = default;
    // A request object for the dynamic GET path, or none. The object reports its end to the client
    // service (IClient::RequestDone) when it is deleted.
    virtual UWebserverGet* ClientHttpGet(const char* path) = 0;
    virtual void ClientWriteConfig(json_io& json, uint16_t parent, json_scratch& tmp) = 0;
    virtual void ClientWriteConfigOptions(json_io& json, uint16_t parent) = 0;
    // A "ClientConfig" message of a session; the origin goes back with the resulting change.
    virtual void ClientConfigMessage(json_io& json, uint16_t message,
                                     std::unique_ptr<ClientConfigOrigin> origin = nullptr) = 0;
    virtual void ClientSuspendLogging(bool on) = 0;
    virtual void ClientFixCert() = 0;
    virtual bool ClientEMailLogAvailable() = 0;
    virtual void ClientEMailLog() = 0;
    virtual void ClientClearLog() = 0;
    virtual void ClientAutostartSettingsApp(char* buffer, size_t size) = 0;
    virtual void ClientStartAutostartSettingsApp(const char* name) = 0;
    virtual void ClientUnknownMessage(json_io& json, uint16_t message) = 0;
    virtual void ClientSessionClosed() = 0;
};

class IClient {
public:
    virtual ~IClient() = default;
    // A GET request object the user handed out has ended.
    virtual void RequestDone(void* request) = 0;
    // The configuration changed: every session gets it, written by the writer; "src" only to the
    // origin's session.
    virtual void ClientConfigChanged(UClient* writer, std::unique_ptr<ClientConfigOrigin> origin) = 0;
    virtual void ClientStatusChanged(const char* name, int value) = 0;
    virtual void ClientStatusChanged(const char* name, const char* value) = 0;
};

#pragma once

#include <cstddef>
#include <cstdint>

#include "client/core/json.h"

class UWebserverGet;
struct ClientConfigOrigin;

// The client service "/client" towards its user (the client main object) and back.

class UClient {
public:
    virtual ~UClient() = default;
    // A request object for the dynamic GET path, or none.
    virtual UWebserverGet* ClientHttpGet(const char* path) = 0;
    virtual void ClientWriteConfig(json_io& json, uint16_t parent, json_scratch& tmp) = 0;
    virtual void ClientWriteConfigOptions(json_io& json, uint16_t parent) = 0;
    virtual void ClientConfigMessage(json_io& json, uint16_t message) = 0;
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
    virtual void RequestDone(void* request) = 0;
    // The configuration changed: every session gets it, written by the writer.
    virtual void ClientConfigChanged(UClient* writer, ClientConfigOrigin* origin) = 0;
    virtual void ClientStatusChanged(const char* name, int value) = 0;
    virtual void ClientStatusChanged(const char* name, const char* value) = 0;
};

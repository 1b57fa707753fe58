#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "client/core/btree.h"

class json_io;
class JsonApi;

// What an app websocket session offers the JSON APIs attached to it: they receive the messages
// whose "api" names them, send on the session's websocket and read the login of the connection.
class IJsonApiConnection {
public:
    virtual ~IJsonApiConnection() = default;
    // Attaches the API (detaching it first when attached). With ownSource it gets a source of its
    // own ("src.<n>") and receives the messages carrying that "src"; without, it serves its name.
    virtual void RegisterJsonApi(JsonApi* api, bool ownSource = false) = 0;
    // Detaches the API; returns it when it had a source of its own, else null.
    virtual JsonApi* UnRegisterJsonApi(JsonApi* api) = 0;
    // Sends the message built in json over buffer (the session's message size); each send of an API
    // is answered by one JsonApiSendResult, in order.
    virtual void JsonApiMessageSend(json_io& json, char* buffer, JsonApi* api) = 0;
    virtual void JsonApiMessageSendText(const char* text, JsonApi* api) = 0;
    // The API has finished the message it was handed: the next one may come.
    virtual void JsonApiMessageComplete() = 0;
    virtual bool JsonApiPermitted(const char* api) = 0;
    // The login of the connection (null before it).
    virtual const char* GetDomain() = 0;
    virtual const char* GetSip() = 0;
    virtual const char* GetDn() = 0;
    virtual const char* GetGuid() = 0;
    virtual const char* GetApp() = 0;
    virtual const char* GetLoginInfo() = 0;
    // The websocket's peer and its "X-Forwarded-For"; null without a websocket.
    virtual const char* GetRemoteAddress() = 0;
    virtual const char* GetForwardedFor() = 0;
    // Ciphers under the session key; see AppWebsocket.
    virtual void AppWebsocketEncrypt(const char* seed, const char* data, char* out, size_t outSize) = 0;
    virtual void AppWebsocketDecrypt(const char* seed, const char* data, char* out, size_t outSize) = 0;
    virtual void AppWebsocketHash(const char* seed, const char* data, char* out, size_t outSize) = 0;
};

// A JSON API served on an app websocket session. The connection keeps its source and counts its
// sends; the API must not be deleted while attached without detaching it (its destructor does).
class JsonApi : public btree {
    friend class AppWebsocket;

public:
    JsonApi() = default;
    ~JsonApi() override;

    // Keyed in the session by (name, source).
    struct Key {
        const char* name;
        const char* source;
    };
    int compare(const void* key) const override;
    int compare(const btree* node) const override;

    virtual const char* Name() = 0;
    virtual void JsonApiStart() {}
    // One message addressed to the API; the text is valid during the call. The API calls
    // JsonApiMessageComplete when it wants the next message.
    virtual void Message(json_io& json, uint16_t base, const char* mt, const char* src) = 0;
    // One of the API's sends has been sent.
    virtual void JsonApiSendResult() {}
    // The connection goes away; the API is detached already.
    virtual void JsonApiConnectionClosed() = 0;

    const char* Source() const { return source ? source->c_str() : nullptr; }
    uint32_t SendsOutstanding() const { return sendsOutstanding; }

private:
    IJsonApiConnection* connection = nullptr; // while attached
    std::string name;                         // Name() when attached: the tree key outlives the derived part
    std::optional<std::string> source;
    uint32_t sendsOutstanding = 0;
    bool inTree = false;
};

// A provider of an API created on demand: when a session with this context receives the first
// message for the provider's name, the provider makes the API for that connection.
class UJsonApiContext {
    friend class JsonApiContext;

public:
    virtual ~UJsonApiContext() = default;
    // The new API attaches itself to the connection.
    virtual JsonApi* JsonApiRequested(IJsonApiConnection* connection) = 0;
    virtual const char* JsonApiName() = 0;

    UJsonApiContext* Next() const { return next; }

private:
    UJsonApiContext* next = nullptr;
};

// The providers a service offers its sessions, searched in the order they were added.
class JsonApiContext {
public:
    void AddJsonApi(UJsonApiContext* provider);
    UJsonApiContext* First() const { return first; }
    // The first provider of that name, or null.
    UJsonApiContext* Find(const char* name) const;

private:
    UJsonApiContext* first = nullptr;
};

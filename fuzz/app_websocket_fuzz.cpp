// Feeds any messages to an app websocket session, as the websocket hands them over: text or
// binary frames, fragmented or whole, before or after a real login, with a JSON API made on demand
// and send results answered as the first byte chooses. The session must stay within its buffers and
// its bound on joined messages.
//
// Input: a mode byte (1 log in first, 2 system client, 4 JSON API context, 8 answer sends after
// each frame), then frames of [flags (1 text, 2 more fragments follow), length (2 bytes), data].
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/app_websocket.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "fuzz/fuzz_websocket.h"

namespace {

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

using Websocket = fuzz_support::FuzzWebsocket;

class Api : public JsonApi {
public:
    explicit Api(IJsonApiConnection* c) : connection(c) { c->RegisterJsonApi(this); }
    const char* Name() override { return "RCC"; }
    void Message(json_io&, uint16_t, const char* mt, const char*) override {
        std::string reply = std::string("{\"mt\":\"") + (std::strlen(mt) < 100 ? mt : "long") + "Result\"}";
        connection->JsonApiMessageSendText(reply.c_str(), this);
        connection->JsonApiMessageComplete();
    }
    void JsonApiConnectionClosed() override {}
    IJsonApiConnection* connection;
};

class Provider : public UJsonApiContext {
public:
    JsonApi* JsonApiRequested(IJsonApiConnection* c) override {
        apis.push_back(std::make_unique<Api>(c));
        return apis.back().get();
    }
    const char* JsonApiName() override { return "RCC"; }
    std::vector<std::unique_ptr<Api>> apis;
};

class Session : public AppWebsocket {
public:
    Session(Log* log, JsonApiContext* context) : AppWebsocket(nullptr, log, context) {}
    const char* AppWebsocketPassword() override { return "secret"; }
    void AppWebsocketMessage(json_io& json, uint16_t root, const char*, const char*) override {
        json.get_string(root, "data");
        AppWebsocketMessageSend("{\"mt\":\"Answer\"}");
        AppWebsocketMessageComplete();
    }
    void AppWebsocketBinaryMessage(void* data, size_t length) override {
        if (length > APP_WEBSOCKET_MAX_MESSAGE || (length && !data)) std::abort();
        AppWebsocketMessageComplete();
    }
    void AppWebsocketClosed() override {}
    void AppWebsocketSendResult() override {}
};

std::string field(const std::string& text, const char* name) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    auto json = std::make_unique<json_io>(copy.data());
    if (!json->read()) return "";
    const char* v = json->get_string(0, name);
    return v ? v : "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false);
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    Log log;
    log.logFlags = LOG_APP_WEBSOCKET; // the trace path with its masking runs too
    Provider provider;
    JsonApiContext context;
    context.AddJsonApi(&provider);
    {
        Session session(&log, mode & 4 ? &context : nullptr);
        auto* ws = new Websocket(&session, mode & 2);
        session.WebsocketAcceptComplete(ws);
        if (mode & 1) {
            const char challenge[] = "{\"mt\":\"AppChallenge\"}";
            ws->Deliver(reinterpret_cast<const uint8_t*>(challenge), sizeof(challenge) - 1, true, false);
            std::string c = field(ws->last, "challenge");
            AppLoginFields f{"a", "d", "s", "g", "n", nullptr};
            char digest[APP_HEX_DIGEST_SIZE];
            app_login_digest(f, c.c_str(), mode & 2 ? "" : "secret", digest);
            std::string login =
                std::string("{\"mt\":\"AppLogin\",\"app\":\"a\",\"domain\":\"d\",\"sip\":\"s\",\"guid\":\"g\","
                            "\"dn\":\"n\",\"digest\":\"") +
                digest + "\"}";
            ws->Answer();
            ws->Deliver(reinterpret_cast<const uint8_t*>(login.data()), login.size(), true, false);
            if (!session.Connected()) std::abort();
        }
        size_t at = 1;
        while (at + 3 <= size) {
            const uint8_t flags = data[at];
            size_t length = (size_t(data[at + 1]) << 8) | data[at + 2];
            at += 3;
            if (length > size - at) length = size - at;
            ws->Deliver(data + at, length, flags & 1, flags & 2);
            at += length;
            if (mode & 8) ws->Answer();
        }
        ws->Answer();
        session.WebsocketCloseComplete(ws, 0); // deletes the websocket
    }
    return 0;
}

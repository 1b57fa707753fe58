// What a remote-call-control session makes of its requests: users, calls placed and driven,
// options, diversions, the call-message tunnel, handles named in any way, and the PBX's answers
// and call messages reported back as "CallInfo" and "PbxSignal". The signaling object is
// registered; the input is a run of lines: a line starting with "pbx " is a message of the PBX
// (handed to the signaling client as its websocket would), any other line a request of the
// application (handed to the session as its connection would). Media sessions complete and close
// between lines. "PlaySound" requests are left out: a download needs the event loop running.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_rcc.h"
#include "fuzz/signaling_fuzz.h"

using namespace signaling_fuzz;

namespace {

// The connection of the session: it reads what is sent and drops it.
class Connection : public IJsonApiConnection {
public:
    void RegisterJsonApi(JsonApi*, bool) override {}
    JsonApi* UnRegisterJsonApi(JsonApi*) override { return nullptr; }
    void JsonApiMessageSend(json_io&, char*, JsonApi*) override {}
    void JsonApiMessageSendText(const char* text, JsonApi*) override { sent += std::strlen(text); }
    void JsonApiMessageComplete() override {}
    bool JsonApiPermitted(const char*) override { return true; }
    const char* GetDomain() override { return nullptr; }
    const char* GetSip() override { return nullptr; }
    const char* GetDn() override { return nullptr; }
    const char* GetGuid() override { return nullptr; }
    const char* GetApp() override { return nullptr; }
    const char* GetLoginInfo() override { return nullptr; }
    const char* GetRemoteAddress() override { return nullptr; }
    const char* GetForwardedFor() override { return nullptr; }
    void AppWebsocketEncrypt(const char*, const char*, char* out, size_t size) override {
        if (size) *out = 0;
    }
    void AppWebsocketDecrypt(const char*, const char*, char* out, size_t size) override {
        if (size) *out = 0;
    }
    void AppWebsocketHash(const char*, const char*, char* out, size_t size) override {
        if (size) *out = 0;
    }
    size_t sent = 0;
};

void Request(JsonApi* session, const std::string& text) {
    std::vector<char> line(text.begin(), text.end());
    line.push_back(0);
    json_io json(line.data());
    if (!json.read() || json.item_count() == 0 || json.item(0).type != JSON_TYPE_OBJECT) return;
    const char* mt = json.get_string(0, "mt");
    if (!mt || !std::strcmp(mt, "PlaySound")) return;
    session->Message(json, 0, mt, json.get_string(0, "src"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegisteredSignaling bed(shared());
    Connection connection;
    JsonApi* session = bed.signaling->JsonApiRequested(&connection);
    bed.EachLine(data, size, [&](const std::string& line) {
        if (line.rfind("pbx ", 0) == 0)
            Deliver(bed.client, line.substr(4));
        else
            Request(session, line);
    });
    // the application goes: the session and its users with it
    session->JsonApiConnectionClosed();
    bed.sessions.DeliverAll();
    bed.Stop();
    return 0;
}

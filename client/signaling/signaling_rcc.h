#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/appplatform/json_api.h"
#include "client/audio/device_io.h"
#include "client/core/istd_list.h"
#include "client/media/media.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call_monitor.h"
#include "client/signaling/signaling_rcc_http_client.h"
#include "client/signaling/signaling_rcc_provider.h"
#include "client/video/video_io.h"

class SignalingCall;
class SignalingRccCall;
class SignalingRccSession;
class SignalingRccSessionHttpClient;
class json_io;

// A message of the "RCC" API being built. Texts are referenced until Text(); printed numbers are
// kept by the message. Written sized to its content: nothing is ever cut, and a message larger
// than the connection takes is refused whole.
class RccMessage {
public:
    // A message that begins with "mt", "src" (when given) and "api" "RCC".
    RccMessage(const char* mt, const char* src);
    // An empty object (copies of parts, "PbxSignal" notifications).
    RccMessage();
    RccMessage(const RccMessage&) = delete;
    RccMessage& operator=(const RccMessage&) = delete;

    json_io& Json() { return *json; }
    uint16_t Root() const { return root; }
    // Texts are copied (none: the member is left out).
    void Str(uint16_t parent, const char* name, const char* value);
    void Uint(uint16_t parent, const char* name, uint64_t value);
    void Int(uint16_t parent, const char* name, int64_t value);
    void Bool(uint16_t parent, const char* name, bool value);
    // A JSON text added as it is (an object copied from another message).
    void Raw(uint16_t parent, const char* name, std::string text);
    uint16_t Object(uint16_t parent, const char* name);
    uint16_t Array(uint16_t parent, const char* name);
    // The whole document, or none when it exceeds the limit.
    std::optional<std::string> Text(size_t limit) const;

private:
    const char* Keep(std::string text);
    std::vector<char> buffer;
    std::unique_ptr<json_io> json;
    std::vector<std::unique_ptr<std::string>> kept;
    uint16_t root;
};

// The subtree of one item of a read message as JSON text, sized to it; none above the limit.
std::optional<std::string> rcc_copy_json(json_io& json, uint16_t index, size_t limit);
// A value of a PBX record written as it came when it is a JSON boolean or number, else as an
// escaped string: no outside text ever becomes JSON structure.
void rcc_add_literal(RccMessage& message, uint16_t parent, const char* name, const char* value);
// The "rc" table of "UserRc": a text from the table, else 0.
int rcc_rc_code(const char* text);

// Handle kinds.
constexpr uint16_t RCC_HANDLE_USER = 1;
constexpr uint16_t RCC_HANDLE_CALL = 2;

// Users and calls are named by 16-bit ids unique among the live handles of their session. Id 0
// means none: every id in use.
class SignalingRccHandle {
public:
    SignalingRccHandle(SignalingRccSession* session, uint16_t kind);
    virtual ~SignalingRccHandle();
    SignalingRccHandle(const SignalingRccHandle&) = delete;
    SignalingRccHandle& operator=(const SignalingRccHandle&) = delete;

    uint16_t Kind() const { return kind; }
    uint16_t Id() const { return id; }

protected:
    SignalingRccSession* session;
    uint16_t kind;
    uint16_t id;
};

// A user of a session ("UserInitialize"): it follows the registration's ordinary calls, each with
// a call object of its own, and passes PBX messages of calls without call object on.
class SignalingRccUser : public SignalingRccHandle,
                         public SignalingRegistrationMonitor,
                         public istd::listElement<SignalingRccUser> {
public:
    SignalingRccUser(SignalingRccSession* session, const char* src);
    ~SignalingRccUser() override;

    // SignalingRegistrationMonitor
    void RegistrationState(bool up) override;
    void CallAdded(SignalingCall* call) override;
    void CallMessage(const char* type, json_io& json, uint16_t root) override;

    const char* Src() const { return src ? src->c_str() : nullptr; }
    istd::list<SignalingRccCall>& Calls() { return calls; }

private:
    std::optional<std::string> src;
    istd::list<SignalingRccCall> calls;
};

// One call as a user sees it: "CallInfo" and the event messages. It follows the call as its
// monitor; a PBX transfer request moves it to the transfer call.
class SignalingRccCall : public SignalingRccHandle,
                         public SignalingCallMonitor,
                         public istd::listElement<SignalingRccCall> {
public:
    SignalingRccCall(SignalingRccSession* session, SignalingRccUser* user, SignalingCall* call);
    ~SignalingRccCall() override;

    // SignalingCallMonitor
    void MonitorXmit(const char* type, json_io& json, uint16_t index) override;
    void MonitorRecv(const char* type, json_io& json, uint16_t index) override;
    void MonitorSync() override;

    SignalingCall* Call() const { return call; }
    SignalingRccUser* User() const { return user; }
    // The deletion report is left out (the call is replaced by a reconnection).
    void SetReplaced() { replaced = true; }
    // The call asked for video: the first "r-channels" without video coder says "videoRejected".
    void SetVideoAsked() { videoAsked = true; }

private:
    // The common members of "CallInfo"; with a received message also its conference and
    // instant-message records.
    void Common(RccMessage& m, json_io* json = nullptr, uint16_t sig = 0xFFFF);
    void Parties(RccMessage& m, json_io* json, uint16_t sig);
    void Reconnect(RccMessage& m);
    void Cause(RccMessage& m);
    void Facility(const char* type, json_io& json, uint16_t index);
    void TransferMove();
    void Event(const char* mt, json_io& json, uint16_t index, bool withCall, const char* const* members,
               const char* errorId);
    // The conference and instant-message records of a received message.
    void Records(RccMessage& m, json_io& json, uint16_t sig);

    SignalingRccUser* user;
    SignalingCall* call;
    bool replaced = false;
    bool videoAsked = false;
};

// A tunnelled conference call of the application ("PbxSignal" "setup" matching a call's conference).
struct SignalingRccVideoConfCall {
    std::string confId;
    int32_t call;
};

// The "RCC" API on one connection: requests, replies, users with their calls and the
// announcement download.
class SignalingRccSession : public JsonApi, public SignalingRegistrationMonitor, public USignalingRccSessionHttpClient {
public:
    SignalingRccSession(SignalingRcc* rcc, IJsonApiConnection* connection);
    ~SignalingRccSession() override;

    // JsonApi
    const char* Name() override { return "RCC"; }
    void JsonApiStart() override;
    void Message(json_io& json, uint16_t base, const char* mt, const char* src) override;
    void JsonApiConnectionClosed() override;
    // SignalingRegistrationMonitor
    void RegistrationState(bool up) override;

    // The PBX's answer on call 3 to a diversion request, and a change of the diversions.
    void PbxDiversionAnswer(json_io& json, uint16_t sig);
    void PbxDiversionsChanged(const char* reason);

    // The end of the announcement download (USignalingRccSessionHttpClient).
    void SignalingRccSessionHttpClientClosed(SignalingRccSessionHttpClient* client, bool success) override;

    // ---- For users and calls ----
    void AddUser(SignalingRccUser* user) { users.push_back(user); }
    // Sends on the connection (nothing once it is gone); a message over the connection's limit is
    // refused whole.
    void Send(RccMessage& message);
    // A free id (0: none left) for a new handle, entered as that handle.
    uint16_t AllocateHandle(SignalingRccHandle* handle);
    void ReleaseHandle(uint16_t id);
    SignalingRccHandle* FindHandle(uint16_t id, uint16_t kind) const;
    SignalingRcc* Rcc() const { return rcc; }
    Signaling* GetSignaling() const { return rcc->RccSignaling(); }
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    bool Stopping() const { return stopping; }
    size_t VideoConfCalls() const { return videoConfCalls.size(); }
    uint16_t LastHandleId() const { return lastHandleId; }
    void SetLastHandleId(uint16_t id) { lastHandleId = id; }

private:
    // The reply "<mt>Result" with the request's "src".
    std::unique_ptr<RccMessage> Reply(const char* mt, const char* src);
    bool RegistrationSettled() const;
    void UserInitialize(const char* src);
    void AnswerUserInitialize();
    void UserCall(json_io& json, uint16_t base, const char* src);
    void CallRequest(const char* mt, json_io& json, uint16_t base, const char* src);
    void UserOptions(json_io& json, uint16_t base);
    void Diversion(const char* mt, json_io& json, uint16_t base);
    void PbxSignal(json_io& json, uint16_t base);
    void PlaySound(json_io& json, uint16_t base);
    // The call a request member names ("call", "a", "b"), or none.
    SignalingRccCall* NamedCall(json_io& json, uint16_t base, const char* member) const;
    void PlayFile();

    SignalingRcc* rcc;
    IJsonApiConnection* connection;
    std::optional<std::string> pendingSrc;
    bool userInitializeRx = false;
    istd::list<SignalingRccUser> users;
    std::map<uint16_t, SignalingRccHandle*> handles;
    uint16_t lastHandleId = 0;
    std::vector<SignalingRccVideoConfCall> videoConfCalls;
    std::unique_ptr<SignalingRccSessionHttpClient> httpClient;
    bool stopping = false;
};

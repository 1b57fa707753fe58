#include "client/signaling/signaling_registration.h"

#include <cstring>
#include <memory>
#include <vector>

#include "client/appplatform/app_websocket.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/version.h"
#include "client/signaling/signaling_client.h"

namespace {

std::optional<std::string> opt(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

} // namespace

SignalingClientMonitor::~SignalingClientMonitor() {
    if (getList()) getList()->remove(this);
}

void SignalingClientMonitor::MessageSend(json_io& json, char* buffer) {
    if (SignalingClient* client = signaling->Client()) client->MessageSend(this, json, buffer);
}

SignalingRegistration::SignalingRegistration(Signaling* signaling, const char* phys_)
    : SignalingClientMonitor(signaling, "registration"), phys(opt(phys_)), retryTimer(signaling->Iomux(), this) {
    signaling->SetRegistrationObject(this);
}

SignalingRegistration::~SignalingRegistration() {
    if (signaling->GetRegistration() == this) signaling->SetRegistrationObject(nullptr);
}

void SignalingRegistration::Update(const char* hw_, const char* phys_, unsigned timeout) {
    if (!hw_) {
        delete this;
        return;
    }
    if (timeout) retryDelay = timeout;
    SignalingClient* client = signaling->Client();
    if (client && client->Domain() && phys_ && *phys_) {
        if (std::strstr(phys_, client->Domain()))
            phys = std::string(phys_);
        else
            phys = std::string(client->Domain()) + "@" + phys_;
    }
    if (!hw) {
        hw = std::string(hw_);
        registrationTimeout = retryDelay;
        signaling->ClientMonitors().push_back(this);
        listed = true;
        if (client && client->HasWebsocket()) ClientState(true);
        return;
    }
    if (*hw == hw_) {
        if (registered && signaling->User()) signaling->User()->SaveRegistration(hw->c_str(), PhysText(), timeout);
        return;
    }
    // another hardware id: a successor takes over
    if (registered) UnRegister();
    Signaling* s = signaling;
    std::optional<std::string> currentPhys = phys;
    unsigned delay = retryDelay;
    if (getList()) getList()->remove(this);
    s->SetRegistrationObject(nullptr);
    auto* next = new SignalingRegistration(s, currentPhys ? currentPhys->c_str() : nullptr); // owned by signaling
    next->Update(hw_, currentPhys ? currentPhys->c_str() : nullptr, delay);
    delete this;
}

void SignalingRegistration::ClientState(bool up) {
    retryDelay = RETRY_FIRST_MS;
    retryTimer.Cancel();
    registered = false;
    if (up) {
        SendRegister();
        error.reset();
    } else {
        Down();
    }
    clientUp = up;
}

void SignalingRegistration::Down() {
    signaling->PostUpdate(SIGNALING_UPDATE_REGISTRATION, "RegistrationDown");
    signaling->RegistrationState(false);
}

void SignalingRegistration::TimerOnTimeout(ITimer*) {
    SendRegister();
    if (retryDelay < 25000) retryDelay *= 2;
}

void SignalingRegistration::SendRegister() {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    std::vector<char> scratch(256);
    char* tmp = scratch.data();
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "Register");
    json.add_string(root, "src", "registration");
    json.add_string(root, "hw", hw ? hw->c_str() : "");
    if (phys) json.add_string(root, "gk", phys->c_str());
    json.add_printf(root, "versionId", tmp, "%s %s [%s]", CLIENT_VERSION, SIGNALING_RELEASE, CLIENT_BUILD);
    json.add_string(root, "productId", CLIENT_PRODUCT);
    json.add_string(root, "flags", "RECONNECT");
    MessageSend(json, buffer.data());
}

void SignalingRegistration::SendSimple(const char* mt) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", mt);
    json.add_string(root, "src", "registration");
    MessageSend(json, buffer.data());
}

void SignalingRegistration::SendCall(uint32_t call, const char* type, int cause) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    std::vector<char> scratch(64);
    char* tmp = scratch.data();
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "Signaling");
    json.add_unsigned(root, "call", call, tmp);
    uint16_t sig = json.add_object(root, "sig");
    json.add_string(sig, "type", type);
    if (!std::strcmp(type, "setup")) {
        uint16_t fty = json.add_array(sig, "fty");
        uint16_t f = json.add_object(fty, nullptr);
        json.add_string(f, "type", "presence_subscribe");
        json.add_int(sig, "channel", 0, tmp);
        uint16_t cd = json.add_object(sig, "cd");
        const auto& sip = signaling->Parameters()->presenceSip;
        json.add_string(cd, "sip", sip ? sip->c_str() : "");
    }
    if (cause >= 0) {
        uint16_t cau = json.add_object(sig, "cau");
        json.add_int(cau, "num", cause, tmp);
    }
    MessageSend(json, buffer.data());
}

void SignalingRegistration::UnRegister() {
    if (registered) SendSimple("UnRegister");
}

void SignalingRegistration::ReleasePresence(bool send) {
    if (!presenceSubscribed) return;
    if (send) SendCall(1, "rel", -1);
    presenceSubscribed = false;
}

bool SignalingRegistration::RemoveDeppenNull(const char* number, char* out, size_t size) const {
    bool done = dialPlan.RemoveDeppenNull(number, out, size);
    if (done) signaling->LogWrite("SignalingRegistration::RemoveDeppenNull %s -> %s", number, out);
    return done;
}

void SignalingRegistration::ClientMessage(json_io& json, uint16_t root, const char* mt, const char*) {
    if (!mt) return;
    if (!std::strcmp(mt, "RegisterResult")) {
        const char* err = json.get_string(root, "err");
        if (err)
            RegisterFailed(json, root, err);
        else
            RegisterSucceeded(json, root);
    } else if (!std::strcmp(mt, "RegisterSync")) {
        // every call is told to reconnect; calls come with the call object
        signaling->LogWrite("%x:SignalingRegistration::RegisterSync calls: %u", trace_id(this), NumberOfCalls());
    } else if (!std::strcmp(mt, "Unregister")) {
        if (SignalingClient* client = signaling->Client()) client->RegisterToAltPbx();
    } else if (!std::strcmp(mt, "QuorvalindeData")) {
        int cmd = json.get_int(root, "cmd");
        if (cmd == 12)
            signaling->PostUpdate(SIGNALING_UPDATE_REGISTRATION, "PhoneAppAttached");
        else if (cmd == 13)
            signaling->PostUpdate(SIGNALING_UPDATE_REGISTRATION, "PhoneAppDetached");
        else
            signaling->LogWrite("%x:SignalingRegistration::ClientMessage QuorvalindeData cmd %d not handled",
                                trace_id(this), cmd);
    } else if (!std::strcmp(mt, "Signaling")) {
        CallMessage(json, root);
    } else if (!std::strcmp(mt, "CheckCallResult")) {
        bool found = false;
        bool ok = json.get_bool(root, "ok", &found);
        const char* confId = json.get_string(root, "confID");
        if (!ok && signaling->User()) signaling->User()->ReportCallEnded(confId, 4);
    }
}

void SignalingRegistration::RegisterFailed(json_io& json, uint16_t root, const char* err) {
    retryTimer.Start(retryDelay);
    error = std::string(err);
    registered = false;
    SignalingClient* client = signaling->Client();
    const char* altGk = json.get_string(root, "alt-gk");
    const char* altIp = json.get_string(root, "alt-ip");
    const char* url = json.get_string(root, "url");
    if (!std::strcmp(err, "standingby")) {
        if (altIp && url) {
            if (altGk) phys = std::string(altGk);
            if (client) client->RegisterToRedirectUrl(url);
        } else if (client) {
            client->RegisterToAltPbx();
        }
    } else if (!std::strcmp(err, "wrong pbx")) {
        phys = opt(altGk);
        if (client) client->RegisterToRedirectUrl(url);
    }
    Down();
}

void SignalingRegistration::RegisterSucceeded(json_io& json, uint16_t root) {
    signaling->SetRegisterResult(json.get_string(root, "addr"), json.get_bool(root, "recording"));
    dialPlan.Read(json, root);
    registered = true;
    error.reset();
    if (signaling->User()) signaling->User()->SaveRegistration(Hw(), PhysText(), registrationTimeout);
    MediaParameters* p = signaling->Parameters();
    p->stun = opt(json.get_string(root, "stun"));
    p->turn = opt(json.get_string(root, "turn"));
    p->turnUsr = opt(json.get_string(root, "turnUsr"));
    p->turnPwd = opt(json.get_string(root, "turnPwd"));
    p->stunSlow = json.get_bool(root, "stunSlow");
    const char* usrEnc = json.get_string(root, "recordingUsrEncrypted");
    const char* pwdEnc = json.get_string(root, "recordingPwdEncrypted");
    SignalingClient* client = signaling->Client();
    if (usrEnc && pwdEnc && client) {
        const char* usrSeed = json.get_string(root, "recordingUsrSeed");
        const char* pwdSeed = json.get_string(root, "recordingPwdSeed");
        std::vector<char> user(std::strlen(usrEnc) / 2 + 1), password(std::strlen(pwdEnc) / 2 + 1);
        if (client->Decrypt(usrSeed ? usrSeed : "", usrEnc, user.data(), user.size()) &&
            client->Decrypt(pwdSeed ? pwdSeed : "", pwdEnc, password.data(), password.size())) {
            p->recordingUser = std::string(user.data());
            p->recordingPassword = std::string(password.data());
        }
    }
    if (!presenceSubscribed) {
        presenceSubscribed = true;
        SendCall(1, "setup", -1);
    }
    signaling->PostUpdate(SIGNALING_UPDATE_REGISTRATION, "RegistrationUp");
    signaling->RegistrationState(true);
}

void SignalingRegistration::CallMessage(json_io& json, uint16_t root) {
    if (signaling->User() && signaling->User()->RemoteServerConnected()) return;
    uint16_t sig = json.get_object(root, "sig");
    const char* type = sig != JSON_ID_NONE ? json.get_string(sig, "type") : nullptr;
    if (!type) return;
    uint32_t call = json.get_unsigned(root, "call");
    if (call == 1) {
        if (!std::strcmp(type, "facility")) {
            uint16_t fty = json.get_array(sig, "fty");
            uint16_t cursor = 0;
            while (fty != JSON_ID_NONE && cursor != JSON_ID_NONE) {
                uint16_t f = json.get_next_object(fty, cursor);
                if (f == JSON_ID_NONE) continue;
                const char* ftype = json.get_string(f, "type");
                if (!ftype || std::strcmp(ftype, "presence_notify")) continue;
                const char* activity = json.get_string(f, "activity");
                if (activity && !std::strcmp(activity, "on-the-phone")) {
                    signaling->LogWrite("%x:SignalingRegistration presence on-the-phone", trace_id(this));
                    continue;
                }
                signaling->DndChanged(activity && !std::strcmp(activity, "dnd"));
                break;
            }
        } else if (!std::strcmp(type, "rel")) {
            signaling->LogWrite("%x:SignalingRegistration Presence subscribe call was removed", trace_id(this));
        }
    }
    // no call objects yet: every call message reaches the registration monitors
    signaling->CallMessageToMonitors(type, json, root);
}

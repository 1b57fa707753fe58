#include "client/signaling/signaling_session.h"

#include <cstring>
#include <vector>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"
#include "client/signaling/signaling_rtptp.h"
#include "client/signaling/signaling_updates.h"

namespace {

const char* candidate_type(int type) {
    if (type == ICE_CANDIDATE_HOST) return "HOST";
    if (type == ICE_CANDIDATE_SRFLX) return "SRFLX";
    return "RELAY";
}

} // namespace

SignalingSession::SignalingSession(Signaling* signaling, IWebserverPlugin* plugin)
    : AppUpdatesSession(signaling, plugin, signaling, nullptr), signaling(signaling) {}

SignalingSession::~SignalingSession() = default;

const char* SignalingSession::AppWebsocketPassword() {
    return signaling->AppPassword();
}

bool SignalingSession::AppWebsocketConnectComplete(json_io&, uint16_t) {
    if (!listed) signaling->SessionConnected(this);
    return true;
}

void SignalingSession::Answer(const char* mt, bool syncClient, const char* syncMt) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", mt);
    if (src) json.add_string(root, "src", src->c_str());
    if (syncClient && signaling->Client()) signaling->Client()->Sync(json, root);
    if (syncMt) {
        uint16_t sync = json.add_object(root, "sync");
        json.add_string(sync, "mt", syncMt);
    }
    SessionMessageSend(json, buffer.data());
}

void SignalingSession::ClientFilter() {
    if (hasClientFilter) return;
    hasClientFilter = true;
    new SignalingUpdatesFilter(SIGNALING_UPDATE_CLIENT, signaling, this,
                               src ? src->c_str() : nullptr); // session owns it
}

void SignalingSession::AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src_) {
    src = src_ ? std::optional<std::string>(src_) : std::nullopt;
    if (!std::strcmp(mt, "SetClient")) {
        SetClient(json, root);
    } else if (!std::strcmp(mt, "ConnInfoNotAvailable")) {
        ConnInfoNotAvailable();
    } else if (!std::strcmp(mt, "SetRegistration")) {
        SetRegistration(json, root);
    } else if (!std::strcmp(mt, "SetRTPTP4")) {
        SetRTPTP(json, root, SIGNALING_UPDATE_RTPTP4);
    } else if (!std::strcmp(mt, "SetRTPTP6")) {
        SetRTPTP(json, root, SIGNALING_UPDATE_RTPTP6);
    } else if (!std::strcmp(mt, "TestAudioDevice")) {
        signaling->TestAudioDevice(this, json.get_string(root, "id"));
    } else if (!std::strcmp(mt, "TestRingerDevice")) {
        signaling->TestRingerDevice(json.get_string(root, "id"));
    } else if (!std::strcmp(mt, "TestVideoDevice")) {
        signaling->TestVideoDevice(this, json.get_string(root, "id"));
    } else if (!std::strcmp(mt, "TestIceGathering")) {
        TestIceGathering();
    } else if (!std::strcmp(mt, "WindowTitle")) {
        if (signaling->User()) signaling->User()->SoftphoneAppWindowTitle(json.get_string(root, "title"));
    } else {
        signaling->LogWrite("%x:SignalingSession::AppWebsocketMessage unknown message %s", trace_id(this), mt);
    }
    AppWebsocketMessageComplete();
}

void SignalingSession::SetClient(json_io& json, uint16_t root) {
    signaling->SetClient(json.get_string(root, "url"), json.get_string(root, "sec"), json.get_string(root, "phys"),
                         json.get_string(root, "sip"), json.get_string(root, "usr"), json.get_string(root, "pwd"),
                         json.get_string(root, "domain"), json.get_string(root, "appdomain"),
                         json.get_unsigned(root, "timeout"), false);
    Answer("SetClientResult", true, nullptr);
    ClientFilter();
}

void SignalingSession::ConnInfoNotAvailable() {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "ConnInfoNotAvailableResult");
    if (src) json.add_string(root, "src", src->c_str());
    if (signaling->User()) json.add_bool(root, "credentials", signaling->User()->HasCredentials());
    if (signaling->Client()) signaling->Client()->Sync(json, root);
    SessionMessageSend(json, buffer.data());
    if (signaling->Client()) ClientFilter();
}

void SignalingSession::SetRegistration(json_io& json, uint16_t root) {
    const char* hw = json.get_string(root, "hw");
    SignalingRegistration* r = signaling->GetRegistration();
    if (r && r->Registered() && hw && r->Hw() && std::strcmp(hw, r->Hw())) {
        // never switched to another hardware id while registered
        Answer("SetRegistrationResult", false, "RegistrationBusy");
    } else {
        signaling->SetRegistration(hw, json.get_string(root, "phys"), json.get_unsigned(root, "timeout"));
        r = signaling->GetRegistration();
        Answer("SetRegistrationResult", false, r && r->Registered() ? "RegistrationUp" : nullptr);
    }
    new SignalingUpdatesFilter(SIGNALING_UPDATE_REGISTRATION, signaling, this, src ? src->c_str() : nullptr);
}

void SignalingSession::SetRTPTP(json_io& json, uint16_t root, uint32_t kind) {
    // the interface names no listener: the test point keeps the one it has
    SignalingRTPTP* point = signaling->RTPTP(static_cast<SignalingUpdateKind>(kind));
    URTPTP* listener = point ? point->Listener() : nullptr;
    const char* sip = json.get_string(root, "sip");
    unsigned timeout = json.get_unsigned(root, "timeout");
    const bool v6 = kind == SIGNALING_UPDATE_RTPTP6;
    if (v6)
        signaling->SetRTPTP6(listener, sip, timeout);
    else
        signaling->SetRTPTP4(listener, sip, timeout);
    Answer(v6 ? "SetRTPTP6Result" : "SetRTPTP4Result", false, nullptr);
    new SignalingUpdatesFilter(kind, signaling, this, src ? src->c_str() : nullptr); // session owns it
}

void SignalingSession::TestIceGathering() {
    if (mediaTest) return;
    IMediaProvider* provider = signaling->MediaProvider();
    if (!provider) return;
    mediaTest.reset(provider->CreateMedia(signaling->Iomux(), this, signaling, 1));
    const MediaParameters* p = signaling->Parameters();
    MediaInitParameters init;
    init.udp = p->udpProvider;
    init.tcp = p->tcpProvider;
    init.tls = p->tlsProvider;
    init.socketContext = p->socketContext;
    init.portMin = p->videoPortMin;
    init.portMax = p->videoPortMax;
    init.stun = p->stun.value_or("");
    init.turn = p->turn.value_or("");
    init.turnUsr = p->turnUsr.value_or("");
    init.turnPwd = p->turnPwd.value_or("");
    init.stunSlow = p->stunSlow;
    init.turnOnly = p->turnOnly;
    init.iceNoHost = p->iceNoHost;
    init.dropTx = p->dropMediaTx;
    init.dropRx = p->dropMediaRx;
    init.proxy = p->pbxHost.value_or("");
    init.noVpnAddresses = p->noVpnAddresses;
    init.excludeInterfaces = p->excludeInterfaces.value_or("");
    init.recordingUrl = p->recordingUrl.value_or("");
    init.presenceSip = p->presenceSip.value_or("");
    init.recordingUser = p->recordingUser.value_or("");
    init.recordingPassword = p->recordingPassword.value_or("");
    init.iceGatheringOnly = true;
    mediaTest->Initialize(init);
}

void SignalingSession::MediaInitializeComplete(IMedia* media, const MediaConfig& config) {
    static const MediaIceConfig noIce;
    const MediaIceConfig& ice = config.ice ? *config.ice : noIce;
    signaling->LogWrite("SignalingSession(%p)::MediaInitializeComplete RtcpMux(%d) ICE(%s:%s) Count=%d",
                        static_cast<void*>(this), ice.rtcpMux ? 1 : 0, ice.userFragment.c_str(),
                        ice.password.empty() ? "" : "****", static_cast<int>(ice.candidates.size()));
    if (!closing) {
        std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
        std::vector<char> scratch(64 * (ice.candidates.size() + 1) * 8);
        json_scratch tmp{scratch.data(), scratch.data() + scratch.size()};
        json_io json(buffer.data());
        uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
        json.add_string(root, "mt", "TestIceGatheringResult");
        uint16_t list = json.add_array(root, "candidate");
        for (const IceCandidate& c : ice.candidates) {
            uint16_t o = json.add_object(list, nullptr);
            json.add_string(o, "addr", c.address.c_str());
            json.add_string(o, "r_addr", c.relatedAddress.c_str());
            json.add_unsigned(o, "rtp", c.rtpPort, tmp);
            json.add_unsigned(o, "rtcp", c.rtcpPort, tmp);
            json.add_unsigned(o, "r_rtp", c.relatedRtpPort, tmp);
            json.add_unsigned(o, "r_rtcp", c.relatedRtcpPort, tmp);
            json.add_unsigned(o, "rtp_prio", c.rtpPriority, tmp);
            json.add_unsigned(o, "rtcp_prio", c.rtcpPriority, tmp);
            json.add_string(o, "type", candidate_type(c.type));
            json.add_string(o, "foundation", c.foundation.c_str());
        }
        SessionMessageSend(json, buffer.data());
    }
    media->Close();
}

void SignalingSession::MediaEventReceived(IMedia*, int kind, std::unique_ptr<MediaEventRecord>) {
    if (kind == MEDIA_EVENT_STATISTICS || kind == MEDIA_EVENT_ERROR || kind == MEDIA_EVENT_WARNING) return;
    signaling->LogWrite("SignalingSession::MediaEventReceived event type undefined! %d", kind);
}

void SignalingSession::MediaCloseComplete(IMedia*) {
    mediaTest.reset();
    if (closing) delete this;
}

void SignalingSession::AppWebsocketClosed() {
    AppUpdatesSession::AppWebsocketClosed();
    if (listed) signaling->SessionClosed(this);
    if (mediaTest) {
        closing = true;
        mediaTest->Close();
        return;
    }
    delete this;
}

/*
 * Runs the audio and video sessions of one call and carries their descriptions into and out of the
 * call messages. RecvRemoteMedia stores what the peer sent, AnswerRemoteMedia decides whether to
 * connect, wait or reply, and SendLocalMedia writes this side's part; the stored peer command
 * tells them whose turn it is. Messages wait until no session is initialising any more. Once
 * connected, sessions pass received RTP to the io channels, and these send through the sessions.
 * Ending is asynchronous: Close starts it, and the call learns of the end once sessions and
 * channels are gone.
 */
#include "client/signaling/signaling_call_media.h"

#include <cstring>
#include <vector>

#include "client/core/debug.h"
#include "client/core/random.h"
#include "client/signaling/signaling.h"

namespace {

// Bits of the initializing and connecting masks. Each is 1 shifted left by the media type, so
// audio (type 0) is 1 and video (type 1) is 2; MediaInitializeComplete relies on this.
constexpr unsigned AUDIO_BIT = 1;
constexpr unsigned VIDEO_BIT = 2;
constexpr unsigned HOOK_DEVICE_TIMEOUT_MS = 20000;
constexpr unsigned RTP_WATCHDOG_MS = 5000;
// Replaces RTP_WATCHDOG_MS once the audio session has warned of comfort noise.
constexpr unsigned RTP_WATCHDOG_COMFORT_NOISE_MS = 2500;
constexpr unsigned DTMF_QUEUE_MS = 1000;
constexpr unsigned CALL_WAITING_TONE_MS = 500;
constexpr unsigned TEST_CLOSE_MS = 6000;
constexpr int CAUSE_MEDIA_CONNECT_FAILED = 38;

// Coders a call offers, by call class (the media session asks by index).
constexpr uint32_t OFFER_AUDIO[] = {CODER_OPUS_WB, CODER_G722,  CODER_OPUS_NB, CODER_G711A,  CODER_G711U,
                                    CODER_G729,    CODER_G729A, CODER_G729B,   CODER_G729AB, CODER_DTMF};
constexpr uint32_t OFFER_VIDEO[] = {CODER_VP8, CODER_H264};
constexpr unsigned OFFER_AUDIO_COUNT = sizeof(OFFER_AUDIO) / sizeof(OFFER_AUDIO[0]);
constexpr unsigned OFFER_VIDEO_COUNT = sizeof(OFFER_VIDEO) / sizeof(OFFER_VIDEO[0]);

// ICE credentials of a restart: 64 characters, so the low six bits of a random number pick one.
constexpr char ICE_ALPHABET[] = "ABCDEFGHIJKLMNOPQQRSTUVWXYZabcdefghijklmnopqqrstuvwxyz0123456789";
// 52 letters and 10 digits make 62, and a second Q and q bring it to 64. The check leaves out the
// terminating zero, so the mask in ice_text cannot pick it.
static_assert(sizeof(ICE_ALPHABET) - 1 == 64);

std::string ice_text(size_t length) {
    std::string text(length, 'A');
    // The mask gives an index from 0 to 63: a random 130, for example, gives 2 and so 'C'.
    for (char& c : text) c = ICE_ALPHABET[random_number() & 63];
    return text;
}

// Gives null for 0 and for numbers above 4; PartWriter::String leaves a null value out.
const char* setup_role_name(int role) {
    switch (role) {
    case 1:
        return "active";
    case 2:
        return "passive";
    case 3:
        return "actpass";
    case 4:
        return "holdconn";
    default:
        return nullptr;
    }
}

// Tries just the roles 1 to 4, so strcmp gets no null from setup_role_name. A missing or unknown
// name gives 0, which write_ice takes as no role known.
int setup_role_number(const char* name) {
    if (!name) return 0;
    for (int role = 1; role <= 4; role++)
        if (std::strcmp(name, setup_role_name(role)) == 0) return role;
    return 0;
}

const char* candidate_type_name(int type) {
    switch (type) {
    case ICE_CANDIDATE_SRFLX:
        return "SRFLX";
    case ICE_CANDIDATE_PRFLX:
        return "PRFLX";
    case ICE_CANDIDATE_RELAY:
        return "RELAY";
    default:
        return "HOST";
    }
}

// The comparison is case-sensitive: "srflx" does not match and ends as a host candidate, as does a
// missing type.
int candidate_type_number(const char* name) {
    if (!name) return ICE_CANDIDATE_HOST;
    if (std::strcmp(name, "SRFLX") == 0) return ICE_CANDIDATE_SRFLX;
    if (std::strcmp(name, "PRFLX") == 0) return ICE_CANDIDATE_PRFLX;
    if (std::strcmp(name, "RELAY") == 0) return ICE_CANDIDATE_RELAY;
    return ICE_CANDIDATE_HOST;
}

// A missing command and an unknown one give the same result, so RecvRemoteMedia also keeps the
// text to tell them apart.
SignalingMediaCmd media_cmd(const char* text) {
    if (!text) return MEDIA_CMD_NONE;
    if (std::strcmp(text, "SELECT") == 0) return MEDIA_CMD_SELECT;
    if (std::strcmp(text, "PROPOSAL") == 0) return MEDIA_CMD_PROPOSAL;
    if (std::strcmp(text, "REQUEST") == 0) return MEDIA_CMD_REQUEST;
    if (std::strcmp(text, "CLOSE") == 0) return MEDIA_CMD_CLOSE;
    if (std::strcmp(text, "INFO") == 0) return MEDIA_CMD_INFO;
    return MEDIA_CMD_NONE;
}

// The ICE part of a description, null when it has none.
MediaIceConfig* ice_of(MediaConfig* config) {
    // Accepts null, so callers can pass the get() of a description that is absent.
    return config && config->ice ? &*config->ice : nullptr;
}
const MediaIceConfig* ice_of(const MediaConfig* config) {
    return config && config->ice ? &*config->ice : nullptr;
}
MediaIceConfig& new_ice(MediaConfig& config) {
    // Starts a fresh ICE part; an earlier one goes together with its candidates.
    return config.ice.emplace();
}

// The pointer leads into the description's own list, so callers can change the entry. It holds
// until that list grows or is cleared.
Codec* find_codec(MediaConfig* config, uint32_t coder) {
    if (!config) return nullptr;
    for (Codec& c : config->codecs)
        if (c.coder == coder) return &c;
    return nullptr;
}

bool is_opus(uint32_t coder) {
    return coder == CODER_OPUS_NB || coder == CODER_OPUS_WB;
}

// Adds that fail mark the whole part as not written (the caller then sends nothing); after the
// first failure nothing more is added.
class PartWriter {
public:
    PartWriter(json_io& json, json_scratch& tmp) : json(json), tmp(tmp) {}
    // After a failure the id is 0. Passing it on as a parent does no harm, because the later adds
    // are skipped.
    uint16_t Object(uint16_t parent, const char* name) { return ok ? Check(json.add_object(parent, name)) : 0; }
    uint16_t Array(uint16_t parent, const char* name) { return ok ? Check(json.add_array(parent, name)) : 0; }
    void String(uint16_t parent, const char* name, const char* value) {
        // A null value is left out without counting as a failure, so optional texts need no check
        // by the caller.
        if (ok && value) Check(json.add_string(parent, name, value));
    }
    void Unsigned(uint16_t parent, const char* name, uint32_t value) {
        if (ok) Check(json.add_unsigned(parent, name, value, tmp));
    }
    void Hex(uint16_t parent, const char* name, uint32_t value) {
        if (ok) Check(json.add_printf(parent, name, tmp, "%x", value));
    }
    void Bool(uint16_t parent, const char* name, bool value) {
        if (ok) Check(json.add_bool(parent, name, value));
    }
    bool Ok() const { return ok; }

private:
    // Latches the first failure: ok does not return to true, so one look at Ok at the end covers
    // the whole part.
    uint16_t Check(uint16_t id) {
        if (id == JSON_ID_NONE) ok = false;
        return id;
    }
    json_io& json;
    json_scratch& tmp;
    bool ok = true;
};

// The ICE part of one session: multiplexing, the DTLS setup role and the ICE object.
void write_ice(PartWriter& w, uint16_t channels, MediaConfig& local, const MediaConfig* remote, bool offer, bool answer,
               const char* muxKey, const char* roleKey, const char* iceKey) {
    // Requires that local has an ICE part; SendLocalMedia checks this before both calls.
    MediaIceConfig& ice = *ice_of(&local);
    if (ice.rtcpMux) w.Bool(channels, muxKey, true);
    // An offer leaves the DTLS role open (actpass, 3), and the answer settles it.
    if (offer) {
        w.String(channels, roleKey, "actpass");
        ice.setupRole = 3;
    } else if (answer && ice_of(remote) && ice_of(remote)->setupRole) {
        // An active peer makes this side passive; a passive, actpass or holdconn peer makes it
        // active. A peer that offers actpass (3) thus gets "active", and a local role still at 0
        // becomes 1.
        bool peerActive = ice_of(remote)->setupRole == 1;
        w.String(channels, roleKey, peerActive ? "passive" : "active");
        if (!ice.setupRole) ice.setupRole = peerActive ? 2 : 1;
    }
    uint16_t o = w.Object(channels, iceKey);
    w.String(o, "usr", ice.userFragment.c_str());
    w.String(o, "pwd", ice.password.c_str());
    w.String(o, "fingerprint", ice.fingerprint.c_str());
    // Credentials and fingerprint go out even without candidates; just the list is left out.
    if (ice.candidates.empty()) return;
    uint16_t list = w.Array(o, "candidate");
    for (const IceCandidate& c : ice.candidates) {
        uint16_t e = w.Object(list, nullptr);
        w.String(e, "foundation", c.foundation.c_str());
        w.String(e, "addr", c.address.c_str());
        w.Unsigned(e, "rtp", c.rtpPort);
        w.Unsigned(e, "rtp_prio", c.rtpPriority);
        // With multiplexing RTCP shares the RTP port, so it has no port or priority of its own to
        // announce.
        if (!ice.rtcpMux) {
            w.Unsigned(e, "rtcp", c.rtcpPort);
            w.Unsigned(e, "rtcp_prio", c.rtcpPriority);
        }
        w.String(e, "type", candidate_type_name(c.type));
    }
}

// The message of an event to the monitors: they may encode it into its buffer.
struct EventJson {
    // Must stay before json: members are initialised in declaration order, and json takes the
    // address of this buffer.
    std::vector<char> buffer = std::vector<char>(SIGNALING_CALL_EVENT_SIZE);
    char scratch[32];
    json_io json{buffer.data()};
};

} // namespace
// ---- Process-wide payload types ----

const std::vector<CodecAssignments>& SignalingCallMedia::Assignments() {
    return DefaultAssignments();
}

// One table for the process, shared by its calls. CreateMedia hands out its address, so it has to
// be filled before a session is created; the constructor sees to that.
std::vector<CodecAssignments>& SignalingCallMedia::DefaultAssignments() {
    // Never destroyed: media sessions keep a reference to it and read it again while they live.
    static auto* table = new std::vector<CodecAssignments>;
    return *table;
}

void SignalingCallMedia::FillAssignments() {
    std::vector<CodecAssignments>& table = DefaultAssignments();
    // Later calls find the rows and add nothing, so there are no duplicates, and the elements do
    // not move under a session that reads them.
    if (!table.empty()) return;
    // Variants of one format share a number: both Opus rows use 109 and the four G.729 rows use
    // 18. A payload type alone therefore does not identify a row.
    static const struct {
        uint32_t coder, payloadType;
    } rows[] = {{CODER_G711A, 8}, {CODER_G711U, 0},  {CODER_G722, 9},   {CODER_OPUS_NB, 109}, {CODER_OPUS_WB, 109},
                {CODER_G729, 18}, {CODER_G729A, 18}, {CODER_G729B, 18}, {CODER_G729AB, 18},   {CODER_VP8, 107},
                {CODER_VP9, 108}, {CODER_AV1, 35},   {CODER_H264, 102}};
    for (const auto& r : rows) table.push_back(CodecAssignments{r.coder, r.payloadType});
}

// ---- Construction ----

SignalingCallMedia::SignalingCallMedia(USignalingCallMedia* call, IIoMux* iomux, IInstanceLog* log)
    : call(call), iomux(iomux), log(log) {
    FillAssignments();
}

SignalingCallMedia::~SignalingCallMedia() {
    // A call destroyed without waiting for its closes (never in the call's own protocol): what is
    // left goes without callbacks.
    ReleaseAudioIoChannel();
}

// Trace lines name the call, as the call's own lines do.
#define CALL_TRACE(format, ...)                                                                                        \
    do {                                                                                                               \
        if (log)                                                                                                       \
            ILOG(log, LOG_SIGNALING, "%x/%i:SignalingCall::" format, trace_id(call->CallContext()), call->CallId(),    \
                 __VA_ARGS__);                                                                                         \
    } while (0)

// For texts without arguments: CALL_TRACE puts a comma before its arguments and so needs at least
// one.
void SignalingCallMedia::Trace(const char* what) const {
    if (log) ILOG(log, LOG_SIGNALING, "%x/%i:SignalingCall::%s", trace_id(call->CallContext()), call->CallId(), what);
}

// ---- Sessions and channels ----

void SignalingCallMedia::CreateMedia(bool video) {
    // A reference to the owning member, so storing the new session fills media or media2 itself.
    std::unique_ptr<IMedia>& session = video ? media2 : media;
    // Repeated calls leave an existing session as it is. A missing provider or missing parameters
    // also end quietly, with the session null and no bit set.
    if (session || closing) return;
    int type = video ? 1 : 0;
    IMediaProvider* provider = call->CallMediaProvider(type);
    const MediaParameters* p = call->CallMediaParameters();
    if (!provider || !p) return;
    // Stored before Initialize runs, since MediaInitializeComplete recognises a session by
    // comparing it with media and media2.
    session.reset(provider->CreateMedia(iomux, this, log, type));
    if (!session) return;
    MediaInitParameters init;
    init.udp = p->udpProvider;
    init.tcp = p->tcpProvider;
    init.tls = p->tlsProvider;
    init.socketContext = p->socketContext;
    init.portMin = video ? p->videoPortMin : p->audioPortMin;
    init.portMax = video ? p->videoPortMax : p->audioPortMax;
    init.stun = p->stun.value_or("");
    init.turn = p->turn.value_or("");
    init.turnUsr = p->turnUsr.value_or("");
    init.turnPwd = p->turnPwd.value_or("");
    init.stunSlow = p->stunSlow;
    init.turnOnly = p->turnOnly;
    init.iceNoHost = p->iceNoHost;
    init.tcpFlag = false;
    init.mediaType = type;
    init.dropTx = p->dropMediaTx;
    init.dropRx = p->dropMediaRx;
    init.proxy = p->pbxHost.value_or("");
    init.noVpnAddresses = p->noVpnAddresses;
    init.excludeInterfaces = p->excludeInterfaces.value_or("");
    init.presenceSip = p->presenceSip.value_or("");
    init.assignments = &DefaultAssignments();
    // Multiplex RTCP unless the peer's description of this kind already said it does not.
    const MediaConfig* remote = video ? remoteVideoConfig.get() : remoteAudioConfig.get();
    // False in one case only: the peer has an ICE part and that part says no multiplexing. No
    // description, or one without ICE, gives true.
    init.rtcpMux = !(ice_of(remote) && !ice_of(remote)->rtcpMux);
    // Copies as many bytes as the target array holds, so ConferenceId has to point to at least
    // that many.
    std::memcpy(init.conferenceId.data(), call->ConferenceId(), init.conferenceId.size());
    if (!video) {
        init.recordingUrl = p->recordingUrl.value_or("");
        init.recordingUser = p->recordingUser.value_or("");
        init.recordingPassword = p->recordingPassword.value_or("");
        init.recordOn = call->CallRecorded();
        init.recordingName = p->recordingName.value_or("");
        init.recordRtpStream = p->recordRtpStream;
    }
    // The bit comes first: a session may complete inside Initialize.
    initializing |= video ? VIDEO_BIT : AUDIO_BIT;
    mediaInitialized = false;
    // Has to be the last step: the completion may run inside it and already send call messages,
    // and a later write here, say to mediaInitialized, would undo its state.
    session->Initialize(init);
}

void SignalingCallMedia::StartVideo() {
    IVideoIo* io = call->CallVideoIo();
    if (!io || closing) return;
    // Without permission the camera stays off, but the channel and the session are still created.
    if (call->VideoAllowed()) StartCamera();
    CreateVideoIoChannel();
    CreateMedia(true);
}

void SignalingCallMedia::CreateAudioIoChannel() {
    IAudioIo* io = call->CallAudioIo();
    // An existing channel is kept, so RecvRemoteMedia can call this for each request or proposal.
    if (io && !audioIoChannel && !closing) audioIoChannel = io->CreateChannel(this);
}

void SignalingCallMedia::CreateVideoIoChannel() {
    IVideoIo* io = call->CallVideoIo();
    if (io && !videoIoChannel && !closing) videoIoChannel = io->CreateChannel(this);
}

void SignalingCallMedia::StartCamera() {
    IVideoIo* io = call->CallVideoIo();
    // A set camera means that a device was started, so a second start is refused; switching goes
    // through ChangeCamera.
    if (!io || camera || call->DoNotStartCamera()) return;
    const char* id = io->GetDeviceIo(call->DeviceAppKey());
    if (!id) return;
    // An own copy of the id, so StopCamera stops this device even if another one is selected by
    // then.
    camera = std::string(id);
    io->StartVideoDevice(call->CallContext(), call->CallContext(), camera->c_str(), 1280, 720, 0);
}

void SignalingCallMedia::StopCamera() {
    IVideoIo* io = call->CallVideoIo();
    if (io && camera) io->StopDevice(call->CallContext(), camera->c_str());
    camera.reset();
}

void SignalingCallMedia::ChangeCamera(const char* id) {
    IVideoIo* io = call->CallVideoIo();
    // The id already in use changes nothing. If no camera runs, the new one is started all the
    // same.
    if (!io || call->DoNotStartCamera() || !id || (camera && *camera == id)) return;
    if (camera) io->StopDevice(call->CallContext(), camera->c_str());
    camera = std::string(id);
    io->StartVideoDevice(call->CallContext(), call->CallContext(), camera->c_str(), 1280, 720, 0);
}

void SignalingCallMedia::ReleaseAudioIoChannel() {
    if (!audioIoChannel) return;
    // A stopped channel may go at once: no close to wait for.
    audioIoChannel->Stop();
    audioIoChannel.reset();
}

void SignalingCallMedia::StopVideoIoChannel() {
    if (!videoIoChannel) return;
    videoIoChannel->Stop();
    // An earlier closing channel is stopped already and may go now.
    closingVideoIoChannel = std::move(videoIoChannel);
    // The move comes before Close because MediaIoCloseComplete may arrive inside it and looks the
    // channel up in these members. videoIoChannel is free by now, so CreateVideoIoChannel can make
    // a new one while the old one closes.
    closingVideoIoChannel->Close();
}

void SignalingCallMedia::CloseVideoMedia() {
    if (!media2) return;
    IMedia* session = media2.get();
    // Parks the session until MediaCloseComplete releases it. media2 is empty at once, so
    // CreateMedia can fill it again; a session still parked from before is destroyed here.
    closingVideoMedia.reset(media2.release());
    // MediaInitializeComplete ignores a session that is no longer media2, so its bits must be
    // cleared here. A bit left in initializing would keep MediaInitialized from going on.
    initializing &= ~VIDEO_BIT;
    connecting &= ~VIDEO_BIT;
    session->Close();
}

// Used when an existing session is negotiated again. Description and session must get the same
// pair, because the peer learns the credentials from what SendLocalMedia writes out of the
// description.
void SignalingCallMedia::NewIceCredentials(MediaConfig* local, IMedia* session) {
    MediaIceConfig* ice = ice_of(local);
    if (!ice || !session) return;
    // 4 and 22 characters are the shortest lengths ICE permits for the two.
    ice->userFragment = ice_text(4);
    ice->password = ice_text(22);
    session->RewriteIceCredentials(ice->userFragment.c_str(), ice->password.c_str());
}

// ---- The media part of call messages ----

uint32_t SignalingCallMedia::SelectCoder(MediaConfig* remote, const MediaConfig* local) {
    // The peer's order decides, as the outer loop runs over its list: remote G711A, OPUS_WB
    // against local OPUS_WB, G711A gives G711A.
    if (!remote || !local) return CODER_NONE;
    for (size_t i = 0; i < remote->codecs.size(); i++) {
        uint32_t coder = remote->codecs[i].coder;
        for (const Codec& l : local->codecs) {
            if (l.coder != coder) continue;
            // A copy, since clear destroys the entry. The remote list shrinks to the chosen coder,
            // so the session later connects with just that one; without a match the list stays
            // whole.
            Codec chosen = remote->codecs[i];
            remote->codecs.clear();
            remote->codecs.push_back(chosen);
            return coder;
        }
    }
    return CODER_NONE;
}

// Writes this side's description into sig and moves the negotiation on. The peer's last command
// sets the role: none or REQUEST makes an offer, PROPOSAL an answer, and with another one the
// channels go out without a command.
bool SignalingCallMedia::SendLocalMedia(json_io& json, uint16_t sig, json_scratch& tmp) {
    bool offer = remoteMediaCmd == MEDIA_CMD_NONE || remoteMediaCmd == MEDIA_CMD_REQUEST;
    bool answer = remoteMediaCmd == MEDIA_CMD_PROPOSAL;
    PartWriter w(json, tmp);
    if (offer) {
        // A new offer voids the coders agreed before; the peer's SELECT sets them again in
        // ReadCoders.
        audioCoder = videoCoder = CODER_NONE;
        w.String(sig, "channels_cmd", "PROPOSAL");
        selectSent = false;
    } else if (answer) {
        w.String(sig, "channels_cmd", "SELECT");
        if (localAudioConfig && remoteAudioConfig)
            audioCoder = SelectCoder(remoteAudioConfig.get(), localAudioConfig.get());
        if (localVideoConfig && remoteVideoConfig)
            videoCoder = SelectCoder(remoteVideoConfig.get(), localVideoConfig.get());
        // Noted only while the call is unanswered; ReadCoders clears it when new channels arrive.
        if (!call->Answered()) selectSent = true;
    }
    uint16_t channels = w.Object(sig, "channels");
    w.String(channels, "source", "REMOTE");
    uint16_t ch = w.Array(channels, "ch");
    if (MediaConfig* local = localAudioConfig.get()) {
        for (const Codec& c : local->codecs) {
            // An offer lists the local coders in full, anything else just the agreed one. DTMF is
            // not the agreed coder, so an answer gets it from the block after the loop.
            if (!offer && c.coder != audioCoder) continue;
            uint16_t e = w.Object(ch, nullptr);
            w.String(e, "coder", codec_name(c.coder));
            // An explicit rate wins. Otherwise both Opus coders give 48000 and the others 8000,
            // G.722 included, whose RTP clock is 8000 although it samples at 16000.
            w.Unsigned(e, "rate", c.rate > 0 ? static_cast<uint32_t>(c.rate) : (is_opus(c.coder) ? 48000 : 8000));
            w.Unsigned(e, "pt", c.coder == CODER_DTMF ? dtmfPayloadType : c.payloadType);
            w.Unsigned(e, "xmit", 20);
            w.Unsigned(e, "recv", 20);
            w.String(e, "addr", local->address.c_str());
            w.Unsigned(e, "port", local->port);
        }
        // DTMF goes into an answer only if the peer offered it, and under the peer's number: 101
        // in, 101 out.
        if (answer && remoteAudioConfig && remoteAudioConfig->remoteDtmfPayloadType) {
            const Codec* dtmf = find_codec(local, CODER_DTMF);
            uint16_t e = w.Object(ch, nullptr);
            w.String(e, "coder", "DTMF");
            w.Unsigned(e, "rate", dtmf && dtmf->rate > 0 ? static_cast<uint32_t>(dtmf->rate) : 8000);
            w.Unsigned(e, "pt", remoteAudioConfig->remoteDtmfPayloadType);
            w.Unsigned(e, "xmit", 20);
            w.Unsigned(e, "recv", 20);
            w.String(e, "addr", local->address.c_str());
            w.Unsigned(e, "port", local->port);
        }
    }
    if (MediaConfig* local = localVideoConfig.get()) {
        for (const Codec& c : local->codecs) {
            if (!offer && c.coder != videoCoder) continue;
            uint16_t e = w.Object(ch, nullptr);
            w.String(e, "coder", codec_name(c.coder));
            w.Unsigned(e, "pt", c.payloadType);
            w.String(e, "addr", local->address.c_str());
            w.Unsigned(e, "port", local->port);
            // A profile of 0 means none is known, and the H.264 parameters are then left out
            // together. The profile goes out in hexadecimal without a prefix, 0x42e01f as
            // "42e01f", and ReadCoders parses it with base 16.
            if (c.coder == CODER_H264 && local->profileLevelId) {
                w.Hex(e, "profile-level-id", local->profileLevelId);
                w.Unsigned(e, "packetization-mode", local->packetizationMode);
                w.Unsigned(e, "level-asymmetry-allowed", local->levelAsymmetryAllowed);
                w.Unsigned(e, "max-br", local->maxBr);
                w.Unsigned(e, "max-fs", local->maxFs);
                w.Unsigned(e, "max-mbps", local->maxMbps);
            }
        }
    }
    // ICE is written if this side has it and the peer, where it has already described itself, has
    // it too. An answer also needs an agreed coder, an offer does not.
    if (ice_of(localAudioConfig.get()) && (offer || audioCoder) &&
        (!remoteAudioConfig || ice_of(remoteAudioConfig.get())))
        write_ice(w, channels, *localAudioConfig, remoteAudioConfig.get(), offer, answer, "audio_rtcp_mux",
                  "audio_setup_role", "audio_ice");
    if (ice_of(localVideoConfig.get()) && (offer || videoCoder) &&
        (!remoteVideoConfig || ice_of(remoteVideoConfig.get())))
        write_ice(w, channels, *localVideoConfig, remoteVideoConfig.get(), offer, answer, "video_rtcp_mux",
                  "video_setup_role", "video_ice");
    // Connects only after writing: write_ice needs the peer's description, which ConnectSession
    // gives away, and may have set the local setup role that ConnectSession passes on. The second
    // argument makes this side the controlled ICE agent, as fits the one that answers.
    if (remoteAudioConfig && media) {
        ConnectSession(false, true);
        if (media2 && remoteVideoConfig) ConnectSession(true, true);
    }
    // The command is used up; sending again without word from the peer makes a new offer.
    remoteMediaCmd = MEDIA_CMD_NONE;
    return w.Ok();
}

void SignalingCallMedia::ConnectSession(bool video, bool iceControlled) {
    std::unique_ptr<MediaConfig>& remote = video ? remoteVideoConfig : remoteAudioConfig;
    MediaConfig* local = video ? localVideoConfig.get() : localAudioConfig.get();
    IMedia* session = video ? media2.get() : media.get();
    // Without a session or a peer description nothing happens, so video can be absent on either
    // side.
    if (!session || !remote) return;
    // Both roles are read ahead of the call, because remote is moved in its argument list and must
    // not be looked at there. 0 stands for no ICE part or no role.
    int remoteRole = ice_of(remote.get()) ? ice_of(remote.get())->setupRole : 0;
    int localRole = ice_of(local) ? ice_of(local)->setupRole : 0;
    connecting |= video ? VIDEO_BIT : AUDIO_BIT;
    // The description passes to the session.
    session->Connect(std::move(remote), iceControlled, remoteRole, localRole);
}

void SignalingCallMedia::ReadIce(json_io& json, uint16_t channels, MediaConfig& remote, MediaConfig* local,
                                 const char* muxKey, const char* roleKey, const char* iceKey) {
    uint16_t o = json.get_object(channels, iceKey);
    // The remote description then stays without an ICE part, and SendLocalMedia writes none in its
    // answer.
    if (o == JSON_ID_NONE) return;
    MediaIceConfig& ice = new_ice(remote);
    ice.rtcpMux = json.get_bool(channels, muxKey);
    // Multiplexing needs both sides. Turning it off locally also makes write_ice list the RTCP
    // ports and priorities.
    if (!ice.rtcpMux && ice_of(local)) ice_of(local)->rtcpMux = false;
    ice.setupRole = setup_role_number(json.get_string(channels, roleKey));
    if (const char* v = json.get_string(o, "usr")) ice.userFragment = v;
    if (const char* v = json.get_string(o, "pwd")) ice.password = v;
    if (const char* v = json.get_string(o, "fingerprint")) ice.fingerprint = v;
    ice.lite = json.get_bool(o, "lite");
    uint16_t list = json.get_array(o, "candidate");
    if (list == JSON_ID_NONE) return;
    uint16_t cursor = 0;
    for (uint16_t e = json.get_next_object(list, cursor); e != JSON_ID_NONE; e = json.get_next_object(list, cursor)) {
        IceCandidate c;
        if (const char* v = json.get_string(e, "foundation")) c.foundation = v;
        if (const char* v = json.get_string(e, "addr")) c.address = v;
        c.rtpPort = static_cast<uint16_t>(json.get_unsigned(e, "rtp"));
        c.rtpPriority = json.get_unsigned(e, "rtp_prio");
        c.rtcpPort = static_cast<uint16_t>(json.get_unsigned(e, "rtcp"));
        c.rtcpPriority = json.get_unsigned(e, "rtcp_prio");
        c.type = candidate_type_number(json.get_string(e, "type"));
        ice.candidates.push_back(std::move(c));
    }
}

void SignalingCallMedia::ReadCoders(json_io& json, uint16_t channels) {
    // Both descriptions start empty, so the new channels replace the old ones and are not merged
    // with them.
    remoteAudioConfig = std::make_unique<MediaConfig>();
    remoteAudioConfig->mediaType = 0;
    remoteVideoConfig = std::make_unique<MediaConfig>();
    remoteVideoConfig->mediaType = 1;
    uint16_t ch = json.get_array(channels, "ch");
    uint16_t cursor = 0;
    // Without a "ch" array the loop does not run, and both descriptions end up null below.
    for (uint16_t e = ch == JSON_ID_NONE ? JSON_ID_NONE : json.get_next_object(ch, cursor); e != JSON_ID_NONE;
         e = json.get_next_object(ch, cursor)) {
        uint32_t coder = codec_number(json.get_string(e, "coder"));
        // An unknown coder is passed over, and the rest of the list still counts.
        if (coder == CODER_NONE) continue;
        if (coder == CODER_DTMF) {
            // Payload types are seven bits on the wire.
            auto pt = static_cast<uint8_t>(json.get_unsigned(e, "pt") & 0x7f);
            remoteDtmfPayloadType = pt;
            // In a proposal the peer picks the number and this side uses it as well; otherwise its
            // own number stays. remoteMediaCmd must therefore be set before this method runs.
            if (remoteMediaCmd == MEDIA_CMD_PROPOSAL) dtmfPayloadType = pt;
            remoteAudioConfig->remoteDtmfPayloadType = pt;
            remoteAudioConfig->dtmfPayloadType = dtmfPayloadType;
            // DTMF stays out of codecs, so it cannot become the selected coder, and a description
            // with nothing but DTMF counts as empty.
            continue;
        }
        Codec c;
        c.coder = coder;
        c.number = json.get_unsigned(e, "number");
        c.xmit = json.get_int(e, "xmit");
        c.recv = json.get_int(e, "recv");
        c.rate = json.get_int(e, "rate");
        c.payloadType = json.get_unsigned(e, "pt");
        if (!c.payloadType) c.payloadType = codec_default_payload_type(coder);
        if (const char* v = json.get_string(e, "addr")) c.address = v;
        c.port = json.get_unsigned(e, "port");
        if (const char* v = json.get_string(e, "mc_addr")) c.mcAddress = v;
        c.mcPort = json.get_unsigned(e, "mc_port");
        c.flags = json.get_unsigned(e, "flags");
        // The first entry with both a multicast address and a port sets them; later ones do not
        // overwrite it.
        if (!c.mcAddress.empty() && c.mcPort && remoteAudioConfig->mcAddress.empty()) {
            remoteAudioConfig->mcAddress = c.mcAddress;
            remoteAudioConfig->mcPort = static_cast<uint16_t>(c.mcPort);
        }
        bool video = codec_is_video(coder);
        MediaConfig& remote = video ? *remoteVideoConfig : *remoteAudioConfig;
        // In a SELECT the entry is the peer's choice and becomes the coder in use. With several
        // entries of one kind the last one wins.
        if (remoteMediaCmd == MEDIA_CMD_SELECT) (video ? videoCoder : audioCoder) = coder;
        // The local entry takes over the peer's number: if this side lists VP8 as 107 and the peer
        // sends 96, it becomes 96 and is written so in the answer.
        if (Codec* own = find_codec(video ? localVideoConfig.get() : localAudioConfig.get(), coder))
            own->payloadType = c.payloadType;
        if (coder == CODER_H264) {
            const char* level = json.get_string(e, "profile-level-id");
            remote.profileLevelId = level ? static_cast<uint32_t>(std::strtoul(level, nullptr, 16)) : 0;
            remote.packetizationMode = json.get_unsigned(e, "packetization-mode");
            remote.levelAsymmetryAllowed = json.get_unsigned(e, "level-asymmetry-allowed");
            remote.maxBr = json.get_unsigned(e, "max-br");
            remote.maxFs = json.get_unsigned(e, "max-fs");
            remote.maxMbps = json.get_unsigned(e, "max-mbps");
        }
        remote.codecs.push_back(std::move(c));
    }
    remoteAudioConfig->rtcpMux = json.get_bool(channels, "audio_rtcp_mux");
    remoteVideoConfig->rtcpMux = json.get_bool(channels, "video_rtcp_mux");
    ReadIce(json, channels, *remoteAudioConfig, localAudioConfig.get(), "audio_rtcp_mux", "audio_setup_role",
            "audio_ice");
    ReadIce(json, channels, *remoteVideoConfig, localVideoConfig.get(), "video_rtcp_mux", "video_setup_role",
            "video_ice");
    // From here on null means that the peer has nothing of this kind, which RecvRemoteMedia and
    // AnswerRemoteMedia test for. The ICE part read above goes with it.
    if (remoteAudioConfig->codecs.empty()) remoteAudioConfig.reset();
    if (remoteVideoConfig->codecs.empty()) remoteVideoConfig.reset();
    channelsClosed = false;
    selectSent = false;
}

bool SignalingCallMedia::IncomingNotConnected() const {
    uint16_t state = call->CallState();
    // Bit 0x80 marks an incoming call and 0x85 is its connected state: 0x81 and 0x84 give true,
    // 0x85 and 0x05 give false.
    return (state & 0x80) && (state | 0x80) != 0x85;
}

void SignalingCallMedia::RecvRemoteMedia(json_io& json, uint16_t sig) {
    if (closing) return;
    // Kept because two cases below go back to it.
    SignalingMediaCmd previous = remoteMediaCmd;
    const char* cmdText = json.get_string(sig, "channels_cmd");
    remoteMediaCmd = media_cmd(cmdText);
    uint16_t fty = json.get_array(sig, "fty");
    if (fty != JSON_ID_NONE) {
        uint16_t cursor = 0;
        for (uint16_t f = json.get_next_object(fty, cursor); f != JSON_ID_NONE; f = json.get_next_object(fty, cursor)) {
            const char* type = json.get_string(f, "type");
            if (type && std::strcmp(type, "media_info") == 0) {
                // A "media_info" facility is no negotiation step, so the earlier command is put
                // back. This has to be decided before ReadCoders replaces the descriptions.
                remoteMediaCmd = previous;
                return;
            }
        }
    }
    // An incoming "setup" of a call that gives no command leaves this side to offer.
    const char* type = json.get_string(sig, "type");
    if (!cmdText && previous == MEDIA_CMD_REQUEST && type && std::strcmp(type, "setup") == 0 &&
        json.get_int(sig, "channel") == -1)
        remoteMediaCmd = MEDIA_CMD_REQUEST;

    uint16_t channels = json.get_object(sig, "channels");
    if (channels != JSON_ID_NONE) ReadCoders(json, channels);
    CALL_TRACE("RecvRemoteMedia cmd=%d audio=%p video=%p", static_cast<int>(remoteMediaCmd),
               static_cast<void*>(remoteAudioConfig.get()), static_cast<void*>(remoteVideoConfig.get()));

    switch (remoteMediaCmd) {
    case MEDIA_CMD_NONE:
        // Channels without a command are read as the peer's SELECT. Without channels the command
        // stays at none, and AnswerRemoteMedia returns at once.
        if (remoteAudioConfig) remoteMediaCmd = MEDIA_CMD_SELECT;
        break;
    case MEDIA_CMD_SELECT:
    case MEDIA_CMD_PROPOSAL:
        // Without an audio coder the command is dropped, even if video was described.
        if (!remoteAudioConfig) {
            remoteMediaCmd = MEDIA_CMD_NONE;
            break;
        }
        CreateAudioIoChannel();
        // A proposal that meets a finished local description is a renegotiation, so the sessions
        // get new ICE credentials before the answer is written.
        if (remoteMediaCmd == MEDIA_CMD_PROPOSAL && localAudioConfig) {
            NewIceCredentials(localAudioConfig.get(), media.get());
            if (call->CallVideoIo() && localVideoConfig && remoteVideoConfig)
                NewIceCredentials(localVideoConfig.get(), media2.get());
        }
        break;
    case MEDIA_CMD_REQUEST:
        CreateAudioIoChannel();
        // A session without a description is still initialising; its completion leads to the offer
        // by way of MediaInitialized.
        if (media) {
            if (localAudioConfig)
                NewIceCredentials(localAudioConfig.get(), media.get());
            else
                Trace("RecvRemoteMedia localAudioConfig not set. Audio being initialized");
        } else {
            CreateMedia(false);
        }
        if (call->CallVideoIo() && call->VideoAllowed() && !call->VideoDisabled()) {
            CreateVideoIoChannel();
            if (remoteVideoConfig) StartCamera();
            if (media2)
                NewIceCredentials(localVideoConfig.get(), media2.get());
            else
                CreateMedia(true);
        }
        if (IncomingNotConnected()) selectProposalByConn = true;
        // Sends the offer when nothing initialises; SendLocalMedia then leaves no command below.
        MediaInitialized();
        break;
    case MEDIA_CMD_CLOSE:
        ReleaseAudioIoChannel();
        StopVideoIoChannel();
        audioCoder = videoCoder = CODER_NONE;
        // The sessions stay alive and give up just their endpoints, so a later REQUEST finds media
        // set and goes on with it.
        if (media && localAudioConfig) media->ReleaseEndpoints();
        if (media2 && localVideoConfig) media2->ReleaseEndpoints();
        channelsClosed = true;
        break;
    default:
        // INFO ends here too: a description that came with it is dropped.
        remoteAudioConfig.reset();
        remoteVideoConfig.reset();
        break;
    }
    AnswerRemoteMedia();
}

void SignalingCallMedia::AnswerRemoteMedia() {
    // Without a local audio description there is nothing to answer with yet; MediaInitialized
    // sends once it is there.
    if (!localAudioConfig || remoteMediaCmd == MEDIA_CMD_NONE || closing) return;
    if (IncomingNotConnected()) {
        // The answer goes out with "conn".
        selectProposalByConn = true;
        return;
    }
    bool videoWanted = call->VideoAllowed() && !call->VideoDisabled();
    switch (remoteMediaCmd) {
    case MEDIA_CMD_SELECT:
        // The peer has answered an offer of this side, so this side is the controlling ICE agent,
        // which the second argument false says. This gives away the audio description only; the
        // video one is still needed for the test below.
        ConnectSession(false, false);
        if (media2 && remoteVideoConfig) {
            ConnectSession(true, false);
        } else {
            // The peer takes no video.
            StopCamera();
            StopVideoIoChannel();
            CloseVideoMedia();
            localVideoConfig.reset();
        }
        remoteVideoConfig.reset();
        remoteMediaCmd = MEDIA_CMD_NONE;
        return;
    case MEDIA_CMD_REQUEST:
        // The offer waits until the video session is ready. The command stays set, so the message
        // sent later from MediaInitialized is still an offer.
        if (videoWanted && (!media2 || (initializing & VIDEO_BIT))) return;
        break;
    case MEDIA_CMD_PROPOSAL:
        // Video offered: the answer waits for the video session.
        if (!call->VideoDisabled() && remoteVideoConfig && !media2) return;
        break;
    default:
        return;
    }
    // A video session without a counterpart at the peer is taken down before the message is
    // written, so SendLocalMedia finds no local video description and leaves video out.
    if (media2 && !remoteVideoConfig) {
        StopVideoIoChannel();
        CloseVideoMedia();
        localVideoConfig.reset();
        videoCoder = CODER_NONE;
        NewIceCredentials(localAudioConfig.get(), media.get());
    }
    call->SendChannels();
}

void SignalingCallMedia::MediaInitialized() {
    // With both kinds starting the mask is 3. The audio completion leaves 2 and returns here, the
    // video completion leaves 0 and goes on.
    if (initializing) return;
    mediaInitialized = true;
    if (closing) return;
    switch (call->HookDeviceState()) {
    case HOOK_DEVICE_WAITING:
        return; // the hook device's answer calls again
    case HOOK_DEVICE_READY:
        break;
    case HOOK_DEVICE_DENIED:
        HookDeviceEvent("hook_device_denied", "Access denied to hook device");
        // Nothing is sent to the peer in this case and the next two; the call is left to its timer
        // of 20 seconds.
        call->StartCallTimer(CALL_TIMER_HOOK_DEVICE, HOOK_DEVICE_TIMEOUT_MS);
        return;
    case HOOK_DEVICE_NOT_FOUND:
        HookDeviceEvent("hook_device_not_found", "Hook device not found");
        call->StartCallTimer(CALL_TIMER_HOOK_DEVICE, HOOK_DEVICE_TIMEOUT_MS);
        return;
    default:
        call->StartCallTimer(CALL_TIMER_HOOK_DEVICE, HOOK_DEVICE_TIMEOUT_MS);
        return;
    }
    uint16_t state = call->CallState();
    // The state decides what goes out: 0 starts the call with the setup, and 0x81 alerts unless a
    // "conn" was postponed. States not named here send a postponed "conn" or else the channels.
    if (state == 0) {
        call->SendSetup();
        call->HookKeyInCall();
    } else if (state == 0x81) {
        if (connPostponed) {
            call->SendConn();
        } else {
            call->SendAlert();
            call->HookKeyRinging(); // on the call's manager, else the signaling object's
        }
    } else if ((state & ~0x400) == 0x84) {
        // The comparison ignores bit 0x400, so 0x84 and 0x484 both come here. The flag, set by
        // RecvRemoteMedia or AnswerRemoteMedia, suppresses one "conn"; it is cleared here and the
        // next pass sends.
        if (selectProposalByConn)
            selectProposalByConn = false;
        else
            call->SendConn();
    } else if (connPostponed) {
        call->SendConn();
    } else {
        call->SendChannels();
    }
    // Reported after the call message and once per failure. The flags wait while another session
    // initialises or the hook device is not ready.
    if (noAudioCandidates) {
        NoCandidatesEvent("audio", "Could not open RTP port for audio");
        noAudioCandidates = false;
    }
    if (noVideoCandidates) {
        NoCandidatesEvent("video", "Could not open RTP port for video");
        noVideoCandidates = false;
    }
}

// ---- Events to the monitors ----

void SignalingCallMedia::HookDeviceEvent(const char* name, const char* text) {
    // A call that stands in for a broken one does not report this to the monitors.
    if (call->ReplacesBrokenCall()) return;
    // The buffer ends with this method, so MonitorEvent must be done with the json when it
    // returns.
    EventJson e;
    json_io& json = e.json;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "channel", call->ConferenceIdText());
    json.add_string(root, "errorText", text);
    json.add_string(root, "errorId", name);
    call->MonitorEvent(name, json, root);
}

void SignalingCallMedia::NoCandidatesEvent(const char* kind, const char* text) {
    if (call->ReplacesBrokenCall()) return;
    EventJson e;
    json_io& json = e.json;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "channel", call->ConferenceIdText());
    json.add_string(root, "type", "RemoteRtp");
    json.add_string(root, "kind", kind);
    json.add_string(root, "errorText", text);
    call->MonitorEvent("no_ice_candidates", json, root);
}

// name and textKey tell the two uses apart: a warning puts its text under "warningText", an error
// under "errorText".
void SignalingCallMedia::MediaEventToMonitors(const char* name, bool audio, const MediaEvent& event,
                                              const char* textKey) {
    if (call->ReplacesBrokenCall()) return;
    EventJson e;
    json_io& json = e.json;
    char* tmp = e.scratch;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "channel", call->ConferenceIdText());
    json.add_string(root, "type", "RemoteRtp");
    json.add_string(root, "kind", audio ? "audio" : "video");
    json.add_unsigned(root, "code", event.code, tmp);
    json.add_string(root, textKey, event.text.c_str());
    json.add_string(root, "src", event.source.c_str());
    call->MonitorEvent(name, json, root);
}

// Goes out for a call that replaces a broken one as well, unlike the events above.
void SignalingCallMedia::DataOnEvent(const char* type) {
    EventJson e;
    json_io& json = e.json;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "channel", call->ConferenceIdText());
    json.add_string(root, "type", type);
    call->MonitorEvent("media_data_on", json, root);
}

void SignalingCallMedia::RecordingEvent(const char* name) {
    // The envelope of a "facility" call message; nothing goes to the PBX.
    EventJson e;
    json_io& json = e.json;
    char* tmp = e.scratch;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "Signaling");
    json.add_int(root, "call", call->CallId(), tmp);
    uint16_t sig = json.add_object(root, "sig");
    json.add_string(sig, "type", "facility");
    call->MonitorEvent(name, json, root);
}

// ---- UMedia ----

void SignalingCallMedia::MediaInitializeComplete(IMedia* session, const MediaConfig& description) {
    auto local = std::make_unique<MediaConfig>(description);
    if ((session != media.get() && session != media2.get())) return; // closed meanwhile
    // Type 0 clears bit 1 and type 1 clears bit 2; the mask of 7 keeps the shift in range.
    initializing &= ~(1u << (local->mediaType & 7));
    CALL_TRACE("MediaInitializeComplete media=%p type=%d coders=%zu ice=%d initializing=%u",
               static_cast<void*>(session), local->mediaType, local->codecs.size(), local->ice ? 1 : 0, initializing);
    bool audio = local->mediaType == 0;
    MediaConfig* remote = audio ? remoteAudioConfig.get() : remoteVideoConfig.get();
    // Here the peer spoke first, so its numbers replace the local ones. ReadCoders does the same
    // when the local description was there first.
    if (remote)
        for (Codec& c : local->codecs)
            if (const Codec* peer = find_codec(remote, c.coder)) c.payloadType = peer->payloadType;
    // Just noted here, for MediaInitialized to report. A description without an ICE part does not
    // count as lacking candidates.
    if (ice_of(local.get()) && ice_of(local.get())->candidates.empty()) {
        if (session == media.get()) noAudioCandidates = true;
        if (session == media2.get()) noVideoCandidates = true;
    }
    if (ice_of(remote) && ice_of(local.get())) ice_of(local.get())->rtcpMux = ice_of(remote)->rtcpMux;
    if (local->mediaType == 0)
        localAudioConfig = std::move(local);
    else if (local->mediaType <= 2)
        localVideoConfig = std::move(local);
    // The description has to be stored before this, since the messages sent from here are built
    // from it.
    MediaInitialized();
}

void SignalingCallMedia::MediaConnectResult(IMedia* session, const char* error) {
    bool video = session == media2.get();
    if (!video && session != media.get()) return; // a session closed meanwhile
    // Cleared on error and while closing too, so the bit does not outlast the attempt.
    connecting &= ~(video ? VIDEO_BIT : AUDIO_BIT);
    if (closing) return;
    if (error) {
        if (log)
            ILOG(log, LOG_SIGNALING, "%x/%i:SignalingCall::MediaConnectResult %s error=%s",
                 trace_id(call->CallContext()), call->CallId(), video ? "video" : "audio", error);
        // Failed video leaves the call running, while failed audio ends it or gives up the
        // replacement.
        if (video) {
            call->ReportCallConnected(false);
        } else if (call->ReplacesBrokenCall()) {
            call->ReplacementMediaFailed(); // may delete the call, and this object with it
        } else {
            call->ClearCall(CAUSE_MEDIA_CONNECT_FAILED); // may delete the call, and this object with it
        }
        return;
    }
    if (video) {
        // The channel may have been stopped since StartVideo, so a missing one is made again;
        // without a video io it stays null.
        CreateVideoIoChannel();
        if (videoIoChannel) {
            videoIoChannel->Initialize(call->CallContext(), call->ConferenceIdText(), videoCoder, 0, 0);
            videoIoChannel->Start();
        }
        return;
    }
    CALL_TRACE("MediaConnectResult audio coder=%u channel=%p", audioCoder, static_cast<void*>(audioIoChannel.get()));
    call->AudioConnected();
    if (audioIoChannel) {
        // audioCoder is settled by now: SelectCoder set it when this side answered, ReadCoders
        // when the peer selected. The channel gets it before Start.
        if (IAudioIo* io = call->CallAudioIo()) io->SetChannelCoder(audioIoChannel.get(), audioCoder, false, 20);
        audioIoChannel->Start();
    }
    call->ReportCallConnected(true);
    mediaConnected = true;
    if (call->DtmfQueued()) call->StartCallTimer(CALL_TIMER_DTMF_QUEUE, DTMF_QUEUE_MS);
    call->StartCallTimer(CALL_TIMER_CALL_WAITING_TONE, CALL_WAITING_TONE_MS);
    if (call->ReplacesBrokenCall()) {
        call->TakeOverBrokenCall();
    } else if (const MediaParameters* p = call->CallMediaParameters(); p && p->testCloseRegistration) {
        call->StartCallTimer(CALL_TIMER_TEST, TEST_CLOSE_MS);
    }
    call->StartCallTimer(CALL_TIMER_RTP_WATCHDOG, RTP_WATCHDOG_MS);
    // The count restarts together with the watchdog, so it covers the packets since then;
    // audioPacketsTotal runs on.
    audioPackets = 0;
}

void SignalingCallMedia::MediaEventReceived(IMedia* session, int kind, std::unique_ptr<MediaEventRecord> record) {
    // A session other than the current audio one counts as video here.
    bool audio = session == media.get();
    // Key-frame requests carry no record; the cases below that need one look for it.
    switch (kind) {
    case MEDIA_EVENT_WARNING:
        // The cast gives null for a null record as well as for one of another type, and the event
        // then has no effect.
        if (auto* event = dynamic_cast<const MediaEvent*>(record.get())) {
            MediaEventToMonitors("media_warning", audio, *event, "warningText");
            if (audio && event->code == MEDIA_CODE_COMFORT_NOISE) {
                // Comfort noise restarts the watchdog with 2500 ms instead of 5000 ms, and the
                // packet count with it.
                call->StartCallTimer(CALL_TIMER_RTP_WATCHDOG, RTP_WATCHDOG_COMFORT_NOISE_MS);
                audioPackets = 0;
            }
        }
        return;
    case MEDIA_EVENT_ERROR:
        if (auto* event = dynamic_cast<const MediaEvent*>(record.get())) {
            MediaEventToMonitors("media_error", audio, *event, "errorText");
            // The monitors hear of an error even while closing; the call no longer does.
            if (closing) return;
            // Tested first, so that a reconnect request does not count as the failure of a
            // replacement call.
            if (audio && event->code == MEDIA_CODE_RTP_RECONNECT)
                call->RtpReconnectNeeded(*event);
            else if (call->ReplacesBrokenCall())
                call->ReplacementMediaFailed(); // may delete the call, and this object with it
            else
                call->ReportMediaEvent(*event);
        }
        return;
    case MEDIA_EVENT_STATISTICS:
        if (auto* figures = dynamic_cast<const RtcpStatistics*>(record.get())) {
            // The record's remote flag picks the set. Each report overwrites the figures before
            // it; nothing is summed.
            Statistics& s = figures->remote ? flaggedStatistics : otherStatistics;
            s.loss = figures->lost;
            s.jitter = figures->jitter;
            s.roundTrip = figures->roundTrip;
        }
        return;
    default:
        // The video channel takes what its session reports; without one the record goes.
        if (!audio && videoIoChannel) videoIoChannel->EventRecv(kind, std::move(record));
        return;
    }
}

void SignalingCallMedia::MediaRtpRecvResult(IMedia* session, const uint8_t* payload, size_t length, uint32_t timestamp,
                                            int16_t lostBefore, bool marker) {
    if (session == media2.get()) {
        // Reports the first packet after the flag was set and clears it, so the event is not
        // repeated with each packet.
        if (noVideoData) {
            DataOnEvent("video");
            noVideoData = false;
        }
        videoPackets++;
        videoPacketsTotal++;
        // Without a channel, video packets are counted and dropped, whereas audio packets go to
        // the call.
        if (videoIoChannel) videoIoChannel->RtpRecv(payload, length, timestamp, lostBefore, marker);
    } else if (session == media.get()) {
        if (noAudioData) {
            DataOnEvent("audio");
            noAudioData = false;
        }
        audioPackets++;
        audioPacketsTotal++;
        if (audioIoChannel)
            audioIoChannel->RtpRecv(payload, length, timestamp, lostBefore, marker);
        else
            call->RtpReceivedWithoutChannel(payload, length);
    }
}

void SignalingCallMedia::MediaRtpRecv(IMedia*, const char*, uint16_t, uint32_t, uint8_t) {
    // The first RTP ends ringback or the media-lost tone.
    if (call->HasRegistration() && call->CallAudioIo()) call->StopCallTone();
}

void SignalingCallMedia::MediaCloseComplete(IMedia* session) {
    CALL_TRACE("MediaCloseComplete media=%p deleting=%d", static_cast<void*>(session), closing ? 1 : 0);
    if (session == media.get()) {
        ReleaseAudioIoChannel();
        // Destroys the session within its own callback, so the session must not touch its members
        // after this returns. The channel goes first because it sends through the session.
        media.reset();
        initializing &= ~AUDIO_BIT;
        connecting &= ~AUDIO_BIT;
    } else if (session == closingAudioMedia.get()) {
        closingAudioMedia.reset();
    } else if (session == media2.get()) {
        // The video channel closes in its own time: it is parked here, and CheckClosed waits for
        // it.
        StopVideoIoChannel();
        media2.reset();
        initializing &= ~VIDEO_BIT;
        connecting &= ~VIDEO_BIT;
    } else if (session == closingVideoMedia.get()) {
        closingVideoMedia.reset();
    }
    // Has to stay the last statement, since this object may be gone afterwards.
    CheckClosed();
}

int SignalingCallMedia::AvailableAudioCoders() {
    // Ten entries, also for call class 1, where each index yields the same coder.
    return OFFER_AUDIO_COUNT;
}

uint32_t SignalingCallMedia::AvailableAudioCoder(int index) {
    // Valid indices are 0 to 9. The range is checked before the class, so it holds for class 1 as
    // well.
    if (index < 0 || index >= int(OFFER_AUDIO_COUNT)) RAISE_ASSERT("SignalingCall::AvailableAudioCoder Out of range!");
    return call->CallClass() == 1 ? CODER_XPARENT : OFFER_AUDIO[index];
}

int SignalingCallMedia::AvailableVideoCoders() {
    // A count of 0 says that a class 1 call has no video to offer.
    return call->CallClass() == 1 ? 0 : int(OFFER_VIDEO_COUNT);
}

uint32_t SignalingCallMedia::AvailableVideoCoder(int index) {
    if (index < 0 || index >= int(OFFER_VIDEO_COUNT)) RAISE_ASSERT("SignalingCall::AvailableVideoCoder Out of range!");
    return call->CallClass() == 1 ? CODER_VP8 : OFFER_VIDEO[index];
}

int SignalingCallMedia::AvailableAppSharingCoders() {
    return 0;
}

uint32_t SignalingCallMedia::AvailableAppSharingCoder(int) {
    return CODER_JRFB;
}

void SignalingCallMedia::RecordingStarted() {
    RecordingEvent("facility_recording_started");
}

void SignalingCallMedia::RecordingStopped(const char* reason) {
    // Without a reason the text of an earlier stop stays; the event goes out either way.
    if (reason) recordingStopped = std::string(reason);
    RecordingEvent("facility_recording_stopped");
}

// ---- UMediaIoChannel ----

IMedia* SignalingCallMedia::SessionOfKind(int kind) const {
    if (kind == 0) return media.get();
    // Kinds 1 and 2 share the second session, just as MediaInitializeComplete stores types 1 and 2
    // in the video description.
    if (kind == 1 || kind == 2) return media2.get();
    return nullptr;
}

void SignalingCallMedia::MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value,
                                        int kind) {
    // A channel may outlive its session; what it sends then is dropped. The same holds for the
    // methods below.
    if (IMedia* session = SessionOfKind(kind)) session->RtpSend(payload, length, timestamp, value, false);
}

void SignalingCallMedia::MediaIoRtpForward(const uint8_t* payload, size_t length, uint32_t timestamp,
                                           int16_t sequenceAdvance, bool marker, int kind) {
    if (IMedia* session = SessionOfKind(kind)) session->RtpForward(payload, length, timestamp, sequenceAdvance, marker);
}

void SignalingCallMedia::MediaIoRtcpSend(const uint8_t* packet, size_t length, int kind) {
    if (IMedia* session = SessionOfKind(kind)) session->RtcpSend(packet, length);
}

void SignalingCallMedia::MediaIoSendFIR() {
    if (media2) media2->SendFir();
}

void SignalingCallMedia::MediaIoCloseComplete(IMediaIoChannel* channel) {
    // Destroys the channel within its own callback, so it must not use its members afterwards. A
    // channel that is none of the three changes nothing.
    if (channel == videoIoChannel.get())
        videoIoChannel.reset();
    else if (channel == closingVideoIoChannel.get())
        closingVideoIoChannel.reset();
    else if (channel == audioIoChannel.get())
        audioIoChannel.reset();
    CheckClosed();
}

// ---- End ----

bool SignalingCallMedia::NothingLeft() const {
    // The camera and the descriptions do not hold the end back.
    return !media && !media2 && !closingAudioMedia && !closingVideoMedia && !audioIoChannel && !videoIoChannel &&
           !closingVideoIoChannel;
}

void SignalingCallMedia::CheckClosed() {
    // Inside Close the call learns the outcome from its result instead.
    if (closing && !closed && !inClose && NothingLeft()) {
        // Set before the call is told, so the end is reported once.
        closed = true;
        call->MediaClosed(); // the call may delete itself, and this object with it
    }
}

// True means the end is reached and MediaClosed will not follow; false means it comes later.
// Further calls start nothing again, they just look whether something is left.
bool SignalingCallMedia::Close() {
    if (!closing) {
        // Set first, so that callbacks during the steps below create no sessions or channels and
        // send no call messages.
        closing = true;
        localAudioConfig.reset();
        localVideoConfig.reset();
        remoteAudioConfig.reset();
        remoteVideoConfig.reset();
        // Channels without a session have no close to wait for.
        if (!media) ReleaseAudioIoChannel();
        if (!media2) StopVideoIoChannel();
        // A session may finish inside its Close and reach CheckClosed. With this flag the call is
        // not told, and so does not delete this object, while the method still runs.
        inClose = true;
        if (media) media->Close();
        if (media2) media2->Close();
        inClose = false;
    }
    if (NothingLeft()) {
        closed = true;
        return true;
    }
    return false;
}

// ---- State ----

bool SignalingCallMedia::HasLocalAudioConfig() const {
    // True once the audio session has initialised, until Close drops the description.
    return localAudioConfig != nullptr;
}

bool SignalingCallMedia::HasRemoteVideoConfig() const {
    // Also false after ConnectSession has passed the description on, not just when the peer has no
    // video.
    return remoteVideoConfig != nullptr;
}

IMedia* SignalingCallMedia::AudioMedia() const {
    // The session stays owned here; the result is null before its creation and after its close.
    return media.get();
}

IMedia* SignalingCallMedia::VideoMedia() const {
    return media2.get();
}

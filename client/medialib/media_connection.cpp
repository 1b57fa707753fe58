/*
 * Turns the web UI's channel messages into calls on a media object and an io channel, and their
 * callbacks into JSON answers. The free functions translate between the JSON of a channel
 * description and MediaConfig; a MediaConnection ties one media object, the network side, to at
 * most one io channel, the device side. AllocChannel initializes the media, ConnectChannel hands
 * it the remote description, and a successful connect result starts the io channel, after which
 * packets pass between the two through the callbacks. Closing finishes in a completion callback in
 * which the connection deletes itself, so its address must not be used after that.
 */
#include "client/medialib/media_connection.h"

#include <cstdlib>
#include <cstring>

#include "client/app/client_media_options.h"
#include "client/appsharing/app_sharing_io.h"
#include "client/audio/audio_io.h"
#include "client/media/app_client_media.h"
#include "client/media/media_tables.h"
#include "client/medialib/app_client_media_session.h"
#include "client/video/least_video_io.h"

namespace {

const uint32_t AUDIO_CODERS[] = {1, 2, 22, 5, 6, 7, 8, 25, 26, 19};
const uint32_t VIDEO_CODERS[] = {129, 128};
const uint32_t SHARING_CODERS[] = {192, 193, 194};

// Indexed by connection type, so the order has to match the CONNECTION_ values. Both lookups below
// bound the index with a literal 5, which has to grow with the table.
const char* const CONNECTION_TYPES[] = {"RemoteRtp", "RemoteVideoStream", "LocalVideoStream", "LocalSharingStream",
                                        "LocalWebcamStream"};

// A null on either side compares as unequal, so an absent JSON member matches no name.
bool is(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// The text after the scheme, or null when the url does not hold it.
const char* after(const char* url, const char* scheme) {
    // The result points into url and lives no longer than it. The colon is part of the scheme:
    // "stun:host:3478" gives "host:3478", while "stuns:host" does not match "stun:".
    const char* at = url ? std::strstr(url, scheme) : nullptr;
    return at ? at + std::strlen(scheme) : nullptr;
}

void append(std::string& list, const char* item) {
    if (!list.empty()) list += ",";
    list += item;
}

// A kind that falls to the default has no ICE member: medialib_read_remote then leaves config->ice
// empty and medialib_write_local writes no ICE object. The video app sharing kind is one of these.
const char* ice_member(uint32_t kind) {
    switch (kind) {
    case MEDIA_KIND_AUDIO:
        return "audio_ice";
    case MEDIA_KIND_VIDEO:
        return "video_ice";
    case MEDIA_KIND_APPSHARING:
        return "collab_ice";
    default:
        return nullptr;
    }
}

const char* rtcp_mux_member(uint32_t kind) {
    switch (kind) {
    case MEDIA_KIND_AUDIO:
        return "audio_rtcp_mux";
    case MEDIA_KIND_VIDEO:
        return "video_rtcp_mux";
    case MEDIA_KIND_APPSHARING:
        return "collab_rtcp_mux";
    default:
        return nullptr;
    }
}

// A null or unknown word gives MEDIA_SETUP_NONE, which Connect passes on as "no role known".
int dtls_role(const char* name) {
    if (is(name, "active")) return MEDIA_SETUP_ACTIVE;
    if (is(name, "passive")) return MEDIA_SETUP_PASSIVE;
    if (is(name, "actpass")) return MEDIA_SETUP_ACTPASS;
    if (is(name, "holdconn")) return MEDIA_SETUP_HOLDCONN;
    return MEDIA_SETUP_NONE;
}

bool is_loopback(const IceCandidate& c) {
    // Compares the text exactly and looks at the three listed types only, so a peer-reflexive
    // candidate stays whatever its address is.
    return c.address == "127.0.0.1" &&
           (c.type == ICE_CANDIDATE_HOST || c.type == ICE_CANDIDATE_SRFLX || c.type == ICE_CANDIDATE_RELAY);
}

// Room for the numbers of one message.
constexpr size_t SCRATCH = 32 * 1024;

} // namespace

const char* media_kind_name(uint32_t kind) {
    static const char* const names[] = {"Audio",
                                        "Video",
                                        "VideoAppSharing",
                                        "AppSharing",
                                        "MP4Container",
                                        "WebMVP8Container",
                                        "WebMVP9Container",
                                        "AppSharingContainer"};
    return kind < 8 ? names[kind] : "Unknown";
}

// A null or unknown name falls back to the remote RTP type instead of failing, so the result can
// always be used as a type.
uint32_t connection_type_from_name(const char* name) {
    for (uint32_t i = 0; i < 5; i++)
        if (is(name, CONNECTION_TYPES[i])) return i;
    return CONNECTION_REMOTE_RTP;
}

const char* connection_type_name(uint32_t type) {
    return type < 5 ? CONNECTION_TYPES[type] : "UnknownConnectionType";
}

int64_t medialib_number(const json_io& json, uint16_t parent, const char* name, bool* found) {
    bool any = false;
    // The second lookup runs only when the first gives no text. Base 0 lets the text choose its
    // radix: "0x10" reads as 16 and "010" as 8. found tells that the member is there, not that it
    // is a number: "abc" gives 0 with found set.
    const char* text = json.get_value(parent, false, name, &any);
    if (!text) text = json.get_value(parent, true, name);
    if (found) *found = text != nullptr;
    return text ? std::strtoll(text, nullptr, 0) : 0;
}

// Collects the STUN and TURN servers as comma-separated lists. For example {"urls": "stun:a"}
// followed by {"urls": ["turn:b", "turn:c"]} gives stun "a" and turn "b,c".
IceServerLists medialib_ice_servers(const json_io& json, uint16_t servers) {
    IceServerLists lists;
    if (servers == JSON_ID_NONE) return lists;
    // The cursor starts at 0 and ends the walk when it becomes JSON_ID_NONE. An iteration without
    // an object only returns to that test, which is why it continues instead of breaking.
    for (uint16_t cursor = 0; cursor != JSON_ID_NONE;) {
        uint16_t e = json.get_next_object(servers, cursor);
        if (e == JSON_ID_NONE) continue;
        bool turnHere = false;
        if (const char* url = json.get_string(e, "urls")) {
            if (const char* stun = after(url, "stun:")) {
                // A single url replaces what earlier entries gave, whereas the urls of an array
                // are appended.
                lists.stun = stun;
            } else if (const char* turn = after(url, "turn:")) {
                lists.turn = turn;
                turnHere = true;
            }
        } else if (uint16_t urls = json.get_array(e, "urls"); urls != JSON_ID_NONE) {
            for (uint16_t at = 0; at != JSON_ID_NONE;) {
                const char* u = json.get_next_string(urls, at);
                if (!u) continue;
                if (const char* stun = after(u, "stun:")) {
                    append(lists.stun, stun);
                } else if (const char* turn = after(u, "turn:")) {
                    append(lists.turn, turn);
                    turnHere = true;
                }
            }
        }
        // One user and one credential serve the whole TURN list, so the last entry with a TURN url
        // decides both and resets them when it names none. Entries with STUN only leave them
        // alone.
        if (turnHere) {
            const char* user = json.get_string(e, "username");
            const char* credential = json.get_string(e, "credential");
            lists.turnUser = user ? std::optional<std::string>(user) : std::nullopt;
            lists.turnCredential = credential ? std::optional<std::string>(credential) : std::nullopt;
        }
        // Stops at the first entry after which both lists have content; servers in later entries
        // are not read.
        if (!lists.stun.empty() && !lists.turn.empty()) break;
    }
    return lists;
}

// Thins out a long candidate list and puts it in a new order: the first relay with the candidates
// sharing its base, then server-reflexive ones with their hosts, then the remaining kinds as fill.
// Further relays are dropped. The list is changed in place.
void medialib_select_candidates(std::vector<IceCandidate>& list) {
    const size_t count = list.size();
    std::erase_if(list, is_loopback);
    // The count from before the loopback removal decides: 11 candidates with one loopback among
    // them still go through the selection, although only 10 are left, while 10 or fewer keep their
    // order.
    if (count < 11) return;
    std::vector<bool> taken(list.size());
    std::vector<IceCandidate> out;
    // Marks the index as well as copying the entry, so that later passes skip it and no entry is
    // put out twice.
    auto take = [&](size_t i) {
        taken[i] = true;
        out.push_back(list[i]);
    };
    unsigned srflx = 0;
    for (size_t r = 0; r < list.size(); r++) {
        if (list[r].type != ICE_CANDIDATE_RELAY) continue;
        const IceCandidate& R = list[r];
        for (size_t i = 0; i < list.size(); i++) {
            const IceCandidate& k = list[i];
            if (i == r || taken[i]) continue;
            // Related address and both related ports name the local socket a candidate came from.
            // A relay with related ports 50000 and 50001 thus pulls in the server-reflexive
            // candidate with the same three values, and the host candidate that has them as its
            // own address and ports.
            if (k.type == ICE_CANDIDATE_SRFLX && k.relatedAddress == R.relatedAddress &&
                k.relatedRtpPort == R.relatedRtpPort && k.relatedRtcpPort == R.relatedRtcpPort) {
                take(i);
                srflx++;
            } else if (k.type == ICE_CANDIDATE_HOST && k.address == R.relatedAddress && k.rtpPort == R.relatedRtpPort &&
                       k.rtcpPort == R.relatedRtcpPort) {
                take(i);
            }
        }
        take(r);
        // Ends the pass after the first relay, whose companions were put out ahead of it.
        break;
    }
    for (size_t s = 0; s < list.size(); s++) {
        if (taken[s] || list[s].type != ICE_CANDIDATE_SRFLX) continue;
        const IceCandidate& S = list[s];
        // The host behind the server-reflexive candidate goes first, unless an earlier step has
        // taken it already; then only the reflexive one is added.
        for (size_t h = 0; h < list.size(); h++) {
            const IceCandidate& k = list[h];
            if (!taken[h] && k.type == ICE_CANDIDATE_HOST && k.address == S.relatedAddress &&
                k.rtpPort == S.relatedRtpPort && k.rtcpPort == S.relatedRtcpPort) {
                take(h);
                break;
            }
        }
        take(s);
        // The counter carries over from the relay pass: with one server-reflexive candidate taken
        // there, one more is added here; with none, up to two.
        if (++srflx == 2) break;
    }
    // The fill passes stop at 10 entries in total. Peer-reflexive candidates and types numbered
    // above relay come before plain hosts, so hosts are the first to be left out when room is
    // short.
    for (size_t i = 0; i < list.size() && out.size() < 10; i++)
        if (!taken[i] && (list[i].type == ICE_CANDIDATE_PRFLX || list[i].type > ICE_CANDIDATE_RELAY)) take(i);
    for (size_t i = 0; i < list.size() && out.size() < 10; i++)
        if (!taken[i] && list[i].type == ICE_CANDIDATE_HOST) take(i);
    list = std::move(out);
}

// Builds a config even when codecs or ICE are absent from the JSON; the caller has to test codecs
// for empty and ice for a value before using them.
std::unique_ptr<MediaConfig> medialib_read_remote(const json_io& json, uint16_t channels, uint32_t kind) {
    auto config = std::make_unique<MediaConfig>();
    config->mediaType = int(kind);
    bool haveAddress = false, haveMc = false;
    if (uint16_t ch = json.get_array(channels, "ch"); ch != JSON_ID_NONE) {
        for (uint16_t cursor = 0; cursor != JSON_ID_NONE;) {
            uint16_t e = json.get_next_object(ch, cursor);
            if (e == JSON_ID_NONE) continue;
            Codec c;
            c.coder = media_coder_from_name(json.get_string(e, "coder"));
            c.xmit = int32_t(medialib_number(json, e, "xmit"));
            c.recv = int32_t(medialib_number(json, e, "recv"));
            const char* addr = json.get_string(e, "addr");
            const char* mcAddr = json.get_string(e, "mc_addr");
            if (addr) c.address = addr;
            if (mcAddr) c.mcAddress = mcAddr;
            c.port = uint32_t(medialib_number(json, e, "port"));
            c.mcPort = uint32_t(medialib_number(json, e, "mc_port"));
            c.flags = uint32_t(medialib_number(json, e, "flags"));
            bool ptGiven = false;
            c.payloadType = uint32_t(medialib_number(json, e, "pt", &ptGiven));
            // Presence decides, not the value: an explicit pt of 0 is a valid payload type and is
            // kept. medialib_write_local differs and replaces 0 with the coder's default.
            if (!ptGiven) c.payloadType = media_default_payload_type(c.coder);
            // The first codec with an address sets the address of the whole config, and the port
            // comes from the same entry so that the two belong together. Later codecs keep their
            // own values in their own records only.
            if (addr && !haveAddress) {
                haveAddress = true;
                config->address = addr;
                config->port = uint16_t(c.port);
            }
            // A multicast address counts only together with a nonzero port, so an entry with
            // mc_port 0 leaves the place to a later one.
            if (mcAddr && c.mcPort && !haveMc) {
                haveMc = true;
                config->mcAddress = mcAddr;
                config->mcPort = uint16_t(c.mcPort);
            }
            config->codecs.push_back(std::move(c));
        }
    }
    const char* mux = rtcp_mux_member(kind);
    config->rtcpMux = mux && json.get_bool(channels, mux);
    const char* member = ice_member(kind);
    uint16_t ice = member ? json.get_object(channels, member) : JSON_ID_NONE;
    if (ice != JSON_ID_NONE) {
        // From here on config->ice has a value, even if the object holds no credentials or
        // candidates; absent texts stay empty.
        MediaIceConfig& i = config->ice.emplace();
        const char* usr = json.get_string(ice, "usr");
        const char* pwd = json.get_string(ice, "pwd");
        const char* fingerprint = json.get_string(ice, "fingerprint");
        if (usr) i.userFragment = usr;
        if (pwd) i.password = pwd;
        if (fingerprint) i.fingerprint = fingerprint;
        // The JSON carries the multiplexing flag beside the ICE object, not in it, so it is copied
        // for code that sees the ICE part alone.
        i.rtcpMux = config->rtcpMux;
        if (uint16_t list = json.get_array(ice, "candidate"); list != JSON_ID_NONE) {
            for (uint16_t cursor = 0; cursor != JSON_ID_NONE;) {
                uint16_t e = json.get_next_object(list, cursor);
                if (e == JSON_ID_NONE) continue;
                int type = ice_candidate_type_from_name(json.get_string(e, "type"));
                // A candidate of unknown type is skipped alone; the rest of the list is still
                // read.
                if (type < 0) continue;
                IceCandidate k;
                k.type = type;
                if (const char* a = json.get_string(e, "addr")) k.address = a;
                if (const char* a = json.get_string(e, "r_addr")) k.relatedAddress = a;
                if (const char* f = json.get_string(e, "foundation")) k.foundation = f;
                k.rtpPort = uint16_t(medialib_number(json, e, "rtp"));
                k.rtcpPort = uint16_t(medialib_number(json, e, "rtcp"));
                k.relatedRtpPort = uint16_t(medialib_number(json, e, "r_rtp"));
                k.relatedRtcpPort = uint16_t(medialib_number(json, e, "r_rtcp"));
                k.rtpPriority = uint32_t(medialib_number(json, e, "rtp_prio"));
                k.rtcpPriority = uint32_t(medialib_number(json, e, "rtcp_prio"));
                i.candidates.push_back(std::move(k));
            }
        }
    }
    return config;
}

void medialib_write_local(json_io& json, uint16_t channels, const MediaConfig* local, uint32_t kind,
                          json_scratch& tmp) {
    json.add_string(channels, "source", "REMOTE");
    // Without a local config the answer holds the source member and nothing else.
    if (!local) return;
    // The flag comes from the ICE part, so a config without ICE reports false whatever its own
    // rtcpMux says. The app sharing kind gets no such member here, although medialib_read_remote
    // reads one for it.
    const bool mux = local->ice && local->ice->rtcpMux;
    if (kind == MEDIA_KIND_VIDEO || kind == MEDIA_KIND_VIDEO_APPSHARING)
        json.add_bool(channels, "video_rtcp_mux", mux);
    else if (kind == MEDIA_KIND_AUDIO)
        json.add_bool(channels, "audio_rtcp_mux", mux);
    const char* member = ice_member(kind);
    if (member && local->ice) {
        const MediaIceConfig& i = *local->ice;
        uint16_t ice = json.add_object(channels, member);
        json.add_string(ice, "fingerprint", i.fingerprint.c_str());
        json.add_string(ice, "usr", i.userFragment.c_str());
        json.add_string(ice, "pwd", i.password.c_str());
        uint16_t list = json.add_array(ice, "candidate");
        for (const IceCandidate& k : i.candidates) {
            uint16_t o = json.add_object(list, nullptr);
            json.add_string(o, "addr", k.address.c_str());
            if (!k.relatedAddress.empty()) json.add_string(o, "r_addr", k.relatedAddress.c_str());
            json.add_int(o, "rtp", int32_t(k.rtpPort), tmp);
            json.add_int(o, "rtcp", int32_t(k.rtcpPort), tmp);
            json.add_int(o, "r_rtp", int32_t(k.relatedRtpPort), tmp);
            json.add_int(o, "r_rtcp", int32_t(k.relatedRtcpPort), tmp);
            // ICE priorities end at 2147483647, so one in that range passes the signed cast
            // unchanged; a typical host priority of 2130706431 fits.
            json.add_int(o, "rtp_prio", int32_t(k.rtpPriority), tmp);
            json.add_int(o, "rtcp_prio", int32_t(k.rtcpPriority), tmp);
            if (const char* t = ice_candidate_type_name(k.type)) json.add_string(o, "type", t);
            json.add_string(o, "foundation", k.foundation.c_str());
        }
    }
    uint16_t ch = json.add_array(channels, "ch");
    for (const Codec& c : local->codecs) {
        uint16_t o = json.add_object(ch, nullptr);
        if (const char* n = media_coder_name(c.coder)) json.add_string(o, "coder", n);
        json.add_unsigned(o, "number", c.number, tmp);
        json.add_int(o, "xmit", c.xmit, tmp);
        json.add_int(o, "recv", c.recv, tmp);
        json.add_int(o, "rate", c.rate, tmp);
        // A codec without an address or port of its own takes the config's. The two are replaced
        // separately, so a codec may show its own port with the shared address.
        const std::string& addr = c.address.empty() ? local->address : c.address;
        if (!addr.empty()) json.add_string(o, "addr", addr.c_str());
        json.add_unsigned(o, "port", c.port ? c.port : local->port, tmp);
        if (!c.mcAddress.empty()) json.add_string(o, "mcAddr", c.mcAddress.c_str());
        json.add_unsigned(o, "mcPort", c.mcPort, tmp);
        json.add_unsigned(o, "flags", c.flags, tmp);
        json.add_unsigned(o, "pt", c.payloadType ? c.payloadType : media_default_payload_type(c.coder), tmp);
    }
}

// ---- the connection ------------------------------------------------------------------------------

MediaConnection::MediaConnection(AppClientMediaSession* session, const MediaConnectionContext& context, uint32_t kind,
                                 const char* channelId, uint32_t connectionType, const char* dn, const char* pbx)
    : session(session), c(context), kind(kind), channelId(channelId ? channelId : ""), connectionType(connectionType),
      dn(dn ? dn : "") {
    if (pbx) this->pbx = pbx;
    // The media gets this connection as the receiver of its callbacks. The io channel is chosen by
    // kind and only when its device side is there; otherwise, and for the container kinds,
    // ioChannel stays null and the callbacks skip it.
    media.reset(c.provider->CreateMedia(c.iomux, this, c.log, int(kind)));
    if (kind == MEDIA_KIND_AUDIO && c.audio) {
        ioChannel = c.audio->CreateChannel(this);
    } else if (kind == MEDIA_KIND_APPSHARING && c.sharing) {
        auto channel = c.sharing->CreateChannel(this, this->dn.c_str());
        // A second, non-owning pointer of the exact type, taken before ownership moves to
        // ioChannel. It is valid as long as ioChannel holds the channel, and being non-null marks
        // a sharing connection.
        sharingChannel = channel.get();
        ioChannel = std::move(channel);
    } else if ((kind == MEDIA_KIND_VIDEO || kind == MEDIA_KIND_VIDEO_APPSHARING) && c.video) {
        ioChannel = c.video->CreateChannel(this);
    }
}

// The io channel and the media go first, while the members they may call back into still exist.
// The session is told last, because the last connection of a closing session deletes the session,
// and the pointer must not be used after that.
MediaConnection::~MediaConnection() {
    ioChannel.reset();
    media.reset();
    session->ConnectionGone(this);
}

bool MediaConnection::Finds(const char* channel, uint32_t type, uint32_t sessionKind) const {
    // A connection being released is no longer found, so messages for its channel id do not reach
    // it while its close is still under way.
    return !releasing && channel && channelId == channel && connectionType == type && kind == sessionKind;
}

// With this option RTP and RTCP between media and io channel are dropped in both directions, while
// signalling, SCTP and key-frame requests go on.
bool MediaConnection::PhoneLoad() const {
    return c.options && c.options->phoneLoad;
}

void MediaConnection::WebsocketMessage(json_io& json, uint16_t root, const char* mt) {
    if (is(mt, "AllocChannel"))
        Alloc(json, root);
    else if (is(mt, "ConnectChannel"))
        Connect(json, root);
    else if (is(mt, "ReleaseChannel"))
        Release(json.get_string(root, "type"));
}

// Starts the media and sends nothing itself; the answer goes out from MediaInitializeComplete.
void MediaConnection::Alloc(json_io& json, uint16_t root) {
    IceServerLists servers = medialib_ice_servers(json, json.get_array(root, "iceServers"));
    if (uint16_t list = json.get_array(root, "assignments"); list != JSON_ID_NONE) {
        for (uint16_t cursor = 0; cursor != JSON_ID_NONE;) {
            uint16_t e = json.get_next_object(list, cursor);
            if (e == JSON_ID_NONE) continue;
            const char* name = json.get_string(e, "coder");
            bool ptGiven = false;
            auto pt = uint32_t(medialib_number(json, e, "pt", &ptGiven));
            if (!name || !ptGiven) continue;
            // only the hyphen spelling names a coder here; an unknown name still takes its place
            uint32_t coder = 0;
            for (const MediaCoderName* n = MEDIA_CODER_NAMES; n->name; n++)
                if (std::strcmp(n->name, name) == 0) {
                    coder = uint32_t(n->coder);
                    break;
                }
            assignments.push_back({coder, pt});
        }
    }
    // Container kinds stop here: they have no network media to initialize.
    if (kind > MEDIA_KIND_APPSHARING || !media) return;
    MediaInitParameters p;
    p.udp = c.udp;
    p.tcp = c.tcp;
    p.tls = c.tls;
    p.socketContext = c.socketContext;
    // The ranges do not overlap, and each holds 100 ports, enough for 50 channels with an RTP and
    // an RTCP port each. ChannelBounds::PER_KIND rests on this size and has to change with it.
    switch (kind) {
    case MEDIA_KIND_AUDIO:
        p.portMin = 50000, p.portMax = 50099;
        break;
    case MEDIA_KIND_APPSHARING:
        p.portMin = 50200, p.portMax = 50299;
        break;
    default:
        p.portMin = 50100, p.portMax = 50199;
        break;
    }
    p.stun = servers.stun;
    p.turn = servers.turn;
    p.turnUsr = servers.turnUser.value_or("");
    p.turnPwd = servers.turnCredential.value_or("");
    p.mediaType = int(kind);
    p.stunSlow = json.get_bool(root, "stunSlow");
    const bool video = kind == MEDIA_KIND_VIDEO || kind == MEDIA_KIND_VIDEO_APPSHARING;
    // For video the candidate restrictions hold only towards the remote peer; the local stream
    // types ignore them and may still use host candidates.
    if (c.options && (!video || connectionType == CONNECTION_REMOTE_RTP)) {
        p.turnOnly = c.options->turnOnly;
        p.iceNoHost = c.options->noHostCandidates;
    }
    p.tcpFlag = false;
    if (c.options) {
        p.dropTx = uint32_t(c.options->mediaDropPacketsTx);
        p.dropRx = uint32_t(c.options->mediaDropPacketsRx);
    }
    if (c.clientMedia) {
        p.noVpnAddresses = c.clientMedia->NoVpnAddresses();
        p.excludeInterfaces = c.clientMedia->ExcludeInterfaces().value_or("");
    }
    if (pbx) p.proxy = *pbx;
    // Passes the address of the member, not of a local, so the list outlives this call. The
    // destructor resets the media before the member goes.
    p.assignments = &assignments;
    p.rtcpMux = true;
    p.recordOn = false;
    media->Initialize(p);
}

void MediaConnection::Connect(json_io& json, uint16_t root) {
    uint16_t channels = json.get_object(root, "channels");
    const char* role = json.get_string(root, "role");
    const char* remoteIceRole = json.get_string(root, "remoteIceRole");
    const char* remoteDtlsRole = json.get_string(root, "remoteDtlsRole");
    const bool remoteRoles = remoteIceRole && remoteDtlsRole;
    // Either both remote roles or the single role must be given; one remote role alone does not
    // count. The refusal takes the same path as a failed connect, so the web UI gets its
    // ConnectChannelResult either way.
    if (channels == JSON_ID_NONE || (!remoteRoles && !role)) {
        MediaConnectResult(media.get(), "MessageError");
        return;
    }
    std::unique_ptr<MediaConfig> remote = medialib_read_remote(json, channels, kind);
    // The first codec is the one in use: its coder is kept for the encoders here, for the io
    // channel in MediaConnectResult and for Release. A coder of 0 leaves the earlier value.
    if (!remote->codecs.empty() && remote->codecs[0].coder) coder = remote->codecs[0].coder;
    if (kind == MEDIA_KIND_VIDEO && c.video) {
        if (connectionType == CONNECTION_REMOTE_RTP)
            c.video->StartRemoteVideoEncoder(session, channelId.c_str(), coder);
        else if (connectionType == CONNECTION_LOCAL_VIDEO_STREAM)
            c.video->StartLocalVideoEncoder(session, channelId.c_str(), coder, 0);
    }
    int iceRole, remoteDtls = MEDIA_SETUP_NONE, localDtls = MEDIA_SETUP_NONE;
    if (remoteRoles) {
        // The two inputs map in opposite directions: remoteIceRole "controlling" passes true to
        // the media, role "controlling" passes false. Any word other than "controlling" counts as
        // the opposite role.
        iceRole = is(remoteIceRole, "controlling") ? 1 : 0;
        remoteDtls = dtls_role(remoteDtlsRole);
        // The ends of a DTLS handshake need opposite roles, so a passive peer makes this side
        // active and the reverse. For "actpass", "holdconn" or an unknown word the local role
        // stays MEDIA_SETUP_NONE.
        if (remoteDtls == MEDIA_SETUP_PASSIVE)
            localDtls = MEDIA_SETUP_ACTIVE;
        else if (remoteDtls == MEDIA_SETUP_ACTIVE)
            localDtls = MEDIA_SETUP_PASSIVE;
    } else {
        iceRole = is(role, "controlling") ? 0 : 1;
    }
    media->Connect(std::move(remote), iceRole == 1, remoteDtls, localDtls);
}

void MediaConnection::Release(const char* type) {
    // Goes by the type in the message and ends the encoder that Connect started for a local video
    // stream.
    if (kind == MEDIA_KIND_VIDEO && c.video && is(type, "LocalVideoStream"))
        c.video->StopLocalVideoEncoder(session, channelId.c_str(), coder);
    // Set before Close, so that Finds no longer matches and CloseMediaConnection does not close
    // the media a second time. Close comes last, because its completion may delete this
    // connection.
    releasing = true;
    media->Close();
}

// Closes without an answer to the web UI. Setting closed first makes repeated calls harmless and
// keeps MediaCloseComplete from sending a ReleaseChannelResult.
void MediaConnection::CloseMediaConnection() {
    if (closed) return;
    closed = true;
    // a released connection's session is closing already
    if (media && !releasing) media->Close();
}

// digits must not be null. Each character becomes one call in order, and an empty text sends
// nothing.
void MediaConnection::SendDtmf(const char* digits, uint8_t payloadType) {
    if (!media || releasing || closed) return;
    for (const char* d = digits; *d; d++) media->SendDtmf(*d, payloadType);
}

// Starts a message with the members that let the web UI find the channel, and returns the root to
// add to. Without typeText the type is the connection type's name; RtpRecv and the digit messages
// pass the media word instead.
uint16_t MediaConnection::Begin(json_io& json, const char* mt, const char* typeText) {
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", mt);
    json.add_string(root, "channel", channelId.c_str());
    json.add_string(root, "type", typeText ? typeText : connection_type_name(connectionType));
    return root;
}

void MediaConnection::Send(json_io& json, char* buffer) {
    session->Send(json, buffer);
}

const char* MediaConnection::MediaWord() const {
    // Every kind except audio and plain video reads "appsharing", the video app sharing kind
    // included.
    return kind == MEDIA_KIND_AUDIO ? "audio" : kind == MEDIA_KIND_VIDEO ? "video" : "appsharing";
}

void MediaConnection::MediaInitializeComplete(IMedia*, const MediaConfig& local) {
    localConfig = std::make_unique<MediaConfig>(local);
    // A separate copy is trimmed for the web UI, while localConfig keeps all candidates.
    MediaConfig offered = local;
    if (offered.ice) medialib_select_candidates(offered.ice->candidates);
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE), scratch(SCRATCH);
    json_io json(buffer.data());
    json_scratch tmp{scratch.data(), scratch.data() + scratch.size()};
    uint16_t root = Begin(json, "AllocChannelResult");
    medialib_write_local(json, json.add_object(root, "channels"), &offered, kind, tmp);
    Send(json, buffer.data());
}

// Called by the media and, for a malformed message, by Connect itself. A null error means success;
// a failure is only reported, and the connection stays until it is released or closed.
void MediaConnection::MediaConnectResult(IMedia*, const char* error) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = Begin(json, "ConnectChannelResult");
    if (error) {
        json.add_string(root, "state", "failed");
        json.add_string(root, "error", error);
        Send(json, buffer.data());
        return;
    }
    // The io channel is set up before "connected" goes out, and each kind needs its coder set
    // first: audio by SetChannelCoder, the others by Initialize. A sharing channel is then opened,
    // the rest started.
    if (ioChannel) {
        if (kind == MEDIA_KIND_AUDIO && c.audio) {
            c.audio->SetChannelCoder(static_cast<IAudioIoChannel*>(ioChannel.get()), coder, false, 20);
            ioChannel->Start();
        } else if (sharingChannel) {
            sharingChannel->Initialize(session, channelId.c_str(), coder);
            sharingChannel->Open();
        } else {
            if (kind == MEDIA_KIND_VIDEO || kind == MEDIA_KIND_VIDEO_APPSHARING)
                static_cast<IVideoIoChannel*>(ioChannel.get())
                    ->Initialize(session, channelId.c_str(), coder, int(connectionType), 0);
            ioChannel->Start();
        }
    }
    json.add_string(root, "state", "connected");
    Send(json, buffer.data());
}

void MediaConnection::MediaRtpRecvResult(IMedia*, const uint8_t* payload, size_t length, uint32_t timestamp,
                                         int16_t lostBefore, bool marker) {
    if (ioChannel && !PhoneLoad()) ioChannel->RtpRecv(payload, length, timestamp, lostBefore, marker);
}

void MediaConnection::MediaSctpRecvResult(IMedia*, const uint8_t* data, size_t length) {
    if (sharingChannel) sharingChannel->SctpRecv(data, length);
}

void MediaConnection::MediaSctpRecvAck(IMedia*, uint32_t key) {
    if (sharingChannel) sharingChannel->SctpAck(key);
}

// The media has closed, so the rest is taken down. After a Release the web UI gets its result;
// after CloseMediaConnection it does not. An audio connection is deleted here, others wait for
// their io channel to close. The return keeps the two ways apart, as running into delete would
// destroy the connection twice.
void MediaConnection::MediaCloseComplete(IMedia*) {
    if (!closed) {
        std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
        json_io json(buffer.data());
        Begin(json, "ReleaseChannelResult");
        Send(json, buffer.data());
    }
    if (ioChannel && kind != MEDIA_KIND_AUDIO) {
        ioChannel->Close(); // MediaIoCloseComplete deletes the connection
        return;
    }
    if (ioChannel) ioChannel->Close();
    delete this;
}

// Errors and statistics become messages to the web UI; other types go to the io channel together
// with the ownership of the record.
void MediaConnection::MediaEventReceived(IMedia*, int type, std::unique_ptr<MediaEventRecord> record) {
    if (type == MEDIA_EVENT_ERROR || type == MEDIA_EVENT_STATISTICS) {
        // only the remote peer's stream is the web UI's business
        if (!record || connectionType != CONNECTION_REMOTE_RTP) return;
        std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
        json_io json(buffer.data());
        char tmp[64];
        char* t = tmp;
        uint16_t root = Begin(json, type == MEDIA_EVENT_ERROR ? "MediaError" : "MediaStatistics");
        if (type == MEDIA_EVENT_ERROR) {
            // The event type tells which class the record has, so an error must come with a
            // MediaEvent and statistics with RtcpStatistics.
            auto* e = static_cast<MediaEvent*>(record.get());
            json.add_unsigned(root, "code", e->code, t);
            json.add_string(root, "errorText", e->text.c_str());
            json.add_string(root, "src", e->source.c_str());
        } else {
            auto* s = static_cast<RtcpStatistics*>(record.get());
            json.add_bool(root, "xmit", s->remote != 0);
            json.add_unsigned(root, "loss", s->lost, t);
            json.add_unsigned(root, "jitter", s->jitter, t);
            json.add_unsigned(root, "roundTrip", s->roundTrip, t);
        }
        Send(json, buffer.data());
        return;
    }
    // Key-frame requests carry no record: the io channel takes them as they come.
    if (ioChannel) ioChannel->EventRecv(type, std::move(record));
}

void MediaConnection::MediaRtpRecv(IMedia*, const char* address, uint16_t port, uint32_t ssrc, uint8_t payloadType) {
    if (closed) return;
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    // Holds the text of three numbers: a 16-bit port, a 32-bit ssrc and an 8-bit payload type have
    // at most 5, 10 and 3 digits.
    char tmp[64];
    char* t = tmp;
    uint16_t root = Begin(json, "RtpRecv", MediaWord());
    json.add_string(root, "src_addr", address ? address : "");
    json.add_unsigned(root, "src_port", port, t);
    json.add_unsigned(root, "ssrc", ssrc, t);
    json.add_unsigned(root, "pt", payloadType, t);
    Send(json, buffer.data());
}

void MediaConnection::SendDigit(const char* mt, char digit) {
    if (closed) return;
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    // The digit goes out as a text of one character, which needs the terminating zero.
    char text[2] = {digit, 0};
    uint16_t root = Begin(json, mt, MediaWord());
    json.add_string(root, "digit", text);
    Send(json, buffer.data());
}

uint32_t MediaConnection::AvailableAudioCoder(int i) {
    // The table is read without a range test: i has to lie between 0 and AvailableAudioCoders() -
    // 1. The same holds for the video and sharing tables.
    return AUDIO_CODERS[i];
}
int MediaConnection::AvailableAudioCoders() {
    // Has to equal the number of entries in AUDIO_CODERS, since callers take their index range
    // from it.
    return 10;
}
uint32_t MediaConnection::AvailableVideoCoder(int i) {
    return VIDEO_CODERS[i];
}
int MediaConnection::AvailableVideoCoders() {
    return 2;
}
uint32_t MediaConnection::AvailableAppSharingCoder(int i) {
    return SHARING_CODERS[i];
}
int MediaConnection::AvailableAppSharingCoders() {
    return 3;
}

void MediaConnection::MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, int) {
    // The marker is passed as false here; MediaIoRtpForward is the way for packets that bring
    // their own marker and sequence step.
    if (media && !PhoneLoad()) media->RtpSend(payload, length, timestamp, value, false);
}

void MediaConnection::MediaIoRtpForward(const uint8_t* payload, size_t length, uint32_t timestamp,
                                        int16_t sequenceAdvance, bool marker, int) {
    if (media && !PhoneLoad()) media->RtpForward(payload, length, timestamp, sequenceAdvance, marker);
}

void MediaConnection::MediaIoRtcpSend(const uint8_t* packet, size_t length, int) {
    if (media && !PhoneLoad()) media->RtcpSend(packet, length);
}

void MediaConnection::MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) {
    // The key travels with the data, and the media's acknowledgement brings a key back through
    // MediaSctpRecvAck.
    if (media) media->SctpSend(data, length, key);
}

void MediaConnection::MediaIoCloseComplete(IMediaIoChannel*) {
    // The last step for kinds other than audio, after MediaCloseComplete has asked the channel to
    // close. The destructor deletes the channel that is making this call, so the channel must not
    // touch its own members afterwards.
    delete this;
}

void MediaConnection::MediaIoSendFIR() {
    if (media) media->SendFir();
}

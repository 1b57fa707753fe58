/*
 * Runs one media session from candidate gathering to teardown, as a hub between its user and one
 * channel per usable local address (two with TCP). Initialize may first probe for the primary
 * address, then makes the channels, which add candidates to the local description until
 * TryMediaInitialized hands it to the user. Connect gives the remote description to the channels,
 * and the first to succeed carries the outgoing media. Close disconnects them, and once nothing is
 * pending DeleteAll reports MediaCloseComplete, after which the user may delete the session.
 */
#include "client/media/media_session.h"

#include <algorithm>
#include <cstring>

#include "client/core/random.h"
#include "client/service/clientsockets.h"
#include "client/service/network.h"
#include "client/service/ssl.h"

namespace {

// Used for log lines only; a type without a case here, such as MEDIA_TYPE_APPSHARING_VIDEO, is
// logged as an empty text.
const char* media_name(int type) {
    switch (type) {
    case MEDIA_TYPE_AUDIO:
        return "AUDIO";
    case MEDIA_TYPE_VIDEO:
        return "VIDEO";
    case MEDIA_TYPE_APPSHARING:
        return "APPSHARING";
    default:
        return "";
    }
}

// ICE credentials: "Q" and "q" twice make 64 characters, so six random bits pick one.
std::string ice_text(size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQQRSTUVWXYZabcdefghijklmnopqqrstuvwxyz0123456789";
    // 64 characters and the terminating zero. The mask 63 below yields any index from 0 to 63, so
    // a shorter alphabet would let the terminator or bytes beyond it into the credentials.
    static_assert(sizeof(alphabet) == 65);
    std::string text(length, '\0');
    for (char& c : text) c = alphabet[random_number() & 63];
    return text;
}

// A probe or server text: leading blanks skipped, "[v6]" or a name, then an optional ":port".
std::string host_of(const std::string& text) {
    size_t at = text.find_first_not_of(" \t");
    // Empty or blank text gives an empty host, which Initialize takes to mean that there is
    // nothing to probe.
    if (at == std::string::npos) return {};
    std::string rest = text.substr(at);
    if (rest[0] == '[') {
        // Whatever follows the closing bracket is dropped, so "[v6]:443" gives "v6". If the
        // bracket is never closed, all the text after the opening one is the host.
        size_t end = rest.find(']');
        return end == std::string::npos ? rest.substr(1) : rest.substr(1, end - 1);
    }
    // A single colon separates a port: "host:443" gives "host". Two or more mean an IPv6 address
    // without brackets, which has to stay whole.
    size_t colon = rest.find(':');
    if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) return rest.substr(0, colon);
    return rest;
}

} // namespace

// The provider owns both socket providers, and CreateMedia passes plain pointers to them, so it
// has to outlive the sessions that use them.
MediaProvider::MediaProvider(IMediaEndpointFactory* endpoints)
    : endpoints(endpoints), udp(CreateUDPSocketProvider()), tcp(CreateTCPSocketProvider()) {}

MediaProvider::~MediaProvider() = default;

IMedia* MediaProvider::CreateMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, int) {
    return new Media(iomux, user, log, udp.get(), tcp.get(), endpoints); // the user deletes it
}

// The two socket providers are defaults, used by Initialize where its parameters name none. The
// log flags are copied once, so a later change in the log given here does not reach the session,
// which itself serves as the log of its channels.
Media::Media(IIoMux* iomux, UMedia* user, IInstanceLog* log, ISocketProvider* udp, ISocketProvider* tcp,
             IMediaEndpointFactory* endpoints)
    : iomux(iomux), user(user), defaultUdp(udp), defaultTcp(tcp), endpoints(endpoints) {
    logFlags = log ? log->logFlags : 0;
}

// Channels, lookup and probe socket call back into the session, so it must not go while one of
// them is still at work.
Media::~Media() {
    if (Pending()) RAISE_ASSERT("Media::~Media deleted without waiting for MediaCloseComplete");
}

// Takes effect once: a second call, or one after Close, is only logged. Without a proxy to probe,
// the channels are made before this returns, and if no interface is usable the user gets
// MediaInitializeComplete from inside the call.
void Media::Initialize(const MediaInitParameters& p) {
    ILOG(this, LOG_MEDIA,
         "Media(%p)::Initialize for %s Ports[%d-%d] stunSlow %d turnOnly %d iceNoHost %d tcp %d (%s,%s) "
         "dropMedia=tx=%d,rx=%d recordRtpStream=%d noVpnAddresses=%d",
         static_cast<void*>(this), media_name(p.mediaType), p.portMin, p.portMax, p.stunSlow, p.turnOnly, p.iceNoHost,
         p.tcpFlag, p.stun.c_str(), p.turn.c_str(), static_cast<int>(p.dropTx), static_cast<int>(p.dropRx),
         p.recordRtpStream, p.noVpnAddresses);
    if (closed || initialized) return;
    initialized = true;
    params = p;
    if (!params.udp) params.udp = defaultUdp;
    if (!params.tcp) params.tcp = defaultTcp;
    local = std::make_unique<MediaConfig>();
    local->mediaType = p.mediaType;
    local->ice.emplace();
    // 22 and 4 characters are the shortest password and user fragment that ICE allows. The
    // channels of the session all get this one pair, because the remote side sees a single
    // description whichever interface it reaches.
    local->ice->password = ice_text(22);
    local->ice->userFragment = ice_text(4);
    local->ice->rtcpMux = p.rtcpMux;
    // The context and the exclusions must be ready before MakeChannels, which passes the one to
    // each channel and filters the interfaces by the other.
    if (params.socketContext) PrepareSocketContext(params.socketContext);
    ParseExcludeInterface(p.excludeInterfaces);
    std::string host = host_of(p.proxy);
    if (!host.empty()) return StartProbe(host);
    MakeChannels({});
}

// DTLS of every channel runs on the context; without a certificate of its own it gets a new one.
// (A context with one was set up for DTLS by its owner: its library contexts exist already.)
void Media::PrepareSocketContext(SSLSocketContext* context) {
    size_t length = 0;
    if (context->GetCertificate(&length) && length) return;
    ILOG(this, LOG_MEDIA, "Media(%p)::Initialize no certificate fingerprint available!", static_cast<void*>(this));
    context->SetDtls(true);
    std::unique_ptr<uint8_t[]> pem = GetSSLProvider()->CreateCertificate(this, &length, 0);
    // Failing to create a certificate does not stop the session; the channels are still made.
    if (!pem) return;
    // The same certificate serves both roles, since the DTLS role of this side is not known until
    // Connect brings the setup roles.
    context->SetServerCertificate(pem.get(), length, nullptr);
    context->SetClientCertificate(pem.get(), length, nullptr);
}

// Replaces the earlier list. Blanks are removed everywhere first, so "10.1. , 192.168." becomes
// the two pieces "10.1." and "192.168.".
void Media::ParseExcludeInterface(const std::string& text) {
    excluded.clear();
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\t') compact += c;
    if (compact.empty()) return;
    ILOG(this, LOG_MEDIA, "Media(%p)::ParseExcludeInterface excludeInterfaces=%s (%s)", static_cast<void*>(this),
         compact.c_str(), text.c_str());
    size_t at = 0;
    // Pieces after the tenth are ignored. A comma at the very end adds no piece: for "a," the
    // position is then 2, the size of the text, and the loop ends.
    while (at < compact.size() && excluded.size() < 10) {
        size_t comma = compact.find(',', at);
        std::string piece = compact.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        excluded.push_back(piece);
        ILOG(this, LOG_MEDIA, "Media(%p)::ParseExcludeInterface[%d] exclude interface %s", static_cast<void*>(this),
             static_cast<int>(excluded.size() - 1), piece.c_str());
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
}

bool Media::ExcludeMediaInterface(const char* address) const {
    if (!address) return false;
    size_t length = std::strlen(address);
    for (const std::string& piece : excluded) {
        // The comparison covers the shorter of the two texts, so a piece works as a prefix:
        // "192.168." has 8 characters and excludes each address that starts with them.
        size_t n = std::min(length, piece.size());
        if (std::strncmp(piece.c_str(), address, n) == 0) {
            ILOG(this, LOG_MEDIA, "Media(%p)::ExcludeMediaInterface %s", static_cast<const void*>(this), address);
            return true;
        }
    }
    return false;
}

// Finds out which local address leads to the proxy, in two asynchronous steps: look up the name,
// then connect a socket to the result. If either step fails, the channels are made without a
// primary address.
void Media::StartProbe(const std::string& host) {
    probeHost = host;
    dns.reset(IDns::Create(iomux));
    // Set before the request, because a result that arrives while the flag is clear is ignored.
    probeLookup = true;
    dns->GetHostByName(probeHost.c_str(), this, this, 1000, 0, 0);
}

void Media::DnsGetHostByNameResult(const char* address, bool isIPv6) {
    ILOG(this, LOG_MEDIA, "Media(%p)::dnsRequestComplete %s -> %s (%d)", static_cast<void*>(this), probeHost.c_str(),
         address ? address : "NULL", isIPv6 ? 1 : 0);
    if (!probeLookup) return;
    probeLookup = false;
    // Close came during the lookup. No channels are made any more, and if this was the last thing
    // pending, the teardown is finished here.
    if (closed) {
        if (!Pending()) DeleteAll();
        return;
    }
    if (!address) return MakeChannels({});
    // Connecting a UDP socket sends no packet; the system just picks the local address it would
    // route from, which SocketConnectComplete reads. For this the port hardly matters, but an IPv6
    // address needs brackets to keep it apart from the port.
    probeSocket.reset(params.udp->CreateSocket(iomux, this, this, isIPv6));
    std::string target = isIPv6 ? "[" + std::string(address) + "]:443" : std::string(address) + ":443";
    probeSocket->Connect(target.c_str());
}

// The socket has done its work once its local address is known, so it is shut down at once;
// SocketShutdown then releases it.
void Media::SocketConnectComplete(ISocket* socket) {
    char text[64] = "";
    uint16_t port = 0;
    socket->GetLocalAddress(text, sizeof(text), &port);
    probeLocal = text;
    socket->Shutdown();
    if (!closed) MakeChannels(probeLocal);
}

void Media::SocketShutdown(ISocket* socket, socket_shutdown_reason_t) {
    // A shutdown of anything but the current probe socket must not release that socket or make
    // channels.
    if (socket != probeSocket.get()) return;
    probeSocket.reset();
    if (closed) {
        if (!Pending()) DeleteAll();
        return;
    }
    // This handler runs after a good probe as well as after a failed connect. channelsMade tells
    // them apart, so that a good probe does not lead to a second set of channels.
    if (!channelsMade) MakeChannels({}); // the connect failed
}

// Creates the channels for the interfaces that pass the filters, then starts them. An empty
// primaryAddress means that no interface is marked as primary.
void Media::MakeChannels(const std::string& primaryAddress) {
    channelsMade = true;
    // the list owns its elements
    struct Addresses {
        istd::list<LocalAddr>* list = INetwork::GetLocalAddresses();
        // The loop ends only because a deleted element takes itself out of the list; DeleteAll
        // relies on the same for the channels.
        ~Addresses() {
            while (LocalAddr* a = list->front()) delete a;
            delete list;
        }
    } owned;
    istd::list<LocalAddr>* addresses = owned.list;
    // An address not flagged as a candidate is still used if the probe found it to be the primary
    // one. The tunnel filter comes first, so with noVpnAddresses even the primary address is
    // dropped when it belongs to a tunnel.
    auto usable = [&](const LocalAddr* a) {
        if (params.noVpnAddresses && a->tunnel) return false;
        if (!a->address || !*a->address) return false;
        bool isPrimary = !primaryAddress.empty() && primaryAddress == a->address;
        if (!a->candidate && !isPrimary) return false;
        if (params.mediaType == MEDIA_TYPE_AUDIO && std::strcmp(a->address, "127.0.0.1") == 0) return false;
        return true;
    };
    int total = 0;
    for (LocalAddr* a = addresses->front(); a; a = a->goNext())
        if (usable(a)) total += params.tcpFlag ? 2 : 1;
    int number = 0;
    std::vector<MediaChannel*> made;
    for (LocalAddr* a = addresses->front(); a; a = a->goNext()) {
        if (!usable(a) || ExcludeMediaInterface(a->address)) continue;
        // With tcpFlag the body runs twice per address, first for the UDP channel and then for the
        // TCP one; without it only for UDP.
        for (int tcpMode = 0; tcpMode <= (params.tcpFlag ? 1 : 0); tcpMode++) {
            MediaChannelSettings s;
            s.iomux = iomux;
            s.session = this;
            s.log = this;
            s.udp = params.udp;
            s.tcp = params.tcp;
            s.endpoints = endpoints;
            s.sslContext = params.socketContext;
            s.firstPort = params.portMin;
            s.lastPort = params.portMax;
            s.mediaType = params.mediaType;
            s.address = a->address;
            s.ipv6 = a->ipv6;
            s.tcpMode = tcpMode != 0;
            s.primary = !primaryAddress.empty() && primaryAddress == a->address;
            s.turnOnly = params.turnOnly;
            s.iceNoHost = params.iceNoHost;
            s.stunSlow = params.stunSlow;
            s.dropTx = params.dropTx;
            s.dropRx = params.dropRx;
            s.stun = params.stun;
            s.turn = params.turn;
            s.turnUsr = params.turnUsr;
            s.turnPwd = params.turnPwd;
            s.iceUsr = local->ice->userFragment;
            s.icePwd = local->ice->password;
            s.number = ++number;
            s.count = total;
            // Other media types keep the default recording settings, as only audio is recorded.
            if (params.mediaType == MEDIA_TYPE_AUDIO) {
                s.recording.tls = params.tls;
                s.recording.url = params.recordingUrl;
                s.recording.user = params.recordingUser;
                s.recording.password = params.recordingPassword;
                s.recording.name = params.recordingName;
                s.recording.callId = params.conferenceId;
                s.recording.on = params.recordOn;
            }
            auto* channel = new MediaChannel(s); // owned by the list
            channels.push_back(channel);
            made.push_back(channel);
            ILOG(this, LOG_MEDIA,
                 "Media(%p,%p)::Interface(%d/%d) LocalAddr %s (primary=%d) Media %s ipv6 %d Channel %p",
                 static_cast<void*>(this), static_cast<void*>(user), number, total, a->address, s.primary ? 1 : 0,
                 media_name(params.mediaType), a->ipv6 ? 1 : 0, static_cast<void*>(channel));
        }
    }
    // With no channel there will be no gathering result to wait for, so the description goes out
    // now, with the ICE credentials but without candidates or codecs.
    if (made.empty()) {
        std::unique_ptr<MediaConfig> description = std::move(local);
        if (user) user->MediaInitializeComplete(this, *description);
        return;
    }
    // Started only after all of them are in the list: TryMediaInitialized reports as soon as every
    // listed channel has ended gathering, so a quick first channel could otherwise complete the
    // session before the others exist.
    for (MediaChannel* c : made) c->Start();
}

// Returns a copy of the pointers, so a caller can go on looping when a channel leaves the list
// meanwhile. The channels themselves stay owned by the list.
std::vector<MediaChannel*> Media::Channels() const {
    std::vector<MediaChannel*> out;
    for (MediaChannel* c = channels.front(); c; c = c->goNext()) out.push_back(c);
    return out;
}

// Before a channel is connected this is the port of the first one, and 0 if there are none.
uint16_t Media::Port() const {
    if (connected) return connected->RtpPort();
    MediaChannel* c = channels.front();
    return c ? c->RtpPort() : 0;
}

// Takes a candidate found by a channel into the local description, or returns false if it is a
// duplicate or not wanted. On success the foundation is written into the caller's object too.
bool Media::AddIceCandidate(IceCandidate& c) {
    ILOG(this, LOG_MEDIA, "Media(%p,%p)::addIceCandidate type %d addr %s:%d,%d related (%s:%d,%d)",
         static_cast<void*>(this), static_cast<void*>(user), c.type, c.address.c_str(), c.rtpPort, c.rtcpPort,
         c.relatedAddress.c_str(), c.relatedRtpPort, c.relatedRtcpPort);
    // Once the description has been handed to the user, late candidates are refused.
    if (!local || !local->ice) return false;
    auto has = [](const std::vector<std::string>& list, const std::string& a) {
        return std::find(list.begin(), list.end(), a) != list.end();
    };
    if (c.type == ICE_CANDIDATE_RELAY) {
        // Duplicates are judged by address alone: a second relay candidate on the same address is
        // refused even if its port differs. Reflexive ones are treated alike, and each kind stops
        // at 10 addresses.
        if (has(relayed, c.address) || relayed.size() >= 10) return false;
        relayed.push_back(c.address);
    } else {
        if (params.turnOnly) return false;
        if (c.type == ICE_CANDIDATE_SRFLX) {
            // A reflexive address equal to its related address means there is no address
            // translation on the way, so it would only repeat the host candidate.
            if (c.address == c.relatedAddress || has(reflexive, c.address) || reflexive.size() >= 10 ||
                has(relayed, c.address))
                return false;
            reflexive.push_back(c.address);
        } else if (params.iceNoHost) {
            return false;
        }
    }
    // Each accepted candidate gets its own number as foundation, so no two of a session share one.
    c.foundation = std::to_string(candidateCounter++);
    local->ice->candidates.push_back(c);
    return true;
}

// The first fingerprint wins; later calls, and calls after the description was handed over, change
// nothing.
void Media::SetLocalFingerprint(const std::string& text) {
    if (local && local->ice && local->ice->fingerprint.empty()) local->ice->fingerprint = text;
}

// Called when a channel has news about its gathering. It may end the gathering of the others, and
// it reports to the user once none is left gathering.
void Media::TryMediaInitialized(bool reflexiveFound, bool relayFound) {
    if (endingGathering) return; // the channels ended here report back from inside the loop below
    // the first channel that got what the servers can give ends the gathering of the others, so
    // the session does not wait for the slowest interface's time-outs
    if ((params.stun.empty() || reflexiveFound) && (params.turn.empty() || relayFound)) {
        // A server that is not configured counts as answered. With a STUN server and no TURN
        // server, for example, the first reflexive address found ends the gathering on all
        // interfaces.
        endingGathering = true;
        for (MediaChannel* c = channels.front(); c; c = c->goNext()) {
            if (c->GatheringEnded()) continue;
            ILOG(this, LOG_MEDIA, "Media(%p,%d,%d):tryMediaInitialized channel %p, %s still not finished",
                 static_cast<void*>(this), reflexiveFound ? 1 : 0, relayFound ? 1 : 0, static_cast<void*>(c),
                 c->Address().c_str());
            c->EndGathering();
        }
        endingGathering = false;
    }
    for (MediaChannel* c = channels.front(); c; c = c->goNext())
        if (!c->GatheringEnded()) return;
    // The description is moved out when it is reported, so an empty pointer means the user already
    // has it and must not be told twice.
    if (!local) return;
    // no relay from the first server: the next session tries the second one first
    if (!params.turn.empty() && relayed.empty()) TurnServerChoice::preferAlternate = TurnServerChoice::alternatePresent;
    // Has to run before the move below, because it writes the address, port and codecs into local.
    CreateMediaCodecs();
    std::unique_ptr<MediaConfig> description = std::move(local);
    if (user) user->MediaInitializeComplete(this, *description);
}

// Picks the channel whose address stands in the description: the primary one, else the first IPv4
// channel with an address and an RTP port, else simply the first. The codecs the user offers are
// then added with that address.
void Media::CreateMediaCodecs() {
    MediaChannel* chosen = nullptr;
    for (MediaChannel* c = channels.front(); c && !chosen; c = c->goNext())
        if (c->Primary()) chosen = c;
    for (MediaChannel* c = channels.front(); c && !chosen; c = c->goNext())
        if (!c->Ipv6() && !c->Address().empty() && c->RtpPort()) chosen = c;
    if (!chosen) chosen = channels.front();
    if (!chosen) return;
    local->address = chosen->Address();
    local->port = chosen->RtpPort();
    ILOG(this, LOG_MEDIA, "Media(%p)::CreateMediaCodecs %s:%d", static_cast<void*>(this), local->address.c_str(),
         local->port);
    // When only gathering is wanted, the description carries the address and candidates but no
    // codecs.
    if (params.iceGatheringOnly || !user) return;
    int count = 0;
    // Points to the user's getter for this media type, so that one loop serves them all. For a
    // type without a branch count stays 0 and the pointer is never called.
    uint32_t (UMedia::*at)(int) = nullptr;
    if (params.mediaType == MEDIA_TYPE_AUDIO) {
        count = user->AvailableAudioCoders();
        at = &UMedia::AvailableAudioCoder;
    } else if (params.mediaType == MEDIA_TYPE_VIDEO || params.mediaType == MEDIA_TYPE_APPSHARING_VIDEO) {
        count = user->AvailableVideoCoders();
        at = &UMedia::AvailableVideoCoder;
    } else if (params.mediaType == MEDIA_TYPE_APPSHARING) {
        count = user->AvailableAppSharingCoders();
        at = &UMedia::AvailableAppSharingCoder;
    }
    auto add = [&](int i) {
        Codec c;
        c.coder = (user->*at)(i);
        c.number = static_cast<uint32_t>(i);
        c.recv = params.mediaType == MEDIA_TYPE_APPSHARING ? 1024 : 0;
        c.address = local->address;
        c.port = local->port;
        if (params.assignments) {
            // A coder with an assignment takes its payload type from there; one without keeps the
            // default of Codec.
            auto a = std::find_if(params.assignments->begin(), params.assignments->end(),
                                  [&](const CodecAssignments& x) { return x.coder == c.coder; });
            if (a != params.assignments->end()) c.payloadType = a->payloadType;
        }
        if (c.coder == MEDIA_CODER_H264) {
            // These values belong to the description as a whole and not to the codec entry, so
            // they are set only when H.264 is among the offered coders.
            local->profileLevelId = 0x428014;
            local->packetizationMode = 1;
            local->levelAsymmetryAllowed = 0;
            local->maxBr = 2500;
            local->maxFs = 8160;
            local->maxMbps = 245000;
        }
        local->codecs.push_back(std::move(c));
    };
    // In this mode just the coder at index 3 is offered, and none at all if the user has three or
    // fewer.
    if (params.mediaType == MEDIA_TYPE_AUDIO && params.recordRtpStream) {
        if (count > 3) add(3);
    } else {
        for (int i = 0; i < count; i++) add(i);
    }
}

// Keeps the description, since the channels get only a plain pointer to it. Every channel tries to
// connect at the same time, except for multicast, where one channel is enough. The role is
// inverted on the way: the session is told whether it is controlled, the channels whether they are
// controlling.
void Media::Connect(std::unique_ptr<MediaConfig> description, bool iceControlled, int remoteSetupRole,
                    int localSetupRole) {
    if (closed) return;
    remote = std::move(description);
    ILOG(this, LOG_MEDIA, "Media(%p)::Connect type MediaType=%s iceRole=%u remoteDtlsRole=%u  localDtlsRole=%u",
         static_cast<void*>(this),
         !remote             ? "UNKNOWN"
         : remote->mediaType ? "VIDEO"
                             : "AUDIO",
         iceControlled ? 1u : 0u, static_cast<unsigned>(remoteSetupRole), static_cast<unsigned>(localSetupRole));
    // From here until a channel succeeds there is no connected channel, so media sent meanwhile is
    // dropped.
    connected = nullptr;
    if (remote && !remote->mcAddress.empty() && remote->mcPort) {
        MediaChannel* chosen = nullptr;
        // The group is joined on the first IPv4 channel; an IPv6 one is taken only if there is no
        // other.
        for (MediaChannel* c = channels.front(); c && !chosen; c = c->goNext())
            if (!c->Ipv6()) chosen = c;
        if (!chosen) chosen = channels.front();
        multicast = chosen;
        if (chosen) chosen->Connect(remote.get(), !iceControlled, remoteSetupRole, localSetupRole);
        return;
    }
    multicast = nullptr;
    // Each Connect reports its own result and has its own single nomination, so both flags start
    // afresh.
    connectReported = false;
    nominationTaken = false;
    for (MediaChannel* c = channels.front(); c; c = c->goNext())
        c->Connect(remote.get(), !iceControlled, remoteSetupRole, localSetupRole);
}

// Reduces the results of many channels to one for the user: the first success at once, or a
// failure when the last channel has finished.
void Media::ChannelConnectResult(MediaChannel* channel, int code, const MediaErrorReport* report) {
    if (report) {
        std::unique_ptr<MediaErrorReport>& kept = channel->Ipv6() ? report6 : report4;
        // One report is kept per address family. The first stays, unless it was an error and a
        // later one reports success.
        if (!kept || (kept->code != 0 && report->code == 0)) kept = std::make_unique<MediaErrorReport>(*report);
    }
    if (multicast && channel == multicast) {
        if (code == 0) connected = channel;
        if (user) user->MediaConnectResult(this, media_outcome_text(code));
        return;
    }
    if (code == 0) {
        if (!connectReported) {
            connected = channel;
            connectReported = true;
            if (user) user->MediaConnectResult(this, nullptr);
        }
        // Runs for a late success too: that channel is not the connected one, so its path is
        // dropped and the user hears nothing new.
        for (MediaChannel* c = channels.front(); c; c = c->goNext())
            if (c != connected) c->DisconnectIcePath();
        return;
    }
    // One failure means little while another channel may still succeed. The code reported in the
    // end is that of the channel that finished last.
    for (MediaChannel* c = channels.front(); c; c = c->goNext())
        if (!c->Finished()) return;
    if (connectReported) return;
    if (code == MEDIA_OUTCOME_ICE_FAILED) {
        // An IPv4 error is preferred to an IPv6 one; if neither family kept an error, a general
        // text is sent. The event goes out before the connect result.
        const MediaErrorReport* r = report4 && report4->code   ? report4.get()
                                    : report6 && report6->code ? report6.get()
                                                               : nullptr;
        EventReceived(MEDIA_EVENT_ERROR,
                      r ? std::make_unique<MediaEvent>(static_cast<uint32_t>(r->code), r->text, r->source)
                        : std::make_unique<MediaEvent>(MEDIA_CODE_CHANNEL_FAILED,
                                                       "ICE: No network connection between endpoints", "RTP"));
    }
    if (code == MEDIA_OUTCOME_ICE_FAILED) {
        // a TURN server named by a host name that failed: its next lookup prefers another address
        for (const MediaErrorReport* r : {report4.get(), report6.get()}) {
            if (!r || !r->code || r->host.empty() || r->address.empty() || !r->port) continue;
            // A host that parses as an address needs no lookup, so there is no other address to
            // prefer.
            if (!IPaddr::from_str(r->host.c_str()).is_zero()) continue; // a literal address
            if (!dns) dns.reset(IDns::Create(iomux));
            dns->UnsuitableAddress(r->host.c_str(), this, r->address.c_str(), r->port);
        }
    }
    connectReported = true;
    if (user) user->MediaConnectResult(this, media_outcome_text(code));
}

void Media::EventReceived(int type, std::unique_ptr<MediaEventRecord> data) {
    if (user) user->MediaEventReceived(this, type, std::move(data));
}

// Goes through the endpoint of the connected channel, whereas RtpForward hands the payload to the
// channel itself. Both drop the data silently while nothing is connected.
void Media::RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, bool marker) {
    if (connected && connected->Endpoint()) connected->Endpoint()->Send(payload, length, timestamp, 0, value, marker);
}

void Media::RtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                       bool marker) {
    if (connected) connected->RtpSend(payload, length, timestamp, sequenceAdvance, marker);
}

void Media::RtcpSend(const uint8_t* packet, size_t length) {
    if (connected) connected->RtcpSend(packet, length);
}

void Media::SendFullIntraRequest(bool retransmission) {
    if (connected) connected->SendFullIntraRequest(retransmission);
}

void Media::SendFir() {
    SendFullIntraRequest(false);
}

void Media::SendDtmf(char digit, uint8_t payloadType) {
    if (connected) connected->QueueDtmf(digit, payloadType);
}

// Uses the same endpoint call as RtpSend, with a timestamp of 0 and value passed as the fourth
// argument instead of the fifth.
void Media::SctpSend(const uint8_t* data, size_t length, uint32_t value) {
    if (connected && connected->Endpoint()) connected->Endpoint()->Send(data, length, 0, value, 3, false);
}

void Media::Recording(bool on) {
    ILOG(this, LOG_MEDIA, "Media(%p)::Recording %d", static_cast<void*>(this), on ? 1 : 0);
    if (connected) connected->Recording(on);
}

// A null pointer is passed on as an empty text, and the new pair goes to every channel, not just
// the connected one.
void Media::RewriteIceCredentials(const char* userFragment, const char* password) {
    std::string usr = userFragment ? userFragment : "", pwd = password ? password : "";
    for (MediaChannel* c = channels.front(); c; c = c->goNext()) c->RewriteIceCredentials(usr, pwd);
}

// Lets exactly one caller per Connect go ahead: the first gets true, the rest false until Connect
// or DeleteAll clears the flag.
bool Media::MayNominate() {
    if (nominationTaken) return false;
    nominationTaken = true;
    return true;
}

void Media::ResetSrtpSessions() {
    ILOG(this, LOG_MEDIA, "Media(%p)::ResetSrtpSessions", static_cast<void*>(this));
    for (MediaChannel* c = channels.front(); c; c = c->goNext()) c->ResetSrtpSessions();
}

void Media::ReleaseEndpoints() {
    for (MediaChannel* c = channels.front(); c; c = c->goNext()) c->ReleaseEndpoint();
}

// Only starts the teardown; MediaCloseComplete follows later. A second call does nothing but log.
void Media::Close() {
    ILOG(this, LOG_MEDIA, "Media(%p)::Close type=%s channels=%d multicast=%d", static_cast<void*>(this),
         media_name(params.mediaType), static_cast<int>(Channels().size()), multicast ? 1 : 0);
    if (closed) return;
    closed = true;
    if (multicast) {
        multicast->Disconnect(remote.get(), 1);
        multicast = nullptr;
    } else {
        // Channels() gives a copy, because ChannelDisconnected removes and deletes a channel,
        // which would break a walk along the list itself.
        for (MediaChannel* c : Channels()) c->Disconnect(remote.get(), 1);
    }
    // a channel never connected to the group closes as well
    for (MediaChannel* c : Channels()) c->Disconnect(remote.get(), 1);
    // Released only now, since each Disconnect above still received this pointer.
    remote.reset();
    // With nothing pending no callback would ever finish the teardown. It is posted to the event
    // loop instead of run here, so the user is not called back from inside Close.
    if (!Pending()) iomux->SetExec(this, nullptr);
}

// The end of a channel's life: it is deleted here, and the pointers to it are cleared so that
// later sends do not reach it.
void Media::ChannelDisconnected(MediaChannel* channel) {
    ILOG(this, LOG_MEDIA, "Media(%p):channelDisconnected %p == %p", static_cast<void*>(this),
         static_cast<void*>(channel), static_cast<void*>(connected));
    // A channel no longer in this list is not deleted again.
    if (channel->getList() == &channels) {
        channels.remove(channel);
        delete channel;
    }
    if (channel == connected) connected = nullptr;
    if (channel == multicast) multicast = nullptr;
    // Must stay last, as the user may delete the session within DeleteAll.
    if (closed && !Pending()) DeleteAll();
}

void Media::IoExec(void*) {
    DeleteAll();
}

// Frees what is left and tells the user. It is reached from IoExec or from whichever callback was
// the last one pending after Close.
void Media::DeleteAll() {
    ILOG(this, LOG_MEDIA, "Media(%p)::DeleteAll", static_cast<void*>(this));
    while (MediaChannel* c = channels.front()) delete c;
    local.reset();
    dns.reset();
    candidateCounter = 0;
    nominationTaken = false;
    relayed.clear();
    reflexive.clear();
    // Nothing may touch a member after this call.
    if (user) user->MediaCloseComplete(this); // the user may delete us now
}

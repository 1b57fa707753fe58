/*
 * Runs a plain RTP session over one non-blocking UDP socket on the event loop. Initialize binds a
 * port, builds the local description and hands it over from the loop; Connect picks a coder and a
 * destination, and the send methods then write straight to the socket. Arriving datagrams pass
 * through IoContextNotify and Receive to the user. Outgoing voice and telephone events share one
 * sequence counter, and voice gives way while events are pending. Connect results and media events
 * go through a queue that IoExec drains one entry per wake-up, whereas received payloads and
 * digits are delivered synchronously. Close drops that queue and ends with MediaCloseComplete,
 * before which the object must not be deleted.
 */
#include "client/media/local_media.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "client/core/debug.h"
#include "client/core/random.h"
#include "client/media/rtp_packet.h"
#include "client/service/ssl.h"

namespace {

// Tags carried in the context pointer of SetExec; IoExec casts the pointer back to tell the three
// kinds of wake-up apart.
constexpr intptr_t POST_COMPLETE = 1;
constexpr intptr_t POST_CLOSED = 2;
constexpr intptr_t POST_REPORT = 3;

// Datagrams read in one wake-up, so one busy socket cannot hold the loop.
constexpr int RECEIVE_BURST = 64;
// Bounds both directions: SendPacket refuses a payload that would not fit with its header, and
// recvfrom cuts a longer datagram to this size.
constexpr size_t DATAGRAM_SIZE = 8192;
// The static RTP payload type of comfort noise; Receive turns such a packet into a warning instead
// of passing it on as media.
constexpr uint8_t PAYLOAD_TYPE_CN = 13;
// Durations of a telephone event's packets, in RTP ticks.
constexpr uint16_t DTMF_DURATION = 960;
// Also the distance DtmfStep keeps between the timestamps of successive events when no voice has
// moved the clock on.
constexpr uint16_t DTMF_END_DURATION = 1040;

// RFC 8445 host priority: type preference 126, local preference 65535, then the component.
constexpr uint32_t host_priority(int component) {
    // Component 1 gives 2113929216 + 16776960 + 255 = 2130706431 and component 2 one less, so RTP
    // ranks just above RTCP.
    return (126u << 24) | (65535u << 8) | (256u - static_cast<uint32_t>(component));
}

// ICE credentials: characters of the ICE grammar; "Q" and "q" twice make 64, so six random bits
// pick one evenly.
std::string ice_text(size_t length) {
    // The array has 65 bytes because of the terminating zero, which the mask 63 can never select.
    // A random byte of 65, for example, becomes index 1, "B".
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQQRSTUVWXYZabcdefghijklmnopqqrstuvwxyz0123456789";
    static_assert(sizeof(alphabet) == 65);
    std::string text(length, '\0');
    random_bytes(text.data(), length);
    for (char& c : text) c = alphabet[static_cast<uint8_t>(c) & 63];
    return text;
}

// The address and port a description asks RTP to: its first candidate, else the chosen coder's,
// else its own.
bool rtp_destination(const MediaConfig& remote, const Codec& coder, sockaddr_in* out, sockaddr_in* rtcp) {
    std::string address = remote.address;
    uint32_t rtpPort = remote.port, rtcpPort = 0;
    // Only the first candidate is looked at, and its priority plays no part. A coder's own address
    // counts only together with a nonzero port.
    if (remote.ice && !remote.ice->candidates.empty()) {
        const IceCandidate& c = remote.ice->candidates.front();
        address = c.address;
        rtpPort = c.rtpPort;
        rtcpPort = c.rtcpPort;
    } else if (!coder.address.empty() && coder.port) {
        address = coder.address;
        rtpPort = coder.port;
    }
    // The coder's port is a 32-bit field, so it is reduced to 16 bits before the zero test; a
    // value such as 0x10000 is thereby refused as no port.
    rtpPort &= 0xFFFF;
    if (!rtpPort) return false;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    // Takes dotted IPv4 literals only: a host name, an IPv6 address or an empty string fails here,
    // which Connect reports as "NotReachable".
    if (inet_pton(AF_INET, address.c_str(), &out->sin_addr) != 1) return false;
    out->sin_port = htons(static_cast<uint16_t>(rtpPort));
    *rtcp = *out;
    bool mux = remote.ice && remote.ice->rtcpMux;
    // Without multiplexing, a candidate's own RTCP port wins; otherwise the port after RTP is
    // used, so RTP 5004 gives RTCP 5005.
    if (!mux) rtcp->sin_port = htons(static_cast<uint16_t>(rtcpPort ? rtcpPort : rtpPort + 1));
    return true;
}

// The IPv4 addresses of the interfaces that are up; the loopback only when there is no other.
std::vector<std::string> host_addresses(const std::string& exclude) {
    std::vector<std::string> found, loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is tested before its
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        // The interface's name is searched for inside the exclusion text, so "tun0,docker0" leaves
        // out both interfaces whatever the separator.
        if (!exclude.empty() && i->ifa_name && exclude.find(i->ifa_name) != std::string::npos) continue;
        char text[INET_ADDRSTRLEN];
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text))) continue;
        (i->ifa_flags & IFF_LOOPBACK ? loopback : found).push_back(text);
    }
    freeifaddrs(list);
    return found.empty() ? loopback : found;
}

} // namespace

// The media type argument is ignored; the session takes its type from the parameters of
// Initialize.
IMedia* LocalMediaProvider::CreateMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, int) {
    return new LocalMedia(iomux, user, log, fingerprint); // the user deletes it after the close
}

// The sequence starts at 0x7FFF or below, leaving at least 32768 steps before the 16-bit counter
// wraps. The ICE part is created here because Initialize and RewriteIceCredentials dereference it
// without a test.
LocalMedia::LocalMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, const std::string& fingerprint)
    : iomux(iomux), user(user), log(log), ssrc(random_number() & 0x7FFFFFFF),
      sequence(static_cast<uint16_t>(random_number() & 0x7FFF)), lastTimestamp(random_number()),
      dtmfTimer(iomux, this) {
    local.ice.emplace();
    local.ice->fingerprint = fingerprint;
    local.ice->rtcpMux = true;
}

LocalMedia::~LocalMedia() {
    if (registered) iomux->FDUnregister(this);
}

// Tries the ports in ascending order with a fresh socket each time. The counter is 32 bits wide so
// that a range ending at 65535 terminates; a first port of 0 or a reversed range yields false at
// once. Non-blocking mode matters to IoContextNotify, which reads until the socket is empty.
bool LocalMedia::Bind(uint16_t first, uint16_t last) {
    for (uint32_t p = first; p && p <= last; p++) {
        fileio::unique_fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(p));
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            socket = std::move(fd);
            port = static_cast<uint16_t>(p);
            return true;
        }
    }
    return false;
}

// Completes in every case: when no port can be bound, the user still gets a description, with port
// 0 and neither candidates nor coders.
void LocalMedia::Initialize(const MediaInitParameters& p) {
    if (closing) return;
    local.mediaType = p.mediaType;
    local.ice->userFragment = ice_text(4);
    local.ice->password = ice_text(22);
    local.ice->rtcpMux = p.rtcpMux;
    if (Bind(p.portMin, p.portMax)) {
        local.port = port;
        iomux->FDRegister(socket.get(), this, false);
        // With host candidates unwanted, the candidate list and local.address stay empty, though
        // the socket is bound and the port is still described.
        if (!p.iceNoHost && !p.turnOnly) {
            for (const std::string& address : host_addresses(p.excludeInterfaces)) {
                IceCandidate c;
                c.address = address;
                c.rtpPort = port;
                c.rtcpPort = port; // RTCP arrives on the RTP port either way
                c.rtpPriority = host_priority(1);
                c.rtcpPriority = host_priority(2);
                c.type = ICE_CANDIDATE_HOST;
                // The list size before the insertion serves as foundation, giving "0", "1", "2"
                // and so a distinct one for each address.
                c.foundation = std::to_string(local.ice->candidates.size());
                local.ice->candidates.push_back(c);
            }
            if (!local.ice->candidates.empty()) local.address = local.ice->candidates.front().address;
        }
        // Must follow the candidate loop, since AddCoders copies local.address and the port into
        // each coder entry.
        if (!p.iceGatheringOnly) AddCoders(p);
    } else if (log) {
        log->LogWrite("LocalMedia(%p)::Initialize no free UDP port in %u-%u", static_cast<void*>(this), p.portMin,
                      p.portMax);
    }
    // the description reaches the user from the loop, as a gathering would
    iomux->SetExec(this, reinterpret_cast<void*>(POST_COMPLETE));
}

// Selects the user's count and lookup methods by media type, then runs one common loop. An unknown
// type leaves the count at 0, so the null method pointer is never called.
void LocalMedia::AddCoders(const MediaInitParameters& p) {
    int count = 0;
    uint32_t (UMedia::*coderAt)(int) = nullptr;
    if (p.mediaType == MEDIA_TYPE_AUDIO) {
        count = user->AvailableAudioCoders();
        coderAt = &UMedia::AvailableAudioCoder;
    } else if (p.mediaType == MEDIA_TYPE_VIDEO || p.mediaType == MEDIA_TYPE_APPSHARING_VIDEO) {
        count = user->AvailableVideoCoders();
        coderAt = &UMedia::AvailableVideoCoder;
    } else if (p.mediaType == MEDIA_TYPE_APPSHARING) {
        count = user->AvailableAppSharingCoders();
        coderAt = &UMedia::AvailableAppSharingCoder;
    }
    for (int i = 0; i < count; i++) {
        Codec c;
        c.coder = (user->*coderAt)(i);
        c.number = static_cast<uint32_t>(i);
        c.recv = p.mediaType == MEDIA_TYPE_APPSHARING ? 1024 : 0;
        c.address = local.address;
        c.port = port;
        if (p.assignments) {
            auto a = std::find_if(p.assignments->begin(), p.assignments->end(),
                                  [&](const CodecAssignments& x) { return x.coder == c.coder; });
            // A coder missing from the assignments keeps payload type 0, the value for "none
            // given".
            if (a != p.assignments->end()) c.payloadType = a->payloadType;
        }
        // These parameters belong to the description as a whole, not to the coder entry, so
        // several H.264 entries would share them.
        if (c.coder == MEDIA_CODER_H264) {
            local.profileLevelId = 0x428014;
            local.packetizationMode = 1;
            local.levelAsymmetryAllowed = 0;
            local.maxBr = 2500;
            local.maxFs = 8160;
            local.maxMbps = 245000;
        }
        local.codecs.push_back(std::move(c));
    }
}

// Each queued report is paired with one SetExec, and IoExec runs one report per wake-up, which
// keeps them in order.
void LocalMedia::Post(std::function<void()> report) {
    reports.push_back(std::move(report));
    iomux->SetExec(this, reinterpret_cast<void*>(POST_REPORT));
}

// Posts the error event before the connect result; code 0 skips the event. The lambdas keep the
// bare pointers until the loop runs them, so text and result must be string literals or live as
// long. A nonzero code needs a non-null text, because MediaEvent builds a std::string from it.
void LocalMedia::Fail(uint32_t code, const char* text, const char* result) {
    const char* source = local.mediaType == MEDIA_TYPE_AUDIO ? "Audio" : "Video";
    if (log) log->LogWrite("LocalMedia(%p)::Connect %s (%s)", static_cast<void*>(this), text ? text : "-", result);
    if (code) {
        Post([this, code, text, source] {
            user->MediaEventReceived(this, MEDIA_EVENT_ERROR, std::make_unique<MediaEvent>(code, text, source));
        });
    }
    Post([this, result] { user->MediaConnectResult(this, result); });
}

// Clears the connected state first, so a failed reconnect also stops the earlier stream. The ICE
// and DTLS role arguments are unused.
void LocalMedia::Connect(std::unique_ptr<MediaConfig> description, bool, int, int) {
    if (closing) return;
    connected = false;
    remote = std::move(description);
    if (!remote) return Fail(0, nullptr, "NoRemoteConfig");
    if (remote->codecs.empty()) return Fail(MEDIA_CODE_NO_CODER, "No Media Codec found", "NoCoder");
    // the first of the peer's coders this side offered; telephone events are no coder to send
    const Codec* common = nullptr;
    // The peer's order decides: if it lists 19, 22, 1 and this side offers 1, 22, the telephone
    // events (19) are passed over and 22 is chosen.
    for (const Codec& r : remote->codecs) {
        if (r.coder == MEDIA_CODER_DTMF) continue;
        auto mine =
            std::find_if(local.codecs.begin(), local.codecs.end(), [&](const Codec& l) { return l.coder == r.coder; });
        if (mine != local.codecs.end()) {
            common = &r;
            break;
        }
    }
    if (!common) return Fail(MEDIA_CODE_NO_COMMON_CODER, "No suitable Media Codec found", "UnknownCoder");
    if (!socket || !rtp_destination(*remote, *common, &rtpTarget, &rtcpTarget))
        return Fail(0, "no IPv4 address to send to", "NotReachable");
    // The number comes from the peer's entry, not from the local one. It is cut to 7 bits because
    // the marker shares its octet in the RTP header.
    sendPayloadType = static_cast<uint8_t>(common->payloadType & 0x7F);
    connected = true;
    // Makes the next packet count as the first again: loss counting restarts and MediaRtpRecv is
    // reported anew.
    rtpSeen = false;
    if (log) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &rtpTarget.sin_addr, text, sizeof(text));
        log->LogWrite("LocalMedia(%p)::Connect coder %u pt %u to %s:%u", static_cast<void*>(this), common->coder,
                      sendPayloadType, text, ntohs(rtpTarget.sin_port));
    }
    Post([this] { user->MediaConnectResult(this, nullptr); });
    // Digits queued before the connect start now. A running timer will call DtmfStep by itself,
    // and a second call here would advance the event too early.
    if (!dtmfQueue.empty() && !dtmfTimer.IsRunning()) DtmfStep();
}

void LocalMedia::SendTo(const uint8_t* data, size_t length, const sockaddr_in& to) {
    // a datagram the kernel cannot take now is lost, as on the wire
    (void)::sendto(socket.get(), data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// Uses the current sequence number without advancing it; the callers must step it first.
void LocalMedia::SendPacket(bool marker, uint8_t payloadType, uint32_t timestamp, const uint8_t* payload,
                            size_t length) {
    if (length > DATAGRAM_SIZE - RTP_HEADER_SIZE) return;
    uint8_t packet[DATAGRAM_SIZE];
    rtp_write_header(packet, marker, payloadType, sequence, timestamp, ssrc);
    if (length) std::memcpy(packet + RTP_HEADER_SIZE, payload, length);
    SendTo(packet, RTP_HEADER_SIZE + length, rtpTarget);
}

void LocalMedia::RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t, bool marker) {
    RtpForward(payload, length, timestamp, 0, marker);
}

// The advance carries gaps of a forwarded stream over: from sequence 100, an advance of 2 sends
// 103, so the receiver sees two packets missing. Suppressed voice still updates lastTimestamp,
// which dates the next telephone event, but uses no sequence number.
void LocalMedia::RtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                            bool marker) {
    if (!connected || closing) return;
    lastTimestamp = timestamp;
    // no voice while telephone events are sent, nor between queued ones: the receiver would hear both
    if (SendingDtmf()) return;
    sequence = static_cast<uint16_t>(sequence + sequenceAdvance + 1);
    SendPacket(marker, sendPayloadType, timestamp, payload, length);
}

void LocalMedia::RtcpSend(const uint8_t* packet, size_t length) {
    // Eight bytes are the RTCP header and the sender's SSRC, the least a report holds.
    if (!connected || closing || !packet || length < 8) return;
    SendTo(packet, length, rtcpTarget);
}

void LocalMedia::SendFir() {
    if (!connected || closing) return;
    // RFC 5104 full intra request: PSFB, FMT 4, one FCI entry naming the peer's stream
    uint8_t fir[20] = {0x84, 206, 0, 4};
    // Writes big-endian, as RTP and RTCP fields require. The length field of 4 above counts 32-bit
    // words minus one: 20 bytes are five words. Bytes 8 to 11 stay zero, since the target stream
    // is named in the entry.
    auto put32 = [&](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put32(fir + 4, ssrc);
    put32(fir + 12, remoteSsrc);
    // A new number marks a new request; a receiver treats a repeated one as a retransmission.
    fir[16] = firSequence++;
    SendTo(fir, sizeof(fir), rtcpTarget);
}

// Drops unknown characters and anything beyond 16 queued events. The payload type is stored once
// for the whole queue, so the latest call's type also applies to events still waiting.
// Unconnected, the digit stays queued until Connect.
void LocalMedia::SendDtmf(char digit, uint8_t payloadType) {
    int event = rtp_dtmf_event(digit);
    if (event < 0 || closing || dtmfQueue.size() >= 16) return;
    dtmfQueue.push_back(static_cast<uint8_t>(event));
    dtmfPayloadType = payloadType & 0x7F;
    if (connected && !dtmfStep) DtmfStep();
}

// One event: three packets of duration 960 with the marker on the first, 20, 20 and 40 ms apart,
// then three end packets of 1040, 20 ms apart; the next event 20 ms after the last.
void LocalMedia::DtmfStep() {
    if (!connected || closing || dtmfQueue.empty()) {
        dtmfStep = 0;
        return;
    }
    // Step n waits waits[n-1] after its packet: packets leave at 0, 20, 40, 80, 100 and 120 ms.
    // Step 7 at 140 ms sends nothing and removes the event, and a queued successor starts at 160
    // ms.
    static const unsigned waits[] = {20, 20, 40, 20, 20, 20, 20};
    int step = ++dtmfStep;
    if (step == 7) {
        dtmfQueue.pop_front();
        dtmfStep = 0;
        if (!dtmfQueue.empty()) dtmfTimer.Start(20);
        return;
    }
    if (step == 1) {
        // a new event needs a new timestamp: past the end of the one before when no voice moved on
        uint32_t afterLast = dtmfTimestamp + DTMF_END_DURATION;
        // The signed difference keeps the comparison right across the 32-bit wrap. After an event
        // at 8000, afterLast is 9040: a voice timestamp still at 8000 gives 9041, while one at
        // 9600 is used as it is.
        bool later = !dtmfSent || static_cast<int32_t>(lastTimestamp - afterLast) > 0;
        dtmfTimestamp = later ? lastTimestamp : afterLast + 1;
        dtmfSent = true;
    }
    RtpEvent e;
    e.event = dtmfQueue.front();
    e.end = step >= 4;
    e.duration = e.end ? DTMF_END_DURATION : DTMF_DURATION;
    uint8_t payload[RTP_EVENT_SIZE];
    rtp_write_event(payload, e);
    // All six packets of an event share its timestamp but take their own sequence numbers from the
    // voice counter.
    sequence++;
    SendPacket(step == 1, dtmfPayloadType, dtmfTimestamp, payload, sizeof(payload));
    dtmfTimer.Start(waits[step - 1]);
}

void LocalMedia::TimerOnTimeout(ITimer*) {
    DtmfStep();
}

void LocalMedia::Recording(bool on) {
    // the least session records nothing
    if (log) log->LogWrite("LocalMedia(%p)::Recording %d not available", static_cast<void*>(this), on ? 1 : 0);
}

// A null argument leaves that credential as it is. An Initialize that runs later replaces both
// with fresh ones.
void LocalMedia::RewriteIceCredentials(const char* userFragment, const char* password) {
    if (userFragment) local.ice->userFragment = userFragment;
    if (password) local.ice->password = password;
}

// The socket stays bound and registered, so the described port remains valid for a later Connect;
// datagrams arriving meanwhile are read and discarded by Receive. Digits not yet sent are lost.
void LocalMedia::ReleaseEndpoints() {
    // nothing is sent or delivered until the next Connect
    connected = false;
    dtmfQueue.clear();
    dtmfStep = 0;
    dtmfTimer.Cancel();
}

// The early return makes repeated calls harmless, so MediaCloseComplete is posted once. The socket
// must leave the multiplexer before it is closed, or the loop would keep watching a descriptor
// number the system may hand out again.
void LocalMedia::Close() {
    if (closing) return;
    closing = true;
    connected = false;
    dtmfTimer.Cancel();
    if (registered) iomux->FDUnregister(this);
    fd = -1;
    socket.reset();
    port = 0;
    reports.clear(); // nothing reaches the user after the close but its end
    iomux->SetExec(this, reinterpret_cast<void*>(POST_CLOSED));
}

void LocalMedia::IoContextNotify(bool read, bool, int) {
    if (!read) return;
    uint8_t buffer[DATAGRAM_SIZE];
    // Socket and closing are tested again on each pass, because Receive calls the user, who may
    // close the session from inside the callback.
    for (int i = 0; i < RECEIVE_BURST && socket && !closing; i++) {
        sockaddr_in source{};
        socklen_t size = sizeof(source);
        ssize_t n = ::recvfrom(socket.get(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &size);
        if (n < 0) break; // EAGAIN, or an ICMP error of an earlier send
        if (n > 0) Receive(buffer, static_cast<size_t>(n), source);
    }
}

void LocalMedia::Receive(const uint8_t* data, size_t length, const sockaddr_in& source) {
    if (!connected || rtp_is_rtcp(data, length)) return; // RTCP is not read yet
    RtpPacket packet;
    if (!rtp_read(data, length, &packet)) return;
    // Matches both the type the peer's description names and the one last used by SendDtmf; 0
    // switches either test off.
    if (remote && ((remote->remoteDtmfPayloadType && packet.payloadType == remote->remoteDtmfPayloadType) ||
                   (dtmfPayloadType && packet.payloadType == dtmfPayloadType))) {
        RtpEvent e;
        if (!rtp_read_event(packet.payload, packet.length, &e)) return;
        char digit = rtp_dtmf_digit(e.event);
        // Repeated packets of one event carry the same timestamp, which identifies it: three start
        // and three end packets at 8000 give one MediaRtpDtmfNearStart and one MediaRtpDtmfNear.
        // An end whose start was not seen is ignored.
        if (!e.end && (!eventStartSeen || packet.timestamp != eventStart)) {
            eventStart = packet.timestamp;
            eventStartSeen = true;
            eventEndReported = false;
            if (digit) user->MediaRtpDtmfNearStart(digit);
        } else if (e.end && eventStartSeen && packet.timestamp == eventStart && !eventEndReported) {
            eventEndReported = true;
            if (digit) user->MediaRtpDtmfNear(digit);
        }
        return;
    }
    if (packet.payloadType == PAYLOAD_TYPE_CN) {
        Post([this] {
            user->MediaEventReceived(
                this, MEDIA_EVENT_WARNING,
                std::make_unique<MediaEvent>(MEDIA_CODE_COMFORT_NOISE, "Confort Noise packet received", "RTP"));
        });
        return;
    }
    // A first packet or a changed SSRC sets the reference just before this packet, so it reports
    // no loss.
    if (packet.ssrc != remoteSsrc || !rtpSeen) {
        remoteSsrc = packet.ssrc;
        highestSequence = static_cast<uint16_t>(packet.sequence - 1);
    }
    // The 16-bit arithmetic survives the wrap: after 65535, sequence 2 differs by 3 and reports 2
    // lost. A duplicate gives -1 and a packet one place late gives -2. Despite its name,
    // highestSequence then holds the latest number received, even a lower one.
    auto lostBefore = static_cast<int16_t>(static_cast<int16_t>(packet.sequence - highestSequence) - 1);
    highestSequence = packet.sequence;
    bool first = !rtpSeen;
    rtpSeen = true;
    user->MediaRtpRecvResult(this, packet.payload, packet.length, packet.timestamp, lostBefore, packet.marker);
    // The callback before may have closed the session, after which the user expects nothing but
    // MediaCloseComplete.
    if (first && !closing) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &source.sin_addr, text, sizeof(text));
        user->MediaRtpRecv(this, text, ntohs(source.sin_port), ssrc, packet.payloadType);
    }
}

void LocalMedia::IoExec(void* context) {
    intptr_t what = reinterpret_cast<intptr_t>(context);
    if (what == POST_COMPLETE) {
        if (!closing) user->MediaInitializeComplete(this, local);
    } else if (what == POST_REPORT) {
        // Close empties the queue but leaves the wake-ups already posted, so one may find nothing
        // to run.
        if (reports.empty()) return;
        // Moved out and removed before the call, because the report may post another or call
        // Close, which clears the queue and would destroy the function while it runs.
        std::function<void()> report = std::move(reports.front());
        reports.pop_front();
        report();
    } else if (what == POST_CLOSED) {
        // Must stay the last access to the object on this path.
        user->MediaCloseComplete(this); // the user may delete us now
    }
}

std::string media_certificate_fingerprint(const std::string& pem) {
    CertificateInfo info;
    if (GetSSLProvider()->ValidateCertificate(nullptr, reinterpret_cast<const uint8_t*>(pem.data()), pem.size(), &info,
                                              false, false) != certificateValid ||
        info.fingerprint.empty())
        return "";
    std::string text = "sha-256 ";
    // Takes the hex digits in pairs, so "ab12" becomes "sha-256 AB:12".
    for (size_t i = 0; i + 1 < info.fingerprint.size(); i += 2) {
        if (i) text += ':';
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(info.fingerprint[i])));
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(info.fingerprint[i + 1])));
    }
    return text;
}

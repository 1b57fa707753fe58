#include "client/media/media_recording.h"

#include <strings.h>
#include <time.h>

#include <cstring>

#include "client/core/debug.h"
#include "client/core/format.h"
#include "client/core/printf_string.h"

namespace {

// Fixed parts of the file: the same in every recording.
const uint8_t MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
const char* const SIP_DOMAIN = "recording.invalid";
constexpr uint16_t SIP_LOCAL_PORT = 1000;
constexpr uint16_t SIP_REMOTE_PORT = 5060;
constexpr uint16_t RTP_LOCAL_PORT = 16386;
constexpr uint16_t RTP_REMOTE_PORT = 16388;
constexpr size_t FRAME_HEADERS = 14 + 20 + 8;
// A frame must fit the IPv4 total length and the file's snapshot length.
constexpr size_t MAX_PAYLOAD = 65535 - 20 - 8;

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

uint32_t ipv4_of(const IPaddr& a) {
    if (!a.is_ipv4()) return 0;
    return uint32_t(a.b[12]) << 24 | uint32_t(a.b[13]) << 16 | uint32_t(a.b[14]) << 8 | a.b[15];
}

std::string dotted(uint32_t ip) {
    uint8_t q[4] = {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
    char text[16];
    str::snprintf(text, sizeof(text), "%A", q);
    return text;
}

bool is_opus(uint16_t coder) {
    return coder == 25 || coder == 26;
}

} // namespace

const char* recording_reason_name(uint32_t reason) {
    static const char* const names[] = {"HTTP_SHUTDOWN_NORMAL",       "HTTP_SOCKET_LOST",
                                        "HTTP_ADDRESS_INVALID",       "HTTP_SOCKET_ERROR",
                                        "HTTP_CONNECT_FAILED",        "HTTP_BYTE_STREAM_BROKEN",
                                        "HTTP_UNHANDLED_HTTP_RESULT", "HTTP_FAILURE",
                                        "HTTP_AUTHENTICATION_FAILED", "HTTP_NOT_FOUND",
                                        "HTTP_BAD_REQUEST",           "HTTP_INTERNAL_SERVER_ERROR",
                                        "HTTP_CONNECTION_REFUSED",    "HTTP_SERVICE_UNAVAILABLE",
                                        "HTTP_SHUTDOWN_TIMEOUT"};
    return reason < sizeof(names) / sizeof(names[0]) ? names[reason] : "<unkown reason id>";
}

MediaRecording::MediaRecording(IIoMux* iomux, ISocketProvider* tcpProvider, ISocketProvider* tlsProvider,
                               const IPaddr& local, const char* recordingUrl, const uint8_t* callId, int kind,
                               IInstanceLog* log, bool recordOn, const char* recordingName, const char* httpUser,
                               const char* httpPassword)
    : iomux(iomux), tcpProvider(tcpProvider), tlsProvider(tlsProvider), log(log), recordOn(recordOn), kind(kind) {
    if (httpUser) this->httpUser = httpUser;
    if (httpPassword) this->httpPassword = httpPassword;
    hasCredentials = httpUser && httpPassword;
    if (kind != 0) return;
    localIp = ipv4_of(local);
    if (!recordingUrl || !*recordingUrl || !callId) return;
    // the scheme's "//" must be followed by something
    const char* slashes = std::strstr(recordingUrl, "//");
    if (!slashes || !slashes[2]) return;
    size_t length = std::strlen(recordingUrl);
    while (length && recordingUrl[length - 1] == '/') length--;
    uint8_t hardware[6] = {0x02, 0, 0, 0, 0, 0};
    char url[256];
    str::snprintf(url, sizeof(url), "%.*s/%32H-%12H-%u-%s%E.pcap", static_cast<int>(length), recordingUrl, callId,
                  hardware, static_cast<unsigned>(time(nullptr)), recordingName && *recordingName ? "-" : "",
                  recordingName ? recordingName : "");
    fileUrl = url;
    size_t host = fileUrl.find("//") + 2;
    size_t slash = fileUrl.find('/', host);
    if (slash != std::string::npos) path = fileUrl.substr(slash, 255);
    if (log)
        log->LogWrite("MediaRecording(%p) url=%s path=%s", static_cast<void*>(this), fileUrl.c_str(), path.c_str());
}

MediaRecording::~MediaRecording() {
    http.reset();
    if (!httpUser.empty()) explicit_bzero(httpUser.data(), httpUser.size());
    if (!httpPassword.empty()) explicit_bzero(httpPassword.data(), httpPassword.size());
}

void MediaRecording::Start(const IPaddr& remote, uint16_t coder, uint16_t pt, uint16_t localDtmfPt,
                           uint16_t remoteDtmfPt, MediaRecordingUser* user) {
    if (kind != 0) return;
    remoteIp = ipv4_of(remote);
    this->coder = coder;
    this->pt = pt;
    this->localDtmfPt = localDtmfPt;
    this->remoteDtmfPt = remoteDtmfPt;
    this->user = user;
    if (recordOn) startUpload();
}

void MediaRecording::Recording(bool on) {
    if (kind != 0) return;
    recordOn = on;
    if (on) {
        // the upload waits for Start, whose user hears of its end
        if (!http && !failed && user) startUpload();
        if (user) user->RecordingStarted();
    } else if (user) {
        user->RecordingStopped(nullptr, 0, 0);
    }
}

void MediaRecording::startUpload() {
    if (http || failed || fileUrl.empty() || !iomux || !tcpProvider || !tlsProvider) return;
    http.reset(IHTTPClient::Create(iomux, tcpProvider, tlsProvider, this, log));
    buffer.clear();
    put32(buffer, 0xa1b2c3d4);
    put16(buffer, 2);
    put16(buffer, 4);
    put32(buffer, 0); // time zone
    put32(buffer, 0); // accuracy
    put32(buffer, 65535);
    put32(buffer, 1); // Ethernet
    if (hasCredentials)
        http->Connect(fileUrl.c_str(), httpUser.c_str(), httpPassword.c_str(), HTTP_AUTH_ALL);
    else
        http->Connect(fileUrl.c_str(), nullptr, nullptr, HTTP_AUTH_ALL);
    state = RECORDING_CONNECTING;
    // one upload per recording
    fileUrl.clear();

    std::string localSdp = sdp(true), remoteSdp = sdp(false);
    std::string from = "From: <sip:100@" + std::string(SIP_DOMAIN) + ">;tag=3002661604\n";
    std::string toPlain = "To: <sip:200@" + std::string(SIP_DOMAIN) + ">\n";
    std::string toTagged = "To: <sip:200@" + std::string(SIP_DOMAIN) + ">;tag=3424734827\n";
    std::string contact100 = "Contact: <sip:100@" + std::string(SIP_DOMAIN) + ">\n";
    std::string contact200 = "Contact: <sip:200@" + std::string(SIP_DOMAIN) + ">\n";
    std::string via = "Via: SIP/2.0/UDP " + dotted(localIp) + ";branch=z9hG4bK-B89D3277;rport\n";
    std::string viaRemote = "Via: SIP/2.0/UDP " + dotted(remoteIp) + ";branch=z9hG4bK-B89D3277;rport\n";
    appendText(true, "INVITE sip:100@" + std::string(SIP_DOMAIN) + " SIP/2.0\n" + via + from + toPlain +
                         "Call-ID: 1\nCSeq: 372 INVITE\n" + contact100 +
                         printf_string("Content-Length: %u\n", static_cast<unsigned>(localSdp.size())) +
                         "Content-Type: application/sdp\nMax-Forwards: 70\n\n" + localSdp);
    appendText(false, "SIP/2.0 200 OK\n" + viaRemote + from + toTagged + "Call-ID: 1\nCSeq: 372 INVITE\n" + contact200 +
                          printf_string("Content-Length: %u\n", static_cast<unsigned>(remoteSdp.size())) +
                          "Content-Type: application/sdp\n\n" + remoteSdp);
    appendText(true, "ACK sip:100@" + std::string(SIP_DOMAIN) + " SIP/2.0\nVia: SIP/2.0/UDP " + dotted(localIp) +
                         ";branch=z9hG4bK-B89D3278;rport\n" + from + toTagged + "Call-ID: 1\nCSeq: 372 ACK\n" +
                         contact100 + "Content-Length: 0\nMax-Forwards: 70\n\n");
    flush();
}

std::string MediaRecording::sdp(bool local) const {
    uint32_t ip = local ? localIp : remoteIp;
    uint16_t port = local ? RTP_LOCAL_PORT : RTP_REMOTE_PORT;
    uint16_t dtmf = local ? localDtmfPt : remoteDtmfPt;
    std::string a = dotted(ip);
    std::string s = "v=0\no=- 1 1 IN IP4 " + a + "\ns=-\nc=IN IP4 " + a + "\nt=0 0\n" +
                    printf_string("m=audio %u RTP/AVP %u %u\n", unsigned(port), unsigned(pt), unsigned(dtmf));
    if (is_opus(coder) && pt != 0) s += printf_string("a=rtpmap:%u opus/48000/2\n", unsigned(pt));
    if (dtmf != 0) s += printf_string("a=rtpmap:%u telephone-event/8000\n", unsigned(dtmf));
    return s;
}

void MediaRecording::appendText(bool fromLocal, const std::string& text) {
    if (fromLocal)
        appendFrame(localIp, remoteIp, SIP_LOCAL_PORT, SIP_REMOTE_PORT, text.data(), text.size());
    else
        appendFrame(remoteIp, localIp, SIP_REMOTE_PORT, SIP_LOCAL_PORT, text.data(), text.size());
}

void MediaRecording::appendFrame(uint32_t srcIp, uint32_t dstIp, uint16_t srcPort, uint16_t dstPort,
                                 const void* payload, size_t length) {
    if (length > MAX_PAYLOAD) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t ms = (uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000) % (uint64_t(1) << 29);
    uint32_t frame = static_cast<uint32_t>(FRAME_HEADERS + length);
    put32(buffer, static_cast<uint32_t>(ms / 1000));
    put32(buffer, static_cast<uint32_t>(ms % 1000 * 1000));
    put32(buffer, frame);
    put32(buffer, frame);
    buffer.insert(buffer.end(), MAC, MAC + 6);
    buffer.insert(buffer.end(), MAC, MAC + 6);
    put16(buffer, 0x0800);
    size_t ip = buffer.size();
    put16(buffer, 0x4500);
    put16(buffer, static_cast<uint16_t>(20 + 8 + length));
    put16(buffer, 0);      // identification
    put16(buffer, 0x4000); // don't fragment
    put16(buffer, 0x7f11); // TTL 127, UDP
    put16(buffer, 0);      // checksum, below
    put32(buffer, srcIp);
    put32(buffer, dstIp);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += uint32_t(buffer[ip + i]) << 8 | buffer[ip + i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    uint16_t checksum = static_cast<uint16_t>(~sum);
    buffer[ip + 10] = static_cast<uint8_t>(checksum >> 8);
    buffer[ip + 11] = static_cast<uint8_t>(checksum);
    put16(buffer, srcPort);
    put16(buffer, dstPort);
    put16(buffer, static_cast<uint16_t>(8 + length));
    put16(buffer, 0);
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    buffer.insert(buffer.end(), p, p + length);
}

void MediaRecording::flush() {
    if (state != RECORDING_CONNECTED || buffer.size() <= RECORDING_FLUSH_BYTES) return;
    // the client copies; the state changes first in case its result comes at once
    std::vector<uint8_t> out;
    out.swap(buffer);
    state = RECORDING_SENDING;
    http->Send(out.data(), out.size(), false);
}

void MediaRecording::record(const uint8_t* packet, size_t length, bool received) {
    // nothing is kept without an upload to carry it
    if (kind != 0 || closed || !recordOn || !http) return;
    if (buffer.size() > RECORDING_MAX_BUFFERED) {
        if (received && !failed) {
            failed = true;
            if (log)
                log->LogWrite("MediaRecording(%p) upload too slow: %zu bytes waiting", static_cast<void*>(this),
                              buffer.size());
            if (user) user->RecordingStopped("HTTP_WRITING_TO_SLOW", buffer.size(), length);
        }
        return;
    }
    if (received)
        appendFrame(localIp, remoteIp, RTP_LOCAL_PORT, RTP_REMOTE_PORT, packet, length);
    else
        appendFrame(remoteIp, localIp, RTP_REMOTE_PORT, RTP_LOCAL_PORT, packet, length);
    flush();
}

void MediaRecording::RecordReceived(const uint8_t* packet, size_t length) {
    record(packet, length, true);
}

void MediaRecording::RecordSent(const uint8_t* packet, size_t length) {
    record(packet, length, false);
}

void MediaRecording::Close() {
    if (kind != 0) return;
    if (http && !closed) {
        closed = true;
        if (state == RECORDING_IDLE) RAISE_ASSERT("Invalid state");
        std::string from = "From: <sip:100@" + std::string(SIP_DOMAIN) + ">;tag=3002661604\n";
        std::string to = "To: <sip:200@" + std::string(SIP_DOMAIN) + ">;tag=3424734827\n";
        appendText(true, "BYE sip:100@" + std::string(SIP_DOMAIN) + " SIP/2.0\nVia: SIP/2.0/UDP " + dotted(localIp) +
                             ";branch=z9hG4bK-C898346E;rport\n" + from + to + "Call-ID: 1\nCSeq: 13 BYE\n" +
                             "Contact: <sip:100@" + SIP_DOMAIN + ">\nContent-Length: 0\nMax-Forwards: 70\n\n");
        appendText(false, "SIP/2.0 200 OK\nVia: SIP/2.0/UDP " + dotted(remoteIp) + ";branch=z9hG4bK-C898346E;rport\n" +
                              from + to + "Call-ID: 1\nCSeq: 13 BYE\nContact: <sip:200@" + SIP_DOMAIN +
                              ">\nContent-Length: 0\n\n");
        if (state == RECORDING_CONNECTED) {
            std::vector<uint8_t> out;
            out.swap(buffer);
            state = RECORDING_SENDING;
            http->Send(out.data(), out.size(), false);
        }
    }
    closed = true;
    fileUrl.clear();
}

void MediaRecording::HTTPClientConnectComplete(IHTTPClient*) {
    http->SetRequestType(HTTP_CLIENT_PUT, path.c_str(), HTTP_CLIENT_CHUNKED, "application/octet-stream");
    if (user) user->RecordingStarted();
    if (state != RECORDING_CONNECTING) return;
    state = RECORDING_CONNECTED;
    if (closed)
        http->Shutdown();
    else if (!buffer.empty())
        flush();
}

void MediaRecording::HTTPClientSendResult(IHTTPClient*) {
    if (state != RECORDING_SENDING) return;
    state = RECORDING_CONNECTED;
    if (closed) {
        if (!buffer.empty()) {
            std::vector<uint8_t> out;
            out.swap(buffer);
            state = RECORDING_SENDING;
            http->Send(out.data(), out.size(), false);
        } else {
            http->Send(nullptr, 0, true);
        }
    } else if (!buffer.empty()) {
        flush();
    }
}

void MediaRecording::HTTPClientRecvResult(IHTTPClient*, void*, size_t, bool) {}

void MediaRecording::HTTPClientRecvCanceled(IHTTPClient*, void* buffer) {
    // the recording hands the client no buffers of its own
    (void)buffer;
}

void MediaRecording::HTTPClientRequestComplete(IHTTPClient*) {
    if (closed) http->Shutdown();
}

void MediaRecording::HTTPClientShutdown(IHTTPClient*, uint32_t reason) {
    if (http) {
        if (log)
            log->LogWrite("MediaRecording(%p)::HTTPClientShutdown %s", static_cast<void*>(this),
                          recording_reason_name(reason));
        if (reason != HTTP_SHUTDOWN_NORMAL && user && !failed) {
            failed = true;
            user->RecordingStopped(recording_reason_name(reason), 0, 0);
        }
        http.reset();
        buffer.clear();
    }
    if (user) {
        MediaRecordingUser* u = user;
        user = nullptr;
        u->RecordingCloseComplete();
    }
}

#include "client/media/local_media.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "client/core/debug.h"
#include "client/core/random.h"
#include "client/service/ssl.h"

namespace {

constexpr intptr_t POST_COMPLETE = 1;
constexpr intptr_t POST_CLOSED = 2;

// RFC 8445 host priority: type preference 126, local preference 65535, then the component.
constexpr uint32_t host_priority(int component) {
    return (126u << 24) | (65535u << 8) | (256u - static_cast<uint32_t>(component));
}

std::string random_text(size_t length) {
    std::string text(length, '\0');
    random_string(text.data(), length, 0);
    return text;
}

// The IPv4 addresses of the interfaces that are up; the loopback only when there is no other.
std::vector<std::string> host_addresses(const std::string& exclude) {
    std::vector<std::string> found, loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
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

IMedia* LocalMediaProvider::CreateMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, int) {
    return new LocalMedia(iomux, user, log, fingerprint); // the user deletes it after the close
}

LocalMedia::LocalMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, const std::string& fingerprint)
    : iomux(iomux), user(user), log(log) {
    local.ice.emplace();
    local.ice->fingerprint = fingerprint;
    local.ice->rtcpMux = true;
}

LocalMedia::~LocalMedia() = default;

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

void LocalMedia::Initialize(const MediaInitParameters& p) {
    local.mediaType = p.mediaType;
    local.ice->userFragment = random_text(8);
    local.ice->password = random_text(24);
    if (Bind(p.portMin, p.portMax)) {
        local.port = port;
        if (!p.iceNoHost && !p.turnOnly) {
            for (const std::string& address : host_addresses(p.excludeInterfaces)) {
                IceCandidate c;
                c.address = address;
                c.rtpPort = c.rtcpPort = port; // RTCP multiplexed on the RTP port
                c.rtpPriority = host_priority(1);
                c.rtcpPriority = host_priority(2);
                c.type = ICE_CANDIDATE_HOST;
                c.foundation = "1";
                local.ice->candidates.push_back(c);
            }
            if (!local.ice->candidates.empty()) local.address = local.ice->candidates.front().address;
        }
    } else if (log) {
        log->LogWrite("LocalMedia(%p)::Initialize no free UDP port in %u-%u", static_cast<void*>(this), p.portMin,
                      p.portMax);
    }
    // the description reaches the user from the loop, as a gathering would
    iomux->SetExec(this, reinterpret_cast<void*>(POST_COMPLETE));
}

void LocalMedia::Connect(std::unique_ptr<MediaConfig>, bool, int, int) {}
void LocalMedia::RtpSend(const uint8_t*, size_t, uint32_t, uint32_t, bool) {}
void LocalMedia::RtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool) {}
void LocalMedia::RtcpSend(const uint8_t*, size_t) {}
void LocalMedia::SendDtmf(char, uint8_t) {}
void LocalMedia::Recording(bool) {}
void LocalMedia::SendFir() {}
void LocalMedia::ReleaseEndpoints() {}

void LocalMedia::RewriteIceCredentials(const char* userFragment, const char* password) {
    if (userFragment) local.ice->userFragment = userFragment;
    if (password) local.ice->password = password;
}

void LocalMedia::Close() {
    if (closing) return;
    closing = true;
    socket.reset();
    port = 0;
    iomux->SetExec(this, reinterpret_cast<void*>(POST_CLOSED));
}

void LocalMedia::IoExec(void* context) {
    intptr_t what = reinterpret_cast<intptr_t>(context);
    if (what == POST_COMPLETE) {
        if (!closing) user->MediaInitializeComplete(this, local);
    } else if (what == POST_CLOSED) {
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
    for (size_t i = 0; i + 1 < info.fingerprint.size(); i += 2) {
        if (i) text += ':';
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(info.fingerprint[i])));
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(info.fingerprint[i + 1])));
    }
    return text;
}

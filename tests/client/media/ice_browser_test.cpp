// Our STUN messages and check list against a browser's ICE agent, before the media channel carries
// them: a UDP socket in a namespace, the checks paced as the agent will, the browser's checks
// answered, in both roles. The browser reports "connected" on the pair we selected. (DTLS is not
// answered; only ICE is under test.)
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "client/media/ice_check.h"
#include "tests/support/netns.h"
#include "tests/support/webrtc_peer.h"

namespace {

using json = nlohmann::json;

const char* const ADDRESS = "198.51.100.2";
const char* const USR = "ourUfrag";
// Reaches the browser in ourSdp. ICE keys a request with the receiver's password, so the browser
// signs its checks with this one, and our answers are signed with it as well.
const char* const PWD = "ourIcePasswordOf24Chars0";

// The ICE part of a browser's description: credentials and its UDP IPv4 host candidates of RTP.
IceDescription iceOf(const std::string& sdp) {
    IceDescription d;
    std::istringstream lines(sdp);
    for (std::string line; std::getline(lines, line);) {
        // getline removes only the line feed of SDP's CRLF. A carriage return left on the password
        // would become part of the key, and no message would verify.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto value = [&](const char* prefix) { return line.substr(std::strlen(prefix)); };
        if (line.rfind("a=ice-ufrag:", 0) == 0)
            std::snprintf(d.usr, sizeof(d.usr), "%s", value("a=ice-ufrag:").c_str());
        if (line.rfind("a=ice-pwd:", 0) == 0) std::snprintf(d.pwd, sizeof(d.pwd), "%s", value("a=ice-pwd:").c_str());
        if (line.rfind("a=candidate:", 0) != 0 || d.count == ICE_MAX_CANDIDATES) continue;
        std::istringstream fields(value("a=candidate:"));
        std::string foundation, component, transport, priority, address, port, typ, type;
        fields >> foundation >> component >> transport >> priority >> address >> port >> typ >> type;
        IPaddr ip = IPaddr::from_str(address.c_str());
        // Type is the last field read, so a match with host means that port and priority were read
        // too and stoul below has text to convert.
        if (component != "1" || transport != "udp" || type != "host" || !ip.is_ipv4()) continue;
        IceDescriptionCandidate& c = d.candidates[d.count++];
        c.address = ip;
        c.rtpPort = static_cast<uint16_t>(std::stoul(port));
        c.rtpPriority = static_cast<uint32_t>(std::stoul(priority));
        c.type = ICE_HOST;
    }
    d.rtcpMux = 1;
    return d;
}

// A data channel description of ours with one host candidate.
std::string ourSdp(uint16_t port, bool offer) {
    std::string fingerprint = "sha-256 ";
    for (int i = 0; i < 32; i++) fingerprint += std::string(i ? ":" : "") + "AB";
    // The port stands in the m= line and in the candidate, and must be the one the agent's socket
    // is bound to. The priority repeats the one Connect gives to the check list, so both sides
    // rank the pair alike. An offer leaves the DTLS role open with actpass, an answer has to
    // choose.
    return std::string("v=0\r\no=- 1 1 IN IP4 ") + ADDRESS + "\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n" +
           "m=application " + std::to_string(port) + " UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 " + ADDRESS +
           "\r\na=mid:0\r\na=ice-ufrag:" + USR + "\r\na=ice-pwd:" + PWD + "\r\na=fingerprint:" + fingerprint +
           "\r\na=setup:" + (offer ? "actpass" : "active") + "\r\na=sctp-port:5000\r\na=candidate:1 1 udp " +
           std::to_string(0x7E00FFFF) + " " + ADDRESS + " " + std::to_string(port) +
           " typ host\r\na=end-of-candidates\r\n";
}

// Our side: one UDP socket, the check list, and the answers to the browser's checks.
class Agent : public IceCheckOwner {
public:
    Agent() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Port 0 from the zeroed struct lets the kernel pick a free port; getsockname then reads
        // it back for the SDP and the lookup keys. The bind needs ADDRESS on a link, so the
        // namespace is set up before an Agent is made.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ADDRESS, &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t length = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Agent() override { ::close(fd); }

    void iceSendto(IceSocket, const uint8_t* message, size_t length, const IPaddr& address, uint16_t to,
                   bool) override {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // An IPv4 address lies in the last four of the 16 bytes, already in network order, so it
        // is copied without a swap.
        std::memcpy(&a.sin_addr, address.b + 12, 4);
        a.sin_port = htons(to);
        ::sendto(fd, message, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    bool iceMayNominate() override { return true; }

    void Connect(const IceDescription& remote, bool controlling) {
        // Copied first, because Handle reads the credentials from the member long after this call,
        // and the context below is given the member's buffers, not the caller's.
        this->remote = remote;
        // The role goes in before form, which puts the controlling side's priority first when it
        // computes the pairs.
        list.context.controlling = controlling;
        list.context.tieBreaker = 0x0102030405060708ull;
        list.context.rtcpComponent = 0;
        list.context.localUsr = USR;
        list.context.remoteUsr = this->remote.usr;
        list.context.remotePwd = this->remote.pwd;
        IceDescription local;
        local.count = 1;
        local.candidates[0].address = IPaddr::from_str(ADDRESS);
        local.candidates[0].rtpPort = port;
        local.candidates[0].rtpPriority = 0x7E00FFFF;
        IceSockets sockets;
        sockets.rtp = this;
        list.form(local, this->remote, true, sockets);
    }

    // Paces the checks and handles what arrives until a pair is selected; false after a minute.
    bool Run() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        auto next = std::chrono::steady_clock::now();
        while (!concluded) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            if (now >= next) {
                IceCheckList::Step step = list.nextCheck();
                if (step.conclude) return false; // no pair worked
                next = now + std::chrono::milliseconds(step.ms);
            }
            // poll takes a negative timeout as no limit, hence the floor of 0. Less than a
            // millisecond left is cut to 0, and poll then only looks for a packet.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(wait, 0))) <= 0) continue;
            uint8_t packet[1500];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            ssize_t n = ::recvfrom(fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) Handle(packet, static_cast<size_t>(n), from);
        }
        return true;
    }

    IceCheckList list{this};
    IceDescription remote;
    int fd;
    uint16_t port = 0;
    bool concluded = false;
    int requestsAnswered = 0;

private:
    void Handle(const uint8_t* packet, size_t n, const sockaddr_in& from) {
        if (!IceStun::isStun(packet, n)) return; // DTLS of the browser: not under test
        IPaddr source;
        // Builds the IPv4-mapped form, ff ff and then the four address bytes, to match the
        // addresses that from_str gave the candidates; otherwise find would miss the pair.
        source.b[10] = source.b[11] = 0xff;
        std::memcpy(source.b + 12, &from.sin_addr, 4);
        uint16_t sourcePort = ntohs(from.sin_port);
        // Null when the source is not among the pairs, which is a case for peerReflexive below and
        // not an error.
        IceCheck* check = list.find(false, false, {IPaddr::from_str(ADDRESS), port, source, sourcePort});
        if (packet[1] == 0x01 && packet[0] == 0x01) { // a success response
            IceStunMapped mapped;
            // A response counts only for a known pair, keyed with the browser's password and
            // bearing the transaction ID of that pair's request. responseReceived stands left of
            // the || so that it runs even after the conclusion.
            if (check && IceStun::readResponse(packet, n, remote.pwd, check->rtp.transactionId, false, &mapped))
                concluded = list.responseReceived(check, false) || concluded;
            return;
        }
        if (packet[0] != 0x00 || packet[1] != 0x01) return;
        IceStunRequest request;
        if (IceStun::readRequest(packet, n, USR, remote.usr, PWD, true, &request) != 0) return;
        bool answer = true;
        if (!check) {
            IceCheckList::Arrival a;
            a.local = IPaddr::from_str(ADDRESS);
            a.localPort = port;
            a.remote = source;
            a.remotePort = sourcePort;
            a.priority = request.priority;
            a.useCandidate = request.useCandidate;
            list.peerReflexive(a, true, IceSockets{});
        } else if (!list.context.controlling && request.useCandidate) {
            // Asked before the response is written, since the list may refuse: a nomination of a
            // pair that is not valid yet gets no answer, and the browser has to repeat it.
            IceCheckList::Nomination nomination = list.nominationReceived(check, false);
            answer = nomination.answer;
            concluded = nomination.conclude || concluded;
        }
        if (!answer) return;
        StunMessage response = IceStun::writeSuccessResponse(request.transactionId, PWD, source, sourcePort, false);
        iceSendto(nullptr, response.data(), response.size(), source, sourcePort, false);
        requestsAnswered++;
    }
};

TEST(IceBrowser, OurChecksConnectWithTheBrowserInBothRoles) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    for (bool weOffer : {false, true}) {
        SCOPED_TRACE(weOffer ? "we offer, controlling" : "we answer, controlled");
        // Namespace, browser and agent are made anew for each role and go in reverse order, so the
        // socket is closed before the namespace object ends.
        NetNs ns;
        REQUIRE_NETNS(ns);
        ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(ADDRESS) + "/24"));
        WebRtcPeer browser(WebRtcPeer::Options{false, {}});
        ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
        ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
        Agent agent;
        std::string theirs;
        if (weOffer) {
            ASSERT_TRUE(browser.Remote("a", "offer", ourSdp(agent.port, true))) << browser.LastReply();
            theirs = browser.Answer("a");
        } else {
            // Without a channel the offer would have no media section, and so no ICE credentials
            // or candidates.
            ASSERT_TRUE(browser.Do({{"op", "datachannel"}, {"id", "a"}, {"label", "x"}}));
            theirs = browser.Offer("a");
        }
        IceDescription remote = iceOf(theirs);
        ASSERT_GT(remote.count, 0) << theirs;
        agent.Connect(remote, weOffer);
        if (!weOffer) {
            // The browser can start its checks on getting this answer. Connect has already formed
            // the list, and requests that come before Run wait in the socket's buffer.
            ASSERT_TRUE(browser.Remote("a", "answer", ourSdp(agent.port, false))) << browser.LastReply();
        }

        ASSERT_TRUE(agent.Run());
        IceCheck* selected = agent.list.selected();
        ASSERT_NE(selected, nullptr);
        EXPECT_GT(agent.requestsAnswered, 0);
        EXPECT_TRUE(browser.WaitState("a", "iceconnectionstate", "connected"));
        json pair = browser.SelectedPair("a");
        ASSERT_FALSE(pair.is_null());
        // The browser's view is the mirror of ours: its local port is our remote one.
        EXPECT_EQ(pair["local"]["port"], selected->rtp.remotePort);
        EXPECT_EQ(pair["remote"]["port"], agent.port);
        EXPECT_EQ(pair["remote"]["address"], ADDRESS);
    }
}

} // namespace

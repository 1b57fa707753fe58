// A browser and a media session of ours carry SRTP both ways, keyed by DTLS between the browser and
// our channel. The channel has no ICE agent yet, so a stand-in of the test's at the address of our
// description answers the browser's connectivity checks and passes every other datagram on between
// the browser and the channel's port. The browser reports the DTLS connection and the SRTP profile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "client/core/iomux.h"
#include "client/media/ice_stun.h"
#include "client/media/media_session.h"
#include "client/service/ssl.h"
#include "tests/client/media/media_recorder.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/tls_test_util.h"
#include "tests/support/webrtc_peer.h"

namespace {

using json = nlohmann::json;

const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711U, 0}};

int udp_socket(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    *port = ntohs(a.sin_port);
    return fd;
}

// Answers the browser's checks with our credentials at `browserSide`, and passes the rest on: from
// the browser to the channel's port through `channelSide`, and back to where the browser sent from.
class IceStandIn {
public:
    IceStandIn() {
        browserFd = udp_socket(&browserSide);
        channelFd = udp_socket(&channelSide);
        if (::pipe2(stop, O_CLOEXEC) != 0) stop[0] = stop[1] = -1;
    }
    ~IceStandIn() {
        if (thread.joinable()) {
            (void)!::write(stop[1], "x", 1);
            thread.join();
        }
        for (int fd : {browserFd, channelFd, stop[0], stop[1]}) ::close(fd);
    }
    // controlling: each check answered is followed by a nominating check of ours (the browser,
    // controlled, waits for one).
    void Start(uint16_t channelPort, std::string localUsr, std::string remoteUsr, std::string localPwd,
               std::string remotePwd, bool isControlling) {
        toChannel = channelPort;
        usr = std::move(localUsr);
        peerUsr = std::move(remoteUsr);
        pwd = std::move(localPwd);
        peerPwd = std::move(remotePwd);
        controlling = isControlling;
        thread = std::thread([this] { Run(); });
    }
    int Answered() const { return answered; }

    uint16_t browserSide = 0, channelSide = 0;

private:
    void Run() {
        sockaddr_in browser{};
        bool known = false;
        for (;;) {
            pollfd p[3] = {{browserFd, POLLIN, 0}, {channelFd, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0 || p[2].revents) return;
            uint8_t buffer[2048];
            if (p[0].revents) {
                sockaddr_in from{};
                socklen_t length = sizeof(from);
                ssize_t n =
                    ::recvfrom(browserFd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n > 0 && IceStun::isStun(buffer, static_cast<size_t>(n))) {
                    Answer(buffer, static_cast<size_t>(n), from);
                } else if (n > 0) {
                    browser = from;
                    known = true;
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    ::inet_pton(AF_INET, MediaNetNs::ADDRESS, &to.sin_addr);
                    to.sin_port = htons(toChannel);
                    ::sendto(channelFd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof(to));
                }
            }
            if (p[1].revents) {
                ssize_t n = ::recv(channelFd, buffer, sizeof(buffer), 0);
                if (n > 0 && known)
                    ::sendto(browserFd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&browser),
                             sizeof(browser));
            }
        }
    }
    void Answer(const uint8_t* message, size_t n, const sockaddr_in& from) {
        if (n < 2 || message[0] != 0x00 || message[1] != 0x01) return; // requests only
        IceStunRequest request;
        if (IceStun::readRequest(message, n, usr.c_str(), peerUsr.c_str(), pwd.c_str(), true, &request) != 0) return;
        IPaddr source;
        source.b[10] = source.b[11] = 0xff;
        std::memcpy(source.b + 12, &from.sin_addr, 4);
        StunMessage response =
            IceStun::writeSuccessResponse(request.transactionId, pwd.c_str(), source, ntohs(from.sin_port), false);
        ::sendto(browserFd, response.data(), response.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                 sizeof(from));
        answered++;
        if (!controlling) return;
        uint8_t id[STUN_TRANSACTION_ID_SIZE];
        for (uint8_t& b : id) b = static_cast<uint8_t>(std::rand());
        StunMessage check = IceStun::writeCheckRequest(id, usr.c_str(), peerUsr.c_str(), peerPwd.c_str(), 0x6E7F00FF,
                                                       true, 0x0102030405060708ull, true, false);
        ::sendto(browserFd, check.data(), check.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
    }

    int browserFd = -1, channelFd = -1;
    int stop[2] = {-1, -1};
    uint16_t toChannel = 0;
    std::string usr, peerUsr, pwd, peerPwd;
    bool controlling = false;
    std::atomic<int> answered{0};
    std::thread thread;
};

// What the test reads of the browser's description.
struct Theirs {
    std::string usr, pwd, fingerprint, mid, setup;
};

Theirs read_sdp(const std::string& sdp) {
    Theirs o;
    std::istringstream lines(sdp);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto take = [&](const char* prefix, std::string* into) {
            if (line.rfind(prefix, 0) == 0 && into->empty()) *into = line.substr(std::strlen(prefix));
        };
        take("a=ice-ufrag:", &o.usr);
        take("a=ice-pwd:", &o.pwd);
        take("a=fingerprint:", &o.fingerprint);
        take("a=mid:", &o.mid);
        take("a=setup:", &o.setup);
    }
    return o;
}

// Our description: PCMU, rtcp-mux, the DTLS role, the stand-in's address as our one candidate; the
// fingerprint in the form browsers read.
std::string our_sdp(const MediaConfig& local, const std::string& mid, uint16_t port, const std::string& setup) {
    std::string fingerprint = "sha-256 ";
    const std::string& hex = local.ice->fingerprint;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) fingerprint += (i ? ":" : "") + hex.substr(i, 2);
    std::string address = MediaNetNs::ADDRESS, p = std::to_string(port);
    return "v=0\r\no=- 1 1 IN IP4 " + address + "\r\ns=-\r\nt=0 0\r\na=group:BUNDLE " + mid + "\r\nm=audio " + p +
           " UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 " + address + "\r\na=mid:" + mid +
           "\r\na=ice-ufrag:" + local.ice->userFragment + "\r\na=ice-pwd:" + local.ice->password +
           "\r\na=fingerprint:" + fingerprint + "\r\na=setup:" + setup +
           "\r\na=rtcp-mux\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\na=ssrc:1234 cname:ours\r\n" +
           "a=candidate:1 1 udp 2130706431 " + address + " " + p + " typ host\r\na=end-of-candidates\r\n";
}

json report_of(const json& stats, const std::string& type) {
    for (const json& r : stats)
        if (r.value("type", "") == type) return r;
    return nullptr;
}

// The tone of a browser transceiver (one of addTransceiver, or the one an offer made).
const char* const TONE_ON_FIRST = R"((async () => {
  const t = pcs['a'].getTransceivers()[0];
  const context = new AudioContext();
  const oscillator = context.createOscillator();
  const destination = context.createMediaStreamDestination();
  oscillator.connect(destination);
  oscillator.start();
  await t.sender.replaceTrack(destination.stream.getAudioTracks()[0]);
  t.direction = 'sendrecv';
  return true;
})())";

TEST(DtlsBrowserTest, TheBrowserAndWeCarrySrtpBothWaysEitherSideOffering) {
    if (!WebRtcPeer::Available()) GTEST_SKIP() << "no chromium-headless-shell";
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    TestPki::Leaf leaf = TestPki::Get().Issue("media-browser", "DNS:media.test", true);
    std::unique_ptr<SSLSocketContext> context(GetSSLProvider()->CreateSSLSocketContext(nullptr));
    context->SetDtls(true);
    const auto* pem = reinterpret_cast<const uint8_t*>(leaf.pem.data());
    context->SetServerCertificate(pem, leaf.pem.size(), nullptr);
    context->SetClientCertificate(pem, leaf.pem.size(), nullptr);

    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    MediaProvider provider;
    driver.Play([&] {
        for (bool weOffer : {false, true}) {
            SCOPED_TRACE(weOffer ? "we offer" : "the browser offers");
            WebRtcPeer browser(WebRtcPeer::Options{false, {}});
            ASSERT_TRUE(browser.Ready()) << browser.BrowserLog();
            ASSERT_TRUE(browser.Do({{"op", "pc"}, {"id", "a"}}));
            Recorder user({MEDIA_CODER_G711U});
            std::unique_ptr<IMedia> media;
            IceStandIn standIn;
            driver.OnLoop([&] {
                media.reset(provider.CreateMedia(mux.get(), &user, nullptr, MEDIA_TYPE_AUDIO));
                MediaInitParameters p;
                p.portMin = 1024;
                p.portMax = 65535;
                p.assignments = &ASSIGNMENTS;
                p.socketContext = context.get();
                media->Initialize(p);
            });
            ASSERT_TRUE(driver.Await([&] { return user.completed == 1; }));

            std::string sdp;
            if (weOffer) {
                ASSERT_TRUE(browser.Remote("a", "offer", our_sdp(user.config, "0", standIn.browserSide, "actpass")))
                    << browser.LastReply();
                ASSERT_TRUE(browser.Do({{"op", "eval"}, {"code", TONE_ON_FIRST}})) << browser.LastReply();
                sdp = browser.Answer("a");
            } else {
                ASSERT_TRUE(browser.Do(
                    {{"op", "transceiver"}, {"id", "a"}, {"kind", "audio"}, {"direction", "sendrecv"}, {"tone", 440}}))
                    << browser.LastReply();
                sdp = browser.Offer("a");
            }
            Theirs theirs = read_sdp(sdp);
            ASSERT_FALSE(theirs.fingerprint.empty()) << sdp;
            standIn.Start(static_cast<Media*>(media.get())->Port(), user.config.ice->userFragment, theirs.usr,
                          user.config.ice->password, theirs.pwd, weOffer);

            auto remote = std::make_unique<MediaConfig>();
            Codec pcmu;
            pcmu.coder = MEDIA_CODER_G711U;
            pcmu.payloadType = 0;
            remote->codecs.push_back(pcmu);
            remote->ice.emplace();
            remote->ice->fingerprint = theirs.fingerprint;
            remote->ice->userFragment = theirs.usr;
            remote->ice->password = theirs.pwd;
            remote->ice->rtcpMux = true;
            IceCandidate c;
            c.address = MediaNetNs::ADDRESS;
            c.rtpPort = c.rtcpPort = standIn.channelSide;
            remote->ice->candidates = {c};
            // offering actpass we meet the browser's active and serve; answering its actpass with
            // passive we serve too
            int remoteRole =
                weOffer ? (theirs.setup == "active" ? MEDIA_SETUP_ACTIVE : MEDIA_SETUP_PASSIVE) : MEDIA_SETUP_ACTPASS;
            int localRole = weOffer ? MEDIA_SETUP_ACTPASS : MEDIA_SETUP_PASSIVE;
            driver.OnLoop([&] { media->Connect(std::move(remote), !weOffer, remoteRole, localRole); });
            if (!weOffer) {
                ASSERT_TRUE(
                    browser.Remote("a", "answer", our_sdp(user.config, theirs.mid, standIn.browserSide, "passive")))
                    << browser.LastReply();
            }

            ASSERT_TRUE(driver.Await([&] { return user.results.size() == 1; }));
            driver.OnLoop([&] { EXPECT_EQ(user.results[0], std::nullopt); });
            EXPECT_TRUE(browser.WaitState("a", "connectionstate", "connected"));
            // the browser's tone arrives, decrypted
            ASSERT_TRUE(driver.Await([&] { return user.packets.size() >= 10; }));
            uint32_t timestamp = 0;
            auto received = [&](int64_t atLeast) {
                for (int i = 0; i < 600; i++) {
                    driver.OnLoop([&] {
                        for (int k = 0; k < 10; k++) {
                            std::vector<uint8_t> silence(160, 0xFF);
                            media->RtpSend(silence.data(), silence.size(), timestamp += 160, 0, false);
                        }
                    });
                    json inbound = report_of(browser.Stats("a"), "inbound-rtp");
                    if (!inbound.is_null() && inbound.value("packetsReceived", int64_t{0}) >= atLeast)
                        return inbound.value("packetsReceived", int64_t{0});
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                return int64_t{0};
            };
            int64_t first = received(1);
            EXPECT_GT(first, 0);
            EXPECT_GT(received(first + 1), first) << "packetsReceived rises";
            size_t ours = 0;
            driver.OnLoop([&] { ours = user.packets.size(); });
            ASSERT_TRUE(driver.Await([&] { return user.packets.size() > ours; })) << "and on our side";
            json transport = report_of(browser.Stats("a"), "transport");
            ASSERT_FALSE(transport.is_null());
            EXPECT_EQ(transport.value("dtlsState", ""), "connected");
            EXPECT_EQ(transport.value("dtlsRole", ""), "client") << "we serve";
            // the _80 profile, named as the browser's version names it
            std::string cipher = transport.value("srtpCipher", "");
            EXPECT_TRUE(cipher == "AES_CM_128_HMAC_SHA1_80" || cipher == "SRTP_AES128_CM_HMAC_SHA1_80") << cipher;
            EXPECT_GT(standIn.Answered(), 0);
            driver.OnLoop([&] {
                for (const Recorder::Event& e : user.events) EXPECT_NE(e.code, MEDIA_CODE_NO_ENCRYPTION) << e.text;
                media->Close();
            });
            EXPECT_TRUE(driver.Await([&] { return user.closed == 1; }));
            driver.OnLoop([&] { media.reset(); });
        }
    });
}

} // namespace

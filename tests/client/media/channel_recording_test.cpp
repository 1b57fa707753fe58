// Call recording through media sessions: a call between two audio sessions of ours, one of them
// recording to the test's recording server (tests/peers/putsink.py); the uploaded file read back
// by tshark holds the call with both streams; the session's close waits for the upload's end; a
// failed upload reaches the user as "Recording failed (...)" (0x5000a).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "tests/client/media/put_sink.h"
#include "tests/support/files.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/media_recorder.h"
#include "tests/support/tls_test_util.h"

namespace channel_recording_test {

// RTP's standard audio profile fixes payload type 8 for G.711 A-law, and the frame check expects
// "8" in the capture. Sessions get a pointer to this vector, so it has to outlive them.
const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}};
// Keep this a multiple of ten: Call sends in batches of ten and waits for exactly this count. With
// 95 the last batch would still run from 90 to 99, so 100 packets would go out.
constexpr int PACKETS = 100;

// A media user that also hears of the recording.
class RecordingUser : public Recorder {
public:
    RecordingUser() : Recorder({MEDIA_CODER_G711A}) {}
    void RecordingStarted() override { recording.push_back("started"); }
    // Adding a null pointer to a std::string is undefined, so a null reason is written as
    // "(null)".
    void RecordingStopped(const char* reason) override {
        recording.push_back(std::string("stopped ") + (reason ? reason : "(null)"));
    }
    // Callbacks in order of arrival. The tests compare the whole list, so a repeated or unexpected
    // callback fails them too.
    std::vector<std::string> recording;
};

// Returns what the command wrote to stdout. Stderr is dropped so that warnings can't mix with the
// parsed fields. If the command can't be started the result is empty, which the caller's
// comparisons then catch.
std::string run(const std::string& command) {
    std::string out;
    FILE* f = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!f) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
    ::pclose(f);
    return out;
}

// A test opens two sessions with Session, joins them with Call and ends each with Close, all
// inside driver->Play. The sessions are locals of the test body, so they are gone before TearDown
// takes the loop and the socket providers away.
class ChannelRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        // The tests also use 198.51.100.1. With two local addresses, each session can be held to
        // one by excluding the other.
        ASSERT_TRUE(ns.AddAddress("198.51.100.2/24"));
        // Linux carries traffic between two addresses of the same host over loopback, which is
        // down in a new network namespace.
        ASSERT_TRUE(ns.Ip("link set lo up"));
        setenv("TABULO_DATA_DIR", dataDir.path.c_str(), 1);
        // Empty entries keep proxy settings of the machine running the test out of the upload.
        WriteFile(dataDir.File("proxy.conf"), "http_proxy=\nhttps_proxy=\nall_proxy=\nno_proxy=\nauto_proxy=\n");
        mux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        tls.reset(CreateTLSSocketProvider(tcp.get()));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    // Users go before what they use: the driver runs on the mux, and tls was created from tcp.
    void TearDown() override {
        driver.reset();
        tls.reset();
        tcp.reset();
        mux.reset();
    }

    // A session on one of the two addresses; a recording one uploads to url.
    std::unique_ptr<IMedia> Session(RecordingUser* user, const char* exclude, const std::string& url = "",
                                    const char* password = "secret") {
        std::unique_ptr<IMedia> media;
        // The lambda writes to the local media by reference, so the code relies on OnLoop having
        // run it by the time it returns.
        driver->OnLoop([&] {
            media.reset(provider.CreateMedia(mux.get(), user, nullptr, MEDIA_TYPE_AUDIO));
            MediaInitParameters p;
            p.assignments = &ASSIGNMENTS;
            p.excludeInterfaces = exclude;
            p.tls = tls.get();
            p.recordingUrl = url;
            p.recordingUser = "rec";
            p.recordingPassword = password;
            p.recordingName = "with name";
            // Without a url recording stays off, and the user, password and name set above have no
            // effect.
            p.recordOn = !url.empty();
            // Gives the bytes a0, a1, a2 and so on, which the upload test looks for as hex digits
            // in the PUT path.
            for (size_t i = 0; i < p.conferenceId.size(); i++) p.conferenceId[i] = static_cast<uint8_t>(0xA0 + i);
            media->Initialize(p);
        });
        // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a
        // value.
        EXPECT_TRUE(driver->Await([&] { return user->completed == 1; }));
        return media;
    }

    // The two sessions connected to each other; PACKETS packets each way, all received.
    void Call(std::unique_ptr<IMedia>& a, RecordingUser& alice, std::unique_ptr<IMedia>& b, RecordingUser& bob) {
        driver->OnLoop([&] {
            // Turns one side's own description into the remote one for the other side: a copy
            // whose candidate list is replaced by a single entry, the peer's address with RTCP one
            // port above RTP.
            auto to = [](const MediaConfig& peer) {
                auto r = std::make_unique<MediaConfig>(peer);
                IceCandidate c;
                c.address = peer.address;
                c.rtpPort = static_cast<uint16_t>(peer.port);
                c.rtcpPort = static_cast<uint16_t>(peer.port + 1);
                r->ice->candidates = {c};
                return r;
            };
            a->Connect(to(bob.config), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            b->Connect(to(alice.config), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        ASSERT_TRUE(driver->Await([&] { return alice.results.size() == 1 && bob.results.size() == 1; }));
        // Ten packets per loop callback let the loop read its sockets between batches instead of
        // facing all 200 at once.
        for (int i = 0; i < PACKETS; i += 10)
            driver->OnLoop([&, i] {
                uint8_t payload[160];
                for (int k = i; k < i + 10; k++) {
                    std::fill(payload, payload + sizeof(payload), static_cast<uint8_t>(k));
                    // The timestamp grows by 160 per packet, which is 20 ms at G.711's 8000
                    // samples a second: packet 3 carries 480.
                    a->RtpSend(payload, sizeof(payload), 160u * static_cast<uint32_t>(k), 0, false);
                    b->RtpSend(payload, sizeof(payload), 160u * static_cast<uint32_t>(k), 0, false);
                }
            });
        // The counts must match exactly, so a lost or a doubled packet makes the wait fail.
        ASSERT_TRUE(driver->Await([&] { return alice.packets.size() == PACKETS && bob.packets.size() == PACKETS; }));
    }

    // Closing is asynchronous: the session may be destroyed only after its user has heard that it
    // closed, and both steps run on the loop.
    void Close(std::unique_ptr<IMedia>& m, RecordingUser& user) {
        driver->OnLoop([&] { m->Close(); });
        EXPECT_TRUE(driver->Await([&] { return user.closed == 1; }));
        driver->OnLoop([&] { m.reset(); });
    }

    MediaNetNs ns;
    TempDir dataDir, sinkDir;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<ISocketProvider> tcp, tls;
    std::unique_ptr<LoopDriver> driver;
    MediaProvider provider;
};

// Alice records; when her session has closed, the file is on the server: the call's SIP messages
// with both sides' descriptions, and both RTP streams whole, in order.
TEST_F(ChannelRecordingTest, CallBetweenTwoSessionsIsUploadedWhenTheSessionCloses) {
    PutSink sink(sinkDir.path);
    ASSERT_NE(sink.port, 0);
    RecordingUser alice, bob;
    driver->Play([&] {
        std::unique_ptr<IMedia> a = Session(&alice, "198.51.100.2", sink.Url());
        std::unique_ptr<IMedia> b = Session(&bob, "198.51.100.1");
        Call(a, alice, b, bob);
        Close(a, alice); // only once the upload has ended
        Close(b, bob);
    });
    EXPECT_EQ(alice.recording, std::vector<std::string>{"started"});
    EXPECT_TRUE(bob.recording.empty());
    std::string put;
    // An empty line ends the search. put then stays empty and the next assertion stops the test.
    for (std::string l = sink.ReadLine(); !l.empty(); l = sink.ReadLine())
        if (l.rfind("PUT ", 0) == 0) {
            put = l;
            break;
        }
    ASSERT_EQ(put.rfind("PUT /calls/a0a1a2a3a4a5a6a7a8a9aaabacadaeaf-020000000000-", 0), 0u) << put;
    // "PUT /calls/" is 11 characters long, so the name starts at index 11 and ends before the next
    // space.
    std::string name = put.substr(11, put.find(' ', 11) - 11);
    EXPECT_NE(name.find("-with+name.pcap"), std::string::npos) << name;

    // The rows hold seven fields: checksum status (1 is good), SIP method, SIP status, SDP owner,
    // source port, payload type and sequence number. The -d options are needed because tshark
    // doesn't take these ports for RTP by itself.
    std::string frames = run("/usr/bin/tshark -r " + sinkDir.File(name) +
                             " -o ip.check_checksum:TRUE -d udp.port==16386,rtp -d udp.port==16388,rtp -T fields "
                             "-E separator='|' -e ip.checksum.status -e sip.Method -e sip.Status-Code -e sdp.owner "
                             "-e udp.srcport -e rtp.p_type -e rtp.seq");
    std::vector<std::string> sip, owners;
    std::vector<uint32_t> seqs[2];
    std::istringstream in(frames);
    for (std::string f; std::getline(in, f);) {
        std::vector<std::string> v;
        std::stringstream fields(f);
        for (std::string x; std::getline(fields, x, '|');) v.push_back(x);
        // getline yields nothing after a trailing separator: an INVITE row ending in "||" splits
        // into six fields. The resize makes v[6] valid.
        v.resize(7);
        EXPECT_EQ(v[0], "1") << f;
        // A request has a method and a response a status code, so joining the two gives whichever
        // is present.
        if (!v[1].empty() || !v[2].empty()) sip.push_back(v[1] + v[2]);
        if (!v[3].empty()) owners.push_back(v[3]);
        if (!v[6].empty()) {
            EXPECT_EQ(v[5], "8") << f;
            seqs[v[4] == "16386" ? 0 : 1].push_back(static_cast<uint32_t>(std::stoul(v[6])));
        }
    }
    EXPECT_EQ(sip, (std::vector<std::string>{"INVITE", "200", "ACK", "BYE", "200"}));
    EXPECT_EQ(owners, (std::vector<std::string>{"- 1 1 IN IP4 198.51.100.1", "- 1 1 IN IP4 198.51.100.2"}));
    // received (16386) and sent (16388): every packet, one sequence number after the other
    for (const std::vector<uint32_t>& s : seqs) {
        ASSERT_EQ(s.size(), size_t{PACKETS});
        // Sequence numbers have 16 bits: after 65535 the mask makes 0 the expected successor.
        for (size_t i = 1; i < s.size(); i++) EXPECT_EQ(s[i], (s[i - 1] + 1) & 0xFFFF);
    }
}

// The server refuses the credentials: the user hears the failure, as RecordingStopped and as media
// event 0x5000a, and the session still closes.
TEST_F(ChannelRecordingTest, RefusedUploadIsReportedAsRecordingFailed) {
    PutSink sink(sinkDir.path);
    ASSERT_NE(sink.port, 0);
    RecordingUser alice, bob;
    driver->Play([&] {
        // Only the password differs from the successful upload, so the failure comes from the
        // credentials.
        std::unique_ptr<IMedia> a = Session(&alice, "198.51.100.2", sink.Url(), "wrong");
        std::unique_ptr<IMedia> b = Session(&bob, "198.51.100.1");
        Call(a, alice, b, bob);
        Close(a, alice);
        Close(b, bob);
    });
    EXPECT_EQ(alice.recording, (std::vector<std::string>{"started", "stopped HTTP_AUTHENTICATION_FAILED"}));
    // The event list may hold other events as well, so the failures are picked out and counted.
    size_t failures = 0;
    for (const Recorder::Event& e : alice.events)
        if (e.code == MEDIA_CODE_RECORDING_FAILED) {
            failures++;
            EXPECT_EQ(e.kind, MEDIA_EVENT_ERROR);
            EXPECT_EQ(e.text, "Recording failed (HTTP_AUTHENTICATION_FAILED)");
            EXPECT_EQ(e.source, "RTP");
        }
    EXPECT_EQ(failures, 1u);
}

} // namespace channel_recording_test

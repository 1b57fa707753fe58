// Call recording: the file name, the upload to a recording server of the test's own
// (tests/peers/putsink.py) and the uploaded pcap read back by tshark; the slow server, wrong
// credentials, the close while connecting and the buffer's bound.

#include "client/media/media_recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "tests/client/media/put_sink.h"
#include "tests/support/loop_driver.h"
#include "tests/support/peer_process.h"
#include "tests/support/tls_test_util.h"

namespace media_recording_test {

// The sixteen bytes in order give the digits of CALL_HEX, which FileUrlTable and the upload test
// expect in the file name; change one and the other must follow.
const uint8_t CALL_ID[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const char* const CALL_HEX = "0123456789abcdeffedcba9876543210";

// The fixture declares its log before the recording, which is given the log's address, so the log
// is destroyed later.
class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "recording"; }
};

// Turns each callback into a string in order of arrival, so that a test can compare the whole
// sequence: an extra, missing or misplaced report fails the comparison.
class User : public MediaRecordingUser {
public:
    // The reason may be null, as after Recording(false) in BufferBoundAndSwitch. A std::string
    // must not be made from a null pointer, hence the "(null)" text.
    void RecordingStopped(const char* reason, size_t buffered, size_t packetLength) override {
        events.push_back(std::string("stopped ") + (reason ? reason : "(null)"));
        // A later stop overwrites these two numbers, so they describe the last one reported.
        stopBuffered = buffered;
        stopPacket = packetLength;
    }
    void RecordingStarted() override { events.push_back("started"); }
    void RecordingCloseComplete() override { events.push_back("close complete"); }
    bool Has(const std::string& e) const {
        for (const std::string& x : events)
            if (x == e) return true;
        return false;
    }
    size_t Count(const std::string& e) const {
        size_t n = 0;
        // The comparison yields 0 or 1, which is added to the count.
        for (const std::string& x : events) n += x == e;
        return n;
    }
    std::vector<std::string> events;
    size_t stopBuffered = 0, stopPacket = 0;
};

// Builds a 12-byte RTP header and a payload. The timestamp's low half repeats the sequence number,
// so it advances by 1 per packet and not by the samples. With the default payload the packet has
// 12 + 160 = 172 bytes, the length SlowServerReportedOnce expects in the report.
std::vector<uint8_t> Rtp(uint8_t pt, uint16_t seq, uint32_t ssrc, size_t payload = 160) {
    std::vector<uint8_t> p = {0x80,
                              pt,
                              uint8_t(seq >> 8),
                              uint8_t(seq),
                              0,
                              0,
                              uint8_t(seq >> 8),
                              uint8_t(seq),
                              uint8_t(ssrc >> 24),
                              uint8_t(ssrc >> 16),
                              uint8_t(ssrc >> 8),
                              uint8_t(ssrc)};
    // resize fills only the bytes it adds, so the header written above stays as it is; a payload
    // of 0 leaves the header alone.
    p.resize(12 + payload, 0xD5);
    // one CELT frame of 20 ms: any length decodes
    if (payload) p[12] = 0xF8;
    return p;
}

// The exit status is not looked at and the error output is dropped: a command that cannot run
// shows up as empty or short output, which the caller has to check, as the upload test does with
// its number of frames.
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

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Empty lines are dropped. A tshark frame without any of the requested fields still has its
// separators, so it is not lost here.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

using Sink = PutSink;

// Gives each test its own loop, socket providers and data directory. The recording is made by the
// test itself with Make, and once the loop runs it is touched through the driver's OnLoop.
class MediaRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TABULO_DATA_DIR", dataDir.path.c_str(), 1);
        // Empty entries in the test's own data directory, written before the providers and
        // recordings are made.
        WriteFile(dataDir.File("proxy.conf"), "http_proxy=\nhttps_proxy=\nall_proxy=\nno_proxy=\nauto_proxy=\n");
        mux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        tls.reset(CreateTLSSocketProvider(tcp.get()));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        // The recording was built on the loop and both providers, so it goes before them. It also
        // holds a pointer to user, which is declared after it and would be destroyed first if this
        // were left to the members' destructors.
        recording.reset();
        driver.reset();
        // The TLS provider was created on top of the TCP one and therefore goes first.
        tls.reset();
        tcp.reset();
        mux.reset();
    }

    // Only constructs the recording; nothing runs before Start. The 0 after CALL_ID marks the
    // audio channel, and recordOn is the initial state of the switch that Recording() changes
    // later.
    std::unique_ptr<MediaRecording> Make(const std::string& url, const char* password = "secret",
                                         const IPaddr& local = IPaddr::from_ipv4(198, 51, 100, 1), bool recordOn = true,
                                         const char* name = nullptr) {
        return std::make_unique<MediaRecording>(mux.get(), tcp.get(), tls.get(), local, url.c_str(), CALL_ID, 0, &log,
                                                recordOn, name, "rec", password);
    }

    // Feeds pairs of packets in small batches, one batch per loop turn, until done() holds.
    bool Feed(size_t pairs, std::function<bool()> done = nullptr, uint8_t pt = 109) {
        // With 25 pairs the batches are 10, 10 and 5. Between batches the loop gets a turn to
        // write to the connection, without which the buffer would only grow.
        for (size_t i = 0; i < pairs; i += 10) {
            driver->OnLoop([&, i] {
                for (size_t k = i; k < i + 10 && k < pairs; k++) {
                    // The stream identifiers tell the directions apart in the file: 0x1111
                    // received, 0x2222 sent. The sequence number is the pair's index cut to 16
                    // bits, so it starts again at 0 after 65536 pairs.
                    std::vector<uint8_t> in = Rtp(pt, uint16_t(k), 0x1111), out = Rtp(pt, uint16_t(k), 0x2222);
                    recording->RecordReceived(in.data(), in.size());
                    recording->RecordSent(out.data(), out.size());
                }
            });
            if (done) {
                bool holds = false;
                // The result is read right after this call, which relies on OnLoop returning only
                // once the function has run.
                driver->OnLoop([&] { holds = done(); });
                if (holds) return true;
            }
        }
        // Without a condition, feeding all pairs is success; with one, getting here means that it
        // never held.
        return !done;
    }

    // The first directory holds the client's settings, the second receives the files the server
    // stores.
    TempDir dataDir, sinkDir;
    Log log;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<ISocketProvider> tcp, tls;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<MediaRecording> recording;
    User user;
};

// The name is built from the URL with exactly one slash at its end, the call's identifier, a fixed
// part, the time and the optional name, where a space becomes a plus. A URL without a scheme or
// host gives an empty FileUrl. The tails are parts of a regular expression, hence the escaped
// plus.
TEST_F(MediaRecordingTest, FileUrlTable) {
    struct Case {
        const char* url;
        const char* name;
        const char* expected; // the URL before the time, or null: no upload
        const char* tail;
    };
    const Case cases[] = {
        {"http://h:8/rec", nullptr, "http://h:8/rec/", "-.pcap"},
        {"http://h:8/rec/", nullptr, "http://h:8/rec/", "-.pcap"},
        {"http://h:8/rec///", nullptr, "http://h:8/rec/", "-.pcap"},
        {"https://h/", "my call", "https://h/", "--my\\+call\\.pcap"},
        {"h:8/rec", nullptr, nullptr, nullptr},
        {"http://", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto r = Make(c.url, "secret", IPaddr::from_ipv4(198, 51, 100, 1), true, c.name);
        if (!c.expected) {
            EXPECT_TRUE(r->FileUrl().empty()) << c.url;
            continue;
        }
        std::regex form(std::string(c.expected) + CALL_HEX + "-020000000000-([0-9]+)" + c.tail);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r->FileUrl(), m, form)) << c.url << " -> " << r->FileUrl();
        // The captured digits are the time in seconds; five seconds of tolerance cover the clock
        // moving on between making the URL and this check.
        long at = std::stol(m[1]);
        EXPECT_LE(std::labs(at - long(time(nullptr))), 5);
        EXPECT_EQ(r->Path(), r->FileUrl().substr(r->FileUrl().find('/', r->FileUrl().find("//") + 2)));
    }
    // no identifier, or a channel other than audio: nothing to upload
    MediaRecording noId(mux.get(), tcp.get(), tls.get(), IPaddr::from_ipv4(1, 2, 3, 4), "http://h/r", nullptr, 0, &log,
                        true, nullptr, nullptr, nullptr);
    EXPECT_TRUE(noId.FileUrl().empty());
    MediaRecording video(mux.get(), tcp.get(), tls.get(), IPaddr::from_ipv4(1, 2, 3, 4), "http://h/r", CALL_ID, 1, &log,
                         true, nullptr, nullptr, nullptr);
    EXPECT_TRUE(video.FileUrl().empty());
}

// A call recorded and uploaded; tshark reads the file back: the SIP call with both SDPs, both RTP
// streams without loss, good IPv4 checksums, nothing malformed.
struct UploadCase {
    // A DTMF payload type of 0 means that no telephone-event attribute is expected, though the
    // number still appears in the media line. localMedia is the media line expected in the INVITE,
    // remoteMedia the one in its 200 answer.
    uint16_t coder, pt, localDtmf, remoteDtmf;
    bool ipv6;
    const char* localMedia;
    const char* remoteMedia;
    bool opusMap;
};
// Named by its coder and payload type: printed whole, its padding bytes would make ctest's name of the
// case differ from build to build.
void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << "coder " << c.coder << " pt " << c.pt << (c.ipv6 ? " IPv6" : "");
}

class MediaRecordingUpload : public MediaRecordingTest, public ::testing::WithParamInterface<UploadCase> {};

// The loop part ends with "close complete", so the file is whole before it is looked for. The
// server's own output then gives the file's name, and tshark's fields are sorted into SIP, SDP and
// RTP lists that are compared in full.
TEST_P(MediaRecordingUpload, UploadedCallReadsBackInTshark) {
    const UploadCase& c = GetParam();
    Sink sink(sinkDir.path);
    ASSERT_NE(sink.port, 0);
    const size_t pairs = 300;
    driver->Play([&] {
        driver->OnLoop([&] {
            IPaddr local = c.ipv6 ? IPaddr::from_str("2001:db8::1") : IPaddr::from_ipv4(198, 51, 100, 1);
            recording = Make(sink.Url(), "secret", local);
            recording->Start(IPaddr::from_ipv4(198, 51, 100, 2), c.coder, c.pt, c.localDtmf, c.remoteDtmf, &user);
        });
        ASSERT_TRUE(driver->Await([&] { return user.Has("started"); }));
        Feed(pairs, nullptr, uint8_t(c.pt));
        // Close does not cut the upload off: what is still buffered goes out first, as the
        // complete packet lists below show.
        driver->OnLoop([&] { recording->Close(); });
        ASSERT_TRUE(driver->Await([&] { return user.Has("close complete"); }));
    });
    // No "stopped" between the two: the upload neither failed nor fell behind.
    EXPECT_EQ(user.events, (std::vector<std::string>{"started", "close complete"}));
    // without credentials first, then with them after the challenge
    std::string request = sink.ReadLine();
    EXPECT_NE(request.find("REQUEST /calls/" + std::string(CALL_HEX) + "-020000000000-"), std::string::npos) << request;
    EXPECT_NE(request.find("chunked"), std::string::npos) << request;
    std::string put;
    // An empty line ends the search, so a server that never reports a stored file fails the
    // assertion below instead of looping forever. rfind with position 0 tests for a prefix.
    for (std::string l = sink.ReadLine(); !l.empty(); l = sink.ReadLine())
        if (l.rfind("PUT ", 0) == 0) {
            put = l;
            break;
        }
    ASSERT_EQ(put.rfind("PUT /calls/", 0), 0u) << put;
    // The prefix "PUT /calls/" is 11 characters long and the name runs to the next space: in "PUT
    // /calls/x.pcap 900" that space is at 17, so 17 - 11 = 6 characters are taken.
    std::string file = sinkDir.File(put.substr(11, put.find(' ', 11) - 11));

    // one pass of tshark, a line per frame
    std::vector<std::string> frames = lines(
        run("/usr/bin/tshark -r " + file +
            " -o ip.check_checksum:TRUE -d udp.port==16386,rtp -d udp.port==16388,rtp -T fields -E separator='|' "
            "-E aggregator=';' -e ip.checksum.status -e _ws.malformed -e sip.Method -e sip.Status-Code -e sip.CSeq "
            "-e sdp.owner -e sdp.media -e sdp.media_attr -e udp.srcport -e rtp.ssrc -e rtp.seq"));
    // Besides the RTP packets there are five SIP messages: INVITE, 200 and ACK open the call, BYE
    // and 200 end it. For 300 pairs that makes 605 frames.
    ASSERT_EQ(frames.size(), 2 * pairs + 5);
    std::vector<std::string> sip, owners, media, attributes, rtp;
    for (const std::string& f : frames) {
        std::vector<std::string> v;
        std::stringstream in(f);
        for (std::string x; std::getline(in, x, '|');) v.push_back(x);
        // getline yields nothing for an empty field at the end of the line, as in the SIP frames,
        // which have no RTP fields. Padding to the eleven requested fields keeps the indexes below
        // within the vector.
        v.resize(11);
        EXPECT_EQ(v[0], "1") << f; // good IPv4 checksum
        EXPECT_EQ(v[1], "") << f;  // nothing malformed
        // A request has a method and no status, an answer the reverse, so one of the first two
        // parts stays empty: ",200,372 INVITE".
        if (!v[2].empty() || !v[3].empty()) sip.push_back(v[2] + "," + v[3] + "," + v[4]);
        if (!v[5].empty()) owners.push_back(v[5]);
        if (!v[6].empty()) media.push_back(v[6]);
        if (!v[7].empty()) attributes.push_back(v[7]);
        if (!v[9].empty()) rtp.push_back(v[8] + "," + v[9] + "," + v[10]);
    }
    EXPECT_EQ(sip, (std::vector<std::string>{"INVITE,,372 INVITE", ",200,372 INVITE", "ACK,,372 ACK", "BYE,,13 BYE",
                                             ",200,13 BYE"}));
    EXPECT_EQ(media, (std::vector<std::string>{c.localMedia, c.remoteMedia}));
    std::string address = c.ipv6 ? "0.0.0.0" : "198.51.100.1";
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0], "- 1 1 IN IP4 " + address);
    EXPECT_EQ(owners[1], "- 1 1 IN IP4 198.51.100.2");
    std::string attributeText;
    for (const std::string& a : attributes) attributeText += a + "\n";
    // An expected attribute occurs twice, once in each SDP.
    EXPECT_EQ(count(attributeText, "rtpmap:" + std::to_string(c.pt) + " opus/48000/2"), c.opusMap ? 2u : 0u)
        << attributeText;
    EXPECT_EQ(count(attributeText, "telephone-event/8000"), c.localDtmf ? 2u : 0u) << attributeText;
    // every RTP packet of both directions, in order
    ASSERT_EQ(rtp.size(), 2 * pairs);
    size_t received = 0, sent = 0;
    for (const std::string& l : rtp) {
        // Each direction has its own counter, so the two may interleave freely, while a lost,
        // repeated or swapped packet fails at the first number that differs.
        if (l.rfind("16386,0x00001111,", 0) == 0)
            ASSERT_EQ(l, "16386,0x00001111," + std::to_string(received++));
        else
            ASSERT_EQ(l, "16388,0x00002222," + std::to_string(sent++));
    }
    EXPECT_EQ(received, pairs);
    EXPECT_EQ(sent, pairs);
}

// The first case has Opus with different DTMF types on the two sides; the second has a static
// payload type, no DTMF and an IPv6 local address.
INSTANTIATE_TEST_SUITE_P(Calls, MediaRecordingUpload,
                         ::testing::Values(UploadCase{26, 109, 101, 100, false, "audio 16386 RTP/AVP 109 101",
                                                      "audio 16388 RTP/AVP 109 100", true},
                                           UploadCase{1, 8, 0, 0, true, "audio 16386 RTP/AVP 8 0",
                                                      "audio 16388 RTP/AVP 8 0", false}));

// A recording that cannot upload keeps nothing. Before: it buffered the packets and, past the
// bound, reported the upload too slow.
TEST_F(MediaRecordingTest, InertRecordingKeepsNothing) {
    // Without a scheme the URL gives no file to upload to, as in FileUrlTable.
    recording = Make("recordings.example/calls");
    ASSERT_TRUE(recording->FileUrl().empty());
    recording->Start(IPaddr::from_ipv4(198, 51, 100, 2), 1, 8, 101, 101, &user);
    std::vector<uint8_t> p = Rtp(8, 1, 1);
    // 2000 packets of 172 bytes are 344000 bytes, well past the bound, so any buffering would
    // show.
    for (int i = 0; i < 1000; i++) {
        recording->RecordReceived(p.data(), p.size());
        recording->RecordSent(p.data(), p.size());
    }
    EXPECT_EQ(recording->Buffered(), 0u);
    EXPECT_FALSE(recording->Uploading());
    EXPECT_TRUE(user.events.empty());
    // Not even "close complete" is reported here, so an owner must not wait for it when there is
    // nothing to upload.
    recording->Close();
    EXPECT_TRUE(user.events.empty());
}

TEST_F(MediaRecordingTest, SlowServerReportedOnce) {
    Sink sink(sinkDir.path, "slow");
    ASSERT_NE(sink.port, 0);
    driver->Play([&] {
        driver->OnLoop([&] {
            recording = Make(sink.Url());
            recording->Start(IPaddr::from_ipv4(198, 51, 100, 2), 1, 8, 101, 101, &user);
        });
        ASSERT_TRUE(driver->Await([&] { return user.Has("started"); }));
        // The number of pairs is only an upper limit: Feed stops at the batch after which the
        // report is there.
        ASSERT_TRUE(Feed(200000, [&] { return user.Has("stopped HTTP_WRITING_TO_SLOW"); })) << "too slow";
        // More packets after the report, to show that it is not repeated.
        Feed(100);
        driver->OnLoop([&] {
            EXPECT_EQ(user.Count("stopped HTTP_WRITING_TO_SLOW"), 1u);
            EXPECT_GT(user.stopBuffered, RECORDING_MAX_BUFFERED);
            EXPECT_EQ(user.stopPacket, 172u);
            // A packet is still kept when the buffer is exactly at the bound, so it can exceed it
            // by one packet: 172 bytes and 16 + 42 around them, 230 in all.
            EXPECT_LE(recording->Buffered(), RECORDING_MAX_BUFFERED + 16 + 42 + 172);
        });
        // the upload would take minutes: the server goes away, and the recording closes
        sink.Stop();
        ASSERT_TRUE(driver->Await([&] { return user.Has("close complete"); }));
    });
    // The test never calls Close: the loss of the connection alone brings "close complete".
    EXPECT_EQ(user.events, (std::vector<std::string>{"started", "stopped HTTP_WRITING_TO_SLOW", "close complete"}));
}

TEST_F(MediaRecordingTest, WrongPasswordFails) {
    Sink sink(sinkDir.path);
    ASSERT_NE(sink.port, 0);
    driver->Play([&] {
        driver->OnLoop([&] {
            recording = Make(sink.Url(), "wrong");
            recording->Start(IPaddr::from_ipv4(198, 51, 100, 2), 1, 8, 101, 101, &user);
        });
        ASSERT_TRUE(driver->Await([&] { return user.Has("started"); }));
        Feed(300);
        driver->OnLoop([&] { recording->Close(); });
        ASSERT_TRUE(driver->Await([&] { return user.Has("close complete"); })) << "the upload ended";
    });
    // The failure does not replace "close complete", which still follows it, so an owner waiting
    // for the end gets it in this case too.
    EXPECT_EQ(user.events,
              (std::vector<std::string>{"started", "stopped HTTP_AUTHENTICATION_FAILED", "close complete"}));
}

TEST_F(MediaRecordingTest, CloseWhileConnectingUploadsNothing) {
    Sink sink(sinkDir.path);
    ASSERT_NE(sink.port, 0);
    driver->Play([&] {
        driver->OnLoop([&] {
            recording = Make(sink.Url());
            recording->Start(IPaddr::from_ipv4(198, 51, 100, 2), 1, 8, 101, 101, &user);
            // Start, one packet and Close run in a single loop function, so the loop cannot handle
            // the finished connection in between and the close really meets this state.
            EXPECT_EQ(recording->State(), RECORDING_CONNECTING);
            std::vector<uint8_t> p = Rtp(8, 1, 1);
            recording->RecordReceived(p.data(), p.size());
            recording->Close();
        });
        ASSERT_TRUE(driver->Await([&] { return user.Has("close complete"); }));
    });
    // "started" is reported although no request goes out, so it does not prove that an upload took
    // place.
    EXPECT_EQ(user.events, (std::vector<std::string>{"started", "close complete"}));
    recording.reset();
    // Stopped first, so that the list read next is the server's complete output.
    sink.Stop();
    for (const std::string& l : sink.AllLines()) EXPECT_EQ(l.rfind("REQUEST", 0), std::string::npos) << l;
}

// While the connection is being made nothing is sent: the buffer reaches its bound. A packet
// arriving with 100000 bytes waiting is kept, with more it is dropped; only a received one is reported.
TEST_F(MediaRecordingTest, BufferBoundAndSwitch) {
    Sink sink(sinkDir.path);
    ASSERT_NE(sink.port, 0);
    driver->Play([&] {
        driver->OnLoop([&] {
            // Made with the switch off: Start alone must not begin an upload here, Recording(true)
            // does. Everything up to Close runs in one loop function, so the buffer changes only
            // through the calls made here.
            recording = Make(sink.Url(), "secret", IPaddr::from_ipv4(198, 51, 100, 1), false);
            recording->Start(IPaddr::from_ipv4(198, 51, 100, 2), 1, 8, 101, 101, &user);
            EXPECT_FALSE(recording->Uploading());
            recording->Recording(true);
            EXPECT_TRUE(recording->Uploading());
            std::vector<uint8_t> p = Rtp(8, 1, 1, 1000);
            // Each packet takes 58 + 1012 = 1070 bytes. The loop stops while the buffer is still
            // below the bound, with at most 1070 bytes left.
            while (recording->Buffered() + 58 + p.size() < RECORDING_MAX_BUFFERED)
                recording->RecordReceived(p.data(), p.size());
            size_t rest = RECORDING_MAX_BUFFERED - recording->Buffered();
            // The filling packet needs at least its 58 bytes of framing and its RTP header.
            ASSERT_GE(rest, 58u + 12u);
            // Sized to land exactly on the bound: with 500 bytes left the payload is 430, the
            // packet 442, and 442 + 58 = 500.
            std::vector<uint8_t> exact = Rtp(8, 2, 1, rest - 58 - 12);
            recording->RecordReceived(exact.data(), exact.size());
            EXPECT_EQ(recording->Buffered(), RECORDING_MAX_BUFFERED);
            recording->RecordSent(p.data(), p.size()); // at the bound: kept
            size_t over = recording->Buffered();
            EXPECT_EQ(over, RECORDING_MAX_BUFFERED + 58 + p.size());
            recording->RecordSent(p.data(), p.size()); // dropped without a word
            EXPECT_EQ(user.Count("stopped HTTP_WRITING_TO_SLOW"), 0u);
            // Both received packets are dropped as well, but the first one brings the report and
            // the second adds none.
            recording->RecordReceived(p.data(), p.size());
            recording->RecordReceived(p.data(), p.size());
            EXPECT_EQ(recording->Buffered(), over);
            EXPECT_EQ(user.Count("stopped HTTP_WRITING_TO_SLOW"), 1u);
            // Switching off is reported as a stop without a reason, the "stopped (null)" in the
            // list below.
            recording->Recording(false);
            recording->Close();
        });
        ASSERT_TRUE(driver->Await([&] { return user.Has("close complete"); }));
    });
    EXPECT_EQ(user.events, (std::vector<std::string>{"started", "stopped HTTP_WRITING_TO_SLOW", "stopped (null)",
                                                     "started", "close complete"}));
}

// Switched on before its start (the channel's call connected later) a recording waits for the start,
// whose user then hears of the upload's end. Before: it uploaded at once, and its end reached nobody,
// so a channel waiting for it never went.
TEST_F(MediaRecordingTest, SwitchedOnBeforeItsStartUploadsOnlyFromTheStart) {
    Sink sink(sinkDir.path);
    ASSERT_NE(sink.port, 0);
    driver->Play([&] {
        driver->OnLoop([&] {
            recording = Make(sink.Url(), "secret", IPaddr::from_ipv4(198, 51, 100, 1), false);
            recording->Recording(true);
            // The switch is remembered but has no effect yet; the Start that follows acts on it.
            EXPECT_FALSE(recording->Uploading());
            recording->Start(IPaddr::from_ipv4(198, 51, 100, 2), 1, 8, 101, 101, &user);
            EXPECT_TRUE(recording->Uploading());
        });
        ASSERT_TRUE(driver->Await([&] { return user.Has("started"); }));
        Feed(50);
        driver->OnLoop([&] { recording->Close(); });
        ASSERT_TRUE(driver->Await([&] { return user.Has("close complete"); }));
    });
    // A single "started", although the recording was both switched on and started.
    EXPECT_EQ(user.events, (std::vector<std::string>{"started", "close complete"}));
}

// A server that answers 401 as soon as the request's header is in (the body still coming): the
// recording goes on and, once the body is complete, repeats the request with its credentials; the
// file arrives whole.
TEST_F(MediaRecordingTest, EarlyUnauthorizedAnswerStillUploads) {
    Sink sink(sinkDir.path, "early");
    ASSERT_NE(sink.port, 0);
    driver->Play([&] {
        driver->OnLoop([&] {
            recording = Make(sink.Url());
            recording->Start(IPaddr::from_ipv4(198, 51, 100, 2), 1, 8, 101, 101, &user);
        });
        ASSERT_TRUE(driver->Await([&] { return user.Has("started"); }));
        Feed(300);
        driver->OnLoop([&] { recording->Close(); });
        ASSERT_TRUE(driver->Await([&] { return user.Has("close complete"); })) << "the upload ended";
    });
    EXPECT_EQ(user.events, (std::vector<std::string>{"started", "close complete"}));
    sink.Stop();
    std::vector<std::string> said = sink.AllLines();
    // Five lines for two rounds: the refusal comes second, the line about the dropped body third,
    // and the stored file last.
    ASSERT_EQ(said.size(), 5u);
    EXPECT_EQ(said[1].rfind("UNAUTHORIZED ", 0), 0u) << said[1];
    EXPECT_EQ(said[4].rfind("PUT ", 0), 0u) << said[4];
    // the dropped body and the stored one are the same bytes
    EXPECT_EQ(said[2].substr(said[2].rfind(' ')), said[4].substr(said[4].rfind(' ')));
}

} // namespace media_recording_test

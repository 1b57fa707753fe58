// The least media service: its sessions bind a UDP port of their range and describe it as host
// candidates with fresh ICE credentials and the provider's certificate fingerprint; the close frees
// the port. And the silent "signaling" audio device manager.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "client/audio/silent_audio.h"
#include "client/core/iomux.h"
#include "client/media/app_client_media.h"
#include "client/service/ssl.h"
#include "tests/support/loop_driver.h"
#include "tests/support/recording_select_user.h"

namespace {

// A UDP port taken by the test, so that sessions must pass it over.
int hold_port(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Probes by binding and closing at once, so the answer holds only for that moment. A failure to
// create the socket also reads as not free.
bool port_free(uint16_t port) {
    int fd = hold_port(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Keeps the last local description and counts the callbacks instead of setting flags, so a test
// can tell no completion from exactly one.
class User : public UMedia {
public:
    void MediaInitializeComplete(IMedia*, const MediaConfig& local) override {
        config = local;
        completed++;
    }
    void MediaEventReceived(IMedia*, int, std::unique_ptr<MediaEventRecord>) override {}
    void MediaCloseComplete(IMedia*) override { closed++; }
    MediaConfig config;
    int completed = 0;
    int closed = 0;
};

class LocalMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        // The driver was built on the raw pointer from mux, so it has to go before the mux it
        // points to.
        driver.reset();
        mux.reset();
    }
    // The tests create, initialise, close and destroy their sessions only inside this call, which
    // keeps that work on the loop. Code placed after it checks the outcome.
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred)); }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
};

// A free range of three ports far from the ones other tests use.
uint16_t free_range() {
    // Steps by three so that the blocks tried never overlap: 47100 to 47102, then 47103 to 47105,
    // up to a last block starting at 47898. Zero means no block was wholly free, and callers must
    // assert against it.
    for (uint16_t first = 47100; first < 47900; first += 3)
        if (port_free(first) && port_free(first + 1) && port_free(first + 2)) return first;
    return 0;
}

// "sha-256 " and the SHA-256 of the certificate's DER form in upper-case hex pairs, by OpenSSL.
std::string openssl_fingerprint(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
    // Text without a readable certificate gives an empty string, which the caller's length check
    // then catches.
    if (!x) return "";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    X509_digest(x.get(), EVP_sha256(), md, &n);
    std::string text = "sha-256 ";
    // Room for the longest piece, a colon and two hex digits such as ":0A", plus the terminating
    // zero.
    char pair[4];
    for (unsigned i = 0; i < n; i++) {
        // The colon goes before each pair except the first, so bytes 0A FF become "0A:FF" with
        // none trailing.
        std::snprintf(pair, sizeof(pair), i ? ":%02X" : "%02X", md[i]);
        text += pair;
    }
    return text;
}

// Taking an rvalue lets a test pass a temporary, which lives until the call's full expression
// ends. The fingerprint is returned by value and so outlives it. The cast is unchecked and needs
// the provider to really be a LocalMediaProvider.
std::string fingerprint_of(AppClientMedia&& media) {
    return static_cast<LocalMediaProvider*>(media.MediaProvider())->Fingerprint();
}

// The kept local certificate serves the media sessions; without one, or with one that cannot be
// read, a new one is made.
TEST(AppClientMediaTest, TheGivenCertificateIsUsedElseANewOne) {
    size_t length = 0;
    std::unique_ptr<uint8_t[]> made = GetSSLProvider()->CreateCertificate(nullptr, &length, 0);
    ASSERT_TRUE(made);
    // Built with the reported length, so nothing depends on the buffer ending in a zero byte.
    const std::string kept(reinterpret_cast<const char*>(made.get()), length);
    const std::string expected = openssl_fingerprint(kept);
    // The prefix takes 8 characters; 32 digest bytes take two digits each with 31 colons between
    // them, 95 more, so 103 in all.
    ASSERT_EQ(expected.size(), 8u + 32 * 3 - 1);
    EXPECT_EQ(fingerprint_of(AppClientMedia(nullptr, kept)), expected);

    const std::regex form("sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}");
    // The two fallback cases: no certificate at all, and text that has a PEM header but no valid
    // body.
    for (const std::string& given : {std::string(), std::string("-----BEGIN CERTIFICATE-----\nnot one\n")}) {
        const std::string fresh = fingerprint_of(AppClientMedia(nullptr, given));
        EXPECT_TRUE(std::regex_match(fresh, form)) << fresh;
        EXPECT_NE(fresh, expected);
    }
}

TEST_F(LocalMediaTest, SessionsBindTheirRangeAndDescribeTheirCandidates) {
    AppClientMedia media(nullptr);
    uint16_t first = free_range();
    ASSERT_NE(first, 0);
    // Occupies the lowest port of the range, leaving exactly two for the two sessions, so the
    // ports they get are predictable.
    int held = hold_port(first);
    ASSERT_GE(held, 0);
    // Users and media are declared before the sessions, so they are destroyed after them even when
    // an assertion leaves the test early.
    User a, b;
    std::unique_ptr<IMedia> one, two;
    driver->Play([&] {
        OnLoop([&] {
            one.reset(media.MediaProvider()->CreateMedia(mux.get(), &a, nullptr, 1));
            two.reset(media.MediaProvider()->CreateMedia(mux.get(), &b, nullptr, 1));
            MediaInitParameters p;
            p.portMin = first;
            // The upper bound is inclusive: with first at 47100 the range is 47100 to 47102, and
            // the second session gets 47102.
            p.portMax = static_cast<uint16_t>(first + 2);
            p.iceGatheringOnly = true;
            one->Initialize(p);
            two->Initialize(p);
            EXPECT_EQ(a.completed, 0) << "the description comes from the loop";
            EXPECT_EQ(static_cast<LocalMedia*>(one.get())->Port(), first + 1) << "a taken port is passed over";
            EXPECT_EQ(static_cast<LocalMedia*>(two.get())->Port(), first + 2);
        });
        EXPECT_FALSE(port_free(static_cast<uint16_t>(first + 1))) << "bound while the session lives";
        ASSERT_TRUE(Await([&] { return a.completed == 1 && b.completed == 1; }));
        OnLoop([&] {
            // Without this check an empty list would let the loop below pass without testing
            // anything.
            ASSERT_FALSE(a.config.ice->candidates.empty());
            for (const IceCandidate& c : a.config.ice->candidates) {
                EXPECT_EQ(c.type, ICE_CANDIDATE_HOST);
                EXPECT_EQ(c.rtpPort, first + 1);
                // The standard ICE priority of a host candidate: 126 * 2^24 + 65535 * 2^8 + (256 -
                // component). Component 1, RTP, ends in 255 and gives 2130706431; component 2,
                // RTCP, is one lower.
                EXPECT_EQ(c.rtpPriority, 2130706431u);
                EXPECT_EQ(c.rtcpPriority, 2130706430u);
                in_addr parsed;
                EXPECT_EQ(inet_pton(AF_INET, c.address.c_str(), &parsed), 1) << c.address;
            }
            // ICE requires at least 4 characters for the user fragment and 22 for the password.
            EXPECT_GE(a.config.ice->userFragment.size(), 4u);
            EXPECT_GE(a.config.ice->password.size(), 22u);
            EXPECT_NE(a.config.ice->userFragment, b.config.ice->userFragment) << "fresh credentials per session";
            EXPECT_NE(a.config.ice->password, b.config.ice->password);
            EXPECT_TRUE(
                std::regex_match(a.config.ice->fingerprint, std::regex("sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}")))
                << a.config.ice->fingerprint;
            EXPECT_EQ(a.config.ice->fingerprint, b.config.ice->fingerprint) << "one certificate for the provider";
            one->Close();
            two->Close();
        });
        // Checked before waiting for the close callbacks, so the port must be released by Close
        // itself and not only when completion is reported.
        EXPECT_TRUE(port_free(static_cast<uint16_t>(first + 1))) << "the close frees the port";
        ASSERT_TRUE(Await([&] { return a.closed == 1 && b.closed == 1; }));
        // The sessions are destroyed only after both have reported their close, and on the loop
        // like the rest of their work.
        OnLoop([&] {
            one.reset();
            two.reset();
        });
    });
    close(held);
}

TEST_F(LocalMediaTest, NoHostCandidatesWhenAskedOrWithoutAPort) {
    AppClientMedia media(nullptr);
    uint16_t first = free_range();
    ASSERT_NE(first, 0);
    // Takes the only port that the second session will be offered, so its bind has nowhere to go.
    int held = hold_port(static_cast<uint16_t>(first + 1));
    User a, b;
    std::unique_ptr<IMedia> one, two;
    driver->Play([&] {
        OnLoop([&] {
            one.reset(media.MediaProvider()->CreateMedia(mux.get(), &a, nullptr, 1));
            MediaInitParameters p;
            // Equal bounds make a range of one port. The first session can bind it but is told to
            // offer no host candidates, while the second may offer them but gets no port.
            p.portMin = p.portMax = first;
            p.iceNoHost = true;
            one->Initialize(p);
            two.reset(media.MediaProvider()->CreateMedia(mux.get(), &b, nullptr, 1));
            p.portMin = p.portMax = static_cast<uint16_t>(first + 1);
            // The same parameters serve both sessions, so the flag must be cleared or the second
            // list would be empty for the wrong reason.
            p.iceNoHost = false;
            two->Initialize(p);
        });
        ASSERT_TRUE(Await([&] { return a.completed == 1 && b.completed == 1; }));
        OnLoop([&] {
            EXPECT_TRUE(a.config.ice->candidates.empty());
            EXPECT_EQ(a.config.port, first) << "the port is bound all the same";
            EXPECT_TRUE(b.config.ice->candidates.empty()) << "a range without a free port still completes";
            one->Close();
            two->Close();
        });
        ASSERT_TRUE(Await([&] { return a.closed == 1 && b.closed == 1; }));
        OnLoop([&] {
            one.reset();
            two.reset();
        });
    });
    close(held);
}

// Records each announced device as one string of id, type and an optional selected mark, so a
// single comparison checks all three.
class Selector : public UDeviceIo {
public:
    void MediaIoDeviceAdded(IDeviceIo*, void*, const char* id, uint32_t type, uint32_t, const char*,
                            bool selected) override {
        added.push_back(std::string(id) + "/" + std::to_string(type) + (selected ? "/selected" : ""));
    }
    void MediaIoDeviceRemoved(IDeviceIo*, void*, const char*) override {}
    void MediaIoQueryDevicesResult(IDeviceIo*, void*) override { results++; }
    std::vector<std::string> added;
    int results = 0;
};

TEST(SilentAudio, SelectionUsersHearChoicesMovesAndListChanges) {
    SilentAudioIo audio(nullptr);
    RecordingSelectUser selector;
    audio.AddSelectUser(&selector);
    audio.QueryDevices(nullptr);
    audio.SelectDevice("hw-1", SilentAudioIo::DEVICE);
    // An unknown device name is ignored: the expected lines hold a single selection, the one made
    // with the real device.
    audio.SelectDevice("hw-1", "no such device");
    audio.ChangeDevice("hw-1", SilentAudioIo::DEVICE);
    EXPECT_EQ(selector.lines,
              (std::vector<std::string>{"AudioDeviceList", "SelectAudioDevice hw-1 Handsfree | Handsfree 3",
                                        "ChangeAudioDevice hw-1 Handsfree | Handsfree 3"}));
    audio.RemoveSelectUser(&selector);
    audio.QueryDevices(nullptr);
    // Still three lines, as a removed user hears nothing of the second query.
    EXPECT_EQ(selector.lines.size(), 3u);
}

TEST(SilentAudio, OneHandsFreeDevice) {
    SilentAudioIo audio(nullptr);
    Selector s;
    audio.AddDeviceUser(&s);
    audio.QueryDevices(nullptr);
    EXPECT_EQ(s.added, std::vector<std::string>{"Handsfree | Handsfree/3/selected"});
    EXPECT_EQ(s.results, 1);
    EXPECT_EQ(audio.GetDeviceIoType("Handsfree | Handsfree"), AUDIO_DEVICE_HANDSFREE);
    EXPECT_EQ(audio.GetDeviceIoType("other"), 0);
    EXPECT_EQ(audio.DeviceCapabilities("Handsfree | Handsfree"), 0u) << "no hook device";
    audio.StartDevice(&s, &s, "Handsfree | Handsfree", 2);
    // Starting an unknown device has no effect, so the count stays at one and a single stop brings
    // it back to zero.
    audio.StartDevice(&s, &s, "other", 2);
    EXPECT_EQ(audio.Started(), 1u);
    audio.StopDevice(&s, "Handsfree | Handsfree");
    EXPECT_EQ(audio.Started(), 0u);
    audio.RemoveDeviceUser(&s);
    audio.QueryDevices(nullptr);
    // The count stays at one because the query after the removal no longer reaches this user.
    EXPECT_EQ(s.results, 1);
}

} // namespace

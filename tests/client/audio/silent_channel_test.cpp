// The silent audio manager gives a call an audio channel that, while started, encodes silence every
// 20 ms and sends its coder's packets through its user; its hook-device answers; and its frames
// through a least media session to another one on the loopback.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <memory>
#include <string>
#include <vector>

#include "client/audio/silent_audio.h"
#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/test_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The channel's user: records the frames, or hands them to a media session.
class ChannelUser : public UMediaIoChannel {
public:
    // The payload is copied into the vector, so a frame can still be compared after the callback
    // that brought it has returned.
    struct Frame {
        Bytes payload;
        uint32_t timestamp;
        int kind;
    };
    void MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, int kind) override {
        frames.push_back({Bytes(payload, payload + length), timestamp, kind});
        // The frame is recorded before it goes to the session, so frames holds what the channel
        // sent whether or not the session delivers it. The session gets the payload and timestamp
        // unchanged; kind is only recorded.
        if (media) media->RtpSend(payload, length, timestamp, value, false);
    }
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel* channel) override { closed.push_back(channel); }

    IMedia* media = nullptr;
    std::vector<Frame> frames;
    std::vector<IMediaIoChannel*> closed;
};

class HookUser : public UHookDevice {
public:
    // The message is put before the id, with one space between, so one string comparison checks
    // both.
    void HookDeviceMsg(const char* id, const char* msg) override { answers.push_back(std::string(msg) + " " + id); }
    void HookKeyReceived(IAudioIo*, const char*, uint8_t) override {}
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}
    std::vector<std::string> answers;
};

class SilentChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        // 20 to 80 ms frames run ten times faster
        clock = std::make_unique<TestClock>(mux.get(), 10, 10, 100);
        audio = std::make_unique<SilentAudioIo>(mux.get());
    }
    // The reverse of SetUp: the manager, clock and driver were each built with the raw mux
    // pointer, so the mux must go last.
    void TearDown() override {
        audio.reset();
        clock.reset();
        driver.reset();
        mux.reset();
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred)); }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<SilentAudioIo> audio;
};

// What libopus makes of frames of silence (VOIP, complexity 5, 16 kHz), as the channel asks.
std::vector<Bytes> OpusSilence(unsigned frameMs, int packets) {
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, nullptr);
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
    // 16 samples per ms at 16 kHz: 20 ms are 320 zero samples, 60 ms are 960.
    std::vector<int16_t> pcm(16 * frameMs, 0);
    std::vector<Bytes> out;
    // One encoder makes the whole run, because Opus carries state from packet to packet: a new
    // encoder for each would only repeat the first packet of a stream.
    for (int i = 0; i < packets; i++) {
        uint8_t bytes[2048];
        int n = opus_encode(encoder, pcm.data(), static_cast<int>(pcm.size()), bytes, sizeof(bytes));
        out.emplace_back(bytes, bytes + n);
    }
    opus_encoder_destroy(encoder);
    return out;
}

TEST_F(SilentChannelTest, PacketsOfSilenceAtTheirFrameTimeWhileStarted) {
    struct Case {
        const char* name;
        uint32_t coder;
        // The packet time asked for, which need not be the one used: 35 ms is expected to give 30
        // ms packets, and 100 ms with Opus 60 ms ones.
        unsigned askedMs;
        std::vector<Bytes> packets; // the first ones, in order
        // G.711 counts 8 ticks per ms, so 20 ms are 160 and 30 ms are 240, also the payload's size
        // at one byte per sample. RTP counts Opus at 48 kHz whatever rate is encoded: 20 ms are
        // 960 ticks, 60 ms are 2880.
        uint32_t ticks;             // RTP timestamp step
    };
    // 0xD5 and 0xFF are the A-law and u-law codes of a zero sample, so a silent G.711 packet is
    // that one byte repeated.
    const std::vector<Case> cases = {
        {"G.711 A-law", MEDIA_CODER_G711A, 20, std::vector<Bytes>(5, Bytes(160, 0xD5)), 160},
        {"G.711 u-law", MEDIA_CODER_G711U, 20, std::vector<Bytes>(5, Bytes(160, 0xFF)), 160},
        {"G.711 u-law 30 ms", MEDIA_CODER_G711U, 35, std::vector<Bytes>(5, Bytes(240, 0xFF)), 240},
        {"Opus", MEDIA_CODER_OPUS_WB, 20, OpusSilence(20, 5), 960},
        {"Opus 60 ms", MEDIA_CODER_OPUS_WB, 100, OpusSilence(60, 5), 2880},
    };
    driver->Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Declared before the channel, which is given its address, so that it is destroyed
            // after the channel even when a failed ASSERT leaves the loop early.
            ChannelUser user;
            std::unique_ptr<IAudioIoChannel> channel;
            OnLoop([&] {
                // Drops the delays recorded so far, so the check after Stop sees those of this
                // case alone.
                clock->Clear();
                channel = audio->CreateChannel(&user);
                ASSERT_TRUE(channel);
                audio->SetChannelCoder(channel.get(), c.coder, false, c.askedMs);
                channel->Start();
                channel->Start(); // once started, a second start changes nothing
                EXPECT_TRUE(user.frames.empty()) << "the first packet after one frame time at least";
            });
            ASSERT_TRUE(Await([&] { return user.frames.size() >= 5; }));
            // More than five packets may have come by now. The payloads are compared for the first
            // five only, but the kind and timestamp of each: with 960 ticks a packet they must run
            // 0, 960, 1920 and so on.
            OnLoop([&] {
                channel->Stop();
                for (size_t i = 0; i < user.frames.size(); i++) {
                    if (i < c.packets.size()) {
                        EXPECT_EQ(user.frames[i].payload, c.packets[i]) << "packet " << i;
                    }
                    EXPECT_EQ(user.frames[i].kind, MEDIA_TYPE_AUDIO);
                    EXPECT_EQ(user.frames[i].timestamp, i * c.ticks) << "from 0 after the channel started";
                }
                // the frames run every 20 ms, whatever the packet time
                std::vector<unsigned> delays = clock->DelaysWithin(10, 100);
                // At least one 20 ms delay belongs to each packet, and a longer packet needs
                // several: three for 60 ms. The delays may therefore outnumber the packets.
                ASSERT_GE(delays.size(), user.frames.size());
                EXPECT_EQ(delays, std::vector<unsigned>(delays.size(), 20u));
                // Emptied after Stop, so that a delay found in the later check can only have been
                // started by a stopped channel.
                clock->Clear();
            });
            size_t sent = 0;
            OnLoop([&] { sent = user.frames.size(); });
            // a stopped channel starts no timer and sends nothing more: the loop keeps running meanwhile
            for (int i = 0; i < 5; i++) OnLoop([] {});
            OnLoop([&] {
                EXPECT_EQ(user.frames.size(), sent);
                EXPECT_TRUE(clock->DelaysWithin(10, 100).empty());
                channel.reset();
            });
        }
    });
}

TEST_F(SilentChannelTest, EveryCoderSendsExceptThoseWithoutFramingAndCloseCompletesFromTheLoop) {
    ChannelUser g729User, g722User, noneUser;
    std::unique_ptr<IAudioIoChannel> g729, g722, none, foreign;
    driver->Play([&] {
        OnLoop([&] {
            g729 = audio->CreateChannel(&g729User);
            audio->SetChannelCoder(g729.get(), MEDIA_CODER_G729, false, 20);
            g722 = audio->CreateChannel(&g722User);
            audio->SetChannelCoder(g722.get(), MEDIA_CODER_G722, false, 20);
            // comfort noise has no framing: the channel runs without a coder
            none = audio->CreateChannel(&noneUser);
            audio->SetChannelCoder(none.get(), MEDIA_CODER_CN, false, 20);
            for (auto* c : {g729.get(), g722.get(), none.get()}) c->Start();
        });
        // The channel without a coder was started in the same block as these two, so it has had as
        // long to send by the time both have four packets. That gives the check that it sent
        // nothing its weight.
        ASSERT_TRUE(Await([&] { return g729User.frames.size() >= 4 && g722User.frames.size() >= 4; }));
        OnLoop([&] {
            EXPECT_EQ(g729User.frames[0].payload.size(), 20u) << "two G.729 frames";
            // G.722 runs at 64 kbit/s, 8 bytes per ms, hence 160 for 20 ms.
            EXPECT_EQ(g722User.frames[0].payload.size(), 160u) << "20 ms of G.722";
            EXPECT_TRUE(noneUser.frames.empty());
            // a coder for a channel of another manager is not taken
            SilentAudioIo other(mux.get());
            foreign = other.CreateChannel(&g729User);
            audio->SetChannelCoder(foreign.get(), MEDIA_CODER_G711A, false, 20);
            EXPECT_EQ(static_cast<AudioIoChannel*>(foreign.get())->Coder(), 0u);
            g729->Close();
            g729->Close();
            // Checked in the same block as Close, before the loop can go on and deliver the
            // completion.
            EXPECT_TRUE(g729User.closed.empty()) << "the close completes from the loop";
        });
        ASSERT_TRUE(Await([&] { return !g729User.closed.empty(); }));
        OnLoop([&] {
            // The list must hold exactly one entry: the second Close may not have added a
            // completion of its own.
            EXPECT_EQ(g729User.closed, std::vector<IMediaIoChannel*>{g729.get()});
            g729->Start(); // a closed channel stays closed
            EXPECT_FALSE(static_cast<AudioIoChannel*>(g729.get())->Started());
            g729.reset();
            g722.reset(); // a started channel may go at once
            none.reset();
            foreign.reset(); // outlives its manager
        });
    });
}

TEST_F(SilentChannelTest, NoHookDeviceHere) {
    HookUser hook;
    driver->Play([&] {
        OnLoop([&] {
            audio->AddHookUser(&hook);
            audio->AcquireHookDevice(SilentAudioIo::DEVICE);
            EXPECT_TRUE(hook.answers.empty()) << "the answer comes from the loop";
        });
        ASSERT_TRUE(Await([&] { return hook.answers.size() == 1; }));
        OnLoop([&] {
            EXPECT_EQ(hook.answers[0], std::string("HookDeviceNotFound ") + SilentAudioIo::DEVICE);
            audio->Mute(true, false);
            EXPECT_EQ(audio->Muted(), std::make_pair(true, false));
            // The hook user is a local of this test, while the manager lives until TearDown, so it
            // is taken off the manager before it goes out of scope.
            audio->RemoveHookUser(&hook);
        });
    });
}

// The receiving session's user.
class Receiver : public UMedia {
public:
    void MediaInitializeComplete(IMedia*, const MediaConfig& local) override { config = local; }
    // A null error means the session is connected.
    void MediaConnectResult(IMedia*, const char* error) override { connected = !error; }
    void MediaRtpRecvResult(IMedia*, const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore,
                            bool) override {
        payloads.emplace_back(payload, payload + length);
        timestamps.push_back(timestamp);
        losses += lostBefore;
    }
    void MediaEventReceived(IMedia*, int, std::unique_ptr<MediaEventRecord>) override {}
    void MediaCloseComplete(IMedia*) override { closed = true; }
    uint32_t AvailableAudioCoder(int) override { return MEDIA_CODER_G711U; }
    int AvailableAudioCoders() override { return 1; }
    // Empty until initialization completes, so it also serves as the sign that the session is
    // ready to be connected.
    std::optional<MediaConfig> config;
    bool connected = false;
    bool closed = false;
    std::vector<Bytes> payloads;
    std::vector<uint32_t> timestamps;
    int losses = 0;
};

// (on a test link in a namespace of the test's own; media never use the loopback)
TEST_F(SilentChannelTest, SilenceReachesAnotherSessionOverTheLoopback) {
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    MediaProvider provider;
    Receiver alice, bob;
    ChannelUser user;
    std::unique_ptr<IMedia> a, b;
    std::unique_ptr<IAudioIoChannel> channel;
    const std::vector<CodecAssignments> table = {{MEDIA_CODER_G711U, 0}};
    driver->Play([&] {
        OnLoop([&] {
            a.reset(provider.CreateMedia(mux.get(), &alice, nullptr, 0));
            b.reset(provider.CreateMedia(mux.get(), &bob, nullptr, 0));
            MediaInitParameters p;
            p.portMin = 1024;
            p.portMax = 65535;
            p.assignments = &table;
            a->Initialize(p);
            b->Initialize(p);
        });
        ASSERT_TRUE(Await([&] { return alice.config && bob.config; }));
        OnLoop([&] {
            // Builds a candidate list with the test link's address and the session's own port, to
            // replace the candidates in a copy of its configuration. Each side is then connected
            // with the other's copy: a gets bob's configuration with b's port.
            auto loopback = [](IMedia* media) {
                IceCandidate c;
                c.address = MediaNetNs::ADDRESS;
                c.rtpPort = static_cast<Media*>(media)->Port();
                return std::vector<IceCandidate>{c};
            };
            auto toBob = std::make_unique<MediaConfig>(*bob.config);
            toBob->ice->candidates = loopback(b.get());
            auto toAlice = std::make_unique<MediaConfig>(*alice.config);
            toAlice->ice->candidates = loopback(a.get());
            a->Connect(std::move(toBob), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            b->Connect(std::move(toAlice), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        // Both ends must be up before the channel starts, since the checks below match packets by
        // index from the very first one and allow no loss.
        ASSERT_TRUE(Await([&] { return alice.connected && bob.connected; }));
        OnLoop([&] {
            // Set before Start: a frame recorded but not handed to the session would shift the
            // frames against what bob receives.
            user.media = a.get();
            channel = audio->CreateChannel(&user);
            audio->SetChannelCoder(channel.get(), MEDIA_CODER_G711U, false, 20);
            channel->Start();
        });
        ASSERT_TRUE(Await([&] { return bob.payloads.size() >= 5; }));
        OnLoop([&] {
            channel->Stop();
            channel.reset();
            // Runs over what bob received, not what was sent, as the last packets may still be
            // under way when the channel stops.
            for (size_t i = 0; i < bob.payloads.size(); i++) {
                EXPECT_EQ(bob.payloads[i], Bytes(160, 0xFF));
                EXPECT_EQ(bob.timestamps[i], user.frames[i].timestamp);
            }
            EXPECT_EQ(bob.losses, 0);
            // The channel is gone by now, so nothing more is sent through user.media into a
            // closing session.
            a->Close();
            b->Close();
        });
        // The sessions are destroyed only after both have reported their close.
        ASSERT_TRUE(Await([&] { return alice.closed && bob.closed; }));
        OnLoop([&] {
            a.reset();
            b.reset();
        });
    });
}

} // namespace

// The channel's timers and its receive supervision: the 10-second loss check, the one-second lost
// window and the no-media check at the end of a call. The loop is never run: each timer's start is
// seen on the test clock and its expiry is played by hand, so every tick is exact.

#include "client/media/media_supervision.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/media/media.h"
#include "tests/support/test_clock.h"

namespace {

class QuietLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "supervision"; }
};

struct Event {
    uint32_t code;
    std::string text;
};

struct Bench {
    explicit Bench(int mediaType = MEDIA_TYPE_AUDIO)
        : mux(IIoMux::Create(0)), clock(mux.get(), 1, 1), timers(mux.get()),
          supervision(timers, &log, mediaType, [this](uint32_t code, const std::string& text) {
              events.push_back({code, text});
          }) {}

    // What the loop does when the timer's time has come.
    void Expire(ChannelTimer which) {
        ITimer& t = timers[which];
        ASSERT_TRUE(t.IsRunning());
        t.Cancel();
        timers.TimerOnTimeout(&t);
    }
    void Packets(unsigned n) {
        for (unsigned i = 0; i < n; i++) supervision.Received();
    }
    // One second of the window: the current slot gets its packets, then the timer expires.
    void Second(uint32_t lost, unsigned received) {
        Packets(received);
        if (lost) supervision.Gap(lost);
        Expire(ChannelTimer::LostWindow);
    }

    QuietLog log;
    std::unique_ptr<IIoMux> mux;
    TestClock clock;
    MediaChannelTimers timers;
    MediaSupervision supervision;
    std::vector<Event> events;
};

TEST(MediaSupervision, TenSecondLossCheck) {
    struct Case {
        unsigned losses, packets;
        const char* text; // nullptr: nothing reported
    } cases[] = {
        {10, 299, "Excessive loss of Data (3%/10s)"},
        {10, 300, nullptr},
        {1, 0, "Excessive loss of Data (100%/10s)"},
        // 256 losses: an 8-bit counter that wrapped would read 0 and let 7000 packets pass
        {256, 7000, "Excessive loss of Data (3%/10s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.losses) + " in " + std::to_string(c.packets));
        Bench b;
        for (unsigned i = 0; i < c.losses; i++) b.supervision.Gap(1);
        b.Packets(c.packets);
        EXPECT_EQ(b.clock.Delays(&b.timers[ChannelTimer::LossCheck]), std::vector<unsigned>{10000});
        b.Expire(ChannelTimer::LossCheck);
        b.Expire(ChannelTimer::LostWindow); // the window's hold-off: nothing from it
        if (c.text) {
            ASSERT_EQ(b.events.size(), 1u);
            EXPECT_EQ(b.events[0].code, MEDIA_CODE_LOSS);
            EXPECT_EQ(b.events[0].text, c.text);
        } else {
            EXPECT_TRUE(b.events.empty());
            EXPECT_EQ(b.supervision.LossCounter(), 0u); // a new period starts with the next loss
        }
    }
}

TEST(MediaSupervision, LossCheckReportsOncePerChannel) {
    for (bool otherReport : {false, true}) {
        Bench b;
        if (otherReport) b.supervision.MarkReported(); // the SRTP check reported first
        for (int round = 0; round < 3; round++) {
            for (int i = 0; i < 10; i++) b.supervision.Gap(1);
            if (b.timers[ChannelTimer::LossCheck].IsRunning()) b.Expire(ChannelTimer::LossCheck);
            b.Packets(100000); // a long clean phase in between
        }
        EXPECT_EQ(b.events.size(), otherReport ? 0u : 1u);
    }
}

TEST(MediaSupervision, LostWindowHoldsOffThenReportsOnceUntilItRecovers) {
    Bench b;
    // a gap starts the window; its first ten seconds report nothing
    b.Second(10, 0);
    // the next ten seconds: 56 lost, 44 received
    for (int s = 0; s < 6; s++) b.Second(6, 4);
    for (int s = 0; s < 3; s++) b.Second(5, 5);
    EXPECT_TRUE(b.events.empty());
    b.Second(5, 5);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(b.events[0].code, MEDIA_CODE_RTP_RECONNECT);
    EXPECT_EQ(b.events[0].text, "Excessive loss of Data (56%/10s)");

    // better (10 %) and bad again: no second report
    for (int s = 0; s < 10; s++) b.Second(1, 9);
    for (int s = 0; s < 10; s++) b.Second(6, 4);
    EXPECT_EQ(b.events.size(), 1u);
    // down to 1 % (6 lost in 460), then bad again: reported again
    for (int s = 0; s < 9; s++) b.Second(0, 50);
    for (int s = 0; s < 9; s++) b.Second(6, 4);
    EXPECT_EQ(b.events.size(), 1u);
    b.Second(6, 4);
    ASSERT_EQ(b.events.size(), 2u);
    EXPECT_EQ(b.events[1].text, "Excessive loss of Data (60%/10s)");
    for (unsigned ms : b.clock.Delays(&b.timers[ChannelTimer::LostWindow])) EXPECT_EQ(ms, 1000u);
}

TEST(MediaSupervision, LostWindowStopsWithoutLossAndHoldsOffAgain) {
    Bench b;
    // nothing in the window's first ten seconds, even at full loss
    for (int s = 0; s < 10; s++) b.Second(10, 0);
    EXPECT_TRUE(b.events.empty());
    b.Second(10, 0);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(b.events[0].text, "Excessive loss of Data (100%/10s)");
    // ten clean seconds empty the window and stop the timer
    for (int s = 0; s < 10; s++) b.Second(0, 10);
    EXPECT_FALSE(b.timers[ChannelTimer::LostWindow].IsRunning());
    // the next gap starts a new hold-off of ten seconds
    for (int s = 0; s < 10; s++) b.Second(10, 0);
    EXPECT_EQ(b.events.size(), 1u);
    b.Second(10, 0);
    EXPECT_EQ(b.events.size(), 2u);
}

TEST(MediaSupervision, LostWindowOfVideoOnlyTraces) {
    Bench b(MEDIA_TYPE_VIDEO);
    for (int s = 0; s < 20; s++) b.Second(10, 0);
    EXPECT_TRUE(b.events.empty());
}

TEST(MediaSupervision, NoMediaAtTheEndOfACall) {
    struct Case {
        int mediaType;
        bool connected;
        unsigned packets;
        uint32_t seconds;
        bool raised;
    } cases[] = {
        {MEDIA_TYPE_AUDIO, true, 0, 12, true},  {MEDIA_TYPE_AUDIO, true, 0, 9, false},
        {MEDIA_TYPE_AUDIO, true, 1, 12, false}, {MEDIA_TYPE_AUDIO, false, 0, 12, false},
        {MEDIA_TYPE_VIDEO, true, 0, 12, true},  {MEDIA_TYPE_APPSHARING, true, 0, 12, false},
    };
    for (const Case& c : cases) {
        Bench b(c.mediaType);
        const uint32_t start = 0xFFFF0000u; // the clock wraps in between
        if (c.connected) b.supervision.Connected(start);
        b.Packets(c.packets);
        EXPECT_EQ(b.supervision.CheckNoMedia(start + c.seconds * 8000), c.raised);
        ASSERT_EQ(b.events.size(), c.raised ? 1u : 0u);
        if (c.raised) {
            EXPECT_EQ(b.events[0].code, MEDIA_CODE_NO_DATA);
            EXPECT_EQ(b.events[0].text, "No Media Data received");
        }
    }
}

TEST(MediaChannelTimers, ExpiryGoesToItsHandlerAndDisconnectKeepsThree) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    MediaChannelTimers timers(mux.get());
    constexpr unsigned count = static_cast<unsigned>(ChannelTimer::Count);
    std::vector<unsigned> calls;
    for (unsigned i = 0; i < count; i++) timers.Handle(ChannelTimer(i), [&calls, i] { calls.push_back(i); });
    for (unsigned i = count; i-- > 0;) timers.TimerOnTimeout(&timers[ChannelTimer(i)]);
    std::vector<unsigned> expected;
    for (unsigned i = count; i-- > 0;) expected.push_back(i);
    EXPECT_EQ(calls, expected);

    for (unsigned i = 0; i < count; i++) timers[ChannelTimer(i)].Start(60000);
    timers.CancelOnDisconnect();
    std::vector<ChannelTimer> running;
    for (unsigned i = 0; i < count; i++)
        if (timers[ChannelTimer(i)].IsRunning()) running.push_back(ChannelTimer(i));
    EXPECT_EQ(running, (std::vector<ChannelTimer>{ChannelTimer::SctpHandshake, ChannelTimer::Retransmission,
                                                  ChannelTimer::LostWindow}));
    for (unsigned i = 0; i < count; i++) timers[ChannelTimer(i)].Cancel();
}

} // namespace

// The webserver's websocket ping cycle on the test clock: one websocket per loop pass, a rhythm
// measured from the cycle's start, and no timer while no websocket is open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "client/webserver/webserver.h"
#include "tests/support/test_clock.h"

namespace {

constexpr unsigned PERIOD = 60000;

struct NoProvider : public ISocketProvider {
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux*, USocket*, IInstanceLog*, bool, ISocketContext*) override { return nullptr; }
    ISocket* AllocateSocket(IIoMux*, USocket*, IInstanceLog*) override { return nullptr; }
};

// Counts the passes of the loop.
struct PassCounter : public IIoMainLoopExtension {
    void BeforePoll(int) override { passes++; }
    int passes = 0;
};

// A task of the loop: what another component posts.
struct Posted : public UIoExec {
    void IoExec(void*) override { task(); }
    std::function<void()> task;
};

struct FakeWebsocket : public UWebserverWebsocket {
    void Ping() override {
        pings.push_back(*passes);
        if (onPing) onPing();
    }
    const int* passes = nullptr;
    std::vector<int> pings; // the loop pass of each ping
    std::function<void()> onPing;
};

// A webserver that is never started: only its ping cycle runs, 100 times faster than asked.
class PingCycle : public ::testing::Test, public UTimer {
protected:
    void SetUp() override {
        iomux.reset(IIoMux::Create(0));
        iomux->SetMainLoopExtension(&counter);
        clock = std::make_unique<TestClock>(iomux.get(), 1000, 100, PERIOD);
        server = std::make_unique<Webserver>(iomux.get(), &none, &none, &none, &args);
        for (FakeWebsocket& w : sockets) w.passes = &counter.passes;
        watchdog = std::make_unique<ITimer>(iomux.get(), this);
        watchdog->Start(120000); // real time: far above an honest run
    }
    void TearDown() override {
        watchdog.reset();
        server.reset();
        clock.reset();
    }
    void TimerOnTimeout(ITimer*) override {
        ADD_FAILURE() << "the cycle did not finish";
        Stop();
    }
    void Stop() {
        for (FakeWebsocket& w : sockets)
            if (w.getList()) server->RemoveWebsocket(&w);
        iomux->Shutdown();
    }
    std::vector<unsigned> PeriodStarts() const { return clock->DelaysWithin(PERIOD / 2, PERIOD); }

    AppServiceArgs args;
    NoProvider none;
    PassCounter counter;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<Webserver> server;
    std::unique_ptr<ITimer> watchdog;
    FakeWebsocket sockets[10];
};

TEST_F(PingCycle, OneWebsocketPerPassAndTheRhythmFromTheCycleStart) {
    EXPECT_FALSE(server->WebsocketPingScheduled()) << "a timer runs with no websocket open";
    for (FakeWebsocket& w : sockets) server->AddWebsocket(&w);
    EXPECT_TRUE(server->WebsocketPingScheduled());
    // A slow pass inside the cycle: the next cycle still starts one period after this one began.
    sockets[4].onPing = [] {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    sockets[9].onPing = [this] {
        if (sockets[9].pings.size() == 2) Stop();
    };
    iomux->Run();

    for (int i = 0; i < 10; i++) ASSERT_EQ(sockets[i].pings.size(), 2u) << "websocket " << i;
    for (int cycle = 0; cycle < 2; cycle++)
        for (int i = 1; i < 10; i++)
            EXPECT_EQ(sockets[i].pings[cycle], sockets[0].pings[cycle] + i) << "cycle " << cycle << " websocket " << i;
    // Started once by the first websocket, then once with what the first cycle left of the period.
    std::vector<unsigned> starts = PeriodStarts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], PERIOD);
    EXPECT_LE(starts[1], PERIOD - 30);
    EXPECT_FALSE(server->WebsocketPingScheduled()) << "the timer outlived the last websocket";
}

// Pings that close websockets (their own and the next one) leave the cycle going over the rest; the
// last one leaving stops the timer, and a new one starts it again.
TEST_F(PingCycle, ClosingWebsocketsDuringTheCycle) {
    for (int i = 0; i < 5; i++) server->AddWebsocket(&sockets[i]);
    sockets[1].onPing = [this] {
        server->RemoveWebsocket(&sockets[1]);
        server->RemoveWebsocket(&sockets[2]);
    };
    sockets[4].onPing = [this] {
        for (int i = 0; i < 5; i++)
            if (sockets[i].getList()) server->RemoveWebsocket(&sockets[i]);
        EXPECT_FALSE(server->WebsocketPingScheduled());
        server->AddWebsocket(&sockets[5]);
        EXPECT_TRUE(server->WebsocketPingScheduled());
    };
    sockets[5].onPing = [this] { Stop(); };
    iomux->Run();

    EXPECT_EQ(sockets[0].pings.size(), 1u);
    EXPECT_EQ(sockets[1].pings.size(), 1u);
    EXPECT_TRUE(sockets[2].pings.empty()) << "a closed websocket was pinged";
    EXPECT_EQ(sockets[3].pings.size(), 1u);
    EXPECT_EQ(sockets[4].pings.size(), 1u);
    EXPECT_EQ(sockets[3].pings[0], sockets[1].pings[0] + 1);
    EXPECT_EQ(sockets[5].pings.size(), 1u);
    // The first websocket, the one after the list was empty, and the rest of the first cycle.
    std::vector<unsigned> starts = PeriodStarts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], PERIOD);
    EXPECT_EQ(starts[1], PERIOD);
}

// The websocket after the one just pinged leaves from a task posted between two passes (a page
// closed meanwhile): the cycle ends there and the next one pings the rest again.
TEST_F(PingCycle, TheNextWebsocketLeavesFromAPostedTask) {
    for (int i = 0; i < 2; i++) server->AddWebsocket(&sockets[i]);
    Posted leave;
    leave.task = [this] { server->RemoveWebsocket(&sockets[1]); };
    sockets[0].onPing = [this, &leave] {
        if (sockets[0].pings.size() == 1) iomux->SetExec(&leave, nullptr);
        if (sockets[0].pings.size() == 3) Stop();
    };
    iomux->Run();
    iomux->CancelExec(&leave);

    EXPECT_EQ(sockets[0].pings.size(), 3u) << "the cycle stopped with the websocket that left";
    EXPECT_TRUE(sockets[1].pings.empty()) << "a closed websocket was pinged";
}

} // namespace

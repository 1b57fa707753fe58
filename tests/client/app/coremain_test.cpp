// The core thread's word protocol from the outside: requests posted from the test thread are
// served by a wake handler on a real core thread, which runs a test body instead of the client.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "client/app/coremain.h"

namespace {

// What the core did, recorded on the core thread and read after the handshake.
class CoreRequestsRecorder : public UCoreRequests {
public:
    uint32_t CoreEventDispatch(uint32_t at) override {
        dispatched.push_back(at);
        return stuck ? at : (at + 1) & CORE_EVENT_RING;
    }
    void CoreAudioChange() override { audio++; }
    void CoreAppActive() override { appActive++; }
    void CorePauseResume(bool run) override { pauseResume.push_back(run); }
    void CoreReachability(bool up, bool notCellular) override {
        reachability.push_back(std::string(up ? "up" : "down") + (notCellular ? "+wifi" : ""));
        if (stopOnReachability) iomux->Shutdown();
    }

    IIoMux* iomux = nullptr;
    bool stuck = false;
    bool stopOnReachability = false;
    std::vector<uint32_t> dispatched;
    int audio = 0;
    int appActive = 0;
    std::vector<std::string> reachability;
    std::vector<bool> pauseResume;
};

CoreRequestsRecorder* recorder = nullptr;
std::atomic<int> bodies{0};

// The body waits at the gate before it listens, so the test's posts all come "before the core
// wakes"; then it serves one turn of its loop, or runs until the recorder stops it.
std::mutex gateMutex;
std::condition_variable gateCv;
bool gateOpen = false;

class Stop : public UIoExec {
public:
    explicit Stop(IIoMux* iomux) : iomux(iomux) {}
    void IoExec(void*) override { iomux->Shutdown(); }
    IIoMux* iomux;
};

int test_body(IIoMux* iomux, int argc, char** argv) {
    bodies++;
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateCv.wait(lock, [] { return gateOpen; });
    }
    recorder->iomux = iomux;
    CoreWakeHandler wake(iomux, recorder);
    Stop stop(iomux);
    // The pending bytes make the pipe readable in the first turn, which serves them before it
    // runs this post.
    if (!recorder->stopOnReachability) iomux->SetExec(&stop, nullptr);
    iomux->Run();
    return argc == 2 && std::string(argv[1]) == "seven" ? 7 : 3;
}

std::atomic<int> notified{0};
void on_core_ended() {
    notified++;
}

class CoreThread : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = &user;
        gateOpen = false;
        bodies = 0;
        notified = 0;
        ASSERT_TRUE(StartCoreThread({"client", "seven"}, on_core_ended, test_body));
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            gateOpen = true;
        }
        gateCv.notify_all();
    }
    // The handshake after the body's loop ended; returns the body's status.
    int Finish() {
        OpenGate();
        return StopClientCore();
    }

    CoreRequestsRecorder user;
};

TEST_F(CoreThread, CountersAndTogglesPostedBeforeTheCoreWakesAreServedOnceOrCancelOut) {
    struct Case {
        int audioPosts, appActivePosts, reachabilityPosts;
        int audioServed, appActiveServed, reachabilityServed;
    };
    // The counters have two bits: four posts wrap to no request at all; two toggles cancel.
    const Case cases[] = {
        {5, 1, 1, 1, 1, 1},
        {4, 2, 4, 0, 0, 0},
        {3, 3, 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.audioPosts << " audio, " << c.appActivePosts << " app active, "
                                        << c.reachabilityPosts << " reachability");
        if (&c != cases) {
            user = CoreRequestsRecorder();
            gateOpen = false;
            ASSERT_TRUE(StartCoreThread({"client", "seven"}, on_core_ended, test_body));
        }
        for (int i = 0; i < c.audioPosts; i++) ios_post_audio_change();
        for (int i = 0; i < c.appActivePosts; i++) ios_post_app_active();
        for (int i = 0; i < c.reachabilityPosts; i++) ios_post_reachability(i % 2 == 0, true);
        EXPECT_EQ(Finish(), 7);
        EXPECT_EQ(user.audio, c.audioServed);
        EXPECT_EQ(user.appActive, c.appActiveServed);
        EXPECT_EQ(user.reachability.size(), size_t(c.reachabilityServed));
    }
}

// The shell's pause and resume: a toggle served with the run flag of the latest post.
TEST_F(CoreThread, PauseAndResumeCarryTheRunFlagAndCancelOut) {
    struct Case {
        std::vector<bool> posts;
        std::vector<bool> served;
    };
    const Case cases[] = {
        {{false}, {false}},
        {{false, true}, {}},
        {{false, true, false}, {false}},
        {{true}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.posts));
        if (&c != cases) {
            user = CoreRequestsRecorder();
            gateOpen = false;
            ASSERT_TRUE(StartCoreThread({"client", "seven"}, on_core_ended, test_body));
        }
        for (bool run : c.posts) ios_post_pause_resume(run);
        EXPECT_EQ(Finish(), 7);
        EXPECT_EQ(user.pauseResume, c.served);
    }
}

TEST_F(CoreThread, EventRingRunsOneEventAtATimeUpToTheWritePosition) {
    static uint32_t written = 0; // the ring's write position carries over from test to test
    uint32_t start = written;
    written = (written + 3) & CORE_EVENT_RING;
    ios_post_event_position(written);
    ios_post_audio_change(); // served in the same turn, after the ring's first event
    EXPECT_EQ(Finish(), 7);
    EXPECT_EQ(user.dispatched, (std::vector<uint32_t>{start, start + 1, start + 2}));
    EXPECT_EQ(user.audio, 1);
}

TEST_F(CoreThread, ADispatchThatMakesNoProgressEndsTheTurnInsteadOfSpinning) {
    user.stuck = true;
    ios_post_event_position(0x1234);
    EXPECT_EQ(Finish(), 7);
    EXPECT_EQ(user.dispatched.size(), 1u);
}

TEST_F(CoreThread, ARequestWhileTheLoopSleepsWakesItAndCarriesItsFlags) {
    user.stopOnReachability = true;
    OpenGate();
    ios_post_reachability(false, true);
    EXPECT_EQ(StopClientCore(), 7);
    EXPECT_EQ(user.reachability, std::vector<std::string>{"down+wifi"});
    bool up = true, wifi = false;
    ios_reachability(&up, &wifi);
    EXPECT_FALSE(up);
    EXPECT_TRUE(wifi);
}

TEST_F(CoreThread, ASecondStartMakesNoSecondThreadAndTheEndIsReportedOnce) {
    EXPECT_TRUE(StartCoreThread({"client"}, on_core_ended, test_body));
    EXPECT_EQ(Finish(), 7) << "the first start's arguments are the ones in use";
    EXPECT_EQ(bodies.load(), 1);
    EXPECT_EQ(notified.load(), 1);
    // Without a core the handshake has nothing to wait for and says so.
    EXPECT_NE(StopClientCore(), 0);
}

} // namespace

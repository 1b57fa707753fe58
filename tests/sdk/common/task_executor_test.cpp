#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/callcontrol/simulator.h"
#include "sdk/common/notification.h"
#include "sdk/common/task_executor.h"
#include "tests/support/proc_state.h"
#include "tests/support/quiet_platform.h"

namespace {

using kolt::callcontrol::sdk::ITaskExecutor;
using kolt_sdk::common_utils::CKOLTTaskExecutor;
using kolt_sdk::common_utils::Notification;

using kolt_test::QuietListener;
using kolt_test::QuietLogger;

// An executor that only counts what it is given, to tell which executor a task reached.
class CountingExecutor : public ITaskExecutor {
public:
    bool IsExecutorThread() const override { return false; }
    void AddTask(const kolt::callcontrol::sdk::Task&, int reserved) override {
        ++tasks;
        lastReserved = reserved;
    }
    std::atomic<int> tasks{0};
    std::atomic<int> lastReserved{-1};
};

// The executor over the device library's executor thread, as the service builds it.
class TaskExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        CKOLTTaskExecutor::DestroyExecutorInstance();
        platform = kolt::callcontrol::sdk::CreatePlatformInterface(logger, listener, true);
        ASSERT_NE(platform, nullptr);
        libraryExecutor = platform->GetTaskExecutor();
    }
    void TearDown() override {
        CKOLTTaskExecutor::DestroyExecutorInstance();
        platform.reset();
        EXPECT_TRUE(Idle());
    }
    static bool Idle() { return kolt::callcontrol::simulator::GetDeviceSimulator().WaitUntilIdle(); }

    QuietLogger logger;
    QuietListener listener;
    std::unique_ptr<kolt::callcontrol::sdk::IPlatformInterface> platform;
    std::shared_ptr<ITaskExecutor> libraryExecutor;
};

TEST_F(TaskExecutorTest, TasksFromManyThreadsRunInOrderOnTheExecutorThread) {
    CKOLTTaskExecutor::CreateExecutorInstance(libraryExecutor);
    constexpr int kPosters = 4, kTasks = 250;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(kPosters);
    std::atomic<int> offThread{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kTasks; ++i) {
                CKOLTTaskExecutor::AddTask([&, p, i] {
                    if (!libraryExecutor->IsExecutorThread()) ++offThread;
                    std::lock_guard<std::mutex> lock(mutex);
                    seen[p].push_back(i);
                });
            }
        });
    }
    for (auto& t : posters) t.join();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(offThread, 0);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[p][i], i); // first in, first out per poster
    }
}

TEST_F(TaskExecutorTest, OneInstanceForAllCallers) {
    auto counting = std::make_shared<CountingExecutor>();
    auto first = CKOLTTaskExecutor::CreateExecutorInstance(counting);
    auto second = CKOLTTaskExecutor::CreateExecutorInstance(libraryExecutor);
    EXPECT_EQ(first, second);
    CKOLTTaskExecutor::AddTask([] {});
    EXPECT_EQ(counting->tasks, 1); // the second argument was not taken
    EXPECT_EQ(counting->lastReserved, 0);

    CKOLTTaskExecutor::DestroyExecutorInstance();
    std::vector<std::shared_ptr<CKOLTTaskExecutor>> got(8);
    std::vector<std::thread> threads;
    for (auto& slot : got)
        threads.emplace_back([&slot, this] { slot = CKOLTTaskExecutor::CreateExecutorInstance(libraryExecutor); });
    for (auto& t : threads) t.join();
    for (const auto& instance : got) EXPECT_EQ(instance, got.front());
    EXPECT_NE(got.front(), first); // a create after destroy makes a new one
}

TEST_F(TaskExecutorTest, TasksWithoutAnInstanceAreDropped) {
    std::atomic<int> ran{0};
    CKOLTTaskExecutor::AddTask([&] { ++ran; }); // before create
    auto held = CKOLTTaskExecutor::CreateExecutorInstance(libraryExecutor);
    CKOLTTaskExecutor::AddTask([&] { ++ran; });
    CKOLTTaskExecutor::DestroyExecutorInstance();
    CKOLTTaskExecutor::DestroyExecutorInstance(); // a second destroy does nothing
    CKOLTTaskExecutor::AddTask([&] { ++ran; });   // after destroy
    held->AddTaskToQueue([&] { ran += 10; });     // a holder of the old instance still reaches the library
    ASSERT_TRUE(Idle());
    EXPECT_EQ(ran, 11);

    // An instance around no library executor drops its tasks.
    held.reset();
    CKOLTTaskExecutor::CreateExecutorInstance(nullptr);
    CKOLTTaskExecutor::AddTask([&] { ++ran; });
    ASSERT_TRUE(Idle());
    EXPECT_EQ(ran, 11);
}

// Hands every task on to the library's executor and counts them: what the instance handed over.
class ForwardingExecutor : public ITaskExecutor {
public:
    explicit ForwardingExecutor(std::shared_ptr<ITaskExecutor> inner) : m_inner(std::move(inner)) {}
    bool IsExecutorThread() const override { return m_inner->IsExecutorThread(); }
    void AddTask(const kolt::callcontrol::sdk::Task& task, int reserved) override {
        ++handed;
        m_inner->AddTask(task, reserved);
    }
    std::atomic<int> handed{0};

private:
    std::shared_ptr<ITaskExecutor> m_inner;
};

// Posters race with create and destroy: every task that reached an instance runs exactly once, and
// tasks keep reaching the instances that come and go.
TEST_F(TaskExecutorTest, AddTaskRacingWithDestroy) {
    auto forwarding = std::make_shared<ForwardingExecutor>(libraryExecutor);
    std::atomic<int> ran{0}, posted{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; ++p) {
        posters.emplace_back([&] {
            while (!stop) {
                CKOLTTaskExecutor::AddTask([&] { ++ran; });
                ++posted;
            }
        });
    }
    constexpr int kRounds = 200;
    bool everyRoundMet = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < kRounds && everyRoundMet; ++round) {
        CKOLTTaskExecutor::CreateExecutorInstance(forwarding);
        // Each instance lives until a poster's task went through it, so the race is met every round.
        for (int before = forwarding->handed; forwarding->handed == before && everyRoundMet;) {
            everyRoundMet = std::chrono::steady_clock::now() < deadline;
            std::this_thread::yield();
        }
        CKOLTTaskExecutor::DestroyExecutorInstance();
    }
    stop = true;
    for (auto& t : posters) t.join();
    ASSERT_TRUE(everyRoundMet) << "no posted task reached the instance";
    ASSERT_TRUE(Idle());
    EXPECT_GE(forwarding->handed, kRounds);
    EXPECT_EQ(ran, forwarding->handed);
    EXPECT_LE(forwarding->handed, posted);

    // Without an instance nothing goes through.
    int handed = forwarding->handed;
    CKOLTTaskExecutor::AddTask([&] { ++ran; });
    ASSERT_TRUE(Idle());
    EXPECT_EQ(forwarding->handed, handed);
    EXPECT_EQ(ran, handed);
}

// The network-thread pattern: post, wait at most a while, go on.
TEST_F(TaskExecutorTest, WaiterIsNotifiedByItsTask) {
    CKOLTTaskExecutor::CreateExecutorInstance(libraryExecutor);
    auto done = std::make_shared<Notification>();
    CKOLTTaskExecutor::AddTask([done] { done->Notify(); });
    EXPECT_TRUE(done->WaitForNotification(3000));
}

TEST_F(TaskExecutorTest, TaskOutlivesItsTimedOutWaiter) {
    CKOLTTaskExecutor::CreateExecutorInstance(libraryExecutor);
    std::promise<void> release;
    auto gate = release.get_future().share();
    CKOLTTaskExecutor::AddTask([gate] { gate.wait(); }); // keeps the executor busy

    std::weak_ptr<Notification> watch;
    auto lateRuns = std::make_shared<std::atomic<int>>(0);
    {
        // The waiter's frame: everything the task needs is copied or shared into it.
        auto notification = std::make_shared<Notification>();
        watch = notification;
        std::string request = "request data";
        CKOLTTaskExecutor::AddTask([notification, request, lateRuns] {
            if (request == "request data") ++*lateRuns;
            notification->Notify();
        });
        EXPECT_FALSE(notification->WaitForNotification(20));
    }
    EXPECT_FALSE(watch.expired()); // the queued task keeps it alive
    release.set_value();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(*lateRuns, 1);
    EXPECT_TRUE(watch.expired()); // and frees it once done
}

TEST(NotificationTest, NotifyBeforeWaitIsNotLost) {
    Notification notification;
    notification.Notify();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(notification.WaitForNotification(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_TRUE(notification.WaitForNotification(1)); // once notified, it stays so
}

TEST(NotificationTest, NonPositiveWaitsReturnAtOnce) {
    for (int ms : {0, -1, INT32_MIN}) {
        Notification notification;
        EXPECT_FALSE(notification.WaitForNotification(ms)) << ms;
        notification.Notify();
        EXPECT_FALSE(notification.WaitForNotification(ms)) << ms;
    }
}

TEST(NotificationTest, TimesOutOnTheSteadyClock) {
    Notification notification;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(notification.WaitForNotification(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// Whether the thread sleeps (state "S" in /proc): blocked, here inside the wait.
bool Sleeping(pid_t tid) {
    return kolt_test::ProcState("/proc/self/task/" + std::to_string(tid) + "/stat") == 'S';
}

// Both waiters are asleep in the wait before the one Notify: a notify that woke only one would leave
// the other asleep until its time-out.
TEST(NotificationTest, OneNotifyWakesEveryWaiter) {
    Notification notification;
    std::atomic<pid_t> tids[2] = {0, 0};
    auto waiter = [&](int i) {
        tids[i] = ::gettid();
        return notification.WaitForNotification(30000);
    };
    std::vector<std::future<bool>> waits;
    for (int i = 0; i < 2; ++i) {
        // One after the other, so the second does not meet the first inside the lock.
        waits.push_back(std::async(std::launch::async, waiter, i));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tids[i] == 0 || !Sleeping(tids[i])) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiter " << i << " never blocked";
            std::this_thread::yield();
        }
    }
    auto start = std::chrono::steady_clock::now();
    notification.Notify();
    for (auto& wait : waits) EXPECT_TRUE(wait.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace

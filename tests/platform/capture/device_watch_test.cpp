/*
 * Watches a temporary folder in place of the device folder and checks which file names DeviceWatch
 * announces, and in what order. Changes collects the announcements through the callback of Sink,
 * and Await blocks the test until enough have come.
 */
#include "platform/capture/device_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace {

class Changes {
public:
    // The callback points back at this object, which must therefore outlive the watch; the tests
    // declare it first.
    std::function<void(const std::string&, bool)> Sink() {
        return [this](const std::string& name, bool arrived) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.emplace_back(name, arrived);
            m_cv.notify_all();
        };
    }
    std::vector<std::pair<std::string, bool>> Await(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // On a timeout the expectation fails, but the list is still returned, so the comparison
        // shows what did arrive.
        EXPECT_TRUE(m_cv.wait_for(lock, std::chrono::minutes(1), [&] { return m_seen.size() >= n; }));
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<std::string, bool>> m_seen;
};

// Video nodes that appear and leave are announced in order; other nodes are not.
TEST(DeviceWatchTest, VideoNodesArriveAndLeave) {
    kolt_test::TempRoot dev;
    Changes changes;
    capture::DeviceWatch watch(changes.Sink());
    ASSERT_TRUE(watch.Start(dev.path()));
    kolt_test::WriteFile(dev.path() + "/audio0", "");
    kolt_test::WriteFile(dev.path() + "/video0", "");
    // Written under a hidden name and then renamed: the temporary name must stay unannounced,
    // while the rename must count as an arrival.
    kolt_test::WriteFile(dev.path() + "/.video1.tmp", "");
    std::filesystem::rename(dev.path() + "/.video1.tmp", dev.path() + "/video1");
    std::filesystem::remove(dev.path() + "/video0");
    const auto seen = changes.Await(3);
    const std::vector<std::pair<std::string, bool>> expected = {{"video0", true}, {"video1", true}, {"video0", false}};
    EXPECT_EQ(seen, expected);
}

TEST(DeviceWatchTest, AMissingFolderCannotBeWatched) {
    Changes changes;
    capture::DeviceWatch watch(changes.Sink());
    EXPECT_FALSE(watch.Start("/nonexistent-folder-of-the-test"));
}

} // namespace

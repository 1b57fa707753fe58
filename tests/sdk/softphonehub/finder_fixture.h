#pragma once

// The finder over a temporary root, scanning every second, with a recording registry and listener.

#include "sdk/softphonehub/installed_sp_finder.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/private_shm.h"

#include <gtest/gtest.h>

namespace kolt_sdk::softphone_hub {

using hub_test::AppsRoot;
using hub_test::KeepingLog;
using hub_test::LibraryExecutor;
using hub_test::NamedProcess;
using hub_test::RecordingFinderListener;
using hub_test::RecordingRegistry;
using hub_test::WaitUntil;
using sfclassdefs::CSoftphoneInfo;

inline std::shared_ptr<CSoftphoneInfo> Find(const common_utils::SoftphoneInfoList& list, const std::string& name) {
    for (const auto& info : list) {
        if (info->name == name) return info;
    }
    return nullptr;
}

// One finder per process (each test runs in its own), scanning a temporary root every second.
class FinderTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (finder) finder->destroy();
    }
    void Start(const SoftphonePriorityTable& priorities, int refreshMs = 1000) {
        finder = InstalledSPFinder::getInstance(listener, registry, refreshMs, priorities, log);
    }
    // Waits until `count` more scans than now have finished.
    bool AwaitScans(int count) {
        int target = finder->GetCompletedScans() + count;
        return WaitUntil([&] { return finder->GetCompletedScans() >= target; });
    }
    // Waits for the scan the start began: it may be over before the test looks, and after a long pause
    // no further scan would come to wait for.
    bool AwaitFirstScan() {
        return WaitUntil([&] { return finder->GetCompletedScans() >= 1; });
    }
    std::shared_ptr<CSoftphoneInfo> Record(const std::string& name) { return Find(finder->GetSupportedSPList(), name); }

    // First, so every thread and process of the test lives in it: a Telepo-list bundle starts the Dstny
    // adapter, which browses the engine's machine-wide registry and could meet another test's engine.
    PrivateShm shm;
    AppsRoot root;
    LibraryExecutor executor;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    RecordingFinderListener listener;
    std::shared_ptr<RecordingRegistry> registry = std::make_shared<RecordingRegistry>();
    std::shared_ptr<InstalledSPFinder> finder;
};

} // namespace kolt_sdk::softphone_hub

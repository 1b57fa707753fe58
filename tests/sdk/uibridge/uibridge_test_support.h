#pragma once

// Shared by the UI bridge tests: a log that keeps its lines, a stand-in for the orchestrator's
// IUIInterface, and a websocket client peer (a Python program on Debian's python3) driven over pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/logkeeper/log_manager.h"
#include "tests/support/keeping_log.h"
#include "tests/support/wss_peer.h"
#include "sdk/uibridge/iui_interface.h"

extern char** environ;

namespace uibridge_test {

using kolt_test::KeepingLog;
using kolt_test::LogLine;

// The orchestrator as the bridge sees it: fixed answers, every call recorded. The answers are set with
// Configure: the test's thread and the executor meet only through the websocket peer's process, which
// the thread checker cannot see, so both sides take the stand-in's lock.
class FakeUIInterface : public kolt_sdk::uibridge::IUIInterface {
public:
    struct Answers {
        std::vector<kolt_sdk::HeadsetInfo> headsets;
        bool throwFromHeadsets = false;
        std::string setBLResult, blConfig, presence, presenceDevice, upgradeResult, ccResult, ccSettings, appState;
        kolt_sdk::common_utils::SoftphoneInfoList softphones;
        std::function<void(const std::string&)> onGetCCSettings;
    };

    template <class Change>
    void Configure(Change change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_answers);
    }

    void GetConnectedHSList(std::vector<kolt_sdk::HeadsetInfo>& headsets) override {
        Answers answers = Record("GetConnectedHSList");
        if (answers.throwFromHeadsets) throw std::runtime_error("headsets unavailable");
        headsets = answers.headsets;
    }
    std::string SetBLConfig(const std::string& settings) override {
        return Record("SetBLConfig " + settings).setBLResult;
    }
    std::string GetBLConfig() const override { return Record("GetBLConfig").blConfig; }
    std::string GetBLCurrentState(std::string& deviceInstance) const override {
        Answers answers = Record("GetBLCurrentState");
        deviceInstance = answers.presenceDevice;
        return answers.presence;
    }
    std::string NotifyDeviceUpgrade(const std::string& request) override {
        return Record("NotifyDeviceUpgrade " + request).upgradeResult;
    }
    void NotifyDeviceState(const std::string& deviceInstance, const std::string& state) override {
        Record("NotifyDeviceState " + deviceInstance + " " + state);
    }
    void GetCCSettingsFromUI(std::shared_ptr<kolt_sdk::UICCSettingsDetails> settings) override {
        settings->m_result =
            Record("GetCCSettingsFromUI " + settings->m_defaultSP + " " + std::to_string(settings->m_audioMode))
                .ccResult;
    }
    void SendAvailableSPListToUI(kolt_sdk::common_utils::SoftphoneInfoList& softphones) override {
        softphones = Record("SendAvailableSPListToUI").softphones;
    }
    void SendCCSettingsToUI(std::string& settings) override { settings = Record("SendCCSettingsToUI").ccSettings; }
    void GetCCSettings(std::string& settings) override {
        Answers answers = Record("GetCCSettings " + settings);
        if (answers.onGetCCSettings) answers.onGetCCSettings(settings);
    }
    void GetApplicationState(std::string& state) override { state = Record("GetApplicationState").appState; }

    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    Answers Record(const std::string& call) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        return m_answers;
    }
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_calls;
    Answers m_answers;
};

using kolt_test::WssPeer;

} // namespace uibridge_test

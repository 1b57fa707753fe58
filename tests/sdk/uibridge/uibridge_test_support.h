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

// One websocket client (tests/sdk/uibridge/wss_peer.py) in a process of its own.
class WssPeer {
public:
    explicit WssPeer(const std::vector<std::string>& arguments) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> texts = {"/usr/bin/python3", WSS_PEER_SCRIPT};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        m_output = out[0];
    }
    ~WssPeer() {
        if (m_input >= 0) ::close(m_input);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) ::close(m_output);
    }
    WssPeer(const WssPeer&) = delete;
    WssPeer& operator=(const WssPeer&) = delete;

    // The next event line ("OPEN", "FAIL ...", "MSG <n>", ...); empty on time-out or end of output.
    std::string Event(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::string line;
        if (!ReadUntil('\n', line, timeout)) return "";
        if (line.compare(0, 4, "MSG ") == 0) {
            size_t length = std::stoul(line.substr(4));
            std::string text;
            if (!ReadBytes(length + 1, text, timeout)) return "";
            m_lastMessage = text.substr(0, length);
        }
        return line;
    }
    void Send(const std::string& text) { Write("send " + text + "\n"); }
    // The next message, or nullopt when none came within timeout (or the connection ended).
    std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        Write("recv " + std::to_string(timeout.count()) + "\n");
        std::string event = Event(timeout + std::chrono::seconds(5));
        m_lastEvent = event;
        if (event.compare(0, 4, "MSG ") != 0) return std::nullopt;
        return m_lastMessage;
    }
    std::string Close() {
        Write("close\n");
        return Event();
    }
    const std::string& LastEvent() const { return m_lastEvent; }

private:
    void Write(const std::string& text) {
        if (m_input >= 0) (void)!::write(m_input, text.data(), text.size());
    }
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{m_output, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(m_output, buffer, sizeof(buffer));
        if (n <= 0) return false;
        m_buffer.append(buffer, static_cast<size_t>(n));
        return true;
    }
    bool ReadUntil(char end, std::string& line, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t at = m_buffer.find(end);
            if (at != std::string::npos) {
                line = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 1);
                return true;
            }
            if (!Fill(deadline)) return false;
        }
    }
    bool ReadBytes(size_t count, std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_buffer.size() < count) {
            if (!Fill(deadline)) return false;
        }
        text = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return true;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    std::string m_lastMessage;
    std::string m_lastEvent;
};

} // namespace uibridge_test

/*
 * Gives hub code real folders and a real process to look at, and recording objects to call through
 * the hub's interfaces. The recorders take down calls under a mutex and their getters return
 * copies made under the same mutex, so a test thread can poll them while other threads still call
 * in. LibraryExecutor puts the executor instance in place and takes it down again, so it has to
 * outlive the code that posts tasks to it.
 */
#pragma once

// Shared by the softphone hub tests: a temporary service root with application bundles, the device
// library's executor as the service's task executor, fake adapters and recording listeners, and a
// bounded wait for conditions that other threads make true.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "sdk/common/sp_adapter_interfaces.h"
#include "sdk/common/task_executor.h"
#include "sdk/softphonehub/installed_sp_finder.h"
#include "tests/support/keeping_log.h"
#include "tests/support/loopback.h"
#include "tests/support/quiet_platform.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace hub_test {

using kolt_sdk::softphone_hub::ISPAdapterInterface;
using kolt_sdk::softphone_hub::ISPAdapterListener;
using kolt_sdk::softphone_hub::ISPFactoryInterface;
using kolt_test::Connects;
using kolt_test::KeepingLog;

using kolt_test::WaitUntil;

// A temporary service root whose "/Applications" folder tests fill with bundles.
class AppsRoot {
public:
    // m_root is built before this body runs, so its path can already be used here.
    AppsRoot() { std::filesystem::create_directories(Applications()); }
    std::string Applications() const { return m_root.path() + "/Applications"; }
    std::string Path() const { return m_root.path(); }

    // "<name>.app" with an Info.plist that gives version (none when version is empty).
    void AddBundle(const std::string& name, const std::string& version = "") const {
        // AddBundle("Phone", "1.2") makes Applications/Phone.app/Contents/Info.plist with 1.2 as
        // its version string; without a version the Contents folder stays empty.
        std::string contents = Applications() + "/" + name + ".app/Contents";
        std::filesystem::create_directories(contents);
        if (version.empty()) return;
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on return. A second call with another version overwrites the first. The version goes in
        // as it is, so it must hold no XML markup characters.
        std::ofstream(contents + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleShortVersionString</key>\n  <string>"
            << version << "</string>\n</dict>\n</plist>\n";
    }
    // A bundle that does not exist is no error: remove_all then removes nothing.
    void RemoveBundle(const std::string& name) const {
        std::filesystem::remove_all(Applications() + "/" + name + ".app");
    }

private:
    kolt_test::TempRoot m_root;
};

using kolt_test::QuietListener;
using kolt_test::QuietLogger;

// The device library's executor thread as the service's task executor, for the life of the object.
class LibraryExecutor {
public:
    LibraryExecutor() {
        m_platform = kolt::callcontrol::sdk::CreatePlatformInterface(m_logger, m_listener, true);
        // Without a platform no executor instance is created, and Running() tells the test so.
        if (m_platform)
            kolt_sdk::common_utils::CKOLTTaskExecutor::CreateExecutorInstance(m_platform->GetTaskExecutor());
    }
    // The instance goes first because it was made from the platform's task executor, which must
    // not disappear beneath it.
    ~LibraryExecutor() {
        kolt_sdk::common_utils::CKOLTTaskExecutor::DestroyExecutorInstance();
        m_platform.reset();
    }
    bool Running() const { return m_platform != nullptr; }

private:
    // Declared ahead of m_platform, which is handed both of them: members are built in this order
    // and destroyed in reverse, so the two outlast the platform.
    QuietLogger m_logger;
    QuietListener m_listener;
    std::unique_ptr<kolt::callcontrol::sdk::IPlatformInterface> m_platform;
};

// An adapter that keeps the last preferred flag and the full list of device states it was told.
class FakeAdapter : public ISPAdapterInterface {
public:
    explicit FakeAdapter(std::string id, bool preferred = false) : m_id(std::move(id)), m_preferred(preferred) {}
    void SetIsPreferredSP(bool preferred) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_preferred = preferred;
    }
    void NotifyDeviceState(const std::string& device, const std::string& state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Kept in order of arrival with repeats, as one string: device "headset" and state "ready"
        // give "headset ready".
        m_states.push_back(device + " " + state);
    }
    // Needs no lock, since m_id is const. RecordingRegistry::AdapterIDs() calls this while it
    // holds its own mutex.
    std::string GetID() const override { return m_id; }

    bool Preferred() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_preferred;
    }
    std::vector<std::string> States() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }

private:
    const std::string m_id;
    mutable std::mutex m_mutex;
    bool m_preferred;
    std::vector<std::string> m_states;
};

// A registry that records what reaches it.
class RecordingRegistry : public ISPFactoryInterface {
public:
    void AddSPAdapterToFactory(std::shared_ptr<ISPAdapterInterface> adapter) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Adding the same adapter twice lists it twice.
        m_adapters.push_back(std::move(adapter));
    }
    void RemoveSPAdapterFromFactory(std::shared_ptr<ISPAdapterInterface> adapter) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Compares pointers, not IDs: each entry for this very object goes, while another adapter
        // with an equal ID stays.
        m_adapters.erase(std::remove(m_adapters.begin(), m_adapters.end(), adapter), m_adapters.end());
        // Counts calls, so removing an adapter that was never added still raises it.
        ++m_removals;
    }
    void UpdatePreferredSP(const std::string_view& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Builds a string of its own from the view, whose characters may be gone after the call.
        m_preferredUpdates.emplace_back(name);
    }

    std::vector<std::string> AdapterIDs() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> ids;
        // Calls through the pointer unchecked, so tests must register only non-null adapters.
        for (const auto& adapter : m_adapters) ids.push_back(adapter->GetID());
        return ids;
    }
    // The returned pointers share ownership, so the adapters stay alive for the test even if they
    // are removed from the registry meanwhile.
    std::vector<std::shared_ptr<ISPAdapterInterface>> Adapters() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_adapters;
    }
    std::vector<std::string> PreferredUpdates() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_preferredUpdates;
    }
    int Removals() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_removals;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ISPAdapterInterface>> m_adapters;
    std::vector<std::string> m_preferredUpdates;
    int m_removals = 0;
};

// Counts the finder's notifications.
class RecordingFinderListener : public kolt_sdk::softphone_hub::IInstalledSPListener {
public:
    void NotifyDefaultSPNotInstalled() override { Add(m_defaultNotInstalled); }
    void NotifyMSTeamsStateToUI() override { Add(m_teams); }
    void NotifySPListChanged() override { Add(m_listChanged); }

    int ListChanged() const { return Get(m_listChanged); }
    int DefaultNotInstalled() const { return Get(m_defaultNotInstalled); }
    int Teams() const { return Get(m_teams); }

private:
    // counter is one of the three members below; a single mutex guards them all.
    void Add(int& counter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++counter;
    }
    // Takes the counter by reference so that its value is read under the lock; by value, the
    // caller would read it before the lock is taken.
    int Get(const int& counter) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return counter;
    }
    mutable std::mutex m_mutex;
    int m_listChanged = 0;
    int m_defaultNotInstalled = 0;
    int m_teams = 0;
};

// The hub's side towards the adapter factories.
class RecordingAdapterListener : public ISPAdapterListener {
public:
    void TCPPortModified(int port) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ports.push_back(port);
    }
    // The two unnamed strings are dropped; only the name and the flag are recorded.
    void UpdateSPLoginStatus(const std::string& name, const std::string&, const std::string&, bool loggedIn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logins.push_back(name + (loggedIn ? " in" : " out"));
    }
    std::vector<int> Ports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ports;
    }
    // Every login report, as "<name> in" or "<name> out".
    std::vector<std::string> Logins() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logins;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_ports;
    std::vector<std::string> m_logins;
};

// A copy of /bin/sleep under another name, started by the test and ended by it.
class NamedProcess {
public:
    // The copy makes the program's file name and argv[0] both carry the wanted name, which running
    // /bin/sleep directly would not.
    NamedProcess(const std::string& folder, const std::string& name) : m_path(folder + "/" + name) {
        // Overwriting lets a test use the same name in the same folder again. A failed copy
        // throws, so no object comes to exist.
        std::filesystem::copy_file("/bin/sleep", m_path, std::filesystem::copy_options::overwrite_existing);
        std::string program = m_path;
        // Seconds to sleep: if the test dies before Stop(), the process still ends by itself after
        // two minutes.
        std::string seconds = "120";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        // posix_spawn returns an error number and leaves the pid unspecified on failure, hence the
        // explicit -1 that Started() and Stop() rely on.
        if (::posix_spawn(&m_pid, m_path.c_str(), nullptr, nullptr, argv, environ) != 0) m_pid = -1;
    }
    ~NamedProcess() { Stop(); }
    // Two owners of one pid would both kill and reap it.
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Stop() {
        // Makes a second call harmless, and keeps kill() from getting 0 or -1, which address a
        // whole process group or every process that may be signalled.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        // Waiting reaps the child, so it is fully gone, not a zombie, when Stop() returns.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Once reaped, the number can be given to another process and must not be signalled again.
        m_pid = -1;
    }

private:
    std::string m_path;
    pid_t m_pid = -1;
};

} // namespace hub_test

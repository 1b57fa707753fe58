#pragma once

// The network's reachability for the core, over GIO's network monitor (NetworkManager's state where it
// runs, the kernel's routes elsewhere), and the delegate's rules around it: reports on every change,
// a task that ends the one-second poll 13.0 s after the last report while the network is up (1.0 s
// while down) unless a call is presented, the poll of the headset jack and of the machine's address,
// and what becoming active and inactive tells the core. Main thread.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/bridge/ios_forms_ui.h"
#include "client/shell/bridge/main_queue.h"

namespace desktop {

// Status: 0 not reachable, 1 reachable (2, a cellular network, never here).
class Reachability {
public:
    // monitor: none for GIO's default one.
    explicit Reachability(GNetworkMonitor* monitor = nullptr);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // changed runs on every change of the network; true when it is installed.
    bool StartNotifier(std::function<void()> changed);
    void StopNotifier();
    int CurrentReachabilityStatus() const;

private:
    static void OnChanged(GNetworkMonitor*, gboolean, gpointer data);
    static void OnNotify(GObject*, GParamSpec*, gpointer data);
    void Schedule();
    GNetworkMonitor* monitor;
    // NetworkManager's monitor tells a change of availability only by the property's notification,
    // the kernel's by both: one report for what arrives in one pass
    gulong handler = 0, notifyHandler = 0;
    guint idle = 0;
    std::function<void()> changed;
};

class ReachabilityRules {
public:
    static constexpr unsigned TASK_UP_MS = 13000, TASK_DOWN_MS = 1000, POLL_MS = 1000;

    struct Parts {
        ShellTimers* timers = nullptr;
        IOSForms* forms = nullptr;
        // The machine's IPv4 address (first octet in the lowest byte; 0 for none).
        std::function<uint32_t()> address;
        std::function<void(bool up, bool wifi)> postReachability;
        std::function<void()> postAppActive;
        // Whether a wired headset is plugged in (false where nobody can tell).
        std::function<bool()> headsetEnabled;
        // The connectivity changed while the UI runs: the no-media-call mode again.
        std::function<void()> updateNoMediaCall;
        // Becoming active: the cameras are reported again.
        std::function<void()> reportCameras;
        // Losing the focus: the lists of shown notifications emptied and the badge recomputed.
        std::function<void()> resignNotifications;
        // Becoming active with the UI up: the notifications that pushes showed are withdrawn.
        std::function<void()> withdrawRemoteNotifications;
        // Whether a call is being presented.
        std::function<bool()> callPresentation;
        // The monitor of the internet connection (none: GIO's default).
        std::function<std::unique_ptr<Reachability>()> makeMonitor;
        std::function<void(const std::string&)> log;
    };
    explicit ReachabilityRules(Parts parts);
    ~ReachabilityRules();
    ReachabilityRules(const ReachabilityRules&) = delete;
    ReachabilityRules& operator=(const ReachabilityRules&) = delete;

    void SetUiStarted(bool on) { uiStarted = on; }
    // Creates and starts the internet connection's monitor once.
    void EnsureInternetReachability();
    // The monitor reported a change.
    void ReachabilityChanged();
    // The reachability rule.
    void UpdateInterface(uint32_t address);
    void StartReachabilityTask();
    void StopReachabilityTask();
    void PollReachability();
    void StartPolling();
    void StopPolling();
    void PollHeadset();
    // The application lost / got the focus (one of our windows has it).
    void DidResignActive();
    void DidBecomeActive();

    bool ConnectivityUp() const { return connectivityUp; }
    bool DidEnterBackground() const { return didEnterBackground; }
    bool Polling() const { return pollTimer != 0; }
    bool TaskPending() const { return taskTimer != 0; }
    uint32_t Address() const { return address; }

private:
    void TaskTimeout();
    void PollTimeout();
    bool Wifi() const;
    void Log(const std::string& line) const {
        if (parts.log) parts.log(line);
    }

    Parts parts;
    std::unique_ptr<Reachability> internet;
    bool connectivityUp = false, uiStarted = false, didEnterBackground = false, headsetEnabled = false;
    uint32_t address = 0;
    ShellTimers::Id taskTimer = 0, pollTimer = 0;
};

} // namespace desktop

#include "client/shell/desktop/reachability.h"

#include <cstdio>

namespace desktop {

Reachability::Reachability(GNetworkMonitor* m) : monitor(m ? m : g_network_monitor_get_default()) {
    g_object_ref(monitor);
}

Reachability::~Reachability() {
    StopNotifier();
    g_object_unref(monitor);
}

bool Reachability::StartNotifier(std::function<void()> fn) {
    StopNotifier();
    changed = std::move(fn);
    handler = g_signal_connect(monitor, "network-changed", G_CALLBACK(OnChanged), this);
    notifyHandler = g_signal_connect(monitor, "notify::network-available", G_CALLBACK(OnNotify), this);
    return handler != 0 && notifyHandler != 0;
}

void Reachability::StopNotifier() {
    if (handler) g_signal_handler_disconnect(monitor, handler);
    if (notifyHandler) g_signal_handler_disconnect(monitor, notifyHandler);
    if (idle) g_source_remove(idle);
    handler = notifyHandler = 0;
    idle = 0;
}

int Reachability::CurrentReachabilityStatus() const {
    return g_network_monitor_get_network_available(monitor) ? 1 : 0;
}

void Reachability::OnChanged(GNetworkMonitor*, gboolean, gpointer data) {
    static_cast<Reachability*>(data)->Schedule();
}

void Reachability::OnNotify(GObject*, GParamSpec*, gpointer data) {
    static_cast<Reachability*>(data)->Schedule();
}

void Reachability::Schedule() {
    if (idle) return;
    idle = g_idle_add(
        +[](gpointer data) {
            auto* self = static_cast<Reachability*>(data);
            self->idle = 0;
            if (self->changed) self->changed();
            return gboolean(G_SOURCE_REMOVE);
        },
        this);
}

ReachabilityRules::ReachabilityRules(Parts p) : parts(std::move(p)) {}

ReachabilityRules::~ReachabilityRules() {
    if (parts.timers) {
        parts.timers->Cancel(taskTimer);
        parts.timers->Cancel(pollTimer);
    }
}

void ReachabilityRules::EnsureInternetReachability() {
    if (internet) return;
    internet = parts.makeMonitor ? parts.makeMonitor() : std::make_unique<Reachability>();
    internet->StartNotifier([this] { ReachabilityChanged(); });
}

void ReachabilityRules::ReachabilityChanged() {
    UpdateInterface(parts.address ? parts.address() : 0);
}

bool ReachabilityRules::Wifi() const {
    const int status = internet ? internet->CurrentReachabilityStatus() : 0;
    return status != 0 && status != 2;
}

void ReachabilityRules::UpdateInterface(uint32_t newAddress) {
    const int status = internet ? internet->CurrentReachabilityStatus() : 0;
    const bool was = connectivityUp;
    connectivityUp = status != 0;
    address = newAddress;
    const auto* q = reinterpret_cast<const uint8_t*>(&address);
    char line[96];
    std::snprintf(line, sizeof(line), "updateInterfaceWithReachability %d->%d %d %d.%d.%d.%d", int(was),
                  int(connectivityUp), int(status != 0 && status != 2), q[0], q[1], q[2], q[3]);
    Log(line);
    if (uiStarted) {
        if (parts.postReachability) parts.postReachability(connectivityUp, status != 0 && status != 2);
        if (parts.updateNoMediaCall) parts.updateNoMediaCall();
    }
    if (connectivityUp) StartReachabilityTask();
}

void ReachabilityRules::StartReachabilityTask() {
    EnsureInternetReachability();
    if (!parts.timers) return;
    parts.timers->Cancel(taskTimer);
    taskTimer = parts.timers->Start(connectivityUp ? TASK_UP_MS : TASK_DOWN_MS, [this] {
        taskTimer = 0;
        TaskTimeout();
    });
}

void ReachabilityRules::TaskTimeout() {
    if (parts.callPresentation && parts.callPresentation()) {
        UpdateInterface(parts.address ? parts.address() : 0);
        return;
    }
    Log("reachability background timeout");
    StopPolling();
}

void ReachabilityRules::StopReachabilityTask() {
    if (parts.timers) parts.timers->Cancel(taskTimer);
    taskTimer = 0;
    Log("reachability background stop");
}

void ReachabilityRules::PollReachability() {
    const uint32_t now = parts.address ? parts.address() : 0;
    if (now != address) UpdateInterface(now);
}

void ReachabilityRules::StartPolling() {
    StopPolling();
    PollTimeout();
}

void ReachabilityRules::StopPolling() {
    if (parts.timers) parts.timers->Cancel(pollTimer);
    pollTimer = 0;
}

void ReachabilityRules::PollTimeout() {
    pollTimer = 0;
    if (parts.forms && !didEnterBackground) PollHeadset();
    PollReachability();
    if (parts.timers) pollTimer = parts.timers->Start(POLL_MS, [this] { PollTimeout(); });
}

void ReachabilityRules::PollHeadset() {
    const bool enabled = parts.headsetEnabled && parts.headsetEnabled();
    if (enabled == headsetEnabled) return;
    headsetEnabled = enabled;
    if (parts.forms) parts.forms->EventHeadsetPlugged(enabled);
}

void ReachabilityRules::DidResignActive() {
    Log("applicationWillResignActive");
    char line[64];
    std::snprintf(line, sizeof(line), "applicationDidResignActive %d %d", 0, int(connectivityUp));
    Log(line);
    didEnterBackground = true;
    if (parts.resignNotifications) parts.resignNotifications();
    if (parts.forms) parts.forms->EventPauseSubscriptions(true);
}

void ReachabilityRules::DidBecomeActive() {
    Log("applicationWillBecomeActive");
    char line[64];
    std::snprintf(line, sizeof(line), "applicationDidBecomeActive %d %d", 0, int(connectivityUp));
    Log(line);
    if (!uiStarted) return;
    if (parts.withdrawRemoteNotifications) parts.withdrawRemoteNotifications();
    if (didEnterBackground) {
        didEnterBackground = false;
        StopReachabilityTask();
        if (parts.postAppActive) parts.postAppActive();
        EnsureInternetReachability();
        if (parts.postReachability) parts.postReachability(connectivityUp, Wifi());
        if (parts.forms) parts.forms->EventPauseSubscriptions(false);
    }
    if (parts.reportCameras) parts.reportCameras();
    StartPolling();
}

} // namespace desktop

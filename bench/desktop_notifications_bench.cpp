// A notification of the core to Notify at the notification server, beside notify-send with the same
// title, body, actions and urgency on the same bus: python3-dbusmock's server on a private dbus-daemon,
// a monitor connection stamping each Notify as the bus routes it. Ours: the core thread posts message
// 5 and wakes the main loop, which reads it, shows it through the delegate's notifications and the
// centre. notify-send: the program started, to its Notify. Reported: p50 and p99 of each over the
// same count (goal: ours <= 1.0x).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/shell/bridge/ios_forms_core.h"
#include "client/shell/bridge/ios_forms_ui.h"
#include "client/shell/bridge/main_queue.h"
#include "client/shell/desktop/shell_notifications.h"
#include "tests/support/notify_bus.h"
#include "tests/support/peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int COUNT = 200;
// notify-send starts a process each time: fewer keep the run short.
constexpr int SENDS = 50;

void TableLine(const char* figure, double ours, double anchor, const char* ratio) {
    const char* path = std::getenv("BENCH_TABLE");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%.0f\t%.0f\t%s\n", figure, ours, anchor, ratio);
        std::fclose(f);
    }
}

// The Notify calls the bus routes, stamped on GDBus's worker thread.
class NotifyMonitor {
public:
    explicit NotifyMonitor(const std::string& address) {
        GError* error = nullptr;
        connection =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (!connection) {
            std::fprintf(stderr, "monitor: %s\n", error->message);
            std::exit(1);
        }
        filter = g_dbus_connection_add_filter(connection, &NotifyMonitor::Filter, this, nullptr);
        const char* rules[] = {"type='method_call',interface='org.freedesktop.Notifications',member='Notify'", nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            std::fprintf(stderr, "monitor: %s\n", error->message);
            std::exit(1);
        }
        g_variant_unref(reply);
    }
    ~NotifyMonitor() {
        g_dbus_connection_remove_filter(connection, filter);
        g_object_unref(connection);
    }
    int Count() const { return count; }
    Clock::time_point At(int i) {
        std::lock_guard<std::mutex> lock(mutex);
        return stamps[size_t(i)];
    }

private:
    static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
        auto* m = static_cast<NotifyMonitor*>(self);
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        if (g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0) {
            std::lock_guard<std::mutex> lock(m->mutex);
            m->stamps.push_back(Clock::now());
            m->count++;
        }
        g_object_unref(message); // a monitor answers nothing it watches
        return nullptr;
    }

    GDBusConnection* connection = nullptr;
    guint filter = 0;
    std::mutex mutex;
    std::vector<Clock::time_point> stamps;
    std::atomic<int> count{0};
};

struct Figures {
    double p50 = 0, p99 = 0;
};

Figures Of(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The forms object's delegate of the desktop program, as far as message 5 goes.
class Delegate : public IOSFormsDelegate {
public:
    explicit Delegate(ShellNotifications& notes) : notes(notes) {}
    void FormsAddLocalNotification(const char* ref, int type, const char* title, const char* text, const char*,
                                   const char* largeIcon, const char* soundUrl, const char* buttonTitle,
                                   const char* acceptTitle, const char* rejectTitle, const char* link) override {
        notes.Add(NotificationRequest::FromMessage(ref, type, title, text, largeIcon, soundUrl, buttonTitle,
                                                   acceptTitle, rejectTitle, link));
    }

private:
    ShellNotifications& notes;
};

class Signal : public IOSIosAsyncSignal {
public:
    explicit Signal(IOSFormsReceiver* forms) : forms(forms) {}
    IOSFormsReceiver* IosAsyncGetIdObj(int32_t) override { return forms; }

private:
    IOSFormsReceiver* forms;
};

Figures Ours(desktop_test::Bus& bus, NotifyMonitor& monitor) {
    DesktopNotifications centre(bus.connection, {}, [](const NotificationResponse&) {});
    if (!bus.Await([&] { return centre.CapabilitiesKnown(); })) std::exit(1);
    SlotRing down, up;
    IOSIosEvent events{up, [](uint32_t) {}};
    ShellNotifications notes(centre, events, {});
    Delegate delegate(notes);
    auto forms = IOSForms::Create(0, events);
    forms->SetDelegate(&delegate);
    Signal signal(forms.get());
    ios_async core(down);
    MainQueue loop(-1, bus.context);
    IOSIosAsync ui(&signal, down);
    loop.SetWakeHandler([&] { ui.DequeueAll(); });
    const int base = monitor.Count();
    std::vector<Clock::time_point> posted(COUNT);
    std::thread coreThread([&] {
        for (int i = 0; i < COUNT; i++) {
            const std::string ref = "conf" + std::to_string(i) + "\ncall";
            posted[size_t(i)] = Clock::now();
            forms_add_local_notification(core, ref.c_str(), 1, "Ann Example", "Incoming call", "", "", "", "", "Accept",
                                         "Reject", "");
            loop.Wake();
            while (monitor.Count() <= base + i) std::this_thread::yield();
        }
    });
    bus.Await([&] { return monitor.Count() >= base + COUNT; }, 120000);
    coreThread.join();
    // The servers' answers still on their way.
    bus.Await([&] { return centre.IdOf("conf" + std::to_string(COUNT - 1) + "\ncall") != 0; });
    forms->SetDelegate(nullptr);
    std::vector<double> us;
    for (int i = 0; i < COUNT; i++) us.push_back(Micros(monitor.At(base + i) - posted[size_t(i)]));
    return Of(us);
}

Figures NotifySend(const std::string& address, NotifyMonitor& monitor) {
    std::vector<double> us;
    for (int i = 0; i < SENDS; i++) {
        const int before = monitor.Count();
        const Clock::time_point start = Clock::now();
        // With actions notify-send waits for the user: it ends by its pid once its Notify went out.
        PeerProcess send({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + address, "/usr/bin/notify-send", "-a", "tabulo",
                          "-u", "critical", "-A", "accept=Accept", "-A", "reject=Reject", "Ann Example",
                          "Incoming call"});
        while (monitor.Count() <= before) std::this_thread::yield();
        us.push_back(Micros(monitor.At(before) - start));
        send.Stop();
    }
    return Of(us);
}

} // namespace

int main() {
    desktop_test::Bus bus("body actions");
    NotifyMonitor monitor(bus.address);
    const Figures theirs = NotifySend(bus.address, monitor);
    const Figures ours = Ours(bus, monitor);
    std::printf("notification to Notify at the server: ours p50 %.0f us p99 %.0f us over %d; notify-send p50 %.0f us "
                "p99 %.0f us over %d: %.3fx (goal <= 1.0x)\n",
                ours.p50, ours.p99, COUNT, theirs.p50, theirs.p99, SENDS, ours.p50 / theirs.p50);
    char ratio[32];
    std::snprintf(ratio, sizeof(ratio), "%.3fx", ours.p50 / theirs.p50);
    TableLine("core notification to Notify, p50 (us; vs notify-send)", ours.p50, theirs.p50, ratio);
    return 0;
}

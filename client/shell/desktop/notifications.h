#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/bridge/delegate_records.h"

// The desktop's notification centre: org.freedesktop.Notifications on the session bus, driven from the
// main thread's GLib context. It shows what the core asks for (category, actions, hints, image), keeps
// the map between our references and the server's ids, withdraws by reference and hands what the user
// did back to the caller.

// What the core asks to show.
struct NotificationRequest {
    std::string ref;
    int32_t kind = 0; // the core's kind number: 1 call, 3 ended call, 4 chat message, 6 reply, ...
    std::string title, text, largeIcon, sound, buttonTitle, acceptTitle, rejectTitle, link;

    // From the forms object's message 5 (none texts empty; the small icon is not shown here).
    static NotificationRequest FromMessage(const char* ref, int type, const char* title, const char* text,
                                           const char* largeIcon, const char* soundUrl, const char* buttonTitle,
                                           const char* acceptTitle, const char* rejectTitle, const char* link);
};

// "call", "decision", "reply", "missed", "conn", or "" for none.
std::string notification_category(const NotificationRequest& r);

// A link with one parameter more: name=value joined by "&" when the link holds "?", else by "?".
std::string notification_link_extended(const std::string& link, const std::string& name, const std::string& value);
// Every byte that is not an ASCII letter or digit as %XX.
std::string notification_percent_encoded(const std::string& text);

// What the user did with one of our notifications.
struct NotificationResponse {
    enum class Kind { Action, Reply, Dismissed };
    Kind kind = Kind::Action;
    std::string ref, link, category;
    std::string action; // the action key ("default" for a click); empty for Reply and Dismissed
    std::string text;   // the reply's text
};

// What a response means for the core and the web interface.
struct NotificationOutcome {
    bool unhide = false;             // bring the application to the front first
    std::optional<std::string> link; // to open in the web interface
    int32_t event = 0;               // UI-to-core event 2 to 5, 0 for none
    std::string ref, text;           // the event's arguments
};
NotificationOutcome notification_outcome(const NotificationResponse& r);

// The delegate's record of a notification: identifier the reference, "callRef" and, when there is a
// link, "msgLink".
LocalNotification notification_record(const NotificationRequest& r);

// A centre that shows the core's and the pushes' notifications: the desktop's server, or the headless
// shell's list.
class NotificationShower : public INotificationCentre {
public:
    // Shows (or replaces, for a reference shown before) a notification; answers the record the caller
    // appends to its lists.
    virtual LocalNotification Show(const NotificationRequest& request) = 0;
};

class DesktopNotifications : public NotificationShower {
public:
    struct Options {
        // Where fetched large icons are kept (named by the SHA-256 of their address).
        std::string imageDir;
        // Where named tones are found for "sound-file".
        std::string toneDir;
        // The image fetch's limits.
        unsigned fetchTimeoutMs = 1000;
        size_t fetchMaxBytes = 1 << 20;
    };
    // $XDG_CACHE_HOME/tabulo/notification-images (~/.cache without it).
    static std::string DefaultImageDir();

    using Listener = std::function<void(const NotificationResponse&)>;
    using Logger = std::function<void(const std::string&)>;

    // bus: the session bus (held); the signals and replies run on the thread-default main context of
    // the caller. Asks the server for its capabilities at once; notifications wait for the answer.
    DesktopNotifications(GDBusConnection* bus, Options options, Listener listener, Logger log = {});
    ~DesktopNotifications() override;
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // It goes out once the capabilities are known and its image fetch ended.
    LocalNotification Show(const NotificationRequest& request) override;

    // INotificationCentre: pending = not yet sent to the server; delivered = sent (closed there).
    void RemovePending(const std::string& identifier) override;
    void RemoveDelivered(const std::string& identifier) override;
    void RemoveAllPending() override;
    void RemoveAllDelivered() override;
    // At the program's end: every notification withdrawn, the closes written to the bus before it
    // returns (a notification whose Notify is still unanswered has no id to close).
    void WithdrawAll();

    // The server's capabilities, once known.
    bool CapabilitiesKnown() const { return capsKnown; }
    bool HasCapability(const std::string& cap) const;
    // The server's id of a reference, 0 while it has none.
    uint32_t IdOf(const std::string& ref) const;

private:
    struct Entry;
    struct Fetch;
    // A call in flight: its callback finds alive false once the centre is gone.
    struct Pending {
        std::shared_ptr<bool> alive;
        DesktopNotifications* self;
        uint64_t serial;
    };

    static void OnSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* params,
                         gpointer self);
    void Signal(const std::string& name, GVariant* params);
    void Capabilities(GVariant* reply);
    void SendReady();
    void Send(Entry& e);
    void Notified(uint64_t serial, uint32_t id);
    void Close(uint32_t id);
    void FetchDone(uint64_t serial, std::string path);
    Entry* Find(const std::string& ref);
    Entry* FindId(uint32_t id);
    void Log(const std::string& text) const {
        if (log) log(text);
    }

    GDBusConnection* bus;
    Options options;
    Listener listener;
    Logger log;
    guint subscription = 0;
    GCancellable* cancellable;
    struct _SoupSession* session;
    GMainContext* context;
    bool capsKnown = false;
    std::vector<std::string> caps;
    uint64_t nextSerial = 1;
    std::vector<std::unique_ptr<Entry>> entries;
    // Shared with the callbacks of calls in flight, which find it false once the centre is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

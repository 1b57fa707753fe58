#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/bridge/delegate_records.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/bridge/phone_ios_delegate.h"
#include "client/shell/desktop/notifications.h"
#include "client/shell/desktop/push_handler.h"

// The application delegate's notifications (main thread): the core's messages 5 and 6 shown and
// withdrawn through a centre with the delegate's lists, what the user did with one turned into a link
// for the web interface and events 2-5 for the core, and pushes read by the push receiver.
class ShellNotifications {
    // The lists when no delegate holds them (first: the lists below may be these).
    std::vector<LocalNotification> ownPending, ownPresented, ownRemote;

public:
    struct Hooks {
        std::function<void()> unhide;                         // the application to the front
        std::function<void()> badgeUpdate;                    // the launcher badge recomputed from the counts
        std::function<void(int64_t)> badge;                   // a push's badge count
        std::function<void(const PushCallDetails&)> call;     // the call interface; none: there is none
        std::function<std::optional<std::string>()> password; // the push password, read for each push
        std::function<void(const std::string&)> log;
    };
    // Lists of its own.
    ShellNotifications(NotificationShower& centre, IOSIosEvent& events, Hooks hooks);
    // The delegate's lists, withdrawn through the delegate, whose centre is centre while this lives.
    ShellNotifications(NotificationShower& centre, IOSIosEvent& events, Hooks hooks, PhoneIosDelegate& delegate);
    ~ShellNotifications();
    ShellNotifications(const ShellNotifications&) = delete;
    ShellNotifications& operator=(const ShellNotifications&) = delete;

    // Message 5: shown and appended to both lists.
    void Add(const NotificationRequest& request);
    // Message 6: the notifications whose reference begins with prefix are withdrawn; once none is
    // pending, every one of ours leaves the centre and the badge is recomputed.
    void Remove(const std::string& prefix);
    // What the user did. Before the UI has started (a click that started the client) it waits for
    // UiStarted.
    void Respond(const NotificationResponse& response);
    void UiStarted();
    // One push's payloadData (none: the push had none): false for notification, obsolete and badge
    // pushes that were read, true for everything else.
    bool Push(const std::optional<std::string>& payloadData);
    // The application lost the focus: both lists are emptied (what shows stays on the screen) and the
    // badge is recomputed.
    void ResignActive();
    // The application became active: what pushes showed leaves the centre, oldest first.
    void WithdrawRemote();

    std::vector<LocalNotification>&pendingLocalNotifications, &presentedLocalNotifications, &remoteLocalNotifications;

private:
    ShellNotifications(NotificationShower& centre, IOSIosEvent& events, Hooks hooks, PhoneIosDelegate* delegate);
    void Log(const std::string& line) const {
        if (hooks.log) hooks.log(line);
    }
    void Deliver(const NotificationResponse& response);

    NotificationShower& centre;
    PhoneIosDelegate* delegate;
    INotificationCentre* previousCentre = nullptr;
    IOSIosEvent& events;
    Hooks hooks;
    PushReceiver receiver;
    bool uiStarted = false;
    std::vector<NotificationResponse> early;
};

// The headless shell's centre: the notifications by reference as title, a line feed and the text.
class NotificationList : public NotificationShower {
public:
    LocalNotification Show(const NotificationRequest& request) override;
    void RemovePending(const std::string&) override {}
    void RemoveDelivered(const std::string& identifier) override { shown.erase(identifier); }
    void RemoveAllPending() override {}
    void RemoveAllDelivered() override { shown.clear(); }
    const std::map<std::string, std::string>& Shown() const { return shown; }

private:
    std::map<std::string, std::string> shown;
};

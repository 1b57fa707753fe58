#include "client/shell/desktop/shell_notifications.h"

ShellNotifications::ShellNotifications(NotificationShower& centre, IOSIosEvent& events, Hooks hooks)
    : ShellNotifications(centre, events, std::move(hooks), nullptr) {}

ShellNotifications::ShellNotifications(NotificationShower& centre, IOSIosEvent& events, Hooks hooks,
                                       PhoneIosDelegate& delegate)
    : ShellNotifications(centre, events, std::move(hooks), &delegate) {}

ShellNotifications::ShellNotifications(NotificationShower& centre, IOSIosEvent& events, Hooks h, PhoneIosDelegate* d)
    : pendingLocalNotifications(d ? d->pendingLocalNotifications : ownPending),
      presentedLocalNotifications(d ? d->presentedLocalNotifications : ownPresented),
      remoteLocalNotifications(d ? d->remoteLocalNotifications : ownRemote), centre(centre), delegate(d),
      events(events), hooks(std::move(h)),
      receiver(centre, remoteLocalNotifications,
               PushReceiver::Hooks{[this](int64_t n) {
                                       if (hooks.badge) hooks.badge(n);
                                   },
                                   [this](const PushCallDetails& call) {
                                       if (hooks.call)
                                           hooks.call(call);
                                       else
                                           Log("onMessageReceived no CallKit");
                                   },
                                   [this](const std::string& line) { Log(line); }}) {
    if (delegate) previousCentre = delegate->SetNotificationCentre(&centre);
}

ShellNotifications::~ShellNotifications() {
    if (delegate) delegate->SetNotificationCentre(previousCentre);
}

void ShellNotifications::Add(const NotificationRequest& request) {
    const LocalNotification record = centre.Show(request);
    pendingLocalNotifications.push_back(record);
    presentedLocalNotifications.push_back(record);
}

void ShellNotifications::Remove(const std::string& prefix) {
    if (delegate)
        delegate->RemoveLocalNotification(prefix);
    else
        remove_local_notifications(pendingLocalNotifications, presentedLocalNotifications, &centre, prefix);
    if (!pendingLocalNotifications.empty()) return;
    if (delegate) {
        delegate->CancelAllLocalNotifications();
    } else {
        centre.RemoveAllDelivered();
        centre.RemoveAllPending();
    }
    if (hooks.badgeUpdate) hooks.badgeUpdate();
}

void ShellNotifications::Respond(const NotificationResponse& response) {
    if (uiStarted)
        Deliver(response);
    else
        early.push_back(response);
}

void ShellNotifications::UiStarted() {
    uiStarted = true;
    std::vector<NotificationResponse> held;
    held.swap(early);
    for (const NotificationResponse& r : held) Deliver(r);
}

void ShellNotifications::Deliver(const NotificationResponse& response) {
    const NotificationOutcome o = notification_outcome(response);
    if (o.unhide && hooks.unhide) hooks.unhide();
    if (o.link) events.Enqueue(38, *o.link);
    if (o.event == 0) return;
    Log("handleActionWithIdentifier " +
        (response.kind == NotificationResponse::Kind::Dismissed ? "dismiss"
         : response.kind == NotificationResponse::Kind::Reply   ? std::string("reply")
                                                                : response.action) +
        " call " + o.ref);
    if (o.event == 5)
        events.Enqueue(5, o.ref, o.text);
    else
        events.Enqueue(uint32_t(o.event), o.ref);
}

bool ShellNotifications::Push(const std::optional<std::string>& payloadData) {
    std::optional<std::string> password;
    if (payloadData && hooks.password) password = hooks.password();
    return receiver.OnMessageReceived(payloadData, password);
}

void ShellNotifications::ResignActive() {
    pendingLocalNotifications.clear();
    presentedLocalNotifications.clear();
    if (hooks.badgeUpdate) hooks.badgeUpdate();
}

void ShellNotifications::WithdrawRemote() {
    while (!remoteLocalNotifications.empty()) {
        const std::string identifier = remoteLocalNotifications.front().identifier;
        centre.RemovePending(identifier);
        centre.RemoveDelivered(identifier);
        remoteLocalNotifications.erase(remoteLocalNotifications.begin());
    }
}

LocalNotification NotificationList::Show(const NotificationRequest& request) {
    shown[request.ref] = request.title + "\n" + request.text;
    return notification_record(request);
}

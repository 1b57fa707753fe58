#pragma once

// The core's local notifications: posted to the platform, and their clicks and answers handed back
// to the notification users.

// Hears what the user did with a notification: action 0 clicked, 1 accepted, 2 rejected, 3 replied
// (with the text).
class UNotifications {
public:
    virtual ~UNotifications() = default;
    virtual void NotificationAction(const char* key, int action, const char* replyText) = 0;
};

class INotifications {
public:
    virtual ~INotifications() = default;
    // Adds the user to the notification users (once) and shows the notification. The platform
    // message has no reply title: it goes no further.
    virtual void AddNotification(const char* key, int type, const char* title, const char* text, const char* smallIcon,
                                 const char* largeIcon, const char* sound, const char* buttonTitle,
                                 const char* acceptTitle, const char* rejectTitle, const char* replyTitle,
                                 const char* link, UNotifications* user) = 0;
    virtual void RemoveNotification(const char* key) = 0;
    virtual void ShowMessage(const char* title, const char* text, bool flag) = 0;
    virtual void NotificationsReserved0() {}
    virtual void NotificationsReserved1() {}
    virtual void NotificationsReserved2() {}
};

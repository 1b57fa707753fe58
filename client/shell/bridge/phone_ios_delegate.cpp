/*
 * Converts call ids between bytes and hex, prunes the notification lists, and wires the delegate
 * between the forms object and the core's event queue. Create makes the object first, then the
 * weak callables, the message reader and the forms object. After that, calls through the callables
 * end in ios_event->Enqueue, while messages from the core are taken off when IosAsyncSignalHandler
 * runs. It then flushes the event queue, so events that waited get another chance.
 */
#include "client/shell/bridge/phone_ios_delegate.h"

#include "client/app/coremain.h"

// ---- records --------------------------------------------------------------------------------------

std::string string_with_uuid(const std::optional<CallUuid>& uuid) {
    // Two lower-case digits a byte, high half first and without dashes: 0xA5 becomes "a5". A
    // missing id gives "null", which uuid_with_string turns back into none because it is not 32
    // characters long.
    if (!uuid) return "null";
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : *uuid) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::optional<CallUuid> uuid_with_string(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    CallUuid uuid{};
    for (size_t i = 0; i < 16; i++) {
        // Each byte comes from two characters: "a5" gives 10 and 5, so 10 << 4 | 5 = 165. One
        // character that is not a hex digit rejects the whole text.
        const int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid[i] = uint8_t(high << 4 | low);
    }
    return uuid;
}

uint8_t* CxCall::GetUuidBytes(uint8_t* out) const {
    std::copy(uuid.begin(), uuid.end(), out);
    return out;
}

uint8_t* CxCall::GetConfIdBytes(uint8_t* out) const {
    // Without a confId the bytes written are all zero, so a caller that must tell the two apart
    // has to look at confId itself. out needs room for a full CallUuid.
    const CallUuid bytes = confId.value_or(CallUuid{});
    std::copy(bytes.begin(), bytes.end(), out);
    return out;
}

namespace {

bool call_ref_matches(const LocalNotification& n, const std::string& prefix) {
    // A notification without "callRef" never matches; an empty prefix matches each one that has
    // the key.
    auto it = n.userInfo.find("callRef");
    return it != n.userInfo.end() && it->second.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void remove_local_notifications(std::vector<LocalNotification>& pendingLocalNotifications,
                                std::vector<LocalNotification>& presentedLocalNotifications,
                                INotificationCentre* centre, const std::string& prefix) {
    for (size_t i = 0; i < pendingLocalNotifications.size();) {
        if (call_ref_matches(pendingLocalNotifications[i], prefix))
            pendingLocalNotifications.erase(pendingLocalNotifications.begin() + long(i)); // the index stays
        else
            i++;
    }
    for (size_t i = 0; i < presentedLocalNotifications.size();) {
        if (!call_ref_matches(presentedLocalNotifications[i], prefix)) {
            i++;
            continue;
        }
        // The centre is told before the erase because the identifier is read from the record that
        // is about to go.
        if (centre) {
            centre->RemovePending(presentedLocalNotifications[i].identifier);
            centre->RemoveDelivered(presentedLocalNotifications[i].identifier);
        }
        presentedLocalNotifications.erase(presentedLocalNotifications.begin() + long(i));
    }
}

// ---- the delegate ---------------------------------------------------------------------------------

std::shared_ptr<PhoneIosDelegate> PhoneIosDelegate::Create(INotificationCentre* centre, IOSIosEvent& events,
                                                           SlotRing& messages) {
    // The callables take weak pointers from this shared one, so they can't be set in the
    // constructor, where no shared owner exists yet.
    std::shared_ptr<PhoneIosDelegate> d(new PhoneIosDelegate(centre));
    d->trc = {d, &PhoneIosDelegate::trc_};
    d->forms_event_shutdown = {d, &PhoneIosDelegate::forms_event_shutdown_};
    d->forms_event_webcam_added = {d, &PhoneIosDelegate::forms_event_webcam_added_};
    d->forms_event_webcam_query_result = {d, &PhoneIosDelegate::forms_event_webcam_query_result_};
    d->forms_event_call_error = {d, &PhoneIosDelegate::forms_event_call_error_};
    d->forms_event_open_permalink = {d, &PhoneIosDelegate::forms_event_open_permalink_};
    d->ios_event = &events;
    d->ios_async = std::make_unique<IOSIosAsync>(d.get(), messages, [] { ios_wake_core(); });
    d->forms = IOSForms::Create(0, events);
    d->forms->SetDelegate(d.get());
    return d;
}

PhoneIosDelegate::~PhoneIosDelegate() {
    // forms is shared and may outlive this object, so its raw pointer back is cleared here.
    if (forms) forms->SetDelegate(nullptr);
}

void PhoneIosDelegate::IosAsyncSignalHandler() {
    ios_async->DequeueAll();
    ios_event->Flush();
}

void PhoneIosDelegate::RemoveLocalNotification(const std::string& prefix) {
    remove_local_notifications(pendingLocalNotifications, presentedLocalNotifications, centre, prefix);
}

void PhoneIosDelegate::CancelAllLocalNotifications() {
    if (!centre) return;
    centre->RemoveAllDelivered();
    centre->RemoveAllPending();
}

void PhoneIosDelegate::trc_(const std::string& text) {
    ios_event->Enqueue(IOS_EVENT_TRACE, text);
}

void PhoneIosDelegate::forms_event_shutdown_(int) {
    ios_event->Enqueue(IOS_EVENT_COMMAND, "CPU/SHUTDOWN", "");
}

void PhoneIosDelegate::forms_event_webcam_added_(const std::string& id, bool facingFront, int orientation,
                                                 const std::string& context, const std::string& description) {
    ios_event->Enqueue(6, id, facingFront, orientation, context, description);
}

void PhoneIosDelegate::forms_event_webcam_query_result_(const std::string& context) {
    ios_event->Enqueue(8, context);
}

void PhoneIosDelegate::forms_event_call_error_(const std::string& callId, int error) {
    ios_event->Enqueue(25, callId, error);
}

void PhoneIosDelegate::forms_event_open_permalink_(const std::string& link) {
    ios_event->Enqueue(38, link);
}

#include "client/app/phone.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/app/appclientmain.h"
#include "client/app/browser.h"
#include "client/core/debug.h"

namespace {

constexpr size_t DIAL_NUMBER_MAX = 1023;

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log(const char* format, ...) {
    if (!debug) return;
    char line[1200];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    debug->printf("%s", line);
}

// Copies, so an entry that changes the list on the way does not disturb the walk.
std::vector<ILauncherApi*> launchers() {
    Browser* b = Browser::Instance();
    return b ? b->LauncherApis() : std::vector<ILauncherApi*>();
}

std::vector<UNotifications*> notification_users() {
    Browser* b = Browser::Instance();
    return b ? b->NotificationUsers() : std::vector<UNotifications*>();
}

UCallKit* callkit() {
    Browser* b = Browser::Instance();
    return b ? b->CallKitUser() : nullptr;
}

void notify(const char* key, int action, const char* text) {
    for (UNotifications* u : notification_users()) u->NotificationAction(key, action, text);
}

// Offers the call to the signaling app; the launcher APIs get it when it declines or is absent.
bool signaling_start_call(const char* sip, const char* number, const char* name, int video) {
    Browser* b = Browser::Instance();
    ISignalingApp* app = b ? b->SignalingAppApi() : nullptr;
    return app && app->StartCall(sip, number, name, video, true);
}

} // namespace

bool phone_flag(const char* value) {
    return value && *value && *value != '0';
}

std::string phone_clean_number(const char* number) {
    std::string out;
    if (!number) return out;
    for (const char* p = number; *p && out.size() < DIAL_NUMBER_MAX; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 128 || std::strchr("\n\r ()-./:;", c)) continue;
        out += char(c);
    }
    return out;
}

void phone_set_push_token(const char* token) {
    log("phone_set_push_token %s", token ? token : "");
    for (ILauncherApi* api : launchers()) api->SetPushToken(token);
}

void phone_push_notification() {
    log("phone_push_notification");
    if (Browser* b = Browser::Instance()) b->PushNotificationArrived();
}

void phone_set_expect_touches(bool present, bool touches) {
    log("phone_set_expect_touches %u %u", unsigned(present), unsigned(touches));
    for (ILauncherApi* api : launchers()) api->SetExpectTouches(present, touches);
}

void phone_set_shown_locked(bool present, bool locked) {
    log("phone_set_shown_locked %u %u", unsigned(present), unsigned(locked));
    for (ILauncherApi* api : launchers()) api->SetShownLocked(present, locked);
}

void phone_set_proximity(bool present, bool nearby) {
    log("phone_set_proximity %u %u", unsigned(present), unsigned(nearby));
    for (ILauncherApi* api : launchers()) api->SetProximity(present, nearby);
}

void phone_local_notification_clicked(const char* key) {
    log("phone_local_notification_clicked %s", key ? key : "");
    notify(key, 0, nullptr);
}

void phone_local_notification_accept(const char* key) {
    log("phone_local_notification_accept %s", key ? key : "");
    notify(key, 1, nullptr);
}

void phone_local_notification_reject(const char* key) {
    log("phone_local_notification_reject %s", key ? key : "");
    notify(key, 2, nullptr);
}

void phone_local_notification_reply(const char* key, const char* text) {
    log("phone_local_notification_reply %s", key ? key : "");
    notify(key, 3, text);
}

void phone_dial_number(const char* number, const char* name, int video) {
    log("phone_dial_number");
    const bool hasNumber = number && *number;
    const bool hasName = name && *name;
    if (!hasNumber && !hasName) {
        for (ILauncherApi* api : launchers()) api->PrepareCall("");
        return;
    }
    std::string cleaned = phone_clean_number(number);
    if (signaling_start_call(nullptr, number ? cleaned.c_str() : nullptr, name, video)) return;
    // the web phone applies its own rules to the number as the user wrote it
    for (ILauncherApi* api : launchers()) api->StartCall(nullptr, number, name, video);
}

void phone_dial_sip(const char* sip, const char* name, int video) {
    log("phone_dial_sip");
    if (signaling_start_call(sip, nullptr, name, video)) return;
    for (ILauncherApi* api : launchers()) api->StartCall(sip, nullptr, name, video);
}

void phone_chat(const char* sip) {
    log("phone_chat");
    for (ILauncherApi* api : launchers()) api->StartChat(sip);
}

void phone_external_call(int state, const char*) {
    static const char* names[] = {"idle", "ringing", "offhook"};
    if (state < 0 || state > 2) return;
    log("phone_external_call %s", names[state]);
    for (ILauncherApi* api : launchers()) api->SetGsmState(true, state);
}

void phone_cx_supported(bool on) {
    log("phone_cx_supported %u", unsigned(on));
    if (UCallKit* c = callkit()) c->CxSupported(on);
}

void phone_cx_start_call_action(const char* uuid, const char* number, const char* name, bool video) {
    log("phone_cx_start_call_action");
    if (UCallKit* c = callkit()) c->CxStartCallAction(uuid, number, name, video);
}

void phone_cx_answer_call_action(const char* uuid) {
    log("phone_cx_answer_call_action");
    if (UCallKit* c = callkit()) c->CxAnswerCallAction(uuid);
}

void phone_cx_end_call_action(const char* uuid, int reason) {
    log("phone_cx_end_call_action %d", reason);
    if (UCallKit* c = callkit()) c->CxEndCallAction(uuid, reason);
}

void phone_cx_set_held_call_action(const char* uuid, bool held) {
    log("phone_cx_set_held_call_action %u", unsigned(held));
    if (UCallKit* c = callkit()) c->CxSetHeldCallAction(uuid, held);
}

void phone_cx_set_muted_call_action(const char* uuid, bool muted) {
    log("phone_cx_set_muted_call_action %u", unsigned(muted));
    if (UCallKit* c = callkit()) c->CxSetMutedCallAction(uuid, muted);
}

void phone_cx_audio_route_changed(int route, const char* device) {
    log("phone_cx_audio_route_changed %s", device ? device : "");
    if (UCallKit* c = callkit()) c->CxAudioRouteChanged(route, device);
}

void phone_cx_set_group_call_action(const char* uuid, const char* with) {
    log("phone_cx_set_group_call_action");
    if (UCallKit* c = callkit()) c->CxSetGroupCallAction(uuid, with);
}

void phone_cx_play_dtmf_call_action(const char* uuid, const char* digits) {
    log("phone_cx_play_dtmf_call_action %s", digits ? digits : "");
    if (UCallKit* c = callkit()) c->CxPlayDtmfCallAction(uuid, digits);
}

void phone_cx_call_error(const char* uuid, int error) {
    log("phone_cx_call_error %d", error);
    if (UCallKit* c = callkit()) c->CxCallError(uuid, error);
}

void phone_cx_show_incoming_call_ui(const char* uuid) {
    log("phone_cx_show_incoming_call_ui");
    if (UCallKit* c = callkit()) c->CxShowIncomingCallUi(uuid);
}

void phone_cx_check_incoming_call(const char* uuid) {
    log("phone_cx_check_incoming_call");
    if (UCallKit* c = callkit()) c->CxCheckIncomingCall(uuid);
}

void phone_wake_phone() {
    log("phone_wake_phone");
    for (ILauncherApi* api : launchers()) api->Wake();
}

void phone_open_permalink(const char* link) {
    log("phone_open_permalink %s", link ? link : "");
    for (ILauncherApi* api : launchers()) api->ShowApp(link);
}

void launcher_set_auto_offline(bool offline) {
    for (ILauncherApi* api : launchers()) api->SetAutoOffline(true, offline);
}

void phone_hotkey(int hotkey, const char* text) {
    if (Browser* b = Browser::Instance()) b->Hotkey(hotkey, text);
}

void phone_set_active_after_close(bool on) {
    if (Browser* b = Browser::Instance()) b->Config().activeAfterClose.Set(on);
}

void phone_set_active_after_close_asked(bool on) {
    if (Browser* b = Browser::Instance()) b->Config().activeAfterCloseAsked.Set(on);
}

void phone_set_address_book_inaccessible_warned(bool on) {
    if (Browser* b = Browser::Instance()) b->Config().addressBookInaccessibleWarned.Set(on);
}

void phone_app_active() {
    if (AppClientMain* main = AppClientMain::Instance()) main->AppActive();
}

void phone_ras_registration_check() {
    // With start-up running, its check comes first: it re-reads the interfaces.
    if (AppClientMain* main = AppClientMain::Instance()) {
        main->RegistrationCheck();
        return;
    }
    Browser* b = Browser::Instance();
    if (!b) return;
    b->RegistrationCheck();
    if (ISignalingApp* app = b->SignalingAppApi()) app->RegistrationCheck();
}

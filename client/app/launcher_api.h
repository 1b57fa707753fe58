#pragma once

#include <cstdint>

class json_io;
class ILauncherApi;

// A native part that hears from the web applications through the launcher API. Every operation
// has an empty default.
class ULauncherApi {
public:
    virtual ~ULauncherApi() = default;
    virtual void LauncherApiClosed(ILauncherApi* api) { (void)api; }
    virtual void LauncherApiDisablePowerSaving(bool active) { (void)active; }
    virtual void LauncherApiSetDocked(bool docked) { (void)docked; }
    virtual void LauncherApiFocus(const char* app, const char* windowTitle) { (void)app, (void)windowTitle; }
    virtual void LauncherApiPosition(const char* object, int x, int y, int width, int height, int screenX,
                                     int screenY) {
        (void)object, (void)x, (void)y, (void)width, (void)height, (void)screenX, (void)screenY;
    }
    virtual void LauncherApiAppWindowOpened(const char* app, const char* windowTitle) { (void)app, (void)windowTitle; }
    virtual void LauncherApiResize(const char* windowTitle, int width, int height) {
        (void)windowTitle, (void)width, (void)height;
    }
    virtual void LauncherApiMaximizeWindow(const char* windowTitle, bool on) { (void)windowTitle, (void)on; }
    virtual void LauncherApiRegistrationState(bool up) { (void)up; }
    virtual void LauncherApiDialGsm(const char* number) { (void)number; }
    virtual void LauncherApiShowIfLocked(const char* key, bool show) { (void)key, (void)show; }
    virtual void LauncherApiShowUnlock() {}
    // type: 1 "PhoneCall", 2 "HoldPhoneCall", 3 "EndPhoneCall", 4 "ChatMessage", 5 "decision", 6 "reply",
    // 7 "AppNotify", 0 none or unknown.
    virtual void LauncherApiAddNotification(const char* key, int type, const char* title, const char* text,
                                            const char* smallIcon, const char* largeIcon, const char* sound,
                                            const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                            const char* replyTitle, const char* link, void* user) {
        (void)key, (void)type, (void)title, (void)text, (void)smallIcon, (void)largeIcon, (void)sound;
        (void)buttonTitle, (void)acceptTitle, (void)rejectTitle, (void)replyTitle, (void)link, (void)user;
    }
    virtual void LauncherApiRemoveNotification(const char* key) { (void)key; }
    virtual void LauncherApiSetBadgeCount(const char* key, int count, const char* text) {
        (void)key, (void)count, (void)text;
    }
    // colour: 0xRRGGBB
    virtual void LauncherApiSetStatusBar(bool present, bool light, uint32_t colour) {
        (void)present, (void)light, (void)colour;
    }
    virtual void LauncherApiCacheable(const char* address, const char* fileName) { (void)address, (void)fileName; }
    virtual void LauncherApiSetPushPassword(const char* password) { (void)password; }
    virtual void LauncherApiSetDownloadedBuild(const char* build) { (void)build; }
    virtual void LauncherApiSoftwareUpdate() {}
    virtual void LauncherApiInstallFile(const char* path) { (void)path; }
    virtual void LauncherApiNoPushAutostart(bool on) { (void)on; }
    virtual void LauncherApiClose() {}
    // The web side's language text ("de", "deu", ...).
    virtual void LauncherApiSetLangId(const char* language) { (void)language; }
    virtual void LauncherApiSetAdminSettings(json_io& json, uint16_t adminSettings, const char* sender) {
        (void)json, (void)adminSettings, (void)sender;
    }
    virtual void LauncherApiSetUser(const char* sip) { (void)sip; }
    virtual void LauncherApiLocked(bool locked) { (void)locked; }
    virtual void LauncherApiClientUrl(const char* address) { (void)address; }
    virtual void LauncherApiRccAppConnected(bool up) { (void)up; }
    virtual void LauncherApiCheckPin(const char* client, const char* consumer, const char* src, json_io& json,
                                     uint16_t msg) {
        (void)client, (void)consumer, (void)src, (void)json, (void)msg;
    }
    virtual void LauncherApiConnInfo(bool up, bool standby, const char* current, const char* primary,
                                     const char* secondary, bool master) {
        (void)up, (void)standby, (void)current, (void)primary, (void)secondary, (void)master;
    }
};

// The launcher API as the native parts use it: messages to the web applications and the launcher
// model they read.
class ILauncherApi {
public:
    virtual ~ILauncherApi() = default;
    virtual void AddUser(ULauncherApi* user) = 0;
    virtual void RemoveUser(ULauncherApi* user) = 0;
    // video: 0 none, 1 true, any other false
    virtual void StartCall(const char* sip, const char* num, const char* dn, int video) = 0;
    virtual void PrepareCall(const char* text) = 0;
    virtual void StartChat(const char* sip) = 0;
    virtual void AddEvent(uint32_t code, int severity, uint64_t date, const char* text, const char* details,
                          const char* host) = 0;
    virtual void SetPushToken(const char* token) = 0;
    virtual void SetClose(bool close) = 0;
    virtual void SetDocking(bool present, bool docked) = 0;
    virtual void SetDetach(bool detach) = 0;
    virtual void SetGsmState(bool present, int state) = 0;
    virtual void SetConfigApp(const char* text) = 0;
    virtual void SetStatusHeader(const char* text) = 0;
    virtual void SetRingerService(const char* text) = 0;
    virtual void SetAudioService(const char* text) = 0;
    virtual void SetVideoService(const char* text) = 0;
    virtual void SetAppSharingService(const char* text) = 0;
    virtual void SetRemoteControlService(const char* text) = 0;
    virtual void SetSignalingService(const char* text) = 0;
    virtual void SetServicePwd(const char* text) = 0;
    virtual void SetAutoOffline(bool present, bool offline) = 0;
    virtual void CallControl(const char* ignored, int kind, const char* text) = 0;
    virtual void SetAutostart(bool present, bool autostart) = 0;
    virtual void SetExpectTouches(bool present, bool touches) = 0;
    virtual void SetShownLocked(bool present, bool locked) = 0;
    virtual void SetProximity(bool present, bool nearby) = 0;
    virtual void SetNoPushAutostart(bool on) = 0;
    virtual void SetRunningClientServer(bool on) = 0;
    virtual void SetBusylightHttpPort(unsigned port) = 0;
    virtual void SetLock(bool lock) = 0;
    virtual void SetLockPin(unsigned pin) = 0;
    virtual void SetLockClock(const char* clock) = 0;
    virtual void SetLockTime(unsigned time) = 0;
    virtual void SetEmergency(const char* text) = 0;
    virtual void LocalNotificationClicked(const char* key, int action, const char* replyText) = 0;
    virtual void Wake() = 0;
    virtual void ShowHome() = 0;
    virtual void Lock() = 0;
    virtual void ShowApp(const char* app) = 0;
    virtual void CheckPinResult(const char* client, const char* consumer, const char* src, bool ok) = 0;
};

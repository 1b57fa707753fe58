#pragma once

#include <cstddef>
#include <cstdint>

#include "client/appplatform/appservice/instance_log_flags.h"
#include "client/core/debugreadlog.h"

// The platform interface of the core: everything a core part asks of the application layer. Each
// operation becomes one message of the core-to-UI bridge or one settings key ("CPU/", "FORMS/",
// "PHONE/"; flags "1"/"0", numbers as decimal text). Every operation runs on the core thread.
// Slot 0 is UDebugLogFlags::LogFlagsChanged; the log-file list is UDebugReadLog's operation.
class UAppClientMain : public UDebugLogFlags, public UDebugReadLog {
public:
    ~UAppClientMain() override = default;

    virtual void SetCertificate(const char* base64) = 0;                                                  // 1
    virtual void WebserverStarted(const char* startPage, const char* clientUrl, const char* fixCert) = 0; // 2
    virtual void ChangeLocalizedText(unsigned language) = 0;                                              // 3
    virtual void RasRegistrationCheckConfirm() = 0;                                                       // 4
    virtual void SetDisablePowerSaving(bool on) = 0;                                                      // 5
    virtual void SetFocus(const char* app, const char* windowTitle) = 0;                                  // 6
    virtual void AppWindowOpened(const char* app, const char* windowTitle) = 0;                           // 7
    virtual void SetResize(const char* windowTitle, int width, int height) = 0;                           // 8
    virtual void SetOffline(int ms) = 0;                                                                  // 9
    virtual void SetAutostart(bool on) = 0;                                                               // 10
    virtual void SetDesktopNotifications(bool on) = 0;                                                    // 11
    virtual void SetHotkey(int index, const char* hotkey) = 0;                                            // 12
    virtual void StartExternalApp(const char* path, const char* param) = 0;                               // 13
    virtual void SetDocking(int docking) = 0;                                                             // 14
    virtual void SetActiveUserRegState(bool up) = 0;                                                      // 15
    virtual void DialDirectGsm(const char* number) = 0;                                                   // 16
    virtual void SetShowIfLocked(const char* text, bool show) = 0;                                        // 17
    virtual void ShowUnlock() = 0;                                                                        // 18
    virtual void AddLocalNotification(const char* key, int type, const char* title, const char* text,
                                      const char* smallIcon, const char* largeIcon, const char* sound,
                                      const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                      const char* link) = 0;                                          // 19
    virtual void RemoveLocalNotification(const char* key) = 0;                                        // 20
    virtual void SoftwareUpdate() = 0;                                                                // 21
    virtual void SetBadgeCount(const char* key, int count, const char* text) = 0;                     // 22
    virtual void SetPushPassword(const char* password) = 0;                                           // 23
    virtual void SetPushNotifications(int value) = 0;                                                 // 24
    virtual void DetectWebcams(const char* id) = 0;                                                   // 25
    virtual void StartWebcam(const char* id, const char* device, int width, int height, bool hd) = 0; // 26
    virtual void StopWebcam(const char* id) = 0;                                                      // 27
    virtual void WebcamFullIntraRequest(const char* id) = 0;                                          // 28
    virtual void VideoTranscode(int a, int b, int c, int d, const uint8_t* data, size_t length, int e, int f, int g,
                                int h, int i, int j) = 0;               // 29
    virtual void KeyboardEvent(int key, bool down) = 0;                 // 30
    virtual void MouseEvent(int x, int y, bool left, bool down) = 0;    // 31
    virtual void MouseWheelEvent(bool up) = 0;                          // 32
    virtual void ContactsSearch(const char* key, const char* text) = 0; // 33
    virtual void ContactsLookup(const char* key, const char* a, const char* b, const char* c, const char* d,
                                const char* e, const char* f) = 0;                  // 34
    virtual void WebserverGet(const char* id, const char* path) = 0;                // 35
    virtual void WebserverGetSent(const char* id) = 0;                              // 36
    virtual void Shutdown() = 0;                                                    // 37
    virtual void EmailLogs() = 0;                                                   // 38
    virtual void ClearLogs() = 0;                                                   // 39
    virtual void SetOrientationAdaptationOff(bool on) = 0;                          // 40
    virtual void SetDisplayOnIfCharging(unsigned value) = 0;                        // 41
    virtual void SetStatusBarAppearance(int present, int light, int colour) = 0;    // 42
    virtual void Reserved43() {}                                                    // 43
    virtual void SetRingInHeadset(bool on) = 0;                                     // 44
    virtual void Reserved45() {}                                                    // 45
    virtual void SetHideFromNativeCallList(bool on) = 0;                            // 46
    virtual void SetActiveAfterClose(bool on) = 0;                                  // 47
    virtual void SetActiveAfterCloseAsked(bool on) = 0;                             // 48
    virtual void CxUse(bool on, const char* ringtone, bool flag, int a, int b) = 0; // 49
    virtual void CxReportNewIncomingCall(const char* uuid, const char* number, const char* display,
                                         const char* diverting, const char* called, int flags) = 0; // 50
    virtual void CxReportOutgoingCallConnecting(const char* uuid) = 0;                              // 51
    virtual void CxReportOutgoingCallConnected(const char* uuid) = 0;                               // 52
    virtual void CxReportCallUpdated(const char* uuid, const char* number, const char* display, const char* diverting,
                                     const char* called, int flags) = 0;                                     // 53
    virtual void CxReportCallEnded(const char* uuid, int reason) = 0;                                        // 54
    virtual void CxRequestStartCall(const char* uuid, const char* number, const char* name, bool video) = 0; // 55
    virtual void CxRequestEndCall(const char* uuid) = 0;                                                     // 56
    virtual void CxRequestSetHeldCall(const char* uuid, bool held) = 0;                                      // 57
    virtual void CxRequestSetMutedCall(const char* uuid, bool muted) = 0;                                    // 58
    virtual void CxRequestSetGroupCall(const char* uuid, const char* with) = 0;                              // 59
    virtual void CxRequestPlayDtmf(const char* uuid, const char* digits) = 0;                                // 60
    virtual void FixCertificate(const char* fixCertUrl, const uint8_t* certificate, size_t length) = 0;      // 61
    // The certificate's configuration profile into out (none: only its length); returns the length.
    virtual size_t GetCertificateProfile(char* out, const char* certificate, size_t length) = 0; // 62
    virtual void Reserved63() {}                                                                 // 63
    virtual void StartScreenCapture() = 0;                                                       // 64
    virtual void StopScreenCapture() = 0;                                                        // 65
    virtual void SetRccAppConnected(bool up) = 0;                                                // 66
    virtual void SetConnInfo(bool up, bool standby, const char* current, const char* primary, const char* secondary,
                             const char* master) = 0; // 67
};

// The process-wide platform user: set by the platform adapter while it lives, read by start-up.
void app_platform_set(UAppClientMain* platform);
UAppClientMain* app_platform();

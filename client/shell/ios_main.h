#pragma once

#include <string>

#include "client/app/coremain.h"
#include "client/app/debuglog.h"
#include "client/app/uappclientmain.h"
#include "client/core/iomux.h"
#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/ios_forms.h"

class ios_main_shutdown_timer : public ITimer {
public:
    using ITimer::ITimer;
};

// The core's platform adapter: created on the core thread before the client, it turns every
// platform operation into a message of the core-to-UI ring (a poster or a settings key), moves in
// messages that waited for room and wakes the main thread once before each poll when messages are
// pending, runs the UI's events on the core thread, and runs the timed part of shutdown.
class ios_main : public UAppClientMain,
                 public IIoMainLoopExtension,
                 public UCoreRequests,
                 public UTimerSubclass<ios_main_shutdown_timer> {
public:
    // dataDir empty: the client's data folder.
    explicit ios_main(IIoMux* iomux, std::string dataDir = std::string());
    ~ios_main() override;

    // "CPU/SHUTDOWN" from the UI: the loop's orderly shutdown, forced after 1800 ms (a second one
    // starts the time again).
    void ShutdownRequested();
    bool ShutdownTimerRunning() const { return shutdownTimer.IsRunning(); }

    // Runs hook once on the core thread at the first pass of its event loop (after the loop has
    // taken its signals), then forgets it.
    static void SetLoopStartHook(void (*hook)());
    // Runs hook (any thread) with each microphone mute of the core, after its log line: the shell mirrors
    // it onto the calls of the system call interface.
    static void SetMicrophoneMuteHook(void (*hook)(bool mute));
    // The audio layer's route notifications ("onHandsetStart", ...) also go to receiver (any thread
    // calls it; none: only logged).
    static void SetRouteReceiver(void (*receiver)(const char* notification));

    // The trace header: image, time, machine and model.
    static void WriteTraceHeader();
    // The configuration profile of a certificate text; without out only its length.
    static size_t CertificateProfile(char* out, const char* certificate, size_t length);

    // IIoMainLoopExtension
    void BeforePoll(int timeout) override;
    // UCoreRequests
    uint32_t CoreEventDispatch(uint32_t readPosition) override;
    void CoreAudioChange() override;
    void CoreAppActive() override;
    void CorePauseResume(bool run) override;
    void CoreReachability(bool, bool) override {}
    void TimerOnTimeout(ios_main_shutdown_timer* timer) override;

    // UAppClientMain
    void LogFlagsChanged(InstanceLogFlags* registry, const char* name, const char* domain, uint64_t flags,
                         bool hexdumpsDisabled, const void* owner) override;
    void AddLogFiles(DebugReadLog* reader) override;
    void SetCertificate(const char* base64) override;
    void WebserverStarted(const char* startPage, const char* clientUrl, const char* fixCert) override;
    void ChangeLocalizedText(unsigned language) override;
    void RasRegistrationCheckConfirm() override;
    void SetDisablePowerSaving(bool on) override;
    void SetFocus(const char* app, const char* windowTitle) override;
    void AppWindowOpened(const char* app, const char* windowTitle) override;
    void SetResize(const char* windowTitle, int width, int height) override;
    void SetOffline(int ms) override;
    void SetAutostart(bool on) override;
    void SetDesktopNotifications(bool on) override;
    void SetHotkey(int index, const char* hotkey) override;
    void StartExternalApp(const char* path, const char* param) override;
    void SetDocking(int docking) override;
    void SetActiveUserRegState(bool up) override;
    void DialDirectGsm(const char* number) override;
    void SetShowIfLocked(const char* text, bool show) override;
    void ShowUnlock() override;
    void AddLocalNotification(const char* key, int type, const char* title, const char* text, const char* smallIcon,
                              const char* largeIcon, const char* sound, const char* buttonTitle,
                              const char* acceptTitle, const char* rejectTitle, const char* link) override;
    void RemoveLocalNotification(const char* key) override;
    void SoftwareUpdate() override;
    void SetBadgeCount(const char* key, int count, const char* text) override;
    void SetPushPassword(const char* password) override;
    void SetPushNotifications(int) override {}
    void DetectWebcams(const char* id) override;
    void StartWebcam(const char* id, const char* device, int width, int height, bool hd) override;
    void StopWebcam(const char* id) override;
    void WebcamFullIntraRequest(const char* id) override;
    void VideoTranscode(int a, int b, int c, int d, const uint8_t* data, size_t length, int e, int f, int g, int h,
                        int i, int j) override;
    void KeyboardEvent(int key, bool down) override;
    void MouseEvent(int x, int y, bool left, bool down) override;
    void MouseWheelEvent(bool up) override;
    void ContactsSearch(const char* key, const char* text) override;
    void ContactsLookup(const char* key, const char* a, const char* b, const char* c, const char* d, const char* e,
                        const char* f) override;
    void WebserverGet(const char* id, const char* path) override;
    void WebserverGetSent(const char* id) override;
    void Shutdown() override;
    void EmailLogs() override;
    void ClearLogs() override;
    void SetOrientationAdaptationOff(bool on) override;
    void SetDisplayOnIfCharging(unsigned value) override;
    void SetStatusBarAppearance(int present, int light, int colour) override;
    void SetRingInHeadset(bool on) override;
    void SetHideFromNativeCallList(bool on) override;
    void SetActiveAfterClose(bool on) override;
    void SetActiveAfterCloseAsked(bool on) override;
    void CxUse(bool on, const char* ringtone, bool flag, int a, int b) override;
    void CxReportNewIncomingCall(const char* uuid, const char* number, const char* display, const char* diverting,
                                 const char* called, int flags) override;
    void CxReportOutgoingCallConnecting(const char* uuid) override;
    void CxReportOutgoingCallConnected(const char* uuid) override;
    void CxReportCallUpdated(const char* uuid, const char* number, const char* display, const char* diverting,
                             const char* called, int flags) override;
    void CxReportCallEnded(const char* uuid, int reason) override;
    void CxRequestStartCall(const char* uuid, const char* number, const char* name, bool video) override;
    void CxRequestEndCall(const char* uuid) override;
    void CxRequestSetHeldCall(const char* uuid, bool held) override;
    void CxRequestSetMutedCall(const char* uuid, bool muted) override;
    void CxRequestSetGroupCall(const char* uuid, const char* with) override;
    void CxRequestPlayDtmf(const char* uuid, const char* digits) override;
    void FixCertificate(const char* fixCertUrl, const uint8_t* certificate, size_t length) override;
    size_t GetCertificateProfile(char* out, const char* certificate, size_t length) override;
    void StartScreenCapture() override;
    void StopScreenCapture() override;
    void SetRccAppConnected(bool up) override;
    void SetConnInfo(bool up, bool standby, const char* current, const char* primary, const char* secondary,
                     const char* master) override;

private:
    void Property(const char* key, const std::string& value);

    IIoMux* iomux;
    std::string dataDir;
    DebugLogFiles logFiles;
    CoreWakeHandler wake;
    ios_main_shutdown_timer shutdownTimer;
    uint32_t signalled = 0;
};

#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/callui/call_bridge.h"
#include "client/shell/callui/no_call_interface.h"
#include "client/shell/desktop/config_readers.h"
#include "client/shell/desktop/desktop_services.h"
#include "client/shell/desktop/hook_state.h"
#include "client/shell/desktop/push_calls.h"
#include "client/shell/desktop/reachability.h"
#include "client/shell/desktop/stay_active.h"
#include "client/shell/desktop/usb_cameras.h"
#include "client/shell/gtk/web_view_controller.h"
#include "client/shell/headless_shell.h"

// The theme's pointing-hand cursor for the screen capture: RGBA rows and its own hot spot; filled once
// per process at launch.
struct PointerCursor {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<uint8_t> rgba;
};
extern PointerCursor pointer_cursor;

// The ringer's tune and tone list texts, published at launch before the core thread starts (null
// before and after the shell's life).
extern const char* default_tunes_text;
extern const char* default_tones_text;

// Where the desktop program keeps its things.
struct DesktopPlaces {
    std::string data;      // the data folder (Documents of the core: config, trace, crash reports, sounds)
    std::string downloads; // the XDG download folder
    std::string cache;     // $XDG_CACHE_HOME/tabulo: WebKit's caches

    // The places of this user and program.
    static DesktopPlaces Current(const std::string& dataDir);
};

// The application delegate of the desktop program, on the main thread: the headless shell's work on
// GTK's main context, the main web window and the way from launch to shutdown. The shutdown
// handshake: "CPU/SHUTDOWN" to the core, then either the core ends (Run returns, Outcome
// CoreEnded) or a watchdog ends the run after 2.0 s (Outcome Watchdog); the program then does the
// final steps. A core that ends without being asked is an end of its own (the program restarts).
class DesktopShell : public HeadlessShell, public WebShellHost {
public:
    enum class Outcome { Running, CoreEnded, Watchdog };
    static constexpr unsigned WATCHDOG_MS = 2000;

    DesktopShell(DesktopPlaces places, GtkApplication* app);
    ~DesktopShell() override;

    // Launch steps before the core starts: the folders, WebKit's places and cookie policy, the
    // tune and tone lists.
    void Launch();
    // After the core thread started: tells the core whether a system call interface exists.
    void CoreStarted();
    // Before the run: the system call interface the core's calls and call pushes use (none by default:
    // Linux has none).
    void SetCallInterface(callui::ICallInterface& ui) { callInterface = &ui; }
    // The run on GTK's main context; the UI starts on its first pass.
    Outcome RunDesktop();

    // The ways to end: window close, Ctrl+Q, SIGTERM/SIGINT, session end.
    void ApplicationShouldTerminate();
    // The core's "CPU/SHUTDOWN" and the terminate request end here.
    void FormsEventShutdown();
    bool IsShutdown() const { return Delegate().isShutdown; }
    // The headset service's launcher (once the headset integration asks for it).
    void LaunchVarnickSDK();
    // A second start: the window comes forward; links are permalinks for the core.
    void Activate();
    void OpenLink(const std::string& link);
    // A call request of the desktop: the target, its handle type (2 a phone number) and the capability
    // (1 audio, 2 video) become the core's dial command.
    void StartCall(const std::string& target, int handleType, int capability);

    WebViewController* MainController() const { return main.get(); }
    std::string UserAgent() const { return Delegate().user_agent.value_or(""); }
    const std::string& TunesText() const { return tunesText; }
    const std::string& TonesText() const { return tonesText; }
    // Tests: the clock of the shell's timers (the watchdog).
    void SetClockHook(ShellClockHook* hook) { clockHook = hook; }

    // WebShellHost
    std::string UrlToLoad() override { return Delegate().url_to_load.value_or(""); }
    webshell::PbxAddresses ConnInfo() override {
        const PhoneIosDelegate& d = Delegate();
        return {d.connInfoCur, d.connInfoPri, d.connInfoSec, d.connInfoMaster};
    }
    void OpenPermalink(const std::string& link) override;
    void ShowToast(const std::string& text) override;
    bool HideApplication() override;
    void UnhideApplication() override;
    void OpenUri(GtkWindow* parent, const std::string& uri) override;
    bool LogBrowser() override { return logBrowser; }
    void Log(const std::string& line) override;
    ShellTimers& Timers() override { return *timers; }
    std::string BuildNumber() override;
    std::string DownloadFolder() override { return places.downloads; }

    // IOSFormsDelegate (the rest is the headless shell's)
    void FormsSetFormsProperty(const char* key, const char* value) override;
    void FormsWebserverStarted(const char* startUrl, const char* userAgent, const char* webserverUrl,
                               const char* startFixCertUrl) override;
    void FormsSetFocus(const char* app, const char* title) override;
    void FormsSetDocking(int mode) override;
    void FormsAppWindowOpened(const char* app, const char* title) override;
    void FormsSetResize(const char* app, int width, int height) override;
    void FormsSetConnInfo(bool up, bool standby, const char* current, const char* primary, const char* secondary,
                          const char* master) override;
    void FormsSetBadgeCount(const char* ref, int count, const char* text) override;
    void FormsSetAutostart(bool on) override;
    void FormsSetOffline(int ms) override;
    void FormsSetHotkey(int type, const char* hotkey) override;
    void FormsSetDesktopNotifications(bool on) override;
    void FormsStartExternalApp(const char* app, const char* param) override;
    void FormsKeyboardEvent(int key, bool keyDown) override;
    void FormsMouseEvent(int x, int y, bool right, bool keyDown) override;
    void FormsMouseWheelEvent(bool direction) override;
    void FormsCxUse(bool use, const char* ringtone, bool video, int groups, int perGroup) override;
    void FormsCxReportNewIncomingCall(const char* id, const char* number, const char* name, const char* transfer,
                                      const char* called, int flags) override;
    void FormsCxReportOutgoingCallConnecting(const char* id) override;
    void FormsCxReportOutgoingCallConnected(const char* id) override;
    void FormsCxReportCallUpdated(const char* id, const char* number, const char* name, const char* transfer,
                                  const char* called, int flags) override;
    void FormsCxReportCallEnded(const char* id, int reason) override;
    void FormsCxRequestStartCall(const char* id, const char* number, const char* name, bool video) override;
    void FormsCxRequestEndCall(const char* id) override;
    void FormsCxRequestSetHeldCall(const char* id, bool held) override;
    void FormsCxRequestSetMutedCall(const char* id, bool muted) override;
    void FormsCxRequestSetGroupCall(const char* id, const char* with) override;
    void FormsCxRequestPlayDtmf(const char* id, const char* digits) override;
    // The system call interface's side while the loop runs (none before and after): pushes report
    // their calls through it.
    callui::CallBridge* CallInterface() const { return callBridge.get(); }
    void FormsAddLocalNotification(const char* ref, int type, const char* title, const char* text,
                                   const char* smallIcon, const char* largeIcon, const char* soundUrl,
                                   const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                   const char* link) override;
    void FormsRemoveLocalNotification(const char* ref) override;
    // The desktop's services while the loop runs (none before and after).
    desktop::DesktopServices* Services() const { return services.get(); }
    // The network's reachability for the core and the activity rules, while the loop runs.
    desktop::ReachabilityRules* Reachability() const { return reachability.get(); }
    desktop::HookState& Hook() { return hookState; }
    // The notifications while the loop runs with a session bus (none before and after).
    ShellNotifications* Notifications() const { return notes.get(); }

protected:
    void LoopCreated(MainQueue& queue, GLibShellTimers& timers) override;
    void LoopStarted(MainQueue& queue, GLibShellTimers& timers) override;
    void LaunchHeadsetService() override { LaunchVarnickSDK(); }
    void LoopEnding() override;
    void DeliverPermalink(const std::string& link) override;
    void UnhideForLink() override { UnhideApplication(); }
    void EnsureReachability() override {
        if (reachability) reachability->EnsureInternetReachability();
    }
    // A push started before the UI ends the process when the user turned push starts off.
    bool Push(const std::optional<std::string>& payloadData) override;
    // An address book that is installed but does not answer, with no contacts.json: the user is told
    // once ever.
    void AddressBookState(contacts::EdsAddressBook::State state) override;

private:
    void TryStartUi();
    callui::CallBridge::Hooks CallHooks();
    void OnWebserverStarted();
    void ShutdownNoResponse();
    static void OnMainDestroyed(GtkWidget*, gpointer data);
    static void OnAddressBookAlert(GtkDialog* dialog, int response, gpointer data);
    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data);

    DesktopPlaces places;
    GtkApplication* app;
    WebKitWebContext* webContext = nullptr;
    std::unique_ptr<GSettingsLayoutStore> layoutStore;
    std::unique_ptr<WebViewController> main;
    GLibShellTimers* timers = nullptr;
    ShellClockHook* clockHook = nullptr;
    ShellTimers::Id watchdog = 0;
    Outcome outcome = Outcome::Running;
    bool logBrowser = false;
    std::string tunesText, tonesText;
    std::optional<std::string> pendingLink;
    ConfigReaders config;
    std::unique_ptr<desktop::DesktopServices> services;
    // No system call interface on Linux: the bridge runs its paths for an absent one.
    callui::NoCallInterface noCallInterface;
    callui::ICallInterface* callInterface = &noCallInterface;
    std::unique_ptr<callui::CallBridge> callBridge;
    // Call pushes ring on the call interface while the loop runs.
    std::unique_ptr<PushCalls> pushCalls;
    // The session bus's notification server and the delegate's use of it.
    std::unique_ptr<DesktopNotifications> centre;
    std::unique_ptr<ShellNotifications> notes;
    // USB cameras coming and going refresh the camera list (whose ids the cameras open by).
    std::unique_ptr<desktop::UsbCameras> usbCameras;
    GtkWidget* addressBookAlert = nullptr;
    // Reachability, activation, staying active after the window closed, the calls' hook state.
    std::unique_ptr<desktop::ReachabilityRules> reachability;
    std::unique_ptr<desktop::WindowActivity> activity;
    std::unique_ptr<desktop::StayActive> stayActive;
    desktop::HookState hookState;
};

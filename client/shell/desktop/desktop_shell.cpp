#include "client/shell/desktop/desktop_shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/types.h>
#include <unistd.h>

#include "client/audio/audio_shell.h"
#include "client/audio/ios_dsp.h"
#include "client/core/debug.h"
#include "client/core/fileio.h"
#include "client/core/version.h"
#include "client/service/clientsockets.h"
#include "client/shell/desktop/core_entry.h"
#include "client/shell/desktop/log_export.h"
#include "client/shell/ios_main.h"
#include "platform/audio/sound_files.h"

PointerCursor pointer_cursor;
const char* default_tunes_text = nullptr;
const char* default_tones_text = nullptr;

namespace {

// The shell whose loop runs, for the core's microphone mute (main thread).
DesktopShell* muteShell = nullptr;

// Any thread: the core's microphone mute goes onto the calls of the system call interface.
void mirror_microphone_mute(bool mute) {
    core_entry::PostToMain([mute] {
        if (muteShell && muteShell->CallInterface()) muteShell->CallInterface()->SetMicrophoneMute(mute);
    });
}

std::string s(const char* text) {
    return text ? text : "";
}

} // namespace

DesktopPlaces DesktopPlaces::Current(const std::string& dataDir) {
    DesktopPlaces p;
    p.data = dataDir;
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    p.downloads = downloads ? downloads : std::string(g_get_home_dir()) + "/Downloads";
    p.cache = std::string(g_get_user_cache_dir()) + "/tabulo";
    return p;
}

DesktopShell::DesktopShell(DesktopPlaces where, GtkApplication* application)
    : HeadlessShell(where.data), places(std::move(where)), app(application),
      config(places.data, [this](const std::string& line) { Log(line); }),
      hookState(desktop::HookState::Actions{[this] { UnhideApplication(); },
                                            [this] {
                                                if (reachability) reachability->StartReachabilityTask();
                                            },
                                            [this](const std::string& text) { Forms().Trc(text); }}) {}

namespace {

// The shell whose loop runs, for the audio layer's route notifications (core thread).
std::mutex routeLock;
MainQueue* routeQueue = nullptr;
DesktopShell* routeShell = nullptr;

void route_to_main(const char* notification) {
    std::lock_guard<std::mutex> lock(routeLock);
    if (!routeQueue || !routeShell) return;
    DesktopShell* shell = routeShell;
    routeQueue->Post([shell, name = std::string(notification)] {
        desktop::HookState& h = shell->Hook();
        static const struct {
            const char* name;
            void (desktop::HookState::*report)();
        } reports[] = {{"onCallPresentationStart", &desktop::HookState::OnCallPresentationStart},
                       {"onCallPresentationEnd", &desktop::HookState::OnCallPresentationEnd},
                       {"onHandsetStart", &desktop::HookState::OnHandsetStart},
                       {"onHandsetEnd", &desktop::HookState::OnHandsetEnd},
                       {"onSpeakerphoneStart", &desktop::HookState::OnSpeakerphoneStart},
                       {"onSpeakerphoneEnd", &desktop::HookState::OnSpeakerphoneEnd},
                       {"onHeadsetStart", &desktop::HookState::OnHeadsetStart},
                       {"onHeadsetEnd", &desktop::HookState::OnHeadsetEnd}};
        for (const auto& r : reports)
            if (name == r.name) (h.*r.report)();
    });
}

} // namespace

DesktopShell::~DesktopShell() {
    Traces().Stop();
    if (addressBookAlert) gtk_widget_destroy(addressBookAlert);
    addressBookAlert = nullptr;
    if (main && main->Window()) g_signal_handlers_disconnect_by_data(main->Window(), this);
    main.reset();
    if (webContext) g_object_unref(webContext);
    if (default_tunes_text == tunesText.c_str()) default_tunes_text = nullptr;
    if (default_tones_text == tonesText.c_str()) default_tones_text = nullptr;
}

void DesktopShell::Log(const std::string& line) {
    if (debug) debug->printf("%s", line.c_str());
}

std::string DesktopShell::BuildNumber() {
    return std::string(CLIENT_BUILD) + " (Linux)";
}

void DesktopShell::Launch() {
    Log("applicationWillFinishLaunching");
    Delegate().addressBookInaccessibleWarned = config.AddressBookInaccessibleWarned();
    if (!fileio::make_dirs(places.data.c_str(), 0700))
        Log("Create files directory " + places.data + " failed: " + std::strerror(errno));
    if (g_mkdir_with_parents(places.downloads.c_str(), 0755) != 0)
        Log("Create downloads directory " + places.downloads + " failed: " + std::strerror(errno));
    // WebKit's storage in the data folder, its caches in the user's cache folder; every cookie kept.
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (places.data + "/WebKit").c_str(),
                                        "base-cache-directory", places.cache.c_str(), nullptr);
    webContext = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(webContext);
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    webkit_cookie_manager_set_persistent_storage(cookies, (places.data + "/WebKit/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    layoutStore = std::make_unique<GSettingsLayoutStore>([this](const std::string& line) { Log(line); });

    // Tune and tone lists: the user's files of the data folder first, then the program's resources.
    const platform_audio::SoundFolders sounds = platform_audio::DefaultSoundFolders(places.data);
    tunesText = platform_audio::SoundListText(sounds, platform_audio::SoundKind::Ringtone);
    tonesText = platform_audio::SoundListText(sounds, platform_audio::SoundKind::NotificationTone);
    default_tunes_text = tunesText.c_str();
    default_tones_text = tonesText.c_str();

    // The theme's pointing hand for the screen capture, with its own hot spot.
    if (pointer_cursor.rgba.empty()) {
        if (GdkDisplay* display = gdk_display_get_default()) {
            if (GdkCursor* cursor = gdk_cursor_new_from_name(display, "pointer")) {
                if (GdkPixbuf* image = gdk_cursor_get_image(cursor)) {
                    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0);
                    pointer_cursor.width = gdk_pixbuf_get_width(rgba);
                    pointer_cursor.height = gdk_pixbuf_get_height(rgba);
                    const char* x = gdk_pixbuf_get_option(image, "x_hot");
                    const char* y = gdk_pixbuf_get_option(image, "y_hot");
                    pointer_cursor.hotX = x ? std::atoi(x) : 0;
                    pointer_cursor.hotY = y ? std::atoi(y) : 0;
                    const int stride = gdk_pixbuf_get_rowstride(rgba);
                    const guchar* pixels = gdk_pixbuf_get_pixels(rgba);
                    for (int row = 0; row < pointer_cursor.height; row++)
                        pointer_cursor.rgba.insert(pointer_cursor.rgba.end(), pixels + row * stride,
                                                   pixels + row * stride + pointer_cursor.width * 4);
                    g_object_unref(rgba);
                    g_object_unref(image);
                }
                g_object_unref(cursor);
            }
        }
    }
}

void DesktopShell::CoreStarted() {
    Log(webshell::Format("didFinishLaunching %d", int(config.PushAutostart())));
    // No system call interface on this platform, unless a test plays one.
    Events().Enqueue(17, callInterface->Present());
}

DesktopShell::Outcome DesktopShell::RunDesktop() {
    Run(g_main_context_default());
    if (outcome == Outcome::Running) outcome = Outcome::CoreEnded;
    return outcome;
}

void DesktopShell::LoopCreated(MainQueue& queue, GLibShellTimers& loopTimers) {
    desktop::DesktopServices::Parts parts;
    GError* error = nullptr;
    parts.system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!parts.system) {
        Log(std::string("no system bus: sleep and idle locks are off: ") + error->message);
        g_clear_error(&error);
    }
    parts.session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!parts.session) {
        Log(std::string("no session bus: screen saver and launcher badge are off: ") + error->message);
        g_clear_error(&error);
    }
    std::error_code ignored;
    parts.program = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
    parts.delegate = &Delegate();
    parts.unclaimedEnded = [this](const CxCall& call, int32_t reason) {
        if (pushCalls) pushCalls->Ended(call, reason);
    };
    services = std::make_unique<desktop::DesktopServices>(Events(), queue, loopTimers, parts,
                                                          [this](const std::string& line) { Log(line); });
    callBridge =
        std::make_unique<callui::CallBridge>(*callInterface, services->CxCalls(), Events(), loopTimers, CallHooks());
    PushCalls::Hooks pushHooks;
    pushHooks.ringtone = [this] { return config.SelectedRingtone().value_or(""); };
    pushHooks.soon = [this] { return hookState.hookstateOffhook || hookState.callPresentation; };
    pushHooks.trace = [this](const std::string& text) { Forms().Trc(text); };
    pushHooks.log = [this](const std::string& line) { Log(line); };
    pushCalls = std::make_unique<PushCalls>(*callBridge, services->Unclaimed(), std::move(pushHooks));
    usbCameras = std::make_unique<desktop::UsbCameras>(
        queue.Context(),
        [this, &queue](const std::string&, const std::string&) { queue.Post([this] { CameraDevicesChanged(); }); },
        [this, &queue](const std::string&) { queue.Post([this] { CameraDevicesChanged(); }); },
        [this](const std::string& line) { Log(line); });
    if (parts.session) {
        DesktopNotifications::Options options;
        options.imageDir = DesktopNotifications::DefaultImageDir();
        options.toneDir = places.data + "/NotificationTones";
        centre = std::make_unique<DesktopNotifications>(
            parts.session, options,
            [this](const NotificationResponse& r) {
                if (notes) notes->Respond(r);
            },
            [this](const std::string& line) { Log(line); });
        ShellNotifications::Hooks hooks;
        hooks.unhide = [this] { UnhideApplication(); };
        hooks.badgeUpdate = [this] {
            if (services) services->BadgeUpdate();
        };
        hooks.badge = [this](int64_t n) {
            if (services) services->ShowBadge(n);
        };
        hooks.call = [this](const PushCallDetails& call) { pushCalls->Ring(call); };
        hooks.password = [this] { return config.PushPassword(); };
        hooks.log = [this](const std::string& line) { Log(line); };
        notes = std::make_unique<ShellNotifications>(*centre, Events(), hooks, Delegate());
    }
    if (parts.system) g_object_unref(parts.system);
    if (parts.session) g_object_unref(parts.session);

    // a start-call request for a video call to a number with a live call ends that call here
    Dialing().SetCalls(&services->CxCalls(), [this] {
        const std::vector<CxCall>& calls = services->CxCalls();
        if (std::all_of(calls.begin(), calls.end(), [](const CxCall& c) { return c.released; }))
            ios_set_audio_session_activated(false);
    });

    desktop::ReachabilityRules::Parts rules;
    rules.timers = &loopTimers;
    rules.forms = &Forms();
    rules.address = [] { return ios_network_interfaces(); };
    rules.postReachability = [](bool up, bool wifi) { ios_post_reachability(up, wifi); };
    rules.postAppActive = [] { ios_post_app_active(); };
    // nobody tells a wired headset's jack here yet
    rules.headsetEnabled = [] { return false; };
    rules.updateNoMediaCall = [this] { Dialing().UpdateNoMediaCall(); };
    rules.reportCameras = [this] { CameraDevicesChanged(); };
    rules.callPresentation = [this] { return hookState.callPresentation; };
    rules.resignNotifications = [this] {
        if (notes) notes->ResignActive();
    };
    rules.withdrawRemoteNotifications = [this] {
        if (notes) notes->WithdrawRemote();
    };
    rules.log = [this](const std::string& line) { Log(line); };
    reachability = std::make_unique<desktop::ReachabilityRules>(std::move(rules));
    desktop::StayActive::Parts stay;
    stay.forms = &Forms();
    stay.parent = [this] { return main ? main->Window() : nullptr; };
    stay.hideWindows = [this] {
        for (GList* w = gtk_application_get_windows(app); w; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
    };
    stay.iconifyWindows = [this] {
        for (GList* w = gtk_application_get_windows(app); w; w = w->next) gtk_window_iconify(GTK_WINDOW(w->data));
    };
    stay.showWindows = [this] {
        if (!main || !main->Window()) return;
        main->ShowWindows();
        gtk_window_present(main->Window());
    };
    stay.close = [this] { ApplicationShouldTerminate(); };
    stay.quit = [this] { ApplicationShouldTerminate(); };
    stay.log = [this](const std::string& line) { Log(line); };
    stayActive = std::make_unique<desktop::StayActive>(std::move(stay));
    {
        std::lock_guard<std::mutex> lock(routeLock);
        routeQueue = &queue;
        routeShell = this;
    }
    ios_main::SetRouteReceiver(route_to_main);
}

callui::CallBridge::Hooks DesktopShell::CallHooks() {
    callui::CallBridge::Hooks hooks;
    hooks.log = [this](const std::string& line) { Log(line); };
    hooks.configureAudioSession = [] { ios_dsp_configure_audio_session(); };
    hooks.audioSessionActivated = [](bool on) { ios_dsp_audio_session_activated(on); };
    hooks.audioSessionWillDeactivate = [] { ios_dsp_audio_session_will_deactivate(); };
    hooks.ringtonePath = [this](const std::string& tag) {
        return desktop::tone_path_from_ident(tag.c_str(), tunesText, places.data, platform_audio::ResourceFolder());
    };
    return hooks;
}

// The core's call messages (it sends none while the interface is absent).
void DesktopShell::FormsCxUse(bool use, const char* ringtone, bool video, int groups, int perGroup) {
    if (callBridge) callBridge->Use(use, ringtone, video, groups, perGroup);
}
void DesktopShell::FormsCxReportNewIncomingCall(const char* id, const char* number, const char* name, const char*,
                                                const char*, int flags) {
    if (callBridge) callBridge->ReportNewIncomingCall(id, number, name, flags);
}
void DesktopShell::FormsCxReportOutgoingCallConnecting(const char* id) {
    if (callBridge) callBridge->ReportOutgoingCallConnecting(id);
}
void DesktopShell::FormsCxReportOutgoingCallConnected(const char* id) {
    if (callBridge) callBridge->ReportOutgoingCallConnected(id);
}
void DesktopShell::FormsCxReportCallUpdated(const char* id, const char* number, const char* name, const char*,
                                            const char*, int flags) {
    if (callBridge) callBridge->ReportCallUpdated(id, number, name, flags);
}
void DesktopShell::FormsCxReportCallEnded(const char* id, int reason) {
    if (callBridge) callBridge->ReportCallEnded(id, reason);
}
void DesktopShell::FormsCxRequestStartCall(const char* id, const char* number, const char* name, bool video) {
    if (callBridge) callBridge->RequestStartCall(id, number, name, video);
}
void DesktopShell::FormsCxRequestEndCall(const char* id) {
    if (callBridge) callBridge->RequestEndCall(id);
}
void DesktopShell::FormsCxRequestSetHeldCall(const char* id, bool held) {
    if (callBridge) callBridge->RequestSetHeldCall(id, held);
}
void DesktopShell::FormsCxRequestSetMutedCall(const char* id, bool muted) {
    if (callBridge) callBridge->RequestSetMutedCall(id, muted);
}
void DesktopShell::FormsCxRequestSetGroupCall(const char* id, const char* with) {
    if (callBridge) callBridge->RequestSetGroupCall(id, with);
}
void DesktopShell::FormsCxRequestPlayDtmf(const char* id, const char* digits) {
    if (callBridge) callBridge->RequestPlayDtmf(id, digits);
}

void DesktopShell::LoopStarted(MainQueue& queue, GLibShellTimers& loopTimers) {
    timers = &loopTimers;
    core_entry::SetMainPoster([&queue](std::function<void()> fn) { queue.Post(std::move(fn)); });
    core_entry::SetHeadsetLauncher([this] { LaunchVarnickSDK(); });
    timers->SetClockHook(clockHook);
    muteShell = this;
    ios_main::SetMicrophoneMuteHook(mirror_microphone_mute);
    TryStartUi();
}

void DesktopShell::AddressBookState(contacts::EdsAddressBook::State state) {
    static const char* const names[] = {"opening", "open", "absent", "inaccessible"};
    Log(std::string("desktop address books: ") + names[int(state)]);
    if (state != contacts::EdsAddressBook::State::Inaccessible || Delegate().addressBookInaccessibleWarned ||
        addressBookAlert || AddressBook().HasFile())
        return;
    Log("Address book inaccessible.");
    // an alert without message text, the informative text and "OK", over the main window
    GtkWidget* alert = gtk_message_dialog_new(main ? main->Window() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                              GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, nullptr);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", "Address book inaccessible.");
    gtk_window_set_title(GTK_WINDOW(alert), "Address book");
    gtk_window_set_modal(GTK_WINDOW(alert), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    g_signal_connect(alert, "response", G_CALLBACK(OnAddressBookAlert), this);
    addressBookAlert = alert;
    gtk_widget_show(alert);
}

void DesktopShell::OnAddressBookAlert(GtkDialog* dialog, int, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    self->addressBookAlert = nullptr;
    self->Delegate().addressBookInaccessibleWarned = true;
    self->Forms().EventCommand("PHONE/ADDRESS-BOOK-INACCESSIBLE-WARNED", "1");
    self->Log("address book inaccessible: warned");
}

void DesktopShell::LoopEnding() {
    // The final collection is the program's: no pass may start the capture again after it.
    Traces().Stop();
    ios_main::SetRouteReceiver(nullptr);
    {
        std::lock_guard<std::mutex> lock(routeLock);
        routeQueue = nullptr;
        routeShell = nullptr;
    }
    activity.reset();
    stayActive.reset();
    reachability.reset();
    Dialing().SetCalls(nullptr, nullptr);
    core_entry::SetHeadsetLauncher(nullptr);
    ios_main::SetMicrophoneMuteHook(nullptr);
    core_entry::SetMainPoster(nullptr);
    muteShell = nullptr;
    if (watchdog) timers->Cancel(watchdog);
    watchdog = 0;
    if (outcome == Outcome::Running) {
        outcome = Outcome::CoreEnded;
        if (!Delegate().isShutdown) Log("the core ended on its own");
    }
    if (addressBookAlert) gtk_widget_destroy(addressBookAlert);
    addressBookAlert = nullptr;
    if (main && main->Window()) g_signal_handlers_disconnect_by_data(main->Window(), this);
    // The last step of the end: no notification outlives the program (a ringing call's Accept and
    // Reject would act on nothing).
    if (centre) centre->WithdrawAll();
    // The windows and services go while the loop's timers still exist.
    notes.reset();
    centre.reset();
    main.reset();
    usbCameras.reset();
    pushCalls.reset();
    callBridge.reset();
    services.reset();
    timers = nullptr;
}

void DesktopShell::TryStartUi() {
    // Native programs here have no microphone, camera or contacts permission to ask for.
    Log("Refused permissions:");
    Log("UNUserNotificationCenter requestAuthorizationWithOptions succeeded.");
    Log("didFailToRegisterForRemoteNotificationsWithError: no push service on this platform");
    Log("donateInteractionWithCompletion failed: no call intents on this platform");
    main = WebViewController::CreateMain(*this, *layoutStore, webContext);
    const char* engine = webkit_settings_get_user_agent(webkit_web_view_get_settings(main->View()));
    Delegate().user_agent = s(engine);
    Log("User agent " + *Delegate().user_agent);
    GtkWindow* window = main->Window();
    gtk_application_add_window(app, window);
    g_signal_connect(window, "destroy", G_CALLBACK(OnMainDestroyed), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), this);
    main->ShowWindows();
    gtk_window_present(window);
    // sleep and wake-up are logged once the UI runs; USB cameras are watched from now on (once)
    if (services) services->WatchPower();
    if (usbCameras) usbCameras->Start();
    Delegate().uiStarted = true;
    // Active while one of our windows has the focus.
    activity = std::make_unique<desktop::WindowActivity>(app, [this](bool active) {
        if (!reachability) return;
        if (active)
            reachability->DidBecomeActive();
        else
            reachability->DidResignActive();
    });
    activity->Watch(window);
    if (reachability) {
        reachability->SetUiStarted(true);
        reachability->EnsureInternetReachability();
        reachability->UpdateInterface(ios_network_interfaces());
    }
    if (notes) notes->UiStarted();
    if (Delegate().webserver_started) OnWebserverStarted();
    if (pendingLink) {
        Events().Enqueue(38, *pendingLink);
        pendingLink.reset();
    }
}

bool DesktopShell::HideApplication() {
    // the shutdown closes the window itself
    if (Delegate().isShutdown || !stayActive) return false;
    if (services) stayActive->Seed(services->ActiveAfterClose(), services->ActiveAfterCloseAsked());
    return stayActive->HideApplication();
}

void DesktopShell::UnhideApplication() {
    if (stayActive) {
        stayActive->UnhideApplication();
        return;
    }
    if (!main || !main->Window()) return;
    main->ShowWindows();
    gtk_window_present(main->Window());
}

void DesktopShell::OpenUri(GtkWindow* parent, const std::string& uri) {
    // a link of ours that no other program takes comes back: refused then
    Links().HandedOut(uri);
    WebShellHost::OpenUri(parent, uri);
}

void DesktopShell::OnWebserverStarted() {
    const PhoneIosDelegate& d = Delegate();
    Log(webshell::Format("on_webserver_started %d %d", int(d.webserver_started), int(d.uiStarted)));
    if (!d.webserver_started || !d.uiStarted || !main || d.isShutdown) return;
    main->LoadStartPage();
}

void DesktopShell::FormsWebserverStarted(const char* startUrl, const char* agent, const char* webserverUrl,
                                         const char* fixCertUrl) {
    HeadlessShell::FormsWebserverStarted(startUrl, agent, webserverUrl, fixCertUrl);
    if (services) services->WebserverStarted();
    Dialing().RegistrationState(1);
    OnWebserverStarted();
}

void DesktopShell::FormsSetFormsProperty(const char* key, const char* value) {
    const std::string k = s(key), v = s(value);
    // the registration reported: the no-media-call mode follows (the services keep the state too)
    if (k == "PHONE/ACTIVE-USER-REGSTATE") Dialing().RegistrationState(1);
    if (k == "CPU/SHUTDOWN") {
        FormsEventShutdown();
    } else if (k == "CPU/LOG-BROWSER") {
        logBrowser = !v.empty() && v != "0";
        if (main) main->LogBrowser(logBrowser);
    } else if (k == "CPU/EMAIL-LOGS") {
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        desktop::email_logs(
            session, desktop::log_mail(places.data, BuildNumber()), nullptr, [this](pid_t pid) { AdoptChild(pid); },
            [this](const std::string& line) { Log(line); });
        if (session) g_object_unref(session);
    } else if (!services || !services->SetFormsProperty(k, v)) {
        HeadlessShell::FormsSetFormsProperty(key, value);
    }
}

void DesktopShell::FormsSetBadgeCount(const char* ref, int count, const char* text) {
    if (services) services->SetBadgeCount(s(ref), count, s(text));
}

void DesktopShell::FormsAddLocalNotification(const char* ref, int type, const char* title, const char* text,
                                             const char* smallIcon, const char* largeIcon, const char* soundUrl,
                                             const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                             const char* link) {
    if (!notes)
        return HeadlessShell::FormsAddLocalNotification(ref, type, title, text, smallIcon, largeIcon, soundUrl,
                                                        buttonTitle, acceptTitle, rejectTitle, link);
    notes->Add(NotificationRequest::FromMessage(ref, type, title, text, largeIcon, soundUrl, buttonTitle, acceptTitle,
                                                rejectTitle, link));
}

void DesktopShell::FormsRemoveLocalNotification(const char* ref) {
    if (!notes) return HeadlessShell::FormsRemoveLocalNotification(ref);
    notes->Remove(s(ref));
}

bool DesktopShell::Push(const std::optional<std::string>& payloadData) {
    const bool autostart = config.PushAutostart();
    Log(webshell::Format("didReceiveRemoteNotification %d ", int(autostart)) + payloadData.value_or("(none)"));
    if (push_ends_process(!autostart, Delegate().uiStarted)) {
        // Started for this push, and the user wants no start by pushes.
        Traces().Stop();
        _exit(0);
    }
    if (!notes) return HeadlessShell::Push(payloadData);
    const bool answer = notes->Push(payloadData);
    // a call (or an unreadable push) wants the network checked now
    if (answer && reachability) reachability->UpdateInterface(ios_network_interfaces());
    return answer;
}

void DesktopShell::FormsSetAutostart(bool on) {
    if (services) services->SetAutostart(on);
}

void DesktopShell::FormsSetOffline(int ms) {
    if (services) services->SetOffline(ms);
}

void DesktopShell::FormsSetHotkey(int type, const char* hotkey) {
    if (services) services->SetHotkey(type, s(hotkey));
}

void DesktopShell::FormsSetDesktopNotifications(bool) {
    Log("formsSetDesktopNotifications");
}

void DesktopShell::FormsStartExternalApp(const char* appName, const char* param) {
    if (!appName) return;
    if (services) services->StartExternalApp(s(appName), s(param), [this](pid_t pid) { AdoptChild(pid); });
}

void DesktopShell::FormsKeyboardEvent(int key, bool keyDown) {
    if (services) services->KeyboardEvent(key, keyDown);
}

void DesktopShell::FormsMouseEvent(int x, int y, bool right, bool keyDown) {
    if (services) services->MouseEvent(x, y, right, keyDown);
}

void DesktopShell::FormsMouseWheelEvent(bool direction) {
    if (services) services->MouseWheelEvent(direction);
}

void DesktopShell::FormsSetFocus(const char* appName, const char* title) {
    if (main) main->SetFocus(s(appName), s(title));
}

void DesktopShell::FormsSetDocking(int mode) {
    if (main) main->SetDocking(mode);
}

void DesktopShell::FormsAppWindowOpened(const char* appName, const char* title) {
    if (main) main->AppWindowOpened(s(appName), s(title));
}

void DesktopShell::FormsSetResize(const char* appName, int width, int height) {
    if (main) main->SetResize(s(appName), width, height);
}

void DesktopShell::FormsSetConnInfo(bool, bool, const char* current, const char* primary, const char* secondary,
                                    const char* master) {
    auto text = [](const char* t) { return t ? webshell::Text(t) : std::nullopt; };
    PhoneIosDelegate& d = Delegate();
    d.connInfoCur = text(current);
    d.connInfoPri = text(primary);
    d.connInfoSec = text(secondary);
    d.connInfoMaster = text(master);
}

void DesktopShell::OpenPermalink(const std::string& link) {
    Events().Enqueue(38, link);
}

void DesktopShell::ShowToast(const std::string& text) {
    Log("toast: " + text);
    desktop::show_toast(main ? main->Window() : nullptr, text);
}

void DesktopShell::ApplicationShouldTerminate() {
    Log("applicationShouldTerminate");
    FormsEventShutdown();
}

void DesktopShell::FormsEventShutdown() {
    if (Delegate().isShutdown) return;
    Delegate().isShutdown = true;
    if (main && main->Window()) {
        g_signal_handlers_disconnect_by_data(main->Window(), this);
        main->RequestClose();
    }
    Log("forms_event_shutdown: CPU/SHUTDOWN to the core");
    Forms().EventCommand("CPU/SHUTDOWN", "");
    if (timers) watchdog = timers->Start(WATCHDOG_MS, [this] { ShutdownNoResponse(); });
}

void DesktopShell::ShutdownNoResponse() {
    watchdog = 0;
    Log("shutdown: the core did not end within 2.0 s");
    outcome = Outcome::Watchdog;
    StopLoop();
}

void DesktopShell::LaunchVarnickSDK() {
    pid_t pid = 0;
    if (!core_entry::LaunchVarnickSDK(
             core_entry::ServiceRoot(), [this](const std::string& line) { Log(line); }, &pid)
             .empty())
        AdoptChild(pid);
}

void DesktopShell::Activate() {
    Log("applicationShouldHandleReopen");
    // also back from the tray
    UnhideApplication();
}

void DesktopShell::OpenLink(const std::string& link) {
    Log("handleGetURLEvent: " + link);
    Links().Open(link);
}

void DesktopShell::DeliverPermalink(const std::string& link) {
    // held (the newest only) until the UI runs
    if (Delegate().uiStarted)
        Events().Enqueue(38, link);
    else
        pendingLink = link;
}

void DesktopShell::StartCall(const std::string& target, int handleType, int capability) {
    const int mode = capability == 2 ? 1 : capability == 1 ? 2 : 0;
    Log(webshell::Format("startCall %s type %d mode %d", target.c_str(), handleType, mode));
    desktop::StartCallIntent intent;
    intent.handle = target;
    intent.handleType = handleType;
    intent.callCapability = capability;
    Dialing().StartCall(intent);
}

void DesktopShell::OnMainDestroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    // The last window closed: the application ends.
    if (!self->Delegate().isShutdown) self->ApplicationShouldTerminate();
}

gboolean DesktopShell::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
        static_cast<DesktopShell*>(data)->ApplicationShouldTerminate();
        return TRUE;
    }
    return FALSE;
}

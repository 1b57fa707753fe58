/*
 * Connects the core to the native shell. Platform calls of the core become messages in the
 * core-to-UI ring, either through typed forms_ functions or as key and value settings through
 * Property, and BeforePoll wakes the shell once for what a loop pass has queued. In the other
 * direction, CoreEventDispatch runs the shell's events, and the sinks that the constructor
 * installs and the destructor clears pass camera, headset, audio and shutdown events on. The rest
 * writes the certificate file, wraps a certificate into a configuration profile and logs a header
 * about the system.
 */
#include "client/shell/ios_main.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "client/app/contacts_api_provider.h"
#include "client/app/coremain.h"
#include "client/app/phone.h"
#include "client/app/webserver_get_tasks.h"
#include "client/audio/audio_shell.h"
#include "client/audio/ios_dsp.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/core/fileio.h"
#include "client/core/version.h"
#include "client/shell/bridge/ios_forms_core.h"
#include "client/video/video_io_channel.h"
#include "client/video/video_transcoder.h"
#include "client/video/webcam_provider.h"

namespace {

// The shell's mirror of the core's microphone mute (none: only the log line).
std::atomic<void (*)(bool)> ios_main_microphone_mute_hook{nullptr};

// Settings carry text only, so a flag travels as "1" or "0". The bool parameter first turns a
// masked bit into true, so a mask result of 8 also gives "1".
const char* B(bool flag) {
    return flag ? "1" : "0";
}

// long long holds the whole unsigned range: 4294967295 is written as that number and not as -1.
std::string N(long long n) {
    return std::to_string(n);
}

ios_async& Q() {
    return ios_async_core();
}

// Kept outside the class so that the audio.route callback, which captures nothing, can reach it.
// Atomic, so it can be replaced while a notification is being delivered; null leaves just the log
// line.
std::atomic<void (*)(const char*)> routeReceiver{nullptr};

// The property-list document around a certificate's Base64 text: the head ends with the opening
// data element and a line break, the tail begins with its closing element.
const char PROFILE_HEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>PayloadContent</key>\n"
    "\t<array>\n"
    "\t\t<dict>\n"
    "\t\t\t<key>PayloadCertificateFileName</key>\n"
    "\t\t\t<string>cert.pem</string>\n"
    "\t\t\t<key>PayloadContent</key>\n"
    "\t\t\t<data>\n";
// The identifiers and both UUIDs are constants, so each profile made here carries the same
// identity whatever certificate is inside. The inner dictionary describes the certificate payload,
// the outer one the profile that contains it.
const char PROFILE_TAIL[] = "\t\t\t</data>\n"
                            "\t\t\t<key>PayloadDescription</key>\n"
                            "\t\t\t<string>Provides device authentication (certificate or identity).</string>\n"
                            "\t\t\t<key>PayloadDisplayName</key>\n"
                            "\t\t\t<string>cert.pem</string>\n"
                            "\t\t\t<key>PayloadIdentifier</key>\n"
                            "\t\t\t<string>com.quorvalinde.clientios.cert</string>\n"
                            "\t\t\t<key>PayloadOrganization</key>\n"
                            "\t\t\t<string>quorvalinde</string>\n"
                            "\t\t\t<key>PayloadType</key>\n"
                            "\t\t\t<string>com.apple.security.root</string>\n"
                            "\t\t\t<key>PayloadUUID</key>\n"
                            "\t\t\t<string>6cce58a9-9b1d-49ba-a4a2-848bfe98064e</string>\n"
                            "\t\t\t<key>PayloadVersion</key>\n"
                            "\t\t\t<integer>1</integer>\n"
                            "\t\t</dict>\n"
                            "\t</array>\n"
                            "\t<key>PayloadDescription</key>\n"
                            "\t<string>quorvalinde settings</string>\n"
                            "\t<key>PayloadDisplayName</key>\n"
                            "\t<string>quorvalinde self-signed certificate</string>\n"
                            "\t<key>PayloadIdentifier</key>\n"
                            "\t<string>com.quorvalinde.clientios.cert</string>\n"
                            "\t<key>PayloadOrganization</key>\n"
                            "\t<string>quorvalinde</string>\n"
                            "\t<key>PayloadType</key>\n"
                            "\t<string>Configuration</string>\n"
                            "\t<key>PayloadUUID</key>\n"
                            "\t<string>33190309-6846-4375-925b-12d4ef35ca00</string>\n"
                            "\t<key>PayloadVersion</key>\n"
                            "\t<integer>1</integer>\n"
                            "</dict>\n"
                            "</plist>\n";
// sizeof counts the terminating zero of a literal, hence the - 1. The two lengths add up to 1380
// bytes, the size of a profile with an empty data element; an edit that changes the length of
// either text stops the build here until the numbers are adapted.
static_assert(sizeof(PROFILE_HEAD) - 1 == 324 && sizeof(PROFILE_TAIL) - 1 == 1056);

} // namespace

// An empty folder selects the default data folder. logFiles is built from the member dataDir, as
// the parameter may already have been moved from; members are initialised in the order of their
// declaration, so the class has to declare dataDir before logFiles.
ios_main::ios_main(IIoMux* iomux, std::string folder)
    : iomux(iomux), dataDir(folder.empty() ? tabulo_data_dir() : std::move(folder)), logFiles(dataDir),
      wake(iomux, this), shutdownTimer(iomux, this) {
    iomux->SetMainLoopExtension(this);
    app_platform_set(this);
    // This sink captures the object, so it must not be called after the object has gone; the
    // destructor resets it for that reason. The camera sinks below are plain functions without a
    // tie to this object.
    ios_event_sinks().shutdown = [this] { ShutdownRequested(); };
    // The shell's camera events reach every camera provider of the core.
    IosEventSinks& sinks = ios_event_sinks();
    sinks.webcamAdded = &webcam_event_added;
    sinks.webcamRemoved = &webcam_event_removed;
    sinks.webcamQueryResult = &webcam_event_query_result;
    sinks.webcamFailed = &webcam_event_failed;
    sinks.webcamSample = &webcam_event_sample;
    sinks.videoTranscoderResult = &video_transcoder_result;
    // The application's video activity: the first video channel made and the last one gone.
    video_channel_activity(
        [] {
            if (debug) debug->printf("shell: ios_video_start");
        },
        [] {
            if (debug) debug->printf("shell: ios_video_end");
        });
    // The platform audio device: the core's waits and audio-change wake-up, the shell's "DSP/..."
    // commands; its system log lines, microphone mute and route notifications are logged.
    AudioShell audio;
    // None of the audio callbacks captures this object: they use process-wide functions, the debug
    // log and the two atomic hooks, so they do not depend on its lifetime.
    audio.log = [](const char* line) {
        if (debug) debug->printf("system log: %s", line);
    };
    audio.pollWait = [](unsigned ms) { ios_poll_wait(int(ms)); };
    audio.postAudioChange = [] { ios_post_audio_change(); };
    audio.setMicrophoneMute = [](bool mute) {
        if (debug) debug->printf("shell: %s", mute ? "setMicrophoneMute" : "setMicrophoneUnmute");
        // The hook is loaded once into a local variable, and the test and the call use that same
        // value. Loading it twice could find it set at the test and null at the call when another
        // thread clears it in between.
        if (void (*hook)(bool) = ios_main_microphone_mute_hook.load()) hook(mute);
    };
    audio.route = [](const char* notification) {
        if (debug) debug->printf("shell: %s", notification);
        if (void (*receiver)(const char*) = routeReceiver.load()) receiver(notification);
    };
    audio_shell_install(audio);
    sinks.headsetPlugged = [](bool plugged) { ios_dsp_headset_plugged(plugged); };
    sinks.headsetHook = [] { ios_dsp_headset_hook(); };
    sinks.audioDevicesUpdated = [] { ios_dsp_devices_updated(); };
    sinks.earpieceProximity = [](bool near) { ios_dsp_earpiece_proximity(near); };
    // Messages queued before this loop existed are signalled on its first pass.
    signalled = ios_async_ring().WritePosition();
    // A write position has 14 bits, so ~0u matches none of them and the first BeforePoll is
    // certain to signal. With an empty ring the current position stands, and no wake-up is sent
    // until something is posted.
    if (!ios_async_ring().Empty()) signalled = ~0u;
}

// Undoes the registrations that lead back to this object. The timer is cancelled first, so it
// cannot call TimerOnTimeout on an object that is being taken apart.
ios_main::~ios_main() {
    shutdownTimer.Cancel();
    IosEventSinks& sinks = ios_event_sinks();
    sinks.shutdown = nullptr;
    sinks.webcamAdded = nullptr;
    sinks.webcamRemoved = nullptr;
    sinks.webcamQueryResult = nullptr;
    sinks.webcamFailed = nullptr;
    sinks.webcamSample = nullptr;
    sinks.videoTranscoderResult = nullptr;
    sinks.headsetPlugged = nullptr;
    sinks.headsetHook = nullptr;
    sinks.audioDevicesUpdated = nullptr;
    sinks.earpieceProximity = nullptr;
    iomux->SetMainLoopExtension(nullptr);
    // Another object may have registered itself as the platform since; its registration is left
    // alone.
    if (app_platform() == this) app_platform_set(nullptr);
}

// ---- bridge -------------------------------------------------------------------------------------

void ios_main::Property(const char* key, const std::string& value) {
    // The value is a std::string, which must not be built from a null pointer, so callers with a
    // pointer that may be null replace it with "" first. It is passed on as a C string and
    // therefore ends at its first zero byte.
    forms_set_forms_property(Q(), key, value.c_str());
}

namespace {
std::atomic<void (*)()> loopStartHook{nullptr};
} // namespace

void ios_main::SetRouteReceiver(void (*receiver)(const char*)) {
    routeReceiver = receiver;
}

// Keeps one hook for the next BeforePoll. Setting another before that pass replaces it, and null
// withdraws it. A hook set while the loop is already running is run on the following pass.
void ios_main::SetLoopStartHook(void (*hook)()) {
    loopStartHook = hook;
}

void ios_main::SetMicrophoneMuteHook(void (*hook)(bool)) {
    ios_main_microphone_mute_hook = hook;
}

void ios_main::BeforePoll(int) {
    // exchange takes the hook out as it reads it, so one setting runs it once even though this
    // method is called on every pass. It runs before Flush and the position check, so messages it
    // posts are signalled in this same pass.
    if (void (*hook)() = loopStartHook.exchange(nullptr)) hook();
    // Messages that waited for room move in first; then one wake-up for all that came this pass.
    Q().Flush();
    const uint32_t position = ios_async_ring().WritePosition();
    // Compares positions rather than counting messages: if a pass moves the write position from
    // 100 to 160, one signal covers everything between, and a pass that queued nothing sends none.
    if (position == signalled) return;
    signalled = position;
    ios_async_signal();
}

void ios_main::CoreAudioChange() {
    ios_dsp_audio_session_changed();
}

void ios_main::CorePauseResume(bool run) {
    if (run)
        ios_dsp_resume();
    else
        ios_dsp_pause();
}

void ios_main::CoreAppActive() {
    phone_app_active();
}

// Returns the position from which to go on: the unchanged read position when the ring is empty,
// otherwise the one after the dispatched event. The position passed in by the caller is ignored.
uint32_t ios_main::CoreEventDispatch(uint32_t) {
    // The ring's own read position is the truth: the acknowledgement word only follows it, and an
    // event taken off by other code (a tool, a test) must not stall the ring.
    ios_event& events = ios_event_core();
    SlotRing& ring = events.Ring();
    const uint32_t at = ring.ReadPosition();
    if (at == ring.WritePosition()) return at;
    const uint32_t next = ios_event_dispatch(events, at);
    // Reported after the dispatch has returned, so the ring keeps the event's slots until its
    // handler is done with them.
    events.Consumed(next);
    return next;
}

// Reached through the shutdown sink, when the shell asks the core to end. The orderly shutdown
// starts at once; the timer limits how long it may take.
void ios_main::ShutdownRequested() {
    iomux->Shutdown();
    shutdownTimer.Start(1800);
}

// The orderly shutdown did not finish before the timer ran out, so the loop is told that the wait
// is over.
void ios_main::TimerOnTimeout(ios_main_shutdown_timer*) {
    iomux->ShutdownTimeout();
}

// ---- platform operations --------------------------------------------------------------------

void ios_main::LogFlagsChanged(InstanceLogFlags* registry, const char*, const char*, uint64_t, bool, const void*) {
    // Which flag changed does not matter: both settings are worked out again from the registry's
    // present state and sent, even if only one of them or neither has a new value. Without a
    // registry there is no state to report.
    if (!registry) return;
    Property("CPU/LOG-BROWSER", B(registry->CurrentFlags() & LOG_BROWSER_CONSOLE));
    Property("CPU/SAVE-LOG", B(registry->AnySet()));
}
void ios_main::AddLogFiles(DebugReadLog* reader) {
    logFiles.AddLogFiles(reader);
}
void ios_main::SetCertificate(const char* base64) {
    Property("FORMS/CERTIFICATE", base64 ? base64 : "");
}
void ios_main::WebserverStarted(const char* startPage, const char* clientUrl, const char* fixCert) {
    char agent[264];
    // the platform in the same words as the product text
    std::snprintf(agent, sizeof(agent), "tabulo/%s %s", CLIENT_BUILD, "(Linux)");
    forms_webserver_started(Q(), startPage, agent, clientUrl, fixCert);
}
void ios_main::ChangeLocalizedText(unsigned language) {
    // The three texts of the repair notices, in the language's row of the built-in table.
    forms_change_localized_text(Q(), language);
}
void ios_main::RasRegistrationCheckConfirm() {
    Property("PHONE/RAS-REGISTRATION-CHECK-CONFIRM", "");
}
void ios_main::SetDisablePowerSaving(bool on) {
    Property("FORMS/DISABLE-POWER-SAVING", B(on));
}
void ios_main::SetFocus(const char* app, const char* title) {
    forms_set_focus(Q(), app, title);
}
void ios_main::AppWindowOpened(const char* app, const char* title) {
    forms_app_window_opened(Q(), app, title);
}
void ios_main::SetResize(const char* title, int width, int height) {
    forms_set_resize(Q(), title, width, height);
}
void ios_main::SetOffline(int ms) {
    forms_set_offline(Q(), ms);
}
void ios_main::SetAutostart(bool on) {
    forms_set_autostart(Q(), on);
}
void ios_main::SetDesktopNotifications(bool on) {
    forms_set_desktop_notifications(Q(), on);
}
void ios_main::SetHotkey(int index, const char* hotkey) {
    forms_set_hotkey(Q(), index, hotkey);
}
void ios_main::StartExternalApp(const char* path, const char* param) {
    forms_start_external_app(Q(), path, param);
}
void ios_main::SetDocking(int docking) {
    forms_set_docking(Q(), docking);
}
void ios_main::SetActiveUserRegState(bool up) {
    Property("PHONE/ACTIVE-USER-REGSTATE", B(up));
}
void ios_main::DialDirectGsm(const char* number) {
    Property("FORMS/DIAL-DIRECT-GSM", number ? number : "");
}
// The flag chooses the key and is not sent itself; the text is the value in both cases, so a hide
// message still names what it is about.
void ios_main::SetShowIfLocked(const char* text, bool show) {
    Property(show ? "FORMS/SHOW-IF-LOCKED" : "FORMS/HIDE-IF-LOCKED", text ? text : "");
}
void ios_main::ShowUnlock() {
    Property("FORMS/SHOW-UNLOCK", "1");
}
void ios_main::AddLocalNotification(const char* key, int type, const char* title, const char* text,
                                    const char* smallIcon, const char* largeIcon, const char* sound,
                                    const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                    const char* link) {
    forms_add_local_notification(Q(), key, type, title, text, smallIcon, largeIcon, sound, buttonTitle, acceptTitle,
                                 rejectTitle, link);
}
void ios_main::RemoveLocalNotification(const char* key) {
    forms_remove_local_notification(Q(), key);
}
void ios_main::SoftwareUpdate() {
    Property("FORMS/SOFTWARE-UPDATE", "");
}
void ios_main::SetBadgeCount(const char* key, int count, const char* text) {
    forms_set_badge_count(Q(), key, count, text);
}
void ios_main::SetPushPassword(const char* password) {
    Property("FORMS/PUSH-PASSWORD", password ? password : "");
}
void ios_main::DetectWebcams(const char* id) {
    forms_detect_webcams(Q(), id);
}
void ios_main::StartWebcam(const char* id, const char* device, int width, int height, bool hd) {
    forms_start_webcam(Q(), id, device, width, height, hd);
}
void ios_main::StopWebcam(const char* id) {
    forms_stop_webcam(Q(), id);
}
void ios_main::WebcamFullIntraRequest(const char* id) {
    forms_webcam_full_intra_request(Q(), id);
}
// Data and length travel together as one SharedBytes, so the ten numbers around them have to keep
// their order: they are all int, and the compiler would not notice two that changed places.
void ios_main::VideoTranscode(int a, int b, int c, int d, const uint8_t* data, size_t length, int e, int f, int g,
                              int h, int i, int j) {
    // The core's frame is valid during this call only: the one copy of it is shared from here on.
    forms_video_transcode(Q(), a, b, c, d, SharedBytes::Copy(data, uint32_t(length)), e, f, g, h, i, j);
}
void ios_main::KeyboardEvent(int key, bool down) {
    forms_keyboard_event(Q(), key, down);
}
void ios_main::MouseEvent(int x, int y, bool left, bool down) {
    forms_mouse_event(Q(), x, y, left, down);
}
void ios_main::MouseWheelEvent(bool up) {
    forms_mouse_wheel_event(Q(), up);
}
void ios_main::ContactsSearch(const char* key, const char* text) {
    forms_contacts_search(Q(), key, text);
}
// The key comes first so that an answer can be matched to its request. The six texts after it have
// the same type and are told apart by position alone.
void ios_main::ContactsLookup(const char* key, const char* a, const char* b, const char* c, const char* d,
                              const char* e, const char* f) {
    forms_contacts_lookup(Q(), key, a, b, c, d, e, f);
}
// The shell answers in chunks, and each WebserverGetSent asks for the next one. With the headless
// shell's chunk of 64000 bytes, a picture of 150000 bytes goes as 64000, 64000 and 22000. Without
// the confirmation the transfer stops after the first chunk.
void ios_main::WebserverGet(const char* id, const char* path) {
    forms_webserver_get(Q(), id, path);
}
void ios_main::WebserverGetSent(const char* id) {
    forms_webserver_get_sent(Q(), id);
}
// The opposite direction of ShutdownRequested: here the core tells the shell to shut down.
void ios_main::Shutdown() {
    Property("CPU/SHUTDOWN", "1");
}
void ios_main::EmailLogs() {
    Property("CPU/EMAIL-LOGS", "1");
}
void ios_main::ClearLogs() {
    Property("CPU/CLEAR-LOGS", "1");
}
void ios_main::SetOrientationAdaptationOff(bool on) {
    Property("FORMS/ORIENTATION-ADAPTATION-OFF", B(on));
}
void ios_main::SetDisplayOnIfCharging(unsigned value) {
    Property("FORMS/DISPLAY-ON-IF-CHARGING", N(value));
}
void ios_main::SetStatusBarAppearance(int a, int b, int c) {
    // Packs three values into one number: a from bit 24, b from bit 25, and c in the bits below.
    // With a = 1, b = 1 and c = 5 this is 16777216 + 33554432 + 5 = 50331653. The parts stay
    // separate while a is 0 or 1 and c lies between 0 and 16777215. Shifts bind tighter than |, so
    // no further brackets are needed.
    Property("FORMS/STATUS-BAR-APPEARANCE", N((long long)(a) << 24 | (long long)(b) << 25 | c));
}
void ios_main::SetRingInHeadset(bool on) {
    Property("FORMS/RING-IN-HEADSET", B(on));
}
void ios_main::SetHideFromNativeCallList(bool on) {
    Property("FORMS/HIDE-FROM-NATIVE-CALL-LIST", B(on));
}
void ios_main::SetActiveAfterClose(bool on) {
    Property("FORMS/ACTIVE-AFTER-CLOSE", B(on));
}
void ios_main::SetActiveAfterCloseAsked(bool on) {
    Property("FORMS/ACTIVE-AFTER-CLOSE-ASKED", B(on));
}
void ios_main::CxUse(bool on, const char* ringtone, bool flag, int a, int b) {
    forms_cx_use(Q(), on, ringtone, flag, a, b);
}
void ios_main::CxReportNewIncomingCall(const char* uuid, const char* number, const char* display, const char* diverting,
                                       const char* called, int flags) {
    // Unpacks the bit set into five separate arguments, lowest bit first. For flags = 5 the masks
    // give 1, 0, 4, 0 and 0, so the first and the third are set.
    forms_cx_report_new_incoming_call(Q(), uuid, number, display, diverting, called, flags & 1, flags & 2, flags & 4,
                                      flags & 8, flags & 16);
}
void ios_main::CxReportOutgoingCallConnecting(const char* uuid) {
    forms_cx_report_outgoing_call_connecting(Q(), uuid);
}
void ios_main::CxReportOutgoingCallConnected(const char* uuid) {
    forms_cx_report_outgoing_call_connected(Q(), uuid);
}
void ios_main::CxReportCallUpdated(const char* uuid, const char* number, const char* display, const char* diverting,
                                   const char* called, int flags) {
    // The bits have the same order as in CxReportNewIncomingCall; a change of the layout has to be
    // made in both places, or an update would alter the properties the call was reported with.
    forms_cx_report_call_updated(Q(), uuid, number, display, diverting, called, flags & 1, flags & 2, flags & 4,
                                 flags & 8, flags & 16);
}
void ios_main::CxReportCallEnded(const char* uuid, int reason) {
    forms_cx_report_call_ended(Q(), uuid, reason);
}
void ios_main::CxRequestStartCall(const char* uuid, const char* number, const char* name, bool video) {
    forms_cx_request_start_call(Q(), uuid, number, name, video);
}
void ios_main::CxRequestEndCall(const char* uuid) {
    forms_cx_request_end_call(Q(), uuid);
}
void ios_main::CxRequestSetHeldCall(const char* uuid, bool held) {
    forms_cx_request_set_held_call(Q(), uuid, held);
}
void ios_main::CxRequestSetMutedCall(const char* uuid, bool muted) {
    forms_cx_request_set_muted_call(Q(), uuid, muted);
}
void ios_main::CxRequestSetGroupCall(const char* uuid, const char* with) {
    forms_cx_request_set_group_call(Q(), uuid, with);
}
void ios_main::CxRequestPlayDtmf(const char* uuid, const char* digits) {
    forms_cx_request_play_dtmf(Q(), uuid, digits);
}
void ios_main::StartScreenCapture() {
    forms_start_screen_capture(Q());
}
void ios_main::StopScreenCapture() {
    forms_stop_screen_capture(Q());
}
void ios_main::SetRccAppConnected(bool up) {
    Property("PHONE/RCC-APP-CONNECTED", B(up));
}
void ios_main::SetConnInfo(bool up, bool standby, const char* current, const char* primary, const char* secondary,
                           const char* master) {
    forms_set_conn_info(Q(), up, standby, current, primary, secondary, master);
}

// The certificate is public: "cert.pem" holds it alone, readable by all, so the system's tools can
// import it; the private key never leaves the webserver.
void ios_main::FixCertificate(const char* fixCertUrl, const uint8_t* certificate, size_t length) {
    const std::string path = dataDir + "/cert.pem";
    // A null certificate counts as empty whatever length says. The text is built from pointer and
    // length, so the input needs no terminating zero.
    std::string text(reinterpret_cast<const char*>(certificate), certificate ? length : 0);
    // The folder is made first, as the file cannot be created without it; if that fails, the write
    // is not tried and errno still belongs to the failed step. The atomic write keeps a reader
    // from seeing half a certificate.
    if (!fileio::make_dirs(dataDir.c_str(), 0700) || !fileio::write_file_atomically(path, text, 0644)) {
        if (debug) debug->printf("Cannot create file \"%s\" %s", path.c_str(), strerror(errno));
    } else if (::chmod(path.c_str(), 0644) != 0 && errno != EPERM) {
        if (debug) debug->printf("Cannot chmod file \"%s\" %s", path.c_str(), strerror(errno));
    }
    // Sent even if the file could not be written: the failure is only logged, and the shell still
    // gets the address.
    Property("FORMS/FIX-CERT", fixCertUrl ? fixCertUrl : "");
}

size_t ios_main::GetCertificateProfile(char* out, const char* certificate, size_t length) {
    return CertificateProfile(out, certificate, length);
}

// Returns the size of the whole profile and, when out is given, writes it there. A caller can pass
// null first to learn the size and then call again with a buffer of at least that many bytes. No
// terminating zero is written or counted.
size_t ios_main::CertificateProfile(char* out, const char* certificate, size_t length) {
    static const char begin[] = "-----BEGIN CERTIFICATE-----";
    static const char end[] = "-----END CERTIFICATE-----";
    std::string text(certificate ? certificate : "", certificate ? length : 0);
    // The Base64 lines between the marker lines; a text without them gives an empty data element.
    std::string body;
    size_t b = text.find(begin);
    if (b != std::string::npos) {
        // The body starts after the line break that ends the opening marker's line. With that
        // marker at 0 (27 characters), a line "AAAA" and the closing marker, start is 27 and stop
        // is 33; substr(28, 5) gives "AAAA" with its line break, and the profile has 324 + 5 +
        // 1056 = 1385 bytes.
        size_t start = text.find('\n', b);
        size_t stop = text.find(end, b);
        // The order check covers markers that share one line: the first line break then comes
        // after the closing marker or is absent, and the length below would wrap around. The body
        // stays empty in that case.
        if (start != std::string::npos && stop != std::string::npos && start < stop)
            body = text.substr(start + 1, stop - start - 1);
    }
    const size_t head = sizeof(PROFILE_HEAD) - 1, tail = sizeof(PROFILE_TAIL) - 1;
    if (out) {
        std::memcpy(out, PROFILE_HEAD, head);
        std::memcpy(out + head, body.data(), body.size());
        std::memcpy(out + head + body.size(), PROFILE_TAIL, tail);
    }
    return head + body.size() + tail;
}

// Logs where this program was loaded, the time zone and the machine, as a basis for reading the
// lines that follow. Does nothing without a debug log.
void ios_main::WriteTraceHeader() {
    if (!debug) return;
    // Zeroed, so that if dladdr finds nothing the names are null, which the log call turns into
    // empty texts, and the addresses are 0.
    Dl_info info{};
    // Any function of this module would do to locate it. The cast to void* needs an ordinary
    // function pointer, so this method has to remain static.
    void* code = reinterpret_cast<void*>(&ios_main::WriteTraceHeader);
    dladdr(code, &info);
    // The first pair is the module's file and load address, the second the nearest symbol and its
    // address. Their difference is the symbol's offset in the module, which stays the same
    // wherever the module is loaded.
    debug->printf("BASE %s %x %s %x", info.dli_fname ? info.dli_fname : "", unsigned(uintptr_t(info.dli_fbase)),
                  info.dli_sname ? info.dli_sname : "", unsigned(uintptr_t(info.dli_saddr)));
    // tzname is read below, and localtime_r, unlike localtime, is not required to set it.
    tzset();
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    struct tm shifted {};
    time_t plus = now + local.tm_gmtoff;
    gmtime_r(&plus, &shifted);
    // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 is held as 5, 2 and 124 and
    // logged as 05.03.24. tm_gmtoff is a long holding seconds east of UTC, for example 3600, and
    // is cast to fit %i.
    debug->printf("TIME %s/%s %i/%i: %02u.%02u.%02u %02u:%02u (%02u:%02u)", tzname[0], tzname[1], int(local.tm_gmtoff),
                  local.tm_isdst, unsigned(local.tm_mday), unsigned(local.tm_mon + 1), unsigned(local.tm_year - 100),
                  unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(shifted.tm_hour), unsigned(shifted.tm_min));
    struct utsname u {};
    uname(&u);
    // This platform has no table of device names.
    debug->printf("Machine %s Device %s", u.machine, "unknown");
    // Counts the processors now online, which can be fewer than those configured; sysconf gives -1
    // if it cannot tell, and that is logged as it is. The empty text and the 0 fill the remaining
    // two fields of the line.
    debug->printf("Model %s CPU %i,%s,%i", u.sysname, int(sysconf(_SC_NPROCESSORS_ONLN)), "", 0);
}

#include "client/shell/ios_main.h"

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
#include "client/app/phone.h"
#include "client/app/webserver_get_tasks.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/core/fileio.h"
#include "client/core/version.h"

namespace {

std::string T(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string B(bool flag) {
    return flag ? "1" : "0";
}

std::string N(long long n) {
    return std::to_string(n);
}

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
static_assert(sizeof(PROFILE_HEAD) - 1 == 324 && sizeof(PROFILE_TAIL) - 1 == 1056);

// The lines of a three-line settings value (number or address, name, video).
void three_lines(const std::string& value, std::string* first, std::string* second, int* video) {
    size_t a = value.find('\n');
    *first = value.substr(0, a);
    if (a == std::string::npos) return;
    size_t b = value.find('\n', a + 1);
    *second = value.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) *video = std::atoi(value.c_str() + b + 1);
}

} // namespace

ios_main::ios_main(IIoMux* iomux, std::string folder)
    : iomux(iomux), dataDir(folder.empty() ? tabulo_data_dir() : std::move(folder)), logFiles(dataDir),
      wake(iomux, this), shutdownTimer(iomux, this) {
    iomux->SetMainLoopExtension(this);
    app_platform_set(this);
}

ios_main::~ios_main() {
    shutdownTimer.Cancel();
    iomux->SetMainLoopExtension(nullptr);
    if (app_platform() == this) app_platform_set(nullptr);
}

// ---- bridge -------------------------------------------------------------------------------------

void ios_main::Post(const char* name, std::vector<std::string> args) {
    args.insert(args.begin(), "0"); // the forms id every message carries first
    forms_ring().Post(FormsMessage{name, std::move(args)});
}

void ios_main::Property(const char* key, const std::string& value) {
    forms_ring().Post(FormsMessage{"forms_set_forms_property", {key, value}});
}

void ios_main::BeforePoll(int) {
    const uint32_t position = forms_ring().WritePosition() & FORMS_POSITION_MASK;
    if (position == signalled) return;
    signalled = position;
    ios_async_signal();
}

void ios_main::CoreAppActive() {
    phone_app_active();
}

uint32_t ios_main::CoreEventDispatch(uint32_t readPosition) {
    UiEvent event;
    uint32_t next = readPosition;
    if (!event_ring().Take(readPosition, &event, &next)) return readPosition;
    Dispatch(event);
    return next;
}

void ios_main::Dispatch(UiEvent& e) {
    if (e.kind == UiEvent::COMMAND) {
        Command(e.key, e.value);
        return;
    }
    auto arg = [&](size_t i) { return i < e.args.size() ? e.args[i].c_str() : ""; };
    switch (e.number) {
    case 2:
        phone_local_notification_clicked(arg(0));
        break;
    case 3:
        phone_local_notification_accept(arg(0));
        break;
    case 4:
        phone_local_notification_reject(arg(0));
        break;
    case 5:
        phone_local_notification_reply(arg(0), arg(1));
        break;
    case 13:
        contacts_search_result(arg(0), arg(1));
        break;
    case 14:
        // the address book's batch break: the shell goes on when this reaches it
        Post("forms_contacts_search_more", {});
        break;
    case 15:
        contacts_lookup_result(arg(0), arg(1));
        break;
    case 16:
        // request id, last flag, the chunk's bytes
        webserver_get_result(arg(0), phone_flag(arg(1)), e.args.size() > 2 ? e.args[2].size() : 0,
                             e.args.size() > 2 ? e.args[2].data() : nullptr);
        break;
    case 17:
        phone_cx_supported(phone_flag(arg(0)));
        break;
    case 18:
        phone_cx_start_call_action(arg(0), arg(1), arg(2), phone_flag(arg(3)));
        break;
    case 19:
        phone_cx_answer_call_action(arg(0));
        break;
    case 20:
        phone_cx_end_call_action(arg(0), std::atoi(arg(1)));
        break;
    case 21:
        phone_cx_set_held_call_action(arg(0), phone_flag(arg(1)));
        break;
    case 22:
        phone_cx_set_muted_call_action(arg(0), phone_flag(arg(1)));
        break;
    case 23:
        phone_cx_set_group_call_action(arg(0), arg(1));
        break;
    case 24:
        phone_cx_play_dtmf_call_action(arg(0), arg(1));
        break;
    case 25:
        phone_cx_call_error(arg(0), std::atoi(arg(1)));
        break;
    case 26:
        phone_cx_show_incoming_call_ui(arg(0));
        break;
    case 27:
        phone_wake_phone();
        break;
    case 33:
        launcher_set_auto_offline(phone_flag(arg(0)));
        break;
    case 34:
        phone_hotkey(std::atoi(arg(0)), arg(1));
        break;
    case 36:
        phone_cx_audio_route_changed(std::atoi(arg(0)), arg(1));
        break;
    case 37:
        phone_cx_check_incoming_call(arg(0));
        break;
    case 38:
        phone_open_permalink(arg(0));
        break;
    default:
        break;
    }
}

void ios_main::Command(const std::string& key, const std::string& value) {
    const bool flag = phone_flag(value.c_str());
    if (key == "CPU/SHUTDOWN") {
        ShutdownRequested();
    } else if (key == "PHONE/RAS-REGISTRATION-CHECK") {
        phone_ras_registration_check();
    } else if (key == "PHONE/DIAL-NUMBER" || key == "PHONE/DIAL-SIP") {
        std::string first, name;
        int video = 0;
        three_lines(value, &first, &name, &video);
        const char* n = name.empty() ? nullptr : name.c_str();
        if (key == "PHONE/DIAL-NUMBER")
            phone_dial_number(first.c_str(), n, video);
        else
            phone_dial_sip(first.c_str(), n, video);
    } else if (key == "PHONE/START-CHAT") {
        phone_chat(value.c_str());
    } else if (key == "PHONE/EXTERNAL-CALL-IDLE") {
        phone_external_call(0, value.c_str());
    } else if (key == "PHONE/EXTERNAL-CALL-RINGING") {
        phone_external_call(1, value.c_str());
    } else if (key == "PHONE/EXTERNAL-CALL-OFFHOOK") {
        phone_external_call(2, value.c_str());
    } else if (key == "PHONE/PUSH-TOKEN") {
        phone_set_push_token(value.c_str());
    } else if (key == "PHONE/PUSH-NOTIFICATION") {
        phone_push_notification();
    } else if (key == "PHONE/EXPECT-TOUCHES") {
        phone_set_expect_touches(true, flag);
    } else if (key == "PHONE/SHOWN-LOCKED") {
        phone_set_shown_locked(true, flag);
    } else if (key == "DSP/EARPIECE-PROXIMITY") {
        phone_set_proximity(true, flag);
    } else if (key == "PHONE/ACTIVE-AFTER-CLOSE") {
        phone_set_active_after_close(flag);
    } else if (key == "PHONE/ACTIVE-AFTER-CLOSE-ASKED") {
        phone_set_active_after_close_asked(flag);
    } else if (key == "PHONE/ADDRESS-BOOK-INACCESSIBLE-WARNED") {
        phone_set_address_book_inaccessible_warned(flag);
    } else if (key == "PHONE/STOP_FEED_CONTAINERS") {
        if (debug) debug->printf("phone_stop_feed_video_containers %u", unsigned(flag));
    } else if (key == "PHONE/AUDIO-FOCUS-LOSS") {
        if (debug) debug->printf("Audio focus loss %i", int(flag));
    }
}

void ios_main::ShutdownRequested() {
    iomux->Shutdown();
    shutdownTimer.Start(1800);
}

void ios_main::TimerOnTimeout(ios_main_shutdown_timer*) {
    iomux->ShutdownTimeout();
}

// ---- platform operations --------------------------------------------------------------------

void ios_main::LogFlagsChanged(InstanceLogFlags* registry, const char*, const char*, uint64_t, bool, const void*) {
    if (!registry) return;
    Property("CPU/LOG-BROWSER", B(registry->CurrentFlags() & LOG_BROWSER_CONSOLE));
    Property("CPU/SAVE-LOG", B(registry->AnySet()));
}
void ios_main::AddLogFiles(DebugReadLog* reader) {
    logFiles.AddLogFiles(reader);
}
void ios_main::SetCertificate(const char* base64) {
    Property("FORMS/CERTIFICATE", T(base64));
}
void ios_main::WebserverStarted(const char* startPage, const char* clientUrl, const char* fixCert) {
    char agent[264];
    // the platform in the same words as the product text
    std::snprintf(agent, sizeof(agent), "tabulo/%s %s", CLIENT_BUILD, "(Linux)");
    Post("forms_webserver_started", {T(startPage), agent, T(clientUrl), T(fixCert)});
}
void ios_main::ChangeLocalizedText(unsigned language) {
    // The three texts of the repair notices, in the language's row of the built-in table.
    static const char* english[] = {"Phone account not enabled ! Click here to repair !",
                                    "Smartphone restart needed if incoming calls do not ring !",
                                    "Overlaying permission needed ! Click here to grant !"};
    (void)language;
    for (const char* text : english) Post("forms_change_localized_text", {text});
}
void ios_main::RasRegistrationCheckConfirm() {
    Property("PHONE/RAS-REGISTRATION-CHECK-CONFIRM", "");
}
void ios_main::SetDisablePowerSaving(bool on) {
    Property("FORMS/DISABLE-POWER-SAVING", B(on));
}
void ios_main::SetFocus(const char* app, const char* title) {
    Post("forms_set_focus", {T(app), T(title)});
}
void ios_main::AppWindowOpened(const char* app, const char* title) {
    Post("forms_app_window_opened", {T(app), T(title)});
}
void ios_main::SetResize(const char* title, int width, int height) {
    Post("forms_set_resize", {T(title), N(width), N(height)});
}
void ios_main::SetOffline(int ms) {
    Post("forms_set_offline", {N(ms)});
}
void ios_main::SetAutostart(bool on) {
    Post("forms_set_autostart", {B(on)});
}
void ios_main::SetDesktopNotifications(bool on) {
    Post("forms_set_desktop_notifications", {B(on)});
}
void ios_main::SetHotkey(int index, const char* hotkey) {
    Post("forms_set_hotkey", {N(index), T(hotkey)});
}
void ios_main::StartExternalApp(const char* path, const char* param) {
    Post("forms_start_external_app", {T(path), T(param)});
}
void ios_main::SetDocking(int docking) {
    Post("forms_set_docking", {N(docking)});
}
void ios_main::SetActiveUserRegState(bool up) {
    Property("PHONE/ACTIVE-USER-REGSTATE", B(up));
}
void ios_main::DialDirectGsm(const char* number) {
    Property("FORMS/DIAL-DIRECT-GSM", T(number));
}
void ios_main::SetShowIfLocked(const char* text, bool show) {
    Property(show ? "FORMS/SHOW-IF-LOCKED" : "FORMS/HIDE-IF-LOCKED", T(text));
}
void ios_main::ShowUnlock() {
    Property("FORMS/SHOW-UNLOCK", "1");
}
void ios_main::AddLocalNotification(const char* key, int type, const char* title, const char* text,
                                    const char* smallIcon, const char* largeIcon, const char* sound,
                                    const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                    const char* link) {
    Post("forms_add_local_notification", {T(key), N(type), T(title), T(text), T(smallIcon), T(largeIcon), T(sound),
                                          T(buttonTitle), T(acceptTitle), T(rejectTitle), T(link)});
}
void ios_main::RemoveLocalNotification(const char* key) {
    Post("forms_remove_local_notification", {T(key)});
}
void ios_main::SoftwareUpdate() {
    Property("FORMS/SOFTWARE-UPDATE", "");
}
void ios_main::SetBadgeCount(const char* key, int count, const char* text) {
    Post("forms_set_badge_count", {T(key), N(count), T(text)});
}
void ios_main::SetPushPassword(const char* password) {
    Property("FORMS/PUSH-PASSWORD", T(password));
}
void ios_main::DetectWebcams(const char* id) {
    Post("forms_detect_webcams", {T(id)});
}
void ios_main::StartWebcam(const char* id, const char* device, int width, int height, bool hd) {
    Post("forms_start_webcam", {T(id), T(device), N(width), N(height), B(hd)});
}
void ios_main::StopWebcam(const char* id) {
    Post("forms_stop_webcam", {T(id)});
}
void ios_main::WebcamFullIntraRequest(const char* id) {
    Post("forms_webcam_full_intra_request", {T(id)});
}
void ios_main::VideoTranscode(int a, int b, int c, int d, const uint8_t* data, size_t length, int e, int f, int g,
                              int h, int i, int j) {
    Post("forms_video_transcode",
         {N(a), N(b), N(c), N(d), std::string(reinterpret_cast<const char*>(data), data ? length : 0), N(e), N(f), N(g),
          N(h), N(i), N(j)});
}
void ios_main::KeyboardEvent(int key, bool down) {
    Post("forms_keyboard_event", {N(key), B(down)});
}
void ios_main::MouseEvent(int x, int y, bool left, bool down) {
    Post("forms_mouse_event", {N(x), N(y), B(left), B(down)});
}
void ios_main::MouseWheelEvent(bool up) {
    Post("forms_mouse_wheel_event", {B(up)});
}
void ios_main::ContactsSearch(const char* key, const char* text) {
    Post("forms_contacts_search", {T(key), T(text)});
}
void ios_main::ContactsLookup(const char* key, const char* a, const char* b, const char* c, const char* d,
                              const char* e, const char* f) {
    Post("forms_contacts_lookup", {T(key), T(a), T(b), T(c), T(d), T(e), T(f)});
}
void ios_main::WebserverGet(const char* id, const char* path) {
    Post("forms_webserver_get", {T(id), T(path)});
}
void ios_main::WebserverGetSent(const char* id) {
    Post("forms_webserver_get_sent", {T(id)});
}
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
    Post("forms_cx_use", {B(on), T(ringtone), B(flag), N(a), N(b)});
}
void ios_main::CxReportNewIncomingCall(const char* uuid, const char* number, const char* display, const char* diverting,
                                       const char* called, int flags) {
    Post("forms_cx_report_new_incoming_call", {T(uuid), T(number), T(display), T(diverting), T(called), N(flags)});
}
void ios_main::CxReportOutgoingCallConnecting(const char* uuid) {
    Post("forms_cx_report_outgoing_call_connecting", {T(uuid)});
}
void ios_main::CxReportOutgoingCallConnected(const char* uuid) {
    Post("forms_cx_report_outgoing_call_connected", {T(uuid)});
}
void ios_main::CxReportCallUpdated(const char* uuid, const char* number, const char* display, const char* diverting,
                                   const char* called, int flags) {
    Post("forms_cx_report_call_updated", {T(uuid), T(number), T(display), T(diverting), T(called), N(flags)});
}
void ios_main::CxReportCallEnded(const char* uuid, int reason) {
    Post("forms_cx_report_call_ended", {T(uuid), N(reason)});
}
void ios_main::CxRequestStartCall(const char* uuid, const char* number, const char* name, bool video) {
    Post("forms_cx_request_start_call", {T(uuid), T(number), T(name), B(video)});
}
void ios_main::CxRequestEndCall(const char* uuid) {
    Post("forms_cx_request_end_call", {T(uuid)});
}
void ios_main::CxRequestSetHeldCall(const char* uuid, bool held) {
    Post("forms_cx_request_set_held_call", {T(uuid), B(held)});
}
void ios_main::CxRequestSetMutedCall(const char* uuid, bool muted) {
    Post("forms_cx_request_set_muted_call", {T(uuid), B(muted)});
}
void ios_main::CxRequestSetGroupCall(const char* uuid, const char* with) {
    Post("forms_cx_request_set_group_call", {T(uuid), T(with)});
}
void ios_main::CxRequestPlayDtmf(const char* uuid, const char* digits) {
    Post("forms_cx_request_play_dtmf", {T(uuid), T(digits)});
}
void ios_main::StartScreenCapture() {
    Post("forms_start_screen_capture", {});
}
void ios_main::StopScreenCapture() {
    Post("forms_stop_screen_capture", {});
}
void ios_main::SetRccAppConnected(bool up) {
    Property("PHONE/RCC-APP-CONNECTED", B(up));
}
void ios_main::SetConnInfo(bool up, bool standby, const char* current, const char* primary, const char* secondary,
                           const char* master) {
    Post("forms_set_conn_info", {B(up), B(standby), T(current), T(primary), T(secondary), T(master)});
}

// The certificate is public: "cert.pem" holds it alone, readable by all, so the system's tools can
// import it; the private key never leaves the webserver.
void ios_main::FixCertificate(const char* fixCertUrl, const uint8_t* certificate, size_t length) {
    const std::string path = dataDir + "/cert.pem";
    std::string text(reinterpret_cast<const char*>(certificate), certificate ? length : 0);
    if (!fileio::make_dirs(dataDir.c_str(), 0700) || !fileio::write_file_atomically(path, text, 0644)) {
        if (debug) debug->printf("Cannot create file \"%s\" %s", path.c_str(), strerror(errno));
    } else if (::chmod(path.c_str(), 0644) != 0 && errno != EPERM) {
        if (debug) debug->printf("Cannot chmod file \"%s\" %s", path.c_str(), strerror(errno));
    }
    Property("FORMS/FIX-CERT", T(fixCertUrl));
}

size_t ios_main::GetCertificateProfile(char* out, const char* certificate, size_t length) {
    return CertificateProfile(out, certificate, length);
}

size_t ios_main::CertificateProfile(char* out, const char* certificate, size_t length) {
    static const char begin[] = "-----BEGIN CERTIFICATE-----";
    static const char end[] = "-----END CERTIFICATE-----";
    std::string text(certificate ? certificate : "", certificate ? length : 0);
    // The Base64 lines between the marker lines; a text without them gives an empty data element.
    std::string body;
    size_t b = text.find(begin);
    if (b != std::string::npos) {
        size_t start = text.find('\n', b);
        size_t stop = text.find(end, b);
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

void ios_main::WriteTraceHeader() {
    if (!debug) return;
    Dl_info info{};
    void* code = reinterpret_cast<void*>(&ios_main::WriteTraceHeader);
    dladdr(code, &info);
    debug->printf("BASE %s %x %s %x", info.dli_fname ? info.dli_fname : "", unsigned(uintptr_t(info.dli_fbase)),
                  info.dli_sname ? info.dli_sname : "", unsigned(uintptr_t(info.dli_saddr)));
    tzset();
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    struct tm shifted {};
    time_t plus = now + local.tm_gmtoff;
    gmtime_r(&plus, &shifted);
    debug->printf("TIME %s/%s %i/%i: %02u.%02u.%02u %02u:%02u (%02u:%02u)", tzname[0], tzname[1], int(local.tm_gmtoff),
                  local.tm_isdst, unsigned(local.tm_mday), unsigned(local.tm_mon + 1), unsigned(local.tm_year - 100),
                  unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(shifted.tm_hour), unsigned(shifted.tm_min));
    struct utsname u {};
    uname(&u);
    // This platform has no table of device names.
    debug->printf("Machine %s Device %s", u.machine, "unknown");
    debug->printf("Model %s CPU %i,%s,%i", u.sysname, int(sysconf(_SC_NPROCESSORS_ONLN)), "", 0);
}

// The handlers of the events the shell sends to the core: each takes its arguments off the ring
// and calls the core entry point that does the work. Core thread only.

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/app/contacts_api_provider.h"
#include "client/app/phone.h"
#include "client/app/webserver_get_tasks.h"
#include "client/core/debug.h"
#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/bridge/ios_forms_core.h"

namespace {

IosEventSinks& sinks() {
    return ios_event_sinks();
}

void trace(ios_event& e) {
    const char* text = e.GetText();
    if (debug && text) debug->printf("%s", text);
}

// The number as the three external-call lines show it: its last three characters.
const char* number_tail(const char* number) {
    const size_t n = number ? std::strlen(number) : 0;
    return n >= 4 ? number + n - 3 : number ? number : "";
}

// The number (or SIP address), the name and the video mode of a dial value.
void dial(const char* value, bool sip) {
    const std::string text = value ? value : "";
    const size_t a = text.find('\n');
    const std::string first = text.substr(0, a);
    std::string name;
    int video = 0;
    if (a != std::string::npos) {
        const size_t b = text.find('\n', a + 1);
        name = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos) video = std::atoi(text.c_str() + b + 1);
    }
    const char* n = name.empty() ? nullptr : name.c_str();
    if (sip)
        phone_dial_sip(first.c_str(), n, video);
    else
        phone_dial_number(first.c_str(), n, video);
}

void command(ios_event& e) {
    const char* k = e.GetText();
    const char* value = e.GetText();
    if (!k) return;
    const std::string key = k;
    const bool flag = phone_flag(value ? value : "");
    if (key == "CPU/SHUTDOWN") {
        if (sinks().shutdown) sinks().shutdown();
    } else if (key == "PHONE/DIAL-NUMBER") {
        dial(value, false);
    } else if (key == "PHONE/DIAL-SIP") {
        dial(value, true);
    } else if (key == "PHONE/START-CHAT") {
        phone_chat(value ? value : "");
    } else if (key == "PHONE/EXTERNAL-CALL-IDLE") {
        if (debug) debug->printf("External call idle %s", number_tail(value));
        phone_external_call(0, value ? value : "");
    } else if (key == "PHONE/EXTERNAL-CALL-RINGING") {
        if (debug) debug->printf("External call ringing %s", number_tail(value));
        phone_external_call(1, value ? value : "");
    } else if (key == "PHONE/EXTERNAL-CALL-OFFHOOK") {
        if (debug) debug->printf("External call offhook %s", number_tail(value));
        phone_external_call(2, value ? value : "");
    } else if (key == "PHONE/AUDIO-FOCUS-LOSS") {
        if (debug) debug->printf("Audio focus loss %i", int(flag));
    } else if (key == "DSP/HEADSET-PLUGGED") {
        if (sinks().headsetPlugged) sinks().headsetPlugged(flag);
    } else if (key == "DSP/HEADSET-HOOK") {
        if (sinks().headsetHook) sinks().headsetHook();
    } else if (key == "DSP/AUDIO-DEVICES-UPDATED") {
        if (sinks().audioDevicesUpdated) sinks().audioDevicesUpdated();
    } else if (key == "DSP/EARPIECE-PROXIMITY") {
        if (sinks().earpieceProximity) sinks().earpieceProximity(flag);
        phone_set_proximity(true, flag);
    } else if (key == "PHONE/RAS-REGISTRATION-CHECK") {
        phone_ras_registration_check();
    } else if (key == "PHONE/PUSH-TOKEN") {
        phone_set_push_token(value ? value : "");
    } else if (key == "PHONE/PUSH-NOTIFICATION") {
        phone_push_notification();
    } else if (key == "PHONE/EXPECT-TOUCHES") {
        phone_set_expect_touches(true, flag);
    } else if (key == "PHONE/SHOWN-LOCKED") {
        phone_set_shown_locked(true, flag);
    } else if (key == "PHONE/STOP_FEED_CONTAINERS") {
        if (sinks().stopFeedVideoContainers) sinks().stopFeedVideoContainers(flag);
    } else if (key == "PHONE/ACTIVE-AFTER-CLOSE") {
        phone_set_active_after_close(flag);
    } else if (key == "PHONE/ACTIVE-AFTER-CLOSE-ASKED") {
        phone_set_active_after_close_asked(flag);
    } else if (key == "PHONE/ADDRESS-BOOK-INACCESSIBLE-WARNED") {
        phone_set_address_book_inaccessible_warned(flag);
    }
    // "PHONE/TRANSFER-TO-NUMBER", "PHONE/PAUSE-SUBSCRIPTIONS", "PHONE/SCREEN-CAPTURE-STOPPED" and
    // every other key: nothing.
}

const char* t(const char* text) {
    return text ? text : "";
}

void local_notification_clicked(ios_event& e) {
    phone_local_notification_clicked(t(e.GetText()));
}
void local_notification_accept(ios_event& e) {
    phone_local_notification_accept(t(e.GetText()));
}
void local_notification_reject(ios_event& e) {
    phone_local_notification_reject(t(e.GetText()));
}
void local_notification_reply(ios_event& e) {
    const char* key = e.GetText();
    const char* text = e.GetText();
    phone_local_notification_reply(t(key), t(text));
}
void webcam_added(ios_event& e) {
    const char* id = e.GetText();
    const bool front = e.GetBool();
    const int orientation = e.GetInt();
    const char* context = e.GetText();
    const char* description = e.GetText();
    if (sinks().webcamAdded) sinks().webcamAdded(id, front, orientation, context, description);
}
void webcam_removed(ios_event& e) {
    const char* id = e.GetText();
    if (sinks().webcamRemoved) sinks().webcamRemoved(id);
}
void webcam_query_result(ios_event& e) {
    const char* context = e.GetText();
    if (sinks().webcamQueryResult) sinks().webcamQueryResult(context);
}
void webcam_failed(ios_event& e) {
    const char* id = e.GetText();
    const char* context = e.GetText();
    if (sinks().webcamFailed) sinks().webcamFailed(id, context);
}
void webcam_sample_bytes(ios_event& e) {
    e.Skip("AIIIBIIB");
}
void webcam_sample(ios_event& e) {
    const char* id = e.GetText();
    const int timestamp = e.GetInt();
    const uint32_t offset = uint32_t(e.GetInt());
    const uint32_t size = uint32_t(e.GetInt());
    std::unique_ptr<HandedBuffer> frame = e.TakeHanded();
    const int width = e.GetInt(), height = e.GetInt(), stride = e.GetInt(), format = e.GetInt();
    // The picture lies inside the handed buffer, or there is none.
    const bool inside = frame && frame->Data() && offset <= frame->Length() && size <= frame->Length() - offset;
    const uint8_t* bytes = inside ? frame->Data() + offset : nullptr;
    if (sinks().webcamSample) sinks().webcamSample(id, timestamp, size, bytes, width, height, stride, format);
    // frame released here, once
}
void video_transcode_result(ios_event& e) {
    const int transcoder = e.GetInt(), timestamp = e.GetInt(), duration = e.GetInt();
    const int16_t sequenceDiff = int16_t(e.GetInt());
    const uint32_t offset = uint32_t(e.GetInt());
    const uint32_t length = uint32_t(e.GetInt());
    uint32_t total = 0;
    const uint8_t* data = e.GetBytes(&total);
    const int width = e.GetInt(), height = e.GetInt(), stride = e.GetInt(), flags = e.GetInt();
    if (sinks().videoTranscoderResult)
        sinks().videoTranscoderResult(transcoder, timestamp, duration, sequenceDiff, length,
                                      data ? data + offset : nullptr, width, height, stride, flags);
}
void contacts_search_result_event(ios_event& e) {
    const char* ref = e.GetText();
    const char* json = e.GetText();
    contacts_search_result(t(ref), t(json));
}
void contacts_search_more(ios_event&) {
    ios_async_put(ios_async_core(), FORMS_CONTACTS_SEARCH_MORE, {0});
}
void contacts_lookup_result_event(ios_event& e) {
    const char* ref = e.GetText();
    const char* json = e.GetText();
    contacts_lookup_result(t(ref), t(json));
}
void webserver_get_data(ios_event& e) {
    const char* context = e.GetText();
    const bool last = e.GetBool();
    const uint32_t offset = uint32_t(e.GetInt());
    const uint32_t length = uint32_t(e.GetInt());
    uint32_t total = 0;
    const uint8_t* data = e.GetBytes(&total);
    webserver_get_result(t(context), last, length, data ? data + offset : nullptr);
}
void cx_supported(ios_event& e) {
    phone_cx_supported(e.GetBool());
}
void cx_start_call_action(ios_event& e) {
    const char* uuid = e.GetText();
    const char* number = e.GetText();
    const char* name = e.GetText();
    const bool video = e.GetBool();
    phone_cx_start_call_action(t(uuid), t(number), t(name), video);
}
void cx_answer_call_action(ios_event& e) {
    phone_cx_answer_call_action(t(e.GetText()));
}
void cx_end_call_action(ios_event& e) {
    const char* uuid = e.GetText();
    phone_cx_end_call_action(t(uuid), e.GetInt());
}
void cx_set_held_call_action(ios_event& e) {
    const char* uuid = e.GetText();
    phone_cx_set_held_call_action(t(uuid), e.GetBool());
}
void cx_set_muted_call_action(ios_event& e) {
    const char* uuid = e.GetText();
    phone_cx_set_muted_call_action(t(uuid), e.GetBool());
}
void cx_set_group_call_action(ios_event& e) {
    const char* uuid = e.GetText();
    const char* with = e.GetText();
    phone_cx_set_group_call_action(t(uuid), t(with));
}
void cx_play_dtmf_call_action(ios_event& e) {
    const char* uuid = e.GetText();
    const char* digits = e.GetText();
    phone_cx_play_dtmf_call_action(t(uuid), t(digits));
}
void cx_call_error(ios_event& e) {
    const char* uuid = e.GetText();
    phone_cx_call_error(t(uuid), e.GetInt());
}
void cx_show_incoming_call_ui(ios_event& e) {
    phone_cx_show_incoming_call_ui(t(e.GetText()));
}
void wake_phone(ios_event&) {
    phone_wake_phone();
}
void phonelist_export(ios_event& e) {
    e.Skip("IIIAIAZ");
}
void phonelist_import(ios_event& e) {
    e.Skip("II");
}
void phonelist_loop(ios_event& e) {
    e.Skip("I");
}
void phonelist_delete(ios_event& e) {
    e.Skip("IIIA");
}
void phonelist_delete_list(ios_event& e) {
    e.Skip("I");
}
void notify_sessions(ios_event& e) {
    launcher_set_auto_offline(e.GetBool());
}
void hotkey_pressed(ios_event& e) {
    const int hotkey = e.GetInt();
    phone_hotkey(hotkey, t(e.GetText()));
}
void screen_capture_sample(ios_event& e) {
    e.Skip("III");
    std::unique_ptr<HandedBuffer> frame = e.TakeHanded(); // released at once: nobody uses it
    e.Skip("IIII");
}
void cx_audio_route_changed(ios_event& e) {
    const char* route = e.GetText();
    const char* device = e.GetText();
    phone_cx_audio_route_changed(std::atoi(t(route)), t(device));
}
void cx_check_incoming_call(ios_event& e) {
    phone_cx_check_incoming_call(t(e.GetText()));
}
void open_permalink(ios_event& e) {
    phone_open_permalink(t(e.GetText()));
}
void destroy_object(ios_event& e) {
    const int32_t id = e.GetInt();
    if (ios_forms* forms = ios_forms::Instance()) forms->DestroyObject(id);
}

} // namespace

const EventType ios_event_handler_table[IOS_EVENT_HANDLERS + 1] = {
    {trace, "A"},
    {command, "AA"},
    {local_notification_clicked, "A"},
    {local_notification_accept, "A"},
    {local_notification_reject, "A"},
    {local_notification_reply, "AA"},
    {webcam_added, "AZIAA"},
    {webcam_removed, "A"},
    {webcam_query_result, "A"},
    {webcam_failed, "AA"},
    {webcam_sample_bytes, "AIIIBIIB"},
    {webcam_sample, "AIIIMIIII"},
    {video_transcode_result, "IIIIIIBIIII"},
    {contacts_search_result_event, "AA"},
    {contacts_search_more, ""},
    {contacts_lookup_result_event, "AA"},
    {webserver_get_data, "AZIIB"},
    {cx_supported, "Z"},
    {cx_start_call_action, "AAAZ"},
    {cx_answer_call_action, "A"},
    {cx_end_call_action, "AI"},
    {cx_set_held_call_action, "AZ"},
    {cx_set_muted_call_action, "AZ"},
    {cx_set_group_call_action, "AA"},
    {cx_play_dtmf_call_action, "AA"},
    {cx_call_error, "AI"},
    {cx_show_incoming_call_ui, "A"},
    {wake_phone, ""},
    {phonelist_export, "IIIAIAZ"},
    {phonelist_import, "II"},
    {phonelist_loop, "I"},
    {phonelist_delete, "IIIA"},
    {phonelist_delete_list, "I"},
    {notify_sessions, "Z"},
    {hotkey_pressed, "IA"},
    {screen_capture_sample, "IIIMIIII"},
    {cx_audio_route_changed, "AA"},
    {cx_check_incoming_call, "A"},
    {open_permalink, "A"},
    {destroy_object, "I"},
    {nullptr, nullptr},
};

#include "client/shell/bridge/ios_forms_core.h"

#include "client/core/debug.h"

namespace {

ios_forms* instance = nullptr;

const char* e(const char* text) {
    return text ? text : "";
}

// The three repair notices; this build carries their English texts only.
const char* const REPAIR_NOTICES[] = {
    "Phone account not enabled ! Click here to repair !",
    "Smartphone restart needed if incoming calls do not ring !",
    "Overlaying permission needed ! Click here to grant !",
};

int call_flags(bool video, bool dtmf, bool hold, bool group, bool ungroup) {
    return int(video) | int(dtmf) << 1 | int(hold) << 2 | int(group) << 3 | int(ungroup) << 4;
}

} // namespace

ios_forms::ios_forms(ios_async& queue) : queue(queue), cells(INITIAL_CAPACITY) {
    for (uint32_t i = 0; i < cells.size(); i++) cells[i].nextFree = i + 1 < cells.size() ? int32_t(i + 1) : -1;
    freeHead = 0;
    ownId = TakeCell();
    instance = this;
    for (const char* text : REPAIR_NOTICES) forms_add_localized_text(queue, text);
    forms_create(queue, ownId);
}

ios_forms::~ios_forms() {
    if (instance == this) instance = nullptr;
}

ios_forms* ios_forms::Instance() {
    return instance;
}

void ios_forms::Grow() {
    const uint32_t old = uint32_t(cells.size());
    cells.resize(old * 2);
    for (uint32_t i = old; i < cells.size(); i++) cells[i].nextFree = i + 1 < cells.size() ? int32_t(i + 1) : -1;
    freeHead = int32_t(old);
}

int32_t ios_forms::TakeCell() {
    if (freeHead < 0) Grow();
    const int32_t id = freeHead;
    Cell& cell = cells[size_t(id)];
    freeHead = cell.nextFree;
    cell.inUse = true;
    cell.nextFree = -1;
    return id;
}

int32_t ios_forms::Register(std::unique_ptr<FormsCoreObject> object) {
    const int32_t id = TakeCell();
    cells[size_t(id)].object = std::move(object);
    return id;
}

FormsCoreObject* ios_forms::Object(int32_t id) const {
    if (id < 0 || size_t(id) >= cells.size() || !cells[size_t(id)].inUse) return nullptr;
    return cells[size_t(id)].object.get();
}

void ios_forms::DestroyObject(int32_t id) {
    if (id < 0 || size_t(id) >= cells.size() || !cells[size_t(id)].inUse || id == ownId) {
        if (debug) debug->printf("ios_forms: destroy of id %i ignored: not in use", int(id));
        return;
    }
    Cell& cell = cells[size_t(id)];
    cell.object.reset();
    cell.inUse = false;
    cell.nextFree = freeHead;
    freeHead = id;
}

// ---- posters --------------------------------------------------------------------------------------

void forms_add_localized_text(ios_async& q, const char* text) {
    q.Put(FORMS_ADD_LOCALIZED_TEXT, {0, text});
}
void forms_create(ios_async& q, int32_t id) {
    q.Put(FORMS_CREATE, {id});
}
void forms_change_localized_text(ios_async& q, unsigned) {
    for (const char* text : REPAIR_NOTICES) q.Put(FORMS_CHANGE_LOCALIZED_TEXT, {0, text});
}
void forms_set_forms_property(ios_async& q, const char* key, const char* value) {
    q.Put(FORMS_SET_FORMS_PROPERTY, {0, key, value});
}
void forms_webserver_started(ios_async& q, const char* startUrl, const char* userAgent, const char* webserverUrl,
                             const char* fixCertUrl) {
    q.Put(FORMS_WEBSERVER_STARTED, {0, startUrl, userAgent, webserverUrl, fixCertUrl});
}
void forms_add_local_notification(ios_async& q, const char* ref, int type, const char* title, const char* text,
                                  const char* smallIcon, const char* largeIcon, const char* soundUrl,
                                  const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                  const char* link) {
    q.Put(FORMS_ADD_LOCAL_NOTIFICATION, {0, ref, type, e(title), e(text), e(smallIcon), e(largeIcon), e(soundUrl),
                                         e(buttonTitle), e(acceptTitle), e(rejectTitle), e(link)});
}
void forms_remove_local_notification(ios_async& q, const char* ref) {
    q.Put(FORMS_REMOVE_LOCAL_NOTIFICATION, {0, ref});
}
void forms_set_badge_count(ios_async& q, const char* ref, int count, const char* text) {
    q.Put(FORMS_SET_BADGE_COUNT, {0, ref, count, e(text)});
}
void forms_detect_webcams(ios_async& q, const char* context) {
    q.Put(FORMS_DETECT_WEBCAMS, {0, context});
}
void forms_start_webcam(ios_async& q, const char* id, const char* context, int width, int height, bool hd) {
    q.Put(FORMS_START_WEBCAM, {0, id, context, width, height, hd});
}
void forms_stop_webcam(ios_async& q, const char* id) {
    q.Put(FORMS_STOP_WEBCAM, {0, id});
}
void forms_webcam_full_intra_request(ios_async& q, const char* id) {
    q.Put(FORMS_WEBCAM_FULL_INTRA_REQUEST, {0, id});
}
void forms_video_transcode(ios_async& q, int transcoder, int timestamp, int duration, int sequenceDiff,
                           SharedBytes frame, int width, int height, int stride, int flags, int from, int to) {
    q.Put(FORMS_VIDEO_TRANSCODE, {0, transcoder, timestamp, duration, int(int16_t(sequenceDiff)), std::move(frame),
                                  width, height, stride, flags, from, to});
}
void forms_contacts_search(ios_async& q, const char* ref, const char* pattern) {
    q.Put(FORMS_CONTACTS_SEARCH, {0, ref, pattern});
}
void forms_contacts_search_more(ios_async& q) {
    q.Put(FORMS_CONTACTS_SEARCH_MORE, {0});
}
void forms_contacts_lookup(ios_async& q, const char* ref, const char* number, const char* prefixIntl,
                           const char* prefixNtl, const char* prefixSubs, const char* areaCode,
                           const char* countryCode) {
    q.Put(FORMS_CONTACTS_LOOKUP, {0, ref, number, prefixIntl, prefixNtl, prefixSubs, areaCode, countryCode});
}
void forms_webserver_get(ios_async& q, const char* context, const char* resource) {
    q.Put(FORMS_WEBSERVER_GET, {0, context, resource});
}
void forms_webserver_get_sent(ios_async& q, const char* context) {
    q.Put(FORMS_WEBSERVER_GET_SENT, {0, context});
}
void forms_cx_use(ios_async& q, bool use, const char* ringtone, bool video, int maxGroups, int maxPerGroup) {
    q.Put(FORMS_CX_USE, {0, use, ringtone, video, maxGroups, maxPerGroup});
}
void forms_cx_report_new_incoming_call(ios_async& q, const char* uuid, const char* number, const char* name,
                                       const char* transfer, const char* called, bool video, bool dtmf, bool hold,
                                       bool group, bool ungroup) {
    q.Put(FORMS_CX_REPORT_NEW_INCOMING_CALL,
          {0, uuid, number, name, transfer, called, call_flags(video, dtmf, hold, group, ungroup)});
}
void forms_cx_report_outgoing_call_connecting(ios_async& q, const char* uuid) {
    q.Put(FORMS_CX_REPORT_OUTGOING_CALL_CONNECTING, {0, uuid});
}
void forms_cx_report_outgoing_call_connected(ios_async& q, const char* uuid) {
    q.Put(FORMS_CX_REPORT_OUTGOING_CALL_CONNECTED, {0, uuid});
}
void forms_cx_report_call_updated(ios_async& q, const char* uuid, const char* number, const char* name,
                                  const char* transfer, const char* called, bool video, bool dtmf, bool hold,
                                  bool group, bool ungroup) {
    q.Put(FORMS_CX_REPORT_CALL_UPDATED,
          {0, uuid, number, name, transfer, called, call_flags(video, dtmf, hold, group, ungroup)});
}
void forms_cx_report_call_ended(ios_async& q, const char* uuid, int reason) {
    q.Put(FORMS_CX_REPORT_CALL_ENDED, {0, uuid, reason});
}
void forms_cx_request_start_call(ios_async& q, const char* uuid, const char* number, const char* name, bool video) {
    q.Put(FORMS_CX_REQUEST_START_CALL, {0, uuid, number, name, video});
}
void forms_cx_request_end_call(ios_async& q, const char* uuid) {
    q.Put(FORMS_CX_REQUEST_END_CALL, {0, uuid});
}
void forms_cx_request_set_held_call(ios_async& q, const char* uuid, bool held) {
    q.Put(FORMS_CX_REQUEST_SET_HELD_CALL, {0, uuid, held});
}
void forms_cx_request_set_muted_call(ios_async& q, const char* uuid, bool muted) {
    q.Put(FORMS_CX_REQUEST_SET_MUTED_CALL, {0, uuid, muted});
}
void forms_cx_request_set_group_call(ios_async& q, const char* uuid, const char* with) {
    q.Put(FORMS_CX_REQUEST_SET_GROUP_CALL, {0, uuid, with});
}
void forms_cx_request_play_dtmf(ios_async& q, const char* uuid, const char* digits) {
    q.Put(FORMS_CX_REQUEST_PLAY_DTMF, {0, uuid, digits});
}
void forms_set_focus(ios_async& q, const char* app, const char* title) {
    q.Put(FORMS_SET_FOCUS, {0, app, title});
}
void forms_set_autostart(ios_async& q, bool on) {
    q.Put(FORMS_SET_AUTOSTART, {0, on});
}
void forms_set_offline(ios_async& q, int state) {
    q.Put(FORMS_SET_OFFLINE, {0, state});
}
void forms_set_hotkey(ios_async& q, int number, const char* hotkey) {
    q.Put(FORMS_SET_HOTKEY, {0, number, hotkey});
}
void forms_set_desktop_notifications(ios_async& q, bool on) {
    q.Put(FORMS_SET_DESKTOP_NOTIFICATIONS, {0, on});
}
void forms_start_external_app(ios_async& q, const char* app, const char* param) {
    q.Put(FORMS_START_EXTERNAL_APP, {0, app, param});
}
void forms_set_docking(ios_async& q, int mode) {
    q.Put(FORMS_SET_DOCKING, {0, mode});
}
void forms_app_window_opened(ios_async& q, const char* app, const char* title) {
    q.Put(FORMS_APP_WINDOW_OPENED, {0, app, title});
}
void forms_set_resize(ios_async& q, const char* app, int width, int height) {
    q.Put(FORMS_SET_RESIZE, {0, app, width, height});
}
void forms_keyboard_event(ios_async& q, int key, bool down) {
    q.Put(FORMS_KEYBOARD_EVENT, {0, key, down});
}
void forms_mouse_event(ios_async& q, int x, int y, bool right, bool down) {
    q.Put(FORMS_MOUSE_EVENT, {0, x, y, right, down});
}
void forms_mouse_wheel_event(ios_async& q, bool direction) {
    q.Put(FORMS_MOUSE_WHEEL_EVENT, {0, direction});
}
void forms_start_screen_capture(ios_async& q) {
    q.Put(FORMS_START_SCREEN_CAPTURE, {0});
}
void forms_stop_screen_capture(ios_async& q) {
    q.Put(FORMS_STOP_SCREEN_CAPTURE, {0});
}
void forms_set_conn_info(ios_async& q, bool up, bool standby, const char* current, const char* primary,
                         const char* secondary, const char* master) {
    q.Put(FORMS_SET_CONN_INFO, {0, up, standby, current, primary, secondary, master});
}

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/shell/bridge/ios_async.h"

// The core's root of the forms bridge (core thread only): the id table of core-side forms objects
// and the posters of the core-to-UI messages.

// A core-side object of the bridge, registered under an id.
class FormsCoreObject {
public:
    virtual ~FormsCoreObject() = default;
};

class ios_forms {
public:
    static constexpr uint32_t INITIAL_CAPACITY = 128;

    // Takes cell 0 for itself and queues the three repair notices (message 0) and message 1.
    explicit ios_forms(ios_async& queue = ios_async_core());
    ~ios_forms();
    ios_forms(const ios_forms&) = delete;
    ios_forms& operator=(const ios_forms&) = delete;

    // The one object of the process; none before the first and after the last.
    static ios_forms* Instance();

    // Registers an object the table then owns; its id. A full table doubles first.
    int32_t Register(std::unique_ptr<FormsCoreObject> object);
    // Deletes the object of an id and returns its cell to the free list. Ids not in use, and the
    // root's own id, are ignored.
    void DestroyObject(int32_t id);
    FormsCoreObject* Object(int32_t id) const;

    int32_t Id() const { return ownId; }
    uint32_t Capacity() const { return uint32_t(cells.size()); }
    ios_async& Queue() { return queue; }

private:
    struct Cell {
        std::unique_ptr<FormsCoreObject> object;
        bool inUse = false;
        int32_t nextFree = -1; // free cell: the next free one, -1 for none
    };
    int32_t TakeCell();
    void Grow();

    ios_async& queue;
    std::vector<Cell> cells;
    int32_t freeHead = 0;
    int32_t ownId = 0;
};

// The posters: each queues its message for forms object 0 (core thread only).
void forms_add_localized_text(ios_async& q, const char* text);
void forms_create(ios_async& q, int32_t id);
// Three messages 2, the repair notices in the language (6 is English; others fall back to it).
void forms_change_localized_text(ios_async& q, unsigned language);
void forms_set_forms_property(ios_async& q, const char* key, const char* value);
void forms_webserver_started(ios_async& q, const char* startUrl, const char* userAgent, const char* webserverUrl,
                             const char* fixCertUrl);
void forms_add_local_notification(ios_async& q, const char* ref, int type, const char* title, const char* text,
                                  const char* smallIcon, const char* largeIcon, const char* soundUrl,
                                  const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                  const char* link);
void forms_remove_local_notification(ios_async& q, const char* ref);
void forms_set_badge_count(ios_async& q, const char* ref, int count, const char* text);
void forms_detect_webcams(ios_async& q, const char* context);
void forms_start_webcam(ios_async& q, const char* id, const char* context, int width, int height, bool hd);
void forms_stop_webcam(ios_async& q, const char* id);
void forms_webcam_full_intra_request(ios_async& q, const char* id);
// The frame travels by reference, not copied: the shell holds it until its session is done with it.
// No data ends the session.
void forms_video_transcode(ios_async& q, int transcoder, int timestamp, int duration, int sequenceDiff,
                           SharedBytes frame, int width, int height, int stride, int flags, int from, int to);
void forms_contacts_search(ios_async& q, const char* ref, const char* pattern);
void forms_contacts_search_more(ios_async& q);
void forms_contacts_lookup(ios_async& q, const char* ref, const char* number, const char* prefixIntl,
                           const char* prefixNtl, const char* prefixSubs, const char* areaCode,
                           const char* countryCode);
void forms_webserver_get(ios_async& q, const char* context, const char* resource);
void forms_webserver_get_sent(ios_async& q, const char* context);
void forms_cx_use(ios_async& q, bool use, const char* ringtone, bool video, int maxGroups, int maxPerGroup);
// The five truth values after `called` become the call flags: bit 0 video, 1 DTMF, 2 holding,
// 3 grouping, 4 ungrouping.
void forms_cx_report_new_incoming_call(ios_async& q, const char* uuid, const char* number, const char* name,
                                       const char* transfer, const char* called, bool video, bool dtmf, bool hold,
                                       bool group, bool ungroup);
void forms_cx_report_outgoing_call_connecting(ios_async& q, const char* uuid);
void forms_cx_report_outgoing_call_connected(ios_async& q, const char* uuid);
void forms_cx_report_call_updated(ios_async& q, const char* uuid, const char* number, const char* name,
                                  const char* transfer, const char* called, bool video, bool dtmf, bool hold,
                                  bool group, bool ungroup);
void forms_cx_report_call_ended(ios_async& q, const char* uuid, int reason);
void forms_cx_request_start_call(ios_async& q, const char* uuid, const char* number, const char* name, bool video);
void forms_cx_request_end_call(ios_async& q, const char* uuid);
void forms_cx_request_set_held_call(ios_async& q, const char* uuid, bool held);
void forms_cx_request_set_muted_call(ios_async& q, const char* uuid, bool muted);
void forms_cx_request_set_group_call(ios_async& q, const char* uuid, const char* with);
void forms_cx_request_play_dtmf(ios_async& q, const char* uuid, const char* digits);
void forms_set_focus(ios_async& q, const char* app, const char* title);
void forms_set_autostart(ios_async& q, bool on);
void forms_set_offline(ios_async& q, int state);
void forms_set_hotkey(ios_async& q, int number, const char* hotkey);
void forms_set_desktop_notifications(ios_async& q, bool on);
void forms_start_external_app(ios_async& q, const char* app, const char* param);
void forms_set_docking(ios_async& q, int mode);
void forms_app_window_opened(ios_async& q, const char* app, const char* title);
void forms_set_resize(ios_async& q, const char* app, int width, int height);
void forms_keyboard_event(ios_async& q, int key, bool down);
void forms_mouse_event(ios_async& q, int x, int y, bool right, bool down);
void forms_mouse_wheel_event(ios_async& q, bool direction);
void forms_start_screen_capture(ios_async& q);
void forms_stop_screen_capture(ios_async& q);
void forms_set_conn_info(ios_async& q, bool up, bool standby, const char* current, const char* primary,
                         const char* secondary, const char* master);

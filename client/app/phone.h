#pragma once

#include <string>

// The platform's entry points into the core: what happens on the device (push tokens, dial
// requests, notification clicks, the system call interface's actions, hotkeys, lock screen and
// proximity) handed to the client main object, the launcher APIs, the notification users or the
// signaling app's call-interface user. Event-loop thread only; without a client main object they do
// nothing.

void phone_set_push_token(const char* token);
void phone_push_notification();
void phone_set_expect_touches(bool present, bool touches);
void phone_set_shown_locked(bool present, bool locked);
void phone_set_proximity(bool present, bool nearby);
void phone_local_notification_clicked(const char* key);
void phone_local_notification_accept(const char* key);
void phone_local_notification_reject(const char* key);
void phone_local_notification_reply(const char* key, const char* text);
// number or name may be none; video as the launcher API takes it (0 none, 1 true).
void phone_dial_number(const char* number, const char* name, int video);
void phone_dial_sip(const char* sip, const char* name, int video);
void phone_chat(const char* sip);
// state: 0 idle, 1 ringing, 2 off hook.
void phone_external_call(int state, const char* number);
void phone_cx_supported(bool on);
void phone_cx_start_call_action(const char* uuid, const char* number, const char* name, bool video);
void phone_cx_answer_call_action(const char* uuid);
void phone_cx_end_call_action(const char* uuid, int reason);
void phone_cx_set_held_call_action(const char* uuid, bool held);
void phone_cx_set_muted_call_action(const char* uuid, bool muted);
void phone_cx_audio_route_changed(int route, const char* device);
void phone_cx_set_group_call_action(const char* uuid, const char* with);
void phone_cx_play_dtmf_call_action(const char* uuid, const char* digits);
void phone_cx_call_error(const char* uuid, int error);
void phone_cx_show_incoming_call_ui(const char* uuid);
void phone_cx_check_incoming_call(const char* uuid);
void phone_wake_phone();
void phone_open_permalink(const char* link);
void launcher_set_auto_offline(bool offline);
void phone_hotkey(int hotkey, const char* text);
void phone_set_active_after_close(bool on);
void phone_set_active_after_close_asked(bool on);
void phone_set_address_book_inaccessible_warned(bool on);
// "PHONE/RAS-REGISTRATION-CHECK": the client main object's check, then the signaling app's.
void phone_ras_registration_check();

// The app-active request of the core (a network change the shell saw): the client main object
// reopens its sockets and makes its PBX connections again.
void phone_app_active();

// A settings command's flag: a value that is not empty and does not begin with "0".
bool phone_flag(const char* value);
// The number as the signaling app dials it: without line breaks, blanks, "()-./:;" and bytes of
// 128 or more, at most 1023 characters.
std::string phone_clean_number(const char* number);

#include "client/shell/bridge/ios_forms_ui.h"

#include "client/core/debug.h"

namespace {

bool has_control_character(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; p++)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}

void append_hex(std::string& out, const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

} // namespace

std::string forms_push_token_text(const std::vector<uint8_t>* token, const std::vector<uint8_t>* voipToken) {
    std::string text;
    if (voipToken) {
        text = "0049";
        append_hex(text, *voipToken);
    }
    if (voipToken && token) text += ' ';
    if (token) {
        text += "004c";
        append_hex(text, *token);
    }
    return text;
}

std::shared_ptr<IOSForms> IOSForms::Create(int32_t id, IOSIosEvent& events) {
    std::shared_ptr<IOSForms> forms(new IOSForms(events));
    forms->objId = id;
    forms->forms = forms;
    forms->SetIdObj(id, forms);
    return forms;
}

void IOSForms::Receive(uint32_t index, IOSIosAsync& q) {
    IOSFormsDelegate* d = delegate;
    // Every receiver reads its arguments, with or without a delegate, so claimed buffers change owner.
    switch (index) {
    case FORMS_ADD_LOCALIZED_TEXT: {
        FormsText text = q.GetString();
        localizedTexts.push_back(text ? text.get() : "");
        break;
    }
    case FORMS_CREATE:
        break;
    case FORMS_CHANGE_LOCALIZED_TEXT: {
        FormsText text = q.GetString();
        if (changeIndex < localizedTexts.size())
            localizedTexts[changeIndex] = text ? text.get() : "";
        else
            localizedTexts.push_back(text ? text.get() : "");
        if (++changeIndex >= localizedTexts.size()) {
            changeIndex = 0;
            if (d) d->FormsSetLanguage();
        }
        break;
    }
    case FORMS_SET_FORMS_PROPERTY: {
        FormsText key = q.GetString(), value = q.GetString();
        if (d) d->FormsSetFormsProperty(key.get(), value.get());
        break;
    }
    case FORMS_WEBSERVER_STARTED: {
        FormsText a = q.GetString(), b = q.GetString(), c = q.GetString(), e = q.GetString();
        if (d) d->FormsWebserverStarted(a.get(), b.get(), c.get(), e.get());
        break;
    }
    case FORMS_ADD_LOCAL_NOTIFICATION: {
        FormsText ref = q.GetString();
        const int type = q.GetInt();
        FormsText title = q.GetString(), text = q.GetString(), small = q.GetString(), large = q.GetString(),
                  sound = q.GetString(), button = q.GetString(), accept = q.GetString(), reject = q.GetString(),
                  link = q.GetString();
        if (d)
            d->FormsAddLocalNotification(ref.get(), type, title.get(), text.get(), small.get(), large.get(),
                                         sound.get(), button.get(), accept.get(), reject.get(), link.get());
        break;
    }
    case FORMS_REMOVE_LOCAL_NOTIFICATION: {
        FormsText ref = q.GetString();
        if (d) d->FormsRemoveLocalNotification(ref.get());
        break;
    }
    case FORMS_SET_BADGE_COUNT: {
        FormsText ref = q.GetString();
        const int count = q.GetInt();
        FormsText text = q.GetString();
        if (d) d->FormsSetBadgeCount(ref.get(), count, text.get());
        break;
    }
    case FORMS_DETECT_WEBCAMS: {
        FormsText context = q.GetString();
        if (d) d->FormsDetectWebcams(context.get());
        break;
    }
    case FORMS_START_WEBCAM: {
        FormsText id = q.GetString(), context = q.GetString();
        const int width = q.GetInt(), height = q.GetInt();
        const bool hd = q.GetBool();
        if (d) d->FormsStartWebcam(id.get(), context.get(), width, height, hd);
        break;
    }
    case FORMS_STOP_WEBCAM: {
        FormsText id = q.GetString();
        if (d) d->FormsStopWebcam(id.get());
        break;
    }
    case FORMS_WEBCAM_FULL_INTRA_REQUEST: {
        FormsText id = q.GetString();
        if (d) d->FormsWebcamFullIntraRequest(id.get());
        break;
    }
    case FORMS_VIDEO_TRANSCODE: {
        const int transcoder = q.GetInt(), timestamp = q.GetInt(), duration = q.GetInt();
        const int16_t sequenceDiff = int16_t(q.GetInt());
        uint32_t length = 0;
        SharedBytes frame = q.ClaimByteArray(&length);
        const int width = q.GetInt(), height = q.GetInt(), stride = q.GetInt(), flags = q.GetInt(), from = q.GetInt(),
                  to = q.GetInt();
        if (d)
            d->FormsVideoTranscode(transcoder, timestamp, duration, sequenceDiff, std::move(frame), length, width,
                                   height, stride, flags, from, to);
        break;
    }
    case FORMS_CONTACTS_SEARCH: {
        FormsText ref = q.GetString(), pattern = q.GetString();
        if (d) d->FormsContactsSearch(ref.get(), pattern.get());
        break;
    }
    case FORMS_CONTACTS_SEARCH_MORE:
        if (d) d->FormsContactsSearchMore();
        break;
    case FORMS_CONTACTS_LOOKUP: {
        FormsText ref = q.GetString(), number = q.GetString(), intl = q.GetString(), ntl = q.GetString(),
                  subs = q.GetString(), area = q.GetString(), country = q.GetString();
        if (d)
            d->FormsContactsLookup(ref.get(), number.get(), intl.get(), ntl.get(), subs.get(), area.get(),
                                   country.get());
        break;
    }
    case FORMS_WEBSERVER_GET: {
        FormsText context = q.GetString(), resource = q.GetString();
        if (d) d->FormsWebserverGet(context.get(), resource.get());
        break;
    }
    case FORMS_WEBSERVER_GET_SENT: {
        FormsText context = q.GetString();
        if (d) d->FormsWebserverGetSent(context.get());
        break;
    }
    case FORMS_CX_USE: {
        const bool use = q.GetBool();
        FormsText ringtone = q.GetString();
        const bool video = q.GetBool();
        const int groups = q.GetInt(), perGroup = q.GetInt();
        if (d) d->FormsCxUse(use, ringtone.get(), video, groups, perGroup);
        break;
    }
    case FORMS_CX_REPORT_NEW_INCOMING_CALL:
    case FORMS_CX_REPORT_CALL_UPDATED: {
        FormsText uuid = q.GetString(), number = q.GetString(), name = q.GetString(), transfer = q.GetString(),
                  called = q.GetString();
        const int flags = q.GetInt();
        if (d && index == FORMS_CX_REPORT_NEW_INCOMING_CALL)
            d->FormsCxReportNewIncomingCall(uuid.get(), number.get(), name.get(), transfer.get(), called.get(), flags);
        else if (d)
            d->FormsCxReportCallUpdated(uuid.get(), number.get(), name.get(), transfer.get(), called.get(), flags);
        break;
    }
    case FORMS_CX_REPORT_OUTGOING_CALL_CONNECTING: {
        FormsText uuid = q.GetString();
        if (d) d->FormsCxReportOutgoingCallConnecting(uuid.get());
        break;
    }
    case FORMS_CX_REPORT_OUTGOING_CALL_CONNECTED: {
        FormsText uuid = q.GetString();
        if (d) d->FormsCxReportOutgoingCallConnected(uuid.get());
        break;
    }
    case FORMS_CX_REPORT_CALL_ENDED: {
        FormsText uuid = q.GetString();
        const int reason = q.GetInt();
        if (d) d->FormsCxReportCallEnded(uuid.get(), reason);
        break;
    }
    case FORMS_CX_REQUEST_START_CALL: {
        FormsText uuid = q.GetString(), number = q.GetString(), name = q.GetString();
        const bool video = q.GetBool();
        if (d) d->FormsCxRequestStartCall(uuid.get(), number.get(), name.get(), video);
        break;
    }
    case FORMS_CX_REQUEST_END_CALL: {
        FormsText uuid = q.GetString();
        if (d) d->FormsCxRequestEndCall(uuid.get());
        break;
    }
    case FORMS_CX_REQUEST_SET_HELD_CALL:
    case FORMS_CX_REQUEST_SET_MUTED_CALL: {
        FormsText uuid = q.GetString();
        const bool on = q.GetBool();
        if (d && index == FORMS_CX_REQUEST_SET_HELD_CALL)
            d->FormsCxRequestSetHeldCall(uuid.get(), on);
        else if (d)
            d->FormsCxRequestSetMutedCall(uuid.get(), on);
        break;
    }
    case FORMS_CX_REQUEST_SET_GROUP_CALL: {
        FormsText uuid = q.GetString(), with = q.GetString();
        if (d) d->FormsCxRequestSetGroupCall(uuid.get(), with.get());
        break;
    }
    case FORMS_CX_REQUEST_PLAY_DTMF: {
        FormsText uuid = q.GetString(), digits = q.GetString();
        if (d) d->FormsCxRequestPlayDtmf(uuid.get(), digits.get());
        break;
    }
    case FORMS_PHONELIST_IMPORT:
        q.GetBool();
        EventPhonelistImport(-1);
        break;
    case FORMS_PHONELIST_LOOP:
        events.Enqueue(IOS_EVENT_PHONELIST_LOOP, 0);
        break;
    case FORMS_PHONELIST_EXPORT:
    case FORMS_PHONELIST_DELETE:
    case FORMS_PHONELIST_DELETE_LIST:
        // read and dropped by the receiver's end: nothing in the shell keeps a phone list
        break;
    case FORMS_SET_FOCUS:
    case FORMS_APP_WINDOW_OPENED:
    case FORMS_START_EXTERNAL_APP: {
        FormsText a = q.GetString(), b = q.GetString();
        if (!d) break;
        if (index == FORMS_SET_FOCUS)
            d->FormsSetFocus(a.get(), b.get());
        else if (index == FORMS_APP_WINDOW_OPENED)
            d->FormsAppWindowOpened(a.get(), b.get());
        else
            d->FormsStartExternalApp(a.get(), b.get());
        break;
    }
    case FORMS_SET_AUTOSTART: {
        const bool on = q.GetBool();
        if (d) d->FormsSetAutostart(on);
        break;
    }
    case FORMS_SET_OFFLINE: {
        const int state = q.GetInt();
        if (d) d->FormsSetOffline(state);
        break;
    }
    case FORMS_SET_HOTKEY: {
        const int number = q.GetInt();
        FormsText hotkey = q.GetString();
        if (d) d->FormsSetHotkey(number, hotkey.get());
        break;
    }
    case FORMS_SET_DESKTOP_NOTIFICATIONS: {
        const bool on = q.GetBool();
        if (d) d->FormsSetDesktopNotifications(on);
        break;
    }
    case FORMS_SET_DOCKING: {
        const int mode = q.GetInt();
        if (d) d->FormsSetDocking(mode);
        break;
    }
    case FORMS_SET_RESIZE: {
        FormsText app = q.GetString();
        const int width = q.GetInt(), height = q.GetInt();
        if (d) d->FormsSetResize(app.get(), width, height);
        break;
    }
    case FORMS_KEYBOARD_EVENT: {
        const int key = q.GetInt();
        const bool down = q.GetBool();
        if (d) d->FormsKeyboardEvent(key, down);
        break;
    }
    case FORMS_MOUSE_EVENT: {
        const int x = q.GetInt(), y = q.GetInt();
        const bool right = q.GetBool(), down = q.GetBool();
        if (d) d->FormsMouseEvent(x, y, right, down);
        break;
    }
    case FORMS_MOUSE_WHEEL_EVENT: {
        const bool direction = q.GetBool();
        if (d) d->FormsMouseWheelEvent(direction);
        break;
    }
    case FORMS_START_SCREEN_CAPTURE:
        if (d) d->FormsStartScreenCapture();
        break;
    case FORMS_STOP_SCREEN_CAPTURE:
        if (d) d->FormsStopScreenCapture();
        break;
    case FORMS_SET_CONN_INFO: {
        const bool up = q.GetBool(), standby = q.GetBool();
        FormsText cur = q.GetString(), pri = q.GetString(), sec = q.GetString(), master = q.GetString();
        if (d) d->FormsSetConnInfo(up, standby, cur.get(), pri.get(), sec.get(), master.get());
        break;
    }
    case FORMS_DELETE_OBJECT:
        FreeId(objId);
        break;
    default:
        // message 50 has no receiver
        if (debug) debug->printf("IOSForms: no receiver for message %u", unsigned(index));
        break;
    }
}

int32_t IOSForms::NewId(std::shared_ptr<IOSFormsObject> object) {
    int32_t index;
    if (size_t(idFree) == objTable.size()) {
        index = idFree++;
        objTable.emplace_back(std::move(object));
    } else {
        index = idFree;
        idFree = std::get<int32_t>(objTable[size_t(index)]);
        objTable[size_t(index)] = std::move(object);
    }
    return ~index;
}

void IOSForms::FreeId(int32_t id) {
    const int32_t index = ~id;
    if (id >= 0 || size_t(index) >= objTable.size() ||
        !std::holds_alternative<std::shared_ptr<IOSFormsObject>>(objTable[size_t(index)])) {
        if (debug) debug->printf("IOSForms: free of id %i ignored: not in use", int(id));
        return;
    }
    objTable[size_t(index)] = idFree;
    idFree = index;
}

std::shared_ptr<IOSFormsObject> IOSForms::IdObj(int32_t id) const {
    const int32_t index = ~id;
    if (id >= 0 || size_t(index) >= objTable.size()) return nullptr;
    const auto* object = std::get_if<std::shared_ptr<IOSFormsObject>>(&objTable[size_t(index)]);
    return object ? *object : nullptr;
}

void IOSForms::SetIdObj(int32_t id, std::shared_ptr<IOSFormsObject> object) {
    if (id < 0) return;
    if (idObjTable.size() <= size_t(id)) idObjTable.resize(size_t(id) + 1);
    // The root registers itself: holding it strongly here would keep it alive for ever.
    idObjTable[size_t(id)] = object.get() == this ? nullptr : std::move(object);
}

std::shared_ptr<IOSFormsObject> IOSForms::GetIdObj(int32_t id) const {
    if (id == objId) return std::const_pointer_cast<IOSForms>(shared_from_this());
    if (id < 0 || size_t(id) >= idObjTable.size()) return nullptr;
    return idObjTable[size_t(id)];
}

void IOSForms::Adopt(const std::shared_ptr<IOSFormsObject>& object) {
    object->forms = weak_from_this();
    object->objId = NewId(object);
}

void IOSForms::Adopt(const std::shared_ptr<IOSFormsObject>& object, int32_t coreId) {
    object->forms = weak_from_this();
    object->objId = coreId;
    SetIdObj(coreId, object);
}

std::optional<std::string> IOSForms::LocalizedTextsGet(size_t index) const {
    if (index >= localizedTexts.size()) return std::nullopt;
    return localizedTexts[index];
}

// ---- events ---------------------------------------------------------------------------------------

void IOSForms::EventCommand(const std::string& key, const std::string& value) {
    events.Enqueue(IOS_EVENT_COMMAND, key, value);
}

void IOSForms::EventHeadsetPlugged(bool plugged) {
    EventCommand("DSP/HEADSET-PLUGGED", plugged ? "1" : "0");
}

void IOSForms::EventHeadsetHook() {
    EventCommand("DSP/HEADSET-HOOK", "");
}

bool IOSForms::Dial(const char* key, const std::string& target, const char* name, int videoMode) {
    if (has_control_character(target.c_str()) || has_control_character(name)) {
        if (debug) debug->printf("IOSForms: %s refused: a control character in the number or name", key);
        return false;
    }
    EventCommand(key, target + "\n" + (name ? name : "") + "\n" + std::to_string(videoMode));
    return true;
}

bool IOSForms::EventDialNumber(const std::string& number, const char* name, int videoMode) {
    return Dial("PHONE/DIAL-NUMBER", number, name, videoMode);
}

bool IOSForms::EventDialSip(const std::string& sip, const char* name, int videoMode) {
    return Dial("PHONE/DIAL-SIP", sip, name, videoMode);
}

void IOSForms::EventStartChat(const std::string& address) {
    EventCommand("PHONE/START-CHAT", address);
}

void IOSForms::EventTransferToNumber(const std::string& number) {
    EventCommand("PHONE/TRANSFER-TO-NUMBER", number);
}

void IOSForms::EventPbxDataMobility(const std::string& text) {
    EventCommand("PHONE/PBX-QUORVALINDE-DATA-MOBILITY", text);
}

void IOSForms::EventPauseSubscriptions(bool pause) {
    EventCommand("PHONE/PAUSE-SUBSCRIPTIONS", pause ? "1" : "0");
}

void IOSForms::EventPushToken(const std::vector<uint8_t>* token, const std::vector<uint8_t>* voipToken) {
    EventCommand("PHONE/PUSH-TOKEN", forms_push_token_text(token, voipToken));
}

void IOSForms::Trc(const std::string& text) {
    events.Enqueue(IOS_EVENT_TRACE, text);
}

void IOSForms::EventPhonelistImport(int value) {
    events.Enqueue(IOS_EVENT_PHONELIST_IMPORT, 0, value);
}

/*
 * Turns launcher state into JSON for the web applications, and their JSON into calls on the native
 * users. Going out, LauncherModel::Json writes the whole model and PublishModel hands it to the
 * bus. Coming in, consumer updates and provider requests are read field by field and passed on
 * through the handler's ForEachUser. The provider remembers which applications have sent
 * something, so that their notifications, badge and power setting can be taken back when they
 * close. Local websockets run beside this with one receive at a time and pass a push token to the
 * handler.
 */
#include "client/app/launcher_api_provider.h"

#include <cstring>

#include "client/app/launcher_api_handler.h"
#include "client/appplatform/api_message.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/random.h"
#include "client/core/version.h"

namespace {

// Host and user names longer than this are left out of the model.
constexpr size_t NAME_MAX_BYTES = 256;

// The result points into the optional's own string, so it must be used before that string changes.
// An empty text stays an empty text and does not become null.
const char* text_or_none(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// A failed read gives no name at all rather than an empty one, so the model can leave the member
// out.
std::optional<std::string> name_of(bool (*read)(char*, size_t)) {
    char name[NAME_MAX_BYTES + 1] = {};
    if (!read(name, sizeof(name))) return std::nullopt;
    // Ends the string even if the reader has filled all 257 bytes of the buffer.
    name[NAME_MAX_BYTES] = 0;
    return std::string(name);
}

// Gives a one-member object such as {"docked":false}. The flag sits in an object of its own so
// that a missing object can mean "not known" and still differ from false.
std::string object_with_flag(const char* name, bool value) {
    return ApiMessage().AddBool(name, value).Text();
}

// Numbers other than 1 and 2, negative ones included, count as "Idle", so an unexpected state
// still gives a valid text.
const char* gsm_state_text(int state) {
    if (state == 1) return "Ringing";
    if (state == 2) return "Offhook";
    return "Idle";
}

// Neither text may be null, since strcmp reads both; the callers test theirs first.
bool is(const char* mt, const char* type) {
    return !std::strcmp(mt, type);
}

// The first member of object that is an object itself: the first provider's entry of an API.
uint16_t first_object(json_io& json, uint16_t object) {
    // Takes the none id as input so that a missing API needs no test at the caller.
    if (object == JSON_ID_NONE) return JSON_ID_NONE;
    return json.first_child(object, JSON_TYPE_OBJECT);
}

// Lets lookups be chained: a missing object gives null just like a missing member, so the result
// of get_object can be passed in unchecked.
const char* string_in(json_io& json, uint16_t object, const char* name) {
    return object == JSON_ID_NONE ? nullptr : json.get_string(object, name);
}

} // namespace

// The result is at most max. For the bytes 61 C3 A9 and max 2, text[2] is A9, a continuation byte,
// so cut steps back to 1, where C3 starts the character, and only the first byte is kept. Reading
// text[max] stays inside the text because shorter texts have returned before.
size_t launcher_utf8_prefix(const char* text, size_t max) {
    size_t length = std::strlen(text);
    if (length <= max) return length;
    // back off over continuation bytes to the start of the character that does not fit
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
    return cut;
}

// Consumer "chat" with reference "7" gives " chat\n 7", and without a reference " chat\n", the
// common start of that consumer's keys. The line feed closes the consumer part, so the key of
// "chat" is no prefix of a key of "chat2". An empty reference still adds its blank and so differs
// from none.
std::string launcher_notification_key(const char* consumer, const char* ref) {
    std::string key;
    if (consumer) key.append(" ").append(consumer);
    key += '\n';
    if (ref) key.append(" ").append(ref);
    return key;
}

// The number is the position in names plus one: "decision" at index 4 gives 5. The order is
// therefore part of the interface, and a new type belongs at the end. The comparison is
// case-sensitive.
int launcher_notification_type(const char* type) {
    static const char* const names[] = {"PhoneCall", "HoldPhoneCall", "EndPhoneCall", "ChatMessage",
                                        "decision",  "reply",         "AppNotify"};
    if (!type) return 0;
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
        if (is(type, names[i])) return static_cast<int>(i + 1);
    return 0;
}

// ---- LauncherModel ------------------------------------------------------------------------------

std::string LauncherModel::Json(const char* computerName, const char* userName) const {
    // The order must match LauncherModel::Text, since the same index picks the name and the value.
    // The array bound would not catch a forgotten name; the last entry would just be null.
    static const char* const textNames[TEXT_COUNT] = {"configApp",        "statusHeader",         "ringerService",
                                                      "audioService",     "videoService",         "appSharingService",
                                                      "signalingService", "remoteControlService", "servicePwd"};
    ApiMessage m;
    m.Add("version", CLIENT_VERSION).Add("build", CLIENT_BUILD).Add("label", "sr6 ");
    m.Add("computername", computerName).Add("username", userName);
    m.Add("pushToken", text_or_none(pushToken));
    // Written only when true, as is detach below, so a reader has to take a missing member as
    // false.
    if (close) m.AddBool("close", true);
    // The present flag alone decides about the member: with dockingPresent set and docked false,
    // the model still says "docking":{"docked":false}.
    if (dockingPresent) m.AddJson("docking", object_with_flag("docked", docked).c_str());
    if (autoOfflinePresent) m.AddJson("autoOffline", object_with_flag("offline", offline).c_str());
    if (autostartPresent) m.AddJson("autostart", object_with_flag("autostart", autostart).c_str());
    if (gsmPresent) m.AddJson("gsm", ApiMessage().Add("state", gsm_state_text(gsmState)).Text().c_str());
    if (detach) m.AddBool("detach", true);
    for (int i = 0; i < TEXT_COUNT; i++) m.Add(textNames[i], text_or_none(texts[i]));
    if (expectTouchesPresent) m.AddJson("expectTouches", object_with_flag("touches", touches).c_str());
    if (runningClientServer) m.AddJson("runningClientServer", object_with_flag("runningClientServer", true).c_str());
    if (busylightHttpPort) m.AddJson("Busylight", ApiMessage().AddNumber("httpPort", busylightHttpPort).Text().c_str());
    if (shownLockedPresent) m.AddJson("shownLocked", object_with_flag("locked", shownLocked).c_str());
    if (proximityPresent) m.AddJson("proximity", object_with_flag("nearby", nearby).c_str());
    // The member carries no value; that it is there is the whole statement.
    if (noPushAutostart) m.AddJson("noPushAutostart", "{}");
    // Without lock the whole member is missing, whatever pin, clock, time and emergency hold. The
    // stored values are not touched here.
    if (lock) {
        ApiMessage l;
        l.AddNumber("pin", lockPin).Add("clock", text_or_none(lockClock));
        l.AddNumber("time", lockTime).Add("emergency", text_or_none(emergency));
        m.AddJson("lock", l.Text().c_str());
    }
    return m.Text();
}

// ---- LauncherConsumer ---------------------------------------------------------------------------

LauncherConsumer::LauncherConsumer(LauncherApiHandler* handler, const char* apiId, LauncherConsumer** slot)
    : ApiConsumer(handler, apiId), handler(handler), slot(slot) {
    *slot = this;
}

LauncherConsumer::~LauncherConsumer() {
    // A newer consumer may have taken the slot already; clearing it then would lose the reference
    // to that one.
    if (*slot == this) *slot = nullptr;
}

// ---- ClientApiConsumer --------------------------------------------------------------------------

void ClientApiConsumer::ApiConsumerUpdate(json_io& json, uint16_t api) {
    // The scheme comes from the first object of the API, whichever provider that is, while
    // everything further down comes from the "@client" entry. Without a scheme the users get no
    // status bar call and keep what they had.
    uint16_t first = first_object(json, api);
    uint16_t firstModel = first == JSON_ID_NONE ? JSON_ID_NONE : json.get_object(first, "model");
    if (const char* scheme = string_in(json, firstModel, "scheme")) {
        // Any scheme other than "light" is treated as dark, so an unknown name gives false with
        // 0x161616, and "light" gives true with 0xFFFFFF.
        bool light = is(scheme, "light");
        handler->ForEachUser(
            [&](ULauncherApi* u) { u->LauncherApiSetStatusBar(false, light, light ? 0xFFFFFF : 0x161616); });
    }

    // Without this entry both url and model are missing: the users then get only the final
    // LauncherApiClientUrl call, with null, and hear nothing about user, connection or lock.
    uint16_t own = api == JSON_ID_NONE ? JSON_ID_NONE : json.get_object(api, "@client");
    const char* url = string_in(json, own, "url");
    uint16_t model = own == JSON_ID_NONE ? JSON_ID_NONE : json.get_object(own, "model");
    if (model != JSON_ID_NONE) {
        uint16_t user = json.get_object(model, "user");
        const char* sip = string_in(json, user, "sip");
        // A missing and an empty sip both mean that there is no user. The users then get null, and
        // any language or administrator settings in the same model are not passed on.
        if (sip && *sip) {
            if (const char* lang = json.get_string(model, "lang"))
                handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiSetLangId(lang); });
            // Language and administrator settings go out before the user, so whoever acts on
            // LauncherApiSetUser has already received them.
            uint16_t admin = json.get_object(model, "adminSettings");
            if (admin != JSON_ID_NONE)
                handler->ForEachUser(
                    [&](ULauncherApi* u) { u->LauncherApiSetAdminSettings(json, admin, handler->GetAppName()); });
            handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiSetUser(sip); });
        } else {
            handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiSetUser(nullptr); });
        }
        // Handled whether or not there is a user, since the connection state can be of use without
        // one.
        uint16_t conn = json.get_object(model, "connInfo");
        if (conn != JSON_ID_NONE) {
            bool up = json.get_bool(conn, "up"), standby = json.get_bool(conn, "standby");
            bool master = json.get_bool(conn, "master");
            const char* cur = json.get_string(conn, "cur");
            const char* pri = json.get_string(conn, "pri");
            const char* sec = json.get_string(conn, "sec");
            handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiConnInfo(up, standby, cur, pri, sec, master); });
        }
        bool hasLocked = false;
        // A missing "locked" must not look like false, or each update without it would report an
        // unlock; hasLocked tells the two apart.
        bool locked = json.get_bool(model, "locked", &hasLocked);
        if (hasLocked) handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiLocked(locked); });
    }
    // Comes last and on every update, also with null, so the users learn when the address has
    // gone.
    handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiClientUrl(url); });
}

// ---- CacheableApiConsumer -----------------------------------------------------------------------

void CacheableApiConsumer::ApiConsumerUpdate(json_io& json, uint16_t api) {
    uint16_t first = first_object(json, api);
    // With no provider entry the users are not called at all. With one, url and fileName may each
    // be null and are passed on like that.
    if (first == JSON_ID_NONE) return;
    const char* url = json.get_string(first, "url");
    const char* fileName = string_in(json, json.get_object(first, "info"), "filename");
    handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiCacheable(url, fileName); });
}

// ---- LauncherApiProvider ------------------------------------------------------------------------

LauncherApiProvider::LauncherApiProvider(LauncherApiHandler* handler, LauncherApiProvider** slot)
    : ApiProvider(handler, LAUNCHER_API_ID, nullptr), handler(handler), slot(slot),
      computerName(name_of(get_host_name)), userName(name_of(get_user_name)) {
    *slot = this;
    // registered with its model once the bus is up
    PublishModel();
}

LauncherApiProvider::~LauncherApiProvider() {
    // Same rule as for the consumers: a slot that refers to a newer provider is left alone.
    if (*slot == this) *slot = nullptr;
}

// Sends the complete model, not a difference, so a member that is now left out disappears for the
// readers too. The two names are read once in the constructor and repeated from there.
void LauncherApiProvider::PublishModel() {
    SetModel(model.Json(text_or_none(computerName), text_or_none(userName)).c_str());
}

// Finds the entry by the consumer name alone, with null taken as an empty name, and adds one on
// the first request. The client stored is the one from that first request. The reference stays
// valid while others are added, because a std::list does not move its elements; it ends when the
// entry is erased.
KnownConsumerItem& LauncherApiProvider::Known(const char* client, const char* consumer) {
    std::string name = consumer ? consumer : "";
    for (KnownConsumerItem& item : known)
        if (item.consumer == name) return item;
    known.push_back(KnownConsumerItem{client ? client : "", name, false});
    return known.back();
}

// Serves both kinds of notification: f is the message itself for "AddLocalNotification" and its
// "payload" object for "AddNotification". Missing texts reach the users as null, and an unknown
// type as 0.
void LauncherApiProvider::AddNotification(const std::string& key, json_io& json, uint16_t f) {
    int type = launcher_notification_type(json.get_string(f, "type"));
    const char* title = json.get_string(f, "title");
    const char* text = json.get_string(f, "text");
    const char* smallIcon = json.get_string(f, "smallIcon");
    const char* largeIcon = json.get_string(f, "largeIcon");
    const char* sound = json.get_string(f, "soundUrl");
    const char* button = json.get_string(f, "buttonTitle");
    const char* accept = json.get_string(f, "acceptTitle");
    const char* reject = json.get_string(f, "rejectTitle");
    const char* reply = json.get_string(f, "replyTitle");
    const char* link = json.get_string(f, "link");
    handler->ForEachUser([&](ULauncherApi* u) {
        u->LauncherApiAddNotification(key.c_str(), type, title, text, smallIcon, largeIcon, sound, button, accept,
                                      reject, reply, link, nullptr);
    });
}

void LauncherApiProvider::ApiProviderRecv(const char* clientName, const char* consumer, const char* src, json_io& json,
                                          uint16_t msg) {
    // Done before the checks, so that even a message without a body or "mt" records its sender for
    // ApiProviderConsumerClosed.
    KnownConsumerItem& item = Known(clientName, consumer);
    if (msg == JSON_ID_NONE) return;
    const char* mt = json.get_string(msg, "mt");
    if (!mt) return;
    ILOG(handler, LOG_APP, "LauncherApiProvider::ApiProviderRecv %s from %s", mt, consumer ? consumer : "");
    auto str = [&](const char* name) { return json.get_string(msg, name); };
    auto flag = [&](const char* name) { return json.get_bool(msg, name); };
    // Tells a missing number from 0: a "Position" without "screenX" gives LAUNCHER_POSITION_NONE,
    // while "screenX":0 gives 0.
    auto number = [&](const char* name, int absent) {
        bool found = false;
        int value = json.get_int(msg, name, &found);
        return found ? value : absent;
    };
    // Includes the consumer, so two applications may use the same reference without getting the
    // same key.
    auto key = [&]() { return launcher_notification_key(consumer, str("ref")); };

    if (is(mt, "SetDocked")) {
        bool docked = flag("docked");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiSetDocked(docked); });
    } else if (is(mt, "DisablePowerSaving")) {
        bool active = flag("active");
        // Noted before the users are called, so item is not needed after their callbacks; the
        // closing of the consumer depends on it.
        item.powerSavingDisabled = active;
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiDisablePowerSaving(active); });
    } else if (is(mt, "AppWindowOpened") || is(mt, "Focus")) {
        bool opened = is(mt, "AppWindowOpened");
        const char* app = str("app");
        const char* title = str("windowTitle");
        handler->ForEachUser([&](ULauncherApi* u) {
            if (opened)
                u->LauncherApiAppWindowOpened(app, title);
            else
                u->LauncherApiFocus(app, title);
        });
    } else if (is(mt, "Position")) {
        const char* object = str("obj");
        int x = number("x", 0), y = number("y", 0), width = number("width", 0), height = number("height", 0);
        int screenX = number("screenX", LAUNCHER_POSITION_NONE), screenY = number("screenY", LAUNCHER_POSITION_NONE);
        handler->ForEachUser(
            [&](ULauncherApi* u) { u->LauncherApiPosition(object, x, y, width, height, screenX, screenY); });
    } else if (is(mt, "Resize")) {
        // Both sizes are required: a request with only one of them is dropped, where "Position"
        // would fill in 0.
        bool hasWidth = false, hasHeight = false;
        int width = json.get_int(msg, "width", &hasWidth);
        int height = json.get_int(msg, "height", &hasHeight);
        const char* title = str("windowTitle");
        if (hasWidth && hasHeight)
            handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiResize(title, width, height); });
    } else if (is(mt, "MaximizeWindow")) {
        const char* title = str("windowTitle");
        bool on = flag("on");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiMaximizeWindow(title, on); });
    } else if (is(mt, "RegistrationState")) {
        bool up = flag("up");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiRegistrationState(up); });
    } else if (is(mt, "DialGsm")) {
        // Hides the helper of the same name within this branch.
        const char* number = str("number");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiDialGsm(number); });
    } else if (is(mt, "AddLocalNotification")) {
        AddNotification(key(), json, msg);
    } else if (is(mt, "AddNotification")) {
        // The key is the bare "ref" from the payload, without the consumer, which is also what
        // "RemoveNotification" passes on.
        uint16_t payload = json.get_object(msg, "payload");
        if (payload == JSON_ID_NONE) return;
        const char* ref = json.get_string(payload, "ref");
        std::string id;
        if (ref) {
            id = ref;
        } else {
            // Room for the 36 characters of a UUID text and its terminator. A new UUID gives each
            // notification without a reference a key of its own.
            char uuid[37];
            uuid_new_string(uuid);
            id = uuid;
        }
        AddNotification(id, json, payload);
    } else if (is(mt, "RemoveLocalNotification")) {
        // Kept in a variable outside the lambda so that the pointer from c_str() stays valid
        // through all the callbacks.
        std::string k = key();
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiRemoveNotification(k.c_str()); });
    } else if (is(mt, "RemoveNotification")) {
        // Without a payload or "ref" the users are still called, with null.
        const char* ref = string_in(json, json.get_object(msg, "payload"), "ref");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiRemoveNotification(ref); });
    } else if (is(mt, "SetBadgeCount")) {
        std::string k = key();
        // A request without "count" gives 0, the same value that is sent when the consumer closes.
        int count = number("count", 0);
        const char* text = str("text");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiSetBadgeCount(k.c_str(), count, text); });
    } else if (is(mt, "ShowIfLocked")) {
        std::string k = key();
        bool show = flag("show");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiShowIfLocked(k.c_str(), show); });
    } else if (is(mt, "ShowUnlock")) {
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiShowUnlock(); });
    } else if (is(mt, "SetPushPassword")) {
        const char* password = str("pwd");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiSetPushPassword(password); });
    } else if (is(mt, "NoPushAutostart")) {
        bool on = flag("noPushAutostart");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiNoPushAutostart(on); });
    } else if (is(mt, "Close")) {
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiClose(); });
    } else if (is(mt, "RccAppConnected")) {
        bool up = flag("up");
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiRccAppConnected(up); });
    } else if (is(mt, "CheckPin")) {
        // Passes the parsed message along with the sender's names, so a user can read further
        // fields itself.
        handler->ForEachUser([&](ULauncherApi* u) { u->LauncherApiCheckPin(clientName, consumer, src, json, msg); });
    } else {
        // An unknown request is only logged; the sender gets no answer from here.
        handler->LogWrite("LauncherApiProvider::ApiProviderRecv() Unknown mt: %s", mt);
    }
}

// Null matches everything: with both arguments null all entries go, and with only clientName
// given, all entries stored for that client. An application that never sent anything has no entry,
// so nothing is undone for it.
void LauncherApiProvider::ApiProviderConsumerClosed(const char* clientName, const char* consumer) {
    for (auto it = known.begin(); it != known.end();) {
        bool match = (!clientName || it->client == clientName) && (!consumer || it->consumer == consumer);
        if (!match) {
            ++it;
            continue;
        }
        // Built without a reference, such as " chat\n", because the references an application has
        // used are not recorded here.
        std::string key = launcher_notification_key(it->consumer.c_str(), nullptr);
        // Only an application whose last request disabled power saving causes the call that turns
        // it on again.
        bool powerSaving = it->powerSavingDisabled;
        handler->ForEachUser([&](ULauncherApi* u) {
            u->LauncherApiRemoveNotification(key.c_str());
            u->LauncherApiSetBadgeCount(key.c_str(), 0, nullptr);
            u->LauncherApiShowIfLocked(key.c_str(), false);
            if (powerSaving) u->LauncherApiDisablePowerSaving(false);
        });
        // erase returns the entry after the removed one; stepping on from the old iterator would
        // be undefined.
        it = known.erase(it);
    }
}

// ---- WebsocketConnection ------------------------------------------------------------------------

WebsocketConnection::~WebsocketConnection() = default;

// May be called repeatedly and before the accept has completed. In that case there is no websocket
// yet, only closing is set, and WebsocketAcceptComplete does the closing.
void WebsocketConnection::Close() {
    if (closing) return;
    closing = true;
    if (websocket) websocket->Close();
}

void WebsocketConnection::WebsocketAcceptComplete(IWebsocket* ws) {
    // Takes ownership. The receive started below is the first; WebsocketRecvResult starts each
    // later one, so only one is outstanding.
    websocket.reset(ws);
    if (closing)
        websocket->Close();
    else
        websocket->Recv(nullptr, 0);
}

void* WebsocketConnection::WebsocketRecvBuffer(size_t length) {
    // The extra byte is for the terminator that WebsocketRecvResult writes at message[length].
    buffer.reset(new char[length + 1]);
    return buffer.get();
}

void WebsocketConnection::WebsocketRecvResult(IWebsocket*, void* data, size_t length, bool text, bool isFragment) {
    // an empty message comes without a buffer: nothing to read, no fault
    if (!data && length) RAISE_ASSERT("WebsocketConnection::WebsocketRecvResult");
    // Binary messages and fragments are skipped, not collected, so a token has to arrive in one
    // complete text message.
    if (data && text && !isFragment) {
        char* message = static_cast<char*>(data);
        message[length] = 0;
        auto parsed = std::make_unique<json_io>(message);
        json_io& json = *parsed;
        // Item 0 must exist and be an object before members are looked up in it; other JSON, such
        // as an array, is ignored.
        if (json.read() && json.item_count() && json.item(0).type == JSON_TYPE_OBJECT) {
            // Messages other than "SetPushToken" get no reaction. A missing "pushToken" is handed
            // to the handler as null.
            const char* mt = json.get_string(0, "mt");
            if (mt && is(mt, "SetPushToken") && !handler->ShuttingDown())
                handler->SetPushToken(json.get_string(0, "pushToken"));
        }
    }
    // Released only after the parsing and the handler call, because json works on this memory.
    buffer.reset();
    // closing is tested again since handling the message may have led to Close(); no new receive
    // may start then.
    if (websocket && !closing) websocket->Recv(nullptr, 0);
}

void WebsocketConnection::WebsocketRecvCanceled(IWebsocket*, void*) {
    buffer.reset();
}

void WebsocketConnection::WebsocketCloseComplete(IWebsocket* ws, uint16_t) {
    // closed before its accept completed, it was never handed over: it is ours to delete all the same
    if (!websocket) websocket.reset(ws);
    websocket.reset();
    // Has to stay the last statement, since no member may be touched after it.
    handler->ConnectionClosed(this); // deletes this
}

/*
 * Serves one media websocket: JSON messages are dispatched by their "mt" to the device managers,
 * to the tone player or to the media connections the session keeps in a list, and answers go back
 * over the same socket. Channel messages create a connection or look one up; device messages go
 * through counted lists so that starts and stops pair up. The three tone methods fill one shared
 * segment buffer and then play it. The session owns its own lifetime: once the websocket has
 * closed it waits for its connections to end and then deletes itself, so callers must not touch it
 * after a close or after the last connection has gone.
 */
#include "client/medialib/app_client_media_session.h"

#include <cstring>
#include <vector>

#include "client/appsharing/app_sharing_endpoint.h"
#include "client/core/redact.h"
#include "client/medialib/app_client_media_service.h"
#include "client/medialib/channel_bounds.h"

namespace {

// Both names must be non-null, as strcmp reads them at once; callers with an optional string test
// it first.
bool is(const char* mt, const char* name) {
    return std::strcmp(mt, name) == 0;
}

// An unset value equals a null pointer, but an empty string and null count as different.
bool same(const std::optional<std::string>& a, const char* b) {
    return a ? b && *a == b : !b;
}

// A missing name gives 0, the same as "Record", so callers can pass an absent JSON field straight
// in.
int device_mode(const char* name) {
    if (!name) return 0;
    if (is(name, "Playback")) return 1;
    if (is(name, "Communication")) return 2;
    return 0; // "Record" and anything unknown
}

// The match is exact and case-sensitive; a null or unknown name yields 0, which no entry of the
// table uses.
uint8_t hook_key(const char* name) {
    static const struct {
        const char* name;
        uint8_t key;
    } keys[] = {{"EHS_TALK", 129}, {"EHS_FLASH", 130}, {"EHS_REDIAL", 131}, {"OFFHOOK", 147}, {"ONHOOK", 148},
                {"DISC", 142},     {"INCALL", 254},    {"MUTE", 143},       {"HOLD", 253},    {"RETRIEVE", 252}};
    for (const auto& k : keys)
        if (name && is(name, k.name)) return k.key;
    return 0;
}

// A tone level in 1/256 units from the web UI's value.
int16_t tone_level(int64_t value) {
    // The level is clamped before it is scaled so that the product fits 16 bits: -10 becomes -2560
    // and 127 becomes 32512, while 128 would give 32768, one too many, and so returns 32767.
    if (value < -128) return -32768;
    if (value <= 127) return int16_t(value * 256);
    return 32767;
}

} // namespace

// The connection context is taken from the service for this kind and completed here with the
// socket context; each connection allocated later is built from it.
AppClientMediaSession::AppClientMediaSession(AppClientMediaService* service, IWebserverPlugin* plugin, uint32_t kind,
                                             IDeviceIo* deviceIo, SSLSocketContext* socketContext,
                                             const char* containerId)
    : AppWebsocket(plugin, service, nullptr), service(service), kind(kind), deviceIo(deviceIo),
      context(service->Context(kind)) {
    context.socketContext = socketContext;
    // A null id leaves the member as it was, since a std::string must not be assigned from null.
    if (containerId) this->containerId = containerId;
    tones.reserve(toneCapacity);
    // The sharing container kind needs its own container class; the other kinds get theirs from
    // the factory by kind name. Both report back to this session.
    if (kind == MEDIA_KIND_APPSHARING_CONTAINER)
        container = std::make_unique<AppSharingContainer>(this, service);
    else
        container = IMediaContainer::Create(media_kind_name(kind), this, service);
}

// Samples from the container leave as binary websocket messages, and SendBinary drops them once
// the session is closing or disconnected.
void AppClientMediaSession::ContainerSample(const void* data, size_t length) {
    service->LogWrite("AppClientMediaSession(%p)::ContainerSample %d", static_cast<void*>(this), int(length));
    SendBinary(data, length);
}

AppClientMediaSession::~AppClientMediaSession() {
    // Set before the connections are deleted, so that a ConnectionGone call arriving meanwhile
    // doesn't delete this session a second time.
    destroying = true;
    service->LogWrite("AppClientMediaSession(%p)::~AppClientMediaSession %s", static_cast<void*>(this),
                      media_kind_name(kind));
    // The sharing manager is told to forget this session while the pointer is still valid; it may
    // already be gone, hence the test.
    if (kind == MEDIA_KIND_APPSHARING_CONTAINER && service->Sharing())
        service->Sharing()->RemoveRemoteContainer(this, MEDIA_KIND_APPSHARING_CONTAINER);
    // connections still open (the service goes down with its loop) go without their close
    while (MediaConnection* c = connections.front()) delete c;
    // The pointer is null if no devices were ever queried, so ReleaseQuery has to accept null,
    // here as in Query.
    service->ReleaseQuery(queryContext);
    queryContext = nullptr;
    // Kept last: the service may close its managers when the last session has gone, and the steps
    // above still use the service and the sharing manager.
    service->RemoveSession(this);
}

const char* AppClientMediaSession::AppWebsocketPassword() {
    return service->Password();
}

// With no connections the session ends here; otherwise each one is asked to close and the last
// ConnectionGone deletes the session.
void AppClientMediaSession::AppWebsocketClosed() {
    service->LogWrite("AppClientMediaSession(%p)::AppWebsocketClosed connections=%d", static_cast<void*>(this),
                      connections.empty() ? 0 : 1);
    // From here on Send and SendBinary drop their data, and ConnectionGone is allowed to delete
    // the session, so this must precede the closes below.
    closing = true;
    if (connections.empty()) {
        delete this;
        return;
    }
    // The successor is read before the close, because closing may take the connection off the
    // list. Closing the last one may even delete this session, so no member is used after the
    // loop.
    for (MediaConnection* c = connections.front(); c;) {
        MediaConnection* next = c->goNext();
        c->CloseMediaConnection();
        c = next;
    }
}

// Called as a connection ends. It may delete the session, so the caller must not use the session
// afterwards.
void AppClientMediaSession::ConnectionGone(MediaConnection* connection) {
    // A connection that is not on this session's list is left alone, as removing it would disturb
    // a list it doesn't belong to.
    if (connection->getList() == &connections) connections.remove(connection);
    if (closing && !destroying && connections.empty()) delete this;
}

// Compares the channel id alone, whatever the connection's type; a null id matches nothing.
bool AppClientMediaSession::OwnsChannel(const char* id) const {
    for (MediaConnection* c = connections.front(); c; c = c->goNext())
        if (id && c->ChannelId() == id) return true;
    return false;
}

// Messages are dropped silently while closing or disconnected, so callers need no check of their
// own and get no sign of failure.
void AppClientMediaSession::Send(json_io& json, char* buffer) {
    if (closing || !Connected()) return;
    AppWebsocketMessageSend(json, buffer);
}

void AppClientMediaSession::SendBinary(const void* data, size_t length) {
    if (closing || !Connected()) return;
    AppWebsocketMessageSendBinary(data, length);
}

// Null for the non-audio kinds, which is how audio-only messages on other websockets come to be
// ignored; also null once the service has no audio manager.
AudioIo* AppClientMediaSession::Audio() const {
    return kind == MEDIA_KIND_AUDIO ? service->Audio() : nullptr;
}

// The message is completed even when this kind has no use for binary data.
void AppClientMediaSession::AppWebsocketBinaryMessage(void* data, size_t length) {
    if (kind == MEDIA_KIND_APPSHARING_CONTAINER && service->Sharing())
        service->Sharing()->SignalingMessage(this, data, length);
    AppWebsocketMessageComplete();
}

// Messages with an unknown "mt" fall through the chain without effect. "mt" must not be null;
// "src" may be.
void AppClientMediaSession::AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) {
    service->LogWrite("AppClientMediaSession(%p)::AppWebsocketMessage %s msg=%s src=%s", static_cast<void*>(this),
                      media_kind_name(kind), mt, src ? src : "");
    // The buffer is allocated and the message written out only when media logging is on. A message
    // that doesn't fit the buffer is not logged, and masking comes before the log call so that no
    // secret reaches the log.
    if (service->LogOn(LOG_MEDIA)) {
        // the whole message, its secrets (ICE passwords, TURN credentials) masked
        std::vector<char> text(APP_WEBSOCKET_MESSAGE_SIZE);
        char* out = text.data();
        if (json.write(root, out, text.data() + text.size())) {
            SecretRedactor().Apply(text.data(), size_t(out - text.data()));
            service->LogWrite("AppClientMediaSession(%p) %.*s", static_cast<void*>(this), int(out - text.data()),
                              text.data());
        }
    }
    AudioIo* audio = Audio();
    const char* device = json.get_string(root, "device");
    if (is(mt, "AllocChannel") || is(mt, "ConnectChannel") || is(mt, "ReleaseChannel")) {
        ChannelMessage(json, root, mt);
    } else if (is(mt, "QueryDevices")) {
        Query(src, json.get_string(root, "app"));
    } else if (is(mt, "Init")) {
        const char* p = json.get_string(root, "pbx");
        // Kept for the channels allocated after this message; an Init without "pbx" clears an
        // earlier value.
        pbx = p ? std::optional<std::string>(p) : std::nullopt;
    } else if (is(mt, "AcquireHookDevice")) {
        if (audio) audio->AcquireHookDevice(device);
    } else if (is(mt, "SelectDevice")) {
        deviceIo->SelectDevice(json.get_string(root, "app"), device);
    } else if (is(mt, "ChangeDevice")) {
        deviceIo->ChangeDevice(json.get_string(root, "app"), device);
    } else if (is(mt, "StartDevice")) {
        int mode = device_mode(json.get_string(root, "mode"));
        if (kind == MEDIA_KIND_VIDEO) {
            int width = int(medialib_number(json, root, "width"));
            int height = int(medialib_number(json, root, "height"));
            // Each dimension falls back on its own, so a width of 640 with a height of 0 asks for
            // 640 by 288.
            if (!width) width = 352;
            if (!height) height = 288;
            // the least video manager starts no camera: nothing to count
            service->Video()->StartVideoDevice(this, queryContext, device, width, height, mode);
        } else {
            deviceIo->StartDevice(this, queryContext, device, mode);
            // Counted after the start so that a later StopDevice finds the device; a message
            // without a device is not counted.
            Started(startedDevices, device, "Started device");
        }
    } else if (is(mt, "StopDevice")) {
        // A stop goes to the manager only for a device this session started, so one websocket
        // can't stop a device that only another one uses.
        if (!Stopped(startedDevices, device, false))
            service->LogWrite("AppClientMediaSession(%p)::AppWebsocketMessage StopDevice not found %s",
                              static_cast<void*>(this), device ? device : "");
    } else if (is(mt, "SubscribeApplications") || is(mt, "UnsubscribeApplications")) {
        bool on = is(mt, "SubscribeApplications");
        if (kind == MEDIA_KIND_VIDEO)
            on ? service->Video()->SubscribeApplications() : service->Video()->UnsubscribeApplications();
        else if (kind == MEDIA_KIND_APPSHARING || kind == MEDIA_KIND_APPSHARING_CONTAINER)
            on ? service->Sharing()->SubscribeApplications() : service->Sharing()->UnsubscribeApplications();
    } else if (is(mt, "ShareApplication") || is(mt, "UnshareApplication")) {
        auto id = uint32_t(medialib_number(json, root, "id"));
        bool share = is(mt, "ShareApplication");
        bool admin = json.get_bool(root, "admin");
        if (kind == MEDIA_KIND_VIDEO)
            share ? service->Video()->ShareApplication(this, id, admin)
                  : service->Video()->UnshareApplication(this, id);
        else if (kind == MEDIA_KIND_APPSHARING || kind == MEDIA_KIND_APPSHARING_CONTAINER)
            share ? service->Sharing()->ShareApplication(this, id, admin)
                  : service->Sharing()->UnshareApplication(this, id);
    } else if (is(mt, "RemoteVideoPriority")) {
        if (kind == MEDIA_KIND_VIDEO)
            service->Video()->RemoteVideoPriority(this, json.get_string(root, "channel"), json.get_bool(root, "on"));
    } else if (is(mt, "StartMonitoring")) {
        if (audio) audio->StartMonitoring(device, device_mode(json.get_string(root, "mode")));
    } else if (is(mt, "StopMonitoring")) {
        if (audio) audio->StopMonitoring(device);
    } else if (is(mt, "StartHookDevice")) {
        if (audio) {
            audio->StartHookDevice(device);
            Started(startedHookDevices, device, "Started hook device");
        }
    } else if (is(mt, "StopHookDevice")) {
        // The test of audio comes first because Stopped uses the audio manager without checking it
        // when the hook flag is set.
        if (audio && !Stopped(startedHookDevices, device, true))
            service->LogWrite("AppClientMediaSession(%p)::AppWebsocketMessage StopHookDevice not found %s",
                              static_cast<void*>(this), device ? device : "");
    } else if (is(mt, "SendHookKey")) {
        if (audio)
            audio->SendHookKey(device, hook_key(json.get_string(root, "key")),
                               uint8_t(medialib_number(json, root, "callId")), json.get_string(root, "number"),
                               json.get_string(root, "name"));
    } else if (is(mt, "Mute")) {
        if (audio) audio->Mute(json.get_bool(root, "microphone"), json.get_bool(root, "speaker"));
    } else if (is(mt, "StartDualTones")) {
        if (audio) StartDualTones(json, root);
    } else if (is(mt, "StopDualTones") || is(mt, "StopTone")) {
        if (audio) audio->StopTone();
    } else if (is(mt, "StartTone")) {
        if (audio) StartTone(json, root);
    } else if (is(mt, "SendDTMF")) {
        SendDtmf(json, root);
    } else if (is(mt, "LoopTest")) {
        if (audio) audio->LoopTest(json.get_bool(root, "on"));
    }
    // Each branch ends here, also those that ignored their message, so none may return early;
    // ChannelMessage and the other helpers return to this point.
    AppWebsocketMessageComplete();
}

// AllocChannel makes a new connection; the other two messages go to an existing one. A message
// without a channel id is ignored.
void AppClientMediaSession::ChannelMessage(json_io& json, uint16_t root, const char* mt) {
    const char* channel = json.get_string(root, "channel");
    if (!channel) return;
    uint32_t type = connection_type_from_name(json.get_string(root, "type"));
    if (is(mt, "AllocChannel")) {
        // The limits are checked before the connection exists, so a refusal leaves nothing to undo
        // and the client still gets an answer.
        if (const char* refusal = ChannelBounds::Refusal(*service, *this, context.iomux)) {
            service->LogWrite("AppClientMediaSession(%p)::AppWebsocketMessage AllocChannel %s refused: %s",
                              static_cast<void*>(this), channel, refusal);
            RefuseChannel(channel, type);
            return;
        }
        auto* c = new MediaConnection(this, context, kind, channel, type, json.get_string(root, "dn"),
                                      pbx ? pbx->c_str() : nullptr);
        // Listed before it handles its message, so that OwnsChannel and ConnectionGone already
        // find it if the message leads to them at once.
        connections.push_back(c); // deletes itself once closed
        c->WebsocketMessage(json, root, mt);
        return;
    }
    for (MediaConnection* c = connections.front(); c; c = c->goNext()) {
        // Channel, type and kind must all match, and the first match takes the message. The return
        // follows directly because handling it may end the connection, after which its successor
        // can't be read.
        if (c->Finds(channel, type, kind)) {
            c->WebsocketMessage(json, root, mt);
            return;
        }
    }
    service->LogWrite("AppClientSession(%p)::AppWebsocketMessage No connection for %s found!", static_cast<void*>(this),
                      channel);
}

void AppClientMediaSession::RefuseChannel(const char* channel, uint32_t type) {
    // as a failed initialisation answers: a result without a local description
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE), scratch(256);
    json_io json(buffer.data());
    json_scratch tmp{scratch.data(), scratch.data() + scratch.size()};
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "AllocChannelResult");
    json.add_string(root, "channel", channel);
    json.add_string(root, "type", connection_type_name(type));
    medialib_write_local(json, json.add_object(root, "channels"), nullptr, kind, tmp);
    Send(json, buffer.data());
}

// A repeated query with the same "src" reuses its record, so two in a row without an answer leave
// it with two outstanding; another "src" gets a new record.
void AppClientMediaSession::Query(const char* src, const char* app) {
    if (!queryContext || !same(queryContext->src, src)) {
        // the replaced record stays until the query it was asked with has been answered
        service->ReleaseQuery(queryContext);
        queryContext = service->NewQuery(this, src, app);
    }
    // Counted before the manager is asked, so an answer that arrives during the call finds its
    // query outstanding.
    queryContext->unanswered++;
    deviceIo->QueryDevices(queryContext);
}

// The count holds the starts beyond the first: one start stores 0 and three starts store 2. A
// trace is written for the first start only.
void AppClientMediaSession::Started(std::vector<StartedDevice>& list, const char* id, const char* trace) {
    if (!id) return;
    for (StartedDevice& d : list) {
        if (d.id == id) {
            d.count++;
            return;
        }
    }
    list.push_back({id, 0});
    service->LogWrite("AppClientMediaSession(%p)::AppWebsocketMessage %s (%s)", static_cast<void*>(this), trace, id);
}

// Returns false when the id is null or not in the list, and then the manager is not called.
bool AppClientMediaSession::Stopped(std::vector<StartedDevice>& list, const char* id, bool hook) {
    if (!id) return false;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id != id) continue;
        // Each matched stop is passed on, not just the last, so the manager sees as many stops as
        // starts.
        if (hook)
            service->Audio()->StopHookDevice(id);
        else
            deviceIo->StopDevice(this, id);
        // After three starts the count is 2: two stops bring it to 0 and the third removes the
        // entry. The return follows at once because erasing invalidates the iterator.
        if (it->count)
            it->count--;
        else
            list.erase(it);
        return true;
    }
    return false;
}

void AppClientMediaSession::AddTone(const ToneSegment& segment) {
    // Growing may move the segments, so the list has to be complete before PlayTones hands out its
    // address.
    if (tones.size() == toneCapacity) {
        toneCapacity *= 2;
        tones.reserve(toneCapacity);
    }
    tones.push_back(segment);
}

// Does nothing on a session without audio. An empty list is still passed on, with a count of 0.
void AppClientMediaSession::PlayTones(uint32_t flags) {
    if (AudioIo* audio = Audio()) audio->PlayTone(flags, int(tones.size()), tones.data());
}

void AppClientMediaSession::StartDualTones(json_io& json, uint16_t root) {
    uint32_t flags =
        (json.get_bool(root, "modulate") ? TONE_FLAG_MODULATE : 0) |
        (json.get_bool(root, "loop") ? TONE_FLAG_LOOP : 0) | (json.get_bool(root, "autooff") ? TONE_FLAG_AUTOOFF : 0) |
        (json.get_bool(root, "passthrough") ? TONE_FLAG_PASSTHROUGH : 0) |
        (json.get_bool(root, "peer") ? TONE_FLAG_PEER : 0) | (json.get_bool(root, "both") ? TONE_FLAG_BOTH : 0);
    // The buffer still holds the segments of the previous tone; clearing drops them but keeps the
    // storage.
    tones.clear();
    uint16_t list = json.get_array(root, "tones");
    if (list != JSON_ID_NONE) {
        // get_next_object moves the cursor on, and the cursor alone ends the loop; when no object
        // is returned the pass is skipped without adding a segment.
        for (uint16_t cursor = 0; cursor != JSON_ID_NONE;) {
            uint16_t e = json.get_next_object(list, cursor);
            if (e == JSON_ID_NONE) continue;
            ToneSegment s{};
            s.onMs = uint16_t(medialib_number(json, e, "on"));
            s.offMs = uint16_t(medialib_number(json, e, "off"));
            s.frequency1 = uint16_t(medialib_number(json, e, "f0"));
            // Levels go through the clamp, so a "p0" of -13 is stored as -3328.
            s.level1 = tone_level(medialib_number(json, e, "p0"));
            s.frequency2 = uint16_t(medialib_number(json, e, "f1"));
            s.level2 = tone_level(medialib_number(json, e, "p1"));
            AddTone(s);
        }
    }
    PlayTones(flags);
}

void AppClientMediaSession::StartTone(json_io& json, uint16_t root) {
    ToneSegment segments[TONE_MAX_SEGMENTS] = {};
    uint32_t flags = 0;
    // The lookup fills the local array and the flags and returns how many segments to copy; a
    // count of 0 leaves the list empty.
    int n = tone_lookup_by_name(json.get_string(root, "type"), json.get_string(root, "country"), &flags, segments);
    tones.clear();
    for (int i = 0; i < n; i++) AddTone(segments[i]);
    PlayTones(flags);
}

// Digits can go out in two ways: as DTMF on the remote RTP connections when "pt" is given, and as
// audible tones through the audio manager when "pt" is missing or "feedback" is set.
void AppClientMediaSession::SendDtmf(json_io& json, uint16_t root) {
    const char* digits = json.get_string(root, "digits");
    if (!digits) return;
    // The separate flag tells a payload type of 0 from a missing one.
    bool ptGiven = false;
    auto pt = uint8_t(medialib_number(json, root, "pt", &ptGiven));
    if (ptGiven)
        for (MediaConnection* c = connections.front(); c; c = c->goNext())
            if (c->ConnectionType() == CONNECTION_REMOTE_RTP && c->Kind() == kind) c->SendDtmf(digits, pt);
    bool feedback = json.get_bool(root, "feedback");
    // The connections have already carried the digits and no feedback was asked for, so no tone is
    // played.
    if (!feedback && ptGiven) return;
    // Without feedback this point is reached only when "pt" was missing, and the tones then carry
    // the peer flag alone.
    uint32_t flags = feedback ? TONE_FLAG_PEER | TONE_FLAG_BOTH : TONE_FLAG_PEER;
    tones.clear();
    for (const char* d = digits; *d; d++) {
        ToneSegment s{};
        // Characters that are no DTMF digit are skipped, so "1-2" plays two segments.
        if (tone_dtmf_lookup(*d, &s)) AddTone(s);
    }
    // If no character was a digit, nothing is played and a tone already running is left alone.
    if (!tones.empty()) PlayTones(flags);
}

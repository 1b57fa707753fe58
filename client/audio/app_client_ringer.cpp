#include "client/audio/app_client_ringer.h"

#include <cstring>
#include <vector>

#include "client/appplatform/appservice/appservice_socket.h"
#include "client/core/json.h"
#include "client/webserver/webserver_message.h"
#include "platform/audio/pulse_system.h"

namespace {

bool same(const std::optional<std::string>& a, const char* b) {
    return a ? b && *a == b : !b;
}

std::optional<std::string> copy(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// Room for a message of fixed members and these texts: every byte of a text may be escaped to six.
size_t message_size(std::initializer_list<const char*> texts) {
    size_t n = 256;
    for (const char* t : texts)
        if (t) n += 6 * std::strlen(t);
    return n;
}

} // namespace

int ringer_mode(const char* name) {
    if (!name) return RINGER_MODE_AUDIO_ONLY;
    if (!std::strcmp(name, "AllowVibrate")) return RINGER_MODE_ALLOW_VIBRATE;
    if (!std::strcmp(name, "OnlyBaseStation")) return RINGER_MODE_ONLY_BASE_STATION;
    if (!std::strcmp(name, "WithBaseStation")) return RINGER_MODE_WITH_BASE_STATION;
    return RINGER_MODE_AUDIO_ONLY;
}

// ---- the service ---------------------------------------------------------------------------------

AppClientRinger::AppClientRinger(IIoMux* iomux, ISocketProvider* udProvider, IWebserverPluginProvider* pluginProvider,
                                 const AppStartInfo& info, const RingerPlatformSetup& setup, bool noPlatformAudio)
    : iomux(iomux), remoteDevices(noPlatformAudio) {
    logFlags = info.logFlags;
    iomux->RegisterShutdownHandler(this);
    registered = true;
    name = info.appName ? info.appName : "ringer";
    domain = info.appDomain ? info.appDomain : "";
    password = info.appPassword ? info.appPassword : "";
    if (info.webserver && *info.webserver && pluginProvider) {
        plugin = pluginProvider->CreateWebserverPlugin(iomux, udProvider, this, info.webserver,
                                                       info.webserverPath ? info.webserverPath : "/ringer", this);
        plugin->WebsocketListen(nullptr, this);
    }
    if (!remoteDevices) {
        // without a sound server the ringer lists no device and sounds nothing, but still answers
        if (platform_audio::PulseAudioSystem::Connect(setup.server, "tabulo ringer", audioSystem) !=
            platform_audio::kOk)
            LogWrite("AppClientRinger(%p) no sound server", static_cast<void*>(this));
        player = std::make_unique<platform_audio::SoundPlayer>(
            audioSystem.get(), setup.folders,
            [this](const std::string& line) {
                LogWrite("AppClientRinger(%p) %s", static_cast<void*>(this), line.c_str());
            },
            setup.alertFile);
        if (!ios_phone()) ios_phone_install(player.get());
        platformRinger = ios_ringer::Create(
            iomux, this, audioSystem.get(), player.get(),
            platform_audio::SoundListText(setup.folders, platform_audio::SoundKind::Ringtone),
            platform_audio::SoundListText(setup.folders, platform_audio::SoundKind::NotificationTone), setup.report);
    }
    ringerIo = RingerIo::Create(iomux, platformRinger.get(), this, remoteDevices, setup.storage);
    LogWrite("AppClientRinger(%p)::AppClientRinger started", static_cast<void*>(this));
}

AppClientRinger::~AppClientRinger() {
    LogWrite("AppClientRinger(%p)::~AppClientRinger %p,%p", static_cast<void*>(this),
             static_cast<void*>(ringerIo.get()), static_cast<void*>(plugin));
    while (AppClientRingerSession* s = sessions.front()) delete s;
    ringerIo.reset();
    platformRinger.reset();
    if (ios_phone() == player.get()) ios_phone_install(nullptr);
    player.reset();
    audioSystem.reset();
    delete plugin;
    sources.clear();
    if (registered) iomux->UnregisterShutdownHandler(this);
}

size_t AppClientRinger::SessionCount() const {
    size_t n = 0;
    for (AppClientRingerSession* s = sessions.front(); s; s = s->goNext()) n++;
    return n;
}

void AppClientRinger::WebserverPluginHttpListenResult(IWebserverPlugin* p, uint32_t requestType, const char* resource,
                                                      const char*, uint64_t) {
    const char* method = requestType == WS_REQUEST_GET    ? "GET"
                         : requestType == WS_REQUEST_POST ? "POST"
                                                          : "Unknown Request";
    LogWrite("AppClientRinger(%p)::WebserverPluginHttpListenResult (%s) (%s)", static_cast<void*>(this), method,
             resource && *resource ? resource : "empty!");
    p->Cancel(WSP_CANCEL_NOT_FOUND);
}

void AppClientRinger::WebserverPluginWebsocketListenResult(IWebserverPlugin* p, const char* resource,
                                                           const char* registered, const char* host) {
    LogWrite("AppClientRinger(%p)::WebserverWebsocketListenResult %s %s (%s)", static_cast<void*>(this),
             resource ? resource : "", registered ? registered : "", host ? host : "");
    if (stopping || !ringerIo) {
        p->WebsocketAccept(nullptr);
        return;
    }
    sessions.push_back(new AppClientRingerSession(this, p, ringerIo.get())); // deletes itself when closed
    ringerIo->Initialize(this, this, this);
    ringerIoInitialized = true;
}

void AppClientRinger::WebserverPluginClose(IWebserverPlugin* closed, uint32_t, bool lastUser) {
    LogWrite("AppClientRinger(%p)::WebserverPluginClose %d", static_cast<void*>(this), lastUser ? 1 : 0);
    if (!lastUser) return;
    delete closed;
    plugin = nullptr;
    Shutdown();
}

void AppClientRinger::Shutdown() {
    LogWrite("AppClientRinger(%p)::Shutdown %d", static_cast<void*>(this), stopping ? 1 : 0);
    Stop();
    if (!plugin && !ringerIo && registered) {
        registered = false;
        iomux->UnregisterShutdownHandler(this);
    }
}

void AppClientRinger::ShutdownTimeout() {
    LogWrite("AppClientRinger(%p)::ShutdownTimeout %d %d %d  %d %d", static_cast<void*>(this), plugin ? 1 : 0,
             ringerIo ? 1 : 0, static_cast<int>(SessionCount()), ringerIoInitialized ? 1 : 0, ringerIoClosing ? 1 : 0);
}

void AppClientRinger::Stop() {
    if (!stopping) {
        LogWrite("AppClientRinger(%p)::Stop() stopping", static_cast<void*>(this));
        stopping = true;
        if (plugin) plugin->Close();
        // sessions end as their websockets close
        for (AppClientRingerSession* s = sessions.front(); s;) {
            AppClientRingerSession* next = s->goNext();
            s->AppWebsocketClose();
            s = next;
        }
    }
    LogWrite("AppClientRinger(%p)::Stop() sessions %d %d %p", static_cast<void*>(this),
             static_cast<int>(SessionCount()), ringerIoClosing ? 1 : 0, static_cast<void*>(ringerIo.get()));
    if (!sessions.empty() || ringerIoClosing || !ringerIo) return;
    ringerIoClosing = true;
    if (!ringerIoInitialized) ringerIo->Initialize(this, this, this);
    ringerIo->Close(this);
}

void AppClientRinger::CloseRingerIoComplete(RingerIo* closed) {
    LogWrite("AppClientRinger(%p)::CloseRingerIoComplete %d", static_cast<void*>(this), closed == ringerIo.get());
    if (closed != ringerIo.get()) return;
    ringerIo.reset();
    // no answer comes any more: every record can go
    sources.clear();
    Shutdown();
}

const char* AppClientRinger::RingerIoContextApp(void* context) {
    RingerQuerySource* record = Known(context);
    return record && record->app ? record->app->c_str() : nullptr;
}

void AppClientRinger::RefreshDevices(bool cleanRemote) {
    if (!ringerIo) return;
    if (cleanRemote) ringerIo->CleanRemoteDevices();
    ringerIo->QueryDevices(nullptr);
}

void AppClientRinger::ClientDisconnected() {
    remoteClientConnected = false;
    if (ringerIo) ringerIo->QueryDevices(nullptr);
}

void AppClientRinger::RemoveSession(AppClientRingerSession* session) {
    LogWrite("AppClientRinger(%p)::RemoveSession %p", static_cast<void*>(this), static_cast<void*>(session));
    if (session->getList() == &sessions) sessions.remove(session);
    if (stopping) Stop();
}

// ---- source records --------------------------------------------------------------------------------

RingerQuerySource* AppClientRinger::NewSource(RingerQuerySource::Kind kind, AppClientRingerSession* session,
                                              const char* src, const char* app) {
    sources.push_back(std::make_unique<RingerQuerySource>(RingerQuerySource{kind, session, copy(src), copy(app)}));
    return sources.back().get();
}

void AppClientRinger::ReleaseSource(RingerQuerySource* record) {
    if (!record) return;
    record->inUse = false;
    record->session = nullptr;
    if (!record->unanswered) sources.remove_if([&](const auto& r) { return r.get() == record; });
}

RingerQuerySource* AppClientRinger::Known(void* source) const {
    if (!source) return nullptr;
    for (const auto& r : sources)
        if (r.get() == source) return r.get();
    return nullptr;
}

void AppClientRinger::Answered(void* source) {
    RingerQuerySource* record = Known(source);
    if (!record) return;
    if (record->unanswered) record->unanswered--;
    if (!record->inUse && !record->unanswered) sources.remove_if([&](const auto& r) { return r.get() == record; });
}

// ---- messages to the sessions ------------------------------------------------------------------------

void AppClientRinger::Send(IDeviceIo* manager, json_io& json, char* buffer, size_t size, AppClientRingerSession* only) {
    bool overflow = false;
    if (!json.encode(size, &overflow) || overflow) return;
    for (AppClientRingerSession* s = sessions.front(); s; s = s->goNext()) {
        if (s->Closed() || !s->Connected() || s->Manager() != manager) continue;
        if (only && s != only) continue;
        s->AppWebsocketMessageSend(buffer);
    }
}

void AppClientRinger::MediaIoDeviceAdded(IDeviceIo* manager, void* source, const char* id, uint32_t type,
                                         uint32_t capabilities, const char* deviceName, bool selected) {
    // answers to another user's query are not the sessions' business
    if (Foreign(source)) return;
    RingerQuerySource* record = Known(source);
    // a device found for a query goes to the querying session only
    if (record && !record->session) return;
    const char* src = record && record->src ? record->src->c_str() : nullptr;
    std::vector<char> buffer(message_size({src, id, deviceName}));
    json_io json(buffer.data());
    char tmp[16];
    char* t = tmp;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "AddRingerDevice");
    if (src) json.add_string(root, "src", src);
    json.add_string(root, "device", id ? id : "");
    if (type == DEVICE_TYPE_RINGER_SPEAKER) json.add_string(root, "type", "RingerSpeaker");
    if (type == DEVICE_TYPE_BASE_STATION) json.add_string(root, "type", "RingerBaseStation");
    json.add_unsigned(root, "capabilities", capabilities, t);
    json.add_string(root, "name", deviceName ? deviceName : "");
    json.add_bool(root, "selected", selected);
    Send(manager, json, buffer.data(), buffer.size(), record ? record->session : nullptr);
}

void AppClientRinger::MediaIoDeviceRemoved(IDeviceIo* manager, void* source, const char* id) {
    if (Foreign(source)) return;
    RingerQuerySource* record = Known(source);
    if (record && !record->session) return;
    const char* src = record && record->src ? record->src->c_str() : nullptr;
    std::vector<char> buffer(message_size({src, id}));
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "RemoveRingerDevice");
    if (src) json.add_string(root, "src", src);
    json.add_string(root, "device", id ? id : "");
    Send(manager, json, buffer.data(), buffer.size(), record ? record->session : nullptr);
}

void AppClientRinger::MediaIoQueryDevicesResult(IDeviceIo* manager, void* source) {
    SendQueryResult(manager, source, "QueryDevicesResult");
}

void AppClientRinger::SendQueryResult(IDeviceIo* manager, void* source, const char* mt) {
    if (Foreign(source)) return;
    RingerQuerySource* record = Known(source);
    const char* src = record && record->src ? record->src->c_str() : nullptr;
    std::vector<char> buffer(message_size({src}));
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", mt);
    if (src) json.add_string(root, "src", src);
    // the result reaches every session of the manager
    Send(manager, json, buffer.data(), buffer.size(), nullptr);
    Answered(source);
}

void AppClientRinger::RingerIoRingtoneAdded(IRingerIo* manager, void* source, const char* id, const char* title,
                                            bool selected) {
    if (Foreign(source)) return;
    RingerQuerySource* record = Known(source);
    if (record && !record->session) return;
    const char* src = record && record->src ? record->src->c_str() : nullptr;
    std::vector<char> buffer(message_size({src, id, title}));
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "AddRingtone");
    if (src) json.add_string(root, "src", src);
    json.add_string(root, "ident", id ? id : "");
    json.add_string(root, "title", title ? title : "");
    json.add_bool(root, "selected", selected);
    Send(manager, json, buffer.data(), buffer.size(), record ? record->session : nullptr);
}

void AppClientRinger::RingerIoRingtoneRemoved(IRingerIo* manager, void* source, const char* id, const char* title) {
    if (Foreign(source)) return;
    RingerQuerySource* record = Known(source);
    if (record && !record->session) return;
    std::vector<char> buffer(message_size({id, title}));
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "RemoveRingtone");
    json.add_string(root, "ident", id ? id : "");
    json.add_string(root, "title", title ? title : "");
    Send(manager, json, buffer.data(), buffer.size(), record ? record->session : nullptr);
}

void AppClientRinger::RingerIoQueryRingtonesResult(IRingerIo* manager, void* source) {
    SendQueryResult(manager, source, "QueryRingtonesResult");
}

void AppClientRinger::RingerIoQueryNotificationTonesResult(IRingerIo*, void* source) {
    // the list is loaded for the tones to play; no message
    Answered(source);
}

// ---- the manager as other services hold it ---------------------------------------------------------

void AppClientRinger::SharedRingerIo::AddDeviceUser(UDeviceIo* user) {
    if (owner->ringerIo) owner->ringerIo->AddDeviceUser(user);
}
void AppClientRinger::SharedRingerIo::RemoveDeviceUser(UDeviceIo* user) {
    if (owner->ringerIo) owner->ringerIo->RemoveDeviceUser(user);
}
void AppClientRinger::SharedRingerIo::AddSelectUser(USelectDeviceIo* user) {
    if (owner->ringerIo) owner->ringerIo->AddSelectUser(user);
}
void AppClientRinger::SharedRingerIo::RemoveSelectUser(USelectDeviceIo* user) {
    if (owner->ringerIo) owner->ringerIo->RemoveSelectUser(user);
}
void AppClientRinger::SharedRingerIo::QueryDevices(void* source) {
    if (owner->ringerIo) owner->ringerIo->QueryDevices(source);
}
void AppClientRinger::SharedRingerIo::StartDevice(void* user, void* o, const char* id, int kind) {
    if (owner->ringerIo) owner->ringerIo->StartDevice(user, o, id, kind);
}
void AppClientRinger::SharedRingerIo::StopDevice(void* user, const char* id) {
    if (owner->ringerIo) owner->ringerIo->StopDevice(user, id);
}
const char* AppClientRinger::SharedRingerIo::GetDeviceIo(const char* app) {
    return owner->ringerIo ? owner->ringerIo->GetDeviceIo(app) : nullptr;
}
int AppClientRinger::SharedRingerIo::GetDeviceIoType(const char* id) {
    return owner->ringerIo ? owner->ringerIo->GetDeviceIoType(id) : 0;
}
void AppClientRinger::SharedRingerIo::SelectDevice(const char* app, const char* id) {
    if (owner->ringerIo) owner->ringerIo->SelectDevice(app, id);
}
void AppClientRinger::SharedRingerIo::ChangeDevice(const char* app, const char* id) {
    if (owner->ringerIo) owner->ringerIo->ChangeDevice(app, id);
}
void AppClientRinger::SharedRingerIo::StartRinging(const char* id, int mode, const char* ringtone) {
    if (owner->ringerIo) owner->ringerIo->StartRinging(id, mode, ringtone);
}
void AppClientRinger::SharedRingerIo::StopRinging(const char* id) {
    if (owner->ringerIo) owner->ringerIo->StopRinging(id);
}
const char* AppClientRinger::SharedRingerIo::GetRingtone(const char* app) {
    return owner->ringerIo ? owner->ringerIo->GetRingtone(app) : nullptr;
}
void AppClientRinger::SharedRingerIo::PlayNotificationTone(const char* id, int mode, const char* tone) {
    if (owner->ringerIo) owner->ringerIo->PlayNotificationTone(id, mode, tone);
}

// ---- a session -------------------------------------------------------------------------------------

AppClientRingerSession::AppClientRingerSession(AppClientRinger* service, IWebserverPlugin* plugin, RingerIo* ringerIo)
    : AppWebsocket(plugin, service, nullptr), service(service), ringerIo(ringerIo) {}

AppClientRingerSession::~AppClientRingerSession() {
    service->LogWrite("AppClientRingerSession(%p)::~AppClientRingerSession", static_cast<void*>(this));
    for (RingerQuerySource** r : {&devices, &ringtones, &notificationTones}) {
        service->ReleaseSource(*r);
        *r = nullptr;
    }
    service->RemoveSession(this);
}

const char* AppClientRingerSession::AppWebsocketPassword() {
    return service->Password();
}

void AppClientRingerSession::AppWebsocketClosed() {
    service->LogWrite("AppClientRingerSession(%p)::AppWebsocketClosed", static_cast<void*>(this));
    closed = true;
    delete this;
}

RingerQuerySource* AppClientRingerSession::Source(RingerQuerySource*& slot, RingerQuerySource::Kind kind,
                                                  const char* src, const char* app) {
    if (slot && same(slot->src, src)) return slot;
    // the replaced record stays until the query it was asked with has been answered
    service->ReleaseSource(slot);
    slot = service->NewSource(kind, this, src, app);
    return slot;
}

void AppClientRingerSession::AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) {
    service->LogWrite("AppClientRingerSession(%p)::AppWebsocketMessage msg=%s app=%s src=%s sip=%s",
                      static_cast<void*>(this), mt, GetApp() ? GetApp() : "", src ? src : "", GetSip() ? GetSip() : "");
    const char* app = json.get_string(root, "app");
    if (!ringerIo) {
        // the manager has gone: nothing to ask
    } else if (!std::strcmp(mt, "QueryDevices")) {
        RingerQuerySource* r = Source(devices, RingerQuerySource::DEVICES, src, app);
        r->unanswered++;
        ringerIo->QueryDevices(r);
    } else if (!std::strcmp(mt, "QueryRingtones")) {
        RingerQuerySource* r = Source(ringtones, RingerQuerySource::RINGTONES, src, app);
        r->unanswered++;
        ringerIo->QueryRingtones(r);
    } else if (!std::strcmp(mt, "QueryNotificationTones")) {
        RingerQuerySource* r = Source(notificationTones, RingerQuerySource::NOTIFICATION_TONES, src, app);
        r->unanswered++;
        ringerIo->QueryNotificationTones(r);
    } else if (!std::strcmp(mt, "StartRinging")) {
        if (RingerIo* m = service->RingingManager())
            m->StartRinging(json.get_string(root, "device"), ringer_mode(json.get_string(root, "mode")),
                            json.get_string(root, "ringtone"));
    } else if (!std::strcmp(mt, "StopRinging")) {
        if (RingerIo* m = service->RingingManager()) m->StopRinging(json.get_string(root, "device"));
    } else if (!std::strcmp(mt, "PlayNotificationTone")) {
        if (RingerIo* m = service->RingingManager())
            m->PlayNotificationTone(json.get_string(root, "device"), ringer_mode(json.get_string(root, "mode")),
                                    json.get_string(root, "tone"));
    } else if (!std::strcmp(mt, "SelectDevice")) {
        ringerIo->SelectDevice(app, json.get_string(root, "device"));
    } else if (!std::strcmp(mt, "SelectRingtone")) {
        const char* ident = json.get_string(root, "ident");
        ringerIo->SelectRingtone(app, ident && *ident ? ident : RingerIo::NO_RINGTONE);
    }
    AppWebsocketMessageComplete();
}

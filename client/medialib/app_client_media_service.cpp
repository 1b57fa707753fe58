#include "client/medialib/app_client_media_service.h"

#include <cstring>
#include <vector>

#include "client/app/client_media_options.h"
#include "client/appsharing/video_applications.h"
#include "client/audio/ios_dsp.h"
#include "client/audio/silent_audio.h"
#include "client/core/json.h"
#include "client/core/random.h"
#include "client/headsets/headset_fanout.h"
#include "client/media/app_client_media.h"
#include "client/service/ssl.h"
#include "client/webserver/webserver_message.h"
#include "platform/audio/pulse_system.h"

namespace {

const char* device_type_name(uint32_t type) {
    switch (type) {
    case 0:
        return "Unknown";
    case 1:
        return "Handset";
    case 2:
        return "Headset";
    case 3:
        return "Handsfree";
    case 128:
        return "Webcam";
    case 129:
        return "VideoScreen";
    case 192:
        return "FrameBuffer";
    case 193:
        return "Canvas";
    default:
        return nullptr;
    }
}

std::optional<std::string> copy(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

constexpr size_t CONTAINER_PREFIX = 12; // "/appsharing/"

} // namespace

AppClientMediaService::AppClientMediaService(MediaLibSettings s)
    : iomux(s.iomux), ud(s.ud), udp(s.udp), tcp(s.tcp), tls(s.tls), name(s.name ? s.name : "medialib"),
      password(s.password ? s.password : ""), options(s.options), clientMedia(s.clientMedia),
      language(std::move(s.language)), provider(s.provider) {
    iomux->RegisterShutdownHandler(this);
    registered = true;
    logFlags = s.logFlags;
    if (s.webserver && *s.webserver && s.pluginProvider) {
        plugin =
            s.pluginProvider->CreateWebserverPlugin(iomux, ud, this, s.webserver, s.path ? s.path : "/medialib", this);
        plugin->WebsocketListen(nullptr, this);
    }
    // Two DTLS contexts with one certificate: application sharing's without SRTP, the others' with.
    dtlsContext0.reset(GetSSLProvider()->CreateSSLSocketContext(this));
    dtlsContext1.reset(GetSSLProvider()->CreateSSLSocketContext(this));
    dtlsContext0->SetDtls(false);
    dtlsContext1->SetDtls(true);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(s.certificate.data());
    size_t length = s.certificate.size();
    std::unique_ptr<uint8_t[]> made;
    if (!length) {
        made = GetSSLProvider()->CreateCertificate(this, &length, 0);
        data = made.get();
        if (!made) length = 0;
    }
    if (length) {
        for (SSLSocketContext* c : {dtlsContext0.get(), dtlsContext1.get()}) {
            c->SetServerCertificate(data, length, nullptr);
            c->SetClientCertificate(data, length, nullptr);
        }
    }
    CreateAudio(s.audio.release());
    if (s.app) {
        auto video = std::make_unique<VideoIo>(iomux, s.app, this, options && options->hdVideo);
        // applications shown as video come from an image buffer of their own, in video mode
        video->SetCapturePeriod(!options                              ? 50
                                : options->appSharingCaptureTimer > 0 ? unsigned(options->appSharingCaptureTimer)
                                                                      : 100);
        IIoMux* mux = iomux;
        const IInstanceLog* log = this;
        appsharing::ImageBufferOptions image;
        image.language = language;
        video->SetApplicationsMaker([mux, log, image](UVideoApplications* user) {
            return appsharing::VideoApplications::Create(mux, user, log, image);
        });
        videoIo = std::move(video);
        // The shell lists its cameras once now; later arrivals and removals it reports unasked.
        videoIo->QueryDevices(nullptr);
    } else {
        auto least = std::make_unique<LeastVideoIo>(iomux);
        leastVideo = least.get();
        videoIo = std::move(least);
    }
    appSharingIo = MakeAppSharingIo();
    // a viewer's keys go to the shell, which posts them
    appSharingIo->SetRemoteInput(s.app);
    LogWrite("AppClientMedia(%p)::AppClientMedia started flags=%d", static_cast<void*>(this), int(logFlags));
}

// The sharing manager with the options' sharing settings; its image buffer reads the X display.
std::unique_ptr<AppSharingIo> AppClientMediaService::MakeAppSharingIo() {
    appsharing::SharingOptions o;
    auto image = std::make_shared<appsharing::ImageBufferOptions>();
    image->language = language;
    if (options) {
        o.captureMs = options->appSharingCaptureTimer > 0 ? unsigned(options->appSharingCaptureTimer) : 100;
        o.bitrate = options->appSharingBitrate > 0 ? unsigned(options->appSharingBitrate) : 500;
        o.ackWaitMs = options->appSharingWaitAckMs > 0 ? unsigned(options->appSharingWaitAckMs) : 200;
        o.phoneLoad = options->phoneLoad;
        image->maxUpdates = options->appSharingNumUpdates > 0 ? options->appSharingNumUpdates : 1;
        image->jpegQuality = options->appSharingJpegQuality;
        image->maxUpdateBytes = uint32_t(options->appSharingUpdateSum);
    } else {
        o.captureMs = 67;
    }
    o.currentBitrate = o.bitrate;
    IIoMux* mux = iomux;
    const IInstanceLog* log = this;
    return std::make_unique<AppSharingIo>(iomux, this, o, [mux, log, image](appsharing::UImageBuffer* user) {
        return appsharing::IImageBuffer::Create(mux, user, log, image.get());
    });
}

void AppClientMediaService::CreateAudio(AudioIo* given) {
    if (given) {
        audioIo.reset(given);
        return;
    }
    uint32_t interval = options && options->execInterval > 0 ? uint32_t(options->execInterval) : 160;
    if (interval > 160) interval = 160;
    if (!options || !options->noPlatformAudio) {
        std::unique_ptr<platform_audio::PulseAudioSystem> system;
        if (platform_audio::PulseAudioSystem::Connect("", "tabulo", system) == 0 && system) {
            // The device hosts the headset providers; their one TCP connection is made with ours.
            auto dsp =
                ios_dsp::Create(iomux, this, interval, system.get(), std::make_unique<HeadsetProvider>(iomux), tcp);
            audioSystem = std::move(system);
            audioIo = std::make_unique<AudioIo>(iomux, std::move(dsp), this, interval);
            return;
        }
        LogWrite("AppClientMedia(%p) no sound server: the silent device stands in", static_cast<void*>(this));
    }
    // without the platform device the silent one carries the channels
    audioIo = std::make_unique<SilentAudioIo>(iomux);
}

AppClientMediaService::~AppClientMediaService() {
    LogWrite("AppClientMedia(%p)::~AppClientMedia", static_cast<void*>(this));
    destroying = true; // the managers go with the service: no close is begun now
    while (AppClientMediaSession* s = sessions.front()) delete s;
    appSharingIo.reset();
    videoIo.reset();
    leastVideo = nullptr;
    audioIo.reset();
    audioSystem.reset();
    delete plugin;
    queries.clear();
    if (registered) iomux->UnregisterShutdownHandler(this);
}

size_t AppClientMediaService::SessionCount() const {
    size_t n = 0;
    for (AppClientMediaSession* s = sessions.front(); s; s = s->goNext()) n++;
    return n;
}

MediaConnectionContext AppClientMediaService::Context(uint32_t kind) {
    MediaConnectionContext c;
    c.iomux = iomux;
    c.log = this;
    c.udp = udp;
    c.tcp = tcp;
    c.tls = tls;
    c.socketContext = kind == MEDIA_KIND_APPSHARING ? dtlsContext0.get() : dtlsContext1.get();
    c.provider = provider;
    c.options = options;
    c.clientMedia = clientMedia;
    c.audio = audioIo.get();
    c.video = videoIo.get();
    c.sharing = appSharingIo.get();
    return c;
}

// ---- the plug-in -------------------------------------------------------------------------------

void AppClientMediaService::WebserverPluginHttpListenResult(IWebserverPlugin* p, uint32_t, const char* resource,
                                                            const char*, uint64_t) {
    LogWrite("AppClientMedia(%p)::WebserverPluginHttpListenResult (%s)", static_cast<void*>(this),
             resource ? resource : "");
    p->Cancel(WSP_CANCEL_NOT_FOUND);
}

void AppClientMediaService::WebserverPluginWebsocketListenResult(IWebserverPlugin* p, const char* resource,
                                                                 const char* registeredPath, const char* host) {
    LogWrite("AppClientMedia(%p)::WebserverPluginWebsocketListenResult %s %s (%s)", static_cast<void*>(this),
             resource ? resource : "", registeredPath ? registeredPath : "", host ? host : "");
    std::string path = resource ? resource : "";
    if (!path.empty() && path[0] != '/') path = "/" + path;
    AppClientMediaSession* session = nullptr;
    if (stopping) {
        p->Cancel(WSP_CANCEL_UNAVAILABLE);
        return;
    }
    if (path == "/audio") {
        if (!audioIo) return p->Cancel(WSP_CANCEL_UNAVAILABLE);
        session = new AppClientMediaSession(this, p, MEDIA_KIND_AUDIO, audioIo.get(), dtlsContext1.get(), nullptr);
        sessions.push_back(session);
        audioIo->Initialize(this, this);
        if (!audioUsersSet) audioIo->AddHookUser(this);
        audioUsersSet = true;
    } else if (path == "/video") {
        if (!videoIo) return p->Cancel(WSP_CANCEL_UNAVAILABLE);
        session = new AppClientMediaSession(this, p, MEDIA_KIND_VIDEO, videoIo.get(), dtlsContext1.get(), nullptr);
        sessions.push_back(session);
        videoIo->Initialize(this, this, this);
        videoUsersSet = true;
    } else if (path == "/appsharing") {
        if (!appSharingIo) return p->Cancel(WSP_CANCEL_UNAVAILABLE);
        session =
            new AppClientMediaSession(this, p, MEDIA_KIND_APPSHARING, appSharingIo.get(), dtlsContext0.get(), nullptr);
        sessions.push_back(session);
        appSharingIo->Initialize(this, this);
        appSharingUsersSet = true;
    } else if (size_t at = path.find("/appsharing/"); at != std::string::npos) {
        // the container id runs from the 12 characters of "/appsharing/" to the next "/"
        size_t from = at + CONTAINER_PREFIX;
        size_t end = path.find('/', from);
        if (!appSharingIo || end == std::string::npos) return p->Cancel(WSP_CANCEL_UNAVAILABLE);
        std::string id = path.substr(from, end - from);
        AppClientMediaSession* owner = nullptr;
        for (AppClientMediaSession* s = sessions.front(); s && !owner; s = s->goNext())
            if (s->Kind() == MEDIA_KIND_APPSHARING && s->OwnsChannel(id.c_str())) owner = s;
        session = new AppClientMediaSession(this, p, MEDIA_KIND_APPSHARING_CONTAINER, appSharingIo.get(),
                                            dtlsContext1.get(), id.c_str());
        sessions.push_back(session);
        appSharingIo->AddRemoteContainer(owner, session, id.c_str(), MEDIA_KIND_APPSHARING_CONTAINER);
    } else {
        // nothing is served there; a request left undecided would hang
        p->Cancel(WSP_CANCEL_NOT_FOUND);
    }
}

void AppClientMediaService::WebserverPluginClose(IWebserverPlugin* closed, uint32_t reason, bool lastUser) {
    LogWrite("AppClientMedia(%p)::WebserverPluginClose %u %d", static_cast<void*>(this), reason, lastUser ? 1 : 0);
    if (!lastUser) return;
    delete closed;
    if (closed == plugin) plugin = nullptr;
    Shutdown();
}

// ---- shutdown ----------------------------------------------------------------------------------

void AppClientMediaService::Shutdown() {
    LogWrite("AppClientMedia(%p)::Shutdown %d sessions=%d", static_cast<void*>(this), stopping ? 1 : 0,
             int(SessionCount()));
    Stop();
    if (!plugin && !audioIo && !videoIo && !appSharingIo && registered) {
        registered = false;
        iomux->UnregisterShutdownHandler(this);
    }
}

void AppClientMediaService::ShutdownTimeout() {
    LogWrite("AppClientMedia(%p)::ShutdownTimeout plugin=%d sessions=%d audio=%d video=%d sharing=%d",
             static_cast<void*>(this), plugin ? 1 : 0, int(SessionCount()), audioIo ? 1 : 0, videoIo ? 1 : 0,
             appSharingIo ? 1 : 0);
}

void AppClientMediaService::Stop() {
    if (!stopping) {
        LogWrite("AppClientMedia(%p)::Stop() stopping", static_cast<void*>(this));
        stopping = true;
        if (plugin) plugin->Close();
        // the sessions end as their websockets close
        for (AppClientMediaSession* s = sessions.front(); s;) {
            AppClientMediaSession* next = s->goNext();
            s->AppWebsocketClose();
            s = next;
        }
    }
    if (!sessions.empty()) return;
    if (appSharingIo && !appSharingClosing) {
        appSharingClosing = true;
        if (!appSharingUsersSet) appSharingIo->Initialize(this, this);
        appSharingUsersSet = true;
        appSharingIo->Close();
    }
    if (videoIo && !videoClosing) {
        videoClosing = true;
        if (!videoUsersSet) videoIo->Initialize(this, this, this);
        videoUsersSet = true;
        videoIo->Close();
    }
    // the cameras' manager closes through the shell: audio waits for it, keeping the order
    if (audioIo && !audioClosing && !audioHolds && !videoIo) {
        audioClosing = true;
        audioIo->Close(this);
    }
}

void AppClientMediaService::ReleaseAudio() {
    if (audioHolds <= 0 || --audioHolds > 0) return;
    if (stopping && !destroying) Shutdown();
}

// ---- IAppClientMedia ----

void AppClientMediaService::SetExcludeInterfaces(const char* text) {
    if (clientMedia) clientMedia->SetExcludeInterfaces(text);
}

void AppClientMediaService::SetNoVpnAddresses(bool on) {
    if (clientMedia) clientMedia->SetNoVpnAddresses(on);
}

void AppClientMediaService::SetCurrentUserSip(const char* sip) {
    if (clientMedia) clientMedia->SetCurrentUserSip(sip);
}

void AppClientMediaService::SetRecordingAddress(const char* address, bool force) {
    if (clientMedia) clientMedia->SetRecordingAddress(address, force);
}

void AppClientMediaService::SetLanguage(int row) {
    if (clientMedia) clientMedia->SetLanguage(row);
}

bool AppClientMediaService::NoPlatformAudio() const {
    return options && options->noPlatformAudio;
}

void AppClientMediaService::RefreshDevices(bool clean) {
    // a closing manager answers no more queries
    IDeviceIo* managers[] = {audioClosing ? nullptr : audioIo.get(), videoClosing ? nullptr : videoIo.get()};
    for (IDeviceIo* manager : managers) {
        if (!manager) continue;
        if (clean) manager->CleanRemoteDevices();
        manager->QueryDevices(nullptr);
    }
}

void AppClientMediaService::SetNoPlatformAudio(bool on) {
    if (options) options->noPlatformAudio = on;
}

void AppClientMediaService::SetOptionValue(unsigned which, uint32_t value) {
    if (!options) return;
    int32_t* values[] = {&options->integer2, &options->integer3, &options->integer4, &options->integer5};
    if (which < 4) *values[which] = static_cast<int32_t>(value);
}

void AppClientMediaService::SetOptionFlag(bool on) {
    if (options) options->flag6 = on;
}

void AppClientMediaService::CloseAppSharingIoComplete(AppSharingIo* io) {
    LogWrite("AppClientMedia(%p)::CloseAppSharingIoComplete", static_cast<void*>(this));
    if (io != appSharingIo.get()) return;
    appSharingIo.reset();
    Shutdown();
}

const char* AppClientMediaService::VideoIoRequesterApp(void* source) {
    const MediaQueryContext* q = Known(source);
    return q && q->app ? q->app->c_str() : nullptr;
}

void AppClientMediaService::CloseVideoIoComplete(IVideoIo* io) {
    LogWrite("AppClientMedia(%p)::CloseVideoIoComplete", static_cast<void*>(this));
    if (io != videoIo.get()) return;
    videoIo.reset();
    leastVideo = nullptr;
    Shutdown();
}

void AppClientMediaService::CloseAudioIoComplete(AudioIo* io) {
    LogWrite("AppClientMedia(%p)::CloseAudioIoComplete", static_cast<void*>(this));
    if (io != audioIo.get()) return;
    audioIo.reset();
    Shutdown();
}

void AppClientMediaService::RemoveSession(AppClientMediaSession* session) {
    LogWrite("AppClientMedia(%p)::RemoveSession %p", static_cast<void*>(this), static_cast<void*>(session));
    if (session->getList() == &sessions) sessions.remove(session);
    if (session->Kind() == MEDIA_KIND_APPSHARING && appSharingIo) {
        // What the session shared ends with it, whoever else stays: a share left behind would keep
        // the freed session as its owner and go to whichever session comes next at that address.
        appSharingIo->UnshareAllApplication(session);
        bool another = false;
        for (AppClientMediaSession* s = sessions.front(); s; s = s->goNext())
            another = another || s->Kind() == MEDIA_KIND_APPSHARING;
        if (!another) appSharingIo->UnsubscribeApplications();
    }
    if (stopping && !destroying) Stop();
}

// ---- query contexts -----------------------------------------------------------------------------

MediaQueryContext* AppClientMediaService::NewQuery(AppClientMediaSession* session, const char* src, const char* app) {
    queries.push_back(std::make_unique<MediaQueryContext>(MediaQueryContext{session, copy(src), copy(app)}));
    return queries.back().get();
}

void AppClientMediaService::ReleaseQuery(MediaQueryContext* query) {
    if (!query) return;
    query->inUse = false;
    query->session = nullptr;
    if (!query->unanswered) queries.remove_if([&](const auto& q) { return q.get() == query; });
}

MediaQueryContext* AppClientMediaService::Known(void* context) const {
    if (!context) return nullptr;
    for (const auto& q : queries)
        if (q.get() == context) return q.get();
    return nullptr;
}

void AppClientMediaService::Answered(void* context) {
    MediaQueryContext* q = Known(context);
    if (!q) return;
    if (q->unanswered) q->unanswered--;
    if (!q->inUse && !q->unanswered) queries.remove_if([&](const auto& r) { return r.get() == q; });
}

// ---- the fan-out ---------------------------------------------------------------------------------

void AppClientMediaService::SendDevice(IDeviceIo* manager, void* context, json_io& json, char* buffer,
                                       bool onlyItsSession) {
    MediaQueryContext* q = Known(context);
    if (context && !q) return; // another user's query
    AppClientMediaSession* only = onlyItsSession && q ? q->session : nullptr;
    if (onlyItsSession && q && !only) return; // the asking session has gone
    for (AppClientMediaSession* s = sessions.front(); s; s = s->goNext()) {
        if (s->DeviceIo() != manager || (only && s != only)) continue;
        s->Send(json, buffer);
    }
}

void AppClientMediaService::MediaIoDeviceAdded(IDeviceIo* manager, void* context, const char* id, uint32_t type,
                                               uint32_t capabilities, const char* deviceName, bool selected) {
    MediaQueryContext* q = Known(context);
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    char tmp[16];
    char* t = tmp;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "AddMediaDevice");
    if (q && q->src) json.add_string(root, "src", q->src->c_str());
    json.add_string(root, "device", id ? id : "");
    if (const char* n = device_type_name(type)) json.add_string(root, "type", n);
    json.add_unsigned(root, "capabilities", capabilities, t);
    json.add_string(root, "name", deviceName ? deviceName : "");
    if (selected) json.add_bool(root, "selected", true);
    SendDevice(manager, context, json, buffer.data(), true);
}

void AppClientMediaService::SendDeviceNotice(IDeviceIo* manager, void* context, const char* mt, const char* id) {
    MediaQueryContext* q = Known(context);
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", mt);
    if (q && q->src) json.add_string(root, "src", q->src->c_str());
    json.add_string(root, "device", id ? id : "");
    SendDevice(manager, context, json, buffer.data(), true);
}

void AppClientMediaService::MediaIoDeviceRemoved(IDeviceIo* manager, void* context, const char* id) {
    SendDeviceNotice(manager, context, "RemoveMediaDevice", id);
}

void AppClientMediaService::MediaIoDeviceFailed(IDeviceIo* manager, void* context, const char* id) {
    SendDeviceNotice(manager, context, "MediaDeviceFailed", id);
}

void AppClientMediaService::MediaIoQueryDevicesResult(IDeviceIo* manager, void* context) {
    MediaQueryContext* q = Known(context);
    if (context && !q) return;
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "QueryDevicesResult");
    if (q && q->src) json.add_string(root, "src", q->src->c_str());
    // every session of the manager hears the result
    SendDevice(manager, nullptr, json, buffer.data(), false);
    Answered(context);
}

void AppClientMediaService::MediaIoDeviceStarted(IDeviceIo* manager, const char* id, int) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "DeviceStarted");
    json.add_string(root, "device", id ? id : "");
    SendDevice(manager, nullptr, json, buffer.data(), false);
}

void AppClientMediaService::MediaIoDeviceStopped(IDeviceIo* manager, const char* id, int) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "DeviceStopped");
    json.add_string(root, "device", id ? id : "");
    SendDevice(manager, nullptr, json, buffer.data(), false);
}

void AppClientMediaService::SendApplication(bool update, uint32_t id, const char* appName, const char* description,
                                            const char* hwId, const char* icon, const char* thumbnail, bool desktop) {
    std::string nameText = appName ? appName : "", descText = description ? description : "";
    for (AppClientMediaSession* s = sessions.front(); s; s = s->goNext()) {
        if (s->Kind() != MEDIA_KIND_VIDEO && s->Kind() != MEDIA_KIND_APPSHARING) continue;
        // each session encrypts with its own key and fresh seeds
        char nameSeed[17] = {}, descSeed[17] = {};
        random_string(nameSeed, 16);
        random_string(descSeed, 16);
        std::vector<char> nameOut(2 * nameText.size() + 1), descOut(2 * descText.size() + 1);
        s->AppWebsocketEncrypt(nameSeed, nameText.c_str(), nameOut.data(), nameOut.size());
        s->AppWebsocketEncrypt(descSeed, descText.c_str(), descOut.data(), descOut.size());
        std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
        json_io json(buffer.data());
        char tmp[16];
        char* t = tmp;
        uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
        json.add_string(root, "mt", update ? "UpdateAppSharingApplication" : "AddAppSharingApplication");
        json.add_unsigned(root, "id", id, t);
        json.add_string(root, "nameSeed", nameSeed);
        json.add_string(root, "nameEncrypted", nameOut.data());
        json.add_string(root, "descSeed", descSeed);
        json.add_string(root, "descEncrypted", descOut.data());
        json.add_string(root, "hwId", hwId ? hwId : "");
        json.add_string(root, "icon", icon ? icon : "");
        json.add_string(root, "thumbnail", thumbnail ? thumbnail : "");
        if (!update) json.add_bool(root, "desktop", desktop);
        s->Send(json, buffer.data());
    }
}

void AppClientMediaService::AddAppSharingApplication(uint32_t id, const char* appName, const char* description,
                                                     const char* hwId, const char* icon, const char* thumbnail,
                                                     bool desktop) {
    SendApplication(false, id, appName, description, hwId, icon, thumbnail, desktop);
}

void AppClientMediaService::UpdateAppSharingApplication(uint32_t id, const char* appName, const char* description,
                                                        const char* hwId, const char* icon, const char* thumbnail) {
    SendApplication(true, id, appName, description, hwId, icon, thumbnail, false);
}

void AppClientMediaService::RemoveAppSharingApplication(uint32_t id) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    char tmp[16];
    char* t = tmp;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "RemoveAppSharingApplication");
    json.add_unsigned(root, "id", id, t);
    for (AppClientMediaSession* s = sessions.front(); s; s = s->goNext())
        if (s->Kind() == MEDIA_KIND_VIDEO || s->Kind() == MEDIA_KIND_APPSHARING) s->Send(json, buffer.data());
}

void AppClientMediaService::RequestAppSharingControl(uint32_t userId) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    char tmp[16];
    char* t = tmp;
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "RequestAppSharingControl");
    json.add_unsigned(root, "userId", userId, t);
    for (AppClientMediaSession* s = sessions.front(); s; s = s->goNext())
        if (s->Kind() == MEDIA_KIND_APPSHARING) s->Send(json, buffer.data());
}

void AppClientMediaService::MediaIoAppSharingContainerSend(const void* data, size_t length, uint32_t timestamp,
                                                           void* session, bool local, uint32_t kind) {
    for (AppClientMediaSession* s = sessions.front(); s; s = s->goNext()) {
        if (s != session || s->Kind() != kind || s->Local() == local || !s->Container()) continue;
        s->Container()->PutSample(static_cast<const uint8_t*>(data), length, timestamp);
    }
}

#include "client/app/launcher_api_handler.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "client/appplatform/api_message.h"
#include "client/core/debug.h"
#include "client/webserver/webserver_message.h"

namespace {

std::optional<std::string> optional_text(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// At most max bytes of text, never half a character; none stays none.
std::optional<std::string> cut_text(const char* text, size_t max) {
    if (!text) return std::nullopt;
    return std::string(text, launcher_utf8_prefix(text, max));
}

const char* text_or_none(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

std::string prepare_call(const char* text) {
    std::optional<std::string> cut = cut_text(text, LAUNCHER_PREPARE_TEXT_MAX);
    return ApiMessage("PrepareCall").Add("text", text_or_none(cut)).AddBool("adjust", true).Text();
}

} // namespace

// ---- LauncherApiHandlerService ------------------------------------------------------------------

LauncherApiHandlerService::LauncherApiHandlerService(IIoMux* iomux, ISocketProvider* localProvider,
                                                     AppServiceStartArgs* args, const Settings& settings)
    : AppService(iomux, localProvider, args), pluginProvider(settings.pluginProvider),
      tcpProvider(settings.tcpProvider), tlsProvider(settings.tlsProvider), dns(settings.dns),
      relayAddress(settings.relayAddress ? settings.relayAddress : ""),
      password(settings.password ? settings.password : ""), title(settings.title ? settings.title : ""),
      localPath(settings.localPath && *settings.localPath ? optional_text(settings.localPath) : std::nullopt) {}

LauncherApiHandlerService::~LauncherApiHandlerService() = default;

AppInstance* LauncherApiHandlerService::CreateInstance(AppStartInfo& info) {
    handler = new LauncherApiHandler(this, info);
    return handler;
}

// ---- LauncherApiHandler -------------------------------------------------------------------------

LauncherApiHandler::LauncherApiHandler(LauncherApiHandlerService* service, AppStartInfo& info)
    : AppInstance(service, &info, true),
      ApiWebsocketClient(service->iomux, service->localProvider, service->tcpProvider, service->tlsProvider,
                         service->dns, static_cast<AppInstance*>(this), service->relayAddress.c_str(),
                         service->password.c_str(), service->title.c_str(), text_or_none(service->localPath)),
      service(service) {
    if (service->pluginProvider && info.webserverPath && *info.webserverPath) {
        AppInstance::Log("Websocket: listen to %s", info.webserverPath);
        plugin.reset(service->pluginProvider->CreateWebserverPlugin(
            iomux, service->localProvider, this, info.webserver, info.webserverPath, static_cast<AppInstance*>(this)));
        plugin->WebsocketListen(nullptr);
    }
    new PhoneApiConsumer(this, "com.quorvalinde.phone", &phone);
    new ChatApiConsumer(this, "com.quorvalinde.chat", &chat);
    new EventsApiConsumer(this, "com.quorvalinde.events", &events);
    new ClientApiConsumer(this, "com.quorvalinde.client", &client);
    new CacheableApiConsumer(this, "com.quorvalinde.cacheable", &cacheable);
    new LauncherUserApiConsumer(this, "com.quorvalinde.notificationhandler", &notificationHandler);
    new LauncherApiProvider(this, &provider);
}

LauncherApiHandler::~LauncherApiHandler() {
    if (service->handler == this) service->handler = nullptr;
}

// ---- shutdown ----

void LauncherApiHandler::Stop() {
    if (shuttingDown) return;
    AppInstance::Log("LauncherApiHandler::Stop");
    shuttingDown = true;
    ForEachUser([this](ULauncherApi* u) { u->LauncherApiClosed(this); });
    if (service->handler == this) service->handler = nullptr;
    // the bus still owns them until their removal steps ran; from now on nothing is sent but events
    ForgetConsumers();
    ApiWebsocketClient::Close();
    std::vector<WebsocketConnection*> open;
    for (auto& c : connections)
        if (!c->Closing()) open.push_back(c.get());
    for (WebsocketConnection* c : open) c->Close();
    if (plugin) plugin->Close();
    shutdownStepsDone = true;
    CheckStopped();
}

void LauncherApiHandler::ForgetConsumers() {
    phone = chat = client = cacheable = notificationHandler = nullptr;
    provider = nullptr;
}

void LauncherApiHandler::ApiWebsocketClientCloseComplete() {
    ForgetConsumers();
    apiClientClosed = true;
    CheckStopped();
}

void LauncherApiHandler::CheckStopped() {
    if (!shutdownStepsDone || stopped || plugin || !connections.empty() || !apiClientClosed) return;
    stopped = true;
    service->AppStopped(this); // deletes this
}

void LauncherApiHandler::AppInstanceShutdownTimeout() {
    LogWrite("LauncherApiHandler::AppInstanceShutdownTimeout %d %d %d", plugin != nullptr, !connections.empty(),
             !shuttingDown);
}

// ---- the plug-in and its websockets ----

void LauncherApiHandler::WebserverPluginClose(IWebserverPlugin* closed, uint32_t, bool lastUser) {
    if (!lastUser) return;
    if (closed == plugin.get()) {
        plugin.reset();
    } else {
        delete closed;
    }
    CheckStopped();
}

void LauncherApiHandler::WebserverPluginWebsocketListenResult(IWebserverPlugin* p, const char*, const char*,
                                                              const char*) {
    if (shuttingDown) {
        p->Cancel(WSP_CANCEL_UNAVAILABLE);
        return;
    }
    connections.push_back(std::make_unique<WebsocketConnection>(this));
    p->WebsocketAccept(connections.back().get());
}

void LauncherApiHandler::ConnectionClosed(WebsocketConnection* connection) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->get() != connection) continue;
        connections.erase(it);
        break;
    }
    CheckStopped();
}

// ---- users ----

void LauncherApiHandler::AddUser(ULauncherApi* user) {
    users.push_back(user);
}

void LauncherApiHandler::RemoveUser(ULauncherApi* user) {
    users.erase(std::remove(users.begin(), users.end(), user), users.end());
}

// ---- messages to the web applications ----

void LauncherApiHandler::Send(LauncherConsumer* consumer, const char* to, const std::string& message) {
    if (!consumer) return;
    ILOG(static_cast<AppInstance*>(this), LOG_APP, "LauncherApiHandler(%08x)::Send %s %s", trace_id(this),
         consumer->ApiId().c_str(), message.c_str());
    consumer->SendRequest(to, nullptr, message.c_str());
}

void LauncherApiHandler::StartCall(const char* sip, const char* num, const char* dn, int video) {
    ApiMessage m("StartCall");
    m.Add("num", num).Add("sip", sip).AddBool("adjust", true).Add("dn", dn);
    if (video) m.AddBool("video", video == 1);
    Send(phone, nullptr, m.Text());
}

void LauncherApiHandler::PrepareCall(const char* text) {
    Send(phone, nullptr, prepare_call(text));
}

void LauncherApiHandler::StartChat(const char* sip) {
    Send(chat, nullptr, ApiMessage("StartChat").Add("sip", sip).Text());
}

void LauncherApiHandler::AddEvent(uint32_t code, int severity, uint64_t date, const char* text, const char* details,
                                  const char* host) {
    char codeText[16], dateText[24];
    std::snprintf(codeText, sizeof(codeText), "0x%" PRIx32, code);
    std::snprintf(dateText, sizeof(dateText), "%" PRIu64, date);
    ApiMessage m("AddEvent");
    m.Add("type", "error").AddNumber("severity", severity).Add("code", codeText).Add("date", dateText);
    m.Add("host", host).Add("source", "tabulo").Add("text", text).Add("xsl", "fault_apps.xsl").Add("details", details);
    Send(events, nullptr, m.Text());
}

void LauncherApiHandler::CallControl(const char*, int kind, const char* text) {
    if (kind == 0)
        Send(phone, nullptr, prepare_call(text));
    else if (kind == 1)
        Send(phone, nullptr, ApiMessage("ConnectCall").Text());
    else if (kind == 2)
        Send(phone, nullptr, ApiMessage("DisconnectCall").Text());
}

void LauncherApiHandler::LocalNotificationClicked(const char* key, int action, const char* replyText) {
    if (!key) return;
    const char* lineFeed = std::strchr(key, '\n');
    if (!lineFeed) return;
    const char* start = key[0] == ' ' ? key + 1 : key;
    std::string to(start, static_cast<size_t>(lineFeed > start ? lineFeed - start : 0));
    const char* ref = lineFeed[1] == ' ' ? lineFeed + 2 : nullptr;
    ApiMessage m("LocalNotificationClicked");
    m.Add("ref", ref);
    if (action == 1) {
        m.Add("action", "accept");
    } else if (action == 2) {
        m.Add("action", "reject");
    } else if (action == 3) {
        std::optional<std::string> reply = cut_text(replyText, LAUNCHER_REPLY_TEXT_MAX);
        m.Add("replyText", text_or_none(reply)).Add("action", "reply");
    }
    Send(notificationHandler, to.c_str(), m.Text());
}

void LauncherApiHandler::Wake() {
    Send(client, nullptr, ApiMessage("Wake").Add("type", "phone").AddBool("outgoing", false).Text());
}

void LauncherApiHandler::ShowHome() {
    Send(client, nullptr, ApiMessage("ShowApp").Add("app", "@home").Text());
}

void LauncherApiHandler::Lock() {
    Send(client, nullptr, ApiMessage("Lock").Text());
}

void LauncherApiHandler::ShowApp(const char* app) {
    Send(client, nullptr, ApiMessage("ShowApp").Add("app", app).Text());
}

void LauncherApiHandler::CheckPinResult(const char* clientName, const char* consumer, const char* src, bool ok) {
    if (!provider) return;
    provider->SendResult(clientName, consumer, src, ApiMessage("CheckPinResult").AddBool("ok", ok).Text().c_str());
}

// ---- the launcher model ----

void LauncherApiHandler::SetText(LauncherModel::Text which, const char* text) {
    ChangeModel([&](LauncherModel& m) { m.texts[which] = optional_text(text); });
}

void LauncherApiHandler::SetPushToken(const char* token) {
    ChangeModel([&](LauncherModel& m) { m.pushToken = optional_text(token); });
}

void LauncherApiHandler::SetClose(bool close) {
    ChangeModel([&](LauncherModel& m) { m.close = close; });
}

void LauncherApiHandler::SetDocking(bool present, bool docked) {
    ChangeModel([&](LauncherModel& m) { m.dockingPresent = present, m.docked = docked; });
}

void LauncherApiHandler::SetDetach(bool detach) {
    ChangeModel([&](LauncherModel& m) { m.detach = detach; });
}

void LauncherApiHandler::SetGsmState(bool present, int state) {
    ChangeModel([&](LauncherModel& m) { m.gsmPresent = present, m.gsmState = state; });
}

void LauncherApiHandler::SetConfigApp(const char* text) {
    SetText(LauncherModel::CONFIG_APP, text);
}

void LauncherApiHandler::SetStatusHeader(const char* text) {
    SetText(LauncherModel::STATUS_HEADER, text);
}

void LauncherApiHandler::SetRingerService(const char* text) {
    SetText(LauncherModel::RINGER_SERVICE, text);
}

void LauncherApiHandler::SetAudioService(const char* text) {
    SetText(LauncherModel::AUDIO_SERVICE, text);
}

void LauncherApiHandler::SetVideoService(const char* text) {
    SetText(LauncherModel::VIDEO_SERVICE, text);
}

void LauncherApiHandler::SetAppSharingService(const char* text) {
    SetText(LauncherModel::APP_SHARING_SERVICE, text);
}

void LauncherApiHandler::SetRemoteControlService(const char* text) {
    SetText(LauncherModel::REMOTE_CONTROL_SERVICE, text);
}

void LauncherApiHandler::SetSignalingService(const char* text) {
    SetText(LauncherModel::SIGNALING_SERVICE, text);
}

void LauncherApiHandler::SetServicePwd(const char* text) {
    SetText(LauncherModel::SERVICE_PWD, text);
}

void LauncherApiHandler::SetAutoOffline(bool present, bool offline) {
    ChangeModel([&](LauncherModel& m) { m.autoOfflinePresent = present, m.offline = offline; });
}

void LauncherApiHandler::SetAutostart(bool present, bool autostart) {
    ChangeModel([&](LauncherModel& m) { m.autostartPresent = present, m.autostart = autostart; });
}

void LauncherApiHandler::SetExpectTouches(bool present, bool touches) {
    ChangeModel([&](LauncherModel& m) { m.expectTouchesPresent = present, m.touches = touches; });
}

void LauncherApiHandler::SetShownLocked(bool present, bool locked) {
    ChangeModel([&](LauncherModel& m) { m.shownLockedPresent = present, m.shownLocked = locked; });
}

void LauncherApiHandler::SetProximity(bool present, bool nearby) {
    ChangeModel([&](LauncherModel& m) { m.proximityPresent = present, m.nearby = nearby; });
}

void LauncherApiHandler::SetNoPushAutostart(bool on) {
    ChangeModel([&](LauncherModel& m) { m.noPushAutostart = on; });
}

void LauncherApiHandler::SetRunningClientServer(bool on) {
    ChangeModel([&](LauncherModel& m) { m.runningClientServer = on; });
}

void LauncherApiHandler::SetBusylightHttpPort(unsigned port) {
    ChangeModel([&](LauncherModel& m) { m.busylightHttpPort = port; });
}

void LauncherApiHandler::SetLock(bool lock) {
    ChangeModel([&](LauncherModel& m) { m.lock = lock; });
}

void LauncherApiHandler::SetLockPin(unsigned pin) {
    ChangeModel([&](LauncherModel& m) { m.lockPin = pin; });
}

void LauncherApiHandler::SetLockClock(const char* clock) {
    ChangeModel([&](LauncherModel& m) { m.lockClock = optional_text(clock); });
}

void LauncherApiHandler::SetLockTime(unsigned time) {
    ChangeModel([&](LauncherModel& m) { m.lockTime = time; });
}

void LauncherApiHandler::SetEmergency(const char* text) {
    ChangeModel([&](LauncherModel& m) { m.emergency = optional_text(text); });
}

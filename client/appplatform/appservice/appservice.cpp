#include "client/appplatform/appservice/appservice.h"

#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

#include "client/core/json.h"
#include "client/core/version.h"

namespace {

std::string text(const char* s) {
    return s ? s : "";
}

// Settings kept as none when empty.
std::optional<std::string> optional_text(const char* s) {
    if (!s || !*s) return std::nullopt;
    return std::string(s);
}

} // namespace

// ---- AppInstance ------------------------------------------------------------------------------------

AppInstance::AppInstance(AppService* service, AppStartInfo* info, bool announce) : service(service) {
    if (!info->appName) RAISE_ASSERT("AppInstance::AppInstance appName must be set");
    if (!info->appDomain) RAISE_ASSERT("AppInstance::AppInstance appDomain must be set");
    appName = info->appName;
    appDomain = info->appDomain;
    appPassword = text(info->appPassword);
    webserver = text(info->webserver);
    webserverPath = text(info->webserverPath);
    dbHost = text(info->dbHost);
    dbName = text(info->dbName);
    dbUser = text(info->dbUser);
    dbPassword = text(info->dbPassword);
    key = appName + "@" + appDomain;
    logFlags = info->logFlags;
    if (announce) SendStatusUpdate(true);
}

AppInstance::~AppInstance() {
    SendStatusUpdate(false);
}

int AppInstance::compare(const void* k) const {
    return std::strcmp(static_cast<const char*>(k), key.c_str());
}

int AppInstance::compare(const btree* node) const {
    return std::strcmp(static_cast<const AppInstance*>(node)->key.c_str(), key.c_str());
}

void AppInstance::Log(const char* format, ...) const {
    if (!LogOn(LOG_APP) || !debug) return;
    va_list args;
    va_start(args, format);
    debug->vprintf(appName.c_str(), appDomain.c_str(), format, args, false);
    va_end(args);
}

void AppInstance::SendStatusUpdate(bool status) {
    AppServiceSocket& socket = service->Socket();
    if (!socket.Connected()) return;
    if (status) {
        // the first announcement goes out once
        if (statusSent) return;
        statusSent = true;
    }
    std::vector<AppInstancePlugin> plugins;
    service->AppInstancePlugins(plugins);
    // the controls are below the instance's path, written without its leading "/"
    const char* path = webserverPath.c_str();
    if (*path == '/') path++;
    std::vector<std::string> texts;
    texts.reserve(plugins.size() * 3);
    auto below = [&](const std::string& entry) -> const char* {
        texts.push_back(std::string(path) + "/" + entry);
        return texts.back().c_str();
    };

    constexpr size_t SIZE = 65536;
    std::unique_ptr<char[]> buffer(new char[SIZE]);
    auto json = std::make_unique<json_io>(buffer.get());
    uint16_t root = json->add_object(JSON_ID_NONE, nullptr);
    json->add_string(root, "mt", "AppStatusUpdate");
    json->add_string(root, "appName", appName.c_str());
    json->add_string(root, "appDomain", appDomain.c_str());
    json->add_bool(root, "status", status);
    uint16_t controls = json->add_array(root, "controls");
    for (const AppInstancePlugin& p : plugins) {
        uint16_t c = json->add_object(controls, nullptr);
        json->add_string(c, "uri", below(p.uri));
        json->add_string(c, "png", below(p.png));
        json->add_string(c, "lang", below(p.lang));
        json->add_string(c, "api", p.api.c_str());
        json->add_bool(c, "wildcard", p.wildcard);
    }
    size_t n = json->encode(SIZE);
    if (n) socket.Send(buffer.get(), n);
}

// ---- AppService -------------------------------------------------------------------------------------

AppService::AppService(IIoMux* iomux, ISocketProvider* localProvider, AppServiceStartArgs* args)
    : iomux(iomux), localProvider(localProvider), socket(iomux, localProvider, this, nullptr),
      serviceId(text(args->serviceId)), dns(optional_text(args->dns)), tz(optional_text(args->tz)),
      timeZone(optional_text(args->timeZone)), httpPort(args->httpPort), httpsPort(args->httpsPort),
      tlsProfile(args->tlsProfile) {
    logFlags = args->logFlags;
    socket.logFlags = logFlags;
    if (debug) {
        if (args->disableHexdumps) debug->SetHexdumps(false);
        if (args->logSize > 0)
            debug->SetLogSize(args->logSize > std::numeric_limits<unsigned>::max()
                                  ? std::numeric_limits<unsigned>::max()
                                  : static_cast<unsigned>(args->logSize));
    }
    if (args->managerPath) socket.Connect(args->managerPath, args->serviceId);
    ILOG(this, LOG_APP, "AppService::AppService %s%s", CLIENT_BUILD,
         args->segfaulted ? " (restart after a crash)" : "");
}

AppService::~AppService() {
    if (instances) RAISE_ASSERT("AppService::~AppService appInstances not NULL");
}

void AppService::AppServiceShutdown() {
    ILOG(this, LOG_APP, "AppService::Shutdown");
    shutdownRequested = true;
    CheckShutdown();
}

void AppService::CheckShutdown() {
    if (!stoppingAll) {
        stoppingAll = true;
        ForEachInstance([](AppInstance* instance) { instance->Stop(); });
    }
    if (!instances) socket.TryClose();
}

void AppService::AppServiceShutdownTimeout() {
    LogWrite("AppService::ShutdownTimeout %s %p", serviceId.c_str(), static_cast<void*>(this));
    ForEachInstance([](AppInstance* instance) { instance->AppInstanceShutdownTimeout(); });
}

void AppService::AppStart(AppStartInfo& info) {
    ILOG(this, LOG_APP, "AppService::AppStart %s@%s", info.appName ? info.appName : "",
         info.appDomain ? info.appDomain : "");
    if (FindInstance(info.appName, info.appDomain)) {
        // a second start of a running app is dropped before it exists: its announcement and
        // withdrawal would tell the manager that the running one stopped
        LogWrite("AppService::AppStart %s@%s already running", info.appName, info.appDomain);
        return;
    }
    AppInstance* instance = CreateInstance(info);
    if (!instance) return;
    instances = btree_put(instances, instance);
    instance->ServerCertificateUpdate(Certificate(), certificate ? certificate->size() : 0);
}

void AppService::AppStopped(AppInstance* instance) {
    ILOG(this, LOG_APP, "AppService::AppStopped %s@%s", instance->GetAppName(), instance->GetAppDomain());
    if (btree_find(instances, instance->Key().c_str()) == instance) instances = btree_get(instances, instance);
    delete instance;
    if (shutdownRequested) CheckShutdown();
}

AppInstance* AppService::FindInstance(const char* appName, const char* appDomain) const {
    if (!appName || !appDomain) return nullptr;
    std::string key = std::string(appName) + "@" + appDomain;
    return static_cast<AppInstance*>(btree_find(instances, key.c_str()));
}

void AppService::AppStop(const char* appName, const char* appDomain) {
    AppInstance* instance = FindInstance(appName, appDomain);
    if (!instance) return;
    ILOG(this, LOG_APP, "AppService::AppStop %s@%s", appName, appDomain);
    instance->Stop();
}

void AppService::AppSetLogFlags(const char* appName, const char* appDomain, uint64_t flags) {
    if (appName && appDomain) {
        if (AppInstance* instance = FindInstance(appName, appDomain)) instance->logFlags = flags;
        return;
    }
    logFlags = flags;
}

void AppService::SetLogFlags(uint64_t flags) {
    logFlags = flags;
    ForEachInstance([flags](AppInstance* instance) { instance->logFlags = flags; });
}

void AppService::SetCertificate(const char* cert) {
    certificate = optional_text(cert);
    const char* c = Certificate();
    size_t length = certificate ? certificate->size() : 0;
    ForEachInstance([c, length](AppInstance* instance) { instance->ServerCertificateUpdate(c, length); });
}

void AppService::AppPlatformDns(const char* d) {
    dns = optional_text(d);
}

void AppService::AppPlatformTz(const char* t) {
    tz = optional_text(t);
}

void AppService::TimeZone(const char* t) {
    timeZone = optional_text(t);
    const char* z = TimeZoneText();
    ForEachInstance([z](AppInstance* instance) { instance->TimeZoneUpdate(z); });
}

void AppService::SetAppPassword(const char* appName, const char* appDomain, const char* password) {
    AppInstance* instance = FindInstance(appName, appDomain);
    if (!instance) return;
    instance->SetAppPassword(password);
    instance->AppPasswordUpdate(password);
}

void AppService::AppDomain(const char* appName, const char* appDomain, const char* domain, const char* pwd) {
    if (AppInstance* instance = FindInstance(appName, appDomain)) instance->AppDomainUpdate(domain, pwd);
}

void AppService::UpdateTlsProfile(int profile) {
    tlsProfile = profile;
    ForEachInstance([profile](AppInstance* instance) { instance->TlsProfileUpdate(profile); });
}

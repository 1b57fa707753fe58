// What the launcher API makes of what the web side sends it: the input, read as one JSON document,
// is handed to the launcher provider as a web application's request, to the client and cacheable
// consumers as their entry of an API update, and to a plain websocket connection of the launcher's
// path as a text message. A native user reads every text it is given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "client/app/launcher_api_handler.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "fuzz/fuzz_input.h"

namespace {

size_t touch(const char* text) {
    return text ? std::strlen(text) : 0;
}

// Reads what it is given, as a native user would.
class Reader : public ULauncherApi {
public:
    void LauncherApiFocus(const char* app, const char* title) override { n += touch(app) + touch(title); }
    void LauncherApiPosition(const char* object, int, int, int, int, int, int) override { n += touch(object); }
    void LauncherApiAppWindowOpened(const char* app, const char* title) override { n += touch(app) + touch(title); }
    void LauncherApiResize(const char* title, int, int) override { n += touch(title); }
    void LauncherApiMaximizeWindow(const char* title, bool) override { n += touch(title); }
    void LauncherApiDialGsm(const char* number) override { n += touch(number); }
    void LauncherApiShowIfLocked(const char* key, bool) override { n += touch(key); }
    void LauncherApiAddNotification(const char* key, int, const char* title, const char* text, const char* smallIcon,
                                    const char* largeIcon, const char* sound, const char* button, const char* accept,
                                    const char* reject, const char* reply, const char* link, void*) override {
        n += touch(key) + touch(title) + touch(text) + touch(smallIcon) + touch(largeIcon) + touch(sound) +
             touch(button) + touch(accept) + touch(reject) + touch(reply) + touch(link);
    }
    void LauncherApiRemoveNotification(const char* key) override { n += touch(key); }
    void LauncherApiSetBadgeCount(const char* key, int, const char* text) override { n += touch(key) + touch(text); }
    void LauncherApiCacheable(const char* address, const char* file) override { n += touch(address) + touch(file); }
    void LauncherApiSetPushPassword(const char* password) override { n += touch(password); }
    void LauncherApiSetLangId(const char* language) override { n += touch(language); }
    void LauncherApiSetAdminSettings(json_io& json, uint16_t settings, const char*) override {
        n += touch(json.get_string(settings, "x"));
    }
    void LauncherApiSetUser(const char* sip) override { n += touch(sip); }
    void LauncherApiClientUrl(const char* address) override { n += touch(address); }
    void LauncherApiCheckPin(const char* client, const char* consumer, const char* src, json_io& json,
                             uint16_t msg) override {
        n += touch(client) + touch(consumer) + touch(src) + touch(json.get_string(msg, "pin"));
    }
    void LauncherApiConnInfo(bool, bool, const char* current, const char* primary, const char* secondary,
                             bool) override {
        n += touch(current) + touch(primary) + touch(secondary);
    }
    size_t n = 0;
};

struct Launcher {
    Launcher() : iomux(IIoMux::Create(0)) {
        Debug::GetInstance()->SetLogging(false);      // unknown requests are logged
        LauncherApiHandlerService::Settings settings; // nowhere to connect: the bus stays down
        service = std::make_unique<LauncherApiHandlerService>(iomux.get(), nullptr, &args, settings);
        AppStartInfo info;
        info.appName = "launcherapi";
        info.appDomain = "";
        service->AppStart(info);
        handler = service->Handler();
        handler->AddUser(&reader);
    }
    std::unique_ptr<IIoMux> iomux;
    AppServiceStartArgs args;
    std::unique_ptr<LauncherApiHandlerService> service;
    LauncherApiHandler* handler;
    Reader reader;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Launcher* launcher = new Launcher; // lives as long as the process
    LauncherApiHandler* handler = launcher->handler;

    FuzzText text(data, size);
    auto json = std::make_unique<json_io>(text.get());
    if (json->read() && json->item_count() && json->item(0).type == JSON_TYPE_OBJECT) {
        handler->Provider()->ApiProviderRecv("@client-1", "app", "s", *json, 0);
        handler->ClientConsumer()->ApiConsumerUpdate(*json, 0);
        handler->CacheableConsumer()->ApiConsumerUpdate(*json, 0);
        // forget the applications it named, so the list stays small over a run
        handler->Provider()->ApiProviderConsumerClosed(nullptr, nullptr);
    }

    WebsocketConnection connection(handler);
    void* buffer = size ? connection.WebsocketRecvBuffer(size) : nullptr;
    if (buffer) std::memcpy(buffer, data, size);
    connection.WebsocketRecvResult(nullptr, buffer, size, true, false);
    return 0;
}

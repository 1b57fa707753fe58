// What the web applications send to the external apps and the local contacts: the first line is
// the external-app list as the client main object renders it, the rest a request to all three
// providers; then a platform answer comes back under a key made of the input. Each input runs on a
// loop of its own, closed in its steps before the next.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/app/contacts_api_provider.h"
#include "client/app/external_apps.h"
#include "client/app/external_apps_api_provider.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "fuzz/fuzz_input.h"

namespace {

class Log : public IInstanceLog {
public:
    Log() { logFlags = LOG_BROWSER; }
    const char* GetAppName() const override { return "extapps_fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

class Owner : public UExternalApps {
public:
    explicit Owner(IIoMux* mux) : mux(mux) {}
    void ExternalAppsApiClientCloseComplete(IExternalApps*) override {
        apps.reset();
        mux->Shutdown();
    }
    IIoMux* mux;
    std::unique_ptr<ExternalApps> apps;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        Debug::GetInstance()->SetLogging(false);
        return true;
    }();
    (void)quiet;
    static Log log;
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    Owner owner(iomux.get());
    // no relay socket: nothing connects, answers wait in the backlog until the close drops them
    owner.apps = std::make_unique<ExternalApps>(iomux.get(), nullptr, &log, &owner, nullptr, "pw", nullptr);
    contacts_start(owner.apps.get(), nullptr);

    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    owner.apps->UpdateExternalApps(input.substr(0, nl == std::string::npos ? 0 : nl).c_str());
    FuzzText text(data + (nl == std::string::npos ? 0 : nl + 1), nl == std::string::npos ? size : size - nl - 1);
    auto json = std::make_unique<json_io>(text.get());
    if (json->read() && json->item_count() && json->item(0).type == JSON_TYPE_OBJECT) {
        owner.apps->Provider()->ApiProviderRecv("@web-1", "c", "s", *json, 0);
        owner.apps->Provider()->ApiProviderRecv(nullptr, nullptr, nullptr, *json, 0);
        ContactsSearchApiProvider::Instance()->ApiProviderRecv("@web-1", "c", nullptr, *json, 0);
        ContactsLookupApiProvider::Instance()->ApiProviderRecv(nullptr, "c", "s", *json, 0);
    }
    const std::string key = input.substr(0, 64);
    contacts_search_result(key.c_str(), R"({"mt":"SearchResult"})");
    contacts_lookup_result(key.c_str(), R"({"mt":"LookupResult"})");

    owner.apps->TryClose();
    iomux->Run();
    return 0;
}

// The client configuration as it comes from disk or from the PBX's administrator settings: any text
// is read into the items in user mode and then in administrator mode, and its external apps into
// their records. What the items write must read back: a second reading of the written text writes
// the same text again; the external apps rendered from the records read back as the same records.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/app/browser.h"
#include "client/app/clientconfig.h"
#include "fuzz/fuzz_input.h"

namespace {

class Quiet : public UClientConfigItems, public ClientConfigUser {
public:
    void ClientConfigItemRegistered(IClientConfigItem*) override {}
    void ClientConfigItemChanged(IClientConfigItem*) override {}
};

std::string write(ClientConfigItems& items) {
    return json_render(
        [&](json_io& json, uint16_t root, json_scratch& tmp) { items.registry.Write(json, root, tmp, true); },
        items.registry.ScratchSize());
}

std::string reread(const std::string& text) {
    Quiet user;
    ClientConfigItems items(&user, &user, nullptr);
    std::string copy = text;
    auto json = std::make_unique<json_io>(copy.data());
    if (!json->read() || json->item_count() == 0) std::abort(); // our own text must parse
    items.registry.Read(*json, 0, false);
    return write(items);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    auto json = std::make_unique<json_io>(text.get());
    if (!json->read() || json->item_count() == 0 || json->item(0).type != JSON_TYPE_OBJECT) return 0;
    Quiet user;
    ClientConfigItems items(&user, &user, nullptr);
    items.registry.Read(*json, 0, false);
    items.registry.Read(*json, 0, true);
    items.registry.ReadItem(&items.autoOffline, *json, 0, false);
    items.registry.ReadItem(&items.localStorage, *json, 0, true);
    std::vector<ExternalApp> apps = read_external_apps(*json, 0);
    std::string list = render_external_apps(apps);
    if (!list.empty()) {
        auto again = std::make_unique<json_io>(list.data());
        if (!again->read() || read_external_apps(*again, 0) != apps) std::abort();
    }
    std::string once = write(items);
    if (once.empty()) return 0; // too many entries for one document: nothing is written
    std::string twice = reread(once);
    if (reread(twice) != twice) std::abort();
    return 0;
}

// What the signaling app reads of the API bus's updates: the phone API's apps (each with "info"
// and a "type") and the avatar API's "usersapis". The input is one "ApiUpdate" text; every member
// of its "apis" goes through both readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/core/json.h"
#include "client/signaling/signaling_app_phone_apps.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzText input(data, size);
    json_io json(input.get());
    if (!json.read() || !json.item_count()) return 0;
    uint16_t apis = json.get_object(0, "apis");
    if (apis == JSON_ID_NONE) return 0;
    size_t n = 0;
    for (uint16_t api = json.first_child(apis, JSON_TYPE_ANY); api != JSON_ID_NONE;
         api = json.next_child(apis, JSON_TYPE_ANY, api)) {
        signaling_read_phone_apps(json, api, [&](const char* hw, const char* type, const char* title, const char* url) {
            SignalingAppPhoneApps entry(hw, type, title, url);
            n += entry.Same(hw, type, title, url) + (entry.hw ? entry.hw->size() : 0);
        });
        SignalingAvatarUpdate avatar = signaling_read_avatar_update(json, api);
        n += avatar.present + avatar.info + (avatar.url ? avatar.url->size() : 0) +
             (avatar.token ? avatar.token->size() : 0);
    }
    return n == size_t(-1);
}

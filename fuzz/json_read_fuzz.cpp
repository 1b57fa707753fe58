// Reads any bytes as JSON and walks whatever was read with every lookup.
#include <cstdlib>
#include <memory>

#include "client/core/json.h"
#include "fuzz/fuzz_input.h"

// Parses the input and, if it is accepted, checks the structure of the item table before using
// each item as a starting point for lookups. Values are looked up by name under their parent,
// containers are walked with every iterator, and a broken link between items aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    auto json = std::make_unique<json_io>(text.get());
    if (!json->read()) return 0;
    const uint16_t n = json->item_count();
    if (n > JSON_MAX_ITEMS) std::abort();
    for (uint16_t i = 0; i < n; i++) {
        const json_item& it = json->item(i);
        // A parent precedes its children, so following parents always leads to a lower index and
        // ends.
        if (it.parent != JSON_ID_NONE && it.parent >= i) std::abort();
        // The counted items must fit behind the container: with 5 items, the one at index 2 may
        // count at most 2.
        if (it.type != JSON_TYPE_VALUE && i + it.count >= n) std::abort();
        if (it.name) (void)std::strlen(it.name);
        if (it.value) (void)std::strlen(it.value);
        if (it.type == JSON_TYPE_VALUE && i < 256) { // name lookups scan the siblings: keep it linear
            // A value without a name is looked up as "x", so the search also runs where it may
            // find nothing.
            const char* name = it.name ? it.name : "x";
            bool found = false;
            json->get_value(it.parent, (it.flags & JSON_FLAG_STRING) != 0, name, &found);
            json->get_int(it.parent, name, &found);
            json->get_ulong64(it.parent, name, &found);
            json->get_bool(it.parent, name, &found);
        }
        if (it.type == JSON_TYPE_VALUE) continue;
        json->get_object(i, "a");
        json->get_array(i, nullptr);
        // These loops end only when the iterator reports JSON_ID_NONE, so one that stops advancing
        // shows up as a hang.
        uint16_t cursor = 0;
        while (cursor != JSON_ID_NONE) json->get_next_value(i, true, cursor);
        cursor = 0;
        while (json->get_next_object(i, cursor) != JSON_ID_NONE) {
        }
        for (uint16_t c = json->get_next_item(i, 0); c != JSON_ID_NONE; c = json->get_next_item(i, c)) {
        }
        for (uint16_t c = json->first_child(i, JSON_TYPE_ANY); c != JSON_ID_NONE;
             c = json->next_child(i, JSON_TYPE_ANY, c)) {
            if (json->item(c).parent != i) std::abort();
        }
    }
    // indices that are not items must find nothing
    if (json->first_child(n, JSON_TYPE_ANY) != JSON_ID_NONE) std::abort();
    if (json->get_string(0xFFFE, "a") != nullptr) std::abort();
    return 0;
}

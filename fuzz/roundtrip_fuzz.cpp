// Whatever reads must encode within a bound derived from the input, read again, and (for JSON)
// encode to the same text a second time.
#include <cstdlib>
#include <memory>
#include <string>

#include "client/core/json.h"
#include "client/core/xml.h"
#include "fuzz/fuzz_input.h"

namespace {

void json_round(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    auto json = std::make_unique<json_io>(text.get());
    if (!json->read() || !json->item_count()) return;
    // an escape takes at most 6 bytes per byte read
    const size_t capacity = 6 * size + 8;
    std::unique_ptr<char[]> first(new char[capacity]);
    char* p = first.get();
    if (!json->write(0, p, first.get() + capacity)) std::abort();
    const std::string once(first.get(), p);

    // a capacity one short must be refused
    char* q = first.get();
    if (json->write(0, q, first.get() + once.size())) std::abort();

    auto again = std::make_unique<json_io>(first.get());
    std::memcpy(first.get(), once.c_str(), once.size() + 1);
    if (!again->read()) std::abort();
    if (again->item_count() != json->item_count()) std::abort();
    std::unique_ptr<char[]> second(new char[capacity]);
    p = second.get();
    if (!again->write(0, p, second.get() + capacity)) std::abort();
    if (once != std::string(second.get(), p)) std::abort();
}

void xml_round(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    auto xml = std::make_unique<xml_io>(text.get());
    if (!xml->read()) return;
    // an empty element name, or one ending in '/', cannot be written back as it was read
    bool odd_name = false;
    for (uint16_t i = 0; i < xml->item_count(); i++) {
        const xml_item& it = xml->item(i);
        if (it.type != XML_TYPE_TAG) continue;
        const size_t n = std::strlen(it.value);
        if (!n || it.value[n - 1] == '/') odd_name = true;
    }
    // an entity takes at most 6 bytes per byte read
    const size_t capacity = 6 * size + 8;
    std::unique_ptr<char[]> first(new char[capacity]);
    char* p = first.get();
    if (!xml->write(0, p, first.get() + capacity)) std::abort();
    const std::string once(first.get(), p);
    auto again = std::make_unique<xml_io>(first.get());
    const bool ok = again->read();
    if (odd_name) return;
    if (!ok) std::abort(); // (texts split by comments come back joined: compare the texts, not the items)
    std::unique_ptr<char[]> second(new char[capacity]);
    p = second.get();
    if (!again->write(0, p, second.get() + capacity)) std::abort();
    if (once != std::string(second.get(), p)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json_round(data, size);
    xml_round(data, size);
    return 0;
}

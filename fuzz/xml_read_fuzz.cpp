// Reads any bytes as XML, with and without reference resolution, and walks what was read.
#include <cstdlib>
#include <memory>

#include "client/core/debug.h"
#include "client/core/xml.h"
#include "fuzz/fuzz_input.h"

namespace {

void walk(const xml_io& xml) {
    const uint16_t n = xml.item_count();
    if (n > XML_MAX_ITEMS) std::abort();
    for (uint16_t i = 0; i < n; i++) {
        const xml_item& it = xml.item(i);
        if (it.parent != XML_ID_NONE && it.parent >= i) std::abort();
        if (it.type == XML_TYPE_REF) continue;
        if (it.value) (void)std::strlen(it.value);
        if (it.type != XML_TYPE_TAG) continue;
        for (uint16_t c = xml.get_first(XML_TYPE_ANY, i); c != XML_ID_NONE; c = xml.get_next(XML_TYPE_ANY, i, c)) {
        }
        xml.get_tag(i, "a", "");
        xml.get_tag(i, "a", "s");
        xml.get_tag(i, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false); // HTML mode traces every void element
    for (bool resolve : {false, true}) {
        FuzzText text(data, size);
        auto xml = std::make_unique<xml_io>(text.get(), false, resolve);
        uint16_t consumed = 0;
        xml->read(resolve, &consumed);
        if (consumed > size) std::abort();
        // further top-level nodes append, as long as the table takes them
        for (int i = 0; i < 4 && !xml->error() && *xml->cursor_position(); i++) xml->read(resolve);
        walk(*xml);
    }
    FuzzText text(data, size);
    const uint16_t length = uint16_t(size < 0xFFFF ? size : 0xFFFF);
    const uint16_t n = xml_io::decode_entities(text.get(), text.get(), length);
    if (n > length) std::abort();
    return 0;
}

// Decodes any bytes as a plug-in item block in every protocol version, reads every decoded value
// as its users do, and masks the block as the traces do.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/debug.h"
#include "client/webserver/webserver_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false);
    // a heap block of exactly the input, so that a read past it is seen
    std::vector<uint8_t> body(data, data + size);
    for (uint16_t version = 0; version <= 2; version++) {
        ExtendedHeader h(nullptr, version);
        if (!h.Decode(1, body.data(), body.size())) continue;
        const ExtendedHeader::Text* texts[] = {&h.requestPath,  &h.registeredPathForRequest, &h.etag,
                                               &h.host,         &h.pathToRegister,           &h.authUser,
                                               &h.authPassword, &h.certificateHost,          &h.certificatePassword,
                                               &h.redirectPath, &h.statusDescription,        &h.remoteAddress};
        for (const ExtendedHeader::Text* t : texts)
            if (t->text && std::strlen(t->text) > t->length) std::abort();
        if (h.headerFields && h.headerFields[h.headerFieldsLength - 1] != 0) std::abort();
        uint32_t type;
        uint64_t first, last;
        for (uint32_t i = 0; i < h.rangeCount; i++)
            if (!h.GetRange(i, &type, &first, &last)) std::abort();
    }
    for (uint32_t type = 0; type <= 34; type++) {
        std::vector<uint8_t> copy(body);
        ws_mask_body(type, type == 28 ? 0 : 1, copy.data(), copy.size());
    }
    return 0;
}

#include "client/webserver/webserver_plugin_wire.h"

#include <cstring>

#include "client/service/httplib.h"
#include "client/webserver/webserver_message.h"

namespace {

// Small blocks are encoded on the stack.
constexpr size_t SMALL_BLOCK = 512;

std::vector<uint8_t> encoded(ExtendedHeader& header, uint32_t connectionId) {
    uint8_t small[SMALL_BLOCK];
    header.Encode(connectionId, header.Total() + 4 <= sizeof(small) ? small : nullptr);
    const uint8_t* block = header.Encoded();
    return block ? std::vector<uint8_t>(block, block + header.EncodedSize()) : std::vector<uint8_t>();
}

} // namespace

bool DecodeRequestItems(IInstanceLog* log, uint16_t version, uint32_t connectionId, const void* body, size_t size,
                        WebserverRequestItems* items) {
    *items = WebserverRequestItems();
    ExtendedHeader header(log, version);
    if (!header.Decode(connectionId, static_cast<const uint8_t*>(body), size)) return false;
    // The texts stay in the body, which outlives the header.
    items->requestPath = header.requestPath.text;
    items->registeredPath = header.registeredPathForRequest.text;
    items->etag = header.etag.text;
    items->host = header.host.text;
    items->authUser = header.authUser.text;
    items->ranges = header.rangeRecords;
    items->rangeCount = header.rangeRecords ? header.rangeCount : 0;
    items->connectionFlags = header.connectionFlags;
    items->headerFields = header.headerFields;
    items->headerFieldsLength = header.headerFields ? header.headerFieldsLength : 0;
    items->dataSize = header.dataSize;
    items->chunked = header.chunkEncodedTransfer;
    items->remoteAddress = header.remoteAddress.text;
    items->remotePort = header.remotePort;
    return true;
}

std::vector<std::pair<const char*, const char*>> ParseHeaderFields(const char* block, size_t length) {
    std::vector<std::pair<const char*, const char*>> fields;
    size_t used = 0;
    while (used < length) {
        const char* name = block + used;
        size_t nameLength = strnlen(name, length - used);
        if (used + nameLength + 1 >= length) break;
        const char* value = name + nameLength + 1;
        size_t valueLength = strnlen(value, length - used - nameLength - 1);
        if (used + nameLength + 1 + valueLength >= length) break;
        fields.emplace_back(name, value);
        used += nameLength + valueLength + 2;
    }
    return fields;
}

std::vector<uint8_t> EncodeResponseItems(IInstanceLog* log, uint16_t version, uint32_t connectionId,
                                         const WebserverResponseItems& items) {
    ExtendedHeader header(log, version);
    if (items.hasEtag) header.SetETag(items.etag.c_str());
    if (!items.headerFields.empty())
        header.SetHeaderFields(items.headerFields.data(), static_cast<uint32_t>(items.headerFields.size()));
    // Flag 2 tells that the body is the range of the range item.
    uint16_t flags = items.transferFlags | (items.rangeSet ? WSP_FLAG_SEND_RANGE : 0);
    if (items.transferSet) header.SetTransferInfo(items.resourceType, flags, items.dataSize);
    if (items.statusCode) {
        header.SetStatusCode(items.statusCode);
        header.SetStatusDescription(items.statusDescription.c_str());
    }
    HTTPLib::HTTPRange range;
    if (items.rangeSet) {
        range.type = HTTPLib::HTTPRange::CLOSED;
        range.first = items.rangeFirst;
        range.last = items.rangeLast;
        header.SetRequestRange(&range, 1);
    }
    return encoded(header, connectionId);
}

std::vector<uint8_t> EncodeRegistration(IInstanceLog* log, const char* fullPath, const char* authUser,
                                        const char* authPassword, bool dynamic) {
    ExtendedHeader header(log, 0);
    header.SetPathToRegister(fullPath);
    header.SetAuthInfos(authUser, authPassword);
    header.SetDynamicAuthentication(dynamic);
    return encoded(header, WS_PLUGIN_CONNECTION_ID);
}

std::vector<uint8_t> EncodeRedirect(IInstanceLog* log, uint16_t version, uint32_t connectionId,
                                    const char* destination) {
    static const char anyOrigin[] = "Access-Control-Allow-Origin\0*"; // 30 bytes with the last NUL
    ExtendedHeader header(log, version);
    header.SetRedirectPath(destination);
    header.SetHeaderFields(anyOrigin, sizeof(anyOrigin));
    return encoded(header, connectionId);
}

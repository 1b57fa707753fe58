#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The plug-in side's use of the item blocks of the plug-in message protocol: requests decoded into
// plain records, answers, registrations and redirects encoded from them.

class IInstanceLog;

// The items of a received request. Texts point into the received body and end with its NUL.
struct WebserverRequestItems {
    const char* requestPath = nullptr;
    const char* registeredPath = nullptr;
    const char* etag = nullptr;
    const char* host = nullptr;
    const char* authUser = nullptr;
    const uint8_t* ranges = nullptr; // the first range record
    uint32_t rangeCount = 0;
    uint32_t connectionFlags = 0;
    const char* headerFields = nullptr; // pairs: name NUL value NUL
    size_t headerFieldsLength = 0;
    uint64_t dataSize = 0;
    bool chunked = false;
    const char* remoteAddress = nullptr;
    uint32_t remotePort = 0;
};

// Decodes an item block; false for a block that breaks the format (the failure is traced).
bool DecodeRequestItems(IInstanceLog* log, uint16_t version, uint32_t connectionId, const void* body, size_t size,
                        WebserverRequestItems* items);

// The fields of a header-field block (pairs of name NUL value NUL), in order; the pointers point into
// the block. A pair cut off at the block's end is not taken.
std::vector<std::pair<const char*, const char*>> ParseHeaderFields(const char* block, size_t length);

// The meta data of an answer, collected until they go out ahead of the first data.
struct WebserverResponseItems {
    bool transferSet = false;
    uint16_t resourceType = 0;
    uint16_t transferFlags = 0;
    uint64_t dataSize = 0; // all ones: unknown length
    std::string etag;
    bool hasEtag = false;
    bool rangeSet = false;
    uint64_t rangeFirst = 0;
    uint64_t rangeLast = 0;
    uint32_t statusCode = 0;
    std::string statusDescription;
    std::string headerFields; // pairs: name NUL value NUL

    bool Empty() const { return !transferSet && !hasEtag && !rangeSet && !statusCode && headerFields.empty(); }
    void Clear() { *this = WebserverResponseItems(); }
};

// The item block of an answer's WSM_SEND_META_DATA; empty when there is no item.
std::vector<uint8_t> EncodeResponseItems(IInstanceLog* log, uint16_t version, uint32_t connectionId,
                                         const WebserverResponseItems& items);

// The body of a registration (always in the form of protocol version 0), with digest credentials
// when given; dynamic: the credentials are asked from the plug-in per request.
std::vector<uint8_t> EncodeRegistration(IInstanceLog* log, const char* fullPath, const char* authUser,
                                        const char* authPassword, bool dynamic);

// The item block of a redirect: the destination and the field "Access-Control-Allow-Origin: *".
std::vector<uint8_t> EncodeRedirect(IInstanceLog* log, uint16_t version, uint32_t connectionId,
                                    const char* destination);

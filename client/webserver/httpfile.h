#pragma once

#include <cstdint>

#include "client/core/btree.h"

// The embedded web files: each registers itself, before main runs, in one process-wide tree ordered
// by name. The plug-in side answers GET requests for them itself (WebserverStaticFile).

// Bit of the registration flags that marks gzip-compressed data.
constexpr uint32_t HTTPFILE_FLAG_GZIP = 0x200;

class httpfile_api {
public:
    virtual const uint8_t* GetData() const = 0;
    virtual uint64_t GetLength() const = 0;

protected:
    ~httpfile_api() = default;
};

class httpfile : public btree, public httpfile_api {
public:
    // name without a leading "/"; name and data are not copied and must outlive the file. number
    // and the flag bits other than HTTPFILE_FLAG_GZIP are not used.
    httpfile(const char* name, uint16_t number, uint32_t flags, const uint8_t* data, uint64_t length);
    ~httpfile() override;

    // A key is a name; it is compared only up to a "?" in it.
    int compare(const void* key) const override;
    int compare(const btree* node) const override;

    const uint8_t* GetData() const override { return data; }
    uint64_t GetLength() const override { return length; }

    const char* const name;
    const uint16_t gzip;
    char etag[33];
    const uint8_t* const data;
    const uint64_t length;
    const uint16_t contentType; // a WSP_RESPONSE_* resource type, from the name's extension

    // The resource type of a file name's extension (text, 269, when unknown).
    static uint16_t ContentTypeOf(const char* name, bool* known = nullptr);
};

// Registry lookups: by exact name (a query part of the key is ignored), the first file in name
// order, the next file after a name. Null when there is none.
httpfile* httpfile_find(const char* name);
httpfile* httpfile_first();
httpfile* httpfile_next(const char* name);

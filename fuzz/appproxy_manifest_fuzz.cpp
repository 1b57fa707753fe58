// Any bytes as a page a server sends: the manifest marker, the object behind it and its file list.
// The object scan never reaches past the text and ends on its closing brace.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "client/appplatform/appproxy_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view page(reinterpret_cast<const char*>(data), size);
    appproxy::page_has_marker(page);
    size_t extent = appproxy::json_object_extent(page);
    if (extent && (extent > size || page[extent - 1] != '}')) std::abort();
    std::vector<appproxy::ManifestEntry> files;
    if (appproxy::manifest_files(page, &files))
        for (const appproxy::ManifestEntry& f : files)
            if (f.name.find('|') != std::string::npos || f.encoding.find('|') != std::string::npos) std::abort();
    return 0;
}

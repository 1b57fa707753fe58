// Any bytes as the app proxy's list file "manifests.json": a list that reads back is written again
// and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/appplatform/appproxy_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    appproxy::ListFile list;
    if (!appproxy::parse_list_file(std::string_view(reinterpret_cast<const char*>(data), size), &list)) return 0;
    appproxy::ListFile again;
    if (!appproxy::parse_list_file(appproxy::write_list_file(list), &again)) std::abort();
    if (again.manifests != list.manifests || again.redirects != list.redirects || again.cacheables != list.cacheables)
        std::abort();
    return 0;
}

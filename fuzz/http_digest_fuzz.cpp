// Parses any text as a client's "Authorization" value, bound to a host with a live nonce, and
// verifies it: every parameter found must lie inside the copy and end before its end.
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/webserver/http_digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value(reinterpret_cast<const char*>(data), size);
    HTTPDigestHostManager hosts;
    auto* host = new HTTPDigestHost("fuzz");
    hosts.Add(host);
    HTTPAuthDigest digest;
    digest.SetHost(host);
    bool stale;
    digest.GetNonce(&stale);
    bool parsed = digest.ParseAuthorization(value.c_str(), 1);
    const char* begin = digest.authorization.data();
    const char* end = begin + digest.authorization.size();
    const char* params[] = {digest.username, digest.realm,  digest.nonceValue, digest.uri,   digest.qop,
                            digest.nc,       digest.cnonce, digest.response,   digest.opaque};
    for (const char* p : params)
        if (p && (p < begin || p > end || p + std::strlen(p) > end)) std::abort();
    if (parsed) digest.ComputeResponse("u", "p", "/");
    digest.GetNonce(&stale);
    hosts.Expire(0xFFFFFFFF);
    return 0;
}

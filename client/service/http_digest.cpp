#include "client/service/http_digest.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/core/hash.h"
#include "client/core/random.h"
#include "client/core/str.h"

namespace {

std::string md5_hex(const std::string& text) {
    hash h;
    h.init(HASH_MD5);
    h.update(text.data(), text.size());
    uint8_t digest[16];
    h.final(digest);
    char hex[33];
    str::to_hex(digest, 16, hex);
    return hex;
}

} // namespace

void HTTPDigest::ReadChallenge(const char* challenge) {
    Clear();
    const char* p = challenge + std::strlen("Digest");
    while (*p == ' ') p++;
    while (*p) {
        const char* nameStart = p;
        while (*p && *p != '=' && *p != ',') p++;
        std::string name(nameStart, p);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        std::string value;
        if (*p == '=') {
            p++;
            while (*p == ' ') p++;
            if (*p == '"') {
                const char* end = std::strchr(p + 1, '"');
                if (!end) end = p + std::strlen(p);
                value.assign(p + 1, end);
                p = *end ? end + 1 : end;
            } else {
                const char* end = std::strchr(p, ',');
                if (!end) end = p + std::strlen(p);
                value.assign(p, end);
                while (!value.empty() && value.back() == ' ') value.pop_back();
                p = end;
            }
        }
        while (*p == ',' || *p == ' ') p++;
        if (strcasecmp(name.c_str(), "realm") == 0) {
            realm = value;
        } else if (strcasecmp(name.c_str(), "nonce") == 0) {
            nonce = value;
        } else if (strcasecmp(name.c_str(), "qop") == 0) {
            qop = value;
            qopPresent = true;
        } else if (strcasecmp(name.c_str(), "opaque") == 0) {
            opaque = value;
            opaquePresent = true;
        } else if (strcasecmp(name.c_str(), "algorithm") == 0) {
            algorithm = value;
        }
    }
    active = true;
}

std::string HTTPDigest::Authorization(const std::string& user, const std::string& password, const char* method,
                                      const std::string& target, const char* cnonceGiven) {
    nonceCount++;
    char nc[16], cnonce[20];
    std::snprintf(nc, sizeof(nc), "%08x", nonceCount);
    if (cnonceGiven)
        std::snprintf(cnonce, sizeof(cnonce), "%s", cnonceGiven);
    else
        std::snprintf(cnonce, sizeof(cnonce), "%08x%08x", random_number(), random_number());
    std::string ha1 = md5_hex(user + ":" + realm + ":" + password);
    if (strcasecmp(algorithm.c_str(), "MD5-sess") == 0) ha1 = md5_hex(ha1 + ":" + nonce + ":" + cnonce);
    std::string ha2 = md5_hex(std::string(method) + ":" + target);
    // an empty qop is answered as no qop at all, in the digest and in the field alike
    bool withQop = qopPresent && !qop.empty();
    std::string response =
        md5_hex(ha1 + ":" + nonce + ":" + (withQop ? std::string(nc) + ":" + cnonce + ":auth:" : "") + ha2);
    std::string value = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
                        target + "\", algorithm=" + algorithm + ", cnonce=\"" + cnonce + "\", response=\"" + response +
                        "\"";
    if (opaquePresent) value += ", opaque=\"" + opaque + "\"";
    if (withQop) value += ", qop=auth, nc=" + std::string(nc);
    return value;
}

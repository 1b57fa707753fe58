#pragma once

#include <cstdint>

#include "client/core/istd_list.h"

// Proxy kinds of the system settings. The HTTP and websocket clients use HTTP and HTTPS entries
// only, and always tunnel through them with CONNECT.
constexpr uint32_t HTTP_PROXY_TYPE_NONE = 0;
constexpr uint32_t HTTP_PROXY_TYPE_FTP = 1;
constexpr uint32_t HTTP_PROXY_TYPE_HTTP = 2;
constexpr uint32_t HTTP_PROXY_TYPE_HTTPS = 3;
constexpr uint32_t HTTP_PROXY_TYPE_SOCKS = 4;

// One proxy the system settings prescribe for a URL. Owns its texts.
class HTTPProxy : public istd::listElement<HTTPProxy> {
public:
    HTTPProxy(const char* host, uint16_t port, uint32_t type, const char* user, const char* password);
    ~HTTPProxy() override;
    HTTPProxy(const HTTPProxy&) = delete;
    HTTPProxy& operator=(const HTTPProxy&) = delete;

    // The proxies for the URL in the order they are to be tried; empty for a direct connection.
    // The caller owns the list (ClearHttpProxies, then delete).
    static istd::list<HTTPProxy>* GetProxiesForUrl(const char* url);

    char* host;     // UTF-8
    uint16_t port;  // 0 when the settings give none
    uint32_t type;  // HTTP_PROXY_TYPE_*
    char* user;     // null when none
    char* password; // null when none
};

// Deletes every element of the list; the caller deletes the list object itself.
void ClearHttpProxies(istd::list<HTTPProxy>* list);

// Where the settings come from on this platform: the environment variables http_proxy,
// https_proxy, ftp_proxy, all_proxy, no_proxy and auto_proxy (lower or upper case, lower case
// first), each replaced by the same key in the file "proxy.conf" of the data folder (lines
// "key=value", "#" starts a comment). A proxy auto-configuration URL (auto_proxy) is not
// evaluated: such a setting means a direct connection.
constexpr const char* HTTP_PROXY_SETTINGS_FILE = "proxy.conf";

// Whether the HTTP client may answer an NTLM challenge that offers only NTLMv1 (the LM and NTLMv1
// responses let a listener recover the password): the key "ntlm_v1" of "proxy.conf", "allow" (or
// 1, yes, on, true) to let it; off when absent or anything else. For users behind an old proxy
// or server that knows nothing newer.
bool HttpNtlmV1Allowed();

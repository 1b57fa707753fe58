#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/core/iomux.h"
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
// "key=value", "#" starts a comment). GetProxiesForUrl, which never waits, does not evaluate a
// proxy auto-configuration URL (auto_proxy): such a setting means a direct connection there;
// HTTPProxyLookup evaluates it and, without any of these settings, asks the desktop's own.
constexpr const char* HTTP_PROXY_SETTINGS_FILE = "proxy.conf";

class UHTTPProxyLookup {
public:
    // The proxies for the URL in the order they are to be tried (empty: a direct connection); the
    // user owns the list (ClearHttpProxies, then delete).
    virtual void HTTPProxyLookupResult(istd::list<HTTPProxy>* proxies) = 0;

protected:
    ~UHTTPProxyLookup() = default;
};

// The proxies for a URL without the loop waiting, one lookup at a time. The environment and
// "proxy.conf" keep their precedence and are read as GetProxiesForUrl reads them; a PAC script they
// name (auto_proxy) is evaluated by glib-networking's PAC runner (its D-Bus service on the session
// bus), and when they set nothing the desktop's settings are asked through GIO's proxy resolver
// (glib-networking: GNOME's settings with their PAC script, else libproxy's: KDE's, WPAD). Those
// two run on a thread of the lookup. The answer always comes from the loop, never within Start; a
// script that fails, or an answer that takes longer than LOOKUP_TIMEOUT_MS, means a direct
// connection. Loop thread only.
class HTTPProxyLookup : public UIoExec, public UIoContext, public UTimer {
public:
    static constexpr unsigned LOOKUP_TIMEOUT_MS = 10000;

    HTTPProxyLookup(IIoMux* iomux, UHTTPProxyLookup* user);
    ~HTTPProxyLookup() override;
    HTTPProxyLookup(const HTTPProxyLookup&) = delete;
    HTTPProxyLookup& operator=(const HTTPProxyLookup&) = delete;

    // Cancels a running lookup first.
    void Start(const char* url);
    // No answer comes for the lookup that ran; its thread, if any, ends on its own.
    void Cancel();

    void IoExec(void* context) override;
    void IoContextNotify(bool read, bool write, int position) override;
    void TimerOnTimeout(ITimer* timer) override;

private:
    struct Worker;
    IIoMux* iomux;
    UHTTPProxyLookup* user;
    ITimer timeout;
    std::shared_ptr<Worker> worker;          // while a thread's answer is awaited
    istd::list<HTTPProxy>* answer = nullptr; // a lookup answered without a thread
};

// Whether the HTTP client may answer an NTLM challenge that offers only NTLMv1 (the LM and NTLMv1
// responses let a listener recover the password): the key "ntlm_v1" of "proxy.conf", "allow" (or
// 1, yes, on, true) to let it; off when absent or anything else. For users behind an old proxy
// or server that knows nothing newer.
bool HttpNtlmV1Allowed();

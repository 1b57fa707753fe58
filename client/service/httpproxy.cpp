#include "client/service/httpproxy.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/core/ipaddr.h"

namespace {

char* dup_or_null(const char* s) {
    return s ? strdup(s) : nullptr;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Percent-decoding of a URL's user information. Unlike form decoding, "+" stays "+": it is a
// legal character of user names and passwords.
std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                char c = static_cast<char>(hi * 16 + lo);
                if (c != 0) out += c; // a decoded 0 byte would cut the text
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The proxy settings in force: one value per key, absent keys empty.
struct ProxySettings {
    std::string http, https, ftp, all, noProxy, autoConfig;
    std::string ntlmV1; // file only: no environment variable of that name
    bool given = false; // a proxy key was found (even an empty one): the desktop's settings do not count

    std::string* field(std::string_view key) {
        if (iequals(key, "http_proxy")) return &http;
        if (iequals(key, "https_proxy")) return &https;
        if (iequals(key, "ftp_proxy")) return &ftp;
        if (iequals(key, "all_proxy")) return &all;
        if (iequals(key, "no_proxy")) return &noProxy;
        if (iequals(key, "auto_proxy")) return &autoConfig;
        if (iequals(key, "ntlm_v1")) return &ntlmV1;
        return nullptr;
    }

    void from_environment() {
        static const char* const keys[] = {"http_proxy", "https_proxy", "ftp_proxy",
                                           "all_proxy",  "no_proxy",    "auto_proxy"};
        for (const char* key : keys) {
            const char* v = getenv(key);
            if (!v) {
                std::string upper(key);
                for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                v = getenv(upper.c_str());
            }
            if (v) {
                *field(key) = std::string(trim(v));
                given = true;
            }
        }
    }

    void from_file(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::string_view l = trim(line);
            if (l.empty() || l.front() == '#') continue;
            size_t eq = l.find('=');
            if (eq == std::string_view::npos) continue;
            std::string* f = field(trim(l.substr(0, eq)));
            if (!f) continue;
            *f = std::string(trim(l.substr(eq + 1)));
            given = given || f != &ntlmV1;
        }
    }
};

// Host and port of the URL's authority; the port is the scheme's default when the URL names none.
struct UrlTarget {
    std::string scheme;
    std::string host; // without brackets
    unsigned port = 0;
};

bool parse_target(std::string_view url, UrlTarget& t) {
    size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    t.scheme = std::string(url.substr(0, colon));
    for (char& c : t.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view auth = url.substr(colon + 3);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    size_t at = auth.rfind('@');
    if (at != std::string_view::npos) auth.remove_prefix(at + 1);
    std::string_view portText;
    if (!auth.empty() && auth.front() == '[') {
        size_t close = auth.find(']');
        if (close == std::string_view::npos) return false;
        t.host = std::string(auth.substr(1, close - 1));
        std::string_view rest = auth.substr(close + 1);
        if (!rest.empty() && rest.front() == ':') portText = rest.substr(1);
    } else {
        size_t c = auth.rfind(':');
        t.host = std::string(auth.substr(0, c));
        if (c != std::string_view::npos) portText = auth.substr(c + 1);
    }
    while (!t.host.empty() && t.host.back() == '.') t.host.pop_back();
    if (t.host.empty()) return false;
    if (!portText.empty()) {
        unsigned p = 0;
        for (char c : portText) {
            if (c < '0' || c > '9' || p > 65535) return false;
            p = p * 10 + static_cast<unsigned>(c - '0');
        }
        if (p > 65535) return false;
        t.port = p;
    } else if (t.scheme == "http") {
        t.port = 80;
    } else if (t.scheme == "https") {
        t.port = 443;
    } else if (t.scheme == "ftp") {
        t.port = 21;
    }
    return true;
}

// An address literal: the whole text must be the address (an optional prefix when asked for).
bool parse_address(const std::string& text, IPaddr& addr, uint16_t* prefix) {
    const char* end = nullptr;
    addr = IPaddr::from_str(text.c_str(), &end, prefix);
    return end && end != text.c_str() && *end == 0;
}

bool prefix_match(const IPaddr& a, const IPaddr& net, unsigned bits) {
    for (unsigned i = 0; i < 16 && bits; i++) {
        unsigned take = bits >= 8 ? 8 : bits;
        uint8_t mask = static_cast<uint8_t>(0xFF00 >> take);
        if ((a.b[i] & mask) != (net.b[i] & mask)) return false;
        bits -= take;
    }
    return true;
}

// One entry of no_proxy: "*", a host or domain (a leading "." or "*." allowed; sub-domains match),
// an address, or an address with a prefix length; any of them may end in ":port".
bool no_proxy_entry_matches(std::string_view entry, const UrlTarget& t) {
    if (entry == "*") return true;
    std::string host;
    unsigned port = 0;
    if (!entry.empty() && entry.front() == '[') {
        size_t close = entry.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(entry.substr(1, close - 1));
        std::string_view rest = entry.substr(close + 1);
        if (!rest.empty() && rest.front() == '/') { // [fd00::]/8
            host += std::string(rest);
            rest = {};
        }
        if (!rest.empty() && rest.front() == ':')
            port = static_cast<unsigned>(atoi(std::string(rest.substr(1)).c_str()));
    } else {
        size_t colon = entry.find(':');
        if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
            host = std::string(entry.substr(0, colon));
            port = static_cast<unsigned>(atoi(std::string(entry.substr(colon + 1)).c_str()));
        } else {
            host = std::string(entry); // no port, or a bare IPv6 address
        }
    }
    if (port && port != t.port) return false;

    IPaddr target;
    bool targetIsAddress = parse_address(t.host, target, nullptr);
    uint16_t bits = 128;
    IPaddr net;
    if (parse_address(host, net, &bits)) {
        if (!targetIsAddress) return false;
        if (bits == 128) return net == target;
        // A prefix written against an IPv4 address counts within its IPv4-mapped form.
        unsigned effective = net.is_ipv4() && host.find(':') == std::string::npos ? 96u + bits : bits;
        return prefix_match(target, net, effective > 128 ? 128 : effective);
    }

    std::string_view domain = host;
    if (domain.substr(0, 2) == "*.")
        domain.remove_prefix(2);
    else if (!domain.empty() && domain.front() == '.')
        domain.remove_prefix(1);
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.empty()) return false;
    std::string_view h = t.host;
    if (iequals(h, domain)) return true;
    return h.size() > domain.size() && h[h.size() - domain.size() - 1] == '.' &&
           iequals(h.substr(h.size() - domain.size()), domain);
}

bool no_proxy_matches(const std::string& list, const UrlTarget& t) {
    size_t i = 0;
    while (i < list.size()) {
        size_t j = list.find_first_of(", \t", i);
        if (j == std::string::npos) j = list.size();
        std::string_view entry = trim(std::string_view(list).substr(i, j - i));
        if (!entry.empty() && no_proxy_entry_matches(entry, t)) return true;
        i = j + 1;
    }
    return false;
}

// The address for the trace: user information ("user:password@") shows as "***@".
std::string without_credentials(std::string_view url) {
    size_t scheme = url.find("://");
    size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

// Reads "[scheme://][user[:password]@]host[:port][/...]" into a list entry; null when it names no
// usable proxy. `settingType` is the kind of the setting it came from.
HTTPProxy* parse_proxy(std::string_view value, uint32_t settingType) {
    std::string_view rest = value;
    uint32_t type = settingType;
    size_t sep = rest.find("://");
    if (sep != std::string_view::npos) {
        std::string_view scheme = rest.substr(0, sep);
        if (istarts_with(scheme, "socks")) {
            type = HTTP_PROXY_TYPE_SOCKS;
        } else if (!iequals(scheme, "http") && !iequals(scheme, "https")) {
            debug->printf("HTTPProxy::GetProxiesForUrl #WARNING proxy scheme %.*s not supported",
                          static_cast<int>(scheme.size()), scheme.data());
            return nullptr;
        }
        rest.remove_prefix(sep + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string user, password;
    bool haveUser = false, havePassword = false;
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = rest.substr(0, at);
        size_t colon = info.find(':');
        user = percent_decode(info.substr(0, colon));
        haveUser = true;
        if (colon != std::string_view::npos) {
            password = percent_decode(info.substr(colon + 1));
            havePassword = true;
        }
        rest.remove_prefix(at + 1);
    }
    std::string host;
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) return nullptr;
        host = std::string(rest.substr(1, close - 1));
        std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() == ':') portText = after.substr(1);
    } else {
        size_t colon = rest.rfind(':');
        host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    if (host.empty()) return nullptr;
    unsigned port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return nullptr;
        port = port * 10 + static_cast<unsigned>(c - '0');
        if (port > 65535) return nullptr;
    }
    return new HTTPProxy(host.c_str(), static_cast<uint16_t>(port), type, haveUser ? user.c_str() : nullptr,
                         havePassword ? password.c_str() : nullptr);
}

} // namespace

HTTPProxy::HTTPProxy(const char* host, uint16_t port, uint32_t type, const char* user, const char* password)
    : host(dup_or_null(host)), port(port), type(type), user(dup_or_null(user)), password(dup_or_null(password)) {}

HTTPProxy::~HTTPProxy() {
    free(host);
    free(user);
    free(password);
}

namespace {

// Websocket URLs go through the same proxies as the HTTP URLs they upgrade from.
std::string as_http(const char* url) {
    if (istarts_with(url, "ws://")) return std::string("http://") + (url + 5);
    if (istarts_with(url, "wss://")) return std::string("https://") + (url + 6);
    return url;
}

ProxySettings read_settings() {
    ProxySettings settings;
    settings.from_environment();
    settings.from_file(tabulo_data_dir() + "/" + HTTP_PROXY_SETTINGS_FILE);
    return settings;
}

// What the environment and proxy.conf say for the target, a PAC script left aside.
void add_configured(istd::list<HTTPProxy>* list, const ProxySettings& settings, const std::string& target) {
    UrlTarget t;
    if (!parse_target(target, t)) return;
    if (no_proxy_matches(settings.noProxy, t)) return;

    const std::string* value = nullptr;
    uint32_t type = HTTP_PROXY_TYPE_HTTP;
    if (t.scheme == "http") {
        value = &settings.http;
    } else if (t.scheme == "https") {
        value = &settings.https;
        type = HTTP_PROXY_TYPE_HTTPS;
    } else if (t.scheme == "ftp") {
        value = &settings.ftp;
        type = HTTP_PROXY_TYPE_FTP;
    }
    if (!value || value->empty()) value = &settings.all;
    if (value->empty()) return;

    if (HTTPProxy* p = parse_proxy(*value, type)) list->push_back(p);
}

// The proxies a PAC script or the desktop's settings name, as GIO writes them ("direct://",
// "http://host:port", "socks5://..."): a list up to the first direct one.
void add_found(istd::list<HTTPProxy>* list, const std::vector<std::string>& found, const std::string& target) {
    uint32_t type = istarts_with(target, "https:") ? HTTP_PROXY_TYPE_HTTPS : HTTP_PROXY_TYPE_HTTP;
    for (const std::string& uri : found) {
        if (istarts_with(uri, "direct:")) break;
        if (HTTPProxy* p = parse_proxy(uri, type)) list->push_back(p);
    }
}

std::vector<std::string> taken(gchar** proxies) {
    std::vector<std::string> out;
    for (gchar** p = proxies; p && *p; p++) out.emplace_back(*p);
    g_strfreev(proxies);
    return out;
}

// The PAC script at pac for the URL, by glib-networking's PAC runner (a connection of its own to the
// session bus, as the bus of the moment).
std::vector<std::string> pac_proxies(const std::string& pac, const std::string& url, GCancellable* cancellable,
                                     std::string& error) {
    GError* e = nullptr;
    gchar** proxies = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &e);
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, cancellable, &e)
                                   : nullptr;
    g_free(address);
    if (bus) {
        GVariant* answer = g_dbus_connection_call_sync(
            bus, "org.gtk.GLib.PACRunner", "/org/gtk/GLib/PACRunner", "org.gtk.GLib.PACRunner", "Lookup",
            g_variant_new("(ss)", pac.c_str(), url.c_str()), G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
            int(HTTPProxyLookup::LOOKUP_TIMEOUT_MS), cancellable, &e);
        if (answer) {
            g_variant_get(answer, "(^as)", &proxies);
            g_variant_unref(answer);
        }
        g_object_unref(bus);
    }
    if (e) {
        error = e->message;
        g_error_free(e);
    }
    return taken(proxies);
}

// The desktop's settings for the URL, by GIO's default proxy resolver.
std::vector<std::string> desktop_proxies(const std::string& url, GCancellable* cancellable, std::string& error) {
    GError* e = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), cancellable, &e);
    if (e) {
        error = e->message;
        g_error_free(e);
    }
    return taken(proxies);
}

std::string joined(const std::vector<std::string>& found) {
    std::string out;
    for (const std::string& f : found) out += (out.empty() ? "" : " ") + without_credentials(f);
    return out.empty() ? "(none)" : out;
}

} // namespace

istd::list<HTTPProxy>* HTTPProxy::GetProxiesForUrl(const char* url) {
    auto* list = new istd::list<HTTPProxy>();
    if (!url) return list;
    std::string target = as_http(url);
    ProxySettings settings = read_settings();
    if (!settings.autoConfig.empty()) {
        debug->printf("HTTPProxy::GetProxiesForUrl proxy auto-configuration %s is not evaluated, connecting directly",
                      without_credentials(settings.autoConfig).c_str());
        return list;
    }
    add_configured(list, settings, target);
    return list;
}

// ---- HTTPProxyLookup ----------------------------------------------------------------------------

// One lookup's thread and what it hands over. The thread holds it to its end (it is detached: a
// cancelled lookup never waits for libproxy or a PAC script) and signals its answer on an eventfd of
// its own, which the loop reads while the lookup waits; taking no lock of the loop, it can never stall
// a loop that cancels meanwhile.
struct HTTPProxyLookup::Worker {
    Worker() : cancellable(g_cancellable_new()), signal(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Worker() {
        g_object_unref(cancellable);
        if (signal >= 0) close(signal);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    std::string url, target, pac;
    GCancellable* cancellable;
    int signal;
    std::mutex mutex;
    std::vector<std::string> found; // the thread's answer
    std::string error;
};

HTTPProxyLookup::HTTPProxyLookup(IIoMux* iomux, UHTTPProxyLookup* user)
    : iomux(iomux), user(user), timeout(iomux, this) {}

HTTPProxyLookup::~HTTPProxyLookup() {
    Cancel();
}

void HTTPProxyLookup::Start(const char* url) {
    Cancel();
    std::string target = as_http(url ? url : "");
    ProxySettings settings = read_settings();
    UrlTarget t;
    bool exempt = parse_target(target, t) && no_proxy_matches(settings.noProxy, t);
    auto w = std::make_shared<Worker>();
    if ((settings.given && (settings.autoConfig.empty() || exempt)) || w->signal < 0) {
        answer = new istd::list<HTTPProxy>();
        add_configured(answer, settings, target);
        iomux->SetExec(this, nullptr);
        return;
    }
    w->url = url ? url : "";
    w->target = target;
    w->pac = settings.autoConfig;
    if (!iomux->FDRegister(w->signal, this, false)) {
        answer = new istd::list<HTTPProxy>();
        iomux->SetExec(this, nullptr);
        return;
    }
    worker = w;
    timeout.Start(LOOKUP_TIMEOUT_MS);
    std::thread([w] {
        std::string error;
        std::vector<std::string> found = w->pac.empty() ? desktop_proxies(w->target, w->cancellable, error)
                                                        : pac_proxies(w->pac, w->target, w->cancellable, error);
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->found = std::move(found);
            w->error = std::move(error);
        }
        uint64_t one = 1;
        if (write(w->signal, &one, sizeof(one)) != ssize_t(sizeof(one))) {
            // the counter cannot overflow with one write: nothing to do
        }
    }).detach();
}

void HTTPProxyLookup::Cancel() {
    timeout.Cancel();
    if (worker) {
        iomux->FDUnregister(this);
        g_cancellable_cancel(worker->cancellable);
        worker.reset();
    }
    iomux->CancelExec(this);
    if (answer) {
        ClearHttpProxies(answer);
        delete answer;
        answer = nullptr;
    }
}

void HTTPProxyLookup::TimerOnTimeout(ITimer*) {
    // the thread gives up and answers: a direct connection
    if (worker) g_cancellable_cancel(worker->cancellable);
}

void HTTPProxyLookup::IoContextNotify(bool, bool, int) {
    timeout.Cancel();
    iomux->FDUnregister(this);
    std::shared_ptr<Worker> w = std::move(worker);
    std::vector<std::string> found;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        found = std::move(w->found);
        error = std::move(w->error);
    }
    auto* list = new istd::list<HTTPProxy>();
    add_found(list, found, w->target);
    const char* source = w->pac.empty() ? "the desktop's settings" : "the PAC script";
    if (!error.empty())
        debug->printf("HTTPProxyLookup %s: %s failed (%s), connecting directly", without_credentials(w->url).c_str(),
                      source, error.c_str());
    else
        debug->printf("HTTPProxyLookup %s: %s say %s", without_credentials(w->url).c_str(), source,
                      joined(found).c_str());
    user->HTTPProxyLookupResult(list);
}

void HTTPProxyLookup::IoExec(void*) {
    istd::list<HTTPProxy>* list = std::exchange(answer, nullptr);
    if (list) user->HTTPProxyLookupResult(list);
}

void ClearHttpProxies(istd::list<HTTPProxy>* list) {
    if (!list) return;
    while (HTTPProxy* p = list->front()) delete p;
}

bool HttpNtlmV1Allowed() {
    ProxySettings settings;
    settings.from_file(tabulo_data_dir() + "/" + HTTP_PROXY_SETTINGS_FILE);
    for (const char* yes : {"allow", "1", "yes", "on", "true"})
        if (iequals(settings.ntlmV1, yes)) return true;
    return false;
}

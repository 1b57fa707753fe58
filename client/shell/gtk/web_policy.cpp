#include "client/shell/gtk/web_policy.h"

#include <glib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <strings.h>

namespace webshell {
namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct UriDeleter {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr Parse(const std::string& url) {
    return UriPtr(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && strcasecmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(g_ascii_tolower(c)); });
    return s;
}

Text Unescape(const std::string& text) {
    GChars out(g_uri_unescape_string(text.c_str(), nullptr));
    if (!out) return std::nullopt;
    return std::string(out.get());
}

// The scheme of a URL text (before the first ":"), empty when there is none.
std::string SchemeOf(const std::string& url) {
    GChars scheme(g_uri_parse_scheme(url.c_str()));
    return scheme ? std::string(scheme.get()) : std::string();
}

std::string PathOf(const std::string& url) {
    UriPtr uri = Parse(url);
    return uri ? std::string(g_uri_get_path(uri.get())) : std::string();
}

// The extension of the path's last component ("" when none).
std::string PathExtension(const std::string& url) {
    std::string last = LastPathComponent(url);
    size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return last.substr(dot + 1);
}

std::string LastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// No page makes a dotfile in the download folder.
void NoDotfile(std::string& name) {
    if (!name.empty() && name[0] == '.') name[0] = '_';
}

} // namespace

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    GChars text(g_strdup_vprintf(format, args));
    va_end(args);
    return text.get();
}

std::map<std::string, std::string> ParseUrlQuery(const Text& query) {
    std::map<std::string, std::string> out;
    if (!query) return out;
    size_t start = 0;
    while (start <= query->size()) {
        size_t end = query->find('&', start);
        if (end == std::string::npos) end = query->size();
        std::string piece = query->substr(start, end - start);
        start = end + 1;
        size_t eq = piece.find('=');
        if (eq == std::string::npos || piece.find('=', eq + 1) != std::string::npos) continue;
        Text key = Unescape(piece.substr(0, eq));
        Text value = Unescape(piece.substr(eq + 1));
        if (!key || !value) continue;
        if (value->size() >= 2 && value->front() == '"' && value->back() == '"')
            *value = value->substr(1, value->size() - 2);
        out.emplace(*key, *value);
    }
    return out;
}

bool MatchesPbxAddress(const std::string& url, const std::string& address) {
    UriPtr candidate = Parse("https://" + address);
    UriPtr target = Parse(url);
    if (!candidate || !target) return false;
    const char* host = g_uri_get_host(candidate.get());
    const char* targetHost = g_uri_get_host(target.get());
    if (!host || !*host || !targetHost || g_ascii_strcasecmp(host, targetHost) != 0) return false;
    if (g_uri_get_port(candidate.get()) != g_uri_get_port(target.get())) return false;
    std::string path = g_uri_get_path(target.get());
    std::string prefix = g_uri_get_path(candidate.get());
    return path.compare(0, prefix.size(), prefix) == 0;
}

Decision DecideNavigationAction(const NavigationAction& action, const PbxAddresses& pbx) {
    const std::string& url = action.url;
    std::string scheme = Lower(SchemeOf(url));
    bool web = scheme == "http" || scheme == "https";
    if (scheme == "mailto" || scheme == "tel" || scheme == "sip" || scheme == "im")
        return {Policy::Ignore, Effect::OpenDesktop, url, ""};
    if (scheme == "com.quorvalinde.browsehttps")
        return {Policy::Ignore, Effect::OpenBrowser, url.size() > 28 ? url.substr(28) : "", ""};
    if (scheme == "com.quorvalinde.tabulo") {
        std::string rest = url.substr(scheme.size() + 1);
        std::replace(rest.begin(), rest.end(), '+', ' ');
        Text link = Unescape(rest);
        if (link && g_utf8_validate(link->data(), gssize(link->size()), nullptr))
            return {Policy::Ignore, Effect::Permalink, *link, ""};
        return {Policy::Ignore, Effect::Nothing, "", "Permalink not decodable " + url};
    }
    if (web && EndsWithNoCase(PathOf(url), "/appclient.htm")) {
        UriPtr uri = Parse(url);
        const char* q = uri ? g_uri_get_query(uri.get()) : nullptr;
        auto query = ParseUrlQuery(q ? Text(q) : std::nullopt);
        auto app = query.find("app");
        if (app != query.end()) {
            for (const Text& address : pbx) {
                if (address && MatchesPbxAddress(url, *address))
                    return {Policy::Ignore, Effect::Permalink, app->second, ""};
            }
        }
    }
    bool blob = scheme == "blob";
    if (action.downloadRequested && !blob) return {Policy::Ignore, Effect::DocumentDownload, url, ""};
    bool final = action.downloadRequested && blob && !action.linkClicked;
    if (!final && action.linkClicked && action.hasTargetFrame) {
        std::string current = PathExtension(action.currentPage);
        final = !current.empty() && !EqualsNoCase(current, "htm") && !EqualsNoCase(current, "html");
    }
    if (!final && action.linkClicked && web) {
        std::string ext = Lower(PathExtension(url));
        static const char* const pages[] = {"htm", "html", "js", "css", "xml", "xsl", "xslt", "xsd", "php"};
        if (!ext.empty() && std::none_of(std::begin(pages), std::end(pages), [&](const char* p) { return ext == p; }))
            return {Policy::Ignore, Effect::DocumentDownload, url, ""};
    }
    if (blob) return {Policy::Download, Effect::Nothing, "", Format("Download blob %d %s", 1, url.c_str())};
    return {};
}

Decision DecideResponse(const NavigationResponse& response) {
    if (response.http && response.contentDisposition) {
        GChars lower(g_ascii_strdown(response.contentDisposition->c_str(), -1));
        if (strstr(lower.get(), "attachment")) return {Policy::Ignore, Effect::Attachment, response.url, ""};
    }
    bool blob = EqualsNoCase(SchemeOf(response.url), "blob");
    if (!blob) {
        if (!response.mimeTypeSupported) return {Policy::Download, Effect::Nothing, "", ""};
        return {};
    }
    std::string name = response.suggestedFilename.value_or("");
    if (EqualsNoCase(name, "Unknown") && response.mimeType == "text/calendar") name += ".ics";
    return {Policy::Ignore, Effect::BlobFetch, name,
            Format("Download blob %d %s %s %s", 1, response.url.c_str(),
                   response.suggestedFilename.value_or("").c_str(), response.mimeType.c_str())};
}

std::string JsString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '<':
            out += "\\u003c";
            break; // no "</script>" either
        default:
            if (c < 0x20) {
                out += Format("\\u%04x", c);
            } else {
                out += char(c);
            }
        }
    }
    // U+2028 and U+2029 end lines in older engines' string literals.
    for (const char* sep : {"\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        for (size_t at = out.find(sep); at != std::string::npos; at = out.find(sep, at))
            out.replace(at, 3, sep[2] == '\xa8' ? "\\u2028" : "\\u2029");
    }
    return out + "\"";
}

std::string BlobFetchScript(const std::string& url, const std::string& fileName, const std::string& mimeType) {
    return "(function(){\n"
           "const url = " +
           JsString(url) + ", fileName0 = " + JsString(fileName) + ", mime0 = " + JsString(mimeType) +
           ";\n"
           R"JS(
function findLink(doc) {
  for (const el of doc.querySelectorAll('[href]')) if (el.getAttribute('href') === url) return el;
  for (const frame of doc.querySelectorAll('iframe')) {
    try { const found = frame.contentDocument && findLink(frame.contentDocument); if (found) return found; } catch (e) {}
  }
  return null;
}
(async function() {
  try {
    const link = findLink(document);
    let res;
    try { res = await fetch(url, {credentials: 'include'}); }
    catch (error) { console.log('fetch threw, error: ' + error + ', url: ' + url); return; }
    if (!res.ok) { console.log('Response status was not ok, status: ' + res.status + ', url: ' + url); return; }
    let fileName = fileName0, mime = mime0;
    const cd = res.headers.get('content-disposition');
    if (link && link.getAttribute('download')) fileName = link.getAttribute('download');
    else if (cd && cd.indexOf('filename=') >= 0) fileName = cd.split('filename=')[1].split(';')[0];
    const ct = res.headers.get('content-type');
    if (ct) mime = ct;
    let blob;
    try { blob = await res.blob(); }
    catch (error) { console.log('res.blob() threw, error: ' + error + ', url: ' + url); return; }
    const reader = new FileReader();
    reader.onload = function() {
      window.webkit.messageHandlers.save_base64_blob_data_.postMessage(mime + ':' + fileName + ';' + reader.result);
    };
    reader.onerror = function() { console.log('FileReader threw, error: ' + reader.error); };
    reader.readAsDataURL(blob);
  } catch (err) {
    console.log('Javascript error while downloading document, url: ' + url + ', err: ' + err);
  }
})();
})();
null;
)JS";
}

Text ConsoleLogLine(const std::string& body, bool logBrowser) {
    if (body.empty() || (!logBrowser && body[0] == '3')) return std::nullopt;
    size_t paren = body.find(')');
    if (paren == std::string::npos) return std::nullopt;
    std::string head = body.substr(0, paren);
    std::string file, line;
    size_t c2 = head.rfind(':');
    if (c2 != std::string::npos) {
        size_t c1 = c2 > 0 ? head.rfind(':', c2 - 1) : std::string::npos;
        if (c1 == std::string::npos) {
            line = head.substr(0, c2);
        } else {
            size_t slash = head.rfind('/', c1);
            size_t start = slash == std::string::npos ? 0 : slash + 1;
            file = head.substr(start, c1 - start);
            line = head.substr(c1 + 1, c2 - c1 - 1);
        }
    }
    std::string message = paren + 2 <= body.size() ? body.substr(paren + 2) : "";
    return "(" + file + "," + line + ") " + message;
}

const char* ConsoleScript() {
    return R"JS((function() {
  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.console_message_) return;
  const post = function(text) { try { window.webkit.messageHandlers.console_message_.postMessage(text); } catch (e) {} };
  window.addEventListener('error', function(e) {
    post('0 (' + e.filename + ':' + e.lineno + ':' + e.colno + ') ' + e.message);
  });
  if (!window.__tabuloConsole) window.__tabuloConsole = window.console;
  const saved = window.__tabuloConsole;
  const render = function(a) {
    try {
      if (a === undefined) return 'undefined';
      if (typeof a === 'object') return JSON.stringify(a);
      return String(a);
    } catch (e) { return String(e); }
  };
  const text = function(args) {
    let out = '', i = 0;
    if (args.length > 0 && typeof args[0] === 'string') {
      const f = args[0];
      i = 1;
      let p = 0;
      while (p < f.length) {
        const q = f.indexOf('%', p);
        // No arguments left: the rest, from its next "%", as it is.
        if (q < 0 || q + 1 >= f.length || i >= args.length) { out += f.substring(p); p = f.length; break; }
        if (f[q + 1] === '%') { out += f.substring(p, q) + '%'; p = q + 2; continue; }
        out += f.substring(p, q) + render(args[i++]);
        p = q + 2;
      }
      for (; i < args.length; i++) out += ', ' + render(args[i]);
      return out;
    }
    for (; i < args.length; i++) out += (i > 0 ? ', ' : '') + render(args[i]);
    return out;
  };
  const forward = function(name, level) {
    return function() {
      const args = Array.prototype.slice.call(arguments);
      if (saved && typeof saved[name] === 'function') { try { saved[name].apply(saved, args); } catch (e) {} }
      post(level + ' (' + new Error().stack + ') ' + text(args));
    };
  };
  const c = {custom: true, log: forward('log', 3), trace: forward('trace', 3), debug: forward('debug', 3),
             info: forward('info', 2), warn: forward('warn', 1), error: forward('error', 0)};
  c.assert = function() {
    const args = Array.prototype.slice.call(arguments);
    if (saved && typeof saved.assert === 'function') { try { saved.assert.apply(saved, args); } catch (e) {} }
    if (args.length > 0 && !args[0]) post('0 (' + new Error().stack + ') ' + text(args.slice(1)));
  };
  window.console = c;
})();
)JS";
}

std::string LastPathComponent(const std::string& url) {
    return LastComponent(PathOf(url));
}

std::string DocumentFileName(const Text& suggested, const std::string& url) {
    std::string name;
    if (suggested && !suggested->empty()) {
        std::string s = LastComponent(*suggested);
        std::string base;
        if (s.size() >= 5 && EndsWithNoCase(s, ".htm")) base = s.substr(0, s.size() - 4);
        if (base.find('.') == std::string::npos && s.size() >= 6 && EndsWithNoCase(s, ".html"))
            base = s.substr(0, s.size() - 5);
        name = base.find('.') != std::string::npos ? base : s;
        if (s.find('.') == std::string::npos) name += ".txt";
    } else {
        Text decoded = Unescape(LastPathComponent(url));
        name = LastComponent(decoded.value_or(""));
        if (name.find('.') == std::string::npos) name += ".txt";
    }
    NoDotfile(name);
    return name;
}

std::optional<BlobData> ParseBlobData(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    size_t semi = text.find(';', colon + 1);
    if (semi == std::string::npos) return std::nullopt;
    BlobData out;
    out.name = LastComponent(text.substr(colon + 1, semi - colon - 1));
    NoDotfile(out.name);
    size_t marker = text.find(";base64,", semi);
    std::string data = marker == std::string::npos ? text.substr(semi + 1) : text.substr(marker + 8);
    // GLib decodes anything; only well-formed Base64 is data.
    if (data.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < data.size(); i++) {
        unsigned char c = data[i];
        bool pad = c == '=' && i + 2 >= data.size() && (i + 1 == data.size() || data[i + 1] == '=');
        if (!g_ascii_isalnum(c) && c != '+' && c != '/' && !pad) return std::nullopt;
    }
    gsize length = 0;
    std::unique_ptr<guchar, GFreeDeleter> bytes(g_base64_decode(data.c_str(), &length));
    out.data.assign(bytes.get(), bytes.get() + length);
    return out;
}

PopupKind PopupFromUrl(const std::string& url) {
    PopupKind kind;
    size_t at = url.find("title=");
    if (at != std::string::npos) {
        size_t amp = url.find('&', at + 6);
        if (amp != std::string::npos) kind.title = url.substr(at + 6, amp - at - 6);
        for (size_t p = kind.title.find("%20"); p != std::string::npos; p = kind.title.find("%20", p))
            kind.title.replace(p, 3, " ");
        kind.log = "Open Application " + kind.title;
    } else if (url.find("PhoneAppsharingWindow.htm") != std::string::npos) {
        kind.title = "Application Sharing -";
        kind.log = "Open AppSharing PopUp  url (" + url + ")";
    } else if (url.find("PhoneVideoWindow.htm") != std::string::npos) {
        kind.title = "Video -";
        kind.video = true;
        kind.log = "Open Video PopUp () url (" + url + ")";
    }
    return kind;
}

std::optional<float> ZoomStep(double current, bool in) {
    if (in) return current < 2.0 ? std::optional<float>(float(current + 0.05)) : std::nullopt;
    return current > 0.5 ? std::optional<float>(float(current - 0.05)) : std::nullopt;
}

Text OriginText(const std::string& url) {
    UriPtr uri = Parse(url);
    if (!uri || !g_uri_get_host(uri.get())) return std::nullopt;
    std::string scheme = Lower(g_uri_get_scheme(uri.get()));
    int port = g_uri_get_port(uri.get());
    if (port < 0) port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    return scheme + "://" + g_uri_get_host(uri.get()) + ":" + std::to_string(port) + "/";
}

} // namespace webshell

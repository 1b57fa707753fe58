#include "client/appplatform/appproxy_http.h"

#include <cctype>
#include <cstdio>

#include "client/core/json.h"

namespace appproxy {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return lower(c) - 'a' + 10;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Hexadecimal digits, "." and ":" with at least one ":".
bool ipv6_text(std::string_view s) {
    if (s.empty() || s.find(':') == std::string_view::npos) return false;
    for (char c : s)
        if (!is_hex(c) && c != '.' && c != ':') return false;
    return true;
}

// Digits with exactly three "." where each "." follows a digit.
bool ipv4_text(std::string_view s) {
    int dots = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '.') {
            if (i == 0 || !is_digit(s[i - 1])) return false;
            dots++;
        } else if (!is_digit(s[i])) {
            return false;
        }
    }
    return dots == 3 && is_digit(s.back());
}

// ":" and 1 to 5 digits naming a port from 1 to 65535.
bool port_text(std::string_view s) {
    if (s.size() < 2 || s.size() > 6 || s[0] != ':') return false;
    unsigned v = 0;
    for (size_t i = 1; i < s.size(); i++) {
        if (!is_digit(s[i])) return false;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v >= 1 && v <= 65535;
}

// Characters a server segment may hold: those of host names, IP literals, ports and escapes.
bool server_text(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
                  c == '%' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

} // namespace

bool header_is(std::string_view line, std::string_view name) {
    return line.size() >= name.size() && equal_nocase(line.substr(0, name.size()), name);
}

std::string_view header_value(std::string_view line, size_t nameLength) {
    std::string_view v = line.substr(nameLength);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

bool contains_nocase(std::string_view text, std::string_view word) {
    if (word.empty()) return true;
    for (size_t i = 0; i + word.size() <= text.size(); i++)
        if (equal_nocase(text.substr(i, word.size()), word)) return true;
    return false;
}

bool ends_with_nocase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && equal_nocase(text.substr(text.size() - tail.size()), tail);
}

bool parse_content_length(std::string_view value, uint32_t* length) {
    bool any = false;
    uint64_t first = 0;
    size_t pos = 0;
    for (;;) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) pos++;
        size_t begin = pos;
        uint64_t v = 0;
        while (pos < value.size() && is_digit(value[pos])) {
            v = v * 10 + static_cast<uint64_t>(value[pos] - '0');
            if (v > UINT32_MAX) return false;
            pos++;
        }
        size_t digits = pos - begin;
        if (digits == 0 || (digits > 1 && value[begin] == '0')) return false;
        if (any && v != first) return false;
        first = v;
        any = true;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) pos++;
        if (pos == value.size()) break;
        if (value[pos] != ',') return false;
        pos++;
    }
    *length = static_cast<uint32_t>(first);
    return true;
}

std::string_view RequestTarget::ServerPath() const {
    size_t at = serverOffset + server.size();
    if (at >= path.size()) return {};
    return std::string_view(path).substr(at + 1);
}

uint16_t RequestTarget::Port() const {
    size_t colon = target.rfind(':');
    if (colon == std::string::npos) return 0;
    unsigned v = 0;
    for (size_t i = colon + 1; i < target.size(); i++) v = v * 10 + static_cast<unsigned>(target[i] - '0');
    return static_cast<uint16_t>(v);
}

bool parse_request_line(std::string_view line, std::string_view webserverPath, bool tls, bool plainHttp,
                        RequestTarget* out) {
    RequestTarget t;
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) return false;
    std::string_view method = line.substr(0, blank);
    t.get = method == "GET";
    t.head = method == "HEAD";
    size_t slash = line.find('/', blank + 1);
    if (slash == std::string_view::npos) return false;
    // request target from after its first "/" up to the next blank; the rest is the version
    size_t targetEnd = line.find(' ', slash);
    std::string_view rest =
        line.substr(slash + 1, targetEnd == std::string_view::npos ? std::string_view::npos : targetEnd - slash - 1);
    std::string_view version = targetEnd == std::string_view::npos ? std::string_view() : line.substr(targetEnd + 1);
    size_t q = rest.find('?');
    std::string_view pathPart = rest.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q);

    // skip the segments of the webserver path, then "ext"
    std::string_view wp = webserverPath;
    while (!wp.empty() && wp.front() == '/') wp.remove_prefix(1);
    while (!wp.empty() && wp.back() == '/') wp.remove_suffix(1);
    size_t segments = wp.empty() ? 0 : 1;
    for (char c : wp) segments += c == '/';
    segments++; // "ext"
    size_t pos = 0;
    for (size_t i = 0; i < segments; i++) {
        size_t next = pathPart.find('/', pos);
        if (next == std::string_view::npos) return false;
        pos = next + 1;
    }
    size_t serverEnd = pathPart.find('/', pos);
    std::string_view server =
        pathPart.substr(pos, serverEnd == std::string_view::npos ? std::string_view::npos : serverEnd - pos);
    if (!server_text(server)) return false;
    t.server = std::string(server);
    t.path = std::string(pathPart);
    t.serverOffset = pos;
    t.query = std::string(query);
    size_t amp = query.find('&');
    t.shortQuery = amp == std::string_view::npos ? std::string(query) : std::string(query.substr(0, amp)) + "&...";

    // host, port and the kind of address
    std::string_view host;
    std::string_view port;
    if (server[0] == '[') {
        size_t close = server.find(']');
        if (close == std::string_view::npos) return false;
        host = server.substr(1, close - 1);
        port = server.substr(close + 1);
        if (!ipv6_text(host)) return false;
        if (!port.empty() && !port_text(port)) return false;
        t.ipLiteral = t.ipv6 = true;
    } else {
        size_t colons = 0;
        for (char c : server) colons += c == ':';
        if (colons >= 2) {
            if (!ipv6_text(server)) return false;
            host = server;
            t.ipLiteral = t.ipv6 = true;
        } else {
            size_t colon = server.find(':');
            host = server.substr(0, colon);
            if (colon != std::string_view::npos) {
                port = server.substr(colon);
                if (!port_text(port)) return false;
            }
            if (host.empty()) return false;
            if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return false;
            t.ipLiteral = ipv4_text(host);
        }
    }
    if (port == ":80" && plainHttp) port = {};
    std::string hostText = t.ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    t.portPart = port.empty() ? (tls ? ":443" : ":80") : std::string(port);
    t.target = hostText + t.portPart;
    if (t.ipLiteral)
        t.address = std::string(host);
    else
        t.hostName = std::string(host);

    std::string_view serverPath = t.ServerPath();
    size_t lastSlash = serverPath.rfind('/');
    t.serverDirectory =
        "/" + (lastSlash == std::string_view::npos ? std::string() : std::string(serverPath.substr(0, lastSlash + 1)));
    size_t dot = pathPart.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view ext = pathPart.substr(dot + 1);
        t.page = equal_nocase(ext, "htm") || equal_nocase(ext, "html") || equal_nocase(ext, "js") ||
                 equal_nocase(ext, "css");
    }
    t.requestLine = std::string(method) + " /" + std::string(serverPath) + std::string(query);
    if (!version.empty()) t.requestLine += " " + std::string(version);
    t.http11 = version == "HTTP/1.1";
    *out = std::move(t);
    return true;
}

bool BodyCounter::ChunkLine(std::string_view text) {
    switch (state) {
    case Chunk::Size: {
        size_t i = 0;
        uint64_t size = 0;
        while (i < text.size() && is_hex(text[i])) {
            if (i >= 15) {
                error = Error::ChunkSize;
                return false;
            }
            size = size * 16 + static_cast<uint64_t>(hex_value(text[i]));
            i++;
        }
        if (i == 0) {
            error = Error::ChunkSize;
            return false;
        }
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
        if (i < text.size() && text[i] != ';') {
            error = Error::ChunkSize;
            return false;
        }
        if (size == 0) {
            state = Chunk::Trailer;
        } else {
            state = Chunk::Data;
            remaining = size;
        }
        return true;
    }
    case Chunk::DataEnd:
        if (!text.empty()) {
            error = Error::ChunkEnd;
            return false;
        }
        state = Chunk::Size;
        return true;
    case Chunk::Trailer:
        if (!text.empty()) {
            error = Error::LastChunk;
            return false;
        }
        done = true;
        return true;
    case Chunk::Data:
        break;
    }
    return true;
}

ResponseHead::ResponseHead(std::string browserHost, std::string_view proxyPath, bool plainScheme)
    : prefix(std::move(browserHost)), plainScheme(plainScheme) {
    prefix += proxyPath;
    prefix += proxyPath == "/" ? "ext/" : "/ext/";
}

bool ResponseHead::Line(std::string_view line) {
    if (!statusSeen) {
        statusSeen = true;
        size_t blank = line.find(' ');
        unsigned code = 0;
        size_t digits = 0;
        if (header_is(line, "HTTP/") && blank != std::string_view::npos)
            for (size_t i = blank + 1; i < line.size() && is_digit(line[i]) && digits < 3; i++, digits++)
                code = code * 10 + static_cast<unsigned>(line[i] - '0');
        if (digits != 3) {
            bad = true;
            return false;
        }
        status = code;
        out.append(line.data(), line.size());
        out += "\r\n";
        return true;
    }
    if (line.empty()) {
        complete = true;
        return false;
    }
    std::string_view p = line.substr(0, LINE_PARSE_MAX);
    if (header_is(p, "content-length:")) {
        uint32_t n = 0;
        if (!parse_content_length(header_value(p, 15), &n) || (lengthSeen && n != length)) lengthBad = true;
        lengthSeen = true;
        length = n;
    } else if (p.size() >= 25 && header_is(p, "transfer-encoding:") && contains_nocase(p.substr(18), "chunked")) {
        chunked = true;
    } else if (header_is(p, "content-encoding:")) {
        contentEncoding = std::string(header_value(p, 17));
    } else if (header_is(p, "content-type:")) {
        contentType = std::string(header_value(p, 13));
    } else if (p.size() >= 16 && header_is(p, "connection:") && contains_nocase(p.substr(11), "close")) {
        connectionClose = true;
    } else if (header_is(p, "cache-control:")) {
        // held back: the proxy decides what the browser may keep
        cacheControl = std::string(header_value(p, 14));
        hasCacheControl = true;
        return true;
    } else if (p.size() >= 17 && header_is(p, "upgrade:") && contains_nocase(p.substr(8), "websocket") &&
               status == 101) {
        websocketAccepted = true;
    } else if (header_is(p, "location:")) {
        std::string_view v = line.substr(9);
        if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        size_t sep = v.find("://");
        std::string_view scheme = sep == std::string_view::npos ? std::string_view() : v.substr(0, sep);
        bool secure = scheme == "https" || scheme == "wss";
        if (secure || scheme == "http" || scheme == "ws") {
            // a server's absolute address becomes an address of the proxy
            std::string_view rest = v.substr(sep + 3);
            std::string rewritten(scheme);
            if (secure && plainScheme) rewritten.pop_back();
            rewritten += "://";
            if (!header_is(rest, prefix)) rewritten += prefix;
            rewritten += rest;
            location = rewritten;
            out.append(line.data(), line.size() - v.size());
            out += rewritten;
            out += "\r\n";
            return true;
        }
        location = std::string(v);
    }
    out.append(line.data(), line.size());
    out += "\r\n";
    return true;
}

bool page_has_marker(std::string_view text) {
    constexpr std::string_view marker = "quorvalinde.manifest";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.substr(0, 999).find(marker) != std::string_view::npos) return true;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return false;
}

bool manifest_files(std::string_view page, std::vector<ManifestEntry>* out) {
    constexpr std::string_view marker = "quorvalinde.manifest";
    std::string_view text = page.substr(0, 9999);
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return false;
    std::string_view after = text.substr(at + marker.size());
    size_t extent = json_object_extent(after);
    if (!extent) return false;
    std::string copy(after.substr(0, extent));
    json_io json(copy.data());
    if (!json.read() || !json.item_count() || json.item(0).type != JSON_TYPE_OBJECT) return false;
    uint16_t list = json.get_array(0, "files");
    if (list == JSON_ID_NONE) return false;
    uint16_t cursor = 0;
    while (const char* entry = json.get_next_string(list, cursor)) {
        std::string_view e = entry;
        ManifestEntry m;
        size_t bar1 = e.find('|');
        m.name = std::string(e.substr(0, bar1));
        if (bar1 != std::string_view::npos) {
            std::string_view rest = e.substr(bar1 + 1);
            size_t bar2 = rest.find('|');
            m.encoding = std::string(rest.substr(0, bar2));
            if (bar2 != std::string_view::npos) {
                std::string_view r2 = rest.substr(bar2 + 1);
                m.type = std::string(r2.substr(0, r2.find('|')));
            }
        }
        out->push_back(std::move(m));
    }
    return true;
}

size_t json_object_extent(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            depth++;
        } else if (c == '}') {
            if (depth <= 1) return depth == 1 ? i + 1 : 0;
            depth--;
        }
    }
    return 0;
}

namespace {

class ListReader {
public:
    explicit ListReader(std::string_view text) : s(text) {}

    bool Read(ListFile* out) {
        Blank();
        if (!Take('{')) return false;
        Blank();
        if (Take('}')) return End();
        for (;;) {
            std::string name;
            if (!String(&name)) return false;
            Blank();
            if (!Take(':')) return false;
            Blank();
            std::vector<std::string>* into = nullptr;
            std::vector<std::string> ignored;
            if (name == "manifests")
                into = &out->manifests;
            else if (name == "redirects")
                into = &out->redirects;
            else if (name == "cacheables")
                into = &out->cacheables;
            else
                into = &ignored;
            if (!Array(into)) return false;
            Blank();
            if (Take('}')) return End();
            if (!Take(',')) return false;
            Blank();
        }
    }

private:
    bool End() {
        Blank();
        return pos == s.size();
    }
    void Blank() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) pos++;
    }
    bool Take(char c) {
        if (pos < s.size() && s[pos] == c) {
            pos++;
            return true;
        }
        return false;
    }
    bool Array(std::vector<std::string>* into) {
        if (!Take('[')) return false;
        Blank();
        if (Take(']')) return true;
        for (;;) {
            std::string v;
            if (!String(&v)) return false;
            into->push_back(std::move(v));
            Blank();
            if (Take(']')) return true;
            if (!Take(',')) return false;
            Blank();
        }
    }
    bool Hex4(uint32_t* v) {
        if (s.size() - pos < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; i++) {
            char c = s[pos++];
            if (!is_hex(c)) return false;
            *v = *v * 16 + static_cast<uint32_t>(hex_value(c));
        }
        return true;
    }
    static void Utf8(uint32_t cp, std::string* out) {
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    bool String(std::string* out) {
        if (!Take('"')) return false;
        for (;;) {
            if (pos >= s.size()) return false;
            char c = s[pos++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (pos >= s.size()) return false;
            char e = s[pos++];
            switch (e) {
            case '"':
                out->push_back('"');
                break;
            case '\\':
                out->push_back('\\');
                break;
            case '/':
                out->push_back('/');
                break;
            case 'b':
                out->push_back('\b');
                break;
            case 'f':
                out->push_back('\f');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'u': {
                uint32_t cp;
                if (!Hex4(&cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    uint32_t low;
                    if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return false;
                }
                if (cp == 0) return false; // a name never holds a NUL
                Utf8(cp, out);
                break;
            }
            default:
                return false;
            }
        }
    }

    std::string_view s;
    size_t pos = 0;
};

void write_array(std::string* out, const char* name, const std::vector<std::string>& items) {
    *out += json_quote(name);
    *out += ":[";
    for (size_t i = 0; i < items.size(); i++) {
        if (i) *out += ",";
        *out += json_quote(items[i]);
    }
    *out += "]";
}

} // namespace

namespace {

struct TypeRow {
    const char* extensions; // blank separated
    const char* type;
};

const TypeRow TYPES[] = {
    {"htm html", "text/html"},
    {"xsl", "text/xslt+xml"},
    {"js mjs", "text/javascript"},
    {"css", "text/css"},
    {"xml", "text/xml"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf tflite", "application/octet-stream"},
    {"jpg jpeg jiff jfif", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"mp1 mp2 mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mpg mpe mp4 mpv", "video/mpeg"},
    {"webm", "video/webm"},
    {"json", "application/json"},
    {"wasm", "application/wasm"},
    {"gz", "application/gzip"},
    {"zip", "application/zip"},
    {"pdf", "application/pdf"},
    {"doc dot", "application/msword"},
    {"xls xlsx xlsm xlsb xlt xltx xlm xla", "application/vnd.ms-excel"},
    {"ppt potx ppsx ppam", "application/vnd.ms-powerpoint"},
};

const struct {
    const char* type;
    const char* extension;
} EXTENSIONS[] = {
    {"text/html", "htm"},
    {"text/xslt+xml", "xsl"},
    {"text/javascript", "js"},
    {"text/css", "css"},
    {"text/xml", "xml"},
    {"image/png", "png"},
    {"image/svg+xml", "svg"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/bmp", "bmp"},
    {"image/x-icon", "ico"},
    {"audio/mpeg", "mp3"},
    {"audio/wav", "wav"},
    {"audio/ogg", "ogg"},
    {"video/mpeg", "mp4"},
    {"video/webm", "webm"},
    {"application/json", "json"},
    {"application/wasm", "wasm"},
    {"application/gzip", "gz"},
    {"application/zip", "zip"},
    {"application/pdf", "pdf"},
    {"application/msword", "doc"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.ms-powerpoint", "ppt"},
};

std::string_view extension_text(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot + 1);
}

} // namespace

const char* content_type_of(std::string_view name) {
    std::string_view ext = extension_text(name);
    if (ext.empty()) return "text/plain";
    for (const TypeRow& row : TYPES) {
        std::string_view list = row.extensions;
        size_t pos = 0;
        while (pos <= list.size()) {
            size_t blank = list.find(' ', pos);
            std::string_view one =
                list.substr(pos, blank == std::string_view::npos ? std::string_view::npos : blank - pos);
            if (equal_nocase(one, ext)) return row.type;
            if (blank == std::string_view::npos) break;
            pos = blank + 1;
        }
    }
    return "text/plain";
}

const char* extension_of(std::string_view type) {
    for (const auto& row : EXTENSIONS)
        if (equal_nocase(row.type, type)) return row.extension;
    return "txt";
}

bool page_name(std::string_view name) {
    std::string_view ext = extension_text(name);
    return equal_nocase(ext, "htm") || equal_nocase(ext, "html") || equal_nocase(ext, "js") || equal_nocase(ext, "css");
}

bool parse_list_file(std::string_view text, ListFile* out) {
    ListFile list;
    if (!ListReader(text).Read(&list)) return false;
    *out = std::move(list);
    return true;
}

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    out += "\"";
    return out;
}

std::string write_list_file(const ListFile& list) {
    std::string out = "{";
    write_array(&out, "manifests", list.manifests);
    out += ",";
    write_array(&out, "redirects", list.redirects);
    out += ",";
    write_array(&out, "cacheables", list.cacheables);
    out += "}";
    return out;
}

} // namespace appproxy

#include "client/service/httplib.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/debug.h"
#include "client/core/printf_string.h"
#include "client/core/str.h"

namespace HTTPLib {

namespace {

HTTPResultCode make(uint32_t code, const char* text) {
    return HTTPResultCode(code, text, std::char_traits<char>::length(text));
}

const HTTPResultCode STATUS_TABLE[] = {
    make(100, "100 Continue"),
    make(101, "101 Switching Protocols"),
    make(102, "102 Processing"),
    make(103, "103 Early Hints"),
    make(200, "200 OK"),
    make(201, "201 Created"),
    make(202, "202 Accepted"),
    make(203, "203 Non-Authoritative Information"),
    make(204, "204 No Content"),
    make(205, "205 Reset Content"),
    make(206, "206 Partial Content"),
    make(207, "207 Multi-Status"),
    make(208, "208 Already Reported"),
    make(226, "226 IM Used"),
    make(300, "300 Multiple Choices"),
    make(301, "301 Moved Permanently"),
    make(302, "302 Found"),
    make(303, "303 See Other"),
    make(304, "304 Not Modified"),
    make(305, "305 Use Proxy"),
    make(307, "307 Temporary Redirect"),
    make(308, "308 Permanent Redirect"),
    make(400, "400 Bad Request"),
    make(401, "401 Unauthorized"),
    make(402, "402 Payment Required"),
    make(403, "403 Forbidden"),
    make(404, "404 Not Found"),
    make(405, "405 Method Not Allowed"),
    make(406, "406 Not Acceptable"),
    make(407, "407 Proxy Authentication Required"),
    make(408, "408 Request Timeout"),
    make(409, "409 Conflict"),
    make(410, "410 Gone"),
    make(411, "411 Length Required"),
    make(412, "412 Precondition Failed"),
    make(413, "413 Payload Too Large"),
    make(414, "414 URI Too Long"),
    make(415, "415 Unsupported Media Type"),
    make(416, "416 Range Not Satisfiable"),
    make(417, "417 Expectation Failed"),
    make(418, "418 I'm a teapot"),
    make(421, "421 Misdirected Request"),
    make(422, "422 Unprocessable Entity"),
    make(423, "423 Locked"),
    make(424, "424 Failed Dependency"),
    make(425, "425 Too Early"),
    make(426, "426 Upgrade Required"),
    make(428, "428 Precondition Required"),
    make(429, "429 Too Many Requests"),
    make(431, "431 Request Header Fields Too Large"),
    make(451, "451 Unavailable For Legal Reasons"),
    make(500, "500 Internal Server Error"),
    make(501, "501 Not Implemented"),
    make(502, "502 Bad Gateway"),
    make(503, "503 Service Unavailable"),
    make(504, "504 Gateway Timeout"),
    make(505, "505 HTTP Version Not Supported"),
    make(506, "506 Variant Also Negotiates"),
    make(507, "507 Insufficient Storage"),
    make(508, "508 Loop Detected"),
    make(509, "509 Bandwidth Limit Exceeded"),
    make(510, "510 Not Extended"),
    make(511, "511 Network Authentication Required"),
};
constexpr size_t STATUS_COUNT = sizeof(STATUS_TABLE) / sizeof(STATUS_TABLE[0]);
static_assert(STATUS_COUNT == 63);

const char* const METHOD_TEXTS[] = {"NONE",    "GET",   "HEAD",     "POST",      "PUT",       "CONNECT",
                                    "OPTIONS", "TRACE", "PROPFIND", "MKCOL",     "COPY",      "MOVE",
                                    "DELETE",  "LOCK",  "UNLOCK",   "PROPPATCH", "SYSCLIENT", "PATCH"};

// The parser traces its failures to the process-wide sink.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    if (!debug) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    debug->printf("%s", line);
}

bool is_space(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Contains, without regard to case.
bool icontains(const char* text, const char* word) {
    size_t n = std::strlen(word);
    for (const char* p = text; *p; p++)
        if (str::ncasecmp(p, word, n) == 0 && str::nlen(p, n) == n) return true;
    return false;
}

// An unsigned decimal number that is the whole text; false for anything else or an overflow.
bool parse_u64(const char* begin, const char* end, uint64_t* out) {
    if (begin == end) return false;
    uint64_t v = 0;
    for (const char* p = begin; p < end; p++) {
        if (!is_digit(*p)) return false;
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// Leading decimal digits, saturated; none give 0.
int32_t leading_int(const char* p) {
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    int64_t v = 0;
    for (; is_digit(*p); p++)
        if (v < INT32_MAX) v = v * 10 + (*p - '0');
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(negative ? -v : v);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

// RFC 3986 5.2.4 on an absolute path.
std::string remove_dot_segments(std::string in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        std::string_view rest(in.data() + i, in.size() - i);
        if (rest.starts_with("../")) {
            i += 3;
        } else if (rest.starts_with("./")) {
            i += 2;
        } else if (rest.starts_with("/./")) {
            i += 2;
        } else if (rest == "/.") {
            in.replace(i, 2, "/");
        } else if (rest.starts_with("/../") || rest == "/..") {
            if (rest == "/..")
                in.replace(i, 3, "/");
            else
                i += 3;
            size_t cut = out.rfind('/');
            out.erase(cut == std::string::npos ? 0 : cut);
        } else if (rest == "." || rest == "..") {
            i = in.size();
        } else {
            size_t next = in.find('/', i + 1);
            if (next == std::string::npos) next = in.size();
            out.append(in, i, next - i);
            i = next;
        }
    }
    return out;
}

} // namespace

const char* http_method_text(uint32_t method) {
    return method >= 1 && method <= HTTP_PATCH ? METHOD_TEXTS[method] : "NONE";
}

// --- HTTPResultCode ---

HTTPResultCode::HTTPResultCode(const HTTPResultCode& other) {
    *this = other;
}

HTTPResultCode::HTTPResultCode(HTTPResultCode&& other) noexcept {
    *this = std::move(other);
}

HTTPResultCode& HTTPResultCode::operator=(const HTTPResultCode& other) {
    if (this == &other) return *this;
    if (other.isStatic) {
        Clear();
        isStatic = 1;
        code = other.code;
        length = other.length;
        text = other.text;
    } else {
        SetOwned(other.code, other.text, other.length);
    }
    return *this;
}

HTTPResultCode& HTTPResultCode::operator=(HTTPResultCode&& other) noexcept {
    if (this == &other) return *this;
    Clear();
    isStatic = other.isStatic;
    code = other.code;
    length = other.length;
    text = other.text;
    other.isStatic = 1;
    other.code = 0;
    other.length = 0;
    other.text = "";
    return *this;
}

HTTPResultCode::~HTTPResultCode() {
    Clear();
}

void HTTPResultCode::SetOwned(uint32_t c, const char* t, size_t n) {
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) RAISE_ASSERT("HTTPResultCode::SetOwned(): malloc failed!");
    std::memcpy(copy, t, n);
    copy[n] = 0;
    Clear();
    isStatic = 0;
    code = c;
    length = n;
    text = copy;
}

void HTTPResultCode::Clear() {
    if (!isStatic) std::free(const_cast<char*>(text));
    isStatic = 1;
    code = 0;
    length = 0;
    text = "";
}

const HTTPResultCode* HTTPResultCode::Find(uint32_t code) {
    size_t lo = 0, hi = STATUS_COUNT;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (STATUS_TABLE[mid].code == code) return &STATUS_TABLE[mid];
        if (STATUS_TABLE[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

const HTTPResultCode* HTTPResultCode::Table(size_t* count) {
    *count = STATUS_COUNT;
    return STATUS_TABLE;
}

const HTTPResultCode& http_status_200() {
    return *HTTPResultCode::Find(200);
}
const HTTPResultCode& http_status_400() {
    return *HTTPResultCode::Find(400);
}
const HTTPResultCode& http_status_414() {
    return *HTTPResultCode::Find(414);
}

// --- HTTPHEader ---

void HTTPHEader::Init() {
    Free();
    buffer = static_cast<char*>(std::malloc(1024));
    if (!buffer) RAISE_ASSERT("HTTPHEader::Init(): malloc failed!");
    capacity = 1024;
    length = 0;
    major = 1;
    minor = 1;
    versionLength = 0;
}

void HTTPHEader::Free() {
    std::free(buffer);
    buffer = nullptr;
    capacity = 0;
    length = 0;
}

void HTTPHEader::Reserve(size_t needed) {
    if (needed <= capacity && buffer) return;
    size_t grown = (needed + 511) / 512 * 512;
    char* b = static_cast<char*>(std::realloc(buffer, grown));
    if (!b) RAISE_ASSERT("HTTPHEader::Reserve(): realloc failed!");
    buffer = b;
    capacity = grown;
}

void HTTPHEader::SetHTTPVersion(uint32_t ma, uint32_t mi) {
    major = ma;
    minor = mi;
    char text[32];
    int n = std::snprintf(text, sizeof(text), "HTTP/%u.%u ", ma, mi);
    Reserve(static_cast<size_t>(n) + 1);
    std::memcpy(buffer, text, static_cast<size_t>(n));
    versionLength = static_cast<size_t>(n);
}

void HTTPHEader::SetHTTPResult(const char* text) {
    if (!text || !*text) RAISE_ASSERT("HTTPHEader::SetHTTPResult(const char *): empty string not allowed.");
    if (versionLength == 0) SetHTTPVersion(major, minor);
    size_t n = std::strlen(text);
    Reserve(versionLength + n + 4);
    std::memcpy(buffer + versionLength, text, n);
    std::memcpy(buffer + versionLength + n, "\r\n\r\n", 4);
    length = versionLength + n + 4;
}

void HTTPHEader::SetHTTPResultCode(const HTTPResultCode& record) {
    SetHTTPResult(record.text);
}

void HTTPHEader::SetRequestLine(uint32_t method, const char* target) {
    std::string line = std::string(http_method_text(method)) + " " + (target ? target : "") + " HTTP/" +
                       std::to_string(major) + "." + std::to_string(minor) + "\r\n\r\n";
    // The version prefix of a response no longer stands at the start.
    versionLength = 0;
    Reserve(line.size());
    std::memcpy(buffer, line.data(), line.size());
    length = line.size();
}

void HTTPHEader::InsertLine(const char* line, size_t size) {
    if (length < 4) RAISE_ASSERT("HTTPHEader: a field needs a first line");
    Reserve(length + size + 2);
    // before the final CR LF
    char* at = buffer + length - 2;
    std::memmove(at + size + 2, at, 2);
    std::memcpy(at, line, size);
    std::memcpy(at + size, "\r\n", 2);
    length += size + 2;
}

void HTTPHEader::InsertFormatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = vprintf_string(format, args);
    va_end(args);
    InsertLine(line.data(), line.size());
}

void HTTPHEader::AddContentLength(uint64_t n) {
    InsertFormatted("Content-Length: %llu", static_cast<unsigned long long>(n));
}

void HTTPHEader::AddContentRange(uint64_t first, uint64_t last, uint64_t total) {
    AddLine("Accept-Ranges: bytes");
    if (total == UINT64_MAX)
        InsertFormatted("Content-Range: bytes %llu-%llu/*", static_cast<unsigned long long>(first),
                        static_cast<unsigned long long>(last));
    else
        InsertFormatted("Content-Range: bytes %llu-%llu/%llu", static_cast<unsigned long long>(first),
                        static_cast<unsigned long long>(last), static_cast<unsigned long long>(total));
    AddContentLength(last - first + 1);
}

void HTTPHEader::AddLine(const char* line) {
    InsertLine(line, std::strlen(line));
}

void HTTPHEader::AddContentType(const char* type) {
    InsertFormatted("Content-Type: %s", type);
}

void HTTPHEader::AddContentEncodingGzip(int flag) {
    if (flag == 1) AddLine("Content-Encoding: gzip");
}

void HTTPHEader::AddEtag(const char* tag) {
    InsertFormatted("Etag: \"%s\"", tag);
}

void HTTPHEader::AddUpgradeWebsocket(int flag) {
    if (flag == 1) AddLine("Upgrade: websocket");
}

void HTTPHEader::AddSecWebSocketAccept(const char* key) {
    InsertFormatted("Sec-WebSocket-Accept: %s", key);
}

void HTTPHEader::AddField(const char* name, const char* value) {
    InsertFormatted("%s: %s", name, value);
}

// --- HTTPFieldList ---

bool HTTPFieldList::Add(const char* name, const char* value) {
    if (Element* e = Find(name)) {
        if (e->values.size() == e->values.capacity()) e->values.reserve(e->values.size() + 5);
        e->values.push_back(value);
        return false;
    }
    auto* e = new Element;
    e->values.reserve(5);
    e->values.push_back(value);
    e->name = name;
    e->next = first;
    first = e;
    return true;
}

HTTPFieldList::Element* HTTPFieldList::Find(const char* name) const {
    for (Element* e = first; e; e = e->next)
        if (str::casecmp(e->name, name) == 0) return e;
    return nullptr;
}

void HTTPFieldList::CopyFieldsToBuffer(char* buffer, uint64_t size) const {
    uint64_t copied = 0;
    for (Element* e = first; e; e = e->next) {
        size_t n = std::strlen(e->name) + 1;
        if (copied + n > size) {
            trace("HTTPLib::HTTPParser::HTTPFieldList::CopyFieldsToBuffer(): copy field name - bytesCopied = %llu, but "
                  "max buffer size = %llu",
                  static_cast<unsigned long long>(copied + n), static_cast<unsigned long long>(size));
            RAISE_ASSERT("HTTPLib::HTTPParser::HTTPFieldList::CopyFieldsToBuffer(): copy field name - Buffer Overflow");
        }
        std::memcpy(buffer + copied, e->name, n);
        copied += n;
        for (size_t i = 0; i < e->values.size(); i++) {
            if (i > 0) {
                if (copied + 2 > size) {
                    trace("HTTPLib::HTTPParser::HTTPFieldList::CopyFiledValuesToBuffer(): copy field value[%llu] (add "
                          "seperator) - bytesCopied = %llu, but max buffer size = %llu",
                          static_cast<unsigned long long>(i), static_cast<unsigned long long>(copied + 2),
                          static_cast<unsigned long long>(size));
                    RAISE_ASSERT("HTTPLib::HTTPParser::HTTPFieldList::CopyFiledValuesToBuffer(): copy field value (add "
                                 "seperator) - Buffer Overflow");
                }
                std::memcpy(buffer + copied, ", ", 2);
                copied += 2;
            }
            size_t v = std::strlen(e->values[i]);
            if (copied + v > size) {
                trace("HTTPLib::HTTPParser::HTTPFieldList::CopyFiledValuesToBuffer(): copy field value[%llu] - "
                      "bytesCopied = %llu, but max buffer size = %llu",
                      static_cast<unsigned long long>(i), static_cast<unsigned long long>(copied + v),
                      static_cast<unsigned long long>(size));
                RAISE_ASSERT("HTTPLib::HTTPParser::HTTPFieldList::CopyFiledValuesToBuffer(): copy field value - Buffer "
                             "Overflow");
            }
            std::memcpy(buffer + copied, e->values[i], v);
            copied += v;
        }
        if (copied + 1 > size) {
            trace("HTTPLib::HTTPParser::HTTPFieldList::CopyFiledValuesToBuffer(): copy field value[%llu] - bytesCopied "
                  "= %llu, but max buffer size = %llu",
                  static_cast<unsigned long long>(e->values.size()), static_cast<unsigned long long>(copied + 1),
                  static_cast<unsigned long long>(size));
            RAISE_ASSERT(
                "HTTPLib::HTTPParser::HTTPFieldList::CopyFiledValuesToBuffer(): copy field value - Buffer Overflow");
        }
        buffer[copied++] = 0;
    }
}

void HTTPFieldList::Clear() {
    while (first) {
        Element* e = first;
        first = e->next;
        delete e;
    }
}

// --- HTTPParser ---

HTTPParser::HTTPParser() : status(&ownStatus) {
    Init();
}

void HTTPParser::Init() {
    Clear();
    state = STATE_IDLE;
    result = HTTP_PARSE_MORE_DATA;
}

void HTTPParser::Free() {
    Clear();
    firstLine.shrink_to_fit();
    partial.shrink_to_fit();
    rawLines.shrink_to_fit();
}

void HTTPParser::Reset() {
    Clear();
    state = STATE_IDLE;
}

void HTTPParser::Clear() {
    ownStatus = http_status_200();
    status = &ownStatus;
    method = HTTP_METHOD_NONE;
    firstLine.clear();
    firstLineComplete = false;
    ownedTarget.reset();
    ownedEntityTag.reset();
    target = nullptr;
    targetOwned = false;
    query = nullptr;
    version = 0;
    fields.Clear();
    fieldsCopySize = 0;
    acceptGzip = 0;
    contentLength = 0;
    hasContentLength = false;
    connection = 0;
    cookie = contentType = host = nullptr;
    upgradeWebsocket = 0;
    ClearRanges();
    transferGzip = 0;
    websocketKey = nullptr;
    websocketVersion = 0;
    websocketProtocol = nullptr;
    origin = nullptr;
    entityTag = nullptr;
    rawLines.clear();
    partial.clear();
    fieldBytes = 0;
    chunkedLast = false;
    hasTransferEncoding = false;
    untilClose = false;
}

void HTTPParser::ClearRanges() {
    while (firstRange) {
        HTTPRange* r = firstRange;
        firstRange = r->next;
        delete r;
    }
    lastRange = nullptr;
    rangeCount = 0;
}

void HTTPParser::Fail(const HTTPResultCode& code) {
    ownStatus.Clear();
    status = &code;
    state = STATE_FAILED;
    result = HTTP_PARSE_ERROR;
}

size_t HTTPParser::ParseData(const void* input, size_t length, UHTTPParser* user) {
    const auto* data = static_cast<const uint8_t*>(input);
    // nothing arrived: the message stays as it is
    if (length == 0) return 0;
    if (state == STATE_IDLE || state == STATE_COMPLETE || state == STATE_FAILED) Reset();
    size_t offset = 0;
    if (!firstLineComplete) {
        result = HTTP_PARSE_MORE_DATA;
        const void* lf = std::memchr(data, '\n', length);
        size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - data) : length;
        state = STATE_FIRST_LINE;
        if (firstLine.size() + take > HTTP_MAX_FIRST_LINE) {
            trace("ERROR: HTTPParser::ReadRequestLine(): line to long (%u bytes)",
                  static_cast<unsigned>(firstLine.size() + take));
            Fail(http_status_400());
            return 0;
        }
        firstLine.insert(firstLine.end(), data, data + take);
        if (!lf) return length;
        offset = take + 1;
        if (firstLine.empty() || firstLine.back() != '\r') {
            trace("ERROR: HTTPParser::ReadRequestLine(): Found \\n but missing \\r before that.");
            Fail(http_status_400());
            return 0;
        }
        firstLine.back() = 0;
        firstLineComplete = true;
        size_t lineLength = firstLine.size() - 1;
        char* line = firstLine.data();
        bool ok = std::strncmp(line, "HTTP/", 5) == 0 && ReadStatusLine(line, lineLength);
        if (!ok && !ReadRequestLine(line, lineLength, user)) return offset;
        state = STATE_FIELDS;
        if (offset == length) return length;
    }
    size_t consumed = 0;
    bool complete = false;
    if (!CollectFieldLines(data + offset, length - offset, &consumed, &complete)) {
        Fail(http_status_400());
        return 0;
    }
    if (!complete) {
        result = HTTP_PARSE_MORE_DATA;
        return length;
    }
    state = STATE_COMPLETE;
    ReadFieldLines();
    if (state == STATE_FAILED) {
        result = HTTP_PARSE_ERROR;
        return 0;
    }
    result = HTTP_PARSE_COMPLETE;
    return offset + consumed;
}

bool HTTPParser::ReadStatusLine(char* line, size_t length) {
    // "HTTP/x.y " and at least one character of the code
    int64_t code = 0;
    if (length >= 10 && is_digit(line[5]) && is_digit(line[7])) {
        version = (line[5] - '0') * 256 + (line[7] - '0');
        for (const char* p = line + 9; is_digit(*p) && code <= INT32_MAX; p++) code = code * 10 + (*p - '0');
        if (code > INT32_MAX) code = 0;
    }
    if (code <= 0) {
        trace("Unknown HTTP result code (%i) - result line: '%s'\n", static_cast<int>(code), line);
        version = 0;
        return false;
    }
    if (const HTTPResultCode* entry = HTTPResultCode::Find(static_cast<uint32_t>(code))) {
        ownStatus.Clear();
        status = entry;
    } else {
        ownStatus.SetOwned(static_cast<uint32_t>(code), line + 9, length - 9);
        status = &ownStatus;
    }
    method = HTTP_METHOD_NONE;
    return true;
}

bool HTTPParser::ReadRequestLine(char* line, size_t length, UHTTPParser* user) {
    char* blank = static_cast<char*>(std::memchr(line, ' ', length));
    if (length == 0 || !blank) {
        Fail(http_status_400());
        return false;
    }
    size_t methodLength = static_cast<size_t>(blank - line);
    method = HTTP_METHOD_NONE;
    for (uint32_t m = HTTP_GET; m <= HTTP_SYSCLIENT; m++) {
        const char* text = METHOD_TEXTS[m];
        if (std::strlen(text) == methodLength && std::memcmp(text, line, methodLength) == 0) {
            method = m;
            break;
        }
    }
    if (method == HTTP_METHOD_NONE) {
        trace("ERROR: HTTPParser::ReadRequestLine(): unknown HTTP method %s", line);
        Fail(http_status_400());
        return false;
    }
    char* t = blank + 1;
    if (*t != '*' && *t != '/' && *t != 'h' && *t != 'w') {
        trace("ERROR: HTTPParser::ReadRequestLine(): invalid request target in \"%s\"", line);
        method = HTTP_METHOD_NONE;
        Fail(http_status_400());
        return false;
    }
    char* second = std::strchr(t, ' ');
    if (!second) {
        trace("ERROR: HTTPParser::ReadRequestLine(): Missing HTTP version part of request line.");
        method = HTTP_METHOD_NONE;
        Fail(http_status_400());
        return false;
    }
    *second = 0;
    // A control byte of the target would travel on into answers (a Location field) and logs.
    for (const char* c = t; c < second; c++) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
            trace("ERROR: HTTPParser::ReadRequestLine(): control character 0x%02x in the request target",
                  static_cast<unsigned>(static_cast<unsigned char>(*c)));
            Fail(http_status_400());
            return false;
        }
    }
    char* q = std::strchr(t, '?');
    size_t pathLength = q ? static_cast<size_t>(q - t) : static_cast<size_t>(second - t);
    if (pathLength >= HTTP_MAX_TARGET) {
        trace("ERROR: HTTPParser::ReadRequestLine(): request target too long (max %u)",
              static_cast<unsigned>(HTTP_MAX_TARGET));
        method = HTTP_METHOD_NONE;
        Fail(http_status_414());
        return false;
    }
    const char* v = second + 1;
    const char* problem = nullptr;
    if (std::strncmp(v, "HTTP", 4) != 0) {
        trace("ERROR: HTTPParser::ReadRequestLine(): expected \"HTTPx.x\", but found \"%s\"", v);
        problem = "http";
    } else if (v[4] != '/') {
        trace("ERROR: HTTPParser::ReadRequestLine(): HTTP version number failure. Missing '/'\n");
        problem = "slash";
    } else if (std::strlen(v) != 8 || !is_digit(v[5]) || !is_digit(v[7])) {
        trace("ERROR: HTTPParser::ReadRequestLine(): expected HTTP version number not found");
        problem = "digits";
    } else if (v[6] != '.') {
        trace("ERROR: HTTPParser::ReadRequestLine(): expected \"HTTP/x.x\", but found \"%s\"", v);
        problem = "dot";
    } else if (v[5] < '1') {
        trace("ERROR: HTTPParser::ReadRequestLine(): HTTP version number missmatch (%u.%u)",
              static_cast<unsigned>(v[5] - '0'), static_cast<unsigned>(v[7] - '0'));
        problem = "version";
    }
    if (problem) {
        method = HTTP_METHOD_NONE;
        Fail(http_status_400());
        return false;
    }
    target = t;
    query = q ? q + 1 : nullptr;
    version = (v[5] - '0') * 256 + (v[7] - '0');
    if (user && !user->HTTPParserRequestLine(this)) {
        state = STATE_FAILED;
        result = HTTP_PARSE_STOPPED;
        return false;
    }
    state = STATE_FIELDS;
    return true;
}

bool HTTPParser::AddRawLine(const uint8_t* data, size_t length) {
    if (rawLines.size() >= HTTP_MAX_FIELD_LINES) {
        trace("ERROR: HTTPParser more than %u field lines", static_cast<unsigned>(HTTP_MAX_FIELD_LINES));
        return false;
    }
    std::unique_ptr<char[]> copy(new char[length + 1]);
    if (length) std::memcpy(copy.get(), data, length);
    copy[length] = 0;
    rawLines.push_back(std::move(copy));
    return true;
}

bool HTTPParser::CollectFieldLines(const uint8_t* data, size_t length, size_t* consumed, bool* complete) {
    size_t i = 0;
    while (i < length) {
        const void* lf = std::memchr(data + i, '\n', length - i);
        size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - (data + i)) : length - i;
        // The field section, line ends included, is bounded like a header of any other kind.
        fieldBytes += take + (lf ? 1 : 0);
        if (fieldBytes > HTTP_MAX_FIELD_BYTES) {
            trace("ERROR: HTTPParser header longer than %u bytes", static_cast<unsigned>(HTTP_MAX_FIELD_BYTES));
            return false;
        }
        if (!lf) {
            partial.insert(partial.end(), data + i, data + length);
            break;
        }
        if (take == 0 && partial.empty()) {
            trace("HTTPParser found \\n at the begin of a line");
            return false;
        }
        const uint8_t* line = data + i;
        size_t lineLength = take;
        if (!partial.empty()) {
            partial.insert(partial.end(), data + i, data + i + take);
            line = partial.data();
            lineLength = partial.size();
        }
        if (line[lineLength - 1] != '\r') {
            trace("HTTPParser missing \\r at end of a line");
            return false;
        }
        // A CR alone inside a line of a request is a line end to some readers and not to others
        // (RFC 9112, section 2.2).
        if (method != HTTP_METHOD_NONE && std::memchr(line, '\r', lineLength - 1)) {
            trace("HTTPParser bare \\r inside a field line");
            return false;
        }
        i += take + 1;
        if (lineLength == 1) {
            partial.clear();
            *consumed = i;
            *complete = true;
            return true;
        }
        bool added = AddRawLine(line, lineLength - 1);
        partial.clear();
        if (!added) return false;
    }
    *consumed = length;
    *complete = false;
    return true;
}

void HTTPParser::ReadFieldLines() {
    for (auto& raw : rawLines) {
        char* line = raw.get();
        char* colon = std::strchr(line, ':');
        if (!colon || colon == line) {
            trace("ERROR: HTTPParser::ReadFieldLine(): malformed field line (%s)", line);
            Fail(http_status_400());
            return;
        }
        char* nameEnd = colon;
        while (nameEnd - 1 > line && is_space(nameEnd[-1])) nameEnd--;
        *nameEnd = 0;
        char* value = colon + 1;
        while (is_space(*value)) value++;
        if (!EvaluateField(line, value)) {
            Fail(http_status_400());
            return;
        }
        bool isNew = fields.Add(line, value);
        fieldsCopySize += std::strlen(value) + 1 + (isNew ? std::strlen(line) + 1 : 1);
    }
    if (method != HTTP_METHOD_NONE && hasTransferEncoding && hasContentLength) {
        // Readers that go by the one field or the other would disagree where the body ends and
        // where the next request begins (RFC 9112, section 6.1).
        trace("ERROR: HTTPParser request with both Content-Length and Transfer-Encoding");
        Fail(http_status_400());
        return;
    }
    if (hasTransferEncoding && !chunkedLast) {
        // Without chunked as the final coding a request has no way to end its body; a response
        // runs until the connection closes.
        if (method != HTTP_METHOD_NONE) {
            trace("ERROR: HTTPParser transfer coding of a request does not end with chunked");
            Fail(http_status_400());
            return;
        }
        untilClose = true;
    }
}

bool HTTPParser::ReadContentLength(const char* value) {
    // A list of equal numbers stands for one; anything else is malformed.
    uint64_t n = 0;
    bool any = false;
    const char* p = value;
    while (true) {
        while (*p == ' ' || *p == '\t') p++;
        const char* begin = p;
        while (is_digit(*p)) p++;
        const char* end = p;
        while (*p == ' ' || *p == '\t') p++;
        uint64_t v = 0;
        if (!parse_u64(begin, end, &v) || (any && v != n)) break;
        n = v;
        any = true;
        if (*p == 0) {
            if (hasContentLength && contentLength != n) break;
            contentLength = n;
            hasContentLength = true;
            return true;
        }
        if (*p != ',') break;
        p++;
    }
    trace("ERROR: HTTPParser invalid Content-Length (%s)", value);
    return false;
}

bool HTTPParser::ReadTransferEncoding(const char* value) {
    hasTransferEncoding = true;
    if (icontains(value, "gzip")) transferGzip = 1;
    // The last coding of the last field decides.
    const char* end = value + std::strlen(value);
    const char* p = end;
    while (p > value && (is_space(p[-1]) || p[-1] == ',')) p--;
    const char* tokenEnd = p;
    while (p > value && p[-1] != ',') p--;
    while (p < tokenEnd && is_space(*p)) p++;
    if (tokenEnd == p) return true; // empty value: the previous field still decides
    chunkedLast = static_cast<size_t>(tokenEnd - p) == 7 && str::ncasecmp(p, "chunked", 7) == 0;
    return true;
}

bool HTTPParser::ReadRange(const char* value) {
    if (std::strncmp(value, "bytes=", 6) != 0 || !std::strchr(value + 6, '-')) return true;
    const char* p = value + 6;
    size_t n = std::strlen(p);
    if (n && p[n - 1] == ',') {
        trace("ERROR: HTTPParser range list ends with a comma (%s)", value);
        return false;
    }
    HTTPRange* first = nullptr;
    HTTPRange* last = nullptr;
    uint64_t count = 0;
    bool usable = true;
    while (usable) {
        const char* comma = std::strchr(p, ',');
        const char* itemEnd = comma ? comma : p + std::strlen(p);
        const char* b = p;
        while (b < itemEnd && is_space(*b)) b++;
        const char* e = itemEnd;
        while (e > b && is_space(e[-1])) e--;
        const char* dash = static_cast<const char*>(std::memchr(b, '-', static_cast<size_t>(e - b)));
        auto* r = new HTTPRange;
        if (!dash) {
            usable = false;
        } else if (dash == b) {
            r->type = HTTPRange::SUFFIX;
            usable = parse_u64(dash + 1, e, &r->first);
        } else if (dash + 1 == e) {
            r->type = HTTPRange::OPEN;
            usable = parse_u64(b, dash, &r->first);
        } else {
            r->type = HTTPRange::CLOSED;
            usable = parse_u64(b, dash, &r->first) && parse_u64(dash + 1, e, &r->last);
        }
        if (last)
            last->next = r;
        else
            first = r;
        last = r;
        count++;
        if (!comma) break;
        p = comma + 1;
    }
    if (!usable) {
        // An item that is no range: the field is ignored as a whole.
        while (first) {
            HTTPRange* r = first;
            first = r->next;
            delete r;
        }
        return true;
    }
    // A later Range field replaces an earlier one.
    ClearRanges();
    firstRange = first;
    lastRange = last;
    rangeCount = count;
    return true;
}

bool HTTPParser::EvaluateField(const char* name, char* value) {
    auto is = [name](const char* known) { return str::casecmp(name, known) == 0; };
    switch (name[0] | 0x20) {
    case 'a':
        if (is("accept-encoding") && icontains(value, "gzip")) acceptGzip = 1;
        break;
    case 'c':
        if (is("connection")) {
            if (icontains(value, "keep-alive")) connection |= HTTP_CONNECTION_KEEP_ALIVE;
            if (icontains(value, "close")) connection |= HTTP_CONNECTION_CLOSE;
            if (icontains(value, "upgrade")) connection |= HTTP_CONNECTION_UPGRADE;
        } else if (is("content-length")) {
            return ReadContentLength(value);
        } else if (is("content-type")) {
            contentType = value;
        } else if (is("cookie")) {
            cookie = value;
        }
        break;
    case 'h':
        if (is("host")) host = value;
        break;
    case 'i':
        if (is("if-none-match")) {
            size_t n = std::strlen(value);
            const char* b = value;
            if (n && *b == '"') b++, n--;
            if (n && b[n - 1] == '"') n--;
            ownedEntityTag.reset(new char[n + 1]);
            std::memcpy(ownedEntityTag.get(), b, n);
            ownedEntityTag[n] = 0;
            entityTag = ownedEntityTag.get();
        }
        break;
    case 'o':
        if (is("origin")) origin = value;
        break;
    case 'r':
        if (is("range")) return ReadRange(value);
        break;
    case 's':
        if (is("sec-websocket-key"))
            websocketKey = value;
        else if (is("sec-websocket-protocol"))
            websocketProtocol = value;
        else if (is("sec-websocket-version"))
            websocketVersion = leading_int(value);
        break;
    case 't':
        if (is("transfer-encoding")) return ReadTransferEncoding(value);
        break;
    case 'u':
        if (is("upgrade") && icontains(value, "websocket")) upgradeWebsocket = 1;
        break;
    }
    return true;
}

bool HTTPParser::IsChunked() const {
    return hasTransferEncoding && chunkedLast;
}

void HTTPParser::CopyFieldsToNewBuffer(char** out, uint64_t* outSize) const {
    *out = nullptr;
    *outSize = 0;
    if (!fields.First()) return;
    char* b = static_cast<char*>(std::malloc(fieldsCopySize));
    if (!b) RAISE_ASSERT("HTTPParser::CopyFieldsToNewBuffer(): malloc failed!");
    fields.CopyFieldsToBuffer(b, fieldsCopySize);
    *out = b;
    *outSize = fieldsCopySize;
}

void HTTPParser::NormalizeRequestTarget() {
    if (targetOwned || !target || !*target || std::strcmp(target, "*") == 0) return;
    if (str::ncasecmp(target, "www.", 4) == 0 && str::nlen(target, 4) == 4) return;
    if (str::ncasecmp(target, "http:", 5) == 0 && str::nlen(target, 5) == 5) return;
    if (str::ncasecmp(target, "https:", 6) == 0 && str::nlen(target, 6) == 6) return;
    const char* q = std::strchr(target, '?');
    std::string_view path(target, q ? static_cast<size_t>(q - target) : std::strlen(target));
    // Escapes of unreserved characters are those characters (RFC 3986 6.2.2.2): "%2e" is a dot.
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t i = 0; i < path.size(); i++) {
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                char c = static_cast<char>(hi * 16 + lo);
                if (is_unreserved(c)) {
                    decoded += c;
                    i += 2;
                    continue;
                }
            }
        }
        decoded += path[i];
    }
    std::string normal = decoded.empty() || decoded[0] != '/' ? decoded : remove_dot_segments(decoded);
    if (normal.empty()) normal.assign(1, '/');
    if (normal == path) return;
    if (q) normal += q;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[normal.size() + 1]);
    if (!copy) RAISE_ASSERT("void HTTPParser::NormalizeRequestTarget(): malloc failed!");
    std::memcpy(copy.get(), normal.c_str(), normal.size() + 1);
    ownedTarget = std::move(copy);
    target = ownedTarget.get();
    targetOwned = true;
    query = q ? std::strchr(target, '?') + 1 : nullptr;
}

} // namespace HTTPLib

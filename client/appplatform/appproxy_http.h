#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The HTTP pieces of the app proxy that read outside input: request lines below the proxy path,
// header values, message framing. Pure functions and small state machines, no I/O.

namespace appproxy {

// Longest part of a header line that is looked at; longer lines are still forwarded whole.
constexpr size_t LINE_PARSE_MAX = 1000;
// Longest request or response head kept; a longer one is refused.
constexpr size_t HEAD_MAX = 65536;

// Cuts a byte stream into lines at "\n" (a "\r" before it dropped), also across buffers.
class LineReader {
public:
    // Feeds bytes; calls line(text) for every complete line until it returns false. Returns the bytes
    // consumed (all of them unless line stopped the reading, or the line grew beyond HEAD_MAX, which
    // sets Overflow()).
    template <class F>
    size_t Feed(const char* data, size_t length, F&& line) {
        size_t pos = 0;
        while (pos < length) {
            const void* nl = std::memchr(data + pos, '\n', length - pos);
            if (!nl) {
                if (pending.size() + (length - pos) > HEAD_MAX) {
                    overflow = true;
                    return pos;
                }
                pending.append(data + pos, length - pos);
                return length;
            }
            size_t end = static_cast<size_t>(static_cast<const char*>(nl) - data);
            std::string_view text;
            if (pending.empty()) {
                text = std::string_view(data + pos, end - pos);
            } else {
                pending.append(data + pos, end - pos);
                text = pending;
            }
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            pos = end + 1;
            bool more = line(text);
            pending.clear();
            if (!more) return pos;
        }
        return pos;
    }
    bool Overflow() const { return overflow; }
    void Reset() {
        pending.clear();
        overflow = false;
    }

private:
    std::string pending;
    bool overflow = false;
};

// Header name test: the line begins with name (which ends in ':'), compared without case.
bool header_is(std::string_view line, std::string_view name);
// The value of a header line after its name and blanks.
std::string_view header_value(std::string_view line, size_t nameLength);
// Whether text contains word, compared without case.
bool contains_nocase(std::string_view text, std::string_view word);
bool ends_with_nocase(std::string_view text, std::string_view tail);

// A Content-Length value: decimal digits only, no leading zero (a reader taking C prefixes would
// see another number), at most 32 bits; a list of equal numbers stands for one. False when
// malformed.
bool parse_content_length(std::string_view value, uint32_t* length);

// The request line of a request below the proxy path, and what follows from it.
struct RequestTarget {
    bool get = false;
    bool head = false;    // HEAD: its answer has no body
    std::string server;   // the server segment as given ("srv", "srv:8443", "[::1]:8443")
    std::string hostName; // the host without port when it is a name; empty for an IP literal
    std::string address;  // an IP literal without brackets; empty for a name
    std::string portPart; // ":8443", or empty when the segment has none that counts
    std::string target;   // host and port ("srv:443", "[::1]:8443")
    bool ipLiteral = false;
    bool ipv6 = false;
    std::string path;            // "appproxy/ext/srv/a/b.js": the request path without query
    size_t serverOffset = 0;     // where the server begins in path
    std::string query;           // "?..." or empty
    std::string shortQuery;      // the first parameter, then "&..." when more follow
    std::string serverDirectory; // "/a/": the path on the server up to its last "/"
    bool page = false;           // the path ends in .htm, .html, .js or .css
    std::string requestLine;     // rewritten: "GET /a/b.js HTTP/1.1"
    bool http11 = false;         // the version is HTTP/1.1: the connection stays unless the client closes it
    // The path behind the server ("a/b.js"), empty when there is none.
    std::string_view ServerPath() const;
    // The port number of the target.
    uint16_t Port() const;
};

// Reads the request line of a request below webserverPath + "/ext". tls: the connection to the
// server uses TLS; plainHttp: the proxy hands out http addresses (a server given with port 80 is
// then reached on 443). False when the line does not name a server below the path.
bool parse_request_line(std::string_view line, std::string_view webserverPath, bool tls, bool plainHttp,
                        RequestTarget* out);

// The framing of a message body: a length, chunks, or everything until the connection closes.
class BodyCounter {
public:
    enum class Mode { None, Length, Chunked, UntilClose };
    enum class Error { None, ChunkSize, LastChunk, ChunkEnd };

    void SetNone() { Reset(Mode::None); }
    void SetLength(uint64_t length) {
        Reset(Mode::Length);
        remaining = length;
        done = length == 0;
    }
    void SetChunked() { Reset(Mode::Chunked); }
    void SetUntilClose() { Reset(Mode::UntilClose); }

    // Feeds bytes of the body; data(ptr, n) gets the payload (chunk data without framing). Returns
    // the bytes that belong to the body (those after its end are not consumed). After a framing
    // error the counter stays failed.
    template <class F>
    size_t Feed(const char* p, size_t n, F&& data);
    size_t Feed(const char* p, size_t n) {
        return Feed(p, n, [](const char*, size_t) {});
    }

    Mode GetMode() const { return mode; }
    bool Complete() const { return done; }
    Error Failed() const { return error; }
    // Bytes still expected of a body with a length.
    uint64_t Remaining() const { return mode == Mode::Length ? remaining : 0; }

private:
    enum class Chunk { Size, Data, DataEnd, Trailer };
    void Reset(Mode m) {
        mode = m;
        remaining = 0;
        done = m == Mode::None;
        error = Error::None;
        state = Chunk::Size;
        line.clear();
    }
    // A complete line of the chunk framing; false on a framing error.
    bool ChunkLine(std::string_view text);

    Mode mode = Mode::None;
    uint64_t remaining = 0;
    bool done = true;
    Error error = Error::None;
    Chunk state = Chunk::Size;
    std::string line;
};

template <class F>
size_t BodyCounter::Feed(const char* p, size_t n, F&& data) {
    if (done || error != Error::None) return 0;
    switch (mode) {
    case Mode::None:
        return 0;
    case Mode::UntilClose:
        if (n) data(p, n);
        return n;
    case Mode::Length: {
        size_t k = remaining < n ? static_cast<size_t>(remaining) : n;
        if (k) data(p, k);
        remaining -= k;
        done = remaining == 0;
        return k;
    }
    case Mode::Chunked:
        break;
    }
    size_t pos = 0;
    while (pos < n && !done && error == Error::None) {
        if (state == Chunk::Data) {
            size_t k = remaining < n - pos ? static_cast<size_t>(remaining) : n - pos;
            data(p + pos, k);
            pos += k;
            remaining -= k;
            if (remaining == 0) state = Chunk::DataEnd;
            continue;
        }
        const void* nl = std::memchr(p + pos, '\n', n - pos);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : n;
        if (line.size() + (end - pos) > LINE_PARSE_MAX) {
            error = state == Chunk::Trailer ? Error::LastChunk : Error::ChunkSize;
            break;
        }
        line.append(p + pos, end - pos);
        pos = nl ? end + 1 : n;
        if (!nl) break;
        std::string_view text = line;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        bool ok = ChunkLine(text);
        line.clear();
        if (!ok) break;
    }
    return pos;
}

// The head of a server's answer, line by line, and the head that goes on to the browser.
class ResponseHead {
public:
    // browserHost and proxyPath form the prefix of rewritten locations ("<host>/appproxy/ext/");
    // plainScheme turns https and wss locations into http and ws.
    ResponseHead(std::string browserHost, std::string_view proxyPath, bool plainScheme);

    // One line of the head; false at its end (the empty line) or after a status line that is not one.
    bool Line(std::string_view line);
    // A length the two ends could read differently, or no status: nothing of the answer may go on.
    bool Malformed() const { return bad || lengthBad || (chunked && lengthSeen); }

    unsigned status = 0;
    bool bad = false;
    bool complete = false; // the empty line was read
    bool lengthSeen = false;
    bool lengthBad = false;
    uint32_t length = 0;
    bool chunked = false;
    bool connectionClose = false;
    bool hasCacheControl = false;
    bool websocketAccepted = false;
    std::string contentEncoding, contentType, cacheControl;
    std::string location; // as rewritten
    std::string out;      // the lines forwarded so far, each with "\r\n"

private:
    std::string prefix;
    bool plainScheme;
    bool statusSeen = false;
};

// One file named by a manifest: "name", or "name|encoding|type" (empty fields are none).
struct ManifestEntry {
    std::string name, encoding, type;
};
// Whether a page's first bytes carry the manifest marker (each line looked at up to 999 bytes).
bool page_has_marker(std::string_view page);
// The files a page's manifest names: the JSON object after the marker within the first 9999 bytes,
// its member "files". False when the page names no list.
bool manifest_files(std::string_view page, std::vector<ManifestEntry>* out);

// Scans text for the end of the JSON object that begins at its start (after blanks): counts "{" and
// "}" outside strings and stops at the first "}" at depth 1 or less. The length up to and including
// that "}", or 0 when the object is not complete within the text.
size_t json_object_extent(std::string_view text);

// The content type of a file name by its extension ("text/plain" for none or an unknown one).
const char* content_type_of(std::string_view name);
// The extension a cacheable entry of this type is stored with ("txt" for an unknown type).
const char* extension_of(std::string_view type);
// Whether the name's extension is htm, html, js or css.
bool page_name(std::string_view name);

// The list file "manifests.json": three arrays of texts.
struct ListFile {
    std::vector<std::string> manifests, redirects, cacheables;
};
// Reads the list file; members other than the three are skipped when they are arrays of texts.
// False (and nothing taken) for any other text.
bool parse_list_file(std::string_view text, ListFile* out);
std::string write_list_file(const ListFile& list);
// A JSON string literal of text (quotes included).
std::string json_quote(std::string_view text);

} // namespace appproxy

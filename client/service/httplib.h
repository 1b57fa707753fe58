#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The HTTP/1.x message layer shared by the webserver and the clients: a growing header writer,
// the status table, the method numbers, and an incremental parser of one header after the other.
// Bodies, chunked coding and keep-alive are the users' business; the parser says where the header
// ended and what it said.
namespace HTTPLib {

// Method numbers; the webserver picks its handlers by them. 0 is "no method".
enum : uint32_t {
    HTTP_METHOD_NONE = 0,
    HTTP_GET = 1,
    HTTP_HEAD = 2,
    HTTP_POST = 3,
    HTTP_PUT = 4,
    HTTP_CONNECT = 5,
    HTTP_OPTIONS = 6,
    HTTP_TRACE = 7,
    HTTP_PROPFIND = 8,
    HTTP_MKCOL = 9,
    HTTP_COPY = 10,
    HTTP_MOVE = 11,
    HTTP_DELETE = 12,
    HTTP_LOCK = 13,
    HTTP_UNLOCK = 14,
    HTTP_PROPPATCH = 15,
    HTTP_SYSCLIENT = 16,
    HTTP_PATCH = 17, // written, never parsed
};
// "GET" .. "PATCH"; "NONE" outside 1 to 17.
const char* http_method_text(uint32_t method);

// Results of HTTPParser::ParseData.
enum : uint32_t {
    HTTP_PARSE_COMPLETE = 0,
    HTTP_PARSE_MORE_DATA = 1,
    HTTP_PARSE_STOPPED = 2,
    HTTP_PARSE_ERROR = 3,
};

// Connection field tokens.
constexpr uint8_t HTTP_CONNECTION_KEEP_ALIVE = 1;
constexpr uint8_t HTTP_CONNECTION_CLOSE = 2;
constexpr uint8_t HTTP_CONNECTION_UPGRADE = 4;

// Limits of one header: the first line, the target before its query, and the field section.
constexpr size_t HTTP_MAX_FIRST_LINE = 16000;
constexpr size_t HTTP_MAX_TARGET = 8000;
constexpr size_t HTTP_MAX_FIELD_BYTES = 65536;
constexpr size_t HTTP_MAX_FIELD_LINES = 100;

// A status: the code and its text "<code> <reason>". Table entries are static (the text is not
// owned); a record made from a received line owns a copy.
class HTTPResultCode {
public:
    HTTPResultCode() = default;
    constexpr HTTPResultCode(uint32_t code, const char* text, uint64_t length)
        : isStatic(1), code(code), length(length), text(text) {}
    HTTPResultCode(const HTTPResultCode& other);
    HTTPResultCode(HTTPResultCode&& other) noexcept;
    HTTPResultCode& operator=(const HTTPResultCode& other);
    HTTPResultCode& operator=(HTTPResultCode&& other) noexcept;
    ~HTTPResultCode();

    // Owns a copy of length bytes of text.
    void SetOwned(uint32_t code, const char* text, size_t length);
    void Clear();

    // The table entry of a code, or null.
    static const HTTPResultCode* Find(uint32_t code);
    // Every entry, in ascending order of code.
    static const HTTPResultCode* Table(size_t* count);

    uint8_t isStatic = 1;
    uint32_t code = 0;
    uint64_t length = 0;
    const char* text = "";
};

// The table entries the layer itself needs.
const HTTPResultCode& http_status_200();
const HTTPResultCode& http_status_400();
const HTTPResultCode& http_status_414();

// A header block being written: first line, field lines, empty line. After the first line is
// set, the first `length` bytes of `buffer` are always a complete header.
class HTTPHEader {
public:
    HTTPHEader() = default;
    HTTPHEader(const HTTPHEader&) = delete;
    HTTPHEader& operator=(const HTTPHEader&) = delete;
    ~HTTPHEader() { Free(); }

    void Init();
    void Free();
    void SetHTTPVersion(uint32_t major, uint32_t minor);
    void SetHTTPResult(const char* text);
    void SetHTTPResultCode(const HTTPResultCode& record);
    void SetRequestLine(uint32_t method, const char* target);
    void AddContentLength(uint64_t length);
    // total all ones: size not given ("/*").
    void AddContentRange(uint64_t first, uint64_t last, uint64_t total);
    void AddLine(const char* line);
    void AddContentType(const char* type);
    void AddContentEncodingGzip(int flag);
    void AddEtag(const char* tag);
    void AddUpgradeWebsocket(int flag);
    void AddSecWebSocketAccept(const char* key);
    void AddField(const char* name, const char* value);

    char* buffer = nullptr;
    uint64_t capacity = 0;
    uint64_t length = 0;
    uint32_t major = 1;
    uint32_t minor = 1;

private:
    void Reserve(size_t needed);
    // Puts a line (CR LF appended) before the final empty line.
    void InsertLine(const char* line, size_t size);
    void InsertFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    size_t versionLength = 0; // bytes of "HTTP/x.y " at the start
};

// The fields of a message, one element per name (compared without case), newest name first.
class HTTPFieldList {
public:
    struct Element {
        std::vector<const char*> values; // in order of arrival
        const char* name = nullptr;      // as first received
        Element* next = nullptr;
        uint64_t count() const { return values.size(); }
    };

    HTTPFieldList() = default;
    HTTPFieldList(const HTTPFieldList&) = delete;
    HTTPFieldList& operator=(const HTTPFieldList&) = delete;
    ~HTTPFieldList() { Clear(); }

    // True when the name was not in the list yet.
    bool Add(const char* name, const char* value);
    Element* Find(const char* name) const;
    // Every element: the name, a 0 byte, the values joined by ", ", a 0 byte.
    void CopyFieldsToBuffer(char* buffer, uint64_t size) const;
    void Clear();
    Element* First() const { return first; }

private:
    Element* first = nullptr;
};

// A requested byte range.
class HTTPRange {
public:
    virtual ~HTTPRange() = default;

    static constexpr uint32_t CLOSED = 1; // first to last
    static constexpr uint32_t OPEN = 2;   // first to the end
    static constexpr uint32_t SUFFIX = 3; // the last `first` bytes

    uint32_t type = 0;
    uint64_t first = 0;
    uint64_t last = 0;
    HTTPRange* next = nullptr;
};

class HTTPParser;

// The user consulted after a request line: false stops the message.
class UHTTPParser {
public:
    virtual ~UHTTPParser() = default;
    virtual bool HTTPParserRequestLine(HTTPParser* parser) = 0;
};

// Incremental parser of a request or status line and the fields that follow. Pointers into the
// received text stay valid until the next reset or Free.
class HTTPParser {
public:
    using HTTPFieldList = HTTPLib::HTTPFieldList;

    enum : uint32_t {
        STATE_IDLE = 0,
        STATE_FIELDS = 1,
        STATE_FIRST_LINE = 2,
        STATE_COMPLETE = 6,
        STATE_FAILED = 15,
    };

    HTTPParser();
    HTTPParser(const HTTPParser&) = delete;
    HTTPParser& operator=(const HTTPParser&) = delete;
    ~HTTPParser() { Free(); }

    void Init();
    void Free();
    void Reset();
    // The bytes of this input that belong to the header; with HTTP_PARSE_COMPLETE the body
    // starts at that offset. The result is also kept in `result`.
    size_t ParseData(const void* data, size_t length, UHTTPParser* user = nullptr);

    // Chunked is the final transfer coding.
    bool IsChunked() const;
    // A response whose body ends with the connection: a transfer coding without chunked last.
    bool ReadUntilClose() const { return untilClose; }
    // A malloc'ed copy of the fields (free() it); null and 0 without fields.
    void CopyFieldsToNewBuffer(char** out, uint64_t* outSize) const;
    void NormalizeRequestTarget();

    const HTTPResultCode& Status() const { return *status; }
    const HTTPFieldList& Fields() const { return fields; }

    uint32_t state = STATE_IDLE;
    HTTPResultCode ownStatus;
    const HTTPResultCode* status;
    // A request that named its method and then failed by a control byte of its target or in its
    // fields keeps the method: the server answers it 400. Other failures leave HTTP_METHOD_NONE.
    uint32_t method = HTTP_METHOD_NONE;
    const char* target = nullptr;
    bool targetOwned = false;
    const char* query = nullptr;
    int32_t version = 0;
    uint64_t fieldsCopySize = 0;
    uint32_t acceptGzip = 0;
    uint64_t contentLength = 0;
    bool hasContentLength = false;
    uint8_t connection = 0;
    const char* cookie = nullptr;
    const char* contentType = nullptr;
    const char* host = nullptr;
    uint32_t upgradeWebsocket = 0;
    HTTPRange* firstRange = nullptr;
    HTTPRange* lastRange = nullptr;
    uint64_t rangeCount = 0;
    uint32_t transferGzip = 0;
    const char* websocketKey = nullptr;
    int32_t websocketVersion = 0;
    const char* websocketProtocol = nullptr;
    const char* origin = nullptr;
    const char* entityTag = nullptr;
    uint32_t result = HTTP_PARSE_MORE_DATA;

private:
    void Fail(const HTTPResultCode& code);
    bool ReadStatusLine(char* line, size_t length);
    bool ReadRequestLine(char* line, size_t length, UHTTPParser* user);
    // Collects field lines until the empty one; returns the bytes consumed or fails.
    bool CollectFieldLines(const uint8_t* data, size_t length, size_t* consumed, bool* complete);
    bool AddRawLine(const uint8_t* data, size_t length);
    void ReadFieldLines();
    bool EvaluateField(const char* name, char* value);
    bool ReadRange(const char* value);
    bool ReadContentLength(const char* value);
    bool ReadTransferEncoding(const char* value);
    void ClearRanges();
    void Clear();

    HTTPFieldList fields;
    std::vector<char> firstLine;
    bool firstLineComplete = false;
    std::vector<std::unique_ptr<char[]>> rawLines;
    std::vector<uint8_t> partial;
    size_t fieldBytes = 0;
    std::unique_ptr<char[]> ownedTarget;
    std::unique_ptr<char[]> ownedEntityTag;
    bool chunkedLast = false;
    bool hasTransferEncoding = false;
    bool untilClose = false;
};

} // namespace HTTPLib

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/core/debug.h"
#include "client/service/socket.h"

namespace HTTPLib {
class HTTPParser;
class HTTPRange;
} // namespace HTTPLib

// The framed messages between the webserver and its plug-ins on the Unix-domain socket: a 12-byte
// big-endian header (connection id, type, flags, data size) and a body of at most
// WS_MAX_DATA_SIZE bytes, often an item block (ExtendedHeader).

constexpr uint32_t WS_MAX_DATA_SIZE = 65535;
constexpr uint32_t WS_MESSAGE_HEADER_SIZE = 12;
constexpr uint32_t WS_PLUGIN_CONNECTION_ID = 0xFFFFFF00;
constexpr uint32_t WS_CERTIFICATE_CONNECTION_ID = 0xFFFFFF01;
constexpr uint32_t WS_PLUGIN_PROTOCOL_VERSION = 2;

enum ws_msg_type_t : uint16_t {
    WSM_NONE = 0,
    WSM_REGISTER = 1,
    WSM_REGISTER_RESULT = 2,
    WSM_REGISTER_PASSTHROUGH = 3,
    WSM_WEBSOCKET_LISTEN = 4,
    WSM_GET_REQUEST = 5,
    WSM_POST_REQUEST = 6,
    WSM_PUT_REQUEST = 7,
    WSM_PASSTHROUGH_REQUEST = 8,
    WSM_SEND = 9,
    WSM_SEND_RESULT = 10,
    WSM_SEND_META_DATA = 11,
    WSM_RECV = 12,
    WSM_RECV_RESULT = 13,
    WSM_SHUTDOWN = 14,
    WSM_SHUTDOWN_COMPLETE = 15,
    WSM_WEBSOCKET_LISTEN_RESULT = 16,
    WSM_WEBSOCKET_MESSAGE = 17,
    WSM_MESSAGE_HANDLER_CLOSED = 18,
    WSM_PROPFIND_REQUEST = 19,
    WSM_MOVE_REQUEST = 20,
    WSM_COPY_REQUEST = 21,
    WSM_MKCOL_REQUEST = 22,
    WSM_DELETE_REQUEST = 23,
    WSM_OPTIONS_REQUEST = 24,
    WSM_LOCK_REQUEST = 25,
    WSM_UNLOCK_REQUEST = 26,
    WSM_PROPPATCH_REQUEST = 27,
    WSM_SET_CERTIFICATE = 28,
    WSM_REQUEST_USER_PASSWORD = 29,
    WSM_REQUEST_USER_PASSWORD_RESULT = 30,
    WSM_SET_PLUGINS_WEB_ROOT = 31,
    WSM_SET_AUTH_CONFIG = 32,
    WSM_SET_AUTH_CONFIG_RESULT = 33,
    WSM_SET_PLUGINS_WEB_ROOT_RESULT = 34,
};

// Items of an item block.
enum ws_ddt_type_t : uint8_t {
    DDT_REQUEST_PATH = 0,
    DDT_REGISTERED_PATH_FOR_REQUEST = 1,
    DDT_ETAG = 2,
    DDT_REQUEST_RANGE = 3,
    DDT_CONNECTION_FLAGS = 4,
    DDT_HEADER_FIELDS = 5,
    DDT_HOST = 6,
    DDT_PATH_TO_REGISTER = 7,
    DDT_AUTH_USER = 8,
    DDT_AUTH_PASSWORD = 9,
    DDT_WEBSOCKET_CLOSE_REASON = 10,
    DDT_TRANSFER_INFO = 11,
    DDT_CERTIFICATE_HOST = 12,
    DDT_CERTIFICATE_PASSWORD = 13,
    DDT_CERTIFICATE_SIZE = 14,
    DDT_REDIRECT_PATH = 15,
    DDT_DYNAMIC_AUTHENTICATION = 16,
    DDT_DATA_SIZE = 17,
    DDT_CHUNK_ENCODED_TRANSFER = 18,
    DDT_STATUS_CODE = 19,
    DDT_STATUS_DESCRIPTION = 20,
    DDT_REMOTE_ADDRESS = 21,
    DDT_REMOTE_PORT = 22,
};
constexpr uint8_t DDT_LAST = DDT_REMOTE_PORT;

// Websocket message types (low 16 bits of the flags of WSM_WEBSOCKET_MESSAGE) and flags (high 16).
enum ws_websocket_msg_t : uint16_t {
    WS_WEBSOCKET_CONNECT_ACCEPT = 0,
    WS_WEBSOCKET_CONNECT_REJECT = 1,
    WS_WEBSOCKET_CONNECT_COMPLETE = 2,
    WS_WEBSOCKET_SEND = 3,
    WS_WEBSOCKET_SEND_RESULT = 4,
    WS_WEBSOCKET_RECV = 5,
    WS_WEBSOCKET_RECV_RESULT = 6,
    WS_WEBSOCKET_CLOSE = 7,
    WS_WEBSOCKET_CLOSE_COMPLETE = 8,
};
constexpr uint16_t WS_WEBSOCKET_FLAG_FRAGMENTED = 0x4000;
constexpr uint16_t WS_WEBSOCKET_FLAG_TEXT = 0x8000;

// Resource types and control values (wsr_type_t), cancel reasons (wsr_cancel_type_t).
enum wsr_type_t : uint16_t {
    WSP_INT_UNDEFINED = 0,
    WSP_INT_REDIRECT = 1,
    WSP_INT_UNCHANGED = 2,
    WSP_RESPONSE_NO_TYPE = 256,
    WSP_RESPONSE_BINARY = 257,
    WSP_RESPONSE_JAVA = 258,
    WSP_RESPONSE_WAV = 259,
    WSP_RESPONSE_OGG = 260,
    WSP_RESPONSE_MP3 = 261,
    WSP_RESPONSE_GIF = 262,
    WSP_RESPONSE_PNG = 263,
    WSP_RESPONSE_BMP = 264,
    WSP_RESPONSE_ICON = 265,
    WSP_RESPONSE_TTF = 266,
    WSP_RESPONSE_EOT = 267,
    WSP_RESPONSE_PDF = 268,
    WSP_RESPONSE_TEXT = 269,
    WSP_RESPONSE_XML = 270,
    WSP_RESPONSE_CSS = 271,
    WSP_RESPONSE_JAVASCRIPT = 272,
    WSP_RESPONSE_JSON = 273,
    WSP_RESPONSE_HTML = 274,
    WSP_RESPONSE_SVG = 275,
    WSP_RESPONSE_WOFF = 276,
    WSP_RESPONSE_G711 = 277,
    WSP_RESPONSE_G722 = 278,
    WSP_RESPONSE_G729 = 279,
    WSP_RESPONSE_JPEG = 280,
    WSP_RESPONSE_MP4 = 281,
    WSP_RESPONSE_WEBM = 282,
    WSP_RESPONSE_PEM = 283,
    WSP_RESPONSE_MOBILECONFIG = 284,
    WSP_RESPONSE_CACHE_MANIFEST = 285,
    WSP_RESPONSE_OPUS = 286,
    WSP_RESPONSE_CSV = 287,
    WSP_RESPONSE_APPLICATION_XML = 288,
    WSP_RESPONSE_MJS = 289,
    WSP_RESPONSE_WASM = 290,
    WSP_RESPONSE_TFLITE = 291,
};
enum wsr_cancel_type_t : uint16_t {
    WSP_CANCEL_NOT_FOUND = 16,
    WSP_CANCEL_BAD_REQUEST = 17,
    WSP_CANCEL_UNAVAILABLE = 18,
    WSP_CANCEL_MISSING_LENGTH = 19,
    WSP_CANCEL_STREAM = 20,
    WSP_CANCEL_ACCESS_DENIED = 21,
    WSP_CANCEL_INTERNAL_ERROR = 22,
};
// The webserver's own control type for a refused HTTP version (505).
constexpr uint32_t WSP_INT_VERSION_NOT_SUPPORTED = 3;

// Transfer flags of DDT_TRANSFER_INFO.
constexpr uint16_t WSP_FLAG_NONE = 0;
constexpr uint16_t WSP_FLAG_ENCODING_GZIP = 1;
constexpr uint16_t WSP_FLAG_SEND_RANGE = 2;

// Flags of a passthrough's WSM_MESSAGE_HANDLER_CLOSED: the request was read to its end and the
// answer is framed, so the client's connection serves its next request. Without it the webserver
// closes the connection, which may be what ends the answer.
constexpr uint32_t WSP_CLOSED_KEEP_CONNECTION = 1;

// Close reasons the plug-in reports to its services (not on the wire).
enum wsp_close_reason_t {
    WSP_NORMAL_CLOSE = 0,
    WSP_REGISTER_PATH_INVALID = 1,
    WSP_WEBSOCKET_PATH_INVALID = 2,
    WSP_WEBSOCKET_PATH_ALREADY_LISTENING = 3,
    WSP_PATH_ALREADY_REGISTERD = 4,
    WSP_ADDRESS_INVALID = 5,
    WSP_CONNECTION_ERROR = 6,
};

// Trace names; "<ERROR: type unkown>" and its kin outside the tables.
const char* ws_message_type_name(uint32_t type);
const char* ws_websocket_type_name(uint32_t type);
const char* ws_resource_type_name(uint32_t type);
const char* ws_cancel_type_name(uint32_t type);
const char* ws_close_reason_name(uint32_t reason);

// Whether the body of this message is an item block.
bool ws_body_is_item_block(uint32_t type, uint32_t flags);
// Hex dump of a message body through the trace, with secrets masked: passwords and certificate
// passwords of item blocks, the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie
// fields (in item blocks and in raw HTTP text), and certificate bytes altogether.
void ws_dump_body(const IInstanceLog* log, uint32_t type, uint32_t flags, const void* data, size_t size);
// The masking alone, in place (for tests).
void ws_mask_body(uint32_t type, uint32_t flags, uint8_t* data, size_t size);

class IWebserverMessage {
public:
    virtual ~IWebserverMessage() = default;
    virtual void SetClosed() = 0;
    virtual void Send(const char* senderName, uint32_t connectionId, uint16_t messageType, uint32_t flags,
                      const void* data, uint32_t size) = 0;
    virtual void WebsocketSend(uint32_t connectionId, uint16_t websocketMessageType, uint16_t websocketFlags,
                               const void* data, uint32_t size) = 0;
    // A frame whose body outlives the connection (compiled-in files): not copied when it waits.
    virtual void SendStatic(const char* senderName, uint32_t connectionId, uint16_t messageType, uint32_t flags,
                            const void* data, uint32_t size) {
        Send(senderName, connectionId, messageType, flags, data, size);
    }
    virtual void SetHeader(const void* buffer) = 0;
    virtual void TraceReceived(const char* prefix, const void* data, uint32_t size) = 0;
    virtual uint8_t* GetHeaderBuffer() = 0;
    virtual uint32_t GetHeaderSize() const = 0;
    virtual uint32_t GetConnectionId() const = 0;
    virtual uint16_t GetMessageType() const = 0;
    virtual uint16_t GetWebsocketMessageType() const = 0;
    virtual uint16_t GetWebsocketFlags() const = 0;
    virtual uint32_t GetFlags() const = 0;
    virtual uint16_t GetDataSize() const = 0;
};

// One end's sender or receiver of frames on a plug-in socket.
class WebserverMessage : public IWebserverMessage {
public:
    WebserverMessage(ISocket* socket, IInstanceLog* log);

    void SetClosed() override { closed = true; }
    void Send(const char* senderName, uint32_t connectionId, uint16_t messageType, uint32_t flags, const void* data,
              uint32_t size) override;
    void WebsocketSend(uint32_t connectionId, uint16_t websocketMessageType, uint16_t websocketFlags, const void* data,
                       uint32_t size) override;
    void SendStatic(const char* senderName, uint32_t connectionId, uint16_t messageType, uint32_t flags,
                    const void* data, uint32_t size) override;
    void SetHeader(const void* buffer) override;
    void TraceReceived(const char* prefix, const void* data, uint32_t size) override;
    uint8_t* GetHeaderBuffer() override { return header; }
    uint32_t GetHeaderSize() const override { return WS_MESSAGE_HEADER_SIZE; }
    uint32_t GetConnectionId() const override;
    uint16_t GetMessageType() const override;
    uint16_t GetWebsocketMessageType() const override { return static_cast<uint16_t>(GetFlags() & 0xFFFF); }
    uint16_t GetWebsocketFlags() const override { return static_cast<uint16_t>(GetFlags() >> 16); }
    uint32_t GetFlags() const override;
    uint16_t GetDataSize() const override;

private:
    void SendFrame(const char* senderName, uint32_t connectionId, uint16_t messageType, uint32_t flags,
                   const void* data, uint32_t size, bool bodyStatic);

    IInstanceLog* log;
    ISocket* socket;
    uint8_t header[WS_MESSAGE_HEADER_SIZE] = {};
    bool inWebsocketSend = false;
    bool closed = false;
};

// The bytes received on a plug-in socket, cut into whole frames: one receive takes what has
// arrived, however many frames that is, into a buffer that is kept and reused.
class WebserverInbox {
public:
    // Where the next (partial) receive goes and how much fits; room for a whole frame at least.
    uint8_t* Space(size_t* length);
    void Received(size_t length) { end += length; }
    // The next whole frame: its header and its body (null when empty). Both stay valid until the
    // next call of Space.
    bool Next(const uint8_t** header, uint8_t** body, uint16_t* bodyLength);

private:
    static constexpr size_t CAPACITY = 2 * (WS_MESSAGE_HEADER_SIZE + WS_MAX_DATA_SIZE);
    std::unique_ptr<uint8_t[]> data;
    size_t start = 0;
    size_t end = 0;
};

// The in-memory form of an item block. Set texts are not copied (they must live until Encode);
// decoded texts and blocks point into the received body, each text ending with its NUL there.
class ExtendedHeader {
public:
    ExtendedHeader(IInstanceLog* log, uint16_t protocolVersion);
    ~ExtendedHeader();
    ExtendedHeader(const ExtendedHeader&) = delete;
    ExtendedHeader& operator=(const ExtendedHeader&) = delete;

    void Reset();

    void SetConnectionFlags(uint32_t flags);
    void SetRequestPath(const char* text, size_t length);
    void SetRegisteredPathForRequest(const char* text, size_t length);
    void SetETag(const char* text);
    void SetRequestRange(const HTTPLib::HTTPRange* firstRange, uint32_t count);
    void SetHeaderFields(const HTTPLib::HTTPParser* parser);
    void SetHeaderFields(const char* block, uint32_t length);
    void SetHost(const char* text, size_t length);
    void SetPathToRegister(const char* text);
    void SetAuthInfos(const char* user, const char* password);
    void SetWebsocketCloseReason(uint32_t reason);
    void SetTransferInfo(uint16_t resourceType, uint16_t flags, uint64_t dataSize);
    void SetCertificateHeader(const char* host, const char* password, uint32_t size);
    void SetRedirectPath(const char* text);
    void SetDynamicAuthentication(bool on);
    void SetDataSize(uint64_t size);
    void SetChunkEncodedTransfer(bool on);
    void SetStatusCode(uint32_t code);
    void SetStatusDescription(const char* text);
    void SetRemoteAddress(ISocket* socket);

    // Writes the block into buffer (at least Total() + 4 bytes), or into one of its own when
    // buffer is null. Nothing is written when no item is set.
    void Encode(uint32_t connectionId, uint8_t* buffer);
    // Reads a received block; false (with the failure in the trace) when it breaks the format.
    // A size of 0 decodes nothing and succeeds.
    bool Decode(uint32_t connectionId, const uint8_t* body, size_t size);

    uint64_t Total() const { return total; }
    const uint8_t* Encoded() const { return encoded; }
    // The body to send: L + 4 bytes, or 0 without items.
    uint32_t EncodedSize() const { return total ? static_cast<uint32_t>(total + 4) : 0; }

    // A decoded range record: type, first, last (width by protocol version).
    bool GetRange(uint32_t index, uint32_t* type, uint64_t* first, uint64_t* last) const;

    struct Text {
        const char* text = nullptr;
        uint32_t length = 0;
    };

    IInstanceLog* log;
    uint16_t protocolVersion;
    Text requestPath, registeredPathForRequest, etag, host, pathToRegister, authUser, authPassword, certificateHost,
        certificatePassword, redirectPath, statusDescription, remoteAddress;
    const HTTPLib::HTTPRange* firstRange = nullptr;
    uint32_t rangeCount = 0;
    const uint8_t* rangeRecords = nullptr;
    uint32_t connectionFlags = 0;
    bool hasConnectionFlags = false;
    const char* headerFields = nullptr;
    uint32_t headerFieldsLength = 0;
    bool headerFieldsOwned = false;
    bool dynamicAuthentication = false;
    uint32_t websocketCloseReason = 0;
    bool websocketCloseReasonSet = false;
    uint16_t resourceType = 0;
    uint16_t transferFlags = 0;
    bool transferInfoSet = false;
    uint64_t transferDataSize = 0;
    uint32_t certificateSize = 0;
    bool certificateSizeSet = false;
    uint64_t dataSize = 0;
    bool chunkEncodedTransfer = false;
    uint32_t statusCode = 0;
    bool statusCodeSet = false;
    char remoteAddressBuffer[46] = {};
    uint32_t remotePort = 0;
    bool remoteSet = false;
    uint8_t* encoded = nullptr;
    bool encodedOwned = false;
    uint64_t total = 0;

private:
    void SetText(Text& item, const char* text, size_t length, const char* twice);
    void Fail(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Dump(const uint8_t* body, size_t size) const;
    uint32_t RangeRecordSize() const { return protocolVersion == 0 ? 9 : 17; }
};

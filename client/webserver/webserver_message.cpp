/*
 * Builds, sends, receives and logs the framed messages exchanged with a web server, and encodes
 * and decodes the list of typed items that many of them carry as their body. A sender fills an
 * ExtendedHeader through its setters, which add up the encoded size, lets Encode write the items,
 * and passes the bytes to WebserverMessage, which puts a fixed big-endian header in front and
 * hands both to the socket. On the way in, WebserverInbox collects raw bytes and cuts them into
 * frames, SetHeader loads a frame's header, and Decode parses an item body without copying it.
 * Message bodies reach the debug log through ws_dump_body, which masks credentials in a copy
 * first.
 */
#include "client/webserver/webserver_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "client/core/redact.h"
#include "client/core/str.h"
#include "client/service/httplib.h"

namespace {

// Indexed directly by message type, so position is meaning: entry 9 must be the name of type 9. A
// new type has to be added at the matching place, or the log lines after it show wrong names.
const char* const MESSAGE_NAMES[] = {
    "WSM_NONE",
    "WSM_REGISTER",
    "WSM_REGISTER_RESULT",
    "WSM_REGISTER_PASSTHROUGH",
    "WSM_WEBSOCKET_LISTEN",
    "WSM_GET_REQUEST",
    "WSM_POST_REQUEST",
    "WSM_PUT_REQUEST",
    "WSM_PASSTHROUGH_REQUEST",
    "WSM_SEND",
    "WSM_SEND_RESULT",
    "WSM_SEND_META_DATA",
    "WSM_RECV",
    "WSM_RECV_RESULT",
    "WSM_SHUTDOWN",
    "WSM_SHUTDOWN_COMPLETE",
    "WSM_WEBSOCKET_LISTEN_RESULT",
    "WSM_WEBSOCKET_MESSAGE",
    "WSM_MESSAGE_HANDLER_CLOSED",
    "WSM_PROPFIND_REQUEST",
    "WSM_MOVE_REQUEST",
    "WSM_COPY_REQUEST",
    "WSM_MKCOL_REQUEST",
    "WSM_DELETE_REQUEST",
    "WSM_OPTIONS_REQUEST",
    "WSM_LOCK_REQUEST",
    "WSM_UNLOCK_REQUEST",
    "WSM_PROPPATCH_REQUEST",
    "WSM_SET_CERTIFICATE",
    "WSM_REQUEST_USER_PASSWORD",
    "WSM_REQUEST_USER_PASSWORD_RESULT",
    "WSM_SET_PLUGINS_WEB_ROOT",
    "WSM_SET_AUTH_CONFIG",
    "WSM_SET_AUTH_CONFIG_RESULT",
    "WSM_SET_PLUGINS_WEB_ROOT_RESULT",
};

// Indexed by websocket message type, the low half of the flags field in a WSM_WEBSOCKET_MESSAGE
// frame.
const char* const WEBSOCKET_NAMES[] = {
    "WS_WEBSOCKET_CONNECT_ACCEPT", "WS_WEBSOCKET_CONNECT_REJECT", "WS_WEBSOCKET_CONNECT_COMPLETE",
    "WS_WEBSOCKET_SEND",           "WS_WEBSOCKET_SEND_RESULT",    "WS_WEBSOCKET_RECV",
    "WS_WEBSOCKET_RECV_RESULT",    "WS_WEBSOCKET_CLOSE",          "WS_WEBSOCKET_CLOSE_COMPLETE",
};

// Indexed by type minus WSP_RESPONSE_NO_TYPE. The lookup is bounded by the enum's last value and
// not by the size of this table, so the table needs one entry for each value up to
// WSP_RESPONSE_TFLITE, without gaps.
const char* const RESPONSE_NAMES[] = {
    "WSP_RESPONSE_NO_TYPE", "WSP_RESPONSE_BINARY",       "WSP_RESPONSE_JAVA",
    "WSP_RESPONSE_WAV",     "WSP_RESPONSE_OGG",          "WSP_RESPONSE_MP3",
    "WSP_RESPONSE_GIF",     "WSP_RESPONSE_PNG",          "WSP_RESPONSE_BMP",
    "WSP_RESPONSE_ICON",    "WSP_RESPONSE_TTF",          "WSP_RESPONSE_EOT",
    "WSP_RESPONSE_PDF",     "WSP_RESPONSE_TEXT",         "WSP_RESPONSE_XML",
    "WSP_RESPONSE_CSS",     "WSP_RESPONSE_JAVASCRIPT",   "WSP_RESPONSE_JSON",
    "WSP_RESPONSE_HTML",    "WSP_RESPONSE_SVG",          "WSP_RESPONSE_WOFF",
    "WSP_RESPONSE_G711",    "WSP_RESPONSE_G722",         "WSP_RESPONSE_G729",
    "WSP_RESPONSE_JPEG",    "WSP_RESPONSE_MP4",          "WSP_RESPONSE_WEBM",
    "WSP_RESPONSE_PEM",     "WSP_RESPONSE_MOBILECONFIG", "WSP_RESPONSE_CACHE_MANIFEST",
    "WSP_RESPONSE_OPUS",    "WSP_RESPONSE_CSV",          "WSP_RESPONSE_APPLICATION_XML",
    "WSP_RESPONSE_MJS",     "WSP_RESPONSE_WASM",         "WSP_RESPONSE_TFLITE",
};

// Indexed by type minus WSP_CANCEL_NOT_FOUND; like RESPONSE_NAMES, its length must follow the enum
// range tested in the lookup.
const char* const CANCEL_NAMES[] = {
    "WSP_CANCEL_NOT_FOUND", "WSP_CANCEL_BAD_REQUEST",   "WSP_CANCEL_UNAVAILABLE",    "WSP_CANCEL_MISSING_LENGTH",
    "WSP_CANCEL_STREAM",    "WSP_CANCEL_ACCESS_DENIED", "WSP_CANCEL_INTERNAL_ERROR",
};

// Indexed by close reason, starting at 0 for a normal close.
const char* const CLOSE_NAMES[] = {
    "WSP_NORMAL_CLOSE",           "WSP_REGISTER_PATH_INVALID",
    "WSP_WEBSOCKET_PATH_INVALID", "WSP_WEBSOCKET_PATH_ALREADY_LISTENING",
    "WSP_PATH_ALREADY_REGISTERD", "WSP_ADDRESS_INVALID",
    "WSP_CONNECTION_ERROR",
};

// Item names for the decode failure texts.
const char* const ITEM_NAMES[] = {
    "DDT_REQUEST_PATH",
    "DDT_REGISTERED_PATH_FOR_REQUEST",
    "DDT_ETAG",
    "DDT_REQUEST_RANGE",
    "DDT_CONNECTION_FLAGS",
    "DDT_HEADER_FIELDS",
    "DDT_HOST",
    "DDT_PATH_TO_REGISTER",
    "DDT_AUTH_USER",
    "DDT_AUTH_PASSWORD",
    "DDT_WEBSOCKET_CLOSE_REASON",
    "DDT_TRANSFER_INFO",
    "DDT_CERTIFICATE_HOST",
    "DDT_CERTIFICATE_PASSWORD",
    "DDT_CERTIFICATE_SIZE",
    "DDT_REDIRECT_PATH",
    "DDT_DYNAMIC_AUTHENTICATION",
    "DDT_DATA_SIZE",
    "DDT_CHUNK_ENCODED_TRANSFER",
    "DDT_STATUS_CODE",
    "DDT_STATUS_DESCRIPTION",
    "DDT_REMOTE_ADDRESS",
    "DDT_REMOTE_PORT",
};

// The order in which a writer emits the items.
const uint8_t ENCODE_ORDER[] = {0, 1, 2, 5, 7, 8, 9, 6, 4, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 11, 3};

// The put and get helpers use big-endian order and work byte by byte, so neither the host's byte
// order nor the alignment of p matters. The caller guarantees the room. Example: 0x0102 is stored
// as 01 02.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// The shift runs 24, 16, 8, 0, so the highest byte comes first.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
// The bytes are promoted to int before the shift; the largest result, 0xFFFF, fits without loss.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
// Each of the upper bytes is widened to uint32_t before its shift; as a plain int, a first byte of
// 0x80 or more would be shifted into the sign bit.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// Joins two 32-bit halves, the high half first, which mirrors put64.
uint64_t get64(const uint8_t* p) {
    return uint64_t(get32(p)) << 32 | get32(p + 4);
}

// Item types whose value is a NUL-terminated string. Decode relies on this list to reject an empty
// or unterminated value before it stores length n - 1, so each type that sets its Text pointer
// there must also be listed here; otherwise n = 0 would wrap the length.
bool is_text_item(uint8_t type) {
    switch (type) {
    case DDT_REQUEST_PATH:
    case DDT_REGISTERED_PATH_FOR_REQUEST:
    case DDT_ETAG:
    case DDT_HOST:
    case DDT_PATH_TO_REGISTER:
    case DDT_AUTH_USER:
    case DDT_AUTH_PASSWORD:
    case DDT_CERTIFICATE_HOST:
    case DDT_CERTIFICATE_PASSWORD:
    case DDT_REDIRECT_PATH:
    case DDT_STATUS_DESCRIPTION:
    case DDT_REMOTE_ADDRESS:
        return true;
    default:
        return false;
    }
}

// Compares the length first and then the letters without regard to case. The name need not be
// NUL-terminated, since callers pass a slice of a larger buffer. "Cookie" with length 6 matches,
// "Cookies" with length 7 does not.
bool is_secret_field(const char* name, size_t length) {
    static const char* const names[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
    for (const char* n : names)
        if (std::strlen(n) == length && str::ncasecmp(name, n, length) == 0) return true;
    return false;
}

// Overwrites in place and keeps the length, so offsets and length fields around the value still
// hold in the dump.
void mask(uint8_t* p, size_t n) {
    std::memset(p, '*', n);
}

// Field values of a header-field block (name NUL value NUL ...).
void mask_field_block(uint8_t* block, size_t length) {
    // Example: in "Cookie", NUL, "a=1", NUL the name is bytes 0 to 5 and the value bytes 7 to 9.
    // Those three become "***", and the next name starts at 11.
    size_t i = 0;
    while (i < length) {
        size_t nameStart = i;
        while (i < length && block[i]) i++;
        size_t nameLength = i - nameStart;
        // The block ended inside a name, so there is no value to look at.
        if (i >= length) return;
        i++;
        size_t valueStart = i;
        while (i < length && block[i]) i++;
        if (is_secret_field(reinterpret_cast<const char*>(block + nameStart), nameLength))
            mask(block + valueStart, i - valueStart);
        // Steps over the NUL behind the value; if the block ended without one, i merely passes
        // length and the loop stops.
        i++;
    }
}

// Values of secret header lines in raw HTTP text.
void mask_http_text(uint8_t* data, size_t size) {
    // Treats the data as lines and tests the start of each one. A line whose name is not in the
    // secret list is left as it is, so binary or body data may pass through here as well.
    size_t i = 0;
    while (i < size) {
        // Looks for the colon within the first 32 bytes of the line only. The longest secret name
        // has 19 characters, so the bound loses no match and keeps long lines from being scanned
        // for a colon to their end.
        size_t colon = i;
        while (colon < size && data[colon] != ':' && data[colon] != '\n' && colon - i < 32) colon++;
        if (colon < size && data[colon] == ':' && is_secret_field(reinterpret_cast<const char*>(data + i), colon - i)) {
            // The value runs from just after the colon to the line end, leading blank included:
            // "Cookie: a=1" becomes "Cookie:****". The CR and LF stay, so the line structure
            // remains readable.
            size_t end = colon + 1;
            while (end < size && data[end] != '\r' && data[end] != '\n') end++;
            mask(data + colon + 1, end - colon - 1);
        }
        while (i < size && data[i] != '\n') i++;
        i++;
    }
}

// Walks the same layout that Encode writes: a 32-bit length, then items of one type byte, a 16-bit
// length and the value. It does its own bounds checks because the body may be dumped precisely
// when Decode has rejected it.
void mask_item_block(uint8_t* body, size_t size) {
    if (size < 4) return;
    // The announced length is capped by what is really there. With size 20 and an announced length
    // of 100, end is 20, not 104.
    size_t end = 4 + std::min<uint64_t>(get32(body), size - 4);
    size_t i = 4;
    // Goes on only while a complete 3-byte item head is left to read.
    while (i + 3 <= end) {
        uint8_t type = body[i];
        size_t n = get16(body + i + 1);
        if (i + 3 + n > end) return;
        uint8_t* value = body + i + 3;
        // The last byte is the string's NUL and is kept, so a masked password still looks like a
        // terminated text. The test for n > 0 keeps n - 1 from wrapping.
        if ((type == DDT_AUTH_PASSWORD || type == DDT_CERTIFICATE_PASSWORD) && n > 0) mask(value, n - 1);
        if (type == DDT_HEADER_FIELDS) mask_field_block(value, n);
        i += 3 + n;
    }
}

} // namespace

const char* ws_message_type_name(uint32_t type) {
    return type < sizeof(MESSAGE_NAMES) / sizeof(*MESSAGE_NAMES) ? MESSAGE_NAMES[type] : "<ERROR: type unkown>";
}

const char* ws_websocket_type_name(uint32_t type) {
    return type < sizeof(WEBSOCKET_NAMES) / sizeof(*WEBSOCKET_NAMES) ? WEBSOCKET_NAMES[type] : "<ERROR: type unkown>";
}

// The three WSP_INT values have no entry in RESPONSE_NAMES, so they are matched one by one before
// the range test.
const char* ws_resource_type_name(uint32_t type) {
    if (type == WSP_INT_UNDEFINED) return "WSP_INT_UNDEFINED";
    if (type == WSP_INT_REDIRECT) return "WSP_INT_REDIRECT";
    if (type == WSP_INT_UNCHANGED) return "WSP_INT_UNCHANGED";
    if (type >= WSP_RESPONSE_NO_TYPE && type <= WSP_RESPONSE_TFLITE) return RESPONSE_NAMES[type - WSP_RESPONSE_NO_TYPE];
    return "<unkown wsr_type_t>";
}

const char* ws_cancel_type_name(uint32_t type) {
    if (type >= WSP_CANCEL_NOT_FOUND && type <= WSP_CANCEL_INTERNAL_ERROR)
        return CANCEL_NAMES[type - WSP_CANCEL_NOT_FOUND];
    return "<unkown wsr_cancel_type_t>";
}

const char* ws_close_reason_name(uint32_t reason) {
    return reason < sizeof(CLOSE_NAMES) / sizeof(*CLOSE_NAMES) ? CLOSE_NAMES[reason] : "<Unkown wsp_close_reason_t>";
}

// Tells whether a body has the ExtendedHeader item layout. Types not listed, unknown ones
// included, count as item blocks. A certificate message has two forms: with flags 0 it carries
// items, with other flags it carries the raw certificate data.
bool ws_body_is_item_block(uint32_t type, uint32_t flags) {
    switch (type) {
    case WSM_SEND:
    case WSM_RECV_RESULT:
    case WSM_WEBSOCKET_MESSAGE:
    case WSM_SET_PLUGINS_WEB_ROOT:
        return false;
    case WSM_SET_CERTIFICATE:
        return flags == 0;
    default:
        return true;
    }
}

// Picks the masking by body layout and changes data in place, so callers that still need the bytes
// must pass a copy. The certificate case is tested first because such a body has no structure to
// search and is blanked as a whole. WSM_SET_PLUGINS_WEB_ROOT matches no branch and stays
// unchanged.
void ws_mask_body(uint32_t type, uint32_t flags, uint8_t* data, size_t size) {
    if (type == WSM_SET_CERTIFICATE && flags != 0)
        mask(data, size); // certificate and private key
    else if (ws_body_is_item_block(type, flags))
        mask_item_block(data, size);
    else if (type == WSM_SEND || type == WSM_RECV_RESULT || type == WSM_WEBSOCKET_MESSAGE)
        mask_http_text(data, size);
}

// Leaves before the copy is made when there is no debug output or no data, so the cost arises only
// for a real dump. log is used without a test and must not be null.
void ws_dump_body(const IInstanceLog* log, uint32_t type, uint32_t flags, const void* data, size_t size) {
    if (!debug || !data || size == 0) return;
    // Masking overwrites bytes, and the original may still have to be sent or decoded, hence the
    // copy.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    ws_mask_body(type, flags, copy.data(), copy.size());
    // websocket messages and app texts carry JSON with passwords ("SetClient")
    DumpSecretRedactor().Apply(copy.data(), copy.size());
    debug->HexDump(log->GetAppName(), log->GetAppDomain(), copy.data(), copy.size());
}

// ---- WebserverMessage ---------------------------------------------------------------------------

WebserverMessage::WebserverMessage(ISocket* socket, IInstanceLog* log) : log(log), socket(socket) {}

// Frames and sends one message; the body is passed to the socket's SendWithHead.
void WebserverMessage::Send(const char* senderName, uint32_t connectionId, uint16_t messageType, uint32_t flags,
                            const void* data, uint32_t size) {
    SendFrame(senderName, connectionId, messageType, flags, data, size, false);
}

// Produces the same frame as Send but passes the body to the socket's SendWithStaticBody.
void WebserverMessage::SendStatic(const char* senderName, uint32_t connectionId, uint16_t messageType, uint32_t flags,
                                  const void* data, uint32_t size) {
    SendFrame(senderName, connectionId, messageType, flags, data, size, true);
}

// Common path of both send methods. The header is built in the member that SetHeader also fills,
// so a send replaces a received header: read its type, flags or connection id before answering
// through the same object.
void WebserverMessage::SendFrame(const char* senderName, uint32_t connectionId, uint16_t messageType, uint32_t flags,
                                 const void* data, uint32_t size, bool bodyStatic) {
    // After closing, messages are dropped silently; the caller gets no sign of it.
    if (closed) return;
    // Checked before the size is narrowed to the 16-bit length field below.
    if (size > WS_MAX_DATA_SIZE) RAISE_ASSERT("WebserverResource::SetBuffer(): size greater then WS_MAX_DATA_SIZE");
    // Header layout: bytes 0 to 3 connection id, 4 and 5 message type, 6 to 9 flags, 10 and 11
    // body size. The getters and WebserverInbox::Next read the same offsets, so a change here must
    // be made there too.
    put32(header, connectionId);
    put16(header + 4, messageType);
    put32(header + 6, flags);
    put16(header + 10, static_cast<uint16_t>(size));
    // WebsocketSend has already logged the message in more detail, so its inner Send stays quiet.
    if (!inWebsocketSend && log) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC, "%s(connection id: %u)::Send(): Sending message %s (data size: %u)",
             senderName ? senderName : "", connectionId, ws_message_type_name(messageType), size);
        // The level is tested again although the log macro takes it too, because copying and
        // masking the body would otherwise be done for nothing. With LOG_LDS on, this dump is left
        // out.
        if (size > 0 && data && log->LogOn(LOG_WEBSERVER_TRAFFIC) && !log->LogOn(LOG_LDS))
            ws_dump_body(log, messageType, flags, data, size);
    }
    // Header and body leave in one system call.
    if (bodyStatic)
        socket->SendWithStaticBody(header, WS_MESSAGE_HEADER_SIZE, data, data ? size : 0);
    else
        socket->SendWithHead(header, WS_MESSAGE_HEADER_SIZE, data, data ? size : 0);
}

// Wraps a websocket message in an ordinary WSM_WEBSOCKET_MESSAGE frame. It has no header of its
// own: its type and flags travel in the frame's 32-bit flags field.
void WebserverMessage::WebsocketSend(uint32_t connectionId, uint16_t websocketMessageType, uint16_t websocketFlags,
                                     const void* data, uint32_t size) {
    if (log) {
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "WebserverMessage(connection id: %u)::WebsocketSend: Sending Websocket message %s (fragmented: %s, "
             "text: %s, data size: %u)",
             connectionId, ws_websocket_type_name(websocketMessageType),
             websocketFlags & WS_WEBSOCKET_FLAG_FRAGMENTED ? "true" : "false",
             websocketFlags & WS_WEBSOCKET_FLAG_TEXT ? "true" : "false", size);
        // The body is dumped as WSM_WEBSOCKET_MESSAGE, which selects the masking for raw text and
        // not the one for item blocks.
        if (size > 0 && data && log->LogOn(LOG_WEBSERVER_TRAFFIC) && !log->LogOn(LOG_LDS))
            ws_dump_body(log, WSM_WEBSOCKET_MESSAGE, 0, data, size);
    }
    // Set only around the nested call. If it stayed set, later ordinary sends would no longer be
    // logged.
    inWebsocketSend = true;
    // Flags go into the upper 16 bits, the type into the lower 16: flags 1 and type 3 give
    // 0x00010003. The cast before the shift keeps the upper flag bits from landing in an int's
    // sign bit.
    Send("", connectionId, WSM_WEBSOCKET_MESSAGE,
         uint32_t(websocketFlags) << 16 | (uint32_t(websocketMessageType) & 0xFFFF), data, size);
    inWebsocketSend = false;
}

// Copies the header, so the receive buffer may be reused afterwards while the getters keep
// working. The buffer must hold a complete header.
void WebserverMessage::SetHeader(const void* buffer) {
    std::memcpy(header, buffer, WS_MESSAGE_HEADER_SIZE);
}

// Type, flags and announced size come from the stored header, so SetHeader must have run for this
// very message; data and size describe the body actually received.
void WebserverMessage::TraceReceived(const char* prefix, const void* data, uint32_t size) {
    if (!log || !log->LogOn(LOG_WEBSERVER_TRAFFIC)) return;
    uint16_t type = GetMessageType();
    if (type == WSM_WEBSOCKET_MESSAGE) {
        uint16_t f = GetWebsocketFlags();
        log->LogWrite("%s: Received Websocket message %s (fragmented: %s, text: %s, data size: %u)", prefix,
                      ws_websocket_type_name(GetWebsocketMessageType()),
                      f & WS_WEBSOCKET_FLAG_FRAGMENTED ? "true" : "false",
                      f & WS_WEBSOCKET_FLAG_TEXT ? "true" : "false", size);
    } else {
        log->LogWrite("%s: Received message %s (data size: %u)", prefix, ws_message_type_name(type), size);
        // A difference between the announced and the received size is only logged; nothing is
        // rejected here.
        if (GetDataSize() != size)
            log->LogWrite("WARNING: Datasize of header is %u, but received data size is %u", GetDataSize(), size);
    }
    if (size > 0 && data && !log->LogOn(LOG_LDS)) ws_dump_body(log, type, GetFlags(), data, size);
}

// The getters decode from the stored bytes on each call, so they reflect the latest SetHeader or
// send, whichever came last.
uint32_t WebserverMessage::GetConnectionId() const {
    return get32(header);
}
uint16_t WebserverMessage::GetMessageType() const {
    return get16(header + 4);
}
uint32_t WebserverMessage::GetFlags() const {
    return get32(header + 6);
}
uint16_t WebserverMessage::GetDataSize() const {
    return get16(header + 10);
}

// ---- WebserverInbox -----------------------------------------------------------------------------

uint8_t* WebserverInbox::Space(size_t* length) {
    // Allocated at the first use, so an inbox that never receives takes no buffer memory.
    if (!data) data.reset(new uint8_t[CAPACITY]); // not filled: the receive writes it
    // Everything has been consumed, so the buffer restarts at the front without moving any bytes.
    // This is also why pointers returned by Next must not be used after the next Space call: the
    // following receive may write over them.
    if (start == end) {
        start = end = 0;
    } else if (CAPACITY - end < WS_MESSAGE_HEADER_SIZE + WS_MAX_DATA_SIZE) {
        // A partial frame is left and the tail is too short for a frame of the largest size, so
        // the rest moves to the front. With start 100 and end 130, 30 bytes move and end becomes
        // 30. Source and target may overlap, which memmove permits.
        std::memmove(data.get(), data.get() + start, end - start);
        end -= start;
        start = 0;
    }
    *length = CAPACITY - end;
    // Returns where to write and, through length, how much fits. end is not moved here; it has to
    // advance by the bytes received before Next can see them.
    return data.get() + end;
}

// Takes one complete frame off the front. On false the outputs and the read position are
// unchanged, so the call can be repeated after more bytes arrive; on true, call again, since one
// receive may bring several frames. header and body point into the buffer.
bool WebserverInbox::Next(const uint8_t** header, uint8_t** body, uint16_t* bodyLength) {
    size_t available = end - start;
    if (available < WS_MESSAGE_HEADER_SIZE) return false;
    uint8_t* h = data.get() + start;
    // The body length can only be read once the whole header is present, hence the two separate
    // length tests.
    uint16_t size = get16(h + 10);
    if (available < WS_MESSAGE_HEADER_SIZE + size) return false;
    *header = h;
    *body = size ? h + WS_MESSAGE_HEADER_SIZE : nullptr;
    *bodyLength = size;
    start += WS_MESSAGE_HEADER_SIZE + size;
    return true;
}

// ---- ExtendedHeader -----------------------------------------------------------------------------

ExtendedHeader::ExtendedHeader(IInstanceLog* log, uint16_t protocolVersion)
    : log(log), protocolVersion(protocolVersion) {}

// Frees only what this object allocated. Texts, borrowed field blocks and buffers supplied by the
// caller are left to their owners. Both blocks are released with free, so whatever fills them must
// allocate with malloc.
ExtendedHeader::~ExtendedHeader() {
    if (encodedOwned) std::free(encoded);
    if (headerFieldsOwned) std::free(const_cast<char*>(headerFields));
}

// Destroys and rebuilds the object in place, which returns each member to its initial value
// without a list to maintain. The log pointer is saved first because members may not be read after
// the destructor; the protocol version becomes 0.
void ExtendedHeader::Reset() {
    IInstanceLog* keep = log;
    this->~ExtendedHeader();
    new (this) ExtendedHeader(keep, 0);
}

// Stores the pointer and not the characters, so the text must stay alive and unchanged until
// Encode has run. Null means the item is absent and does not count as a call; an empty string is
// an item. A second text for the same item raises the assertion with the message in twice.
void ExtendedHeader::SetText(Text& item, const char* text, size_t length, const char* twice) {
    if (item.text) RAISE_ASSERT(twice);
    if (!text) return;
    item.text = text;
    item.length = static_cast<uint32_t>(length);
    // One type byte, two length bytes, the characters and a NUL: "abc" adds 7. total must grow by
    // exactly what Encode will write, as it sizes the buffer and is sent as the length.
    total += 3 + length + 1;
}

void ExtendedHeader::SetConnectionFlags(uint32_t flags) {
    if (hasConnectionFlags) RAISE_ASSERT("ExtendedHeader::SetConnectionFlags() called multiple times.");
    // Zero is expressed by leaving the item out, so it neither takes space nor blocks a later
    // call.
    if (!flags) return;
    connectionFlags = flags;
    hasConnectionFlags = true;
    total += 3 + 4;
}

void ExtendedHeader::SetRequestPath(const char* text, size_t length) {
    SetText(requestPath, text, length, "ExtendedHeader::SetRequestPath() called multiple times.");
}

void ExtendedHeader::SetRegisteredPathForRequest(const char* text, size_t length) {
    SetText(registeredPathForRequest, text, length,
            "ExtendedHeader::SetRegisteredPathForRequest() called multiple times.");
}

void ExtendedHeader::SetETag(const char* text) {
    SetText(etag, text, text ? std::strlen(text) : 0, "ExtendedHeader::SetETag() called multiple times.");
}

// Keeps a pointer to the caller's linked list, which must live until Encode or the last GetRange.
void ExtendedHeader::SetRequestRange(const HTTPLib::HTTPRange* range, uint32_t count) {
    // rangeRecords is tested as well because a decoded header holds its ranges there and not in
    // firstRange.
    if (firstRange || rangeRecords) RAISE_ASSERT("ExtendedHeader::SetRequestRange() called multiple times.");
    if (!range || !count) return;
    firstRange = range;
    rangeCount = count;
    // Item head, 32-bit count and the records. Encode writes 9 bytes per record for version 0 and
    // 17 otherwise, so two ranges in version 0 add 3 + 4 + 18 = 25. The version must therefore not
    // change between the setters and Encode.
    total += 3 + 4 + uint64_t(count) * RangeRecordSize();
}

// Asks the parser for a freshly allocated block of its fields and takes ownership, so the parser
// may go away before Encode.
void ExtendedHeader::SetHeaderFields(const HTTPLib::HTTPParser* parser) {
    if (headerFields) RAISE_ASSERT("ExtendedHeader::SetHeaderFields(HTTPParser *) called multiple times.");
    if (!parser) return;
    char* block = nullptr;
    uint64_t size = 0;
    parser->CopyFieldsToNewBuffer(&block, &size);
    if (!block || !size) {
        std::free(block);
        return;
    }
    headerFields = block;
    headerFieldsLength = static_cast<uint32_t>(size);
    headerFieldsOwned = true;
    // Unlike for texts, no byte is added for a NUL: the block length already counts its last one.
    total += 3 + size;
}

// The borrowing variant: block stays the caller's, must outlive its use here and is not freed.
void ExtendedHeader::SetHeaderFields(const char* block, uint32_t length) {
    if (headerFields) RAISE_ASSERT("ExtendedHeader::SetHeaderFields() called multiple times.");
    if (!block || !length) return;
    headerFields = block;
    headerFieldsLength = length;
    headerFieldsOwned = false;
    total += 3 + length;
}

void ExtendedHeader::SetHost(const char* text, size_t length) {
    SetText(host, text, length, "ExtendedHeader::SetHost() called multiple times.");
}

void ExtendedHeader::SetPathToRegister(const char* text) {
    SetText(pathToRegister, text, text ? std::strlen(text) : 0,
            "ExtendedHeader::SetPathToRegister() called multiple times.");
}

// User and password may come in one call or in two, since each is checked on its own. Both checks
// precede both stores, so a repeated password is noticed before a new user is taken over. The
// assertion text passed to SetText is empty because these checks come first.
void ExtendedHeader::SetAuthInfos(const char* user, const char* password) {
    if (user && authUser.text)
        RAISE_ASSERT("ExtendedHeader::SetAuthInfos() called multiple times with authUser != nullptr.");
    if (password && authPassword.text)
        RAISE_ASSERT("ExtendedHeader::SetAuthInfos() called multiple times with authPassword != nullptr.");
    if (user) SetText(authUser, user, std::strlen(user), "");
    if (password) SetText(authPassword, password, std::strlen(password), "");
}

// Reason 0 is a real value, the normal close, so presence is kept in its own flag and zero is not
// treated as absent.
void ExtendedHeader::SetWebsocketCloseReason(uint32_t reason) {
    if (websocketCloseReasonSet) RAISE_ASSERT("ExtendedHeader::SetWebsocketCloseReason() called multiple times.");
    websocketCloseReason = reason;
    websocketCloseReasonSet = true;
    total += 3 + 4;
}

// Describes the resource and its size, with all bits set in size meaning an unknown length sent in
// chunks. How the size travels depends on the protocol version.
void ExtendedHeader::SetTransferInfo(uint16_t type, uint16_t flags, uint64_t size) {
    if (transferInfoSet) RAISE_ASSERT("ExtendedHeader::SetTransferInfo() called multiple times.");
    resourceType = type;
    transferFlags = flags;
    transferInfoSet = true;
    // Item head plus 16-bit type and 16-bit flags: 3 + 4.
    total += 7;
    if (protocolVersion == 0) {
        // Version 0 carries the size inside this item as 32 bits. The all-ones marker is cut to
        // 0xFFFFFFFF, which Decode recognises as chunked.
        transferDataSize = static_cast<uint32_t>(size);
        total += 4;
    } else if (size == ~uint64_t(0)) {
        // Later versions use a separate item for the marker or the 64-bit size. These setters have
        // their own repeat checks, so calling them directly as well as through here raises their
        // assertion.
        SetChunkEncodedTransfer(true);
    } else {
        SetDataSize(size);
    }
}

// The three parts are independent and may arrive in different calls. Empty strings and size 0
// count as not given, unlike in SetAuthInfos, where an empty string becomes an item.
void ExtendedHeader::SetCertificateHeader(const char* certHost, const char* certPassword, uint32_t size) {
    if (certHost && *certHost) {
        if (certificateHost.text)
            RAISE_ASSERT("ExtendedHeader::SetCertificateHeader() called multiple times with certHost != nullptr.");
        SetText(certificateHost, certHost, std::strlen(certHost), "");
    }
    if (certPassword && *certPassword) {
        if (certificatePassword.text)
            RAISE_ASSERT("ExtendedHeader::SetCertificateHeader() called multiple times with certPassword != nullptr.");
        SetText(certificatePassword, certPassword, std::strlen(certPassword), "");
    }
    if (size) {
        if (certificateSizeSet)
            RAISE_ASSERT("ExtendedHeader::SetCertificateHeader() called multiple times with certSize != nullptr.");
        certificateSize = size;
        certificateSizeSet = true;
        total += 3 + 4;
    }
}

void ExtendedHeader::SetRedirectPath(const char* text) {
    SetText(redirectPath, text, text ? std::strlen(text) : 0,
            "ExtendedHeader::SetRedirectPath() called multiple times.");
}

// The item has no value, its presence alone means on. False therefore adds nothing and cannot
// switch it off again: after a true, even a call with false raises the assertion.
void ExtendedHeader::SetDynamicAuthentication(bool on) {
    if (dynamicAuthentication) RAISE_ASSERT("ExtendedHeader::SetDynamicAuthentication() called multiple times.");
    if (!on) return;
    dynamicAuthentication = true;
    total += 3;
}

void ExtendedHeader::SetDataSize(uint64_t size) {
    if (dataSize) RAISE_ASSERT("ExtendedHeader::SetDataSize() called multiple times.");
    // Size 0 is not sent, so a receiver sees it only as a missing item.
    if (!size) return;
    dataSize = size;
    total += 3 + 8;
}

void ExtendedHeader::SetChunkEncodedTransfer(bool on) {
    if (chunkEncodedTransfer) RAISE_ASSERT("ExtendedHeader::SetChunkEncodedTransfer() called multiple times.");
    if (!on) return;
    chunkEncodedTransfer = true;
    total += 3;
}

void ExtendedHeader::SetStatusCode(uint32_t code) {
    if (statusCodeSet) RAISE_ASSERT("ExtendedHeader::SetStatusCode() called multiple times.");
    if (!code) return;
    statusCode = code;
    statusCodeSet = true;
    total += 3 + 4;
}

void ExtendedHeader::SetStatusDescription(const char* text) {
    SetText(statusDescription, text, text ? std::strlen(text) : 0,
            "ExtendedHeader::SetStatusDescription() called multiple times.");
}

// A repeated call is ignored here and raises no assertion. The address is kept in a buffer of this
// object, so the socket is not needed for encoding.
void ExtendedHeader::SetRemoteAddress(ISocket* socket) {
    if (!socket || remoteSet) return;
    uint16_t port = 0;
    // Emptied before the call and terminated after it, so strlen stays within the buffer whatever
    // the socket writes.
    remoteAddressBuffer[0] = 0;
    socket->GetRemoteAddress(remoteAddressBuffer, sizeof(remoteAddressBuffer), &port);
    remoteAddressBuffer[sizeof(remoteAddressBuffer) - 1] = 0;
    remoteAddress.text = remoteAddressBuffer;
    remoteAddress.length = static_cast<uint32_t>(std::strlen(remoteAddressBuffer));
    remotePort = port;
    remoteSet = true;
    // Two items are counted, the address text and the port. An address of 8 characters adds 12 + 7
    // = 19.
    total += 3 + remoteAddress.length + 1 + 3 + 4;
}

// Writes the length field and the items. A caller's buffer must have room for total + 4 bytes and
// stays the caller's; with null, the object allocates one and frees it at the next Encode or on
// destruction.
void ExtendedHeader::Encode(uint32_t connectionId, uint8_t* buffer) {
    if (encodedOwned) std::free(encoded);
    encodedOwned = false;
    if (!buffer) {
        buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total + 4)));
        if (!buffer) RAISE_ASSERT("ExtendedHeader::Encode(): out of memory");
        encodedOwned = true;
    }
    encoded = buffer;
    // Without items not even the length field is written. The matching form on the receiving side
    // is an empty body, which Decode accepts.
    if (!total) return;
    uint8_t* p = buffer;
    // The length counts the items only and not its own four bytes, which is why Decode compares it
    // with size - 4.
    put32(p, static_cast<uint32_t>(total));
    p += 4;
    // Writes the 3-byte head and leaves p at the value; the code that follows must write exactly n
    // bytes and advance p by n.
    auto item = [&p](uint8_t type, size_t n) {
        p[0] = type;
        put16(p + 1, static_cast<uint16_t>(n));
        p += 3;
    };
    // Absent texts write nothing. The length on the wire includes the NUL, while Text::length does
    // not: "abc" is sent with length 4.
    auto text = [&](uint8_t type, const Text& t) {
        if (!t.text) return;
        item(type, t.length + 1);
        std::memcpy(p, t.text, t.length);
        p[t.length] = 0;
        p += t.length + 1;
    };
    // Going through the order table keeps the sequence apart from the case order below. A type
    // missing from the table would be counted in total but not written, leaving the length field
    // too large.
    for (uint8_t type : ENCODE_ORDER) {
        switch (type) {
        case DDT_REQUEST_PATH:
            text(type, requestPath);
            break;
        case DDT_REGISTERED_PATH_FOR_REQUEST:
            text(type, registeredPathForRequest);
            break;
        case DDT_ETAG:
            text(type, etag);
            break;
        case DDT_HEADER_FIELDS:
            if (headerFields) {
                item(type, headerFieldsLength);
                std::memcpy(p, headerFields, headerFieldsLength);
                // The last byte is forced to NUL because Decode refuses a field block that does
                // not end in one.
                p[headerFieldsLength - 1] = 0;
                p += headerFieldsLength;
            }
            break;
        case DDT_PATH_TO_REGISTER:
            text(type, pathToRegister);
            break;
        case DDT_AUTH_USER:
            text(type, authUser);
            break;
        case DDT_AUTH_PASSWORD:
            text(type, authPassword);
            break;
        case DDT_HOST:
            text(type, host);
            break;
        case DDT_CONNECTION_FLAGS:
            if (hasConnectionFlags) {
                item(type, 4);
                put32(p, connectionFlags);
                p += 4;
            }
            break;
        case DDT_WEBSOCKET_CLOSE_REASON:
            if (websocketCloseReasonSet) {
                item(type, 4);
                put32(p, websocketCloseReason);
                p += 4;
            }
            break;
        case DDT_CERTIFICATE_HOST:
            text(type, certificateHost);
            break;
        case DDT_CERTIFICATE_PASSWORD:
            text(type, certificatePassword);
            break;
        case DDT_CERTIFICATE_SIZE:
            if (certificateSizeSet) {
                item(type, 4);
                put32(p, certificateSize);
                p += 4;
            }
            break;
        case DDT_REDIRECT_PATH:
            text(type, redirectPath);
            break;
        case DDT_DYNAMIC_AUTHENTICATION:
            if (dynamicAuthentication) item(type, 0);
            break;
        case DDT_DATA_SIZE:
            if (dataSize) {
                item(type, 8);
                put64(p, dataSize);
                p += 8;
            }
            break;
        case DDT_CHUNK_ENCODED_TRANSFER:
            if (chunkEncodedTransfer) item(type, 0);
            break;
        case DDT_STATUS_CODE:
            if (statusCodeSet) {
                item(type, 4);
                put32(p, statusCode);
                p += 4;
            }
            break;
        case DDT_STATUS_DESCRIPTION:
            text(type, statusDescription);
            break;
        case DDT_REMOTE_ADDRESS:
            // Address and port are written together, as they were counted together. The port's own
            // entry in the order table falls to the default case, so it is not written twice.
            if (remoteSet) {
                text(type, remoteAddress);
                item(DDT_REMOTE_PORT, 4);
                put32(p, remotePort);
                p += 4;
            }
            break;
        case DDT_TRANSFER_INFO:
            if (transferInfoSet) {
                // Must match SetTransferInfo: 8 value bytes with the size in version 0, otherwise
                // 4, with the size in an item of its own.
                item(type, protocolVersion == 0 ? 8 : 4);
                put16(p, resourceType);
                put16(p + 2, transferFlags);
                p += 4;
                if (protocolVersion == 0) {
                    put32(p, static_cast<uint32_t>(transferDataSize));
                    p += 4;
                }
            }
            break;
        case DDT_REQUEST_RANGE:
            if (firstRange) {
                item(type, 4 + rangeCount * RangeRecordSize());
                put32(p, rangeCount);
                p += 4;
                uint32_t written = 0;
                // Stops at the recorded count even if the list has grown since, because the space
                // was reserved for that many records only.
                for (const HTTPLib::HTTPRange* r = firstRange; r && written < rangeCount; r = r->next, written++) {
                    *p++ = static_cast<uint8_t>(r->type);
                    if (protocolVersion == 0) {
                        // Version 0 has 32-bit positions, so only the low halves are sent.
                        put32(p, static_cast<uint32_t>(r->first));
                        put32(p + 4, static_cast<uint32_t>(r->last));
                        p += 8;
                    } else {
                        put64(p, r->first);
                        put64(p + 8, r->last);
                        p += 16;
                    }
                }
                // A list shorter than its count: the rest as empty records, so the length holds.
                for (; written < rangeCount; written++) {
                    std::memset(p, 0, RangeRecordSize());
                    p += RangeRecordSize();
                }
            }
            break;
        default:
            break;
        }
    }
    if (log)
        ILOG(log, LOG_WEBSERVER_TRAFFIC,
             "ExtendedHeader::Encode(): Extended header encoded (cid: %u, h-len: %u, b-size: %u)", connectionId,
             static_cast<unsigned>(total), static_cast<unsigned>(total + 4));
}

// Reports to the debug output and does nothing else; the caller must still return false. Without a
// log, a fixed name and an empty domain are used.
void ExtendedHeader::Fail(const char* format, ...) const {
    if (!debug) return;
    va_list args;
    va_start(args, format);
    debug->vprintf(log ? log->GetAppName() : "ExtendedHeader", log ? log->GetAppDomain() : "", format, args, false);
    va_end(args);
}

// WSM_REGISTER with flags 0 is passed only to select the masking for item blocks, whatever message
// the body really came from.
void ExtendedHeader::Dump(const uint8_t* body, size_t size) const {
    if (debug && log && log->LogOn(LOG_WEBSERVER_TRAFFIC)) ws_dump_body(log, WSM_REGISTER, 0, body, size);
}

// Parses a received body in place. Texts, header fields and ranges afterwards point into body, so
// it must outlive their use. The protocol version has to be right beforehand, as it decides the
// item widths. Of repeated items the last accepted one wins. On false, items read before the error
// remain set, so the contents should not be used.
bool ExtendedHeader::Decode(uint32_t cid, const uint8_t* body, size_t size) {
    // No body means no items and is not an error.
    if (size == 0) return true;
    if (size < 4) {
        Fail("ExtendedHeader::Decode(): ERROR: size of buffer with data to decode must be at least 4 bytes, but only "
             "has "
             "%u bytes. (cid: %u)",
             static_cast<unsigned>(size), cid);
        Fail("ExtendedHeader::Decode(): bufferSize error");
        return false;
    }
    uint32_t length = get32(body);
    total = length;
    unsigned bsize = static_cast<unsigned>(size);
    // size is at least 4 here, so the subtraction cannot wrap. Together with the next test it
    // demands an exact fit: a body of 20 bytes must announce 16.
    if (length > size - 4) {
        Fail("ExtendedHeader::Decode(): Header length exceeds buffer size (cid: %u, b-size: %u, h-len: %u)", cid, bsize,
             length);
        Dump(body, size);
        Fail("ExtendedHeader::Decode(): buffer overflow");
        return false;
    }
    if (length < size - 4) {
        Fail("ExtendedHeader::Decode(): WARNING: Header length is less than buffer size (cid: %u, b-size: %u, h-len: "
             "%u) - possible data loss",
             cid, bsize, length);
        Dump(body, size);
        Fail("ExtendedHeader::Decode(): bufferSize <-> header size missmatch");
        return false;
    }
    const uint8_t* items = body + 4;
    uint32_t handled = 0;
    while (handled < length) {
        // handled is below length here, so the difference is at least 1; the item head needs 3
        // bytes.
        if (length - handled < 3) {
            Fail("ExtendedHeader::Decode(): ERROR: Bufferoverflow while parsing data (cid: %u, h-length: %u, b-size: "
                 "%u, "
                 "handled: %u)",
                 cid, length, bsize, handled);
            Dump(body, size);
            Fail("ExtendedHeader::Decode(): buffer overflow");
            return false;
        }
        const uint8_t* it = items + handled;
        uint8_t type = it[0];
        uint32_t n = get16(it + 1);
        // Added in 64 bits so that the sum cannot wrap. With length 10 and handled 0, a value of 7
        // bytes just fits and one of 8 is refused.
        if (uint64_t(handled) + 3 + n > length) {
            Fail(
                "ExtendedHeader::Decode(): ERROR: data length of current item exceeds buffer size (cid: %u, h-len: %u, "
                "b-size: %u, handled: %u, data-len: %u)",
                cid, length, bsize, handled, n);
            Dump(body, size);
            Fail("ExtendedHeader::Decode(): buffer overflow");
            return false;
        }
        const uint8_t* v = it + 3;
        // Restricting this to known types also keeps ITEM_NAMES from being indexed with an unknown
        // type byte.
        if (is_text_item(type) || type == DDT_HEADER_FIELDS) {
            if (n == 0) {
                Fail("ExtendedHeader::Decode(): dataLen must not be 0 for %s.", ITEM_NAMES[type]);
                return false;
            }
            // Readers use decoded texts as NUL-terminated: a value that does not end in its NUL
            // would lead them past the body.
            if (v[n - 1] != 0) {
                Fail("ExtendedHeader::Decode(): %s does not end with NUL (cid: %u)", ITEM_NAMES[type], cid);
                Dump(body, size);
                return false;
            }
        }
        // Stays null for items that are not texts, which then skip the shared store after the
        // switch.
        Text* t = nullptr;
        switch (type) {
        case DDT_REQUEST_PATH:
            t = &requestPath;
            break;
        case DDT_REGISTERED_PATH_FOR_REQUEST:
            t = &registeredPathForRequest;
            break;
        case DDT_ETAG:
            t = &etag;
            break;
        case DDT_HOST:
            t = &host;
            break;
        case DDT_PATH_TO_REGISTER:
            t = &pathToRegister;
            break;
        case DDT_AUTH_USER:
            t = &authUser;
            break;
        case DDT_AUTH_PASSWORD:
            t = &authPassword;
            break;
        case DDT_CERTIFICATE_HOST:
            t = &certificateHost;
            break;
        case DDT_CERTIFICATE_PASSWORD:
            t = &certificatePassword;
            break;
        case DDT_REDIRECT_PATH:
            t = &redirectPath;
            break;
        case DDT_STATUS_DESCRIPTION:
            t = &statusDescription;
            break;
        case DDT_REMOTE_ADDRESS:
            t = &remoteAddress;
            break;
        case DDT_HEADER_FIELDS:
            // A block taken over earlier from a parser is released before the pointer is
            // redirected into body, which must not be freed.
            if (headerFieldsOwned) std::free(const_cast<char*>(headerFields));
            headerFields = reinterpret_cast<const char*>(v);
            headerFieldsLength = n;
            headerFieldsOwned = false;
            break;
        // Numbers are read only at their exact width; anything else is skipped.
        case DDT_CONNECTION_FLAGS:
            if (n == 4) {
                connectionFlags = get32(v);
                hasConnectionFlags = true;
            }
            break;
        case DDT_WEBSOCKET_CLOSE_REASON:
            if (n == 4) {
                websocketCloseReason = get32(v);
                websocketCloseReasonSet = true;
            }
            break;
        case DDT_CERTIFICATE_SIZE:
            if (n == 4) {
                certificateSize = get32(v);
                certificateSizeSet = true;
            }
            break;
        case DDT_STATUS_CODE:
            if (n == 4) {
                statusCode = get32(v);
                statusCodeSet = true;
            }
            break;
        case DDT_REMOTE_PORT:
            if (n == 4) remotePort = get32(v);
            break;
        case DDT_DATA_SIZE:
            if (n == 8) {
                dataSize = get64(v);
                // From version 1 on, the transfer item holds no size, so the size is taken over
                // from here. A value already set by the transfer item is kept.
                if (transferDataSize == 0) transferDataSize = dataSize;
            }
            break;
        case DDT_DYNAMIC_AUTHENTICATION:
            if (n == 0) dynamicAuthentication = true;
            break;
        case DDT_CHUNK_ENCODED_TRANSFER:
            if (n == 0) chunkEncodedTransfer = true;
            break;
        case DDT_TRANSFER_INFO:
            // The width must match the version. An item in the other version's form is skipped and
            // leaves transferInfoSet untouched.
            if (n == (protocolVersion == 0 ? 8u : 4u)) {
                resourceType = get16(v);
                transferFlags = get16(v + 2);
                transferInfoSet = true;
                if (protocolVersion == 0) {
                    uint32_t s = get32(v + 4);
                    // The 32-bit form of the chunked marker; it is not stored as a size.
                    if (s == 0xFFFFFFFF)
                        chunkEncodedTransfer = true;
                    else
                        transferDataSize = s;
                }
            }
            break;
        case DDT_REQUEST_RANGE:
            if (n >= 4) {
                uint32_t count = get32(v);
                // Count and item length must agree exactly: in version 0, 2 ranges need 2 * 9 + 4
                // = 22 bytes. The product is formed in 64 bits so that a huge count cannot wrap
                // round to a fitting length. GetRange relies on this test when it reads records
                // unchecked.
                if (uint64_t(count) * RangeRecordSize() + 4 == n) {
                    rangeCount = count;
                    // The records stay encoded in body and are decoded one at a time by GetRange.
                    rangeRecords = count ? v + 4 : nullptr;
                }
            }
            break;
        default:
            break; // unknown items are skipped
        }
        if (t) {
            t->text = reinterpret_cast<const char*>(v);
            // Leaves out the NUL, so a decoded Text has the same meaning as one set by SetText. n
            // is at least 1 here, as empty texts were refused above.
            t->length = n - 1;
        }
        // Advances by at least 3, so the loop ends even on items without a value.
        handled += 3 + n;
    }
    return true;
}

// Reads a range from either source, the encoded records of a received header or the linked list
// given to SetRequestRange. On false the outputs are not touched.
bool ExtendedHeader::GetRange(uint32_t index, uint32_t* type, uint64_t* first, uint64_t* last) const {
    if (index >= rangeCount) return false;
    if (rangeRecords) {
        // Records have a fixed size, so the position is computed: in version 0, index 2 starts at
        // byte 18, with the type at 18, first at 19 and last at 23.
        const uint8_t* r = rangeRecords + size_t(index) * RangeRecordSize();
        *type = r[0];
        if (protocolVersion == 0) {
            *first = get32(r + 1);
            *last = get32(r + 5);
        } else {
            *first = get64(r + 1);
            *last = get64(r + 9);
        }
        return true;
    }
    // The list has to be walked from its head on each call, so reading all ranges by index takes
    // quadratic time.
    const HTTPLib::HTTPRange* r = firstRange;
    for (uint32_t i = 0; r && i < index; i++) r = r->next;
    // The list is shorter than its count. Encode fills such places with zero records, while here
    // the range is reported as missing.
    if (!r) return false;
    *type = r->type;
    *first = r->first;
    *last = r->last;
    return true;
}

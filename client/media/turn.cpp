/*
 * Runs a TURN client for one relay allocation: it writes STUN requests, reads the answers and
 * steps a state machine with a single timer. startAllocation sends a bare Allocate, a 401 answer
 * brings realm and nonce for a second one with credentials, and success leads to binding channels
 * and then to rounds of Refresh and ChannelBind. Answers enter through iceTurnRecv, timeouts
 * through TimerOnTimeout, and packets for peers leave through stunSend. The requests share
 * transactionId_, so drawing a new id leaves answers to earlier ones unread. A peer's place in
 * peers_ fixes its channel number.
 */
#include "client/media/turn.h"

#include <cstring>
#include <ctime>

#include "client/core/debug.h"
#include "client/core/hash.h"
#include "client/core/hmac.h"
#include "client/core/secure_compare.h"
#include "client/media/byte_order.h"

using media_bytes::read16;
using media_bytes::read32;
using media_bytes::write16;
using media_bytes::write32;

namespace {

constexpr size_t ATTR_HEADER_SIZE = 4;
constexpr size_t INTEGRITY_SIZE = 20;
constexpr unsigned TIMER_RETRANSMIT_MS = 100;
constexpr unsigned TIMER_REFRESH_MS = 5000;
constexpr unsigned TIMER_TCP_MS = 400;
constexpr unsigned TIMER_TCP_SLOW_MS = 1900;
constexpr unsigned REFRESH_RETRIES = 10;

// Rounds up to the 4-byte boundary STUN attributes are aligned to: 5 becomes 8, and 8 stays 8.
size_t padded(size_t n) {
    return (n + 3) & ~size_t(3);
}

// Milliseconds cut to 32 bits, so the stamp wraps after about 49.7 days; compare stamps with
// after(), not with < or >.
uint32_t monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Signed difference of two wrapping stamps: > 0 when a lies after b.
int32_t after(uint32_t a, uint32_t b) {
    // The unsigned subtraction wraps as the stamps do: a = 5 and b = 0xFFFFFFFB give 10, so a lies
    // later although its number is smaller. This holds while the two are less than 2^31 ms (about
    // 24.8 days) apart.
    return static_cast<int32_t>(a - b);
}

// Assembles one STUN message: the header first, then attributes in the order they are added. The
// length field is brought up to date after each attribute, so the message is complete at any
// point.
class Builder {
public:
    // The buffer starts as a zeroed header, so a message without attributes already has the right
    // length 0. The id is copied to offset 4 and so begins with the bytes that STUN reserves for
    // the magic cookie.
    Builder(uint16_t type, const uint8_t* transactionId) : m(STUN_HEADER_SIZE) {
        write16(&m[0], type);
        std::memcpy(&m[4], transactionId, STUN_TRANSACTION_ID_SIZE);
    }
    void attribute(uint16_t type, const void* value, size_t length) {
        size_t at = m.size();
        // The attribute's own length field holds the unpadded size, while the message grows by the
        // padded one: a 1-byte value takes 8 bytes with its header and says 1. resize fills the
        // padding with zeros.
        m.resize(at + ATTR_HEADER_SIZE + padded(length));
        write16(&m[at], type);
        write16(&m[at + 2], static_cast<uint16_t>(length));
        if (length) std::memcpy(&m[at + ATTR_HEADER_SIZE], value, length);
        write16(&m[2], static_cast<uint16_t>(m.size() - STUN_HEADER_SIZE));
    }
    void attribute32(uint16_t type, uint32_t value) {
        uint8_t b[4];
        write32(b, value);
        attribute(type, b, sizeof(b));
    }
    // Moves the buffer out, so it has to be the last call on a Builder.
    StunMessage take() { return std::move(m); }

private:
    StunMessage m;
};

std::string text(const uint8_t* value, size_t length) {
    return std::string(reinterpret_cast<const char*>(value), length);
}

// An XORed or plain address attribute; false for an unknown family or length.
bool readAddress(const uint8_t* message, const uint8_t* v, size_t size, bool xored, IPaddr* address, uint16_t* port) {
    if (size < 4) return false;
    uint16_t p = read16(v + 2);
    // XORed addresses are masked with the message bytes from offset 4: an IPv4 address uses the 4
    // cookie bytes, an IPv6 address all 16. This is why the whole message is passed in beside the
    // value.
    const uint8_t* key = message + 4;
    if (v[1] == 0x01 && size == 8) {
        uint8_t q[4];
        for (int i = 0; i < 4; i++) q[i] = xored ? v[4 + i] ^ key[i] : v[4 + i];
        *address = IPaddr::from_ipv4(q[0], q[1], q[2], q[3]);
    } else if (v[1] == 0x02 && size == 20) {
        for (int i = 0; i < 16; i++) address->b[i] = xored ? v[4 + i] ^ key[i] : v[4 + i];
    } else {
        return false;
    }
    *port = xored ? static_cast<uint16_t>(p ^ (STUN_MAGIC_COOKIE >> 16)) : p;
    return true;
}

// The response's header against the request: one of its two response types, the length as
// received, the transaction id (idBytes of it).
bool responseHeader(const uint8_t* m, size_t length, uint16_t success, uint16_t error, const uint8_t* transactionId,
                    size_t idBytes) {
    if (!m || length < STUN_HEADER_SIZE) return false;
    uint16_t type = read16(m);
    if (type != success && type != error) return false;
    // The announced length must match the received one exactly; the attribute loop relies on
    // length as its only bound.
    if (read16(m + 2) + STUN_HEADER_SIZE != length) return false;
    return std::memcmp(m + 4, transactionId, idBytes) == 0;
}

bool readResponse(const uint8_t* m, size_t length, uint16_t success, uint16_t error,
                  const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], size_t idBytes, bool allocate,
                  const std::string& username, const std::string& realm, const std::string& password,
                  TurnResponse* out) {
    if (!responseHeader(m, length, success, error, transactionId, idBytes)) return false;
    // Results are gathered in a local and moved to *out at the very end, so a message refused
    // halfway leaves the caller's object untouched.
    TurnResponse r;
    r.error = read16(m) == error;
    // writeChannelBind puts the channel number in the last two bytes of the transaction id, and
    // the server echoes the id. For the other two requests these bytes are plain id and the
    // callers do not read r.channel.
    r.channel = read16(m + STUN_HEADER_SIZE - 2);
    std::string keyRealm = realm;
    size_t pos = STUN_HEADER_SIZE;
    while (pos < length) {
        // Both checks subtract from what is left instead of adding to pos, and pos < length keeps
        // the subtraction from wrapping. First the 4-byte attribute header must fit, then the size
        // it announces.
        if (length - pos < ATTR_HEADER_SIZE) return false;
        uint16_t type = read16(m + pos);
        size_t size = read16(m + pos + 2);
        if (length - pos - ATTR_HEADER_SIZE < size) return false;
        const uint8_t* v = m + pos + ATTR_HEADER_SIZE;
        switch (type) {
        case STUN_ATTR_ERROR_CODE:
            // The class digit and the two-digit number are packed so that the hex digits read like
            // the decimal code: class 4 with number 38 gives 0x400 + 3 * 16 + 8 = 0x438. errorName
            // and the code comparisons use this form.
            if (size >= 8) r.code = (v[2] & 0x07u) * 256 + (v[3] / 10) * 16 + v[3] % 10;
            break;
        case TURN_ATTR_REALM:
            if (size > 3) {
                r.realm = text(v, size);
                r.hasRealm = true;
                // A realm sent in the answer replaces the stored one for the integrity key as
                // well. This works because the attributes are read in order and the realm precedes
                // the integrity value.
                keyRealm = r.realm;
            }
            break;
        case TURN_ATTR_NONCE:
            if (size > 3) {
                r.nonce = text(v, size);
                r.hasNonce = true;
            }
            break;
        case TURN_ATTR_LIFETIME:
            if (size == 4) {
                r.lifetime = read32(v);
                r.hasLifetime = true;
            }
            break;
        case STUN_ATTR_MESSAGE_INTEGRITY: {
            if (size != INTEGRITY_SIZE) break;
            uint8_t key[16];
            Turn::longTermKey(username, keyRealm, password, key);
            hmac h;
            h.init(HASH_SHA1, key, sizeof(key));
            uint8_t head[4];
            std::memcpy(head, m, 2);
            // The HMAC is taken as if the message ended with this attribute, so the length field
            // is rebuilt up to its end: with the attribute at byte 60 it becomes 60 + 4 + 20 - 20
            // = 64. The received header is left unchanged; a 4-byte copy is hashed in its place,
            // then the bytes from offset 4 up to the attribute.
            write16(head + 2, static_cast<uint16_t>(pos + ATTR_HEADER_SIZE + INTEGRITY_SIZE - STUN_HEADER_SIZE));
            h.update(head, sizeof(head));
            h.update(m + 4, pos - 4);
            uint8_t mac[INTEGRITY_SIZE];
            h.final(mac);
            if (!secure_equal(mac, sizeof(mac), v, INTEGRITY_SIZE)) return false;
            break;
        }
        default:
            // The attributes below are read only from Allocate answers. An address with an unknown
            // family or size is passed over, leaving its port as it was, and parsing goes on.
            if (!allocate) break;
            if (type == TURN_ATTR_XOR_RELAYED_ADDRESS)
                readAddress(m, v, size, true, &r.relayed, &r.relayedPort);
            else if (type == STUN_ATTR_XOR_MAPPED_ADDRESS)
                readAddress(m, v, size, true, &r.mapped, &r.mappedPort);
            else if (type == TURN_ATTR_ALTERNATE_SERVER)
                readAddress(m, v, size, false, &r.alternate, &r.alternatePort);
            else if (type == TURN_ATTR_RESERVATION_TOKEN && size == TURN_TOKEN_SIZE) {
                std::memcpy(r.token, v, TURN_TOKEN_SIZE);
                r.hasToken = true;
            }
            break;
        }
        // Padding of the last attribute may carry pos beyond length; the loop condition then ends
        // the parse.
        pos += ATTR_HEADER_SIZE + padded(size);
    }
    *out = std::move(r);
    return true;
}

std::string addressText(const IPaddr& a) {
    char b[48];
    IPaddr::to_str(b, sizeof(b), &a);
    return b;
}

} // namespace

// Construction empties the user's name and password, so the user has to fill them in afterwards
// and before an authenticated request is built.
Turn::Turn(const IInstanceLog* log, TurnUser* user, void* context)
    : log_(log), user_(user), context_(context), clock_(monotonicMs) {
    user_->username.clear();
    user_->password.clear();
    peers_.reserve(4);
}

Turn::~Turn() {
    ILOG(log_, LOG_TURN, "TURN::~TURN(%p) sendData=%p peerCount=%d peersAllocated=%d", static_cast<void*>(this),
         held_ ? static_cast<const void*>(heldData_.data()) : nullptr, static_cast<int>(peers_.size()),
         static_cast<int>(peers_.capacity()));
}

// ---- messages ----------------------------------------------------------------------------------

void Turn::longTermKey(const std::string& username, const std::string& realm, const std::string& password,
                       uint8_t out[16]) {
    // The long-term credential key is the MD5 of "username:realm:password". A change of realm
    // therefore changes the key, and it is computed anew for each message.
    hash h;
    h.init(HASH_MD5);
    h.update(username.data(), username.size());
    h.update(":", 1);
    h.update(realm.data(), realm.size());
    h.update(":", 1);
    h.update(password.data(), password.size());
    h.final(out);
}

// Adds username, realm, nonce and then the integrity value, which must come last because it covers
// everything before it. The message is moved out, extended and moved back.
void Turn::appendCredentials(StunMessage& message, const TurnCredentials& c) {
    StunMessage m = std::move(message);
    auto add = [&m](uint16_t type, const std::string& value) {
        size_t at = m.size();
        m.resize(at + ATTR_HEADER_SIZE + padded(value.size()));
        write16(&m[at], type);
        write16(&m[at + 2], static_cast<uint16_t>(value.size()));
        std::memcpy(&m[at + ATTR_HEADER_SIZE], value.data(), value.size());
    };
    add(STUN_ATTR_USERNAME, c.username);
    add(TURN_ATTR_REALM, c.realm);
    add(TURN_ATTR_NONCE, c.nonce);
    size_t at = m.size();
    // The length must already count the 24 bytes of the integrity attribute when the HMAC runs,
    // though they are appended later. With 100 bytes so far the field is 104. The receiving side
    // hashes the same value, so setting it afterwards would break the match.
    write16(&m[2], static_cast<uint16_t>(at + ATTR_HEADER_SIZE + INTEGRITY_SIZE - STUN_HEADER_SIZE));
    uint8_t key[16];
    longTermKey(c.username, c.realm, c.password, key);
    hmac h;
    h.init(HASH_SHA1, key, sizeof(key));
    h.update(m.data(), at);
    uint8_t mac[INTEGRITY_SIZE];
    h.final(mac);
    m.resize(at + ATTR_HEADER_SIZE + INTEGRITY_SIZE);
    write16(&m[at], STUN_ATTR_MESSAGE_INTEGRITY);
    write16(&m[at + 2], INTEGRITY_SIZE);
    std::memcpy(&m[at + ATTR_HEADER_SIZE], mac, INTEGRITY_SIZE);
    message = std::move(m);
}

StunMessage Turn::writeAllocate(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], uint32_t flags,
                                const uint8_t token[TURN_TOKEN_SIZE], const TurnCredentials* credentials) {
    Builder b(TURN_ALLOCATE_REQUEST, transactionId);
    // flags carries two values beside its option bits: the top byte is the transport's protocol
    // number (0x11 is 17, UDP) and the low byte is the EVEN-PORT value.
    uint8_t transport[4] = {static_cast<uint8_t>(flags >> 24), 0, 0, 0};
    b.attribute(TURN_ATTR_REQUESTED_TRANSPORT, transport, sizeof(transport));
    if (flags & TURN_FLAG_LIFETIME) b.attribute32(TURN_ATTR_LIFETIME, 600);
    if (flags & TURN_FLAG_EVEN_PORT) {
        uint8_t even = static_cast<uint8_t>(flags);
        b.attribute(TURN_ATTR_EVEN_PORT, &even, 1);
    }
    // token is read only under this flag, so it matters only to callers that set it.
    if (flags & TURN_FLAG_RESERVATION_TOKEN) b.attribute(TURN_ATTR_RESERVATION_TOKEN, token, TURN_TOKEN_SIZE);
    if (flags & TURN_FLAG_DONT_FRAGMENT) b.attribute(TURN_ATTR_DONT_FRAGMENT, nullptr, 0);
    StunMessage m = b.take();
    // An empty password counts as having no credentials, and the request goes out bare.
    if (credentials && !credentials->password.empty()) appendCredentials(m, *credentials);
    return m;
}

StunMessage Turn::writeRefresh(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], bool withLifetime,
                               uint32_t lifetime, const TurnCredentials* credentials) {
    Builder b(TURN_REFRESH_REQUEST, transactionId);
    // A Refresh with lifetime 0 asks the server to end the allocation; without the attribute the
    // server picks the lifetime. refresh(true) and refresh(false) choose between the two.
    if (withLifetime) b.attribute32(TURN_ATTR_LIFETIME, lifetime);
    StunMessage m = b.take();
    if (credentials) appendCredentials(m, *credentials);
    return m;
}

StunMessage Turn::writeChannelBind(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], uint16_t channel,
                                   const IPaddr& peer, uint16_t port, const TurnCredentials* credentials) {
    uint8_t id[STUN_TRANSACTION_ID_SIZE];
    std::memcpy(id, transactionId, sizeof(id));
    // The channel replaces the last two id bytes. Binds for several peers can then share one
    // transactionId_ and still be told apart by their answers, which is why the reader compares
    // two bytes fewer.
    write16(id + STUN_TRANSACTION_ID_SIZE - 2, channel);
    Builder b(TURN_CHANNEL_BIND_REQUEST, id);
    uint8_t number[4] = {};
    write16(number, channel);
    b.attribute(TURN_ATTR_CHANNEL_NUMBER, number, sizeof(number));
    uint8_t a[20] = {};
    bool v4 = peer.is_ipv4();
    a[1] = v4 ? 0x01 : 0x02;
    // The port is masked with the upper half of the cookie, 0x2112: port 3478 (0x0D96) is sent as
    // 0x2C84.
    write16(a + 2, static_cast<uint16_t>(port ^ (STUN_MAGIC_COOKIE >> 16)));
    if (v4) {
        // An IPv4 address occupies the last 4 of the 16 bytes in IPaddr, hence the offset 12. The
        // copy id and transactionId agree in the first 4 bytes, so the mask is the cookie.
        for (int i = 0; i < 4; i++) a[4 + i] = peer.b[12 + i] ^ id[i];
    } else {
        for (int i = 0; i < 16; i++) a[4 + i] = peer.b[i] ^ id[i];
    }
    b.attribute(TURN_ATTR_XOR_PEER_ADDRESS, a, v4 ? 8 : 20);
    StunMessage m = b.take();
    if (credentials) appendCredentials(m, *credentials);
    return m;
}

bool Turn::readAllocateResponse(const uint8_t* message, size_t length,
                                const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const std::string& username,
                                const std::string& realm, const std::string& password, TurnResponse* out) {
    return readResponse(message, length, TURN_ALLOCATE_SUCCESS, TURN_ALLOCATE_ERROR, transactionId,
                        STUN_TRANSACTION_ID_SIZE, true, username, realm, password, out);
}

bool Turn::readRefreshResponse(const uint8_t* message, size_t length,
                               const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const std::string& username,
                               const std::string& realm, const std::string& password, TurnResponse* out) {
    return readResponse(message, length, TURN_REFRESH_SUCCESS, TURN_REFRESH_ERROR, transactionId,
                        STUN_TRANSACTION_ID_SIZE, false, username, realm, password, out);
}

bool Turn::readChannelBindResponse(const uint8_t* message, size_t length,
                                   const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const std::string& username,
                                   const std::string& realm, const std::string& password, TurnResponse* out) {
    // The last two bytes are left out of the comparison because they hold the channel;
    // onChannelBindResponse checks that number itself.
    return readResponse(message, length, TURN_CHANNEL_BIND_SUCCESS, TURN_CHANNEL_BIND_ERROR, transactionId,
                        STUN_TRANSACTION_ID_SIZE - 2, false, username, realm, password, out);
}

// Text for the logs. The bits 0x0110 give the kind: 0x0100 is a success, 0x0110 an error and
// 0x0010 an indication, so 0x0113 is the error answer to Allocate 0x0003.
const char* Turn::messageName(uint16_t type) {
    switch (type) {
    case 0x0003:
        return "Allocate Request";
    case 0x0004:
        return "Refresh Request";
    case 0x0008:
        return "CreatePermission Request";
    case 0x0009:
        return "ChannelBind Request";
    case 0x0016:
        return "Send Indication";
    case 0x0017:
        return "Data Indication";
    case 0x0103:
        return "Allocate Response";
    case 0x0104:
        return "Refresh Response";
    case 0x0108:
    case 0x0118:
        return "CreatePermission Result";
    case 0x0109:
        return "ChannelBind Response";
    case 0x0113:
        return "Allocate Result";
    case 0x0114:
        return "Refresh Result";
    case 0x0119:
        return "ChannelBind Result";
    default:
        return "Unknown";
    }
}

// Codes are in the packed form of readResponse, where 0x401 stands for 401. An unknown code gives
// an empty text, not null, so the result can go straight to the logs and to fail.
const char* Turn::errorName(unsigned code) {
    switch (code) {
    case 0x300:
        return "Try Alternate";
    case 0x400:
        return "Bad Request";
    case 0x401:
        return "Unauthorized";
    case 0x403:
        return "Forbidden";
    case 0x420:
        return "Unknown Attribute";
    case 0x437:
        return "Allocation Mismatch";
    case 0x438:
        return "Stale Nonce";
    case 0x441:
        return "Wrong Credentials";
    case 0x442:
        return "Unsupported Transport Address";
    case 0x486:
        return "Allocation Quota Reached";
    case 0x500:
        return "Server Error";
    case 0x508:
        return "Insufficient Capacity";
    default:
        return "";
    }
}

// Cuts one message from a byte stream; 0 means that more bytes are needed. A first byte of 0x40 to
// 0x7F marks channel data, which is padded on a stream: a length field of 5 makes a frame of 12,
// so 9 received bytes still give 0. Anything else is measured as a STUN message.
size_t Turn::frameLength(const uint8_t* bytes, size_t length) {
    if (length < 4) return 0;
    size_t frame;
    if (bytes[0] >= 0x40 && bytes[0] <= 0x7F)
        frame = padded(4 + read16(bytes + 2));
    else
        frame = STUN_HEADER_SIZE + read16(bytes + 2);
    return frame <= length ? frame : 0;
}

// ---- the client --------------------------------------------------------------------------------

TurnCredentials Turn::credentials() const {
    return TurnCredentials{user_->username, realm_, nonce_, user_->password};
}

StunMessage Turn::allocate(bool authenticated) const {
    TurnCredentials c = credentials();
    return writeAllocate(transactionId_, flags_, token_, authenticated ? &c : nullptr);
}

StunMessage Turn::refresh(bool release) const {
    TurnCredentials c = credentials();
    return writeRefresh(transactionId_, release, 0, &c);
}

void Turn::newTransactionId() {
    IceStun::newTransactionId(transactionId_);
}

void Turn::sendRequest(const StunMessage& message, int count) {
    for (int i = 0; i < count; i++) user_->TurnSend(context_, message.data(), message.size());
}

void Turn::timerStart(unsigned ms) {
    user_->TurnTimerStart(context_, ms);
}

void Turn::setReservationToken(const uint8_t token[TURN_TOKEN_SIZE]) {
    std::memcpy(token_, token, TURN_TOKEN_SIZE);
}

// Finds the peer in whatever state it is, even one let go. 0 means no such peer.
uint16_t Turn::channelOf(const IPaddr& address, uint16_t port) const {
    for (size_t i = 0; i < peers_.size(); i++)
        if (peers_[i].port == port && peers_[i].address == address) return static_cast<uint16_t>(firstChannel_ + i);
    return 0;
}

bool Turn::isBound(const IPaddr& address, uint16_t port) const {
    for (const Peer& p : peers_)
        if (p.port == port && p.address == address) return p.state == PEER_BOUND;
    return false;
}

// The range check comes before the index is formed, since the channel number may come from the
// network. The peer's state is not considered, so a number still maps to its address after
// resetPeers.
bool Turn::peerOf(uint16_t channel, IPaddr* address, uint16_t* port) const {
    if (channel < firstChannel_ || static_cast<size_t>(channel - firstChannel_) >= peers_.size()) return false;
    const Peer& p = peers_[channel - firstChannel_];
    *address = p.address;
    *port = p.port;
    return true;
}

bool Turn::isAllocating() const {
    return state_ == TURN_ALLOCATING || state_ == TURN_ALLOCATING_RETRY || state_ == TURN_ALLOCATING_AUTH ||
           state_ == TURN_TCP_CONNECTING;
}

bool Turn::isTurnResponse(const uint8_t* message, size_t length) const {
    if (state_ == TURN_IDLE || !message || length < 4) return false;
    // Only 4 bytes were checked above, but a match here also proves that the full 20-byte header
    // is present.
    if (read16(message + 2) + STUN_HEADER_SIZE != length) return false;
    switch (read16(message)) {
    case TURN_ALLOCATE_SUCCESS:
    case TURN_ALLOCATE_ERROR:
    case TURN_REFRESH_SUCCESS:
    case TURN_REFRESH_ERROR:
    case TURN_CHANNEL_BIND_SUCCESS:
    case TURN_CHANNEL_BIND_ERROR:
        return true;
    default:
        return false;
    }
}

void Turn::startAllocation(uint32_t flags) {
    if (state_ != TURN_IDLE && state_ != TURN_ALLOCATING && state_ != TURN_TCP_CONNECTING) return;
    // A repeated call while allocating keeps the id, so an answer to the earlier request is still
    // accepted. Other starts draw a fresh one.
    if (state_ != TURN_ALLOCATING) newTransactionId();
    flags_ = flags;
    StunMessage m = allocate(false);
    ILOG(log_, LOG_TURN, "TURN(%p,%d,%d)::startAllocation %s len=%d", static_cast<void*>(this), state_, tcp_,
         messageName(TURN_ALLOCATE_REQUEST), static_cast<int>(m.size()));
    state_ = TURN_ALLOCATING;
    retries_ = 0;
    sendRequest(m, copies());
    timerStart(TIMER_RETRANSMIT_MS);
}

// The TCP mark is set in any state because sendChannelData pads by it; only an idle client goes on
// to wait for the connection. startAllocation ends that wait, and the timer fails it.
void Turn::turnTcpConnecting() {
    tcp_ = true;
    if (state_ != TURN_IDLE) return;
    state_ = TURN_TCP_CONNECTING;
    timerStart(slow() ? TIMER_TCP_SLOW_MS : TIMER_TCP_MS);
}

void Turn::turnTcpShutdown() {
    if (state_ == TURN_IDLE) return;
    // While releasing, a closed connection simply completes the release, so no failure is
    // reported.
    if (state_ == TURN_RELEASING) {
        reset();
        return;
    }
    ILOG(log_, LOG_TURN, "TURN(%p)::turnTcpShutdown", static_cast<void*>(this));
    fail(TURN_FAILED_SHUTDOWN, "Abnormal shutdown");
}

void Turn::releaseAllocation() {
    ILOG(log_, LOG_TURN, "Turn(%p)::releaseAllocation state=%d", static_cast<void*>(this), state_);
    switch (state_) {
    // In these states no Allocate with credentials has gone out, so the client resets without
    // telling the server. ALLOCATING_AUTH is not among them: the server may already have made the
    // allocation, and it gets a Refresh with lifetime 0.
    case TURN_ALLOCATING:
    case TURN_ALLOCATING_RETRY:
    case TURN_TCP_CONNECTING:
        ILOG(log_, LOG_TURN, "TURN(%p)::releaseAllocation release early", static_cast<void*>(this));
        reset();
        return;
    case TURN_IDLE:
    case TURN_RELEASING:
        return;
    default:
        break;
    }
    newTransactionId();
    StunMessage m = refresh(true);
    ILOG(log_, LOG_TURN, "TURN(%p)::releaseAllocation msg=%s", static_cast<void*>(this),
         messageName(TURN_REFRESH_REQUEST));
    state_ = TURN_RELEASING;
    retries_ = 0;
    sendRequest(m, copies());
    timerStart(TIMER_RETRANSMIT_MS);
}

void Turn::reset() {
    // The guard makes TurnReleased come once per allocation however many paths lead here. fail
    // relies on it too: after an earlier reset it only reports.
    if (state_ == TURN_IDLE) return;
    // The state is idle and the peers are gone before the user is called, so a call back into this
    // object from TurnReleased finds it ready to start again. Realm and nonce are kept.
    state_ = TURN_IDLE;
    retries_ = 0;
    peers_.clear();
    relayed_ = IPaddr();
    relayedPort_ = 0;
    dropHeld();
    user_->TurnTimerStop(context_);
    user_->TurnReleased(context_);
}

// Reset, then the report; nothing of this object is touched after the user's call.
void Turn::fail(unsigned code, const char* text) {
    reset();
    user_->turnFailed(context_, code, text);
}

// Resends forced by an error answer use the same retries_ as the timer. A server that keeps
// answering with a stale nonce or an alternate therefore uses up the limit instead of keeping the
// exchange going without end.
bool Turn::answerResendAllowed() {
    unsigned limit = state_ == TURN_RELEASING ? releaseRetries()
                     : (state_ == TURN_REFRESHING || state_ == TURN_BINDING || state_ == TURN_REFRESH_PENDING)
                         ? REFRESH_RETRIES
                         : allocateRetries();
    if (retries_ >= limit) return false;
    retries_++;
    return true;
}

bool Turn::anyPending() const {
    for (const Peer& p : peers_)
        if (p.state == PEER_PENDING) return true;
    return false;
}

void Turn::sendChannelBind(size_t index, int count) {
    TurnCredentials c = credentials();
    const Peer& p = peers_[index];
    StunMessage m =
        writeChannelBind(transactionId_, static_cast<uint16_t>(firstChannel_ + index), p.address, p.port, &c);
    sendRequest(m, count);
}

// Gives the channel number for a peer and sends a ChannelBind unless the peer is already bound or
// has failed. 0 means that the state does not allow it or no number is left. ALLOCATING_AUTH is
// allowed, so a bind can go out beside the Allocate with credentials.
uint16_t Turn::channelBind(const IPaddr& address, uint16_t port) {
    switch (state_) {
    case TURN_IDLE:
    case TURN_ALLOCATING:
    case TURN_ALLOCATING_RETRY:
    case TURN_RELEASING:
    case TURN_TCP_CONNECTING:
        return 0;
    default:
        break;
    }
    uint32_t t = now();
    size_t index = peers_.size();
    for (size_t i = 0; i < peers_.size(); i++) {
        Peer& p = peers_[i];
        if (p.port != port || !(p.address == address)) continue;
        if (p.state == PEER_BOUND || p.state == PEER_FAILED) return static_cast<uint16_t>(firstChannel_ + i);
        // A pending peer, or one let go earlier, keeps its slot and thus its number; the request
        // is just sent again.
        p.state = PEER_PENDING;
        index = i;
        break;
    }
    if (index == peers_.size()) {
        for (size_t i = 0; i < peers_.size(); i++) {
            // A slot may go to another address only after its hold time has run out, because the
            // server may still tie the number to the old peer.
            if (peers_[i].state == PEER_FREE && after(peers_[i].expiry, t) <= 0) {
                index = i;
                break;
            }
        }
        // channel numbers end at 0x7FFF
        if (index == peers_.size() && firstChannel_ + index > TURN_LAST_CHANNEL) {
            ILOG(log_, LOG_TURN, "TURN(%p)::channelBind no channel number left", static_cast<void*>(this));
            return 0;
        }
        if (index == peers_.size()) {
            if (peers_.size() == peers_.capacity()) peers_.reserve(peers_.capacity() * 2);
            peers_.emplace_back();
        }
        Peer& p = peers_[index];
        p.address = address;
        p.port = port;
        p.state = PEER_PENDING;
        // The hold starts out already over and is extended when the server confirms the binding.
        p.expiry = t;
    }
    uint16_t channel = static_cast<uint16_t>(firstChannel_ + index);
    ILOG(log_, LOG_TURN, "TURN(%p,%d)::channelBind %s len=%d addr=(%s:%d) ch=0x%x ", static_cast<void*>(this), state_,
         messageName(TURN_CHANNEL_BIND_REQUEST), 0, addressText(address).c_str(), port, channel);
    sendChannelBind(index, copies());
    return channel;
}

bool Turn::bind(const IPaddr& address, uint16_t port) {
    switch (state_) {
    case TURN_ALLOCATED:
    case TURN_READY:
    case TURN_REFRESHING:
    case TURN_BINDING:
    case TURN_REFRESH_PENDING:
        break;
    default:
        ILOG(log_, LOG_TURN, "TURN(%p)::bind failed %d", static_cast<void*>(this), state_);
        return false;
    }
    uint16_t channel = channelBind(address, port);
    if (!channel) return false;
    // The peer just handled is left out of the loop below, since its request has gone out or it is
    // already bound. The others, failed ones included, become pending and are sent by the timer.
    lastBound_ = channel - firstChannel_;
    for (size_t i = 0; i < peers_.size(); i++)
        if (i != lastBound_ && peers_[i].state != PEER_FREE) peers_[i].state = PEER_PENDING;
    // Only ALLOCATED moves to BINDING here. The other states keep their timer, and the pending
    // peers are picked up by its next round.
    if (state_ == TURN_ALLOCATED) {
        state_ = TURN_BINDING;
        retries_ = 0;
        timerStart(TIMER_RETRANSMIT_MS);
    }
    return true;
}

void Turn::resetPeers() {
    // Slots stay in place with address and hold time, so a peer that returns gets its old number
    // back, and others get the number only after the hold.
    for (Peer& p : peers_) p.state = PEER_FREE;
    // the peers of an earlier description are let go, and a packet still waiting for one of them with them
    dropHeld();
    if (state_ == TURN_BINDING) {
        state_ = TURN_READY;
        retries_ = 0;
        timerStart(TIMER_REFRESH_MS);
    } else if (state_ == TURN_REFRESHING) {
        state_ = TURN_REFRESH_PENDING;
    }
}

void Turn::stunSend(const uint8_t* data, size_t length, const IPaddr& address, uint16_t port) {
    if (state_ != TURN_READY)
        ILOG(log_, LOG_TURN, "TURN(%p)::stunSend %d state %d port %d relayedPort=%d", static_cast<void*>(this),
             static_cast<int>(length), state_, port, relayedPort_);
    switch (state_) {
    case TURN_ALLOCATING:
    case TURN_ALLOCATING_RETRY:
        // Only the newest packet is held; a later one replaces it. The pointer test avoids
        // assigning the buffer to itself when the caller passes the held data.
        if (data != heldData_.data()) heldData_.assign(data, data + length);
        heldAddress_ = address;
        heldPort_ = port;
        held_ = true;
        return;
    case TURN_IDLE:
    case TURN_RELEASING:
    case TURN_TCP_CONNECTING:
        // Nothing can be sent in these states and the packet is dropped. If it equals the held one
        // in bytes and destination, that one is dropped with it.
        if (held_ && length == heldData_.size() && (!length || std::memcmp(data, heldData_.data(), length) == 0) &&
            heldAddress_ == address && heldPort_ == port) {
            held_ = false;
            heldData_.clear();
        }
        return;
    default:
        break;
    }
    // The length field of channel data has 16 bits.
    if (length > 0xFFFF) return;
    // The data follows at once, without waiting for the bind to be answered. A peer that is still
    // pending gets another ChannelBind with each packet.
    uint16_t channel = channelBind(address, port);
    if (!channel) return;
    sendChannelData(channel, data, length);
}

void Turn::sendChannelData(uint16_t channel, const uint8_t* data, size_t length) {
    size_t frame = 4 + length;
    // On a stream the frame is padded so that the next one starts aligned, while the length field
    // keeps the real size: 5 bytes of data make 9 bytes over UDP and 12 over TCP.
    if (tcp_) frame = padded(frame);
    std::vector<uint8_t> out(frame, 0);
    write16(out.data(), channel);
    write16(out.data() + 2, static_cast<uint16_t>(length));
    if (length) std::memcpy(out.data() + 4, data, length);
    user_->TurnSend(context_, out.data(), out.size());
}

void Turn::dropHeld() {
    held_ = false;
    heldData_.clear();
    heldData_.shrink_to_fit();
}

// Sends the held packet once its peer is bound or has been refused. It does nothing while the
// Allocate is open, so it can be called after each step that may have settled the peer.
void Turn::sendHeldOnceSettled() {
    if (!held_ || isAllocating()) return;
    uint16_t channel = channelOf(heldAddress_, heldPort_);
    if (!channel) return;
    uint8_t state = peers_[channel - firstChannel_].state;
    if (state != PEER_BOUND && state != PEER_FAILED) return;
    ILOG(log_, LOG_TURN, "TURN(%p)::sendHeld %d ch=%x", static_cast<void*>(this), static_cast<int>(heldData_.size()),
         channel);
    // Taken out before dropHeld empties the buffer, and before the send, so the user's callback
    // finds nothing held any more.
    std::vector<uint8_t> data = std::move(heldData_);
    dropHeld();
    if (data.size() <= 0xFFFF) sendChannelData(channel, data.data(), data.size());
}

void Turn::TimerOnTimeout() {
    ILOG(log_, LOG_TURN, "TURN(%p)::TimerOnTimeout", static_cast<void*>(this));
    if (state_ == TURN_IDLE) return;
    if (state_ == TURN_TCP_CONNECTING) {
        ILOG(log_, LOG_TURN, "TURN(%p)::TimerOnTimeout TURN TCP failed no connect", static_cast<void*>(this));
        fail(TURN_FAILED_NO_CONNECT, "Server not reached");
        return;
    }
    // From the first timeout on, startAllocation no longer restarts the attempt; the timer alone
    // repeats it.
    if (state_ == TURN_ALLOCATING) state_ = TURN_ALLOCATING_RETRY;
    if ((state_ == TURN_ALLOCATING_RETRY || state_ == TURN_ALLOCATING_AUTH) && retries_ >= allocateRetries()) {
        // With an Allocate with credentials under way this sends a Refresh with lifetime 0, and
        // fail then resets without waiting for the answer. In the other case it resets directly,
        // and fail only adds its report.
        releaseAllocation();
        ILOG(log_, LOG_TURN, "TURN(%p)::TimerOnTimeout allocation failed", static_cast<void*>(this));
        fail(TURN_FAILED_ALLOCATION, "Allocation failed");
        return;
    }
    if (state_ == TURN_RELEASING && retries_ >= releaseRetries()) {
        ILOG(log_, LOG_TURN, "TURN(%p)::TimerOnTimeout release after timeout", static_cast<void*>(this));
        reset();
        return;
    }
    retries_++;
    StunMessage m;
    switch (state_) {
    case TURN_ALLOCATING_RETRY:
        m = allocate(false);
        break;
    case TURN_ALLOCATING_AUTH:
        m = allocate(true);
        break;
    case TURN_RELEASING:
        m = refresh(true);
        break;
    case TURN_READY: {
        // A new round begins: one Refresh, and a ChannelBind for each peer that was bound, so the
        // server's bindings are renewed together with the allocation.
        state_ = TURN_REFRESHING;
        retries_ = 0;
        uint32_t t = now();
        for (Peer& p : peers_) {
            // Stamps that have passed are pulled up to now. Left alone for more than 2^31 ms, an
            // old stamp would look like a future one to after(), and its slot could not be reused.
            if (after(p.expiry, t) < 0) p.expiry = t;
            if (p.state == PEER_BOUND) p.state = PEER_PENDING;
        }
        m = refresh(false);
        break;
    }
    case TURN_ALLOCATED:
    case TURN_REFRESHING:
    case TURN_REFRESH_PENDING:
        m = refresh(false);
        break;
    default:
        break;
    }
    // BINDING leaves m empty, as its Refresh is already answered or was not part of the step; only
    // the binds below go out.
    if (!m.empty()) {
        ILOG(log_, LOG_TURN, "TURN(%p)::TimerOnTimeout %s after timeout len=%d", static_cast<void*>(this),
             messageName(read16(m.data())), static_cast<int>(m.size()));
        sendRequest(m, 1);
    }
    // Runs in the same timeout as the Refresh above, so a round sends both together. Timer resends
    // are single copies.
    if (state_ == TURN_REFRESHING || state_ == TURN_BINDING) {
        for (size_t i = 0; i < peers_.size(); i++) {
            if (peers_[i].state != PEER_PENDING) continue;
            ILOG(log_, LOG_TURN, "TURN(%p)::TimerOnTimeout %s after timeout %d", static_cast<void*>(this),
                 messageName(TURN_CHANNEL_BIND_REQUEST), static_cast<int>(i));
            sendChannelBind(i, 1);
        }
    }
    switch (state_) {
    case TURN_ALLOCATED:
        retries_ = 0;
        timerStart(TIMER_REFRESH_MS);
        break;
    case TURN_REFRESHING:
    case TURN_BINDING:
    case TURN_REFRESH_PENDING:
        // Ten quick repeats at 100 ms, then a 5 second pause and a new series. In these states the
        // timer itself does not give up; failure comes from an error answer or a closed
        // connection.
        if (retries_ < REFRESH_RETRIES) {
            timerStart(TIMER_RETRANSMIT_MS);
        } else {
            retries_ = 0;
            timerStart(TIMER_REFRESH_MS);
        }
        break;
    default:
        timerStart(TIMER_RETRANSMIT_MS);
        break;
    }
}

bool Turn::iceTurnRecv(const void* socket, const IPaddr& source, uint16_t sourcePort, uint16_t localPort,
                       const IPaddr& localAddress, const uint8_t* message, size_t length) {
    if (!isTurnResponse(message, length)) return false;
    uint16_t type = read16(message);
    ILOG(log_, LOG_TURN, "TURN(%p,%s,%d)::iceStunRecv %s:%d <- %s:%d", socket, messageName(type), state_,
         addressText(localAddress).c_str(), localPort, addressText(source).c_str(), sourcePort);
    switch (type) {
    case TURN_ALLOCATE_SUCCESS:
    case TURN_ALLOCATE_ERROR:
        onAllocateResponse(localAddress, localPort, message, length);
        break;
    case TURN_REFRESH_SUCCESS:
    case TURN_REFRESH_ERROR:
        onRefreshResponse(message, length);
        break;
    default:
        onChannelBindResponse(message, length);
        break;
    }
    // True means that the packet was a TURN answer, even if the handler then ignored it, for
    // example for an old transaction id.
    return true;
}

void Turn::onAllocateResponse(const IPaddr& localAddress, uint16_t localPort, const uint8_t* message, size_t length) {
    TurnResponse r;
    if (!readAllocateResponse(message, length, transactionId_, user_->username, realm_, user_->password, &r)) {
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv %s parsing error flags %x parsing %d", static_cast<void*>(this),
             messageName(read16(message)), flags_, 0);
        return;
    }
    if (r.relayedPort || r.mappedPort || r.alternatePort)
        ILOG(log_, LOG_TURN,
             "TURN(%p)::iceTurnRecv readAllocateResponse parsingOk=%d relayedPort=%d mappedPort=%d alternatePort=%d",
             static_cast<void*>(this), 1, r.relayedPort, r.mappedPort, r.alternatePort);
    // Stored before the error is looked at, because the resends below build their credentials from
    // realm_ and nonce_.
    if (r.hasRealm) realm_ = r.realm;
    if (r.hasNonce) nonce_ = r.nonce;
    if (r.alternatePort) {
        alternate_ = r.alternate;
        alternatePort_ = r.alternatePort;
    }
    if (r.error) {
        const char* name = errorName(r.code);
        bool allocating = state_ == TURN_ALLOCATING || state_ == TURN_ALLOCATING_RETRY;
        StunMessage again;
        bool counted = false; // the server's answer forced this resend
        if (allocating && r.code == TURN_TRY_ALTERNATE) {
            ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv %s (%s)", static_cast<void*>(this),
                 messageName(read16(message)), name);
            if (!answerResendAllowed()) {
                fail(r.code, name);
                return;
            }
            counted = true;
            newTransactionId();
            again = allocate(false);
        } else if (allocating && r.code == TURN_UNAUTHORIZED) {
            ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv %s (%s): re-authorizing", static_cast<void*>(this),
                 messageName(read16(message)), name);
            newTransactionId();
            again = allocate(true);
            state_ = TURN_ALLOCATING_AUTH;
        } else if (state_ == TURN_ALLOCATING_AUTH && r.code == TURN_STALE_NONCE) {
            ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv %s (%s): re-authorizing", static_cast<void*>(this),
                 messageName(read16(message)), name);
            if (!answerResendAllowed()) {
                fail(r.code, name);
                return;
            }
            counted = true;
            // a fresh transaction, so the answer to the other copy of the stale request is not taken
            newTransactionId();
            again = allocate(true);
        } else {
            ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv release after allocate error %s", static_cast<void*>(this),
                 name);
            // An error answer whose code could not be read has code 0 and is reported with a code
            // of its own.
            if (r.code)
                fail(r.code, name);
            else
                fail(TURN_FAILED_ALLOCATE_RELEASE, "Abnormal release after allocation");
            return;
        }
        sendRequest(again, copies());
        // Authentication starts a new phase with the full number of retries. Forced resends keep
        // the count, or their limit would not be reached.
        if (!counted) retries_ = 0;
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv %s after (%s) len %d", static_cast<void*>(this),
             messageName(TURN_ALLOCATE_REQUEST), name, static_cast<int>(again.size()));
        timerStart(TIMER_RETRANSMIT_MS);
        if (state_ == TURN_ALLOCATING_AUTH && r.code == TURN_UNAUTHORIZED && held_) {
            // it goes out beside the authenticated Allocate and stays held until its channel is bound
            std::vector<uint8_t> data = heldData_;
            stunSend(data.data(), data.size(), heldAddress_, heldPort_);
        }
        return;
    }
    ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv %s", static_cast<void*>(this), messageName(read16(message)));
    if (isAllocating()) {
        state_ = TURN_ALLOCATED;
        localAddress_ = localAddress;
        localPort_ = localPort;
        relayed_ = r.relayed;
        relayedPort_ = r.relayedPort;
        mapped_ = r.mapped;
        mappedPort_ = r.mappedPort;
        if (r.hasToken) std::memcpy(token_, r.token, TURN_TOKEN_SIZE);
        retries_ = 0;
        // The server may have answered ChannelBinds sent beside the Allocate before it made the allocation
        // (it need not answer in the order it was asked), and every copy of the Allocate gets its own success:
        // a new transaction leaves all those answers unread, and the channels are bound again now.
        newTransactionId();
        for (size_t i = 0; i < peers_.size(); i++)
            if (peers_[i].state == PEER_PENDING) sendChannelBind(i, copies());
        // Covers a success without a 401 before it: the packet was held but no channel has been
        // asked for. The bind makes the peer pending, so the check below enters BINDING.
        if (held_ && !channelOf(heldAddress_, heldPort_)) channelBind(heldAddress_, heldPort_);
        if (anyPending()) {
            state_ = TURN_BINDING;
            timerStart(TIMER_RETRANSMIT_MS);
        } else {
            timerStart(TIMER_REFRESH_MS);
        }
        // A bind confirmed while the Allocate was still open has left its peer bound; the packet
        // was kept back then and can go out now.
        sendHeldOnceSettled();
        user_->TurnAllocated(context_);
    } else if (state_ == TURN_RELEASING && r.hasLifetime && r.lifetime == 0) {
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv release after allocate", static_cast<void*>(this));
        reset();
    }
}

void Turn::onRefreshResponse(const uint8_t* message, size_t length) {
    const char* msg = messageName(read16(message));
    TurnResponse r;
    if (!readRefreshResponse(message, length, transactionId_, user_->username, realm_, user_->password, &r)) {
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) parsing error", static_cast<void*>(this), msg);
        return;
    }
    if (r.hasRealm) realm_ = r.realm;
    if (r.hasNonce) nonce_ = r.nonce;
    if (r.error) {
        const char* name = errorName(r.code);
        if (r.code == TURN_STALE_NONCE) {
            ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) (error=%s)", static_cast<void*>(this), msg, name);
            if (!answerResendAllowed()) {
                fail(r.code, name);
                return;
            }
            // The new nonce is already stored. The new id also covers binds still on their way:
            // their answers are ignored from now on, and the timer repeats them while their peers
            // are pending.
            newTransactionId();
            sendRequest(refresh(state_ == TURN_RELEASING), copies());
            ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) after (error=%s)", static_cast<void*>(this), msg,
                 name);
            timerStart(TIMER_RETRANSMIT_MS);
            return;
        }
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv release after refresh error (error=%s)", static_cast<void*>(this),
             name);
        if (r.code)
            fail(r.code, name);
        else
            fail(TURN_FAILED_REFRESH_RELEASE, "Abnormal release after refresh");
        return;
    }
    ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv %s ok", static_cast<void*>(this), msg);
    // The Refresh half of the round is done. From BINDING the timer sends no further Refresh, only
    // the binds still pending.
    if (state_ == TURN_REFRESHING) {
        state_ = TURN_BINDING;
    } else if (state_ == TURN_REFRESH_PENDING) {
        state_ = TURN_READY;
        retries_ = 0;
        timerStart(TIMER_RETRANSMIT_MS);
    } else if (state_ == TURN_RELEASING && r.hasLifetime && r.lifetime == 0) {
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv release normal", static_cast<void*>(this));
        reset();
    }
}

void Turn::onChannelBindResponse(const uint8_t* message, size_t length) {
    const char* msg = messageName(read16(message));
    TurnResponse r;
    if (!readChannelBindResponse(message, length, transactionId_, user_->username, realm_, user_->password, &r)) {
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) parsing error", static_cast<void*>(this), msg);
        return;
    }
    // The channel comes from the part of the id that was not compared, so it is checked against
    // the list before it serves as an index.
    if (r.channel < firstChannel_ || static_cast<size_t>(r.channel - firstChannel_) >= peers_.size()) {
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) bad channel", static_cast<void*>(this), msg);
        return;
    }
    if (r.hasRealm) realm_ = r.realm;
    if (r.hasNonce) nonce_ = r.nonce;
    size_t index = r.channel - firstChannel_;
    // Over UDP each request goes out twice and is answered twice: only a peer still waiting takes an answer, so the
    // second copy's cannot bind again a peer that was let go meanwhile, nor hold its number longer.
    if (peers_[index].state != PEER_PENDING) {
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) ch=%x not awaited", static_cast<void*>(this), msg,
             r.channel);
        return;
    }
    if (r.error) {
        const char* name = errorName(r.code);
        ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) (error=%s)", static_cast<void*>(this), msg, name);
        if (r.code == TURN_STALE_NONCE) {
            // In these two states the timer keeps repeating pending binds, so a resend fits the
            // running round. Elsewhere the peer stays pending, with the new nonce already stored
            // for the next request.
            if (state_ != TURN_REFRESHING && state_ != TURN_BINDING) return;
            if (!answerResendAllowed()) {
                fail(r.code, name);
                return;
            }
            newTransactionId();
            sendChannelBind(index, copies());
            timerStart(TIMER_RETRANSMIT_MS);
            return;
        }
        if (isAllocating()) {
            // the server may not have made the allocation yet: the peer is bound again once it has
            ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) ch=%x before the allocation", static_cast<void*>(this),
                 msg, r.channel);
            return;
        }
        // A refused peer counts as settled: channelBind returns its number without a new request,
        // and data is still sent on it. bind makes it pending again.
        peers_[index].state = PEER_FAILED;
        sendHeldOnceSettled();
        bindingSettled();
        return;
    }
    ILOG(log_, LOG_TURN, "TURN(%p)::iceTurnRecv (msg=%s) state=%d ch=%x (%x+%x)", static_cast<void*>(this), msg, state_,
         r.channel, firstChannel_, static_cast<unsigned>(index));
    peers_[index].state = PEER_BOUND;
    // Each confirmation moves the hold forward, so the number stays with this peer for that time
    // even if it is let go.
    peers_[index].expiry = now() + TURN_CHANNEL_HOLD_MS;
    sendHeldOnceSettled();
    bindingSettled();
}

// Closes the bind half of a round once no peer is pending. From BINDING the client is ready and
// waits for the next refresh; from REFRESHING the Refresh is still unanswered, and
// onRefreshResponse finishes the round.
void Turn::bindingSettled() {
    if (anyPending()) return;
    if (state_ == TURN_BINDING) {
        state_ = TURN_READY;
        retries_ = 0;
        timerStart(TIMER_REFRESH_MS);
    } else if (state_ == TURN_REFRESHING) {
        state_ = TURN_REFRESH_PENDING;
    }
}

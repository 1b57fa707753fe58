/*
 * Runs one SCTP association with one WebRTC data channel on top: handshake, fragmentation,
 * acknowledgement, reassembly and heartbeats. Packets come in through SctpRecv, which checks them
 * and walks their chunks; DATA goes into rxQueue, generateSackWithGaps acknowledges it and deliver
 * hands out whole messages. SctpSendMessage cuts a message into DATA chunks through sendData, and
 * processSack settles them. A chunk the peer reports missing is given up, not sent again.
 * DoSctpHandshake sets the ports and role first; timer expiries come back through TimerOnTimeout,
 * which drives handshake repeats and heartbeats.
 */
#include "client/media/sctp_rtc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/core/debug.h"
#include "client/core/random.h"
#include "client/core/secure_compare.h"
#include "client/media/byte_order.h"

using media_bytes::read16;
using media_bytes::read32;
using media_bytes::write16;
using media_bytes::write32;

namespace {

// Announced to the peer in the handshake; each SACK then offers this figure less the bytes waiting
// in rxQueue.
constexpr uint32_t OWN_RWND = 81920;
constexpr uint16_t OWN_OUT_STREAMS = 10;
constexpr uint16_t OWN_IN_STREAMS = 65535;
constexpr size_t COOKIE_LENGTH = 228;
constexpr size_t HEARTBEAT_BYTES = 64;
// Counted in data-timer ticks of 50 ms: 125 ticks are 6.25 s without an accepted packet before a
// heartbeat goes out.
constexpr uint32_t HEARTBEAT_IDLE_TICKS = 125;
// Counts heartbeats since the last HEARTBEAT ACK. On a silent path, at about 6.3 s each, sending
// stops after a little over two minutes.
constexpr uint32_t HEARTBEATS_UNANSWERED = 21;
constexpr unsigned HANDSHAKE_MS = 250;
constexpr unsigned PASSIVE_WAIT_MS = 1000;
constexpr unsigned DATA_FIRST_MS = 40;
constexpr unsigned DATA_TICK_MS = 50;

constexpr uint8_t FLAG_END = 0x01;
constexpr uint8_t FLAG_BEGIN = 0x02;

constexpr uint8_t DCEP_OPEN = 3;
constexpr uint8_t DCEP_ACK = 2;

// Slicing by four: table[k][b] is the CRC of byte b followed by k zero bytes.
struct Crc32cTables {
    uint32_t t[4][256];
    Crc32cTables() {
        for (uint32_t b = 0; b < 256; b++) {
            uint32_t c = b;
            // The polynomial is in bit-reversed form because the CRC takes the lowest bit of each
            // byte first.
            for (int i = 0; i < 8; i++) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[0][b] = c;
        }
        for (uint32_t b = 0; b < 256; b++)
            for (int k = 1; k < 4; k++) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
};

// Built on the first call; the language makes the initialisation of a local static happen once,
// even with several threads.
const Crc32cTables& crc_tables() {
    static const Crc32cTables tables;
    return tables;
}

// Compares sequence numbers across the 32-bit wrap: 2 comes after 0xFFFFFFFE because the
// difference is 4. The answer holds while the two are less than 2^31 apart.
bool tsn_after(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

// Chunks and parameters start on 4-byte boundaries: 5 becomes 8, and 8 stays 8.
size_t padded(size_t length) {
    return (length + 3) & ~size_t(3);
}

// Zero is excluded because a packet carrying an INIT has verification tag 0; an own tag of 0 could
// not be told from that.
uint32_t random_nonzero() {
    uint32_t v = 0;
    while (!v) random_bytes(&v, sizeof(v));
    return v;
}

const char* cause_text(uint16_t cause) {
    static const char* const names[] = {"",
                                        "Invalid Stream Identifier",
                                        "Missing Mandatory Parameter",
                                        "Stale Cookie Error",
                                        "Out of Resource",
                                        "Unresolvable Address",
                                        "Unrecognized Chunk Type",
                                        "Invalid Mandatory Parameter",
                                        "Unrecognized Parameters",
                                        "No User Data",
                                        "Cookie Received While Shutting Down",
                                        "Restart of an Association with New Addresses",
                                        "User Initiated Abort",
                                        "Protocol Violation"};
    return cause < sizeof(names) / sizeof(names[0]) ? names[cause] : "Unknown cause";
}

} // namespace

uint32_t sctp_crc32c(const uint8_t* data, size_t length) {
    const Crc32cTables& c = crc_tables();
    uint32_t crc = 0xFFFFFFFFu;
    // The first of the four bytes has three more behind it and so uses table 3, the last uses
    // table 0. The tail of up to three bytes goes through table 0 one at a time. The text
    // "123456789" gives 0xE3069283.
    for (; length >= 4; data += 4, length -= 4) {
        crc ^= uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        crc = c.t[3][crc & 0xFF] ^ c.t[2][(crc >> 8) & 0xFF] ^ c.t[1][(crc >> 16) & 0xFF] ^ c.t[0][crc >> 24];
    }
    for (; length; data++, length--) crc = (crc >> 8) ^ c.t[0][(crc ^ *data) & 0xFF];
    return ~crc;
}

SctpRtc::SctpRtc(USctpRtc* user, IInstanceLog* log, unsigned txDropPercent, unsigned rxDropPercent)
    : user(user), log(log) {
    ownTag = nextTsn = random_nonzero();
    // One below the first TSN to be sent, so that processSack's count starts with exactly that
    // TSN.
    highestAcked = nextTsn - 1;
    dropTx.percent = std::min(txDropPercent, 100u);
    dropRx.percent = std::min(rxDropPercent, 100u);
    // The first 29 packets pass before a simulated loss; the 30th call of lossDrop starts the
    // first burst.
    if (dropTx.percent) dropTx.countdown = 30;
    if (dropRx.percent) dropRx.countdown = 30;
}

SctpRtc::~SctpRtc() = default;

// ---- sending ------------------------------------------------------------------------------------

std::vector<uint8_t> SctpRtc::header(uint32_t tag) const {
    std::vector<uint8_t> p(12, 0);
    write16(&p[0], srcPort);
    write16(&p[2], dstPort);
    write32(&p[4], tag);
    return p;
}

// The length field leaves out the padding: a 1-byte body is stored as length 5 and takes 8 bytes,
// with zeros at the end. The body must not point into the packet itself, because the resize can
// move its memory.
void SctpRtc::appendChunk(std::vector<uint8_t>& packet, uint8_t type, uint8_t flags, const uint8_t* body,
                          size_t length) {
    size_t at = packet.size();
    packet.resize(at + padded(4 + length), 0);
    packet[at] = type;
    packet[at + 1] = flags;
    write16(&packet[at + 2], static_cast<uint16_t>(4 + length));
    if (length) std::memcpy(&packet[at + 4], body, length);
}

void SctpRtc::send(std::vector<uint8_t>& packet) {
    // The checksum is computed with its own field at zero, so a packet that already carries one
    // can be sent again.
    write32(&packet[8], 0);
    uint32_t crc = sctp_crc32c(packet.data(), packet.size());
    // the checksum goes out least significant byte first
    packet[8] = static_cast<uint8_t>(crc);
    packet[9] = static_cast<uint8_t>(crc >> 8);
    packet[10] = static_cast<uint8_t>(crc >> 16);
    packet[11] = static_cast<uint8_t>(crc >> 24);
    sctpSendPacket(packet.data(), packet.size());
}

// Starts a fresh attempt with a new tag and first TSN, so a reply to an earlier INIT with another
// tag fails the tag check in SctpRecv. sendStoredInit repeats the same INIT instead.
void SctpRtc::generateInit() {
    log->LogWrite("SCTP(%p)::GenerateInitMessage %d -> %d", static_cast<void*>(this), srcPort, dstPort);
    retransmissions++;
    sctpHandshakeTimerStart(HANDSHAKE_MS);
    ownTag = nextTsn = random_nonzero();
    // 16 fixed bytes, then parameters of 4, 5 and 6 bytes that take 4, 8 and 8 with their padding:
    // 36 in all. The zeros of the initialiser are the padding.
    uint8_t body[36] = {};
    write32(body, ownTag);
    write32(body + 4, OWN_RWND);
    write16(body + 8, OWN_OUT_STREAMS);
    write16(body + 10, OWN_IN_STREAMS);
    write32(body + 12, nextTsn);
    // Forward-TSN-Supported
    write16(body + 16, 0xC000);
    write16(body + 18, 4);
    // Supported Extensions: FORWARD TSN
    write16(body + 20, 0x8008);
    write16(body + 22, 5);
    body[24] = SCTP_CHUNK_FORWARD_TSN;
    // Supported Address Types: IPv4
    write16(body + 28, 0x000C);
    write16(body + 30, 6);
    write16(body + 32, 5);
    // The peer's tag is not known before its answer, so an INIT carries tag 0.
    std::vector<uint8_t> p = header(0);
    appendChunk(p, SCTP_CHUNK_INIT, 0, body, sizeof(body));
    log->LogWrite("SCTP(%p)::Send Init Message(%u,%d,%d,%d)", static_cast<void*>(this), ownTag,
                  static_cast<int>(p.size()), srcPort, dstPort);
    highestAcked = nextTsn - 1;
    send(p);
    storedInit = p;
}

// Keeps the tag of the first copy, so that an INIT ACK to either copy is accepted.
void SctpRtc::sendStoredInit() {
    retransmissions++;
    sctpHandshakeTimerStart(HANDSHAKE_MS);
    std::vector<uint8_t> p = storedInit;
    send(p);
}

void SctpRtc::generateInitAck() {
    // The cookie is made once and kept while the handshake runs. A repeated INIT gets the same
    // one, and a COOKIE ECHO that answers an earlier INIT ACK still matches.
    if (txCookie.empty()) {
        txCookie.resize(COOKIE_LENGTH);
        random_bytes(txCookie.data(), txCookie.size());
    }
    // 16 fixed bytes, a 4-byte parameter header and the 228-byte cookie make 248. A peer that
    // supports FORWARD TSN gets 12 more: a 4-byte parameter and a 5-byte one padded to 8.
    std::vector<uint8_t> body(16 + 4 + COOKIE_LENGTH + (peerForwardTsn ? 12 : 0), 0);
    write32(&body[0], ownTag);
    write32(&body[4], OWN_RWND);
    // Each stream count is the lower of the peer's figure and the own limit: a peer that announces
    // 1024 here gets 10.
    write16(&body[8], static_cast<uint16_t>(std::min<uint32_t>(peerOutStreams, OWN_OUT_STREAMS)));
    write16(&body[10], static_cast<uint16_t>(std::min<uint32_t>(peerInStreams, OWN_IN_STREAMS)));
    write32(&body[12], nextTsn);
    write16(&body[16], 7);
    write16(&body[18], static_cast<uint16_t>(4 + COOKIE_LENGTH));
    std::memcpy(&body[20], txCookie.data(), COOKIE_LENGTH);
    if (peerForwardTsn) {
        size_t at = 20 + COOKIE_LENGTH;
        write16(&body[at], 0xC000);
        write16(&body[at + 2], 4);
        write16(&body[at + 4], 0x8008);
        write16(&body[at + 6], 5);
        body[at + 8] = SCTP_CHUNK_FORWARD_TSN;
    }
    std::vector<uint8_t> p = header(peerTag);
    appendChunk(p, SCTP_CHUNK_INIT_ACK, 0, body.data(), body.size());
    log->LogWrite("SCTP(%p)::GenerateInitAckMessage(%d) tsn %u fwd %d", static_cast<void*>(this),
                  static_cast<int>(p.size()), nextTsn, peerForwardTsn ? 1 : 0);
    // Marks this side as the answering one: it then echoes no cookie and opens no channel on a
    // COOKIE ACK.
    initAckSent = true;
    highestAcked = nextTsn - 1;
    send(p);
}

void SctpRtc::generateCookieEcho() {
    log->LogWrite("SCTP(%p)::GenerateCookieEchoMessage (%d,%d) rxCookieLen=%d", static_cast<void*>(this),
                  initAckSent ? 1 : 0, static_cast<int>(retransmissions), static_cast<int>(rxCookie.size()));
    // When both sides have sent an INIT, the one that has answered with an INIT ACK leaves the
    // cookie exchange to the peer.
    if (initAckSent || rxCookie.empty()) return;
    retransmissions++;
    sctpHandshakeTimerStart(HANDSHAKE_MS);
    std::vector<uint8_t> p = header(peerTag);
    appendChunk(p, SCTP_CHUNK_COOKIE_ECHO, 0, rxCookie.data(), rxCookie.size());
    send(p);
}

void SctpRtc::sendSmall(uint8_t type, const char* name) {
    std::vector<uint8_t> p = header(peerTag);
    appendChunk(p, type, 0, nullptr, 0);
    log->LogWrite("SCTP(%p)::Generate%sMessage(%d)", static_cast<void*>(this), name, static_cast<int>(p.size()));
    send(p);
}

void SctpRtc::generateHeartbeat() {
    // the 64 bytes are a Heartbeat Info parameter (type 1, length 64): bare random bytes make peers
    // that check the chunk (browsers) drop it, and then they answer no heartbeat
    uint8_t info[HEARTBEAT_BYTES];
    random_bytes(info, sizeof(info));
    write16(info, 1);
    write16(info + 2, HEARTBEAT_BYTES);
    std::vector<uint8_t> p = header(peerTag);
    appendChunk(p, SCTP_CHUNK_HEARTBEAT, 0, info, sizeof(info));
    log->LogWrite("SCTP(%p)::GenerateHeartbeatMessage(%d)", static_cast<void*>(this), static_cast<int>(p.size()));
    send(p);
}

// Gives the chunk its TSN and enters it in the books before the simulated loss is decided. A
// dropped chunk therefore looks just like one lost on the way, and the peer's SACK reports it
// missing.
void SctpRtc::sendData(const uint8_t* data, size_t length, uint16_t ssn, uint32_t ppid, bool begin, bool end,
                       bool lossSim) {
    std::vector<uint8_t> body(12 + length);
    uint32_t tsn = nextTsn++;
    write32(&body[0], tsn);
    write16(&body[4], sendStream);
    write16(&body[6], ssn);
    write32(&body[8], ppid);
    if (length) std::memcpy(&body[12], data, length);
    std::vector<uint8_t> p = header(peerTag);
    appendChunk(p, SCTP_CHUNK_DATA, static_cast<uint8_t>((begin ? FLAG_BEGIN : 0) | (end ? FLAG_END : 0)), body.data(),
                body.size());
    // Remembers the stream sequence number of the last 4096 TSNs; processSack needs it to name the
    // last skipped one in a FORWARD TSN.
    ssnByTsn[tsn % 4096] = ssn;
    // The size counted is that of the whole packet, header and padding included; processSack
    // subtracts the same figure when the TSN is acknowledged.
    sent.push_back({tsn, p.size()});
    outstanding += static_cast<uint32_t>(p.size());
    if (lossSim && lossDrop(dropTx)) return;
    send(p);
}

void SctpRtc::generateDcepOpen() {
    // Type 0x81 is an unordered channel with limited retransmission. The zeros that follow set the
    // limit to 0 and leave label and protocol empty, which fits a sender that never repeats a
    // chunk.
    uint8_t open[12] = {DCEP_OPEN, 0x81};
    uint16_t ssn = sendSsn++;
    log->LogWrite("SCTP(%p)::GenerateWebrtcDcepMessage(%d) initTsnSrc=%u", static_cast<void*>(this), 40, nextTsn);
    // Channel setup messages are exempt from the simulated loss. The 40 in the log is the packet
    // size: 12 header, 4 chunk header, 12 DATA fields and 12 for the OPEN.
    sendData(open, sizeof(open), ssn, SCTP_PPID_DCEP, true, true, false);
}

void SctpRtc::generateDcepAck() {
    uint8_t ack[1] = {DCEP_ACK};
    uint16_t ssn = sendSsn++;
    log->LogWrite("SCTP(%p)::GenerateWebrtcDcepOkMessage(%d) initTsnSrc=%d SeqNumber=%d", static_cast<void*>(this), 32,
                  static_cast<int>(nextTsn), ssn);
    sendData(ack, sizeof(ack), ssn, SCTP_PPID_DCEP, true, true, false);
}

void SctpRtc::SctpSendMessage(const uint8_t* data, size_t length, uint32_t value) {
    // a DATA chunk cannot be empty
    if (!sendingAllowed || !length) return;
    uint16_t ssn = sendSsn++;
    // Records the first TSN before the loop uses it up. The pieces of a message take consecutive
    // TSNs, so the first and last one are enough for acknowledge and abandon to find it.
    SentMessage m{value, ssn, nextTsn, 0, 0, {}, 0};
    uint32_t before = dropTx.dropped;
    // All pieces share one stream sequence number. The first carries the begin flag and the last
    // the end flag; a message that fits in one piece carries both.
    for (size_t at = 0; at < length; at += SCTP_PIECE) {
        size_t piece = std::min(SCTP_PIECE, length - at);
        sendData(data + at, piece, ssn, SCTP_PPID_BINARY, at == 0, at + piece == length, true);
        // A piece dropped by the loss simulation is not added to the bytes, but it still counts as
        // a chunk, so the message cannot complete without it.
        if (dropTx.dropped == before) m.bytes += static_cast<uint32_t>(piece);
        before = dropTx.dropped;
        m.chunks++;
    }
    m.lastTsn = nextTsn - 1;
    messages.push_back(std::move(m));
}

// Simulates loss in bursts of 1 to 4 packets. At 10 percent a burst of 3 sets the countdown to 30:
// this packet and the next two are dropped, 29 pass, and the one after starts a new burst. That is
// 3 in 32, a little under the figure asked for.
bool SctpRtc::lossDrop(LossSim& sim) {
    if (!sim.percent) return false;
    if (sim.burst > 1) {
        sim.burst--;
        sim.dropped++;
        return true;
    }
    if (sim.countdown-- < 2) {
        uint32_t r = (random_number() & 3) + 1;
        sim.burst = r;
        sim.countdown = static_cast<int32_t>(r * 100 / sim.percent);
        sim.dropped++;
        return true;
    }
    return false;
}

// ---- receiving ----------------------------------------------------------------------------------

void SctpRtc::SctpRecv(const uint8_t* packet, size_t length) {
    // The least useful packet has the 12-byte header and one 4-byte chunk header; the reads below
    // rely on these 16 bytes.
    if (length <= 15) {
        log->LogWrite("SCTP(%p)::SctpRecv packet too small %d", static_cast<void*>(this), static_cast<int>(length));
        return;
    }
    uint32_t carried =
        uint32_t(packet[8]) | uint32_t(packet[9]) << 8 | uint32_t(packet[10]) << 16 | uint32_t(packet[11]) << 24;
    // The checksum has to be computed over a packet with a zeroed checksum field, and the caller's
    // buffer is const.
    std::vector<uint8_t> copy(packet, packet + length);
    std::memset(&copy[8], 0, 4);
    uint32_t computed = sctp_crc32c(copy.data(), copy.size());
    if (carried != computed) {
        if (length < 24)
            log->LogWrite("SCTP(%p)::SctpRecvFailed to validate Checksum! %d", static_cast<void*>(this),
                          static_cast<int>(length));
        else
            log->LogWrite("SCTP(%p)::SctpRecv Failed to validate Checksum! %u %u (%d)%x", static_cast<void*>(this),
                          carried, computed, static_cast<int>(length), packet[12]);
        return;
    }
    uint32_t tag = read32(packet + 4);
    if (tag != ownTag) {
        // A peer that sends an INIT does not know our tag yet, so tag 0 is let through for it. The
        // own tag is never 0, so the first INIT comes this way too, whatever the log text says.
        if (tag == 0 && packet[12] == SCTP_CHUNK_INIT) {
            log->LogWrite("SCTP(%p)::SctpRecv Init Message duplicate", static_cast<void*>(this));
        } else {
            log->LogWrite("SCTP(%p)::SctpRecv Verification Tag is wrong %x != %x Message=%d", static_cast<void*>(this),
                          tag, ownTag, packet[12]);
            return;
        }
    }
    uint16_t from = read16(packet), to = read16(packet + 2);
    if (from != dstPort || to != srcPort) {
        log->LogWrite("SCTP(%p)::SctpRecv SCTP ports do not match %d!=%d %d!=%d", static_cast<void*>(this), from,
                      dstPort, to, srcPort);
        return;
    }
    // An accepted packet shows that the peer is alive: it restarts the idle count and lifts the
    // stop that unanswered heartbeats put on sending.
    idleTicks = 0;
    sendingAllowed = true;

    // Each round needs a readable chunk header, and the chunk has to fit in what is left; a chunk
    // that claims more ends the walk.
    for (size_t at = 12; at + 4 <= length;) {
        const uint8_t* chunk = packet + at;
        uint8_t type = chunk[0];
        size_t clen = read16(chunk + 2);
        if (clen > length - at) break;
        if (type == SCTP_CHUNK_DATA) {
            // DATA may share a packet with the COOKIE ECHO before it, as that chunk sets
            // established earlier in the same walk. Data that comes too soon is dropped without a
            // SACK, so the peer still regards it as outstanding.
            if (!established) {
                log->LogWrite("SCTP(%p)::SctpRecv handshake not completed yet!", static_cast<void*>(this));
                return;
            }
            // False means a simulated loss, and the rest of the packet is then lost as well.
            if (!processData(chunk, clen)) return;
            // A DATA chunk with a length below 4 still moves the walk on by 4 bytes, otherwise the
            // loop would never end.
            at += clen < 4 ? 4 : padded(clen);
            continue;
        }
        // a chunk shorter than its own header would never advance the walk
        if (clen < 4) break;
        switch (type) {
        case SCTP_CHUNK_INIT:
            if (length <= 27 || clen < 20) {
                log->LogWrite("SCTP(%p)::SctpRecv init message too small %d", static_cast<void*>(this),
                              static_cast<int>(length));
                return;
            }
            // Has to come before processInit, because it resets peerForwardTsn, which processInit
            // sets from the parameters and generateInitAck then reads.
            clearSctpData();
            processInit(chunk, clen);
            generateInitAck();
            sctpDataTimerStart(DATA_FIRST_MS);
            return;
        case SCTP_CHUNK_INIT_ACK:
            if (clen < 20) return;
            initAckReceived = true;
            // Stop and reset come before processInitAck: that call sends the COOKIE ECHO, which
            // starts the timer again and counts as the first attempt of the new phase.
            sctpHandshakeTimerStop();
            retransmissions = 0;
            processInitAck(chunk, clen);
            sctpDataTimerStart(DATA_FIRST_MS);
            return;
        case SCTP_CHUNK_SACK:
            processSack(chunk, clen);
            break;
        case SCTP_CHUNK_HEARTBEAT: {
            log->LogWrite("SCTP(%p)::SctpRecv HEARTBEAT Received", static_cast<void*>(this));
            std::vector<uint8_t> p = header(peerTag);
            // The peer's heartbeat information goes back unchanged, parameter header included, so
            // that it can recognise its own heartbeat.
            appendChunk(p, SCTP_CHUNK_HEARTBEAT_ACK, 0, chunk + 4, clen - 4);
            log->LogWrite("SCTP(%p)::GenerateHeartbeatAckMessage(%d)", static_cast<void*>(this),
                          static_cast<int>(p.size()));
            send(p);
            break;
        }
        case SCTP_CHUNK_HEARTBEAT_ACK:
            log->LogWrite("SCTP(%p)::SctpRecv HEARTBEAT ACK Received", static_cast<void*>(this));
            unansweredHeartbeats = 0;
            break;
        case SCTP_CHUNK_ABORT:
            log->LogWrite("SCTP(%p)::SctpRecv ABORT Received", static_cast<void*>(this));
            processAbortOrError(chunk, clen, true);
            established = false;
            sendingAllowed = false;
            return;
        case SCTP_CHUNK_SHUTDOWN:
            log->LogWrite("SCTP(%p)::SctpRecv SHUTDOWN Received", static_cast<void*>(this));
            sendSmall(SCTP_CHUNK_SHUTDOWN_ACK, "ShutdownAck");
            established = false;
            sctpDataTimerStop();
            break;
        case SCTP_CHUNK_SHUTDOWN_ACK:
            log->LogWrite("SCTP(%p)::SctpRecv SHUTDOWN-ACK Received", static_cast<void*>(this));
            sendSmall(SCTP_CHUNK_SHUTDOWN_COMPLETE, "ShutdownComplete");
            established = false;
            sctpDataTimerStop();
            break;
        case SCTP_CHUNK_ERROR:
            log->LogWrite("SCTP(%p)::SctpRecv Error Received", static_cast<void*>(this));
            processAbortOrError(chunk, clen, false);
            break;
        case SCTP_CHUNK_COOKIE_ECHO:
            // Set on the answering side too, so a later handshake expiry does not try to echo a
            // cookie.
            cookieAckReceived = true;
            sctpHandshakeTimerStop();
            retransmissions = 0;
            if (processCookieEcho(chunk, clen)) {
                sendSmall(SCTP_CHUNK_COOKIE_ACK, "CookieAck");
                established = true;
            }
            log->LogWrite("SCTP(%p)::SctpRecv COOKIE-ECHO Received (%d,%d,%d)", static_cast<void*>(this),
                          static_cast<int>(clen), established ? 1 : 0, initAckSent ? 1 : 0);
            break;
        case SCTP_CHUNK_COOKIE_ACK: {
            log->LogWrite("SCTP(%p)::SctpRecv COOKIE-ACK Received", static_cast<void*>(this));
            // Read before the flag is set, to tell the first COOKIE ACK from a repeat. The side
            // that sent an INIT ACK opens no channel and waits for the peer's OPEN in processDcep.
            bool wasEstablished = established;
            cookieAckReceived = true;
            established = true;
            sctpHandshakeTimerStop();
            // a repeated COOKIE ACK must not open a second channel
            if (!wasEstablished && !initAckSent) generateDcepOpen();
            break;
        }
        case SCTP_CHUNK_SHUTDOWN_COMPLETE:
            log->LogWrite("SCTP(%p)::SctpRecv SHUTDOWN Complete Received", static_cast<void*>(this));
            established = false;
            sendingAllowed = false;
            return;
        case SCTP_CHUNK_FORWARD_TSN:
            processForwardTsn(chunk, clen);
            return;
        default:
            log->LogWrite("SCTP(%p)::SctpRecv Unknown SCTP message %x %x %x", static_cast<void*>(this), type, chunk[1],
                          static_cast<unsigned>(clen));
            return;
        }
        at += padded(clen);
    }
}

// Takes over the peer's figures from an INIT. The caller has checked that the chunk holds the 20
// bytes read before the parameter loop.
void SctpRtc::processInit(const uint8_t* chunk, size_t length) {
    peerTag = read32(chunk + 4);
    peerRwnd = read32(chunk + 8);
    peerOutStreams = read16(chunk + 12);
    peerInStreams = read16(chunk + 14);
    peerInitialTsn = read32(chunk + 16);
    // One below the first TSN expected, so the peer's first DATA chunk lies at offset 1 and moves
    // the acknowledgement on at once.
    cumTsnAck = lastRemovedTsn = peerInitialTsn - 1;
    log->LogWrite("SCTP(%p)::ProcessInit (%d) %x %d %d %d %u %u q=%d", static_cast<void*>(this),
                  static_cast<int>(length), peerTag, static_cast<int>(peerRwnd), static_cast<int>(peerOutStreams),
                  static_cast<int>(peerInStreams), peerInitialTsn, cumTsnAck, static_cast<int>(rxQueue.size()));
    for (size_t at = 20; at + 4 <= length;) {
        uint16_t type = read16(chunk + at);
        size_t plen = read16(chunk + at + 2);
        // A parameter shorter than its own header would stall the loop or make plen - 4 wrap; one
        // that is too long would read past the chunk. Both end the loop, and what was read so far
        // is kept.
        if (plen < 4 || plen > length - at) break;
        const uint8_t* value = chunk + at + 4;
        switch (type) {
        case 0x8008:
            for (size_t i = 0; i < plen - 4; i++) {
                // The value is a list of chunk types, one byte each. FORWARD TSN among them allows
                // processSack to send that chunk and processForwardTsn to accept it.
                log->LogWrite("SCTP(%p)::ProcessInit supported extension %d", static_cast<void*>(this), value[i]);
                if (value[i] == SCTP_CHUNK_FORWARD_TSN) peerForwardTsn = true;
            }
            break;
        case 0x8003:
            for (size_t i = 0; i < plen - 4; i++)
                log->LogWrite("SCTP(%p)::ProcessInit chunk list %d", static_cast<void*>(this), value[i]);
            break;
        default: {
            const char* name = type == 0        ? "padding"
                               : type == 5      ? "IPv4 address"
                               : type == 6      ? "IPv6 address"
                               : type == 9      ? "cookie life-span"
                               : type == 11     ? "host name"
                               : type == 12     ? "supported address types"
                               : type == 0x8000 ? "ECN"
                               : type == 0x8002 ? "random"
                               : type == 0x8004 ? "HMAC algorithms"
                               : type == 0x8005 ? "padding"
                               : type == 0xC000 ? "Forward-TSN-Supported"
                                                : "unknown";
            log->LogWrite("SCTP(%p)::ProcessInit parameter %x (%s) len=%d", static_cast<void*>(this), type, name,
                          static_cast<int>(plen));
        }
        }
        at += padded(plen);
    }
}

void SctpRtc::processInitAck(const uint8_t* chunk, size_t length) {
    peerTag = read32(chunk + 4);
    peerRwnd = read32(chunk + 8);
    peerOutStreams = read16(chunk + 12);
    peerInStreams = read16(chunk + 14);
    peerInitialTsn = read32(chunk + 16);
    cumTsnAck = lastRemovedTsn = peerInitialTsn - 1;
    for (size_t at = 20; at + 4 <= length;) {
        uint16_t type = read16(chunk + at);
        size_t plen = read16(chunk + at + 2);
        if (plen < 4 || plen > length - at) break;
        const uint8_t* value = chunk + at + 4;
        if (type == 7) {
            // The cookie is kept exactly as received, because the peer compares it on its return,
            // and it stays stored for the repeats in TimerOnTimeout. The echo goes out at once;
            // parameters after the cookie are still read.
            rxCookie.assign(value, value + plen - 4);
            cookieAckReceived = false;
            generateCookieEcho();
        } else if (type == 0x8008) {
            for (size_t i = 0; i < plen - 4; i++)
                if (value[i] == SCTP_CHUNK_FORWARD_TSN) peerForwardTsn = true;
        } else {
            log->LogWrite("SCTP(%p)::ProcessInitAck Unknown parameter type(%d) %x", static_cast<void*>(this),
                          static_cast<int>(plen), type);
        }
        at += padded(plen);
    }
}

bool SctpRtc::processCookieEcho(const uint8_t* chunk, size_t length) {
    size_t cookieLength = length - 4;
    log->LogWrite("SCTP(%p)::ProcessCookieEcho tCookieLen = %d txCookieLen = %d", static_cast<void*>(this),
                  static_cast<int>(cookieLength), static_cast<int>(txCookie.size()));
    // The cookie is empty until an INIT ACK has been made, and again after an established
    // association was cleared; an echo then has nothing to match.
    if (txCookie.empty()) {
        log->LogWrite("SCTP(%p)::ProcessCookieEcho Error, txStateCookie not set!", static_cast<void*>(this));
        return false;
    }
    if (!secure_equal(chunk + 4, cookieLength, txCookie.data(), txCookie.size())) {
        log->LogWrite("SCTP(%p)::ProcessCookieEcho Error, cookie does not match!", static_cast<void*>(this));
        return false;
    }
    return true;
}

void SctpRtc::processAbortOrError(const uint8_t* chunk, size_t length, bool abort) {
    for (size_t at = 4; at + 4 <= length;) {
        uint16_t cause = read16(chunk + at);
        size_t clen = read16(chunk + at + 2);
        if (clen < 4 || clen > length - at) break;
        // An ABORT logs its first cause and stops; an ERROR goes on through all its causes.
        if (abort) {
            log->LogWrite("SCTP(%p)::ProcessAbort(%d): (%d) %s", static_cast<void*>(this), cause,
                          static_cast<int>(clen), cause_text(cause));
            return;
        }
        log->LogWrite("SCTP(%p)::Process Error(%d): %s", static_cast<void*>(this), cause, cause_text(cause));
        at += padded(clen);
    }
}

// Settles what the peer has received. With cumulative TSN 100 and a gap block 3-4, 101 and 102 are
// given up, 103 and 104 are acknowledged, and a FORWARD TSN tells the peer to move on to 104.
void SctpRtc::processSack(const uint8_t* chunk, size_t length) {
    if (length < 16) return;
    uint32_t cumAck = read32(chunk + 4);
    peerRwndEstimate = read32(chunk + 8);
    uint16_t gaps = read16(chunk + 12);
    // nothing beyond what was sent can be acknowledged
    const uint32_t highestSent = nextTsn - 1;
    // Goes one TSN at a time so that each message is completed in order. With 100 acknowledged and
    // 105 sent last, a SACK for 103 settles 101 to 103, and one for 900 stops at 105.
    while (tsn_after(cumAck, highestAcked) && tsn_after(highestSent, highestAcked)) {
        highestAcked++;
        acknowledge(highestAcked);
    }
    uint32_t previousEnd = cumAck;
    uint32_t lastEnd = 0;
    uint16_t skippedSsn = 0;
    unsigned walked = 0;
    for (unsigned i = 0; i < gaps && 16 + 4 * (i + 1) <= length; i++) {
        uint16_t start = read16(chunk + 16 + 4 * i);
        uint16_t end = read16(chunk + 18 + 4 * i);
        // A block at offset 1 would follow the cumulative TSN directly and leave no gap, so 2 is
        // the lowest valid start.
        if (start < 2 || end < start) break;
        uint32_t first = cumAck + start, last = cumAck + end;
        if (tsn_after(first, highestSent)) break;
        if (tsn_after(last, highestSent)) last = highestSent;
        ILOG(log, LOG_APPSHARING,
             "SctpRtc(%p)::ProcessSack GAP[%u] %u -> (%u - %u) startForwardTsn=%u lastGapEnd=%d indData=%d len=%d",
             static_cast<void*>(this), i, cumAck, first, last, previousEnd + 1, static_cast<int>(lastEnd),
             static_cast<int>(16 + 4 * i), static_cast<int>(length));
        for (uint32_t t = previousEnd + 1; tsn_after(first, t); t++) {
            abandon(t);
            skippedSsn = ssnByTsn[t % 4096];
        }
        // Ends on equality, not on a comparison, so it works across the wrap. It does reach last:
        // the checks above keep last from lying before first.
        for (uint32_t t = first;; t++) {
            acknowledge(t);
            if (t == last) break;
        }
        previousEnd = lastEnd = last;
        walked++;
    }
    // Sent once for all blocks, up to the end of the last one read. A peer without FORWARD TSN
    // support gets none, although the chunks are given up all the same.
    if (walked && peerForwardTsn) {
        uint8_t body[8];
        write32(body, lastEnd);
        write16(body + 4, sendStream);
        write16(body + 6, skippedSsn);
        std::vector<uint8_t> p = header(peerTag);
        appendChunk(p, SCTP_CHUNK_FORWARD_TSN, 0, body, sizeof(body));
        send(p);
    }
    // Removes what lies at or below the cumulative acknowledgement. Chunks confirmed just by a gap
    // block stay in outstanding until the peer's cumulative TSN passes them.
    while (!sent.empty() && !tsn_after(sent.front().tsn, highestAcked)) {
        outstanding -= static_cast<uint32_t>(std::min<size_t>(outstanding, sent.front().length));
        sent.pop_front();
    }
}

void SctpRtc::acknowledge(uint32_t tsn) {
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (tsn_after(it->firstTsn, tsn) || tsn_after(tsn, it->lastTsn)) continue;
        // The same TSN can be confirmed by several SACKs, but it must count once, or a message
        // would complete with chunks still missing.
        if (std::find(it->acked.begin(), it->acked.end(), tsn) != it->acked.end()) return;
        // With 3 chunks the first two TSNs are stored and the third completes the message, because
        // 2 + 1 is no longer below 3.
        if (it->acked.size() + 1 < it->chunks) {
            it->acked.push_back(tsn);
            return;
        }
        // Copied first, because the erase destroys the entry it belongs to.
        uint32_t value = it->value;
        messages.erase(it);
        // last: the user may send from here
        sctpMessageAcked(value);
        return;
    }
}

// One missing chunk gives up the whole message, and sctpMessageAcked is not called for it. Later
// acknowledgements of its other chunks then find no entry and do nothing.
void SctpRtc::abandon(uint32_t tsn) {
    for (auto it = messages.begin(); it != messages.end(); ++it)
        if (!tsn_after(it->firstTsn, tsn) && !tsn_after(tsn, it->lastTsn)) {
            messages.erase(it);
            return;
        }
}

// Puts one DATA chunk into the receive queue and acknowledges it. False is returned for a
// simulated loss alone; chunks ignored for other reasons return true, so the walk over the packet
// continues.
bool SctpRtc::processData(const uint8_t* chunk, size_t length) {
    if (lossDrop(dropRx)) return false;
    if (length < 16) return true;
    uint32_t tsn = read32(chunk + 4);
    // At or below the highest TSN taken out of the queue: already delivered, discarded or skipped
    // by a FORWARD TSN. Queuing it again could deliver a message twice.
    if (!tsn_after(tsn, lastRemovedTsn)) {
        log->LogWrite("SCTP(%p)::ProcessData -- old packet!!! %u %u %u", static_cast<void*>(this), tsn, lastRemovedTsn,
                      cumTsnAck);
        return true;
    }
    auto found = rxQueue.find(tsn);
    if (found != rxQueue.end()) {
        // Counted here and listed as a duplicate in the next SACK made while the chunk is still
        // queued.
        found->second.duplicates++;
        return true;
    }
    size_t bytes = length - 16;
    // bounded queue: far-ahead or oversized DATA is dropped unacknowledged, the peer sends it again
    if (tsn - cumTsnAck > SCTP_RX_TSN_WINDOW || rxBytes + bytes > SCTP_RX_MAX_BYTES) {
        log->LogWrite("SCTP(%p)::ProcessData receive queue full %u %u %u", static_cast<void*>(this), tsn, cumTsnAck,
                      rxBytes);
        return true;
    }
    RxChunk c;
    c.data.assign(chunk + 16, chunk + length);
    c.begin = chunk[1] & FLAG_BEGIN;
    c.end = chunk[1] & FLAG_END;
    c.stream = read16(chunk + 8);
    c.ppid = read32(chunk + 12);
    rxQueue.emplace(tsn, std::move(c));
    rxBytes += static_cast<uint32_t>(bytes);
    // Each newly queued chunk is acknowledged at once, with no delay timer, and this call also
    // delivers what has become complete.
    generateSackWithGaps();
    return true;
}

// Depends on the queue being in TSN order. With 10 acknowledged and 11, 12, 14, 15 and 17 queued,
// the cumulative TSN becomes 12 and the gap blocks are 2-3 and 5-5, as offsets from 12.
void SctpRtc::generateSackWithGaps() {
    std::vector<std::pair<uint16_t, uint16_t>> gaps;
    std::vector<uint32_t> duplicates;
    for (auto& [tsn, c] : rxQueue) {
        if (c.duplicates) duplicates.push_back(tsn);
        if (!tsn_after(tsn, cumTsnAck)) {
            c.deliverable = true;
        } else if (gaps.empty() && tsn == cumTsnAck + 1) {
            cumTsnAck = tsn;
            c.deliverable = true;
        } else {
            // Once a gap exists the cumulative TSN no longer moves, so all offsets share one base.
            // They are written in 16 bits, so SCTP_RX_TSN_WINDOW has to stay below 65536.
            uint32_t offset = tsn - cumTsnAck;
            if (!gaps.empty() && gaps.back().second + 1u == offset)
                gaps.back().second = static_cast<uint16_t>(offset);
            else
                gaps.emplace_back(static_cast<uint16_t>(offset), static_cast<uint16_t>(offset));
        }
    }
    std::vector<uint8_t> body(12 + 4 * gaps.size() + 4 * duplicates.size());
    write32(&body[0], cumTsnAck);
    // The window shrinks with the bytes waiting in the queue and stops at 0, where an unsigned
    // subtraction would wrap to a huge figure.
    write32(&body[4], rxBytes < OWN_RWND ? OWN_RWND - rxBytes : 0);
    write16(&body[8], static_cast<uint16_t>(gaps.size()));
    write16(&body[10], static_cast<uint16_t>(duplicates.size()));
    size_t at = 12;
    for (auto [start, end] : gaps) {
        write16(&body[at], start);
        write16(&body[at + 2], end);
        at += 4;
    }
    for (uint32_t d : duplicates) {
        write32(&body[at], d);
        at += 4;
    }
    std::vector<uint8_t> p = header(peerTag);
    appendChunk(p, SCTP_CHUNK_SACK, 0, body.data(), body.size());
    ILOG(log, LOG_APPSHARING, "SCTP Send Ack Message(%x,%d == %d) %u gaps %d", peerTag, static_cast<int>(p.size()),
         static_cast<int>(16 + 4 * gaps.size() + 4 * duplicates.size()), cumTsnAck, static_cast<int>(gaps.size()));
    send(p);
    // Comes after the SACK is sent, so the peer gets its answer before the user's handlers run.
    deliver();
}

void SctpRtc::deliver() {
    struct Message {
        uint32_t ppid;
        uint16_t stream;
        std::vector<uint8_t> data;
    };
    // Messages are collected first and handed out after the queue walk, so a handler that leads
    // back into this object cannot disturb the iterators.
    std::vector<Message> ready;
    auto start = rxQueue.end();
    // Takes chunks out of the queue and keeps both figures in step: the byte count behind the
    // offered window, and the highest removed TSN, by which processData knows old chunks.
    auto drop = [&](decltype(start) from, decltype(start) to) {
        for (auto i = from; i != to; i = rxQueue.erase(i)) {
            rxBytes -= static_cast<uint32_t>(i->second.data.size());
            if (tsn_after(i->first, lastRemovedTsn)) lastRemovedTsn = i->first;
        }
    };
    for (auto it = rxQueue.begin(); it != rxQueue.end() && it->second.deliverable;) {
        RxChunk& c = it->second;
        if (c.begin) {
            // A new beginning while a message is still open means that the end of the older one
            // was skipped; its pieces are of no more use.
            if (start != rxQueue.end()) drop(start, it);
            start = it;
        } else if (start == rxQueue.end()) {
            // A piece without its beginning can never become a message, so it is dropped on its
            // own.
            auto next = std::next(it);
            drop(it, next);
            it = next;
            continue;
        }
        auto next = std::next(it);
        // An unfinished message stays queued; the next call starts over from the front of the
        // queue and finds its beginning again.
        if (!c.end) {
            it = next;
            continue;
        }
        // After a FORWARD TSN the pieces between begin and end may have holes. Such a message is
        // removed without being delivered: pieces 20, 21 and 23 fail at 23, where 22 was expected.
        bool consecutive = true;
        size_t total = 0;
        uint32_t expect = start->first;
        for (auto i = start; i != next; ++i, ++expect) {
            consecutive = consecutive && i->first == expect;
            total += i->second.data.size();
        }
        if (consecutive) {
            Message m{c.ppid, c.stream, {}};
            m.data.reserve(total);
            for (auto i = start; i != next; ++i)
                m.data.insert(m.data.end(), i->second.data.begin(), i->second.data.end());
            if (m.data.size() != total)
                log->LogWrite("SCTP(%p)::GenerateSackMessageWithGaps ERROR!!!! %d!=%d", static_cast<void*>(this),
                              static_cast<int>(m.data.size()), static_cast<int>(total));
            ready.push_back(std::move(m));
        }
        drop(start, next);
        start = rxQueue.end();
        it = next;
    }
    // Text and binary payloads go to the user alike, as bytes without their type. Channel setup
    // messages stay inside, and other payload types are logged and dropped.
    for (Message& m : ready) {
        if (m.ppid == 51 || m.ppid == 52 || m.ppid == SCTP_PPID_BINARY)
            sctpRecvMessage(m.data.data(), m.data.size());
        else if (m.ppid == SCTP_PPID_DCEP)
            processDcep(m.data.data(), m.data.size(), m.stream);
        else
            log->LogWrite("SCTP(%p)::GenerateSackMessageWithGaps no payload type recognized! %d",
                          static_cast<void*>(this), static_cast<int>(m.ppid));
    }
}

void SctpRtc::processForwardTsn(const uint8_t* chunk, size_t length) {
    if (length < 8 || !peerForwardTsn) return;
    uint32_t newCum = read32(chunk + 4);
    // A repeated or older FORWARD TSN changes nothing and gets no SACK.
    if (!tsn_after(newCum, cumTsnAck)) return;
    if (newCum != lastForwardLogged) {
        ILOG(log, LOG_APPSHARING, "SCTP(%p)::ProcessForwardTsn len=%d tsn=%u cumDstTsnAck=%u lastProcTsnRx=%u qTsn=%u",
             static_cast<void*>(this), static_cast<int>(length), newCum, cumTsnAck, lastRemovedTsn,
             rxQueue.empty() ? 0u : rxQueue.begin()->first);
        lastForwardLogged = newCum;
    }
    // Chunks up to the new mark need not wait for the missing ones any longer: complete messages
    // among them are delivered, the rest is cleared out by deliver.
    for (auto& [tsn, c] : rxQueue)
        if (!tsn_after(tsn, newCum)) c.deliverable = true;
    // Raising both marks turns a late arrival of a skipped TSN into an old packet. If 12 and 13
    // are queued and the peer moves to 11, the SACK that follows already acknowledges 13.
    cumTsnAck = lastRemovedTsn = newCum;
    generateSackWithGaps();
}

void SctpRtc::processDcep(const uint8_t* data, size_t length, uint16_t stream) {
    if (length >= 12 && data[0] == DCEP_OPEN) {
        uint16_t labelLength = read16(data + 8), protocolLength = read16(data + 10);
        log->LogWrite("SCTP(%p)::ProcessWebrtcDcepMsg msg=%d ch=%d prio=%d reab=%d lb=%d prot=%d stream=%d",
                      static_cast<void*>(this), data[0], data[1], read16(data + 2), static_cast<int>(read32(data + 4)),
                      labelLength, protocolLength, stream);
        // Everything sent from here on, the ACK below included, uses the stream on which the peer
        // opened the channel.
        sendStream = stream;
        // Label and protocol are read for the log alone. Lengths that exceed the message skip the
        // text, but the channel is accepted all the same.
        if (size_t(12) + labelLength <= length) {
            std::string label(reinterpret_cast<const char*>(data + 12), labelLength);
            log->LogWrite("SCTP(%p)::ProcessWebrtcDcepMsg Label: %s", static_cast<void*>(this), label.c_str());
            if (size_t(12) + labelLength + protocolLength <= length) {
                std::string protocol(reinterpret_cast<const char*>(data + 12 + labelLength), protocolLength);
                log->LogWrite("SCTP(%p)::ProcessWebrtcDcepMsg Protocol: %s", static_cast<void*>(this),
                              protocol.c_str());
            }
        }
        generateDcepAck();
        user->SctpConnectResult(false);
        return;
    }
    // A setup message that is not a complete OPEN counts as the peer's ACK and reports the
    // connection as up; false means "not failed", as handshakeFailed passes true.
    log->LogWrite("SCTP(%p)::ProcessWebrtcDcepOkMsg DCEP Ok len=%d msg=%d fwd=%d", static_cast<void*>(this),
                  static_cast<int>(length), length ? data[0] : -1, peerForwardTsn ? 1 : 0);
    user->SctpConnectResult(false);
}

// Resets the association for a new INIT from the peer. The cookies go just when the old
// association was established: during a handshake a repeated INIT has to get the same cookie
// again.
void SctpRtc::clearSctpData() {
    ILOG(log, LOG_APPSHARING, "SCTP(%p)::clearSctpData q=%d q_t=%x tsn=%u,%u data_to_acked=%d",
         static_cast<void*>(this), static_cast<int>(rxQueue.size()), rxQueue.empty() ? 0u : rxQueue.begin()->first,
         cumTsnAck, lastRemovedTsn, static_cast<int>(messages.size()));
    if (established) {
        txCookie.clear();
        rxCookie.clear();
    }
    established = false;
    sendingAllowed = false;
    initAckSent = false;
    // Messages that are complete and already acknowledged still reach the user; the peer will not
    // send them again once the queue is gone.
    deliver();
    rxQueue.clear();
    rxBytes = 0;
    sendStream = 0;
    sendSsn = 0;
    peerForwardTsn = false;
}

// ---- handshake and timers -----------------------------------------------------------------------

void SctpRtc::DoSctpHandshake(bool server, uint16_t destinationPort, uint16_t sourcePort) {
    // The active side sends its INIT at once. The passive side first waits one second for the
    // peer's, and if none comes it begins to send its own from TimerOnTimeout.
    log->LogWrite("SCTP(%p)::DoSctpHandshake server=%d sctpNumber=%d/%d", static_cast<void*>(this), server ? 1 : 0,
                  destinationPort, sourcePort);
    dstPort = destinationPort;
    srcPort = sourcePort;
    waitingForInit = server;
    retransmissions = 0;
    if (!server) {
        initAckSent = false;
        generateInit();
    } else {
        sctpHandshakeTimerStart(PASSIVE_WAIT_MS);
    }
}

void SctpRtc::handshakeFailed() {
    log->LogWrite("SCTP(%p)::SctpTimeout Remote peer not responding to INIT/Cookie Messages", static_cast<void*>(this));
    user->SctpConnectResult(true);
}

void SctpRtc::TimerOnTimeout(int timer) {
    if (timer == SCTP_TIMER_DATA) {
        ticks++;
        ILOG(log, LOG_APPSHARING, "SctpRtc(%p)::TimerOnTimeout %d (%d,%d,%d) num=%d", static_cast<void*>(this), timer,
             established ? 1 : 0, sendingAllowed ? 1 : 0, static_cast<int>(idleTicks), static_cast<int>(ticks));
        if (!rxQueue.empty())
            ILOG(log, LOG_APPSHARING, "SctpRtc(%p)::TimerOnTimeout t=%d heartbeatCnt=%d pDataQueue=%p",
                 static_cast<void*>(this), static_cast<int>(ticks), static_cast<int>(unansweredHeartbeats),
                 static_cast<const void*>(&rxQueue.begin()->second));
        // The value before the increment is tested, so after a heartbeat has reset the count, the
        // next one follows 126 ticks later.
        uint32_t idleBefore = idleTicks++;
        if (sendingAllowed && idleBefore >= HEARTBEAT_IDLE_TICKS) {
            idleTicks = 0;
            generateHeartbeat();
            if (++unansweredHeartbeats >= HEARTBEATS_UNANSWERED) {
                log->LogWrite("SCTP(%p)::SctpTimeout Receiver not responding", static_cast<void*>(this));
                // Stops both user data and further heartbeats; the user is not told here. The next
                // accepted packet switches sending on again.
                sendingAllowed = false;
            }
        }
        // The data timer rearms itself on each expiry, so it runs until SctpRecv stops it on a
        // shutdown chunk.
        sctpDataTimerStart(DATA_TICK_MS);
        return;
    }
    if (waitingForInit) {
        // the passive side gives up after as many INITs of its own as the active side sends
        if (retransmissions >= SCTP_HANDSHAKE_ATTEMPTS) {
            handshakeFailed();
            return;
        }
        log->LogWrite("SctpRtc(%p)::TimerOnTimeout peer did not generate Init Message", static_cast<void*>(this));
        initAckSent = false;
        generateInit();
        return;
    }
    // No INIT ACK yet: the stored INIT is repeated with its old tag until the attempts are used
    // up.
    if (!initAckReceived && retransmissions < SCTP_HANDSHAKE_ATTEMPTS) {
        if (storedInit.empty())
            generateInit();
        else
            sendStoredInit();
        return;
    }
    if (initAckReceived && !cookieAckReceived && !established && retransmissions < SCTP_HANDSHAKE_ATTEMPTS &&
        !initAckSent && !rxCookie.empty()) {
        // The INIT ACK came but the COOKIE ACK did not, so the stored cookie is echoed again. The
        // count began anew with the INIT ACK, which gives this phase its own set of attempts.
        generateCookieEcho();
        return;
    }
    handshakeFailed();
}

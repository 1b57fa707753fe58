// The data channel's association against a peer the test writes packet by packet: handshake,
// cookie, pieces, SACK with gaps and FORWARD TSN, duplicates, reassembly, bounds, timers.

#include "client/media/sctp_rtc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/media/byte_order.h"
#include "tests/client/media/sctp_wire.h"

namespace {

using namespace sctp_wire;
using media_bytes::read16;
using media_bytes::read32;

// Every packet that goes to the peer after its INIT carries this tag; Established checks it on the
// INIT ACK.
constexpr uint32_t PEER_TAG = 0x11223344;
// The peer's first TSN. The DCEP open in Established uses it up, so the data of the tests starts
// at 1001.
constexpr uint32_t PEER_TSN = 1000;

// The owner: keeps every packet, message, acknowledgement, result and timer start.
class Scripted : public SctpRtc, public USctpRtc {
public:
    explicit Scripted(unsigned txDrop = 0, unsigned rxDrop = 0) : SctpRtc(this, &log, txDrop, rxDrop) {}

    // True means failure, so a results list of {false} reads as "opened once" and {true} as "gave
    // up once".
    void SctpConnectResult(bool failed) override { results.push_back(failed); }
    // Copies the bytes, so a test can compare or parse a packet long after the call that sent it
    // has returned.
    void sctpSendPacket(const uint8_t* packet, size_t length) override { out.emplace_back(packet, packet + length); }
    void sctpRecvMessage(const uint8_t* data, size_t length) override { messages.emplace_back(data, data + length); }
    void sctpMessageAcked(uint32_t value) override { acked.push_back(value); }
    void sctpDataTimerStart(unsigned ms) override { dataStarts.push_back(ms); }
    void sctpDataTimerStop() override {}
    void sctpHandshakeTimerStart(unsigned ms) override {
        handshakeStarts.push_back(ms);
        handshakeRunning = true;
    }
    void sctpHandshakeTimerStop() override { handshakeRunning = false; }

    // Whatever the packet causes is recorded before this returns, which is why the tests can look
    // at out and messages on the next line.
    void Feed(const Bytes& p) { SctpRecv(p.data(), p.size()); }
    // The last packet sent, parsed; kept as long as the owner, so pointers into it stay valid.
    const Parsed& Last() {
        // Needs at least one packet in out. If the last Feed caused no packet, this parses the
        // previous one again, so a test that must prove a new answer also compares out.size().
        parsed.push_back(Parse(out.back()));
        return parsed.back();
    }
    // The packets sent since index `from` that hold a chunk of the type.
    std::vector<Parsed> SentOf(uint8_t type, size_t from = 0) const {
        // The index counts packets of out, not matches: a test notes out.size() first and passes
        // it here to leave the handshake's packets aside. A packet holding two chunks of the type
        // is found once.
        std::vector<Parsed> found;
        for (size_t i = from; i < out.size(); i++) {
            Parsed p = Parse(out[i]);
            if (p.Has(type)) found.push_back(p);
        }
        return found;
    }

    QuietLog log;
    // Only ever appended to, so a size noted earlier stays a valid mark for "sent since then".
    std::vector<Bytes> out;
    // A deque because push_back leaves references to its elements valid; in a vector, a second
    // Last() could move the packet that an earlier Find() result points into.
    std::deque<Parsed> parsed;
    std::vector<Bytes> messages;
    std::vector<uint32_t> acked;
    std::vector<bool> results;
    std::vector<unsigned> dataStarts, handshakeStarts;
    bool handshakeRunning = false;
};

// The fixed part takes 16 bytes: tag, receive window, outbound and inbound stream counts, initial
// TSN. With both parameters the body is 16 + 4 + 8 = 28 bytes.
Bytes InitBody(bool supportedExtensions, bool forwardTsnParameter) {
    Bytes b;
    put32(b, PEER_TAG);
    put32(b, 100000);
    put16(b, 10);
    put16(b, 10);
    put32(b, PEER_TSN);
    if (forwardTsnParameter) {
        // A parameter of nothing but its header, hence length 4. It stands ahead of the extensions
        // list, so the reader has to step over it to find the list.
        put16(b, 0xC000);
        put16(b, 4);
    }
    if (supportedExtensions) {
        put16(b, 0x8008);
        // The length counts the 4-byte header and the two chunk types but not the two zero bytes
        // that pad the parameter to 8. FORWARD TSN is the second type, so finding it takes a walk
        // through the list.
        put16(b, 6);
        b.push_back(130);
        b.push_back(SCTP_CHUNK_FORWARD_TSN);
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

// Brings the association up as the passive side; returns our tag. The peer opens the channel on
// stream 3, so our DCEP acknowledgement has TSN = our initial TSN.
struct Established {
    // Plays the peer's half of the handshake in its required order: INIT, the cookie from our INIT
    // ACK sent back, then the DCEP open. Each answer is recorded by the time Feed returns, so the
    // next step can use it at once.
    explicit Established(Scripted& s, bool forwardTsn = true, bool open = true) : s(s) {
        s.DoSctpHandshake(true, 5000, 5000);
        // An INIT travels under tag 0, as the peer does not know our tag yet. The forwardTsn
        // argument decides only the extensions list; the 0xC000 parameter is there either way.
        s.Feed(Packet(0, {Chunk(SCTP_CHUNK_INIT, 0, InitBody(forwardTsn, true))}));
        const Parsed& initAck = s.Last();
        EXPECT_EQ(initAck.tag, PEER_TAG);
        const Parsed::Item* c = initAck.Find(SCTP_CHUNK_INIT_ACK);
        EXPECT_NE(c, nullptr);
        // gtest's ASSERT macros cannot be used in a constructor, so a missing chunk is reported by
        // EXPECT and the return keeps the null pointer from being read.
        if (!c) return;
        ownTag = read32(&c->body[0]);
        initialTsn = read32(&c->body[12]);
        // After the 16 fixed bytes comes the state cookie parameter: type 7 at offset 16, length
        // at 18, and the 228 bytes of the cookie from offset 20 to 248.
        EXPECT_EQ(read16(&c->body[16]), 7);
        cookie.assign(c->body.begin() + 20, c->body.begin() + 20 + 228);
        s.Feed(Packet(ownTag, {Chunk(SCTP_CHUNK_COOKIE_ECHO, 0, cookie)}));
        EXPECT_TRUE(s.Last().Has(SCTP_CHUNK_COOKIE_ACK));
        EXPECT_TRUE(s.Established());
        if (!open) return;
        // A DCEP open: message type 3, channel type 0x81 (unordered, limited retransmissions),
        // priority 0, a limit of 0 retransmissions, label length 4, protocol length 0, then the
        // label.
        Bytes dcep = {3, 0x81, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 'c', 'h', 'a', 'n'};
        s.Feed(Packet(ownTag, {Data(PEER_TSN, 3, 0, SCTP_PPID_DCEP, dcep)}));
        EXPECT_EQ(s.results, std::vector<bool>{false});
        const Parsed& ack = s.Last();
        const Parsed::Item* d = ack.Find(SCTP_CHUNK_DATA);
        EXPECT_NE(d, nullptr);
        if (d) {
            EXPECT_EQ(read32(&d->body[0]), initialTsn);
            EXPECT_EQ(read16(&d->body[4]), 3); // the peer's stream is ours from now on
            EXPECT_EQ(read32(&d->body[8]), SCTP_PPID_DCEP);
            // 2 is DCEP's acknowledgement of an open.
            EXPECT_EQ(d->body[12], 2);
        }
        // The open took PEER_TSN, so this is the next TSN the association expects; data sent with
        // a higher one leaves a hole.
        peerTsn = PEER_TSN + 1;
        // Settles our DCEP acknowledgement, so a test starts with nothing of ours unacknowledged
        // and can compare SentChunks() with exactly what it sends itself.
        s.Feed(Packet(ownTag, {Sack(initialTsn, {})}));
    }
    Bytes Send(const std::vector<Bytes>& chunks) const { return Packet(ownTag, chunks); }

    Scripted& s;
    // The tag our side chose. Packets from the peer must carry it once the INIT is answered, or
    // they are dropped.
    uint32_t ownTag = 0;
    // TSN of our DCEP acknowledgement; the first message a test sends gets initialTsn + 1.
    uint32_t initialTsn = 0;
    uint32_t peerTsn = PEER_TSN;
    Bytes cookie;
};

TEST(SctpRtc, Crc32cKnownValues) {
    const char* digits = "123456789";
    // The usual check value of CRC-32C, taken over the nine ASCII digits.
    EXPECT_EQ(sctp_crc32c(reinterpret_cast<const uint8_t*>(digits), 9), 0xE3069283u);
    Bytes zeros(32, 0), ones(32, 0xFF);
    // RFC 3720 B.4
    EXPECT_EQ(sctp_crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
    EXPECT_EQ(sctp_crc32c(ones.data(), ones.size()), 0x62A8AB43u);
    Bytes rising(32);
    for (int i = 0; i < 32; i++) rising[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(sctp_crc32c(rising.data(), rising.size()), 0x46DD794Eu);
    // every length and offset agrees with one byte at a time
    Bytes data(67);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t from = 0; from < 4; from++)
        for (size_t n = 0; from + n <= data.size(); n++) {
            // The reference takes one bit at a time with the reflected polynomial, starting from
            // all ones and inverted at the end. For n = 0 it yields ~0xFFFFFFFF = 0, so empty
            // input is covered too.
            uint32_t c = 0xFFFFFFFF;
            for (size_t i = 0; i < n; i++) {
                c ^= data[from + i];
                for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            }
            ASSERT_EQ(sctp_crc32c(data.data() + from, n), ~c) << from << " " << n;
        }
}

TEST(SctpRtc, ActiveInitAndItsRepeatsThenFailure) {
    Scripted s;
    s.DoSctpHandshake(false, 5001, 5000);
    ASSERT_EQ(s.out.size(), 1u);
    // 12 bytes of common header, 4 of chunk header and 36 of body.
    EXPECT_EQ(s.out[0].size(), 52u);
    const Parsed& init = s.Last();
    EXPECT_TRUE(init.checksumGood);
    EXPECT_EQ(init.src, 5000);
    EXPECT_EQ(init.dst, 5001);
    EXPECT_EQ(init.tag, 0u);
    const Parsed::Item* c = init.Find(SCTP_CHUNK_INIT);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(read32(&c->body[0]), s.OwnTag());
    EXPECT_EQ(read32(&c->body[12]), s.OwnTag()); // initial TSN = tag
    // The first INIT went out with the handshake call, so eight timeouts bring the total to nine.
    for (int i = 0; i < 8; i++) s.TimerOnTimeout(SCTP_TIMER_HANDSHAKE);
    EXPECT_EQ(s.out.size(), 9u);
    // A repeat is the same packet byte for byte, so tag and initial TSN stay as they were,
    // whichever copy the peer answers.
    for (const Bytes& p : s.out) EXPECT_EQ(p, s.out[0]);
    EXPECT_TRUE(s.results.empty());
    s.TimerOnTimeout(SCTP_TIMER_HANDSHAKE);
    EXPECT_EQ(s.out.size(), 9u);
    EXPECT_EQ(s.results, std::vector<bool>{true});
    // One start for the first INIT and one for each of the eight repeats. The ninth timeout
    // reports the failure and starts no timer.
    EXPECT_EQ(s.handshakeStarts, std::vector<unsigned>(9, 250));
}

// Before: the passive side sent INITs of its own without end and never reported.
TEST(SctpRtc, PassiveSideGivesUpAfterNineInits) {
    Scripted s;
    s.DoSctpHandshake(true, 5000, 5000);
    EXPECT_TRUE(s.out.empty());
    // The passive side sends nothing at first and gives the peer 1000 ms to begin, against the
    // active side's 250 ms between INITs.
    EXPECT_EQ(s.handshakeStarts, std::vector<unsigned>{1000});
    // Here the first INIT goes out at the first timeout, so nine timeouts make nine INITs and the
    // tenth reports the failure.
    for (int i = 0; i < 9; i++) s.TimerOnTimeout(SCTP_TIMER_HANDSHAKE);
    EXPECT_EQ(s.SentOf(SCTP_CHUNK_INIT).size(), 9u);
    EXPECT_TRUE(s.results.empty());
    s.TimerOnTimeout(SCTP_TIMER_HANDSHAKE);
    EXPECT_EQ(s.SentOf(SCTP_CHUNK_INIT).size(), 9u);
    EXPECT_EQ(s.results, std::vector<bool>{true});
}

// The last parameter's padding lies outside the chunk's length, as peers send it, and the packet ends
// there. Before: the walk stepped past the end and read beyond the packet.
TEST(SctpRtc, InitWhoseLastParameterIsNotPadded) {
    Scripted s;
    s.DoSctpHandshake(true, 5000, 5000);
    Bytes body = InitBody(true, true);
    // Takes off the two padding bytes, 28 to 26, so the FORWARD TSN entry becomes the last byte of
    // the body.
    body.resize(body.size() - 2);
    Bytes init = Chunk(SCTP_CHUNK_INIT, 0, body);
    // Cuts the chunk to its 4 header bytes and 26 of body, whatever padding it was given. With the
    // common header the packet has 12 + 30 = 42 bytes, and the check of the remainder 2 below
    // proves that none came back.
    init.resize(4 + body.size());
    Bytes packet = Packet(0, {init});
    ASSERT_EQ(packet.size() % 4, 2u);
    s.Feed(packet);
    EXPECT_TRUE(s.PeerForwardTsn());
    EXPECT_TRUE(s.Last().Has(SCTP_CHUNK_INIT_ACK));
}

TEST(SctpRtc, WrongCookieGetsNoCookieAck) {
    for (int variant = 0; variant < 3; variant++) {
        Scripted s;
        s.DoSctpHandshake(true, 5000, 5000);
        s.Feed(Packet(0, {Chunk(SCTP_CHUNK_INIT, 0, InitBody(true, true))}));
        const Parsed& initAck = s.Last();
        // 12 bytes of common header, 4 of chunk header and 260 of body; the cookie ends at 248 of
        // these.
        ASSERT_EQ(s.out.back().size(), 276u);
        const Parsed::Item* c = initAck.Find(SCTP_CHUNK_INIT_ACK);
        ASSERT_NE(c, nullptr);
        uint32_t tag = read32(&c->body[0]);
        Bytes cookie(c->body.begin() + 20, c->body.begin() + 248);
        Bytes bad = cookie;
        // Three ways to be wrong: one bit changed at the right length, one byte short (227), one
        // byte long (229). The last keeps all 228 right bytes, so a comparison of the common part
        // alone would accept it.
        if (variant == 0) bad[100] ^= 1;
        if (variant == 1) bad.pop_back();
        if (variant == 2) bad.push_back(0);
        size_t before = s.out.size();
        s.Feed(Packet(tag, {Chunk(SCTP_CHUNK_COOKIE_ECHO, 0, bad)}));
        EXPECT_EQ(s.out.size(), before) << variant;
        EXPECT_FALSE(s.Established());
        // A refused cookie must not spoil the handshake: the right one is still accepted
        // afterwards.
        s.Feed(Packet(tag, {Chunk(SCTP_CHUNK_COOKIE_ECHO, 0, cookie)}));
        EXPECT_TRUE(s.Last().Has(SCTP_CHUNK_COOKIE_ACK));
        EXPECT_EQ(s.out.back().size(), 16u);
        EXPECT_TRUE(s.Established());
    }
}

TEST(SctpRtc, DropsBadChecksumTagAndPorts) {
    Scripted s;
    Established e(s);
    size_t before = s.out.size();
    Bytes hb = Chunk(SCTP_CHUNK_HEARTBEAT, 0, Bytes(8, 7));
    Bytes good = e.Send({hb});
    Bytes badCrc = good;
    // Byte 9 lies in the checksum field, at bytes 8 to 11 of the common header, so the contents
    // are intact and only the checksum disagrees.
    badCrc[9] ^= 0x40;
    s.Feed(badCrc);
    s.Feed(Packet(e.ownTag + 1, {hb}));
    s.Feed(Packet(e.ownTag, {hb}, 5001, 5000));
    // 15 bytes are one short of a common header and a chunk header, 12 + 4.
    s.Feed(Bytes(good.begin(), good.begin() + 15));
    EXPECT_EQ(s.out.size(), before);
    // The same heartbeat undamaged gets its answer, which shows that the silence before came from
    // the damage and not from the chunk.
    s.Feed(good);
    ASSERT_EQ(s.out.size(), before + 1);
    const Parsed::Item* ack = s.Last().Find(SCTP_CHUNK_HEARTBEAT_ACK);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body, Bytes(8, 7));
}

TEST(SctpRtc, MessagesInPiecesOf1075) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces;
    };
    // 1075 still fits one piece and 1076 leaves a second piece of a single byte; 3000 is 1075 +
    // 1075 + 850.
    for (const Case& c : std::vector<Case>{{1, {1}}, {1075, {1075}}, {1076, {1075, 1}}, {3000, {1075, 1075, 850}}}) {
        Scripted s;
        Established e(s);
        Bytes message(c.length);
        for (size_t i = 0; i < message.size(); i++) message[i] = static_cast<uint8_t>(i * 7);
        size_t from = s.out.size();
        uint32_t firstTsn = s.NextTsn();
        s.SctpSendMessage(message.data(), message.size(), 77);
        std::vector<Parsed> sent = s.SentOf(SCTP_CHUNK_DATA, from);
        ASSERT_EQ(sent.size(), c.pieces.size()) << c.length;
        Bytes joined;
        for (size_t i = 0; i < sent.size(); i++) {
            const Parsed::Item* d = sent[i].Find(SCTP_CHUNK_DATA);
            EXPECT_EQ(sent[i].chunks.size(), 1u);
            // 2 marks the first piece and 1 the last, so a message in one piece has 3 and a middle
            // piece 0.
            EXPECT_EQ(d->flags, (i == 0 ? 2 : 0) | (i + 1 == sent.size() ? 1 : 0));
            EXPECT_EQ(read32(&d->body[0]), firstTsn + i);
            EXPECT_EQ(read16(&d->body[4]), 3);
            EXPECT_EQ(read16(&d->body[6]), 1); // the DCEP ack took 0
            EXPECT_EQ(read32(&d->body[8]), SCTP_PPID_BINARY);
            EXPECT_EQ(d->body.size() - 12, c.pieces[i]);
            joined.insert(joined.end(), d->body.begin() + 12, d->body.end());
        }
        EXPECT_EQ(joined, message);
        // Acknowledges all pieces but the last, which must not report the message yet. For a
        // message of one piece this is firstTsn - 1, a repeat of what was acknowledged before.
        s.Feed(e.Send({Sack(firstTsn + static_cast<uint32_t>(sent.size()) - 2, {})}));
        EXPECT_TRUE(s.acked.empty());
        s.Feed(e.Send({Sack(firstTsn + static_cast<uint32_t>(sent.size()) - 1, {})}));
        EXPECT_EQ(s.acked, std::vector<uint32_t>{77});
        EXPECT_EQ(s.SentChunks(), 0u);
    }
}

// Over 100 acknowledged, a SACK of 101 and 103: 102 is abandoned and skipped with FORWARD TSN 103
// when the peer listed FORWARD TSN among its extensions; the 0xC000 parameter alone is not enough.
TEST(SctpRtc, GapAbandonsAndForwardTsn) {
    for (bool extension : {true, false}) {
        Scripted s;
        Established e(s, extension);
        EXPECT_EQ(s.PeerForwardTsn(), extension);
        // This TSN was acknowledged in Established and plays the part of 100; the three messages
        // below take base + 1 to base + 3, matching their values 101 to 103.
        uint32_t base = e.initialTsn; // "100"
        uint8_t byte = 1;
        for (uint32_t value : {101u, 102u, 103u}) s.SctpSendMessage(&byte, 1, value);
        size_t from = s.out.size();
        // Gap offsets count from the cumulative TSN: base + 1 + 2 = base + 3, so 103 has arrived
        // and base + 2 is the hole.
        s.Feed(e.Send({Sack(base + 1, {{2, 2}})}));
        EXPECT_EQ(s.acked, (std::vector<uint32_t>{101, 103})) << extension;
        std::vector<Parsed> forward = s.SentOf(SCTP_CHUNK_FORWARD_TSN, from);
        if (!extension) {
            EXPECT_TRUE(forward.empty());
            continue;
        }
        ASSERT_EQ(forward.size(), 1u);
        const Parsed::Item* f = forward[0].Find(SCTP_CHUNK_FORWARD_TSN);
        EXPECT_EQ(s.out.back().size(), 24u);
        // The new cumulative TSN goes past the abandoned base + 2 up to base + 3, since the peer
        // already holds that one.
        EXPECT_EQ(read32(&f->body[0]), base + 3);
        EXPECT_EQ(read16(&f->body[4]), 3);
        // The DCEP acknowledgement had stream sequence number 0 and message 101 had 1, so the
        // abandoned 102 had 2.
        EXPECT_EQ(read16(&f->body[6]), 2); // the skipped message's stream sequence number
        // The peer now covers 103 cumulatively. It was reported through the gap already and must
        // not be reported again.
        s.Feed(e.Send({Sack(base + 3, {})}));
        EXPECT_EQ(s.acked, (std::vector<uint32_t>{101, 103}));
        EXPECT_EQ(s.SentChunks(), 0u);
        EXPECT_EQ(s.SentMessages(), 0u);
    }
}

// Before: a SACK whose cumulative TSN lies 2^31 ahead walked 2^31 TSNs, and a chunk of length 0
// never advanced the walk.
TEST(SctpRtc, HostileSackAndZeroLengthChunkEndAtOnce) {
    Scripted s;
    Established e(s);
    uint8_t byte = 1;
    s.SctpSendMessage(&byte, 1, 9);
    uint32_t highestSent = s.NextTsn() - 1;
    // The cumulative TSN lies 2^31 - 1 beyond the last acknowledged one, the farthest that still
    // counts as ahead in 32-bit serial arithmetic.
    s.Feed(e.Send({Sack(e.initialTsn + 0x80000000u - 1, {{2, 0xFFFF}})}));
    // The acknowledgement counts only up to what was really sent, here initialTsn + 1, and so
    // still settles message 9.
    EXPECT_EQ(s.HighestAcked(), highestSent);
    EXPECT_EQ(s.acked, std::vector<uint32_t>{9});
    size_t before = s.out.size();
    // A length of 0 is less than the chunk's own header. The walk ends there, so the heartbeat
    // behind it in the same packet gets no answer.
    Bytes zero = {SCTP_CHUNK_HEARTBEAT_ACK, 0, 0, 0};
    s.Feed(e.Send({zero, Chunk(SCTP_CHUNK_HEARTBEAT, 0, Bytes(8, 1))}));
    EXPECT_EQ(s.out.size(), before);
    // a DATA chunk of length 0 still advances by four bytes
    s.Feed(e.Send({Bytes{SCTP_CHUNK_DATA, 0, 0, 0}, Chunk(SCTP_CHUNK_HEARTBEAT, 0, Bytes(8, 1))}));
    EXPECT_EQ(s.out.size(), before + 1);
}

TEST(SctpRtc, DuplicatesListedInEverySackUntilDelivered) {
    Scripted s;
    Established e(s);
    uint32_t t = e.peerTsn;
    // Each message is one byte holding its distance from t, so the order of delivery can be read
    // off the contents.
    auto data = [&](uint32_t tsn) {
        return e.Send({Data(tsn, 3, static_cast<uint16_t>(tsn - t), SCTP_PPID_BINARY, Bytes{uint8_t(tsn - t)})});
    };
    // Arrives ahead of t and has to wait in the queue, which keeps the cumulative TSN at t - 1 for
    // the steps that follow.
    s.Feed(data(t + 1));
    size_t before = s.out.size();
    s.Feed(data(t + 1)); // duplicate: counted, no SACK
    EXPECT_EQ(s.out.size(), before);
    for (uint32_t tsn : {t + 2, t + 4}) {
        s.Feed(data(tsn));
        const Parsed::Item* sack = s.Last().Find(SCTP_CHUNK_SACK);
        ASSERT_NE(sack, nullptr);
        EXPECT_EQ(read32(&sack->body[0]), t - 1);
        ASSERT_EQ(read16(&sack->body[10]), 1); // duplicates
        size_t gaps = read16(&sack->body[8]);
        // The duplicates come after the gap blocks of 4 bytes each, so their offset depends on the
        // gap count: 16 with one gap, 20 with two.
        EXPECT_EQ(read32(&sack->body[12 + 4 * gaps]), t + 1);
    }
    // Closes the hole: t, t + 1 and t + 2 are delivered together and the cumulative TSN jumps to t
    // + 2, while t + 4 still waits for t + 3.
    s.Feed(data(t));
    const Parsed::Item* sack = s.Last().Find(SCTP_CHUNK_SACK);
    EXPECT_EQ(read32(&sack->body[0]), t + 2);
    EXPECT_EQ(read16(&sack->body[8]), 1);  // t + 4
    EXPECT_EQ(read16(&sack->body[10]), 1); // still queued when the SACK was made
    EXPECT_EQ(s.messages, (std::vector<Bytes>{{0}, {1}, {2}}));
    s.Feed(data(t + 3));
    sack = s.Last().Find(SCTP_CHUNK_SACK);
    EXPECT_EQ(read32(&sack->body[0]), t + 4);
    EXPECT_EQ(read16(&sack->body[10]), 0); // t + 1 was delivered
    EXPECT_EQ(s.messages.size(), 5u);
    EXPECT_EQ(s.QueuedChunks(), 0u);
    // an old TSN is dropped without a SACK
    before = s.out.size();
    s.Feed(data(t + 2));
    EXPECT_EQ(s.out.size(), before);
}

// Reassembly in TSN order; a message whose pieces have a hole (skipped by FORWARD TSN) is dropped.
TEST(SctpRtc, ReassemblyAndMessageWithHoleDropped) {
    Scripted s;
    Established e(s);
    uint32_t t = e.peerTsn;
    // The two flags at the end say whether the piece is the first and the last of its message. The
    // last piece comes first here, so nothing can be delivered until t and t + 1 are in.
    s.Feed(e.Send({Data(t + 2, 3, 1, SCTP_PPID_BINARY, Bytes(3, 'c'), false, true)}));
    s.Feed(e.Send({Data(t, 3, 1, SCTP_PPID_BINARY, Bytes(5, 'a'), true, false)}));
    s.Feed(e.Send({Data(t + 1, 3, 1, SCTP_PPID_BINARY, Bytes(4, 'b'), false, false)}));
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(std::string(s.messages[0].begin(), s.messages[0].end()), "aaaaabbbbccc");
    t += 3;
    // The second message has its first piece at t and its last at t + 2, with t + 1 never sent;
    // the complete third message at t + 3 waits behind that hole.
    s.Feed(e.Send({Data(t, 3, 2, SCTP_PPID_BINARY, Bytes(2, 'x'), true, false)}));
    s.Feed(e.Send({Data(t + 2, 3, 2, SCTP_PPID_BINARY, Bytes(2, 'z'), false, true)}));
    s.Feed(e.Send({Data(t + 3, 3, 3, SCTP_PPID_BINARY, Bytes(2, 'n'))}));
    Bytes forward;
    put32(forward, t + 1);
    put16(forward, 3);
    put16(forward, 2);
    // Moves the cumulative TSN to t + 1, from where the queued t + 2 and t + 3 carry it on to t +
    // 3. The x and z pieces are discarded and not joined across the hole; only the n message is
    // delivered.
    s.Feed(e.Send({Chunk(SCTP_CHUNK_FORWARD_TSN, 0, forward)}));
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_EQ(s.messages[1], Bytes(2, 'n'));
    EXPECT_EQ(s.QueuedChunks(), 0u);
    EXPECT_EQ(s.CumulativeTsn(), t + 3);
    const Parsed::Item* sack = s.Last().Find(SCTP_CHUNK_SACK);
    ASSERT_NE(sack, nullptr);
    EXPECT_EQ(read32(&sack->body[0]), t + 3);
}

// Before: any TSN ahead was queued, without bound on TSNs or bytes.
TEST(SctpRtc, ReceiveQueueBounds) {
    Scripted s;
    Established e(s);
    uint32_t cum = s.CumulativeTsn();
    size_t before = s.out.size();
    // One beyond the limit: ignored without a SACK. The 65535 ahead taken below is also the
    // largest offset the 16-bit gap fields of a SACK can express.
    s.Feed(e.Send({Data(cum + 65536, 3, 0, SCTP_PPID_BINARY, Bytes(1, 1))}));
    EXPECT_EQ(s.out.size(), before);
    EXPECT_EQ(s.QueuedChunks(), 0u);
    s.Feed(e.Send({Data(cum + 65535, 3, 0, SCTP_PPID_BINARY, Bytes(1, 1))}));
    EXPECT_EQ(s.out.size(), before + 1);
    EXPECT_EQ(s.QueuedChunks(), 1u);

    Scripted full;
    Established f(full);
    cum = full.CumulativeTsn();
    Bytes piece(1200, 5);
    size_t taken = 0;
    for (uint32_t i = 0; i < 3600; i++) {
        size_t sent = full.out.size();
        // Starting at cum + 2 leaves cum + 1 missing, so nothing is delivered and every accepted
        // piece stays queued. The TSNs reach only 3601 ahead, so it is the byte limit that stops
        // them.
        full.Feed(f.Send({Data(cum + 2 + i, 3, 0, SCTP_PPID_BINARY, piece, false, false)}));
        // An accepted piece is answered by one SACK and a refused one by nothing, so the packets
        // sent count the pieces taken.
        taken += full.out.size() - sent;
    }
    // 4194304 / 1200 gives 3495 whole pieces, 4194000 bytes; the next would pass the limit. The
    // 3600 offered make 4320000 bytes, enough to reach it.
    EXPECT_EQ(taken, (4u << 20) / 1200);
    EXPECT_LE(full.QueuedBytes(), 4u << 20);
    const Parsed::Item* sack = full.Last().Find(SCTP_CHUNK_SACK);
    EXPECT_EQ(read32(&sack->body[4]), 0u); // a_rwnd
}

TEST(SctpRtc, HeartbeatAfter126IdleTicksAndSilentPeer) {
    Scripted s;
    Established e(s);
    size_t before = s.out.size();
    for (int i = 0; i < 125; i++) s.TimerOnTimeout(SCTP_TIMER_DATA);
    // The 125th idle tick still sends nothing; the next one does. At 50 ms a tick, 126 of them are
    // 6.3 seconds.
    EXPECT_EQ(s.out.size(), before);
    s.TimerOnTimeout(SCTP_TIMER_DATA);
    ASSERT_EQ(s.out.size(), before + 1);
    EXPECT_EQ(s.out.back().size(), 80u);
    EXPECT_TRUE(s.Last().Has(SCTP_CHUNK_HEARTBEAT));
    // its 64 bytes are one Heartbeat Info parameter, which a checking peer requires (before: bare
    // random bytes, which the browser refused as unparsable)
    const Bytes& info = s.Last().Find(SCTP_CHUNK_HEARTBEAT)->body;
    ASSERT_EQ(info.size(), 64u);
    EXPECT_EQ(read16(&info[0]), 1u);
    EXPECT_EQ(read16(&info[2]), 64u);
    EXPECT_EQ(s.dataStarts.back(), 50u);
    // 21 unanswered heartbeats stop sending until the peer is heard again
    for (int hb = 1; hb < 21; hb++)
        for (int i = 0; i < 126; i++) s.TimerOnTimeout(SCTP_TIMER_DATA);
    // The one from above and 20 more rounds of 126 ticks.
    EXPECT_EQ(s.SentOf(SCTP_CHUNK_HEARTBEAT, before).size(), 21u);
    EXPECT_FALSE(s.SendingAllowed());
    uint8_t byte = 1;
    size_t silent = s.out.size();
    s.SctpSendMessage(&byte, 1, 1);
    EXPECT_EQ(s.out.size(), silent);
    // Nothing went out after the last heartbeat, so it is still the last packet; its info begins
    // after 12 + 4 header bytes and is returned unchanged.
    Bytes hbInfo(s.out.back().begin() + 16, s.out.back().end());
    s.Feed(e.Send({Chunk(SCTP_CHUNK_HEARTBEAT_ACK, 0, hbInfo)}));
    EXPECT_TRUE(s.SendingAllowed());
    s.SctpSendMessage(&byte, 1, 1);
    // One more packet and not two: the message handed over during the silence is not sent later.
    EXPECT_EQ(s.out.size(), silent + 1);
}

TEST(SctpRtc, ReceiveLossSimulationDropsWholePackets) {
    Scripted s(0, 10);
    Established e(s);
    uint32_t t = e.peerTsn;
    for (uint32_t i = 0; i < 400; i++) s.Feed(e.Send({Data(t + i, 3, uint16_t(i), SCTP_PPID_BINARY, Bytes(1, 1))}));
    EXPECT_GT(s.RxDropped(), 10u);
    EXPECT_LT(s.RxDropped(), 80u);
    // Each packet ends in one of three places: delivered before the first drop, queued behind it,
    // or dropped. The missing TSNs are never sent again, so the queue does not drain.
    EXPECT_EQ(s.QueuedChunks() + s.messages.size() + s.RxDropped(), 400u);
}

// A dropped piece is never sent but counts as sent: the peer's gap report abandons its message.
TEST(SctpRtc, TransmitLossSimulation) {
    Scripted s(10, 0);
    Established e(s);
    size_t from = s.out.size();
    uint8_t byte = 1;
    for (uint32_t i = 0; i < 400; i++) s.SctpSendMessage(&byte, 1, i);
    size_t sent = s.SentOf(SCTP_CHUNK_DATA, from).size();
    EXPECT_EQ(sent + s.TxDropped(), 400u);
    EXPECT_GT(s.TxDropped(), 10u);
    EXPECT_LT(s.TxDropped(), 80u);
    EXPECT_EQ(s.SentChunks(), 400u);
    // the first drop comes after the 30 pieces the countdown lets through
    std::vector<Parsed> data = s.SentOf(SCTP_CHUNK_DATA, from);
    // The DCEP acknowledgement was the first of the 30 pieces, which leaves 29 of this test's own,
    // with TSNs from initialTsn + 1 on and no hole.
    for (size_t i = 0; i < 29; i++) EXPECT_EQ(read32(&data[i].chunks[0].body[0]), e.initialTsn + 1 + i);
}

TEST(SctpRtc, ShutdownAndAbortEndTheAssociation) {
    Scripted s;
    Established e(s);
    s.Feed(e.Send({Chunk(SCTP_CHUNK_SHUTDOWN, 0, Bytes{0, 0, 0, 0})}));
    EXPECT_TRUE(s.Last().Has(SCTP_CHUNK_SHUTDOWN_ACK));
    EXPECT_EQ(s.out.back().size(), 16u);
    EXPECT_FALSE(s.Established());
    // The first association has ended, so ABORT needs a new one.
    Scripted a;
    Established f(a);
    Bytes cause;
    // An error cause with code 12 and length 4, which is its header alone without further data.
    put16(cause, 12);
    put16(cause, 4);
    a.Feed(f.Send({Chunk(SCTP_CHUNK_ABORT, 0, cause)}));
    EXPECT_FALSE(a.Established());
    EXPECT_FALSE(a.SendingAllowed());
}

} // namespace

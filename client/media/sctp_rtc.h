#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

// A small SCTP association (RFC 4960) for the data channel of an application-sharing channel, with
// FORWARD TSN (RFC 3758) and the data channel open (RFC 8832). One data channel on one stream; a
// single path; one DATA chunk per sent packet; sent DATA is never repeated (a piece the peer misses
// is skipped with FORWARD TSN); delivery strictly in TSN order. The owner carries the packets (as
// DTLS application data) and runs two timers. Event-loop thread only.

class IInstanceLog;

// CRC32c (Castagnoli) of the bytes, as SCTP carries it in its common header.
uint32_t sctp_crc32c(const uint8_t* data, size_t length);

// Chunk types and payload protocol identifiers on the wire.
constexpr uint8_t SCTP_CHUNK_DATA = 0;
constexpr uint8_t SCTP_CHUNK_INIT = 1;
constexpr uint8_t SCTP_CHUNK_INIT_ACK = 2;
constexpr uint8_t SCTP_CHUNK_SACK = 3;
constexpr uint8_t SCTP_CHUNK_HEARTBEAT = 4;
constexpr uint8_t SCTP_CHUNK_HEARTBEAT_ACK = 5;
constexpr uint8_t SCTP_CHUNK_ABORT = 6;
constexpr uint8_t SCTP_CHUNK_SHUTDOWN = 7;
constexpr uint8_t SCTP_CHUNK_SHUTDOWN_ACK = 8;
constexpr uint8_t SCTP_CHUNK_ERROR = 9;
constexpr uint8_t SCTP_CHUNK_COOKIE_ECHO = 10;
constexpr uint8_t SCTP_CHUNK_COOKIE_ACK = 11;
constexpr uint8_t SCTP_CHUNK_SHUTDOWN_COMPLETE = 14;
constexpr uint8_t SCTP_CHUNK_FORWARD_TSN = 192;
constexpr uint32_t SCTP_PPID_DCEP = 50;
constexpr uint32_t SCTP_PPID_BINARY = 53;

// Largest user-data piece of one DATA chunk.
constexpr size_t SCTP_PIECE = 1075;
// The receive queue takes no DATA further ahead of the cumulative TSN, nor beyond this many bytes.
constexpr uint32_t SCTP_RX_TSN_WINDOW = 65535;
constexpr uint32_t SCTP_RX_MAX_BYTES = 4u << 20;
// Handshake attempts (INIT or COOKIE ECHO) before the association is given up.
constexpr uint32_t SCTP_HANDSHAKE_ATTEMPTS = 9;

// Arguments of SctpRtc::TimerOnTimeout.
constexpr int SCTP_TIMER_HANDSHAKE = 0;
constexpr int SCTP_TIMER_DATA = 1;

class USctpRtc {
public:
    // false: the data channel is open; true: the association could not be set up.
    virtual void SctpConnectResult(bool failed) = 0;

protected:
    ~USctpRtc() = default;
};

class SctpRtc {
public:
    // The drop percentages simulate loss of sent and received DATA (0: none).
    SctpRtc(USctpRtc* user, IInstanceLog* log, unsigned txDropPercent = 0, unsigned rxDropPercent = 0);
    virtual ~SctpRtc();
    SctpRtc(const SctpRtc&) = delete;
    SctpRtc& operator=(const SctpRtc&) = delete;

    // Once the DTLS association is up: server is the DTLS role (the passive SCTP side).
    void DoSctpHandshake(bool server, uint16_t destinationPort, uint16_t sourcePort);
    // One received packet (a DTLS application-data record).
    void SctpRecv(const uint8_t* packet, size_t length);
    // One binary message; value comes back through sctpMessageAcked once every piece is
    // acknowledged. Nothing is sent while the peer is not answering.
    void SctpSendMessage(const uint8_t* data, size_t length, uint32_t value);
    // SCTP_TIMER_HANDSHAKE or SCTP_TIMER_DATA expired.
    void TimerOnTimeout(int timer);

    // Inspection.
    bool Established() const { return established; }
    bool SendingAllowed() const { return sendingAllowed; }
    bool PeerForwardTsn() const { return peerForwardTsn; }
    uint32_t OwnTag() const { return ownTag; }
    uint32_t NextTsn() const { return nextTsn; }
    uint32_t HighestAcked() const { return highestAcked; }
    uint32_t CumulativeTsn() const { return cumTsnAck; }
    size_t QueuedChunks() const { return rxQueue.size(); }
    uint32_t QueuedBytes() const { return rxBytes; }
    size_t SentChunks() const { return sent.size(); }
    size_t SentMessages() const { return messages.size(); }
    uint16_t SendStream() const { return sendStream; }
    uint32_t TxDropped() const { return dropTx.dropped; }
    uint32_t RxDropped() const { return dropRx.dropped; }

protected:
    // What the owner implements. The packet is the association's: the owner copies what it keeps.
    virtual void sctpSendPacket(const uint8_t* packet, size_t length) = 0;
    virtual void sctpRecvMessage(const uint8_t* data, size_t length) = 0;
    virtual void sctpMessageAcked(uint32_t value) = 0;
    virtual void sctpDataTimerStart(unsigned ms) = 0;
    virtual void sctpDataTimerStop() = 0;
    virtual void sctpHandshakeTimerStart(unsigned ms) = 0;
    virtual void sctpHandshakeTimerStop() = 0;

private:
    struct RxChunk {
        std::vector<uint8_t> data;
        bool deliverable = false;
        uint32_t duplicates = 0;
        bool begin = false;
        bool end = false;
        uint32_t ppid = 0;
        uint16_t stream = 0;
    };
    // Serial-number order (RFC 1982); the queue never spans 2^31 TSNs.
    struct TsnLess {
        bool operator()(uint32_t a, uint32_t b) const { return static_cast<int32_t>(a - b) < 0; }
    };
    struct SentChunk {
        uint32_t tsn;
        size_t length;
    };
    struct SentMessage {
        uint32_t value;
        uint16_t ssn;
        uint32_t firstTsn;
        uint32_t lastTsn;
        uint32_t chunks;
        std::vector<uint32_t> acked;
        uint32_t bytes;
    };
    struct LossSim {
        unsigned percent = 0;
        int32_t countdown = 0;
        uint32_t burst = 0;
        uint32_t dropped = 0;
    };

    void send(std::vector<uint8_t>& packet);
    std::vector<uint8_t> header(uint32_t tag) const;
    static void appendChunk(std::vector<uint8_t>& packet, uint8_t type, uint8_t flags, const uint8_t* body,
                            size_t length);
    void generateInit();
    void sendStoredInit();
    void generateInitAck();
    void generateCookieEcho();
    void sendSmall(uint8_t type, const char* name);
    void generateHeartbeat();
    void generateDcepOpen();
    void generateDcepAck();
    void sendData(const uint8_t* data, size_t length, uint16_t ssn, uint32_t ppid, bool begin, bool end, bool lossSim);
    void processInit(const uint8_t* chunk, size_t length);
    void processInitAck(const uint8_t* chunk, size_t length);
    bool processCookieEcho(const uint8_t* chunk, size_t length);
    void processSack(const uint8_t* chunk, size_t length);
    void processForwardTsn(const uint8_t* chunk, size_t length);
    // False when loss simulation dropped the chunk (the packet's rest is ignored).
    bool processData(const uint8_t* chunk, size_t length);
    void processDcep(const uint8_t* data, size_t length, uint16_t stream);
    void processAbortOrError(const uint8_t* chunk, size_t length, bool abort);
    void generateSackWithGaps();
    void deliver();
    void acknowledge(uint32_t tsn);
    void abandon(uint32_t tsn);
    void clearSctpData();
    void handshakeFailed();
    bool lossDrop(LossSim& sim);

    USctpRtc* user;
    IInstanceLog* log;
    uint16_t srcPort = 5000;
    uint16_t dstPort = 5000;
    uint32_t ownTag;
    uint32_t nextTsn;
    uint32_t peerTag = 0;
    uint32_t peerRwnd = 0;
    uint32_t peerOutStreams = 0;
    uint32_t peerInStreams = 0;
    uint32_t peerInitialTsn = 0;
    uint16_t sendStream = 0;
    uint16_t sendSsn = 0;

    uint32_t cumTsnAck = 0;
    uint32_t lastRemovedTsn = 0;
    uint32_t rxBytes = 0;
    std::map<uint32_t, RxChunk, TsnLess> rxQueue;
    uint32_t lastForwardLogged = 0;

    uint32_t highestAcked = 0;
    uint32_t peerRwndEstimate = 0;
    uint32_t outstanding = 0;
    std::deque<SentChunk> sent;
    std::deque<SentMessage> messages;
    uint16_t ssnByTsn[4096] = {};

    bool established = false;
    bool sendingAllowed = false;
    bool initAckReceived = false;
    bool cookieAckReceived = false;
    bool initAckSent = false;
    bool peerForwardTsn = false;
    bool waitingForInit = false;

    uint32_t retransmissions = 0;
    std::vector<uint8_t> storedInit;
    std::vector<uint8_t> txCookie;
    std::vector<uint8_t> rxCookie;

    uint32_t idleTicks = 0;
    uint32_t unansweredHeartbeats = 0;
    uint32_t ticks = 0;
    LossSim dropTx;
    LossSim dropRx;
};

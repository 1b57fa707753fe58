#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/core/ipaddr.h"
#include "client/media/ice_stun.h"

class IInstanceLog;

// The TURN client of one component of a media channel (RFC 5766 with long-term credentials): it
// allocates a relayed address on a server, keeps the allocation and its channel bindings alive,
// wraps what goes to peers as ChannelData and releases the allocation. It owns no socket and no
// timer: messages leave through its user, and the user feeds back every received response and
// every expiry of the one timer. Event-loop thread only.

constexpr uint16_t TURN_ALLOCATE_REQUEST = 0x0003;
constexpr uint16_t TURN_REFRESH_REQUEST = 0x0004;
constexpr uint16_t TURN_CHANNEL_BIND_REQUEST = 0x0009;
constexpr uint16_t TURN_ALLOCATE_SUCCESS = 0x0103;
constexpr uint16_t TURN_ALLOCATE_ERROR = 0x0113;
constexpr uint16_t TURN_REFRESH_SUCCESS = 0x0104;
constexpr uint16_t TURN_REFRESH_ERROR = 0x0114;
constexpr uint16_t TURN_CHANNEL_BIND_SUCCESS = 0x0109;
constexpr uint16_t TURN_CHANNEL_BIND_ERROR = 0x0119;

constexpr uint16_t TURN_ATTR_CHANNEL_NUMBER = 0x000C;
constexpr uint16_t TURN_ATTR_LIFETIME = 0x000D;
constexpr uint16_t TURN_ATTR_XOR_PEER_ADDRESS = 0x0012;
constexpr uint16_t TURN_ATTR_REALM = 0x0014;
constexpr uint16_t TURN_ATTR_NONCE = 0x0015;
constexpr uint16_t TURN_ATTR_XOR_RELAYED_ADDRESS = 0x0016;
constexpr uint16_t TURN_ATTR_EVEN_PORT = 0x0018;
constexpr uint16_t TURN_ATTR_REQUESTED_TRANSPORT = 0x0019;
constexpr uint16_t TURN_ATTR_DONT_FRAGMENT = 0x001A;
constexpr uint16_t TURN_ATTR_RESERVATION_TOKEN = 0x0022;
constexpr uint16_t TURN_ATTR_ALTERNATE_SERVER = 0x8023;

// Allocation flags: bits 24-31 the transport protocol; EVEN-PORT carries the low byte.
constexpr uint32_t TURN_FLAG_EVEN_PORT = 0x100;
constexpr uint32_t TURN_FLAG_LIFETIME = 0x200;
constexpr uint32_t TURN_FLAG_DONT_FRAGMENT = 0x400;
constexpr uint32_t TURN_FLAG_RESERVATION_TOKEN = 0x800;
constexpr uint32_t TURN_FLAG_STUN_SLOW = 0x80000;
constexpr uint32_t TURN_FLAGS_RTP = 0x11000180;  // UDP, an even port with the next one reserved
constexpr uint32_t TURN_FLAGS_RTCP = 0x11000800; // UDP, the port the RTP allocation reserved

constexpr uint16_t TURN_FIRST_CHANNEL = 0x4000;
constexpr uint16_t TURN_LAST_CHANNEL = 0x7FFF;
constexpr uint32_t TURN_CHANNEL_HOLD_MS = 601000; // a channel number stays with its peer this long
constexpr size_t TURN_TOKEN_SIZE = 8;

// Error codes as class * 256 + number.
constexpr unsigned TURN_TRY_ALTERNATE = 0x300;
constexpr unsigned TURN_UNAUTHORIZED = 0x401;
constexpr unsigned TURN_STALE_NONCE = 0x438;

enum TurnState : uint32_t {
    TURN_IDLE = 0,
    TURN_ALLOCATING = 1,
    TURN_ALLOCATING_RETRY = 2,
    TURN_ALLOCATING_AUTH = 3,
    TURN_ALLOCATED = 4,
    TURN_READY = 8,
    TURN_REFRESHING = 9,
    TURN_BINDING = 10,
    TURN_REFRESH_PENDING = 11,
    TURN_RELEASING = 12,
    TURN_TCP_CONNECTING = 13,
};

// turnFailed codes below the server's error codes.
constexpr unsigned TURN_FAILED_NO_CONNECT = 0;
constexpr unsigned TURN_FAILED_ALLOCATION = 1;
constexpr unsigned TURN_FAILED_ALLOCATE_RELEASE = 2;
constexpr unsigned TURN_FAILED_REFRESH_RELEASE = 3;
constexpr unsigned TURN_FAILED_SHUTDOWN = 4;

// The owner of a client. context is the value the client was made with.
class TurnUser {
public:
    virtual void TurnSend(void* context, const uint8_t* message, size_t length) = 0;
    // (Re)starts the client's one-shot timer; its expiry calls Turn::TimerOnTimeout.
    virtual void TurnTimerStart(void* context, unsigned ms) = 0;
    virtual void TurnTimerStop(void* context) = 0;
    // The relayed and mapped addresses are set.
    virtual void TurnAllocated(void* context) = 0;
    // The client is idle again.
    virtual void TurnReleased(void* context) = 0;
    // The allocation is lost or could not be made.
    virtual void turnFailed(void* context, unsigned code, const char* text) = 0;

    std::string username, password;

protected:
    ~TurnUser() = default;
};

// The long-term credentials a request carries.
struct TurnCredentials {
    std::string username, realm, nonce, password;
};

// What a readable response gives.
struct TurnResponse {
    bool error = false;
    unsigned code = 0; // class * 256 + number; 0 without ERROR-CODE
    bool hasRealm = false, hasNonce = false, hasLifetime = false, hasToken = false;
    std::string realm, nonce;
    uint32_t lifetime = 0;
    IPaddr relayed, mapped, alternate;
    uint16_t relayedPort = 0, mappedPort = 0, alternatePort = 0;
    uint8_t token[TURN_TOKEN_SIZE] = {};
    uint16_t channel = 0; // ChannelBind: the last two bytes of the transaction id
};

class Turn {
public:
    // Milliseconds of a monotonic program clock (wrapping).
    using Clock = std::function<uint32_t()>;

    Turn(const IInstanceLog* log, TurnUser* user, void* context);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    void startAllocation(uint32_t flags);
    // The owner's TCP path to the server is open (or being opened through a proxy).
    void turnTcpConnecting();
    void turnTcpShutdown();
    void releaseAllocation();
    // A channel to the peer; false when the state allows none or no channel number is left.
    bool bind(const IPaddr& address, uint16_t port);
    void resetPeers();
    // A packet to a peer through the relay.
    void stunSend(const uint8_t* data, size_t length, const IPaddr& address, uint16_t port);
    bool isAllocating() const;
    bool isTurnResponse(const uint8_t* message, size_t length) const;
    // True when the message was a TURN response and is consumed.
    bool iceTurnRecv(const void* socket, const IPaddr& source, uint16_t sourcePort, uint16_t localPort,
                     const IPaddr& localAddress, const uint8_t* message, size_t length);
    void TimerOnTimeout();

    // The length of the first complete frame of a TCP stream from the server (ChannelData padded
    // to 4, or a STUN message); 0 while incomplete.
    static size_t frameLength(const uint8_t* bytes, size_t length);

    // Messages.
    static StunMessage writeAllocate(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], uint32_t flags,
                                     const uint8_t token[TURN_TOKEN_SIZE], const TurnCredentials* credentials);
    static StunMessage writeRefresh(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], bool withLifetime,
                                    uint32_t lifetime, const TurnCredentials* credentials);
    static StunMessage writeChannelBind(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], uint16_t channel,
                                        const IPaddr& peer, uint16_t port, const TurnCredentials* credentials);
    // USERNAME, REALM, NONCE and MESSAGE-INTEGRITY; the header's length is kept right.
    static void appendCredentials(StunMessage& message, const TurnCredentials& credentials);
    // MD5 of "username:realm:password".
    static void longTermKey(const std::string& username, const std::string& realm, const std::string& password,
                            uint8_t out[16]);
    // A response to the request type under the transaction id (for ChannelBind its first 14 bytes);
    // an integrity attribute must verify with the long-term key of username, the realm (the one in
    // the message when it comes first) and password. False when unreadable.
    static bool readAllocateResponse(const uint8_t* message, size_t length,
                                     const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const std::string& username,
                                     const std::string& realm, const std::string& password, TurnResponse* out);
    static bool readRefreshResponse(const uint8_t* message, size_t length,
                                    const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const std::string& username,
                                    const std::string& realm, const std::string& password, TurnResponse* out);
    static bool readChannelBindResponse(const uint8_t* message, size_t length,
                                        const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE],
                                        const std::string& username, const std::string& realm,
                                        const std::string& password, TurnResponse* out);
    static const char* messageName(uint16_t type);
    static const char* errorName(unsigned code);

    // For the owner.
    TurnState state() const { return state_; }
    bool tcp() const { return tcp_; }
    const IPaddr& relayedAddress() const { return relayed_; }
    uint16_t relayedPort() const { return relayedPort_; }
    const IPaddr& mappedAddress() const { return mapped_; }
    uint16_t mappedPort() const { return mappedPort_; }
    const uint8_t* reservationToken() const { return token_; }
    void setReservationToken(const uint8_t token[TURN_TOKEN_SIZE]);
    const IPaddr& localAddress() const { return localAddress_; }
    uint16_t localPort() const { return localPort_; }
    const IPaddr& alternateAddress() const { return alternate_; }
    uint16_t alternatePort() const { return alternatePort_; }
    size_t peerCount() const { return peers_.size(); }
    // The channel of the peer, 0 without an entry.
    uint16_t channelOf(const IPaddr& address, uint16_t port) const;
    // Whether the peer's channel is bound on the server.
    bool isBound(const IPaddr& address, uint16_t port) const;
    // The peer of a channel number, false for none.
    bool peerOf(uint16_t channel, IPaddr* address, uint16_t* port) const;
    // The program clock; tests set their own.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Written by the owner: where its messages go (the RTP client's may go to both).
    IPaddr server, server2;
    uint16_t serverPort = 0, server2Port = 0;

private:
    enum PeerState : uint8_t { PEER_PENDING = 0, PEER_BOUND = 1, PEER_FAILED = 2, PEER_FREE = 3 };
    struct Peer {
        IPaddr address;
        uint32_t expiry = 0; // ms of the clock, compared by signed difference
        uint16_t port = 0;
        uint8_t state = PEER_FREE;
    };

    uint16_t channelBind(const IPaddr& address, uint16_t port);
    void sendChannelBind(size_t index, int copies);
    void sendRequest(const StunMessage& message, int copies);
    void sendChannelData(uint16_t channel, const uint8_t* data, size_t length);
    // The held packet goes out once allocated and its peer's channel is bound (or refused, when it goes out
    // on its channel all the same).
    void sendHeldOnceSettled();
    void dropHeld();
    // No ChannelBind outstanding any more: the state moves on.
    void bindingSettled();
    int copies() const { return tcp_ ? 1 : 2; }
    TurnCredentials credentials() const;
    StunMessage allocate(bool authenticated) const;
    StunMessage refresh(bool release) const;
    void newTransactionId();
    void reset();
    void timerStart(unsigned ms);
    bool slow() const { return (flags_ & TURN_FLAG_STUN_SLOW) != 0; }
    unsigned allocateRetries() const { return slow() ? 19 : 4; }
    unsigned releaseRetries() const { return slow() ? 25 : 10; }
    // A resend forced by a server's answer (300, 438) counts as a retry; false past the limit.
    bool answerResendAllowed();
    bool anyPending() const;
    void onAllocateResponse(const IPaddr& localAddress, uint16_t localPort, const uint8_t* message, size_t length);
    void onRefreshResponse(const uint8_t* message, size_t length);
    void onChannelBindResponse(const uint8_t* message, size_t length);
    void fail(unsigned code, const char* text);
    uint32_t now() const { return clock_(); }

    const IInstanceLog* log_;
    TurnUser* user_;
    void* context_;
    Clock clock_;
    uint16_t firstChannel_ = TURN_FIRST_CHANNEL;
    TurnState state_ = TURN_IDLE;
    uint32_t flags_ = 0;
    uint32_t retries_ = 0;
    bool tcp_ = false;
    uint8_t transactionId_[STUN_TRANSACTION_ID_SIZE] = {};
    std::string realm_, nonce_;
    uint8_t token_[TURN_TOKEN_SIZE] = {};
    IPaddr localAddress_;
    uint16_t localPort_ = 0;
    IPaddr alternate_;
    uint16_t alternatePort_ = 0;
    IPaddr relayed_, mapped_;
    uint16_t relayedPort_ = 0, mappedPort_ = 0;
    bool held_ = false;
    std::vector<uint8_t> heldData_;
    IPaddr heldAddress_;
    uint16_t heldPort_ = 0;
    std::vector<Peer> peers_;
    size_t lastBound_ = 0;
};

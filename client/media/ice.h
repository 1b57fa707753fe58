#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/core/ipaddr.h"
#include "client/media/ice_check.h"
#include "client/media/ice_description.h"
#include "client/media/ice_stun.h"

class IInstanceLog;

enum IceState : uint8_t {
    ICE_STATE_IDLE = 0,
    ICE_STATE_GATHERING = 1,
    ICE_STATE_GATHERED = 2,
    ICE_STATE_CHECKING = 3,
    ICE_STATE_CONCLUDED = 4,
};

// Why a connect is aborted.
enum IceAbortReason : int {
    ICE_ABORT_PATH_FOUND = 0, // another channel of the session found the working path
    ICE_ABORT_CALL_ENDED = 1,
    ICE_ABORT_RESET = 2, // before a new connect
};

// "HOST", "SRFLX", "PRFLX", "RELAY"; "" for the TCP types.
const char* iceCandidateTypeName(uint8_t type);

// The ICE agent of one media channel: gathers the local candidates (host, server-reflexive through
// up to four STUN servers in two groups, the relayed one its owner's TURN client finds), runs the
// connectivity checks and answers the peer's, and reports the selected pair. The owner supplies
// sockets, the timer and sending through the pure virtual operations. Event-loop thread only.
class Ice : public IceCheckOwner {
public:
    static constexpr unsigned STUN_SLOTS = 4;

    Ice(IInstanceLog* log, int interfaceIndex, int interfaceCount);
    ~Ice() override;
    Ice(const Ice&) = delete;
    Ice& operator=(const Ice&) = delete;

    // Owner operations. Sockets are only compared and handed back.
    virtual IceSocket iceRtpSocket() = 0;
    virtual IceSocket iceRtcpSocket() = 0;
    virtual IceSocket iceTcpSocket() = 0;
    virtual IceSocket iceRtpSocket6() = 0;
    virtual IceSocket iceRtcpSocket6() = 0;
    virtual IceSocket iceTcpSocket6() = 0;
    virtual IceSocket iceTurnRtpSocket() = 0;
    virtual IceSocket iceTurnRtcpSocket() = 0;
    // One-shot; a new start replaces a running one; expiry calls iceTimerOnTimeout.
    virtual void iceTimerStart(unsigned ms) = 0;
    virtual void iceTimerStop() = 0;
    // Gathering ended; null when nothing was gathered. The owner fills usr and pwd.
    virtual void iceInitialized(IceDescription* local) = 0;
    // For a host candidate the base fields carry it and address and ports are zero. False keeps a
    // server-reflexive or relayed candidate out of the local description.
    virtual bool iceCandidateFound(uint8_t type, const IPaddr& base, uint16_t baseRtp, uint16_t baseRtcp,
                                   const IPaddr& address, uint16_t rtpPort, uint16_t rtcpPort, uint32_t rtpPriority,
                                   uint32_t rtcpPriority) = 0;
    // The conclusion: all addresses zero is failure.
    virtual void IceConnected(const IPaddr& local, uint16_t localRtp, uint16_t localRtcp, uint16_t remoteRtp,
                              const IPaddr& remote, uint16_t remoteRtcp, bool turn, const uint8_t* fingerprint,
                              size_t fingerprintLength, bool controlling) = 0;
    // iceSendto and iceMayNominate come from IceCheckOwner.

    // Settings of the owner, before iceInitialize.
    void iceSetLocal(const IPaddr& address, const std::string& text, uint16_t rtpPort, uint16_t rtcpPort);
    // Port 0 leaves the slot (0 to 3) unused.
    void iceSetStunServer(unsigned slot, const IPaddr& address, const std::string& text, uint16_t port);
    void iceSetFlags(bool stunSlow, bool turnOnly, bool noHost);
    void iceSetRtcpMux(bool on) { rtcpMux = on; }

    void iceInitialize(uint8_t rtcpComponent, const uint8_t* fingerprint, size_t fingerprintLength);
    void iceHostAddr(const IPaddr& address, uint8_t type);
    // A zero base: no relayed candidate.
    void iceRelayGatheringFinished(const IPaddr& base, uint16_t baseRtp, uint16_t baseRtcp, uint16_t relayRtp,
                                   const IPaddr& relay, uint16_t relayRtcp);
    void iceAbortStun();
    void Connect(const IceDescription& remote, bool controlling, bool microsoft);
    // True when the packet was STUN and consumed; false when it is no STUN message.
    bool iceStunRecv(IceSocket socket, const IPaddr& remoteAddr, uint16_t remotePort, uint16_t localPort,
                     const IPaddr& localAddr, const uint8_t* message, size_t length, uint16_t turnChannel);
    void iceAbortConnect(int reason);
    void iceTimerOnTimeout();
    void iceRewriteCredentials(const char* usr, const char* pwd);
    void iceLogCandidates() const;

    IceState iceState() const { return state; }
    const IceDescription& iceLocal() const { return local; }
    const IceDescription& iceRemote() const { return remote; }
    bool iceControlling() const { return controlling; }
    bool iceMicrosoft() const { return microsoft; }

private:
    struct StunSlot {
        IPaddr address;
        std::string text;
        uint16_t port = 0;
        struct Component {
            uint8_t transactionId[STUN_TRANSACTION_ID_SIZE] = {};
            StunMessage request; // kept for retries and keepalive
            uint16_t mapped = 0;
        } rtp, rtcp;
        IPaddr mapped;
    };

    IceSockets sockets();
    uint32_t priority(uint32_t typePreference, uint32_t basePreference, bool rtcp) const;
    void addCandidate(uint8_t type, const IPaddr& address, uint16_t rtpPort, uint16_t rtcpPort, const IPaddr& related,
                      uint16_t relatedRtp, uint16_t relatedRtcp, uint32_t rtpPriority, uint32_t rtcpPriority);
    void serverResponse(IceSocket socket, const uint8_t* message, size_t length);
    bool slotComplete(const StunSlot& slot) const;
    bool groupOpen(unsigned first) const;
    void finishSrflx(bool withResults);
    void gatheringComplete();
    void armKeepalive();
    void sendServerRequests();
    void checkingRecv(IceSocket socket, bool rtcp, bool tcp, bool turn, const IPaddr& remoteAddr, uint16_t remotePort,
                      uint16_t localPort, const IPaddr& localAddr, const uint8_t* message, size_t length);
    void requestRecv(IceSocket socket, bool rtcp, bool tcp, bool turn, const IPaddr& remoteAddr, uint16_t remotePort,
                     uint16_t localPort, const IPaddr& localAddr, const uint8_t* message, size_t length);
    void idleRequestRecv(IceSocket socket, bool rtcp, bool turn, const IPaddr& remoteAddr, uint16_t remotePort,
                         uint16_t localPort, const IPaddr& localAddr, const uint8_t* message, size_t length);
    void answer(IceSocket socket, const StunMessage& message, const IPaddr& to, uint16_t port, bool turn);
    StunMessage success(const IceStunRequest& request, const IPaddr& to, uint16_t port) const;
    void iceConclude(bool turn);
    void iceSwitchRole();
    void iceSwitchToStunDraft2();
    void logChecks() const;

    IInstanceLog* log;
    int interfaceIndex, interfaceCount;
    IPaddr localAddr;
    std::string localText;
    uint16_t localRtp = 0, localRtcp = 0;
    StunSlot slots[STUN_SLOTS];
    unsigned stunRetries = 0;
    bool stunSlow = false, turnOnly = false, noHost = false, rtcpMux = false;
    uint8_t rtcpComponent = 1;
    bool hostDone = false, srflxDone = false, relayDone = false;
    uint32_t preferenceCounter = 0;
    IceState state = ICE_STATE_IDLE;
    IceDescription local, remote;

    // the checks of the current connect
    bool controlling = false, roleSwitched = false, microsoft = false;
    uint64_t tieBreaker = 0;
    IceCheckList checks{this};
    struct Selected {
        IPaddr local, remote;
        uint16_t localRtp = 0, localRtcp = 0, remoteRtp = 0, remoteRtcp = 0;
    } selected;
};

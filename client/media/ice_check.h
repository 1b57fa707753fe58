#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/core/btree.h"
#include "client/core/ipaddr.h"
#include "client/core/istd_list.h"
#include "client/media/ice_description.h"
#include "client/media/ice_stun.h"

// The connectivity checks of an ICE agent apart from its sockets: the candidate pairs in their
// lookup trees, the paced sending of their requests, the answers' effect on their states,
// nomination on both sides and the choice of the selected pair.

// A socket of the channel, as its owner hands it out; opaque here.
using IceSocket = const void*;

struct IceSockets {
    IceSocket rtp = nullptr, rtcp = nullptr, tcp = nullptr;
    IceSocket rtp6 = nullptr, rtcp6 = nullptr, tcp6 = nullptr;
    IceSocket turnRtp = nullptr, turnRtcp = nullptr;
};

enum IceCheckState : uint32_t {
    ICE_CHECK_FROZEN = 0,
    ICE_CHECK_WAITING = 1,
    ICE_CHECK_IN_PROGRESS = 2,
    ICE_CHECK_SUCCEEDED = 3,
    ICE_CHECK_FAILED = 4,
    ICE_CHECK_NOMINATED = 5,
    ICE_CHECK_VALID = 6,
    ICE_CHECK_NOMINATING = 7,
};
const char* iceCheckStateName(uint32_t state);

// RFC 5245 pair priority from the controlling side's candidate priority and the controlled side's.
uint64_t icePairPriority(uint32_t controlling, uint32_t controlled);

// A connection: local address and port to remote address and port.
struct IceConnectionKey {
    IPaddr local;
    uint16_t localPort = 0;
    IPaddr remote;
    uint16_t remotePort = 0;
};

class IceCheck;

// The check's nodes in the four trees of its list.
class IceCheckBtreeConnectionRtp : public btree {
public:
    int compare(const void* key) const override;
    int compare(const btree* node) const override;
};
class IceCheckBtreeConnectionRtcp : public btree {
public:
    int compare(const void* key) const override;
    int compare(const btree* node) const override;
};
// A port of 9 (the discard port TCP active candidates announce) on either side matches any port.
class IceCheckBtreeConnectionRtpTcp : public btree {
public:
    int compare(const void* key) const override;
    int compare(const btree* node) const override;
};
class IceCheckBtreePriority : public btree {
public:
    int compare(const btree* node) const override;
};

// One candidate pair; a pending peer-reflexive one waits in a list until both its ports are known.
class IceCheck : public istd::listElement<IceCheck>,
                 public IceCheckBtreeConnectionRtp,
                 public IceCheckBtreeConnectionRtcp,
                 public IceCheckBtreeConnectionRtpTcp,
                 public IceCheckBtreePriority {
public:
    struct Component {
        uint16_t localPort = 0; // RTCP: 0 when the check has no RTCP socket
        uint16_t remotePort = 0;
        uint64_t pairPriority = 0;
        uint32_t localPriority = 0;
        uint32_t state = ICE_CHECK_FROZEN;
        uint8_t nominated = 0;
        uint8_t retries = 0;
        uint8_t transactionId[STUN_TRANSACTION_ID_SIZE] = {};
        StunMessage request; // built once per transaction, sent again from here
        IceSocket socket = nullptr;
    };

    IceCheck();

    IPaddr local;
    IPaddr remote;
    Component rtp, rtcp;
    uint32_t sequence; // creation order, counting down: the first created sorts highest among equals
    uint8_t turn = 0;  // sent through the TURN relay
    bool tcp = false;

    IceConnectionKey key(bool rtcpComponent) const;
};

// Local priorities of peer-reflexive candidates learned from a request (RTP; RTCP is one less).
constexpr uint32_t ICE_PRFLX_PRIORITY_V4 = 0x6EEA60FF;
constexpr uint32_t ICE_PRFLX_PRIORITY_V6 = 0x6E2710FF;
constexpr unsigned ICE_MAX_PRFLX_CHECKS = 4; // created per connect

// What a role conflict in a request asks of an agent that is checking. USE-CANDIDATE counts as a
// controlling peer; a request with no role attribute as a controlled one with tie-breaker 0.
enum class IceRoleConflict {
    None,     // the roles differ
    Indicate, // answer 487 with integrity, keep the role, nothing else
    Switch,   // take the other role (once per connect), then handle the request
};
IceRoleConflict iceRoleConflict(bool controlling, uint64_t tieBreaker, const IceStunRequest& request);

// What the checks need of the agent that owns them.
class IceCheckOwner {
public:
    virtual ~IceCheckOwner() = default;
    virtual void iceSendto(IceSocket socket, const uint8_t* message, size_t length, const IPaddr& address,
                           uint16_t port, bool turn) = 0;
    // Asked before this agent, as controlling side, nominates.
    virtual bool iceMayNominate() = 0;
};

// The checks of one connect, owned by their trees.
class IceCheckList {
public:
    // Role, tie-breaker, STUN mode and credentials of the current connect.
    struct Context {
        bool controlling = false;
        uint64_t tieBreaker = 0;
        bool microsoft = false;
        bool stunSlow = false;
        uint8_t rtcpComponent = 1; // the channel has a separate RTCP component
        const char* localUsr = "";
        const char* remoteUsr = "";
        const char* remotePwd = "";
    };

    explicit IceCheckList(IceCheckOwner* owner) : owner(owner) {}
    ~IceCheckList() { clear(); }
    IceCheckList(const IceCheckList&) = delete;
    IceCheckList& operator=(const IceCheckList&) = delete;

    Context context;

    // Pairs the local host and relayed candidates with every remote one they can reach; rtcpMux is
    // the channel's own choice. Restarts the pacing.
    void form(const IceDescription& local, const IceDescription& remote, bool rtcpMux, const IceSockets& sockets);
    // Adds a check unless one with its connection and a pair priority at least as high exists, or
    // its RTCP connection is taken; the check kept, or null.
    IceCheck* add(std::unique_ptr<IceCheck> check);
    IceCheck* find(bool rtcp, bool tcp, const IceConnectionKey& key) const;
    void remove(IceCheck* check);
    void clear();
    size_t size() const;
    // In pacing order: the highest pair priority first.
    IceCheck* highest() const;
    IceCheck* lower(const IceCheck* check) const;

    // One timer expiry of the pacing: sends at most one message. The delay of the next expiry, or
    // conclude when nothing is left to send (a controlled side waits for late nominations first).
    struct Step {
        bool conclude;
        unsigned ms;
    };
    Step nextCheck();
    void restartPacing();

    // A verified success response to the check's component; true when the agent concludes.
    bool responseReceived(IceCheck* check, bool rtcp);
    // Controlled side: a request with USE-CANDIDATE on the check. answer: accepted (a success
    // response is due); conclude: the agent concludes.
    struct Nomination {
        bool answer;
        bool conclude;
    };
    Nomination nominationReceived(IceCheck* check, bool rtcp);
    // Controlling side, a request on the check: its pending nomination goes out again at once.
    // 2 when the RTCP one was sent, 1 the RTP one, 0 none.
    int resendNomination(IceCheck* check);
    // The pair to report: the first nominated one (controlling), the one the peer nominated
    // (controlled), or null.
    IceCheck* selected() const;

    // A valid request that matched no check: where it came from and what it carried.
    struct Arrival {
        IPaddr local;
        uint16_t localPort = 0;
        IPaddr remote;
        uint16_t remotePort = 0;
        bool rtcp = false; // came on the RTCP socket
        bool tcp = false;  // came on the TCP socket
        bool turn = false; // came through the TURN relay
        uint32_t priority = 0;
        bool useCandidate = false;
    };
    // Learns the peer-reflexive pair: a pending one of the same addresses takes the component's
    // ports, else a new one is made (at most four per connect). Once it knows its RTP port and,
    // unless RTCP is multiplexed, its RTCP port, it joins the checks and its RTP request goes out.
    // The check that joined, or null (still pending, refused, or over the limit).
    IceCheck* peerReflexive(const Arrival& arrival, bool rtcpMux, const IceSockets& sockets);
    size_t pendingCount() const;

private:
    bool act(IceCheck* check);
    void newRequest(IceCheck* check, bool rtcp, bool useCandidate);
    void send(IceCheck* check, bool rtcp);
    bool controlledDone(const IceCheck* check) const;

    IceCheckOwner* owner;
    btree* rtpTree = nullptr;
    btree* rtcpTree = nullptr;
    btree* tcpTree = nullptr;
    btree* priorityTree = nullptr;
    IceCheck* cursor = nullptr;
    unsigned pass = 0;
    bool waited = false;
    bool nominated = false;            // this agent has started a nomination
    IceCheck* peerNominated = nullptr; // controlled: the check the peer nominated
    istd::list<IceCheck> pending;      // owned here until they join the trees
    unsigned prflxCreated = 0;
};

/*
 * Pairs local with remote ICE candidates, paces the connectivity checks and moves each pair
 * through its states until one is nominated. A pair is one IceCheck with an RTP and an RTCP half;
 * the same object sits in a priority tree, which sets the sending order, and in trees keyed by
 * addresses and ports, which find it again. The context must be filled before form builds the
 * trees, since role and credentials enter priorities and requests. Then nextCheck sends and
 * returns the delay to its next call, while responseReceived and nominationReceived change the
 * states it acts on. Peer-reflexive pairs wait in a pending list first.
 */
#include "client/media/ice_check.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr unsigned MAX_RETRIES = 99; // the 100th retransmission fails the check
// Gap between two sends within one pass over the list.
constexpr unsigned TICK_MS = 20;
// How long the controlled side waits, once, when a pass had nothing to send; the slow value
// applies when context.stunSlow is set.
constexpr unsigned WAIT_MS = 2000;
constexpr unsigned WAIT_SLOW_MS = 3500;

// Counts down, so of two checks with equal priorities the one created earlier has the larger
// sequence and is tried first.
std::atomic<uint32_t> nextSequence{0xFFFFFFFF};

// Compares instead of subtracting, because a 64-bit unsigned difference would wrap and lose its
// sign when cut to int.
template <class T>
int order(const T& a, const T& b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// Orders by local address, local port, remote address, remote port. With anyPort9 a port of 9 on
// either side equals any port, so 9 against 50000 gives 0 and the comparison moves on to the next
// field.
int compareKeys(const IceConnectionKey& a, const IceConnectionKey& b, bool anyPort9) {
    auto ports = [&](uint16_t x, uint16_t y) { return anyPort9 && (x == 9 || y == 9) ? 0 : order(x, y); };
    if (int c = std::memcmp(a.local.b, b.local.b, sizeof(a.local.b))) return c;
    if (int c = ports(a.localPort, b.localPort)) return c;
    if (int c = std::memcmp(a.remote.b, b.remote.b, sizeof(a.remote.b))) return c;
    return ports(a.remotePort, b.remotePort);
}

// IceCheck has several btree bases at different offsets, so a node must first be cast to the base
// its tree links and then to IceCheck. The unnamed second parameter just picks the overload;
// callers pass this.
const IceCheck* of(const btree* node, const IceCheckBtreeConnectionRtp*) {
    return static_cast<const IceCheck*>(static_cast<const IceCheckBtreeConnectionRtp*>(node));
}
const IceCheck* of(const btree* node, const IceCheckBtreeConnectionRtcp*) {
    return static_cast<const IceCheck*>(static_cast<const IceCheckBtreeConnectionRtcp*>(node));
}
const IceCheck* of(const btree* node, const IceCheckBtreeConnectionRtpTcp*) {
    return static_cast<const IceCheck*>(static_cast<const IceCheckBtreeConnectionRtpTcp*>(node));
}
IceCheck* fromPriority(btree* node) {
    return node ? static_cast<IceCheck*>(static_cast<IceCheckBtreePriority*>(node)) : nullptr;
}

// Local candidate types that are paired: host and relayed, UDP and TCP.
bool paired(uint8_t type) {
    // Reflexive types are left out: they are the host socket as seen from outside, so a pair made
    // from one would repeat the checks of the host pair.
    switch (type) {
    case ICE_HOST:
    case ICE_RELAY:
    case ICE_HOST_TCP_PASSIVE:
    case ICE_HOST_TCP_ACTIVE:
    case ICE_HOST_TCP_SO:
    case ICE_RELAY_TCP_PASSIVE:
    case ICE_RELAY_TCP_ACTIVE:
    case ICE_RELAY_TCP_SO:
        return true;
    default:
        return false;
    }
}
bool tcpActive(uint8_t t) {
    return t == ICE_HOST_TCP_ACTIVE || t == ICE_SRFLX_TCP_ACTIVE || t == ICE_RELAY_TCP_ACTIVE;
}
bool tcpPassive(uint8_t t) {
    return t == ICE_HOST_TCP_PASSIVE || t == ICE_SRFLX_TCP_PASSIVE || t == ICE_RELAY_TCP_PASSIVE;
}
bool tcpSo(uint8_t t) {
    return t == ICE_HOST_TCP_SO || t == ICE_SRFLX_TCP_SO || t == ICE_RELAY_TCP_SO;
}
// UDP with UDP; TCP active with passive and the reverse; simultaneous open with its kind.
bool transportsMatch(uint8_t local, uint8_t remote) {
    // A UDP remote type fails all three TCP predicates, so a TCP local candidate never pairs with
    // it.
    if (!iceIsTcp(local)) return !iceIsTcp(remote);
    if (tcpActive(local)) return tcpPassive(remote);
    if (tcpPassive(local)) return tcpActive(remote);
    return tcpSo(local) && tcpSo(remote);
}
bool relayed(uint8_t t) {
    return t == ICE_RELAY || t == ICE_RELAY_TCP_PASSIVE || t == ICE_RELAY_TCP_ACTIVE || t == ICE_RELAY_TCP_SO;
}

// The controlling side's priority goes first whichever end computes it, so both agents get the
// same number for a pair and sort their lists alike.
uint64_t pairPriority(bool controlling, uint32_t local, uint32_t remote) {
    return controlling ? icePairPriority(local, remote) : icePairPriority(remote, local);
}

} // namespace

// The state value is the index into the table; a value past its end gives an empty string.
const char* iceCheckStateName(uint32_t state) {
    static const char* const names[] = {"frozen", "waiting",   "in-progress", "succeeded",
                                        "failed", "nominated", "valid",       "nominating"};
    return state < sizeof(names) / sizeof(names[0]) ? names[state] : "";
}

// The smaller priority fills the upper 32 bits, so a pair ranks by its weaker side first. Both
// values are widened before the shift, which would be undefined on 32 bits. With 5 controlling and
// 3 controlled the result is (3 << 32) + 10 + 1; with the roles swapped the last 1 is missing.
uint64_t icePairPriority(uint32_t controlling, uint32_t controlled) {
    uint64_t g = controlling, d = controlled;
    return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// The result is the sign of the key against this node. The overload taking a node builds that
// node's key and goes through here, so lookup and insertion agree on direction.
int IceCheckBtreeConnectionRtp::compare(const void* key) const {
    return compareKeys(*static_cast<const IceConnectionKey*>(key), of(this, this)->key(false), false);
}
int IceCheckBtreeConnectionRtp::compare(const btree* node) const {
    IceConnectionKey k = of(node, this)->key(false);
    return compare(&k);
}
// Uses the RTCP ports; add puts a check in this tree only if it has a local RTCP port.
int IceCheckBtreeConnectionRtcp::compare(const void* key) const {
    return compareKeys(*static_cast<const IceConnectionKey*>(key), of(this, this)->key(true), false);
}
int IceCheckBtreeConnectionRtcp::compare(const btree* node) const {
    IceConnectionKey k = of(node, this)->key(true);
    return compare(&k);
}
// TCP pairs are matched with port 9 as a wildcard and by their RTP ports.
int IceCheckBtreeConnectionRtpTcp::compare(const void* key) const {
    return compareKeys(*static_cast<const IceConnectionKey*>(key), of(this, this)->key(false), true);
}
int IceCheckBtreeConnectionRtpTcp::compare(const btree* node) const {
    IceConnectionKey k = of(node, this)->key(false);
    return compare(&k);
}
// Sorts by the RTP priorities, then the RTCP ones. The sequence comes last so that distinct checks
// with equal priorities don't collide in the tree. None of these fields may change while a check
// is in it, or the tree order breaks.
int IceCheckBtreePriority::compare(const btree* node) const {
    const IceCheck* a = static_cast<const IceCheck*>(static_cast<const IceCheckBtreePriority*>(node));
    const IceCheck* b = static_cast<const IceCheck*>(this);
    if (int c = order(a->rtp.pairPriority, b->rtp.pairPriority)) return c;
    if (int c = order(a->rtp.localPriority, b->rtp.localPriority)) return c;
    if (int c = order(a->rtcp.pairPriority, b->rtcp.pairPriority)) return c;
    if (int c = order(a->rtcp.localPriority, b->rtcp.localPriority)) return c;
    return order(a->sequence, b->sequence);
}

// RTP can be sent at once. RTCP stays frozen until the RTP check gets its response or a nomination
// thaws it.
IceCheck::IceCheck() : sequence(nextSequence--) {
    rtp.state = ICE_CHECK_WAITING;
    rtcp.state = ICE_CHECK_FROZEN;
}

IceConnectionKey IceCheck::key(bool rtcpComponent) const {
    const Component& c = rtcpComponent ? rtcp : rtp;
    return IceConnectionKey{local, c.localPort, remote, c.remotePort};
}

// Tries every local candidate against every remote one and drops what can't talk to each other. It
// starts a fresh connect: old checks are deleted, so pointers to them held elsewhere become
// invalid.
void IceCheckList::form(const IceDescription& local, const IceDescription& remote, bool rtcpMux,
                        const IceSockets& sockets) {
    clear();
    restartPacing();
    nominated = false;
    peerNominated = nullptr;
    prflxCreated = 0;
    static const IPaddr loopback6 = IPaddr::from_str("::1");
    static const IPaddr loopback4 = IPaddr::from_ipv4(127, 0, 0, 1);
    for (unsigned i = 0; i < local.count && i < ICE_MAX_CANDIDATES; i++) {
        const IceDescriptionCandidate& l = local.candidates[i];
        if (!paired(l.type)) continue;
        for (unsigned j = 0; j < remote.count && j < ICE_MAX_CANDIDATES; j++) {
            const IceDescriptionCandidate& r = remote.candidates[j];
            // An mDNS candidate has no usable address yet, so its family can't be compared; it
            // gets the loopback address of the local family below.
            if (!r.mdns && l.address.is_ipv4() != r.address.is_ipv4()) continue;
            if (!transportsMatch(l.type, r.type)) continue;
            if (r.rtpPort == 0) continue;
            bool relay = relayed(l.type);
            IceSocket rtcpSocket = nullptr;
            // A null RTCP socket marks a pair without an RTCP half: its local RTCP port becomes 0,
            // which keeps it out of the RTCP tree and makes responseReceived skip the RTCP check.
            if (context.rtcpComponent && !rtcpMux) rtcpSocket = relay ? sockets.turnRtcp : sockets.rtcp;

            auto check = std::make_unique<IceCheck>();
            check->local = l.address;
            check->remote = r.mdns ? (l.address.is_ipv4() ? loopback4 : loopback6) : r.address;
            check->tcp = iceIsTcp(l.type);
            check->turn = l.type == ICE_RELAY;
            check->rtp.socket = relay ? sockets.turnRtp : sockets.rtp;
            check->rtp.localPort = l.rtpPort;
            check->rtp.remotePort = r.rtpPort;
            check->rtp.localPriority = l.rtpPriority;
            check->rtp.pairPriority = pairPriority(context.controlling, l.rtpPriority, r.rtpPriority);
            check->rtcp.socket = rtcpSocket;
            check->rtcp.localPort = rtcpSocket ? l.rtcpPort : 0;
            check->rtcp.remotePort = r.rtcpPort;
            check->rtcp.localPriority = l.rtcpPriority;
            check->rtcp.pairPriority = pairPriority(context.controlling, l.rtcpPriority, r.rtcpPriority);
            IceStun::newTransactionId(check->rtp.transactionId);
            IceStun::newTransactionId(check->rtcp.transactionId);
            // A duplicate is rejected or replaces the weaker pair inside add, so the result isn't
            // needed here.
            add(std::move(check));
        }
    }
}

// Takes ownership. A pair with the same RTP addresses and ports stays if its priority is at least
// as high: against an existing 100 a new 100 is destroyed and null returned, while a new 101
// deletes the old check and takes its place.
IceCheck* IceCheckList::add(std::unique_ptr<IceCheck> check) {
    IceConnectionKey key = check->key(false);
    if (IceCheck* existing = find(false, check->tcp, key)) {
        if (existing->rtp.pairPriority >= check->rtp.pairPriority) return nullptr;
        remove(existing);
    } else if (!check->tcp && check->rtcp.localPort) {
        IceConnectionKey rtcpKey = check->key(true);
        if (find(true, false, rtcpKey)) return nullptr; // its RTCP port is another pair's
    }
    // Released only after the early returns, so that a rejected check is freed by its unique_ptr.
    // The roots are reassigned because an insertion can change them.
    IceCheck* c = check.release(); // the trees own it from here
    if (c->tcp) {
        tcpTree = btree_put(tcpTree, static_cast<IceCheckBtreeConnectionRtpTcp*>(c));
    } else {
        rtpTree = btree_put(rtpTree, static_cast<IceCheckBtreeConnectionRtp*>(c));
        if (c->rtcp.localPort) rtcpTree = btree_put(rtcpTree, static_cast<IceCheckBtreeConnectionRtcp*>(c));
    }
    priorityTree = btree_put(priorityTree, static_cast<IceCheckBtreePriority*>(c));
    return c;
}

// For TCP the rtcp argument has no effect: a TCP check has a single address node, keyed by its RTP
// ports.
IceCheck* IceCheckList::find(bool rtcp, bool tcp, const IceConnectionKey& key) const {
    if (tcp) {
        btree* n = btree_find(tcpTree, &key);
        return n ? static_cast<IceCheck*>(static_cast<IceCheckBtreeConnectionRtpTcp*>(n)) : nullptr;
    }
    if (rtcp) {
        btree* n = btree_find(rtcpTree, &key);
        return n ? static_cast<IceCheck*>(static_cast<IceCheckBtreeConnectionRtcp*>(n)) : nullptr;
    }
    btree* n = btree_find(rtpTree, &key);
    return n ? static_cast<IceCheck*>(static_cast<IceCheckBtreeConnectionRtp*>(n)) : nullptr;
}

// Deletes the check. The cursor steps to the next lower pair while the check can still be used for
// the lookup; otherwise nextCheck would go on with a freed pointer.
void IceCheckList::remove(IceCheck* check) {
    if (cursor == check) cursor = lower(check);
    if (peerNominated == check) peerNominated = nullptr;
    if (check->tcp) {
        tcpTree = btree_get(tcpTree, static_cast<IceCheckBtreeConnectionRtpTcp*>(check));
    } else {
        rtpTree = btree_get(rtpTree, static_cast<IceCheckBtreeConnectionRtp*>(check));
        // Tests the same condition as add, so the local RTCP port must not change while the check
        // is in the trees.
        if (check->rtcp.localPort) rtcpTree = btree_get(rtcpTree, static_cast<IceCheckBtreeConnectionRtcp*>(check));
    }
    priorityTree = btree_get(priorityTree, static_cast<IceCheckBtreePriority*>(check));
    delete check;
}

// A check is owned either by the trees or by the pending list, so both are emptied. The pacing
// state, nominated and prflxCreated are left alone; form resets them itself.
void IceCheckList::clear() {
    while (IceCheck* c = highest()) remove(c);
    while (IceCheck* c = pending.front()) delete c; // unlinks itself
    cursor = nullptr;
    peerNominated = nullptr;
}

// Pending peer-reflexive checks are not counted until they join the trees.
size_t IceCheckList::size() const {
    return priorityTree ? static_cast<size_t>(priorityTree->count) : 0;
}

IceCheck* IceCheckList::highest() const {
    return fromPriority(btree_find_lt(priorityTree, nullptr));
}

IceCheck* IceCheckList::lower(const IceCheck* check) const {
    return fromPriority(
        btree_find_lt(priorityTree, static_cast<const btree*>(static_cast<const IceCheckBtreePriority*>(check))));
}

// With a null cursor nextCheck starts again from the highest pair, and the controlled side gets
// its one waiting period back.
void IceCheckList::restartPacing() {
    cursor = nullptr;
    pass = 0;
    waited = false;
}

// Starts a new transaction: the previous id is overwritten and the retry count goes back to 0. The
// finished message is stored so that send can repeat it.
void IceCheckList::newRequest(IceCheck* check, bool rtcp, bool useCandidate) {
    IceCheck::Component& c = rtcp ? check->rtcp : check->rtp;
    IceStun::newTransactionId(c.transactionId);
    c.retries = 0;
    c.request = IceStun::writeCheckRequest(c.transactionId, context.localUsr, context.remoteUsr, context.remotePwd,
                                           c.localPriority, context.controlling, context.tieBreaker, useCandidate,
                                           context.microsoft);
    send(check, rtcp);
}

// Sends the stored bytes unchanged, so a retransmission keeps its transaction id. newRequest must
// have built the request for this half before.
void IceCheckList::send(IceCheck* check, bool rtcp) {
    const IceCheck::Component& c = rtcp ? check->rtcp : check->rtp;
    owner->iceSendto(c.socket, c.request.data(), c.request.size(), check->remote, c.remotePort, check->turn);
}

// The first applicable action for the check; true when it sent a message.
bool IceCheckList::act(IceCheck* check) {
    IceCheck::Component& rtp = check->rtp;
    IceCheck::Component& rtcp = check->rtcp;
    if (rtp.state == ICE_CHECK_WAITING) {
        rtp.state = ICE_CHECK_IN_PROGRESS;
        newRequest(check, false, false);
        return true;
    }
    // RTP goes first; RTCP is resent only when RTP is no longer in progress.
    if (rtp.state == ICE_CHECK_IN_PROGRESS || rtcp.state == ICE_CHECK_IN_PROGRESS) {
        bool isRtcp = rtp.state != ICE_CHECK_IN_PROGRESS;
        IceCheck::Component& c = isRtcp ? rtcp : rtp;
        // The first send leaves retries at 0, so visits that find 0 to 99 resend, and the one that
        // finds 100 gives up. Either half running out fails the whole pair.
        if (c.retries > MAX_RETRIES) {
            rtp.state = rtcp.state = ICE_CHECK_FAILED;
            return false;
        }
        c.retries++;
        send(check, isRtcp);
        return true;
    }
    if (rtp.state == ICE_CHECK_NOMINATING) {
        // The pair keeps its nominating state but no longer counts as a send, so a pass can come
        // out empty and end the checks.
        if (rtp.retries > MAX_RETRIES) return false;
        rtp.retries++;
        send(check, false);
        if (rtcp.state == ICE_CHECK_NOMINATING) {
            rtcp.retries++;
            send(check, true);
        }
        return true;
    }
    // Reached when RTP is through with its nomination and just the RTCP answer is outstanding.
    if (rtcp.state == ICE_CHECK_NOMINATING) {
        if (rtcp.retries > MAX_RETRIES) return false;
        rtcp.retries++;
        send(check, true);
        return true;
    }
    return false;
}

// Each call sends for at most one pair, skipping those with nothing to do, and leaves the cursor
// on the next lower one. The step holds whether the checks are over and otherwise the delay in
// milliseconds before the next call.
IceCheckList::Step IceCheckList::nextCheck() {
    if (!cursor) cursor = highest();
    while (cursor) {
        bool sent = act(cursor);
        if (sent) pass++;
        cursor = lower(cursor);
        if (sent && cursor) return {false, TICK_MS};
    }
    // A whole pass without a send means nothing is left to try. The controlling side stops; the
    // controlled side first waits once, since the peer's nomination may still be on its way.
    if (pass == 0) {
        if (context.controlling || waited) return {true, 0};
        waited = true;
        return {false, context.stunSlow ? WAIT_SLOW_MS : WAIT_MS};
    }
    unsigned n = pass;
    pass = 0;
    // Stretches short passes so that a pair isn't resent too fast. One send waits 100 ms; three
    // sends use two gaps of 20 ms and then 60 ms, again 100 ms; from five sends on the gaps alone
    // are enough and 20 ms remain.
    return {false, n < 5 ? 120 - TICK_MS * n : TICK_MS};
}

// Returns true when the pair is concluded. The controlling side checks RTP, then RTCP, and then
// repeats both with the nomination; the controlled side marks halves valid and waits for the peer
// to nominate. On the controlling side a repeated response finds the state already advanced and
// changes nothing.
bool IceCheckList::responseReceived(IceCheck* check, bool rtcp) {
    IceCheck::Component& p = check->rtp;
    IceCheck::Component& q = check->rtcp;
    bool withRtcp = context.rtcpComponent && q.localPort;
    if (context.controlling) {
        if (!rtcp && p.state == ICE_CHECK_NOMINATING) {
            p.state = ICE_CHECK_NOMINATED;
            // The two nomination answers can come in either order; the later one concludes.
            // Without RTCP its state is set as well, because selected looks at it whenever the
            // context has an RTCP component.
            if (q.state == ICE_CHECK_NOMINATED || !withRtcp) {
                q.state = ICE_CHECK_NOMINATED;
                return true;
            }
        } else if (!rtcp && p.state == ICE_CHECK_IN_PROGRESS) {
            p.state = ICE_CHECK_SUCCEEDED;
            if (withRtcp) {
                if (q.state == ICE_CHECK_FROZEN) {
                    q.state = ICE_CHECK_IN_PROGRESS;
                    newRequest(check, true, false);
                }
            } else if (!nominated && owner->iceMayNominate()) {
                nominated = true;
                p.state = ICE_CHECK_NOMINATING;
                newRequest(check, false, true);
            }
        } else if (rtcp && q.state == ICE_CHECK_NOMINATING) {
            q.state = ICE_CHECK_NOMINATED;
            if (p.state == ICE_CHECK_NOMINATED) return true;
        } else if (rtcp && q.state == ICE_CHECK_IN_PROGRESS) {
            q.state = ICE_CHECK_SUCCEEDED;
            // Both halves have now passed their plain checks, so both are nominated together, each
            // in a new transaction.
            if (!nominated && owner->iceMayNominate()) {
                nominated = true;
                p.state = ICE_CHECK_NOMINATING;
                newRequest(check, false, true);
                q.state = ICE_CHECK_NOMINATING;
                newRequest(check, true, true);
            }
        }
        return false;
    }
    if (rtcp && q.state == ICE_CHECK_IN_PROGRESS) {
        q.state = ICE_CHECK_VALID;
    } else if (!rtcp && p.state == ICE_CHECK_IN_PROGRESS) {
        p.state = ICE_CHECK_VALID;
        if (withRtcp) {
            if (q.state == ICE_CHECK_FROZEN) {
                q.state = ICE_CHECK_IN_PROGRESS;
                newRequest(check, true, false);
            }
        } else {
            q.state = ICE_CHECK_VALID;
        }
    }
    // The nomination may have been recorded before this response, in which case the response
    // completes the pair.
    return controlledDone(check);
}

// Handles the controlling peer's nomination of one half. The result tells whether this pair is the
// accepted one and whether it is now complete.
IceCheckList::Nomination IceCheckList::nominationReceived(IceCheck* check, bool rtcp) {
    IceCheck::Component& p = check->rtp;
    IceCheck::Component& q = check->rtcp;
    // The first pair nominated with a valid half wins, and nominations of other pairs are refused
    // from then on. A nomination that arrives before either half is valid isn't recorded here, but
    // it still pushes the checks below.
    if (!peerNominated && (p.state == ICE_CHECK_VALID || q.state == ICE_CHECK_VALID)) peerNominated = check;
    bool accepted = peerNominated == check;
    if (accepted) {
        (rtcp ? q : p).nominated = 1;
        // No RTCP request will ever come for this pair, so its RTCP half is completed along with
        // RTP; otherwise controlledDone would stay false.
        if (!rtcp && !q.localPort) {
            q.nominated = 1;
            q.state = ICE_CHECK_VALID;
        }
    }
    // accepted or not, the pair's checks run (again) at once
    if (p.state == ICE_CHECK_FROZEN || p.state == ICE_CHECK_FAILED) {
        p.state = ICE_CHECK_IN_PROGRESS;
        newRequest(check, false, false);
    } else if (p.state == ICE_CHECK_IN_PROGRESS) {
        send(check, false);
    }
    if (context.rtcpComponent && q.localPort) {
        if (q.state == ICE_CHECK_FROZEN || q.state == ICE_CHECK_FAILED) {
            q.state = ICE_CHECK_IN_PROGRESS;
            newRequest(check, true, false);
        } else if (q.state == ICE_CHECK_IN_PROGRESS) {
            send(check, true);
        }
    }
    return {accepted, controlledDone(check)};
}

// Repeats one outstanding nomination without counting a retry, RTCP before RTP. Returns 2 for
// RTCP, 1 for RTP and 0 when none is outstanding.
int IceCheckList::resendNomination(IceCheck* check) {
    if (check->rtcp.state == ICE_CHECK_NOMINATING) {
        send(check, true);
        return 2;
    }
    if (check->rtp.state == ICE_CHECK_NOMINATING) {
        send(check, false);
        return 1;
    }
    return 0;
}

// Valid means our own check was answered, nominated that the peer chose the pair; the two can come
// in either order and both are needed.
bool IceCheckList::controlledDone(const IceCheck* check) const {
    return check->rtp.state == ICE_CHECK_VALID && check->rtp.nominated &&
           (!context.rtcpComponent || (check->rtcp.state == ICE_CHECK_VALID && check->rtcp.nominated));
}

// Walks down from the highest priority, so the best concluded pair wins. Null means that none is
// concluded. The controlled side also passes over a pair priority of 0.
IceCheck* IceCheckList::selected() const {
    for (IceCheck* c = highest(); c; c = lower(c)) {
        if (context.controlling) {
            if (c->rtp.state == ICE_CHECK_NOMINATED && (!context.rtcpComponent || c->rtcp.state == ICE_CHECK_NOMINATED))
                return c;
        } else if (controlledDone(c) && c->rtp.pairPriority) {
            return c;
        }
    }
    return nullptr;
}

// The larger tie-breaker ends up controlling. If both sides are controlling with 7 and 5, the 7
// indicates the conflict and the 5 switches; if both are controlled, the 7 switches and the 5
// indicates. On a tie a controlling agent indicates and a controlled one switches.
IceRoleConflict iceRoleConflict(bool controlling, uint64_t tieBreaker, const IceStunRequest& request) {
    // Only a controlling agent may send use-candidate, so it counts as that role even without the
    // attribute.
    bool peerControlling = request.controlling || request.useCandidate;
    if (peerControlling != controlling) return IceRoleConflict::None;
    uint64_t peer = request.tieBreaker;
    if (controlling) return tieBreaker >= peer ? IceRoleConflict::Indicate : IceRoleConflict::Switch;
    return tieBreaker < peer ? IceRoleConflict::Indicate : IceRoleConflict::Switch;
}

size_t IceCheckList::pendingCount() const {
    size_t n = 0;
    for (IceCheck* c = pending.front(); c; c = c->goNext()) n++;
    return n;
}

// Builds a pair from a request whose source matches no known pair. Null means that the pair still
// waits for its other half, that the limit is reached, or that add rejected it.
IceCheck* IceCheckList::peerReflexive(const Arrival& a, bool rtcpMux, const IceSockets& sockets) {
    IceCheck* check = nullptr;
    // Matches by addresses alone, because the RTP and RTCP requests of one pair arrive with
    // different ports.
    for (IceCheck* c = pending.front(); c && !check; c = c->goNext())
        if (c->local == a.local && c->remote == a.remote) check = c;
    if (!check) {
        // Counts creations since form and isn't lowered when a check joins or is dropped, so it
        // bounds the total for a connect.
        if (prflxCreated >= ICE_MAX_PRFLX_CHECKS) return nullptr;
        prflxCreated++;
        bool v4 = a.remote.is_ipv4();
        auto made = std::make_unique<IceCheck>();
        made->local = a.local;
        made->remote = a.remote;
        made->turn = a.turn;
        made->tcp = a.tcp;
        made->rtp.socket = a.turn ? sockets.turnRtp : v4 ? sockets.rtp : sockets.rtp6;
        if (context.rtcpComponent) made->rtcp.socket = a.turn ? sockets.turnRtcp : v4 ? sockets.rtcp : sockets.rtcp6;
        check = made.release(); // the pending list owns it from here
        pending.push_back(check);
    }
    IceCheck::Component& c = a.rtcp ? check->rtcp : check->rtp;
    c.localPort = a.localPort;
    c.remotePort = a.remotePort;
    uint32_t local = a.remote.is_ipv4() ? ICE_PRFLX_PRIORITY_V4 : ICE_PRFLX_PRIORITY_V6;
    // RTCP ranks one below RTP, as its higher component number gives in the ICE formula. The
    // remote priority is the one the peer put in its request.
    c.localPriority = a.rtcp ? local - 1 : local;
    c.pairPriority = pairPriority(context.controlling, c.localPriority, a.priority);
    // Kept on the half so that the nomination isn't lost while the pair is pending; controlledDone
    // reads it once the check is answered.
    if (!context.controlling && a.useCandidate) c.nominated = 1;
    // Without mux both remote ports must be known: an RTP request alone leaves the pair pending,
    // and the RTCP request then completes it. With mux the RTP port is enough.
    if (!check->rtp.remotePort || (!rtcpMux && !check->rtcp.remotePort)) return nullptr;

    // Must leave the pending list before add, which may destroy the check or hand it to the trees;
    // it would otherwise have two owners.
    pending.remove(check);
    std::unique_ptr<IceCheck> owned(check);
    // Set because the first request goes out right below; left waiting, the pair would be started
    // a second time by nextCheck.
    check->rtp.state = ICE_CHECK_IN_PROGRESS;
    IceCheck* joined = add(std::move(owned));
    if (joined) newRequest(joined, false, false);
    return joined;
}

/*
 * Finds a network path for a media channel by ICE. iceInitialize gathers local candidates: host
 * addresses, addresses mapped by STUN servers, and a relay address brought in from outside; once
 * the three kinds are finished, iceInitialized hands over the description. Connect pairs it with
 * the peer's and lets the check list test the pairs, driven by the timer and by iceStunRecv, until
 * iceConclude reports the selected pair or a failure. One timer serves retries, checks and
 * keepalives, so its meaning depends on state. A change of role or STUN variant during the checks
 * restarts them through Connect.
 */
#include "client/media/ice.h"

#include <cstdio>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/random.h"

namespace {

// The first request goes out from iceInitialize, and each expiry up to the retry limit sends
// again. With 3 retries the fourth expiry gives up, 400 ms after the start; with 18 it is the
// nineteenth, after 1900 ms.
constexpr unsigned STUN_RETRY_MS = 100;
constexpr unsigned STUN_RETRIES = 3;
constexpr unsigned STUN_RETRIES_SLOW = 18;
// The first keepalive waits 10 seconds after gathering, a conclusion or an abort; the following
// ones come 25 seconds apart.
constexpr unsigned KEEPALIVE_FIRST_MS = 10000;
constexpr unsigned KEEPALIVE_MS = 25000;
constexpr unsigned CONTROLLED_START_MS = 20;

// These land in the top byte of a priority, so a host candidate outranks a mapped one, and that
// one a relay, whatever the lower bits hold.
constexpr uint32_t PREF_HOST = 126, PREF_SRFLX = 100, PREF_RELAY = 0;

bool zeroAddress(const IPaddr& a) {
    static const IPaddr mappedZero = IPaddr::from_ipv4(0, 0, 0, 0);
    return a.is_zero() || a == mappedZero;
}

// The formatted address lives inside the object, so a Text has to be a local that outlasts the log
// call using its s.
struct Text {
    char s[64];
    explicit Text(const IPaddr& a) { IPaddr::to_str(s, sizeof(s), &a); }
};

const char* roleName(bool controlling) {
    return controlling ? "controlling" : "controlled";
}

} // namespace

// A type from 4 up gives an empty string instead of reading past the table, so trace lines can
// pass the type byte unchecked.
const char* iceCandidateTypeName(uint8_t type) {
    static const char* const names[] = {"HOST", "SRFLX", "PRFLX", "RELAY"};
    return type < 4 ? names[type] : "";
}

Ice::Ice(IInstanceLog* log, int interfaceIndex, int interfaceCount)
    : log(log), interfaceIndex(interfaceIndex), interfaceCount(interfaceCount) {}

Ice::~Ice() {
    ILOG(log, LOG_ICE, "ICE::~ICE(%p)", static_cast<void*>(this));
    // the checks go with their list; the owner's operations are gone by now
}

void Ice::iceSetLocal(const IPaddr& address, const std::string& text, uint16_t rtp, uint16_t rtcp) {
    localAddr = address;
    localText = text;
    localRtp = rtp;
    localRtcp = rtcp;
}

// Slots 0 and 1 form one group and 2 and 3 another, and each group yields at most one mapped
// candidate. A port of 0 leaves the slot unused. The configuration survives iceInitialize, which
// resets just the transactions and their results.
void Ice::iceSetStunServer(unsigned slot, const IPaddr& address, const std::string& text, uint16_t port) {
    if (slot >= STUN_SLOTS) return;
    slots[slot].address = address;
    slots[slot].text = text;
    slots[slot].port = port;
}

// The flags are read where they are needed, not frozen at the start of gathering: only and none
// also decide, during the checks, whether requestRecv takes up a request from an unknown address
// pair.
void Ice::iceSetFlags(bool slow, bool only, bool none) {
    stunSlow = slow;
    turnOnly = only;
    noHost = none;
}

IceSockets Ice::sockets() {
    IceSockets s;
    s.rtp = iceRtpSocket();
    s.rtcp = iceRtcpSocket();
    s.tcp = iceTcpSocket();
    s.rtp6 = iceRtpSocket6();
    s.rtcp6 = iceRtcpSocket6();
    s.tcp6 = iceTcpSocket6();
    s.turnRtp = iceTurnRtpSocket();
    s.turnRtcp = iceTurnRtcpSocket();
    return s;
}

// (type preference << 24) + (local preference << 8) + (256 - component); RTCP one more local
// preference. The caller moves the counter on once per candidate.
uint32_t Ice::priority(uint32_t typePreference, uint32_t basePreference, bool rtcp) const {
    // For the first IPv4 host address, base 65000 and counter 0, RTP gets 126 * 16777216 + 65000 *
    // 256 + 255 = 2130569471 and RTCP, with preference 65001 and 254 at the end, 2130569726. The
    // mask keeps a large sum from carrying into the type byte. Callers advance the counter by 2
    // because RTP and RTCP use up two preferences.
    uint32_t preference = basePreference + preferenceCounter + (rtcp ? 1 : 0);
    return (typePreference << 24) + ((preference & 0xFFFF) << 8) + (rtcp ? 254 : 255);
}

// Starts gathering afresh from any state. Pending checks, old transactions and both descriptions
// go first, so a late answer to an earlier request no longer matches a transaction id. The server
// slots' addresses, the local address and the flags are kept.
void Ice::iceInitialize(uint8_t component, const uint8_t* fingerprint, size_t fingerprintLength) {
    iceTimerStop();
    checks.clear();
    for (StunSlot& s : slots) {
        s.rtp = {};
        s.rtcp = {};
        s.mapped = IPaddr();
    }
    local = IceDescription();
    if (fingerprint && fingerprintLength) {
        // A longer fingerprint is cut to the size of the field; a null or empty one leaves the
        // description without any.
        size_t n = fingerprintLength < ICE_MAX_FINGERPRINT ? fingerprintLength : ICE_MAX_FINGERPRINT;
        std::memcpy(local.fingerprint, fingerprint, n);
        local.fingerprintLength = static_cast<uint8_t>(n);
    }
    remote = IceDescription();
    microsoft = false;
    selected = Selected();
    rtcpComponent = component;
    preferenceCounter = 0;
    hostDone = srflxDone = relayDone = false;
    stunRetries = 0;
    state = ICE_STATE_GATHERING;

    IceSocket rtp = iceRtpSocket(), rtcp = iceRtcpSocket();
    // Without the sockets nothing can be gathered, so the three kinds are marked finished at once.
    // gatheringComplete then reports null, as no candidate was added, and the owner is not left
    // waiting.
    if (!rtp || (rtcpComponent && !rtcp)) {
        ILOG(log, LOG_ICE, "ICE(%p)::iceInitialize %d,%d,%d,%d %d,%d", static_cast<void*>(this), rtp ? 1 : 0,
             rtcp ? 1 : 0, rtcpComponent, 0, localRtp, localRtcp);
        hostDone = srflxDone = relayDone = true;
        return gatheringComplete();
    }
    // Host and mapped addresses are skipped and no request is built, so no timer runs: gathering
    // ends when iceRelayGatheringFinished is called.
    if (turnOnly) {
        ILOG(log, LOG_ICE, "ICE(%p)::iceInitialize turnOnly", static_cast<void*>(this));
        hostDone = srflxDone = true;
        return;
    }
    if (noHost) {
        hostDone = true;
    } else {
        auto text = [](const std::string& t) { return t.empty() ? "0.0.0.0" : t.c_str(); };
        ILOG(log, LOG_ICE, "ICE(%p,%d)::iceInitialize LOCAL(%s:%d,%d) STUN1(%s:%d, (%s:%d) STUN2(%s:%d, %s:%d)",
             static_cast<void*>(this), interfaceIndex, text(localText), localRtp, localRtcp, text(slots[0].text),
             slots[0].port, text(slots[1].text), slots[1].port, text(slots[2].text), slots[2].port, text(slots[3].text),
             slots[3].port);
        // The configured address becomes a candidate but does not finish the host kind;
        // iceHostAddr does that later with the interface's address. If both are the same IPv4
        // address, the base of 65000 here beats the 60000 there and this entry stays. With any
        // other address family the base is 35000, and the later entry replaces this one.
        if (!localText.empty()) {
            uint32_t base = localAddr.is_ipv4() ? 65000 : 35000;
            uint32_t rtpPriority = priority(PREF_HOST, base, false);
            uint32_t rtcpPriority = rtcpComponent ? priority(PREF_HOST, base, true) : 0;
            preferenceCounter += 2;
            ILOG(log, LOG_ICE, "ICE(%p)::Found HOST address %s (registration)", static_cast<void*>(this),
                 localText.c_str());
            addCandidate(ICE_HOST, localAddr, localRtp, rtcpComponent ? localRtcp : 0, IPaddr(), 0, 0, rtpPriority,
                         rtcpPriority);
        }
    }
    bool any = false;
    for (StunSlot& s : slots) {
        if (!s.port) continue;
        any = true;
        // RTP and RTCP have transactions of their own, since each socket gets its own mapping. The
        // request is built once and resent unchanged, so an answer to any of the sendings matches
        // the stored id. An empty request means that nothing is sent and no answer is expected.
        IceStun::newTransactionId(s.rtp.transactionId);
        s.rtp.request = IceStun::writeServerRequest(s.rtp.transactionId);
        if (rtcpComponent) {
            IceStun::newTransactionId(s.rtcp.transactionId);
            s.rtcp.request = IceStun::writeServerRequest(s.rtcp.transactionId);
        }
    }
    if (!any) {
        srflxDone = true;
        return gatheringComplete();
    }
    sendServerRequests();
    iceTimerStart(STUN_RETRY_MS);
}

// Used for the first sending, the retries and the keepalives. A slot can have a port and yet no
// request, after a turn-only start or once its requests were cleared, so both are tested. After
// serverResponse has cleared the slots that lost, the keepalives go just to the servers whose
// mappings are in use.
void Ice::sendServerRequests() {
    IceSocket rtp = iceRtpSocket(), rtcp = iceRtcpSocket();
    for (StunSlot& s : slots) {
        if (!s.port) continue;
        if (!s.rtp.request.empty())
            iceSendto(rtp, s.rtp.request.data(), s.rtp.request.size(), s.address, s.port, false);
        if (!s.rtcp.request.empty() && rtcp)
            iceSendto(rtcp, s.rtcp.request.data(), s.rtcp.request.size(), s.address, s.port, false);
    }
}

void Ice::iceHostAddr(const IPaddr& address, uint8_t type) {
    Text t(address);
    ILOG(log, LOG_ICE, "ICE(%p)::iceHostAddr %s type %u", static_cast<void*>(this), t.s, type);
    // One interface address is taken for each gathering: hostDone is set below, and further calls
    // do nothing, as do calls outside gathering.
    if (state != ICE_STATE_GATHERING || hostDone) return;
    ILOG(log, LOG_ICE, "ICE(%p)::Found HOST address %s (interface) type %u", static_cast<void*>(this), t.s, type);
    uint16_t rtcpPort = rtcpComponent ? localRtcp : 0;
    uint32_t rtpPriority = priority(PREF_HOST, 60000, false);
    uint32_t rtcpPriority = rtcpComponent ? priority(PREF_HOST, 60000, true) : 0;
    preferenceCounter += 2;
    addCandidate(type, address, localRtp, rtcpPort, IPaddr(), 0, 0, rtpPriority, rtcpPriority);
    iceCandidateFound(type, address, localRtp, rtcpPort, IPaddr(), 0, 0, rtpPriority, rtcpPriority);
    hostDone = true;
    ILOG(log, LOG_ICE, "ICE(%p)::Gathering HOST candidates finished", static_cast<void*>(this));
    gatheringComplete();
}

// Ends the relay kind whether or not a relay was obtained: a zero base means there is none, and no
// candidate is added. A second call in the same gathering is ignored.
void Ice::iceRelayGatheringFinished(const IPaddr& base, uint16_t baseRtp, uint16_t baseRtcp, uint16_t relayRtp,
                                    const IPaddr& relay, uint16_t relayRtcp) {
    if (state != ICE_STATE_GATHERING || relayDone) return;
    relayDone = true;
    if (!zeroAddress(base)) {
        uint32_t rtpPriority = priority(PREF_RELAY, 65000, false);
        uint32_t rtcpPriority = rtcpComponent ? priority(PREF_RELAY, 65000, true) : 0;
        preferenceCounter += 2;
        Text t(relay);
        ILOG(log, LOG_ICE, "ICE(%p)::Found RELAY address %s:%d,%d", static_cast<void*>(this), t.s, relayRtp, relayRtcp);
        uint16_t rtcpPort = rtcpComponent ? relayRtcp : 0;
        // The callback gets the base first and the relay address second, while the stored
        // candidate has the relay as its own address and the base as the related one. A false
        // return keeps the candidate out of the description.
        if (iceCandidateFound(ICE_RELAY, base, baseRtp, baseRtcp, relay, relayRtp, rtcpPort, rtpPriority, rtcpPriority))
            addCandidate(ICE_RELAY, relay, relayRtp, rtcpPort, base, baseRtp, baseRtcp, rtpPriority, rtcpPriority);
    }
    ILOG(log, LOG_ICE, "ICE(%p)::Gathering RELAY candidates finished", static_cast<void*>(this));
    gatheringComplete();
}

void Ice::iceAbortStun() {
    ILOG(log, LOG_ICE, "ICE(%p)::iceAbortStun %d,%d,%d", static_cast<void*>(this), hostDone ? 1 : 0, srflxDone ? 1 : 0,
         relayDone ? 1 : 0);
    if (state != ICE_STATE_GATHERING || srflxDone) return;
    // Clearing the requests does more than end the retries: armKeepalive finds nothing to send
    // afterwards, so no keepalive runs until a new iceInitialize. Mappings already received are
    // dropped as well, because finishSrflx is called without results.
    for (StunSlot& s : slots) {
        s.rtp.request.clear();
        s.rtcp.request.clear();
    }
    finishSrflx(false);
    gatheringComplete();
}

// Adds a candidate or improves an existing one. Except for relays, an address appears once for
// each transport, UDP or TCP, and the higher RTP priority wins, with ports not compared. Without a
// NAT, for example, the mapped address equals the host address, and its type preference of 100
// loses to 126, so it is not added again.
void Ice::addCandidate(uint8_t type, const IPaddr& address, uint16_t rtpPort, uint16_t rtcpPort, const IPaddr& related,
                       uint16_t relatedRtp, uint16_t relatedRtcp, uint32_t rtpPriority, uint32_t rtcpPriority) {
    IceDescriptionCandidate* slot = nullptr;
    if (type != ICE_RELAY) {
        for (unsigned i = 0; i < local.count && !slot; i++) {
            IceDescriptionCandidate& c = local.candidates[i];
            if (c.type == ICE_RELAY || iceIsTcp(c.type) != iceIsTcp(type) || !(c.address == address)) continue;
            // An equal priority keeps the old entry. A lower one is overwritten in place below,
            // which preserves its position and its foundation.
            if (c.rtpPriority >= rtpPriority) return;
            slot = &c;
            Text t(address);
            ILOG(log, LOG_ICE, "ICE()::addCandidate existing %u %s:%d,%d %d,%d", type, t.s, c.rtpPort, c.rtcpPort,
                 rtpPort, rtcpPort);
        }
    }
    if (!slot) {
        // When the list is full the candidate is left out without a report to the caller.
        if (local.count >= ICE_MAX_CANDIDATES) return;
        slot = &local.candidates[local.count++];
        *slot = IceDescriptionCandidate();
        // The count was already raised, so the foundations run from 1: the first candidate gets
        // "1".
        std::snprintf(slot->foundation, sizeof(slot->foundation), "%u", static_cast<unsigned>(local.count));
    }
    slot->type = type;
    slot->address = address;
    slot->rtpPort = rtpPort;
    slot->rtcpPort = rtcpPort;
    slot->related = related;
    slot->relatedRtpPort = relatedRtp;
    slot->relatedRtcpPort = relatedRtcp;
    slot->rtpPriority = rtpPriority;
    slot->rtcpPriority = rtcpPriority;
}

// A mapped port of 0 means no answer yet. Where RTCP has its own component, both answers are
// needed, since a path for RTP alone would not do.
bool Ice::slotComplete(const StunSlot& s) const {
    return !zeroAddress(s.mapped) && s.rtp.mapped && (!rtcpComponent || s.rtcp.mapped);
}

// A group (slots first and first + 1) is open while neither is complete and one is configured.
bool Ice::groupOpen(unsigned first) const {
    const StunSlot& a = slots[first];
    const StunSlot& b = slots[first + 1];
    // With both ports 0 the group counts as closed, so an unconfigured group does not hold up the
    // end of gathering.
    return !slotComplete(a) && !slotComplete(b) && (a.port || b.port);
}

// Assigns a server's answer by the socket it came in on, which tells RTP from RTCP, and then by
// transaction id among the slots. The sender's address is not looked at. A component that already
// has its answer is skipped, so a duplicate changes nothing.
void Ice::serverResponse(IceSocket socket, const uint8_t* message, size_t length) {
    bool rtcp;
    if (socket == iceRtpSocket())
        rtcp = false;
    else if (rtcpComponent && socket == iceRtcpSocket())
        rtcp = true;
    else {
        ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv Unexpected message", static_cast<void*>(this));
        return;
    }
    for (StunSlot& s : slots) {
        StunSlot::Component& c = rtcp ? s.rtcp : s.rtp;
        if (c.request.empty() || c.mapped) continue;
        IceStunMapped mapped;
        // The null stands where the checks pass the peer's password: requests to the servers are
        // built from a transaction id alone, without credentials.
        if (!IceStun::readResponse(message, length, nullptr, c.transactionId, false, &mapped)) continue;
        c.mapped = mapped.port;
        // RTP and RTCP of one server map to one address; the RTP answer names it
        if (!rtcp || zeroAddress(s.mapped)) s.mapped = mapped.address;
        break;
    }
    // One complete server in each configured group is enough. With slots 0, 1 and 2 configured,
    // answers from 1 and 2 end the wait although 0 stays silent.
    if (groupOpen(0) || groupOpen(2)) return;
    // the requests that did not make the chosen results are not kept alive
    int chosen[2] = {-1, -1};
    // Picks the first complete slot of each group, or -1 for none. finishSrflx picks by the same
    // rule, and the two must agree, or the keepalives would refresh a mapping other than the one
    // offered as a candidate.
    for (unsigned g = 0; g < 2; g++)
        for (unsigned i = g * 2; i < g * 2 + 2 && chosen[g] < 0; i++)
            if (slotComplete(slots[i])) chosen[g] = static_cast<int>(i);
    for (unsigned i = 0; i < STUN_SLOTS; i++) {
        if (static_cast<int>(i) == chosen[0] || static_cast<int>(i) == chosen[1]) continue;
        slots[i].rtp.request.clear();
        slots[i].rtcp.request.clear();
    }
    finishSrflx(true);
    gatheringComplete();
}

// Ends the server-reflexive kind once, from an answer, the last retry or an abort. It stops the
// retry timer, so it has to run before gatheringComplete, which may start the keepalive on that
// same timer. After a timeout, slots that did get their answers still give candidates.
void Ice::finishSrflx(bool withResults) {
    if (srflxDone) return;
    srflxDone = true;
    iceTimerStop();
    for (unsigned g = 0; g < 2 && withResults; g++) {
        for (unsigned i = g * 2; i < g * 2 + 2; i++) {
            StunSlot& s = slots[i];
            if (!slotComplete(s)) continue;
            uint16_t baseRtcp = rtcpComponent ? localRtcp : 0;
            uint16_t mappedRtcp = rtcpComponent ? s.rtcp.mapped : 0;
            uint32_t rtpPriority = priority(PREF_SRFLX, 60000, false);
            uint32_t rtcpPriority = rtcpComponent ? priority(PREF_SRFLX, 60000, true) : 0;
            preferenceCounter += 2;
            Text t(s.mapped);
            ILOG(log, LOG_ICE, "ICE(%p)::Found SRFLX address %s (interface)", static_cast<void*>(this), t.s);
            if (iceCandidateFound(ICE_SRFLX, localAddr, localRtp, baseRtcp, s.mapped, s.rtp.mapped, mappedRtcp,
                                  rtpPriority, rtcpPriority))
                addCandidate(ICE_SRFLX, s.mapped, s.rtp.mapped, mappedRtcp, localAddr, localRtp, baseRtcp, rtpPriority,
                             rtcpPriority);
            break; // the first complete slot of the group
        }
    }
    ILOG(log, LOG_ICE, "ICE(%p)::Gathering SRFLX candidates finished", static_cast<void*>(this));
}

// Called whenever a kind of candidate may have finished, and passes once, when the last of the
// three has. The state and the keepalive are set before iceInitialized, so that a Connect made
// from inside the callback is accepted and its check timer is not overwritten afterwards.
void Ice::gatheringComplete() {
    if (state != ICE_STATE_GATHERING || !hostDone || !srflxDone || !relayDone) return;
    state = ICE_STATE_GATHERED;
    armKeepalive();
    local.rtcpMux = 1;
    ILOG(log, LOG_ICE, "ICE(%p)::Initialized local candidates %sRTP(%s:%d) RTCP(%s:%d)", static_cast<void*>(this), "",
         localText.c_str(), localRtp, localText.c_str(), localRtcp);
    iceInitialized(local.count ? &local : nullptr);
}

// Starts the timer if at least one configured slot still has a request; otherwise the timer is
// left as it was. One expiry serves all slots through sendServerRequests.
void Ice::armKeepalive() {
    for (const StunSlot& s : slots) {
        if (s.port && (!s.rtp.request.empty() || !s.rtcp.request.empty())) {
            iceTimerStart(KEEPALIVE_FIRST_MS);
            return;
        }
    }
}

// Each branch that has more to do starts the timer again, so a phase ends simply by not restarting
// it.
void Ice::iceTimerOnTimeout() {
    switch (state) {
    case ICE_STATE_GATHERING:
        if (srflxDone) return;
        if (stunRetries < (stunSlow ? STUN_RETRIES_SLOW : STUN_RETRIES)) {
            sendServerRequests();
            stunRetries++;
            iceTimerStart(STUN_RETRY_MS);
            return;
        }
        // The retries are used up, so gathering goes on with whatever slots are complete, possibly
        // none.
        finishSrflx(true);
        gatheringComplete();
        return;
    case ICE_STATE_CHECKING: {
        IceCheckList::Step step = checks.nextCheck();
        if (step.conclude) {
            ILOG(log, LOG_ICE, "ICE(%p)::iceNextCheck Abort", static_cast<void*>(this));
            // The list gave up waiting or has finished without a packet arriving just now, so the
            // turn flag is false.
            return iceConclude(false);
        }
        if (step.ms == 2000 || step.ms == 3500)
            ILOG(log, LOG_ICE, "ICE(%p)::iceNextCheck No more checks, wait 2s", static_cast<void*>(this));
        iceTimerStart(step.ms);
        return;
    }
    case ICE_STATE_GATHERED:
    case ICE_STATE_CONCLUDED:
        sendServerRequests();
        iceTimerStart(KEEPALIVE_MS);
        return;
    case ICE_STATE_IDLE:
        return;
    }
}

// Starts the checks, or restarts them when called while checking or after a conclusion. The old
// list, the selected pair and the memory of a role switch are dropped, and a new tie-breaker is
// drawn.
void Ice::Connect(const IceDescription& given, bool asControlling, bool asMicrosoft) {
    ILOG(log, LOG_ICE, "ICE(%p,%p)::Connect role=%s stun=%s candidates %d,%d state %d", static_cast<void*>(this),
         static_cast<const void*>(&given), roleName(asControlling), asMicrosoft ? "microsoft" : "standard", local.count,
         given.count, state);
    // Before gathering ends the local description is incomplete and there would be too little to
    // pair with the peer's.
    if (state == ICE_STATE_IDLE || state == ICE_STATE_GATHERING) return;
    // A lite peer answers checks but sends none itself, so this side has to take the controlling
    // role and nominate, whatever the caller asked for.
    if (given.lite) {
        ILOG(log, LOG_ICE, "ICE(%p)::Peer is a lite implementation%s", static_cast<void*>(this),
             asControlling ? "" : ", set role to controlling");
        asControlling = true;
    }
    iceTimerStop();
    checks.clear();
    if (&given != &remote) remote = given;
    controlling = asControlling;
    roleSwitched = false;
    tieBreaker = (static_cast<uint64_t>(random_number()) << 32) | random_number();
    microsoft = asMicrosoft;
    selected = Selected();

    IceCheckList::Context& c = checks.context;
    c.controlling = controlling;
    c.tieBreaker = tieBreaker;
    c.microsoft = microsoft;
    c.stunSlow = stunSlow;
    // With RTCP multiplexed onto the RTP port there is no second path to test, so the checks cover
    // RTP alone.
    c.rtcpComponent = rtcpComponent && !rtcpMux ? 1 : 0;
    c.localUsr = local.usr;
    c.remoteUsr = remote.usr;
    c.remotePwd = remote.pwd;
    checks.form(local, remote, rtcpMux, sockets());
    if (log->LogOn(LOG_ICE)) {
        for (IceCheck* k = checks.highest(); k; k = checks.lower(k)) {
            Text l(k->local), r(k->remote);
            log->LogWrite("ICE(%p,check=%p)::addCheck%s %s:%d,%d -> %s:%d,%d", static_cast<void*>(this),
                          static_cast<void*>(k), k->tcp ? " tcp" : "", l.s, k->rtp.localPort, k->rtcp.localPort, r.s,
                          k->rtp.remotePort, k->rtcp.remotePort);
        }
    }
    state = ICE_STATE_CHECKING;
    // In both roles the first check is sent from iceTimerOnTimeout, not from here, and that needs
    // the state to be CHECKING already. The controlling side starts without delay.
    if (controlling) {
        iceTimerStart(0);
    } else {
        ILOG(log, LOG_ICE, "ICE(%p)::Wait 20ms on controlled side", static_cast<void*>(this));
        iceTimerStart(CONTROLLED_START_MS);
    }
}

bool Ice::iceStunRecv(IceSocket socket, const IPaddr& remoteAddr, uint16_t remotePort, uint16_t localPort,
                      const IPaddr& localAddress, const uint8_t* message, size_t length, uint16_t turnChannel) {
    // False tells the caller that the datagram is not STUN and may belong to another protocol on
    // the same socket. A STUN message counts as taken even when it is ignored further down.
    if (!IceStun::isStun(message, length)) return false;
    if (log->LogOn(LOG_ICE)) {
        Text l(localAddress), r(remoteAddr);
        log->LogWrite("ICE(%p, %s) iceStunRecv STUN %s:%d <- %s:%d state %d turnCh = 0x%x", static_cast<void*>(this),
                      IceStun::typeName(message, length), l.s, localPort, r.s, remotePort, state, turnChannel);
    }
    // While server answers are outstanding, each STUN message is treated as one of them; a peer's
    // early request fits no transaction and is dropped, to be repeated by the peer.
    if (state == ICE_STATE_GATHERING && !srflxDone) {
        serverResponse(socket, message, length);
        return true;
    }
    // The test for a null socket matters because a socket the owner does not have is null too, and
    // the two would compare equal.
    bool rtcp = socket && (socket == iceRtcpSocket() || socket == iceRtcpSocket6());
    bool tcp = socket && (socket == iceTcpSocket() || socket == iceTcpSocket6());
    bool turn = turnChannel != 0;
    // Outside the checks just binding requests, type 0x0001, are handled. The servers' answers to
    // keepalives arrive here as well and are dropped, as the sending alone keeps the mapping open.
    if (state == ICE_STATE_CHECKING)
        checkingRecv(socket, rtcp, tcp, turn, remoteAddr, remotePort, localPort, localAddress, message, length);
    else if (message[0] == 0x00 && message[1] == 0x01)
        idleRequestRecv(socket, rtcp, turn, remoteAddr, remotePort, localPort, localAddress, message, length);
    return true;
}

void Ice::answer(IceSocket socket, const StunMessage& message, const IPaddr& to, uint16_t port, bool turn) {
    iceSendto(socket, message.data(), message.size(), to, port, turn);
}

// The response carries the source address as seen here, from which the peer learns its own mapped
// address, and is protected with the local password, the one the request was verified against. The
// Microsoft variant also names both users.
StunMessage Ice::success(const IceStunRequest& request, const IPaddr& to, uint16_t port) const {
    if (microsoft)
        return IceStun::writeSuccessResponse(request.transactionId, local.pwd, to, port, true, remote.usr, local.usr);
    return IceStun::writeSuccessResponse(request.transactionId, local.pwd, to, port, false);
}

void Ice::checkingRecv(IceSocket socket, bool rtcp, bool tcp, bool turn, const IPaddr& remoteAddr, uint16_t remotePort,
                       uint16_t localPort, const IPaddr& localAddress, const uint8_t* message, size_t length) {
    uint16_t type = static_cast<uint16_t>(message[0] << 8 | message[1]);
    if (type == STUN_BINDING_REQUEST)
        return requestRecv(socket, rtcp, tcp, turn, remoteAddr, remotePort, localPort, localAddress, message, length);
    IceConnectionKey key{localAddress, localPort, remoteAddr, remotePort};
    // An answer has to come back over the same address pair its check was sent on, so the key
    // includes the local address and port as well as the remote ones.
    IceCheck* check = checks.find(rtcp, tcp, key);
    Text l(localAddress), r(remoteAddr);
    if (type == STUN_BINDING_ERROR) {
        if (!check) return;
        unsigned code = 0;
        const IceCheck::Component& c = rtcp ? check->rtcp : check->rtp;
        // The error must match the transaction and verify with the peer's password before it is
        // acted on, because a role conflict restarts the whole check list.
        if (!IceStun::readErrorResponse(message, length, c.transactionId, remote.pwd, true, &code)) {
            ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv Unauthenticated error response", static_cast<void*>(this));
            return;
        }
        if (code == STUN_ROLE_CONFLICT && !roleSwitched) {
            ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv Role conflict indicated, try switch to %s",
                 static_cast<void*>(this), roleName(!controlling));
            // Switching clears the list, and check with it, so nothing here may touch check
            // afterwards.
            return iceSwitchRole();
        }
        ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv Error code(%u), phrase(%s)%s", static_cast<void*>(this), code,
             IceStun::errorName(code), code == STUN_UNAUTHORIZED ? " (remote endpoint might not be ready)" : "");
        return;
    }
    // a success response
    if (!check) {
        ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv Unexpected %s binding response (%s:%u <- %s:%u)",
             static_cast<void*>(this), rtcp ? "RTCP" : "RTP", l.s, localPort, r.s, remotePort);
        return;
    }
    ILOG(log, LOG_ICE, "ICE(%p,%x)::iceStunRecv BINDING_RESPONSE %p rtcp %d", static_cast<void*>(this), interfaceIndex,
         static_cast<void*>(check), rtcp ? 1 : 0);
    const IceCheck::Component& c = rtcp ? check->rtcp : check->rtp;
    IceStunMapped mapped;
    if (!IceStun::readResponse(message, length, remote.pwd, c.transactionId, microsoft, &mapped, log)) {
        ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv Failed parsing %s binding response (%s:%u <- %s:%u)",
             static_cast<void*>(this), rtcp ? "RTCP" : "RTP", l.s, localPort, r.s, remotePort);
        return;
    }
    // True means the list has what it needs; turn then says whether the deciding packet came over
    // the relay.
    if (checks.responseReceived(check, rtcp)) iceConclude(turn);
}

void Ice::requestRecv(IceSocket socket, bool rtcp, bool tcp, bool turn, const IPaddr& remoteAddr, uint16_t remotePort,
                      uint16_t localPort, const IPaddr& localAddress, const uint8_t* message, size_t length) {
    IceStunRequest request;
    // The result is 0 for a valid request and otherwise the STUN error code to send back. A
    // malformed request gets no answer.
    unsigned result = IceStun::readRequest(message, length, local.usr, remote.usr, local.pwd, true, &request);
    // An authenticated request that carries version 1 or 2 shows a peer speaking the Microsoft
    // variant. The checks restart in that variant, and since microsoft is then set, this branch is
    // not taken again for the new list.
    if (result == 0 && (request.version == 1 || request.version == 2) && !microsoft) {
        iceSwitchToStunDraft2();
        return; // the peer asks again
    }
    if (result == STUN_BAD_REQUEST) return;
    if (result) {
        uint8_t id[STUN_TRANSACTION_ID_SIZE];
        // The id is copied from the message, after the two bytes of type and two of length,
        // because a request that failed to verify may not have been filled in.
        std::memcpy(id, message + 4, STUN_TRANSACTION_ID_SIZE);
        return answer(socket, IceStun::writeErrorResponse(id, result, nullptr), remoteAddr, remotePort, turn);
    }
    // Settled before the check is looked up: a switch forms a new list, so a pointer found earlier
    // would be stale, and the rest of the method must see the new role. After one switch a further
    // conflict leaves the role alone and the request is handled as usual.
    switch (iceRoleConflict(controlling, tieBreaker, request)) {
    case IceRoleConflict::None:
        break;
    case IceRoleConflict::Indicate:
        ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv Role conflict detected, indicate and stay %s",
             static_cast<void*>(this), roleName(controlling));
        return answer(socket, IceStun::writeErrorResponse(request.transactionId, STUN_ROLE_CONFLICT, local.pwd),
                      remoteAddr, remotePort, turn);
    case IceRoleConflict::Switch:
        ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv Role conflict detected, try switch to %s", static_cast<void*>(this),
             roleName(!controlling));
        if (!roleSwitched) iceSwitchRole();
        break;
    }
    IceConnectionKey key{localAddress, localPort, remoteAddr, remotePort};
    IceCheck* check = checks.find(rtcp, tcp, key);
    ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv check=%p==%p iceControlling=%d nominated=%d state=%d",
         static_cast<void*>(this), static_cast<void*>(check), static_cast<void*>(check), controlling ? 1 : 0,
         request.useCandidate ? 1 : 0, check ? static_cast<int>((rtcp ? check->rtcp : check->rtp).state) : -1);
    // An ordinary check on a known pair is answered. For the controlling side it also shows that
    // the peer can reach this pair, so a nomination may be sent again at once; the result 2 stands
    // for RTCP, other nonzero values for RTP.
    if (check && (controlling || !request.useCandidate)) {
        answer(socket, success(request, remoteAddr, remotePort), remoteAddr, remotePort, turn);
        if (controlling) {
            int resent = checks.resendNomination(check);
            if (resent)
                ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv %s send triggered nomination", static_cast<void*>(this),
                     resent == 2 ? "RTCP" : "RTP");
        }
        return;
    }
    if (check) {
        // controlled, nominated by the peer
        IceCheckList::Nomination n = checks.nominationReceived(check, rtcp);
        // A nomination the list declines gets no answer. An accepted one is answered before
        // iceConclude, which empties the list and calls the owner.
        if (n.answer) {
            ILOG(log, LOG_ICE, "ICE(%p,%u)::iceStunRecv %s nominated", static_cast<void*>(this),
                 static_cast<unsigned>(interfaceIndex), rtcp ? "RTCP" : "RTP");
            answer(socket, success(request, remoteAddr, remotePort), remoteAddr, remotePort, turn);
        } else {
            ILOG(log, LOG_ICE, "ICE(%p)::iceStunRecv %s ", static_cast<void*>(this),
                 rtcp ? "RTCP nomination ignored" : "RTP nomination ignored");
        }
        if (n.conclude) iceConclude(turn);
        return;
    }
    if (log->LogOn(LOG_ICE)) {
        Text l(localAddress), r(remoteAddr);
        log->LogWrite("ICE(%p,%p)::iceStunRecv Receive %s check for unexpected addresses (%s:%u <- %s:%u) "
                      "turnOnly=%d noHost=%d",
                      static_cast<void*>(this), socket, rtcp ? "RTCP" : "RTP", l.s, localPort, r.s, remotePort,
                      turnOnly ? 1 : 0, noHost ? 1 : 0);
    }
    // With either restriction set, an unknown address pair is neither answered nor added, so the
    // checks stay within the pairs formed from the two descriptions.
    if (turnOnly || noHost) return;
    answer(socket, success(request, remoteAddr, remotePort), remoteAddr, remotePort, turn);
    IceCheckList::Arrival a;
    a.local = localAddress;
    a.localPort = localPort;
    a.remote = remoteAddr;
    a.remotePort = remotePort;
    a.rtcp = rtcp;
    a.tcp = tcp;
    a.turn = turn;
    // The peer's request names the priority its address should have, as no signalled candidate
    // supplies one for a peer-reflexive address.
    a.priority = request.priority;
    a.useCandidate = request.useCandidate;
    if (IceCheck* joined = checks.peerReflexive(a, rtcpMux || !rtcpComponent, sockets()))
        ILOG(log, LOG_ICE, "ICE(%p,%x)::iceStunRecv RTP send request to PRFLX", static_cast<void*>(this),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(joined)));
}

// Outside the checks only requests count: answered unless they nominate, except on the selected pair.
void Ice::idleRequestRecv(IceSocket socket, bool rtcp, bool turn, const IPaddr& remoteAddr, uint16_t remotePort,
                          uint16_t localPort, const IPaddr& localAddress, const uint8_t* message, size_t length) {
    IceStunRequest request;
    unsigned result = IceStun::readRequest(message, length, local.usr, remote.usr, local.pwd, true, &request);
    if (result == STUN_BAD_REQUEST) return;
    if (result) {
        uint8_t id[STUN_TRANSACTION_ID_SIZE];
        std::memcpy(id, message + 4, STUN_TRANSACTION_ID_SIZE);
        return answer(socket, IceStun::writeErrorResponse(id, result, local.pwd), remoteAddr, remotePort, turn);
    }
    // After the conclusion the peer may repeat its nomination if the answer was lost, so the
    // selected pair still answers it. On another pair, or before a conclusion, it is ignored, as
    // no list exists to act on it.
    if (request.useCandidate) {
        bool onSelected = state == ICE_STATE_CONCLUDED && localAddress == selected.local &&
                          remoteAddr == selected.remote &&
                          (rtcp ? remotePort == selected.remoteRtcp && localPort == selected.localRtcp
                                : remotePort == selected.remoteRtp && localPort == selected.localRtp);
        if (!onSelected) return;
    }
    // Nominating is the controlling side's right, so a nomination counts as that role even without
    // the attribute. If both sides claim the same role, the peer is told to change; the
    // tie-breaker is not consulted and this side's role stays.
    bool peerControlling = request.controlling || request.useCandidate;
    if (peerControlling == controlling)
        return answer(socket, IceStun::writeErrorResponse(request.transactionId, STUN_ROLE_CONFLICT, local.pwd),
                      remoteAddr, remotePort, turn);
    answer(socket, success(request, remoteAddr, remotePort), remoteAddr, remotePort, turn);
}

void Ice::logChecks() const {
    if (!log->LogOn(LOG_ICE)) return;
    IceCheck* chosen = checks.selected();
    for (IceCheck* k = checks.highest(); k; k = checks.lower(k)) {
        Text l(k->local), r(k->remote);
        log->LogWrite("%sRTP(%s:%u -> %s:%u %s%s), RTCP(%s:%u -> %s:%u %s%s)", k == chosen ? "+" : "-", l.s,
                      k->rtp.localPort, r.s, k->rtp.remotePort, iceCheckStateName(k->rtp.state),
                      k->rtp.nominated ? " nominated" : "", l.s, k->rtcp.localPort, r.s, k->rtcp.remotePort,
                      iceCheckStateName(k->rtcp.state), k->rtcp.nominated ? " nominated" : "");
    }
    iceLogCandidates();
}

// Ends the checks with the list's selected pair, or with none. Connect reset the selected
// addresses, so after a failure the owner gets zero addresses and ports in IceConnected.
void Ice::iceConclude(bool turn) {
    IceCheck* chosen = checks.selected();
    unsigned rtpRetries = 0, rtcpRetries = 0;
    if (chosen) {
        selected.local = chosen->local;
        selected.remote = chosen->remote;
        selected.localRtp = chosen->rtp.localPort;
        selected.localRtcp = chosen->rtcp.localPort;
        selected.remoteRtp = chosen->rtp.remotePort;
        selected.remoteRtcp = chosen->rtcp.remotePort;
        rtpRetries = chosen->rtp.retries;
        rtcpRetries = chosen->rtcp.retries;
    }
    if (log->LogOn(LOG_ICE)) {
        logChecks();
        Text l(selected.local), r(selected.remote);
        if (chosen)
            log->LogWrite("ICE(%p)::Connected successfully RTP(%s:%u -> %s:%u, %u retries) RTCP(%s:%u -> %s:%u, %u "
                          "retries)",
                          static_cast<void*>(this), l.s, selected.localRtp, r.s, selected.remoteRtp, rtpRetries, l.s,
                          selected.localRtcp, r.s, selected.remoteRtcp, rtcpRetries);
        else
            log->LogWrite("ICE(%p)::Connection failed (no working network path found)", static_cast<void*>(this));
        log->LogWrite("ICE(%p)::Conclusion %s", static_cast<void*>(this), chosen ? "SUCCESS" : "FAILED");
    }
    // The chosen check belongs to the list, so its addresses, ports and retry counts were copied,
    // and the list logged, before this.
    checks.clear();
    state = ICE_STATE_CONCLUDED;
    iceTimerStop();
    armKeepalive();
    // Comes last, with the state and the timer settled, so the owner may start a new Connect from
    // the callback. An absent fingerprint is passed as null.
    IceConnected(selected.local, selected.localRtp, selected.localRtcp, selected.remoteRtp, selected.remote,
                 selected.remoteRtcp, turn, remote.fingerprintLength ? remote.fingerprint : nullptr,
                 remote.fingerprintLength, controlling);
}

void Ice::iceSwitchRole() {
    if (state != ICE_STATE_CHECKING || roleSwitched) return;
    ILOG(log, LOG_ICE, "ICE(%p)::iceSwitchRole from %s to %s", static_cast<void*>(this), roleName(controlling),
         roleName(!controlling));
    IceDescription copy = remote;
    Connect(copy, !controlling, microsoft);
    // Set after Connect, which clears it. It limits the switching to once for a list, so two peers
    // that keep disagreeing do not restart each other forever.
    roleSwitched = true;
}

// Restarts with the same role. Connect also clears roleSwitched, so one role switch is possible
// again in the new variant.
void Ice::iceSwitchToStunDraft2() {
    if (state != ICE_STATE_CHECKING || microsoft) return;
    ILOG(log, LOG_ICE, "ICE(%p)::iceSwitchToStunDraft2 STUN version from standard to microsoft",
         static_cast<void*>(this));
    IceDescription copy = remote;
    Connect(copy, controlling, true);
}

void Ice::iceAbortConnect(int reason) {
    ILOG(log, LOG_ICE, "ICE(%p)::iceAbortConnect iceState=%d", static_cast<void*>(this), state);
    // Relies on the numeric order of the states: below CHECKING there is no connection to drop.
    if (state < ICE_STATE_CHECKING) return;
    if (log->LogOn(LOG_ICE)) {
        if (state == ICE_STATE_CHECKING) {
            logChecks();
            const char* why = reason == ICE_ABORT_PATH_FOUND   ? "ICE working path already found"
                              : reason == ICE_ABORT_CALL_ENDED ? "Call terminated"
                              : reason == ICE_ABORT_RESET      ? "Reset ICE path"
                                                               : "Unknown";
            log->LogWrite("ICE(%p)::Connection aborted (%s)", static_cast<void*>(this), why);
            log->LogWrite("ICE(%p)::Conclusion ABORTED", static_cast<void*>(this));
        } else {
            log->LogWrite("ICE(%p)::Reset", static_cast<void*>(this));
        }
    }
    iceTimerStop();
    checks.clear();
    remote = IceDescription();
    // The local candidates are still valid, so the next Connect needs no new gathering. The owner
    // gets no callback for an abort.
    state = ICE_STATE_GATHERED;
    armKeepalive();
}

// Null becomes an empty string, and longer text is cut to the field with its terminator.
// iceInitialize replaces the whole local description, so credentials have to be written after it.
void Ice::iceRewriteCredentials(const char* usr, const char* pwd) {
    std::snprintf(local.usr, sizeof(local.usr), "%s", usr ? usr : "");
    std::snprintf(local.pwd, sizeof(local.pwd), "%s", pwd ? pwd : "");
}

void Ice::iceLogCandidates() const {
    if (!log->LogOn(LOG_ICE)) return;
    auto dump = [&](const char* side, const IceDescription& d) {
        char line[8192];
        int at =
            std::snprintf(line, sizeof(line), "ICE(%p)::%s count=%u rtcpMux=%u lite=%u fingerprint=%u usr=%s",
                          static_cast<const void*>(this), side, d.count, d.rtcpMux, d.lite, d.fingerprintLength, d.usr);
        for (unsigned i = 0; i < d.count && i < ICE_MAX_CANDIDATES; i++) {
            // Another candidate is begun just while 200 bytes remain, so a long list is cut
            // between entries and the size passed to snprintf stays positive.
            if (at < 0 || sizeof(line) - static_cast<size_t>(at) < 200) break;
            const IceDescriptionCandidate& c = d.candidates[i];
            Text a(c.address), r(c.related);
            at += std::snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " [%s %s %s:%u,%u",
                                c.foundation[0] ? c.foundation : " ", iceCandidateTypeName(c.type), a.s, c.rtpPort,
                                c.rtcpPort);
            if (!zeroAddress(c.related))
                at += std::snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " related %s:%u,%u", r.s,
                                    c.relatedRtpPort, c.relatedRtcpPort);
            if (c.rtpPriority || c.rtcpPriority)
                at += std::snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " prio %u,%u", c.rtpPriority,
                                    c.rtcpPriority);
            at += std::snprintf(line + at, sizeof(line) - static_cast<size_t>(at), "]");
        }
        log->LogWrite("%s", line);
    };
    dump("local", local);
    dump("remote", remote);
}

// Two ICE agents of ours checking each other, with a STUN server and the network between them
// scripted by the input: messages delivered, dropped, repeated, altered, cut or replaced, timers
// expired, roles chosen (conflicts included), the server answering or not, restarts and aborts.
// Checks and answers carry real transaction ids and integrity, so the agents' check lists,
// nomination and conclusion are reached, not only their readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/core/debug.h"
#include "client/media/ice.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/quiet_trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Invented handles, used here only as tags. Both agents share the two values, so a datagram's
// socket tells RTP from RTCP but not who sent it.
const IceSocket RTP = reinterpret_cast<IceSocket>(0x10);
const IceSocket RTCP = reinterpret_cast<IceSocket>(0x20);
const IPaddr SERVER = IPaddr::from_ipv4(203, 0, 113, 1);
// The public address both agents appear under. The address bytes in serverAnswer must stay equal
// to it, or the announced candidate and the server's answer would disagree.
const IPaddr MAPPED = IPaddr::from_ipv4(198, 51, 100, 7);
constexpr uint16_t SERVER_PORT = 3478;

struct Datagram {
    IceSocket socket;
    Bytes bytes;
    IPaddr to;
    uint16_t toPort;
};

class Agent : public Ice {
public:
    Agent(IInstanceLog* log, const IPaddr& address, uint16_t rtp, const char* usr, const char* pwd)
        : Ice(log, 1, 1), address_(address), rtp_(rtp), usr_(usr), pwd_(pwd) {}
    IceSocket iceRtpSocket() override { return RTP; }
    IceSocket iceRtcpSocket() override { return RTCP; }
    IceSocket iceTcpSocket() override { return nullptr; }
    IceSocket iceRtpSocket6() override { return RTP; }
    IceSocket iceRtcpSocket6() override { return RTCP; }
    IceSocket iceTcpSocket6() override { return nullptr; }
    IceSocket iceTurnRtpSocket() override { return RTP; }
    IceSocket iceTurnRtcpSocket() override { return RTCP; }
    // No clock runs: a timeout happens only when the script's timer step calls iceTimerOnTimeout,
    // so a run depends on the input and not on real time.
    void iceTimerStart(unsigned) override {}
    void iceTimerStop() override {}
    // Sets the fixed credentials that description() announces. If the two differed, the integrity
    // of the peer's checks would not match.
    void iceInitialized(IceDescription*) override { iceRewriteCredentials(usr_, pwd_); }
    bool iceCandidateFound(uint8_t, const IPaddr&, uint16_t, uint16_t, const IPaddr&, uint16_t, uint16_t, uint32_t,
                           uint32_t) override {
        return true;
    }
    void IceConnected(const IPaddr&, uint16_t, uint16_t, uint16_t, const IPaddr&, uint16_t, bool, const uint8_t*,
                      size_t, bool) override {}
    // Sending only queues a copy, which lets the script decide the datagram's fate later. Once 64
    // are waiting, further ones are lost, which bounds memory when nothing is delivered.
    void iceSendto(IceSocket socket, const uint8_t* message, size_t length, const IPaddr& to, uint16_t port,
                   bool) override {
        if (!IceStun::isStun(message, length)) std::abort();
        if (out.size() < 64) out.push_back({socket, Bytes(message, message + length), to, port});
    }
    bool iceMayNominate() override { return true; }

    // Begins gathering. Requests to the STUN server wait in the queue like any other datagram,
    // until a script step takes them.
    void start() {
        iceSetLocal(address_, "", rtp_, static_cast<uint16_t>(rtp_ + 1));
        iceSetStunServer(0, SERVER, "203.0.113.1", SERVER_PORT);
        iceInitialize(1, nullptr, 0);
        iceHostAddr(address_, ICE_HOST);
    }

    // What the peer signals of this agent.
    IceDescription description() const {
        IceDescription d;
        std::strcpy(d.usr, usr_);
        std::strcpy(d.pwd, pwd_);
        d.count = 2;
        d.candidates[0].address = address_;
        d.candidates[0].rtpPort = rtp_;
        d.candidates[0].rtcpPort = static_cast<uint16_t>(rtp_ + 1);
        d.candidates[0].rtpPriority = 0x7E0000FF;
        d.candidates[0].rtcpPriority = 0x7E0000FE;
        std::strcpy(d.candidates[0].foundation, "1");
        // The reflexive candidate is announced whether or not the server ever answered. Its ports
        // are the real ones plus 100, as in the server's answers: 50000 and 50001 become 50100 and
        // 50101.
        d.candidates[1].type = ICE_SRFLX;
        d.candidates[1].address = MAPPED;
        d.candidates[1].related = address_;
        d.candidates[1].rtpPort = static_cast<uint16_t>(rtp_ + 100);
        d.candidates[1].rtcpPort = static_cast<uint16_t>(rtp_ + 101);
        d.candidates[1].rtpPriority = 0x640000FF;
        d.candidates[1].rtcpPriority = 0x640000FE;
        std::strcpy(d.candidates[1].foundation, "2");
        return d;
    }

    // A datagram for this agent, from the other one or the server.
    void receive(const Datagram& from, const IPaddr& source, uint16_t sourcePort, const Bytes& bytes) {
        // A vector that was cut short keeps its old capacity, so a read past the end could go
        // unnoticed there. The block of exact size exposes it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        const bool rtcp = from.toPort == rtp_ + 1;
        iceStunRecv(rtcp ? RTCP : RTP, source, sourcePort, from.toPort, address_, exact.get(), bytes.size(), 0);
    }

    uint16_t portOf(IceSocket socket) const { return socket == RTCP ? static_cast<uint16_t>(rtp_ + 1) : rtp_; }
    const IPaddr& address() const { return address_; }

    std::deque<Datagram> out;

private:
    IPaddr address_;
    uint16_t rtp_;
    const char* usr_;
    const char* pwd_;
};

// A STUN server's binding answer to a request: the request's transaction id, the mapped address.
Bytes serverAnswer(const Bytes& request, uint16_t mappedPort) {
    // 20 bytes of header and one attribute of 12: 4 for its type and length, 8 for the value. The
    // header's length field counts only the 12.
    Bytes m(32, 0);
    m[0] = 0x01;
    m[1] = 0x01;
    m[3] = 12;
    // Copies the magic cookie together with the transaction id, by which the agent matches the
    // answer to its request.
    if (request.size() >= 20) std::memcpy(m.data() + 4, request.data() + 4, 16);
    m[21] = 0x20; // XOR-MAPPED-ADDRESS
    m[23] = 8;
    m[25] = 0x01;
    // The port is XORed with the upper half of the magic cookie: 50100 is 0xC3B4, which becomes
    // 0xE2A6 and is sent as E2 A6.
    const uint16_t port = mappedPort ^ 0x2112;
    m[26] = static_cast<uint8_t>(port >> 8);
    m[27] = static_cast<uint8_t>(port);
    const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
    const uint8_t address[4] = {198, 51, 100, 7};
    for (int i = 0; i < 4; i++) m[28 + i] = address[i] ^ cookie[i];
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietTrace quiet;
    static TracingLog log(""); // outlives the agents, which trace to it to the end
    FuzzScript s(data, size);
    Agent agents[2] = {{&log, IPaddr::from_ipv4(192, 0, 2, 1), 50000, "ua", "pw-ua-0123456789abcdef"},
                       {&log, IPaddr::from_ipv4(192, 0, 2, 9), 4000, "ub", "pw-ub-0123456789abcdef"}};
    for (Agent& a : agents) a.start();
    // One byte fixes the roles for the whole run: bit 0 for the first agent, bit 1 for the second,
    // bit 2 for any restart. Equal bits 0 and 1 give both agents the same role, which is the
    // conflict case.
    const uint8_t roles = s.byte();
    bool connected = false;

    for (int steps = 0; !s.done() && steps < 160; steps++) {
        // Bit 0 picks the acting agent and bits 1 to 3 the action; the rest is ignored. 0x0D, for
        // example, expires the second agent's timer.
        const uint8_t op = s.byte();
        Agent& from = agents[op & 1];
        Agent& to = agents[1 - (op & 1)];
        const unsigned action = (op >> 1) % 8;
        // Actions 0 to 4 need a queued datagram. Without one the step is spent and nothing
        // happens.
        if (action <= 5 && action != 5 && from.out.empty()) continue;
        switch (action) {
        case 0:   // delivered
        case 2:   // delivered and kept for a repeat
        case 3:   // one byte altered
        case 4: { // cut short
            const Datagram d = from.out.front();
            // A repeated datagram stays at the front, so a later step can deliver, alter, cut or
            // drop it again.
            if (action != 2) from.out.pop_front();
            Bytes bytes = d.bytes;
            if (action == 3 && !bytes.empty()) {
                const uint8_t at = s.byte(), value = s.byte();
                // A zero would leave the byte as it was, so 1 replaces it and the message always
                // changes.
                bytes[at % bytes.size()] ^= value ? value : 1;
            } else if (action == 4) {
                // The factor is at most 255/256, so a message that isn't empty always gets
                // shorter: 100 bytes with 128 leave 50.
                bytes.resize(bytes.size() * s.byte() / 256);
            }
            if (d.to == SERVER) {
                // Only plain delivery gets an answer from the server; an altered or cut request is
                // lost, and a kept one can still be answered later.
                if (action == 0) {
                    Datagram back{d.socket, {}, from.address(), from.portOf(d.socket)};
                    from.receive(back, SERVER, SERVER_PORT,
                                 serverAnswer(bytes, static_cast<uint16_t>(back.toPort + 100)));
                }
            } else if (d.to == to.address() || d.to == MAPPED) {
                Datagram arriving = d;
                // Undoes the port mapping: 4101 arrives at 4001 and 50100 at 50000, while the real
                // ports 4000 and 50000 pass unchanged.
                arriving.toPort = d.toPort >= 4100 && d.toPort < 50000 ? static_cast<uint16_t>(d.toPort - 100)
                                  : d.toPort >= 50100                  ? static_cast<uint16_t>(d.toPort - 100)
                                                                       : d.toPort;
                to.receive(arriving, from.address(), from.portOf(d.socket), bytes);
            }
            break;
        }
        case 1: // dropped
            from.out.pop_front();
            break;
        case 5: { // the input's bytes, from the other agent's RTP or RTCP port
            const uint8_t port = s.byte();
            // Bit 0 of the port byte selects the destination port and bit 1 the source port, RTP
            // or RTCP each.
            Datagram d{RTP, {}, to.address(), static_cast<uint16_t>(to.portOf(RTP) + (port & 1))};
            Bytes bytes = s.take(s.byte());
            to.receive(d, from.address(), static_cast<uint16_t>(from.portOf(RTP) + (port >> 1 & 1)), bytes);
            break;
        }
        case 6:
            from.iceTimerOnTimeout();
            break;
        default: {
            const uint8_t what = s.byte() % 4;
            // The first step of this kind always connects, whatever its byte says, since restarts
            // and aborts are meant for connected agents.
            if (what == 0 || !connected) {
                // gathering ends and both sides learn of each other
                for (Agent& a : agents) {
                    a.iceAbortStun();
                    a.iceRelayGatheringFinished(IPaddr(), 0, 0, 0, IPaddr(), 0);
                }
                // Both agents have finished gathering by now, because the loop above ends it for
                // the two before either connects.
                agents[0].Connect(agents[1].description(), roles & 1, false);
                agents[1].Connect(agents[0].description(), roles & 2, false);
                connected = true;
            } else if (what == 1) {
                // Only one side restarts. The other keeps its state and may still have older
                // datagrams queued, which then meet the new checks.
                from.iceAbortConnect(ICE_ABORT_RESET);
                from.Connect(to.description(), roles & 4, false);
            } else if (what == 2) {
                from.iceAbortConnect(ICE_ABORT_PATH_FOUND);
            } else {
                from.iceAbortConnect(ICE_ABORT_CALL_ENDED);
            }
            break;
        }
        }
    }
    return 0;
}

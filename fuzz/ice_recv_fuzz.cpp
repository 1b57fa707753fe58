// A datagram that reaches the ICE agent of a channel: taken as a STUN server's answer while
// gathering, as a check or an answer while checking (first byte's low bit: controlling or
// controlled), and as a request after the conclusion. The agent's credentials are local "us" /
// "pw-us", the peer's "peer" / "pw-peer"; every message the agent sends must be STUN that our own
// reader takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/core/debug.h"
#include "client/media/ice.h"

namespace {

const IceSocket RTP = reinterpret_cast<IceSocket>(0x10);
const IceSocket RTCP = reinterpret_cast<IceSocket>(0x20);
const IPaddr LOCAL = IPaddr::from_ipv4(192, 0, 2, 1);
const IPaddr PEER = IPaddr::from_ipv4(192, 0, 2, 9);
const IPaddr SERVER = IPaddr::from_ipv4(203, 0, 113, 1);

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

class Agent : public Ice {
public:
    explicit Agent(IInstanceLog* log) : Ice(log, 1, 1) {}
    IceSocket iceRtpSocket() override { return RTP; }
    IceSocket iceRtcpSocket() override { return RTCP; }
    IceSocket iceTcpSocket() override { return nullptr; }
    IceSocket iceRtpSocket6() override { return RTP; }
    IceSocket iceRtcpSocket6() override { return RTCP; }
    IceSocket iceTcpSocket6() override { return nullptr; }
    IceSocket iceTurnRtpSocket() override { return RTP; }
    IceSocket iceTurnRtcpSocket() override { return RTCP; }
    void iceTimerStart(unsigned) override {}
    void iceTimerStop() override {}
    void iceInitialized(IceDescription*) override { iceRewriteCredentials("us", "pw-us"); }
    bool iceCandidateFound(uint8_t, const IPaddr&, uint16_t, uint16_t, const IPaddr&, uint16_t, uint16_t, uint32_t,
                           uint32_t) override {
        return true;
    }
    void IceConnected(const IPaddr&, uint16_t, uint16_t, uint16_t, const IPaddr&, uint16_t, bool, const uint8_t*,
                      size_t, bool) override {
        connected++;
    }
    void iceSendto(IceSocket socket, const uint8_t* message, size_t length, const IPaddr&, uint16_t port,
                   bool) override {
        if ((socket != RTP && socket != RTCP) || !port || !IceStun::isStun(message, length)) std::abort();
    }
    bool iceMayNominate() override { return true; }

    int connected = 0;
};

IceDescription peer() {
    IceDescription d;
    std::strcpy(d.usr, "peer");
    std::strcpy(d.pwd, "pw-peer");
    d.count = 1;
    d.candidates[0].address = PEER;
    d.candidates[0].rtpPort = 4000;
    d.candidates[0].rtcpPort = 4001;
    d.candidates[0].rtpPriority = 0x7E0000FF;
    d.candidates[0].rtcpPriority = 0x7E0000FE;
    return d;
}

void feed(Agent& agent, const uint8_t* d, size_t size) {
    for (IceSocket s : {RTP, RTCP}) {
        uint16_t local = s == RTP ? 50000 : 50001;
        uint16_t remote = s == RTP ? 4000 : 4001;
        agent.iceStunRecv(s, PEER, remote, local, LOCAL, d, size, 0);
        agent.iceStunRecv(s, PEER, 4444, local, LOCAL, d, size, 0x4000); // unknown source, through TURN
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // a heap block of exactly the datagram's size, so reads past its end are seen
    std::unique_ptr<uint8_t[]> datagram(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(datagram.get(), data, size);
    const uint8_t* d = datagram.get();

    static Log log; // outlives the agent, which traces to it to the end
    Agent agent(&log);
    agent.iceSetLocal(LOCAL, "192.0.2.1", 50000, 50001);
    agent.iceSetStunServer(0, SERVER, "203.0.113.1", 3478);
    agent.iceInitialize(1, nullptr, 0);
    agent.iceStunRecv(RTP, SERVER, 3478, 50000, LOCAL, d, size, 0); // gathering: a server's answer
    agent.iceStunRecv(RTCP, SERVER, 3478, 50001, LOCAL, d, size, 0);
    agent.iceAbortStun();
    agent.iceRelayGatheringFinished(IPaddr(), 0, 0, 0, IPaddr(), 0);
    agent.iceHostAddr(LOCAL, ICE_HOST);
    feed(agent, d, size); // gathered
    agent.Connect(peer(), size && (d[0] & 1), false);
    agent.iceTimerOnTimeout(); // the first check goes out
    feed(agent, d, size);
    feed(agent, d, size); // again, in the state the first left
    agent.iceAbortConnect(ICE_ABORT_CALL_ENDED);
    feed(agent, d, size);
    return 0;
}

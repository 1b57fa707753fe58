#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "client/core/iomux.h"
#include "client/media/sctp_rtc.h"

class IInstanceLog;

// The data channel of an application-sharing channel: the SCTP association once DTLS is up, its
// packets carried as DTLS application data, its two timers on the channel's timers. The channel
// hands in what it does with the association's packets, messages, acknowledgements and outcome.
// Event-loop thread only.
class ChannelSctp : public SctpRtc, private USctpRtc {
public:
    struct Hooks {
        std::function<void(const uint8_t* packet, size_t length)> send; // one DTLS application-data record
        std::function<void(const uint8_t* data, size_t length)> deliver;
        std::function<void(uint32_t value)> acked;
        std::function<void(bool failed)> outcome; // once per Start
    };

    // The timers are the channel's; their expiry must reach Expired.
    ChannelSctp(Hooks hooks, ITimer& handshakeTimer, ITimer& dataTimer, IInstanceLog* log, unsigned txDropPercent,
                unsigned rxDropPercent);
    ~ChannelSctp() override;

    // The DTLS association is up: server is its role; port the peer's SCTP port.
    void Start(bool server, uint16_t port);
    void Expired(int timer) { TimerOnTimeout(timer); }
    void Stop();

private:
    void sctpSendPacket(const uint8_t* packet, size_t length) override { hooks.send(packet, length); }
    void sctpRecvMessage(const uint8_t* data, size_t length) override { hooks.deliver(data, length); }
    void sctpMessageAcked(uint32_t value) override { hooks.acked(value); }
    void sctpDataTimerStart(unsigned ms) override { dataTimer.Start(ms); }
    void sctpDataTimerStop() override { dataTimer.Cancel(); }
    void sctpHandshakeTimerStart(unsigned ms) override { handshakeTimer.Start(ms); }
    void sctpHandshakeTimerStop() override { handshakeTimer.Cancel(); }
    void SctpConnectResult(bool failed) override;

    Hooks hooks;
    ITimer& handshakeTimer;
    ITimer& dataTimer;
    bool started = false, reported = false;
};

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/core/iomux.h"

class IInstanceLog;

// The one-shot timers of a media channel, each expiry routed to the part that started it. The
// order is the order in which an expiry is looked up.
enum class ChannelTimer : unsigned {
    Ice,
    SctpHandshake,
    SctpData,
    DtlsRtp,
    DtlsRtcp,
    TurnRtp,
    TurnRtcp,
    Retransmission, // repeats of a full intra request
    RtcpReport,
    Dtmf,
    LossCheck,
    LostWindow,
    Count,
};

class MediaChannelTimers : public UTimer {
public:
    explicit MediaChannelTimers(IIoMux* mux);
    MediaChannelTimers(const MediaChannelTimers&) = delete;
    MediaChannelTimers& operator=(const MediaChannelTimers&) = delete;

    // What an expiry of the timer does; a timer without handler expires unnoticed.
    void Handle(ChannelTimer which, std::function<void()> handler);
    ITimer& operator[](ChannelTimer which) { return *timers[static_cast<unsigned>(which)]; }
    // A disconnect stops all but the handshake, retransmission and lost-window timers.
    void CancelOnDisconnect();

    void TimerOnTimeout(ITimer* timer) override;

private:
    static constexpr unsigned COUNT = static_cast<unsigned>(ChannelTimer::Count);
    std::array<std::unique_ptr<ITimer>, COUNT> timers;
    std::array<std::function<void()>, COUNT> handlers;
};

// Supervision of what a channel receives: the 10-second loss check and the one-second lost window,
// which tell the call that the media are badly damaged, and the end-of-call check for a channel
// that never received anything. The receive path feeds the counts. Event-loop thread only.
class MediaSupervision {
public:
    // code and text of a MediaEvent with source "RTP" (event type 5)
    using Report = std::function<void(uint32_t code, const std::string& text)>;

    MediaSupervision(MediaChannelTimers& timers, const IInstanceLog* log, int mediaType, Report report);

    // Every received RTP packet, before its sequence number is looked at.
    void Received();
    // A sequence gap of `missing` packets (a packet without the marker bit).
    void Gap(uint32_t missing);
    // A late packet not seen before (without the marker bit).
    void Late();
    // A packet whose transit time deviates by more than 200 ms.
    void Delayed();
    // Another report of damage (SRTP authentication) was made: this check stays quiet from now.
    void MarkReported() { reported = true; }
    bool Reported() const { return reported; }

    // The encrypted path is up (program clock, 1/8 ms units).
    void Connected(uint32_t now8);
    // At the end of the call: true (and the event raised) when the path was up for more than 10 s
    // and not a single packet arrived. Audio and video only.
    bool CheckNoMedia(uint32_t now8);

    // Expiries of the two timers.
    void LossCheck();
    void LostWindow();

    uint32_t LossCounter() const { return lossCounter; }

private:
    void AddLoss(uint32_t events);

    MediaChannelTimers& timers;
    const IInstanceLog* log;
    int mediaType;
    Report report;

    uint32_t packets = 0; // all RTP packets received

    // the 10-second loss check
    uint8_t lossCounter = 0;
    uint32_t periodStart = 0;
    bool reported = false;

    // the one-second lost window
    struct Slot {
        int32_t received = 0, lost = 0;
    };
    std::array<Slot, 10> slots{};
    unsigned slot = 0;
    int32_t holdOff = 10;
    bool windowReported = false;

    bool connected = false;
    uint32_t connectedAt = 0;
};

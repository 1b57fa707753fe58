/*
 * Counts the RTP packets a channel receives and loses, and reports heavy loss through a callback.
 * The receive path feeds packets, gaps, late and delayed packets; two timers from the shared timer
 * set, whose handlers the constructor installs, judge the counts, one over ten seconds and one
 * over a ring of ten one-second slots. For one packet Received has to run before Gap, because Gap
 * overwrites the slot's received count when it starts the window.
 */
#include "client/media/media_supervision.h"

#include <algorithm>
#include <cstdio>

#include "client/core/debug.h"
#include "client/media/media.h"

namespace {

constexpr unsigned LOSS_CHECK_MS = 10000;
constexpr unsigned LOST_WINDOW_MS = 1000;
constexpr int32_t HOLD_OFF = 10;
constexpr uint32_t NO_MEDIA_AFTER_8 = 80000; // 10 s in 1/8 ms

std::string lossText(unsigned percent) {
    char text[64];
    std::snprintf(text, sizeof(text), "Excessive loss of Data (%u%%/10s)", percent);
    return text;
}

} // namespace

MediaChannelTimers::MediaChannelTimers(IIoMux* mux) {
    for (auto& t : timers) t = std::make_unique<ITimer>(mux, this);
}

void MediaChannelTimers::Handle(ChannelTimer which, std::function<void()> handler) {
    handlers[static_cast<unsigned>(which)] = std::move(handler);
}

void MediaChannelTimers::CancelOnDisconnect() {
    for (ChannelTimer t : {ChannelTimer::Ice, ChannelTimer::SctpData, ChannelTimer::DtlsRtp, ChannelTimer::DtlsRtcp,
                           ChannelTimer::TurnRtp, ChannelTimer::TurnRtcp, ChannelTimer::RtcpReport, ChannelTimer::Dtmf,
                           ChannelTimer::LossCheck})
        (*this)[t].Cancel();
}

void MediaChannelTimers::TimerOnTimeout(ITimer* timer) {
    for (unsigned i = 0; i < COUNT; i++) {
        if (timer != timers[i].get()) continue;
        if (handlers[i]) handlers[i]();
        return;
    }
}

MediaSupervision::MediaSupervision(MediaChannelTimers& timers, const IInstanceLog* log, int mediaType, Report report)
    : timers(timers), log(log), mediaType(mediaType), report(std::move(report)) {
    timers.Handle(ChannelTimer::LossCheck, [this] { LossCheck(); });
    timers.Handle(ChannelTimer::LostWindow, [this] { LostWindow(); });
}

void MediaSupervision::Received() {
    packets++;
    slots[slot].received++;
}

void MediaSupervision::Gap(uint32_t missing) {
    if (!missing) return;
    slots[slot].lost += static_cast<int32_t>(std::min<uint32_t>(missing, 0x7FFFFFFF));
    ITimer& window = timers[ChannelTimer::LostWindow];
    if (!window.IsRunning()) {
        // While the window is idle the slot goes on counting packets. Restarting at 1, for the
        // packet that showed the gap, keeps old traffic from diluting the loss.
        slots[slot].received = 1;
        window.Start(LOST_WINDOW_MS);
        // The next ten expiries compute no percentage, so the first figure comes when the ring has
        // been filled once.
        holdOff = HOLD_OFF;
    }
    // A gap above 8 counts as a single event: 5 missing packets add 5, 300 add 1.
    AddLoss(missing <= 8 ? missing : 1);
}

void MediaSupervision::Late() {
    if (lossCounter) lossCounter--;
    if (slots[slot].lost > 0) slots[slot].lost--;
}

void MediaSupervision::Delayed() {
    AddLoss(1);
}

void MediaSupervision::AddLoss(uint32_t events) {
    if (reported || !events) return;
    // The first event of a period starts the timer and marks where the packet count stood.
    if (lossCounter == 0) {
        periodStart = packets;
        timers[ChannelTimer::LossCheck].Start(LOSS_CHECK_MS);
    }
    // the counter is 8 bits wide: it stops at 255 rather than wrap to a small figure
    lossCounter = static_cast<uint8_t>(std::min<uint32_t>(255, lossCounter + events));
}

void MediaSupervision::LossCheck() {
    uint32_t received = packets - periodStart;
    // With 2 events, 60 packets forgive the loss. With 40 the check reports 2 * 100 / 40 = 5%. A
    // counter that late packets brought back to 0 passes here too, so the division below has no
    // zero divisor.
    if (received >= 30u * lossCounter) {
        lossCounter = 0;
        return;
    }
    if (reported) return;
    std::string text = lossText(lossCounter * 100u / std::max<uint32_t>(lossCounter, received));
    reported = true;
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::TimerOnTimeout msg=(%s)", static_cast<void*>(this), text.c_str());
    report(MEDIA_CODE_LOSS, text);
}

void MediaSupervision::LostWindow() {
    int32_t received = 0, lost = 0;
    for (const Slot& s : slots) {
        received += s.received;
        lost += s.lost;
    }
    int32_t percent = 0;
    if (holdOff > 0)
        holdOff--;
    else if (received + lost != 0)
        percent = lost * 100 / (lost + received);
    if (percent >= 56 && !windowReported) {
        windowReported = true;
        ILOG(log, LOG_MEDIA_CHANNEL,
             "MediaChannel(%p)::TimerOnTimeout lostTimer more than 55 percent packet lost! mediaType=%d totalLost=%d "
             "totalReceived=%d percLost=%d",
             static_cast<void*>(this), mediaType, lost, received, percent);
        std::string text = lossText(static_cast<unsigned>(percent));
        if (mediaType == MEDIA_TYPE_AUDIO) report(MEDIA_CODE_RTP_RECONNECT, text);
    }
    // One report per bad stretch: the latch opens again when loss has fallen to 2% or less.
    if (percent <= 2) windowReported = false;
    slot = (slot + 1) % slots.size();
    slots[slot] = Slot();
    // The window rearms itself while the ring holds a loss; after that the next Gap starts it.
    if (lost != 0) {
        timers[ChannelTimer::LostWindow].Start(LOST_WINDOW_MS);
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::TimerOnTimeout lostTimer totalLost=%d totalReceived=%d perc=%d",
             static_cast<void*>(this), lost, received, percent);
    }
}

void MediaSupervision::Connected(uint32_t now8) {
    connected = true;
    connectedAt = now8;
}

bool MediaSupervision::CheckNoMedia(uint32_t now8) {
    if (!connected || packets != 0 || (mediaType != MEDIA_TYPE_AUDIO && mediaType != MEDIA_TYPE_VIDEO)) return false;
    // The unsigned difference stays right when the clock wraps between the two readings.
    if (now8 - connectedAt <= NO_MEDIA_AFTER_8) return false;
    report(MEDIA_CODE_NO_DATA, "No Media Data received");
    return true;
}

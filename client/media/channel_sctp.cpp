#include "client/media/channel_sctp.h"

namespace {
// The SCTP port of our side, as every description of ours gives it.
constexpr uint16_t OWN_SCTP_PORT = 5000;
} // namespace

ChannelSctp::ChannelSctp(Hooks hooks, ITimer& handshakeTimer, ITimer& dataTimer, IInstanceLog* log,
                         unsigned txDropPercent, unsigned rxDropPercent)
    : SctpRtc(this, log, txDropPercent, rxDropPercent), hooks(std::move(hooks)), handshakeTimer(handshakeTimer),
      dataTimer(dataTimer) {}

ChannelSctp::~ChannelSctp() {
    Stop();
}

void ChannelSctp::Start(bool server, uint16_t port) {
    started = true;
    reported = false;
    DoSctpHandshake(server, port, OWN_SCTP_PORT);
}

void ChannelSctp::Stop() {
    started = false;
    handshakeTimer.Cancel();
    dataTimer.Cancel();
}

// The association reports an open channel again for every DCEP message: the channel hears it once.
void ChannelSctp::SctpConnectResult(bool failed) {
    if (!started || reported) return;
    reported = true;
    if (failed) Stop();
    hooks.outcome(failed);
}

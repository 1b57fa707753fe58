// DTMF of a call: digits go out as RTP telephone events when the peer takes them and are played as
// tones for the user (feedback) or, when the peer takes no events, into the sent audio. Digits
// asked for before the media connected wait in the call's queue.

#include <cstring>

#include "client/signaling/signaling_call.h"

namespace {

// Between two queued strings.
constexpr unsigned DTMF_NEXT_MS = 500;

} // namespace

void SignalingCall::QueueDTMF(const char* digits, int feedback) {
    if (dtmfQueue.empty() && media->MediaConnected()) {
        DTMF(digits, feedback);
        return;
    }
    dtmfQueue.push_back(new QueuedDTMF(digits, feedback)); // the queue owns it
}

bool SignalingCall::DtmfQueued() const {
    return !dtmfQueue.empty();
}

void SignalingCall::DtmfQueueTimeout() {
    QueuedDTMF* next = dtmfQueue.front();
    if (!next) return;
    dtmfQueue.remove(next);
    DTMF(next->digits.c_str(), next->feedback);
    delete next;
    if (!dtmfQueue.empty()) StartCallTimer(CALL_TIMER_DTMF_QUEUE, DTMF_NEXT_MS);
}

void SignalingCall::DTMF(const char* digits, int feedback) {
    if (!digits) digits = "";
    Log("DTMF (%s) feedback=%d", digits, feedback);
    const uint8_t payloadType = media->RemoteDtmfPayloadType();
    if (IMedia* session = media->AudioMedia(); payloadType && session) {
        for (const char* d = digits; *d; ++d) session->SendDtmf(*d, payloadType);
    }
    uint32_t flags = TONE_FLAG_BOTH | TONE_FLAG_PEER; // for the user and into what is sent
    if (!feedback) {
        if (payloadType) return; // the events carry the digits
        flags = TONE_FLAG_PEER;
    }
    size_t count = 0;
    for (const char* d = digits; *d; ++d) {
        if (!dtmfSegments) dtmfSegments = std::make_unique<ToneSegment[]>(dtmfRoom);
        if (count == dtmfRoom) {
            auto grown = std::make_unique<ToneSegment[]>(dtmfRoom * 2);
            std::memcpy(grown.get(), dtmfSegments.get(), count * sizeof(ToneSegment));
            dtmfSegments = std::move(grown);
            dtmfRoom *= 2;
        }
        count += static_cast<size_t>(tone_dtmf_lookup(*d, &dtmfSegments[count]));
    }
    if (count && audio) audio->PlayTone(flags, static_cast<int>(count), dtmfSegments.get());
}

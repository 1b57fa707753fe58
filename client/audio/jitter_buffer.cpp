/*
 * Files audio payloads by timestamp into a ring of slots and hands them out one slot per Get, with
 * an empty delivery where a slot is missing. Init sets the slot size for a coder, and Put drops
 * payloads until a Get has then cleared resync. Put releases what has been played, turns the
 * timestamp into a slot index counted from playIndex and leaves the copying to the filing method
 * for the coder. Slots from readIndex up to playIndex are played or skipped but not yet released.
 * Adapt, called by Get, uses the levels Put observed to lengthen or shorten the delay.
 */
#include "client/audio/jitter_buffer.h"

#include <algorithm>
#include <cstring>

#include "client/core/debug.h"

namespace {

constexpr uint32_t OPUS_PIECE = 48;
constexpr uint32_t G723_MAX_PAYLOAD = 160;

} // namespace

bool jitter_buffer::IsOpus() const {
    return coder == 25 || coder == 26;
}

uint32_t jitter_buffer::Init(uint32_t newCoder, uint32_t, uint32_t n, uint32_t minMs, uint32_t targetMs,
                             uint32_t maxMs) {
    // partial slots of the old coder would never complete
    for (Slot& s : slots) {
        if (s.state == RESERVED || s.state == PARTIAL) {
            buffered -= std::min<uint32_t>(buffered, s.length);
            // The offset survives, because AssignAreas can start its chain of store areas from it.
            s = Slot{EMPTY, 0, 0, s.offset};
        }
    }
    synced = false;
    coder = newCoder;
    uint32_t samples = 0, bytes = 0, divisor = 1, newPeriod = 200;
    switch (newCoder) {
    case 1:
    case 2:
    case 22:
    case 24:
        samples = n, bytes = n;
        break;
    case 3:
    case 4:
        samples = 240, bytes = 24;
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        samples = 80, bytes = 10;
        break;
    case 9:
    case 10:
    case 11:
    case 12:
        samples = 80, bytes = n;
        break;
    case 25:
    case 26:
        // At 8 samples per ms a slot lasts 2.5 ms. Opus timestamps run at 48 per ms, hence the
        // divisor 6: one slot spans 120 timestamp units.
        samples = 20, bytes = OPUS_PIECE, divisor = 6, newPeriod = 1600;
        break;
    case 27:
        samples = n, bytes = n ? n - 1 : 0, divisor = 5;
        break;
    default:
        break;
    }
    // A coder without framing (or a frame of nothing) must not leave the old slot size behind:
    // Put and Get then treat the buffer as one without coder.
    if (!samples || !bytes || bytes > STORE_BYTES || samples > WINDOW) {
        slotSamples = 0;
        return 0;
    }
    slotSamples = samples;
    slotBytes = bytes;
    tsDivisor = divisor;
    period = newPeriod;
    minLevel = std::max(8 * minMs, slotSamples);
    maxLevel = 8 * maxMs;
    // Rounds down to whole slots: 50 ms with 240-sample slots is 400 / 240, so 1.
    targetSlots = targetMs * 8 / slotSamples;
    windowSlots = WINDOW / slotSamples;
    resync = true;
    return slotSamples;
}

// Moves a running buffer to the new target at once. Target 4 with one slot held makes adjust 3,
// and three Gets deliver nothing; target 2 with five held makes it -3, and playIndex skips three
// slots. When not synced, only the target is stored, for the next anchoring.
void jitter_buffer::Reset(uint32_t targetMs) {
    if (!slotSamples) return;
    targetSlots = targetMs * 8 / slotSamples;
    if (!synced) return;
    int32_t held = static_cast<int32_t>(buffered / slotSamples) + adjust;
    if (adjust < 0 && static_cast<int32_t>(targetSlots) >= held) return;
    adjust = static_cast<int32_t>(targetSlots) - static_cast<int32_t>(buffered / slotSamples);
    if (adjust < 0) playIndex += static_cast<uint32_t>(-adjust);
}

uint32_t jitter_buffer::Buffered() const {
    // Signed 64-bit, since a negative adjust can outweigh the buffered samples; the result is then
    // 0.
    int64_t level = int64_t(buffered) + int64_t(adjust) * slotSamples;
    return level > 0 ? static_cast<uint32_t>(level) : 0;
}

void jitter_buffer::AssignAreas(uint32_t first, uint32_t count, bool fromOwn) {
    for (uint32_t i = 0; i < count; i++) {
        uint32_t index = first + i;
        // Each area follows the previous slot's, and one that would cross the end of the store
        // starts at 0, so an area is never split.
        uint32_t offset = i == 0 && fromOwn ? At(index).offset : At(index - 1).offset + slotBytes;
        if (offset + slotBytes > STORE_BYTES) offset = 0;
        At(index).offset = static_cast<uint16_t>(offset);
    }
}

void jitter_buffer::Occupy(Slot& slot) {
    if (slot.state != EMPTY) return;
    buffered += slotSamples;
    // Remembers the amount counted, so Release subtracts the same even if Init has changed
    // slotSamples since.
    slot.length = static_cast<uint16_t>(slotSamples);
}

void jitter_buffer::Release() {
    uint32_t distance = playIndex - readIndex;
    for (uint32_t i = 0; i < std::min(distance, SLOTS) && buffered; i++) {
        Slot& s = At(readIndex + i);
        if (s.state == EMPTY) continue;
        buffered -= std::min<uint32_t>(buffered, s.length);
        s.state = EMPTY;
        s.length = 0;
        s.filled = 0;
    }
    if (synced && distance) {
        // the released records serve the slots 512 further on
        AssignAreas(readIndex + SLOTS, std::min(distance, SLOTS), false);
        // Keeps baseTs the timestamp of playIndex: three Opus slots advance it by 3 * 6 * 20 =
        // 360.
        baseTs += distance * tsDivisor * slotSamples;
    }
    readIndex = playIndex;
}

void jitter_buffer::Put(const uint8_t* payload, size_t length, uint32_t timestamp) {
    // Comes before every return, so played slots are freed even when the payload is dropped.
    Release();
    if (resync || !coder || !slotSamples) return;
    if (IsOpus() && length > SCRATCH_BYTES) {
        // it could never be joined for delivery
        if (debug) debug->printf("JB: Opus frame of %zu bytes over %u, dropped", length, SCRATCH_BYTES);
        return;
    }
    const uint32_t anchorLag = tsDivisor * targetSlots * slotSamples;
    if (!synced) {
        // Slots still held must drain first, as the new areas assigned below would move away from
        // their data.
        if (buffered) return;
        synced = true;
        observedMax = minLevel;
        observedMin = maxLevel;
        AssignAreas(playIndex, SLOTS, true);
        // Puts this payload targetSlots ahead of playIndex: with 2 slots of 240 samples and
        // divisor 1, pos becomes 480 and the slot playIndex + 2.
        baseTs = timestamp - anchorLag;
    }
    if (countdown < period) {
        observedMax = std::max(observedMax, buffered);
        observedMin = std::min(observedMin, buffered);
    }
    // The signed difference survives timestamp wrap: 0x10 after 0xFFFFFFF0 is 32 ahead. A distance
    // outside the window counts as a jump and anchors anew; a smaller negative one is merely late.
    int32_t pos = static_cast<int32_t>(timestamp - baseTs) / static_cast<int32_t>(tsDivisor);
    if (pos <= -int32_t(WINDOW) - 1 || pos > int32_t(WINDOW - slotSamples)) {
        baseTs = timestamp - anchorLag;
        pos = static_cast<int32_t>(targetSlots * slotSamples);
    } else if (pos < 0) {
        return; // late
    }
    uint32_t first = playIndex + static_cast<uint32_t>(pos) / slotSamples;
    uint32_t rem = static_cast<uint32_t>(pos) % slotSamples;
    switch (coder) {
    case 1:
    case 2:
    case 22:
    case 24:
        FileBytes(payload, length, first, rem);
        break;
    case 3:
    case 4:
        FileG723(payload, length, first);
        break;
    case 25:
    case 26:
        FileOpus(payload, length, first, pos);
        break;
    default:
        FilePieces(payload, length, first);
        break;
    }
}

void jitter_buffer::FileBytes(const uint8_t* payload, size_t length, uint32_t index, uint32_t rem) {
    while (length && InWindow(index)) {
        // Only the first slot starts at rem. With 160-byte slots, rem 40 and 160 bytes, 120 go
        // into the first slot and 40 into the next, both PARTIAL until other payloads fill them.
        uint32_t take = static_cast<uint32_t>(std::min<size_t>(slotSamples - rem, length));
        Slot& s = At(index);
        if (s.state != COMPLETE) {
            std::memcpy(store + s.offset + rem, payload, take);
            Occupy(s);
            uint32_t filled = s.filled + take;
            s.filled = static_cast<uint16_t>(std::min(filled, slotSamples));
            s.state = filled >= slotSamples ? COMPLETE : PARTIAL;
        }
        payload += take;
        length -= take;
        rem = 0;
        index++;
    }
}

void jitter_buffer::FileG723(const uint8_t* payload, size_t length, uint32_t index) {
    if (length > G723_MAX_PAYLOAD) return;
    while (length && InWindow(index)) {
        // The low two bits of a frame's first byte give its size: 0 is 24 bytes, 1 is 20, and 2 or
        // 3 is 4.
        uint32_t frame = (payload[0] & 2) ? 4 : (payload[0] & 1) ? 20 : 24;
        if (length < frame) return; // cut short: the slot stays as it was
        Slot& s = At(index);
        if (s.state != COMPLETE) {
            std::memcpy(store + s.offset, payload, frame);
            Occupy(s);
            s.filled = static_cast<uint16_t>(frame);
            s.state = COMPLETE;
        }
        payload += frame;
        length -= frame;
        index++;
    }
}

void jitter_buffer::FileOpus(const uint8_t* payload, size_t length, uint32_t first, int32_t pos) {
    // A frame of 100 bytes takes 3 slots holding 48, 48 and 4 bytes.
    uint32_t k = static_cast<uint32_t>((length + OPUS_PIECE - 1) / OPUS_PIECE);
    if (!k || uint32_t(pos) + k * slotSamples > WINDOW) return;
    if (At(first).state == COMPLETE && At(first).filled == 0) {
        if (debug) debug->printf("JB: Too large Opus frame %i", static_cast<int>(length));
        return;
    }
    // All slots are checked before the first copy, so a refused frame changes nothing.
    for (uint32_t i = 0; i < k; i++) {
        if (At(first + i).state == COMPLETE) {
            if (debug) debug->printf("JB: Too large late Opus frame %i", static_cast<int>(length));
            return;
        }
    }
    for (uint32_t i = 0; i < k; i++) {
        Slot& s = At(first + i);
        size_t take = std::min<size_t>(OPUS_PIECE, length - i * OPUS_PIECE);
        std::memcpy(store + s.offset, payload + i * OPUS_PIECE, take);
    }
    // the gap before the frame counts into the level
    for (uint32_t index = playIndex; index != first; index++) {
        Slot& s = At(index);
        if (s.state != EMPTY) continue;
        Occupy(s);
        // A RESERVED slot plays as a gap, but a frame arriving in time can still fill it; Occupy
        // does not count it twice.
        s.state = RESERVED;
    }
    for (uint32_t i = 0; i < k; i++) {
        Slot& s = At(first + i);
        Occupy(s);
        s.state = COMPLETE;
        // The first slot carries the whole length and the others 0, which tells Get where a frame
        // starts.
        s.filled = static_cast<uint16_t>(i == 0 ? length : 0);
    }
}

void jitter_buffer::FilePieces(const uint8_t* payload, size_t length, uint32_t index) {
    while (length && InWindow(index)) {
        // The last piece may be short: 25 bytes in 10-byte slots give 10, 10 and 5.
        uint32_t take = static_cast<uint32_t>(std::min<size_t>(slotBytes, length));
        Slot& s = At(index);
        if (s.state != COMPLETE) {
            std::memcpy(store + s.offset, payload, take);
            Occupy(s);
            s.filled = static_cast<uint16_t>(take);
            s.state = COMPLETE;
        }
        payload += take;
        length -= take;
        index++;
    }
}

bool jitter_buffer::Get(bool discard) {
    auto deliver = [&](const uint8_t* payload, size_t length) {
        if (!discard) user->JitterBufferDeliver(payload, length);
    };
    if (!coder || !slotSamples) {
        deliver(nullptr, 0);
        return false;
    }
    if (resync) {
        // play on from the newest complete slot; everything older is skipped
        for (uint32_t index = playIndex; index - readIndex < SLOTS; index++)
            if (At(index).state == COMPLETE) playIndex = index + 1;
        resync = false;
        // The extra targetSlots let the level settle, since Put observes it only while countdown
        // is below period.
        countdown = targetSlots + period;
        adjust = 0;
        deliver(nullptr, 0);
        return false;
    }
    // Playback stands still for this call, so the delay grows by one slot.
    if (adjust > 0) {
        adjust--;
        deliver(nullptr, 0);
        return false;
    }
    if (adjust < 0) adjust++;
    bool complete = false;
    Slot& s = At(playIndex);
    // Played slots stay COMPLETE until the next Put, so the distance from readIndex has to be
    // bounded when Gets run on alone.
    if (playIndex - readIndex < windowSlots && s.state == COMPLETE) {
        complete = true;
        if (!s.filled) {
            deliver(nullptr, 0); // a later piece of a frame delivered before
        } else if (s.filled <= slotBytes) {
            deliver(store + s.offset, s.filled);
        } else {
            // The pieces need not adjoin in the store, so they are joined first; Put has refused
            // frames longer than scratch.
            size_t joined = 0;
            for (uint32_t index = playIndex; joined < s.filled; index++) {
                size_t take = std::min<size_t>(slotBytes, s.filled - joined);
                std::memcpy(scratch + joined, store + At(index).offset, take);
                joined += take;
            }
            deliver(scratch, joined);
        }
    } else {
        deliver(nullptr, 0);
    }
    // A missing slot uses up its time as well.
    playIndex++;
    if (synced) Adapt();
    return complete;
}

void jitter_buffer::Adapt() {
    countdown--;
    if (countdown >= period) return;
    // buffered still includes the slots played since the last Put, so they are set against it
    // here.
    if (buffered <= (playIndex - readIndex) * slotSamples) {
        // ran dry: the next payload that finds the buffer empty anchors it again
        countdown = period + targetSlots;
        synced = false;
        return;
    }
    if (countdown) return;
    countdown = period;
    int32_t step = IsOpus() ? 8 : 1;
    // Shortens only if even the lowest level stayed above the minimum. The skipped step is 8 slots
    // for Opus, which is 20 ms, and one slot otherwise.
    if (observedMax > maxLevel && observedMin > minLevel) {
        adjust -= step;
        playIndex += static_cast<uint32_t>(step);
    } else if (observedMin < minLevel) {
        adjust += step;
    }
    // Starting from the opposite limits, a period without observations triggers no shortening.
    observedMax = minLevel;
    observedMin = maxLevel;
}

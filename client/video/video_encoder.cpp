/*
 * Sends raw frames to a transcoder with a word of flags and passes the coded frames back to the
 * user. For VP8 and VP9, requests, lost packets of a key frame and the quality timer lead to
 * forceKeyFrame, which a later frame takes up. For a shared application, coded sizes returning
 * through TranscodeResult fill the rings from which EncodeSample decides whether to drop a frame.
 * Initialize chooses between that mode and plain video, so it has to come before the first frame.
 */
#include "client/video/video_encoder.h"

#include "client/core/debug.h"

std::unique_ptr<IMediaEncoder> IMediaEncoder::Create(IIoMux* iomux, UMediaEncoder* user, IInstanceLog* log, int coder,
                                                     const TranscoderMaker& makeTranscoder) {
    if (coder == VIDEO_CODER_VP9) return std::make_unique<VideoEncoderVPX>(iomux, user, log, true, makeTranscoder);
    if (coder == VIDEO_CODER_VP8) return std::make_unique<VideoEncoderVPX>(iomux, user, log, false, makeTranscoder);
    return std::make_unique<VideoEncoderH264>(user, log, makeTranscoder);
}

std::unique_ptr<IMediaEncoder> IMediaEncoder::Create(IIoMux* iomux, UAppClientMain* app, UMediaEncoder* user,
                                                     IInstanceLog* log, int coder) {
    return Create(iomux, user, log, coder, [=](UMediaTranscoder* owner, int from, int to) {
        return std::make_unique<VideoTranscoder>(iomux, app, owner, log, from, to);
    });
}

namespace {

// Whole frames per second for the logs: 30000/1001 gives 29, and a zero denominator gives 0
// instead of a division by zero.
int Fps(const VideoFormat& f) {
    return f.fpsDenominator ? int(f.fpsNumerator / f.fpsDenominator) : 0;
}

} // namespace

// H.264

VideoEncoderH264::VideoEncoderH264(UMediaEncoder* user, IInstanceLog* log, const TranscoderMaker& makeTranscoder)
    : user(user), log(log), transcoder(makeTranscoder(this, VIDEO_CODER_RAW, VIDEO_CODER_H264)) {
    ILOG(log, LOG_VIDEO, "VideoEncoderH264(%p)::VideoEncoderH264", static_cast<void*>(this));
}

VideoEncoderH264::~VideoEncoderH264() {
    ILOG(log, LOG_VIDEO, "VideoEncoderH264(%p)::~VideoEncoderH264", static_cast<void*>(this));
}

bool VideoEncoderH264::Initialize(const VideoFormat& f) {
    ILOG(log, LOG_VIDEO, "VideoEncoderH264(%p)::Initialize (%s) resolution=%dx%d stride=%d format=%d fps=%d bitrate=%d",
         static_cast<void*>(this), "H264", int(f.width), int(f.height), int(f.stride), int(f.pixelFormat), Fps(f),
         int(f.bitRateKbps));
    return true;
}

void VideoEncoderH264::EncodeSample(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration,
                                    const VideoFormat& f) {
    if (closing) return;
    if (frame && transcoder) {
        // The rate sits in the upper 16 bits, so it must stay below 65536 kbit/s; the low bits are
        // left for the flags.
        uint32_t flags = f.bitRateKbps << 16;
        // Two counters instead of a flag: however many requests came since the last sample, they
        // differ once and yield one key frame.
        if (keyFrameRequests != keyFramesServed) flags |= VIDEO_ENCODE_KEY_FRAME;
        transcoder->Transcode(frame, length, timestamp, duration, 0, int(f.width), int(f.height), int(f.stride), flags);
    }
    // Runs for a null frame or a missing transcoder as well, so the demand is used up even though
    // nothing was encoded.
    keyFramesServed = keyFrameRequests;
}

bool VideoEncoderH264::FullIntraRequest() {
    ILOG(log, LOG_VIDEO, "VideoEncoderH264(%p)::FullIntraRequest", static_cast<void*>(this));
    keyFrameRequests++;
    return true;
}

void VideoEncoderH264::Close() {
    if (closing) return;
    closing = true;
    if (transcoder)
        transcoder->Close();
    else
        user->MediaEncoderCloseResult(this);
}

void VideoEncoderH264::TranscodeResult(IMediaTranscoder*, const uint8_t* data, uint32_t length, uint32_t timestamp,
                                       uint32_t duration, int16_t, int, int, int, uint32_t) {
    user->EncodeResult(this, data, length, timestamp, duration);
}

void VideoEncoderH264::TranscoderClosed(IMediaTranscoder*) {
    // The user may delete this encoder in the callback, so the transcoder is released first and
    // the callback stays last.
    transcoder.reset();
    user->MediaEncoderCloseResult(this);
}

// VP8 and VP9

VideoEncoderVPX::VideoEncoderVPX(IIoMux* iomux, UMediaEncoder* user, IInstanceLog* log, bool vp9,
                                 const TranscoderMaker& makeTranscoder)
    : user(user), log(log), transcoder(makeTranscoder(this, VIDEO_CODER_RAW, vp9 ? VIDEO_CODER_VP9 : VIDEO_CODER_VP8)),
      vp9(vp9), keyFrameTimer(iomux, static_cast<UTimerSubclass<VideoEncoderKeyFrameTimer>*>(this)),
      qualityTimer(iomux, static_cast<UTimerSubclass<VideoEncoderQualityTimer>*>(this)) {
    ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::VideoEncoderVPX", static_cast<void*>(this));
}

VideoEncoderVPX::~VideoEncoderVPX() {
    ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::~VideoEncoderVPX", static_cast<void*>(this));
}

bool VideoEncoderVPX::Initialize(const VideoFormat& f) {
    // A shared application also starts with incremental set, so its first frame already carries
    // that flag. Its narrower quantiser range is later moved by key frames, the quality timer and
    // small results; plain video keeps 4 to 63.
    appSharing = incremental = f.appSharing != 0;
    qMin = appSharing ? 12 : 4;
    qMax = appSharing ? 45 : 63;
    ILOG(log, LOG_VIDEO,
         "VideoEncoderVPX(%p)::Initialize (%s) resolution=%dx%d stride=%d format=%d fps=%d bitrate=%d appSharing=%d",
         static_cast<void*>(this), vp9 ? "vp9" : "vp8", int(f.width), int(f.height), int(f.stride), int(f.pixelFormat),
         Fps(f), int(f.bitRateKbps), int(appSharing));
    return true;
}

// The frames' stamps are the 90 kHz clock of video (the image buffer stamps its captures so): the
// one-second window is 90000 ticks, and bytes * 8 * 90 / ticks are kbit/s.
bool VideoEncoderVPX::RateAllows(uint32_t) const {
    uint64_t secondBytes = 0, secondTime = 0;
    for (uint32_t n = 0; n < RING && secondTime < 1000 * TICKS_PER_MS; n++) {
        // ringIndex is the next slot to write, so this walks back from the newest entry. Adding
        // RING first avoids unsigned wrap: index 0 leads to slot 199.
        const uint32_t slot = (ringIndex + RING - 1 - n) % RING;
        secondBytes += frameSizes[slot];
        secondTime += frameIntervals[slot];
    }
    uint64_t allBytes = 0, allTime = 0;
    for (uint32_t i = 0; i < RING; i++) {
        allBytes += frameSizes[i];
        allTime += frameIntervals[i];
    }
    // Up to one and a half times the budget may fall into the last second: 700 kbit/s is 87500
    // bytes, so 131250 pass. With no time measured yet, the frame passes as well.
    if (secondBytes <= uint64_t(byteBudget) * 3 / 2 || secondTime == 0) return true;
    // Beyond that, a burst still passes while the average of the whole ring is low. 200 entries of
    // 10000 bytes and 6000 ticks give 2000000 * 8 * 90 / 1200000 = 1200 kbit/s, which is allowed.
    return allTime && allBytes * 8 * TICKS_PER_MS / allTime <= 1250;
}

void VideoEncoderVPX::IntoRings(uint32_t size, uint32_t timestamp) {
    // A coded frame comes back after later frames were dropped: its stamp is older than the last,
    // and a wrapped difference would fill the second at once and make the average nothing.
    const auto later = int32_t(timestamp - lastTimestamp);
    // A lastTimestamp of 0 means no stamp yet, so the first entry has no interval. The signed
    // difference also survives the wrap of the stamp: from 0xFFFFFF00 to 0x100 is 512 ticks.
    if (lastTimestamp) frameIntervals[ringIndex] = later > 0 ? uint32_t(later) : 0;
    frameSizes[ringIndex] = size;
    // Only a later stamp moves the reference; an older one would make the next interval too long.
    if (!lastTimestamp || later > 0) lastTimestamp = timestamp;
    ringIndex = (ringIndex + 1) % RING;
}

void VideoEncoderVPX::EncodeSample(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration,
                                   const VideoFormat& f) {
    if (closing) return;
    if (!frame) {
        forceKeyFrame = false;
        return;
    }
    // Bytes per second: 1000 bits are 125 bytes.
    byteBudget = f.bitRateKbps * 125;
    uint32_t flags = 0;
    if (!appSharing) {
        if (forceKeyFrame) flags |= VIDEO_ENCODE_KEY_FRAME;
        forceKeyFrame = false;
    } else {
        if (!RateAllows(timestamp)) {
            // A dropped frame enters with size 0 but with its time, so the last second empties.
            // Without this the sums would stand still and the next frame would be refused as well.
            // Returning here also leaves forceKeyFrame set for a later frame.
            IntoRings(0, timestamp);
            return;
        }
        if (incremental) flags |= VIDEO_ENCODE_INCREMENTAL;
        // A cleared flag holds for one encoded frame only; the quality timer clears it so that one
        // frame goes out without it.
        incremental = true;
        if (forceKeyFrame) {
            flags |= VIDEO_ENCODE_KEY_FRAME;
            forceKeyFrame = false;
            ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::EncodeSample keyframe flags=%d last=%d q=%d,%d",
                 static_cast<void*>(this), int(flags), int(lastKeyFrameLength), int(qMin), int(qMax));
            // Bounds for this key frame, chosen by the size of the last one: the larger that was,
            // the coarser the row. A row applies only if it lowers qMin. After 55000 bytes the row
            // is 47 to 53, which replaces 50 to 60 but leaves 12 to 45 alone.
            static const struct {
                uint32_t below, qMin, qMax;
            } rows[] = {{50000, 42, 50}, {60000, 47, 53}, {70000, 50, 57}, {80000, 54, 61}};
            bool applied = false;
            for (const auto& r : rows) {
                if (lastKeyFrameLength < r.below) {
                    if (qMin > r.qMin) {
                        qMin = r.qMin;
                        qMax = r.qMax;
                    }
                    applied = true;
                    break;
                }
            }
            // From 80000 bytes on, the coarsest bounds apply whatever was set before.
            if (!applied) {
                qMin = 60;
                qMax = 63;
            }
            // Each key frame of a shared application starts the sharpening steps over; qualityStep
            // has to match the first row in the quality timer's table.
            qualityStep = 5000;
            qualityTimer.Start(5000);
        }
    }
    if (!transcoder) return;
    // Six bits for each quantiser bound, qMin in bits 4 to 9 and qMax in bits 10 to 15, so neither
    // may exceed 63. The four lowest bits carry the flags.
    flags |= f.bitRateKbps << 16 | qMax << 10 | qMin << 4;
    transcoder->Transcode(frame, length, timestamp, duration, 0, int(f.width), int(f.height), int(f.stride), flags);
}

void VideoEncoderVPX::PacketLostIndication() {
    ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::PacketLostIndication", static_cast<void*>(this));
}

// Limits requested key frames to one per KEY_FRAME_LIMIT_MS. The first request acts at once; those
// arriving while the timer runs are only counted and answered together at its timeout. Requests at
// 0, 500 and 1000 ms set forceKeyFrame at 0 and 3000 ms.
bool VideoEncoderVPX::FullIntraRequest() {
    const bool running = keyFrameTimer.IsRunning();
    if (appSharing && !running)
        ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::FullIntraRequest vp9=%d forceKeyFrame=%d appSharing=%d running=%d",
             static_cast<void*>(this), int(vp9), int(forceKeyFrame), int(appSharing), int(running));
    if (running) {
        pendingKeyFrameRequests++;
        return true;
    }
    if (appSharing)
        ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::FullIntraRequest forceKeyFrame", static_cast<void*>(this));
    keyFrameTimer.Start(KEY_FRAME_LIMIT_MS);
    forceKeyFrame = true;
    return true;
}

void VideoEncoderVPX::TimerOnTimeout(VideoEncoderKeyFrameTimer*) {
    // Without waiting requests the timer is not started again, so the next request takes effect
    // immediately.
    if (pendingKeyFrameRequests) {
        if (appSharing)
            ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::TimerOnTimeout forceKeyFrame=%d", static_cast<void*>(this),
                 int(forceKeyFrame));
        forceKeyFrame = true;
        keyFrameTimer.Start(KEY_FRAME_LIMIT_MS);
    }
    pendingKeyFrameRequests = 0;
}

// Moves the quantiser bounds one row per timeout. qualityStep is both the row's key and the delay
// just waited, so without a new key frame the rows come 5, 12.5, 22.5 seconds and so on after the
// last one.
void VideoEncoderVPX::TimerOnTimeout(VideoEncoderQualityTimer*) {
    static const struct {
        uint32_t step, qMin, qMax;
        bool key, stop;
    } rows[] = {{5000, 50, 60, false, false}, {7500, 40, 55, false, false}, {10000, 25, 50, true, false},
                {12500, 15, 45, true, false}, {15000, 20, 40, true, false}, {17500, 20, 30, true, true}};
    for (const auto& r : rows) {
        if (r.step != qualityStep) continue;
        qMin = r.qMin;
        qMax = r.qMax;
        // Set directly, past the limit in FullIntraRequest. The next frame EncodeSample accepts
        // takes it up and puts qualityStep back to 5000.
        if (r.key) forceKeyFrame = true;
        incremental = false;
        // The last row does not restart the timer, which ends the steps until another key frame.
        if (r.stop) return;
        break;
    }
    qualityStep += 2500;
    qualityTimer.Start(qualityStep);
}

void VideoEncoderVPX::KeyFrameSequences(const uint8_t r[8]) {
    // The cast before the shift matters: a byte of 0x80 or more would otherwise be shifted into
    // the sign bit of an int.
    const uint32_t length = uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
    keyFrameLastSeq = uint16_t(r[4] << 8 | r[5]);
    keyFrameFirstSeq = uint16_t(r[6] << 8 | r[7]);
    ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::KeyFrameSequences len=%d %d -> %d", static_cast<void*>(this),
         int(length), int(keyFrameFirstSeq), int(keyFrameLastSeq));
}

void VideoEncoderVPX::RtpNackMessage(const uint8_t e[4]) {
    const uint16_t id = uint16_t(e[0] << 8 | e[1]);
    const uint16_t mask = uint16_t(e[2] << 8 | e[3]);
    const uint16_t first = keyFrameFirstSeq, last = keyFrameLastSeq;
    ILOG(log, LOG_VIDEO, "VideoEncoderVPX(%p)::RtpNackMessage seq=%d bitmask=%x (%d -> %d)", static_cast<void*>(this),
         int(id), unsigned(mask), int(first), int(last));
    // Equal bounds match nothing; that is also the state before the first report, when both are 0.
    if (first == last) return;
    // The range may run across the end of the 16-bit numbers: with first 65530 and last 5, both
    // 65533 and 3 lie inside.
    auto inRange = [&](uint16_t s) { return first < last ? s >= first && s <= last : s >= first || s <= last; };
    bool hit = inRange(id);
    // Bit i stands for packet id + 1 + i, so id 100 with mask 0x0004 also reports 103. The cast
    // wraps 65536 to 0, and the search stops at the first hit since one request is enough.
    for (int i = 0; i < 16 && !hit; i++)
        if (mask & (1u << i)) hit = inRange(uint16_t(id + 1 + i));
    if (hit) FullIntraRequest();
}

void VideoEncoderVPX::Close() {
    if (closing) return;
    closing = true;
    // Both timers are stopped before the transcoder closes, so that no timeout sets new demands or
    // restarts a timer while closing.
    keyFrameTimer.Cancel();
    qualityTimer.Cancel();
    if (transcoder)
        transcoder->Close();
    else
        user->MediaEncoderCloseResult(this);
}

void VideoEncoderVPX::TranscodeResult(IMediaTranscoder*, const uint8_t* data, uint32_t length, uint32_t timestamp,
                                      uint32_t duration, int16_t, int, int, int, uint32_t flags) {
    if (appSharing) {
        if (flags & VIDEO_ENCODE_KEY_FRAME) {
            ILOG(log, LOG_VIDEO, "VideoEncoderVP8(%p)::EncodeSample (%s) len=%d q=%d,%d", static_cast<void*>(this),
                 "KEYFRAME!", int(length), int(qMin), int(qMax));
            // Kept for the next key frame, whose quantiser bounds EncodeSample picks by this size.
            lastKeyFrameLength = length;
        }
        IntoRings(length, timestamp);
        // Small results leave room for better quality, so the bounds creep down by one per frame,
        // to 40 and 52 at the lowest. From 50 and 60 that takes ten and eight such frames; bounds
        // already below those floors stay.
        if (length <= 1999) {
            if (qMin > 40) qMin--;
            if (qMax > 52) qMax--;
        }
    }
    user->EncodeResult(this, data, length, timestamp, duration);
}

void VideoEncoderVPX::TranscoderClosed(IMediaTranscoder*) {
    transcoder.reset();
    user->MediaEncoderCloseResult(this);
}

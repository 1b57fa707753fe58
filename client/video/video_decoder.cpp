/*
 * Rebuilds video frames from the payloads of one stream and has the whole ones decoded to raw
 * pictures by a transcoder. Recv lets FrameBoundary settle the frame before, then stores the new
 * timestamp and appends the payload's bytes with Put. A frame is therefore decoded when a payload
 * with another timestamp arrives, not on its own marker. The H.264 and VPX classes share the
 * buffer, its fill level, the damaged flag and the last marker and timestamp. Pictures and the end
 * of closing come back through the transcoder's callbacks, which pass them to the user.
 */
#include "client/video/video_decoder.h"

#include <cstring>

#include "client/core/debug.h"
#include "client/video/vp8_descriptor.h"

namespace {

constexpr uint8_t START_CODE[4] = {0, 0, 0, 1};

// H.264 types 5 (IDR slice), 7 (SPS) and 8 (PPS) announce a key picture; the answer only decides
// whether a log line is written.
bool KeyUnitType(uint8_t type) {
    return type == 5 || type == 7 || type == 8;
}

} // namespace

std::unique_ptr<IMediaDecoder> IMediaDecoder::Create(UMediaDecoder* user, IInstanceLog* log, int coder,
                                                     const TranscoderMaker& makeTranscoder) {
    if (coder == VIDEO_CODER_VP9) return std::make_unique<VideoDecoderVPX>(user, log, true, makeTranscoder);
    if (coder == VIDEO_CODER_VP8) return std::make_unique<VideoDecoderVPX>(user, log, false, makeTranscoder);
    return std::make_unique<VideoDecoderH264>(user, log, makeTranscoder);
}

std::unique_ptr<IMediaDecoder> IMediaDecoder::Create(IIoMux* iomux, UAppClientMain* app, UMediaDecoder* user,
                                                     IInstanceLog* log, int coder) {
    // The lambda holds plain pointer copies and is needed only during this call: the constructor
    // calls the maker once and keeps the transcoder, not the maker.
    return Create(user, log, coder, [=](UMediaTranscoder* owner, int from, int to) {
        return std::make_unique<VideoTranscoder>(iomux, app, owner, log, from, to);
    });
}

// The maker runs while this object is still being built, so it may store the owner pointer but
// must not call through it yet. The buffer starts uninitialised; frameLength tells how much of it
// holds data.
VideoDecoder::VideoDecoder(UMediaDecoder* user, IInstanceLog* log, int coder, const TranscoderMaker& makeTranscoder)
    : user(user), log(log), transcoder(makeTranscoder(this, coder, VIDEO_CODER_RAW)), frame(new uint8_t[FRAME_BUFFER]) {
}

void VideoDecoder::Decode(const uint8_t* data, uint32_t length, uint32_t timestamp) {
    if (closing || !transcoder) return;
    // Size and stride go as 0 because this class does not read them from the stream; they arrive
    // with the picture in TranscodeResult.
    transcoder->Transcode(data, length, timestamp, 0, 0, 0, 0, 0, 0);
}

// Repeated calls do nothing. With a transcoder the user is told through TranscoderClosed, without
// one inside this call; either way the user may delete the decoder there, so no member may be
// touched afterwards.
void VideoDecoder::Close() {
    if (closing) return;
    closing = true;
    if (transcoder)
        transcoder->Close();
    else
        user->MediaDecoderCloseResult(this);
}

void VideoDecoder::TranscodeResult(IMediaTranscoder*, const uint8_t* data, uint32_t length, uint32_t timestamp,
                                   uint32_t duration, int16_t, int width, int height, int stride, uint32_t) {
    // The record lives on the stack, so the pointer given to the user is good only until
    // DecodeResult returns.
    const VideoFormat format = PictureFormat(width, height, stride);
    user->DecodeResult(this, data, length, timestamp, duration, &format);
}

void VideoDecoder::TranscoderClosed(IMediaTranscoder*) {
    transcoder.reset();
    user->MediaDecoderCloseResult(this);
}

VideoFormat VideoDecoder::PictureFormat(int width, int height, int stride) {
    VideoFormat f;
    f.codedWidth = f.width = uint32_t(width);
    f.codedHeight = f.height = uint32_t(height);
    f.stride = uint32_t(stride);
    // I420 has a full luma plane and two chroma planes of a quarter each: 640x480 with stride 640
    // gives 480 * (640 + 320) = 460800 bytes.
    f.frameSize = uint32_t(height) * (uint32_t(stride) + uint32_t(stride) / 2);
    // Either side is enough: 1280x720 is hd by its width, 640x480 is not.
    f.hd = width >= 1080 || height >= 960;
    f.bitRateKbps = f.hd ? 700 : 350;
    f.bitRate = f.bitRateKbps * 1000;
    f.appSharing = 0;
    f.pixelFormat = VIDEO_PIXEL_I420;
    f.sourceKind = 0;
    f.fpsNumerator = 15;
    f.fpsDenominator = 1;
    // Cross-multiplying avoids rounding: 1280 * 9 and 720 * 16 are both 11520. Every ratio that is
    // not exactly 16:9 is reported as 4:3.
    if (uint64_t(width) * 9 == uint64_t(height) * 16) {
        f.aspectX = 16;
        f.aspectY = 9;
    } else {
        f.aspectX = 4;
        f.aspectY = 3;
    }
    return f;
}

// lastTimestamp must still hold the previous payload's stamp here, so Recv overwrites it only
// after this call.
bool VideoDecoder::FrameBoundary(uint32_t timestamp, int16_t gap, bool marker) {
    bool begins = false;
    if (timestamp == lastTimestamp) {
        if (gap) damaged = true;
    } else {
        // lastMarker is false when the tail of the old frame was lost, and the frame is then
        // dropped. A gap before the new payload does not count against an old frame that ended
        // with its marker, but it damages the new one, whose first packets may be missing.
        if (frameLength && lastMarker && !damaged) Decode(frame.get(), frameLength, lastTimestamp);
        frameLength = 0;
        damaged = gap != 0;
        begins = true;
    }
    lastMarker = marker;
    return begins;
}

bool VideoDecoder::Put(uint32_t at, const uint8_t* data, size_t length) {
    // Checking `at` first keeps the subtraction from wrapping: at 614390 a length of 10 still
    // fits, 11 does not. Callers advance frameLength themselves, after success.
    if (at > FRAME_BUFFER || length > FRAME_BUFFER - at) {
        // The frame cannot be whole: it is never decoded.
        damaged = true;
        return false;
    }
    if (length) std::memcpy(frame.get() + at, data, length);
    return true;
}

VideoDecoderH264::VideoDecoderH264(UMediaDecoder* user, IInstanceLog* log, const TranscoderMaker& makeTranscoder)
    : VideoDecoder(user, log, VIDEO_CODER_H264, makeTranscoder) {
    ILOG(log, LOG_VIDEO, "VideoDecoderH264(%p)::VideoDecoderH264", static_cast<void*>(this));
}

VideoDecoderH264::~VideoDecoderH264() {
    ILOG(log, LOG_VIDEO, "VideoDecoderH264(%p)::~VideoDecoderH264", static_cast<void*>(this));
}

// Stores the unit in Annex B form, start code first. frameLength moves only when both parts fit,
// so a refused unit leaves it unchanged.
void VideoDecoderH264::Unit(const uint8_t* unit, size_t length, bool aggregated) {
    if (aggregated && length && frameLength == 0 && KeyUnitType(unit[0] & 0x1F))
        ILOG(log, LOG_VIDEO, "VideoDecoderH264(%p)::recv h264 IDR", static_cast<void*>(this));
    if (!Put(frameLength, START_CODE, 4) || !Put(frameLength + 4, unit, length)) return;
    frameLength += uint32_t(4 + length);
}

// Needs at least the two FU-A header bytes, which Recv checks. Fragments gather behind
// frameLength, and the unit joins the frame only when its end bit (0x40) arrives.
void VideoDecoderH264::Fragment(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap) {
    const uint8_t h = payload[1];
    if (h & 0x80) {
        if (fragmentActive)
            ILOG(log, LOG_VIDEO, "VideoDecoderH264(%p)::recv Error: start bit already set", static_cast<void*>(this));
        fragmentActive = false;
        fragmentLength = 0;
        if (frameLength == 0 && KeyUnitType(h & 0x1F))
            ILOG(log, LOG_VIDEO, "VideoDecoderH264(%p)::recv h264 IDR", static_cast<void*>(this));
        // The original NAL header is split over two bytes: the top three bits come from the first,
        // the type from the second. 0x7C and 0x85 give 0x60 | 0x05 = 0x65, an IDR slice.
        const uint8_t header = uint8_t((payload[0] & 0xE0) | (h & 0x1F));
        if (!Put(frameLength, START_CODE, 4) || !Put(frameLength + 4, &header, 1) ||
            !Put(frameLength + 5, payload + 2, length - 2))
            return;
        // Start code 4, rebuilt header 1, data length - 2: a payload of 1000 bytes takes 1003.
        fragmentLength = uint32_t(length + 3);
        fragmentActive = true;
        fragmentTimestamp = timestamp;
        return;
    }
    // A continuation counts only directly behind its predecessor and within the same frame;
    // otherwise the bytes would join up with a hole between them.
    if (fragmentLength && fragmentActive && gap == 0 && timestamp == fragmentTimestamp) {
        if (!Put(frameLength + fragmentLength, payload + 2, length - 2)) {
            fragmentActive = false;
            fragmentLength = 0;
            return;
        }
        fragmentLength += uint32_t(length - 2);
        if (h & 0x40) {
            fragmentActive = false;
            fragmentTimestamp = 0;
            frameLength += fragmentLength;
            fragmentLength = 0;
        }
        return;
    }
    ILOG(log, LOG_VIDEO,
         "VideoDecoderH264(%p)::recv No start Bit available, no data, different timestamp or frame lost "
         "(%d,%d,%d,%d) ts=%d",
         static_cast<void*>(this), int(fragmentLength), int(fragmentActive), int(gap),
         int(timestamp != fragmentTimestamp), int(timestamp));
    // With the state cleared, the remaining fragments of this unit are refused too, until a
    // payload with a start bit comes.
    fragmentActive = false;
    fragmentLength = 0;
}

void VideoDecoderH264::Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker) {
    FrameBoundary(timestamp, gap, marker);
    lastTimestamp = timestamp;
    // Nothing to read the type from, or an FU-A without its header: the frame is not whole.
    if (length < 1 || ((payload[0] & 0x1F) == 28 && length < 2)) {
        damaged = true;
        return;
    }
    const uint8_t t = payload[0] & 0x1F;
    if (t <= 23) {
        Unit(payload, length, false);
    } else if (t == 24) {
        size_t at = 1;
        // STAP-A: after the type byte, each unit has a 16-bit big-endian size in front. With size
        // 2 at offset 1, the unit is at 3 and the next size at 5. Both length checks keep the
        // reads inside the payload.
        while (at + 2 <= length) {
            const size_t size = (size_t(payload[at]) << 8) | payload[at + 1];
            if (at + 2 + size > length) break;
            Unit(payload + at + 2, size, true);
            at += 2 + size;
        }
    } else if (t == 28) {
        Fragment(payload, length, timestamp, gap);
    } else if (t >= 25 && t <= 27) {
        ILOG(log, LOG_VIDEO, "VideoDecoderH264(%p)::recv aggregation type not implemented yet",
             static_cast<void*>(this));
    } else if (t == 29) {
        ILOG(log, LOG_VIDEO, "VideoDecoderH264(%p)::recv fragmentation type FU_B not implemented yet",
             static_cast<void*>(this));
    } else {
        ILOG(log, LOG_VIDEO, "VideoDecoderH264(%p)::recv Unknown NAL type received(%d)=%d", static_cast<void*>(this),
             int(t), int(payload[0]));
    }
}

// vp9 in the base initialiser is the parameter; the member of that name is set only after the base
// is built.
VideoDecoderVPX::VideoDecoderVPX(UMediaDecoder* user, IInstanceLog* log, bool vp9,
                                 const TranscoderMaker& makeTranscoder)
    : VideoDecoder(user, log, vp9 ? VIDEO_CODER_VP9 : VIDEO_CODER_VP8, makeTranscoder), vp9(vp9) {
    ILOG(log, LOG_VIDEO, "VideoDecoderVPX(%p)::VideoDecoderVPX", static_cast<void*>(this));
}

VideoDecoderVPX::~VideoDecoderVPX() {
    ILOG(log, LOG_VIDEO, "VideoDecoderVPX(%p)::~VideoDecoderVPX", static_cast<void*>(this));
}

void VideoDecoderVPX::Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker) {
    FrameBoundary(timestamp, gap, marker);
    lastTimestamp = timestamp;
    Vp8Descriptor d;
    // A descriptor cut short, or a first packet without the frame tag the key-frame test reads.
    if (!d.Read(payload, length) || (frameLength == 0 && d.start && d.partition == 0 && d.length == length)) {
        damaged = true;
        return;
    }
    if (frameLength == 0) {
        // While the frame is empty, only a payload with the start flag can open it. If the start
        // was missed, later payloads are skipped, the frame stays empty and FrameBoundary has
        // nothing to decode.
        assembling = d.start;
        if (d.start) {
            pictureId = d.pictureId;
            if (d.KeyFrame(payload, length))
                ILOG(log, LOG_VIDEO, "VideoDecoderVPX(%p)::recv vp8 keyframe", static_cast<void*>(this));
        }
    }
    if (!assembling || d.pictureId != pictureId) return;
    // Only the bytes behind the descriptor are kept, and unlike H.264 nothing is put between
    // payloads.
    if (Put(frameLength, payload + d.length, length - d.length)) frameLength += uint32_t(length - d.length);
}

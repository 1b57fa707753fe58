/*
 * Carries one video stream of a call between its user, which sends and receives the packets, and
 * the video manager, which routes between channels. Incoming packets are decoded, passed to the
 * manager, or both; outgoing video is either ready samples, packets forwarded from another
 * channel, or pictures encoded here, alone or mixed side by side. The user calls Initialize, Start
 * and Close, and may count on the channel being finished only at MediaIoCloseComplete, since
 * coders close asynchronously. An opened channel has a manager: Start refuses without one, and
 * Detach clears both together.
 */
#include "client/video/video_io_channel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "client/core/debug.h"
#include "client/video/video_endpoint.h"

namespace {

// Channels alive in the whole process, whatever manager they belong to; the two hooks below fire
// when this leaves zero and when it returns to it.
std::atomic<int> living{0};
std::atomic<void (*)()> activityStart{nullptr}, activityEnd{nullptr};

const char* coder_label(uint32_t coder) {
    switch (coder) {
    case 128:
        return "Windows h.264";
    case 129:
        return "VP8";
    case 130:
        return "VP9";
    default:
        return "AV1";
    }
}

// Coders 128 to 131 as they are, anything else VP9.
int coder_or_vp9(uint32_t coder) {
    return coder >= 128 && coder <= 131 ? int(coder) : 130;
}

// The planes of an I420 picture: luma at its stride, chroma at half of it after codedHeight rows.
struct Planes {
    const uint8_t *y, *u, *v;
    uint32_t stride, width, height, firstRow;
};

// Fills p only when the picture fits its bytes, so callers must not use p after false. Sums are
// 64-bit so that large dimensions cannot wrap past the length check. For 640x360 with stride 640
// and 368 coded rows, luma takes 235520 bytes and each chroma plane 58880, 353280 in all.
bool planes_of(const uint8_t* data, uint32_t length, const VideoFormat& f, Planes& p) {
    // A coded height of zero, or one below the visible height, falls back to the visible height.
    const uint32_t coded = std::max(f.codedHeight, f.height);
    const uint64_t luma = uint64_t(f.stride) * coded;
    const uint64_t chroma = uint64_t(f.stride / 2) * (coded / 2);
    if (!data || f.width == 0 || f.height == 0 || f.stride < f.width || luma + 2 * chroma > length) return false;
    p.y = data;
    p.u = data + luma;
    p.v = p.u + chroma;
    p.stride = f.stride;
    p.width = f.width;
    p.height = f.height;
    // The padding rows are taken as split evenly above and below the picture: 368 coded rows for
    // 360 visible ones make row 4 the first shown.
    p.firstRow = (coded - f.height) / 2;
    return true;
}

// Copies the picture into the composite at column x, centred vertically.
void place(const Planes& p, uint8_t* out, uint32_t W, uint32_t H, uint32_t x) {
    // The picture must fit: x plus its width at most W, its height at most H, or this subtraction
    // wraps. Mix ensures it by making W the sum of the widths and H the larger height. With H 720,
    // a 360-row picture starts at row 180.
    const uint32_t top = (H - p.height) / 2;
    for (uint32_t r = 0; r < p.height; r++)
        std::memcpy(out + size_t(top + r) * W + x, p.y + size_t(p.firstRow + r) * p.stride, p.width);
    const uint32_t rows = p.height / 2;
    const uint32_t cw = p.width / 2, cStride = p.stride / 2, cFirst = p.firstRow / 2;
    uint8_t* u = out + size_t(W) * H;
    uint8_t* v = u + size_t(W / 2) * (H / 2);
    for (uint32_t r = 0; r < rows; r++) {
        // Chroma has half the resolution both ways, so position halves too: row 180, column 1280
        // of a 1920-wide composite becomes chroma row 90, column 640, in rows of 960 bytes.
        const size_t at = size_t(top / 2 + r) * (W / 2) + x / 2;
        std::memcpy(u + at, p.u + size_t(cFirst + r) * cStride, cw);
        std::memcpy(v + at, p.v + size_t(cFirst + r) * cStride, cw);
    }
}

} // namespace

// Hooks installed while a channel is already alive miss that channel's start, because the start
// hook runs only when the count rises from zero.
void video_channel_activity(void (*start)(), void (*end)()) {
    activityStart = start;
    activityEnd = end;
}

// The table is indexed by the type's number, so its order must follow the type constants; a number
// outside 0 to 4 gets the fallback name.
const char* VideoIoChannel::TypeName(int type) {
    static const char* const names[] = {"RemoteRtp", "RemoteVideoStream", "LocalVideoStream", "LocalSharingStream",
                                        "LocalWebcamStream"};
    return type >= 0 && type <= 4 ? names[type] : "UnknownConnectionType";
}

// The manager must not be null here. It learns of the channel at once, opened or not, and keeps it
// listed until the destructor calls Gone.
VideoIoChannel::VideoIoChannel(IIoMux* iomux, VideoIo* videoIo, UMediaIoChannel* user, IInstanceLog* log)
    : iomux(iomux), videoIo(videoIo), user(user), log(log) {
    videoIo->Made(this);
    // fetch_add returns the count before the addition, so zero means this is the first living
    // channel. The hook is loaded once, so the pointer tested is the one called.
    if (living.fetch_add(1) == 0)
        if (auto f = activityStart.load()) f();
}

VideoIoChannel::~VideoIoChannel() {
    // After Detach there is no manager left to tell, so both calls are skipped; otherwise an
    // opened channel leaves the routing before it is forgotten altogether.
    if (videoIo) {
        if (opened) videoIo->Remove(this);
        videoIo->Gone(this);
    }
    if (living.fetch_sub(1) == 1)
        if (auto f = activityEnd.load()) f();
}

void VideoIoChannel::Initialize(void* context_, const char* channelId_, uint32_t coder_, int type_,
                                int remoteServices_) {
    ILOG(log, LOG_VIDEO,
         "VideoIoChannel(%p)::Initialize %s opened=%d context=%p channelId=%s remoteServices=%d open=%d coders=%d,%d",
         static_cast<void*>(this), coder_label(coder_), int(opened), context_, channelId_ ? channelId_ : "",
         remoteServices_, int(opened), int(coder), int(coder_));
    // An opened channel asked for the coder it already has keeps everything, including its old
    // context, channel id and type. With a different coder it stays opened but changes its coders.
    if (opened && coder_ == coder) return;
    CloseCoders();
    context = context_;
    channelId = channelId_ ? channelId_ : "";
    type = type_;
    coder = coder_;
    remoteServices = remoteServices_;
    initialized = true;
    if (!videoIo) return;
    // Only the decoder is made now. The encoder waits for the first picture, whose format it
    // needs; see MakeEncoder.
    decoder = videoIo->MakeDecoder(this, coder == 128 || coder == 129 || coder == 131 ? int(coder) : 130);
    // A remote party on H.264 needs the camera encoded that way too, so the manager is asked for
    // it on the shared local session rather than on this channel.
    if (coder == 128 && type == VIDEO_CHANNEL_REMOTE_RTP && !remoteServices)
        videoIo->StartRemoteVideoEncoder(context, channelId.c_str(), 128);
}

uint64_t VideoIoChannel::WallClockMs() const {
    return videoIo ? videoIo->WallClockMs() : uint64_t(get_time_ms());
}

// Cuts the tie to the manager without closing the coders or telling the user. Clearing opened
// matters as much as clearing the pointer: RtpRecv checks only opened before it calls the manager.
void VideoIoChannel::Detach() {
    opened = false;
    conference = decodeStream = false;
    videoIo = nullptr;
}

void VideoIoChannel::Start() {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::Open user=%p opened=%d", static_cast<void*>(this),
         static_cast<void*>(user), int(opened));
    // A channel that has begun to close can never be opened again.
    if (opened || closing || !videoIo) return;
    opened = true;
    videoIo->Add(this);
}

void VideoIoChannel::CloseEncoder() {
    // an earlier closing coder has its close result still to come: it is kept until then
    if (encoder) {
        IMediaEncoder* e = encoder.get();
        // There is one slot for a closing encoder. If it is free, the encoder moves there and is
        // closed; if it is taken, this encoder is destroyed at once without Close, and no close
        // result is expected from it. Close comes after the move because its result is matched
        // against the slot.
        if (!encoderClosing) encoderClosing = std::move(encoder);
        encoder.reset();
        if (encoderClosing.get() == e) e->Close();
    }
    // Zero matches no real picture size, so the next Mix sets up its format afresh.
    encoderWidth = encoderHeight = 0;
}

void VideoIoChannel::CloseCoders() {
    CloseEncoder();
    if (decoder) {
        IMediaDecoder* d = decoder.get();
        if (!decoderClosing) decoderClosing = std::move(decoder);
        decoder.reset();
        if (decoderClosing.get() == d) d->Close();
    }
}

void VideoIoChannel::Close() {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::Close encoder=%p decoder=%p", static_cast<void*>(this),
         static_cast<void*>(encoder.get()), static_cast<void*>(decoder.get()));
    // Set before the coders are closed, so that each close result from now on leads to TryClose.
    closing = true;
    if (opened) {
        opened = false;
        if (videoIo) videoIo->Remove(this);
    }
    CloseCoders();
    TryClose();
}

void VideoIoChannel::TryClose() {
    // Close and every later close result come through here; the last one to find all four coder
    // pointers empty goes on. closePosted keeps the user from being told twice.
    if (closePosted || encoder || decoder || encoderClosing || decoderClosing) return;
    closePosted = true;
    iomux->SetExec(this, nullptr);
}

void VideoIoChannel::IoExec(void*) {
    // The user owns the channel and may delete it in this call, so nothing may touch members after
    // it.
    user->MediaIoCloseComplete(this);
}

void VideoIoChannel::MediaEncoderCloseResult(IMediaEncoder* e) {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::MediaEncoderCloseResult %p,%p open=%d", static_cast<void*>(this),
         static_cast<void*>(e), static_cast<void*>(encoderClosing.get()), int(opened));
    // Frees the slot for the next encoder to close. This also happens outside a shutdown, after
    // StopMixing or a change of coder, and then the channel simply lives on.
    if (e == encoderClosing.get()) encoderClosing.reset();
    if (closing) TryClose();
}

void VideoIoChannel::MediaDecoderCloseResult(IMediaDecoder* d) {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::MediaDecoderCloseResult %p,%p open=%d", static_cast<void*>(this),
         static_cast<void*>(d), static_cast<void*>(decoderClosing.get()), int(opened));
    if (d == decoderClosing.get()) decoderClosing.reset();
    if (closing) TryClose();
}

// ---- receiving ----------------------------------------------------------------------------------

void VideoIoChannel::RtpRecv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t difference,
                             bool marker) {
    ILOG(log, LOG_VIDEO,
         "VideoIoChannel(%p)::RtpRecv conference=%d decoder=%p decodeStream=%d len=%d timestamp=%u "
         "sequenceNumberDiff=%d marker=%d coder=%s remoteVideoPriority=%d type=%d",
         static_cast<void*>(this), int(conference), static_cast<void*>(decoder.get()), int(decodeStream), int(length),
         timestamp, int(difference), int(marker), coder == 128 ? "h264" : "vpx", int(remoteVideoPriority), type);
    if (!opened) return;
    // Counted before any routing, so the statistics include packets that are then only decoded or
    // dropped.
    if (type == VIDEO_CHANNEL_REMOTE_RTP) Count(received, length, false);
    if (decoder) {
        // A conference without priority needs both: pictures for mixing and packets for the
        // manager. With priority on, the packets are only passed on and decoding is spared.
        // decodeStream means decoding alone, and without a decoder such a stream's packets are
        // dropped.
        if ((conference && !remoteVideoPriority) || decodeStream) {
            decoder->Recv(payload, length, timestamp, difference, marker);
            if (!decodeStream) videoIo->RtpRecv(this, payload, length, timestamp, difference, marker);
        } else {
            videoIo->RtpRecv(this, payload, length, timestamp, difference, marker);
        }
    } else if (!decodeStream) {
        videoIo->RtpRecv(this, payload, length, timestamp, difference, marker);
    }
}

void VideoIoChannel::DecodeResult(IMediaDecoder* d, const uint8_t* data, uint32_t length, uint32_t timestamp,
                                  uint32_t duration, const VideoFormat* format) {
    ILOG(log, LOG_VIDEO,
         "VideoIoChannel(%p)::DecodeResult (CONF=%d) (decodeStream=%d) len=%d ts=%d d=%d f=%d type=%s coder=%d",
         static_cast<void*>(this), int(conference), int(decodeStream), int(length), int(timestamp), int(duration),
         format ? int(format->pixelFormat) : -1, TypeName(type), int(coder));
    // A decoder that was replaced or is closing may still deliver pictures; only the current one
    // counts.
    if (d != decoder.get() || !format || !videoIo) return;
    if (conference || decodeStream) videoIo->DecodedPicture(this, data, length, timestamp, duration, *format);
}

// Picture loss goes to the application encoder's feedback, to FullIntraRequest and, on a channel
// with a prioritized call, to that call. A full intra request skips the first, and other kinds
// reach only the first. The record is freed on return, so the manager's pointer to it lasts only
// for the call.
void VideoIoChannel::EventRecv(int kind, std::unique_ptr<MediaEventRecord> record) {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::EventRecv (event=%d) ctx=%p connType=%d", static_cast<void*>(this), kind,
         static_cast<void*>(record.get()), type);
    if (type != VIDEO_CHANNEL_REMOTE_RTP || !videoIo) return;
    if (kind != MEDIA_EVENT_FULL_INTRA_REQUEST) videoIo->AppEncoderFeedback(kind, record.get());
    // A receiver that lost a picture (a browser asks with picture loss indications) needs a key
    // frame as much as one that asks for it in full; the periodic one would come seconds later.
    if (kind == MEDIA_EVENT_FULL_INTRA_REQUEST || kind == MEDIA_EVENT_PICTURE_LOSS) videoIo->FullIntraRequest(this);
    // The one request made when the priority began may be dropped by a sender that limits key frames in
    // time, and a browser asks with picture loss indications: without passing these on, the party would
    // wait for a key frame that nobody asks for.
    if (prioritizedChannelId && (kind == MEDIA_EVENT_FULL_INTRA_REQUEST || kind == MEDIA_EVENT_PICTURE_LOSS))
        videoIo->ForwardedKeyFrameRequest(*prioritizedChannelId);
}

// ---- sending ------------------------------------------------------------------------------------

uint32_t VideoIoChannel::Timestamp90k() {
    // Milliseconds times 90 gives 90 kHz units, cut to 32 bits, so the value wraps about every 13
    // hours. Two calls in the same millisecond would get the same stamp; the repeat count makes
    // them, say, 9000 and 9001.
    const uint32_t now = uint32_t(WallClockMs() * 90);
    if (now == last90k) {
        sameValue++;
    } else {
        last90k = now;
        sameValue = 0;
    }
    return now + sameValue;
}

void VideoIoChannel::Count(Statistics& s, size_t length, bool sending) {
    const uint64_t now = WallClockMs();
    if (s.packets == 0) s.periodStart = s.totalStart = now;
    // The report comes before the current packet is added, which therefore belongs to the next
    // period. Bits per millisecond equal kbit/s: 125000 bytes in 1000 ms give 1000.
    if (s.packets != 0 && s.packets % VIDEO_STATISTICS_PACKETS == 0) {
        const uint64_t period = now - s.periodStart, total = now - s.totalStart;
        // a burst within one millisecond has no rate to report
        const uint64_t periodRate = period ? s.periodBytes * 8 / period : 0;
        const uint64_t totalRate = total ? s.totalBytes * 8 / total : 0;
        ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::VideoSample %s:%d Bytes: %d-%d tDiff: %d-%d msec BitRate: %d-%d kbps",
             static_cast<void*>(this), sending ? "tx-samples" : "rx-samples", int(s.packets), int(s.periodBytes),
             int(s.totalBytes), int(period), int(total), int(periodRate), int(totalRate));
        s.periodStart = now;
        s.periodBytes = 0;
    }
    s.packets++;
    s.periodBytes += length + VIDEO_PACKET_OVERHEAD;
    s.totalBytes += length + VIDEO_PACKET_OVERHEAD;
}

void VideoIoChannel::VideoSample(const uint8_t* data, uint32_t length, uint32_t timestamp, uint32_t, int kind) {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p,%p)::VideoSample encoder=%p conference=%d (%s) timestamp=%u",
         static_cast<void*>(this), static_cast<void*>(user), static_cast<void*>(encoder.get()), int(conference),
         TypeName(type), timestamp);
    if (type == VIDEO_CHANNEL_REMOTE_RTP) Count(sent, length, true);
    // The caller's time stamp is only logged. Samples and restamped webcam packets share this one
    // clock, so a stream that switches between them keeps a single time line.
    const uint32_t ts = Timestamp90k();
    user->MediaIoRtpSend(data, length, ts, uint32_t(kind), kind);
    // A sample is a finished frame: the next forwarded webcam packet must start a new one with a
    // new time stamp. The step is a flag, so several samples in a row still add only one.
    lastMarker = true;
    sequenceStepPending = true;
}

void VideoIoChannel::ForwardRtp(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t difference,
                                bool marker, int sourceType) {
    // Packets from other sources keep their own time stamps and sequence differences; only webcam
    // packets are restamped.
    if (sourceType != VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM) {
        user->MediaIoRtpForward(payload, length, timestamp, difference, marker, VIDEO_KIND_CAMERA);
        return;
    }
    // The marker ends a frame, and all packets of a frame must carry one time stamp. For markers
    // 0, 0, 1 the first packet takes a new stamp, the other two reuse it, and the packet after
    // them takes the next. After a sample, a difference of 1 goes out as 2.
    if (lastMarker) {
        forwardTimestamp = Timestamp90k();
        if (sequenceStepPending) {
            sequenceStepPending = false;
            difference = int16_t(difference + 1);
        }
    }
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::ForwardRtp timestamp=%u-> %u sequenceNumberDiff=%d marker=%d,%d",
         static_cast<void*>(this), timestamp, forwardTimestamp, int(difference), int(marker), int(lastMarker));
    user->MediaIoRtpForward(payload, length, forwardTimestamp, difference, marker, VIDEO_KIND_CAMERA);
    lastMarker = marker;
}

void VideoIoChannel::EncodeResult(IMediaEncoder* e, const uint8_t* data, uint32_t length, uint32_t timestamp,
                                  uint32_t duration) {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::EncodeResult (CONF=%d) %p len=%d ts=%d duration=%d type=%s coder=%d",
         static_cast<void*>(this), int(conference), static_cast<void*>(encoder.get()), int(length), int(timestamp),
         int(duration), TypeName(type), int(coder));
    // Drops what a closing encoder still delivers, so its frames do not mix with those of its
    // successor.
    if (e != encoder.get()) return;
    VideoSample(data, length, timestamp, duration, VIDEO_KIND_CAMERA);
}

bool VideoIoChannel::MakeEncoder(const VideoFormat& format) {
    if (!videoIo) return false;
    encoder = videoIo->MakeEncoder(this, coder_or_vp9(coder));
    // An encoder that cannot start is closed like any other, or destroyed if the closing slot is
    // taken. The encoder stays null, so the caller drops this picture and the next one tries
    // again.
    if (encoder && !encoder->Initialize(format)) {
        IMediaEncoder* e = encoder.get();
        if (!encoderClosing) {
            encoderClosing = std::move(encoder);
            e->Close();
        }
        encoder.reset();
    }
    return encoder != nullptr;
}

void VideoIoChannel::Transcoding(const uint8_t* picture, uint32_t length, uint32_t timestamp, uint32_t duration,
                                 const VideoFormat& format) {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::Transcoding %p timestamp=%u duration=%u coder=%d",
         static_cast<void*>(this), static_cast<const void*>(picture), timestamp, duration, int(coder));
    if (!opened) return;
    if (!encoder && !MakeEncoder(format)) return;
    encoderWidth = format.width;
    encoderHeight = format.height;
    encoder->EncodeSample(picture, length, timestamp, duration, format);
}

void VideoIoChannel::Mix(const uint8_t* frame, uint32_t length, const VideoFormat& format, const uint8_t* second,
                         uint32_t secondLength, const VideoFormat* secondFormat, uint32_t timestamp,
                         uint32_t duration) {
    // Without a second picture the composite is still twice as wide, its right half grey: 640x360
    // alone gives 1280x360, and with a 1280x720 neighbour 1920x720.
    const uint32_t W = format.width + (second && secondFormat ? secondFormat->width : format.width);
    const uint32_t H = std::max(format.height, second && secondFormat ? secondFormat->height : 0u);
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::Mix %p (%d,%d) -> (%d,%d) timestamp=%u", static_cast<void*>(this),
         static_cast<const void*>(frame), int(format.width), int(format.height), int(W), int(H), timestamp);
    if (!encoder || W != encoderWidth || H != encoderHeight) {
        encoderFormat = format;
        encoderFormat.codedWidth = encoderFormat.width = W;
        encoderFormat.codedHeight = encoderFormat.height = H;
        encoderFormat.stride = W;
        encoderFormat.pixelFormat = VIDEO_PIXEL_I420;
        encoderFormat.frameSize = H * (W + W / 2);
        if (!encoder && !MakeEncoder(encoderFormat)) return;
        ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::Mix %p (w=%d,h=%d) (%d,%d)-(%d,%d)", static_cast<void*>(this),
             static_cast<void*>(encoder.get()), int(W), int(H), int(encoderWidth), int(encoderHeight), int(W), int(H));
        encoderWidth = W;
        encoderHeight = H;
    }
    if (format.pixelFormat != VIDEO_PIXEL_I420 || (second && secondFormat->pixelFormat != VIDEO_PIXEL_I420)) {
        ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::Mix Wrong format (expected YUV) (%d,%d != %d)",
             static_cast<void*>(this), int(format.pixelFormat), second ? int(secondFormat->pixelFormat) : 0,
             int(VIDEO_PIXEL_I420));
        return;
    }
    Planes first{}, other{};
    // a picture whose planes do not fit its bytes is not read
    if (!planes_of(frame, length, format, first)) return;
    // A second picture that does not fit its bytes is left out, while the composite keeps its
    // width. Its zeros in the layout force a repaint, which wipes the neighbour drawn before.
    const bool hasSecond = second && planes_of(second, secondLength, *secondFormat, other);
    // the pictures cover the same rectangles while the layout stays: the grey around them is
    // painted only when it changes
    const std::array<uint32_t, 6> layout = {
        W, H, first.width, first.height, hasSecond ? other.width : 0, hasSecond ? other.height : 0};
    if (layout != mixLayout || mixBuffer.size() != size_t(W) * H * 2) {
        // The whole buffer gets the chroma value first, then the luma plane at its front is
        // overwritten with a dark level.
        mixBuffer.assign(size_t(W) * H * 2, 127);
        std::memset(mixBuffer.data(), 50, size_t(W) * H);
        mixLayout = layout;
    }
    place(first, mixBuffer.data(), W, H, 0);
    if (hasSecond) place(other, mixBuffer.data(), W, H, format.width);
    encoder->EncodeSample(mixBuffer.data(), uint32_t(mixBuffer.size()), timestamp, duration, encoderFormat);
}

void VideoIoChannel::FullIntraRequest() {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::FullIntraRequest %p remoteVideoPriority %d type=%d user=%p",
         static_cast<void*>(this), static_cast<void*>(encoder.get()), int(remoteVideoPriority), type,
         static_cast<void*>(user));
    if (!opened) return;
    // Works in both directions: the channel's own encoder makes a key frame, and the user asks the
    // remote party for one. SourceKeyFrameRequest does only the latter.
    if (encoder) encoder->FullIntraRequest();
    user->MediaIoSendFIR();
}

void VideoIoChannel::SourceKeyFrameRequest() {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::SourceKeyFrameRequest opened=%d", static_cast<void*>(this), int(opened));
    if (opened) user->MediaIoSendFIR();
}

void VideoIoChannel::StopMixing() {
    ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::StopMixing encoder=%p", static_cast<void*>(this),
         static_cast<void*>(encoder.get()));
    // The decoder keeps running; a later Transcoding or Mix makes a new encoder.
    CloseEncoder();
}

void VideoIoChannel::RemoteVideoPriority(bool on) {
    if (type == VIDEO_CHANNEL_REMOTE_RTP)
        ILOG(log, LOG_VIDEO, "VideoIoChannel(%p)::RemoteVideoPriority (%d)", static_cast<void*>(this), int(on));
    remoteVideoPriority = on;
    // From now on receivers get this party's packets as they came and can start only at a key
    // frame, so one is requested. Turning priority off needs none.
    if (on) user->MediaIoSendFIR();
}

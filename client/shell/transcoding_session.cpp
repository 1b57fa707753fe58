/*
 * Converts the video frames of one session between VP8, H.264 and raw I420. Transcode posts each
 * frame to the video queue, where a decoder or a raw encoder takes it; decoded pictures go on to
 * the other format's encoder or to Uncoded, and Result posts what comes out to the main side.
 * H.264 output arrives in callbacks holding a bare session pointer, so the coder sessions must end
 * before the members they use. StartTranscode has to run first: it loads libvpx, which every path
 * needs. While sequenceDiff is not zero, coded input is dropped until a key frame.
 */
#include "client/shell/transcoding_session.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include "client/shell/active_camera.h"
#include "platform/videotoolbox/coder_libraries.h"

namespace transcoding {

// The six-bit fields span 0 to 63, the range libvpx takes for quantizers. The last value is the
// upper half of the word plus a quarter of it: 400 there gives 400 + 100 = 500.
EncodeFlags DecodeFlags(uint32_t flags) {
    return EncodeFlags{(flags & 1) != 0,  (flags & 2) != 0,   (flags & 4) != 0,
                       (flags >> 4) & 63, (flags >> 10) & 63, (flags >> 16) + (flags >> 18)};
}

// The chroma row count is rounded up: stride 640 and height 481 give 307840 + 2 * 320 * 241 =
// 462080. The products are taken in 64 bits, so large sizes do not overflow. A stride or height of
// zero or less gives 0, which any length would satisfy, so callers have to refuse such sizes
// themselves.
uint64_t FrameBytes(int stride, int height) {
    if (stride <= 0 || height <= 0) return 0;
    return uint64_t(stride) * uint64_t(height) + 2 * uint64_t(stride / 2) * uint64_t((height + 1) / 2);
}

namespace {

// Read through memcpy because a row may start at any address. The value serves for equality, so
// byte order does not matter.
uint64_t Word(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Marks the blocks of one row (full blocks of blockWidth bytes, then rest bytes of a last one) that
// differ and are not marked yet. Returns how many it marked. Sixty-four bytes equal as a whole cost
// one branch; only a span that differs is looked at block by block.
template <int blockWidth>
int MarkRow(const uint8_t* a, const uint8_t* b, int full, int rest, uint8_t* marks) {
    int marked = 0;
    int c = 0;
#ifdef __SSE2__
    // A span holds four blocks of 16 bytes or eight of 8, so one unsigned word has room for a bit
    // per block.
    constexpr int perSpan = 64 / blockWidth;
    for (; c + perSpan <= full; c += perSpan) {
        const uint8_t* p = a + blockWidth * c;
        const uint8_t* q = b + blockWidth * c;
        __m128i e[4];
        for (int k = 0; k < 4; k++)
            e[k] = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k)));
        const __m128i all = _mm_and_si128(_mm_and_si128(e[0], e[1]), _mm_and_si128(e[2], e[3]));
        if (_mm_movemask_epi8(all) == 0xFFFF) continue;
        // The span's differing blocks as bits, less those marked already.
        constexpr int whole = (1 << blockWidth) - 1;
        unsigned differing = 0, known = 0;
        for (int k = 0; k < 4; k++) {
            // The mask has one bit per equal byte, so a block is unchanged when all its 16 or 8
            // bits are set. With 16-byte blocks, a difference at byte 20 of the span clears bit 4
            // for k = 1, and bit 1 of differing is set.
            const int equal = _mm_movemask_epi8(e[k]);
            for (int j = 0; j < 16 / blockWidth; j++)
                differing |= unsigned(((equal >> (j * blockWidth)) & whole) != whole) << (k * (16 / blockWidth) + j);
        }
        for (int j = 0; j < perSpan; j++) known |= unsigned(marks[c + j] != 0) << j;
        // fresh & (fresh - 1) drops the lowest set bit, so the loop runs once per newly changed
        // block: 0110 marks block 1, then block 2.
        for (unsigned fresh = differing & ~known; fresh != 0; fresh &= fresh - 1) {
            marks[c + __builtin_ctz(fresh)] = 1;
            marked++;
        }
    }
#endif
    // Takes the blocks that do not fill a span, or the whole row without SSE2. One word covers a
    // block of 8 bytes and two cover 16; the template works for these two widths.
    for (; c < full; c++) {
        const uint8_t* p = a + blockWidth * c;
        const uint8_t* q = b + blockWidth * c;
        bool differs = Word(p) != Word(q);
        if (blockWidth == 16) differs = differs || Word(p + 8) != Word(q + 8);
        if (marks[c] || !differs) continue;
        marks[c] = 1;
        marked++;
    }
    // The last block is narrower, so it is compared by its exact byte count; a full-width compare
    // would take in padding or the next row. With rest 0 there is no such block and marks[full]
    // may lie past the row's marks, hence rest is tested first.
    const size_t o = size_t(full) * blockWidth;
    if (rest > 0 && !marks[full] && std::memcmp(a + o, b + o, size_t(rest)) != 0) {
        marks[full] = 1;
        marked++;
    }
    return marked;
}

} // namespace

// Writes one byte per 16x16 block, 1 for changed and 0 for equal, row after row into map, which
// must hold columns * rows bytes. Both frames must share one size and stride. A 1000x600 frame has
// 63 columns, the last one 8 pixels wide, and 38 rows.
void ChangedBlockMap(const uint8_t* frame, const uint8_t* previous, int width, int height, int stride, uint8_t* map) {
    const int columns = (width + 15) / 16, rows = (height + 15) / 16;
    const int cw = width / 2, ch = height / 2, cs = stride / 2;
    const size_t cbOffset = size_t(stride) * size_t(height);
    const size_t crOffset = cbOffset + size_t(cs) * size_t(height / 2);
    // One pass: each block is compared where it lies, until it is known changed; a band whose
    // blocks are all changed is left.
    for (int r = 0; r < rows; r++) {
        uint8_t* marks = map + size_t(r) * size_t(columns);
        std::memset(marks, 0, size_t(columns));
        int unmarked = columns;
        const int y0 = r * 16, y1 = std::min(height, y0 + 16);
        for (int y = y0; y < y1 && unmarked > 0; y++) {
            const size_t o = size_t(y) * size_t(stride);
            // MarkRow counts a block once however many of its rows differ, so unmarked reaches 0
            // exactly when the whole band is marked.
            unmarked -= MarkRow<16>(frame + o, previous + o, width / 16, width % 16, marks);
        }
        // Chroma is halved both ways, so an 8x8 chroma block covers the same pixels as a 16x16
        // luma block and shares its mark. Without this step a change of colour at equal brightness
        // would be missed.
        const int c0 = r * 8, c1 = std::min(ch, c0 + 8);
        for (int y = c0; y < c1 && unmarked > 0; y++) {
            const size_t o = size_t(y) * size_t(cs);
            unmarked -= MarkRow<8>(frame + cbOffset + o, previous + cbOffset + o, cw / 8, cw % 8, marks);
            unmarked -= MarkRow<8>(frame + crOffset + o, previous + crOffset + o, cw / 8, cw % 8, marks);
        }
    }
}

// Hands fn each unit without its start code. Bytes before the first start code are ignored, and
// two codes in a row give a unit of size 0. From 00 00 00 01 67 AA 00 00 00 01 68 come the units
// 67 AA and 68. The pointers lead into frame, so fn has to copy what it keeps.
void SplitAnnexB(const uint8_t* frame, size_t length, const std::function<void(const uint8_t*, size_t)>& fn) {
    if (!frame) return;
    size_t start = 0; // of the current unit, 0: none yet
    bool inUnit = false;
    size_t i = 0;
    while (i + 3 <= length) {
        // Only a zero can begin a start code: memchr finds the next one.
        const void* zero = std::memchr(frame + i, 0, length - 2 - i);
        if (!zero) break;
        i = size_t(static_cast<const uint8_t*>(zero) - frame);
        if (frame[i + 1] == 0 && frame[i + 2] == 1) {
            if (inUnit) {
                size_t end = i;
                if (end > start && frame[end - 1] == 0) end--; // the first zero of 00 00 00 01
                fn(frame + start, end - start);
            }
            i += 3;
            start = i;
            inUnit = true;
            continue;
        }
        i++;
    }
    if (inUnit) fn(frame + start, length - start);
}

// Extends a 32-bit timestamp to 64 bits by taking the signed difference to the previous one, so
// steps of less than half the range work in both directions. From 4294967290, a timestamp of 10 is
// 16 ahead and gives 4294967306.
int64_t UnwrapTimestamp(int64_t previous, uint32_t timestamp) {
    return previous + int32_t(timestamp - uint32_t(previous));
}

} // namespace transcoding

using namespace transcoding;

namespace {

// Text beyond 255 characters is cut off; vsnprintf still ends it with a zero.
std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Most significant byte first, whatever the machine's own order is; both the H.264 length prefixes
// and the picture descriptor are written this way.
void PutBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Cb and Cr rows into one interleaved row, Cb first.
void Interleave(const uint8_t* __restrict cb, const uint8_t* __restrict cr, size_t n, uint8_t* __restrict out) {
    for (size_t x = 0; x < n; x++) {
        out[2 * x] = cb[x];
        out[2 * x + 1] = cr[x];
    }
}

// An interleaved row into its Cb and Cr rows.
void Deinterleave(const uint8_t* __restrict in, size_t n, uint8_t* __restrict cb, uint8_t* __restrict cr) {
    for (size_t x = 0; x < n; x++) {
        cb[x] = in[2 * x];
        cr[x] = in[2 * x + 1];
    }
}

// Gives 1 for 0, and n itself when it already is a power of two; 2394 gives 4096.
size_t NextPowerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

} // namespace

// A session has to be held by a shared_ptr, because Start, Stop, Drain, Transcode and Result call
// shared_from_this, which throws on an object that has no such owner.
std::shared_ptr<TranscodingSession> TranscodingSession::Create(int id, VideoDispatchQueue& queue, MainPost mainPost,
                                                               Deliver deliver, Log log) {
    return std::shared_ptr<TranscodingSession>(
        new TranscodingSession(id, queue, std::move(mainPost), std::move(deliver), std::move(log)));
}

TranscodingSession::TranscodingSession(int id, VideoDispatchQueue& queue, MainPost mainPost, Deliver deliver, Log log)
    : sessionID(id), videoDispatchQueue(queue), mainPost(std::move(mainPost)), deliver(std::move(deliver)),
      log(std::move(log)) {}

TranscodingSession::~TranscodingSession() {
    // The coders' threads end before what their callbacks use.
    encodingSession.reset();
    decodingSession.reset();
    // The flags are set after a successful init and cleared by StopTranscode, so destroy meets
    // neither a context that was never set up nor one already destroyed.
    if (vpxDecoderInitialized) vpx->destroy(&vpxDecoder);
    if (vpxEncoderInitialized) vpx->destroy(&vpxEncoder);
}

// The task holds a reference, so the session lives at least until the task has run.
void TranscodingSession::Start() {
    videoDispatchQueue.Post([self = shared_from_this()] { self->StartTranscode(); });
}

void TranscodingSession::Stop() {
    videoDispatchQueue.Post([self = shared_from_this()] { self->StopTranscode(); });
}

// Waits for the queued work and then for both coders. The waits on the coders run as a task on the
// queue, because encodingSession and decodingSession are replaced there.
void TranscodingSession::Drain() {
    videoDispatchQueue.Sync();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    videoDispatchQueue.Post([&, self = shared_from_this()] {
        if (self->encodingSession) self->encodingSession->CompleteFrames();
        if (self->decodingSession) self->decodingSession->WaitForAsynchronousFrames();
        // The notify has to happen under the lock: m and cv live on the caller's stack, and the
        // caller cannot return and destroy them while this task still holds m.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

// A failure is logged and the session carries on: when just the decoder init failed, raw input can
// still be encoded.
void TranscodingSession::StartTranscode() {
    std::string why;
    vpx = vt::Vpx(&why);
    if (!vpx) log("VPX: " + why);
    if (vpx && vpx->DecInit(&vpxDecoder, vpx->vp8_dx(), nullptr, 0) == VPX_CODEC_OK)
        vpxDecoderInitialized = true;
    else
        log("VPX: vpx_codec_dec_init transcoding failed");
    // libvpx also describes the pictures the other paths hand on: without it every frame is lost
    vpxEncoderAvailable = vpx != nullptr;
}

// The encoder finishes first, so pictures it still holds reach DidCompress while everything that
// callback uses exists. Clearing the flags after destroy keeps a second stop, or the destructor,
// from destroying a context twice.
void TranscodingSession::StopTranscode() {
    if (encodingSession) {
        encodingSession->CompleteFrames();
        encodingSession->Invalidate();
        encodingSession.reset();
    }
    if (vpxDecoderInitialized && vpx->destroy(&vpxDecoder) != VPX_CODEC_OK)
        log("VPX: vpx_codec_destroy transcoding failed");
    vpxDecoderInitialized = false;
    if (decodingSession) {
        decodingSession->Invalidate();
        decodingSession.reset();
    }
    if (vpxEncoderInitialized && vpx->destroy(&vpxEncoder) != VPX_CODEC_OK)
        log("VPX: vpx_codec_destroy transcoding failed");
    vpxEncoderInitialized = false;
    vpxEncoderAvailable = false;
    formatDesc.reset();
    // Swapping with an empty vector gives the memory back; clear would keep the capacity.
    std::vector<uint8_t>().swap(activeMap);
    lastVideoFrame.reset();
    std::vector<uint8_t>().swap(UVBuffer);
}

void TranscodingSession::Transcode(uint32_t timestamp, uint32_t duration, int16_t difference, SharedBytes frameBytes,
                                   uint32_t length, int frameWidth, int frameHeight, int stride, uint32_t flags,
                                   int from, int to) {
    // The bytes stay in the posted buffer, kept by its owner's count.
    Frame frame(std::move(frameBytes.owner), frameBytes.data);
    const Record record{timestamp, duration, difference, flags};
    auto self = shared_from_this();
    // Coded input is queued without the backlog test below, since later frames are built on
    // earlier ones and a skipped one would break the stream. Raw frames stand alone and may give
    // way.
    if (from == VP8) {
        videoDispatchQueue.Post([self, record, frame, length, to] { self->VpxDecode(record, frame, length, to); });
        return;
    }
    if (from == H264) {
        videoDispatchQueue.Post([self, record, frame, length, to] { self->H264Decode(record, frame, length, to); });
        return;
    }
    // Counted before the post and acknowledged at the end of the task, so the difference seen
    // inside a task includes its own frame. Unsigned subtraction keeps it right when the counters
    // wrap.
    encoderReq.fetch_add(1, std::memory_order_relaxed);
    videoDispatchQueue.Post([self, record, frame, length, frameWidth, frameHeight, stride, to] {
        // Under a backlog the older frames give way: at most three wait, this one included. Never
        // more than three in a row, though: a queue kept busy by other sessions' work would make
        // every frame find three newer ones waiting, and none would be encoded.
        const uint32_t waiting =
            self->encoderReq.load(std::memory_order_relaxed) - self->encoderAck.load(std::memory_order_relaxed);
        // With five frames waiting and no more coming, the tasks see 5, 4 and 3: two give way and
        // the third is encoded. With ten, those seeing 10, 9 and 8 give way, and the one seeing 7
        // is encoded because three have gone before it.
        if (waiting <= 3 || self->framesGivenWay >= 3) {
            self->framesGivenWay = 0;
            if (to == H264)
                self->EncodeH264(record, frame, length, frameWidth, frameHeight, stride);
            else
                self->EncodeVpx(record, frame, length, frameWidth, frameHeight, stride);
        } else {
            self->framesGivenWay++;
        }
        self->encoderAck.fetch_add(1, std::memory_order_relaxed);
    });
}

// sequenceDiff gathers the losses, and zero means an unbroken stream. A sum that lands on zero,
// such as 5 and then -5, would hide the loss, so it becomes 1. Only a key frame sets the count
// back to 0.
void TranscodingSession::AddDifference(int16_t difference) {
    if (difference == 0) return;
    sequenceDiff = int16_t(sequenceDiff + difference);
    if (sequenceDiff == 0) sequenceDiff = 1;
}

// Counts a frame that was not decoded. From -1 the step would give 0 and read as unbroken, so it
// gives 1 instead.
void TranscodingSession::CountLoss() {
    sequenceDiff = int16_t(sequenceDiff + 1);
    if (sequenceDiff == 0) sequenceDiff = 1;
}

// ---- results ------------------------------------------------------------------------------------

void TranscodingSession::Result(const Record& record, SharedBytes data, int w, int h, int stride, uint32_t flags) {
    // Runs on the video queue and in the coders' callbacks. The posted task keeps the data and the
    // session alive until deliver returns. flags come separately from record, because an encoder
    // may make a key frame that the input did not ask for.
    TranscodeResult r;
    r.sessionID = sessionID;
    r.timestamp = record.timestamp;
    r.duration = record.duration;
    r.sequenceDiff = record.sequenceDiff;
    r.data = std::move(data);
    r.width = w;
    r.height = h;
    r.stride = stride;
    r.flags = flags;
    mainPost([self = shared_from_this(), r = std::move(r)] {
        if (self->deliver) self->deliver(r);
    });
}

// Delivers a picture as I420 without coding it. owner, when given, keeps the picture's memory
// alive; without it the memory belongs to the decoder, which will reuse it, so the planes have to
// be copied.
void TranscodingSession::Uncoded(const vpx_image_t& img, const Record& record, std::shared_ptr<const void> owner) {
    const int w = int(img.d_w), h = int(img.d_h);
    const bool swapped = (img.fmt & VPX_IMG_FMT_UV_FLIP) != 0;
    const uint8_t* cb = img.planes[swapped ? VPX_PLANE_V : VPX_PLANE_U];
    const uint8_t* cr = img.planes[swapped ? VPX_PLANE_U : VPX_PLANE_V];
    const int pitch = img.stride[VPX_PLANE_Y];
    SharedBytes out;
    // True when the picture is one run of bytes: chroma pitch exactly half the luma pitch, Cb
    // straight after luma, Cr straight after Cb. At pitch 1024 and height 600, Cb must start at
    // 614400 and Cr at 768000, and the length is 600 * 1536 = 921600.
    if (pitch == 2 * img.stride[VPX_PLANE_U] && pitch == 2 * img.stride[VPX_PLANE_V] &&
        cb == img.planes[VPX_PLANE_Y] + size_t(h) * size_t(pitch) && cr == cb + size_t(pitch / 2) * size_t(h / 2)) {
        // The planes lie one after the other: the picture itself when it is held, else one copy.
        out.data = img.planes[VPX_PLANE_Y];
        out.length = uint32_t(size_t(h) * size_t(pitch + pitch / 2));
        if (owner) {
            out.owner = std::move(owner);
        } else {
            std::shared_ptr<uint8_t> copy = resultMemory.Take(out.length);
            if (!copy) {
                log("uncoded result: out of memory");
                return;
            }
            std::memcpy(copy.get(), out.data, out.length);
            // The pointer is read before the move, which leaves copy empty.
            out.data = copy.get();
            out.owner = std::move(copy);
        }
        Result(record, std::move(out), w, h, pitch, record.flags);
        return;
    }
    // Other layouts are packed to a pitch of w. A 5x5 picture takes 5 * 7 = 35 bytes but fills 25
    // + 2 * 4 = 33, so the length is measured by how far o got and not by the size asked for.
    std::shared_ptr<uint8_t> packed = resultMemory.Take(size_t(h) * size_t(w + w / 2));
    if (!packed) {
        log("uncoded result: out of memory");
        return;
    }
    uint8_t* o = packed.get();
    for (int y = 0; y < h; y++, o += w) std::memcpy(o, img.planes[VPX_PLANE_Y] + size_t(y) * size_t(pitch), size_t(w));
    const uint8_t* chroma[2] = {cb, cr};
    const int chromaPitch[2] = {img.stride[swapped ? VPX_PLANE_V : VPX_PLANE_U],
                                img.stride[swapped ? VPX_PLANE_U : VPX_PLANE_V]};
    for (int p = 0; p < 2; p++)
        for (int y = 0; y < h / 2; y++, o += w / 2)
            std::memcpy(o, chroma[p] + size_t(y) * size_t(chromaPitch[p]), size_t(w / 2));
    out.data = packed.get();
    out.length = uint32_t(o - packed.get());
    out.owner = std::move(packed);
    Result(record, std::move(out), w, h, w, record.flags);
}

// ---- VP8 ----------------------------------------------------------------------------------------

void TranscodingSession::VpxDecode(const Record& in, const Frame& frame, uint32_t length, int to) {
    // After a gap everything is dropped until a key frame. Say two frames are lost: the next one
    // brings a difference of 2 and is dropped, making 3, another drop makes 4, and the key frame
    // then goes out with 4, two lost and two dropped.
    AddDifference(in.sequenceDiff);
    Record record = in;
    // Stored before a key frame clears the count, since the result has to report the gap it ends.
    record.sequenceDiff = sequenceDiff;
    const uint8_t* bytes = frame.get();
    // In VP8 the lowest bit of the first byte is 0 for a key frame.
    const bool key = length > 0 && bytes && (bytes[0] & 1) == 0;
    if (key) sequenceDiff = 0;
    if (length == 0 || !bytes || sequenceDiff != 0 || !vpxDecoderInitialized) {
        CountLoss();
        return;
    }
    record.flags = key ? 1 : 0;
    if (vpx->decode(&vpxDecoder, bytes, length, &record, 0) != VPX_CODEC_OK)
        log("VPX: vpx_codec_decode transcoding failed");
    vpx_codec_iter_t iter = nullptr;
    // libvpx hands the pointer given to decode back in user_priv. It points to record on this
    // stack frame, so the pictures have to be fetched before this method returns.
    while (const vpx_image_t* img = vpx->get_frame(&vpxDecoder, &iter)) {
        const Record& r = img->user_priv ? *static_cast<const Record*>(img->user_priv) : record;
        if (to == RAW)
            Uncoded(*img, r);
        else
            PictureToH264(*img, r);
    }
}

// The size checks come before the length check because FrameBytes gives 0 for a stride or height
// that is not positive. path names the calling encoder in the log line.
bool TranscodingSession::EncodableFrame(const char* path, uint32_t length, int w, int h, int stride) {
    // A frame shorter than the planes that are read would be read past its end.
    if (w > 0 && h > 0 && stride >= w && length >= FrameBytes(stride, h)) return true;
    log(Format("%s frame dropped: %u bytes for %dx%d stride %d", path, length, w, h, stride));
    return false;
}

// Encodes one raw frame to VP8. A new size rebuilds the encoder before ScreenContent runs, which
// needs an initialized encoder and a map of the right dimensions.
void TranscodingSession::EncodeVpx(const Record& record, const Frame& frame, uint32_t length, int w, int h,
                                   int stride) {
    if (!vpxEncoderAvailable) return;
    if (!EncodableFrame("encodeVPX", length, w, h, stride)) return;
    const EncodeFlags f = DecodeFlags(record.flags);
    if (uint64_t(w) != width || uint64_t(h) != height) {
        width = uint64_t(w);
        height = uint64_t(h);
        if (!SetUpVpxEncoder(w, h, f)) return;
    }
    if (f.screen) ScreenContent(frame, length, w, h, stride, f);
    vpx_image_t img;
    // libvpx only reads the picture.
    uint8_t* picture = const_cast<uint8_t*>(frame.get());
    vpx->img_wrap(&img, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1, picture);
    // img_wrap assumes rows without padding, so the planes are set again for the real stride:
    // 640x480 at stride 704 puts U at 337920 and V 84480 bytes later, at 422400.
    img.planes[VPX_PLANE_Y] = picture;
    img.planes[VPX_PLANE_U] = picture + size_t(h) * size_t(stride);
    img.planes[VPX_PLANE_V] = img.planes[VPX_PLANE_U] + size_t(h / 2) * size_t(stride / 2);
    img.stride[VPX_PLANE_Y] = stride;
    img.stride[VPX_PLANE_U] = img.stride[VPX_PLANE_V] = stride / 2;
    img.cs = VPX_CS_BT_709;
    img.range = VPX_CR_FULL_RANGE;
    Record r = record;
    img.user_priv = &r;
    // The encoder's time is a plain frame count, as libvpx needs it to rise from call to call. The
    // real timestamp stays in record, which CollectVp8 puts on the packet.
    const vpx_codec_err_t res =
        vpx->encode(&vpxEncoder, &img, vpxFrameIndex, 1, f.keyFrame ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
    if (res != VPX_CODEC_OK)
        log(Format("vpx_codec_encode encoding failed %d %d %d %d %08x", int(res), w, h, stride, record.flags));
    vpxFrameIndex++;
    CollectVp8(record, w, h);
}

// Builds the encoder for one picture size. Rate and mode come from the flags of the first frame at
// that size; after that, ScreenContent follows changes of the quantizers.
bool TranscodingSession::SetUpVpxEncoder(int w, int h, const EncodeFlags& f) {
    if (vpxEncoderInitialized && vpx->destroy(&vpxEncoder) != VPX_CODEC_OK)
        log("VPX: vpx_codec_destroy transcoding failed");
    vpxEncoderInitialized = false;
    const vpx_codec_err_t res = vpx->enc_config_default(vpx->vp8_cx(), &vpxEncoderCfg, 0);
    if (res != VPX_CODEC_OK) {
        log(Format("VideoEncoderVPX(%u)::Initialize Failed to get default codec config res=%d", unsigned(sessionID),
                   int(res)));
        return false;
    }
    vpx_codec_enc_cfg_t& c = vpxEncoderCfg;
    c.g_w = unsigned(w);
    c.g_h = unsigned(h);
    c.g_timebase = {1, 30};
    c.rc_target_bitrate = f.targetKbps;
    c.g_pass = VPX_RC_ONE_PASS;
    // Without lag an encode call gives its packet at once, so CollectVp8 can pair it with the
    // record of the same frame.
    c.g_lag_in_frames = 0;
    c.rc_dropframe_thresh = 0;
    c.rc_resize_allowed = 0;
    c.g_profile = 0;
    c.kf_mode = VPX_KF_AUTO;
    c.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    if (f.screen) {
        c.rc_end_usage = VPX_CBR;
        c.rc_undershoot_pct = 100;
        c.rc_overshoot_pct = 15;
        // Buffer sizes are milliseconds of data at the target rate: room for one second, starting
        // at 500 and aiming at 600.
        c.rc_buf_sz = 1000;
        c.rc_buf_initial_sz = 500;
        c.rc_buf_optimal_sz = 600;
    } else {
        c.rc_end_usage = VPX_VBR;
        // Equal minimum and maximum distances fix the key frame spacing at 10 * 30 = 300 frames,
        // ten seconds of the time base.
        c.kf_min_dist = c.kf_max_dist = 10 * c.g_timebase.den;
    }
    c.rc_min_quantizer = f.minQuantizer;
    c.rc_max_quantizer = f.maxQuantizer;
    const vpx_codec_err_t init = vpx->EncInit(&vpxEncoder, vpx->vp8_cx(), &c, 0);
    if (init != VPX_CODEC_OK) {
        log(Format("VideoEncoderVPX(%u)::Initialize Failed to initialize encoder. Res=%d", unsigned(sessionID),
                   int(init)));
        return false;
    }
    vpxEncoderInitialized = true;
    const bool wide = w > 640;
    // A setting the encoder refuses is logged and passed over; set-up still succeeds.
    auto control = [&](int id, int value, const char* name) {
        const vpx_codec_err_t r = vpx->control(&vpxEncoder, id, value);
        if (r != VPX_CODEC_OK) log(Format("VideoEncoderVPX(%u)::VPX %s %d", unsigned(sessionID), name, int(r)));
    };
    control(VP8E_SET_CPUUSED, f.screen ? 8 : 0, "VP8E_SET_CPUUSED");
    if (!f.screen && !wide) control(VP8E_SET_SHARPNESS, 0, "VP8E_SET_SHARPNESS");
    control(VP8E_SET_NOISE_SENSITIVITY, f.screen || wide ? 0 : 4, "VP8E_SET_NOISE_SENSITIVITY");
    control(VP8E_SET_STATIC_THRESHOLD, f.screen ? 100 : 1, "VP8E_SET_STATIC_THRESHOLD");
    control(VP8E_SET_SCREEN_CONTENT_MODE, f.screen ? 1 : 0, "VP8E_SET_SCREEN_CONTENT_MODE");
    if (f.screen) {
        // One map byte per 16x16 block: 1000x600 gives 38 rows of 63, 2394 bytes, kept in a vector
        // of 4096. A smaller size later uses the same memory.
        mapRows = size_t(h + 15) / 16;
        mapColumns = size_t(w + 15) / 16;
        if (activeMap.size() < mapRows * mapColumns) activeMap.resize(NextPowerOfTwo(mapRows * mapColumns));
    }
    // The frame kept from before may have another size, so the next map marks every block instead
    // of comparing.
    previousUsable = false;
    return true;
}

void TranscodingSession::ScreenContent(const Frame& frame, uint32_t length, int w, int h, int stride,
                                       const EncodeFlags& f) {
    // Tells the encoder which blocks to code, so it has to run before the encode call of the same
    // frame. In the map 1 stands for a block to code and 0 for one that may stay as it was.
    if (!vpxEncoderInitialized || activeMap.empty()) return;
    const size_t cells = mapRows * mapColumns;
    // The previous frame is kept by reference (the bridge's bytes do not change), not copied; one
    // shorter than this frame's planes is of another stride and cannot be compared.
    if (f.keyFrame || !f.changedBlocks || !previousUsable || !lastVideoFrame ||
        lastVideoFrameLength < FrameBytes(stride, h))
        std::memset(activeMap.data(), 1, cells);
    else
        ChangedBlockMap(frame.get(), lastVideoFrame.get(), w, h, stride, activeMap.data());
    vpx_active_map_t map{activeMap.data(), unsigned(mapRows), unsigned(mapColumns)};
    const vpx_codec_err_t r = vpx->control(&vpxEncoder, VP8E_SET_ACTIVEMAP, &map);
    if (r != VPX_CODEC_OK)
        log(Format("VideoEncoderVPX(%u)::EncodeSample Failed to set active map error=%d", unsigned(sessionID), int(r)));
    // A frame that gave way in Transcode does not get here, so the next comparison is with the
    // last frame meant for the encoder, and changes that came in skipped frames are still found.
    lastVideoFrame = frame;
    lastVideoFrameLength = length;
    previousUsable = true;
    // The configuration is set again just on a change, and before encode, so the new quantizers
    // already apply to this frame.
    if (f.minQuantizer != vpxEncoderCfg.rc_min_quantizer || f.maxQuantizer != vpxEncoderCfg.rc_max_quantizer) {
        vpxEncoderCfg.rc_min_quantizer = f.minQuantizer;
        vpxEncoderCfg.rc_max_quantizer = f.maxQuantizer;
        const vpx_codec_err_t s = vpx->enc_config_set(&vpxEncoder, &vpxEncoderCfg);
        if (s != VPX_CODEC_OK)
            log(Format("VideoEncoderVPX(%u)::EncodeSample vpx_codec_enc_config_set error=%d", unsigned(sessionID),
                       int(s)));
    }
}

void TranscodingSession::CollectVp8(const Record& record, int w, int h) {
    if (!vpxEncoderInitialized) return;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx->get_cx_data(&vpxEncoder, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        // The packet's bytes belong to the encoder and last until its next call, so they are
        // copied into a string the result can own.
        auto data = std::make_shared<std::string>(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
        Result(record, SharedBytes::Of(std::move(data)), w, h, w, (pkt->data.frame.flags & VPX_FRAME_IS_KEY) ? 1 : 0);
    }
}

// ---- H.264 encoding -----------------------------------------------------------------------------

void TranscodingSession::EncodeH264(const Record& record, const Frame& frame, uint32_t length, int w, int h,
                                    int stride) {
    // Describes the raw frame as a libvpx picture, so that raw input and decoded VP8 go through
    // the same PictureToH264. This is why encoding H.264 needs libvpx too.
    if (!vpxEncoderAvailable) return;
    if (!EncodableFrame("encodeH264", length, w, h, stride)) return;
    vpx_image_t img;
    uint8_t* picture = const_cast<uint8_t*>(frame.get()); // only read
    vpx->img_wrap(&img, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1, picture);
    img.planes[VPX_PLANE_U] = picture + size_t(h) * size_t(stride);
    img.planes[VPX_PLANE_V] = img.planes[VPX_PLANE_U] + size_t(h / 2) * size_t(stride / 2);
    img.stride[VPX_PLANE_Y] = stride;
    img.stride[VPX_PLANE_U] = img.stride[VPX_PLANE_V] = stride / 2;
    img.cs = VPX_CS_BT_601;
    img.range = VPX_CR_FULL_RANGE;
    PictureToH264(img, record);
}

// Copies an I420 picture into a two-plane pixel buffer and encodes it. When the session, the
// memory or the buffer cannot be made, the frame is logged and lost; a missing session is tried
// again with the next frame.
void TranscodingSession::PictureToH264(const vpx_image_t& img, const Record& record) {
    // The 32-bit timestamp wraps after about 13 hours at 90 kHz, while the session needs times
    // that go on rising.
    encodingTimestamp = UnwrapTimestamp(encodingTimestamp, record.timestamp);
    const size_t w = img.d_w, h = img.d_h;
    if (w != width || h != height || !encodingSession) {
        const bool resized = w != width || h != height;
        width = w;
        height = h;
        // Frames still inside are finished first, so their results go out with the old size.
        if (resized && encodingSession) {
            encodingSession->CompleteFrames();
            encodingSession->Invalidate();
            encodingSession.reset();
        }
        if (!encodingSession) {
            std::string why;
            const vt::OSStatus status = vt::CompressionSession::Create(
                int32_t(w), int32_t(h), vt::kCMVideoCodecType_H264, &DidCompress, this, &encodingSession, &why);
            if (!why.empty()) log("H264: " + why);
            log(Format("H264: VTCompressionSessionCreate transcoding %d %d %d", int(w), int(h), int(status)));
            if (status != vt::noErr) {
                log("H264: Unable to create a H264 transcoding session");
                return;
            }
            encodingSession->SetRealTime(true);
            // Without reordering, pictures come out in the order they went in, so the time
            // differences DidCompress adds up do not run backwards.
            encodingSession->SetAllowFrameReordering(false);
            encodingSession->SetMaxKeyFrameIntervalDuration(10);
            encodingSession->SetAverageBitRate(614400);
            encodingSession->SetProfileLevel(vt::ProfileLevel::H264_High_AutoLevel);
            encodingSession->SetExpectedFrameRate(10);
            encodingSession->PrepareToEncodeFrames();
        }
    }
    // One allocation: the 64-byte descriptor, then the luma rows and the interleaved chroma rows,
    // pitch M.
    const size_t m = (w + 63) / 64 * 64;
    // The pitch is w rounded up to 64, so 1000 becomes 1024. At height 600 that makes 614400 luma
    // and 307200 chroma bytes; the 128 cover the descriptor and up to 63 bytes skipped for
    // alignment.
    const size_t total = m * h + m * (h / 2) + 128;
    // Memory of the buffers released before is used again (no allocation nor page faults per frame).
    std::shared_ptr<uint8_t> memory = pictureMemory.Take(total);
    if (!memory) {
        log(Format("CVPixelBufferCreateWithPlanarBytes transcoding %d", int(vt::kCVReturnInvalidArgument)));
        return;
    }
    // Rounds up to a multiple of 64: an address ending in 0x10 moves to 0x40, an aligned one
    // stays.
    uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.get()) + 63) & ~uintptr_t(63));
    // Offset and pitch of luma, then of chroma, big-endian and counted from base: 64, 1024, 614464
    // and 1024 for a 1000x600 picture. The zeros below fill the descriptor up to its 64 bytes.
    PutBig32(base, 64);
    PutBig32(base + 4, uint32_t(m));
    PutBig32(base + 8, uint32_t(64 + m * h));
    PutBig32(base + 12, uint32_t(m));
    std::memset(base + 16, 0, 48);
    uint8_t* luma = base + 64;
    uint8_t* chroma = luma + m * h;
    // Copied row by row, since the two pitches can differ. The bytes from w to m are not written
    // and may hold remains of an earlier picture.
    for (size_t y = 0; y < h; y++)
        std::memcpy(luma + y * m, img.planes[VPX_PLANE_Y] + y * size_t(img.stride[VPX_PLANE_Y]), w);
    const bool swapped = (img.fmt & VPX_IMG_FMT_UV_FLIP) != 0;
    const int cbPlane = swapped ? VPX_PLANE_V : VPX_PLANE_U, crPlane = swapped ? VPX_PLANE_U : VPX_PLANE_V;
    for (size_t y = 0; y < h / 2; y++)
        Interleave(img.planes[cbPlane] + y * size_t(img.stride[cbPlane]),
                   img.planes[crPlane] + y * size_t(img.stride[crPlane]), w / 2, chroma + y * m);
    const vt::PixelBuffer::Plane planes[2] = {{luma, w, h, m}, {chroma, w / 2, h / 2, m}};
    const uint32_t format = img.range == VPX_CR_FULL_RANGE ? vt::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange
                                                           : vt::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    std::shared_ptr<vt::PixelBuffer> buffer;
    // The release callback is empty but captures memory, which keeps the block from being reused
    // while the buffer still holds the callback.
    const vt::OSStatus status = vt::PixelBuffer::CreateWithPlanarBytes(
        w, h, format, base, m * h + m * (h / 2) + 64, 2, planes, [memory] {}, &buffer);
    if (status != vt::noErr) {
        log(Format("CVPixelBufferCreateWithPlanarBytes transcoding %d", int(status)));
        return;
    }
    buffer->primaries = vt::ColorPrimaries::ITU_R_709_2;
    buffer->transfer = vt::TransferFunction::ITU_R_709_2;
    buffer->matrix = img.cs == VPX_CS_BT_601 ? vt::YCbCrMatrix::ITU_R_601_4 : vt::YCbCrMatrix::ITU_R_709_2;
    // Already on the video queue: encoded in turn, as a queued block would be.
    H264Encode(std::move(buffer), encodingTimestamp, record);
}

// The duration's timescale carries sequenceDiff through the encoder: a difference of 2 goes in as
// 90002, and DidCompress takes the 90000 off again.
void TranscodingSession::H264Encode(std::shared_ptr<vt::PixelBuffer> buffer, int64_t timestamp, const Record& record) {
    if (!encodingSession) return;
    uint32_t infoFlags = 0;
    // A second reference, taken before buffer is moved away; DidCompress reads the picture's width
    // and height from it.
    vt::SourceFrame source = buffer;
    const vt::OSStatus status =
        encodingSession->EncodeFrame(std::move(buffer), vt::CMTime{timestamp, 90000},
                                     vt::CMTime{int64_t(record.duration), 90000 + record.sequenceDiff},
                                     (record.flags & 1) != 0, std::move(source), &infoFlags);
    if (status != vt::noErr) log(Format("VTCompressionSessionEncodeFrame transcoding failed with %d", int(status)));
    if (infoFlags & vt::kVTEncodeInfo_FrameDropped) log(Format("h264Encode flagOut %x frame dropped", infoFlags));
}

// Receives an encoded picture from the session and delivers it as Annex B. An error status, a
// missing sample or one that is not ready gives no result. The picture's size comes from source,
// the reference H264Encode passed in.
void TranscodingSession::DidCompress(void* refCon, const vt::SourceFrame& source, vt::OSStatus status,
                                     uint32_t infoFlags, const vt::SampleBuffer* sample) {
    auto* self = static_cast<TranscodingSession*>(refCon);
    if (status != vt::noErr) {
        self->log(Format("didTranscodeH264 status %d", int(status)));
        return;
    }
    if (infoFlags & vt::kVTEncodeInfo_FrameDropped)
        self->log(Format("didTranscodeH264 infoFlags %x frame dropped", infoFlags));
    if (!sample) return;
    if (!sample->dataReady) {
        self->log("didTranscodeH264 data is not ready");
        return;
    }
    const bool key = !sample->notSync;
    if (key && sample->format) {
        const uint8_t* set[2] = {};
        size_t size[2] = {};
        // Index 0 is the SPS and index 1 the PPS. Both must be readable before either is stored,
        // so a key frame does not go out with half a pair.
        if (sample->format->GetH264ParameterSetAtIndex(0, &set[0], &size[0], nullptr, nullptr) == vt::noErr &&
            sample->format->GetH264ParameterSetAtIndex(1, &set[1], &size[1], nullptr, nullptr) == vt::noErr) {
            self->encodeSps.assign(set[0], set[0] + size[0]);
            self->encodePps.assign(set[1], set[1] + size[1]);
        }
    }
    const int64_t pts = sample->presentationTime.value;
    const int32_t scale = sample->presentationTime.timescale > 0 ? sample->presentationTime.timescale : 90000;
    // Moves on by the time difference in 90 kHz units: a step of 20 at timescale 600 adds 20 *
    // 90000 / 600 = 3000. The cast lets the 32-bit value wrap.
    self->rtpTimestamp += uint32_t((pts - self->presentationTimestamp) * 90000 / scale);
    self->presentationTimestamp = pts;
    Record record;
    record.timestamp = self->rtpTimestamp;
    record.sequenceDiff = int16_t(sample->duration.timescale - 90000);
    record.duration = uint32_t(sample->duration.value);
    // Annex B: the parameter sets before a key frame, start codes for the lengths.
    auto out = std::make_shared<std::string>();
    // Start codes and lengths both take four bytes, so the block keeps its size and the parameter
    // sets are all that adds to it.
    const size_t extra = (self->encodeSps.empty() ? 0 : 4 + self->encodeSps.size()) +
                         (self->encodePps.empty() ? 0 : 4 + self->encodePps.size());
    out->reserve(sample->block.size + extra);
    static const char startCode[4] = {0, 0, 0, 1};
    for (std::vector<uint8_t>* set : {&self->encodeSps, &self->encodePps}) {
        if (set->empty()) continue;
        out->append(startCode, 4);
        out->append(reinterpret_cast<const char*>(set->data()), set->size());
        // Emptied once written, so the frames that follow do not repeat the sets.
        set->clear();
    }
    const uint8_t* p = sample->block.data;
    size_t left = sample->block.size;
    while (left >= 4) {
        // Each unit has its big-endian length in front: 00 00 00 02 65 88 becomes 00 00 00 01 65
        // 88. A length beyond the remaining bytes ends the loop, and the units converted so far
        // are still delivered. The loop's test for four bytes keeps left - 4 from wrapping.
        const size_t n = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | size_t(p[3]);
        if (n > left - 4) break;
        out->append(startCode, 4);
        out->append(reinterpret_cast<const char*>(p + 4), n);
        p += 4 + n;
        left -= 4 + n;
    }
    const auto* image = static_cast<const vt::PixelBuffer*>(source.get());
    const int w = image ? int(image->Width()) : 0, h = image ? int(image->Height()) : 0;
    self->Result(record, SharedBytes::Of(std::move(out)), w, h, w, key ? 1 : 0);
}

// ---- H.264 decoding -----------------------------------------------------------------------------

void TranscodingSession::H264Decode(const Record& in, const Frame& frame, uint32_t length, int to) {
    // Units are sorted by type: 7 and 8 are parameter sets, stored because they may come in an
    // earlier frame than the IDR unit they serve; 5 is an IDR slice and 1 an ordinary one. Other
    // types are ignored.
    AddDifference(in.sequenceDiff);
    if (length == 0 || !frame) {
        CountLoss();
        return;
    }
    // Read before an IDR unit clears the count, so the picture that ends a gap reports it: after a
    // difference of 2 and one dropped frame, the next IDR gets 3.
    const int16_t w = sequenceDiff;
    SplitAnnexB(frame.get(), length, [&](const uint8_t* unit, size_t size) {
        if (size == 0) return;
        switch (unit[0] & 0x1f) {
        case 7:
            decodeSps.assign(unit, unit + size);
            break;
        case 8:
            decodePps.assign(unit, unit + size);
            break;
        case 5:
            // The order matters: clearing the count lets DecodeUnit accept the slice, new
            // parameter sets may close the session, and then one is made for the current
            // description and target. A change of target therefore takes effect at an IDR unit.
            sequenceDiff = 0;
            IdrParameterSets();
            if (formatDesc && (!decodingSession || decodingTo != (to == RAW ? RAW : VP8))) RecreateDecompression(to);
            DecodeUnit(unit, size, in, w);
            break;
        case 1:
            DecodeUnit(unit, size, in, w);
            break;
        default:
            break;
        }
    });
    // Still not zero means that no IDR unit came and the slices were refused, so this frame counts
    // as one more loss.
    if (sequenceDiff != 0) CountLoss();
}

void TranscodingSession::IdrParameterSets() {
    // One set alone is kept until the other arrives.
    if (decodeSps.empty() || decodePps.empty()) return;
    // Streams often repeat the same sets before each IDR unit; equal ones leave the running
    // session alone.
    if (decodeSps != sps || decodePps != pps) {
        const uint8_t* sets[2] = {decodeSps.data(), decodePps.data()};
        const size_t sizes[2] = {decodeSps.size(), decodePps.size()};
        std::shared_ptr<vt::FormatDescription> desc;
        // The 4 is the size of the length prefix and has to match the four bytes DecodeUnit writes
        // before each unit.
        const vt::OSStatus status = vt::FormatDescription::CreateFromH264ParameterSets(2, sets, sizes, 4, &desc);
        // On failure sps, pps and formatDesc stay as they were, so decoding goes on with the
        // earlier description.
        if (status != vt::noErr) {
            log(Format("H264: Unable to create H264 transcoding session parameters %d", int(status)));
        } else {
            sps = decodeSps;
            pps = decodePps;
            formatDesc = std::move(desc);
            if (decodingSession && !decodingSession->CanAcceptFormatDescription(*formatDesc)) {
                // Frames of the old stream still queued are decoded first, not dropped.
                decodingSession->WaitForAsynchronousFrames();
                decodingSession->Invalidate();
                decodingSession.reset();
            }
        }
    }
    // Emptied after a failure as well, so the next attempt waits for newly received sets.
    decodeSps.clear();
    decodePps.clear();
}

void TranscodingSession::RecreateDecompression(int to) {
    // The decoder is drained before the VP8 encoder below is destroyed, because the callback of a
    // picture still inside encodes with it.
    if (decodingSession) {
        decodingSession->WaitForAsynchronousFrames();
        decodingSession->Invalidate();
        decodingSession.reset();
    }
    if (vpxEncoderInitialized) {
        vpxEncoderInitialized = false;
        if (vpx->destroy(&vpxEncoder) != VPX_CODEC_OK) log("VPX: vpx_codec_destroy transcoding failed");
    }
    vt::DecompressionSession::Destination destination;
    destination.width = formatDesc->Width();
    destination.height = formatDesc->Height();
    destination.openGLCompatibility = true;
    std::string why;
    const vt::OSStatus status = vt::DecompressionSession::Create(
        formatDesc, true, destination, to == RAW ? &DidDecompressUncoded : &DidDecompressToVp8, this, &decodingSession,
        &why);
    if (!why.empty()) log("H264: " + why);
    log(Format("H264: VTDecompressionSessionCreate transcoding %d %d %d", destination.width, destination.height,
               int(status)));
    if (status != vt::noErr) {
        log(Format("H264: Unable to create H264 transcoding session %d", int(status)));
        decodingSession.reset();
        return;
    }
    decodingTo = to == RAW ? RAW : VP8;
    width = uint64_t(destination.width);
    height = uint64_t(destination.height);
    // Pitch rounded up to 64 times half the rows: 1000x600 gives 1024 * 300 = 307200 bytes.
    // VpxEncodePicture enlarges it when the real pitch needs more.
    UVBuffer.resize((width + 63) / 64 * 64 * ((height + 1) / 2));
    // Uncoded pictures need no VP8 encoder.
    if (to == RAW) return;
    if (!vpx || vpx->enc_config_default(vpx->vp8_cx(), &vpxEncoderCfg, 0) != VPX_CODEC_OK) {
        log("VPX: vpx_codec_enc_config_default transcoding failed");
        return;
    }
    vpxEncoderCfg.g_w = unsigned(width);
    vpxEncoderCfg.g_h = unsigned(height);
    // kbit/s: the H.264 rate of 614400 bit/s.
    vpxEncoderCfg.rc_target_bitrate = 614;
    // On failure the flag stays false, and VpxEncodePicture then drops the pictures instead of
    // using the context.
    if (vpx->EncInit(&vpxEncoder, vpx->vp8_cx(), &vpxEncoderCfg, 0) != VPX_CODEC_OK)
        log("VPX: vpx_codec_enc_init transcoding failed");
    else
        vpxEncoderInitialized = true;
}

void TranscodingSession::DecodeUnit(const uint8_t* unit, size_t size, const Record& record, int16_t w) {
    // Slices are refused while a gap is open. For the others the duration's timescale is 90000 +
    // w, which takes the gap to DidDecompress the way H264Encode does it for the encoder.
    if (!decodingSession || sequenceDiff != 0) return;
    auto copy = std::make_shared<std::vector<uint8_t>>(4);
    copy->reserve(size + 4);
    // The decoder wants a length in front of the unit instead of a start code: a unit of five
    // bytes is preceded by 00 00 00 05.
    PutBig32(copy->data(), uint32_t(size));
    copy->insert(copy->end(), unit, unit + size);
    std::shared_ptr<vt::SampleBuffer> sample;
    // The block does not own the copy: the source-frame reference keeps it.
    const vt::OSStatus status = vt::SampleBufferCreate(
        vt::BlockBuffer{copy->data(), copy->size(), nullptr}, true, formatDesc,
        vt::CMTime{int64_t(record.duration), 90000 + w}, vt::CMTime{int64_t(record.timestamp), 90000},
        vt::CMTime{int64_t(record.timestamp), 90000}, copy->size(), &sample);
    if (status != vt::noErr) {
        log(Format("H264: Unable to create H264 sample buffer %d", int(status)));
        return;
    }
    sample->displayImmediately = true;
    uint32_t infoFlags = 0;
    // Moving the shared_ptr leaves the bytes where they are, so the block's pointer stays valid
    // while the source-frame reference lives. DidDecompress also reads the unit type from these
    // bytes.
    decodingSession->DecodeFrame(std::move(sample), true, std::move(copy), &infoFlags);
    if (infoFlags & vt::kVTDecodeInfo_FrameDropped) log(Format("h264Decode flagOut %x frame dropped", infoFlags));
}

// The target is fixed by the callback a session was made with, so pictures still in the decoder
// when the target changes keep the one they were sent for.
void TranscodingSession::DidDecompressToVp8(void* self, const vt::SourceFrame& source, vt::OSStatus status,
                                            uint32_t infoFlags, const std::shared_ptr<vt::PixelBuffer>& image,
                                            vt::CMTime pts, vt::CMTime duration) {
    static_cast<TranscodingSession*>(self)->DidDecompress(source, status, infoFlags, image, pts, duration, VP8);
}

void TranscodingSession::DidDecompressUncoded(void* self, const vt::SourceFrame& source, vt::OSStatus status,
                                              uint32_t infoFlags, const std::shared_ptr<vt::PixelBuffer>& image,
                                              vt::CMTime pts, vt::CMTime duration) {
    static_cast<TranscodingSession*>(self)->DidDecompress(source, status, infoFlags, image, pts, duration, RAW);
}

void TranscodingSession::DidDecompress(const vt::SourceFrame& source, vt::OSStatus status, uint32_t infoFlags,
                                       const std::shared_ptr<vt::PixelBuffer>& image, vt::CMTime pts,
                                       vt::CMTime duration, int to) {
    if (status != vt::noErr) {
        log(Format("didDecodeH264 status %d", int(status)));
        return;
    }
    if (infoFlags & vt::kVTDecodeInfo_FrameDropped) log(Format("didDecodeH264 infoFlags %x frame dropped", infoFlags));
    const int32_t scale = pts.timescale > 0 ? pts.timescale : 90000;
    // The 32-bit timestamps go in without being extended, and the cast puts a wrap right: from
    // 4294967290 to 10 the difference is -4294967280, which becomes 16.
    rtpTimestamp += uint32_t((pts.value - presentationTimestamp) * 90000 / scale);
    presentationTimestamp = pts.value;
    const auto* copy = static_cast<const std::vector<uint8_t>*>(source.get());
    // Byte 4 is the first one after the length prefix, and type 5 marks an IDR unit.
    const bool key = copy && copy->size() > 4 && ((*copy)[4] & 0x1f) == 5;
    Record record;
    record.timestamp = rtpTimestamp;
    record.duration = uint32_t(duration.value);
    record.sequenceDiff = int16_t(duration.timescale - 90000);
    record.flags = key ? 1 : 0;
    if (!image) {
        log("vpxEncode data size 0");
        return;
    }
    VpxEncodePicture(image, record, to);
}

void TranscodingSession::VpxEncodePicture(const std::shared_ptr<vt::PixelBuffer>& picture, const Record& record,
                                          int to) {
    // Describes the decoder's picture as I420, then encodes it to VP8 or passes it on uncoded. The
    // base address is locked here, so each way out has to unlock it.
    vt::PixelBuffer& image = *picture;
    image.LockBaseAddress();
    if (image.DataSize() == 0) {
        image.UnlockBaseAddress();
        log("vpxEncode data size 0");
        return;
    }
    if (!vpx) {
        image.UnlockBaseAddress();
        return; // traced at the start
    }
    const size_t w = image.Width(), h = image.Height();
    const uint32_t format = image.PixelFormat();
    vpx_image_t img;
    vpx->img_wrap(&img, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1, image.BaseAddressOfPlane(0));
    img.cs = image.matrix == vt::YCbCrMatrix::ITU_R_601_4   ? VPX_CS_BT_601
             : image.matrix == vt::YCbCrMatrix::ITU_R_709_2 ? VPX_CS_BT_709
                                                            : VPX_CS_UNKNOWN;
    const bool full = format == vt::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange ||
                      format == vt::kCVPixelFormatType_420YpCbCr8PlanarFullRange;
    img.range = full ? VPX_CR_FULL_RANGE : VPX_CR_STUDIO_RANGE;
    const size_t lumaRow = image.PlaneCount() > 1
                               ? size_t(image.BaseAddressOfPlane(1) - image.BaseAddressOfPlane(0)) / h
                               : image.BytesPerRowOfPlane(0);
    img.planes[VPX_PLANE_Y] = image.BaseAddressOfPlane(0);
    img.stride[VPX_PLANE_Y] = int(lumaRow);
    if (format == vt::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange ||
        format == vt::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
        // The interleaved chroma plane becomes two planes in its own memory, through one copy.
        const size_t r = lumaRow, rows = h / 2;
        // At most half the luma pitch, so Cb and Cr together fit in the memory of the interleaved
        // plane. For 1000x600 at pitch 1024, l is 512 and Cr starts 512 * 300 = 153600 bytes after
        // Cb. A pitch of exactly half is also what Uncoded asks for to pass a picture on without
        // copying.
        const size_t l = std::min((w / 2 + 63) / 64 * 64, r / 2);
        if (UVBuffer.size() < r * rows) UVBuffer.resize(r * rows);
        uint8_t* chroma = image.BaseAddressOfPlane(1);
        // Splitting straight from the plane would overwrite pairs that have not been read yet.
        std::memcpy(UVBuffer.data(), chroma, r * rows);
        uint8_t* cb = chroma;
        uint8_t* cr = chroma + l * rows;
        const size_t step = r & ~size_t(1);
        for (size_t y = 0; y < rows; y++) Deinterleave(UVBuffer.data() + y * step, w / 2, cb + y * l, cr + y * l);
        img.planes[VPX_PLANE_U] = cb;
        img.planes[VPX_PLANE_V] = cr;
        img.stride[VPX_PLANE_U] = img.stride[VPX_PLANE_V] = int(l);
    } else if (format == vt::kCVPixelFormatType_420YpCbCr8Planar ||
               format == vt::kCVPixelFormatType_420YpCbCr8PlanarFullRange) {
        img.planes[VPX_PLANE_U] = image.BaseAddressOfPlane(1);
        img.planes[VPX_PLANE_V] = image.BaseAddressOfPlane(2);
        // The chroma pitch is the distance between the two planes over the row count; max prevents
        // a division by zero at height 1.
        img.stride[VPX_PLANE_U] = img.stride[VPX_PLANE_V] =
            int(size_t(image.BaseAddressOfPlane(2) - image.BaseAddressOfPlane(1)) / std::max<size_t>(1, h / 2));
    } else {
        log(Format("vpxEncode unexpected format %u %u/%u", format, unsigned(w), unsigned(h)));
        image.UnlockBaseAddress();
        return;
    }
    image.UnlockBaseAddress();
    if (to != RAW) {
        if (!vpxEncoderInitialized) return;
        // A picture from an IDR unit is forced to be a key frame, so the VP8 stream can be joined
        // at the same places as the H.264 one.
        const vpx_codec_err_t res = vpx->encode(&vpxEncoder, &img, vpxFrameIndex, 1,
                                                (record.flags & 1) ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
        if (res != VPX_CODEC_OK) log(Format("vpx_codec_encode transcoding failed %d", int(res)));
        vpxFrameIndex++;
        CollectVp8(record, int(w), int(h));
        return;
    }
    // The result holds the decoder's picture (its memory goes back to the decoder's pool after).
    Uncoded(img, record, picture);
}

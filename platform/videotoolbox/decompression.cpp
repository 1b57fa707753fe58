// Decompression on libavcodec's H.264 decoder: the description's parameter sets as its extradata,
// low delay, one thread; pictures out as bi-planar 4:2:0 buffers with their colour attachments.

#include <cstring>

#include "platform/videotoolbox/coder_libraries.h"
#include "platform/videotoolbox/coder_thread.h"
#include "platform/videotoolbox/memory_pool.h"
#include "platform/videotoolbox/videotoolbox.h"

namespace vt {

namespace {

// Turns H.264 samples into bi-planar pictures through libavcodec on a thread of the session's own.
// Create opens the decoder with the parameter sets of its format; DecodeFrame queues a sample, and
// on the coder thread Decode sends it as one packet and passes each finished picture to Deliver,
// which copies it into pooled memory and calls back. The deleters carry the function table because
// the library is reached only through it. Changed parameter sets travel in front of the sample
// that brings them.
struct CodecContextFree {
    const AvcodecFunctions* lib;
    void operator()(AVCodecContext* c) const { lib->free_context(&c); }
};
struct FrameFree {
    const AvcodecFunctions* lib;
    void operator()(AVFrame* f) const { lib->frame_free(&f); }
};
struct PacketFree {
    const AvcodecFunctions* lib;
    void operator()(AVPacket* p) const { lib->packet_free(&p); }
};

// Cb and Cr rows into one interleaved row, Cb first.
void Interleave(const uint8_t* __restrict u, const uint8_t* __restrict v, size_t n, uint8_t* __restrict out) {
    // u {1, 2} and v {9, 8} give 1, 9, 2, 8. The output needs room for 2 * n bytes and must not
    // overlap the inputs.
    for (size_t c = 0; c < n; c++) {
        out[2 * c] = u[c];
        out[2 * c + 1] = v[c];
    }
}

// avcC: the decoder's description of a stream of length-prefixed units.
std::vector<uint8_t> AvcConfiguration(const FormatDescription& format) {
    std::vector<uint8_t> c;
    const uint8_t* sps = nullptr;
    size_t spsSize = 0, count = 0;
    int lengthSize = 4;
    format.GetH264ParameterSetAtIndex(0, &sps, &spsSize, &count, &lengthSize);
    // The leading 1 tells libavcodec that this is avcC and that packets carry lengths, not start
    // codes. The length size is stored less one: 4 gives 0xfc | 3 = 0xff. Sizes are big-endian in
    // two bytes: 300 becomes 1, 44.
    c = {1, sps[1], sps[2], sps[3], uint8_t(0xfc | (lengthSize - 1)), 0xe1, uint8_t(spsSize >> 8), uint8_t(spsSize)};
    c.insert(c.end(), sps, sps + spsSize);
    // Set 0 went in as the sequence set and the rest follow as picture sets, so 2 sets give a
    // count of 1.
    c.push_back(uint8_t(count - 1));
    for (size_t i = 1; i < count; i++) {
        const uint8_t* pps = nullptr;
        size_t ppsSize = 0;
        format.GetH264ParameterSetAtIndex(i, &pps, &ppsSize, nullptr, nullptr);
        c.push_back(uint8_t(ppsSize >> 8));
        c.push_back(uint8_t(ppsSize));
        c.insert(c.end(), pps, pps + ppsSize);
    }
    return c;
}

} // namespace

struct DecompressionSession::Decoder {
    explicit Decoder(const AvcodecFunctions* lib)
        : lib(lib), context(nullptr, {lib}), frame(lib->frame_alloc(), {lib}), packet(lib->packet_alloc(), {lib}) {}

    const AvcodecFunctions* lib;
    // Stays the same after Create, so CanAcceptFormatDescription can read it on the caller's
    // thread while the coder thread moves current on.
    std::shared_ptr<const FormatDescription> format;  // the one it was made with
    std::shared_ptr<const FormatDescription> current; // coder thread: the sets it knows
    DecompressionOutputCallback callback = nullptr;
    void* refCon = nullptr;
    std::unique_ptr<AVCodecContext, CodecContextFree> context;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<AVPacket, PacketFree> packet;
    MemoryPool pictures; // the output buffers' memory

    void Decode(const std::shared_ptr<const SampleBuffer>& sample, const SourceFrame& source) {
        const BlockBuffer& b = sample->block;
        // A description the session accepted in place of its own: its sets go in before the sample.
        std::vector<uint8_t> sets;
        // Compares pointers, not contents: an equal description in another object sends its sets
        // again, which the decoder takes as a repeat.
        if (sample->format && sample->format != current) {
            size_t count = 0;
            sample->format->GetH264ParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr);
            for (size_t i = 0; i < count; i++) {
                const uint8_t* set = nullptr;
                size_t size = 0;
                sample->format->GetH264ParameterSetAtIndex(i, &set, &size, nullptr, nullptr);
                // The sets need the same 4-byte big-endian lengths as the sample's units, since
                // the decoder was opened for them: 300 becomes 0, 0, 1, 44.
                const uint8_t length[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
                sets.insert(sets.end(), length, length + 4);
                sets.insert(sets.end(), set, set + size);
            }
            current = sample->format;
        }
        // Allocates with the zeroed padding that libavcodec reads past the end of the data.
        if (lib->new_packet(packet.get(), int(sets.size() + b.size)) < 0) {
            callback(refCon, source, kVTVideoDecoderMalfunctionErr, 0, nullptr, sample->presentationTime,
                     sample->duration);
            return;
        }
        if (!sets.empty()) std::memcpy(packet->data, sets.data(), sets.size());
        std::memcpy(packet->data + sets.size(), b.data, b.size);
        packet->pts = sample->presentationTime.value;
        const int sent = lib->send_packet(context.get(), packet.get());
        // The decoder holds its own reference to the data by now; this empties the packet for the
        // next sample.
        lib->packet_unref(packet.get());
        if (sent < 0) {
            callback(refCon, source, kVTVideoDecoderBadDataErr, 0, nullptr, sample->presentationTime, sample->duration);
            return;
        }
        // Runs until the decoder has nothing more to give, so that it takes the next packet. A
        // sample that completes no picture, such as the first slice of several, ends here without
        // a callback.
        while (lib->receive_frame(context.get(), frame.get()) == 0) {
            Deliver(*frame, sample, source);
            lib->frame_unref(frame.get());
        }
    }

    void Deliver(const AVFrame& f, const std::shared_ptr<const SampleBuffer>& sample, const SourceFrame& source) {
        if ((f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) || f.width <= 0 || f.height <= 0) {
            callback(refCon, source, kVTVideoDecoderUnsupportedDataFormatErr, 0, nullptr, sample->presentationTime,
                     sample->duration);
            return;
        }
        // Rows padded to 64 bytes, the planes one after the other; the padding is zero, as in a new
        // buffer of its own.
        const size_t w = size_t(f.width), h = size_t(f.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
        // A width of 854 gives a pitch of 896; with 480 rows of luma and 240 of chroma the size is
        // 896 * 720 = 645120. Chroma sizes round up, so odd pictures keep their last column and
        // row.
        const size_t pitch = (w + 63) / 64 * 64, size = pitch * (h + ch);
        std::shared_ptr<uint8_t> memory = pictures.Take(size);
        if (!memory) {
            callback(refCon, source, kVTVideoDecoderMalfunctionErr, 0, nullptr, sample->presentationTime,
                     sample->duration);
            return;
        }
        uint8_t* y = memory.get();
        uint8_t* uv = y + pitch * h;
        const PixelBuffer::Plane planes[2] = {{y, w, h, pitch}, {uv, cw, ch, pitch}};
        std::shared_ptr<PixelBuffer> image;
        // The release function does nothing when run; its capture is what holds the block. The
        // block goes back to the pool once the picture has let go of it, which may be after the
        // session has ended.
        if (PixelBuffer::CreateWithPlanarBytes(
                w, h, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, y, size, 2, planes, [memory] {}, &image) !=
            noErr) {
            callback(refCon, source, kVTVideoDecoderMalfunctionErr, 0, nullptr, sample->presentationTime,
                     sample->duration);
            return;
        }
        for (size_t r = 0; r < h; r++) {
            std::memcpy(y + r * pitch, f.data[0] + r * size_t(f.linesize[0]), w);
            std::memset(y + r * pitch + w, 0, pitch - w);
        }
        for (size_t r = 0; r < ch; r++) {
            uint8_t* o = uv + r * pitch;
            Interleave(f.data[1] + r * size_t(f.linesize[1]), f.data[2] + r * size_t(f.linesize[2]), cw, o);
            // An interleaved row takes 2 * cw bytes, one more than w when w is odd. The pitch is
            // even and at least w, so the difference cannot go below zero.
            std::memset(o + 2 * cw, 0, pitch - 2 * cw);
        }
        image->primaries = ColorPrimaries::ITU_R_709_2;
        image->transfer = TransferFunction::ITU_R_709_2;
        image->matrix = f.colorspace == AVCOL_SPC_BT709 ? YCbCrMatrix::ITU_R_709_2 : YCbCrMatrix::ITU_R_601_4;
        callback(refCon, source, noErr, 0, image, sample->presentationTime, sample->duration);
    }
};

OSStatus DecompressionSession::Create(std::shared_ptr<const FormatDescription> format, bool /*realTime*/,
                                      const Destination& destination, DecompressionOutputCallback callback,
                                      void* outputRefCon, std::unique_ptr<DecompressionSession>* out,
                                      std::string* why) {
    // Decode writes 4-byte lengths before the sets it inserts, so no other length size can be
    // taken.
    if (!out || !format || !callback || format->NalUnitHeaderLength() != 4) return kVTParameterErr;
    if (destination.pixelFormat != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) return kVTParameterErr;
    const AvcodecFunctions* lib = Avcodec(why);
    if (!lib) return kVTCouldNotFindVideoDecoderErr;
    const AVCodec* codec = lib->find_decoder(AV_CODEC_ID_H264);
    if (!codec) return kVTCouldNotFindVideoDecoderErr;
    auto d = std::make_unique<Decoder>(lib);
    d->context.reset(lib->alloc_context3(codec));
    if (!d->context || !d->frame || !d->packet) return kVTVideoDecoderMalfunctionErr;
    const std::vector<uint8_t> avcc = AvcConfiguration(*format);
    // Has to come from libavcodec's allocator, because free_context frees it along with the
    // context. The zeroed extra bytes are the padding its bit reader may run into.
    d->context->extradata = static_cast<uint8_t*>(lib->mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!d->context->extradata) return kVTVideoDecoderMalfunctionErr;
    std::memcpy(d->context->extradata, avcc.data(), avcc.size());
    d->context->extradata_size = int(avcc.size());
    d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A picture's slices may come as samples of their own: it is out once it is whole.
    d->context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    // Frame threads would hold pictures back for several packets.
    d->context->thread_count = 1;
    if (lib->open2(d->context.get(), codec, nullptr) < 0) return kVTVideoDecoderMalfunctionErr;
    // Copied before format is moved from on the next line. Were current null, the first sample
    // would send sets the decoder already has.
    d->current = format;
    d->format = std::move(format);
    d->callback = callback;
    d->refCon = outputRefCon;
    std::unique_ptr<DecompressionSession> s(new DecompressionSession());
    s->decoder = std::move(d);
    s->thread = std::make_unique<CoderThread>();
    *out = std::move(s);
    return noErr;
}

DecompressionSession::~DecompressionSession() {
    Invalidate();
}

bool DecompressionSession::CanAcceptFormatDescription(const FormatDescription& format) const {
    // Level and constraints may differ. Callers ask this before they send samples with another
    // description, as those sets go into the decoder that is already open.
    const H264SequenceInfo& a = decoder->format->Sequence();
    const H264SequenceInfo& b = format.Sequence();
    return a.width == b.width && a.height == b.height && a.profileIdc == b.profileIdc &&
           format.NalUnitHeaderLength() == decoder->format->NalUnitHeaderLength();
}

OSStatus DecompressionSession::DecodeFrame(std::shared_ptr<const SampleBuffer> sample, bool asynchronous,
                                           SourceFrame sourceFrame, uint32_t* infoFlagsOut) {
    if (infoFlagsOut) *infoFlagsOut = 0;
    // The block may not own its bytes. They are read later, on the coder thread, so without an
    // owner the caller has to keep them until the sample has been decoded.
    if (!sample || !sample->block.data || sample->block.size == 0) return kVTParameterErr;
    Decoder* d = decoder.get();
    const bool queued =
        thread->Post([d, sample = std::move(sample), source = std::move(sourceFrame)] { d->Decode(sample, source); });
    if (!queued) return kVTInvalidSessionErr;
    if (!asynchronous) {
        // Waits for everything queued, earlier asynchronous samples included. A decoding error
        // still goes to the callback; the return value is noErr.
        thread->Drain();
        return noErr;
    }
    if (infoFlagsOut) *infoFlagsOut = kVTDecodeInfo_Asynchronous;
    return noErr;
}

OSStatus DecompressionSession::WaitForAsynchronousFrames() {
    thread->Drain();
    return noErr;
}

void DecompressionSession::Invalidate() {
    // Jobs hold a plain pointer to the decoder, so the thread has to stop before it is destroyed.
    // The destructor comes here again after an explicit call.
    if (thread) thread->Stop();
}

} // namespace vt

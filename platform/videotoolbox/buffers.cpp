/*
 * Holds the data that passes through the video coder: pixel buffers over borrowed or own memory,
 * H.264 parameter sets and compressed samples. The create functions check their arguments first
 * and write the result through `out` as their last step, so a failed call leaves `out` as it was.
 * FormatDescription copies the parameter sets and has ParseH264Sps read the picture size and
 * profile from the first one, which in turn relies on BitReader. Results are shared pointers, and
 * a pixel buffer's memory is let go of when its last holder drops it.
 */
#include <algorithm>
#include <cstring>

#include "platform/videotoolbox/videotoolbox.h"

namespace vt {

namespace {

bool IsYuv420(uint32_t format) {
    return format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange || format == kCVPixelFormatType_420YpCbCr8Planar ||
           format == kCVPixelFormatType_420YpCbCr8PlanarFullRange;
}

bool IsBiPlanar(uint32_t format) {
    return format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
}

// Reads the bits of a unit with its emulation-prevention bytes removed.
class BitReader {
public:
    // Works on a copy: a 3 after two zero bytes is dropped, so 00 00 03 01 becomes 00 00 01. The
    // zero count restarts there, since the zeros before the dropped byte must not count towards
    // the next one.
    BitReader(const uint8_t* unit, size_t size) {
        bytes.reserve(size);
        int zeros = 0;
        for (size_t i = 0; i < size; i++) {
            if (zeros >= 2 && unit[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = unit[i] == 0 ? zeros + 1 : 0;
            bytes.push_back(unit[i]);
        }
    }
    // Goes false on a read past the end or an overlong code and stays false, so a parser can read
    // many fields and test it once; loops test it too, to stop early.
    bool ok = true;
    uint32_t Bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) v = v << 1 | Bit();
        return v;
    }
    uint32_t Bit() {
        // Past the end each read gives 0, which is why a value means nothing until ok has been
        // checked.
        if (pos >= bytes.size() * 8) {
            ok = false;
            return 0;
        }
        const uint32_t b = (bytes[pos / 8] >> (7 - pos % 8)) & 1;
        pos++;
        return b;
    }
    // Exp-Golomb codes of up to 32 bits.
    uint32_t Ue() {
        // Counts the zeros before the first 1, then reads that many more bits: 00101 has two zeros
        // and then 01, giving 4 - 1 + 1 = 4. More than 31 zeros would not fit 32 bits.
        int zeros = 0;
        while (ok && Bit() == 0) {
            if (++zeros > 31) {
                ok = false;
                return 0;
            }
        }
        if (!ok) return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + Bits(zeros));
    }
    int32_t Se() {
        // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2. Ue gives at most 2^32 - 2, so k + 1 cannot
        // wrap.
        const uint32_t k = Ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

// The values are thrown away, but they must be decoded to find where the list ends. Once next
// becomes 0 no further deltas are in the stream: a first delta of -8 gives (8 - 8 + 256) % 256 =
// 0, and the list took one code.
void SkipScalingList(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && r.ok; j++) {
        if (next != 0) next = (last + r.Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

} // namespace

OSStatus PixelBuffer::CreateWithPlanarBytes(size_t width, size_t height, uint32_t pixelFormat, void* data,
                                            size_t dataSize, size_t planeCount, const Plane* planes,
                                            std::function<void()> release, std::shared_ptr<PixelBuffer>* out) {
    // The two-plane formats keep Cb and Cr interleaved in one plane; the others have a plane for
    // each.
    const size_t wanted = IsBiPlanar(pixelFormat) ? 2 : 3;
    bool fits = out && data && width > 0 && height > 0 && IsYuv420(pixelFormat) && planeCount == wanted && planes;
    for (size_t i = 0; fits && i < planeCount; i++) fits = planes[i].base && planes[i].bytesPerRow > 0;
    if (!fits) {
        // The release callback runs on failure as well, so the caller hands the memory over
        // whatever the result and must not free it again.
        if (release) release();
        return kCVReturnInvalidArgument;
    }
    std::shared_ptr<PixelBuffer> b(new PixelBuffer());
    b->width = width;
    b->height = height;
    b->pixelFormat = pixelFormat;
    b->dataSize = dataSize;
    b->planeCount = planeCount;
    // Copies the plane descriptions, not the pixels: the caller's memory must stay valid until
    // release runs in the destructor.
    std::copy(planes, planes + planeCount, b->planes);
    b->release = std::move(release);
    *out = std::move(b);
    return noErr;
}

OSStatus PixelBuffer::Create(size_t width, size_t height, uint32_t pixelFormat, std::shared_ptr<PixelBuffer>* out) {
    if (!out || width == 0 || height == 0 || width > 16384 || height > 16384 || !IsYuv420(pixelFormat))
        return kCVReturnInvalidArgument;
    std::shared_ptr<PixelBuffer> b(new PixelBuffer());
    b->width = width;
    b->height = height;
    b->pixelFormat = pixelFormat;
    // Odd heights round up, so the last luma row still has chroma: 5 rows need 3 chroma rows.
    const size_t rows = height, chromaRows = (height + 1) / 2;
    // Rows are padded to a multiple of 64 bytes: a width of 100 gets a pitch of 128. Readers must
    // step by the pitch, not the width.
    const size_t pitch = (width + 63) / 64 * 64;
    if (IsBiPlanar(pixelFormat)) {
        b->own.assign(pitch * rows + pitch * chromaRows, 0);
        b->planeCount = 2;
        b->planes[0] = {b->own.data(), width, rows, pitch};
        // This plane's width counts CbCr pairs of two bytes each, so it shares the luma pitch.
        b->planes[1] = {b->own.data() + pitch * rows, (width + 1) / 2, chromaRows, pitch};
    } else {
        const size_t half = pitch / 2;
        b->own.assign(pitch * rows + 2 * half * chromaRows, 0);
        b->planeCount = 3;
        b->planes[0] = {b->own.data(), width, rows, pitch};
        b->planes[1] = {b->own.data() + pitch * rows, (width + 1) / 2, chromaRows, half};
        // The planes point into `own`, which must not be resized from here on.
        b->planes[2] = {b->planes[1].base + half * chromaRows, (width + 1) / 2, chromaRows, half};
    }
    b->dataSize = b->own.size();
    *out = std::move(b);
    return noErr;
}

PixelBuffer::~PixelBuffer() {
    if (release) release();
}

bool ParseH264Sps(const uint8_t* unit, size_t size, H264SequenceInfo* info) {
    // The low five bits of the first byte are the unit type, 7 for a sequence parameter set. Four
    // bytes are that header plus profile, constraints and level.
    if (!unit || size < 4 || (unit[0] & 0x1f) != 7) return false;
    BitReader r(unit + 1, size - 1);
    H264SequenceInfo s;
    s.profileIdc = int(r.Bits(8));
    s.constraints = int(r.Bits(8));
    s.levelIdc = int(r.Bits(8));
    if (r.Ue() > 31) return false;
    // Profiles whose parameter set carries chroma format, bit depths and scaling lists; for others
    // these fields are absent and chromaFormatIdc keeps its initial value.
    static const int high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    bool separateColourPlanes = false;
    if (std::find(std::begin(high), std::end(high), s.profileIdc) != std::end(high)) {
        s.chromaFormatIdc = int(r.Ue());
        if (s.chromaFormatIdc > 3) return false;
        if (s.chromaFormatIdc == 3) separateColourPlanes = r.Bit();
        if (r.Ue() > 6 || r.Ue() > 6) return false; // bit depths
        r.Bit();                                    // qpprime_y_zero_transform_bypass
        if (r.Bit()) {
            // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64; 4:4:4 has four
            // more of the latter.
            for (int i = 0; i < (s.chromaFormatIdc == 3 ? 12 : 8) && r.ok; i++)
                if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    if (r.Ue() > 12) return false; // log2_max_frame_num - 4
    const uint32_t pocType = r.Ue();
    if (pocType == 0) {
        if (r.Ue() > 12) return false;
    } else if (pocType == 1) {
        r.Bit();
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && r.ok; i++) r.Se();
    } else if (pocType != 2) {
        return false;
    }
    r.Ue(); // max_num_ref_frames
    r.Bit();
    // Without frameMbsOnly a height unit covers two macroblock rows, hence the factor 2 below.
    const uint32_t widthMbs = r.Ue() + 1, heightUnits = r.Ue() + 1;
    const bool frameMbsOnly = r.Bit();
    if (!frameMbsOnly) r.Bit();
    r.Bit(); // direct_8x8_inference
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.Bit()) {
        left = r.Ue();
        right = r.Ue();
        top = r.Ue();
        bottom = r.Ue();
    }
    // No level allows more than 139264 macroblocks a picture.
    const uint64_t mbs = uint64_t(widthMbs) * heightUnits * (frameMbsOnly ? 1 : 2);
    // Checked before the sizes are narrowed to int; it also rejects a unit that ended early.
    if (!r.ok || widthMbs > 1024 || heightUnits > 1024 || mbs > 139264) return false;
    const int chroma = separateColourPlanes ? 0 : s.chromaFormatIdc;
    // Crop offsets count chroma samples, and field pairs when interlaced. For 1080p in 4:2:0, 68
    // units give 1088 rows, and a bottom offset of 4 takes off 2 * 4, leaving 1080.
    const uint32_t cropX = chroma == 0 ? 1 : (chroma == 3 ? 1 : 2);
    const uint32_t cropY = (chroma == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    const int64_t w = int64_t(widthMbs) * 16 - int64_t(cropX) * (int64_t(left) + right);
    const int64_t h = int64_t(heightUnits) * 16 * (frameMbsOnly ? 1 : 2) - int64_t(cropY) * (int64_t(top) + bottom);
    if (w <= 0 || h <= 0) return false;
    s.width = int(w);
    s.height = int(h);
    if (info) *info = s;
    return true;
}

OSStatus FormatDescription::CreateFromH264ParameterSets(size_t count, const uint8_t* const* sets, const size_t* sizes,
                                                        int nalUnitHeaderLength,
                                                        std::shared_ptr<FormatDescription>* out) {
    if (!out || count < 2 || !sets || !sizes ||
        (nalUnitHeaderLength != 1 && nalUnitHeaderLength != 2 && nalUnitHeaderLength != 4))
        return kCMFormatDescriptionError_InvalidParameter;
    auto d = std::make_shared<FormatDescription>();
    for (size_t i = 0; i < count; i++) {
        // Refusing empty sets here lets the check below read the first byte of the second one.
        if (!sets[i] || sizes[i] == 0 || sizes[i] > 65535) return kCMFormatDescriptionError_InvalidParameter;
        d->sets.emplace_back(sets[i], sets[i] + sizes[i]);
    }
    // The order matters: sequence set first, picture set (type 8) second. Further sets are kept
    // without a look at their type.
    if (!ParseH264Sps(sets[0], sizes[0], &d->info) || (sets[1][0] & 0x1f) != 8)
        return kCMFormatDescriptionError_InvalidParameter;
    d->lengthSize = nalUnitHeaderLength;
    *out = std::move(d);
    return noErr;
}

OSStatus FormatDescription::GetH264ParameterSetAtIndex(size_t index, const uint8_t** set, size_t* size, size_t* count,
                                                       int* nalUnitHeaderLength) const {
    // Filled in before the index is checked, so a caller can learn the count even with an index
    // out of range. The set pointer returned below belongs to this description.
    if (count) *count = sets.size();
    if (nalUnitHeaderLength) *nalUnitHeaderLength = lengthSize;
    if (index >= sets.size()) return kCMFormatDescriptionError_InvalidParameter;
    if (set) *set = sets[index].data();
    if (size) *size = sets[index].size();
    return noErr;
}

OSStatus SampleBufferCreate(BlockBuffer block, bool dataReady, std::shared_ptr<const FormatDescription> format,
                            CMTime duration, CMTime presentationTime, CMTime decodeTime, size_t sampleSize,
                            std::shared_ptr<SampleBuffer>* out) {
    // The block has to hold exactly one sample, so its size and the sample size must agree.
    if (!out || !block.data || block.size == 0 || sampleSize != block.size)
        return kCMSampleBufferError_RequiredParameterMissing;
    auto s = std::make_shared<SampleBuffer>();
    s->block = std::move(block);
    s->dataReady = dataReady;
    s->format = std::move(format);
    s->duration = duration;
    s->presentationTime = presentationTime;
    s->decodeTime = decodeTime;
    *out = std::move(s);
    return noErr;
}

} // namespace vt

#pragma once

// The platform's video coders, as the transcoding sessions use them: pixel buffers (bi-planar or
// planar 4:2:0 with colour attachments), H.264 format descriptions made of parameter sets, sample
// buffers of length-prefixed units, and compression and decompression sessions that code on a
// thread of their own and hand each result to an output callback there. Compression runs on
// libx264, decompression on libavcodec's H.264 decoder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vt {

using OSStatus = int32_t;
constexpr OSStatus noErr = 0;
constexpr OSStatus kCVReturnInvalidArgument = -6661;
constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
constexpr OSStatus kCMBlockBufferStructureAllocationFailedErr = -12700;
constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
constexpr OSStatus kVTParameterErr = -12902;
constexpr OSStatus kVTInvalidSessionErr = -12903;
constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
constexpr OSStatus kVTCouldNotFindVideoEncoderErr = -12908;
constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;
constexpr OSStatus kVTVideoDecoderUnsupportedDataFormatErr = -12910;
constexpr OSStatus kVTVideoDecoderMalfunctionErr = -12911;
constexpr OSStatus kVTVideoEncoderMalfunctionErr = -12912;

// Information flags of encode and decode calls and of output callbacks.
constexpr uint32_t kVTEncodeInfo_Asynchronous = 1u << 0;
constexpr uint32_t kVTEncodeInfo_FrameDropped = 1u << 1;
constexpr uint32_t kVTDecodeInfo_Asynchronous = 1u << 0;
constexpr uint32_t kVTDecodeInfo_FrameDropped = 1u << 1;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}
constexpr uint32_t kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = FourCC('4', '2', '0', 'v');
constexpr uint32_t kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = FourCC('4', '2', '0', 'f');
constexpr uint32_t kCVPixelFormatType_420YpCbCr8Planar = FourCC('y', '4', '2', '0');
constexpr uint32_t kCVPixelFormatType_420YpCbCr8PlanarFullRange = FourCC('f', '4', '2', '0');
constexpr uint32_t kCMVideoCodecType_H264 = FourCC('a', 'v', 'c', '1');

// A time as value / timescale.
struct CMTime {
    int64_t value = 0;
    int32_t timescale = 0;
    bool Valid() const { return timescale > 0; }
};

enum class ColorPrimaries { Unknown, ITU_R_709_2 };
enum class TransferFunction { Unknown, ITU_R_709_2 };
enum class YCbCrMatrix { Unknown, ITU_R_601_4, ITU_R_709_2 };

// A picture in memory with up to three planes.
class PixelBuffer {
public:
    static constexpr size_t MAX_PLANES = 3;
    struct Plane {
        uint8_t* base = nullptr;
        size_t width = 0, height = 0, bytesPerRow = 0;
    };
    // Over the caller's memory (data: the planar descriptor, dataSize bytes), which release frees
    // when the last holder lets go; release runs also when the buffer cannot be made.
    static OSStatus CreateWithPlanarBytes(size_t width, size_t height, uint32_t pixelFormat, void* data,
                                          size_t dataSize, size_t planeCount, const Plane* planes,
                                          std::function<void()> release, std::shared_ptr<PixelBuffer>* out);
    // Memory of its own: bi-planar or planar 4:2:0, rows padded to 64 bytes, the planes one after
    // the other.
    static OSStatus Create(size_t width, size_t height, uint32_t pixelFormat, std::shared_ptr<PixelBuffer>* out);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    size_t Width() const { return width; }
    size_t Height() const { return height; }
    uint32_t PixelFormat() const { return pixelFormat; }
    size_t PlaneCount() const { return planeCount; }
    uint8_t* BaseAddressOfPlane(size_t i) const { return i < planeCount ? planes[i].base : nullptr; }
    size_t BytesPerRowOfPlane(size_t i) const { return i < planeCount ? planes[i].bytesPerRow : 0; }
    size_t HeightOfPlane(size_t i) const { return i < planeCount ? planes[i].height : 0; }
    size_t DataSize() const { return dataSize; }
    void LockBaseAddress() { lock.lock(); }
    void UnlockBaseAddress() { lock.unlock(); }

    ColorPrimaries primaries = ColorPrimaries::Unknown;
    TransferFunction transfer = TransferFunction::Unknown;
    YCbCrMatrix matrix = YCbCrMatrix::Unknown;

private:
    PixelBuffer() = default;
    size_t width = 0, height = 0;
    uint32_t pixelFormat = 0;
    size_t dataSize = 0;
    size_t planeCount = 0;
    Plane planes[MAX_PLANES];
    std::function<void()> release;
    std::vector<uint8_t> own;
    std::mutex lock;
};

// What a sequence parameter set says of the pictures.
struct H264SequenceInfo {
    int profileIdc = 0, levelIdc = 0, constraints = 0, chromaFormatIdc = 1;
    int width = 0, height = 0;
};
// False for a unit that is no sequence parameter set or is cut short or out of range.
bool ParseH264Sps(const uint8_t* unit, size_t size, H264SequenceInfo* info);

// An H.264 video format: its parameter sets (units without start code or length) and the size of
// the length before each unit of its samples.
class FormatDescription {
public:
    static OSStatus CreateFromH264ParameterSets(size_t count, const uint8_t* const* sets, const size_t* sizes,
                                                int nalUnitHeaderLength, std::shared_ptr<FormatDescription>* out);
    // The set at index, the number of sets and the length size.
    OSStatus GetH264ParameterSetAtIndex(size_t index, const uint8_t** set, size_t* size, size_t* count,
                                        int* nalUnitHeaderLength) const;
    int Width() const { return info.width; }
    int Height() const { return info.height; }
    const H264SequenceInfo& Sequence() const { return info; }
    int NalUnitHeaderLength() const { return lengthSize; }

private:
    std::vector<std::vector<uint8_t>> sets;
    int lengthSize = 4;
    H264SequenceInfo info;
};

// Coded bytes: a block buffer over memory it may not own (owner null: somebody else frees it).
struct BlockBuffer {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::shared_ptr<const void> owner;
};

// One coded frame: length-prefixed units, its format and times, and its attachments.
struct SampleBuffer {
    BlockBuffer block;
    std::shared_ptr<const FormatDescription> format;
    CMTime presentationTime, decodeTime, duration;
    bool dataReady = true;
    bool notSync = false;            // kCMSampleAttachmentKey_NotSync
    bool displayImmediately = false; // kCMSampleAttachmentKey_DisplayImmediately
};
OSStatus SampleBufferCreate(BlockBuffer block, bool dataReady, std::shared_ptr<const FormatDescription> format,
                            CMTime duration, CMTime presentationTime, CMTime decodeTime, size_t sampleSize,
                            std::shared_ptr<SampleBuffer>* out);

class CoderThread;

enum class ProfileLevel { H264_Baseline_AutoLevel, H264_Main_AutoLevel, H264_High_AutoLevel };

// The source frame's reference travels with a frame to its output callback and is let go of
// after it, on every path (frames dropped at invalidation included).
using SourceFrame = std::shared_ptr<void>;

// Called on the session's coder thread for every frame: the coded sample, or none with a status
// or the dropped-frame flag.
using CompressionOutputCallback = void (*)(void* outputRefCon, const SourceFrame& sourceFrame, OSStatus status,
                                           uint32_t infoFlags, const SampleBuffer* sample);

class CompressionSession {
public:
    // kVTCouldNotFindVideoEncoderErr also when libx264 cannot be loaded; why then says what is missing.
    static OSStatus Create(int32_t width, int32_t height, uint32_t codecType, CompressionOutputCallback callback,
                           void* outputRefCon, std::unique_ptr<CompressionSession>* out, std::string* why = nullptr);
    ~CompressionSession(); // invalidates

    // kVTCompressionPropertyKey_*
    OSStatus SetRealTime(bool on);
    OSStatus SetAllowFrameReordering(bool on);
    OSStatus SetMaxKeyFrameIntervalDuration(double seconds);
    OSStatus SetAverageBitRate(int64_t bitsPerSecond);
    OSStatus SetProfileLevel(ProfileLevel level);
    OSStatus SetExpectedFrameRate(double fps);
    OSStatus PrepareToEncodeFrames();

    // Queues the frame (kVTEncodeFrameOptionKey_ForceKeyFrame: forceKeyFrame); infoFlagsOut tells
    // that it runs asynchronously.
    OSStatus EncodeFrame(std::shared_ptr<PixelBuffer> image, CMTime presentationTime, CMTime duration,
                         bool forceKeyFrame, SourceFrame sourceFrame, uint32_t* infoFlagsOut);
    // Returns once every queued frame has been through the callback.
    OSStatus CompleteFrames();
    // Frames still queued are dropped without a callback; a running callback is waited for.
    void Invalidate();

private:
    struct Encoder;
    CompressionSession() = default;
    std::unique_ptr<Encoder> encoder;
    std::unique_ptr<CoderThread> thread;
};

// Called on the session's coder thread for every frame that yields a picture or fails.
using DecompressionOutputCallback = void (*)(void* outputRefCon, const SourceFrame& sourceFrame, OSStatus status,
                                             uint32_t infoFlags, const std::shared_ptr<PixelBuffer>& image,
                                             CMTime presentationTime, CMTime duration);

class DecompressionSession {
public:
    struct Destination {
        uint32_t pixelFormat = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
        int width = 0, height = 0;
        bool openGLCompatibility = false;
    };
    // kVTCouldNotFindVideoDecoderErr also when libavcodec cannot be loaded; why then says what is missing.
    static OSStatus Create(std::shared_ptr<const FormatDescription> format, bool realTime,
                           const Destination& destination, DecompressionOutputCallback callback, void* outputRefCon,
                           std::unique_ptr<DecompressionSession>* out, std::string* why = nullptr);
    ~DecompressionSession(); // invalidates

    // True while the new description keeps the size and profile.
    bool CanAcceptFormatDescription(const FormatDescription& format) const;
    OSStatus DecodeFrame(std::shared_ptr<const SampleBuffer> sample, bool asynchronous, SourceFrame sourceFrame,
                         uint32_t* infoFlagsOut);
    OSStatus WaitForAsynchronousFrames();
    void Invalidate();

private:
    struct Decoder;
    DecompressionSession() = default;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<CoderThread> thread;
};

} // namespace vt

#pragma once

// One coding session of the shell per core transcoder: VP8 frames decoded and raw I420 frames
// encoded with libvpx, H.264 decoded and encoded through the platform's coders, VP8 and H.264
// transcoded into each other. All coding runs on the shell's serial video queue (and, for H.264,
// on the coders' threads); every result goes to the main thread. The main thread hands frames in.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "client/shell/bridge/shared_bytes.h"
#include "platform/videotoolbox/memory_pool.h"
#include "platform/videotoolbox/videotoolbox.h"

class VideoDispatchQueue;
namespace vt {
struct VpxFunctions;
}

// A result of the session, for event 12.
struct TranscodeResult {
    int sessionID = 0;
    uint32_t timestamp = 0, duration = 0;
    int16_t sequenceDiff = 0;
    SharedBytes data; // exactly the result's bytes, held by their owner
    int width = 0, height = 0, stride = 0;
    uint32_t flags = 0; // bit 0: key frame
};

namespace transcoding {

// Coder codes of the bridge.
constexpr int RAW = 0, VP8 = 1, H264 = 2;

// Flags of a raw frame to encode.
struct EncodeFlags {
    bool keyFrame, screen, changedBlocks;
    unsigned minQuantizer, maxQuantizer, targetKbps;
};
EncodeFlags DecodeFlags(uint32_t flags);

// The bytes an encode path reads of a stride × height I420 frame.
uint64_t FrameBytes(int stride, int height);

// The 16 × 16 blocks of an I420 frame (luma pitch stride, chroma pitch stride / 2, planes one after
// the other) in which any byte differs from the previous frame: one byte per block, rows after rows.
void ChangedBlockMap(const uint8_t* frame, const uint8_t* previous, int width, int height, int stride, uint8_t* map);

// The units of an Annex B frame: each starts after 00 00 01; a zero before a start code belongs to
// it. fn(unit, size) for each, in order.
void SplitAnnexB(const uint8_t* frame, size_t length, const std::function<void(const uint8_t*, size_t)>& fn);

// The 64-bit time after a 32-bit timestamp: steps of less than 2^31 either way.
int64_t UnwrapTimestamp(int64_t previous, uint32_t timestamp);

} // namespace transcoding

class TranscodingSession : public std::enable_shared_from_this<TranscodingSession> {
public:
    using MainPost = std::function<void(std::function<void()>)>;
    using Deliver = std::function<void(const TranscodeResult&)>;
    using Log = std::function<void(const std::string&)>;

    // deliver runs on the main thread (posted with mainPost) for every result.
    static std::shared_ptr<TranscodingSession> Create(int id, VideoDispatchQueue& queue, MainPost mainPost,
                                                      Deliver deliver, Log log);
    ~TranscodingSession();
    TranscodingSession(const TranscodingSession&) = delete;
    TranscodingSession& operator=(const TranscodingSession&) = delete;

    int SessionID() const { return sessionID; }
    // Queue the set-up and the end of the coders on the video queue.
    void Start();
    void Stop();
    // Main thread: the session holds a reference to the frame until it is done with it.
    void Transcode(uint32_t timestamp, uint32_t duration, int16_t sequenceDiff, SharedBytes frame, uint32_t length,
                   int width, int height, int stride, uint32_t flags, int from, int to);
    // Returns once every frame handed in before has been through the queue and the coders, and its
    // results are posted to the main thread (not from the video queue).
    void Drain();

private:
    struct Record {
        uint32_t timestamp = 0, duration = 0;
        int16_t sequenceDiff = 0;
        uint32_t flags = 0;
    };
    using Frame = std::shared_ptr<const uint8_t>;

    TranscodingSession(int id, VideoDispatchQueue& queue, MainPost mainPost, Deliver deliver, Log log);
    void StartTranscode();
    void StopTranscode();
    // Loss state of the decoding paths: the core's difference added (0 becomes 1).
    void AddDifference(int16_t difference);
    void CountLoss();

    void VpxDecode(const Record& record, const Frame& frame, uint32_t length, int to);
    void EncodeVpx(const Record& record, const Frame& frame, uint32_t length, int width, int height, int stride);
    bool SetUpVpxEncoder(int width, int height, const transcoding::EncodeFlags& f);
    void ScreenContent(const Frame& frame, uint32_t length, int width, int height, int stride,
                       const transcoding::EncodeFlags& f);
    void CollectVp8(const Record& record, int width, int height);
    // owner, when given, holds the picture's memory: a picture in one piece is the result by reference.
    void Uncoded(const vpx_image_t& picture, const Record& record, std::shared_ptr<const void> owner = nullptr);
    void Result(const Record& record, SharedBytes data, int width, int height, int stride, uint32_t flags);
    bool EncodableFrame(const char* path, uint32_t length, int width, int height, int stride);

    void EncodeH264(const Record& record, const Frame& frame, uint32_t length, int width, int height, int stride);
    void PictureToH264(const vpx_image_t& picture, const Record& record);
    void H264Encode(std::shared_ptr<vt::PixelBuffer> buffer, int64_t timestamp, const Record& record);
    void H264Decode(const Record& record, const Frame& frame, uint32_t length, int to);
    void IdrParameterSets();
    void RecreateDecompression(int to);
    void DecodeUnit(const uint8_t* unit, size_t size, const Record& record, int16_t w);
    static void DidCompress(void* self, const vt::SourceFrame& source, vt::OSStatus status, uint32_t infoFlags,
                            const vt::SampleBuffer* sample);
    static void DidDecompressToVp8(void* self, const vt::SourceFrame& source, vt::OSStatus status, uint32_t infoFlags,
                                   const std::shared_ptr<vt::PixelBuffer>& image, vt::CMTime pts, vt::CMTime duration);
    static void DidDecompressUncoded(void* self, const vt::SourceFrame& source, vt::OSStatus status, uint32_t infoFlags,
                                     const std::shared_ptr<vt::PixelBuffer>& image, vt::CMTime pts,
                                     vt::CMTime duration);
    void DidDecompress(const vt::SourceFrame& source, vt::OSStatus status, uint32_t infoFlags,
                       const std::shared_ptr<vt::PixelBuffer>& image, vt::CMTime pts, vt::CMTime duration, int to);
    void VpxEncodePicture(const std::shared_ptr<vt::PixelBuffer>& picture, const Record& record, int to);

    const int sessionID;
    VideoDispatchQueue& videoDispatchQueue;
    MainPost mainPost;
    Deliver deliver;
    Log log;

    // Counted on the main thread, and on the video queue.
    std::atomic<uint32_t> encoderReq{0}, encoderAck{0};

    // Video queue from here on (the decompression callbacks use the VP8 encoder and UVBuffer only
    // while their session lives; the queue ends that session before it changes them).
    int16_t sequenceDiff = 0;
    unsigned framesGivenWay = 0; // frames to encode dropped in a row under a backlog
    uint64_t width = 0, height = 0;
    const vt::VpxFunctions* vpx = nullptr; // null while libvpx cannot be had
    bool vpxDecoderInitialized = false;
    vpx_codec_ctx_t vpxDecoder{};
    bool vpxEncoderAvailable = false; // from the start to the stop
    bool vpxEncoderInitialized = false;
    vpx_codec_ctx_t vpxEncoder{};
    vpx_codec_enc_cfg_t vpxEncoderCfg{};
    uint32_t vpxFrameIndex = 0;
    std::vector<uint8_t> activeMap;
    size_t mapRows = 0, mapColumns = 0;
    Frame lastVideoFrame; // the previous frame, held
    uint32_t lastVideoFrameLength = 0;
    bool previousUsable = false;
    bool screenSetUp = false;

    // H.264, encoding side: the compression session (video queue), the 64-bit encoding time.
    std::unique_ptr<vt::CompressionSession> encodingSession;
    int64_t encodingTimestamp = 0;
    vt::MemoryPool pictureMemory; // of the bi-planar buffers handed to it
    // The compression callback's: parameter sets of the last key frame, output times.
    std::vector<uint8_t> encodeSps, encodePps;
    // Output times (the callbacks' threads; one coding direction per session).
    int64_t presentationTimestamp = 0;
    uint32_t rtpTimestamp = 0;
    // H.264, decoding side (video queue): sets in use and received, the description and session.
    std::vector<uint8_t> sps, pps, decodeSps, decodePps;
    std::shared_ptr<vt::FormatDescription> formatDesc;
    std::unique_ptr<vt::DecompressionSession> decodingSession;
    int decodingTo = -1;
    std::vector<uint8_t> UVBuffer;
    vt::MemoryPool resultMemory; // of uncoded results copied out of a decoder's picture
};

// Compression on libx264: High profile, zero latency (one frame in, one out, no reordering),
// average bit rate, lengths of 4 bytes before the units, parameter sets in the format description.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/videotoolbox/coder_libraries.h"
#include "platform/videotoolbox/coder_thread.h"
#include "platform/videotoolbox/videotoolbox.h"

namespace vt {

// Codes pictures to H.264 on a thread of the session's own. The setters only record values in the
// Encoder until prepared is set; EncodeFrame then queues each picture, and the coder thread runs
// Encode, which opens x264 at the first one and hands each result to the callback. The settings
// are read once, in Open and without a lock, which is why they must stand still from the first
// queued frame on. The session stops its thread before the Encoder goes, since queued jobs hold a
// plain pointer to it.
struct CompressionSession::Encoder {
    int width = 0, height = 0;
    CompressionOutputCallback callback = nullptr;
    void* refCon = nullptr;
    bool realTime = false, reordering = true;
    double keyIntervalSeconds = 0, fps = 30;
    int64_t bitRate = 0;
    ProfileLevel profile = ProfileLevel::H264_Main_AutoLevel;
    bool prepared = false;
    const X264Functions* lib = nullptr;
    // Coder thread only from here on.
    x264_t* x264 = nullptr;
    bool openFailed = false;
    std::shared_ptr<FormatDescription> format;

    ~Encoder() {
        if (x264) lib->encoder_close(x264);
    }

    // Opened at the first picture, whose range and colours go into the stream.
    bool Open(const PixelBuffer& image) {
        if (x264) return true;
        if (openFailed) return false;
        // Counts as failed until the last line clears it, so a preset, profile or encoder_open
        // that fails is not tried again for every later picture.
        openFailed = true;
        x264_param_t p;
        // Fills the whole of p, so it has to come before the assignments below, which override the
        // preset.
        if (lib->param_default_preset(&p, realTime ? "veryfast" : "medium", realTime ? "zerolatency" : nullptr) < 0)
            return false;
        p.i_width = width;
        p.i_height = height;
        p.i_csp = X264_CSP_NV12;
        p.i_threads = 1;
        // The zerolatency tune turns sliced threads on, so this has to follow it.
        p.b_sliced_threads = 0;
        p.i_bframe = reordering ? p.i_bframe : 0;
        // x264 gets a whole number of frames per second: 29.97 becomes 30 over 1.
        p.i_fps_num = uint32_t(std::lround(fps > 0 ? fps : 30));
        p.i_fps_den = 1;
        p.i_timebase_num = 1;
        p.i_timebase_den = 90000;
        p.b_vfr_input = 0; // the rate follows the expected frame rate, not the timestamps
        // Counted in the rounded rate: 2 seconds at 29.97 give 2 * 30 = 60 frames. Zero seconds
        // leave x264's own limit.
        if (keyIntervalSeconds > 0) p.i_keyint_max = int(std::lround(keyIntervalSeconds * p.i_fps_num));
        if (bitRate > 0) {
            p.rc.i_rc_method = X264_RC_ABR;
            // x264 counts in kilobits: 2500000 becomes 2500. The minimum of 1000 in
            // SetAverageBitRate keeps this from rounding down to 0. With no rate set, the preset's
            // rate control stays.
            p.rc.i_bitrate = int(bitRate / 1000);
        }
        p.b_annexb = 0;
        p.i_log_level = X264_LOG_WARNING;
        // Key frames then come without parameter sets, so format, filled from encoder_headers
        // below, is the receiver's source for them.
        p.b_repeat_headers = 0;
        const uint32_t f = image.PixelFormat();
        p.vui.b_fullrange = f == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
        // The numbers are H.264's own codes for these colours. An Unknown attachment leaves x264's
        // default, and later pictures with other attachments change nothing, as the stream is
        // already open.
        if (image.primaries == ColorPrimaries::ITU_R_709_2) p.vui.i_colorprim = 1;
        if (image.transfer == TransferFunction::ITU_R_709_2) p.vui.i_transfer = 1;
        if (image.matrix == YCbCrMatrix::ITU_R_709_2) p.vui.i_colmatrix = 1;
        if (image.matrix == YCbCrMatrix::ITU_R_601_4) p.vui.i_colmatrix = 6;
        const char* name = profile == ProfileLevel::H264_High_AutoLevel   ? "high"
                           : profile == ProfileLevel::H264_Main_AutoLevel ? "main"
                                                                          : "baseline";
        // Comes after all other settings because it cuts them down to what the profile allows:
        // baseline drops B-frames even where reordering is on.
        if (lib->param_apply_profile(&p, name) < 0) return false;
        x264 = lib->encoder_open(&p);
        if (!x264) return false;
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (lib->encoder_headers(x264, &nals, &count) < 0) return false;
        const uint8_t* sets[2] = {};
        size_t sizes[2] = {};
        for (int i = 0; i < count; i++) {
            // Each unit carries its 4-byte length.
            const int slot = nals[i].i_type == NAL_SPS ? 0 : nals[i].i_type == NAL_PPS ? 1 : -1;
            // Other units, such as x264's SEI, get slot -1 and are left out. A payload of 27 bytes
            // gives a set of 23, starting behind the length.
            if (slot < 0 || nals[i].i_payload <= 4) continue;
            sets[slot] = nals[i].p_payload + 4;
            sizes[slot] = size_t(nals[i].i_payload - 4);
        }
        if (!sets[0] || !sets[1]) return false;
        if (FormatDescription::CreateFromH264ParameterSets(2, sets, sizes, 4, &format) != noErr) return false;
        openFailed = false;
        return true;
    }

    void Encode(const std::shared_ptr<PixelBuffer>& image, CMTime pts, CMTime duration, bool key,
                const SourceFrame& source) {
        if (!Open(*image)) {
            callback(refCon, source, kVTVideoEncoderMalfunctionErr, 0, nullptr);
            return;
        }
        // Checked for each picture: x264 reads rows and planes by the size it was opened with, so
        // a smaller buffer would be read past its end. Two planes are what NV12 means, luma and
        // interleaved chroma.
        if (int(image->Width()) != width || int(image->Height()) != height || image->PlaneCount() != 2) {
            callback(refCon, source, kVTParameterErr, 0, nullptr);
            return;
        }
        x264_picture_t in, out;
        lib->picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        // Held until encoder_encode returns, as x264 copies the pixels during that call.
        image->LockBaseAddress();
        for (int i = 0; i < 2; i++) {
            in.img.plane[i] = image->BaseAddressOfPlane(size_t(i));
            in.img.i_stride[i] = int(image->BytesPerRowOfPlane(size_t(i)));
        }
        // The bare value, without its timescale. Rate control goes by the frame rate instead, and
        // the sample's times below come from pts itself.
        in.i_pts = pts.value;
        in.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        const int bytes = lib->encoder_encode(x264, &nals, &count, &in, &out);
        image->UnlockBaseAddress();
        if (bytes < 0) {
            callback(refCon, source, kVTVideoEncoderMalfunctionErr, 0, nullptr);
            return;
        }
        // Here the status is noErr although there is no sample, so a callback has to look at the
        // sample pointer too.
        if (bytes == 0) {
            callback(refCon, source, noErr, kVTEncodeInfo_FrameDropped, nullptr);
            return;
        }
        // The units lie one after the other, each behind its length.
        auto data = std::make_shared<std::vector<uint8_t>>(nals[0].p_payload, nals[0].p_payload + bytes);
        SampleBuffer sample;
        // x264 reuses its unit memory at the next call, hence the copy. The vector is also the
        // block's owner, so the bytes live as long as any copy of the block.
        sample.block = BlockBuffer{data->data(), data->size(), data};
        sample.format = format;
        sample.presentationTime = pts;
        sample.decodeTime = pts;
        sample.duration = duration;
        sample.notSync = !out.b_keyframe;
        // The sample lives on this stack frame: a callback that keeps it has to copy the struct,
        // not the pointer.
        callback(refCon, source, noErr, 0, &sample);
    }
};

OSStatus CompressionSession::Create(int32_t width, int32_t height, uint32_t codecType,
                                    CompressionOutputCallback callback, void* outputRefCon,
                                    std::unique_ptr<CompressionSession>* out, std::string* why) {
    // The session reaches out only at the end, so after an error the caller's pointer is as it
    // was.
    if (!out || !callback) return kVTParameterErr;
    if (codecType != kCMVideoCodecType_H264) return kVTCouldNotFindVideoEncoderErr;
    const X264Functions* lib = X264(why);
    if (!lib) return kVTCouldNotFindVideoEncoderErr;
    // 4:2:0 needs even sizes.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || width % 2 || height % 2) return kVTParameterErr;
    std::unique_ptr<CompressionSession> s(new CompressionSession());
    s->encoder = std::make_unique<Encoder>();
    s->encoder->lib = lib;
    s->encoder->width = width;
    s->encoder->height = height;
    s->encoder->callback = callback;
    s->encoder->refCon = outputRefCon;
    s->thread = std::make_unique<CoderThread>();
    *out = std::move(s);
    return noErr;
}

CompressionSession::~CompressionSession() {
    Invalidate();
}

OSStatus CompressionSession::SetRealTime(bool on) {
    if (encoder->prepared) return kVTParameterErr;
    encoder->realTime = on;
    return noErr;
}
OSStatus CompressionSession::SetAllowFrameReordering(bool on) {
    if (encoder->prepared) return kVTParameterErr;
    encoder->reordering = on;
    return noErr;
}
OSStatus CompressionSession::SetMaxKeyFrameIntervalDuration(double seconds) {
    if (encoder->prepared || seconds < 0) return kVTParameterErr;
    encoder->keyIntervalSeconds = seconds;
    return noErr;
}
OSStatus CompressionSession::SetAverageBitRate(int64_t bitsPerSecond) {
    if (encoder->prepared || bitsPerSecond < 1000) return kVTParameterErr;
    encoder->bitRate = bitsPerSecond;
    return noErr;
}
OSStatus CompressionSession::SetProfileLevel(ProfileLevel level) {
    if (encoder->prepared) return kVTParameterErr;
    encoder->profile = level;
    return noErr;
}
OSStatus CompressionSession::SetExpectedFrameRate(double fps) {
    // Written as a negated range so that NaN is refused as well.
    if (encoder->prepared || !(fps > 0 && fps <= 240)) return kVTParameterErr;
    encoder->fps = fps;
    return noErr;
}
OSStatus CompressionSession::PrepareToEncodeFrames() {
    // Only closes the settings. x264 opens at the first picture, so settings it refuses show up in
    // the callback, not here.
    encoder->prepared = true;
    return noErr;
}

OSStatus CompressionSession::EncodeFrame(std::shared_ptr<PixelBuffer> image, CMTime presentationTime, CMTime duration,
                                         bool forceKeyFrame, SourceFrame sourceFrame, uint32_t* infoFlagsOut) {
    if (infoFlagsOut) *infoFlagsOut = 0;
    if (!image) return kVTParameterErr;
    // Set before Post, since the job may start at once and read the settings.
    encoder->prepared = true;
    Encoder* e = encoder.get();
    const bool queued = thread->Post(
        [e, image = std::move(image), presentationTime, duration, forceKeyFrame, source = std::move(sourceFrame)] {
            e->Encode(image, presentationTime, duration, forceKeyFrame, source);
        });
    if (!queued) return kVTInvalidSessionErr;
    // The callback may already have run by the time this is written.
    if (infoFlagsOut) *infoFlagsOut = kVTEncodeInfo_Asynchronous;
    return noErr;
}

OSStatus CompressionSession::CompleteFrames() {
    thread->Drain();
    return noErr;
}

void CompressionSession::Invalidate() {
    if (thread) thread->Stop();
}

} // namespace vt

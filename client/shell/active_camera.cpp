#include "client/shell/active_camera.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <libyuv/convert.h>

#include "client/shell/bridge/ios_event.h"
#include "client/video/pixels.h"

namespace camera_choice {

namespace {

bool Turned(unsigned rotation) {
    return rotation == 90 || rotation == 270;
}

// Sign of a − b for two durations.
int Compare(const capture::Duration& a, const capture::Duration& b) {
    const __int128 l = __int128(a.value) * b.timescale, r = __int128(b.value) * a.timescale;
    return l < r ? -1 : l > r ? 1 : 0;
}

int Distance(int a, int b) {
    return a > b ? a - b : b - a;
}

} // namespace

int TargetSize(int preferredWidth, bool hdVideo, unsigned rotation) {
    if (preferredWidth != 0) return preferredWidth;
    if (Turned(rotation)) return hdVideo ? 720 : 480;
    return hdVideo ? 1280 : 640;
}

int ChoosePreset(const std::vector<capture::Preset>& presets, const std::vector<bool>& settable, int target,
                 unsigned rotation) {
    int chosen = -1;
    for (size_t i = 0; i < presets.size(); i++) {
        if (i >= settable.size() || !settable[i]) continue;
        const int size = Turned(rotation) ? presets[i].height : presets[i].width;
        const int best = chosen < 0 ? 0 : Turned(rotation) ? presets[chosen].height : presets[chosen].width;
        if (chosen < 0 || Distance(size, target) < Distance(best, target)) chosen = int(i);
    }
    return chosen;
}

int ChooseFormat(const std::vector<capture::Format>& formats, int target, unsigned rotation) {
    int chosen = -1;
    for (size_t i = 0; i < formats.size(); i++) {
        const int size = Turned(rotation) ? formats[i].height : formats[i].width;
        const int best = chosen < 0 ? 0 : Turned(rotation) ? formats[chosen].height : formats[chosen].width;
        if (chosen < 0 || Distance(size, target) < Distance(best, target)) chosen = int(i);
    }
    return chosen;
}

FrameRate ChooseFrameRate(const std::vector<capture::FrameRateRange>& ranges) {
    const capture::Duration wanted{1, 10};
    capture::Duration a{0, 1}, b{1, 1};
    FrameRate out;
    for (size_t i = 0; i < ranges.size(); i++) {
        if (out.rangeB >= 0 && Compare(b, wanted) == 0) break;
        const capture::FrameRateRange& r = ranges[i];
        if (Compare(r.minDuration, wanted) <= 0 && Compare(r.maxDuration, wanted) >= 0) {
            a = b = wanted;
            out.rangeA = out.rangeB = int(i);
            break;
        }
        if (Compare(r.minDuration, wanted) >= 0) {
            // cannot go faster than 10 a second: the fastest of these is the slower candidate
            if (out.rangeB < 0 || Compare(r.minDuration, b) < 0) {
                b = r.minDuration;
                out.rangeB = int(i);
            }
        } else if (Compare(r.maxDuration, wanted) <= 0) {
            if (out.rangeA < 0 || Compare(r.maxDuration, a) > 0) {
                a = r.maxDuration;
                out.rangeA = int(i);
            }
        }
    }
    if (out.rangeA < 0 && out.rangeB < 0) return out;
    out.set = true;
    out.duration = out.rangeB >= 0 ? b : a;
    return out;
}

int64_t SnapTicks(int64_t delta) {
    const uint32_t r = uint32_t(uint64_t(delta)) % 375;
    if (r >= 1 && r <= 10) return delta - r;
    if (r >= 365) return delta + (375 - r);
    return delta;
}

Shape OutputShape(int sourceWidth, int sourceHeight, int preferredWidth, int preferredHeight, unsigned rotation) {
    Shape s;
    // the source as the picture stands once turned
    const int across = Turned(rotation) ? sourceHeight : sourceWidth;
    const int down = Turned(rotation) ? sourceWidth : sourceHeight;
    s.width = across;
    s.height = down;
    int aspectX = 0, aspectY = 0;
    if (int64_t(preferredWidth) * 9 == int64_t(preferredHeight) * 16) {
        aspectX = 16;
        aspectY = 9;
    } else if (int64_t(preferredWidth) * 3 == int64_t(preferredHeight) * 4) {
        aspectX = 4;
        aspectY = 3;
    }
    if (aspectX) {
        s.width &= ~63;
        s.height = s.width / aspectX * aspectY;
        if (s.height > down) {
            // taller than the source: the largest shape of this aspect inside it, widths in 64s
            s.width = (down / aspectY * aspectX) & ~63;
            s.height = s.width / aspectX * aspectY;
        }
    } else if (Turned(rotation)) {
        s.height /= 2;
    }
    if (s.width <= 0 || s.height <= 0) s = Shape();
    return s;
}

} // namespace camera_choice

namespace {

void PutBig32(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// The codes whose buffer is the three-plane I420 block.
bool PlanarBufferCode(uint32_t code) {
    switch (code) {
    case 32: // ARGB
    case capture::FourCc('2', 'v', 'u', 'y'):
    case capture::kBiPlanarFull:
    case capture::kBiPlanarVideo:
    case capture::kBgra:
    case capture::kRgba:
    case capture::kPlanarFull:
    case capture::kPlanarVideo:
    case capture::kYuvs:
        return true;
    default:
        return false;
    }
}

uint32_t BufferCode(uint32_t sourceCode) {
    if (sourceCode == capture::kBiPlanarFull) return capture::kPlanarFull;
    if (sourceCode == capture::kBiPlanarVideo) return capture::kPlanarVideo;
    return sourceCode;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

} // namespace

CameraFrameBuffer* CameraFrameBuffer::Create(uint32_t code, int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    const int pitch = (width + 63) & ~63;
    const size_t bytes = size_t(pitch) * height + size_t(pitch / 2) * height + 144;
    uint8_t* memory = static_cast<uint8_t*>(std::malloc(bytes));
    if (!memory) return nullptr;
    CameraFrameBuffer* b = new (std::nothrow) CameraFrameBuffer;
    if (!b) {
        std::free(memory);
        return nullptr;
    }
    b->code = code;
    b->width = width;
    b->height = height;
    b->pitch = pitch;
    b->memory = memory;
    b->header = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory) + 63) & ~uintptr_t(63));
    std::memset(b->header, 0, 64);
    const uint32_t luma = 64, cb = luma + uint32_t(pitch) * height, cr = cb + uint32_t(pitch / 2) * (height / 2);
    PutBig32(b->header + 0, luma);
    PutBig32(b->header + 4, uint32_t(pitch));
    PutBig32(b->header + 8, cb);
    PutBig32(b->header + 12, uint32_t(pitch / 2));
    PutBig32(b->header + 16, cr);
    PutBig32(b->header + 20, uint32_t(pitch / 2));
    return b;
}

CameraFrameBuffer::~CameraFrameBuffer() {
    std::free(memory);
}

void CameraFrameBuffer::Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

VideoDispatchQueue::VideoDispatchQueue() : thread([this] { Run(); }) {}

VideoDispatchQueue::~VideoDispatchQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    wake.notify_all();
    thread.join();
}

void VideoDispatchQueue::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        work.push_back(std::move(fn));
    }
    wake.notify_all();
}

void VideoDispatchQueue::Sync() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Post([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

void VideoDispatchQueue::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return ending || !work.empty(); });
        if (work.empty()) return; // ending with nothing left
        std::function<void()> fn = std::move(work.front());
        work.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
}

ActiveCamera::ActiveCamera(std::string uniqueID, IOSIosEvent* iosEvent, capture::Provider& provider, MainPost mainPost,
                           Log log)
    : uniqueID(std::move(uniqueID)), iosEvent(iosEvent), provider(provider), mainPost(std::move(mainPost)),
      log(std::move(log)), captureSessionPresets(capture::StandardPresets()) {}

ActiveCamera::~ActiveCamera() {
    Stop();
    for (CameraFrameBuffer* b : processBuffers) b->Release();
}

bool ActiveCamera::Start(const Request& wanted) {
    if (session) return true;
    request = wanted;
    const int32_t preferredWidth = request.preferredWidth;
    const bool hdVideo = request.hdVideo;
    rotation = nextRotation;
    choice = Choice();
    const int target = camera_choice::TargetSize(preferredWidth, hdVideo, rotation);

    capture::Device device;
    bool found = false;
    for (capture::Device& d : provider.Devices()) {
        if (d.id == uniqueID) {
            device = std::move(d);
            found = true;
        }
    }
    std::string error = found ? "" : "no camera " + uniqueID;
    std::unique_ptr<capture::Session> opened = found ? provider.Open(uniqueID, error) : nullptr;
    if (!opened) {
        log(Format("Could not create video device input: %s", error.c_str()));
        return false;
    }

    std::vector<bool> settable;
    for (const capture::Preset& p : captureSessionPresets) settable.push_back(opened->CanSetPreset(p));
    choice.preset = camera_choice::ChoosePreset(captureSessionPresets, settable, target, rotation);
    if (choice.preset < 0) {
        log("Could not add video device input to the session: no preset it takes");
        return false;
    }
    const capture::Preset& preset = captureSessionPresets[size_t(choice.preset)];
    const bool turned = rotation == 90 || rotation == 270;
    const int presetSize = turned ? preset.height : preset.width;
    log(Format("CaptureSessionPreset %u %d %d %d %dx%d", rotation, preferredWidth, target, presetSize, preset.width,
               preset.height));

    const int formatTarget = preferredWidth != 0 ? target : presetSize;
    choice.format = camera_choice::ChooseFormat(device.formats, formatTarget, rotation);
    for (size_t i = 0; i < device.formats.size(); i++) {
        const capture::Format& f = device.formats[i];
        std::string ranges;
        for (const capture::FrameRateRange& r : f.ranges) {
            auto rate = [](const capture::Duration& d) {
                return d.value > 0 ? int((int64_t(d.timescale) * 2 + d.value) / (2 * d.value)) : 0;
            };
            ranges += Format(" %d-%d", rate(r.minDuration), rate(r.maxDuration));
        }
        log(Format("SupportedPreviewSizes[%zu] %dx%d %d%s", i, f.width, f.height, choice.format, ranges.c_str()));
    }
    if (choice.format < 0) {
        log("Could not add video device input to the session: the camera has no video format");
        return false;
    }
    const capture::Format& format = device.formats[size_t(choice.format)];

    const std::vector<uint32_t> offered = opened->PixelCodes();
    for (size_t i = 0; i < offered.size(); i++)
        log(Format("SupportedPreviewFormats[%zu] %s", i, capture::CodeName(offered[i]).c_str()));
    static const uint32_t preference[] = {
        capture::kPlanarFull, capture::kBiPlanarFull, capture::kPlanarVideo, capture::kBiPlanarVideo,
        capture::kYuvs,       capture::kBgra,         capture::kRgba,        capture::FourCc('A', 'B', 'G', 'R')};
    for (uint32_t code : preference) {
        bool has = false;
        for (uint32_t o : offered) has = has || o == code;
        if (has) {
            choice.pixelCode = code;
            break;
        }
    }

    for (size_t i = 0; i < format.ranges.size(); i++) {
        const capture::FrameRateRange& r = format.ranges[i];
        log(Format("SupportedPreviewFrameRates[%zu] %d/%ld-%d/%ld", i, r.maxDuration.timescale,
                   long(r.maxDuration.value), r.minDuration.timescale, long(r.minDuration.value)));
    }
    choice.frameRate = camera_choice::ChooseFrameRate(format.ranges);

    capture::Settings settings;
    settings.preset = preset;
    settings.pixelCode = choice.pixelCode;
    if (choice.frameRate.set) {
        settings.format = &format;
        settings.frameDuration = choice.frameRate.duration;
    }
    processBuffers.clear();
    processUsedPos = 0;
    if (!opened->Start(
            settings, [this](const capture::Sample& s) { CaptureOutput(s); }, error)) {
        log(Format("Could not add video device input to the session: %s", error.c_str()));
        return false;
    }
    log(Format("Camera parameters {width=%d, height=%d, frameRate=%d,%d,%d/%ld, image-format=%s, rotation=%u}",
               format.width, format.height, choice.frameRate.rangeA, choice.frameRate.rangeB,
               choice.frameRate.duration.timescale, long(choice.frameRate.duration.value),
               capture::CodeName(choice.pixelCode ? choice.pixelCode : format.pixelCode).c_str(), rotation));
    session = std::move(opened);
    log(Format("Capture session %s is running: 1", uniqueID.c_str()));
    return true;
}

void ActiveCamera::Stop() {
    if (!session) return;
    session->Stop(); // waits for the capture thread: the ring is ours again
    session.reset();
    for (CameraFrameBuffer* b : processBuffers) b->Release();
    processBuffers.clear();
    processUsedPos = 0;
    log(Format("Capture session %s is running: 0", uniqueID.c_str()));
}

CameraFrameBuffer* ActiveCamera::Buffer(uint32_t code, int width, int height) {
    CameraFrameBuffer* b = CameraFrameBuffer::Create(code, width, height);
    if (!b) log(Format("CVPixelBufferCreateWithPlanarBytes %d", -6662));
    return b;
}

void ActiveCamera::CaptureOutput(const capture::Sample& sample) {
    if (processUsedPos < processBuffers.size() && processBuffers[processUsedPos]->References() != 1) {
        log("CaptureOutput:no process buffer");
        return;
    }
    if (sample.planeCount <= 0) {
        log(Format("CaptureOutput: no conversion of %s", capture::CodeName(sample.pixelCode).c_str()));
        return;
    }
    const camera_choice::Shape shape = camera_choice::OutputShape(
        sample.planes[0].width, sample.planes[0].height, request.preferredWidth, request.preferredHeight, rotation);
    if (shape.width == 0) {
        log(Format("CaptureOutput: %dx%d holds no picture", sample.planes[0].width, sample.planes[0].height));
        return;
    }
    const uint32_t code = BufferCode(sample.pixelCode);
    if (processBuffers.size() < processUsedPos + 1) {
        CameraFrameBuffer* b = Buffer(code, shape.width, shape.height);
        if (!b) return; // the slot stays to be made by the next frame
        processBuffers.push_back(b);
    }
    CameraFrameBuffer* frame = processBuffers[processUsedPos];
    if (frame->Code() != code || frame->Width() != shape.width || frame->Height() != shape.height) {
        CameraFrameBuffer* b = Buffer(code, shape.width, shape.height);
        if (!b) return; // the old buffer keeps the slot
        frame->Release();
        processBuffers[processUsedPos] = frame = b;
    }
    processUsedPos = (processUsedPos + 1) % 4;

    if (blankOut.load(std::memory_order_relaxed)) {
        const bool planar = PlanarBufferCode(code);
        std::memset(frame->Luma(), 0, size_t(frame->Pitch()) * frame->Height());
        std::memset(frame->Cb(), planar ? 128 : 0, size_t(frame->Pitch() / 2) * (frame->Height() / 2) * 2);
    } else {
        Convert(sample, *frame);
    }
    frame->Retain();

    const int64_t delta = camera_choice::SnapTicks((sample.ptsValue - presentationTimestamp) * 90000 /
                                                   (sample.ptsTimescale > 0 ? sample.ptsTimescale : 1));
    rtpTimestamp += uint32_t(uint64_t(delta));
    presentationTimestamp = sample.ptsValue;
    const uint32_t timestamp = rtpTimestamp;
    // The extra reference travels with the work: dropped unrun, it still frees the slot.
    std::shared_ptr<CameraFrameBuffer> out(frame, [](CameraFrameBuffer* b) { b->Release(); });
    mainPost([id = uniqueID, ev = iosEvent, out = std::move(out), timestamp]() mutable {
        HandOver(ev, id, std::move(out), timestamp);
    });
}

void ActiveCamera::Convert(const capture::Sample& s, CameraFrameBuffer& f) {
    const int w = f.Width(), h = f.Height(), p = f.Pitch();
    const capture::Sample::Plane* in = s.planes;
    video::I420Planes out{f.Luma(), p, f.Cb(), f.Cr(), p / 2};
    // Packed pictures are not turned: a turned shape that does not fit the source gives no window.
    auto packed = [&](int bytesPerPixel) {
        return video::centred_window(in[0].data, in[0].pitch, in[0].width, in[0].height, bytesPerPixel, w, h);
    };
    switch (s.pixelCode) {
    case capture::kBiPlanarFull:
    case capture::kBiPlanarVideo:
        if (s.planeCount < 2) return;
        video::crop_rotate_plane(in[0].width, in[0].height, in[0].pitch, in[0].data, w, h, p, f.Luma(), rotation);
        video::crop_rotate_chroma_pairs(in[1].width, in[1].height, in[1].pitch / 2, in[1].data, w / 2, h / 2, p / 2,
                                        f.Cb(), f.Cr(), rotation);
        return;
    case capture::kPlanarFull:
    case capture::kPlanarVideo:
        if (s.planeCount < 3) return;
        video::crop_rotate_plane(in[0].width, in[0].height, in[0].pitch, in[0].data, w, h, p, f.Luma(), rotation);
        video::crop_rotate_plane(in[1].width, in[1].height, in[1].pitch, in[1].data, w / 2, h / 2, p / 2, f.Cb(),
                                 rotation);
        video::crop_rotate_plane(in[2].width, in[2].height, in[2].pitch, in[2].data, w / 2, h / 2, p / 2, f.Cr(),
                                 rotation);
        return;
    case 32:
        if (const uint8_t* at = packed(4)) video::argb_to_i420(out, at, in[0].pitch, w, h);
        return;
    case capture::kRgba:
        if (const uint8_t* at = packed(4)) video::rgba_to_i420(out, at, in[0].pitch, w, h);
        return;
    case capture::kBgra:
        // B G R A in memory is the reference library's ARGB
        if (const uint8_t* at = packed(4))
            libyuv::ARGBToI420(at, in[0].pitch, f.Luma(), p, f.Cb(), p / 2, f.Cr(), p / 2, w, h);
        return;
    case capture::kYuvs:
        if (const uint8_t* at = packed(2)) video::yuyv_to_i420(out, at, in[0].pitch, w, h);
        return;
    default: {
        // any other planar code: plane by plane into the frame's planes
        uint8_t* dst[3] = {f.Luma(), f.Cb(), f.Cr()};
        const int dw[3] = {w, w / 2, w / 2}, dh[3] = {h, h / 2, h / 2}, dp[3] = {p, p / 2, p / 2};
        for (int i = 0; i < s.planeCount && i < 3; i++)
            video::crop_rotate_plane(in[i].width, in[i].height, in[i].pitch, in[i].data, dw[i], dh[i], dp[i], dst[i],
                                     rotation);
        return;
    }
    }
}

void ActiveCamera::HandOver(IOSIosEvent* iosEvent, const std::string& uniqueID,
                            std::shared_ptr<CameraFrameBuffer> frame, uint32_t timestamp) {
    CameraFrameBuffer& f = *frame;
    const uint32_t length = f.PictureLength();
    // The core's one release of the picture gives the slot back to the ring.
    auto picture =
        std::make_unique<HandedBuffer>(f.Luma(), length, [frame = std::move(frame)]() mutable { frame.reset(); });
    if (!iosEvent) return; // released with the picture
    iosEvent->Enqueue(IOS_EVENT_WEBCAM_SAMPLE, uniqueID, timestamp, 0, length, std::move(picture), f.Width(),
                      f.Height(), f.Pitch(), 7);
}

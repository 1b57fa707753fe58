#pragma once

// One camera the core has asked for: a capture session on the camera, every frame cropped (and
// turned) into an I420 picture of the shape the core wants, stamped on the 90 kHz clock and handed
// to the core as event 11 without a copy. The pictures live in a ring of four frame buffers; a slot
// is used again only once the core has let go of the picture it carried.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/capture.h"

class IOSIosEvent;

namespace camera_choice {

// The size the camera aims at: the preferred width, else by rotation and high definition.
int TargetSize(int preferredWidth, bool hdVideo, unsigned rotation);
// The index of the settable preset nearest to target (ties keep the earlier); -1 when none is
// settable. Rotation 90 and 270 compare heights.
int ChoosePreset(const std::vector<capture::Preset>& presets, const std::vector<bool>& settable, int target,
                 unsigned rotation);
// The index of the format nearest to target the same way; -1 without formats.
int ChooseFormat(const std::vector<capture::Format>& formats, int target, unsigned rotation);

// The frame duration asked of the device: 1/10 s when a range holds it, else the nearest slower
// one (B) or, failing that, the nearest faster one (A).
struct FrameRate {
    int rangeA = -1, rangeB = -1; // the ranges the candidates came from
    bool set = false;             // false: no range at all, the preset decides
    capture::Duration duration;
};
FrameRate ChooseFrameRate(const std::vector<capture::FrameRateRange>& ranges);

// A step of the 90 kHz clock snapped to the 375-tick grid (1/240 s) when it is within 10 ticks of it.
int64_t SnapTicks(int64_t delta);

// The picture made of a source (width × height of its first plane) for the preferred shape; it is
// cropped from the centre. Zero sizes when the source holds no picture of that shape.
struct Shape {
    int width = 0, height = 0;
};
Shape OutputShape(int sourceWidth, int sourceHeight, int preferredWidth, int preferredHeight, unsigned rotation);

} // namespace camera_choice

// The camera's frame buffer: 64-byte planar header (three offsets and pitches, big-endian), then
// the I420 planes with pitch P (width rounded up to 64) and P / 2, then 16 spare bytes. Counted
// references: the ring holds one, a picture out with the core one more.
class CameraFrameBuffer {
public:
    // Null when the memory cannot be had.
    static CameraFrameBuffer* Create(uint32_t code, int width, int height);

    void Retain() { refs.fetch_add(1, std::memory_order_relaxed); }
    // The last release frees the buffer.
    void Release();
    // 1 while nobody but the ring holds it.
    int References() const { return refs.load(std::memory_order_acquire); }

    uint32_t Code() const { return code; }
    int Width() const { return width; }
    int Height() const { return height; }
    int Pitch() const { return pitch; }
    uint8_t* Header() { return header; }
    uint8_t* Luma() { return header + 64; }
    uint8_t* Cb() { return Luma() + size_t(pitch) * height; }
    uint8_t* Cr() { return Cb() + size_t(pitch / 2) * (height / 2); }
    // The picture's bytes: P × H × 3 / 2.
    uint32_t PictureLength() const { return uint32_t(size_t(pitch) * height + size_t(pitch / 2) * (height / 2) * 2); }

private:
    CameraFrameBuffer() = default;
    ~CameraFrameBuffer();

    std::atomic<int> refs{1};
    uint32_t code = 0;
    int width = 0, height = 0, pitch = 0;
    uint8_t* memory = nullptr;
    uint8_t* header = nullptr;
};

// The shell's serial "videoDispatchQueue": one thread running posted work in order.
class VideoDispatchQueue {
public:
    VideoDispatchQueue();
    ~VideoDispatchQueue(); // runs what was posted, then ends
    VideoDispatchQueue(const VideoDispatchQueue&) = delete;
    VideoDispatchQueue& operator=(const VideoDispatchQueue&) = delete;

    void Post(std::function<void()> work);
    // Waits until everything posted before has run (not from the queue's own thread).
    void Sync();

private:
    void Run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool ending = false;
    std::thread thread;
};

class ActiveCamera {
public:
    // Posts a function to the main thread.
    using MainPost = std::function<void(std::function<void()>)>;
    using Log = std::function<void(const std::string&)>;

    ActiveCamera(std::string uniqueID, IOSIosEvent* iosEvent, capture::Provider& provider, MainPost mainPost, Log log);
    ~ActiveCamera(); // stops the session; pictures still out keep their buffers alive

    // What the core asked for with its start.
    struct Request {
        std::string context;
        int32_t preferredWidth = 0, preferredHeight = 0; // 0: no preference
        bool hdVideo = false;
    };
    // The shell runs Start and Stop on its video queue.
    // True when the session runs (at once when it already does, keeping its shape).
    bool Start(const Request& request);
    // Video queue. Nothing when not started.
    void Stop();
    bool Started() const { return session != nullptr; }
    // A full-intra request: pictures leave uncoded, so nothing to do here.
    void RequestFullIntra() {}
    void BlankOutVideo(bool on) { blankOut.store(on, std::memory_order_relaxed); }
    void ChangePreviewCoder(int coder) { previewCoder = coder; }
    void ChangeWebcamCoder(int coder) { webcamCoder = coder; }

    // One captured picture (the session's thread, standing for the platform's delivery).
    void CaptureOutput(const capture::Sample& sample);

    const std::string uniqueID;
    // Stored for the shell; the capture path does not use them.
    std::atomic<int32_t> previewCoder{2}, webcamCoder{1};

    // What the last start chose (video queue).
    struct Choice {
        int preset = -1, format = -1;
        uint32_t pixelCode = 0;
        camera_choice::FrameRate frameRate;
    };
    const Choice& LastChoice() const { return choice; }
    // The 90 kHz time of the last picture (capture thread).
    uint32_t RtpTimestamp() const { return rtpTimestamp; }

private:
    CameraFrameBuffer* Buffer(uint32_t code, int width, int height);
    void Convert(const capture::Sample& sample, CameraFrameBuffer& frame);
    // Main thread: event 11 with the picture; the core's release of it frees the slot.
    static void HandOver(IOSIosEvent* iosEvent, const std::string& uniqueID, std::shared_ptr<CameraFrameBuffer> frame,
                         uint32_t timestamp);

    IOSIosEvent* iosEvent;
    capture::Provider& provider;
    MainPost mainPost;
    Log log;
    std::unique_ptr<capture::Session> session;
    std::vector<capture::Preset> captureSessionPresets;
    Choice choice;
    std::atomic<bool> blankOut{false};
    // Written by Start before the session's thread begins, read by that thread.
    Request request;
    uint32_t rotation = 0, nextRotation = 0;
    // Capture thread only (one session at a time; Stop waits for its thread).
    std::vector<CameraFrameBuffer*> processBuffers;
    uint32_t processUsedPos = 0;
    int64_t presentationTimestamp = 0;
    uint32_t rtpTimestamp = 0;
};

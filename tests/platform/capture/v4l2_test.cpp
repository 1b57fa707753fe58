/*
 * Tests the V4L2 capture code without a camera, by giving it a V4l2Io that answers ioctl requests
 * from tables. AnsweringDevice covers capabilities, formats, sizes, intervals and format setting,
 * which is enough for describing devices and for a start that fails at its buffers.
 * StreamingDevice adds the buffer requests, memory and a readable descriptor, so a session can run
 * its whole loop while the test plays the driver. Tests keep a raw pointer to the device after
 * handing it to the session, to see what the session asked of it.
 */
#include "platform/capture/v4l2.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace {

using capture::Duration;
using capture::FourCc;
using capture::FrameRateRange;

// One format's answers: its sizes and, per size, its frame intervals (numerator / denominator s).
struct SizeAnswer {
    uint32_t width, height;
    std::vector<v4l2_fract> intervals;
};
struct FormatAnswer {
    uint32_t fourcc;
    std::vector<SizeAnswer> sizes;
    uint32_t quantization = V4L2_QUANTIZATION_DEFAULT; // what TRY_FMT answers
};

// A device that answers from a table, as a device node answers the same requests.
class AnsweringDevice : public capture::V4l2Io {
public:
    AnsweringDevice(const char* card, const char* bus, uint32_t deviceCaps, std::vector<FormatAnswer> formats)
        : m_deviceCaps(deviceCaps), m_formats(std::move(formats)) {
        // At most 31 characters are copied into arrays that start out zeroed, so both strings stay
        // terminated.
        std::strncpy(reinterpret_cast<char*>(m_card), card, sizeof(m_card) - 1);
        std::strncpy(reinterpret_cast<char*>(m_bus), bus, sizeof(m_bus) - 1);
    }
    int Ioctl(unsigned long request, void* arg) override {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            std::memcpy(cap->driver, "uvcvideo", 9);
            std::memcpy(cap->card, m_card, sizeof(m_card));
            std::memcpy(cap->bus_info, m_bus, sizeof(m_bus));
            // In V4L2, capabilities speaks for the whole device and device_caps for the opened
            // node; V4L2_CAP_DEVICE_CAPS says that the second field is filled in.
            cap->capabilities = m_deviceCaps | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = m_deviceCaps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            // EINVAL for an index past the end is how V4L2 tells a caller that an enumeration is
            // over. The size and interval requests below end the same way.
            if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= m_formats.size()) return Fail();
            d->pixelformat = m_formats[d->index].fourcc;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const FormatAnswer* f = Find(s->pixel_format);
            if (!f || s->index >= f->sizes.size()) return Fail();
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete.width = f->sizes[s->index].width;
            s->discrete.height = f->sizes[s->index].height;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* iv = static_cast<v4l2_frmivalenum*>(arg);
            const FormatAnswer* f = Find(iv->pixel_format);
            if (!f) return Fail();
            for (const auto& size : f->sizes) {
                // Intervals are given only for an exactly listed size; any other size falls
                // through to EINVAL.
                if (size.width != iv->width || size.height != iv->height) continue;
                if (iv->index >= size.intervals.size()) return Fail();
                iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                iv->discrete = size.intervals[iv->index];
                return 0;
            }
            return Fail();
        }
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            // As UVC: the nearest listed size of the format.
            auto* fmt = static_cast<v4l2_format*>(arg);
            const FormatAnswer* f = Find(fmt->fmt.pix.pixelformat);
            if (!f || f->sizes.empty()) return Fail();
            const SizeAnswer* best = &f->sizes.front();
            // Distance is the sum of both differences. The casts to int matter because unsigned
            // subtraction would wrap when the listed size is the smaller one. For 352 x 288, the
            // size 320 x 240 is 32 + 48 = 80 away and 640 x 480 is 288 + 192 = 480 away.
            auto distance = [&](const SizeAnswer& s) {
                return std::abs(int(s.width) - int(fmt->fmt.pix.width)) +
                       std::abs(int(s.height) - int(fmt->fmt.pix.height));
            };
            // The strict comparison keeps the size listed first when two are equally near.
            for (const auto& size : f->sizes)
                if (distance(size) < distance(*best)) best = &size;
            fmt->fmt.pix.width = best->width;
            fmt->fmt.pix.height = best->height;
            fmt->fmt.pix.quantization = f->quantization;
            // The pitch of the first plane: two bytes per pixel for YUYV, one for the other
            // formats, plus the padding a test asked for. A 64-wide NV12 row with 32 bytes of
            // padding gives 96.
            fmt->fmt.pix.bytesperline = best->width * (f->fourcc == V4L2_PIX_FMT_YUYV ? 2 : 1) + rowPadding;
            if (request == VIDIOC_S_FMT) {
                // Refused only for S_FMT, so TRY_FMT still answers and a test can make the start
                // fail at exactly this step.
                if (refuseSetFormat) return Fail();
                // Kept after the adjustment above, so it holds what the device settled on.
                // StreamingDevice sizes its buffers from it.
                setFormat = fmt->fmt.pix;
            }
            return 0;
        }
        case VIDIOC_S_PARM:
            // The requested interval is kept as it came, without matching it against the listed
            // ones.
            timePerFrame = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
            return 0;
        default:
            // Whatever is not about formats goes to the virtual hook, which lets a subclass add
            // streaming and reuse the tables.
            return Buffers(request, arg);
        }
    }

    void* Map(size_t, off_t) override { return nullptr; }
    void Unmap(void*, size_t) override {}
    int Fd() const override { return -1; }

    // What a session asked for.
    uint32_t rowPadding = 0; // bytes after each row
    bool refuseSetFormat = false;
    v4l2_pix_format setFormat{};
    v4l2_fract timePerFrame{};

protected:
    // The streaming requests: none here.
    virtual int Buffers(unsigned long, void*) { return Fail(); }
    // Reports failure as the system call does, with -1 and the reason in errno.
    static int Fail(int error = EINVAL) {
        errno = error;
        return -1;
    }

private:
    const FormatAnswer* Find(uint32_t fourcc) const {
        for (const auto& f : m_formats)
            if (f.fourcc == fourcc) return &f;
        return nullptr;
    }
    uint8_t m_card[32] = {};
    uint8_t m_bus[32] = {};
    uint32_t m_deviceCaps;
    std::vector<FormatAnswer> m_formats;
};

// The answers of a UVC webcam: YUYV at three sizes with discrete intervals, and MJPEG.
AnsweringDevice UvcWebcam() {
    // Shared by two of the sizes; 1280 x 720 gets its own shorter list, so a test can tell that
    // intervals are asked for per size.
    const std::vector<v4l2_fract> fast = {{1, 30}, {1, 25}, {1, 20}, {1, 15}, {1, 10}, {1, 5}};
    return AnsweringDevice("USB 2.0 Camera: USB Camera", "usb-0000:00:14.0-2",
                           V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                           {{V4L2_PIX_FMT_YUYV, {{640, 480, fast}, {352, 288, fast}, {1280, 720, {{1, 10}, {1, 5}}}}},
                            {V4L2_PIX_FMT_MJPEG, {{1280, 720, {{1, 30}}}, {640, 480, {{1, 30}}}}}});
}

// A discrete interval is expressed as a range whose shortest and longest durations are the same.
FrameRateRange Fixed(int64_t n, int32_t d) {
    return {Duration{n, d}, Duration{n, d}};
}

TEST(V4l2Devices, UvcWebcamListsItsUncompressedFormatsWithTheirIntervals) {
    AnsweringDevice cam = UvcWebcam();
    const auto device = capture::DescribeV4l2(cam, "usb-Generic_USB_Camera_200901010001-video-index0");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->id, "usb-Generic_USB_Camera_200901010001-video-index0");
    EXPECT_EQ(device->name, "USB 2.0 Camera: USB Camera");
    EXPECT_FALSE(device->front);
    const std::vector<FrameRateRange> fast = {Fixed(1, 30), Fixed(1, 25), Fixed(1, 20),
                                              Fixed(1, 15), Fixed(1, 10), Fixed(1, 5)};
    const std::vector<capture::Format> expected = {{640, 480, capture::kYuvs, fast},
                                                   {352, 288, capture::kYuvs, fast},
                                                   {1280, 720, capture::kYuvs, {Fixed(1, 10), Fixed(1, 5)}}};
    EXPECT_EQ(device->formats, expected); // MJPEG is not listed
}

TEST(V4l2Devices, WithoutABy_idNameTheIdIsBusAndCard) {
    AnsweringDevice cam = UvcWebcam();
    const auto device = capture::DescribeV4l2(cam, "");
    ASSERT_TRUE(device);
    // With no name passed in, the id is the bus, a space and the card.
    EXPECT_EQ(device->id, "usb-0000:00:14.0-2 USB 2.0 Camera: USB Camera");
}

TEST(V4l2Devices, NodesThatCannotCaptureOrStreamAreNotCameras) {
    // This node can stream but captures metadata, not video; the next one captures video but
    // offers only read and write. Each lacks one of the two needed capabilities.
    AnsweringDevice metadata("USB Camera", "usb-1", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, {});
    EXPECT_FALSE(capture::DescribeV4l2(metadata, ""));
    AnsweringDevice readOnly("USB Camera", "usb-1", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, {});
    EXPECT_FALSE(capture::DescribeV4l2(readOnly, ""));
}

TEST(V4l2Devices, QuantizationChoosesTheRangeOfTheYuvCodes) {
    const std::vector<v4l2_fract> one = {{1, 30}};
    // The range comes from the device's TRY_FMT answer: full range turns NV12 into the full-range
    // code, and limited range turns YUV420 into the video-range one. XRGB32 leaves quantization at
    // its default and still maps to BGRA.
    AnsweringDevice cam("Camera", "platform:cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                        {{V4L2_PIX_FMT_NV12, {{1280, 720, one}}, V4L2_QUANTIZATION_FULL_RANGE},
                         {V4L2_PIX_FMT_YUV420, {{1280, 720, one}}, V4L2_QUANTIZATION_LIM_RANGE},
                         {V4L2_PIX_FMT_XRGB32, {{1280, 720, one}}}});
    const auto device = capture::DescribeV4l2(cam, "");
    ASSERT_TRUE(device);
    ASSERT_EQ(device->formats.size(), 3u);
    EXPECT_EQ(device->formats[0].pixelCode, capture::kBiPlanarFull);
    EXPECT_EQ(device->formats[1].pixelCode, capture::kPlanarVideo);
    EXPECT_EQ(device->formats[2].pixelCode, capture::kBgra);
}

// Answers that make no duration or size (a zero part, a denominator beyond a timescale) are left out.
TEST(V4l2Devices, UnusableIntervalsAndSizesAreLeftOut) {
    // Of the four intervals only 1/15 survives: the first has a zero numerator, the second a zero
    // denominator, and 0x80000000 is 2147483648, one above the largest int32_t. The size of width
    // 0 goes although its interval is fine.
    AnsweringDevice cam(
        "Camera", "usb-4", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
        {{V4L2_PIX_FMT_YUYV, {{640, 480, {{0, 30}, {1, 0}, {1, 0x80000000u}, {1, 15}}}, {0, 480, {{1, 30}}}}}});
    const auto device = capture::DescribeV4l2(cam, "");
    ASSERT_TRUE(device);
    const std::vector<capture::Format> expected = {{640, 480, capture::kYuvs, {Fixed(1, 15)}}};
    EXPECT_EQ(device->formats, expected);
}

TEST(V4l2Devices, PixelCodeTable) {
    struct Row {
        uint32_t fourcc, quantization, code;
    };
    // Default quantization counts as video range for YUV420. A code of 0 means that the format has
    // no counterpart here, as for the compressed ones.
    const Row rows[] = {
        {V4L2_PIX_FMT_YUV420, V4L2_QUANTIZATION_DEFAULT, FourCc('y', '4', '2', '0')},
        {V4L2_PIX_FMT_YUV420, V4L2_QUANTIZATION_FULL_RANGE, FourCc('f', '4', '2', '0')},
        {V4L2_PIX_FMT_NV12, V4L2_QUANTIZATION_LIM_RANGE, FourCc('4', '2', '0', 'v')},
        {V4L2_PIX_FMT_NV12, V4L2_QUANTIZATION_FULL_RANGE, FourCc('4', '2', '0', 'f')},
        {V4L2_PIX_FMT_YUYV, V4L2_QUANTIZATION_DEFAULT, FourCc('y', 'u', 'v', 's')},
        {V4L2_PIX_FMT_XRGB32, V4L2_QUANTIZATION_DEFAULT, FourCc('B', 'G', 'R', 'A')},
        {V4L2_PIX_FMT_ARGB32, V4L2_QUANTIZATION_DEFAULT, FourCc('B', 'G', 'R', 'A')},
        {V4L2_PIX_FMT_ABGR32, V4L2_QUANTIZATION_DEFAULT, FourCc('R', 'G', 'B', 'A')},
        {V4L2_PIX_FMT_MJPEG, V4L2_QUANTIZATION_DEFAULT, 0},
        {V4L2_PIX_FMT_H264, V4L2_QUANTIZATION_DEFAULT, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(capture::PixelCodeOfV4l2(r.fourcc, r.quantization), r.code) << r.fourcc;
}

// A preset is settable when the device keeps its size.
TEST(V4l2Session, PresetsTheDeviceKeepsAreSettable) {
    auto uvc = std::make_unique<AnsweringDevice>(UvcWebcam());
    const auto session = capture::MakeV4l2Session(std::move(uvc));
    // Each preset must come back from the device with its own size, so the webcam's three sizes
    // have to cover them all.
    for (const auto& preset : capture::StandardPresets()) EXPECT_TRUE(session->CanSetPreset(preset)) << preset.name;
    const std::vector<v4l2_fract> one = {{1, 30}};
    const auto small = capture::MakeV4l2Session(std::make_unique<AnsweringDevice>(
        "Small", "usb-2", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
        std::vector<FormatAnswer>{{V4L2_PIX_FMT_YUYV, {{640, 480, one}, {320, 240, one}}}}));
    const auto& presets = capture::StandardPresets();
    EXPECT_FALSE(small->CanSetPreset(presets[0])); // 352 x 288 becomes 320 x 240
    // The device lists this size, so the nearest size is the preset itself.
    EXPECT_TRUE(small->CanSetPreset(presets[1]));
    EXPECT_FALSE(small->CanSetPreset(presets[2]));
    EXPECT_EQ(small->PixelCodes(), std::vector<uint32_t>{capture::kYuvs});
}

// The start sets the chosen format and frame duration on the device; a device that refuses its
// buffers fails the start with the reason.
TEST(V4l2Session, StartSetsFormatAndDuration) {
    const std::vector<v4l2_fract> one = {{1, 30}};
    auto owned = std::make_unique<AnsweringDevice>(
        "Camera", "usb-3", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
        std::vector<FormatAnswer>{{V4L2_PIX_FMT_YUYV, {{640, 480, one}}},
                                  {V4L2_PIX_FMT_NV12, {{1280, 720, one}}, V4L2_QUANTIZATION_FULL_RANGE}});
    // The session takes ownership in the next line; this pointer stays good for as long as the
    // session lives.
    AnsweringDevice* device = owned.get();
    const auto session = capture::MakeV4l2Session(std::move(owned));
    // One code per usable format, in the order in which the device lists them.
    EXPECT_EQ(session->PixelCodes(), (std::vector<uint32_t>{capture::kYuvs, capture::kBiPlanarFull}));
    const capture::Format format{1280, 720, capture::kBiPlanarFull, {}};
    capture::Settings settings;
    // Settings holds a pointer, so the format must stay alive while the settings are in use.
    settings.format = &format;
    settings.pixelCode = capture::kBiPlanarFull;
    settings.frameDuration = {1, 10};
    std::string error;
    // The base device turns down every buffer request, so the start gets through S_FMT and S_PARM
    // and stops at REQBUFS. That is why the format and the interval can be checked after a failed
    // start.
    EXPECT_FALSE(session->Start(
        settings, [](const capture::Sample&) {}, error)); // no REQBUFS answer
    EXPECT_EQ(error, "REQBUFS");
    EXPECT_EQ(device->setFormat.pixelformat, V4L2_PIX_FMT_NV12);
    EXPECT_EQ(device->setFormat.width, 1280u);
    EXPECT_EQ(device->setFormat.height, 720u);
    EXPECT_EQ(device->timePerFrame.numerator, 1u);
    EXPECT_EQ(device->timePerFrame.denominator, 10u);

    device->refuseSetFormat = true;
    error.clear();
    EXPECT_FALSE(session->Start(
        settings, [](const capture::Sample&) {}, error));
    // Searched for as a part of the message, so other text around it does not matter.
    EXPECT_NE(error.find("S_FMT"), std::string::npos);
}

// A device that streams as the V4L2 memory-mapped protocol has it: buffers requested, queried,
// mapped and queued by the session; the test fills a queued one (Deliver) and the session takes it
// out (DQBUF), reads it and queues it again. Fd() is readable while a filled buffer waits.
class StreamingDevice : public AnsweringDevice {
public:
    using AnsweringDevice::AnsweringDevice;
    ~StreamingDevice() override { ::close(m_ready); }

    void* Map(size_t length, off_t offset) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Undoes the offset given by QUERYBUF, which is the index times 4096. The offset is only a
        // token: buffers may be longer than 4096 bytes without overlapping, since each has its own
        // vector.
        const size_t i = static_cast<size_t>(offset) / kPage;
        // An unknown offset or a length other than the one QUERYBUF gave is refused with null, and
        // the mapping is not counted.
        if (i >= m_memory.size() || length != m_memory[i].size()) return nullptr;
        ++m_mapped;
        return m_memory[i].data();
    }
    void Unmap(void*, size_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Memory is not freed here; the count lets a test see that each mapping was undone.
        --m_mapped;
    }
    int Fd() const override { return m_ready; }

    // Fills the oldest queued buffer; false when the session holds them all.
    bool Deliver(const std::vector<uint8_t>& bytes, timeval at) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queued.empty()) return false;
        const uint32_t i = m_queued.front();
        m_queued.pop_front();
        std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), m_memory[i].size()), m_memory[i].begin());
        m_filled.push_back({i, static_cast<uint32_t>(bytes.size()), at});
        const uint64_t one = 1;
        // Adds one to the eventfd after the filled buffer has been recorded, so a session woken by
        // it finds the buffer. A write to an eventfd is 8 bytes.
        EXPECT_EQ(::write(m_ready, &one, sizeof(one)), 8);
        return true;
    }
    size_t Queued() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queued.size();
    }
    bool streaming = false;
    int mapped() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mapped;
    }
    size_t buffers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_memory.size();
    }

protected:
    int Buffers(unsigned long request, void* arg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (request) {
        case VIDIOC_REQBUFS: {
            auto* req = static_cast<v4l2_requestbuffers*>(arg);
            if (req->memory != V4L2_MEMORY_MMAP) return Fail();
            // Half as much again as the luma plane, which is the size of an NV12 frame at this
            // pitch: 96 * 48 * 3 / 2 = 6912 bytes. S_FMT must have come first, or the size would
            // be 0. A count of 0 leaves no buffers, which is how they are released.
            m_memory.assign(req->count, std::vector<uint8_t>(setFormat.bytesperline * setFormat.height * 3 / 2));
            // Old indices would point into memory that has just been replaced.
            m_queued.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= m_memory.size()) return Fail();
            b->length = static_cast<uint32_t>(m_memory[b->index].size());
            b->m.offset = b->index * kPage;
            return 0;
        }
        case VIDIOC_QBUF: {
            const auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= m_memory.size()) return Fail();
            m_queued.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            // Must come before the read below: the eventfd is a blocking one, and waiting on it
            // here would hold the mutex that Deliver needs to fill a buffer.
            if (m_filled.empty()) return Fail(EAGAIN);
            uint64_t count;
            // Takes one off the eventfd for the one buffer handed out, which keeps its count equal
            // to the number of filled buffers still waiting.
            EXPECT_EQ(::read(m_ready, &count, sizeof(count)), 8);
            auto* b = static_cast<v4l2_buffer*>(arg);
            b->index = m_filled.front().index;
            // The filled size, not the buffer's size, is what lets the session recognise a short
            // frame.
            b->bytesused = m_filled.front().bytes;
            b->timestamp = m_filled.front().at;
            m_filled.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON:
            streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            streaming = false;
            return 0;
        default:
            return Fail();
        }
    }

private:
    static constexpr size_t kPage = 4096;
    // A buffer that the test has filled and the session has not yet taken out.
    struct Filled {
        uint32_t index, bytes;
        timeval at;
    };
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_memory;
    std::deque<uint32_t> m_queued;
    std::deque<Filled> m_filled;
    int m_mapped = 0;
    // In semaphore mode a read takes 1 from the count instead of clearing it, so the descriptor
    // stays readable while further buffers wait.
    int m_ready = ::eventfd(0, EFD_SEMAPHORE | EFD_CLOEXEC);
};

// Frames stream through four mapped buffers: planes at the driver's pitch, times in microseconds,
// each buffer queued again after its sample; a short buffer gives no sample; stop returns them.
TEST(V4l2Session, StreamsFramesThroughFourMappedBuffers) {
    const std::vector<v4l2_fract> one = {{1, 10}};
    auto owned = std::make_unique<StreamingDevice>("Camera", "usb-5", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                                                   std::vector<FormatAnswer>{{V4L2_PIX_FMT_NV12, {{64, 48, one}}}});
    StreamingDevice* device = owned.get();
    device->rowPadding = 32; // pitch 96
    const auto session = capture::MakeV4l2Session(std::move(owned));
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::vector<uint8_t>, int64_t>> samples; // NV12 rows without padding, time
    capture::Settings settings;
    settings.preset = capture::StandardPresets()[0];
    const capture::Format format{64, 48, capture::kBiPlanarVideo, {}};
    settings.format = &format;
    settings.frameDuration = {1, 10};
    std::string error;
    // The callback refers to local variables of this test, which must therefore live until the
    // session has stopped.
    ASSERT_TRUE(session->Start(
        settings,
        [&](const capture::Sample& s) {
            std::vector<uint8_t> rows;
            EXPECT_EQ(s.pixelCode, capture::kBiPlanarVideo);
            EXPECT_EQ(s.ptsTimescale, 1000000);
            for (int p = 0; p < s.planeCount; ++p) {
                const auto& plane = s.planes[p];
                EXPECT_EQ(plane.pitch, 96);
                for (int y = 0; y < plane.height; ++y) {
                    const uint8_t* row = plane.data + y * plane.pitch;
                    // Leaves out the 32 bytes of padding. A chroma width counts pairs of bytes, so
                    // a row has 64 bytes in both planes.
                    rows.insert(rows.end(), row, row + (p == 0 ? plane.width : 2 * plane.width));
                }
            }
            // Guards the list against the test, which reads it while waiting below.
            std::lock_guard<std::mutex> lock(mutex);
            samples.emplace_back(std::move(rows), s.ptsValue);
            cv.notify_all();
        },
        error))
        << error;
    EXPECT_TRUE(device->streaming);
    EXPECT_EQ(device->buffers(), 4u);
    // A successful start leaves all four buffers mapped and queued, with streaming switched on.
    EXPECT_EQ(device->mapped(), 4);
    EXPECT_EQ(device->Queued(), 4u);

    // A frame at the driver's pitch: byte (x, y) of luma is x + y, of chroma 200 + x.
    std::vector<uint8_t> frame(96 * 72, 0xEE), expected;
    for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Luma goes up to 63 + 47 = 110. Chroma passes 255 and wraps: at x = 63, 263 becomes
            // 7. The expected bytes are copied from the frame after the cast, so they wrap alike.
            frame[y * 96 + x] = static_cast<uint8_t>(y < 48 ? x + y : 200 + x);
            expected.push_back(frame[y * 96 + x]);
        }
    }
    // Only 1000 of the 6912 bytes are filled. It is delivered first, so a sample wrongly made from
    // it would be the first one compared.
    ASSERT_TRUE(device->Deliver(std::vector<uint8_t>(frame.begin(), frame.begin() + 1000), {5, 0})); // short
    ASSERT_TRUE(device->Deliver(frame, {7, 250000}));
    ASSERT_TRUE(device->Deliver(frame, {7, 350000}));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return samples.size() >= 2; }));
        EXPECT_EQ(samples[0].first, expected);
        // 7 s and 250000 microseconds, in a timescale of 1000000.
        EXPECT_EQ(samples[0].second, 7250000);
        EXPECT_EQ(samples[1].second, 7350000);
    }
    session->Stop();
    // Three buffers were delivered and two samples came, so the short one gave none even by the
    // time of the stop.
    EXPECT_EQ(samples.size(), 2u);
    EXPECT_EQ(device->Queued(), 0u); // released by REQBUFS 0
    EXPECT_EQ(device->buffers(), 0u);
    EXPECT_EQ(device->mapped(), 0);
    EXPECT_FALSE(device->streaming);
}

// A folder without video nodes, and one whose "video0" is a plain file (every request fails):
// no cameras either way.
TEST(V4l2Devices, FoldersWithoutCamerasListNone) {
    kolt_test::TempRoot dev;
    EXPECT_TRUE(capture::ListV4l2Devices(dev.path()).empty());
    kolt_test::WriteFile(dev.path() + "/video0", "not a device");
    EXPECT_TRUE(capture::ListV4l2Devices(dev.path()).empty());
}

} // namespace

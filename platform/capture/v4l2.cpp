/*
 * Lists V4L2 cameras and streams uncompressed pictures from them, with the device requests going
 * through the V4l2Io interface. Listing opens each video node, describes it and closes it; opening
 * by id describes the nodes again and hands the matching open descriptor to a session. Start
 * negotiates a format, maps and queues the driver's buffers, turns the stream on and runs a thread
 * that lends each filled buffer to the callback and queues it again. Stop undoes these steps from
 * whatever point was reached, so it also serves as the failure path of Start.
 */
#include "platform/capture/v4l2.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

namespace capture {
namespace {

// An open device node.
class FdIo : public V4l2Io {
public:
    // Non-blocking, so that dequeuing answers EAGAIN instead of waiting; the waiting is done in
    // poll, where the stop descriptor can end it too.
    explicit FdIo(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~FdIo() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdIo(const FdIo&) = delete;
    FdIo& operator=(const FdIo&) = delete;
    bool ok() const { return m_fd >= 0; }
    int Ioctl(unsigned long request, void* arg) override {
        int rc;
        // A signal may interrupt the request before it is done, so it is repeated and callers do
        // not see EINTR.
        do rc = ::ioctl(m_fd, request, arg);
        while (rc < 0 && errno == EINTR);
        return rc;
    }
    void* Map(size_t length, off_t offset) override {
        void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, offset);
        // mmap reports failure with MAP_FAILED, which is not null; callers test for null.
        return at == MAP_FAILED ? nullptr : at;
    }
    void Unmap(void* at, size_t length) override { ::munmap(at, length); }
    int Fd() const override { return m_fd; }

private:
    int m_fd;
};

std::string Text(const uint8_t* bytes, size_t size) {
    const auto* c = reinterpret_cast<const char*>(bytes);
    // The driver's text fields are fixed arrays; strnlen bounds the read should no null end the
    // text.
    return std::string(c, strnlen(c, size));
}

// A fraction that makes a duration: neither part zero, the denominator within a timescale.
bool Usable(const v4l2_fract& f) {
    return f.numerator > 0 && f.denominator > 0 && f.denominator <= uint32_t(INT32_MAX);
}

// A V4L2 interval is seconds as numerator / denominator: a duration of value / timescale.
Duration DurationOf(const v4l2_fract& f) {
    // 1/30 becomes {1, 30}. Call it only after Usable, whose bound keeps the denominator positive
    // in the cast.
    return {static_cast<int64_t>(f.numerator), static_cast<int32_t>(f.denominator)};
}

// Asks by rising index until the driver refuses, which ends the list. A driver that reports no
// intervals gives an empty one.
std::vector<FrameRateRange> Ranges(V4l2Io& io, uint32_t fourcc, uint32_t width, uint32_t height) {
    std::vector<FrameRateRange> ranges;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum iv{};
        iv.index = i;
        iv.pixel_format = fourcc;
        iv.width = width;
        iv.height = height;
        if (io.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // The index still advances, so one unusable interval does not end the list.
            if (!Usable(iv.discrete)) continue;
            // A fixed interval is a range whose two ends are equal.
            ranges.push_back({DurationOf(iv.discrete), DurationOf(iv.discrete)});
        } else {
            // The smallest interval is the fastest rate, just as minDuration is, so the ends are
            // not swapped.
            if (Usable(iv.stepwise.min) && Usable(iv.stepwise.max))
                ranges.push_back({DurationOf(iv.stepwise.min), DurationOf(iv.stepwise.max)});
            break; // stepwise and continuous answer once
        }
    }
    return ranges;
}

// TRY_FMT negotiates like S_FMT but leaves the device's state alone, so it can be asked while
// merely listing. A refusal counts as the default range.
uint32_t Quantization(V4l2Io& io, uint32_t fourcc, uint32_t width, uint32_t height) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (io.Ioctl(VIDIOC_TRY_FMT, &f) < 0) return V4L2_QUANTIZATION_DEFAULT;
    return f.fmt.pix.quantization;
}

void AddSize(V4l2Io& io, Device& device, uint32_t fourcc, uint32_t& code, uint32_t width, uint32_t height) {
    // Format holds its sizes as int, so larger values are dropped before the casts below.
    if (code == 0 || width == 0 || height == 0 || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) return;
    // code is the caller's variable: once it has turned to a full-range code, this test fails and
    // the later sizes of the format take that code without another query.
    if (code == kPlanarVideo || code == kBiPlanarVideo) {
        // The range shows in the code; the first size speaks for the format.
        code = PixelCodeOfV4l2(fourcc, Quantization(io, fourcc, width, height));
    }
    device.formats.push_back(
        {static_cast<int>(width), static_cast<int>(height), code, Ranges(io, fourcc, width, height)});
}

// /dev/v4l/by-id names by the device node they point at.
std::map<std::string, std::string> ByIdNames(const std::string& devFolder) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    // A missing folder sets ec and yields an end iterator, so the map stays empty and nothing
    // throws.
    for (const auto& entry : std::filesystem::directory_iterator(devFolder + "/v4l/by-id", ec)) {
        const auto target = std::filesystem::canonical(entry.path(), ec);
        // The key is the name of the node the link resolves to, such as video0. emplace keeps the
        // first link met when several point at one node.
        if (!ec) names.emplace(target.filename().string(), entry.path().filename().string());
    }
    return names;
}

} // namespace

// Quantization only chooses between the two ranges of the YUV 4:2:0 codes, and everything but full
// range counts as video range. The packed codes ignore it. Callers take 0 as a format to pass
// over.
uint32_t PixelCodeOfV4l2(uint32_t fourcc, uint32_t quantization) {
    const bool full = quantization == V4L2_QUANTIZATION_FULL_RANGE;
    switch (fourcc) {
    case V4L2_PIX_FMT_YUV420:
        return full ? kPlanarFull : kPlanarVideo;
    case V4L2_PIX_FMT_NV12:
        return full ? kBiPlanarFull : kBiPlanarVideo;
    case V4L2_PIX_FMT_YUYV:
        return kYuvs;
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_ARGB32:
        return kBgra; // bytes B, G, R, A
    case V4L2_PIX_FMT_ABGR32:
        return kRgba; // bytes R, G, B, A
    default:
        return 0;
    }
}

std::optional<Device> DescribeV4l2(V4l2Io& io, const std::string& byIdName) {
    v4l2_capability cap{};
    if (io.Ioctl(VIDIOC_QUERYCAP, &cap) < 0) return std::nullopt;
    // capabilities speaks for the whole physical device and device_caps for this node alone. A
    // camera may have further nodes that do not capture, and these must not be listed.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
    Device device;
    device.name = Text(cap.card, sizeof(cap.card));
    // The by-id name does not depend on the node's number. Without one, the bus position and the
    // card name together make the id.
    device.id = byIdName.empty() ? Text(cap.bus_info, sizeof(cap.bus_info)) + " " + device.name : byIdName;
    for (uint32_t i = 0;; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.Ioctl(VIDIOC_ENUM_FMT, &desc) < 0) break;
        // Starts anew for each format as the video-range code; AddSize may change it to full
        // range.
        uint32_t code = PixelCodeOfV4l2(desc.pixelformat, V4L2_QUANTIZATION_DEFAULT);
        // Compressed and other unmapped formats are passed over without ending the enumeration.
        if (code == 0) continue;
        for (uint32_t j = 0;; ++j) {
            v4l2_frmsizeenum size{};
            size.index = j;
            size.pixel_format = desc.pixelformat;
            if (io.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                AddSize(io, device, desc.pixelformat, code, size.discrete.width, size.discrete.height);
            } else {
                // Stepwise or continuous: its largest and smallest sizes stand for it.
                const auto& s = size.stepwise;
                // A range of 160x120 to 1920x1080 adds 1920x1080 and then 160x120; one with equal
                // ends adds a single size.
                AddSize(io, device, desc.pixelformat, code, s.max_width, s.max_height);
                if (s.min_width != s.max_width || s.min_height != s.max_height)
                    AddSize(io, device, desc.pixelformat, code, s.min_width, s.min_height);
                // A stepwise answer comes at index 0 only and covers all sizes.
                break;
            }
        }
    }
    return device;
}

namespace {

// The video nodes of a folder with their by-id names, sorted.
std::vector<std::pair<std::string, std::string>> Nodes(const std::string& devFolder) {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(devFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0) nodes.push_back(name);
    }
    // Directory order is unspecified; sorting makes the device order repeatable. It sorts as text,
    // so video10 comes before video2.
    std::sort(nodes.begin(), nodes.end());
    const auto byId = ByIdNames(devFolder);
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& node : nodes) {
        const auto it = byId.find(node);
        // A node without a link gets an empty name, which tells DescribeV4l2 to build the id
        // itself.
        named.emplace_back(devFolder + "/" + node, it == byId.end() ? std::string() : it->second);
    }
    return named;
}

// Where each plane of a code lies in a buffer of that geometry (bytesPerLine: the first plane's).
int PlanesIn(uint32_t code, const uint8_t* base, int w, int h, int bytesPerLine, Sample::Plane (&planes)[3]) {
    switch (code) {
    case kPlanarFull:
    case kPlanarVideo: {
        // Chroma follows h rows of luma at the full pitch, padding included. 640x480 at pitch 640
        // has Cb at 307200 and Cr at 307200 + 320 * 240 = 384000.
        const uint8_t* cb = base + static_cast<size_t>(bytesPerLine) * h;
        planes[0] = {base, w, h, bytesPerLine};
        planes[1] = {cb, w / 2, h / 2, bytesPerLine / 2};
        planes[2] = {cb + static_cast<size_t>(bytesPerLine / 2) * (h / 2), w / 2, h / 2, bytesPerLine / 2};
        return 3;
    }
    case kBiPlanarFull:
    case kBiPlanarVideo:
        planes[0] = {base, w, h, bytesPerLine};
        // A Cb, Cr pair takes two bytes for two luma columns, so this plane has half the rows but
        // the full pitch.
        planes[1] = {base + static_cast<size_t>(bytesPerLine) * h, w / 2, h / 2, bytesPerLine};
        return 2;
    case kYuvs:
    case kBgra:
    case kRgba:
        planes[0] = {base, w, h, bytesPerLine};
        return 1;
    default:
        return 0;
    }
}

class V4l2Session : public Session {
public:
    // The formats are read once and kept in the driver's order, which matters: the first is the
    // one presets are tried with and the fallback of FourccFor.
    explicit V4l2Session(std::unique_ptr<V4l2Io> io) : m_io(std::move(io)) {
        for (uint32_t i = 0;; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (m_io->Ioctl(VIDIOC_ENUM_FMT, &desc) < 0) break;
            const uint32_t code = PixelCodeOfV4l2(desc.pixelformat, V4L2_QUANTIZATION_DEFAULT);
            if (code) m_fourccs.emplace_back(desc.pixelformat, code);
        }
    }
    // Must run while m_io still exists, since stopping the stream and unmapping the buffers go
    // through it.
    ~V4l2Session() override { Stop(); }

    bool CanSetPreset(const Preset& preset) const override {
        if (m_fourccs.empty()) return false;
        v4l2_format f = Wanted(m_fourccs.front().first, preset.width, preset.height);
        // A driver may answer an unsupported size by adjusting it instead of failing, so success
        // alone proves nothing. If 1280x720 comes back as 640x480, the preset is refused.
        return m_io->Ioctl(VIDIOC_TRY_FMT, &f) == 0 && int(f.fmt.pix.width) == preset.width &&
               int(f.fmt.pix.height) == preset.height;
    }

    std::vector<uint32_t> PixelCodes() const override {
        std::vector<uint32_t> codes;
        for (const auto& [fourcc, code] : m_fourccs) {
            // The size serves only to learn the range the driver would use. If it refuses, 0
            // stands for the default, which gives the video-range code.
            v4l2_format f = Wanted(fourcc, 640, 480);
            const uint32_t q = m_io->Ioctl(VIDIOC_TRY_FMT, &f) == 0 ? f.fmt.pix.quantization : 0;
            const uint32_t exact = PixelCodeOfV4l2(fourcc, q);
            // Two V4L2 formats can share a code, as XRGB32 and ARGB32 do; it is offered once.
            if (std::find(codes.begin(), codes.end(), exact) == codes.end()) codes.push_back(exact);
        }
        return codes;
    }

    bool Start(const Settings& settings, std::function<void(const Sample&)> onSample, std::string& error) override {
        // Releases the thread, stream and buffers of an earlier start before new ones are set up.
        Stop();
        // An explicit code goes before the format's own; 0 leaves the choice to FourccFor.
        const uint32_t wantedCode = settings.pixelCode ? settings.pixelCode
                                    : settings.format  ? settings.format->pixelCode
                                                       : 0;
        const uint32_t fourcc = FourccFor(wantedCode);
        if (!fourcc) return Fail(error, "no uncompressed format");
        const int w = settings.format ? settings.format->width : settings.preset.width;
        const int h = settings.format ? settings.format->height : settings.preset.height;
        v4l2_format f = Wanted(fourcc, w, h);
        // The message is built before Fail runs, because the calls in Stop may change errno.
        if (m_io->Ioctl(VIDIOC_S_FMT, &f) < 0) return Fail(error, "S_FMT: " + std::string(strerror(errno)));
        // The driver may have changed the request, so the code, and below the size and pitch, come
        // from its answer and not from the settings.
        const uint32_t code = PixelCodeOfV4l2(f.fmt.pix.pixelformat, f.fmt.pix.quantization);
        if (!code) return Fail(error, "the device chose a format it cannot deliver");
        if (settings.frameDuration.value > 0 && settings.frameDuration.timescale > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe = {static_cast<uint32_t>(settings.frameDuration.value),
                                              static_cast<uint32_t>(settings.frameDuration.timescale)};
            m_io->Ioctl(VIDIOC_S_PARM, &parm); // a device without rate control runs at its own
        }
        v4l2_requestbuffers req{};
        // Four is only a request: the driver writes back how many it granted, and the loop below
        // follows that number.
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (m_io->Ioctl(VIDIOC_REQBUFS, &req) < 0 || req.count == 0) return Fail(error, "REQBUFS");
        // Set before the loop, so that a failure in it makes Stop give the buffers back.
        m_requested = true;
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.index = i;
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (m_io->Ioctl(VIDIOC_QUERYBUF, &b) < 0) return Fail(error, "QUERYBUF");
            void* at = m_io->Map(b.length, b.m.offset);
            if (!at) return Fail(error, "mmap");
            // Stored before it is queued, so that Stop unmaps it even if QBUF fails.
            m_buffers.push_back({static_cast<uint8_t*>(at), b.length});
            if (m_io->Ioctl(VIDIOC_QBUF, &b) < 0) return Fail(error, "QBUF");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Comes after the queueing, so that the driver has buffers to fill from the first picture
        // on.
        if (m_io->Ioctl(VIDIOC_STREAMON, &type) < 0) return Fail(error, "STREAMON");
        m_streaming = true;
        // A fresh eventfd for each start begins at zero; a signal left over from an earlier stop
        // would end the new thread at once.
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        if (m_stop < 0) return Fail(error, "eventfd");
        m_thread = std::thread([this, code, w = int(f.fmt.pix.width), h = int(f.fmt.pix.height),
                                bpl = int(f.fmt.pix.bytesperline),
                                onSample = std::move(onSample)] { Run(code, w, h, bpl ? bpl : w, onSample); });
        return true;
    }

    void Stop() override {
        // The thread goes first, since it reads the mapped buffers and polls m_stop. The checks
        // here and below let Stop run twice or after a partial start.
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_stop, &one, sizeof(one));
            m_thread.join();
        }
        if (m_stop >= 0) ::close(m_stop);
        m_stop = -1;
        if (m_streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The result is ignored: the device may already be gone, and the rest must be released
            // all the same.
            m_io->Ioctl(VIDIOC_STREAMOFF, &type);
            m_streaming = false;
        }
        // Unmapped before the release below, which a driver may refuse while buffers are still
        // mapped.
        for (const auto& b : m_buffers) m_io->Unmap(b.data, b.length);
        m_buffers.clear();
        if (m_requested) {
            // count stays 0, which asks the driver to free all its buffers.
            v4l2_requestbuffers req{};
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            m_io->Ioctl(VIDIOC_REQBUFS, &req);
            m_requested = false;
        }
    }

private:
    struct Buffer {
        uint8_t* data;
        size_t length;
    };

    static v4l2_format Wanted(uint32_t fourcc, int w, int h) {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.pixelformat = fourcc;
        // A negative size would turn into a huge unsigned one; it becomes 0.
        f.fmt.pix.width = static_cast<uint32_t>(std::max(0, w));
        f.fmt.pix.height = static_cast<uint32_t>(std::max(0, h));
        f.fmt.pix.field = V4L2_FIELD_NONE;
        return f;
    }

    // The device's format for a code (either range of a YUV code); its first listed one for 0.
    uint32_t FourccFor(uint32_t code) const {
        // Both ranges of a layout count as one kind, because the list holds default-range codes.
        // Asking for 420f finds the NV12 entry listed as 420v; which range is delivered shows only
        // in the answer to S_FMT.
        auto sameKind = [](uint32_t a, uint32_t b) {
            auto kind = [](uint32_t c) {
                return c == kPlanarFull ? kPlanarVideo : c == kBiPlanarFull ? kBiPlanarVideo : c;
            };
            return kind(a) == kind(b);
        };
        for (const auto& [fourcc, listed] : m_fourccs)
            if (sameKind(listed, code)) return fourcc;
        // A code the device does not list takes its first format instead of failing, so the
        // delivered code may differ from the wanted one; samples carry the delivered one. 0 means
        // the device has no usable format at all.
        return m_fourccs.empty() ? 0 : m_fourccs.front().first;
    }

    bool Fail(std::string& error, const std::string& what) {
        error = what;
        Stop();
        return false;
    }

    void Run(uint32_t code, int w, int h, int bytesPerLine, const std::function<void(const Sample&)>& onSample) {
        for (;;) {
            pollfd fds[2] = {{m_io->Fd(), POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the frames, so that a steady flow of pictures cannot delay a stop.
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return; // the camera is gone
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (m_io->Ioctl(VIDIOC_DQBUF, &b) < 0) {
                // Poll may report a buffer that is not there after all; wait again.
                if (errno == EAGAIN) continue;
                return;
            }
            // A damaged picture is skipped but still queued again below, as the driver would
            // otherwise run out of buffers to fill.
            if (b.index < m_buffers.size() && !(b.flags & V4L2_BUF_FLAG_ERROR)) {
                Sample s;
                s.pixelCode = code;
                s.width = w;
                s.height = h;
                // The planes point straight into the mapped buffer without a copy, so the callback
                // must finish before the buffer goes back to the driver.
                s.planeCount = PlanesIn(code, m_buffers[b.index].data, w, h, bytesPerLine, s.planes);
                // A short buffer holds no whole picture.
                const size_t need = PictureBytes(code, h, bytesPerLine);
                if (s.planeCount && b.bytesused >= need && m_buffers[b.index].length >= need) {
                    // The timestamp in microseconds: 2 s and 500000 us give 2500000 at a timescale
                    // of 1000000.
                    s.ptsValue = static_cast<int64_t>(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec;
                    s.ptsTimescale = 1000000;
                    onSample(s);
                }
            }
            if (m_io->Ioctl(VIDIOC_QBUF, &b) < 0) return;
        }
    }

    // Bytes a whole picture of the code takes at that pitch.
    static size_t PictureBytes(uint32_t code, int h, int bytesPerLine) {
        // The 4:2:0 codes add half a plane of chroma: 480 rows at pitch 640 need 307200 + 153600 =
        // 460800 bytes. Packed codes have the whole pixel in the pitch, so YUYV at pitch 1280
        // needs 614400.
        const size_t plane = static_cast<size_t>(bytesPerLine) * h;
        switch (code) {
        case kPlanarFull:
        case kPlanarVideo:
        case kBiPlanarFull:
        case kBiPlanarVideo:
            return plane + plane / 2;
        default:
            return plane;
        }
    }

    std::unique_ptr<V4l2Io> m_io;
    std::vector<std::pair<uint32_t, uint32_t>> m_fourccs; // V4L2 format, its code
    std::vector<Buffer> m_buffers;
    // These record what Stop has to undo, so each is set only after its request succeeded.
    bool m_requested = false, m_streaming = false;
    int m_stop = -1;
    std::thread m_thread;
};

} // namespace

std::vector<Device> ListV4l2Devices(const std::string& devFolder) {
    std::vector<Device> devices;
    for (const auto& [path, byId] : Nodes(devFolder)) {
        FdIo io(path);
        // A node that cannot be opened, for want of permission for instance, is left out without
        // an error.
        if (!io.ok()) continue;
        // io closes its node at the end of each turn, so listing keeps no camera open.
        if (auto device = DescribeV4l2(io, byId)) devices.push_back(std::move(*device));
    }
    return devices;
}

std::unique_ptr<Session> MakeV4l2Session(std::unique_ptr<V4l2Io> io) {
    return std::make_unique<V4l2Session>(std::move(io));
}

std::unique_ptr<Session> V4l2Provider::Open(const std::string& id, std::string& error) {
    for (const auto& [path, byId] : Nodes(m_devFolder)) {
        auto io = std::make_unique<FdIo>(path);
        if (!io->ok()) continue;
        const auto device = DescribeV4l2(*io, byId);
        // The id decides and not the path, since a camera may come back under another node number.
        // The descriptor that was checked goes on to the session, so no other device can take its
        // place in between.
        if (device && device->id == id) return MakeV4l2Session(std::move(io));
    }
    error = "no camera " + id;
    return nullptr;
}

} // namespace capture

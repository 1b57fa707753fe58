#include "platform/capture/v4l2.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace capture {
namespace {

// An open device node.
class FdIo : public V4l2Io {
public:
    explicit FdIo(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~FdIo() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdIo(const FdIo&) = delete;
    FdIo& operator=(const FdIo&) = delete;
    bool ok() const { return m_fd >= 0; }
    int Ioctl(unsigned long request, void* arg) override {
        int rc;
        do rc = ::ioctl(m_fd, request, arg);
        while (rc < 0 && errno == EINTR);
        return rc;
    }

private:
    int m_fd;
};

std::string Text(const uint8_t* bytes, size_t size) {
    const auto* c = reinterpret_cast<const char*>(bytes);
    return std::string(c, strnlen(c, size));
}

// A V4L2 interval is seconds as numerator / denominator: a duration of value / timescale.
Duration DurationOf(const v4l2_fract& f) {
    return {static_cast<int64_t>(f.numerator), static_cast<int32_t>(f.denominator)};
}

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
            if (iv.discrete.numerator == 0 || iv.discrete.denominator == 0) continue;
            ranges.push_back({DurationOf(iv.discrete), DurationOf(iv.discrete)});
        } else {
            if (iv.stepwise.min.denominator && iv.stepwise.max.denominator && iv.stepwise.min.numerator)
                ranges.push_back({DurationOf(iv.stepwise.min), DurationOf(iv.stepwise.max)});
            break; // stepwise and continuous answer once
        }
    }
    return ranges;
}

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
    if (code == 0) return;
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
    for (const auto& entry : std::filesystem::directory_iterator(devFolder + "/v4l/by-id", ec)) {
        const auto target = std::filesystem::canonical(entry.path(), ec);
        if (!ec) names.emplace(target.filename().string(), entry.path().filename().string());
    }
    return names;
}

} // namespace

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
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
    Device device;
    device.name = Text(cap.card, sizeof(cap.card));
    device.id = byIdName.empty() ? Text(cap.bus_info, sizeof(cap.bus_info)) + " " + device.name : byIdName;
    for (uint32_t i = 0;; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.Ioctl(VIDIOC_ENUM_FMT, &desc) < 0) break;
        uint32_t code = PixelCodeOfV4l2(desc.pixelformat, V4L2_QUANTIZATION_DEFAULT);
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
                AddSize(io, device, desc.pixelformat, code, s.max_width, s.max_height);
                if (s.min_width != s.max_width || s.min_height != s.max_height)
                    AddSize(io, device, desc.pixelformat, code, s.min_width, s.min_height);
                break;
            }
        }
    }
    return device;
}

std::vector<Device> ListV4l2Devices(const std::string& devFolder) {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(devFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0) nodes.push_back(name);
    }
    std::sort(nodes.begin(), nodes.end());
    const auto byId = ByIdNames(devFolder);
    std::vector<Device> devices;
    for (const auto& node : nodes) {
        FdIo io(devFolder + "/" + node);
        if (!io.ok()) continue;
        const auto it = byId.find(node);
        if (auto device = DescribeV4l2(io, it == byId.end() ? std::string() : it->second))
            devices.push_back(std::move(*device));
    }
    return devices;
}

} // namespace capture

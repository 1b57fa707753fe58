// A camera driver's answers as they come from outside: capabilities, card and bus names, formats,
// frame sizes (discrete or stepwise) and frame intervals, each answer taken from the input. The
// device list built from them must hold only usable sizes and durations.
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/capture/v4l2.h"

namespace {

// Plays a camera driver whose replies are read from the input in the order DescribeV4l2 asks for
// them, all requests sharing the one read position m_at. What is listed from those replies is then
// checked for positive sizes and durations and a nonzero pixel code. Once the input is used up
// every request fails, so an enumeration that stops on failure comes to an end.
class InputDevice : public capture::V4l2Io {
public:
    InputDevice(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int Ioctl(unsigned long request, void* arg) override {
        if (m_at >= m_size) return Fail();
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            cap->capabilities = Word();
            cap->device_caps = Word();
            Bytes(cap->card, sizeof(cap->card));
            Bytes(cap->bus_info, sizeof(cap->bus_info));
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            static const uint32_t fourccs[] = {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_NV12,   V4L2_PIX_FMT_YUYV,
                                               V4L2_PIX_FMT_XRGB32, V4L2_PIX_FMT_ARGB32, V4L2_PIX_FMT_ABGR32,
                                               V4L2_PIX_FMT_MJPEG,  V4L2_PIX_FMT_H264};
            // The remainder keeps the index within the eight entries: a pick of 10 gives
            // fourccs[2], YUYV.
            const uint8_t pick = Byte();
            if (pick >= 8 * 4) return Fail(); // about one in eight ends the list
            static_cast<v4l2_fmtdesc*>(arg)->pixelformat = fourccs[pick % 8];
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const uint8_t kind = Byte();
            if (kind % 4 == 0) return Fail();
            // Of the remainders left, 1 and 2 give a discrete size and 3 a stepwise one, so a kind
            // of 6 is discrete and 7 is stepwise.
            s->type = kind % 4 == 3 ? V4L2_FRMSIZE_TYPE_STEPWISE : V4L2_FRMSIZE_TYPE_DISCRETE;
            if (s->type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                s->discrete.width = Word();
                s->discrete.height = Word();
            } else {
                // Nothing orders these limits, so a minimum may exceed its maximum, and the step
                // fields keep what the caller put there.
                s->stepwise.min_width = Word();
                s->stepwise.max_width = Word();
                s->stepwise.min_height = Word();
                s->stepwise.max_height = Word();
            }
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* iv = static_cast<v4l2_frmivalenum*>(arg);
            const uint8_t kind = Byte();
            if (kind % 4 == 0) return Fail();
            iv->type = kind % 4 == 3 ? V4L2_FRMIVAL_TYPE_CONTINUOUS : V4L2_FRMIVAL_TYPE_DISCRETE;
            if (iv->type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                // Braces fix the evaluation order from left to right, so the numerator takes the
                // first four bytes and the denominator the next four; either may be zero.
                iv->discrete = {Word(), Word()};
            } else {
                iv->stepwise.min = {Word(), Word()};
                iv->stepwise.max = {Word(), Word()};
            }
            return 0;
        }
        case VIDIOC_TRY_FMT:
            // Gives 0 to 3, and V4L2 names only 0 to 2, so an unknown quantization is tried too.
            // The rest of the format stays as the caller filled it in.
            static_cast<v4l2_format*>(arg)->fmt.pix.quantization = Byte() % 4;
            return 0;
        default:
            return Fail();
        }
    }
    void* Map(size_t, off_t) override { return nullptr; }
    void Unmap(void*, size_t) override {}
    int Fd() const override { return -1; }

private:
    static int Fail() {
        // V4L2 drivers report the end of an enumeration as -1 with EINVAL, so a failure here also
        // reads as a list's normal end.
        errno = EINVAL;
        return -1;
    }
    // Past the end it gives 0 and leaves m_at alone, so an answer begun on the last bytes is
    // completed with zeros.
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        // Most significant byte first: 00 00 02 80 becomes 640.
        for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
        return w;
    }
    // Fills the whole field and adds no terminator, so a card or bus name may arrive without a
    // NUL.
    void Bytes(uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = Byte();
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputDevice device(data, size);
    const auto listed = capture::DescribeV4l2(device, "");
    if (!listed) return 0;
    for (const auto& f : listed->formats) {
        if (f.width <= 0 || f.height <= 0 || f.pixelCode == 0) std::abort();
        for (const auto& r : f.ranges) {
            // Both ends of a range are checked, since each can come from a different fraction of
            // the input.
            if (r.minDuration.value <= 0 || r.minDuration.timescale <= 0) std::abort();
            if (r.maxDuration.value <= 0 || r.maxDuration.timescale <= 0) std::abort();
        }
    }
    return 0;
}

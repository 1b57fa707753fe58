#pragma once

// The capture API's device lists from Video4Linux2 devices.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/capture/capture.h"

namespace capture {

// The requests the device list asks of a device, so that recorded answers can stand in for one.
class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    // 0, or -1 with errno set, as ioctl(2).
    virtual int Ioctl(unsigned long request, void* arg) = 0;
    // A driver buffer in memory, as mmap(2) of the device; null when it cannot be mapped.
    virtual void* Map(size_t length, off_t offset) = 0;
    virtual void Unmap(void* at, size_t length) = 0;
    // What poll(2) waits on for a filled buffer.
    virtual int Fd() const = 0;
};

// The capture API's code for a V4L2 pixel format and quantization; 0 for formats not listed
// (compressed ones among them).
uint32_t PixelCodeOfV4l2(uint32_t fourcc, uint32_t quantization);

// The device with its formats (ENUM_FMT, FRAMESIZES, FRAMEINTERVALS); nothing when it cannot
// capture video by streaming. byIdName: its name under /dev/v4l/by-id, empty when it has none.
std::optional<Device> DescribeV4l2(V4l2Io& io, const std::string& byIdName);

// Every /dev/video* that can capture and stream, by name.
std::vector<Device> ListV4l2Devices(const std::string& devFolder = "/dev");

// One device streaming into four mapped buffers. A preset is settable when TRY_FMT keeps its size;
// the frame duration goes to S_PARM; sample times are the buffers' timestamps in microseconds.
std::unique_ptr<Session> MakeV4l2Session(std::unique_ptr<V4l2Io> io);

class V4l2Provider : public Provider {
public:
    explicit V4l2Provider(std::string devFolder = "/dev") : m_devFolder(std::move(devFolder)) {}
    std::vector<Device> Devices() override { return ListV4l2Devices(m_devFolder); }
    std::unique_ptr<Session> Open(const std::string& id, std::string& error) override;

private:
    std::string m_devFolder;
};

} // namespace capture

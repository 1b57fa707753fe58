#pragma once

// The tests' cameras, described by the environment variable TABULO_CAMERAS (JSON):
//   {"devices": [{"id": "...", "name": "...", "front": false,
//                 "formats": [{"width": 640, "height": 480, "code": "420v", "ranges": [[15, 30]]}],
//                 "presets": ["640x480"],   settable presets (default: every standard one)
//                 "codes": ["420v"],        pixel codes offered (default: those of the formats)
//                 "fail": "open" | "start", a failure to act out
//                 "file": "frames.raw",     frames back to back in the delivered code (default: a
//                                           moving pattern)
//                 "pts": [0, 3000], "timescale": 90000,
//                                           presentation times; after the list the last step repeats
//                                           (default: one frame duration apart)
//                 "count": 10,              frames per start (default: until stopped)
//                 "interval_ms": 0,         pause between frames (default: the frame duration)
//                 "node": "/tmp/x/video0"}]} a file standing for the device node: the camera is
//                                           listed only while it exists (default: always)
// Frame-rate ranges are in frames per second, [slowest, fastest]. The list is read anew on every
// call, so a test makes cameras arrive and leave by changing the variable, or in a running program
// by creating and removing their nodes.

#include "platform/capture/capture.h"

namespace capture {

class SyntheticProvider : public Provider {
public:
    std::vector<Device> Devices() override;
    std::unique_ptr<Session> Open(const std::string& id, std::string& error) override;
};

// The folder whose video* nodes a device watch follows: that of the first node given, else /dev.
std::string SyntheticNodeFolder();

// Bytes of one frame of the code at that size as the synthetic camera lays it out; 0 for codes it
// cannot make.
size_t SyntheticFrameBytes(uint32_t code, int width, int height);

} // namespace capture

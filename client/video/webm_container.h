#pragma once

// Live WebM of VP8 or VP9: the EBML and segment headers (unknown segment size) before the first
// cluster, then one cluster per frame whose block duration the next frame fills in. Nothing is
// written before the first key frame that tells the picture size. Timestamps count 10
// microseconds; element times are milliseconds.

#include <cstdint>
#include <vector>

#include "client/video/media_container.h"

class WebMContainer : public IMediaContainer {
public:
    WebMContainer(UMediaContainer* user, IInstanceLog* log, bool vp9);
    ~WebMContainer() override;
    WebMContainer(const WebMContainer&) = delete;
    WebMContainer& operator=(const WebMContainer&) = delete;

    void PutSample(const uint8_t* frame, size_t length, uint32_t timestamp) override;
    void Initialize() override;

    uint32_t Width() const { return width; }
    uint32_t Height() const { return height; }

    static constexpr uint32_t EBML_HEADER_SIZE = 36;
    static constexpr uint32_t SEGMENT_HEADER_SIZE = 181;

private:
    // Key frame and, for key frames, the picture size; false for frames to drop.
    bool ReadFrame(const uint8_t* frame, size_t length, bool& key);
    bool ReadVp9(const uint8_t* frame, size_t length, bool& key);
    void AppendHeader(std::vector<uint8_t>& out) const;
    void AppendCluster(std::vector<uint8_t>& out, const uint8_t* frame, size_t length, uint32_t timestamp, bool key);

    UMediaContainer* user;
    IInstanceLog* log;
    uint32_t firstTimestamp = 0, lastTimestamp = 0;
    bool needHeader = true;
    bool haveKeyFrame = false;
    uint32_t lastKeyTimestamp = 0;
    bool vp9;
    uint32_t width = 0, height = 0;
    uint32_t horizontalScale = 0, verticalScale = 0;
    std::vector<uint8_t> pending;
    uint32_t durationOffset = 0;
    uint64_t lastCallMs = 0;
};

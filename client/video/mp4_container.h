#pragma once

// Fragmented MP4 of H.264: one movie fragment of one sample per access unit (Annex B in, 4-byte
// lengths out), the initialisation segment before the first fragment once the first SPS and PPS
// are known. Timestamps count 10 microseconds; movie and media timescale are 100000.

#include <cstdint>
#include <utility>
#include <vector>

#include "client/video/media_container.h"

class MP4Container : public IMediaContainer {
public:
    MP4Container(UMediaContainer* user, IInstanceLog* log);
    ~MP4Container() override;
    MP4Container(const MP4Container&) = delete;
    MP4Container& operator=(const MP4Container&) = delete;

    void PutSample(const uint8_t* frame, size_t length, uint32_t timestamp) override;
    void Initialize() override;

    uint32_t Width() const { return width; }
    uint32_t Height() const { return height; }

private:
    // Reads the bits of one NAL unit after its header byte up to the stop bit. A read past the
    // end or an Exp-Golomb code of 32 or more leading zeros fails the reader for good.
    class BitReader {
    public:
        BitReader(const uint8_t* unit, size_t length);
        uint32_t Bits(unsigned count);
        uint32_t Ue();
        int32_t Se();
        bool Failed() const { return failed; }

    private:
        const uint8_t* data;
        size_t bitCount;
        size_t bitPosition = 0;
        bool failed = false;
    };

    // Finds the units that go into the sample (units, sampleSize with their 4-byte lengths),
    // keeping and reading the parameter sets and slice headers; false when there are none.
    bool ScanUnits(const uint8_t* frame, size_t length);
    // Reads the unit; true when it goes into the sample.
    bool Unit(const uint8_t* unit, size_t length);
    void DecodeSps(const uint8_t* unit, size_t length);
    void DecodeSliceHeader(const uint8_t* unit, size_t length);
    void AppendHeader(std::vector<uint8_t>& out) const;
    void AppendMoof(std::vector<uint8_t>& out, uint32_t sequence, uint32_t decodeTime) const;

    UMediaContainer* user;
    IInstanceLog* log;
    bool needHeader = true;
    uint32_t fragmentSequence = 1;
    uint32_t width = 320, height = 240;
    std::vector<uint8_t> sps, pps;
    uint8_t levelIdc = 12, profileIdc = 66, constraintFlags = 0;
    uint32_t firstTimestamp = 0, lastTimestamp = 0;
    uint32_t sampleSize = 0;
    std::vector<uint8_t> pending;
    uint32_t durationOffset = 0;
    uint32_t sliceType = 2;
    uint64_t lastCallMs = 0;
    std::vector<std::pair<size_t, size_t>> units; // offset and length in the frame
};

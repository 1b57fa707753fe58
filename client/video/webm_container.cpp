#include "client/video/webm_container.h"

#include <cstring>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/random.h"

namespace {

constexpr int64_t MS_1970_TO_2001 = 978307200000;
// The largest size of 4 bytes; sizes of 1 to 3 bytes as the smaller forms allow.
constexpr uint64_t MAX_SIZE = (uint64_t(1) << 28) - 2;

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out(out) {}
    // Big-endian in `bytes` bytes.
    void Int(uint64_t v, unsigned bytes) {
        for (unsigned i = bytes; i-- > 0;) out.push_back(uint8_t(v >> (8 * i)));
    }
    void Id(uint32_t id) { Int(id, id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1); }
    // A size as a variable-size integer of 1 to 4 bytes (the all-ones value of each is reserved).
    void Size(uint64_t v) {
        if (v <= 126)
            Int(0x80 | v, 1);
        else if (v <= 16382)
            Int(0x4000 | v, 2);
        else if (v <= 2097150)
            Int(0x200000 | v, 3);
        else
            Int(0x10000000 | v, 4);
    }
    void Uint(uint32_t id, uint64_t v, unsigned bytes) {
        Id(id);
        Size(bytes);
        Int(v, bytes);
    }
    void Text(uint32_t id, const char* s) {
        Id(id);
        Size(std::strlen(s));
        out.insert(out.end(), s, s + std::strlen(s));
    }
    void Binary(uint32_t id, const uint8_t* b, size_t n) {
        Id(id);
        Size(n);
        out.insert(out.end(), b, b + n);
    }

private:
    std::vector<uint8_t>& out;
};

unsigned SizeBytes(uint64_t v) {
    return v <= 126 ? 1 : v <= 16382 ? 2 : v <= 2097150 ? 3 : 4;
}

// The fewest bytes of an unsigned value, 1 to 4.
unsigned UnsignedBytes(uint32_t v) {
    return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
}

// The fewest bytes of a non-negative value read as signed, 1 to 4.
unsigned SignedBytes(uint32_t v) {
    return v < 0x80 ? 1 : v < 0x8000 ? 2 : v < 0x800000 ? 3 : 4;
}

// Most significant bit first; reads past the end fail.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data(data), bitCount(length * 8) {}
    uint32_t Bits(unsigned count) {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; i++) {
            if (position >= bitCount) {
                failed = true;
                return 0;
            }
            value = value << 1 | (data[position >> 3] >> (7 - (position & 7)) & 1);
            position++;
        }
        return value;
    }
    bool Failed() const { return failed; }

private:
    const uint8_t* data;
    size_t bitCount;
    size_t position = 0;
    bool failed = false;
};

} // namespace

WebMContainer::WebMContainer(UMediaContainer* user, IInstanceLog* log, bool vp9) : user(user), log(log), vp9(vp9) {
    ILOG(log, LOG_VIDEO, "WebMContainer(%p)::WebMContainer vpx=%d", static_cast<void*>(this), vp9 ? 9 : 8);
}

WebMContainer::~WebMContainer() {
    ILOG(log, LOG_VIDEO, "WebMContainer(%p)::~WebMContainer", static_cast<void*>(this));
}

void WebMContainer::Initialize() {
    ILOG(log, LOG_VIDEO, "WebMContainer(%p)::Initialize", static_cast<void*>(this));
    needHeader = true;
    pending.clear();
    durationOffset = 0;
    haveKeyFrame = false;
    lastKeyTimestamp = firstTimestamp = lastTimestamp = 0;
    width = height = 0;
}

void WebMContainer::PutSample(const uint8_t* frame, size_t length, uint32_t timestamp) {
    if (log->LogOn(LOG_VIDEO)) {
        const uint64_t now = uint64_t(get_time_ms());
        const bool keyBit = frame && length && !(frame[0] & 1);
        log->LogWrite("WebMContainer(%p)::PutSample %d,%d timestamp=%d firstTimestamp=%d lastTimestamp=%d off=%d "
                      "offLast=%d offKey=%d time=%llu lTime=%llu off=%llu key=%d rxSample=%p",
                      static_cast<void*>(this), int(length), int(pending.size()), int(timestamp), int(firstTimestamp),
                      int(lastTimestamp), int(timestamp - firstTimestamp), int(timestamp - lastTimestamp),
                      int(timestamp - lastKeyTimestamp), static_cast<unsigned long long>(now),
                      static_cast<unsigned long long>(lastCallMs), static_cast<unsigned long long>(now - lastCallMs),
                      keyBit ? 1 : 0, static_cast<const void*>(frame));
        lastCallMs = now;
    }
    if (!pending.empty()) {
        // one byte of milliseconds: a longer interval is written as the longest it can say
        const uint32_t duration = (timestamp - lastTimestamp) / 100;
        pending[durationOffset] = uint8_t(duration > 255 ? 255 : duration);
        std::vector<uint8_t> piece;
        piece.swap(pending);
        durationOffset = 0;
        user->ContainerSample(piece.data(), piece.size());
    }
    bool key = false;
    // a frame too large for a 4-byte cluster size is not written
    if (!frame || length > MAX_SIZE - 64 || !ReadFrame(frame, length, key)) return;
    if (!width || !height) return;
    std::vector<uint8_t> out;
    out.reserve((needHeader ? EBML_HEADER_SIZE + SEGMENT_HEADER_SIZE : 0) + 40 + length);
    if (needHeader) {
        AppendHeader(out);
        needHeader = false;
        firstTimestamp = timestamp;
    }
    AppendCluster(out, frame, length, timestamp, key);
    pending.swap(out);
    lastTimestamp = timestamp;
}

bool WebMContainer::ReadFrame(const uint8_t* frame, size_t length, bool& key) {
    if (!length) return false;
    if (vp9) return ReadVp9(frame, length, key);
    key = !(frame[0] & 1);
    if (!key) return true;
    // a key frame's header: 3 bytes of frame tag, start code, 14-bit sizes with 2-bit scales
    if (length < 10) return false;
    if (frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A) return true;
    ILOG(log, LOG_VIDEO, "WebMContainer(%p)::PutSample %x %x %x %x", static_cast<void*>(this), frame[6], frame[7],
         frame[8], frame[9]);
    width = (uint32_t(frame[7]) << 8 | frame[6]) & 0x3FFF;
    horizontalScale = frame[7] >> 6;
    height = (uint32_t(frame[9]) << 8 | frame[8]) & 0x3FFF;
    verticalScale = frame[9] >> 6;
    ILOG(log, LOG_VIDEO, "WebMContainer(%p)::KeyFrame %dx%d %dx%d", static_cast<void*>(this), int(width), int(height),
         int(horizontalScale), int(verticalScale));
    return true;
}

// The uncompressed header of a VP9 frame as far as a key frame's size.
bool WebMContainer::ReadVp9(const uint8_t* frame, size_t length, bool& key) {
    BitReader r(frame, length);
    if (r.Bits(2) != 2) return false; // frame_marker
    const uint32_t low = r.Bits(1);
    const uint32_t profile = r.Bits(1) << 1 | low;
    if (profile == 3) r.Bits(1);
    if (r.Bits(1)) { // show_existing_frame: a frame shown again, no picture of its own
        key = false;
        return !r.Failed();
    }
    key = r.Bits(1) == 0; // frame_type
    if (r.Failed()) return false;
    if (!key) return true;
    r.Bits(2); // show_frame, error_resilient_mode
    if (r.Bits(8) != 0x49 || r.Bits(8) != 0x83 || r.Bits(8) != 0x42) return false;
    if (profile >= 2) r.Bits(1); // ten_or_twelve_bit
    const uint32_t colourSpace = r.Bits(3);
    if (colourSpace != 7) {
        r.Bits(1);                                   // color_range
        if (profile == 1 || profile == 3) r.Bits(3); // subsampling_x, subsampling_y, reserved_zero
    } else if (profile == 1 || profile == 3) {
        r.Bits(1); // reserved_zero
    }
    const uint32_t w = r.Bits(16) + 1, h = r.Bits(16) + 1;
    if (r.Failed()) return false;
    width = w;
    height = h;
    ILOG(log, LOG_VIDEO, "WebMContainer(%p)::KeyFrame %dx%d", static_cast<void*>(this), int(width), int(height));
    return true;
}

void WebMContainer::AppendHeader(std::vector<uint8_t>& out) const {
    Writer w(out);
    w.Id(0x1A45DFA3);
    w.Size(31);
    w.Uint(0x4286, 1, 1); // EBMLVersion
    w.Uint(0x42F7, 1, 1); // EBMLReadVersion
    w.Uint(0x42F2, 4, 1); // EBMLMaxIDLength
    w.Uint(0x42F3, 8, 1); // EBMLMaxSizeLength
    w.Text(0x4282, "webm");
    w.Uint(0x4287, 1, 1); // DocTypeVersion
    w.Uint(0x4285, 1, 1); // DocTypeReadVersion

    w.Id(0x18538067); // Segment of unknown size: a live stream
    w.Int(0x01FFFFFFFFFFFFFF, 8);
    w.Id(0x114D9B74); // SeekHead
    w.Size(42);
    const uint32_t seeks[3][2] = {{0x1549A966, 47}, {0x1654AE6B, 105}, {0x1F43B675, 169}};
    for (const auto& s : seeks) {
        w.Id(0x4DBB);
        w.Size(11);
        w.Uint(0x53AB, s[0], 4);
        w.Uint(0x53AC, s[1], 1);
    }

    w.Id(0x1549A966); // Info
    w.Size(53);
    uint8_t uid[16];
    uuid_new(uid);
    w.Binary(0x73A4, uid, sizeof uid);                                        // SegmentUID
    w.Uint(0x2AD7B1, 1000000, 3);                                             // TimecodeScale: milliseconds
    w.Uint(0x4461, uint64_t((get_time_ms() - MS_1970_TO_2001) * 1000000), 8); // DateUTC in ns since 2001
    w.Text(0x4D80, "velmo");
    w.Text(0x5741, "velmo");

    w.Id(0x1654AE6B); // Tracks
    w.Size(59);
    w.Id(0xAE); // TrackEntry
    w.Size(57);
    w.Uint(0xD7, 1, 1); // TrackNumber
    uint8_t trackUid[16];
    uuid_new(trackUid);
    w.Binary(0x73C5, trackUid, 8);
    w.Uint(0x83, 1, 1);              // TrackType video
    w.Uint(0x23E383, 66666667, 4);   // DefaultDuration
    w.Uint(0x23314F, 0x3F800000, 4); // TrackTimecodeScale 1.0 as a float
    w.Text(0x86, vp9 ? "V_VP9" : "V_VP8");
    w.Text(0x258688, vp9 ? "VP9" : "VP8");
    w.Id(0xE0); // Video
    w.Size(8);
    w.Uint(0xB0, width, 2);
    w.Uint(0xBA, height, 2);
}

void WebMContainer::AppendCluster(std::vector<uint8_t>& out, const uint8_t* frame, size_t length, uint32_t timestamp,
                                  bool key) {
    const uint32_t t = (timestamp - firstTimestamp) / 100;
    const uint32_t r = (timestamp - lastKeyTimestamp) / 100;
    const bool reference = !key && haveKeyFrame;
    const uint64_t block = uint64_t(length) + 4;
    const uint64_t group = 3 + (reference ? 2 + SignedBytes(r) : 0) + 3 + 1 + SizeBytes(block) + block;
    const uint64_t cluster = 2 + UnsignedBytes(t) + 1 + SizeBytes(group) + group;
    Writer w(out);
    w.Id(0x1F43B675);
    w.Size(cluster);
    w.Uint(0xE7, t, UnsignedBytes(t)); // Timecode
    w.Id(0xA0);                        // BlockGroup
    w.Size(group);
    w.Uint(0xFA, key ? 0 : 1, 1); // ReferencePriority
    if (reference) w.Uint(0xFB, r, SignedBytes(r));
    w.Uint(0x9B, 0, 1); // BlockDuration, filled in by the next frame
    durationOffset = uint32_t(out.size() - 1);
    w.Id(0xA1); // Block
    w.Size(block);
    w.Int(0x81, 1); // track 1
    w.Int(0, 2);    // relative timecode
    w.Int(0, 1);    // flags
    out.insert(out.end(), frame, frame + length);
    if (key) {
        haveKeyFrame = true;
        lastKeyTimestamp = timestamp;
    }
}

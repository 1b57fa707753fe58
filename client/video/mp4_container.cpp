/*
 * Turns H.264 frames with start codes into a fragmented MP4 stream. PutSample first writes the
 * duration into the held piece and sends it, then scans the new frame and builds the next piece to
 * hold. The scan (ScanUnits, Unit and the decoders) finds the units, keeps the first SPS and PPS
 * and reads the picture size and slice type. AppendHeader, for the first piece of a stream, and
 * AppendMoof build from the state the scan leaves in members, so the scan must come first.
 * Initialize makes the next piece start with a header again.
 */
#include "client/video/mp4_container.h"

#include <cstring>
#include <ctime>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/byte_order.h"

namespace {

// Ticks of 10 microseconds, the unit of PutSample's timestamps, so differences between these go
// into the boxes unconverted.
constexpr uint32_t TIMESCALE = 100000;
constexpr uint32_t MOOF_SIZE = 108;
// 8 for moof's header, 16 for mfhd, 8 for traf's header, 12 for tfhd's and 4 for track_ID make 48.
constexpr uint32_t MOOF_DURATION = 48; // tfhd's default_sample_duration inside moof
constexpr uint32_t SECONDS_1904_TO_1970 = 2082844800u;
constexpr uint32_t FLAGS_SYNC = 0x00410000;
constexpr uint32_t FLAGS_NON_SYNC = 0x01010000; // depends on others, not a sync sample

// Appends big-endian fields and boxes. Sizes are given up front and not filled in later, so a
// field added to a box must also change the size of every box around it.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out(out) {}
    void U8(uint32_t v) { out.push_back(uint8_t(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v);
    }
    void Text(const char* s) { out.insert(out.end(), s, s + std::strlen(s)); }
    void Zeros(size_t n) { out.insert(out.end(), n, 0); }
    void Bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
    void Box(uint32_t size, const char* type) {
        U32(size);
        Text(type);
    }
    // A full box: size, type, version 0 and flags.
    void FullBox(uint32_t size, const char* type, uint32_t flags) {
        Box(size, type);
        U32(flags);
    }
    void Matrix() {
        const uint32_t unity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
        for (uint32_t v : unity) U32(v);
    }

private:
    std::vector<uint8_t>& out;
};

// The next start code 00 00 01 at or after `from`; `length` when there is none.
size_t StartCode(const uint8_t* data, size_t length, size_t from) {
    // Looks for the byte 1 with two zeros before it. In 00 00 00 01 that byte is at index 3 and
    // the result is 1, so a four-byte code leaves its first zero to the caller.
    for (size_t i = from + 2; i < length; i++) {
        const void* one = std::memchr(data + i, 1, length - i);
        if (!one) break;
        i = size_t(static_cast<const uint8_t*>(one) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
    }
    return length;
}

} // namespace

// ---- bit reader ------------------------------------------------------------------------------

MP4Container::BitReader::BitReader(const uint8_t* unit, size_t length) : data(unit + 1), bitCount(0) {
    // the payload after the header byte, up to the last set bit (the stop bit)
    size_t bytes = length > 1 ? length - 1 : 0;
    while (bytes && data[bytes - 1] == 0) bytes--;
    // A single payload byte 0xA8 has three trailing zeros, so 8 - 3 - 1 leaves the four bits 1010.
    // An empty payload keeps bitCount at 0 and the first bit read fails.
    if (bytes) {
        unsigned trailing = 0;
        while (!(data[bytes - 1] >> trailing & 1)) trailing++;
        bitCount = bytes * 8 - trailing - 1;
    }
}

// A read past the end sets failed and gives 0, as does every later read, so a caller may read
// several fields and test Failed once.
uint32_t MP4Container::BitReader::Bits(unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; i++) {
        if (failed || bitPosition >= bitCount) {
            failed = true;
            return 0;
        }
        value = value << 1 | (data[bitPosition >> 3] >> (7 - (bitPosition & 7)) & 1);
        bitPosition++;
    }
    return value;
}

// An Exp-Golomb code is n zeros, a one, then n more bits, and means 2^n - 1 plus those bits: 00101
// has n = 2 and rest 1, hence 4.
uint32_t MP4Container::BitReader::Ue() {
    unsigned zeros = 0;
    while (!failed && Bits(1) == 0) {
        // 32 leading zeros would shift a 32-bit value by its width
        if (++zeros >= 32) failed = true;
    }
    if (failed) return 0;
    uint32_t rest = Bits(zeros);
    return failed ? 0 : uint32_t((uint64_t(1) << zeros) - 1 + rest);
}

int32_t MP4Container::BitReader::Se() {
    uint32_t k = Ue();
    return k & 1 ? int32_t((k >> 1) + 1) : -int32_t(k >> 1);
}

// ---- container -------------------------------------------------------------------------------

MP4Container::MP4Container(UMediaContainer* user, IInstanceLog* log) : user(user), log(log) {
    ILOG(log, LOG_VIDEO, "MP4Container(%p)::MP4Container", static_cast<void*>(this));
}

MP4Container::~MP4Container() {
    ILOG(log, LOG_VIDEO, "MP4Container(%p)::~MP4Container", static_cast<void*>(this));
}

// Clearing the parameter sets makes the next header wait for fresh ones. fragmentSequence is not
// reset, so fragment numbers do not start over.
void MP4Container::Initialize() {
    ILOG(log, LOG_VIDEO, "MP4Container(%p)::Initialize", static_cast<void*>(this));
    needHeader = true;
    pending.clear();
    sps.clear();
    pps.clear();
    firstTimestamp = lastTimestamp = sampleSize = durationOffset = 0;
    sliceType = 2;
}

void MP4Container::PutSample(const uint8_t* frame, size_t length, uint32_t timestamp) {
    if (log->LogOn(LOG_VIDEO)) {
        const uint64_t now = uint64_t(get_time_ms());
        log->LogWrite("MP4Container(%p)::PutSample %d,%d timestamp=%d firstTimestamp=%d lastTimestamp=%d off=%d "
                      "offLast=%d time=%llu lTime=%llu off=%llu",
                      static_cast<void*>(this), int(length), int(pending.size()), int(timestamp), int(firstTimestamp),
                      int(lastTimestamp), int(timestamp - firstTimestamp), int(timestamp - lastTimestamp),
                      static_cast<unsigned long long>(now), static_cast<unsigned long long>(lastCallMs),
                      static_cast<unsigned long long>(now - lastCallMs));
        lastCallMs = now;
    }
    if (!pending.empty()) {
        // The unsigned difference stays right when the timestamp wraps: from 0xFFFFFFF0 to
        // 0x00000CF5 it is 3333.
        media_bytes::write32(pending.data() + durationOffset, timestamp - lastTimestamp);
        std::vector<uint8_t> piece;
        // pending is empty before the user is called, so a call back into PutSample or Initialize
        // can neither send nor clear this piece.
        piece.swap(pending);
        user->ContainerSample(piece.data(), piece.size());
    }
    // A null frame therefore just flushes the held piece. A frame of parameter sets alone also
    // ends here, with the sets kept for the header.
    if (!frame || !ScanUnits(frame, length)) {
        ILOG(log, LOG_VIDEO, "MP4Container(%p)::CreateMdatBox Empty Frame! dlen=%d", static_cast<void*>(this),
             int(length));
        return;
    }
    const uint32_t sequence = fragmentSequence++;
    std::vector<uint8_t> out;
    out.reserve((needHeader ? 600 + sps.size() + pps.size() : 0) + MOOF_SIZE + 8 + sampleSize);
    if (needHeader) {
        // a player cannot start without both parameter sets
        if (sps.empty() || pps.empty()) return;
        AppendHeader(out);
        needHeader = false;
        firstTimestamp = timestamp;
    }
    // Counted from the start of out, header included, because out becomes pending and the next
    // call writes the duration there.
    durationOffset = uint32_t(out.size()) + MOOF_DURATION;
    AppendMoof(out, sequence, timestamp - firstTimestamp);
    Writer w(out);
    w.Box(8 + sampleSize, "mdat");
    for (const auto& [at, n] : units) {
        w.U32(uint32_t(n));
        out.insert(out.end(), frame + at, frame + at + n);
    }
    pending.swap(out);
    lastTimestamp = timestamp;
}

bool MP4Container::ScanUnits(const uint8_t* frame, size_t length) {
    units.clear();
    size_t sample = 0;
    size_t at = StartCode(frame, length, 0);
    while (at < length) {
        const size_t begin = at + 3;
        const size_t next = StartCode(frame, length, begin);
        size_t end = next;
        // the zero before a four-byte start code belongs to the code
        if (next < length && end > begin && frame[end - 1] == 0) end--;
        if (end > begin && Unit(frame + begin, end - begin)) {
            units.emplace_back(begin, end - begin);
            // Four bytes of length are counted with each unit: units of 10 and 20 bytes make a
            // sample of 38 and an mdat box of 46.
            sample += 4 + end - begin;
        }
        at = next;
    }
    sampleSize = uint32_t(sample);
    return sampleSize != 0;
}

// Decides whether a unit goes into the sample; length must be at least 1, which ScanUnits checks.
// SPS (7) and PPS (8) travel in the header's avcC box instead, and access unit delimiters (9) are
// left out.
bool MP4Container::Unit(const uint8_t* unit, size_t length) {
    const unsigned type = unit[0] & 0x1F;
    if (type == 7) {
        if (sps.empty()) sps.assign(unit, unit + length);
        DecodeSps(unit, length);
        return false;
    }
    if (type == 8) {
        if (pps.empty()) pps.assign(unit, unit + length);
        return false;
    }
    if (type == 9) return false;
    if (type == 1 || type == 5) DecodeSliceHeader(unit, length);
    return true;
}

// Profile, constraints and level are stored as soon as they are read, width and height only once
// all fields up to them are good; an early return keeps the former size.
void MP4Container::DecodeSps(const uint8_t* unit, size_t length) {
    BitReader r(unit, length);
    const uint32_t profile = r.Bits(8);
    const uint32_t constraints = r.Bits(8);
    const uint32_t level = r.Bits(8);
    if (r.Failed()) return;
    profileIdc = uint8_t(profile);
    constraintFlags = uint8_t(constraints);
    levelIdc = uint8_t(level);
    ILOG(log, LOG_VIDEO, "MP4Container::DecodeSPS constraintSetFlags=%x", unsigned(constraints >> 4));
    r.Ue(); // seq_parameter_set_id
    // Baseline (66) and Main (77) lack these fields; reading them there would shift everything
    // after.
    if (profile >= 100) {
        const uint32_t chroma = r.Ue();
        if (chroma >= 4) {
            ILOG(log, LOG_VIDEO, "chroma_format_idc %d is illegal", int(chroma));
            return;
        }
        if (chroma == 3) r.Bits(1); // separate_colour_plane_flag
        const uint32_t lumaDepth = r.Ue(), chromaDepth = r.Ue();
        if (lumaDepth > 4 || chromaDepth > 4) {
            ILOG(log, LOG_VIDEO, "illegal bit depth value(%d, %d)", int(lumaDepth + 8), int(chromaDepth + 8));
            return;
        }
        r.Bits(2); // qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag
    }
    const uint32_t log2MaxFrameNum = r.Ue();
    if (log2MaxFrameNum > 12) {
        ILOG(log, LOG_VIDEO, "illegal log2_max_frame_num %d", int(log2MaxFrameNum + 4));
        return;
    }
    const uint32_t pocType = r.Ue();
    if (pocType == 0) {
        r.Ue(); // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        r.Bits(1); // delta_pic_order_always_zero_flag
        r.Se();    // offset_for_non_ref_pic
        r.Se();    // offset_for_top_to_bottom_field
        const uint32_t cycle = r.Ue();
        // cycle comes from the stream and can be huge; the failed read at the end of the bits
        // stops the loop.
        for (uint32_t i = 0; i < cycle && !r.Failed(); i++) r.Se();
    }
    r.Ue();    // max_num_ref_frames
    r.Bits(1); // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthInMbs = r.Ue(), heightInMapUnits = r.Ue();
    // One test covers all the reads above, since a failed read gives 0 and so passes the range
    // checks.
    if (r.Failed()) {
        ILOG(log, LOG_VIDEO, "MP4Container(%p)::DecodeSPS stopped at a bad code", static_cast<void*>(this));
        return;
    }
    // Both are coded less one, in units of 16 pixels: 79 and 44 give 1280 by 720.
    width = (widthInMbs + 1) * 16;
    height = (heightInMapUnits + 1) * 16;
    ILOG(log, LOG_VIDEO, "H264(%d,%d) %dx%d", int(profileIdc), int(levelIdc), int(width), int(height));
}

void MP4Container::DecodeSliceHeader(const uint8_t* unit, size_t length) {
    BitReader r(unit, length);
    const uint32_t firstMb = r.Ue();
    uint32_t type = r.Ue();
    if (r.Failed()) {
        ILOG(log, LOG_VIDEO, "MP4Container(%p)::DecodeSliceHeader stopped at a bad code", static_cast<void*>(this));
        return;
    }
    ILOG(log, LOG_VIDEO, "MP4Container(%p)::DecodeSliceHeader first_mb_in_slice %d sliceType %d",
         static_cast<void*>(this), int(firstMb), int(type));
    if (type >= 10) {
        ILOG(log, LOG_VIDEO, "slice type too large(%d)", int(type));
        type = 0;
    } else if (type >= 5) {
        type -= 5;
    }
    sliceType = type;
}

void MP4Container::AppendHeader(std::vector<uint8_t>& out) const {
    // one clock value for every creation and modification time
    const uint32_t now = uint32_t(std::time(nullptr)) + SECONDS_1904_TO_1970;
    const uint32_t avcC = 19 + uint32_t(sps.size() + pps.size());
    const uint32_t a = 86 + avcC;
    Writer w(out);
    w.Box(24, "ftyp");
    w.Text("iso5");
    w.U32(512);
    w.Text("iso6");
    w.Text("mp41");

    // The sizes nest, each being 8 plus its children: mdia is 8 + 32 + 45 + 156 = 241, trak 8 + 92
    // + 241 = 341 and moov 8 + 108 + 341 + 40 = 497, with the avc1 size a added to each.
    w.Box(497 + a, "moov");
    w.FullBox(108, "mvhd", 0);
    w.U32(now);
    w.U32(now);
    w.U32(TIMESCALE);
    w.U32(0);
    w.U32(0x00010000); // rate 1.0
    w.U16(0x0100);     // volume 1.0
    w.Zeros(10);
    w.Matrix();
    w.Zeros(24);
    w.U32(2); // next_track_ID

    w.Box(341 + a, "trak");
    w.FullBox(92, "tkhd", 3);
    w.U32(now);
    w.U32(now);
    w.U32(1); // track_ID
    w.U32(0);
    w.U32(0); // duration
    w.Zeros(8);
    w.U16(0); // layer
    w.U16(0); // alternate group
    w.U16(0); // volume
    w.U16(0);
    w.Matrix();
    w.U32(width << 16);
    w.U32(height << 16);

    w.Box(241 + a, "mdia");
    w.FullBox(32, "mdhd", 0);
    w.U32(now);
    w.U32(now);
    w.U32(TIMESCALE);
    w.U32(0);
    w.U16(0x55C4); // "und"
    w.U16(0);
    w.FullBox(45, "hdlr", 0);
    w.U32(0);
    w.Text("vide");
    w.Zeros(12);
    w.Text("VideoHandler");
    w.U8(0);

    w.Box(156 + a, "minf");
    w.FullBox(20, "vmhd", 1);
    w.Zeros(8);
    w.Box(36, "dinf");
    w.FullBox(28, "dref", 0);
    w.U32(1);
    w.FullBox(12, "url ", 1);

    w.Box(92 + a, "stbl");
    w.FullBox(16 + a, "stsd", 0);
    w.U32(1);
    w.Box(a, "avc1");
    w.Zeros(6);
    w.U16(1); // data_reference_index
    w.Zeros(16);
    w.U16(width);
    w.U16(height);
    w.U32(0x00480000);
    w.U32(0x00480000);
    w.U32(0);
    w.U16(1); // frame_count
    w.U8(10);
    w.Text("AVC Coding");
    w.Zeros(21);
    w.U16(0x0018);
    w.U16(0xFFFF);
    w.Box(avcC, "avcC");
    w.U8(1);
    w.U8(profileIdc);
    w.U8(constraintFlags);
    w.U8(levelIdc);
    // The low two bits, 3, are the size of a unit's length field less one, matching the four bytes
    // PutSample writes before each unit.
    w.U8(0xFF);
    w.U8(0xE1);
    w.U16(uint32_t(sps.size()));
    w.Bytes(sps);
    w.U8(1);
    w.U16(uint32_t(pps.size()));
    w.Bytes(pps);
    // The sample tables stay empty, since the samples come in the fragments that mvex announces.
    w.FullBox(16, "stts", 0);
    w.U32(0);
    w.FullBox(16, "stsc", 0);
    w.U32(0);
    w.FullBox(16, "stco", 0);
    w.U32(0);
    w.FullBox(20, "stsz", 0);
    w.U32(0);
    w.U32(0);

    w.Box(40, "mvex");
    w.FullBox(32, "trex", 0);
    w.U32(1); // track_ID
    w.U32(1); // default_sample_description_index
    w.Zeros(12);
}

void MP4Container::AppendMoof(std::vector<uint8_t>& out, uint32_t sequence, uint32_t decodeTime) const {
    const uint32_t flags = sliceType == 2 ? FLAGS_SYNC : FLAGS_NON_SYNC;
    Writer w(out);
    w.Box(MOOF_SIZE, "moof");
    w.FullBox(16, "mfhd", 0);
    w.U32(sequence);
    w.Box(84, "traf");
    // 0x020000 makes data_offset count from the moof box, so a header in front of it does not
    // matter; 0x38 announces the duration, size and flags that follow track_ID.
    w.FullBox(28, "tfhd", 0x020038);
    w.U32(1);    // track_ID
    w.U32(3333); // default_sample_duration until the next frame tells
    w.U32(sampleSize);
    w.U32(flags);
    w.FullBox(16, "tfdt", 0);
    w.U32(decodeTime);
    w.FullBox(32, "trun", 0x000605);
    w.U32(1);             // sample_count
    w.U32(MOOF_SIZE + 8); // data_offset: past the mdat header
    w.U32(0x02000000);    // first_sample_flags
    w.U32(sampleSize);
    w.U32(flags);
}

// The stream containers against independent readers: clips made by x264 and libvpx through
// ffmpeg go through our containers piece by piece; ffprobe, ffmpeg and mkvinfo read the joined
// pieces back, and ffmpeg's decode of them must equal its decode of the source.
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/media/byte_order.h"
#include "client/video/media_container.h"
#include "client/video/mp4_container.h"
#include "client/video/webm_container.h"
#include "tests/support/bytes_text.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace video_containers_test {

using Bytes = std::vector<uint8_t>;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

Bytes Read(const std::string& path) {
    const std::string text = kolt_test::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

void Write(const std::string& path, const Bytes& bytes) {
    kolt_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    return fields;
}

// The last field of every framemd5 line: the decoded pictures' hashes in order.
std::vector<std::string> PictureHashes(const std::string& text) {
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(text))
        if (line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

// Keeps every piece the container delivers.
class Pieces : public UMediaContainer {
public:
    void ContainerSample(const void* data, size_t length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        pieces.emplace_back(p, p + length);
    }
    Bytes Joined() const {
        Bytes all;
        for (const Bytes& p : pieces) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    std::vector<Bytes> pieces;
};

// The units of an Annex B frame, without their start codes.
std::vector<Bytes> Units(const Bytes& frame) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= frame.size(); i++)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : frame.size();
        while (end > starts[k] && frame[end - 1] == 0) end--;
        units.emplace_back(frame.begin() + long(starts[k]), frame.begin() + long(end));
    }
    return units;
}

Bytes AnnexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Offset of the first box of the type inside [from, to) at the top level, descending into the
// path's boxes; -1 when absent.
long FindBox(const Bytes& b, const std::vector<std::string>& path, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, b.size());
    for (size_t at = from; at + 8 <= to;) {
        const uint32_t size = media_bytes::read32(&b[at]);
        if (size < 8 || at + size > to) return -1;
        if (std::string(reinterpret_cast<const char*>(&b[at + 4]), 4) == path[0]) {
            if (path.size() == 1) return long(at);
            // stsd carries an entry count before its entries, avc1 78 bytes of fields
            const size_t skip = path[0] == "stsd" ? 16 : path[0] == "avc1" ? 86 : 8;
            return FindBox(b, std::vector<std::string>(path.begin() + 1, path.end()), at + skip, at + size);
        }
        at += size;
    }
    return -1;
}

// Ten frames a second on timestamps of 10 microseconds, a little uneven so the durations tell.
std::vector<uint32_t> Timestamps(size_t count) {
    std::vector<uint32_t> t;
    for (size_t i = 0; i < count; i++) t.push_back(uint32_t(4000000 + i * 10000 + (i % 3) * 700));
    return t;
}

// Keeps the containers' trace lines, printed when a test fails.
class ContainerTrace : public ::testing::Test {
protected:
    void SetUp() override { TraceKeeper::Start(); }
    void TearDown() override {
        if (HasFailure()) TraceKeeper::Print();
        TraceKeeper::Stop();
    }
    TestInstanceLog log{"video", LOG_VIDEO};
    Pieces pieces;
};

class ContainerClip : public ContainerTrace {
protected:
    void SetUp() override {
        ContainerTrace::SetUp();
        if (Shell("ffmpeg -hide_banner -loglevel error -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    }
    std::string Path(const std::string& name) const { return folder.path() + "/" + name; }
    // The command's standard output.
    std::string Output(const std::string& command) {
        const std::string out = Path("out.txt");
        EXPECT_EQ(Shell(command + " >" + out), 0) << command;
        return kolt_test::ReadFile(out);
    }

    // The pieces played in the browser: its findings by name, each line's values.
    std::multimap<std::string, std::string> Play(const std::string& mime) {
        std::string command =
            std::string("/usr/bin/python3 ") + MSE_PLAYER_SCRIPT + " " + Path("profile") + " '" + mime + "'";
        for (size_t i = 0; i < pieces.pieces.size(); i++) {
            const std::string name = Path("piece" + std::to_string(i));
            Write(name, pieces.pieces[i]);
            command += " " + name;
        }
        std::multimap<std::string, std::string> findings;
        for (const std::string& line : Lines(Output(command))) {
            const size_t space = line.find(' ');
            findings.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
        }
        return findings;
    }
    // Played to the end: one buffered range from 0 to the held frame's time, every delivered
    // frame shown, none corrupted, no error.
    void ExpectPlayed(const std::multimap<std::string, std::string>& found, double end, size_t frameCount, int width,
                      int height) {
        ASSERT_EQ(found.count("supported"), 1u);
        ASSERT_EQ(found.find("supported")->second, "1");
        EXPECT_EQ(found.count("error"), 0u) << found.find("error")->second;
        ASSERT_EQ(found.count("range"), 1u);
        double from = -1, to = -1;
        std::sscanf(found.find("range")->second.c_str(), "%lf %lf", &from, &to);
        EXPECT_NEAR(from, 0, 1e-6);
        EXPECT_NEAR(to, end, 1e-6);
        EXPECT_EQ(found.find("ended")->second, "1");
        EXPECT_EQ(found.find("total")->second, std::to_string(frameCount));
        EXPECT_EQ(found.find("corrupted")->second, "0");
        EXPECT_EQ(found.find("width")->second, std::to_string(width));
        EXPECT_EQ(found.find("height")->second, std::to_string(height));
    }

    kolt_test::TempRoot folder;
};

// ---- MP4 ---------------------------------------------------------------------------------------

struct H264Clip {
    const char* name;
    int width, height, frames;
    const char* encode;
    const char* codecs; // the media type's codecs parameter
};

const H264Clip H264_CLIPS[] = {
    {"Baseline640x480", 640, 480, 24, "-profile:v baseline -level 3.0", "avc1.42c01e"},
    {"HighAud1280x720", 1280, 720, 12, "-profile:v high -level 3.1 -x264-params aud=1", "avc1.64001f"},
};

void PrintTo(const H264Clip& clip, std::ostream* os) {
    *os << clip.name;
}

class Mp4Clip : public ContainerClip, public ::testing::WithParamInterface<H264Clip> {
protected:
    void SetUp() override {
        ContainerClip::SetUp();
        if (IsSkipped()) return;
        const H264Clip& c = GetParam();
        clip = Path("clip.h264");
        ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc2=s=" + std::to_string(c.width) + "x" +
                        std::to_string(c.height) + ":r=10 -frames:v " + std::to_string(c.frames) +
                        " -c:v libx264 -preset veryfast -g 5 -bf 0 -pix_fmt yuv420p " + c.encode + " -f h264 " + clip),
                  0);
        ASSERT_EQ(Shell("ffmpeg -loglevel error -i " + clip + " -c copy -f image2 " + Path("src%03d.h264")), 0);
        for (int i = 1; i <= c.frames; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "src%03d.h264", i);
            frames.push_back(Read(Path(name)));
            ASSERT_FALSE(frames.back().empty());
        }
    }
    std::string clip;
    std::vector<Bytes> frames;
};

TEST_P(Mp4Clip, ReadAndDecodedByFfmpeg) {
    const H264Clip& c = GetParam();
    const std::vector<uint32_t> ts = Timestamps(frames.size());
    MP4Container mp4(&pieces, &log);
    for (size_t i = 0; i < frames.size(); i++) mp4.PutSample(frames[i].data(), frames[i].size(), ts[i]);
    // the last fragment waits for a duration that never comes
    ASSERT_EQ(pieces.pieces.size(), frames.size() - 1);
    const std::string ours = Path("ours.mp4");
    Write(ours, pieces.Joined());

    EXPECT_EQ(Lines(Output("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of "
                           "csv=p=0 " +
                           ours)),
              std::vector<std::string>{"h264," + std::to_string(c.width) + "," + std::to_string(c.height)});
    // ffmpeg takes packet durations and key flags from the bitstream's parser, so only the decode
    // times (tfdt) are ours here; the browser test reads the durations and sample flags.
    const std::vector<std::string> packets =
        Lines(Output("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 " + ours));
    ASSERT_EQ(packets.size(), frames.size() - 1);
    for (size_t i = 0; i < packets.size(); i++) EXPECT_EQ(std::stoul(packets[i]), ts[i] - ts[0]) << i;
    const std::vector<std::string> decoded =
        PictureHashes(Output("ffmpeg -loglevel error -i " + ours + " -f framemd5 -"));
    const std::vector<std::string> source = PictureHashes(Output("ffmpeg -loglevel error -i " + clip + " -frames:v " +
                                                                 std::to_string(frames.size() - 1) + " -f framemd5 -"));
    ASSERT_EQ(source.size(), frames.size() - 1);
    EXPECT_EQ(decoded, source);
}

TEST_P(Mp4Clip, PlayedByBrowser) {
    const H264Clip& c = GetParam();
    const std::vector<uint32_t> ts = Timestamps(frames.size());
    MP4Container mp4(&pieces, &log);
    for (size_t i = 0; i < frames.size(); i++) mp4.PutSample(frames[i].data(), frames[i].size(), ts[i]);
    ASSERT_EQ(pieces.pieces.size(), frames.size() - 1);
    ExpectPlayed(Play(std::string("video/mp4; codecs=\"") + c.codecs + "\""), (ts.back() - ts[0]) / 100000.0,
                 frames.size() - 1, c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(X264, Mp4Clip, ::testing::ValuesIn(H264_CLIPS),
                         [](const ::testing::TestParamInfo<H264Clip>& i) { return std::string(i.param.name); });

class Mp4Edges : public Mp4Clip {};

TEST_P(Mp4Edges, Layout) {
    const H264Clip& c = GetParam();
    const std::vector<Bytes> first = Units(frames[0]);
    Bytes sps, pps, idr;
    for (const Bytes& u : first) {
        if ((u[0] & 0x1F) == 7) sps = u;
        if ((u[0] & 0x1F) == 8) pps = u;
        if ((u[0] & 0x1F) == 5) idr = u;
    }
    ASSERT_FALSE(sps.empty() || pps.empty() || idr.empty());
    const Bytes aud = AnnexB({{0x09, 0xF0}});
    MP4Container mp4(&pieces, &log);

    // an IDR before any parameter set gives nothing, nor does the frame after it
    const Bytes bare = AnnexB({idr});
    mp4.PutSample(bare.data(), bare.size(), 1000);
    mp4.PutSample(bare.data(), bare.size(), 2000);
    EXPECT_TRUE(pieces.pieces.empty());

    // SPS, PPS and the slice: on the next frame ftyp, moov, moof and an mdat of only the slice
    const Bytes firstFrame = AnnexB({sps, pps, idr});
    mp4.PutSample(firstFrame.data(), firstFrame.size(), 50000);
    EXPECT_TRUE(pieces.pieces.empty());
    mp4.PutSample(aud.data(), aud.size(), 56789);
    ASSERT_EQ(pieces.pieces.size(), 1u);
    const Bytes& p = pieces.pieces[0];
    EXPECT_EQ(FindBox(p, {"ftyp"}), 0);
    EXPECT_EQ(kolt_test::Hex(Bytes(p.begin(), p.begin() + 24)), "0000001866747970"
                                                                "69736f35"
                                                                "00000200"
                                                                "69736f36"
                                                                "6d703431");
    const long moov = FindBox(p, {"moov"});
    ASSERT_EQ(moov, 24);
    const uint32_t avcc = 19 + uint32_t(sps.size() + pps.size());
    EXPECT_EQ(media_bytes::read32(&p[24]), 497 + 86 + avcc);
    const long moof = FindBox(p, {"moof"});
    ASSERT_EQ(size_t(moof), 24 + 497 + 86 + avcc);
    EXPECT_EQ(media_bytes::read32(&p[size_t(moof) + 48]), 56789u - 50000u); // the duration
    EXPECT_EQ(media_bytes::read32(&p[size_t(moof) + 72]), 0u);              // tfdt
    const long mdat = FindBox(p, {"mdat"});
    ASSERT_EQ(size_t(mdat), size_t(moof) + 108);
    Bytes expected = {0, 0, 0, 0, 'm', 'd', 'a', 't', 0, 0, 0, 0};
    media_bytes::write32(expected.data(), uint32_t(16 + idr.size() - 4));
    media_bytes::write32(expected.data() + 8, uint32_t(idr.size()));
    expected.insert(expected.end(), idr.begin(), idr.end());
    EXPECT_EQ(kolt_test::Hex(Bytes(p.begin() + mdat, p.end())), kolt_test::Hex(expected));
    // one clock value in the creation and modification times of mvhd, tkhd and mdhd
    const long mvhd = FindBox(p, {"moov", "mvhd"}), mdhd = FindBox(p, {"moov", "trak", "mdia", "mdhd"});
    const long tkhdAt = FindBox(p, {"moov", "trak", "tkhd"});
    ASSERT_TRUE(mvhd > 0 && mdhd > 0 && tkhdAt > 0);
    const uint32_t created = media_bytes::read32(&p[size_t(mvhd) + 12]);
    EXPECT_GT(created, 2082844800u); // seconds since 1904, after 1970
    for (long box : {mvhd, tkhdAt, mdhd})
        for (size_t field : {12, 16}) EXPECT_EQ(media_bytes::read32(&p[size_t(box) + field]), created);
    // the picture size in tkhd (16.16) and in avc1
    const long tkhd = FindBox(p, {"moov", "trak", "tkhd"});
    ASSERT_GT(tkhd, 0);
    EXPECT_EQ(media_bytes::read32(&p[size_t(tkhd) + 84]), uint32_t(c.width) << 16);
    EXPECT_EQ(media_bytes::read32(&p[size_t(tkhd) + 88]), uint32_t(c.height) << 16);
    const long avc1 = FindBox(p, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1"});
    ASSERT_GT(avc1, 0);
    EXPECT_EQ(media_bytes::read16(&p[size_t(avc1) + 32]), c.width);
    EXPECT_EQ(media_bytes::read16(&p[size_t(avc1) + 34]), c.height);
    const long avcC = FindBox(p, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"});
    ASSERT_GT(avcC, 0);
    EXPECT_EQ(kolt_test::Hex(Bytes(p.begin() + avcC + 8, p.begin() + avcC + 14)),
              kolt_test::Hex(Bytes{1, sps[1], sps[2], sps[3], 0xFF, 0xE1}));

    // the AUD-only frame released the held fragment and added none of its own
    const Bytes second = frames[1];
    mp4.PutSample(second.data(), second.size(), 60000);
    EXPECT_EQ(pieces.pieces.size(), 1u);
    EXPECT_TRUE(TraceKeeper::Has("CreateMdatBox Empty Frame!"));
    mp4.PutSample(second.data(), second.size(), 70000);
    ASSERT_EQ(pieces.pieces.size(), 2u);
    EXPECT_EQ(FindBox(pieces.pieces[1], {"moof"}), 0);
    EXPECT_EQ(media_bytes::read32(&pieces.pieces[1][20]), 4u); // mfhd counts discarded fragments too
    EXPECT_EQ(media_bytes::read32(&pieces.pieces[1][72]), 10000u);
}

INSTANTIATE_TEST_SUITE_P(X264, Mp4Edges, ::testing::ValuesIn(H264_CLIPS),
                         [](const ::testing::TestParamInfo<H264Clip>& i) { return std::string(i.param.name); });

// Parameter sets and slices whose codes run past the unit or have 32 leading zeros stop the parse:
// the size and slice type stay as they were.
using Mp4Parse = ContainerTrace;

TEST_F(Mp4Parse, BadCodesStopTheParse) {
    struct Case {
        const char* name;
        const char* units; // hex, start code included
        uint32_t width, height;
    };
    // sps id 0, log2_max_frame_num 4, POC type 2, one reference, no gaps, then the size in
    // macroblocks less one
    const Case cases[] = {
        {"39 x 29", "000001 6742c01e da0280f640", 640, 480},
        {"79 x 44", "000001 6742c01f da014016e4", 1280, 720},
        {"32 leading zeros", "000001 6742c01e 00000000800000005a0280f640", 320, 240},
        {"past the unit", "000001 6742c01e da02", 320, 240},
        {"chroma_format_idc 4", "000001 6764001f 96", 320, 240},
        {"bit depth 13", "000001 6764001f a360", 320, 240},
        {"log2_max_frame_num 17", "000001 6742c01e 8e80", 320, 240},
    };
    for (const Case& k : cases) {
        MP4Container mp4(&pieces, &log);
        // a slice of 32 leading zeros after the parameter set must not upset it either
        std::string hex = std::string(k.units) + " 000001 65 00000000800000005a0280f640";
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        const Bytes frame = kolt_test::Unhex(hex);
        mp4.PutSample(frame.data(), frame.size(), 1000);
        EXPECT_EQ(mp4.Width(), k.width) << k.name;
        EXPECT_EQ(mp4.Height(), k.height) << k.name;
    }
}

// ---- WebM --------------------------------------------------------------------------------------

struct VpxClip {
    const char* name;
    const char* encode;
    const char* codec;
    bool vp9;
};

const VpxClip VPX_CLIPS[] = {
    {"VP8", "-c:v libvpx -deadline realtime -cpu-used 8 -g 5 -b:v 1M", "vp8", false},
    {"VP9", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 5 -lag-in-frames 0 -auto-alt-ref 0 -b:v 1M", "vp9",
     true},
};

void PrintTo(const VpxClip& clip, std::ostream* os) {
    *os << clip.name;
}

class WebmClip : public ContainerClip, public ::testing::WithParamInterface<VpxClip> {
protected:
    static constexpr int FRAMES = 20;
    void SetUp() override {
        ContainerClip::SetUp();
        if (IsSkipped()) return;
        clip = Path("clip.ivf");
        ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc2=s=640x480:r=10 -frames:v " +
                        std::to_string(FRAMES) + " " + GetParam().encode + " -f ivf " + clip),
                  0);
        // IVF: a header of its own length, then per frame a 4-byte length, 8 bytes of time, the frame
        const Bytes ivf = Read(clip);
        ASSERT_GT(ivf.size(), 32u);
        for (size_t at = ivf[6] | ivf[7] << 8; at + 12 <= ivf.size();) {
            const size_t length = ivf[at] | ivf[at + 1] << 8 | ivf[at + 2] << 16 | size_t(ivf[at + 3]) << 24;
            ASSERT_LE(at + 12 + length, ivf.size());
            frames.emplace_back(ivf.begin() + long(at + 12), ivf.begin() + long(at + 12 + length));
            at += 12 + length;
        }
        ASSERT_EQ(frames.size(), size_t(FRAMES));
    }
    std::string clip;
    std::vector<Bytes> frames;
};

TEST_P(WebmClip, ReadAndDecodedByFfmpegAndMkvinfo) {
    std::vector<uint32_t> ts = Timestamps(frames.size());
    // a pause of 300 ms: longer than the one-byte duration can say
    for (size_t i = 8; i < ts.size(); i++) ts[i] += 20000;
    WebMContainer webm(&pieces, &log, GetParam().vp9);
    for (size_t i = 0; i < frames.size(); i++) webm.PutSample(frames[i].data(), frames[i].size(), ts[i]);
    ASSERT_EQ(pieces.pieces.size(), frames.size() - 1);
    EXPECT_EQ(webm.Width(), 640u);
    EXPECT_EQ(webm.Height(), 480u);
    const std::string ours = Path("ours.webm");
    Write(ours, pieces.Joined());

    EXPECT_EQ(Lines(Output("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of "
                           "csv=p=0 " +
                           ours)),
              std::vector<std::string>{std::string(GetParam().codec) + ",640,480"});
    const std::vector<std::string> packets =
        Lines(Output("ffprobe -v error -select_streams v -show_entries packet=pts,duration,flags -of csv=p=0 " + ours));
    const std::vector<std::string> sourcePackets =
        Lines(Output("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + clip));
    ASSERT_EQ(packets.size(), frames.size() - 1);
    ASSERT_EQ(sourcePackets.size(), frames.size());
    for (size_t i = 0; i < packets.size(); i++) {
        const std::vector<std::string> f = Fields(packets[i]);
        ASSERT_EQ(f.size(), 3u) << packets[i];
        EXPECT_EQ(std::stoul(f[0]), (ts[i] - ts[0]) / 100) << i;
        EXPECT_EQ(std::stoul(f[1]), std::min<uint32_t>((ts[i + 1] - ts[i]) / 100, 255)) << i;
        EXPECT_EQ(f[2][0], sourcePackets[i][0]) << i << " key flag";
    }
    EXPECT_EQ(std::stoul(Fields(packets[7])[1]), 255u);

    const std::string info = Output("mkvinfo " + ours);
    for (const char* line : {"+ EBML version: 1", "+ Document type: webm", "+ Timestamp scale: 1000000",
                             "+ Pixel width: 640", "+ Pixel height: 480", "+ Multiplexing application: velmo"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
    EXPECT_NE(info.find(std::string("+ Codec ID: V_") + (GetParam().vp9 ? "VP9" : "VP8")), std::string::npos);

    const std::vector<std::string> decoded =
        PictureHashes(Output("ffmpeg -loglevel error -i " + ours + " -f framemd5 -"));
    const std::vector<std::string> source = PictureHashes(Output("ffmpeg -loglevel error -i " + clip + " -frames:v " +
                                                                 std::to_string(frames.size() - 1) + " -f framemd5 -"));
    ASSERT_EQ(source.size(), frames.size() - 1);
    EXPECT_EQ(decoded, source);
}

TEST_P(WebmClip, PlayedByBrowser) {
    const std::vector<uint32_t> ts = Timestamps(frames.size());
    WebMContainer webm(&pieces, &log, GetParam().vp9);
    for (size_t i = 0; i < frames.size(); i++) webm.PutSample(frames[i].data(), frames[i].size(), ts[i]);
    ASSERT_EQ(pieces.pieces.size(), frames.size() - 1);
    ExpectPlayed(Play(std::string("video/webm; codecs=\"") + GetParam().codec + "\""),
                 (ts.back() - ts[0]) / 100 / 1000.0, frames.size() - 1, 640, 480);
}

INSTANTIATE_TEST_SUITE_P(Libvpx, WebmClip, ::testing::ValuesIn(VPX_CLIPS),
                         [](const ::testing::TestParamInfo<VpxClip>& i) { return std::string(i.param.name); });

// A VP8 frame of the length: a key frame's header tells 640x480; other frames have bit 0 set.
Bytes Vp8Frame(size_t length, bool key) {
    Bytes f(length, 0x55);
    if (key) {
        const Bytes header = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0xE0, 0x01};
        std::copy(header.begin(), header.begin() + long(std::min(length, header.size())), f.begin());
    } else if (length) {
        f[0] = 0x01;
    }
    return f;
}

// Length of the variable-size integer that starts with the byte.
size_t VintLength(uint8_t first) {
    size_t n = 1;
    while (n < 8 && !(first & (0x80 >> (n - 1)))) n++;
    return n;
}

// The bytes of a cluster's BlockGroup from ReferencePriority to the Block's size and track.
std::string BlockHead(const Bytes& cluster) {
    size_t at = 4 + VintLength(cluster[4]); // Cluster id and size
    at += 2 + (cluster[at + 1] & 0x7F);     // Timecode
    if (cluster[at] != 0xA0) return "not a BlockGroup";
    at += 1 + VintLength(cluster[at + 1]);
    size_t end = at;
    while (end < cluster.size() && cluster[end] != 0xA1) end++;
    end += 1 + VintLength(cluster[end + 1]) + 1;
    return kolt_test::Hex(Bytes(cluster.begin() + long(at), cluster.begin() + long(end)));
}

using WebmLayout = ContainerTrace;

TEST_F(WebmLayout, EdgeCases) {
    WebMContainer webm(&pieces, &log, false);
    const Bytes key = Vp8Frame(122, true), inter = Vp8Frame(123, false), empty, shortKey = Vp8Frame(9, true);

    // nothing before a key frame tells the size
    webm.PutSample(inter.data(), inter.size(), 100);
    webm.PutSample(key.data(), key.size(), 10000);
    EXPECT_TRUE(pieces.pieces.empty());
    webm.PutSample(inter.data(), inter.size(), 16600);
    ASSERT_EQ(pieces.pieces.size(), 1u);
    const Bytes& first = pieces.pieces[0];
    // cluster id and 2-byte size, timecode, group id and 2-byte size, priority, duration, block
    ASSERT_EQ(first.size(), 36u + 181 + (4 + 2) + 3 + (1 + 2) + 3 + 3 + (1 + 1) + 4 + 122);
    EXPECT_EQ(kolt_test::Hex(Bytes(first.begin(), first.begin() + 5)), "1a45dfa39f");
    EXPECT_EQ(kolt_test::Hex(Bytes(first.begin() + 36, first.begin() + 48)), "1853806701ffffffffffffff");
    EXPECT_EQ(kolt_test::Hex(Bytes(first.begin() + 36 + 181 - 8, first.begin() + 36 + 181)), "b0820280ba8201e0");
    EXPECT_EQ(kolt_test::Hex(Bytes(first.begin() + 36 + 12 + 169, first.begin() + 36 + 12 + 173)), "1f43b675");
    // a key frame: priority 0, no reference, 66 ms, a Block of 126 in one byte
    EXPECT_EQ(BlockHead(Bytes(first.begin() + 36 + 181, first.end())), "fa8100"
                                                                       "9b8142"
                                                                       "a1fe"
                                                                       "81");

    // 123 bytes take a two-byte size; the reference is the key frame 66 ms before (in its sign)
    webm.PutSample(inter.data(), inter.size(), 46600);
    ASSERT_EQ(pieces.pieces.size(), 2u);
    EXPECT_EQ(BlockHead(pieces.pieces[1]), "fa8101"
                                           "fb8142"
                                           "9b81ff"
                                           "a1407f"
                                           "81");
    EXPECT_EQ(kolt_test::Hex(Bytes(pieces.pieces[1].begin(), pieces.pieces[1].begin() + 9)), "1f43b675"
                                                                                             "4091"
                                                                                             "e78142");

    // an empty frame and a key frame too short for its header release the held cluster and are dropped
    webm.PutSample(empty.data(), empty.size(), 50000);
    ASSERT_EQ(pieces.pieces.size(), 3u);
    webm.PutSample(shortKey.data(), shortKey.size(), 60000);
    webm.PutSample(inter.data(), inter.size(), 70000);
    EXPECT_EQ(pieces.pieces.size(), 3u);
    webm.PutSample(key.data(), key.size(), 80000);
    ASSERT_EQ(pieces.pieces.size(), 4u);
    EXPECT_EQ(BlockHead(pieces.pieces[3]), "fa8101"
                                           "fb820258"
                                           "9b8164"
                                           "a1407f"
                                           "81");

    // a new stream starts with the header again and forgets the size
    webm.Initialize();
    webm.PutSample(inter.data(), inter.size(), 90000);
    webm.PutSample(key.data(), key.size(), 100000);
    webm.PutSample(key.data(), key.size(), 110000);
    ASSERT_EQ(pieces.pieces.size(), 5u);
    EXPECT_EQ(pieces.pieces[4][0], 0x1A);
}

using ContainerFactory = ContainerTrace;

// The viewer session's type names make the matching container; other types none.
TEST_F(ContainerFactory, TypeNames) {
    const Bytes vp8 = Vp8Frame(200, true);
    // a VP9 key frame of profile 0: marker, sync code, colour space 0, 64 x 48
    const Bytes vp9 = kolt_test::Unhex("82498342"
                                       "0003f002f0"
                                       "00000000");
    const struct {
        const char* type;
        const Bytes* frame;
        const char* found; // hex somewhere in the first piece
    } cases[] = {
        {"WebMVP8Container", &vp8, "8685565f565038"}, // CodecID "V_VP8"
        {"WebMVP9Container", &vp9,
         "8685565f565039"
         "25868883565039"
         "e088b0820040ba820030"}, // "V_VP9", 64 x 48
    };
    for (const auto& c : cases) {
        Pieces out;
        std::unique_ptr<IMediaContainer> container = IMediaContainer::Create(c.type, &out, &log);
        ASSERT_TRUE(container) << c.type;
        container->PutSample(c.frame->data(), c.frame->size(), 1000);
        container->PutSample(c.frame->data(), c.frame->size(), 2000);
        ASSERT_EQ(out.pieces.size(), 1u) << c.type;
        EXPECT_NE(kolt_test::Hex(out.pieces[0]).find(c.found), std::string::npos) << c.type;
    }
    EXPECT_TRUE(dynamic_cast<MP4Container*>(IMediaContainer::Create("MP4Container", &pieces, &log).get()));
    EXPECT_FALSE(IMediaContainer::Create("AppSharingContainer", &pieces, &log));
    EXPECT_FALSE(IMediaContainer::Create(nullptr, &pieces, &log));
}

} // namespace video_containers_test

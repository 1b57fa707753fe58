// Our payload formats against an independent implementation: ffmpeg's RTP muxer packetises clips
// that our endpoint and decoders reassemble, and ffmpeg's RTP demuxer reads what our endpoint
// sends. Either way every frame must arrive as the source had it (start codes normalised).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/media/media.h"
#include "client/video/video_decoder.h"
#include "client/video/video_endpoint.h"
#include "tests/support/files.h"
#include "tests/support/netns.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"
#include "tests/support/wait_limit.h"

namespace video_rtp_ffmpeg_test {

constexpr const char* ADDRESS = "198.51.100.2";
constexpr int FRAMES = 12;

using Bytes = std::vector<uint8_t>;

// An Annex B frame with every unit behind a four-byte start code; other frames as they are.
Bytes Normalised(const Bytes& frame, bool h264) {
    // VP8 frames carry no start codes, so a byte pattern that looks like one is ordinary data and
    // must not be touched.
    if (!h264) return frame;
    std::vector<size_t> starts;
    // Writing the bound as i + 3 <= size keeps frames shorter than three bytes out of the loop,
    // where size - 3 would wrap around. Only the three-byte code is searched for, as a four-byte
    // code ends in one.
    for (size_t i = 0; i + 3 <= frame.size(); i++)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    Bytes out;
    for (size_t k = 0; k < starts.size(); k++) {
        // A unit ends where the next start code begins, and the loop below then strips trailing
        // zeros, including the extra zero of a four-byte code. In 00 00 00 01 67 00 00 00 01 68
        // the starts are 4 and 9, so the first end is 6, and the zero at index 5 lowers it to 5,
        // which leaves just 67.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : frame.size();
        while (end > starts[k] && frame[end - 1] == 0) end--;
        const Bytes code = {0, 0, 0, 1};
        out.insert(out.end(), code.begin(), code.end());
        out.insert(out.end(), frame.begin() + long(starts[k]), frame.begin() + long(end));
    }
    // Bytes ahead of the first start code are dropped, and a frame without a start code comes out
    // empty.
    return out;
}

Bytes Read(const std::string& path) {
    const std::string text = kolt_test::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

int Shell(const std::string& command) {
    // Blocks until the command ends. The result is a wait status, not a plain exit code, so
    // callers compare it with 0 only.
    return std::system(command.c_str());
}

std::string Name(const std::string& folder, const char* stem, int i, bool h264) {
    char name[64];
    // Has to match the %03d patterns given to ffmpeg, whose image2 numbering starts at 1: stem
    // "src" and i = 1 give /src001.h264.
    std::snprintf(name, sizeof name, "/%s%03d.%s", stem, i, h264 ? "h264" : "vp8");
    return folder + name;
}

class UdpSocket {
public:
    explicit UdpSocket(int port) : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // Asks for 8 MiB because ffmpeg sends the whole clip before Drain runs, so every datagram
        // has to wait in this buffer.
        int size = 8 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a = Address(port);
        // Port 0 means a socket that only sends. It is left unbound, the kernel picks its port at
        // the first send, and it still counts as bound.
        bound = port == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~UdpSocket() { ::close(fd); }
    static sockaddr_in Address(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, ADDRESS, &a.sin_addr);
        return a;
    }
    // Every datagram waiting now.
    std::vector<Bytes> Drain() {
        std::vector<Bytes> out;
        // Larger than the 1228 byte packets requested from ffmpeg, so no datagram of theirs is cut
        // short.
        uint8_t buf[2048];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            // With MSG_DONTWAIT an empty queue is reported as an error, which is the normal way
            // out. An empty datagram returns 0 and is kept as an empty entry.
            if (n < 0) return out;
            out.emplace_back(buf, buf + n);
        }
    }
    void SendTo(const Bytes& packet, int port) {
        const sockaddr_in a = Address(port);
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    int fd;
    bool bound;
};

// Wraps what the endpoint sends into RTP and sends it to ffmpeg; hands received payloads to the
// decoder.
class Channel : public UMediaEndpoint {
public:
    void RtpRecvResult(const uint8_t* p, size_t n, uint32_t ts, int16_t gap, bool marker) override {
        if (decoder) decoder->Recv(p, n, ts, gap, marker);
    }
    void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t, bool marker) override {
        // Incremented before use, so the first packet carries 4001 and GetRtpSequence returns the
        // number of the last packet sent. It wraps at 16 bits as RTP expects.
        seq++;
        // A fixed twelve-byte RTP header: version 2 without padding, extension or CSRC entries,
        // then payload type 96 with the marker as the top bit (0xE0 when set), and sequence number
        // and timestamp in network order. The type must agree with the SDP that ffmpeg reads.
        Bytes packet = {0x80,
                        uint8_t(96 | (marker ? 0x80 : 0)),
                        uint8_t(seq >> 8),
                        uint8_t(seq),
                        uint8_t(timestamp >> 24),
                        uint8_t(timestamp >> 16),
                        uint8_t(timestamp >> 8),
                        uint8_t(timestamp),
                        0x12,
                        0x34,
                        0x56,
                        0x78};
        packet.insert(packet.end(), payload, payload + length);
        if (out) out->SendTo(packet, port);
        packets++;
    }
    void RtcpSend(const uint8_t*, size_t) override {}
    void SctpRecvResult(const uint8_t*, size_t) override {}
    void SctpMessageAcked(uint32_t) override {}
    void SctpSend(const uint8_t*, size_t, uint32_t) override {}
    uint16_t GetRtpSequence() const override { return seq; }
    void SendFullIntraRequest(bool) override { firs++; }
    void EventReceived(int, std::unique_ptr<MediaEventRecord>) override {}

    IMediaDecoder* decoder = nullptr;
    UdpSocket* out = nullptr;
    int port = 0;
    uint16_t seq = 4000;
    int packets = 0, firs = 0;
};

// The frames that reached the shell's coder, and the decoder's user.
class Frames : public IMediaTranscoder, public UMediaDecoder {
public:
    void Transcode(const uint8_t* frame, uint32_t length, uint32_t, uint32_t, int16_t, int, int, int,
                   uint32_t) override {
        // Copies the bytes, so the frames can still be compared once all packets have been fed in.
        frames.emplace_back(frame, frame + length);
    }
    void Close() override {}
    void DecodeResult(IMediaDecoder*, const uint8_t*, uint32_t, uint32_t, uint32_t, const VideoFormat*) override {}
    void MediaDecoderCloseResult(IMediaDecoder*) override {}
    std::vector<Bytes> frames;
};

// The decoder's transcoder: every frame to the list.
class Forward : public IMediaTranscoder {
public:
    // The decoder's factory has to hand over ownership of a transcoder, while the Frames object
    // lives on the test's stack. This thin object is what gets owned; the list it points to must
    // outlive it.
    explicit Forward(Frames* to) : to(to) {}
    void Transcode(const uint8_t* f, uint32_t n, uint32_t ts, uint32_t d, int16_t q, int w, int h, int s,
                   uint32_t flags) override {
        to->Transcode(f, n, ts, d, q, w, h, s, flags);
    }
    void Close() override {}

private:
    Frames* to;
};

struct Codec {
    const char* name;
    uint32_t coder;
    const char* encode; // ffmpeg's arguments for the clip
    const char* rtpmap;
};

// Printed by its name: printed whole, its pointers would make ctest's name of the case differ between builds.
void PrintTo(const Codec& c, std::ostream* os) {
    *os << c.name;
}

// The group length of 5 decides the number of key frames the reassembly test expects, so the two
// change together. H.264 is made without B-frames, which keeps coded order and display order the
// same.
const Codec CODECS[] = {
    {"H264", MEDIA_CODER_H264, "-c:v libx264 -g 5 -bf 0 -pix_fmt yuv420p -f h264", "H264/90000"},
    {"VP8", MEDIA_CODER_VP8, "-c:v libvpx -deadline realtime -cpu-used 8 -g 5 -b:v 1M -f ivf", "VP8/90000"},
};

class VideoRtpFfmpegTest : public ::testing::TestWithParam<Codec> {
protected:
    void SetUp() override {
        TraceKeeper::Start();
        // A skip here leaves out the test body but TearDown still runs, so the trace is started
        // before it and stays paired with its stop.
        if (Shell("ffmpeg -hide_banner -loglevel error -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
        h264 = GetParam().coder == MEDIA_CODER_H264;
        clip = folder.path() + (h264 ? "/clip.h264" : "/clip.ivf");
        ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc2=s=640x360:r=15 -frames:v " +
                        std::to_string(FRAMES) + " " + GetParam().encode + " " + clip),
                  0);
        // The source's frames, one file each.
        ASSERT_EQ(Shell("ffmpeg -loglevel error -i " + clip + " -c copy -f image2 " + folder.path() + "/src%03d." +
                        (h264 ? "h264" : "vp8")),
                  0);
        for (int i = 1; i <= FRAMES; i++) source.push_back(Normalised(Read(Name(folder.path(), "src", i, h264)), h264));
        ASSERT_EQ(source.size(), size_t(FRAMES));
        ASSERT_FALSE(source.back().empty());
        mux.reset(IIoMux::Create(0));
    }
    void TearDown() override { TraceKeeper::Stop(); }

    kolt_test::TempRoot folder;
    bool h264 = false;
    std::string clip;
    std::vector<Bytes> source;
    std::unique_ptr<IIoMux> mux;
    TestInstanceLog log{"video", LOG_VIDEO};
};

TEST_P(VideoRtpFfmpegTest, FfmpegPacketsReassembled) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.AddLinkUp("v0") && ns.Ip(std::string("addr add ") + ADDRESS + "/24 dev v0"));
    // Both ports must be bound before ffmpeg starts, since datagrams to an unbound port are lost.
    // ffmpeg sends RTCP to the port above the RTP one, so 5005 is held as well although nothing
    // reads it.
    UdpSocket rtp(5004), rtcp(5005);
    ASSERT_TRUE(rtp.bound && rtcp.bound);
    ASSERT_EQ(Shell("ffmpeg -loglevel error -i " + clip + " -c copy -f rtp 'rtp://" + ADDRESS + ":5004?pkt_size=1228'"),
              0);
    const std::vector<Bytes> packets = rtp.Drain();
    // More packets than frames means that some frame was spread over several packets, so
    // reassembly is really exercised.
    ASSERT_GT(packets.size(), size_t(FRAMES));

    Frames coder;
    Channel channel;
    auto decoder = IMediaDecoder::Create(&coder, &log, int(GetParam().coder), [&](UMediaTranscoder*, int, int) {
        return std::make_unique<Forward>(&coder);
    });
    channel.decoder = decoder.get();
    // Declared last and so destroyed first: it holds a pointer to the channel, which in turn
    // points to the decoder.
    VideoEndpoint endpoint(mux.get(), GetParam().coder, &channel, &log);
    uint16_t last = 0;
    bool first = true;
    for (const Bytes& p : packets) {
        ASSERT_GE(p.size(), 12u);
        ASSERT_EQ(p[0] & 0xC0, 0x80);
        // Each CSRC entry adds four bytes to the fixed twelve, so a first byte of 0x82 would put
        // the payload at 20.
        const size_t header = 12 + 4 * (p[0] & 0x0F);
        ASSERT_EQ(p[0] & 0x30, 0) << "no padding or extension from the muxer";
        const uint16_t seq = uint16_t((p[2] << 8) | p[3]);
        const uint32_t ts = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        // The number of packets missing before this one. The 16-bit difference survives the wrap:
        // 65535 followed by 0 gives 1 - 1 = 0, while 10 followed by 12 gives 1. The first packet
        // has no predecessor and counts as gapless.
        const int16_t gap = first ? 0 : int16_t(uint16_t(seq - last) - 1);
        first = false;
        last = seq;
        endpoint.Recv(p.data() + header, p.size() - header, ts, gap, p[1] & 0x80);
    }
    // The first payload of a later frame ends the last one.
    const Bytes next = h264 ? Bytes{0x41, 0x01} : Bytes{0x90, 0x80, 0x7f, 0x01};
    // This payload only pushes out the frame before it and is not itself expected in the list. It
    // is no key frame either (NAL type 1 for H.264, bit 0 of the last byte set for VP8), so the
    // key frame count below stays at three.
    endpoint.Recv(next.data(), next.size(), 0x7fffffff, 0, true);

    ASSERT_EQ(coder.frames.size(), source.size());
    for (size_t i = 0; i < source.size(); i++) EXPECT_EQ(Normalised(coder.frames[i], h264), source[i]) << i;
    // Key frames every five frames: 1, 6 and 11, each complete.
    EXPECT_EQ(endpoint.KeyFramesReceived(), 3u);
    // Nothing was lost on the way, so no key frame may have been requested.
    EXPECT_EQ(channel.firs, 0);
}

// Waits until a UDP socket is bound to the port in this namespace.
bool AwaitBound(int port) {
    char hex[8];
    // The kernel's table lists ports as four upper-case hex digits: 5006 is looked up as ":138E".
    std::snprintf(hex, sizeof hex, ":%04X", port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kolt_test::kWaitLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (kolt_test::ReadFile("/proc/net/udp").find(hex) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_P(VideoRtpFfmpegTest, OurPacketsReadByFfmpeg) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.AddLinkUp("v0") && ns.Ip(std::string("addr add ") + ADDRESS + "/24 dev v0"));
    const std::string sdp = folder.path() + "/our.sdp";
    // Port 5006 and payload type 96 have to match what the channel sends. Packetization mode 1 is
    // what permits H.264 units to be split over several packets.
    kolt_test::WriteFile(sdp, std::string("v=0\r\no=- 0 0 IN IP4 ") + ADDRESS + "\r\ns=-\r\nc=IN IP4 " + ADDRESS +
                                  "\r\nt=0 0\r\nm=video 5006 RTP/AVP 96\r\na=rtpmap:96 " + GetParam().rtpmap + "\r\n" +
                                  (h264 ? "a=fmtp:96 packetization-mode=1\r\n" : ""));
    // ffmpeg's parser closes a frame when the next begins: all but the last come out.
    const int expected = FRAMES - 1;
    // The small probe limits keep ffmpeg from collecting input before it starts writing. The frame
    // limit makes it exit by itself, which the Wait below relies on.
    PeerProcess ffmpeg({"/usr/bin/ffmpeg", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp", "-probesize",
                        "32", "-analyzeduration", "0", "-i", sdp, "-c", "copy", "-frames:v", std::to_string(expected),
                        "-f", "image2", folder.path() + (h264 ? "/out%03d.h264" : "/out%03d.vp8")});
    ASSERT_TRUE(ffmpeg.Started());
    // UDP does not repeat what arrives too early, so nothing may be sent before ffmpeg has its
    // socket open.
    ASSERT_TRUE(AwaitBound(5006));
    UdpSocket out(0);
    Channel channel;
    channel.out = &out;
    channel.port = 5006;
    VideoEndpoint endpoint(mux.get(), GetParam().coder, &channel, &log);
    // 15 frames a second on the 90 kHz RTP clock are 6000 ticks a frame, so the last of the twelve
    // is sent at 66000.
    for (int i = 0; i < FRAMES; i++)
        endpoint.Send(source[size_t(i)].data(), source[size_t(i)].size(), uint32_t(6000 * i), 0, 1, false);
    EXPECT_GT(channel.packets, FRAMES);
    // A closing frame lets the last one out of ffmpeg's parser.
    endpoint.Send(source[0].data(), source[0].size(), uint32_t(6000 * FRAMES), 0, 1, false);
    ASSERT_EQ(ffmpeg.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0);
    // ffmpeg counts files from 1 and the source list from 0, so out001 is checked against
    // source[0]. The files are read only after ffmpeg has exited, when they are completely
    // written.
    for (int i = 1; i <= expected; i++)
        EXPECT_EQ(Normalised(Read(Name(folder.path(), "out", i, h264)), h264), source[size_t(i - 1)]) << i;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoRtpFfmpegTest, ::testing::ValuesIn(CODECS),
                         [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); });

} // namespace video_rtp_ffmpeg_test

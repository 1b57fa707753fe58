// The far end's coders for the call tests: reference coders that are none of the client's own
// (spandsp's G.711 and G.722, bcg729's G.729 encoder, libopus's encoder; ffmpeg's own G.729 and Opus
// decoders). Frames are 20 ms each, stored as a 2-byte big-endian length and the payload.
//
//   ref_coder encode <coder> <in.s16> <out.frames>   in: 16-bit mono at the coder's rate
//   ref_coder decode <coder> <in.frames> <out.s16>   out: 16-bit mono at the coder's rate
//
// Coders and their rates: G711A, G711U and G729 8000 Hz, G722 16000 Hz, OPUS 48000 Hz.

extern "C" {
#include <bcg729/encoder.h>
#include <libavcodec/avcodec.h>
}
#include <opus/opus.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/spandsp_ref.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers see no
// separate error.
std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Samples are little-endian whatever the host's byte order: bytes 34 12 become 0x1234, and FF FF
// becomes 65535, which the cast turns into -1. An odd last byte is dropped by the division.
std::vector<int16_t> ReadPcm(const char* path) {
    std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}

bool WritePcm(const char* path, const std::vector<int16_t>& pcm) {
    std::ofstream f(path, std::ios::binary);
    for (int16_t x : pcm) {
        const char b[2] = {char(x & 0xFF), char((x >> 8) & 0xFF)};
        f.write(b, 2);
    }
    return bool(f);
}

// Takes a length, then that many bytes, until the data runs out: 00 03 and three bytes move `at`
// from 0 to 2 to 5. One stray byte at the end is ignored.
Frames ReadFrames(const char* path) {
    std::vector<uint8_t> bytes = ReadFile(path);
    Frames frames;
    for (size_t at = 0; at + 2 <= bytes.size();) {
        size_t n = size_t(bytes[at]) << 8 | bytes[at + 1];
        at += 2;
        // A length that reaches past the end means a cut-off last frame; the whole frames before
        // it are still returned.
        if (at + n > bytes.size()) break;
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + n));
        at += n;
    }
    return frames;
}

bool WriteFrames(const char* path, const Frames& frames) {
    std::ofstream f(path, std::ios::binary);
    for (const auto& frame : frames) {
        // High byte first, as ReadFrames expects: 160 bytes are written as 00 A0, 300 as 01 2C.
        const char n[2] = {char(frame.size() >> 8), char(frame.size() & 0xFF)};
        f.write(n, 2);
        f.write(reinterpret_cast<const char*>(frame.data()), long(frame.size()));
    }
    return bool(f);
}

// Any other name gets 8000 as well; it is Encode and Decode that refuse a coder they don't know.
int Rate(const std::string& coder) {
    return coder == "G722" ? 16000 : coder == "OPUS" ? 48000 : 8000;
}

// Coder state is made once, before the loop, because G.722, G.729 and Opus carry history from
// frame to frame. Only the chosen coder's pointer is set, and that pointer picks the branch for
// each frame.
bool Encode(const std::string& coder, const std::vector<int16_t>& pcm, Frames& frames) {
    // A fiftieth of a second of samples: 160 at 8000 Hz, 320 at 16000 Hz, 960 at 48000 Hz.
    const size_t step = size_t(Rate(coder) / 50);
    std::unique_ptr<spandsp_ref::G722Encoder> g722;
    if (coder == "G722") g722 = std::make_unique<spandsp_ref::G722Encoder>();
    bcg729EncoderChannelContextStruct* g729 = coder == "G729" ? initBcg729EncoderChannel(0) : nullptr;
    int error = OPUS_OK;
    OpusEncoder* opus = coder == "OPUS" ? opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error) : nullptr;
    if (opus) opus_encoder_ctl(opus, OPUS_SET_BITRATE(64000));
    // Only whole frames are coded: 400 samples at 8000 Hz give two frames, and the last 80 samples
    // are left out.
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
        const int16_t* in = pcm.data() + at;
        std::vector<uint8_t> frame;
        if (coder == "G711A" || coder == "G711U") {
            for (size_t i = 0; i < step; ++i)
                frame.push_back(coder == "G711A" ? spandsp_ref::linear_to_alaw(in[i])
                                                 : spandsp_ref::linear_to_ulaw(in[i]));
        } else if (g722) {
            // G.722 at 64 kbit/s packs two samples into a byte, so 320 samples become 160 bytes.
            frame.resize(step / 2);
            g722->Encode(in, int(step), frame.data());
        } else if (g729) {
            // G.729 works on 10 ms, so a 20 ms frame is two blocks of 80 samples, each at most 10
            // bytes, stored back to back. Decode splits them again.
            for (size_t half = 0; half < 2; ++half) {
                uint8_t bits[10];
                uint8_t length = 0;
                bcg729Encoder(g729, in + 80 * half, bits, &length);
                frame.insert(frame.end(), bits, bits + length);
            }
        } else if (opus) {
            uint8_t packet[1500];
            // The result is the packet's length in bytes, or a negative error code.
            int n = opus_encode(opus, in, int(step), packet, sizeof packet);
            if (n < 0) return false;
            frame.assign(packet, packet + n);
        } else {
            return false;
        }
        frames.push_back(std::move(frame));
    }
    if (g729) closeBcg729EncoderChannel(g729);
    if (opus) opus_encoder_destroy(opus);
    return true;
}

// ffmpeg's own decoder (not a wrapper of the library the client uses) over the frames, in pieces of
// `piece` bytes (0: a frame whole).
bool FfmpegDecode(const char* name, int rate, size_t piece, const Frames& frames, std::vector<int16_t>& pcm) {
    const AVCodec* codec = avcodec_find_decoder_by_name(name);
    if (!codec) return false;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = rate;
    context->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    bool ok = avcodec_open2(context, codec, nullptr) == 0;
    // Takes all the samples the decoder has ready. Float samples are scaled by 32768 and clamped,
    // since 1.0 would give 32768, one more than int16_t holds. Reading data[0] alone is enough
    // because the sound is mono.
    auto drain = [&] {
        while (avcodec_receive_frame(context, decoded) == 0) {
            for (int i = 0; i < decoded->nb_samples; ++i) {
                double x;
                if (decoded->format == AV_SAMPLE_FMT_FLTP || decoded->format == AV_SAMPLE_FMT_FLT)
                    x = reinterpret_cast<const float*>(decoded->data[0])[i] * 32768.0;
                else
                    x = reinterpret_cast<const int16_t*>(decoded->data[0])[i];
                pcm.push_back(int16_t(x > 32767 ? 32767 : x < -32768 ? -32768 : x));
            }
        }
    };
    for (const auto& frame : frames) {
        size_t size = piece ? piece : frame.size();
        // A remainder shorter than `size` is skipped, and after the first failure no further
        // packet is sent.
        for (size_t at = 0; ok && at + size <= frame.size(); at += size) {
            // The bytes are copied into a packet of FFmpeg's own because its decoders may read
            // past the data, and av_new_packet adds the padding for that.
            av_new_packet(packet, int(size));
            std::memcpy(packet->data, frame.data() + at, size);
            ok = avcodec_send_packet(context, packet) == 0;
            av_packet_unref(packet);
            // Emptying the decoder after each packet keeps it ready to accept the next one.
            drain();
        }
    }
    // A null packet marks the end of the stream, so the decoder hands out samples it still holds
    // back.
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return ok;
}

bool Decode(const std::string& coder, const Frames& frames, std::vector<int16_t>& pcm) {
    if (coder == "G711A" || coder == "G711U") {
        for (const auto& frame : frames)
            for (uint8_t code : frame)
                pcm.push_back(coder == "G711A" ? spandsp_ref::alaw_to_linear(code) : spandsp_ref::ulaw_to_linear(code));
        return true;
    }
    if (coder == "G722") {
        // One decoder serves all frames, as its adaptive state must follow the encoder's across
        // frame borders.
        spandsp_ref::G722Decoder decoder(64000);
        for (const auto& frame : frames) {
            // Two samples come out of each byte, so 160 bytes give 320.
            std::vector<int16_t> out(frame.size() * 2);
            decoder.Decode(frame.data(), int(frame.size()), out.data());
            pcm.insert(pcm.end(), out.begin(), out.end());
        }
        return true;
    }
    // Pieces of 10 bytes undo the pairing done in Encode: a 20-byte frame goes in as two packets.
    if (coder == "G729") return FfmpegDecode("g729", 8000, 10, frames, pcm);
    // An Opus packet's size is known only from its stored length, so each frame is passed whole.
    if (coder == "OPUS") return FfmpegDecode("opus", 48000, 0, frames, pcm);
    return false;
}

} // namespace

// Exit status is 2 for a wrong argument count, 1 for any other failure and 0 for success.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ref_coder encode|decode <coder> <in> <out>\n");
        return 2;
    }
    const std::string verb = argv[1], coder = argv[2];
    if (verb == "encode") {
        Frames frames;
        // The output file is opened only once encoding has succeeded, so a refused coder leaves an
        // existing file as it was.
        if (!Encode(coder, ReadPcm(argv[3]), frames) || !WriteFrames(argv[4], frames)) return 1;
        return 0;
    }
    std::vector<int16_t> pcm;
    // An unknown verb ends here before the input is read.
    if (verb != "decode" || !Decode(coder, ReadFrames(argv[3]), pcm) || !WritePcm(argv[4], pcm)) return 1;
    return 0;
}

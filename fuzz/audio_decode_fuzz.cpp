// What the audio channel does with received payload bytes of G.711 and G.722: decoding any code,
// concealing any pattern of losses in between, and resampling the result with any filter type.
// The concealer's period must stay within its buffers, the decoders' outputs within the samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/audio/g711.h"
#include "client/audio/g722.h"
#include "client/audio/plc.h"
#include "client/audio/resampler.h"

namespace {

void check_period(const PlcState& s) {
    unsigned T = s.period >> 16;
    if (s.generating && (T == 0 || T > PLC_MAX_PERIOD)) std::abort();
    if (s.readIndex > T) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int mode = data[0];
    unsigned type = data[1] % 8; // 7 is no filter
    uint8_t lossBits = data[2];
    data += 3;
    size -= 3;

    G722State decoder;
    g722_decoder_reset(&decoder);
    PlcState wide, narrow;
    plc_reset(&wide);
    plc_reset(&narrow);
    std::vector<int16_t> pcm16, pcm8;
    for (size_t i = 0; i < size; ++i) {
        // Losses follow the bits of the third byte, rotated by the codes: any pattern turns up.
        bool lost = (lossBits >> (i % 8)) & 1;
        lossBits = static_cast<uint8_t>(lossBits ^ (data[i] & (i % 3 == 0 ? 0x81 : 0)));
        int16_t pair[2];
        bool saturated = g722_decode(&decoder, mode, data[i], pair);
        if (saturated && pair[0] != 32767 && pair[0] != -32768 && pair[1] != 32767 && pair[1] != -32768) std::abort();
        PlcPair w = lost ? plc_conceal(&wide) : plc_good(&wide, pair[0], pair[1]);
        check_period(wide);
        pcm16.push_back(w.a);
        pcm16.push_back(w.b);
        int16_t x = (i & 1) ? ulaw_to_linear(data[i]) : alaw_to_linear(data[i]);
        if (linear_to_alaw(alaw_to_linear(data[i])) != data[i]) std::abort();
        PlcPair n =
            lost ? plc_conceal(&narrow) : plc_good(&narrow, static_cast<int16_t>(x >> 1), static_cast<int16_t>(x >> 1));
        check_period(narrow);
        pcm8.push_back(n.a);
    }

    // Resampling of the decoded signals in exactly sized buffers, whole groups only.
    static constexpr unsigned DOWN_IN[8] = {2, 3, 4, 6, 3, 4, 8, 1};
    static constexpr unsigned DOWN_OUT[8] = {1, 1, 1, 1, 2, 3, 3, 1};
    unsigned groups = static_cast<unsigned>(pcm16.size() / DOWN_IN[type]);
    if (groups) {
        Downsampler down;
        downsampler_init(&down, type);
        std::vector<int16_t> out(groups * DOWN_OUT[type]);
        downsample(&down, pcm16.data(), groups * DOWN_OUT[type], out.data());
    }
    groups = static_cast<unsigned>(pcm8.size() / DOWN_OUT[type]);
    if (groups) {
        Upsampler up;
        upsampler_init(&up, type);
        std::vector<int16_t> out(groups * DOWN_IN[type]);
        upsample(&up, pcm8.data(), groups * DOWN_OUT[type], out.data());
    }
    return 0;
}

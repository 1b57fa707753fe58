/*
 * Resamples mono float audio with the speex resampler, pulling input on demand.
 * CreateSincConverter checks the rates and builds the resampler state, which the converter then
 * owns and destroys. Input that the resampler has not used yet stays for the next Fill, so a
 * converter belongs to one continuous stream and its calls must not overlap.
 */
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio/audio_system.h"

namespace platform_audio {
namespace {

// Pulls input through the caller's function into a buffer of its own, so the resampler may keep a
// remainder across calls without holding on to the caller's memory.
class SincConverter : public IAudioConverter {
public:
    SincConverter(SpeexResamplerState* state, uint32_t inRate, uint32_t outRate)
        : state(state), inRate(inRate), outRate(outRate), pending(kPendingCapacity) {}
    ~SincConverter() override { speex_resampler_destroy(state); }

    Status Fill(float* out, unsigned frames, unsigned& produced, ConverterInput input, void* context) override {
        produced = 0;
        while (produced < frames) {
            if (pendingCount == 0) {
                // Input for the output still missing, rounded up, plus one spare sample: from
                // 48000 to 44100 Hz, 441 frames give 480 + 1 = 481. The product is taken in 64
                // bits because frames times rate can pass 32.
                uint64_t want = (uint64_t(frames - produced) * inRate + outRate - 1) / outRate + 1;
                unsigned ask = unsigned(std::min<uint64_t>(want, kPendingCapacity));
                const float* samples = nullptr;
                unsigned got = std::min(input(context, ask, &samples), ask);
                if (got == 0 || !samples) break;
                std::memcpy(pending.data(), samples, got * sizeof(float));
                pendingCount = got;
            }
            spx_uint32_t inLen = pendingCount;
            spx_uint32_t outLen = frames - produced;
            speex_resampler_process_float(state, 0, pending.data(), &inLen, out + produced, &outLen);
            // Without progress on either side the loop would never end, so Fill returns short,
            // still with kOk.
            if (inLen == 0 && outLen == 0) break;
            std::memmove(pending.data(), pending.data() + inLen, (pendingCount - inLen) * sizeof(float));
            pendingCount -= inLen;
            produced += outLen;
        }
        return kOk;
    }

private:
    static constexpr unsigned kPendingCapacity = 8192;
    SpeexResamplerState* state;
    uint32_t inRate, outRate;
    std::vector<float> pending;
    unsigned pendingCount = 0;
};

} // namespace

Status CreateSincConverter(double inRate, double outRate, std::unique_ptr<IAudioConverter>& converter) {
    converter.reset();
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(inRate >= 1000 && inRate <= 384000 && outRate >= 1000 && outRate <= 384000)) return kErrFormat;
    uint32_t in = uint32_t(std::lround(inRate));
    uint32_t out = uint32_t(std::lround(outRate));
    int err = 0;
    SpeexResamplerState* state = speex_resampler_init(1, in, out, SPEEX_RESAMPLER_QUALITY_VOIP, &err);
    if (!state) return kErrFormat;
    // Skips the zeros the filter would put out first, so the output does not begin with its delay.
    speex_resampler_skip_zeros(state);
    converter = std::make_unique<SincConverter>(state, in, out);
    return kOk;
}

} // namespace platform_audio

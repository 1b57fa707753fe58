// Our G.711 tables and G.722 coder against spandsp's, bit for bit.

#include <gtest/gtest.h>

#include "client/audio/g711.h"
#include "client/audio/g722.h"
#include "tests/support/audio_signals.h"
#include "tests/support/spandsp_ref.h"

namespace {

using audio_test::Samples;
using audio_test::SignalFolder;

// Differences are counted over all 65536 inputs and checked once at the end, so a wrong table
// gives one failure with a count instead of thousands of messages.
TEST(G711Test, EveryInputEncodesLikeSpandsp) {
    int alawDiffer = 0, ulawDiffer = 0;
    // The counter is an int because an int16_t can never exceed 32767 and the loop would not end.
    for (int x = -32768; x <= 32767; ++x) {
        int16_t s = static_cast<int16_t>(x);
        alawDiffer += linear_to_alaw(s) != spandsp_ref::linear_to_alaw(s);
        ulawDiffer += linear_to_ulaw(s) != spandsp_ref::linear_to_ulaw(s);
    }
    EXPECT_EQ(alawDiffer, 0);
    EXPECT_EQ(ulawDiffer, 0);
}

TEST(G711Test, EveryCodeDecodesLikeSpandspAndEncodesBack) {
    for (int c = 0; c < 256; ++c) {
        uint8_t code = static_cast<uint8_t>(c);
        EXPECT_EQ(alaw_to_linear(code), spandsp_ref::alaw_to_linear(code)) << c;
        EXPECT_EQ(ulaw_to_linear(code), spandsp_ref::ulaw_to_linear(code)) << c;
        // This can hold for all 256 codes only if no two A-law codes decode to the same value.
        EXPECT_EQ(linear_to_alaw(alaw_to_linear(code)), code) << c;
        // u-law has two codes for zero (0x7F and 0xFF); both decode to 0, which encodes as 0xFF.
        if (code != 0x7F) {
            EXPECT_EQ(linear_to_ulaw(ulaw_to_linear(code)), code) << c;
        }
    }
}

// Encodes samples with ours and spandsp's, and decodes our codes in the given mode with ours and
// with a spandsp decoder of the matching rate (its codes are unpacked 8, 7 or 6 bits).
struct G722Run {
    // Code i belongs to samples 2i and 2i + 1, so these and saturated have one entry per pair,
    // decoded and reference two.
    std::vector<uint8_t> ours, theirs;
    Samples decoded, reference;
    std::vector<bool> saturated;

    // An odd last sample is dropped: 4001 samples give 2000 codes.
    G722Run(const Samples& in, int mode) {
        size_t pairs = in.size() / 2;
        // Both states carry adaptation from one pair to the next, so they are reset once and the
        // pairs go through in order.
        G722State encoder, decoder;
        g722_encoder_reset(&encoder);
        g722_decoder_reset(&decoder);
        ours.resize(pairs);
        theirs.resize(pairs);
        decoded.resize(2 * pairs);
        saturated.resize(pairs);
        for (size_t i = 0; i < pairs; ++i) ours[i] = g722_encode(&encoder, &in[2 * i]);
        spandsp_ref::G722Encoder(/*64 kbit/s*/).Encode(in.data(), static_cast<int>(2 * pairs), theirs.data());
        for (size_t i = 0; i < pairs; ++i) saturated[i] = g722_decode(&decoder, mode, ours[i], &decoded[2 * i]);

        int rate = mode == 2 ? 56000 : (mode >= 3 ? 48000 : 64000);
        std::vector<uint8_t> unpacked(pairs);
        for (size_t i = 0; i < pairs; ++i) {
            uint8_t c = ours[i];
            // Drops the lowest of the six low bits and closes the gap below the top two: 0xB7 (10
            // 110111) becomes 0x5B (10 11011). The 48 kbit/s line drops two bits and gives 0x2D
            // (10 1101).
            if (rate == 56000) c = static_cast<uint8_t>(((c & 0x3F) >> 1) | ((c >> 6) << 5));
            if (rate == 48000) c = static_cast<uint8_t>(((c & 0x3F) >> 2) | ((c >> 6) << 4));
            unpacked[i] = c;
        }
        reference.resize(2 * pairs);
        // The reference decodes our codes, not spandsp's, so an encoder difference does not show
        // up as a decoder one.
        spandsp_ref::G722Decoder(rate).Decode(unpacked.data(), static_cast<int>(pairs), reference.data());
    }

    // Samples that differ where our decoder did not saturate.
    int Mismatches() const {
        int n = 0;
        for (size_t i = 0; i < saturated.size(); ++i)
            if (!saturated[i]) n += (decoded[2 * i] != reference[2 * i]) + (decoded[2 * i + 1] != reference[2 * i + 1]);
        return n;
    }
};

class G722Test : public ::testing::TestWithParam<const char*> {
protected:
    // A name not listed here falls through to white noise, which is how "noise" gets its signal.
    Samples Signal(const std::string& name) {
        if (name == "speech") return folder.Speech(16000, -1);
        if (name == "sweep") return folder.Synth(16000, 3, "sine 50-7950", 0.5);
        if (name == "loud_sweep") return folder.Synth(16000, 3, "sine 7950-50", 0.98);
        return folder.Synth(16000, 2, "whitenoise", 0.4);
    }
    SignalFolder folder;
};

TEST_P(G722Test, CodesAndDecodedSamplesEqualSpandspInEveryMode) {
    Samples in = Signal(GetParam());
    // An empty signal would pass the comparisons below without testing anything.
    ASSERT_GT(in.size(), 16000u);
    // 0 and 7 have no branch of their own in the rate choice: 0 is held against the 64 kbit/s
    // reference, 7 against the 48 kbit/s one.
    for (int mode : {1, 0, 2, 3, 7}) {
        G722Run run(in, mode);
        EXPECT_EQ(run.ours, run.theirs) << mode;
        EXPECT_EQ(run.Mismatches(), 0) << mode;
        // The round trip is still the signal: not a coder that merely agrees with itself.
        if (mode == 1 || mode == 3) {
            auto q = folder.Compare(in, run.decoded, 100);
            EXPECT_GT(q["snr"], mode == 3 ? 8.0 : 10.0) << mode;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, G722Test, ::testing::Values("speech", "sweep", "loud_sweep", "noise"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(G722EdgeTest, ModesZeroAndAboveThreeDecodeLikeOneAndThree) {
    Samples in(4000);
    // Values run from -10000 to 9999, starting -10000, -2081, 5838. The subtraction wraps in
    // size_t, and the cast to 16 bits brings the negative value back.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919 % 20000) - 10000);
    std::vector<uint8_t> codes(in.size() / 2);
    G722State e;
    g722_encoder_reset(&e);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = g722_encode(&e, &in[2 * i]);
    // A fresh decoder for each call, so two outputs can differ only through the mode.
    auto decode = [&](int mode) {
        G722State d;
        g722_decoder_reset(&d);
        Samples out(in.size());
        for (size_t i = 0; i < codes.size(); ++i) g722_decode(&d, mode, codes[i], &out[2 * i]);
        return out;
    };
    EXPECT_EQ(decode(0), decode(1));
    EXPECT_EQ(decode(4), decode(3));
    EXPECT_EQ(decode(255), decode(3));
    // Without these two a decoder that ignored its mode would pass the equalities above.
    EXPECT_NE(decode(1), decode(3));
    EXPECT_NE(decode(1), decode(2));
}

TEST(G722EdgeTest, SaturationIsReportedOnlyForClippedCodes) {
    // Random full-scale extremes drive the output past the sample range.
    SignalFolder folder;
    Samples in(16000);
    uint32_t seed = 1;
    for (int16_t& s : in) {
        seed = seed * 1103515245u + 12345u;
        // Bit 16 is taken because the low bits of such a generator repeat quickly; bit 0 just
        // alternates. The first seed, 1103527590, gives 0 there and so -32768.
        s = (seed >> 16) & 1 ? 32767 : -32768;
    }
    G722Run run(in, 1);
    size_t flagged = 0;
    for (size_t i = 0; i < run.saturated.size(); ++i) {
        bool atLimit = run.decoded[2 * i] == 32767 || run.decoded[2 * i] == -32768 || run.decoded[2 * i + 1] == 32767 ||
                       run.decoded[2 * i + 1] == -32768;
        // Checked in one direction: a flagged pair must have a sample at a limit, but a sample at
        // a limit needs no flag.
        if (run.saturated[i]) {
            ++flagged;
            EXPECT_TRUE(atLimit) << i;
        }
    }
    // With nothing flagged, the check in the loop would never have run.
    EXPECT_GT(flagged, 0u);
    // Quiet input never saturates.
    G722Run quiet(folder.Synth(16000, 1, "sine 1000", 0.25), 1);
    for (bool s : quiet.saturated) ASSERT_FALSE(s);
}

} // namespace

#pragma once

// Finds a known signal inside recorded audio by normalised cross-correlation, so a test waits for the
// content it sent instead of for a length of time.

#include <cmath>
#include <cstddef>
#include <vector>

namespace kolt_test {

// The first offset of `recorded` from `from` on where the first `probe` samples of `signal` correlate
// with the recording above `threshold` (1.0 = equal up to scale); -1 when there is none yet.
inline long FindSignal(const std::vector<float>& recorded, const std::vector<float>& signal, size_t from = 0,
                       size_t probe = 400, double threshold = 0.98) {
    if (probe > signal.size()) probe = signal.size();
    double signalEnergy = 0;
    for (size_t i = 0; i < probe; ++i) signalEnergy += double(signal[i]) * signal[i];
    if (probe == 0 || signalEnergy <= 0) return -1;
    for (size_t offset = from; offset + probe <= recorded.size(); ++offset) {
        double dot = 0, energy = 0;
        for (size_t i = 0; i < probe; ++i) {
            dot += double(recorded[offset + i]) * signal[i];
            energy += double(recorded[offset + i]) * recorded[offset + i];
        }
        if (energy > 0 && dot / std::sqrt(energy * signalEnergy) > threshold) return long(offset);
    }
    return -1;
}

// The largest difference between the signal and the recording at offset (the recording holds it whole).
inline double LargestDifference(const std::vector<float>& recorded, size_t offset, const std::vector<float>& signal) {
    double worst = 0;
    for (size_t i = 0; i < signal.size(); ++i)
        worst = std::fmax(worst, std::fabs(double(recorded[offset + i]) - signal[i]));
    return worst;
}

// What a recording from `offset` on holds of a signal played in a loop from its start: an output that
// underruns plays silence in place of the samples that came late and keeps time, so each sample is
// the signal's at its place (within `tolerance`) or silence. `matched` counts the first, `wrong` is the
// first recorded index that is neither (-1: none).
struct InPlace {
    size_t matched = 0;
    long wrong = -1;
};
inline InPlace SignalInPlace(const std::vector<float>& recorded, size_t offset, const std::vector<float>& signal,
                             double tolerance = 1.01 / 32768) {
    InPlace out;
    for (size_t i = offset; i < recorded.size(); ++i) {
        float expected = signal[(i - offset) % signal.size()];
        if (std::fabs(double(recorded[i]) - expected) <= tolerance)
            ++out.matched;
        else if (recorded[i] != 0 && out.wrong < 0)
            out.wrong = long(i);
    }
    return out;
}

// What a recording from `offset` on holds of a signal played in a loop by an output whose queue a
// late writer may cut or replay: pieces of the signal, each sample for sample from wherever it
// resumes (found by its next `probe` samples), and silence. `matched` counts the samples in pieces,
// `wrong` is the first recorded index that starts no piece (-1: none; the last `probe` samples are
// left for a later call).
inline InPlace SignalInPieces(const std::vector<float>& recorded, size_t offset, const std::vector<float>& signal,
                              size_t probe = 4, double tolerance = 1.01 / 32768) {
    InPlace out;
    auto equal = [&](size_t i, size_t at) {
        return std::fabs(double(recorded[i]) - signal[at % signal.size()]) <= tolerance;
    };
    size_t at = 0; // the signal's position of recorded[i]
    for (size_t i = offset; i < recorded.size(); ++i) {
        if (equal(i, at)) {
            ++out.matched;
            at = (at + 1) % signal.size();
            continue;
        }
        if (recorded[i] == 0) continue;
        if (i + probe > recorded.size()) break;
        bool found = false;
        for (size_t start = 0; start < signal.size() && !found; ++start) {
            size_t k = 0;
            while (k < probe && equal(i + k, start + k)) ++k;
            if (k == probe) {
                found = true;
                at = start;
            }
        }
        if (!found) {
            out.wrong = long(i);
            break;
        }
        --i; // counted on the next pass
    }
    return out;
}

// Pseudo-random noise of the given peak in steps of 1/32768, the same for every run.
inline std::vector<float> TestNoise(size_t count, float peak, unsigned seed = 12345) {
    std::vector<float> out(count);
    unsigned state = seed;
    for (float& s : out) {
        state = state * 1103515245u + 12345u;
        int v = int((state >> 8) % 65536) - 32768;
        s = std::round(v * peak) / 32768.0f;
    }
    return out;
}

} // namespace kolt_test

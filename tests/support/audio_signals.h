#pragma once

// Test audio for the DSP tests: signals made by sox and espeak-ng at test time, raw files and the
// measures of quality.py (Debian's python3 with numpy).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace audio_test {

using Samples = std::vector<int16_t>;

// A folder of its own for one test's files.
class SignalFolder {
public:
    std::string Path(const std::string& name) const { return root.path() + "/" + name; }

    // Runs a shell command line of fixed words and our own file names; fails the test on an error.
    static void Run(const std::string& command) {
        int status = std::system((command + " >/dev/null 2>&1").c_str());
        ASSERT_EQ(status, 0) << command;
    }

    Samples Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Samples samples(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
        return samples;
    }

    void Write(const std::string& name, const Samples& samples) const {
        std::ofstream out(Path(name), std::ios::binary);
        for (int16_t s : samples) {
            char b[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
            out.write(b, 2);
        }
    }

    // Speech of espeak-ng at rate, peak-normalised to peakDb dBFS.
    Samples Speech(int rate, double peakDb = -1) const {
        std::string wav = Path("speech.wav");
        std::string raw = "speech" + std::to_string(rate) + ".raw";
        Run("espeak-ng -s 150 -w " + wav +
            " 'The quick brown fox jumps over the lazy dog. A sample of speech for the audio coders, "
            "with voiced and unvoiced sounds, measured at eight and sixteen kilohertz.'");
        Run("sox " + wav + " -r " + std::to_string(rate) + " -b 16 -e signed-integer -c 1 " + Path(raw) + " norm " +
            std::to_string(peakDb));
        return Read(raw);
    }

    // Any sox synth expression ("sine 1000", "sine 100-3900", "whitenoise") of the given length and
    // volume (1.0 is full scale).
    Samples Synth(int rate, double seconds, const std::string& what, double volume) const {
        std::string raw = "synth.raw";
        Run("sox -n -r " + std::to_string(rate) + " -b 16 -e signed-integer -c 1 " + Path(raw) + " synth " +
            std::to_string(seconds) + " " + what + " vol " + std::to_string(volume));
        return Read(raw);
    }

    // The key=value pairs quality.py prints for its arguments.
    std::map<std::string, double> Quality(const std::string& arguments) const {
        std::string command = "/usr/bin/python3 " QUALITY_SCRIPT " " + arguments;
        std::map<std::string, double> values;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return values;
        char line[512] = {};
        std::string text;
        while (std::fgets(line, sizeof(line), pipe)) text += line;
        EXPECT_EQ(::pclose(pipe), 0) << command;
        std::istringstream words(text);
        std::string word;
        while (words >> word) {
            size_t eq = word.find('=');
            if (eq != std::string::npos) values[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
        }
        return values;
    }

    // Lag, SNR and segmental SNR of test against ref, aligned by cross-correlation; with only (segment
    // numbers "I,J,...") also "only", the segmental SNR of those segments of frame samples.
    std::map<std::string, double> Compare(const Samples& ref, const Samples& test, int maxLag = 400, int frame = 160,
                                          const std::string& only = "") const {
        Write("ref.raw", ref);
        Write("test.raw", test);
        return Quality("compare " + Path("ref.raw") + " " + Path("test.raw") + " --max-lag " + std::to_string(maxLag) +
                       " --frame " + std::to_string(frame) + (only.empty() ? "" : " --only " + only));
    }

    // Strongest frequency and RMS level (dBFS).
    std::map<std::string, double> Tone(const Samples& samples, int rate) const {
        Write("tone.raw", samples);
        return Quality("tone " + Path("tone.raw") + " --rate " + std::to_string(rate));
    }

private:
    kolt_test::TempRoot root;
};

} // namespace audio_test

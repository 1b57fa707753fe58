#pragma once

// A private sound server for one test: Debian's pulseaudio with a runtime folder and native-protocol
// socket of its own (no other server, client or engineer meets it), ended by its pid when the object
// goes. Devices are made with pactl's modules: an output is a null sink, an input a remapped source
// of a feed sink's monitor (device.class "sound", so it counts as hardware, not as a filter); pacat
// plays into feeds and records monitors.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

namespace kolt_test {

class PulseDaemon {
public:
    PulseDaemon() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pulse-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::string config = dir + "/daemon.pa";
        FILE* f = std::fopen(config.c_str(), "w");
        if (!f) throw std::runtime_error("cannot write " + config);
        std::fprintf(f, "load-module module-native-protocol-unix socket=%s/native auth-anonymous=1\n", dir.c_str());
        std::fclose(f);
        // env execs the daemon in its own process, so the pid is the daemon's.
        daemon.Start({"/usr/bin/env", "HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir,
                      "XDG_CONFIG_HOME=" + dir, "/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                      "--use-pid-file=no", "--log-target=stderr", "--log-level=error", "-F", config});
        auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        struct stat st {};
        while (::stat((dir + "/native").c_str(), &st) != 0 || !Pactl({"info"}, nullptr)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("sound server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~PulseDaemon() {
        daemon.Stop(); // SIGTERM to its pid, then reaped
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    std::string Server() const { return "unix:" + dir + "/native"; }
    // The server's own folder, removed with it: a place for the test's files.
    const std::string& Dir() const { return dir; }

    // Runs pactl with the arguments; false when it failed. Its first output line goes to `line`.
    bool Pactl(const std::vector<std::string>& args, std::string* line) const {
        std::vector<std::string> argv{"/usr/bin/pactl", "-s", Server()};
        argv.insert(argv.end(), args.begin(), args.end());
        PeerProcess p(argv);
        p.CloseInput();
        std::string first = p.ReadLine();
        if (line) *line = first;
        int status = p.Wait(kWaitLimit);
        return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Loads a module; its index, -1 on failure.
    int Load(const std::string& module, const std::vector<std::string>& args) {
        std::vector<std::string> all{"load-module", module};
        all.insert(all.end(), args.begin(), args.end());
        std::string index;
        if (!Pactl(all, &index) || index.empty()) return -1;
        return std::stoi(index);
    }
    bool Unload(int index) { return Pactl({"unload-module", std::to_string(index)}, nullptr); }

    // An output device: a null sink. properties: "key=value ..." (values with blanks in single quotes).
    int AddSink(const std::string& name, unsigned rate, unsigned channels, const std::string& properties = "") {
        return Load("module-null-sink",
                    {"sink_name=" + name, "rate=" + std::to_string(rate), "channels=" + std::to_string(channels),
                     "sink_properties=\"" + properties + "\""});
    }
    // An input device fed through the sink <name>_feed; both module indexes (feed, source).
    std::pair<int, int> AddSource(const std::string& name, unsigned rate, unsigned channels,
                                  const std::string& properties = "") {
        int feed = AddSink(name + "_feed", rate, channels, "device.description=feed");
        int source =
            Load("module-remap-source", {"source_name=" + name, "master=" + name + "_feed.monitor",
                                         "rate=" + std::to_string(rate), "channels=" + std::to_string(channels),
                                         "source_properties=\"device.class=sound " + properties + "\""});
        return {feed, source};
    }

    // Plays 16-bit mono samples into a sink (for an input: "<name>_feed"). The server gets them all
    // before it plays any (a buffer as long as the samples, then the end of input, which starts the
    // playback): a pacat that falls behind on a loaded machine would leave holes in the stream. pacat
    // ends once they have played, or with the returned process.
    std::unique_ptr<PeerProcess> Play(const std::string& sink, unsigned rate, const std::vector<float>& samples) const {
        unsigned ms = unsigned(samples.size() * 1000 / rate) + 100;
        auto p = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/pacat", "-s", Server(), "--playback", "-d", sink, "--raw", "--format=s16le",
            "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=" + std::to_string(ms)});
        std::string bytes;
        for (float s : samples) {
            long v = std::lround(s * 32768.0f);
            v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
            bytes.push_back(char(v & 0xff));
            bytes.push_back(char((v >> 8) & 0xff));
        }
        p->Write(bytes);
        p->CloseInput();
        return p;
    }
    // Records a sink's monitor (or a source) as 16-bit mono at rate; read with RecordedSamples.
    std::unique_ptr<PeerProcess> Record(const std::string& source, unsigned rate) const {
        auto p = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/pacat", "-s", Server(), "--record", "-d", source, "--raw", "--format=s16le",
            "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=20"});
        p->CloseInput();
        return p;
    }
    // Appends what the recorder has delivered within the wait (at least one sample) to `out`.
    static bool RecordedSamples(PeerProcess& recorder, std::vector<float>& out,
                                std::chrono::milliseconds wait = std::chrono::milliseconds(kWaitLimitMs)) {
        std::string bytes;
        if (!recorder.ReadBytes(2, bytes, wait)) return false;
        std::string more;
        while (recorder.ReadBytes(2, more, std::chrono::milliseconds(0))) bytes += more;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            out.push_back(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8) / 32768.0f);
        return true;
    }

    pid_t Pid() const { return daemon.Pid(); }

private:
    std::string dir;
    PeerProcess daemon;
};

} // namespace kolt_test

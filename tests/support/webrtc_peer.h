#pragma once

// A browser as WebRTC peer (tests/peers/webrtcpeer.py: chromium-headless-shell on a page of its
// own), driven with JSON commands; its replies and events come back as JSON. The browser runs in the
// network namespace of the calling thread, with a profile in a temporary folder that goes with the
// object. A test using it defines WEBRTC_PEER_SCRIPT as the script's path.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

class WebRtcPeer {
public:
    using json = nlohmann::json;
    static constexpr const char* CHROMIUM = "/usr/lib/chromium/chromium-headless-shell";
    // Far above an honest run's time, so that load never trips it.
    static constexpr std::chrono::milliseconds LIMIT{60000};

    struct Options {
        bool mdns = true; // host candidates as ".local" names, as the browser gives them by default
        std::vector<std::string> flags;
    };
    // A page without a window counts as in the background: its timers (a data channel's delayed
    // acknowledgements among them) would be slowed down, the more the busier the machine.
    static std::vector<std::string> Unthrottled() {
        return {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--disable-backgrounding-occluded-windows"};
    }

    static bool Available() { return ::access(CHROMIUM, X_OK) == 0; }

    WebRtcPeer() : WebRtcPeer(Options{}) {}
    explicit WebRtcPeer(const Options& options) {
        std::string pattern = (std::filesystem::temp_directory_path() / "webrtc-peer-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder = pattern;
        std::vector<std::string> command{"/usr/bin/python3", WEBRTC_PEER_SCRIPT, "--user-data-dir",
                                         folder + "/profile"};
        if (!options.mdns) command.push_back("--no-mdns");
        for (const std::string& flag : options.flags) command.push_back("--flag=" + flag);
        process = std::make_unique<PeerProcess>(command);
    }
    ~WebRtcPeer() {
        process.reset(); // ends the browser first
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    WebRtcPeer(const WebRtcPeer&) = delete;
    WebRtcPeer& operator=(const WebRtcPeer&) = delete;

    // True once the page is connected.
    bool Ready() { return process && process->Started() && !WaitEvent("ready").is_null(); }

    // Sends a command and returns its reply ({"ok": false, "error": ...} when none came); events
    // that come meanwhile are kept for WaitEvent.
    json Call(json command, std::chrono::milliseconds timeout = LIMIT) {
        int seq = ++lastSeq;
        command["seq"] = seq;
        process->Write(command.dump() + "\n");
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            json line = Next(deadline);
            if (line.is_null()) return json{{"ok", false}, {"error", "no reply to " + command.dump()}};
            if (line.contains("seq") && line["seq"] == seq) return line;
            events.push_back(line);
        }
    }
    // The reply's "ok", with the reply kept in LastReply().
    bool Do(json command) {
        last = Call(std::move(command));
        return last.value("ok", false);
    }
    const json& LastReply() const { return last; }

    // The first event (kept or coming) that matches; null on time-out. Earlier events stay kept.
    json WaitEvent(const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout = LIMIT) {
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (match(*it)) {
                json found = *it;
                events.erase(it);
                return found;
            }
        }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            json line = Next(deadline);
            if (line.is_null()) return nullptr;
            if (match(line)) return line;
            events.push_back(line);
        }
    }
    json WaitEvent(const std::string& name, std::chrono::milliseconds timeout = LIMIT) {
        return WaitEvent([&](const json& e) { return e.value("event", "") == name; }, timeout);
    }
    // Waits for an event of the peer connection with the state, e.g. ("a", "iceconnectionstate", "connected").
    bool WaitState(const std::string& id, const std::string& event, const std::string& state,
                   std::chrono::milliseconds timeout = LIMIT) {
        return !WaitEvent(
                    [&](const json& e) {
                        return e.value("event", "") == event && e.value("id", "") == id &&
                               e.value("state", "") == state;
                    },
                    timeout)
                    .is_null();
    }

    // The description after gathering, with every candidate; empty on failure.
    std::string Offer(const std::string& id) { return Description("offer", id); }
    std::string Answer(const std::string& id) { return Description("answer", id); }
    bool Remote(const std::string& id, const std::string& type, const std::string& sdp) {
        return Do({{"op", "remote"}, {"id", id}, {"type", type}, {"sdp", sdp}});
    }
    // Hands the candidates that peer connection `from` gathers to `to` until `from` has gathered
    // all; the number handed over, or -1 when one was refused or gathering did not end.
    int RelayCandidates(const std::string& from, const std::string& to) {
        for (int count = 0;; count++) {
            json e = WaitEvent(
                [&](const json& x) { return x.value("event", "") == "icecandidate" && x.value("id", "") == from; });
            if (e.is_null()) return -1;
            if (e["candidate"].is_null()) return count;
            if (!Do({{"op", "candidate"}, {"id", to}, {"candidate", e["candidate"]}})) return -1;
        }
    }
    // getStats() as a list of reports; empty on failure.
    // The first report of a type in a statistics list (null when none).
    static json ReportOf(const json& stats, const std::string& type) {
        for (const json& r : stats)
            if (r.value("type", "") == type) return r;
        return nullptr;
    }
    // Page code: a tone on the first transceiver of peer connection 'a' (one added, or the one an offer made).
    static constexpr const char* TONE_ON_FIRST = R"((async () => {
  const t = pcs['a'].getTransceivers()[0];
  const context = new AudioContext();
  const oscillator = context.createOscillator();
  const destination = context.createMediaStreamDestination();
  oscillator.connect(destination);
  oscillator.start();
  await t.sender.replaceTrack(destination.stream.getAudioTracks()[0]);
  t.direction = 'sendrecv';
  return true;
})())";

    json Stats(const std::string& id) {
        json reply = Call({{"op", "stats"}, {"id", id}});
        return reply.value("ok", false) ? reply["stats"] : json::array();
    }
    // The selected candidate pair's reports: {"pair", "local", "remote"}; null while there is none.
    json SelectedPair(const std::string& id) {
        json stats = Stats(id);
        auto byId = [&](const std::string& key) -> json {
            for (const json& r : stats)
                if (r.value("id", "") == key) return r;
            return nullptr;
        };
        for (const json& r : stats) {
            if (r.value("type", "") != "transport" || !r.contains("selectedCandidatePairId")) continue;
            json pair = byId(r["selectedCandidatePairId"]);
            if (pair.is_null()) return nullptr;
            return json{{"pair", pair},
                        {"local", byId(pair.value("localCandidateId", ""))},
                        {"remote", byId(pair.value("remoteCandidateId", ""))}};
        }
        return nullptr;
    }

    // What the browser wrote, for a failure's message.
    std::string BrowserLog() const {
        std::ifstream in(folder + "/profile/chromium.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string Description(const std::string& op, const std::string& id) {
        json reply = Call({{"op", op}, {"id", id}, {"complete", true}});
        last = reply;
        return reply.value("ok", false) ? reply.value("sdp", "") : "";
    }
    json Next(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::string line;
        if (left.count() <= 0 || !process->ReadLine(line, left)) return nullptr;
        json parsed = json::parse(line, nullptr, false);
        return parsed.is_discarded() ? json{{"event", "unreadable"}, {"line", line}} : parsed;
    }

    std::string folder;
    std::unique_ptr<PeerProcess> process;
    std::deque<json> events;
    json last;
    int lastSeq = 0;
};

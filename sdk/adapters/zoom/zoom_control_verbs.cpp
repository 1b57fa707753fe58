// The verb "zoom" of the device simulator's control socket: a test plays the Zoom client of a service
// running in its own process. Both are stand-ins; this library is the one place that links the two.

#include <cerrno>
#include <cstdlib>

#include "platform/callcontrol/simulator_control.h"
#include "platform/zoomsdk/simulator.h"

namespace kolt_sdk::zoombridge {
namespace {

namespace control = kolt::callcontrol::simulator;
using zoomsdk::simulator::GetZoomSimulator;

bool Number(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

bool Switch(const std::vector<std::string>& words, bool& on) {
    if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) return false;
    on = words[1] == "on";
    return true;
}

std::string Run(const std::string& arguments) {
    const std::vector<std::string> words = control::SplitWords(arguments);
    auto& zoom = GetZoomSimulator();
    const std::string what = words.empty() ? "" : words[0];
    long long n = 0;
    bool on = false;
    if (what == "audio") {
        // zoom audio <status> [<result> <error code> <vendor id> <product id>]
        long long v[5] = {0, 1, 0, 0, 0};
        if (words.size() != 2 && words.size() != 6)
            return control::ReplyError("usage: zoom audio <status> [<result> <error code> <vendor id> <product id>]");
        for (size_t i = 1; i < words.size(); ++i) {
            if (!Number(words[i], v[i - 1])) return control::ReplyError("not a number: " + words[i]);
        }
        ZMAudioData_s data = zoomsdk::simulator::MakeAudio(static_cast<int32_t>(v[0]));
        data.result = v[1] != 0;
        data.errorCode = static_cast<int32_t>(v[2]);
        data.usbVid = static_cast<uint32_t>(v[3]);
        data.usbPid = static_cast<uint32_t>(v[4]);
        zoom.ReportAudio(data);
        return control::ReplyOk();
    }
    if (what == "presence") {
        // zoom presence <status> [<error text>]
        if (words.size() < 2 || !Number(words[1], n))
            return control::ReplyError("usage: zoom presence <status> [<error text>]");
        ZMIMPresenceData_s data = zoomsdk::simulator::MakePresence(static_cast<int32_t>(n));
        size_t text = arguments.find(words[1]) + words[1].size();
        if (words.size() > 2) data.errorInfo = arguments.substr(arguments.find_first_not_of(' ', text));
        zoom.ReportPresence(data);
        return control::ReplyOk();
    }
    if (what == "features") {
        if (words.size() != 2 || !Number(words[1], n) || n < 0)
            return control::ReplyError("usage: zoom features <bits>");
        zoom.SetAvailableFeatures(static_cast<uint64_t>(n));
        return control::ReplyOk();
    }
    if (what == "cmd-answer") {
        if (words.size() != 2 || !Number(words[1], n)) return control::ReplyError("usage: zoom cmd-answer <number>");
        zoom.SetAudioCmdAnswer(static_cast<int32_t>(n));
        return control::ReplyOk();
    }
    if (what == "refuse-registration" || what == "refuse-device" || what == "confirm") {
        if (!Switch(words, on)) return control::ReplyError("usage: zoom " + what + " on|off");
        if (what == "refuse-registration") zoom.SetRefuseRegistration(on);
        if (what == "refuse-device") zoom.SetRefuseAudioDevice(on);
        if (what == "confirm") zoom.SetConfirmCommands(on);
        return control::ReplyOk();
    }
    if (what == "idle") {
        n = 10000;
        if (words.size() > 2 || (words.size() == 2 && (!Number(words[1], n) || n < 0)))
            return control::ReplyError("usage: zoom idle [<milliseconds>]");
        return zoom.WaitUntilIdle(std::chrono::milliseconds(n)) ? control::ReplyOk()
                                                                : control::ReplyError("still busy");
    }
    if (what == "recorded") {
        if (words.size() > 2) return control::ReplyError("usage: zoom recorded [<operation>]");
        std::vector<std::vector<std::string>> rows;
        for (const auto& call : words.size() == 2 ? zoom.Recorded(words[1]) : zoom.Recorded()) {
            std::vector<std::string> row = {call.operation};
            row.insert(row.end(), call.args.begin(), call.args.end());
            rows.push_back(std::move(row));
        }
        return control::ReplyOk(control::JsonRows(rows));
    }
    return control::ReplyError(
        "usage: zoom audio|presence|features|cmd-answer|refuse-registration|refuse-device|confirm|idle|recorded ...");
}

// Registered while the library is loaded. The simulator is made first, so it outlives the registration,
// whose end waits for a command that is running.
struct Registration {
    Registration() {
        GetZoomSimulator();
        control::RegisterControlVerb("zoom", Run);
    }
    ~Registration() { control::UnregisterControlVerb("zoom"); }
} registration;

} // namespace
} // namespace kolt_sdk::zoombridge

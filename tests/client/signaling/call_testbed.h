#pragma once

// The signaling test bed with recording device managers and media sessions the test completes,
// registered at the Python test PBX, and the PBX side of calls: offers from a scripted caller,
// messages as the far end sends them, and the call messages the registration sent.

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "client/core/json.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_registration.h"
#include "tests/client/signaling/fake_devices.h"
#include "tests/client/signaling/signaling_testbed.h"

// Records what a call tells its monitors, one line each ("xmit <type>", "recv <type>", "sync"),
// and, when asked, the message of each as "<type> <json>".
class RecordingMonitor : public SignalingCallMonitor {
public:
    RecordingMonitor(std::vector<std::string>* lines, bool* gone, std::vector<std::string>* messages = nullptr)
        : lines(lines), gone(gone), messages(messages) {}
    ~RecordingMonitor() override { *gone = true; }
    void MonitorXmit(const char* type, json_io& json, uint16_t) override {
        lines->push_back(std::string("xmit ") + type);
        Keep(type, json);
    }
    void MonitorRecv(const char* type, json_io& json, uint16_t) override {
        lines->push_back(std::string("recv ") + type);
        Keep(type, json);
    }
    void MonitorSync() override { lines->push_back("sync"); }

private:
    void Keep(const char* type, json_io& json) {
        if (messages) messages->push_back(std::string(type) + " " + json_text_sized(json, 1 << 20).value_or(""));
    }
    std::vector<std::string>* lines;
    bool* gone;
    std::vector<std::string>* messages;
};

inline size_t MonitorCountOf(const std::vector<std::string>& lines, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

class CallTestbed : public SignalingTestbed {
protected:
    bool StartsAtOnce() override { return false; }

    void SetUp() override {
        SignalingTestbed::SetUp();
        devices.audio = &audioIo;
        devices.ringer = &ringerIo;
        devices.video = &videoIo;
        devices.mediaProvider = &mediaProvider;
        if (!ServedLater()) StartService(nullptr);
    }

    // A fixture that starts the service on a webserver of its own from its script says so.
    virtual bool ServedLater() { return false; }

    void TearDown() override {
        SignalingTestbed::TearDown();
        EXPECT_EQ(SignalingCall::Alive(), 0u) << "a call outlived the signaling object";
    }

    // From the script: the PBX up, the softphone registered (connection 1 of the PBX).
    void Register() {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "registration", "result": {"addr": "192.0.2.7", "prefixIntl": "000",
            "prefixNtl": "00", "prefixSubs": "0", "country": "49", "maxIntern": 4, "tones": 0}})"));
        OnLoop([&] {
            for (const auto& [key, value] : storage) local_storage_set(key.c_str(), value.c_str());
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
    }

    // A setup from a scripted caller to the registration; the far call id (our call id).
    int Offer(const std::string& fields = "") {
        std::string command = R"({"cmd": "call", "peer": "script")" + (fields.empty() ? "" : ", " + fields) + "}";
        if (!pbx.Command(command)) return -1;
        std::string line = pbx.Event("CALLING ");
        std::smatch m;
        if (!std::regex_match(line, m, std::regex(R"(CALLING \d+ (\d+))"))) return -1;
        return std::stoi(m[1]);
    }

    // A call message to our call as the far end sends it.
    void Far(int call, const std::string& sig) {
        ASSERT_TRUE(pbx.Command(R"({"cmd": "sig", "call": )" + std::to_string(call) + R"(, "sig": )" + sig + "}"));
    }

    // The "sig" of the next call message of that type our registration sent on the call (empty
    // when none came).
    std::string Sent(int call, const std::string& type, int timeoutMs = kolt_test::kWaitLimitMs) {
        std::string line = pbx.Event("CALLSIG 1 " + std::to_string(call) + " " + type + " ", timeoutMs);
        if (line.empty()) return "";
        return line.substr(line.find('{'));
    }

    // Media sessions made so far, in order.
    FakeMedia* Session(size_t index) { return index < mediaProvider.live.size() ? mediaProvider.live[index] : nullptr; }
    // Completes every session that waits for its local description.
    void CompleteSessions() {
        OnLoop([&] {
            std::vector<FakeMedia*> open = mediaProvider.live;
            std::erase_if(completed,
                          [&](FakeMedia* m) { return std::find(open.begin(), open.end(), m) == open.end(); });
            for (FakeMedia* m : open)
                if (m->initialized && !completed.count(m)) {
                    completed.insert(m);
                    MediaConfig config;
                    config.mediaType = m->parameters.mediaType;
                    config.address = "127.0.0.1";
                    config.port = 40000;
                    // the audio coders a session of the client offers, first the wideband one
                    for (auto [coder, pt] : {std::pair<uint32_t, uint32_t>{22, 9}, {1, 8}, {2, 0}})
                        if (config.mediaType == MEDIA_TYPE_AUDIO)
                            config.codecs.push_back(Codec{coder, 0, 20, 20, 0, pt, {}, 0, {}, 0, 0});
                    m->Complete(config);
                }
        });
    }

    SignalingCall* Call(int id) { return Registration() ? Registration()->FindCall(id) : nullptr; }
    // On the loop (inside Await and OnLoop).
    uint16_t StateNow(int id) {
        SignalingCall* c = Call(id);
        return c ? c->State() : 0xffff;
    }
    // From the script.
    uint16_t StateOf(int id) {
        uint16_t state = 0xffff;
        OnLoop([&] {
            if (SignalingCall* c = Call(id)) state = c->State();
        });
        return state;
    }

    DeviceLog deviceLog;
    FakeAudioIo audioIo{&deviceLog};
    FakeRingerIo ringerIo{&deviceLog};
    FakeVideoIo videoIo{&deviceLog};
    FakeMediaProvider mediaProvider;
    std::set<FakeMedia*> completed;
    // Local storage values set before the registration comes up (call options).
    std::vector<std::pair<std::string, std::string>> storage;
};

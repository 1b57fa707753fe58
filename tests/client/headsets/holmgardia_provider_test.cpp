// The VSF client provider behind the fan-out, hosted by the platform audio device on the scripted
// audio system with a real TCP connection to a VSF listener of ours (vsf_listener.py). In a network
// namespace of its own, so the fixed ports of the port-file cases are ours. The loop's timers run on
// the test clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "client/audio/ios_dsp.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/headsets/headset_fanout.h"
#include "client/headsets/headset_shell.h"
#include "client/service/clientsockets.h"
#include "platform/audio/scripted_system.h"
#include "tests/support/files.h"
#include "tests/support/loop_driver.h"
#include "tests/support/netns.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_clock.h"
#include "tests/support/trace_keeper.h"

namespace holmgardia_provider_test {

using json = nlohmann::json;
using Parts = std::vector<std::pair<std::string, std::string>>;
using namespace platform_audio;

// Both folders are taken below the data root, which the fixture points at a temporary folder, so a
// port file installed on the machine has no influence.
const std::string kVexaFolder = "/Library/Application Support/Vexa/VarnickSDK";
const std::string kHolmgardiaFolder = "/Library/Application Support/Holmgardia/VarnickSDK";

// Raised by the launch hook that SetUp installs in place of starting the real service, and set
// back to 0 for each test.
std::atomic<int> launches{0};

// The VSF listener in a process of its own; what it reports, taken in order by kind.
class Listener {
public:
    // runAs goes in front of the interpreter, so a test can start the listener through another
    // command, for example one that changes its user. The options follow the script.
    explicit Listener(const std::vector<std::string>& options = {}, const std::vector<std::string>& runAs = {}) {
        std::vector<std::string> argv = runAs;
        argv.push_back("/usr/bin/python3");
        argv.push_back(VSF_LISTENER_SCRIPT);
        argv.insert(argv.end(), options.begin(), options.end());
        process.Start(argv);
        // Waits until the listener reports its port, so a client started afterwards finds it
        // listening. Without a report the port stays 0, which some tests check for.
        json first = Take("listening");
        if (first.is_number()) port = first.get<int>();
    }

    // The value of the next reported line that has `kind`; null when none came in time.
    json Take(const std::string& kind, std::chrono::milliseconds limit = kolt_test::kWaitLimit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Lines read earlier come first, and those of other kinds stay queued. A "closed" that
            // arrives while a test waits for a document is therefore still there when the test
            // asks for it.
            for (auto it = lines.begin(); it != lines.end(); ++it)
                if (it->contains(kind)) {
                    // For a document the caller gets the whole line, because its parts, its text
                    // and its flags stand beside the name. For other kinds the value is enough.
                    json value = kind == "document" ? *it : (*it)[kind];
                    lines.erase(it);
                    return value;
                }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::string line;
            // With a limit of 0 this returns before reading from the process, so such a call looks
            // just at lines already queued. A test that wants to prove something absent must first
            // wait for a later report.
            if (left.count() <= 0 || !process.ReadLine(line, left)) return nullptr;
            // Parsing without exceptions: a line that is not a JSON object is passed over and does
            // not end the test.
            json parsed = json::parse(line, nullptr, false);
            if (parsed.is_object()) lines.push_back(parsed);
        }
    }
    // The next document, which must be `name`; its parts in order.
    Parts Expect(const std::string& name) {
        json d = Take("document");
        EXPECT_FALSE(d.is_null()) << "no " << name;
        // The failure is already recorded; the empty result keeps the caller from reading fields
        // of a null value.
        if (d.is_null()) return {};
        EXPECT_EQ(d["document"], name) << d.dump();
        // Kept for tests that look beyond the parts, such as at the byte order mark or the raw
        // text.
        last = d;
        Parts parts;
        for (const auto& p : d["parts"]) parts.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
        return parts;
    }
    void Send(const std::string& name, const Parts& parts) {
        // An array of pairs keeps the order of the parts and allows a name twice, which a JSON
        // object would not. It is created explicitly so that it is there even when no part is
        // given.
        json order{{"send", name}, {"parts", json::array()}};
        for (const auto& [k, v] : parts) order["parts"].push_back({k, v});
        Order(order);
    }
    void Raw(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        // Hex lets any byte travel inside a line of JSON, including line ends and parts of a UTF-8
        // character: 0xEF becomes "ef". The unsigned type keeps bytes above 127 from giving a
        // negative index.
        for (unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        Order({{"raw_hex", hex}});
    }
    void Answers(bool on) { Order({{"answers", on}}); }
    void Close() { Order({{"close", true}}); }
    // A document as the service writes it.
    static std::string Document(const std::string& name, const Parts& parts) {
        // Starts with the UTF-8 byte order mark. The values go in without escaping, so a test that
        // wants an ampersand has to pass the entity itself.
        std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><" + name + ">";
        for (const auto& [k, v] : parts) text += "<" + k + ">" + v + "</" + k + ">";
        return text + "</" + name + ">";
    }

    int port = 0;
    json last;

private:
    // One order is one line of JSON; the line break ends it.
    void Order(const json& order) { process.Write(order.dump() + "\n"); }
    kolt_test::PeerProcess process;
    // Reports read but not yet asked for, oldest first.
    std::deque<json> lines;
};

class AudioLog : public IInstanceLog {
public:
    AudioLog() { logFlags = LOG_AUDIO; }
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "audio"; }
};

// The audio device manager's side: the hook keys that came through.
class PhoneUser : public UAudioPhone {
public:
    void AudioFrame(IAudioPhone*) override {}
    void AudioDeviceList(void*) override {}
    void AudioRouteChanged(const char*) override {}
    void HookKeyReceived(const char* id, uint8_t key) override { keys.push_back({id, key}); }
    void HookDeviceMsg(const char*, const char*) override {}
    // Close is asynchronous: this flag is what the tests wait for before they destroy the device.
    void CloseAudioPhoneComplete() override { closed = true; }
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}
    std::vector<std::pair<std::string, uint8_t>> keys;
    bool closed = false;
};

class HolmgardiaProviderTest : public ::testing::Test {
protected:
    // Sets up the loop with its clock and one USB headset that is the default for input and
    // output. The provider does not exist yet; a test writes its port file first and then calls
    // Make.
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        HeadsetShell shell;
        shell.launchHeadsetService = [] { launches++; };
        // Installed before Make, because the provider may ask for the launcher as soon as the
        // first devices are reported.
        headsets_shell_install(shell);
        launches = 0;
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        clock = std::make_unique<TestClock>(mux.get(), 10, 10, 1000);
        Device d;
        d.name = "Evolve 75";
        d.inputUid = "usb-evolve:input";
        d.outputUid = "usb-evolve:output";
        d.inputChannels = d.outputChannels = 1;
        d.inputRate = d.outputRate = 16000;
        d.transport = kTransportUsb;
        // The 1395 in the model uid is hexadecimal: 0x1395 is 5013, the vendor to which this
        // provider responds.
        d.modelUid = "Evolve 75:1395:0001";
        evolve = system.AddDevice(d);
        system.SetDefaultDevice(Scope::Input, evolve);
        system.SetDefaultDevice(Scope::Output, evolve);
        system.Drain();
    }
    void TearDown() override {
        // The device goes first, since it was created with pointers to the loop and to members of
        // this fixture. The driver and the clock also hold the loop's pointer, so the loop is
        // destroyed last.
        dsp.reset();
        driver.reset();
        clock.reset();
        mux.reset();
        headsets_shell_install({});
        // The trace is printed before Stop and only after a failure, when it is needed to find the
        // cause.
        if (HasFailure()) TraceKeeper::Print();
        TraceKeeper::Stop();
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred) { return driver->Await(std::move(pred)); }

    void PortFile(const std::string& folder, const std::string& text) {
        std::filesystem::create_directories(root.path() + folder);
        kolt_test::WriteFile(root.path() + folder + "/pavikSFSDK.dat", text);
    }
    void PortFile(int port) {
        PortFile(kVexaFolder, "<?xml version=\"1.0\"?>\n<PaVikSFSDK>\n  <PortNumber>" + std::to_string(port) +
                                  "</PortNumber>\n</PaVikSFSDK>\n");
    }
    // The device hosting the fan-out; its first enumeration reports the headset.
    void Make() {
        OnLoop([&] {
            auto p = std::make_unique<HeadsetProvider>(mux.get());
            // Both raw pointers are taken before the provider is moved into the device. They stay
            // usable as long as the device lives, so they must not be followed after dsp is reset.
            fanout = p.get();
            vsf = &p->Holmgardia();
            dsp = ios_dsp::Create(mux.get(), &log, 160, &system, std::move(p), tcp.get());
            dsp->SetUser(&user);
        });
    }
    void Close() {
        OnLoop([&] { dsp->Close(); });
        // The device may be destroyed only after it has reported the end of the close; until then
        // its providers can still be logging out. Closing and destroying both run on the loop's
        // thread.
        ASSERT_TRUE(Await([&] { return user.closed; }));
        OnLoop([&] { dsp.reset(); });
    }
    // The documents of a login; the listener answers.
    void LogIn(Listener& listener) {
        // Waits for a new connection and then takes the three documents of a login. The ReqID of 2
        // holds after a reconnect as well, because the count starts again with each connection.
        ASSERT_FALSE(listener.Take("accepted").is_null());
        listener.Expect("ReqEstablishConnection");
        EXPECT_EQ(listener.Expect("ReqSFLoggedIn"), (Parts{{"SFID", "7"}, {"ReqID", "2"}}));
        listener.Expect("ReqEnableLogging");
    }
    // Everything sent so far has arrived: the answer to a status question comes next.
    void Flush(Listener& listener, const std::string& id = "flush") {
        // One connection delivers in order, so a document the provider sent earlier would come out
        // ahead of this answer. That makes it a test for silence too: an unexpected document fails
        // the Expect.
        listener.Send("EvtGetSFMuteStatus", {{"IDForResponse", id}});
        Parts p = listener.Expect("RespSFMuteStatus");
        // The second part is the id given back. The size is checked first so that a missing answer
        // fails the comparison and does not read past the end.
        EXPECT_EQ(p.size() > 1 ? p[1].second : "", id);
    }
    void Key(uint8_t key, uint8_t call, const char* number = nullptr, const char* name = nullptr) {
        OnLoop([&] { dsp->SendHookKey("usb-evolve:input", key, call, number, name); });
    }
    uint8_t SlotState(unsigned i) {
        uint8_t s = 0;
        // The slots belong to the loop's thread, so the state is copied there and compared here.
        OnLoop([&] { s = vsf->Slot(i).state; });
        return s;
    }

    NetNs netns;
    kolt_test::TempRoot root;
    // Sends the provider's files to the temporary root: the port file is looked for there, and the
    // log file name announced at login starts with it. The root must therefore be declared before
    // it.
    kolt_test::ScopedEnv dataDir{"TABULO_DATA_DIR", root.path()};
    ScriptedAudioSystem system;
    uint32_t evolve = 0;
    AudioLog log;
    PhoneUser user;
    std::unique_ptr<ClientTCPSocketProvider> tcp{CreateTCPSocketProvider()};
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ios_dsp> dsp;
    HeadsetProvider* fanout = nullptr;
    HolmgardiaHeadsetProvider* vsf = nullptr;
};

// The first report of a vendor-5013 device starts the launcher once and connects to the port of the
// port file; keys and mute given before the login change only the provider's state, and the login
// announces them. Later reports do not connect again.
TEST_F(HolmgardiaProviderTest, LogsInOnceAndAnnouncesWhatCameBefore) {
    // Silent, so the login stops after the first document and the test has time to give keys and
    // mute before it sends the acknowledgement by hand.
    Listener listener({"--silent"});
    ASSERT_GT(listener.port, 0);
    PortFile(listener.port);
    driver->Play([&] {
        Make();
        ASSERT_FALSE(listener.Take("accepted").is_null());
        EXPECT_EQ(launches.load(), 1);
        EXPECT_EQ(listener.Expect("ReqEstablishConnection"), (Parts{{"ReqID", "1"},
                                                                    {"SFName", "quorvalinde SoftwarePhone"},
                                                                    {"SFIconImage", "notification.ico"},
                                                                    {"MuteSupport", "Yes"},
                                                                    {"RedialSupport", "Yes"},
                                                                    {"OffHookSupport", "Yes"},
                                                                    {"HoldSupport", "Yes"}}));
        EXPECT_TRUE(listener.last["bom"].get<bool>());
        EXPECT_TRUE(listener.last["declaration"].get<bool>());
        const std::string text = listener.last["text"];
        EXPECT_NE(text.find("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""), std::string::npos) << text;
        EXPECT_NE(text.find("xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""), std::string::npos) << text;

        // A call that arrives before the login. It must not produce a document yet, but it has to
        // be remembered in a slot, since the announcement after the login is made from there.
        Key(KEY_INCALL, 5, "200", "Bob <b> & co");
        OnLoop([&] { dsp->SetMute(true, false); }); // no hook device yet: nothing is sent
        listener.Answers(true);
        // The SFID assigned here, 7, must come back in each later request on this connection.
        listener.Send("AckEstablishConnection", {{"ReqID", "1"}, {"SFID", "7"}});
        EXPECT_EQ(listener.Expect("ReqSFLoggedIn"), (Parts{{"SFID", "7"}, {"ReqID", "2"}}));
        EXPECT_EQ(listener.Expect("ReqEnableLogging"),
                  (Parts{{"ReqID", "3"}, {"SFID", "7"}, {"LogFileName", root.path() + "/holmgardia.txt"}}));
        EXPECT_EQ(listener.Expect("ReqMuteHeadset"), (Parts{{"SFID", "7"}, {"ReqID", "4"}}));
        // The CallID sent is 0 although the program's call id is 5: the listener gets a number of
        // the provider's own. The name is compared after parsing, so its markup characters must
        // have survived the escaping.
        EXPECT_EQ(listener.Expect("ReqIncomingCall"),
                  (Parts{{"SFID", "7"}, {"ReqID", "5"}, {"CallID", "0"}, {"CallerName", "Bob <b> & co"}}));

        // A second headset of the same vendor makes the device report its list again, which is the
        // moment at which a provider without a guard would connect or launch a second time.
        Device other;
        other.name = "Other";
        other.inputUid = "other:input";
        other.inputChannels = 1;
        other.inputRate = 16000;
        other.transport = kTransportUsb;
        other.modelUid = "Other:1395:0002";
        system.AddDevice(other);
        ASSERT_TRUE(Await([&] { return dsp->Headsets().names.size() == 2; }));
        // The flush reads what the listener has reported so far, so the following look with a
        // limit of 0 would find a second "accepted" if there were one.
        Flush(listener);
        EXPECT_TRUE(listener.Take("accepted", std::chrono::milliseconds(0)).is_null());
        EXPECT_EQ(launches.load(), 1);
        Close();
    });
}

// The port: the number after "<PortNumber>" in the first port file found, else 8001.
TEST_F(HolmgardiaProviderTest, PortFromThePortFile) {
    struct Case {
        const char* folder; // none: no file
        const char* text;
        int port;
    };
    const Case cases[] = {
        {kVexaFolder.c_str(), "<PortNumber>41000</PortNumber>", 41000},
        {kHolmgardiaFolder.c_str(), "<X><PortNumber>\n 41001</PortNumber></X>", 41001},
        {nullptr, nullptr, 8001},
        {kVexaFolder.c_str(), "<PortNumber></PortNumber>", 8001},
        {kVexaFolder.c_str(), "<Port>41000</Port>", 8001},
        // Read as a 16-bit value these would name another port (65535, 4464).
        {kVexaFolder.c_str(), "<PortNumber>-1</PortNumber>", 8001},
        {kVexaFolder.c_str(), "<PortNumber>70000</PortNumber>", 8001},
    };
    driver->Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text ? c.text : "no file");
            // Removes the port file of the case before; otherwise the case without a file would
            // still find one.
            std::filesystem::remove_all(root.path() + "/Library");
            if (c.folder) PortFile(c.folder, c.text);
            // Started from the loop's thread, which is in the test's network namespace.
            std::unique_ptr<Listener> listener;
            OnLoop([&] {
                listener = std::make_unique<Listener>(std::vector<std::string>{"--port", std::to_string(c.port)});
            });
            // The listener must really have the port of the case, because the login that follows
            // is the proof that the provider chose it.
            ASSERT_EQ(listener->port, c.port);
            // Still true from the round before. Left that way, Close would stop waiting at once
            // and destroy a device that is not finished.
            user.closed = false;
            Make();
            LogIn(*listener);
            Close();
        }
    });
    EXPECT_TRUE(
        TraceKeeper::Has("HOLMGARDIA Failed to open PDS file " + root.path() + kHolmgardiaFolder + "/pavikSFSDK.dat"));
    // Falling back to 8001 is traced, so a wrong number in the file can be told from a missing
    // one.
    EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA PortNumber out of range, port 8001"));
}

// Documents split over receives, several in one, and a tail kept for the next receive.
TEST_F(HolmgardiaProviderTest, ReceivedDocumentsAreCutWhereTheyEnd) {
    const std::string a = Listener::Document("EvtGetSFMuteStatus", {{"IDForResponse", "a"}});
    const std::string b = Listener::Document("EvtGetSFMuteStatus", {{"IDForResponse", "b"}});
    struct Case {
        const char* name;
        // Each chunk is a write of its own, and "answered" lists the ids in the order in which the
        // answers must come.
        std::vector<std::string> chunks;
        std::vector<std::string> answered;
    };
    // Position 40 cuts the XML declaration between its question mark and its closing bracket. The
    // kept tail is two of the three bytes of the second document's byte order mark, so even the
    // mark may arrive in pieces.
    const Case cases[] = {
        {"split in two", {a.substr(0, 40), a.substr(40)}, {"a"}},
        {"two in one", {a + b}, {"a", "b"}},
        {"a kept tail", {a + "\r\n" + b.substr(0, 2), b.substr(2)}, {"a", "b"}},
        {"entities", {Listener::Document("EvtGetSFMuteStatus", {{"IDForResponse", "x&amp;y"}})}, {"x&y"}},
    };
    Listener listener;
    PortFile(listener.port);
    driver->Play([&] {
        Make();
        LogIn(listener);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (const std::string& chunk : c.chunks) listener.Raw(chunk);
            for (const std::string& id : c.answered)
                EXPECT_EQ(listener.Expect("RespSFMuteStatus"),
                          (Parts{{"SFID", "7"}, {"IDForResponse", id}, {"Mute", "No"}, {"ReturnCode", "RC_SUCCESS"}}));
            // A document cut wrongly could be answered twice. The extra answer would arrive here
            // with another id than "flush" and fail, and the next case starts with nothing
            // outstanding.
            Flush(listener);
        }
        Close();
    });
}

TEST_F(HolmgardiaProviderTest, AFailedEstablishmentIsTracedAndSendsNothing) {
    // The listener answers the establishment with code 8, which the provider traces by its name,
    // ClientNotRegistered.
    Listener listener({"--establish-code", "8"});
    PortFile(listener.port);
    driver->Play([&] {
        Make();
        listener.Expect("ReqEstablishConnection");
        // This question is asked after the refusal. Since its answer is the next document, no
        // login was sent in between; waiting for a silence would prove less and take longer.
        listener.Send("EvtGetSFMuteStatus", {{"IDForResponse", "after"}});
        listener.Expect("RespSFMuteStatus"); // not ReqSFLoggedIn
        EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA AckEstablishConnection failed ClientNotRegistered"));
        // The session stays where it was, at VSF_ESTABLISHING: a refusal does not count as a
        // login.
        OnLoop([&] { EXPECT_EQ(vsf->Session(), HolmgardiaHeadsetProvider::VSF_ESTABLISHING); });
        Close();
    });
}

// The program's calls as the listener hears of them, key by key.
TEST_F(HolmgardiaProviderTest, CallStatesReachTheListener) {
    struct Step {
        uint8_t key;
        // The documents one key must cause, in order. An empty list means that the key must send
        // nothing.
        std::vector<std::string> documents;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // What hanging up sends depends on the state before it: a ringing call is rejected, a held one
    // has failed, a connected one has ended. Going off-hook without a ringing call starts an
    // outgoing one and reports it accepted straight away.
    const Case cases[] = {
        {"rejected", {{KEY_INCALL, {"ReqIncomingCall"}}, {KEY_ONHOOK, {"ReqInCallRejected"}}}},
        {"held and ended",
         {{KEY_OFFHOOK, {"ReqOutgoingCall", "ReqOutCallAccepted"}},
          {KEY_HOLD, {"ReqCallHeld"}},
          {KEY_ONHOOK, {"ReqCallFailed"}}}},
        {"answered",
         {{KEY_INCALL, {"ReqIncomingCall"}},
          {KEY_HOLD, {}}, // a ringing call is not held
          {KEY_OFFHOOK, {"ReqInCallAccepted"}},
          {KEY_OFFHOOK, {}},
          {KEY_HOLD, {"ReqCallHeld"}},
          {KEY_OFFHOOK, {}}, // a held call is not answered
          {KEY_RETRIEVE, {"ReqHeldCallResumed"}},
          {KEY_ONHOOK, {"ReqCallEnded"}}}},
    };
    Listener listener;
    PortFile(listener.port);
    driver->Play([&] {
        Make();
        LogIn(listener);
        uint8_t call = 10;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A new call id for each case, 11, 12 and 13, on one login. A slot left busy by one
            // case would therefore disturb the next.
            call++;
            for (const Step& s : c.steps) {
                Key(s.key, call);
                for (const std::string& d : s.documents) {
                    Parts p = listener.Expect(d);
                    // These two requests put ReqID before SFID, the others SFID before ReqID. The
                    // order is part of what is checked, so the names are joined and compared as
                    // one text.
                    if (d == "ReqInCallRejected" || d == "ReqCallEnded")
                        EXPECT_EQ(p.size() == 3 ? p[0].first + p[1].first + p[2].first : "", "ReqIDSFIDCallID");
                    else
                        EXPECT_EQ(p.size() >= 3 ? p[0].first + p[1].first + p[2].first : "", "SFIDReqIDCallID");
                }
                // Shows that the key sent nothing more than its list, which is the whole check for
                // keys with an empty one.
                Flush(listener);
            }
            // Each case ends with the call gone, and the slot must be free again for the next
            // call.
            EXPECT_EQ(SlotState(0), CS_NONE);
        }
        Close();
    });
}

// Headset events from the listener: the buttons reach the device's user as hook keys; the list keeps
// one record per path, the longest matching name first; a hold during a conference is ignored.
TEST_F(HolmgardiaProviderTest, HeadsetEventsBecomeHookKeys) {
    Listener listener;
    PortFile(listener.port);
    driver->Play([&] {
        Make();
        LogIn(listener);
        // Sent twice with one path: the count of 3 below is reached only if the second report does
        // not add a record.
        for (int i = 0; i < 2; i++)
            listener.Send("EvtHeadsetConnected", {{"HeadsetName", "Evolve 75"}, {"HeadsetPath", "Evolve 75"}});
        listener.Send("EvtHeadsetConnected", {{"HeadsetName", "abc"}, {"HeadsetPath", "USB\\VID_1395&PID_0A01\\abc"}});
        listener.Send("EvtHeadsetConnected",
                      {{"HeadsetName", "abc pro"}, {"HeadsetPath", "USB\\VID_1395&PID_0A02\\abc pro"}});
        Flush(listener);
        OnLoop([&] {
            EXPECT_EQ(vsf->HeadsetCount(), 3u);
            uint16_t product = 0;
            // This name contains both "abc" and "abc pro". The longer match decides, so the
            // product is 0x0A02, taken from PID_0A02 in the path; for "Jack abc 2" just the
            // shorter one fits.
            EXPECT_EQ(fanout->GetDeviceIds("Jack abc pro 2", &product), 0x1395);
            EXPECT_EQ(product, 0x0A02);
            EXPECT_EQ(fanout->GetDeviceIds("Jack abc 2", &product), 0x1395);
            EXPECT_EQ(product, 0x0A01);
            // Matching respects upper and lower case, so nothing fits here. The result is 0 and
            // the product must keep this 7.
            product = 7;
            EXPECT_EQ(fanout->GetDeviceIds("Jack ABC PRO 2", &product), 0);
            EXPECT_EQ(product, 7);
        });

        listener.Send("EvtOffHook", {{"HeadsetPath", "Evolve 75"}, {"IDForResponse", "r1"}});
        // The event has two effects: the service gets its answer under the same id, and the
        // device's user gets a hook key.
        EXPECT_EQ(listener.Expect("RespOffHook"),
                  (Parts{{"SFID", "7"}, {"IDForResponse", "r1"}, {"ReturnCode", "RC_SUCCESS"}}));
        listener.Send("EvtMuteSoftphone", {{"HeadsetPath", "Evolve 75"}});
        listener.Send("EvtMuteSoftphone", {{"HeadsetPath", "Evolve 75"}}); // no change: no key
        listener.Send("EvtRedialLastUser", {{"HeadsetPath", "Evolve 75"}, {"IDForResponse", "r2"}});
        EXPECT_EQ(
            listener.Expect("RespRedialLastUser"),
            (Parts{{"SFID", "7"}, {"IDForResponse", "r2"}, {"CallPlacedTo", "Unknown"}, {"ReturnCode", "RC_SUCCESS"}}));
        // A headset that is not in the list is answered as well, but must not reach the user as a
        // key.
        listener.Send("EvtOffHook", {{"HeadsetPath", "not listed"}, {"IDForResponse", "r3"}});
        listener.Expect("RespOffHook");
        ASSERT_TRUE(Await([&] { return user.keys.size() >= 3; }));
        OnLoop([&] {
            // Exactly three: off-hook, one mute and redial. The repeated mute and the headset not
            // listed have added none.
            ASSERT_EQ(user.keys.size(), 3u);
            // The user knows the headset by its input and output uid joined by a line break, not
            // by the path the service used.
            EXPECT_EQ(user.keys[0],
                      (std::pair<std::string, uint8_t>{"usb-evolve:input\nusb-evolve:output", KEY_OFFHOOK}));
            EXPECT_EQ(user.keys[1].second, KEY_MIC);
            EXPECT_EQ(user.keys[2].second, KEY_EHS_REDIAL);
        });

        // Two connected calls: the headset's hold is ignored.
        Key(KEY_OFFHOOK, 1, "1", "one");
        listener.Expect("ReqOutgoingCall");
        listener.Expect("ReqOutCallAccepted");
        Key(KEY_OFFHOOK, 2, "2", "two");
        listener.Expect("ReqOutgoingCall");
        listener.Expect("ReqOutCallAccepted");
        // CallID 1 is the second slot. With both calls connected the hold has to be dropped, and
        // the state read below is still CS_UP.
        listener.Send("EvtCallOnHold", {{"HeadsetPath", "Evolve 75"}, {"CallID", "1"}});
        Flush(listener);
        EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA EvtCallOnHold ignored during 3pty conference"));
        EXPECT_EQ(SlotState(1), CS_UP);
        Close();
    });
}

// The listener goes: the provider tries again a second later (the test clock), logs in anew with fresh
// ReqIDs and announces its call; Close logs out, terminates and closes.
TEST_F(HolmgardiaProviderTest, ReconnectsAndClosesInOrder) {
    Listener listener;
    PortFile(listener.port);
    driver->Play([&] {
        Make();
        LogIn(listener);
        Key(KEY_INCALL, 3, "300", "");
        listener.Expect("ReqIncomingCall");
        // Forgets the delays used so far, so that the 1000 ms found later belongs to the reconnect
        // and not to the first login.
        OnLoop([&] { clock->Clear(); }); // the clock is the loop's
        listener.Close();
        // The end of the old connection is awaited first; LogIn then waits for the next
        // "accepted", which is that of the new connection.
        ASSERT_FALSE(listener.Take("closed").is_null());
        LogIn(listener);
        // The count began again: 1, 2 and 3 went to the login, so the call gets 4. The slot
        // outlived the lost connection, and its empty name is sent as "Unknown".
        EXPECT_EQ(listener.Expect("ReqIncomingCall"),
                  (Parts{{"SFID", "7"}, {"ReqID", "4"}, {"CallID", "0"}, {"CallerName", "Unknown"}}));
        OnLoop([&] {
            std::vector<unsigned> d = clock->AllDelays();
            EXPECT_NE(std::find(d.begin(), d.end(), 1000u), d.end());
        });
        EXPECT_EQ(launches.load(), 1);

        // Calls the device directly and not through the helper, because the documents of the
        // logout have to be checked while the close is still going on.
        OnLoop([&] { dsp->Close(); });
        // The logout goes on with the same count, 5, 6 and 7. The closing waits for the service's
        // answers, and the missing "no answer" trace shows that it did not run into the time
        // limit.
        EXPECT_EQ(listener.Expect("ReqDisableLogging"), (Parts{{"ReqID", "5"}, {"SFID", "7"}}));
        EXPECT_EQ(listener.Expect("ReqSFLoggedOut"), (Parts{{"SFID", "7"}, {"ReqID", "6"}}));
        EXPECT_EQ(listener.Expect("ReqTerminateConnection"), (Parts{{"ReqID", "7"}, {"SFID", "7"}}));
        EXPECT_FALSE(listener.Take("closed").is_null());
        ASSERT_TRUE(Await([&] { return user.closed; }));
        EXPECT_FALSE(TraceKeeper::Has("no answer within"));
    });
}

// A service that never answers the logout holds the close at most a second.
TEST_F(HolmgardiaProviderTest, UninitializeWaitsForTheServiceAtMostASecond) {
    Listener listener;
    PortFile(listener.port);
    driver->Play([&] {
        Make();
        LogIn(listener);
        // From here on the logout request stays without an answer, so just the timer can finish
        // the close.
        listener.Answers(false);
        Flush(listener);
        OnLoop([&] { dsp->Close(); });
        listener.Expect("ReqDisableLogging");
        listener.Expect("ReqSFLoggedOut");
        ASSERT_TRUE(Await([&] { return user.closed; }));
        EXPECT_FALSE(listener.Take("closed").is_null());
        // The trace and the delay of 1000 together show that the close ended by the time limit.
        // The delay runs on the test clock.
        EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA Uninitialize: no answer within 1000 ms, closing"));
        OnLoop([&] {
            std::vector<unsigned> d = clock->AllDelays();
            EXPECT_NE(std::find(d.begin(), d.end(), 1000u), d.end());
        });
    });
}

// Callers' names go only to a listener of this user (or root): another user's is left and tried again.
TEST_F(HolmgardiaProviderTest, AListenerOfAnotherUserIsRefused) {
    // setpriv starts the listener under user id 65534, so the owner of the listening socket is
    // neither the test's user nor root.
    Listener listener({}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_GT(listener.port, 0);
    PortFile(listener.port);
    driver->Play([&] {
        Make();
        for (int attempt = 1; attempt <= 2; attempt++) {
            // The listener numbers its connections. Each one is accepted by the system and then
            // dropped by our side, and the second shows that the provider keeps trying.
            EXPECT_EQ(listener.Take("accepted"), attempt);
            EXPECT_EQ(listener.Take("closed"), attempt);
        }
        // Both connections have been reported closed by now, so a document sent on either would
        // usually be queued already; none may be there.
        EXPECT_TRUE(listener.Take("document", std::chrono::milliseconds(0)).is_null());
        EXPECT_TRUE(TraceKeeper::Has("TcpConnect refused: the listener belongs to user 65534"));
        Close();
    });
}

// --- the provider alone, fed documents as its host would -----------------------------------------

// Its user: what it was asked to send, as documents.
class Recorder : public UHeadsetProvider {
public:
    void HookKeyReceived(const char* h, uint8_t k) override {
        keys.push_back(std::string(h) + " " + std::to_string(k));
    }
    void UninitializeComplete(IHeadsetProvider*) override { completions++; }
    void ScheduleEvents(IHeadsetProvider*, bool) override {}
    void TcpConnect(IHeadsetProvider*, const IPaddr&, uint16_t port) override { connects.push_back(port); }
    void TcpSend(IHeadsetProvider*, const void* data, uint32_t length) override {
        // Copied into a string of its own, so the tests do not depend on how long the provider
        // keeps the buffer.
        sent.emplace_back(static_cast<const char*>(data), length);
    }
    void TcpClose(IHeadsetProvider*) override { closes++; }
    // The text of element `part` in the last document sent.
    std::string Part(const std::string& part) const {
        if (sent.empty()) return "";
        const std::string& d = sent.back();
        size_t at = d.find("<" + part + ">");
        if (at == std::string::npos) return "";
        // Skips the name and its two brackets: for <ReqID>12</ReqID> that is 5 + 2 = 7 characters,
        // and the text runs to the next bracket. A missing element gives an empty text.
        at += part.size() + 2;
        return d.substr(at, d.find('<', at) - at);
    }
    std::vector<std::string> sent, keys;
    std::vector<uint16_t> connects;
    int completions = 0, closes = 0;
};

// The provider without device, socket or running loop. The test plays the host, and what the
// provider asks for is in the recorder as soon as the call returns.
class HolmgardiaAloneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        provider.Initialize(&recorder);
        const char* names[] = {"Evolve 75"};
        const uint16_t vendors[] = {0x1395}, products[] = {1};
        // One device of the provider's vendor is enough to make it ask for a connection, so each
        // test starts with that request already recorded.
        provider.HidDevices(1, names, vendors, products);
    }
    void TearDown() override { TraceKeeper::Stop(); }
    void Feed(const std::string& name, const Parts& parts) {
        const std::string d = Listener::Document(name, parts);
        // The provider takes the bytes within this call, so the recorder can be read right after
        // it.
        provider.TcpSocketRecvResult(d.data(), uint32_t(d.size()));
    }

    kolt_test::TempRoot root; // no port file
    std::unique_ptr<IIoMux> mux{IIoMux::Create(0)};
    HolmgardiaHeadsetProvider provider{mux.get()};
    Recorder recorder;
};

TEST_F(HolmgardiaAloneTest, ReqIdsCountFromOneAndWrapToOne) {
    EXPECT_EQ(recorder.connects, (std::vector<uint16_t>{8001}));
    // Each event makes the provider send a request with the next id. The ids go up to 65535, then
    // 65536 gives 1 and 65537 gives 2, so 0 is never used.
    for (unsigned i = 1; i <= 65537; i++) {
        Feed("EvtSocketConnected", {});
        const unsigned expected = i <= 65535 ? i : i - 65535;
        ASSERT_EQ(recorder.Part("ReqID"), std::to_string(expected)) << i;
        // Part reads just the last document, so the older ones are dropped and the list does not
        // grow to 65537 texts.
        if (recorder.sent.size() > 4) recorder.sent.erase(recorder.sent.begin());
    }
    // A new connection attempt counts from 1 again.
    provider.TcpSocketShutdown();
    Feed("EvtSocketConnected", {});
    EXPECT_EQ(recorder.Part("ReqID"), "1");
}

// Texts longer than their fields: cut or ignored, traced, never written past the field.
TEST_F(HolmgardiaAloneTest, OverlongTextsAndSeventeenthRecords) {
    Feed("EvtSocketConnected", {});
    Feed("AckEstablishConnection", {{"SFID", "1234567890"}});
    // The one document is the request to establish the connection. An id cut to fit would name
    // some other client, so it is ignored and not shortened.
    EXPECT_EQ(recorder.sent.size(), 1u); // no login with an id the field cannot hold
    EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA AckEstablishConnection SFID too long, ignored"));
    EXPECT_STREQ(provider.Sfid(), "");

    // Call ids are treated differently: the ten characters are cut to seven, and the event puts a
    // call the program never announced on hold in the first slot.
    Feed("EvtCallOnHold", {{"CallID", "ABCDEFGHIJ"}});
    EXPECT_STREQ(provider.Slot(0).callIdText, "ABCDEFG");
    EXPECT_EQ(provider.Slot(0).state, CS_HOLD);
    // Comparison uses the cut text, so this id finds the same slot. Slot 1 staying CS_NONE shows
    // that no second call was made of it.
    Feed("EvtHeldCallResumed", {{"CallID", "ABCDEFGXYZ"}}); // the same call once cut
    EXPECT_EQ(provider.Slot(0).state, CS_UP);
    EXPECT_EQ(provider.Slot(1).state, CS_NONE);
    EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA CallID ABCDEFGHIJ cut to ABCDEFG"));

    // Seventeen records for sixteen places. Counting starts at 0, so the one turned away is
    // "Headset 16".
    for (int i = 0; i < 17; i++) Feed("EvtHeadsetConnected", {{"HeadsetName", "Headset " + std::to_string(i)}});
    EXPECT_EQ(provider.HeadsetCount(), 16u);
    EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA EvtHeadsetConnected Headset 16 ignored, 16 listed already"));

    std::vector<std::string> names;
    for (int i = 0; i < 17; i++) names.push_back("HID " + std::to_string(i));
    // The pointers are taken after the list of names is complete, because a growing vector moves
    // its strings and would leave earlier pointers dangling.
    std::vector<const char*> pointers;
    for (const std::string& n : names) pointers.push_back(n.c_str());
    std::vector<uint16_t> vendors(17, 0x1395), products(17, 2);
    provider.HidDevices(17, pointers.data(), vendors.data(), products.data());
    EXPECT_EQ(provider.HidCount(), 16u);
    EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA HidDevices HID 16 ignored, 16 kept already"));

    const std::string big(4096, ' ');
    provider.TcpSocketRecvResult(big.data(), uint32_t(big.size()));
    // The unfinished "<a" has no end in the next 4096 bytes either, 4098 in a row. What cannot be
    // kept is traced as an overrun and not written past the buffer.
    provider.TcpSocketRecvResult("<a", 2);
    provider.TcpSocketRecvResult(big.data(), uint32_t(big.size()));
    EXPECT_TRUE(TraceKeeper::Has("HOLMGARDIA TcpSocketRecvResult overrun"));
}

} // namespace holmgardia_provider_test

// What hook keys do with the calls of the registration: one case a row, each with its calls in
// given states (made on a registration without PBX connection, so that every message a call sends
// is only seen by its monitor), the keys pressed at given seconds of a test clock, and the calls'
// states and messages afterwards.
#include "tests/client/signaling/call_testbed.h"

#include <cctype>
#include <cstring>

#include "client/signaling/signaling_hook_keys.h"

namespace {

// Records the messages a call sends, "<call id> <type> <sig>", into the test's list.
class SentMessages : public SignalingCallMonitor {
public:
    SentMessages(int32_t id, std::vector<std::string>* lines) : id(id), lines(lines) {}
    void MonitorXmit(const char* type, json_io& json, uint16_t index) override {
        char text[4096];
        char* out = text;
        if (!json.write(index, out, text + sizeof(text))) text[0] = 0;
        lines->push_back(std::to_string(id) + " " + type + " " + text);
    }
    void MonitorRecv(const char*, json_io&, uint16_t) override {}
    void MonitorSync() override {}

private:
    int32_t id;
    std::vector<std::string>* lines;
};

struct KeyPress {
    int second; // after the first press
    uint8_t key;
};

struct CallMade {
    uint16_t state; // 0x84: an incoming call alerting (it waits when another is connected)
    const char* number = nullptr;
};

struct KeyCase {
    const char* name;
    std::vector<CallMade> calls; // call ids 4, 5, 6 in this order
    std::vector<KeyPress> presses;
    // The calls afterwards, by id: "<id>:<state in hex>[+muted][+dtmf]", ids ascending.
    const char* after;
    // Parts of the sent messages that must be there, and ones that must not.
    std::vector<std::string> sent = {};
    std::vector<std::string> notSent = {};
    bool onhookTransfer = false;
    // Facilities only the PBX sees: the case registers at the test PBX and expects these "sig"s of
    // "facility" messages, by call id.
    std::vector<std::pair<int, std::string>> facilities = {};
    // A transfer: the call that takes it over (its "ct_initiate" follows the PBX's id for the
    // first call of facilities).
    int transferTo = 0;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class HookKeys : public CallTestbed {
protected:
    // From the script: the registration of the case, registered at the test PBX when the case
    // looks at what only the PBX sees, else without connection; the call options as it asks.
    void Registered(const KeyCase& c) {
        if (c.onhookTransfer) storage = {{"onhookTransfer", "true"}};
        if (!c.facilities.empty()) {
            Register();
            return;
        }
        OnLoop([&] {
            for (const auto& [key, value] : storage) local_storage_set(key.c_str(), value.c_str());
            // the call options are read as the registration comes up
            if (!storage.empty()) signaling->RegistrationState(true);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
    }

    // On the loop: the calls of the case on the registration.
    void Make(const KeyCase& c) {
        signaling->HookKeyHandler().SetClock([this] { return now; });
        for (const CallMade& made : c.calls) {
            auto* call =
                new SignalingCall(Registration(), 0, 0, made.number ? made.number : "200", nullptr, nullptr, true);
            call->AddMonitor(new SentMessages(call->CallId(), &sent)); // the call deletes it
            call->ChangeState(made.state);
        }
    }

    void Press(uint8_t key) { signaling->HookKeyReceived(&audioIo, nullptr, key); }

    // The calls on the loop, as KeyCase::after writes them.
    std::string Picture() {
        std::string out;
        for (const auto& [id, call] : Registration()->Calls()) {
            char part[64];
            std::snprintf(part, sizeof(part), "%s%d:%x%s%s", out.empty() ? "" : " ", static_cast<int>(id),
                          static_cast<unsigned>(call->State()), call->Muted() ? "+muted" : "",
                          call->DtmfQueued() ? "+dtmf" : "");
            out += part;
        }
        return out;
    }

    std::string Recorded() const {
        std::string all;
        for (const std::string& line : sent) all += line + "\n";
        return all;
    }

    int64_t now = 1'700'000'000;
    std::vector<std::string> sent;
};

const std::vector<KeyCase>& Cases() {
    static const std::vector<KeyCase> cases = {
        {"a digit during overlap dialling is sent and joins the number",
         {{0x02, "20"}},
         {{0, '5'}},
         "4:2",
         {R"(4 info {"type":"info","cd":{"num":"5"}})"}},
        {"a digit on a connected call is DTMF", {{0x85}}, {{0, '7'}}, "4:85+dtmf"},
        {"a digit on a call still alerting is ignored", {{0x04}}, {{0, '7'}}, "4:4", {}, {"info"}},
        {"talk answers an alerting incoming call", {{0x84}}, {{0, HOOK_KEY_EHS_TALK}}, "4:85"},
        {"talk holds the connected call and answers the waiting one",
         {{0x85}, {0x84}},
         {{0, HOOK_KEY_EHS_TALK}},
         "4:185 5:85",
         {"4 facility", "remote_hold"}},
        {"talk on a lone connected call ends it", {{0x85}}, {{0, HOOK_KEY_EHS_TALK}}, "", {"4 rel"}},
        {"talk clears a call not connected before answering the waiting one",
         {{0x04}, {0x84}},
         {{0, HOOK_KEY_EHS_TALK}},
         "5:85",
         {"4 rel"}},
        {"flash holds the active call and retrieves the held one",
         {{0x85}, {0x105}},
         {{0, HOOK_KEY_EHS_FLASH}},
         "4:185 5:5",
         {"remote_hold", "remote_retrieve"}},
        {"flash retrieves a held active call", {{0x105}}, {{0, HOOK_KEY_EHS_FLASH}}, "4:5", {"remote_retrieve"}},
        {"disconnect ends the active call", {{0x85}, {0x105}}, {{0, HOOK_KEY_DISC}}, "5:105", {"4 rel"}},
        {"the microphone key mutes and unmutes",
         {{0x85}},
         {{0, HOOK_KEY_MUTE}, {0, HOOK_KEY_MUTE}, {0, HOOK_KEY_MUTE}},
         "4:85+muted"},
        {"R then 2 within 3 seconds swaps the connected and the held call",
         {{0x85}, {0x105}},
         {{0, HOOK_KEY_SIG}, {3, '2'}},
         "4:185 5:5",
         {"4 facility", "5 facility"}},
        {"R then 2 after more than 3 seconds: the 2 is DTMF",
         {{0x85}, {0x105}},
         {{0, HOOK_KEY_SIG}, {4, '2'}},
         "4:85+dtmf 5:105",
         {},
         {"facility"}},
        {"R twice toggles like R 2", {{0x85}, {0x105}}, {{0, HOOK_KEY_SIG}, {1, HOOK_KEY_SIG}}, "4:185 5:5"},
        {"R on a ringing outgoing call with a held one clears it and retrieves the held call",
         {{0x04}, {0x105}},
         {{0, HOOK_KEY_SIG}},
         "5:5",
         {"4 rel", "remote_retrieve"}},
        {"R 0 refuses the waiting call", {{0x85}, {0x84}}, {{0, HOOK_KEY_SIG}, {0, '0'}}, "4:85", {"5 rel"}},
        {"R 1 ends the connected call and retrieves the held one",
         {{0x85}, {0x105}},
         {{0, HOOK_KEY_SIG}, {1, '1'}},
         "5:5",
         {"4 rel"}},
        {"R 2 with a waiting call holds and answers it", {{0x85}, {0x84}}, {{0, HOOK_KEY_SIG}, {0, '2'}}, "4:185 5:85"},
        {"R 3 retrieves the held call too", {{0x85}, {0x105}}, {{0, HOOK_KEY_SIG}, {2, '3'}}, "4:85 5:5"},
        {"R 4 transfers between two connected calls",
         {{0x85}, {0x5}},
         {{0, HOOK_KEY_SIG}, {0, '4'}},
         "4:85 5:5",
         {},
         {"rel"},
         false,
         // the last connected call is the active one
         {{5, R"({"type":"facility","fty":[{"type":"ct_identify"}]})"}},
         4},
        {"R with one connected call holds it and dials anew",
         {{0x85}},
         {{0, HOOK_KEY_SIG}},
         "4:185 5:0",
         {"remote_hold"}},
        {"R with one held call retrieves it", {{0x105}}, {{0, HOOK_KEY_SIG}}, "4:5"},
        {"speaker answers an alerting incoming call", {{0x84}}, {{0, HOOK_KEY_SPEAKER}}, "4:85"},
        {"hook off on a connected call does nothing",
         {{0x85}, {0x105}},
         {{0, HOOK_KEY_OFF_HOOK}},
         "4:85 5:105",
         {},
         {"rel", "facility"},
         true},
        {"speaker on a connected call ends it", {{0x85}, {0x105}}, {{0, HOOK_KEY_SPEAKER}}, "5:105", {"4 rel"}},
        {"speaker on a connected call transfers it to the held one with on-hook transfer",
         {{0x85}, {0x105}},
         {{0, HOOK_KEY_SPEAKER}},
         "4:85 5:105",
         {},
         {"rel"},
         true,
         {{4, R"({"type":"facility","fty":[{"type":"ct_identify"}]})"}},
         5},
        {"speaker answers the waiting call", {{0x85}, {0x84}}, {{0, HOOK_KEY_SPEAKER}}, "4:185 5:85"},
        {"speaker ends a call not connected", {{0x04}}, {{0, HOOK_KEY_SPEAKER}}, "", {"4 rel"}},
        {"on hook ends the active call", {{0x85}, {0x105}}, {{0, HOOK_KEY_ON_HOOK}}, "5:105", {"4 rel"}},
        {"on-hook transfer with three calls uses the first held call",
         {{0x105}, {0x85}, {0x105}},
         {{0, HOOK_KEY_ON_HOOK}},
         "4:105 5:85 6:105",
         {},
         {"rel"},
         true,
         {{5, R"({"type":"facility","fty":[{"type":"ct_identify"}]})"}},
         4},
        {"on-hook transfer with three calls, the connected one first",
         {{0x85}, {0x105}, {0x105}},
         {{0, HOOK_KEY_ON_HOOK}},
         "4:85 5:105 6:105",
         {},
         {"rel"},
         true,
         {{4, R"({"type":"facility","fty":[{"type":"ct_identify"}]})"}},
         5},
        {"on hook without active call ends the only call held by the peer",
         {{0x205}},
         {{0, HOOK_KEY_ON_HOOK}},
         "",
         {"4 rel"}},
        {"unknown codes do nothing", {{0x85}}, {{0, 0x01}, {0, 200}, {0, 150}}, "4:85", {}, {"rel", "facility"}},
    };
    return cases;
}

class EachKey : public HookKeys, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(EachKey, DoesWithTheCalls) {
    const KeyCase& c = GetParam();
    Play([&] {
        Registered(c);
        OnLoop([&] {
            Make(c);
            const int64_t start = now;
            for (const KeyPress& p : c.presses) {
                now = start + p.second;
                Press(p.key);
            }
        });
        OnLoop([&] {
            EXPECT_EQ(Picture(), c.after);
            const std::string all = Recorded();
            for (const std::string& part : c.sent) EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
            for (const std::string& part : c.notSent)
                EXPECT_EQ(all.find(part), std::string::npos) << part << "\n" << all;
        });
        for (const auto& [id, sig] : c.facilities) EXPECT_EQ(Sent(id, "facility"), sig) << id;
        if (c.transferTo) {
            Far(c.facilities.front().first,
                R"({"type": "facility", "fty": [{"type": "ct_identify_result", "id": 9}]})");
            EXPECT_EQ(Sent(c.transferTo, "facility"), R"({"type":"facility","fty":[{"type":"ct_initiate","id":9}]})");
        }
    });
}

std::string CaseName(const ::testing::TestParamInfo<KeyCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, EachKey, ::testing::ValuesIn(Cases()), CaseName);

} // namespace

namespace {

TEST_F(HookKeys, OverlapDigitsJoinTheDialledNumber) {
    Play([&] {
        OnLoop([&] {
            signaling->SetRegistration("hw-0001", "phone-1", 0);
            Make(KeyCase{"overlap", {{0x02, "20"}}, {}, ""});
            Press('5');
            Press('#');
            EXPECT_EQ(Call(4)->Remote().number, std::string("205#"));
        });
        EXPECT_NE(Recorded().find(R"(4 info {"type":"info","cd":{"num":"#"}})"), std::string::npos) << Recorded();
    });
}

TEST_F(HookKeys, RedialCallsTheLastDialledPartyAgain) {
    Play([&] {
        OnLoop([&] {
            signaling->SetRegistration("hw-0001", "phone-1", 0);
            Make(KeyCase{"redial", {}, {}, ""});
            // nothing dialled yet: nothing to redial
            Press(HOOK_KEY_EHS_REDIAL);
            EXPECT_EQ(Registration()->NumberOfCalls(), 0u);
            signaling->CallShared().lastDialled.Set("4711", "bob");
            signaling->CallShared().lastDialled.display = "Bob";
            Press(HOOK_KEY_EHS_REDIAL);
            ASSERT_EQ(Registration()->NumberOfCalls(), 1u);
            SignalingCall* call = Registration()->Calls().begin()->second;
            EXPECT_EQ(call->Remote().number, std::string("4711"));
            EXPECT_EQ(call->Remote().sip, std::string("bob"));
            EXPECT_EQ(call->Remote().display, std::string("Bob"));
            EXPECT_TRUE(call->Complete());
            // started (its conference id is made by the start); it waits for the PBX connection
            EXPECT_EQ(std::string(call->ConferenceIdText()).size(), 32u);
        });
    });
}

// Without an audio device manager a redialled call could never start; it is not made at all.
class HookKeysWithoutAudio : public SignalingTestbed {};

TEST_F(HookKeysWithoutAudio, RedialMakesNoCallThatCannotStart) {
    Play([&] {
        OnLoop([&] {
            signaling->SetRegistration("hw-0001", "phone-1", 0);
            signaling->CallShared().lastDialled.Set("4711", nullptr);
            signaling->HookKeyReceived(nullptr, nullptr, HOOK_KEY_EHS_REDIAL);
            EXPECT_EQ(Registration()->NumberOfCalls(), 0u);
            EXPECT_EQ(Registration()->ActiveCall(), nullptr);
            EXPECT_EQ(SignalingCall::Alive(), 0u);
        });
    });
}

} // namespace

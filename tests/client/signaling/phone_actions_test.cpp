// The call actions of the native call interface on the signaling object registered at the Python
// test PBX: how typed numbers are dialled, calls that are not there, and the PBX's call check.

#include <string>

#include "tests/client/signaling/call_testbed.h"
#include "tests/support/trace_keeper.h"

class PhoneActions : public CallTestbed {
protected:
    void SetUp() override {
        CallTestbed::SetUp();
        TraceKeeper::Start();
    }
    void TearDown() override {
        TraceKeeper::Stop();
        CallTestbed::TearDown();
    }

    // A call without number or name is started; the user's phone action gives it what was typed.
    // The "cd" of the setup the PBX saw.
    std::string Dial(const std::string& typed) {
        OnLoop([&] {
            user.onRequestStartCall = [this, typed](const char* uuid) {
                signaling->PhoneStartCallAction(uuid, typed.c_str(), "Name", false, true);
            };
            auto* call = new SignalingCall(Registration(), 0, 0, nullptr, nullptr, nullptr, false);
            call->StartCall(&audioIo, nullptr, nullptr);
        });
        CompleteSessions();
        std::string setup = Sent(4, "setup", 30000);
        size_t at = setup.find(R"("cd":)");
        std::string cd = at == std::string::npos ? setup : setup.substr(at, setup.find('}', at) - at + 1);
        // the PBX's call proceeding read first: left on the wire, it would reach the next call,
        // which takes the same call id
        ++dialled;
        EXPECT_TRUE(Await([&] { return TraceKeeper::With("SignalingCall::Message(call_proc)").size() == dialled; }));
        OnLoop([&] {
            queued = Call(4) && Call(4)->DtmfQueued();
            if (SignalingCall* c = Call(4)) c->ClearCall(0);
        });
        EXPECT_NE(pbx.Event("ENDED 1 4 "), "");
        Await([&] { return SignalingCall::Alive() == 0; });
        return cd;
    }

    bool queued = false; // the dialled call had digits waiting for its connect
    size_t dialled = 0;
};

TEST_F(PhoneActions, TypedNumbersAndNames) {
    Play([&] {
        Register();
        struct Case {
            const char* typed;
            const char* cd;
        } cases[] = {
            // decoration dropped; external (over 4 digits): the external-line prefix first
            {"(030) 123-45", R"("cd":{"num":"003012345"})"},
            {"1/2.3", R"("cd":{"num":"123"})"},
            // what follows the first "," waits for the connect
            {"12,34", R"("cd":{"num":"12"})"},
            // not dialable: SIP names, the own domain taken off
            {",12", R"("cd":{"sip":",12"})"},
            {"alice@example.test", R"("cd":{"sip":"alice"})"},
            {"bob@other.test", R"("cd":{"sip":"bob@other.test"})"},
        };
        // the PBX hands every one to the test, which lets it ring unanswered
        for (const char* target : {"003012345", "123", "12", ",12", "alice", "bob@other.test"})
            ASSERT_TRUE(pbx.Script(target));
        for (const Case& c : cases) {
            EXPECT_EQ(Dial(c.typed), c.cd) << c.typed;
            EXPECT_EQ(queued, std::string(c.typed) == "12,34") << c.typed;
        }
    });
}

TEST_F(PhoneActions, CallsThatAreNotThere) {
    Play([&] {
        Register();
        OnLoop([&] {
            signaling->PhoneEndCallAction("feed", 0);
            signaling->PhoneSetMutedCallAction("feed", true);
            signaling->PhoneStartRinging("feed");
            EXPECT_TRUE(user.With("ReportCallEnded").empty()) << "end, mute and ringing only log";
            EXPECT_TRUE(
                TraceKeeper::Has("Signaling::PhoneEndCallAction Oooops could not find a call object for uuid feed "));
            signaling->PhoneHoldCallAction("feed");
            signaling->PhoneRetrieveCallAction("feed");
            signaling->PhoneAnswerCallAction("feed");
            signaling->PhonePlayDtmfCallAction("feed", "1");
            signaling->PhoneStartCallAction("feed", "1", nullptr, false, true);
            EXPECT_EQ(user.Count("ReportCallEnded feed 1"), 5u);
        });
    });
}

TEST_F(PhoneActions, TheCallCheckAsksThePbxOnlyForUnknownCalls) {
    Play([&] {
        Register();
        int id = Offer();
        ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
        std::string conf;
        OnLoop([&] {
            conf = Call(id)->ConferenceIdText();
            signaling->PhoneCheckIncomingCall(conf.c_str());
        });
        ASSERT_TRUE(pbx.Command(R"({"cmd": "checkcall", "ok": false})"));
        OnLoop([&] { signaling->PhoneCheckIncomingCall("0123456789abcdef0123456789abcdef"); });
        // only the unknown one reaches the PBX, and its "ok" false ends it with reason 4
        EXPECT_EQ(pbx.Event("CHECKCALL "), "CHECKCALL 1 0123456789abcdef0123456789abcdef");
        ASSERT_TRUE(Await([&] { return user.Has("ReportCallEnded 0123456789abcdef0123456789abcdef 4"); }));
        OnLoop([&] { EXPECT_TRUE(user.With("ReportCallEnded " + conf).empty()); });
    });
}

// Without an audio device manager no call is made: one that cannot start would block later calls.
class PhoneActionsWithoutAudio : public SignalingTestbed {};

TEST_F(PhoneActionsWithoutAudio, DialNumberMakesNoCallThatCannotStart) {
    TraceKeeper::Start();
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        OnLoop([&] {
            signaling->PhoneDialNumber("12345", nullptr, nullptr, 0, false, true);
            EXPECT_EQ(Registration()->NumberOfCalls(), 0u);
            EXPECT_EQ(SignalingCall::Alive(), 0u);
            EXPECT_TRUE(TraceKeeper::Has("PhoneDialNumber Oooops There is either no audioIo or no call object "));
        });
    });
    TraceKeeper::Stop();
}

TEST_F(PhoneActionsWithoutAudio, OwnDomainHelpersStayWithinTheirBuffers) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Client() && Client()->Domain(); }));
        OnLoop([&] {
            char buffer[Signaling::PHONE_TEXT_SIZE];
            EXPECT_STREQ(signaling->StripOwnDomain("alice@example.test", buffer), "alice");
            EXPECT_STREQ(signaling->StripOwnDomain("alice@other.test", buffer), "alice@other.test");
            EXPECT_STREQ(signaling->StripOwnDomain("@example.test", buffer), "");
            EXPECT_STREQ(signaling->AddOwnDomain("bob", buffer), "bob@example.test");
            EXPECT_STREQ(signaling->AddOwnDomain("bob@x", buffer), "bob@x");
            // longer than the buffer: the text itself, nothing written past the buffer
            std::string longName(2000, 'a');
            EXPECT_EQ(signaling->AddOwnDomain(longName.c_str(), buffer), longName.c_str());
            std::string longSip = std::string(1100, 'b') + "@example.test";
            EXPECT_EQ(signaling->StripOwnDomain(longSip.c_str(), buffer), longSip.c_str());
        });
    });
}

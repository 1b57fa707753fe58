// DTMF of calls against the Python test PBX with media sessions the test completes and connects:
// the queue before the connect and its timer, RTP events for a peer that takes them, tones for the
// user and for a peer that takes none, and the tone segment array's growth.
#include "tests/client/signaling/call_testbed.h"
#include "tests/client/signaling/media_testbed.h"

#include "client/audio/silent_audio.h"
#include "client/audio/tones.h"
#include "client/media/media_session.h"

namespace {

class CallDtmf : public CallTestbed {
protected:
    // From the script: an incoming call offered with these fields, answered; its id.
    int AnsweredCall(const std::string& fields = "") {
        int id = Offer(fields);
        EXPECT_TRUE(Await([&] { return Call(id) != nullptr; }));
        CompleteSessions();
        EXPECT_NE(Sent(id, "alert"), "");
        OnLoop([&] { Call(id)->ConnectCall(&audioIo, nullptr); });
        EXPECT_NE(Sent(id, "conn"), "");
        return id;
    }

    // The line of the recording audio manager for a DTMF tone of these digits.
    static std::string ToneLine(uint32_t flags, const std::string& digits) {
        ToneSegment first{};
        tone_dtmf_lookup(digits[0], &first);
        return "audio PlayTone " + std::to_string(flags) + " " + std::to_string(digits.size()) + " " +
               std::to_string(first.frequency1) + "+" + std::to_string(first.frequency2);
    }

    size_t ToneCount() {
        size_t n = 0;
        for (const std::string& l : deviceLog.lines) n += l.rfind("audio PlayTone ", 0) == 0;
        return n;
    }
};

TEST_F(CallDtmf, DigitsBeforeTheConnectGoAfterItThenEach500MsInOrder) {
    Play([&] {
        Register();
        int id = AnsweredCall();
        const ITimer* queueTimer = nullptr;
        OnLoop([&] {
            SignalingCall* call = Call(id);
            queueTimer = call->TimerId(CALL_TIMER_DTMF_QUEUE);
            EXPECT_FALSE(call->DtmfQueued());
            call->QueueDTMF("12", 0);
            call->QueueDTMF("3", 1);
            EXPECT_TRUE(call->DtmfQueued());
            EXPECT_EQ(Session(0)->dtmf, "") << "nothing goes before the media connects";
            EXPECT_TRUE(clock->Delays(queueTimer).empty());
            Session(0)->Connected();
            // a string given while older ones wait goes behind them, connected or not
            call->QueueDTMF("4", 0);
            EXPECT_EQ(Session(0)->dtmf, "");
        });
        ASSERT_TRUE(Await([&] { return Session(0)->dtmf == "1234"; }));
        OnLoop([&] {
            EXPECT_EQ(clock->Delays(queueTimer), (std::vector<unsigned>{1000, 500, 500}));
            EXPECT_FALSE(Call(id)->DtmfQueued());
            EXPECT_FALSE(Call(id)->CallTimerRunning(CALL_TIMER_DTMF_QUEUE));
            // the peer announced DTMF 101: events for every digit, a tone only with feedback
            EXPECT_EQ(Session(0)->dtmfPayloadType, 101);
            EXPECT_EQ(ToneCount(), 1u);
            EXPECT_TRUE(deviceLog.Has(ToneLine(0x30, "3")));
            // once nothing waits, digits go at once
            Call(id)->QueueDTMF("5", 0);
            EXPECT_EQ(Session(0)->dtmf, "12345");
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(CallDtmf, APeerWithoutDtmfTypeHearsTonesInTheSentAudio) {
    Play([&] {
        Register();
        // the offer's media part without its DTMF entry
        int id = AnsweredCall(R"("sig": {"channels": {"source": "REMOTE", "ch": [{"coder": "G711A", "pt": 8,
            "rate": 8000, "xmit": 20, "recv": 20, "addr": "127.0.0.1", "port": 4000}]}})");
        OnLoop([&] {
            ASSERT_EQ(Call(id)->Media()->RemoteDtmfPayloadType(), 0);
            Session(0)->Connected();
            Call(id)->QueueDTMF("7#", 0);
            EXPECT_EQ(Session(0)->dtmf, "") << "no telephone events for this peer";
            EXPECT_TRUE(deviceLog.Has(ToneLine(0x10, "7#")));
            ASSERT_EQ(audioIo.lastTone.size(), 2u);
            ToneSegment hash{};
            tone_dtmf_lookup('#', &hash);
            EXPECT_EQ(audioIo.lastTone[1].frequency1, hash.frequency1);
            EXPECT_EQ(audioIo.lastTone[1].frequency2, hash.frequency2);
            // with feedback the user hears them too
            Call(id)->DTMF("9", 1);
            EXPECT_TRUE(deviceLog.Has(ToneLine(0x30, "9")));
            // no digit, no tone
            size_t tones = ToneCount();
            Call(id)->DTMF("", 1);
            Call(id)->DTMF("xy", 1);
            EXPECT_EQ(ToneCount(), tones);
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(CallDtmf, MoreThan16SegmentsGrowTheArrayAndAllArePlayed) {
    Play([&] {
        Register();
        int id = AnsweredCall();
        OnLoop([&] {
            Session(0)->Connected();
            SignalingCall* call = Call(id);
            EXPECT_EQ(call->DtmfSegmentRoom(), 16u);
            const std::string sixteen = "0123456789*#ABCD";
            call->DTMF(sixteen.c_str(), 1);
            EXPECT_EQ(call->DtmfSegmentRoom(), 16u) << "16 segments fit";
            const std::string digits = sixteen + sixteen + "555";
            call->DTMF(digits.c_str(), 1);
            EXPECT_EQ(call->DtmfSegmentRoom(), 64u) << "doubled twice";
            ASSERT_EQ(audioIo.lastTone.size(), digits.size());
            for (size_t i = 0; i < digits.size(); ++i) {
                ToneSegment expected{};
                tone_dtmf_lookup(digits[i], &expected);
                EXPECT_EQ(audioIo.lastTone[i].frequency1, expected.frequency1) << i;
                EXPECT_EQ(audioIo.lastTone[i].frequency2, expected.frequency2) << i;
            }
            EXPECT_EQ(Session(0)->dtmf, sixteen + digits);
            call->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(CallDtmf, QueuedDigitsOfADeletedCallAreFreed) {
    Play([&] {
        Register();
        int id = AnsweredCall();
        OnLoop([&] {
            Call(id)->QueueDTMF("1", 0);
            Call(id)->QueueDTMF("2", 0);
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        EXPECT_EQ(Session(0), nullptr);
    });
}

// The registration with the media provider and the silent audio manager: real sessions on the test link,
// whose RTP the test PBX's "answer" peer reads.
class CallDtmfWithMedia : public MediaCallTestbed {
protected:
    // The digit of the peer's next DIGIT line on our call 4 (empty when none came).
    std::string NextDigit() {
        std::string line = pbx.Event("DIGIT 1 4 ");
        return line.size() > 10 ? line.substr(10, line.find(' ', 10) - 10) : "";
    }
};

TEST_F(CallDtmfWithMedia, TheAnsweringPeerReceivesQueuedAndDirectDigitsAsTelephoneEvents) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, false, MediaPbxOptions()));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "registration", "result": {"prefixIntl": "000", "maxIntern": 4}})"));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        OnLoop([&] {
            signaling->SetSignalingUser(nullptr); // no phone action to wait for
            auto* call = new SignalingCall(Registration(), 0, 0, "answer", nullptr, nullptr, true);
            call->StartCall(audio.get(), nullptr, nullptr);
            // asked for before anything is connected: they wait
            call->QueueDTMF("5#", 0);
        });
        EXPECT_EQ(pbx.Event("ROUTE 1 4 "), "ROUTE 1 4 answer");
        ASSERT_TRUE(Await([&] { return Call(4) && Call(4)->Media()->MediaConnected(); }));
        EXPECT_EQ(NextDigit(), "5");
        EXPECT_EQ(NextDigit(), "#");
        OnLoop([&] {
            EXPECT_EQ(Call(4)->Media()->RemoteDtmfPayloadType(), 101);
            Call(4)->QueueDTMF("9", 0);
        });
        EXPECT_EQ(NextDigit(), "9");
        std::string stats;
        EXPECT_TRUE(pbx.Encrypted(1, 4, &stats)) << stats;
        OnLoop([&] { Call(4)->ClearCall(0); });
        EXPECT_EQ(pbx.Event("ENDED 1 4 "), "ENDED 1 4 0");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

} // namespace

// The signaling object's PBX connection and registration against the Python test PBX: the login,
// "Register" with its fields, the registration's answer (dial plan, media servers, recording
// credentials under the session key), failures with their retry delays, redirections, and the
// client's reconnects between the primary and the secondary address.
#include "tests/client/signaling/signaling_testbed.h"

#include <algorithm>
#include <cstring>

#include "client/appplatform/app_websocket.h"
#include "client/core/json.h"
#include "client/service/tlssocket.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/tls_test_util.h"

namespace {

// Drives the signaling object against a test PBX and checks both sides of the exchange: the event
// lines the PBX reports, and the state, timers and user callbacks at the client. A test is a
// script inside Play: it starts the PBX, prepares its answers with Command where needed, then sets
// the client and the registration, which makes the client connect. Event returns the next PBX line
// with the given prefix and passes over the lines before it, so the order of the Event calls
// matters. Await polls until a condition holds, and OnLoop runs the calls into the signaling
// object and the closer checks of its state. A second fixture repeats the scheme over TLS.
class PbxRegistration : public SignalingTestbed {};

// The answer the PBX is told to give to the next registration, so the command has to go out before
// the client registers. The recording credentials are plain text here, and the tests expect the
// same text back at the client after decryption.
const char* REGISTRATION = R"({"cmd": "registration", "result": {"addr": "192.0.2.7", "recording": true,
    "prefixIntl": "000", "prefixNtl": "00", "prefixSubs": "0", "country": "49", "area": "7031",
    "subscriber": "73009", "maxIntern": 4, "tones": 1, "stun": "stun.example.test",
    "turn": "turn.example.test", "turnUsr": "turn-user", "turnPwd": "turn-secret", "stunSlow": true,
    "recordingUsr": "recorder", "recordingPwd": "rec-secret-42"}})";

TEST_F(PbxRegistration, RegistersAndKeepsTheAnswer) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ASSERT_TRUE(pbx.Command(REGISTRATION));
        ConnectAndRegister();
        EXPECT_EQ(pbx.Event("LOGIN "), "LOGIN 1 ok");
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 1 ok example.test@phone-1");
        // Registration() can be null, so each poll tests the pointer before it asks for the state.
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        std::string presence = pbx.Event("PRESENCE ");
        EXPECT_NE(presence.find(R"("type":"setup")"), std::string::npos) << presence;
        EXPECT_NE(presence.find(R"("fty":[{"type":"presence_subscribe"}])"), std::string::npos) << presence;
        OnLoop([&] {
            const DialPlan& plan = Registration()->Plan();
            EXPECT_EQ(plan.prefixIntl, "000");
            EXPECT_EQ(plan.subscriber, "73009");
            EXPECT_EQ(plan.maxIntern, 4);
            // The number has five digits, against a maxIntern of 4 in the plan.
            EXPECT_TRUE(Registration()->IsExternalNumber("12345"));
            EXPECT_STREQ(signaling->Addr(), "192.0.2.7");
            EXPECT_TRUE(signaling->PbxRecording());
            EXPECT_EQ(parameters.stun, "stun.example.test");
            EXPECT_EQ(parameters.turnPwd, "turn-secret");
            EXPECT_TRUE(parameters.stunSlow);
            EXPECT_EQ(parameters.pbxHost, "127.0.0.1");
            // decrypted with the session key of this connection's login
            EXPECT_EQ(parameters.recordingUser, "recorder");
            EXPECT_EQ(parameters.recordingPassword, "rec-secret-42");
            EXPECT_TRUE(Registration()->PresenceSubscribed());
            EXPECT_FALSE(Client()->ReconnectTimerRunning());
        });
        // Registered() turning true does not by itself show that the user was told, so the
        // callback gets its own wait before the user's lines are read.
        EXPECT_TRUE(Await([&] { return user.Has("RegistrationState up"); }));
        OnLoop([&] {
            EXPECT_TRUE(user.Has("ClientState up"));
            // The phys is saved in its completed form: the domain "example.test", an "@" and the
            // given "phone-1". A "-" stands for an argument that was null, such as the secondary
            // address.
            EXPECT_TRUE(
                user.Has("SaveCredentials " + pbx.Uri() + " - example.test@phone-1 sip-app usr-1 example.test - 0"));
            EXPECT_TRUE(user.Has("SaveRegistration hw-0001 example.test@phone-1 1000"));
        });
    });
}

TEST_F(PbxRegistration, TracedMessagesKeepNoSecrets) {
    // every PBX message reaches the trace with log bit 0x8: the TURN password and the login's
    // password are masked there
    StderrCapture capture;
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ASSERT_TRUE(pbx.Command(REGISTRATION));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
    });
    const std::string& trace = capture.Stop();
    // These two checks must find something. Without them an empty trace would pass the searches
    // below, which only ask that the secrets are absent.
    EXPECT_NE(trace.find("AppWebsocketClientMessage(mt=RegisterResult,src=registration)"), std::string::npos);
    EXPECT_NE(trace.find("\"turnUsr\":\"turn-user\""), std::string::npos) << "the rest stays readable";
    EXPECT_EQ(trace.find("turn-secret"), std::string::npos);
    EXPECT_EQ(trace.find(PASSWORD), std::string::npos);
}

TEST_F(PbxRegistration, AMessageThatDoesNotFitIsNotSentCut) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        // The presence text is set before the client and the registration, so the setup that
        // follows the registration already carries it. The text alone is 1000 characters over the
        // limit, whatever the rest of the message adds.
        OnLoop([&] {
            // the presence setup carries this text: messages are sized to their content, but this
            // one is longer than any message the connection takes
            signaling->SetPresenceSip(std::string(APP_WEBSOCKET_MAX_MESSAGE + 1000, 'p').c_str());
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        // A message that is never sent cannot be waited for. Closing the client makes it send a
        // release, and the first PRESENCE line then shows whether a setup went out before it.
        OnLoop([&] { signaling->CloseClient(); });
        // the first message on call 1 the PBX sees is the release: the setup never left
        EXPECT_EQ(pbx.Event("PRESENCE "), R"(PRESENCE 1 {"type":"rel"})");
    });
}

// A phys that already ends in the domain gets no prefix: "gw.example.test" stays as it is, while
// "phone-1" would become "example.test@phone-1".
TEST_F(PbxRegistration, PhysWithTheDomainIsSentUnchanged) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        OnLoop([&] {
            // The last argument marks the credentials as set locally. It shows up again as "local"
            // in the ClientState line below.
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "gw.example.test", "sip-app", "usr-1", PASSWORD,
                                 "example.test", nullptr, 0, true);
            signaling->SetRegistration("hw-0001", "gw.example.test", 0);
        });
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 1 ok gw.example.test");
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        OnLoop([&] {
            // set locally: the credentials are not saved again on connect
            for (const std::string& l : user.Lines()) EXPECT_NE(l.rfind("SaveCredentials", 0), 0u) << l;
            EXPECT_TRUE(user.Has("ClientState up local"));
        });
    });
}

TEST_F(PbxRegistration, FailuresRetryWithDoublingDelays) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        // Seven failures are queued, one for each Register. The eighth Register finds the list
        // used up and is accepted.
        ASSERT_TRUE(pbx.Command(R"({"cmd": "register_errors", "results": [{"err": "busy"}, {"err": "busy"},
            {"err": "busy"}, {"err": "busy"}, {"err": "busy"}, {"err": "busy"}, {"err": "busy"}]})"));
        OnLoop([&] {
            signaling->SetClient(pbx.Uri().c_str(), nullptr, nullptr, "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", nullptr, 0);
        });
        // The eight attempts all arrive on connection 1: a failed registration is retried over the
        // open websocket, without a reconnect. The phys was null, so nothing follows "ok ".
        for (int i = 0; i < 8; i++) EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 1 ok ") << i;
        ASSERT_TRUE(Await([&] { return Registration()->Registered(); }));
        OnLoop([&] {
            // One delay for each failure, starting at 1000 and doubling: the sixth is 32000, and
            // the seventh stays there because that is the ceiling. The values are those the clock
            // was asked for under this timer's id, not measured times.
            std::vector<unsigned> expected{1000, 2000, 4000, 8000, 16000, 32000, 32000};
            EXPECT_EQ(clock->Delays(Registration()->RetryTimerId()), expected);
            // The success clears the error left by the last failure.
            EXPECT_EQ(Registration()->Error(), nullptr);
            EXPECT_EQ(user.Count("RegistrationState down"), 7u);
        });
    });
}

TEST_F(PbxRegistration, WrongPbxRedirectsWithAlternativePhys) {
    Play([&] {
        // The second argument brings up the second listener, the one behind Uri2() and port2.
        ASSERT_TRUE(pbx.Start(PASSWORD, true));
        // The text is put together here because it contains Uri2(), which is read from the started
        // PBX.
        std::string err = R"({"cmd": "register_errors", "results": [{"err": "wrong pbx", "url": ")" + pbx.Uri2() +
                          R"(", "alt-gk": "alt.example.test"}]})";
        ASSERT_TRUE(pbx.Command(err));
        ConnectAndRegister();
        // An ON line gives the number of the connection and the port that took it, so the pair of
        // ON checks proves that the client really moved from the first listener to the second.
        EXPECT_EQ(pbx.Event("ON "), "ON 1 " + std::to_string(pbx.port));
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 1 ok example.test@phone-1");
        EXPECT_EQ(pbx.Event("ON "), "ON 2 " + std::to_string(pbx.port2));
        // The "alt-gk" of the error replaces the phys for the redirected registration.
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 2 ok alt.example.test");
        ASSERT_TRUE(Await([&] { return Registration()->Registered(); }));
        OnLoop([&] {
            EXPECT_EQ(Client()->CurrentPbx(), pbx.Uri2());
            // redirected by the PBX: not saved
            EXPECT_EQ(user.Count("ClientState up"), 2u);
        });
    });
}

TEST_F(PbxRegistration, StandingByGoesToTheUrlOrTheOtherAddress) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, true));
        // with url and alt-ip: the url, phys from alt-gk; without alt-ip: the other address
        std::string errors = R"({"cmd": "register_errors", "results": [{"err": "standingby", "url": ")" + pbx.Uri2() +
                             R"(", "alt-ip": "127.0.0.1", "alt-gk": "standby.example.test"},
            {"err": "standingby"}]})";
        ASSERT_TRUE(pbx.Command(errors));
        OnLoop([&] {
            // The addresses are swapped on purpose: the second listener is the primary. The first
            // error's url names that same listener, so connection 2 on port2 shows that the url
            // was followed. Had the client gone to its other address, it would have arrived on
            // pbx.port.
            signaling->SetClient(pbx.Uri2().c_str(), pbx.Uri().c_str(), "phone-1", "sip-app", "usr-1", PASSWORD,
                                 "example.test", nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
        EXPECT_EQ(pbx.Event("ON "), "ON 1 " + std::to_string(pbx.port2));
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 1 ok example.test@phone-1");
        EXPECT_EQ(pbx.Event("ON "), "ON 2 " + std::to_string(pbx.port2));
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 2 ok standby.example.test");
        // the second answer switches to the secondary address
        EXPECT_EQ(pbx.Event("ON "), "ON 3 " + std::to_string(pbx.port));
        ASSERT_TRUE(Await([&] { return Registration()->Registered(); }));
        // Connection 3 went to the secondary address, and the client keeps that choice after
        // registering.
        OnLoop([&] { EXPECT_FALSE(Client()->UsePrimary()); });
    });
}

TEST_F(PbxRegistration, ServiceMessagesOfThePbx) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, true));
        // Given before any client is connected, so this is the state the presence subscription
        // finds when it starts. The presence_notify commands below push changes to the running
        // subscription.
        ASSERT_TRUE(pbx.Command(R"({"cmd": "presence", "activity": "dnd"})"));
        OnLoop([&] {
            signaling->SetClient(pbx.Uri().c_str(), pbx.Uri2().c_str(), "phone-1", "sip-app", "usr-1", PASSWORD,
                                 "example.test", nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
        ASSERT_TRUE(Await([&] { return user.Has("DndChanged on"); }));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "presence_notify", "activity": "on-the-phone"})"));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "presence_notify", "activity": "available"})"));
        ASSERT_TRUE(Await([&] { return user.Has("DndChanged off"); }));
        // The test does not fix which of the two notifications ends dnd, only that the last thing
        // the user heard is "off".
        OnLoop([&] { EXPECT_EQ(user.Lines().back(), "DndChanged off"); });
        // a message without "src" reaches no monitor: the connection stays and carries the next one
        ASSERT_TRUE(pbx.Command(R"({"cmd": "send", "text": "{\"mt\":\"Unregister\"}"})"));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "presence_notify", "activity": "dnd"})"));
        // Has would be true at once from the first "on", so the lines are counted.
        ASSERT_TRUE(Await([&] { return user.Count("DndChanged on") == 2; }));
        OnLoop([&] { EXPECT_EQ(Client()->CurrentPbx(), pbx.Uri()); });
        // "Unregister" of the PBX: the client moves to its other address
        ASSERT_TRUE(pbx.Command(R"({"cmd": "unregister"})"));
        // No PBX event was read before this in the test, so a plain "ON " would return the line of
        // connection 1. The search also passes over REGISTER 1, which is why the next call gets
        // REGISTER 2.
        EXPECT_EQ(pbx.Event("ON 2"), "ON 2 " + std::to_string(pbx.port2));
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 2 ok example.test@phone-1");
    });
}

TEST_F(PbxRegistration, NewHardwareIdReplacesTheRegistration) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        SignalingRegistration* first = nullptr;
        OnLoop([&] {
            first = Registration();
            signaling->SetRegistration("hw-0001", "other", 0); // same hw: saved again, nothing sent
            signaling->SetRegistration("hw-0002", nullptr, 0);
        });
        EXPECT_EQ(pbx.Event("UNREGISTER "), "UNREGISTER 1");
        // The search goes on after the UNREGISTER line, so it cannot match the Register of the
        // first hardware id. This also fixes the order: the old registration is taken back first,
        // then the new one is sent over the same connection.
        std::string second = pbx.Event("RECV 1 {\"mt\":\"Register\"");
        EXPECT_NE(second.find("hw-0002"), std::string::npos) << second;
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        OnLoop([&] {
            EXPECT_STREQ(Registration()->Hw(), "hw-0002");
            // The last number is the third argument of SetRegistration, 0 in the call above. The
            // new phys is saved with the domain in front, although nothing was sent for it.
            EXPECT_EQ(user.Count("SaveRegistration hw-0001 example.test@other 0"), 1u);
            EXPECT_EQ(signaling->NumberOfCalls(), 0u);
            (void)first;
        });
    });
}

// Writes down what a registration monitor is told, in order, as text that can be compared.
class Monitor : public SignalingRegistrationMonitor {
public:
    void RegistrationState(bool up) override { lines.push_back(up ? "up" : "down"); }
    // Only the type and the call number are kept, as a string of its own, so nothing refers to the
    // message after the callback returns. A "facility" on call 1 becomes "call facility 1".
    void CallMessage(const char* type, json_io& json, uint16_t root) override {
        lines.push_back(std::string("call ") + type + " " + std::to_string(json.get_unsigned(root, "call")));
    }
    std::vector<std::string> lines;
};

TEST_F(PbxRegistration, RegistrationMonitors) {
    // The signaling object is given the addresses of these two, so they are declared outside the
    // script and both are removed before the test ends.
    Monitor early, late;
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        OnLoop([&] {
            signaling->AddRegistrationMonitor(&early);
            EXPECT_TRUE(early.lines.empty()) << "no registration yet";
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        OnLoop([&] {
            // the presence answer on call 1 may have come already
            EXPECT_NE(std::find(early.lines.begin(), early.lines.end(), "up"), early.lines.end());
            signaling->AddRegistrationMonitor(&late);
            EXPECT_EQ(late.lines, std::vector<std::string>{"up"}) << "told at once when registered";
        });
        // call messages without a call object reach every monitor (here: the presence answer)
        ASSERT_TRUE(pbx.Command(R"({"cmd": "presence_notify", "activity": "busy"})"));
        // The list is tested for being empty first, since back() on an empty vector is undefined.
        ASSERT_TRUE(Await([&] { return !late.lines.empty() && late.lines.back() == "call facility 1"; }));
        OnLoop([&] {
            // Removed before the close, so the "down" that follows reaches only the monitor still
            // registered.
            signaling->RemoveRegistrationMonitor(&late);
            signaling->CloseClient();
            // Checked in the same step as the close: CloseClient reports "down" before it returns.
            EXPECT_EQ(early.lines.back(), "down");
            EXPECT_EQ(late.lines.back(), "call facility 1") << "removed monitors hear nothing";
            signaling->RemoveRegistrationMonitor(&early);
        });
    });
}

TEST_F(PbxRegistration, CloseClientReportsDown) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        // Waits until the subscription has reached the PBX. Closing earlier could leave no setup
        // to release, or make the next PRESENCE line the setup itself.
        EXPECT_NE(pbx.Event("PRESENCE 1 {\"type\":\"setup\""), "");
        OnLoop([&] {
            signaling->CloseClient();
            EXPECT_FALSE(signaling->Pending()) << "no session on the updates: nothing is posted";
        });
        EXPECT_EQ(pbx.Event("PRESENCE "), R"(PRESENCE 1 {"type":"rel"})") << "the subscription is released";
        EXPECT_NE(pbx.Event("CLOSED 1"), "");
        // The release still has to go out and the connection has to end, so the pointers are
        // looked at only after the PBX has seen the close.
        OnLoop([&] {
            EXPECT_EQ(Client(), nullptr);
            EXPECT_EQ(Registration(), nullptr);
            EXPECT_EQ(user.Lines().back(), "RegistrationState down");
        });
    });
}

// The PBX over wss: the TLS provider over the TCP one, the test CA as the trust store.
class PbxRegistrationOverTls : public SignalingTestbed {
protected:
    // The TLS provider works on top of tcp and gets a plain pointer to it, so tcp must exist
    // before this runs and stays owned by the fixture.
    void MakeTls() override {
        pki = &TestPki::Get(); // the trust file is set before the first TLS provider exists
        tls.reset(CreateTLSSocketProvider(tcp.get()));
    }

    // Null until MakeTls has run. The tests issue their certificates through it as their first
    // step, so the set-up must have come that far.
    TestPki* pki = nullptr;
};

TEST_F(PbxRegistrationOverTls, RegistersOverWss) {
    TestPki::Leaf leaf = pki->Issue("testpbx", "DNS:localhost,IP:127.0.0.1");
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, true, {"--cert", leaf.certFile, "--key", leaf.keyFile}));
        // rfind with position 0 looks only at the start of the string, so 0 means "begins with".
        // It makes sure the test does not pass over a plain websocket.
        ASSERT_EQ(pbx.Uri().rfind("wss://", 0), 0u) << pbx.Uri();
        ASSERT_TRUE(pbx.Command(REGISTRATION));
        OnLoop([&] {
            signaling->SetClient(pbx.Uri().c_str(), pbx.Uri2().c_str(), "phone-1", "sip-app", "usr-1", PASSWORD,
                                 "example.test", nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
        EXPECT_EQ(pbx.Event("ON "), "ON 1 " + std::to_string(pbx.port));
        EXPECT_EQ(pbx.Event("LOGIN "), "LOGIN 1 ok");
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 1 ok example.test@phone-1");
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        OnLoop([&] {
            // the recording credentials came encrypted under the session key of the wss login
            EXPECT_EQ(parameters.recordingPassword, "rec-secret-42");
        });
        EXPECT_TRUE(Await([&] { return user.Has("RegistrationState up"); }));
        // the secondary listener speaks wss too
        ASSERT_TRUE(pbx.Command(R"({"cmd": "listener", "which": 1, "on": false})"));
        // The primary listener is switched off before the connection is dropped. In the other
        // order the client could reconnect to the primary and never try the secondary.
        ASSERT_TRUE(pbx.Command(R"({"cmd": "drop"})"));
        // The longer time limit leaves room for the client's reconnect delays.
        EXPECT_EQ(pbx.Event("ON 2 ", 40000), "ON 2 " + std::to_string(pbx.port2));
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 2 ok example.test@phone-1");
    });
}

TEST_F(PbxRegistrationOverTls, UntrustedPbxCertificateGetsNoLogin) {
    // The names are the same as in the certificate that is accepted above. Only the trust differs,
    // so a name mismatch cannot be the reason for the failure.
    TestPki::Leaf selfSigned = pki->Issue("stranger", "DNS:localhost,IP:127.0.0.1", true);
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, false, {"--cert", selfSigned.certFile, "--key", selfSigned.keyFile}));
        ConnectAndRegister();
        // the handshake fails and the client waits to try again: no websocket was opened
        ASSERT_TRUE(Await([&] { return Client() && Client()->ReconnectTimerRunning(); }));
        // An empty string means that no such line came within the short limit. The check comes
        // after the reconnect timer has started, when the first attempt is already over.
        EXPECT_EQ(pbx.Event("CONNECT ", 200), "");
        OnLoop([&] {
            // A registration object may or may not exist at this point. Either is accepted, as
            // long as it is not registered.
            EXPECT_FALSE(Registration() && Registration()->Registered());
            EXPECT_FALSE(user.Has("ClientState up"));
        });
    });
}

} // namespace

// The signaling client's connection to the PBX: rejected logins and drops with their doubling
// reconnect delays, the alternation to the secondary address, replacing the login (the old client
// drains), and the signaling object's recording parameters and call options.
#include "tests/client/signaling/signaling_testbed.h"

#include <cstdlib>

namespace {

// Fixture for the connection tests: the login stays the same and only the PBX addresses vary, so
// whatever differs between tests comes from the address or from what the test PBX is told to do.
class PbxClient : public SignalingTestbed {
protected:
    // Returns once the client has its login, not once it is connected, so callers wait for a PBX
    // event or for Connected() before they rely on the connection.
    void Connect(const std::string& url, const char* sec = nullptr) {
        OnLoop([&] {
            signaling->SetClient(url.c_str(), sec, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test", nullptr, 0,
                                 false);
        });
    }
};

// Each rejected login starts the reconnect timer with twice the previous delay: 1000 ms before
// login 2, then 2000, 4000, and 8000 before login 5, which is accepted and puts the delay back to
// 1000.
TEST_F(PbxClient, RejectedLoginsWaitDoublingAndALoginResets) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "reject", "count": 4})"));
        Connect(pbx.Uri());
        for (int i = 0; i < 4; i++) EXPECT_EQ(pbx.Event("LOGIN "), "LOGIN " + std::to_string(i + 1) + " bad");
        EXPECT_EQ(pbx.Event("LOGIN "), "LOGIN 5 ok");
        // The event only says that the PBX accepted the login. The client may not have handled the
        // answer yet, so its own state is awaited before its delays are read.
        ASSERT_TRUE(Await([&] { return Client()->Connected(); }));
        OnLoop([&] {
            std::vector<unsigned> expected{1000, 2000, 4000, 8000};
            EXPECT_EQ(clock->Delays(Client()->ReconnectTimerId()), expected);
            EXPECT_EQ(Client()->ReconnectDelay(), 1000u) << "a login resets the delay";
            // Without this the record would still hold the four delays from above, and the check
            // after the drop could not expect exactly one entry.
            clock->Clear();
        });
        // a drop after the login waits the first delay again
        ASSERT_TRUE(pbx.Command(R"({"cmd": "drop"})"));
        // The PBX goes on counting logins across connections, so the one after the drop is number
        // 6.
        EXPECT_EQ(pbx.Event("LOGIN "), "LOGIN 6 ok");
        ASSERT_TRUE(Await([&] { return Client()->Connected(); }));
        OnLoop([&] {
            EXPECT_EQ(clock->Delays(Client()->ReconnectTimerId()), std::vector<unsigned>{1000});
            // Four rejections and one drop make five; the user's record is not cleared in between.
            EXPECT_EQ(user.Count("ClientState down"), 5u) << "every lost attempt reports the client down";
        });
    });
}

TEST_F(PbxClient, SecondaryAfterTheAlternateTimer) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, true));
        Connect(pbx.Uri(), pbx.Uri2().c_str());
        EXPECT_EQ(pbx.Event("ON "), "ON 1 " + std::to_string(pbx.port));
        ASSERT_TRUE(Await([&] { return Client()->Connected(); }));
        // the primary goes away: reconnects fail until the alternate timer moves to the secondary
        ASSERT_TRUE(pbx.Command(R"({"cmd": "listener", "which": 1, "on": false})"));
        // The listener must be off before the connection is dropped. Otherwise the client's first
        // retry, after 1000 ms, would reach the primary again and the switch to the secondary
        // would never be seen.
        ASSERT_TRUE(pbx.Command(R"({"cmd": "drop"})"));
        // The port tells which listener took the connection, here the second one.
        EXPECT_EQ(pbx.Event("ON "), "ON 2 " + std::to_string(pbx.port2));
        ASSERT_TRUE(Await([&] { return Client()->Connected(); }));
        OnLoop([&] {
            EXPECT_FALSE(Client()->UsePrimary());
            EXPECT_EQ(Client()->CurrentPbx(), pbx.Uri2());
            EXPECT_EQ(clock->Delays(Client()->AlternateTimerId()).front(), 25000u);
            // the attempt after the switch came 500 ms after it
            std::vector<unsigned> reconnects = clock->Delays(Client()->ReconnectTimerId());
            // Calling back() on an empty vector is undefined, so an empty record has to end the
            // lambda here.
            ASSERT_FALSE(reconnects.empty());
            // The last entry belongs to the attempt that succeeded, since a connected client
            // starts no further reconnect; the longer delays of the failed attempts on the primary
            // come before it.
            EXPECT_EQ(reconnects.back(), 500u);
            EXPECT_TRUE(Client()->AlternateTimerRunning()) << "it keeps running while connected";
        });
    });
}

TEST_F(PbxClient, SameLoginKeepsTheConnectionAndTheSecondary) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, true));
        // This secondary differs from the second listener's address, so the checks below can tell
        // a kept address from a replaced one. The primary accepts the login, so the test does not
        // depend on it being reachable.
        Connect(pbx.Uri(), "ws://127.0.0.1:9/");
        ASSERT_TRUE(Await([&] { return Client()->Connected(); }));
        SignalingClient* first = nullptr;
        OnLoop([&] {
            first = Client();
            // Drops the lines written while connecting, so that the counts below cover only the
            // two SetClient calls that follow.
            user.Clear();
            signaling->SetClient(pbx.Uri().c_str(), pbx.Uri2().c_str(), "phone-1", "sip-app", "usr-1", PASSWORD,
                                 "example.test", nullptr, 0, false);
            EXPECT_EQ(Client(), first);
            EXPECT_STREQ(Client()->Secondary(), "ws://127.0.0.1:9/") << "a stored secondary is not replaced";
            EXPECT_TRUE(user.Lines().empty()) << "nothing changed, nothing saved";
            signaling->SetClient(pbx.Uri().c_str(), "", "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            EXPECT_EQ(Client()->Secondary(), nullptr);
            // The first of the two calls left no line, so this single one comes from the change of
            // the secondary.
            EXPECT_EQ(user.Lines().size(), 1u);
        });
    });
}

TEST_F(PbxClient, NewLoginMakesANewClientAndTheOldOneDrains) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, true));
        Connect(pbx.Uri());
        // The registration is set without waiting for the login; the wait below covers both.
        OnLoop([&] { signaling->SetRegistration("hw-0001", "phone-1", 0); });
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        SignalingClient* first = nullptr;
        OnLoop([&] {
            first = Client();
            user.Clear();
            signaling->SetClient(pbx.Uri2().c_str(), nullptr, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            // Comparing addresses is only meaningful because the old client still exists while it
            // drains; a freed one could have given its address to the new one.
            EXPECT_NE(Client(), first);
            // The report comes from within SetClient itself: the record was cleared just before,
            // in the same run on the loop.
            EXPECT_TRUE(user.Has("ClientState down"));
        });
        EXPECT_EQ(pbx.Event("ON 2"), "ON 2 " + std::to_string(pbx.port2));
        // the first login of the new client drops the old registration
        ASSERT_TRUE(Await([&] { return Client()->Connected() && Registration() == nullptr; }));
        // Equal first and last elements mean that the list holds a single client. It cannot be
        // empty here, because the new client was just seen connected.
        OnLoop([&] {
            EXPECT_EQ(provider->Clients().front(), provider->Clients().back()) << "the old websocket is gone";
            // a client without login data closes
            signaling->SetClient(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false);
            // The client is gone from the signaling object at once, while its connection closes
            // later; the PBX's CLOSED event below shows that end.
            EXPECT_EQ(Client(), nullptr);
        });
        EXPECT_NE(pbx.Event("CLOSED 2"), "");
    });
}

// Stop() lets go of the client immediately, but the service keeps the signaling object until the
// websocket has closed. Both halves are checked: the first in the same run on the loop as Stop(),
// the second by waiting.
TEST_F(PbxClient, AStoppingSignalingObjectWaitsForItsConnection) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        Connect(pbx.Uri());
        ASSERT_TRUE(Await([&] { return Client() && Client()->Connected(); }));
        OnLoop([&] {
            signaling->Stop();
            EXPECT_EQ(service->GetSignaling(), signaling) << "the connection is still closing";
            EXPECT_EQ(Client(), nullptr);
        });
        // the instance ends only once its connection has closed: nothing outlives the loop
        ASSERT_TRUE(Await([&] { return service->GetSignaling() == nullptr; }));
        // From here on the test no longer uses the signaling pointer, as the service has let go of
        // that object.
        OnLoop([&] { EXPECT_TRUE(provider->Clients().empty()); });
        EXPECT_NE(pbx.Event("CLOSED 1"), "");
    });
}

// After three rejections the next wait would be 4000 ms, by the doubling from 1000. Reconnect()
// resets the delay to 1000, and login 4 is accepted because only three were to be rejected.
TEST_F(PbxClient, ReconnectAtOnce) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "reject", "count": 3})"));
        Connect(pbx.Uri());
        for (int i = 0; i < 3; i++) EXPECT_EQ(pbx.Event("LOGIN "), "LOGIN " + std::to_string(i + 1) + " bad");
        OnLoop([&] {
            // Either state is possible: the PBX reports the rejection from its side, when the
            // client may still hold its websocket or may already be waiting on the timer.
            ASSERT_TRUE(Client()->ReconnectTimerRunning() || Client()->HasWebsocket());
            signaling->Reconnect();
            EXPECT_EQ(Client()->ReconnectDelay(), 1000u);
        });
        EXPECT_EQ(pbx.Event("LOGIN "), "LOGIN 4 ok");
    });
}

using SignalingObject = SignalingTestbed;

std::string stored(const char* key) {
    char* value = local_storage_get(key);
    std::string text = value ? value : "<none>";
    std::free(value);
    return text;
}

// The calls build on each other, so their order matters: each starts from the parameters and
// stored values the previous one left. After the URL, the first flag marks values from the PBX,
// the second forces them, the third is recording by default and the fifth is external only.
TEST_F(SignalingObject, RecordingParameters) {
    Play([&] {
        OnLoop([&] {
            // from the interface, no URL and none set before: only the empty stored URL
            signaling->SetRecordingParameters(nullptr, false, false, true, false, true, false);
            EXPECT_EQ(stored("recordingUrl"), "");
            EXPECT_EQ(stored("isRecordingByDefaultOn"), "<none>");
            // The call passed true for recording by default, yet without a URL the flag is not
            // taken over.
            EXPECT_FALSE(parameters.recordingByDefault);
            // from the interface with a URL: everything taken and stored
            signaling->SetRecordingParameters("https://rec.example.test", false, false, true, false, false, false);
            EXPECT_EQ(parameters.recordingUrl, "https://rec.example.test");
            EXPECT_TRUE(parameters.recordingByDefault);
            EXPECT_EQ(stored("recordingUrl"), "https://rec.example.test");
            EXPECT_EQ(stored("isRecordingByDefaultOn"), "true");
            EXPECT_EQ(stored("recordExternalOnly"), "false");
            // from the PBX: a set URL stays; stored choices win over the PBX's
            signaling->SetRecordingParameters("https://pbx.example.test", true, false, false, false, true, false);
            EXPECT_EQ(parameters.recordingUrl, "https://rec.example.test");
            // The PBX passed false here and true for external only, but the stored "true" and
            // "false" from the interface's call decide both.
            EXPECT_TRUE(parameters.recordingByDefault);
            EXPECT_FALSE(parameters.recordExternalOnly);
            // forced values are taken as they are
            signaling->SetRecordingParameters("https://forced.example.test", true, true, false, true, true, true);
            EXPECT_EQ(parameters.recordingUrl, "https://forced.example.test");
            // Forcing passes over the stored "true" as well as the URL that was set, which the
            // unforced call could not replace.
            EXPECT_FALSE(parameters.recordingByDefault);
            EXPECT_TRUE(parameters.recordExternalOnly);
            // the interface clears its URL
            signaling->SetRecordingParameters(nullptr, false, false, false, false, false, false);
            EXPECT_FALSE(parameters.recordingUrl.has_value());
            EXPECT_EQ(stored("recordingUrl"), "");
        });
    });
}

TEST_F(SignalingObject, RecordingParametersFromThePbxWithoutStoredChoices) {
    Play([&] {
        OnLoop([&] {
            signaling->SetRecordingParameters("https://pbx.example.test", true, false, true, false, true, false);
            EXPECT_EQ(parameters.recordingUrl, "https://pbx.example.test");
            EXPECT_TRUE(parameters.recordingByDefault);
            EXPECT_TRUE(parameters.recordExternalOnly);
            // Any stored text takes precedence over the PBX's value, but only "true" counts as on:
            // the PBX passes true again below, and "yes" still turns the flag off.
            local_storage_set("isRecordingByDefaultOn", "yes");
            signaling->SetRecordingParameters(nullptr, true, false, true, false, true, false);
            EXPECT_FALSE(parameters.recordingByDefault) << "a stored text other than true";
        });
    });
}

TEST_F(SignalingObject, CallOptionsFromLocalStorage) {
    // Each row pairs the stored texts with the numbers they are read as. Call waiting gives 1 for
    // "on" and "true", 2 for "silent", 0 for "off" or absent; auto hangup gives 2 for "allCalls",
    // 3 for "connectedCalls", 1 for "never" or absent.
    struct Case {
        const char* callWaiting;
        const char* autoHangup;
        int waiting;
        int hangup;
    } cases[] = {{"on", nullptr, 1, 1},
                 {"true", "allCalls", 1, 2},
                 {"silent", "connectedCalls", 2, 3},
                 {"off", "never", 0, 1},
                 {nullptr, nullptr, 0, 1}};
    Play([&] {
        OnLoop([&] {
            for (const Case& c : cases) {
                // Both keys are written for every row, null included, so no row is read with the
                // texts of the one before.
                local_storage_set("callWaiting", c.callWaiting);
                local_storage_set("autoHangup", c.autoHangup);
                local_storage_set("dndRejectCall", "true");
                SignalingCallOptions o = SignalingCallOptions::Read();
                EXPECT_EQ(o.callWaiting, c.waiting) << (c.callWaiting ? c.callWaiting : "absent");
                EXPECT_EQ(o.autoHangup, c.hangup) << (c.autoHangup ? c.autoHangup : "absent");
                EXPECT_TRUE(o.dndRejectCall);
                // No row stores anything for this option, so it shows the default beside the
                // options that are set.
                EXPECT_FALSE(o.clir);
            }
            EXPECT_EQ(signaling->NumberOfCalls(), 0u);
            signaling->SetExcludeInterfaces("tun*");
            signaling->SetNoVpnAddresses(true);
            signaling->SetPresenceSip("presence@example.test");
            EXPECT_EQ(parameters.excludeInterfaces, "tun*");
            EXPECT_TRUE(parameters.noVpnAddresses);
            EXPECT_EQ(parameters.presenceSip, "presence@example.test");
        });
    });
}

} // namespace

#pragma once

// The call test bed served on a webserver of its own, with remote-call-control clients: the
// Python stand-in of the web user interface logged in on "/signaling", speaking the "RCC" API.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/core/json.h"
#include "client/media/media_session.h"
#include "client/service/tlssocket.h"
#include "tests/client/signaling/call_testbed.h"
#include "tests/client/signaling/webserver_testbed.h"
#include "tests/support/dtls_context.h"
#include "tests/support/media_netns.h"
#include "tests/support/peer_process.h"

class RccTestbed : public CallTestbed {
protected:
    bool ServedLater() override { return true; }

    void SetUp() override {
        CallTestbed::SetUp();
        tls.reset(CreateTLSSocketProvider(tcp.get()));
        // the application's phone action: a call the user is asked to start goes on
        user.onRequestStartCall = [this](const char* uuid) {
            for (const auto& [id, call] : Registration()->Calls())
                if (!std::strcmp(call->ConferenceIdText(), uuid)) return call->StartCall(nullptr, nullptr, nullptr);
        };
    }
    void TearDown() override {
        web.Stop();
        tls.reset();
        CallTestbed::TearDown();
    }

    // From the script: the webserver, then the service on it, ready for websockets.
    void Serve() {
        OnLoop([&] { web.Start(mux.get(), tcp.get(), tls.get(), ud.get(), dataDir); });
        ASSERT_TRUE(Await([&] { return web.httpPort != 0; }));
        OnLoop([&] { StartService(web.socketPath.c_str()); });
        ASSERT_TRUE(Await([&] { return signaling->WebsocketPathsRegistered() == 2; }));
    }

    // A remote-call-control client logged in on "/signaling" with the service password.
    std::unique_ptr<kolt_test::PeerProcess> RccClient() { return LoggedInUi(web.Ws("/signaling"), SERVICE_PASSWORD); }

    // The registration answer of the PBX with the whole dial plan and the media servers.
    static constexpr const char* REGISTRATION = R"({"cmd": "registration", "result": {"addr": "192.0.2.7",
        "prefixIntl": "000", "prefixNtl": "00", "prefixSubs": "0", "country": "49", "area": "7031",
        "subscriber": "73009", "maxIntern": 4, "tones": 1, "stun": "stun.example.test", "turn": "turn.example.test",
        "turnUsr": "turn-user", "turnPwd": "turn-secret-9f3a"}})";

    // Further options of the test PBX.
    virtual std::vector<std::string> PbxOptions() const { return {}; }

    // PBX up with the full registration answer (or the one given), the service on its webserver, registered.
    void RegisterAll(const char* registration = REGISTRATION) {
        Serve();
        ASSERT_TRUE(pbx.Start(PASSWORD, false, PbxOptions()));
        ASSERT_TRUE(pbx.Command(registration));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
    }

    // UserInitialize answered; the user's handle id.
    static unsigned InitUser(kolt_test::PeerProcess& client, const std::string& src) {
        Request(client, R"("mt":"UserInitialize","src":")" + src + R"(")");
        std::string answer = Received(client, "UserInitializeResult");
        return static_cast<unsigned>(std::atoi(Member(answer, "user").c_str()));
    }

    // A call of the user; the call handle (0 when the reply had none).
    static unsigned UserCall(kolt_test::PeerProcess& client, unsigned user, const std::string& more,
                             std::string* reply = nullptr) {
        Request(client,
                R"("mt":"UserCall","src":"uc","user":)" + std::to_string(user) + (more.empty() ? "" : "," + more));
        // The call's first messages may come before the result: they stay for the test to read.
        std::vector<std::string> got = ReceivedUntil(client, "UserCallResult");
        std::string r;
        if (!got.empty()) {
            r = got.back();
            got.pop_back();
        }
        for (auto it = got.rbegin(); it != got.rend(); ++it) client.Unread("RECV " + *it);
        if (reply) *reply = r;
        return static_cast<unsigned>(std::atoi(Member(r, "call").c_str()));
    }

    // A member of a received message as JSON text ("" when absent).
    static std::string Member(const std::string& message, const std::string& name) {
        std::string copy = message;
        json_io json(copy.data());
        if (!json.read()) return "";
        uint16_t i = json.find_value(0, true, name.c_str());
        if (i != JSON_ID_NONE) return json.item(i).value;
        i = json.find_value(0, false, name.c_str());
        if (i != JSON_ID_NONE) return json.item(i).value;
        for (uint16_t t : {JSON_TYPE_OBJECT, JSON_TYPE_ARRAY}) {
            uint16_t c = json.first_child(0, static_cast<uint8_t>(t));
            for (; c != JSON_ID_NONE; c = json.next_child(0, static_cast<uint8_t>(t), c)) {
                if (!json.item(c).name || name != json.item(c).name) continue;
                std::string out(message.size() + 1, '\0');
                char* p = out.data();
                json.write(c, p, out.data() + out.size());
                out.resize(static_cast<size_t>(p - out.data()));
                return out;
            }
        }
        return "";
    }

    // One request of the "RCC" API (the members after "api").
    static void Request(kolt_test::PeerProcess& client, const std::string& members) {
        client.Write(R"({"api":"RCC",)" + members + "}\n");
    }

    // The next message the client received that holds the text; empty after the time.
    static std::string Received(kolt_test::PeerProcess& client, const std::string& text,
                                int timeoutMs = kolt_test::kWaitLimitMs) {
        return UiReceived(client, text, timeoutMs);
    }

    // Every message received until one holds the text (that one last); empty when it never came.
    static std::vector<std::string> ReceivedUntil(kolt_test::PeerProcess& client, const std::string& text,
                                                  int timeoutMs = kolt_test::kWaitLimitMs) {
        std::vector<std::string> got;
        for (;;) {
            std::string line = client.ReadLine(timeoutMs);
            if (line.empty()) {
                std::fprintf(stderr, "ReceivedUntil: nothing holding %s within %d ms; %zu messages before it\n",
                             text.c_str(), timeoutMs, got.size());
                for (const std::string& m : got) std::fprintf(stderr, "  %s\n", m.c_str());
                return {};
            }
            if (line.rfind("RECV ", 0) != 0) continue;
            got.push_back(line.substr(5));
            if (line.find(text) != std::string::npos) return got;
        }
    }

    std::unique_ptr<ISocketProvider> tls;
    TestWebserver web;
};

// The same with real media sessions on a test link (198.51.100.1 in a namespace of the test's own):
// the calls' SRTP goes to and from the test PBX's peers, so what needs a connected audio stream (DTMF
// events) reaches them.
class RccMediaTestbed : public RccTestbed {
protected:
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        RccTestbed::SetUp();
        devices.mediaProvider = &localMedia;
        dtls = dtls_session_context();
        parameters.socketContext = dtls.get();
    }

    // the peers offer DTLS-SRTP on the test link
    std::vector<std::string> PbxOptions() const override { return {"--media-address", MediaNetNs::ADDRESS}; }

    MediaNetNs ns; // entered before the set-up makes any socket
    MediaProvider localMedia;
    std::unique_ptr<SSLSocketContext> dtls;
};

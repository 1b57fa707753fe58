/*
 * Drives UrlHandler in two ways: by direct HandleUri calls, and over a local stream socket whose
 * bytes it must cut into JSON objects. A RecordingLauncher behind the handler notes each call as
 * text, so the tests compare whole call lists and an ignored URI shows up as an empty list. In the
 * socket test a Sender writes its blocks once connected and stops the loop when the handler closes
 * the connection; a second run of the loop then covers shutdown.
 */
#include "client/app/url_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/service/clientsockets.h"
#include "tests/support/fake_launcher.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace {

TEST(UrlHandler, UrisBecomeLauncherCalls) {
    // In a tel number, blanks, brackets and a plus behind the first position are dropped, empty
    // comma parts vanish and a semicolon ends the number: "+49 (0) 12;x" gives +49012, while
    // ";123" has nothing left to call. TEL and SIP work in capitals, but "iM" and "COM." are
    // refused.
    struct Case {
        const char* uri;
        const char* call; // none: nothing is called
    } cases[] = {
        {"tel:,,123", "StartCall -,123,-,0"},
        {"tel:1,2", "StartCall -,1,2,-,0"},
        {"tel:+49 (0) 12;x", "StartCall -,+49012,-,0"},
        {"TEL:1+2#*", "StartCall -,12#*,-,0"},
        {"Callto:555", "StartCall -,555,-,0"},
        {"tel:;123", nullptr},
        {"tel:abc", nullptr},
        {"sips:200", "StartCall 200,-,-,0"},
        {"SIP:alice@example.com", "StartCall alice@example.com,-,-,0"},
        {"SiP:x", nullptr},
        {"sip:", nullptr},
        {"im:bob", "StartChat bob"},
        {"iM:bob", nullptr},
        {"com.quorvalinde.tabulo:p", "ShowApp p"},
        {"COM.quorvalinde.tabulo:p", nullptr},
        {"no-colon", nullptr},
        {"mailto:a@b", nullptr},
    };
    TaskLoop loop;
    UrlHandler handler(loop.get(), nullptr, nullptr);
    RecordingLauncher launcher;
    handler.HandleUri("tel:1"); // without a launcher API nothing is called, nothing breaks
    handler.SetLauncherApi(&launcher);
    for (const Case& c : cases) {
        // Cleared per case, so that a call left from one URI cannot satisfy the next.
        launcher.calls.clear();
        handler.HandleUri(c.uri);
        EXPECT_EQ(launcher.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.uri;
    }
}

TEST(UrlHandler, LongUrisAreCut) {
    TaskLoop loop;
    UrlHandler handler(loop.get(), nullptr, nullptr);
    RecordingLauncher launcher;
    handler.SetLauncherApi(&launcher);
    handler.HandleUri(("im:" + std::string(5000, 'a')).c_str());
    ASSERT_EQ(launcher.calls.size(), 1u);
    // The handler keeps 4095 characters of the URI; "im:" takes 3 of them, so 4092 of the 5000
    // letters arrive.
    EXPECT_EQ(launcher.calls[0], "StartChat " + std::string(4095 - 3, 'a'));
}

// A local program on the handler's socket.
class Sender : public USocket {
public:
    Sender(IIoMux* mux, ISocketProvider* ud, IInstanceLog* log, const std::string& path)
        : socket(ud->CreateSocket(mux, this, log)) {
        socket->Connect(path.c_str());
    }
    void SocketConnectComplete(ISocket*) override {
        socket->Recv(buffer, sizeof(buffer), true);
        if (onConnected) onConnected();
    }
    void SocketShutdown(ISocket*, socket_shutdown_reason_t) override {
        socket.reset();
        if (onShutdown) onShutdown();
    }
    void SocketRecvCanceled(ISocket*, void*) override {}
    void Send(const std::string& text) {
        kept.push_back(text);
        socket->Send(kept.back().data(), kept.back().size());
    }
    std::unique_ptr<ISocket> socket;
    std::vector<std::string> kept;
    std::function<void()> onConnected, onShutdown;
    char buffer[64];
};

TEST(UrlHandler, LocalSocketStreamOfUrlObjects) {
    TaskLoop loop;
    TestInstanceLog log{"url_handler_test"};
    std::unique_ptr<ISocketProvider> ud(CreateUDSocketProvider());
    char folder[] = "/tmp/urlhandler-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why folder is a writable
    // array.
    ASSERT_TRUE(mkdtemp(folder));
    std::string path = std::string(folder) + "/u";
    RecordingLauncher launcher;
    auto handler = std::make_unique<UrlHandler>(loop.get(), ud.get(), path.c_str());
    handler->SetLauncherApi(&launcher);

    Sender sender(loop.get(), ud.get(), &log, path);
    sender.onConnected = [&] {
        // two objects in one block, a stray brace, one object over two blocks, others ignored
        sender.Send(R"({"mt":"Url","url":"tel:1"} } {"mt":"Other","url":"tel:9"}{"mt":"Url","url":"im:}{\"x"})");
        // The cut falls inside the key "url", so neither block is valid JSON alone; the call for
        // "sip:2" proves that the handler joined them.
        sender.Send(R"({"mt":"Url","ur)");
        sender.Send(R"(l":"sip:2"})");
        // held without a complete object: the connection is closed
        sender.Send("{\"mt\":\"Url\",\"url\":\"" + std::string(URL_HANDLER_OBJECT_MAX, 'x'));
    };
    // The first run of the loop ends here, when the handler closes the connection over the
    // oversize object.
    sender.onShutdown = [&] { loop.Stop(); };
    loop.Run();

    EXPECT_EQ(launcher.calls, (std::vector<std::string>{"StartCall -,1,-,0", "StartChat }{\"x", "StartCall 2,-,-,0"}));
    EXPECT_EQ(handler->Connections(), 0u);
    // the handler's own shutdown closes the listener and lets the loop end
    loop.get()->Shutdown();
    loop.Run();
    EXPECT_FALSE(loop.TimedOut());
    handler.reset();
    std::string rm = std::string("rm -rf ") + folder;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

} // namespace

// The external apps client on the API bus's local stream socket, against a relay end the test
// scripts as a web application would use it: the list framed by "ExternalAppsBegin" and
// "ExternalAppsEnd" and sent again on every change, the start of a listed program through the real
// platform adapter and the shell's spawn path, and the close in steps.
#include "client/app/external_apps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/app/browser.h"
#include "client/app/external_apps_api_provider.h"
#include "client/core/debug.h"
#include "client/service/clientsockets.h"
#include "client/shell/headless_shell.h"
#include "client/shell/ios_main.h"
#include "tests/support/api_relay_end.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loop_driver.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace {

const char RESULT[] = R"({"mt":"ApiResult","src":"s1","apiId":"com.quorvalinde.externalapps","provider":"@local-2",)"
                      R"("consumer":"c7","client":"@web-1","msg":)";

std::string from_web(const std::string& msg, const char* src = "s1") {
    return std::string(R"({"mt":"ApiRequest","apiId":"com.quorvalinde.externalapps","client":"@web-1",)") +
           R"("consumer":"c7",)" + (src ? std::string(R"("src":")") + src + "\"," : std::string()) + R"("msg":)" + msg +
           "}";
}

// Owns the client as the client main object does: closes it when the loop shuts down and deletes
// it when it reports its close.
class Owner : public UExternalApps, public IShutdownHandler {
public:
    explicit Owner(IIoMux* mux) : mux(mux) { mux->RegisterShutdownHandler(this); }
    ~Owner() override {
        if (registered) mux->UnregisterShutdownHandler(this);
    }
    void ExternalAppsApiClientCloseComplete(IExternalApps* closed) override {
        EXPECT_EQ(closed, apps.get());
        reports++;
        apps.reset();
        Done();
    }
    void Shutdown() override {
        if (apps)
            apps->Close();
        else
            Done();
    }
    void ShutdownTimeout() override {}
    void Done() {
        if (!registered) return;
        registered = false;
        mux->UnregisterShutdownHandler(this);
    }

    IIoMux* mux;
    std::unique_ptr<ExternalApps> apps;
    int reports = 0;
    bool registered = true;
};

class ExternalAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        path = folder / "a";
        relay = std::make_unique<RelayEnd>(loop.get(), ud.get(), &log, path);
        relay->onAccept = [this] { relay->Send(R"({"mt":"Info","name":"@local-2"})"); };
    }

    void Play(std::function<void()> script) { play_then_close_relay(driver, *relay, script); }
    bool AwaitRelay(const std::string& what) {
        return driver.Await([&] { return relay->Saw(what); });
    }
    void FromWeb(const std::string& text) {
        driver.OnLoop([&] { relay->Send(text); });
    }
    std::string Received() {
        std::string copy;
        driver.OnLoop([&] { copy = relay->received; });
        return copy;
    }
    std::unique_ptr<ExternalApps> Make(UExternalApps* user, UAppClientMain* platform) {
        return std::make_unique<ExternalApps>(loop.get(), ud.get(), &log, user, platform, "pw", path.c_str());
    }

    TaskLoop loop;
    LoopDriver driver{loop.get()};
    TestInstanceLog log{"external_apps_test", LOG_BROWSER};
    TempFolder folder;
    std::unique_ptr<ISocketProvider> ud{CreateUDSocketProvider()};
    std::string path;
    std::unique_ptr<RelayEnd> relay;
};

TEST_F(ExternalAppsTest, ListIsFramedAndSentAgainToEveryRequesterOnChange) {
    RecordingPlatform platform;
    Owner owner(loop.get());
    owner.apps = Make(&owner, &platform);
    // no "id": not offered; no "param": the member is left out
    owner.apps->UpdateExternalApps(
        R"({"externalApps":[{"id":1,"name":"Calc","path":"/usr/bin/calc","param":"-x","autostart":true},)"
        R"({"name":"NoId","path":"/bin/noid"},{"id":2,"name":"Term","path":"/usr/bin/term","autostart":false}]})");
    Play([&] {
        ASSERT_TRUE(AwaitRelay(R"({"mt":"RegisterApi","apiId":"com.quorvalinde.externalapps","provider":"@local-2"})"));
        FromWeb(from_web(R"({"mt":"GetExternalApps"})"));
        const std::string end = std::string(RESULT) + R"({"mt":"ExternalAppsEnd"}})";
        ASSERT_TRUE(AwaitRelay(end));
        const std::string first = std::string(RESULT) + R"({"mt":"ExternalAppsBegin"}})" + RESULT +
                                  R"({"mt":"ExternalApp","id":1,"name":"Calc","path":"/usr/bin/calc","param":"-x",)"
                                  R"("autostart":true}})" +
                                  RESULT +
                                  R"({"mt":"ExternalApp","id":2,"name":"Term","path":"/usr/bin/term",)"
                                  R"("autostart":false}})" +
                                  end;
        EXPECT_NE(Received().find(first), std::string::npos) << Received();
        EXPECT_EQ(occurrences(Received(), "NoId"), 0u);

        // a second web application (no source) asks too; a change reaches both, each framed
        FromWeb(from_web(R"({"mt":"GetExternalApps"})", nullptr));
        ASSERT_TRUE(driver.Await([&] { return occurrences(relay->received, R"({"mt":"ExternalAppsEnd"})") == 2; }));
        driver.OnLoop([&] {
            relay->received.clear();
            owner.apps->UpdateExternalApps(R"({"externalApps":[{"id":5,"name":"Mail","path":"/usr/bin/mail"}]})");
        });
        ASSERT_TRUE(driver.Await([&] { return occurrences(relay->received, R"({"mt":"ExternalAppsEnd"})") == 2; }));
        const std::string again = Received();
        EXPECT_EQ(occurrences(again, R"({"mt":"ExternalAppsBegin"})"), 2u) << again;
        EXPECT_EQ(
            occurrences(again, R"({"mt":"ExternalApp","id":5,"name":"Mail","path":"/usr/bin/mail","autostart":false})"),
            2u);
        EXPECT_EQ(occurrences(again, "Calc"), 0u);
        EXPECT_EQ(occurrences(again, R"("src":"s1")"), 3u);
        EXPECT_LT(again.find(R"({"mt":"ExternalAppsBegin"})"), again.find("Mail"));

        // a text that is no JSON: the frame without entries
        driver.OnLoop([&] {
            relay->received.clear();
            owner.apps->UpdateExternalApps(R"({"externalApps":[{"id":5,)");
        });
        ASSERT_TRUE(driver.Await([&] { return occurrences(relay->received, R"({"mt":"ExternalAppsEnd"})") == 2; }));
        EXPECT_EQ(occurrences(Received(), R"("mt":"ExternalApp",)"), 0u);
        EXPECT_EQ(occurrences(Received(), R"({"mt":"ExternalAppsBegin"})"), 2u);
    });
    EXPECT_EQ(owner.reports, 1);
    EXPECT_TRUE(platform.With("StartExternalApp").empty());
}

TEST_F(ExternalAppsTest, StartStartsOnlyWhatTheListHoldsForTheId) {
    RecordingPlatform platform;
    Owner owner(loop.get());
    owner.apps = Make(&owner, &platform);
    owner.apps->UpdateExternalApps(R"({"externalApps":[{"id":7,"name":"Rec","path":"/opt/rec","param":"--go"},)"
                                   R"({"id":8,"name":"Bare","path":"/opt/bare"}]})");
    Play([&] {
        ASSERT_TRUE(AwaitRelay("RegisterApi"));
        // the request's path and parameter are not used: the listed ones are
        FromWeb(from_web(R"({"mt":"StartExternalApp","id":7,"path":"/bin/evil","param":"x"})"));
        // unknown id, id without path, path without id, id as text: nothing
        FromWeb(from_web(R"({"mt":"StartExternalApp","id":99,"path":"/opt/rec"})"));
        FromWeb(from_web(R"({"mt":"StartExternalApp","id":8})"));
        FromWeb(from_web(R"({"mt":"StartExternalApp","path":"/opt/rec"})"));
        FromWeb(from_web(R"({"mt":"StartExternalApp","id":"8","path":"/opt/bare"})"));
        FromWeb(from_web(R"({"mt":"StartExternalApp","id":8,"path":""})"));
        FromWeb(from_web(R"({"mt":"GetExternalApps"})"));
        ASSERT_TRUE(AwaitRelay(R"({"mt":"ExternalAppsEnd"})"));
    });
    EXPECT_EQ(platform.With("StartExternalApp"),
              (std::vector<std::string>{"StartExternalApp /opt/rec,--go", "StartExternalApp /opt/bare,-"}));
}

TEST_F(ExternalAppsTest, CloseRemovesTheProviderFirstThenTheConnectionThenTellsTheOwnerOnce) {
    RecordingPlatform platform;
    Owner owner(loop.get());
    owner.apps = Make(&owner, &platform);
    Play([&] {
        ASSERT_TRUE(AwaitRelay("RegisterApi"));
        driver.OnLoop([&] {
            owner.apps->TryClose();
            owner.apps->TryClose(); // a second close changes nothing
            EXPECT_TRUE(owner.apps->Stopping());
            // the provider's removal is a step of its own; the connection stays until it ran
            EXPECT_NE(owner.apps->Provider(), nullptr);
            EXPECT_TRUE(relay->connection);
            EXPECT_EQ(owner.reports, 0);
        });
        ASSERT_TRUE(driver.Await([&] { return owner.reports == 1 && !relay->connection; }));
        driver.OnLoop([&] { EXPECT_FALSE(owner.apps); });
    });
    EXPECT_EQ(owner.reports, 1);
}

TEST_F(ExternalAppsTest, RequestsWhileClosingAreIgnored) {
    RecordingPlatform platform;
    Owner owner(loop.get());
    owner.apps = Make(&owner, &platform);
    owner.apps->UpdateExternalApps(R"({"externalApps":[{"id":7,"name":"Rec","path":"/opt/rec"}]})");
    Play([&] {
        ASSERT_TRUE(AwaitRelay("RegisterApi"));
        driver.OnLoop([&] {
            // a request that arrives after the close began, handed to the provider before its removal
            ExternalAppsApiProvider* provider = owner.apps->Provider();
            ASSERT_NE(provider, nullptr);
            owner.apps->TryClose();
            std::string text = R"({"mt":"StartExternalApp","id":7,"path":"/opt/rec"})";
            json_io json(text.data());
            ASSERT_TRUE(json.read());
            provider->ApiProviderRecv("@web-1", "c7", "s1", json, 0);
            std::string get = R"({"mt":"GetExternalApps"})";
            json_io json2(get.data());
            ASSERT_TRUE(json2.read());
            provider->ApiProviderRecv("@web-1", "c7", "s1", json2, 0);
            EXPECT_EQ(provider->RequesterCount(), 0u);
        });
        ASSERT_TRUE(driver.Await([&] { return owner.reports == 1; }));
    });
    EXPECT_TRUE(platform.With("StartExternalApp").empty());
    EXPECT_EQ(occurrences(relay->received, "ApiResult"), 0u);
}

// ---- with the client main object, the platform adapter and the shell --------------------------

// A test program that writes how many arguments it got and the first one into a FIFO.
struct RecordingProgram {
    explicit RecordingProgram(const TempFolder& folder) : script(folder / "rec.sh"), fifo(folder / "out") {
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << fifo << "'\n";
        chmod(script.c_str(), 0700);
        fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~RecordingProgram() { close(fd); }
    // What the program wrote, waiting up to limitMs while the shell drains the core's messages.
    std::string Line(HeadlessShell& shell, int limitMs = 10000) {
        std::string line;
        for (int waited = 0; waited < limitMs; waited += 20) {
            shell.DrainMessages();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[512];
                ssize_t n = read(fd, buffer, sizeof(buffer));
                if (n > 0) line.append(buffer, size_t(n));
                if (!line.empty() && line.back() == '\n') return line;
            }
        }
        return line;
    }
    std::string script, fifo;
    int fd;
};

TEST_F(ExternalAppsTest, BrowserListReachesTheWebAndAListedIdRunsTheProgramWithItsParameterAsOneArgument) {
    ios_main platform(loop.get(), folder.path);
    HeadlessShell shell(folder.path);
    forms_ring().Drain();
    RecordingProgram program(folder);
    const std::string param = "two words; $(touch " + folder.path + "/pwned) 'q'";
    auto browser = std::make_unique<Browser>(loop.get(), &platform, nullptr, folder.path);
    browser->SetExternalApp(7, "Rec", program.script.c_str(), param.c_str(), false);
    browser->StartExternalApps(Make(browser.get(), &platform));
    Play([&] {
        ASSERT_TRUE(AwaitRelay("RegisterApi"));
        FromWeb(from_web(R"({"mt":"GetExternalApps"})"));
        ASSERT_TRUE(AwaitRelay(R"({"mt":"ExternalAppsEnd"})"));
        EXPECT_NE(Received().find(R"("msg":{"mt":"ExternalApp","id":7,"name":"Rec")"), std::string::npos);

        // an unknown id starts nothing
        FromWeb(from_web(R"({"mt":"StartExternalApp","id":8,"path":"/bin/true"})"));
        FromWeb(from_web(R"({"mt":"GetExternalApps"})", "barrier"));
        ASSERT_TRUE(AwaitRelay(R"("src":"barrier")"));
        ASSERT_TRUE(driver.Await([&] { return occurrences(relay->received, R"({"mt":"ExternalAppsEnd"})") == 2; }));
        for (const FormsMessage& m : forms_ring().Drain()) EXPECT_NE(m.name, "forms_start_external_app");

        FromWeb(from_web(R"({"mt":"StartExternalApp","id":7,"path":"/bin/false"})"));
        EXPECT_EQ(program.Line(shell), "1|" + param + "\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));

        // the client main object's edit reaches the web application
        driver.OnLoop([&] { browser->SetExternalApp(9, "New", "/opt/new", nullptr, true); });
        // (to both requesters: the first one and "barrier")
        ASSERT_TRUE(driver.Await([&] { return occurrences(relay->received, R"({"mt":"ExternalAppsEnd"})") == 4; }));
        EXPECT_EQ(
            occurrences(Received(), R"({"mt":"ExternalApp","id":9,"name":"New","path":"/opt/new","autostart":true})"),
            2u);
    });
    // the loop's shutdown closed the client through the client main object
    browser.reset();
}

} // namespace

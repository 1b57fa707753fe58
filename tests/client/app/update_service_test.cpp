// The update service against a store served by Python's http.server: the client API announces a
// store and a build over a scripted relay end; the real client main object (on a recording
// platform) keeps "downloadedBuild", shows the notification and asks the platform to install.
#include "client/app/update_service.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "client/app/browser.h"
#include "client/app/phone.h"
#include "client/appplatform/appservice/instance_log_flags.h"
#include "client/core/version.h"
#include "client/service/clientsockets.h"
#include "tests/support/api_relay_end.h"
#include "tests/support/fake_platform.h"
#include "tests/support/files.h"
#include "tests/support/loop_driver.h"
#include "tests/support/peer_process.h"
#include "tests/support/task_loop.h"
#include "tests/support/trace_keeper.h"
#include "tests/support/wait_limit.h"

namespace {

bool traced(const std::string& what) {
    return TraceKeeper::Has(what);
}

void write_creating_folders(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Bytes that differ from block to block.
std::string package_bytes(size_t size, char seed) {
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>(seed + i * 7 + i / 997);
    return bytes;
}

const std::string HIGHER = "1611060";
const std::string NEWEST = "1611070";
const std::string LOWER = "1611000";
constexpr const char* SOFTWARE =
    R"({"software":[{"id":"tabulowin","folder":"win"},{"id":"tabulomacos","folder":"mac"}]})";

class UpdateServiceTest : public ::testing::Test {
protected:
    UpdateServiceTest() : mux(IIoMux::Create(0)), driver(mux.get()) {}

    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        data = folder.path + "/data";
        store = folder.path + "/store";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(store);
        ud.reset(CreateUDSocketProvider());
        tcp.reset(CreateTCPSocketProvider());
        browser = std::make_unique<Browser>(mux.get(), &platform, &logFlags, data);
        relayPath = folder.path + "/a";
        relay = std::make_unique<RelayEnd>(mux.get(), ud.get(), browser.get(), relayPath);
        relay->onAccept = [this] {
            relay->Send(R"({"mt":"Info","name":"@local-1"})");
            relay->Send(R"({"mt":"ApiUpdate","apis":{"com.quorvalinde.client":{}}})");
        };
    }

    void TearDown() override {
        service.reset();
        relay.reset();
        browser.reset();
        tcp.reset();
        ud.reset();
        TraceKeeper::Stop();
        if (HasFailure()) TraceKeeper::Print();
    }

    // From the script: the store on a free port.
    void OpenStore() {
        storePeer = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-u", UPDATE_STORE_SCRIPT, store});
        std::string line = storePeer->WaitFor("PORT ");
        ASSERT_FALSE(line.empty());
        storeUrl = "http://127.0.0.1:" + line.substr(5) + "/";
    }

    // From the script (on the loop): the service and its instance.
    void Start(const char* downloadedBuild = nullptr) {
        driver.OnLoop([&] {
            UpdateServiceHandlerService::Settings s;
            s.launcher = browser.get();
            s.notifications = browser.get();
            s.tcpProvider = tcp.get();
            s.localPath = relayPath.c_str();
            s.password = "pw";
            s.productKey = "tabulomacos";
            s.installFileName = "tabulo.pkg";
            s.downloadedBuild = downloadedBuild;
            service = std::make_unique<UpdateServiceHandlerService>(mux.get(), ud.get(), &args, s);
            std::string working = data + "/";
            AppStartInfo info;
            info.appName = "updateservicehandler";
            info.appDomain = "";
            info.workingPath = working.c_str();
            info.logFlags = LOG_APP;
            service->AppStart(info);
            handler = service->Handler();
        });
        ASSERT_NE(handler, nullptr);
        // announcements follow the relay's first ones
        ASSERT_TRUE(Await([&] { return relay->connection != nullptr; }));
    }

    // The client API's model with the store and the build the launcher should run.
    void Announce(const std::string& build, const std::string& url, const char* sip = "user-1") {
        std::string text =
            R"({"mt":"ApiUpdate","apis":{"com.quorvalinde.client":{"@client":{"model":{"user":{"sip":")" +
            std::string(sip) + R"("},"lang":"de","appStoreUrl":")" + url + R"(","launcherUpdateBuild":")" + build +
            R"("}}}}})";
        driver.OnLoop([&] { relay->Send(text); });
    }

    void Play(std::function<void()> script) {
        driver.Play([&] {
            script();
            driver.OnLoop([&] { relay->Shutdown(); });
        });
        if (service) {
            EXPECT_FALSE(service->HasInstances());
        }
    }

    bool Await(std::function<bool()> pred, int ms = kolt_test::kWaitLimitMs) {
        return driver.Await(std::move(pred), ms);
    }

    std::string Downloaded() {
        std::string value = "-";
        driver.OnLoop([&] {
            const char* v = browser->Config().downloadedBuild.Value();
            value = v ? v : "";
        });
        return value;
    }

    // From the script: the store's requests so far.
    std::vector<std::string> StoreRequests() {
        for (;;) {
            std::string line = storePeer->ReadLine(100);
            if (line.empty()) return requests;
            if (line.rfind("GET ", 0) == 0) requests.push_back(line.substr(4));
        }
    }
    bool AwaitRequests(size_t count) {
        for (int i = 0; i < 150; i++)
            if (StoreRequests().size() >= count) return true;
        return false;
    }

    std::string Package() { return data + "/tabulo.pkg"; }

    TempFolder folder;
    std::string data, store, relayPath, storeUrl;
    std::unique_ptr<IIoMux> mux;
    LoopDriver driver;
    RecordingPlatform platform;
    InstanceLogFlags logFlags;
    std::unique_ptr<ClientUDSocketProvider> ud;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<RelayEnd> relay;
    std::unique_ptr<kolt_test::PeerProcess> storePeer;
    std::vector<std::string> requests;
    AppServiceStartArgs args;
    std::unique_ptr<UpdateServiceHandlerService> service;
    UpdateServiceHandler* handler = nullptr;
};

TEST_F(UpdateServiceTest, HigherBuildIsDownloadedAnnouncedAndInstalledOnAccept) {
    const std::string bytes = package_bytes(200000, 3);
    write_creating_folders(store + "/software.json", SOFTWARE);
    write_creating_folders(store + "/" + HIGHER + "/mac/tabulo.pkg", bytes);
    Play([&] {
        OpenStore();
        Start();
        Announce(HIGHER, storeUrl.substr(0, storeUrl.size() - 1)); // without "/": one is added
        ASSERT_TRUE(Await([&] { return platform.With("AddLocalNotification").size() == 1; }));
        EXPECT_EQ(Downloaded(), HIGHER);
        EXPECT_EQ(kolt_test::ReadFile(Package()), bytes);
        EXPECT_FALSE(std::filesystem::exists(Package() + ".download"));
        EXPECT_EQ(StoreRequests(), (std::vector<std::string>{"/software.json", "/" + HIGHER + "/mac/tabulo.pkg"}));
        std::string note = platform.With("AddLocalNotification")[0];
        EXPECT_NE(note.find("UpdateAvailable"), std::string::npos) << note;
        EXPECT_NE(note.find("A new update to version " + HIGHER + " is available."), std::string::npos) << note;
        EXPECT_NE(note.find("Update,Later"), std::string::npos) << note;
        // the same store and build again: nothing
        Announce(HIGHER, storeUrl.substr(0, storeUrl.size() - 1));
        // another user model without a store: only the seen flag changes
        Announce(HIGHER, "", "");
        ASSERT_TRUE(Await([&] { return traced("\"sip\":\"\""); }));
        EXPECT_EQ(StoreRequests().size(), 2u);
        EXPECT_EQ(platform.With("AddLocalNotification").size(), 1u);
        // accepted: the platform is asked to install the package
        driver.OnLoop([&] { phone_local_notification_accept("UpdateAvailable"); });
        EXPECT_EQ(platform.With("SoftwareUpdate").size(), 1u);
        driver.OnLoop([&] { EXPECT_TRUE(handler->UpdateStarted()); });
        // a second accept is ignored
        driver.OnLoop([&] { phone_local_notification_accept("UpdateAvailable"); });
        EXPECT_EQ(platform.With("SoftwareUpdate").size(), 1u);
        EXPECT_TRUE(traced("StartUpdate ignored, stopping:false updateStarted:true updateNotified:true"));
    });
}

TEST_F(UpdateServiceTest, LowerOrEqualBuildsFetchNothing) {
    write_creating_folders(store + "/software.json", SOFTWARE);
    Play([&] {
        OpenStore();
        Start();
        Announce(LOWER, storeUrl);
        ASSERT_TRUE(Await([&] { return traced("can't downgrade to a lower build (from 1611053 to 1611000)"); }));
        Announce(CLIENT_BUILD, storeUrl);
        ASSERT_TRUE(Await([&] { return traced(std::string("\"launcherUpdateBuild\":\"") + CLIENT_BUILD); }));
        driver.OnLoop([&] {
            EXPECT_FALSE(handler->Busy());
            EXPECT_FALSE(handler->FetchingBuild());
        });
        EXPECT_TRUE(StoreRequests().empty());
        EXPECT_TRUE(platform.With("AddLocalNotification").empty());
    });
}

TEST_F(UpdateServiceTest, NewerBuildMidDownloadRefetchesTheList) {
    // 40 blocks of 64 KiB paced 30 ms apart: over a second of download
    write_creating_folders(store + "/software.json", SOFTWARE);
    write_creating_folders(store + "/" + HIGHER + "/mac/tabulo.pkg", package_bytes(40 * 65536, 1));
    const std::string newest = package_bytes(100000, 9);
    write_creating_folders(store + "/" + NEWEST + "/mac/tabulo.pkg", newest);
    Play([&] {
        OpenStore();
        Start();
        Announce(HIGHER, storeUrl);
        ASSERT_TRUE(AwaitRequests(2));
        driver.OnLoop([&] { EXPECT_TRUE(handler->Busy()); });
        Announce(NEWEST, storeUrl);
        ASSERT_TRUE(Await([&] { return platform.With("AddLocalNotification").size() == 1; }));
        EXPECT_EQ(Downloaded(), NEWEST);
        EXPECT_EQ(kolt_test::ReadFile(Package()), newest);
        EXPECT_EQ(StoreRequests(), (std::vector<std::string>{"/software.json", "/" + HIGHER + "/mac/tabulo.pkg",
                                                             "/software.json", "/" + NEWEST + "/mac/tabulo.pkg"}));
        EXPECT_NE(platform.With("AddLocalNotification")[0].find(NEWEST), std::string::npos);
    });
}

// Every broken download ends in a cancel: no package, no partial file, no downloaded build, a
// failure counted and the retry in an hour.
struct BrokenCase {
    const char* what;
    std::string software;
    std::string cutPackage; // served as a body cut short
    bool package;
    const char* log;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.what;
}

class BrokenDownload : public UpdateServiceTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenDownload, NeverBecomesThePackage) {
    const BrokenCase& c = GetParam();
    if (!c.software.empty()) write_creating_folders(store + "/software.json", c.software);
    if (c.package) write_creating_folders(store + "/" + HIGHER + "/mac/tabulo.pkg", package_bytes(1000, 2));
    if (!c.cutPackage.empty()) write_creating_folders(store + "/" + HIGHER + "/mac/tabulo.pkg.cut", c.cutPackage);
    Play([&] {
        OpenStore();
        Start();
        Announce(HIGHER, storeUrl);
        ASSERT_TRUE(Await([&] { return traced("update canceled") && traced(c.log); }));
        driver.OnLoop([&] {
            EXPECT_EQ(handler->Failures(), 1u);
            EXPECT_TRUE(handler->RetryPending());
            EXPECT_FALSE(handler->DownloadedBuild());
            EXPECT_FALSE(handler->Busy());
        });
        EXPECT_EQ(Downloaded(), "");
        EXPECT_FALSE(std::filesystem::exists(Package()));
        EXPECT_FALSE(std::filesystem::exists(Package() + ".download"));
        EXPECT_TRUE(platform.With("AddLocalNotification").empty());
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDownload,
    ::testing::Values(BrokenCase{"NoList", "", "", false, "decoding of software.json failed"},
                      BrokenCase{"InvalidList", "{\"software\":[", "", true, "decoding of software.json failed"},
                      BrokenCase{"ProductNotListed", R"({"software":[{"id":"tabulowin","folder":"win"}]})", "", true,
                                 "InstallFile not found in software.json"},
                      BrokenCase{"NoPackage", SOFTWARE, "", false, "InstallFile download failed"},
                      BrokenCase{"BodyCutShort", SOFTWARE, package_bytes(70000, 5), false,
                                 "InstallFile download failed"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.what); });

TEST_F(UpdateServiceTest, DownloadedBuildSurvivesOnlyWithItsPackage) {
    // configured with its package: kept, and announced again without a download
    write_creating_folders(Package(), "package");
    Play([&] {
        OpenStore();
        Start(HIGHER.c_str());
        driver.OnLoop([&] { EXPECT_EQ(handler->DownloadedBuild(), std::optional<std::string>(HIGHER)); });
        Announce(HIGHER, storeUrl);
        ASSERT_TRUE(Await([&] { return platform.With("AddLocalNotification").size() == 1; }));
        EXPECT_TRUE(StoreRequests().empty());
    });
}

TEST_F(UpdateServiceTest, MissingPackageAtStartClearsDownloadedBuild) {
    Play([&] {
        driver.OnLoop([&] { browser->LauncherApiSetDownloadedBuild(HIGHER.c_str()); });
        EXPECT_EQ(Downloaded(), HIGHER);
        Start(HIGHER.c_str());
        EXPECT_EQ(Downloaded(), "");
        driver.OnLoop([&] { EXPECT_FALSE(handler->DownloadedBuild()); });
    });
}

TEST_F(UpdateServiceTest, PackageOfAnOlderBuildIsRemovedAtStart) {
    write_creating_folders(Package(), "old package");
    Play([&] {
        Start(LOWER.c_str());
        EXPECT_FALSE(std::filesystem::exists(Package()));
        driver.OnLoop([&] { EXPECT_FALSE(handler->DownloadedBuild()); });
    });
}

TEST(UpdateInstallFolder, ReadsTheProductsFolder) {
    struct Case {
        const char* text;
        const char* folder; // null: none
        bool valid;
    } cases[] = {
        {SOFTWARE, "mac", true},
        {R"({"software":[{"id":"tabulomacos"},{"id":"tabulomacos","folder":"second"}]})", "second", true},
        {R"({"software":{"id":"tabulomacos","folder":"x"}})", nullptr, true},
        {R"({"software":[1,"a",{"id":7,"folder":"x"}]})", nullptr, true},
        {R"([{"id":"tabulomacos","folder":"x"}])", nullptr, false},
        {R"({"software":[)", nullptr, false},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        bool valid = !c.valid;
        std::optional<std::string> folder = update_install_folder(text.data(), "tabulomacos", &valid);
        EXPECT_EQ(valid, c.valid) << c.text;
        EXPECT_EQ(folder, c.folder ? std::optional<std::string>(c.folder) : std::nullopt) << c.text;
    }
}

} // namespace

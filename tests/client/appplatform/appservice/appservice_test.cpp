// The app-service frame: instances, settings handed on, shutdown steps, and the manager link against
// a Python manager (fake_manager.py) on a Unix-domain socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/appservice/appservice.h"
#include "client/service/clientsockets.h"
#include "tests/support/peer_process.h"

namespace {

// Declared ahead because the two classes need each other: the instance keeps a pointer to its
// service, and the service creates instances. The bodies of TestInstance follow once both are
// complete.
class TestService;

class TestInstance : public AppInstance {
public:
    TestInstance(TestService* service, AppStartInfo* info);
    void Stop() override;
    void ServerCertificateUpdate(const char* cert, size_t length) override;
    void TimeZoneUpdate(const char* timeZone) override;
    void AppPasswordUpdate(const char* password) override;
    void TlsProfileUpdate(int profile) override;
    void AppDomainUpdate(const char* domain, const char* pwd) override;
    void AppInstanceShutdownTimeout() override;

    // The same service that the base class gets, kept under its own type so that Event, holdStops
    // and stopping can be reached.
    TestService* owner;
};

// Records what reaches it; instances stop at once unless holdStops is set (then the test ends them).
class TestService : public AppService {
public:
    TestService(IIoMux* iomux, ISocketProvider* local, AppServiceStartArgs* args) : AppService(iomux, local, args) {}

    // The tests never delete an instance themselves, and they use none after its AppStopped.
    AppInstance* CreateInstance(AppStartInfo& info) override { return new TestInstance(this, &info); }
    void AppServiceApps(std::vector<AppServiceApp>& apps) override { apps.push_back({"testapp", true}); }
    void AppInstancePlugins(std::vector<AppInstancePlugin>& plugins) override {
        // The manager sees these names behind the instance's webserverPath without its leading
        // slash: "/apirelay" and "x.htm" become "apirelay/x.htm".
        plugins.push_back({"x.htm", "x.png", "x.lang", "com.x", false});
    }

    void Event(const std::string& text) { events.push_back(text); }

    bool holdStops = false;
    // Copied in Stop, because the instance can no longer be asked once the run is over.
    uint64_t lastStopFlags = 0;
    // Held instances in the order in which they were told to stop; the test must pass them to
    // AppStopped itself.
    std::vector<TestInstance*> stopping;
    std::vector<std::string> events;
};

TestInstance::TestInstance(TestService* service, AppStartInfo* info)
    : AppInstance(service, info, true), owner(service) {}

// Whatever is needed from the instance is recorded before AppStopped, which takes it out of the
// service. Without holdStops that happens inside the Stop call, so the caller must cope with an
// instance leaving while it is being stopped.
void TestInstance::Stop() {
    owner->Event("stop " + Key());
    owner->lastStopFlags = logFlags;
    if (owner->holdStops)
        owner->stopping.push_back(this);
    else
        owner->AppStopped(this);
}
void TestInstance::ServerCertificateUpdate(const char* cert, size_t length) {
    // An empty certificate arrives as a null pointer with length 0, which gives "(none) 0"; "PEM"
    // gives "PEM 3".
    owner->Event("cert " + Key() + " " + (cert ? cert : "(none)") + " " + std::to_string(length));
}
void TestInstance::TimeZoneUpdate(const char* timeZone) {
    owner->Event("tz " + Key() + " " + (timeZone ? timeZone : "(none)"));
}
void TestInstance::AppPasswordUpdate(const char* password) {
    // Writes the argument and then the stored password, so "new new" shows that the base class had
    // already replaced it when this callback ran.
    owner->Event("password " + Key() + " " + password + " " + AppPassword());
}
void TestInstance::TlsProfileUpdate(int profile) {
    owner->Event("tls " + Key() + " " + std::to_string(profile));
}
void TestInstance::AppDomainUpdate(const char* domain, const char* pwd) {
    owner->Event("domain " + Key() + " " + domain + " " + pwd);
}
void TestInstance::AppInstanceShutdownTimeout() {
    owner->Event("timeout " + Key());
}

// Keeps the pointers it is given, so the strings must outlive the result; the callers pass
// literals. A null name or domain passes through, which the death test relies on.
AppStartInfo Info(const char* name, const char* domain) {
    AppStartInfo info;
    info.appName = name;
    info.appDomain = domain;
    info.webserverPath = "/apirelay";
    return info;
}

// Declare it before the service in a test: locals are destroyed in reverse order, so the loop and
// the socket provider outlive the service that holds pointers to them.
struct Frame {
    std::unique_ptr<IIoMux> iomux{IIoMux::Create(0)};
    std::unique_ptr<ISocketProvider> uds{CreateUDSocketProvider()};
};

TEST(AppService, ShutdownWithoutInstancesUnregistersAtOnce) {
    Frame f;
    AppServiceStartArgs args;
    TestService service(f.iomux.get(), f.uds.get(), &args);
    EXPECT_EQ(service.logFlags, 0u);
    ASSERT_TRUE(service.Socket().Registered());
    // The loop is never run here, so unregistering has to happen within this call.
    service.Socket().Shutdown();
    EXPECT_FALSE(service.Socket().Registered());
}

TEST(AppService, TwoInstancesStopInEitherOrder) {
    for (bool firstStopsFirst : {true, false}) {
        Frame f;
        AppServiceStartArgs args;
        TestService service(f.iomux.get(), f.uds.get(), &args);
        // Without this both instances would be gone when Shutdown returns, and the test could not
        // choose which one ends first.
        service.holdStops = true;
        AppStartInfo a = Info("a", "example.com"), b = Info("b", "example.com");
        service.AppStart(a);
        service.AppStart(b);
        service.Socket().Shutdown();
        ASSERT_EQ(service.stopping.size(), 2u);
        EXPECT_TRUE(service.Socket().Registered());
        // With false, stopping[1] ends before stopping[0]; the service must stay registered until
        // the second one has gone in both rounds.
        TestInstance* first = service.stopping[firstStopsFirst ? 0 : 1];
        TestInstance* second = service.stopping[firstStopsFirst ? 1 : 0];
        service.AppStopped(first);
        EXPECT_TRUE(service.Socket().Registered()) << "one instance is still stopping";
        service.AppStopped(second);
        EXPECT_FALSE(service.Socket().Registered());
        EXPECT_FALSE(service.HasInstances());
    }
}

TEST(AppService, SettingsReachTheInstances) {
    Frame f;
    AppServiceStartArgs args;
    args.logFlags = 0x10;
    TestService service(f.iomux.get(), f.uds.get(), &args);
    EXPECT_EQ(service.logFlags, 0x10u);
    // Set before an instance exists, so it reaches a and b as the first event when they start.
    service.SetCertificate("PEM");
    AppStartInfo a = Info("a", "d"), b = Info("b", "d");
    a.appPassword = "pa";
    a.logFlags = 0x4;
    service.AppStart(a);
    service.AppStart(b);
    service.AppStart(a); // already running: ignored
    service.SetCertificate("");
    service.TimeZone("Europe/Berlin");
    service.SetAppPassword("a", "d", "new");
    // Neither the unknown name nor the null name below may leave an event; the same holds for the
    // null domain and the stop of "zz" further down.
    service.SetAppPassword("zz", "d", "nobody");
    service.SetAppPassword(nullptr, "d", "nobody");
    service.AppDomain("b", "d", "pbx.example.com", "secret");
    service.AppDomain("b", nullptr, "x", "y");
    service.UpdateTlsProfile(2);
    service.AppStop("zz", "d");
    service.AppServiceShutdownTimeout();
    // Calls for the whole service reach a before b, in the order they were started; the password
    // and the domain reach only the instance named. The ignored second start of a shows up as a
    // missing third "PEM" line.
    std::vector<std::string> expected = {
        "cert a@d PEM 3",
        "cert b@d PEM 3",
        "cert a@d (none) 0",
        "cert b@d (none) 0",
        "tz a@d Europe/Berlin",
        "tz b@d Europe/Berlin",
        "password a@d new new",
        "domain b@d pbx.example.com secret",
        "tls a@d 2",
        "tls b@d 2",
        "timeout a@d",
        "timeout b@d",
    };
    EXPECT_EQ(service.events, expected);
    EXPECT_EQ(service.TlsProfile(), 2);

    AppInstance* ia = service.FindInstance("a", "d");
    AppInstance* ib = service.FindInstance("b", "d");
    ASSERT_TRUE(ia && ib);
    EXPECT_EQ(ia->logFlags, 0x4u);
    // b was started without flags and stays at 0: it does not inherit the service's 0x10.
    EXPECT_EQ(ib->logFlags, 0u);
    service.AppSetLogFlags("a", "d", 0x100);
    service.AppSetLogFlags("zz", "d", 0x200);
    EXPECT_EQ(ia->logFlags, 0x100u);
    EXPECT_EQ(service.logFlags, 0x10u);
    // Null for both name and domain means the service itself. Only its own flags change, and b
    // keeps 0.
    service.AppSetLogFlags(nullptr, nullptr, 0x300);
    EXPECT_EQ(service.logFlags, 0x300u);
    EXPECT_EQ(ib->logFlags, 0u);
    // Unlike the call with null names, this one sets the service's running instances as well.
    service.SetLogFlags(0x7);
    EXPECT_EQ(ia->logFlags, 0x7u);
    EXPECT_EQ(ib->logFlags, 0x7u);

    service.events.clear();
    service.AppStop("a", "d");
    EXPECT_EQ(service.events, std::vector<std::string>{"stop a@d"});
    EXPECT_EQ(service.FindInstance("a", "d"), nullptr);
    // b is still running, and it stops within this call because holdStops is off.
    service.Socket().Shutdown();
    EXPECT_FALSE(service.HasInstances());
}

// EXPECT_DEATH runs its statement in a child process, so the test goes on and can use info again.
// The instances are built directly, without AppStart, to reach the constructor's own checks.
TEST(AppServiceDeathTest, InstanceNeedsNameAndDomain) {
    Frame f;
    AppServiceStartArgs args;
    TestService service(f.iomux.get(), f.uds.get(), &args);
    AppStartInfo info = Info(nullptr, "d");
    EXPECT_DEATH(TestInstance(&service, &info), "AppInstance::AppInstance appName must be set");
    info = Info("a", nullptr);
    EXPECT_DEATH(TestInstance(&service, &info), "AppInstance::AppInstance appDomain must be set");
}

// ---- the manager link ---------------------------------------------------------------------------------

// Runs a service against the Python manager until the event loop ends; returns the manager's lines.
class ManagerRun : public UTimer {
public:
    ManagerRun() : timer(f.iomux.get(), this) {
        // mkdtemp writes the unique name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/appservice_test_XXXXXX";
        dir = mkdtemp(pattern);
        socketPath = dir + "/manager";
    }
    ~ManagerRun() override { std::filesystem::remove_all(dir); }

    std::vector<std::string> Run(const std::string& steps) {
        EXPECT_TRUE(manager.Start({"/usr/bin/python3", FAKE_MANAGER, socketPath, steps}));
        // The service connects to the manager's socket, so it is created only after the manager
        // has reported READY.
        EXPECT_EQ(manager.ReadLine(), "READY");
        AppServiceStartArgs args;
        args.serviceId = "svc-1";
        args.managerPath = socketPath.c_str();
        service = std::make_unique<TestService>(f.iomux.get(), f.uds.get(), &args);
        // Bounds the run at 15 seconds; TimerOnTimeout then breaks off the loop. It is cancelled
        // once Run returns by itself.
        timer.Start(15000);
        f.iomux->Run();
        timer.Cancel();
        std::vector<std::string> lines;
        // An empty result from ReadLine ends the collection, so the lines are complete only if the
        // manager pauses for less than 5 seconds between them.
        for (std::string line; !(line = manager.ReadLine(5000)).empty();) lines.push_back(line);
        return lines;
    }

    // A run that does not end is a failure; the loop is let go so the test can report it.
    void TimerOnTimeout(ITimer*) override {
        ADD_FAILURE() << "the event loop did not end";
        f.iomux->Shutdown();
        // Shutdown alone would not end Run, which waits for the registered service to finish
        // closing; taking the socket off the loop's list lets it return.
        f.iomux->UnregisterShutdownHandler(&service->Socket());
    }

    // The order of the members matters: the timer is built on this loop, so the frame comes first,
    // and the service comes last so that it is destroyed while the loop still exists.
    Frame f;
    ITimer timer;
    std::string dir, socketPath;
    PeerProcess manager;
    std::unique_ptr<TestService> service;
};

// One step of the manager's script, without surrounding commas, so the code that joins it into the
// JSON list has to supply them.
const char* START_X = R"({"send": {"mt": "AppStart", "instance": {"appName": "x", "appDomain": "example.com",
    "appPassword": "pw", "webserverPath": "/apirelay", "logFlags": 5}}})";

TEST(AppServiceManager, StartStatusAndStop) {
    ManagerRun run;
    // a second start of the running app changes nothing the manager sees
    std::vector<std::string> lines = run.Run(std::string("[") + R"({"expect": "AppServiceInitConnection"},)" + START_X +
                                             R"(, {"expect": "AppStatusUpdate"},)" + START_X + R"(,
        {"send": {"mt": "AppServiceStop"}}, {"expect": "AppServiceCloseComplete"}, {"close": true}])");
    // Whole lines are compared, so the order of the keys and the version block count too. The
    // status goes out as true at the start and as false at the stop, and AppServiceCloseComplete
    // follows only after that.
    std::vector<std::string> expected = {
        R"(RECV {"mt":"AppServiceInitConnection","appServiceID":"svc-1","version":{"id":"16r1","build":"1611053","label":"sr6 "},"apps":[{"name":"testapp","wsOnly":true}]})",
        R"(RECV {"mt":"AppStatusUpdate","appName":"x","appDomain":"example.com","status":true,"controls":[{"uri":"apirelay/x.htm","png":"apirelay/x.png","lang":"apirelay/x.lang","api":"com.x","wildcard":false}]})",
        R"(RECV {"mt":"AppStatusUpdate","appName":"x","appDomain":"example.com","status":false,"controls":[{"uri":"apirelay/x.htm","png":"apirelay/x.png","lang":"apirelay/x.lang","api":"com.x","wildcard":false}]})",
        R"(RECV {"mt":"AppServiceCloseComplete","appServiceID":"svc-1"})",
    };
    EXPECT_EQ(lines, expected);
    // An instance is told about the certificate at its start even when none has been set, as null
    // with length 0.
    EXPECT_EQ(run.service->events, (std::vector<std::string>{"cert x@example.com (none) 0", "stop x@example.com"}));
    EXPECT_FALSE(run.service->Socket().Registered());
}

TEST(AppServiceManager, MessagesBecomeCallbacks) {
    ManagerRun run;
    std::vector<std::string> lines = run.Run(std::string("[") + R"({"expect": "AppServiceInitConnection"},
        {"send": {"mt": "SetServiceLogging", "logFlags": 32769}},
        {"send": {"mt": "AppStart"}},
        {"send": {"mt": "NoSuchMessage"}},
        {"send": {"noMt": 1}},)" + START_X +
                                             R"(, {"expect": "AppStatusUpdate"},
        {"send": {"mt": "SetInstanceLogFlags", "appName": "x", "appDomain": "example.com", "logFlags": 8}},
        {"send": {"mt": "SetCertificate", "cert": "CERT"}},
        {"send": {"mt": "SetCertificate", "cert": ""}},
        {"send": {"mt": "AppPlatformDns", "dns": "192.0.2.53"}},
        {"send": {"mt": "AppPlatformTz", "tz": "CET", "timeZone": "Europe/Berlin"}},
        {"send": {"mt": "SetAppPassword", "appDomain": "example.com", "appName": "x", "appPassword": "new"}},
        {"send": {"mt": "SetAppPassword", "appDomain": "example.com", "appName": "y", "appPassword": "no"}},
        {"send": {"mt": "AppDomain", "appName": "x", "appDomain": "example.com", "domain": "pbx", "pwd": "s"}},
        {"send": {"mt": "SetTlsProfile", "tlsProfile": "strict"}},
        {"send": {"mt": "SetTlsProfile", "tlsProfile": "fast"}},
        {"send": {"mt": "SetTlsProfile", "tlsProfile": "other"}},
        {"send": {"mt": "AppStop", "instance": {"appName": "x", "appDomain": "example.com"}}},
        {"expect": "AppStatusUpdate"},
        {"send": {"mt": "AppServiceStop"}}, {"expect": "AppServiceCloseComplete"}, {"close": true}])");
    // The four are the greeting, the status true, the status false and the close. The AppStart
    // without an instance, the unknown message and the one without "mt" bring no answer and do not
    // break the link.
    ASSERT_EQ(lines.size(), 4u);
    // The first "(none)" comes from the start, the second from the empty certificate. The profile
    // names map to numbers: strict is 2, fast is 0 and an unknown name is 1. The password meant
    // for y leaves nothing.
    std::vector<std::string> expected = {
        "cert x@example.com (none) 0",
        "cert x@example.com CERT 4",
        "cert x@example.com (none) 0",
        "tz x@example.com Europe/Berlin",
        "password x@example.com new new",
        "domain x@example.com pbx s",
        "tls x@example.com 2",
        "tls x@example.com 0",
        "tls x@example.com 1",
        "stop x@example.com",
    };
    EXPECT_EQ(run.service->events, expected);
    EXPECT_EQ(run.service->logFlags, 32769u);
    // x started with flags 5, and SetInstanceLogFlags changed them to 8 before the stop; the
    // service's own 32769 is untouched by that.
    EXPECT_EQ(run.service->lastStopFlags, 8u);
    EXPECT_STREQ(run.service->Dns(), "192.0.2.53");
    // The message carries two forms of the zone. Both are kept, but only the long one,
    // "Europe/Berlin", is handed to the instances.
    EXPECT_STREQ(run.service->Tz(), "CET");
    EXPECT_STREQ(run.service->TimeZoneText(), "Europe/Berlin");
}

TEST(AppServiceManager, FramingAndTheLengthBound) {
    ManagerRun run;
    // a body of exactly 4 bytes ("ab" quoted) is a body, not the next header; then a start split
    // over two writes; then a header announcing 1 MiB + 1 closes the link, which ends the service
    std::string start = R"({"mt":"AppStart","instance":{"appName":"x","appDomain":"example.com"}})";
    // Eight hex digits and the terminator. The raw steps are hex text, so this stands for a length
    // of four bytes, highest byte first: the 70 bytes of start give "00000046".
    char header[9];
    std::snprintf(header, sizeof(header), "%08zx", start.size());
    std::string hexStart;
    // The unsigned type matters: a negative char would print as more than two digits and be cut
    // off wrongly.
    for (unsigned char c : start) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", c);
        hexStart += two;
    }
    // The cut after 20 hex digits lies between bytes: the first write holds the 4 bytes of the
    // header and 10 of the 70 body bytes, the second the other 60. The cut must stay even. The
    // last header, 00100001, announces 1048577 bytes.
    std::string steps = std::string("[") + R"({"expect": "AppServiceInitConnection"},)" +
                        R"({"raw": "0000000422616222"},)" + R"({"raw": ")" + header + hexStart.substr(0, 20) +
                        R"("}, {"raw": ")" + hexStart.substr(20) + R"("},)" +
                        R"({"expect": "AppStatusUpdate"}, {"raw": "00100001"}, {"eof": true}])";
    std::vector<std::string> lines = run.Run(steps);
    // the link is gone before the instance stops: its withdrawal has no way out
    ASSERT_EQ(lines.size(), 3u);
    // Index 0 is the greeting. This status proves that the split message was put together again
    // and that the four-byte body before it did not shift the framing.
    EXPECT_NE(lines[1].find(R"("mt":"AppStatusUpdate","appName":"x")"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "EOF");
    EXPECT_EQ(run.service->events, (std::vector<std::string>{"cert x@example.com (none) 0", "stop x@example.com"}));
    EXPECT_FALSE(run.service->Socket().Registered());
}

} // namespace

// The log-flag registry over real services and plain holders, and the trace sink's mask.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/appservice/appservice.h"
#include "client/appplatform/appservice/instance_log_flags.h"
#include "client/service/clientsockets.h"

namespace {

// Adds no state of its own: the tests read the logFlags it inherits straight off the object after
// each registry call.
class Holder : public IInstanceLog {
public:
    const char* GetAppName() const override { return "holder"; }
    const char* GetAppDomain() const override { return ""; }
};

class Instance : public AppInstance {
public:
    using AppInstance::AppInstance;
    // Reports the stop from inside the call, since this instance has nothing to wind down first.
    void Stop() override { Service()->AppStopped(this); }
};

class LogFlagsService : public AppService {
public:
    using AppService::AppService;
    AppInstance* CreateInstance(AppStartInfo& info) override { return new Instance(this, &info, false); }
    void AppServiceApps(std::vector<AppServiceApp>&) override {}
};

struct Listener : UDebugLogFlags {
    void LogFlagsChanged(InstanceLogFlags*, const char* name, const char* domain, uint64_t flags, bool hexdumpsDisabled,
                         const void* owner) override {
        // A null name or domain is written as "(none)", so it stays distinct from an empty string.
        // Flags appear in decimal: 0x8001 becomes 32769.
        calls.push_back(std::string(name ? name : "(none)") + " " + (domain ? domain : "(none)") + " " +
                        std::to_string(flags) + (hexdumpsDisabled ? " nohex" : " hex") + (owner ? " owned" : ""));
    }
    std::vector<std::string> calls;
};

// A service with one running instance, stopped again at the end.
struct RunningService {
    // The service gets bare pointers to iomux and uds, so both members are declared before it and
    // are destroyed after it.
    RunningService() : iomux(IIoMux::Create(0)), uds(CreateUDSocketProvider()) {
        AppServiceStartArgs args;
        service = std::make_unique<LogFlagsService>(iomux.get(), uds.get(), &args);
        AppStartInfo info;
        info.appName = "signaling";
        info.appDomain = "example.com";
        service->AppStart(info);
        instance = service->FindInstance("signaling", "example.com");
    }
    // The destructor body runs before any member is destroyed, so the shutdown still finds the
    // iomux and the socket provider alive.
    ~RunningService() { service->Socket().Shutdown(); }
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> uds;
    std::unique_ptr<LogFlagsService> service;
    AppInstance* instance = nullptr;
};

// The sink is process-wide: each test leaves it as it found it.
struct SinkRestore {
    // Declared first in a test, this is destroyed last, after the registry and the holders, and it
    // also runs when a test returns early.
    ~SinkRestore() {
        Debug::GetInstance()->SetLogFlags(0);
        Debug::GetInstance()->SetHexdumps(true);
    }
};

TEST(InstanceLogFlags, AllReachServicesInstancesAndHolders) {
    SinkRestore restore;
    Debug::GetInstance();
    RunningService running;
    InstanceLogFlags registry;
    Holder client, other;
    registry.Add("client", nullptr, &client, nullptr);
    registry.Add("media", "example.com", &other, nullptr);
    // The service is passed twice, as the log and as the last argument, where plain holders pass
    // null. Its running instance is never added itself, yet it gets the flags too.
    registry.Add("signaling", "example.com", running.service.get(), running.service.get());
    EXPECT_FALSE(registry.AnySet());

    Listener listener;
    registry.AddListener(&listener);
    int owner = 0;
    registry.SetLogFlags(nullptr, nullptr, 0x8001, true, &owner);
    EXPECT_EQ(client.logFlags, 0x8001u);
    EXPECT_EQ(other.logFlags, 0x8001u);
    EXPECT_EQ(running.service->logFlags, 0x8001u);
    EXPECT_EQ(running.instance->logFlags, 0x8001u);
    EXPECT_EQ(registry.CurrentFlags(), 0x8001u);
    EXPECT_TRUE(registry.AnySet());
    EXPECT_EQ(Debug::GetInstance()->LogFlags(), 0x8001u);
    EXPECT_FALSE(Debug::GetInstance()->HexdumpsOn());
    // The first call comes from AddListener itself and reports the state at that moment. The
    // second is the SetLogFlags above, "owned" because &owner is not null.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"(none) (none) 0 hex", "(none) (none) 32769 nohex owned"}));

    // a name alone: only entries of that name; the current values stay
    registry.SetLogFlags("client", nullptr, 0x4, false, nullptr);
    EXPECT_EQ(client.logFlags, 0x4u);
    EXPECT_EQ(other.logFlags, 0x8001u);
    EXPECT_EQ(running.instance->logFlags, 0x8001u);
    EXPECT_EQ(registry.CurrentFlags(), 0x8001u);
    // The hexdump switch is not kept per entry: this call named only "client", yet its false
    // turned the sink's hexdumps on again.
    EXPECT_TRUE(Debug::GetInstance()->HexdumpsOn());

    // an entry without a domain counts as the empty one
    registry.SetLogFlags("client", "", 0x2, false, nullptr);
    EXPECT_EQ(client.logFlags, 0x2u);
    // A domain alone reaches "media" and the service with its instance, but not "client", which
    // was added without a domain.
    registry.SetLogFlags(nullptr, "example.com", 0x10, false, nullptr);
    EXPECT_EQ(client.logFlags, 0x2u);
    EXPECT_EQ(other.logFlags, 0x10u);
    EXPECT_EQ(running.instance->logFlags, 0x10u);

    // a holder added later takes the current flags
    Holder late;
    registry.Add("late", nullptr, &late, nullptr);
    // These are the flags of the last call without name and domain, not the 0x10 set most
    // recently.
    EXPECT_EQ(late.logFlags, 0x8001u);

    registry.RemoveListener(&listener);
    registry.SetLogFlags(nullptr, nullptr, 0, false, nullptr);
    // One call from AddListener and four from SetLogFlags (0x8001, 0x4, 0x2, 0x10), so calls with
    // a filter notify as well. The listener was removed before the last call, which would have
    // been the sixth.
    EXPECT_EQ(listener.calls.size(), 5u);
    EXPECT_FALSE(registry.AnySet());
}

TEST(InstanceLogFlags, SuspendedHoldersStayAtZero) {
    SinkRestore restore;
    RunningService running;
    InstanceLogFlags registry;
    Holder holder;
    registry.SetLogFlags(nullptr, nullptr, 0x20, false, nullptr);
    registry.Add("client", nullptr, &holder, nullptr);
    registry.Add("signaling", "example.com", running.service.get(), running.service.get());
    registry.Suspend(true);
    EXPECT_EQ(holder.logFlags, 0u);
    // Suspending clears the plain holder but leaves an entry that was added with a service
    // untouched.
    EXPECT_EQ(running.service->logFlags, 0x20u);
    registry.SetLogFlags(nullptr, nullptr, 0x40, false, nullptr);
    EXPECT_EQ(holder.logFlags, 0u);
    EXPECT_EQ(running.service->logFlags, 0x40u);
    EXPECT_EQ(running.instance->logFlags, 0x40u);
    Holder added;
    registry.Add("added", nullptr, &added, nullptr);
    EXPECT_EQ(added.logFlags, 0x40u) << "a holder added while suspended still takes the flags";
    registry.Suspend(false);
    // Resuming hands out the flags set during the suspension, 0x40, and not the 0x20 the holder
    // had before it.
    EXPECT_EQ(holder.logFlags, 0x40u);
}

TEST(InstanceLogFlags, ManyEntriesKeepTheirOrder) {
    InstanceLogFlags registry;
    // Sized once and never grown, because the registry keeps the address of each element.
    std::vector<Holder> holders(40);
    for (size_t i = 0; i < holders.size(); i++)
        registry.Add(("h" + std::to_string(i)).c_str(), nullptr, &holders[i], nullptr);
    for (size_t i = 0; i < holders.size(); i++) {
        registry.SetLogFlags(("h" + std::to_string(i)).c_str(), nullptr, i + 1, false, nullptr);
        EXPECT_EQ(holders[i].logFlags, i + 1);
    }
    // The second pass finds calls that changed an earlier entry: if "h10" also matched "h1",
    // holder 1 would now have 11 instead of 2.
    for (size_t i = 0; i < holders.size(); i++) EXPECT_EQ(holders[i].logFlags, i + 1) << i;
    // There is no SinkRestore here, so the flags are reset by hand. Hexdumps need no reset, as
    // each call above passed false for disabling them.
    Debug::GetInstance()->SetLogFlags(0);
}

} // namespace

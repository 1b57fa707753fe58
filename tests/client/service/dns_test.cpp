#include "client/service/dns.h"

#include <gtest/gtest.h>

#include <arpa/nameser.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/app/localstorage.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "tests/support/dns_testnet.h"

namespace {

using dnstest::SlowPeer;

uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class TestLog : public IInstanceLog {
public:
    TestLog() { logFlags = LOG_DNS; }
    const char* GetAppName() const override { return "dnstest"; }
    const char* GetAppDomain() const override { return ""; }
};

// Keeps the trace lines written with the system formatter, and passes everything on.
class TraceCapture : public IDebug {
public:
    TraceCapture() : inner(debug) { debug = this; }
    ~TraceCapture() override { debug = inner; }

    bool Has(const std::string& a, const std::string& b = "") {
        std::lock_guard<std::mutex> g(lock);
        for (const std::string& l : lines)
            if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
        return false;
    }

    void printf(const char* format, ...) override {
        va_list a;
        va_start(a, format);
        vprintf(nullptr, nullptr, format, a, false);
        va_end(a);
    }
    void printf_own(const char* format, ...) override {
        va_list a;
        va_start(a, format);
        inner->vprintf(nullptr, nullptr, format, a, true);
        va_end(a);
    }
    void HexDumpData(const void* data, size_t length) override { inner->HexDumpData(data, length); }
    void iprintf(const char* name, const char* domain, const char* format, ...) override {
        va_list a;
        va_start(a, format);
        vprintf(name, domain, format, a, false);
        va_end(a);
    }
    void vprintf(const char* name, const char* domain, const char* format, va_list args, bool own) override {
        if (!own) {
            va_list copy;
            va_copy(copy, args);
            char buf[4096];
            vsnprintf(buf, sizeof(buf), format, copy);
            va_end(copy);
            std::lock_guard<std::mutex> g(lock);
            lines.push_back(buf);
        }
        inner->vprintf(name, domain, format, args, own);
    }
    void HexDump(const char* name, const char* domain, const void* data, size_t length) override {
        inner->HexDump(name, domain, data, length);
    }
    void TracePacket(const char* name, const char* domain, const IPaddr* s, const IPaddr* d, uint8_t protocol,
                     const void* data, uint32_t length, bool direction, uint8_t tos) override {
        inner->TracePacket(name, domain, s, d, protocol, data, length, direction, tos);
    }
    int Reserved() override { return 0; }
    void SetIoMux(IIoMux* m) override { inner->SetIoMux(m); }
    void LogFilesDeleted() override {}
    void SetLogging(bool on) override { inner->SetLogging(on); }
    void SetHexdumps(bool on) override { inner->SetHexdumps(on); }
    void SetLogFlags(uint64_t mask) override { inner->SetLogFlags(mask); }
    void SetLogSize(unsigned size) override { inner->SetLogSize(size); }

private:
    IDebug* inner;
    std::mutex lock;
    std::vector<std::string> lines;
};

struct Answer {
    bool null;
    std::string addr;
    bool ipv6;
    uint32_t at;       // ms since the harness started
    unsigned sequence; // order among all answers of the test
};

class Harness;

// One request's user: collects every callback.
class Asker : public UDns {
public:
    explicit Asker(Harness& h) : h(h) {}
    void DnsGetHostByNameResult(const char* addr, bool isIPv6) override;
    void DnsQueryResult(const uint8_t* answer, int length) override;

    std::vector<Answer> got;
    std::vector<uint8_t> query;
    int queryLength = -1;
    bool queryNull = false;
    int queryCalls = 0;

private:
    Harness& h;
};

// Runs a test as steps on the event loop: each step's action runs once, and the next step starts
// when its condition holds (checked whenever an answer or a timer arrives). At the end the resolver
// is deleted and the loop shut down, which also ends the resolver threads and the record store, and
// saves the local storage.
class Harness : public UTimer, public UIoExec {
public:
    Harness() : iomux(IIoMux::Create(0)) {
        guard = std::make_unique<ITimer>(iomux, this);
        delay = std::make_unique<ITimer>(iomux, this);
        dns = IDns::Create(iomux);
        // The resolver's fallback store, as the client opens it at start-up.
        local_storage_open(iomux);
        start = now_ms();
    }
    ~Harness() override {
        if (!ran) {
            // Never run (a skipped test): end the resolver and its pool all the same.
            delete dns;
            iomux->Shutdown();
            iomux->Run();
        }
        guard.reset();
        delay.reset();
        iomux->CancelExec(this);
        local_storage_close();
        delete iomux;
    }

    void Do(std::function<void()> action) {
        steps.push_back({std::move(action), [] { return true; }});
    }
    void WaitFor(std::function<bool()> condition) {
        steps.push_back({[] {}, std::move(condition)});
    }
    void Wait(unsigned ms) {
        steps.push_back({[this, ms] {
                             delayDone = false;
                             delay->Start(ms);
                         },
                         [this] { return delayDone; }});
    }
    void Run(unsigned limitMs = 20000) {
        ran = true;
        guard->Start(limitMs);
        iomux->SetExec(this, nullptr);
        iomux->Run();
    }
    void Poke() { iomux->SetExec(this, nullptr); }
    uint32_t Elapsed() const { return now_ms() - start; }
    unsigned NextSequence() { return ++sequence; }

    IIoMux* iomux;
    IDns* dns = nullptr;
    TestLog log;

private:
    struct Step {
        std::function<void()> action;
        std::function<bool()> done;
    };

    void IoExec(void*) override {
        if (finished) return;
        while (current < steps.size()) {
            if (!started) {
                started = true;
                steps[current].action();
            }
            if (!steps[current].done()) return;
            current++;
            started = false;
        }
        finished = true;
        guard->Cancel();
        delay->Cancel();
        delete dns;
        dns = nullptr;
        iomux->Shutdown();
    }
    void TimerOnTimeout(ITimer* t) override {
        if (t == delay.get()) {
            delayDone = true;
            Poke();
            return;
        }
        ADD_FAILURE() << "the test did not get past step " << current;
        finished = true;
        delay->Cancel();
        dns = nullptr; // requests are still open: deleting it would end the program
        iomux->Shutdown();
    }

    std::unique_ptr<ITimer> guard, delay;
    std::vector<Step> steps;
    size_t current = 0;
    bool started = false, finished = false, delayDone = false, ran = false;
    uint32_t start;
    unsigned sequence = 0;
};

void Asker::DnsGetHostByNameResult(const char* addr, bool isIPv6) {
    got.push_back({addr == nullptr, addr ? addr : "", isIPv6, h.Elapsed(), h.NextSequence()});
    h.Poke();
}

void Asker::DnsQueryResult(const uint8_t* answer, int length) {
    queryCalls++;
    queryNull = answer == nullptr;
    queryLength = length;
    if (answer) query.assign(answer, answer + length);
    h.Poke();
}

std::string owned(char* p) {
    std::string s = p ? p : "<none>";
    free(p);
    return s;
}

class DnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dnstest::skip_reason().empty()) GTEST_SKIP() << dnstest::skip_reason();
    }
    Harness h;
    IInstanceLog* log = &h.log;
};

TEST_F(DnsTest, AddressLiteralsAreAnsweredWithoutAQuery) {
    SlowPeer::Get().Set("literal.slow.test", {SlowPeer::ANSWER, 500, "192.0.2.50"});
    Asker slow(h), v4(h), v6(h), bracketed(h), mapped(h);
    h.Do([&] {
        // The worker is busy with the slow name while the literals are answered.
        h.dns->GetHostByName("literal.slow.test", &slow, log, 5000, 0, 443);
        h.dns->GetHostByName("192.0.2.7", &v4, log, 5000, 0, 443);
        h.dns->GetHostByName("::1", &v6, log, 5000);
        h.dns->GetHostByName("[2001:db8::7]", &bracketed, log, 5000);
        h.dns->GetHostByName("::ffff:192.0.2.8", &mapped, log, 5000);
    });
    h.WaitFor([&] { return slow.got.size() == 1; });
    h.Run();

    ASSERT_EQ(v4.got.size(), 1u);
    EXPECT_EQ(v4.got[0].addr, "192.0.2.7");
    EXPECT_FALSE(v4.got[0].ipv6);
    ASSERT_EQ(v6.got.size(), 1u);
    EXPECT_EQ(v6.got[0].addr, "::1");
    EXPECT_TRUE(v6.got[0].ipv6);
    ASSERT_EQ(bracketed.got.size(), 1u);
    EXPECT_EQ(bracketed.got[0].addr, "[2001:db8::7]");
    EXPECT_TRUE(bracketed.got[0].ipv6);
    ASSERT_EQ(mapped.got.size(), 1u);
    EXPECT_FALSE(mapped.got[0].ipv6);
    ASSERT_EQ(slow.got.size(), 1u);
    EXPECT_EQ(slow.got[0].addr, "192.0.2.50");
    EXPECT_LT(v4.got[0].sequence, slow.got[0].sequence);
    EXPECT_LT(mapped.got[0].sequence, slow.got[0].sequence);
}

TEST_F(DnsTest, IPv4ComesBeforeIPv6) {
    Asker first(h), v6only(h), v4only(h), all(h);
    h.Do([&] { h.dns->GetHostByName("dual.test", &first, log, 5000, 0, 443); });
    h.WaitFor([&] { return first.got.size() == 1; });
    h.Do([&] { h.dns->GetHostByName("dual.test", &v6only, log, 5000, DNS_FLAG_IPV6_ONLY, 443); });
    h.WaitFor([&] { return v6only.got.size() == 1; });
    h.Do([&] { h.dns->GetHostByName("dual.test", &v4only, log, 5000, DNS_FLAG_IPV4_ONLY, 443); });
    h.WaitFor([&] { return v4only.got.size() == 1; });
    h.Do([&] { h.dns->GetHostByName("dual.test", &all, log, 5000, DNS_FLAG_ALL_ADDRESSES, 8080); });
    h.WaitFor([&] { return all.got.size() == 2; });
    h.Run();

    ASSERT_EQ(first.got.size(), 1u);
    EXPECT_EQ(first.got[0].addr, "192.0.2.1");
    EXPECT_FALSE(first.got[0].ipv6);
    ASSERT_EQ(v6only.got.size(), 1u);
    EXPECT_EQ(v6only.got[0].addr, "2001:db8::1");
    EXPECT_TRUE(v6only.got[0].ipv6);
    ASSERT_EQ(v4only.got.size(), 1u);
    EXPECT_EQ(v4only.got[0].addr, "192.0.2.1");
    ASSERT_EQ(all.got.size(), 2u);
    EXPECT_EQ(all.got[0].addr, "192.0.2.1");
    EXPECT_EQ(all.got[1].addr, "2001:db8::1");
    EXPECT_TRUE(all.got[1].ipv6);
}

TEST_F(DnsTest, AddressesRotatePerServicePortAndAvoidUnsuitableOnes) {
    Asker a1(h), a2(h), a3(h), other(h), afterReport(h), again(h);
    auto ask = [&](Asker& a, uint16_t port) {
        h.Do([&, port] { h.dns->GetHostByName("two.test", &a, log, 5000, 0, port); });
        h.WaitFor([&] { return a.got.size() == 1; });
    };
    ask(a1, 443);
    ask(a2, 443);
    ask(a3, 443);
    ask(other, 80);
    h.Do([&] { h.dns->UnsuitableAddress("two.test", log, a1.got[0].addr.c_str(), 80); });
    ask(afterReport, 80);
    ask(again, 80);
    h.Run();

    ASSERT_EQ(a1.got.size(), 1u);
    ASSERT_EQ(a2.got.size(), 1u);
    ASSERT_EQ(a3.got.size(), 1u);
    ASSERT_EQ(other.got.size(), 1u);
    ASSERT_EQ(afterReport.got.size(), 1u);
    ASSERT_EQ(again.got.size(), 1u);
    std::string x = a1.got[0].addr, y = a2.got[0].addr;
    EXPECT_TRUE(x == "192.0.2.11" || x == "192.0.2.12") << x;
    EXPECT_TRUE(y == "192.0.2.11" || y == "192.0.2.12") << y;
    EXPECT_NE(x, y);
    EXPECT_EQ(a3.got[0].addr, x);
    EXPECT_EQ(other.got[0].addr, x) << "port 80 rotates on its own";
    EXPECT_EQ(afterReport.got[0].addr, y);
    EXPECT_EQ(again.got[0].addr, y) << "the unsuitable address stays behind";
}

TEST_F(DnsTest, NoSuchNameIsAnsweredWithNullAndRemembered) {
    TraceCapture trace;
    SlowPeer::Get().Set("gone.slow.test", {SlowPeer::NO_SUCH_NAME, 0, ""});
    SlowPeer::Get().Set("never.slow.test", {SlowPeer::SILENT, 0, ""});
    Asker nx(h), nxAgain(h), gone(h), goneSilent(h), never(h);
    h.Do([&] { h.dns->GetHostByName("nx.test", &nx, log, 5000, 0, 443); });
    h.WaitFor([&] { return nx.got.size() == 1; });
    h.Do([&] { h.dns->GetHostByName("nx.test", &nxAgain, log, 5000, 0, 443); });
    h.WaitFor([&] { return nxAgain.got.size() == 1; });
    h.Do([&] { h.dns->GetHostByName("gone.slow.test", &gone, log, 5000, 0, 443); });
    h.WaitFor([&] { return gone.got.size() == 1; });
    // The server stops answering: within 60 s the name is still known not to exist.
    h.Do([&] {
        SlowPeer::Get().Set("gone.slow.test", {SlowPeer::SILENT, 0, ""});
        h.dns->GetHostByName("gone.slow.test", &goneSilent, log, 1000, 0, 443);
        h.dns->GetHostByName("never.slow.test", &never, log, 1000, 0, 443);
    });
    h.WaitFor([&] { return goneSilent.got.size() == 1 && never.got.size() == 1; });
    h.Run();

    for (Asker* a : {&nx, &nxAgain, &gone, &goneSilent, &never}) {
        ASSERT_EQ(a->got.size(), 1u);
        EXPECT_TRUE(a->got[0].null);
    }
    EXPECT_TRUE(trace.Has("for nx.test", "failed 3 "));
    EXPECT_TRUE(trace.Has("for gone.slow.test", "failed 3 IPv4(110 : "));
    EXPECT_TRUE(trace.Has("for never.slow.test", "failed 19 IPv4(110 : "));
    EXPECT_LT(goneSilent.got[0].at - gone.got[0].at, 1500u);
}

TEST_F(DnsTest, SlowServerIsAnsweredFromTheStoreWithinTheTimeout) {
    SlowPeer::Get().Set("late.slow.test", {SlowPeer::ANSWER, 0, "192.0.2.30"});
    Asker first(h), timedOut(h), next(h);
    uint32_t askedAt = 0;
    h.Do([&] { h.dns->GetHostByName("late.slow.test", &first, log, 1000, 0, 443); });
    h.WaitFor([&] { return first.got.size() == 1; });
    h.Do([&] {
        SlowPeer::Get().Set("late.slow.test", {SlowPeer::ANSWER, 1500, "192.0.2.31"});
        askedAt = h.Elapsed();
        h.dns->GetHostByName("late.slow.test", &timedOut, log, 1000, 0, 443);
    });
    h.WaitFor([&] { return timedOut.got.size() == 1; });
    // Queued behind the late answer, which the worker still waits for and then drops.
    h.Do([&] {
        SlowPeer::Get().Set("late.slow.test", {SlowPeer::ANSWER, 0, "192.0.2.31"});
        h.dns->GetHostByName("late.slow.test", &next, log, 5000, 0, 443);
    });
    h.WaitFor([&] { return next.got.size() == 1; });
    h.Wait(100);
    h.Run();

    ASSERT_EQ(first.got.size(), 1u);
    EXPECT_EQ(first.got[0].addr, "192.0.2.30");
    ASSERT_EQ(timedOut.got.size(), 1u) << "the late answer must not reach the user";
    EXPECT_EQ(timedOut.got[0].addr, "192.0.2.30");
    uint32_t waited = timedOut.got[0].at - askedAt;
    EXPECT_GE(waited, 950u);
    EXPECT_LT(waited, 1400u);
    ASSERT_EQ(next.got.size(), 1u);
    EXPECT_EQ(next.got[0].addr, "192.0.2.31");
    EXPECT_GE(next.got[0].at - askedAt, 1450u);
    // Short timeouts remember their answers for the next start.
    EXPECT_EQ(owned(local_storage_get("DNS_A_late.slow.test")), "192.0.2.30");
    EXPECT_EQ(owned(local_storage_get("DNS_AAAA_late.slow.test")), "<none>");
}

TEST_F(DnsTest, RememberedAddressesServeWhenTheServerIsSilent) {
    local_storage_set("DNS_A_cold.slow.test", "192.0.2.40,192.0.2.41,garbage,192.0.2.42");
    local_storage_set("DNS_AAAA_cold.slow.test", "2001:db8::40");
    local_storage_set("DNS_A_gone2.slow.test", "192.0.2.43");
    SlowPeer::Get().Set("cold.slow.test", {SlowPeer::SILENT, 0, ""});
    SlowPeer::Get().Set("gone2.slow.test", {SlowPeer::NO_SUCH_NAME, 0, ""});
    Asker cold(h), gone(h);
    h.Do([&] {
        // The definite answer comes first; the silent one then holds the worker.
        h.dns->GetHostByName("gone2.slow.test", &gone, log, 1000, 0, 443);
        h.dns->GetHostByName("cold.slow.test", &cold, log, 1000, DNS_FLAG_ALL_ADDRESSES, 443);
    });
    h.WaitFor([&] { return cold.got.size() == 3 && gone.got.size() == 1; });
    h.Run();

    ASSERT_EQ(cold.got.size(), 3u);
    EXPECT_EQ(cold.got[0].addr, "192.0.2.40");
    EXPECT_EQ(cold.got[1].addr, "192.0.2.41");
    EXPECT_EQ(cold.got[2].addr, "2001:db8::40");
    EXPECT_GE(cold.got[0].at, 950u);
    ASSERT_EQ(gone.got.size(), 1u);
    EXPECT_TRUE(gone.got[0].null) << "a definite no is not overruled by remembered addresses";
}

TEST_F(DnsTest, InternationalNamesAreAskedInAsciiForm) {
    SlowPeer::Get().Set("xn--bcher-kva.slow.test", {SlowPeer::ANSWER, 0, "192.0.2.60"});
    Asker a(h);
    h.Do([&] {
        h.dns->GetHostByName("B\xC3\xBC"
                             "cher.slow.test",
                             &a, log, 5000, 0, 443);
    });
    h.WaitFor([&] { return a.got.size() == 1; });
    h.Run();
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].addr, "192.0.2.60");
}

TEST_F(DnsTest, RawQueries) {
    Asker found(h), missing(h);
    h.Do([&] {
        h.dns->Query("dual.test", &found, log, ns_t_a);
        h.dns->Query("nx.test", &missing, log, ns_t_a);
    });
    h.WaitFor([&] { return found.queryCalls == 1 && missing.queryCalls == 1; });
    h.Run();

    ASSERT_EQ(found.queryCalls, 1);
    ASSERT_GT(found.queryLength, 12);
    int answers = found.query[6] << 8 | found.query[7];
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(missing.queryNull);
    EXPECT_EQ(missing.queryLength, 0);
}

TEST(DnsDeathTest, ProgrammingErrorsEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            IIoMux* iomux = IIoMux::Create(0);
            IDns* dns = IDns::Create(iomux);
            UDns user;
            dns->GetHostByName("dual.test", &user, nullptr, 5000);
            delete dns;
        },
        "responseCounter not 0");
    EXPECT_DEATH(
        {
            IIoMux* iomux = IIoMux::Create(0);
            IDns* dns = IDns::Create(iomux);
            UDns user;
            dns->GetHostByName("", &user, nullptr, 5000);
        },
        "called without an given hostName");
}

} // namespace

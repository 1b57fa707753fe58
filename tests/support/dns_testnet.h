#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// The test network of the resolver tests and of the media test of a TURN server's host name: the
// test binary re-executes itself inside a network namespace of its own, whose resolv.conf names a
// dnsmasq on 127.0.0.1. dnsmasq answers the names below from a hosts file, "no such name" for other
// names under .test, and forwards the names under slow.test to SlowPeer, a small name server of
// the test that answers late, never, or with "no such name", as each test sets it.
//
//   dual.test  192.0.2.1 and 2001:db8::1
//   two.test   192.0.2.11 and 192.0.2.12
namespace dnstest {

// Why the namespace tests cannot run here, or empty when they can.
const std::string& skip_reason();

class SlowPeer {
public:
    enum Mode { ANSWER, NO_SUCH_NAME, SILENT };
    struct Behaviour {
        Mode mode = ANSWER;
        unsigned delayMs = 0;
        std::string address; // IPv4 text of the A answer
    };

    static SlowPeer& Get();
    static constexpr uint16_t PORT = 5354;

    void Set(const std::string& name, Behaviour b);
    void Start();
    void Stop();

private:
    void Run();
    std::mutex lock;
    std::map<std::string, Behaviour> names;
    std::thread thread;
    std::atomic<bool> stop{false};
    int sock = -1;
};

} // namespace dnstest

#pragma once

// Telepo bridge tests: the Mitel engine played by mitel_engine.py (MITEL_ENGINE_SCRIPT, with the Python
// stubs of the IDL in MITEL_REMOTING_PY), and the unique shared-memory names of one test.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/process_tag.h"
#include "tests/support/wait_limit.h"

namespace kolt_test {

// The transport a test runs the engine's remoting over.
enum class EngineWire { Tcp, Shm };

class MitelEnginePeer {
public:
    MitelEnginePeer() : m_process({"/usr/bin/python3", MITEL_ENGINE_SCRIPT, MITEL_REMOTING_PY}) {}

    // Sends one command and returns its answer without the leading "ok" (or the whole line when the
    // command failed: "error ..."; "timeout" when none came).
    std::string Command(const std::string& command, std::chrono::milliseconds timeout = kWaitLimit) {
        Send(command);
        return Line(timeout);
    }
    // Sends a command whose answer comes later (one that waits for this side).
    void Send(const std::string& command) { m_process.Write(command + "\n"); }
    // The next line the peer reports, "ok" stripped.
    std::string Line(std::chrono::milliseconds timeout = kWaitLimit) {
        std::string line;
        if (!m_process.ReadLine(line, timeout)) return "timeout";
        if (line == "ok") return "";
        if (line.compare(0, 3, "ok ") == 0) return line.substr(3);
        return line;
    }

private:
    PeerProcess m_process;
};

// Names under /dev/shm that start with a prefix of this test process, removed when the test ends
// (POSIX semaphores live there as "sem." and the name).
class ShmNames {
public:
    explicit ShmNames(const std::string& what) : m_prefix("mitel-test-" + what + "-" + kolt_test::ProcessTag()) {}
    ~ShmNames() {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(m_prefix, 0) == 0 || name.rfind("sem." + m_prefix, 0) == 0)
                std::filesystem::remove(entry.path(), error);
        }
    }
    ShmNames(const ShmNames&) = delete;
    ShmNames& operator=(const ShmNames&) = delete;

    const std::string& base() const { return m_prefix; }
    bool exists(const std::string& name) const { return std::filesystem::exists("/dev/shm/" + name); }

private:
    std::string m_prefix;
};

} // namespace kolt_test

#pragma once

// Test helpers of the IPC bridge: a keeping logger of the secure IPC layer, a settable clock, the key
// file in a temporary service root, a clean segment and listeners that record what they hear.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/named_semaphore.hpp>

#include "sdk/adapters/ipc/cryptor.h"
#include "sdk/adapters/ipc/secure_ipc_defs.h"
#include "sdk/adapters/ipc/secure_ipc_logger.h"
#include "sdk/adapters/ipc/shared_mem_lock.h"
#include "tests/support/private_shm.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

namespace kolt_test {

using Bytes = std::vector<uint8_t>;

// Every line of the secure IPC layer, at its own levels.
class SecureLog : public kolt_sdk::internal::secure_ipc::ISecureIPCLogger {
public:
    void WriteLog(kolt_sdk::internal::secure_ipc::LogLevel level, const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.emplace_back(static_cast<int>(level), text);
        }
        m_written.notify_all();
    }
    // Waits until count lines with this text were written.
    bool AwaitCount(const std::string& text, int count, std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_written.wait_for(lock, timeout, [&] {
            return std::count_if(m_lines.begin(), m_lines.end(),
                                 [&](const auto& line) { return line.second == text; }) >= count;
        });
    }
    int Count(const std::string& text, int level = -1) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& line) {
            return line.second == text && (level < 0 || line.first == level);
        }));
    }
    int CountPrefix(const std::string& prefix, int level = -1) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& line) {
            return line.second.compare(0, prefix.size(), prefix) == 0 && (level < 0 || line.first == level);
        }));
    }
    bool Has(const std::string& text, int level = -1) const { return Count(text, level) > 0; }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> texts;
        for (const auto& line : m_lines) texts.push_back(line.second);
        return texts;
    }
    std::string Dump() const {
        std::string all;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines) all += std::to_string(line.first) + " " + line.second + "\n";
        return all;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_written;
    std::vector<std::pair<int, std::string>> m_lines;
};

// The steady clock, or a fixed time once one is set.
class TestClock {
public:
    int64_t Now() const {
        int64_t fixed = m_fixed.load();
        return fixed >= 0 ? fixed : kolt_sdk::internal::secure_ipc::SteadyMillis();
    }
    void Set(int64_t millis) { m_fixed.store(millis); }
    kolt_sdk::internal::secure_ipc::MillisClock Function() {
        return [this] { return Now(); };
    }

private:
    std::atomic<int64_t> m_fixed{-1};
};

// Removes the machine-wide segment and semaphore, left over from a run that died.
inline void RemoveSegmentAndLock() {
    namespace ipc = kolt_sdk::internal::secure_ipc::shared_mem;
    boost::interprocess::shared_memory_object::remove(ipc::g_strSharedMemName.c_str());
    boost::interprocess::named_semaphore::remove(ipc::g_strSharedMemLockName.c_str());
}

inline bool SegmentExists() {
    return std::filesystem::exists("/dev/shm/" + kolt_sdk::internal::secure_ipc::shared_mem::g_strSharedMemName);
}

inline Bytes RandomBytes(size_t count) {
    static std::mt19937_64 random(std::random_device{}());
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

inline std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

inline Bytes FromHex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A temporary service root holding a fresh owner-only key file.
class KeyRoot {
public:
    KeyRoot() : m_material(RandomBytes(64)) { WriteKeyFile(m_material, 0600); }

    void WriteKeyFile(const Bytes& bytes, mode_t mode) {
        std::string path = KeyPath();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ::chmod(path.c_str(), mode);
    }
    std::string KeyPath() const { return kolt_sdk::internal::secure_ipc::KeyMaterialPath(); }
    const Bytes& Material() const { return m_material; }
    kolt_sdk::internal::secure_ipc::SKeyMaterial KeyMaterial() const {
        kolt_sdk::internal::secure_ipc::SKeyMaterial material;
        std::copy(m_material.begin(), m_material.begin() + 32, material.mask.begin());
        std::copy(m_material.begin() + 32, m_material.end(), material.fallback.begin());
        return material;
    }

private:
    TempRoot m_root;
    Bytes m_material;
};

// A /dev/shm of the test's own, before anything maps the segment: other runs on the machine use the
// same names. Where it cannot be had the machine's is used, and the ctest lock keeps it to one test.
class ShmScope {
public:
    ShmScope() {
        if (!m_shm.Ok()) std::fprintf(stderr, "on the machine's /dev/shm: %s\n", m_shm.Why().c_str());
    }

private:
    PrivateShm m_shm;
};

// The key root of a test that uses the machine-wide segment, cleaned before and after (such tests hold
// the service's resource lock). The threads and processes the test starts from its own thread share
// its /dev/shm.
class IpcWorld : private ShmScope, public KeyRoot {
public:
    IpcWorld() { RemoveSegmentAndLock(); }
    ~IpcWorld() { RemoveSegmentAndLock(); }
};

// Waits on a predicate that other threads make true, for at most timeout.
class Awaiter {
public:
    template <typename Change>
    void Update(Change change) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
        }
        m_condition.notify_all();
    }
    bool Await(std::function<bool()> done, std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, timeout, done);
    }
    std::mutex& Mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

} // namespace kolt_test

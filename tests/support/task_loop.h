#pragma once

// An event loop for task tests: runs until the test ends it, bounded by a watchdog timer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "client/core/iomux.h"
#include "client/core/stask.h"

class TaskLoop : public UTimer {
public:
    TaskLoop() : mux(IIoMux::Create(0)), watchdog(mux.get(), this) {}

    // Runs the loop until Stop() or the watchdog (10 s) ends it.
    void Run() {
        watchdog.Start(10000);
        mux->Run();
        watchdog.Cancel();
    }
    void Stop() { mux->Shutdown(); }
    bool TimedOut() const { return timedOut; }

    IIoMux* get() { return mux.get(); }

    void TimerOnTimeout(ITimer*) override {
        timedOut = true;
        ADD_FAILURE() << "the loop did not finish in time";
        mux->Shutdown();
    }

private:
    std::unique_ptr<IIoMux> mux;
    ITimer watchdog;
    bool timedOut = false;
};

// A task context whose pool can be inspected.
class PoolContext : public STaskContext {
public:
    using STaskContext::STaskContext;
    size_t IdleCount() const { return count(idle); }
    size_t BusyCount() const { return count(busy); }

private:
    static size_t count(const istd::list<STaskThread>& l) {
        size_t n = 0;
        for (STaskThread* t = l.front(); t; t = t->goNext()) ++n;
        return n;
    }
};

// A fresh folder under the temporary directory (or the given one), removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& under = std::filesystem::temp_directory_path()) {
        std::string pattern = (under / "tabulo-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // With a trailing separator.
    std::string dir() const { return path + "/"; }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

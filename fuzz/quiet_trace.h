// A trace sink for fuzz targets that turn every trace category on: each line is formatted (so its
// arguments are read, and a bad one is seen) and then dropped, instead of printed. Installed for
// one input, then the sink that was there before is back.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "client/core/debug.h"

class QuietTrace : public IDebug {
public:
    QuietTrace() : previous_(debug) { debug = this; }
    ~QuietTrace() override { debug = previous_; }
    QuietTrace(const QuietTrace&) = delete;
    QuietTrace& operator=(const QuietTrace&) = delete;

    void printf(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Format(format, args);
        va_end(args);
    }
    void printf_own(const char*, ...) override {}
    void HexDumpData(const void*, size_t) override {}
    void iprintf(const char*, const char*, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        Format(format, args);
        va_end(args);
    }
    void vprintf(const char*, const char*, const char* format, va_list args, bool ownEngine) override {
        if (!ownEngine) Format(format, args);
    }
    void HexDump(const char*, const char*, const void*, size_t) override {}
    void TracePacket(const char*, const char*, const IPaddr*, const IPaddr*, uint8_t, const void*, uint32_t, bool,
                     uint8_t) override {}
    int Reserved() override { return 0; }
    void SetIoMux(IIoMux*) override {}
    void LogFilesDeleted() override {}
    void SetLogging(bool) override {}
    void SetHexdumps(bool) override {}
    void SetLogFlags(uint64_t) override {}
    void SetLogSize(unsigned) override {}

private:
    static void Format(const char* format, va_list args) {
        char line[512];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(line, sizeof(line), format, copy);
        va_end(copy);
    }

    IDebug* previous_;
};

// A log with every trace category on, for the instances a target drives: their lines reach the
// debug sink (a QuietTrace while the input runs).
class TracingLog : public IInstanceLog {
public:
    explicit TracingLog(const char* domain) : domain_(domain) { logFlags = ~0ull; }
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return domain_; }

private:
    const char* domain_;
};

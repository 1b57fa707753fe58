#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "client/core/ipaddr.h"

// Log categories: each component logs only what the categories of its instance mask allow.
constexpr uint64_t LOG_APP = 0x1ull;
constexpr uint64_t LOG_DATABASE = 0x2ull;
constexpr uint64_t LOG_DB_FILES = 0x4ull;
constexpr uint64_t LOG_DNS = 0x8ull;
constexpr uint64_t LOG_ETHERNET = 0x10ull;
constexpr uint64_t LOG_FILE = 0x20ull;
constexpr uint64_t LOG_FILES = 0x40ull;
constexpr uint64_t LOG_HTTP_CLIENT = 0x80ull;
constexpr uint64_t LOG_HTTP_FILE = 0x100ull;
constexpr uint64_t LOG_PROCESS = 0x200ull;
constexpr uint64_t LOG_TLS = 0x400ull;
constexpr uint64_t LOG_TCP = 0x800ull;
constexpr uint64_t LOG_LDS = 0x1000ull;
constexpr uint64_t LOG_WEBSERVER_TRAFFIC = 0x2000ull;
constexpr uint64_t LOG_WEBSOCKET_CLIENT = 0x4000ull;
constexpr uint64_t LOG_APP_WEBSOCKET = 0x8000ull;
constexpr uint64_t LOG_WEBDAV_SERVICE = 0x10000ull;
constexpr uint64_t LOG_COMMAND = 0x20000ull;
constexpr uint64_t LOG_CONFIG = 0x40000ull;
constexpr uint64_t LOG_TIME = 0x80000ull;
constexpr uint64_t LOG_SMTP = 0x100000ull;
constexpr uint64_t LOG_UDP = 0x200000ull;
constexpr uint64_t LOG_DTLS = 0x400000ull;
constexpr uint64_t LOG_MEDIA = 0x800000ull;
constexpr uint64_t LOG_MEDIA_CHANNEL = 0x1000000ull;
constexpr uint64_t LOG_ICE = 0x2000000ull;
constexpr uint64_t LOG_TURN = 0x4000000ull;
constexpr uint64_t LOG_APPSHARING = 0x8000000ull;
constexpr uint64_t LOG_AUDIO = 0x10000000ull;
constexpr uint64_t LOG_VIDEO = 0x20000000ull;
constexpr uint64_t LOG_BROWSER = 0x40000000ull;
constexpr uint64_t LOG_APP_PROXY = 0x80000000ull;
constexpr uint64_t LOG_ALARM_CLIENT = 0x100000000ull;
constexpr uint64_t LOG_WEBSERVER = 0x200000000ull;
constexpr uint64_t LOG_BROWSER_CONSOLE = 0x400000000ull;
constexpr uint64_t LOG_SIGNALING = 0x800000000ull;
constexpr uint64_t LOG_STATISTICS_SERVICE = 0x1000000000ull;
constexpr uint64_t LOG_VDI_PLUGIN = 0x2000000000ull;

constexpr unsigned LOG_CATEGORY_COUNT = 38;
// Display name of a category by bit number ("App" .. "VDI Plugin"); null beyond the table.
const char* log_category_label(unsigned bit);
// Bit number of the category at a 1-based position of the list offered to the user interface
// (21 entries); -1 for a position outside the list.
int log_category_ui_bit(unsigned position);

class IIoMux;

// The low 32 bits of an object's address, as trace lines name objects.
inline unsigned trace_id(const void* object) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object));
}

// The process-wide trace sink.
class IDebug {
public:
    virtual ~IDebug() = default;
    // System printf conversions.
    virtual void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // The program's own conversions (never handed to the system formatter).
    virtual void printf_own(const char* format, ...) = 0;
    virtual void HexDumpData(const void* data, size_t length) = 0;
    virtual void iprintf(const char* name, const char* domain, const char* format, ...)
        __attribute__((format(printf, 4, 5))) = 0;
    virtual void vprintf(const char* name, const char* domain, const char* format, va_list args, bool ownEngine) = 0;
    virtual void HexDump(const char* name, const char* domain, const void* data, size_t length) = 0;
    virtual void TracePacket(const char* name, const char* domain, const IPaddr* source, const IPaddr* destination,
                             uint8_t protocol, const void* data, uint32_t length, bool direction,
                             uint8_t typeOfService) = 0;
    virtual int Reserved() = 0;
    virtual void SetIoMux(IIoMux* iomux) = 0;
    virtual void LogFilesDeleted() = 0;
    virtual void SetLogging(bool on) = 0;
    virtual void SetHexdumps(bool on) = 0;
    virtual void SetLogFlags(uint64_t mask) = 0;
    virtual void SetLogSize(unsigned size) = 0;
};

// The trace pointer: set before any other code of the program runs, null after the sink is gone.
extern IDebug* debug;

// The one trace sink of the process. Lines go to the trace output (client/core/trace_output.h),
// which the shell takes over at start-up; two switches turn all tracing and all hex dumps (with
// packet traces) off.
class Debug : public IDebug {
public:
    // The sink, created on the first call (thread-safe); sets the trace pointer.
    static Debug* GetInstance();

    void printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void printf_own(const char* format, ...) override;
    void HexDumpData(const void* data, size_t length) override;
    void iprintf(const char* name, const char* domain, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));
    void vprintf(const char* name, const char* domain, const char* format, va_list args, bool ownEngine) override;
    void HexDump(const char* name, const char* domain, const void* data, size_t length) override;
    void TracePacket(const char* name, const char* domain, const IPaddr* source, const IPaddr* destination,
                     uint8_t protocol, const void* data, uint32_t length, bool direction,
                     uint8_t typeOfService) override;
    int Reserved() override { return 0; }
    void SetIoMux(IIoMux*) override {}
    void LogFilesDeleted() override {}
    void SetLogging(bool on) override;
    void SetHexdumps(bool on) override;
    // The global mask, as the log-flag registry last set it for every component.
    void SetLogFlags(uint64_t mask) override { globalLogFlags.store(mask, std::memory_order_relaxed); }
    void SetLogSize(unsigned) override {}

    bool LoggingOn() const;
    bool HexdumpsOn() const;
    uint64_t LogFlags() const { return globalLogFlags.load(std::memory_order_relaxed); }

    // Longest line of the own format engine, terminator included; longer output is cut.
    static constexpr size_t OWN_LINE_SIZE = 10000;

private:
    Debug();
    ~Debug() override;

    std::atomic<bool> traceOn{true};
    std::atomic<bool> hexdumpsOn{true};
    std::atomic<uint64_t> globalLogFlags{0};
};

// Mix-in of every component that logs under its own category mask.
class IInstanceLog {
public:
    uint64_t logFlags = 0;

    virtual ~IInstanceLog() = default;
    virtual const char* GetAppName() const = 0;
    virtual const char* GetAppDomain() const = 0;

    bool LogOn(uint64_t flag) const { return (logFlags & flag) != 0; }
    // Writes the line when the category is on. Prefer ILOG, which does not even evaluate the
    // arguments when the category is off.
    void Log(uint64_t flag, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // Writes the line unconditionally under this instance's name.
    void LogWrite(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// ILOG(instance, flag, format, ...): the category test comes first; nothing else is evaluated
// when the category is off.
#define ILOG(inst, flag, ...)                                                                                          \
    do {                                                                                                               \
        const IInstanceLog* ilog_instance_ = (inst);                                                                   \
        if (ilog_instance_->LogOn(flag)) ilog_instance_->LogWrite(__VA_ARGS__);                                        \
    } while (0)

// Programming errors end the program: "ASSERT: <message> (<function>:<line>)" goes to the trace
// sink when it exists, then the system's assertion-failure routine aborts. In every build type.
[[noreturn]] void raise_assert(const char* message, const char* function, const char* file, unsigned line);
#define RAISE_ASSERT(message) raise_assert((message), __func__, __FILE__, __LINE__)

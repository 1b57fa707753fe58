#pragma once

// The headsets behind the three device libraries, played by tests and by the HID report feeder:
// devices are attached and detached, telephony reports come in and each library turns them into its
// callbacks, failures are switched on, and every call made into the libraries is recorded. Not part
// of the libraries' interfaces towards the program.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace headsetlibs {

enum class Maker { Yealink, Jabra, Spokes };
const char* MakerName(Maker maker); // "yealink", "jabra", "spokes"

// Telephony-page usages of the reports.
constexpr uint16_t kUsageHook = 0x20;
constexpr uint16_t kUsageFlash = 0x21;
constexpr uint16_t kUsageRedial = 0x24;
constexpr uint16_t kUsageMute = 0x2F;
constexpr uint16_t kUsageKey0 = 0xB0; // to 0xB9 for "9"
constexpr uint16_t kUsageKeyStar = 0xBA;
constexpr uint16_t kUsageKeyPound = 0xBB;

struct Device {
    std::string id; // the feeder's name for it; the Spokes runtime's device path
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string name;
    uint16_t number = 0; // the Yealink and Jabra libraries' device id, given at attach (1, 2, ...)
};

// One call into a library: its maker, the function or operation, and the arguments as texts.
struct RecordedCall {
    std::string library;
    std::string operation;
    std::vector<std::string> args;
    bool operator==(const RecordedCall& o) const {
        return library == o.library && operation == o.operation && args == o.args;
    }
};

class ISimulator {
public:
    virtual ~ISimulator() = default;

    // Plugs a device in (one of the same id is replaced) and tells the library of its vendor id, if it
    // is loaded. Answers the library's device id.
    virtual uint16_t Attach(const std::string& id, uint16_t vendorId, uint16_t productId, const std::string& name) = 0;
    virtual bool Detach(const std::string& id) = 0;
    virtual std::vector<Device> Devices() const = 0;
    // A telephony report of the device; false when there is no such device.
    virtual bool Report(const std::string& id, uint16_t usage, uint8_t value) = 0;

    // Events no report reaches, sent as the library would on its threads. False without a device.
    virtual bool YealinkButton(const std::string& id, int32_t callId, int32_t button, uint8_t value) = 0;
    virtual bool YealinkCallAction(const std::string& id, int32_t callId, int32_t action) = 0;
    virtual bool JabraButton(const std::string& id, int32_t button, uint8_t value) = 0;
    virtual bool SpokesCallState(const std::string& path, int32_t source, int32_t event, int32_t callId) = 0;
    // `threads` threads of the Yealink library each send `count` raw reports of the device at once
    // (usage: the thread's number from 1, value: 0, page: the report's number from 1 to count).
    virtual bool YealinkFlood(const std::string& id, unsigned threads, unsigned count) = 0;

    // Failure switches: the library's initialisation answers failure; the Jabra lock is refused the
    // next `times` times it is asked for.
    virtual void SetInitializeFails(Maker maker, bool fails) = 0;
    virtual void RefuseLock(unsigned times) = 0;

    // Blocks until no callback of any library is queued or running; false on time-out.
    virtual bool WaitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(60)) = 0;

    // What the libraries handed out (device records, feature arrays, settings and pairing lists, texts
    // given to callbacks) and did not get back yet.
    virtual long Outstanding() const = 0;

    virtual std::vector<RecordedCall> Recorded() const = 0;
    virtual std::vector<RecordedCall> Recorded(const std::string& operation) const = 0;
    virtual void ClearRecorded() = 0;
    // No devices, switches or record; sends no callbacks.
    virtual void Reset() = 0;
};

ISimulator& GetSimulator();

} // namespace headsetlibs

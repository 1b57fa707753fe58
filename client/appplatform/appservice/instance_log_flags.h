#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AppService;
class IInstanceLog;
class InstanceLogFlags;

// Hears every change of the log flags.
class UDebugLogFlags {
public:
    // name and domain as given to SetLogFlags (null: all); owner: who set them, so a listener can
    // tell its own change from others'.
    virtual void LogFlagsChanged(InstanceLogFlags* registry, const char* name, const char* domain, uint64_t flags,
                                 bool hexdumpsDisabled, const void* owner) = 0;

protected:
    ~UDebugLogFlags() = default;
};

// The one registry through which the trace categories of every service, app instance and other
// logging component are set together. It writes the masks of the registered holders (which must
// outlive it), the trace sink's global mask and hex-dump switch, and tells its listeners.
class InstanceLogFlags {
public:
    InstanceLogFlags();

    // With a service, the service and all its instances take the current flags; otherwise the
    // holder does (also while suspended).
    void Add(const char* name, const char* domain, IInstanceLog* holder, AppService* service);
    // Both null: these become the current values. Sets every entry whose name and domain match
    // (null matches any; an entry without a name or domain counts as the empty text).
    void SetLogFlags(const char* name, const char* domain, uint64_t flags, bool hexdumpsDisabled, const void* owner);
    // Tells the listener the current values at once.
    void AddListener(UDebugLogFlags* listener);
    void RemoveListener(UDebugLogFlags* listener);
    // While suspended, holders without a service keep the mask 0.
    void Suspend(bool on);
    // Some registered holder traces something.
    bool AnySet() const;

    uint64_t CurrentFlags() const { return current; }
    bool HexdumpsDisabled() const { return hexdumpsDisabled; }

private:
    struct Entry {
        std::optional<std::string> name;
        std::optional<std::string> domain;
        IInstanceLog* holder;
        AppService* service;
    };
    void Apply(Entry& entry, uint64_t flags);

    uint64_t current = 0;
    bool hexdumpsDisabled = false;
    bool suspended = false;
    std::vector<Entry> entries;
    std::vector<UDebugLogFlags*> listeners;
};

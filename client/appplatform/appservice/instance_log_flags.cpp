/*
 * Keeps one current trace mask and hex-dump switch and hands changes to the registered services,
 * holders, trace sink and listeners. An entry's service takes precedence: its holder's mask is
 * then not written here. A call with neither name nor domain also becomes the value that later
 * entries, listeners and a resume receive.
 */
#include "client/appplatform/appservice/instance_log_flags.h"

#include <algorithm>

#include "client/appplatform/appservice/appservice.h"
#include "client/core/debug.h"

namespace {

// A std::string may not be built from null, so null becomes an empty optional.
std::optional<std::string> copy(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// null matches every entry; an entry without a text counts as the empty one
bool matches(const char* wanted, const std::optional<std::string>& have) {
    return !wanted || (have ? *have : std::string()) == wanted;
}

} // namespace

InstanceLogFlags::InstanceLogFlags() {
    entries.reserve(16);
    listeners.reserve(16);
}

void InstanceLogFlags::Add(const char* name, const char* domain, IInstanceLog* holder, AppService* service) {
    entries.push_back(Entry{copy(name), copy(domain), holder, service});
    if (service)
        service->SetLogFlags(current);
    else if (holder)
        holder->logFlags = current;
}

void InstanceLogFlags::Apply(Entry& entry, uint64_t flags) {
    if (entry.service)
        entry.service->SetLogFlags(flags);
    else if (entry.holder)
        entry.holder->logFlags = suspended ? 0 : flags;
}

void InstanceLogFlags::SetLogFlags(const char* name, const char* domain, uint64_t flags, bool hexdumps,
                                   const void* owner) {
    if (!name && !domain) {
        current = flags;
        hexdumpsDisabled = hexdumps;
    }
    for (Entry& entry : entries) {
        if (matches(name, entry.name) && matches(domain, entry.domain)) Apply(entry, flags);
    }
    if (debug) {
        debug->SetLogFlags(flags);
        debug->SetHexdumps(!hexdumps);
    }
    // a listener may remove itself while it is told
    std::vector<UDebugLogFlags*> told = listeners;
    for (UDebugLogFlags* listener : told) {
        // The loop runs over the copy, so a listener that an earlier one has just removed must be
        // looked up again before it is called.
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->LogFlagsChanged(this, name, domain, flags, hexdumps, owner);
    }
}

void InstanceLogFlags::AddListener(UDebugLogFlags* listener) {
    listeners.push_back(listener);
    listener->LogFlagsChanged(this, nullptr, nullptr, current, hexdumpsDisabled, nullptr);
}

void InstanceLogFlags::RemoveListener(UDebugLogFlags* listener) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void InstanceLogFlags::Suspend(bool on) {
    if (suspended == on) return;
    suspended = on;
    for (Entry& entry : entries) {
        // Entries with a service are left alone, as Apply also ignores suspension for them.
        if (!entry.service && entry.holder) entry.holder->logFlags = on ? 0 : current;
    }
}

bool InstanceLogFlags::AnySet() const {
    // Reads the masks as they stand now, so holders set to 0 by Suspend do not count.
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry& e) { return e.holder && e.holder->logFlags != 0; });
}

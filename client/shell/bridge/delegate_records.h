#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The small records the application delegate keeps in its lists (main thread only).

// One source's contribution to the dock badge.
struct BadgeCount {
    std::string ref;
    int32_t count = 0;
    std::string text;
};

// A contact search (answered with event 13) or number lookup (event 15) of the core, waiting its
// turn. state: 0 for a search; for a lookup the number variant to try next (1 at creation).
struct ContactsSearchData {
    std::string ref;
    int32_t resultEvent = 13;
    int32_t state = 0;
    std::string pattern;
    std::string number, prefixIntl, prefixNtl, prefixSubs, areaCode, countryCode;

    static ContactsSearchData Make(std::string ref, int32_t resultEvent, int32_t state) {
        ContactsSearchData d;
        d.ref = std::move(ref);
        d.resultEvent = resultEvent;
        d.state = state;
        return d;
    }
};

// A pending GET of a native resource (a contact picture) by the core.
struct WebserverGetData {
    std::string context;
    std::string resourceName;
};

using CallUuid = std::array<uint8_t, 16>;

// 32 lower-case hexadecimal digits, or "null" for none.
std::string string_with_uuid(const std::optional<CallUuid>& uuid);
// Exactly 32 hexadecimal digits; none otherwise.
std::optional<CallUuid> uuid_with_string(std::string_view text);

// A call known to the system call interface.
class CxCall {
public:
    using Clock = std::chrono::system_clock;

    // conf_id: none for a call announced by push and not yet taken by the core.
    CxCall(CallUuid uuid, std::optional<CallUuid> confId, std::string number, bool claimed, bool incoming,
           Clock::time_point now = Clock::now())
        : uuid(uuid), confId(confId), number(std::move(number)), incoming(incoming), claimed(claimed), createTime(now) {
    }

    // Marks the call released and stamps the time once; later calls change nothing.
    void ReleasedNow(Clock::time_point now = Clock::now()) {
        if (released) return;
        released = true;
        releaseTime = now;
    }
    // Copies the 16 bytes into out and answers it (zeros for a call without conf_id).
    uint8_t* GetUuidBytes(uint8_t* out) const;
    uint8_t* GetConfIdBytes(uint8_t* out) const;

    CallUuid uuid;
    std::optional<CallUuid> confId;
    std::string number;
    bool incoming;
    bool claimed;
    bool pushed = false, checkIncomingCall = false, accept = false, reject = false, held = false, muted = false;
    bool released = false;
    Clock::time_point createTime;
    std::optional<Clock::time_point> releaseTime;
};

// A local notification the delegate has added: its identifier and its user info.
struct LocalNotification {
    std::string identifier;
    std::map<std::string, std::string> userInfo;
};

// The system's notification centre (D-Bus on this platform); none where there is no centre.
class INotificationCentre {
public:
    virtual ~INotificationCentre() = default;
    virtual void RemovePending(const std::string& identifier) = 0;
    virtual void RemoveDelivered(const std::string& identifier) = 0;
    virtual void RemoveAllPending() = 0;
    virtual void RemoveAllDelivered() = 0;
};

// Removes the notifications whose "callRef" begins with prefix from both lists; presented ones also
// leave the centre (none: the lists only).
void remove_local_notifications(std::vector<LocalNotification>& pending, std::vector<LocalNotification>& presented,
                                INotificationCentre* centre, const std::string& prefix);

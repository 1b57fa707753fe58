/*
 * Decodes pushes and decides what each one rings, shows or withdraws. OnMessageReceived reads the
 * payload and routes it by type: calls go to the call hook as PushCallDetails, notifications go to
 * the centre, and their records are kept in remote so that a later push can withdraw them. For
 * ringing, push_call_record selects or adds a CxCall, and UnclaimedCalls releases those still
 * unclaimed when its timer fires.
 */
#include "client/shell/desktop/push_handler.h"

#include "client/shell/desktop/push_payload.h"

namespace {

// An empty prefix matches nothing, so a push without prefixSubs leaves its number untrimmed.
bool begins(const std::string& s, const std::string& prefix) {
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string first_of(const JsonIo& j, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        const auto v = j.GetString(0, std::string(n));
        if (v && !v->empty()) return *v;
    }
    return "";
}

} // namespace

// The number is the name's position counted from 1, so "ChatMessage" gives 4, and a missing or
// unknown name gives 0. Reordering the table would renumber the kinds.
int32_t push_kind_number(const std::optional<std::string>& name) {
    static const char* const names[] = {"PhoneCall", "HoldPhoneCall", "EndPhoneCall", "ChatMessage",
                                        "decision",  "reply",         "AppNotify"};
    if (!name) return 0;
    for (int32_t i = 0; i < 7; i++)
        if (*name == names[i]) return i + 1;
    return 0;
}

std::string push_trimmed_e164(const std::string& e164, const std::string& prefixSubs, const std::string& prefixNtl,
                              const std::string& prefixIntl) {
    if (!begins(e164, prefixSubs)) return e164;
    // The prefix goes only if at least 7 characters remain or the number also begins with one of
    // the other prefixes. With prefixSubs "+4930", "+49301234567" becomes "1234567", while
    // "+493012345" stays whole unless, say, prefixNtl is "+49", which makes it "12345".
    if (e164.size() >= prefixSubs.size() + 7 || begins(e164, prefixNtl) || begins(e164, prefixIntl))
        return e164.substr(prefixSubs.size());
    return e164;
}

PushCallDetails push_call_details(const JsonIo* inner) {
    PushCallDetails d;
    if (!inner) return d;
    const JsonIo& j = *inner;
    const auto confId = j.GetString(0, "confID");
    // A confID that is present sets details, whatever uuid_with_string makes of it.
    if (!confId) return d; // no details at all
    d.details = true;
    d.confId = uuid_with_string(*confId);
    const std::string e164 = push_trimmed_e164(j.GetString(0, "e164").value_or(""), first_of(j, {"prefixSubs"}),
                                               first_of(j, {"prefixNtl"}), first_of(j, {"prefixIntl"}));
    std::string text;
    // Appends the first non-empty value of the names, with its joining word only when there is
    // one: dn "Desk" and divCN "Sales" give "Desk via Sales".
    auto group = [&](const char* word, std::initializer_list<const char*> names, const std::string& trimmed) {
        std::string v;
        for (const char* n : names) {
            v = std::string(n) == "e164" ? trimmed : j.GetString(0, std::string(n)).value_or("");
            if (!v.empty()) break;
        }
        if (!v.empty()) text += word + v;
    };
    group("", {"dn", "cn", "h323", "e164"}, e164);
    group(" by ", {"transDN", "transCN", "transH323", "transE164"}, "");
    group(" via ", {"divDN", "divCN", "divH323", "divE164"}, "");
    group(" for ", {"calledDN", "calledCN", "calledH323", "calledE164"}, "");
    d.callerText = text;
    const auto h323 = j.GetString(0, "h323");
    d.handle = !e164.empty() ? e164 : h323.value_or("");
    // 2 for an E.164 number, 3 for an h323 value holding "@", 1 for the rest, including an empty
    // handle.
    d.handleType = !e164.empty() ? 2 : d.handle.find('@') != std::string::npos ? 3 : 1;
    return d;
}

bool push_ends_process(bool noPushAutostart, bool uiStarted) {
    return noPushAutostart && !uiStarted;
}

PushCallRecord push_call_record(std::vector<CxCall>& cxCalls, const PushCallDetails& call, const CallUuid& freshUuid) {
    constexpr size_t none = size_t(-1);
    size_t chosen = none;
    bool update = false;
    if (call.confId) {
        for (size_t i = 0; i < cxCalls.size(); i++) {
            const CxCall& c = cxCalls[i];
            // A released record that was incoming and not pushed is kept, and the next loop, which
            // ignores released, selects it with its uuid.
            if (c.released && c.confId == call.confId && (!c.incoming || c.pushed)) {
                cxCalls.erase(cxCalls.begin() + long(i)); // one stale record
                break;
            }
        }
        for (size_t i = 0; i < cxCalls.size() && chosen == none; i++)
            if (cxCalls[i].confId == call.confId) chosen = i;
        // No record has this id, so the first open one without an id takes it, along with the
        // push's handle. If unclaimed, update tells Ring to send the details to the interface.
        for (size_t i = 0; i < cxCalls.size() && chosen == none; i++) {
            if (!cxCalls[i].released && !cxCalls[i].confId) {
                cxCalls[i].confId = call.confId;
                cxCalls[i].number = call.handle;
                chosen = i;
                update = !cxCalls[i].claimed;
            }
        }
        if (chosen == none) {
            // The conference id doubles as the record's uuid; freshUuid serves only pushes without
            // an id.
            cxCalls.emplace_back(*call.confId, call.confId, call.handle, false, true);
            chosen = cxCalls.size() - 1;
        }
    } else {
        // With no id to compare, an open incoming record is taken to be this call.
        for (size_t i = 0; i < cxCalls.size() && chosen == none; i++)
            if (!cxCalls[i].released && cxCalls[i].incoming) chosen = i;
        if (chosen == none) {
            cxCalls.emplace_back(freshUuid, std::nullopt, call.handle, false, true);
            chosen = cxCalls.size() - 1;
        }
    }
    // Once released, a record marked here counts as stale for the next push with its id.
    cxCalls[chosen].pushed = true;
    return {chosen, update};
}

void UnclaimedCalls::Schedule(bool soon) {
    // One timer serves all unclaimed calls, so a new push restarts the wait for earlier ones too.
    timers.Cancel(timer);
    timer = timers.Start(soon ? 2000 : 10000, [this] {
        // Zeroed first, so a Schedule made from the ended callback does not cancel a timer that
        // has already fired.
        timer = 0;
        Clear();
    });
}

void UnclaimedCalls::Clear() {
    for (size_t i = 0; i < cxCalls.size(); i++) {
        if (cxCalls[i].claimed || cxCalls[i].released) continue;
        // Released before the callback, so a Clear entered from there skips this record.
        cxCalls[i].ReleasedNow();
        const CxCall call = cxCalls[i]; // a copy: the callback may add records
        if (ended) ended(call, kAnsweredElsewhere);
    }
}

// Absent fields become empty strings and an absent type becomes kind 0; largeIcon is not read from
// the push.
NotificationRequest push_notification_request(const JsonIo& j) {
    NotificationRequest r;
    auto s = [&j](const char* name) { return j.GetString(0, std::string(name)).value_or(""); };
    r.ref = s("ref");
    r.kind = push_kind_number(j.GetString(0, "type"));
    r.title = s("title");
    r.text = s("text");
    r.sound = s("soundUrl");
    r.buttonTitle = s("buttonTitle");
    r.acceptTitle = s("acceptTitle");
    r.rejectTitle = s("rejectTitle");
    r.link = s("link");
    return r;
}

void PushReceiver::Withdraw(const std::string& ref) {
    if (ref.empty()) return; // an empty reference matches nothing
    for (size_t i = 0; i < remote.size();) {
        auto it = remote[i].userInfo.find("callRef");
        // A prefix match: "a1" withdraws both "a1" and "a1/2".
        if (it == remote[i].userInfo.end() || it->second.compare(0, ref.size(), ref) != 0) {
            i++;
            continue;
        }
        // The record does not tell whether the notification was sent yet, so both removals are
        // tried, before the erase destroys the identifier they are given.
        centre.RemovePending(remote[i].identifier);
        centre.RemoveDelivered(remote[i].identifier);
        remote.erase(remote.begin() + long(i));
    }
}

// Answers false only for notification, obsolete and badge pushes that were read; calls, failures
// and unknown types answer true.
bool PushReceiver::OnMessageReceived(const std::optional<std::string>& payloadData,
                                     const std::optional<std::string>& password) {
    auto callWithoutDetails = [this] {
        if (hooks.call) hooks.call(push_call_details(nullptr));
        return true;
    };
    if (!payloadData) {
        Log("no payload data");
        return callWithoutDetails();
    }
    const PushMessage m = push_message_read(*payloadData, password);
    using F = PushMessage::Failure;
    if (m.failure == F::NotJson) {
        Log("payload data not json");
        return callWithoutDetails();
    }
    // A push whose type could not be read counts as a call, so it still rings, without details.
    const bool callOrNone = !m.type || *m.type == "call";
    if (m.failure != F::None) {
        Log(m.failure == F::NoTypeSaltData ? "no type salt data"
            : m.failure == F::NoPassword   ? "no password"
            : m.failure == F::NotUtf8      ? "cannot decrypt payload"
                                           : "failed decrypt payload");
        return callOrNone ? callWithoutDetails() : true;
    }
    if (m.badge && hooks.badge) hooks.badge(*m.badge);
    const std::string& type = *m.type;
    if (type == "call") {
        if (hooks.call) hooks.call(push_call_details(&m.inner));
        return true;
    }
    if (type == "notification" || type == "obsolete") {
        if (type == "obsolete") {
            Withdraw(m.inner.GetString(0, "ref").value_or(""));
            return false;
        }
        const uint16_t obsolete = m.inner.GetObject(0, "obsolete");
        // Withdrawn before the new one is shown; in the other order a new reference beginning with
        // the old one would be removed as well.
        if (obsolete != JsonIo::NONE) Withdraw(m.inner.GetString(obsolete, "ref").value_or(""));
        remote.push_back(centre.Show(push_notification_request(m.inner)));
        return false;
    }
    // Its number was already applied above, as for any readable push that carries one.
    if (type == "badge") return false;
    Log("unknown type");
    return true;
}

/*
 * Keeps the lists of ringer devices, ringtones and notification tones together with each
 * application's stored choices, and reports them to a local user, to remote users and to those
 * that follow selections. A query goes to the ringer, or is answered at once when there is none
 * and platform audio is off; a list pass then compares the ringer's present entries with the kept
 * ones, reports them and drops what has gone. A pass with a null context is an unasked update and
 * reports removals, one with a context answers a query. Callbacks may change the lists, so entries
 * are copied before users are told. Closing completes through the I/O multiplexer once the remote
 * users have left.
 */
#include "client/audio/ringer_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/app/localstorage.h"
#include "client/core/debug.h"

namespace {

// Stands in for null where a text goes to a %s or into a std::string, both of which need a real
// string.
const char* text(const char* s) {
    return s ? s : "";
}

} // namespace

std::unique_ptr<RingerIo> RingerIo::Create(IIoMux* iomux, IRinger* ringer, IInstanceLog* log, bool noPlatformAudio,
                                           LocalStorage* storage) {
    return std::unique_ptr<RingerIo>(new RingerIo(iomux, ringer, log, noPlatformAudio, storage));
}

// The stored choices are read before the ringer learns of its user, so a list pass that the ringer
// starts finds them in place. A null ringer is allowed: the lists then hold remote entries alone.
RingerIo::RingerIo(IIoMux* iomux, IRinger* ringer, IInstanceLog* log, bool noPlatformAudio, LocalStorage* storage)
    : iomux(iomux), ringer(ringer), log(log), noPlatformAudio(noPlatformAudio), storage(storage) {
    if (noPlatformAudio) Trace("RingerIo(%p)::RingerIo ts", static_cast<void*>(this));
    ReadSelections(selectedDevices, false);
    ReadSelections(selectedRingtones, true);
    if (ringer) ringer->Initialize(this);
}

// Detaches from the ringer so that it does not call a destroyed user. After a completed close the
// pointer is null already and nothing is called.
RingerIo::~RingerIo() {
    Trace("RingerIo(%p)::~RingerIo", static_cast<void*>(this));
    if (ringer) ringer->Initialize(nullptr);
}

void RingerIo::Trace(const char* format, ...) const {
    // Without an audio log nothing is formatted. A longer line is cut to the buffer, and the
    // finished text is passed as an argument rather than as a format, because device names and
    // stored JSON may contain percent signs.
    if (!log || !log->LogOn(LOG_AUDIO)) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log->LogWrite("%s", line);
}

// Each user may be null and is tested before use. A list pass can reach this method through a
// callback, which is why the passes test the pointers again between calls.
void RingerIo::Initialize(URingerIo* close, UDeviceIo* device, URingtone* ringtone) {
    closeUser = close;
    deviceIoUser = device;
    ringtoneUser = ringtone;
}

// ---- stored selections -------------------------------------------------------------------------

void RingerIo::ReadSelections(SelectedDeviceList& list, bool ringtonesList) {
    // Emptied first, so the stored choices replace those in memory; with nothing stored the list
    // stays empty.
    list.Clear();
    const char* key = ringtonesList ? RINGTONES_KEY : DEVICES_KEY;
    char* stored = storage ? storage->Get(key) : local_storage_get(key);
    // Both sources hand over a malloc'ed string, which is freed on every way out.
    std::unique_ptr<char, decltype(&free)> owned(stored, free);
    if (!stored) return;
    Trace(ringtonesList ? "RingerIo(%p)::ReadSelectedRingtones (%s)" : "RingerIo(%p)::ReadSelectedDevices (%s)",
          static_cast<void*>(this), stored);
    // The two names must be those that WriteSelections encodes with, or the ringtones are not
    // found again. A failure is traced and otherwise ignored.
    bool ok = ringtonesList ? list.Decode(stored, "ringtones", "ringtone") : list.Decode(stored);
    if (!ok)
        Trace(ringtonesList ? "RingerIo(%p)::ReadSelectedRingtones failed to decode ringtone json"
                            : "RingerIo(%p)::ReadSelectedDevices failed to decode json",
              static_cast<void*>(this));
}

// Writes the whole list at once, either to the instance's own storage or, without one, to the
// global local storage, under the same key that ReadSelections uses.
void RingerIo::WriteSelections(const SelectedDeviceList& list, bool ringtonesList) {
    // sized from the escaped texts, so no choice is cut however its texts are spelled
    const std::string stored = ringtonesList ? list.Encode(false, "ringtones", "ringtone") : list.Encode(false);
    Trace(ringtonesList ? "RingerIo(%p)::WriteSelectedRingtones Devices json sizes=%d,%d (%s)"
                        : "RingerIo(%p)::WriteSelectedDevices Devices json sizes=%d,%d (%s)",
          static_cast<void*>(this), static_cast<int>(stored.size() + 1), static_cast<int>(32 * list.size()),
          stored.c_str());
    const char* key = ringtonesList ? RINGTONES_KEY : DEVICES_KEY;
    if (storage)
        storage->Set(key, stored.c_str());
    else
        local_storage_set(key, stored.c_str());
}

// ---- selections ---------------------------------------------------------------------------------

RingerIo::DeviceItem* RingerIo::Device(const char* id) {
    // The result points into the list and holds until the list changes, so it has to be looked up
    // again after a callback.
    if (!id) return nullptr;
    for (DeviceItem& d : devices)
        if (d.id == id) return &d;
    return nullptr;
}

// Finds the first entry with this ident, whether local or remote; the list can hold one of each.
RingerIo::ToneItem* RingerIo::Ringtone(const char* ident) {
    if (!ident) return nullptr;
    for (ToneItem& t : ringtones)
        if (t.ident == ident) return &t;
    return nullptr;
}

// Records the choice of a device for an application. A device that is not listed at present is
// entered among the choices, but no user is told and nothing is stored yet. For a listed one the
// order is: clear the marks, complete the choice, tell the users, store, and mark the device.
void RingerIo::SelectDevice(const char* app, const char* id) {
    Trace("RingerIo(%p)::SelectDevice app=%s deviceId=%s", static_cast<void*>(this), text(app), text(id));
    if (!app) {
        // a choice must belong to an application
        Trace("RingerIo(%p)::SelectDevice without app ignored", static_cast<void*>(this));
        return;
    }
    if (!id) return;
    SelectedDeviceIo* chosen = selectedDevices.Choose(app, id, OLDER_SELECTIONS);
    DeviceItem* item = Device(id);
    if (!item) return; // remembered, written with the next write
    for (DeviceItem& d : devices) d.selected = false;
    chosen->available = true;
    chosen->type = item->type;
    chosen->remote = item->remote;
    // The caller's text may belong to a list entry that a callback removes, so the rest works on a
    // copy.
    const std::string device = id;
    selectUsers.ForEach([&](USelectDeviceIo* u) { u->SelectRingerDevice(this, app, device.c_str()); });
    WriteSelections(selectedDevices, false);
    // Looked up afresh, since the users just told may have changed the list; if the device has
    // gone, no entry is marked.
    if ((item = Device(device.c_str()))) item->selected = true;
}

// Records the ringtone choice of an application; a null ringtone forgets it. Unlike SelectDevice,
// this tells the users even when the ringtone is not listed, but in that case the choice is not
// stored here.
void RingerIo::SelectRingtone(const char* app, const char* ringtone) {
    Trace("RingerIo(%p)::SelectRingtone app=%s ringtone=%s", static_cast<void*>(this), text(app),
          ringtone ? ringtone : "-");
    if (!app) {
        Trace("RingerIo(%p)::SelectRingtone without app ignored", static_cast<void*>(this));
        return;
    }
    // Copied before the choices change, because the argument could point into the very entry that
    // is replaced or forgotten. The empty optional keeps null apart from an empty text for the
    // users.
    const std::optional<std::string> chosenTone = ringtone ? std::optional<std::string>(ringtone) : std::nullopt;
    if (ringtone) {
        SelectedDeviceIo* chosen = selectedRingtones.Choose(app, ringtone, OLDER_SELECTIONS);
        if (ToneItem* item = Ringtone(ringtone)) {
            for (ToneItem& t : ringtones) t.selected = false;
            chosen->available = true;
            chosen->remote = item->remote;
            WriteSelections(selectedRingtones, true);
            item->selected = true;
        } else if (!std::strcmp(ringtone, NO_RINGTONE)) {
            chosen->available = true;
            WriteSelections(selectedRingtones, true);
        }
    } else {
        // The removal is stored right away; otherwise the next query would read the old choice
        // back.
        selectedRingtones.Forget(app);
        WriteSelections(selectedRingtones, true);
    }
    const std::string key = app;
    selectUsers.ForEach(
        [&](USelectDeviceIo* u) { u->SelectRingtone(this, key.c_str(), chosenTone ? chosenTone->c_str() : nullptr); });
}

// Returns the device to ring on for an application and also makes that application the current
// one, which later list passes match choices against. Choices are tried from the front of the
// list, and one that is marked available but has no entry is passed over. The returned text
// belongs to the list entry and holds as long as that entry does.
const char* RingerIo::GetDeviceIo(const char* app) {
    Trace("RingerIo(%p)::GetDeviceIo app=%s selectedDevices=%d", static_cast<void*>(this), text(app),
          static_cast<int>(selectedDevices.size()));
    currentApp = app ? std::optional<std::string>(app) : std::nullopt;
    for (auto* s = selectedDevices.front(); s; s = s->goNext()) {
        if (!s->available || !s->SameApp(app)) continue;
        if (DeviceItem* item = Device(s->Device())) return item->id.c_str();
        Trace("RingerIo(%p)::GetDeviceIo dev=%s not available any more", static_cast<void*>(this), text(s->Device()));
    }
    // Without a usable choice the first listed device serves, so null means that there is no
    // device at all.
    return devices.empty() ? nullptr : devices.front().id.c_str();
}

// The application's first choice decides alone: if its ringtone is not listed the result is null,
// and older choices are not tried. The current application stays as it is.
const char* RingerIo::GetRingtone(const char* app) {
    Trace("RingerIo(%p)::GetRingtone app=%s", static_cast<void*>(this), text(app));
    for (auto* s = selectedRingtones.front(); s; s = s->goNext()) {
        if (!s->SameApp(app)) continue;
        ToneItem* item = Ringtone(s->Device());
        return item ? item->ident.c_str() : nullptr;
    }
    return nullptr;
}

// ---- queries and passing through ---------------------------------------------------------------

void RingerIo::QueryDevices(void* context) {
    Trace("RingerIo(%p)::QueryDevices context=%p deviceIoUser=%p", static_cast<void*>(this), context,
          static_cast<void*>(deviceIoUser));
    // Read again for each query, so that choices stored elsewhere under the same key take part in
    // the pass that answers it.
    ReadSelections(selectedDevices, false);
    if (ringer)
        ringer->QueryDevices(context);
    else if (noPlatformAudio)
        RingerDeviceList(context);
}

void RingerIo::QueryRingtones(void* context) {
    ReadSelections(selectedRingtones, true);
    if (ringer)
        ringer->QueryRingtones(context);
    else if (noPlatformAudio)
        RingtoneList(context);
}

// Notification tones have no stored choice, so there is nothing to read before asking.
void RingerIo::QueryNotificationTones(void* context) {
    if (ringer)
        ringer->QueryNotificationTones(context);
    else if (noPlatformAudio)
        ToneList(context);
}

void RingerIo::StartRinging(const char* id, int mode, const char* ringtone) {
    // Without a ringer the request is dropped, which is also the case once the ringer has reported
    // its close.
    if (ringer) ringer->StartRinging(id, mode, ringtone);
}

void RingerIo::StopRinging(const char* id) {
    if (ringer) ringer->StopRinging(id);
}

void RingerIo::PlayNotificationTone(const char* id, int mode, const char* tone) {
    if (ringer) ringer->PlayNotificationTone(id, mode, tone);
}

// ---- list passes ---------------------------------------------------------------------------------

std::optional<std::string> RingerIo::ContextApp(void* context) {
    // Only the user that supplied the context can tell which application it stands for, so without
    // that user no application is known.
    if (!context || !closeUser) return std::nullopt;
    const char* app = closeUser->RingerIoContextApp(context);
    return app ? std::optional<std::string>(app) : std::nullopt;
}

// A choice counts if it belongs to the application of the query or to the current one set by
// GetDeviceIo. In an unasked pass there is no context and the current application alone decides.
bool RingerIo::Matches(const SelectedDeviceIo* s, void* context, const std::optional<std::string>& contextApp) const {
    if (context && contextApp && s->SameApp(contextApp->c_str())) return true;
    return currentApp && s->SameApp(currentApp->c_str());
}

template <class F>
void RingerIo::ForDeviceUsers(F f) {
    // The local user comes first and may be absent; the remote users follow.
    if (deviceIoUser) f(deviceIoUser);
    remoteDeviceUsers.ForEach(f);
}

template <class F>
void RingerIo::ForRingtoneUsers(F f) {
    if (ringtoneUser) f(ringtoneUser);
    remoteRingtoneUsers.ForEach(f);
}

void RingerIo::ReportDevice(void* context, const DeviceItem& item) {
    const DeviceItem copy = item; // a user's answer may change the list
    ForDeviceUsers([&](UDeviceIo* u) {
        u->MediaIoDeviceAdded(this, context, copy.id.c_str(), copy.type, copy.capabilities, copy.name.c_str(),
                              copy.selected);
    });
}

void RingerIo::ReportRingtone(void* context, const ToneItem& item) {
    const ToneItem copy = item;
    ForRingtoneUsers([&](URingtone* u) {
        u->RingerIoRingtoneAdded(this, context, copy.ident.c_str(), copy.title.c_str(), copy.selected);
    });
}

// Brings the device list in line with the ringer and reports it. The steps depend on their order:
// mark the old entries, find the chosen device, report local and then remote devices, send the
// result, refresh which choices are available, and remove what the ringer no longer has.
// RingtoneList goes the same way.
void RingerIo::RingerDeviceList(void* context) {
    const uint32_t local = ringer ? ringer->GetDeviceCount() : 0;
    Trace("RingerIo(%p)::RingerDeviceList context=%p deviceIoUser=%p,%d local devices=%d", static_cast<void*>(this),
          context, static_cast<void*>(deviceIoUser), static_cast<int>(!remoteDeviceUsers.empty()),
          static_cast<int>(local));
    bool anyRemote = false, anyLocal = false;
    // Remote marks are worked out anew, so they are cleared. Local entries keep theirs for now:
    // one that stays stale to the end still shows whether it was the selected device.
    for (DeviceItem& d : devices) {
        if (d.remote)
            d.selected = false, anyRemote = true;
        else
            d.stale = true, anyLocal = true;
    }
    const std::optional<std::string> contextApp = ContextApp(context);
    const SelectedDeviceIo* newest = nullptr;
    for (auto* s = selectedDevices.front(); s && !newest; s = s->goNext())
        if (Matches(s, context, contextApp)) newest = s;
    // Indexes into the ringer's devices. The search ends at its first hit, so at most one of the
    // two is set: preferred if the hit is the application's first matching choice, fallback if it
    // is a later one.
    int preferred = -1, fallback = -1;
    unsigned kept = 0;
    if (ringer && !selectedDevices.empty() && (context || currentApp)) {
        bool found = false;
        // kept counts the choices passed before the hit, or all of them without one. Example: the
        // first choice matches but is absent, the second belongs to another application, the third
        // matches and is ringer device 2. Then fallback is 2 and kept is 2. Were the first one
        // present, preferred would be set and kept would be 0.
        for (auto* s = selectedDevices.front(); s && !found; s = s->goNext(), kept += found ? 0 : 1) {
            if (!Matches(s, context, contextApp)) continue;
            for (uint32_t i = 0; i < local && !found; i++) {
                if (!s->SameDevice(ringer->GetDeviceId(i))) continue;
                found = true;
                Trace("RingerIo(%p,%d)::RingerDeviceList selectedDevice (%s) for (%s)", static_cast<void*>(this),
                      static_cast<int>(kept), text(s->Device()), text(s->App()));
                (s == newest ? preferred : fallback) = static_cast<int>(i);
            }
        }
    }
    // nothing to list and nothing to take away: only the answer
    if (!anyRemote && !anyLocal && local == 0) {
        // The local user gets a result for a query alone, the remote users for an unasked pass as
        // well.
        if (context && deviceIoUser) deviceIoUser->MediaIoQueryDevicesResult(this, context);
        remoteDeviceUsers.ForEach([&](UDeviceIo* u) { u->MediaIoQueryDevicesResult(this, context); });
        selectUsers.ForEach([&](USelectDeviceIo* u) { u->RingerDeviceList(this); });
        return;
    }
    for (uint32_t i = 0; i < local; i++) {
        const char* id = ringer->GetDeviceId(i);
        // Looked up by id among local and remote entries, so a remote device with the same id gets
        // no second entry. It is still reported here as one of the ringer's devices.
        DeviceItem* item = Device(id);
        if (item && !item->remote) {
            item->stale = false;
        } else if (!item) {
            devices.push_back(DeviceItem{text(id), text(ringer->GetDeviceName(i)),
                                         static_cast<uint32_t>(ringer->GetDeviceType(i)),
                                         static_cast<uint32_t>(ringer->GetDeviceCapabilities(i))});
            item = &devices.back();
        }
        item->selected = static_cast<int>(i) == preferred || static_cast<int>(i) == fallback;
        ReportDevice(context, *item);
    }
    // Remote devices are reported to the local user; the remote users are told of the ringer's
    // devices alone.
    if (deviceIoUser) {
        // Reached when the application's first matching choice is not one of the ringer's devices,
        // so it may be a remote one. If preferred is set, that choice is already met and no remote
        // device is looked for.
        if (preferred < 0 && (context || currentApp)) {
            unsigned index = 0;
            for (auto* s = selectedDevices.front(); s; s = s->goNext(), index++) {
                DeviceItem* item = Device(s->Device());
                if (!item || !item->remote || !Matches(s, context, contextApp)) continue;
                // A remote device wins if its choice stands at the front or before the local hit.
                // With kept at 2, a remote choice at index 1 is taken and one at index 3 is not.
                // Without a ringer kept is 0, and the front choice alone qualifies.
                const bool selected = s == selectedDevices.front() || index < kept;
                Trace("RingerIo(%p,%d)::RingerDeviceList remote selectedDevice (%s) for (%s) selected=%d %d<%d",
                      static_cast<void*>(this), static_cast<int>(kept), item->id.c_str(), text(s->App()),
                      static_cast<int>(selected), static_cast<int>(index), static_cast<int>(kept));
                if (selected) {
                    item->selected = true;
                    break;
                }
            }
        }
        // Walks a copy, since each report may change the list, and tests the user again each time,
        // since a report may also replace it.
        std::vector<DeviceItem> remote;
        for (const DeviceItem& d : devices)
            if (d.remote) remote.push_back(d);
        for (const DeviceItem& d : remote)
            if (deviceIoUser)
                deviceIoUser->MediaIoDeviceAdded(this, context, d.id.c_str(), d.type, d.capabilities, d.name.c_str(),
                                                 d.selected);
    }
    // Sent after the last device, so the asker can take it as the end of the answer.
    if (context && deviceIoUser) deviceIoUser->MediaIoQueryDevicesResult(this, context);
    remoteDeviceUsers.ForEach([&](UDeviceIo* u) { u->MediaIoQueryDevicesResult(this, context); });
    // Availability is rebuilt from what is listed now, remote devices included. Stale entries are
    // still in the list at this point and have to be skipped by their flag.
    for (auto* s = selectedDevices.front(); s; s = s->goNext()) s->available = false;
    for (const DeviceItem& d : devices)
        for (auto* s = selectedDevices.front(); s; s = s->goNext())
            if (s->SameDevice(d.id.c_str()) && !d.stale) {
                Trace("RingerIo(%p)::RingerDeviceList selected (%s) available", static_cast<void*>(this), d.id.c_str());
                s->available = true;
                s->type = d.type;
            }
    // Whatever local entry was not confirmed above has gone from the ringer. Remote entries are
    // not the ringer's and stay until they are removed by their own calls.
    for (auto it = devices.begin(); it != devices.end();) {
        if (it->remote || !it->stale) {
            ++it;
            continue;
        }
        const DeviceItem gone = *it;
        it = devices.erase(it);
        // In a query pass the absence from the answer says enough, so removals are reported in
        // unasked passes alone.
        if (!context) ForDeviceUsers([&](UDeviceIo* u) { u->MediaIoDeviceRemoved(this, nullptr, gone.id.c_str()); });
        // The mark dates from an earlier pass or selection, as stale entries were not touched in
        // this one.
        if (gone.selected) {
            Trace("RingerIo(%p)::RingerDeviceList selected device was removed (%s)", static_cast<void*>(this),
                  gone.id.c_str());
            deviceRemoved = true;
        }
    }
    // The flag may also come from a remote device removed before this pass. In an unasked pass the
    // current application's next available choice takes over; a pass with a context just clears
    // the flag, having reported the selected marks already.
    if (deviceRemoved) {
        if (!context && deviceIoUser && currentApp) {
            for (auto* s = selectedDevices.front(); s; s = s->goNext()) {
                if (!s->available || !s->SameApp(currentApp->c_str())) continue;
                DeviceItem* item = Device(s->Device());
                if (!item) continue;
                Trace("RingerIo(%p)::RingerDeviceList selected new device after removal (%s)", static_cast<void*>(this),
                      item->id.c_str());
                item->selected = true;
                const DeviceItem copy = *item;
                // The replacement has been reported before without being selected, so it is
                // withdrawn and added again with the mark set. The copy keeps its texts valid over
                // both calls, and the first of them may clear the user.
                deviceIoUser->MediaIoDeviceRemoved(this, nullptr, copy.id.c_str());
                if (deviceIoUser)
                    deviceIoUser->MediaIoDeviceAdded(this, nullptr, copy.id.c_str(), copy.type, copy.capabilities,
                                                     copy.name.c_str(), true);
                break;
            }
        }
        deviceRemoved = false;
    }
    selectUsers.ForEach([&](USelectDeviceIo* u) { u->RingerDeviceList(this); });
}

// The ringtone counterpart of RingerDeviceList, with the same marks, order and meaning of
// preferred, fallback and kept. It differs in that having no ringtone is a choice too, and in that
// a local entry is recognised by ident and title together.
void RingerIo::RingtoneList(void* context) {
    const uint32_t count = ringer ? ringer->GetRingtoneCount() : 0;
    Trace("RingerIo(%p)::RingtoneList context=%p ringtoneUser=%p,%d local ringtones=%d", static_cast<void*>(this),
          context, static_cast<void*>(ringtoneUser), static_cast<int>(!remoteRingtoneUsers.empty()),
          static_cast<int>(count));
    bool anyRemote = false, anyLocal = false;
    for (ToneItem& t : ringtones) {
        if (t.remote)
            t.selected = false, anyRemote = true;
        else
            t.stale = true, anyLocal = true;
    }
    const std::optional<std::string> contextApp = ContextApp(context);
    const SelectedDeviceIo* newest = nullptr;
    for (auto* s = selectedRingtones.front(); s && !newest; s = s->goNext())
        if (Matches(s, context, contextApp)) newest = s;
    int preferred = -1, fallback = -1;
    unsigned kept = 0;
    if (ringer && !selectedRingtones.empty() && (context || currentApp)) {
        bool found = false;
        for (auto* s = selectedRingtones.front(); s && !found; s = s->goNext(), kept += found ? 0 : 1) {
            if (!Matches(s, context, contextApp)) continue;
            int index = -1;
            if (s->SameDevice(NO_RINGTONE)) {
                // With 5 ringtones this is 5, which no entry of the list loop reaches, so none is
                // marked. As it is not negative it still counts as a hit: it ends the search, and
                // as the preferred choice it also keeps a remote ringtone from being selected.
                index = static_cast<int>(count); // marks no real ringtone
            } else {
                for (uint32_t i = 0; i < count && index < 0; i++)
                    if (s->SameDevice(ringer->GetRingtoneTag(i))) index = static_cast<int>(i);
            }
            if (index < 0) continue;
            found = true;
            Trace("RingerIo(%p)::RingtoneList selectedRingtone (%s) for (%s) i=%d", static_cast<void*>(this),
                  text(s->Device()), text(s->App()), index);
            (s == newest ? preferred : fallback) = index;
        }
    } else if (!selectedRingtones.empty()) {
        Trace("RingerIo(%p)::RingtoneList no context provided", static_cast<void*>(this));
    }
    if (!anyRemote && !anyLocal && count == 0) {
        if (context && ringtoneUser) ringtoneUser->RingerIoQueryRingtonesResult(this, context);
        remoteRingtoneUsers.ForEach([&](URingtone* u) { u->RingerIoQueryRingtonesResult(this, context); });
        selectUsers.ForEach([&](USelectDeviceIo* u) { u->RingtoneList(this); });
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const char* tag = ringer->GetRingtoneTag(i);
        const std::string ident = text(tag);
        const std::string title = text(ringer->GetRingtoneTitle(i));
        ToneItem* item = nullptr;
        // A ringtone that comes back with another title does not match its old entry: it is added
        // as new, and the old entry stays stale and is removed below. A remote entry with the same
        // ident is left alone beside the local one.
        for (ToneItem& t : ringtones)
            if (!t.remote && t.ident == ident && t.title == title) item = &t;
        if (item) {
            item->stale = false;
        } else {
            ringtones.push_back(ToneItem{title, ident});
            item = &ringtones.back();
        }
        item->selected = static_cast<int>(i) == preferred || static_cast<int>(i) == fallback;
        ReportRingtone(context, *item);
    }
    if (ringtoneUser) {
        if (preferred < 0 && (context || currentApp)) {
            unsigned index = 0;
            for (auto* s = selectedRingtones.front(); s; s = s->goNext(), index++) {
                ToneItem* item = Ringtone(s->Device());
                if (!item || !item->remote || !Matches(s, context, contextApp)) continue;
                const bool selected = s == selectedRingtones.front() || index < kept;
                Trace("RingerIo(%p,%d)::RingtoneList remote selectedDevice (%s) for (%s) selected=%d %d<%d",
                      static_cast<void*>(this), static_cast<int>(kept), item->ident.c_str(), text(s->App()),
                      selected ? 1 : 255, static_cast<int>(index), static_cast<int>(kept));
                if (selected) {
                    item->selected = true;
                    break;
                }
            }
        }
        std::vector<ToneItem> remote;
        for (const ToneItem& t : ringtones)
            if (t.remote) remote.push_back(t);
        for (const ToneItem& t : remote)
            if (ringtoneUser)
                ringtoneUser->RingerIoRingtoneAdded(this, context, t.ident.c_str(), t.title.c_str(), t.selected);
    }
    if (context && ringtoneUser) ringtoneUser->RingerIoQueryRingtonesResult(this, context);
    remoteRingtoneUsers.ForEach([&](URingtone* u) { u->RingerIoQueryRingtonesResult(this, context); });
    // The choice of no ringtone has no entry in the list that could make it available again, so it
    // must keep its flag.
    for (auto* s = selectedRingtones.front(); s; s = s->goNext())
        if (!s->SameDevice(NO_RINGTONE)) s->available = false;
    for (const ToneItem& t : ringtones) {
        if (t.stale) continue;
        for (auto* s = selectedRingtones.front(); s; s = s->goNext())
            if (s->SameDevice(t.ident.c_str())) {
                Trace("RingerIo(%p)::RingtoneList selected (%s) available", static_cast<void*>(this), t.ident.c_str());
                s->available = true;
                break;
            }
    }
    // Works on entries that the ringer no longer named. The copy is needed because the text must
    // outlive the erased entry while the users are told.
    for (auto it = ringtones.begin(); it != ringtones.end();) {
        if (it->remote || !it->stale) {
            ++it;
            continue;
        }
        const ToneItem gone = *it;
        it = ringtones.erase(it);
        if (!context)
            ForRingtoneUsers([&](URingtone* u) {
                u->RingerIoRingtoneRemoved(this, nullptr, gone.ident.c_str(), gone.title.c_str());
            });
        if (gone.selected) {
            Trace("RingerIo(%p)::RingetoneList selected device was removed (%s)", static_cast<void*>(this),
                  gone.ident.c_str());
            ringtoneRemoved = true;
        }
    }
    // As with devices, the replacement is withdrawn and added again as selected, and the flag is
    // cleared whether or not one was found.
    if (ringtoneRemoved) {
        if (!context && ringtoneUser && currentApp) {
            for (auto* s = selectedRingtones.front(); s; s = s->goNext()) {
                if (!s->available || !s->SameApp(currentApp->c_str())) continue;
                ToneItem* item = Ringtone(s->Device());
                if (!item) continue;
                Trace("RingerIo(%p)::RingtoneList selected new device after removal (%s)", static_cast<void*>(this),
                      item->ident.c_str());
                item->selected = true;
                const ToneItem copy = *item;
                ringtoneUser->RingerIoRingtoneRemoved(this, nullptr, copy.ident.c_str(), copy.title.c_str());
                if (ringtoneUser)
                    ringtoneUser->RingerIoRingtoneAdded(this, nullptr, copy.ident.c_str(), copy.title.c_str(), true);
                break;
            }
        }
        ringtoneRemoved = false;
    }
    selectUsers.ForEach([&](USelectDeviceIo* u) { u->RingtoneList(this); });
}

// Compares the ringer's notification tones with the known ones. Unlike the other two passes it has
// no choices and no remote entries, and it reports to the local ringtone user alone.
void RingerIo::ToneList(void* context) {
    const uint32_t count = ringer ? ringer->GetToneCount() : 0;
    for (ToneItem& t : tones) t.stale = true;
    for (uint32_t i = 0; i < count; i++) {
        const std::string ident = text(ringer->GetToneTag(i));
        const std::string title = text(ringer->GetToneTitle(i));
        ToneItem* item = nullptr;
        for (ToneItem& t : tones)
            if (t.ident == ident && t.title == title) item = &t;
        if (item) {
            item->stale = false;
            if (!context) continue; // a known tone is not told again unasked
        } else {
            // The flag for a new entry matters below: everything still stale after this loop is
            // erased, so the loop has to see all of the ringer's tones first.
            tones.push_back(ToneItem{title, ident});
        }
        if (ringtoneUser) ringtoneUser->RingerIoNotificationToneAdded(this, context, ident.c_str(), title.c_str());
    }
    if (context && ringtoneUser) ringtoneUser->RingerIoQueryNotificationTonesResult(this, context);
    for (auto it = tones.begin(); it != tones.end();) {
        if (!it->stale) {
            ++it;
            continue;
        }
        const std::string ident = it->ident;
        it = tones.erase(it);
        if (!context && ringtoneUser) ringtoneUser->RingerIoNotificationToneRemoved(this, nullptr, ident.c_str());
    }
}

// ---- remote devices and ringtones ----------------------------------------------------------------

void RingerIo::RemoteMediaIoDeviceAdded(const char* id, uint32_t type, uint32_t capabilities, const char* name) {
    Trace("RingerIo(%p)::RemoteMediaIoDeviceAdded deviceId=%s deviceIoUser=%p", static_cast<void*>(this), text(id),
          static_cast<void*>(deviceIoUser));
    // A known id is ignored even if the entry is a local one, which keeps ids unique among what is
    // added here.
    if (!id || Device(id)) return;
    DeviceItem item{id, text(name), type, capabilities};
    // The mark keeps the next list pass from removing the device as stale. Nobody is told here;
    // that pass reports it to the local user.
    item.remote = true;
    devices.push_back(std::move(item));
}

// Removes a device by id, working on a copy because the user is told while the entry is still
// listed. Its choices stay in the list, marked as not available, so they can serve again when the
// device returns.
void RingerIo::RemoteMediaIoDeviceRemoved(const char* id) {
    Trace("RingerIo(%p)::RemoteMediaIoDeviceRemoved deviceId=%s", static_cast<void*>(this), text(id));
    DeviceItem* item = Device(id);
    if (!item) return;
    const DeviceItem gone = *item;
    if (deviceIoUser) deviceIoUser->MediaIoDeviceRemoved(this, nullptr, gone.id.c_str());
    for (auto* s = selectedDevices.front(); s; s = s->goNext())
        if (s->SameDevice(gone.id.c_str())) s->available = false;
    if (gone.selected) {
        Trace("RingerIo(%p)::RemoteMediaIoDeviceRemoved selected device was removed (%s)", static_cast<void*>(this),
              gone.id.c_str());
        // Acted on by the next list pass, which looks for a replacement if it is an unasked one.
        deviceRemoved = true;
    }
    // Searched anew, as the callback above may have changed the list or removed the entry itself.
    for (auto it = devices.begin(); it != devices.end(); ++it)
        if (it->id == gone.id) {
            devices.erase(it);
            break;
        }
}

// Drops all remote devices and leaves the ringer's own. Each is erased first and then reported
// from a copy, and its choices are marked as not available.
void RingerIo::CleanRemoteDevices() {
    Trace("RingerIo(%p)::CleanRemoteDevices", static_cast<void*>(this));
    for (auto it = devices.begin(); it != devices.end();) {
        if (!it->remote) {
            ++it;
            continue;
        }
        const DeviceItem gone = *it;
        it = devices.erase(it);
        if (deviceIoUser) deviceIoUser->MediaIoDeviceRemoved(this, nullptr, gone.id.c_str());
        for (auto* s = selectedDevices.front(); s; s = s->goNext())
            if (s->SameDevice(gone.id.c_str())) s->available = false;
        if (gone.selected) {
            Trace("RingerIo(%p)::CleanRemoteDevices selected device was removed (%s)", static_cast<void*>(this),
                  gone.id.c_str());
            deviceRemoved = true;
            // Those that follow selections hear of a selected device at once here, while the
            // replacement waits for the next list pass.
            selectUsers.ForEach([&](USelectDeviceIo* u) { u->RingerDeviceRemoved(gone.id.c_str()); });
        }
    }
}

// The selected argument is traced and not stored: whether a remote ringtone is selected follows
// from the choices in RingtoneList.
void RingerIo::RemoteRingerIoRingtoneAdded(const char* ident, const char* title, bool selected) {
    Trace("RingerIo(%p)::RemoteRingerIoRingtoneAdded ident=%s title=%s selected=%d", static_cast<void*>(this),
          text(ident), text(title), selected ? 1 : 0);
    if (!ident) return;
    // A listed ringtone is turned into a remote one. If it was the ringer's, the next pass no
    // longer recognises it as local and adds a separate local entry.
    if (ToneItem* item = Ringtone(ident)) {
        item->remote = true;
        Trace("RingerIo(%p)::RemoteRingerIoRingtoneAdded i (%s) remote=%d", static_cast<void*>(this), ident, 1);
        return;
    }
    ToneItem item{text(title), ident};
    item.remote = true;
    ringtones.push_back(std::move(item));
}

// Follows RemoteMediaIoDeviceRemoved: copy, tell the user, mark the choice as not available, then
// find the entry again to erase it.
void RingerIo::RemoteRingerIoRingtoneRemoved(const char* ident) {
    Trace("RingerIo(%p)::RemoteRingerIoRingtoneRemoved ident=%s", static_cast<void*>(this), text(ident));
    ToneItem* item = Ringtone(ident);
    if (!item) return;
    const ToneItem gone = *item;
    if (ringtoneUser) ringtoneUser->RingerIoRingtoneRemoved(this, nullptr, gone.ident.c_str(), gone.title.c_str());
    for (auto* s = selectedRingtones.front(); s; s = s->goNext())
        if (s->SameDevice(gone.ident.c_str())) {
            s->available = false;
            break;
        }
    if (gone.selected) {
        Trace("RingerIo(%p)::RemoteRingerIoRingtoneRemoved selected device was removed (%s)", static_cast<void*>(this),
              gone.ident.c_str());
        ringtoneRemoved = true;
    }
    for (auto it = ringtones.begin(); it != ringtones.end(); ++it)
        if (it->ident == gone.ident) {
            ringtones.erase(it);
            break;
        }
}

// ---- close ---------------------------------------------------------------------------------------

void RingerIo::Close(URingerIo* user) {
    Trace("RingerIo(%p)::Close ringer=%p user=%p remote=%d,%d", static_cast<void*>(this), static_cast<void*>(ringer),
          static_cast<void*>(user), static_cast<int>(!remoteDeviceUsers.empty()),
          static_cast<int>(!remoteRingtoneUsers.empty()));
    // A second call does nothing, so the choices are stored and the ringer is closed once.
    if (shutDown) return;
    shutDown = true;
    // A user given to Initialize takes precedence; the argument serves when there was none.
    if (!closeUser) closeUser = user;
    // Stored here at the latest, which also saves choices of devices that were not listed when
    // they were chosen.
    WriteSelections(selectedDevices, false);
    WriteSelections(selectedRingtones, true);
    // With a ringer the close goes on in CloseRingerComplete, without one it goes straight to the
    // same last step.
    if (ringer)
        ringer->Close();
    else
        PostClose();
}

// The pointer is cleared first, so that neither the destructor nor a late request to ring reaches
// a ringer that has closed.
void RingerIo::CloseRingerComplete() {
    ringer = nullptr;
    Trace("RingerIo(%p)::CloseRingerComplete execCnt=%d", static_cast<void*>(this), execCnt);
    PostClose();
}

void RingerIo::PostClose() {
    // Counts the passes that are still due; IoExec takes one off for each and finishes at zero.
    // The cast picks the base through which the multiplexer comes back to IoExec.
    execCnt++;
    iomux->SetExec(static_cast<UIoExecSubclass<RingerIoClose>*>(this), nullptr);
}

// Finishes the close from the multiplexer's loop rather than from within Close or the ringer's
// callback. It goes on when the object is shut down and no further pass is due.
void RingerIo::IoExec(RingerIoClose*, void*) {
    Trace("RingerIo(%p)::IoExec execCnt=%d shutDown=%d remoteUsers=%d,%d", static_cast<void*>(this), execCnt,
          static_cast<int>(shutDown), static_cast<int>(!remoteDeviceUsers.empty()),
          static_cast<int>(!remoteRingtoneUsers.empty()));
    // Taken off before the test and before a possible repeat, so that the repeat brings the count
    // back to 1 and not to 2.
    execCnt--;
    if (!shutDown || execCnt != 0) return;
    if (!remoteDeviceUsers.empty() || !remoteRingtoneUsers.empty()) {
        // tried again on the next pass until the remote users have gone
        PostClose();
        return;
    }
    // Must stay the last statement, as no member may be touched after the call. The user is held
    // in a local for the same reason.
    if (URingerIo* user = closeUser) user->CloseRingerIoComplete(this); // may delete this
}

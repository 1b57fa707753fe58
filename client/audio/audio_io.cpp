/*
 * Manages the audio devices and mixes the channels for them. Platform devices come from the phone
 * and remote ones from calls; AudioDeviceList merges both with the stored selections, which are
 * kept per application, and reports the result to the users. Channels are created here but owned
 * by their callers; their start, coder and end arrive as calls that set flags in a ChannelEntry,
 * from which UpdateDsp decides whether the phone's device runs. AudioFrame then does one frame of
 * sending, mixing, tones and loop test. Closing waits for the channels, then the phone, then the
 * posted work.
 */
#include "client/audio/audio_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/app/localstorage.h"
#include "client/core/debug.h"

// Without a log nothing is formatted and the arguments are not evaluated. The do-while form makes
// it one statement, as the if and else in UpdateDsp need.
#define AUDIO_TRACE(...)                                                                                               \
    do {                                                                                                               \
        if (log) ILOG(log, LOG_AUDIO, __VA_ARGS__);                                                                    \
    } while (0)

namespace {

const char* text(const char* s) {
    return s ? s : "";
}

int16_t saturate(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

} // namespace

// A frame length of 0 becomes 160 samples and larger ones are cut to 160, the most that SetCoder
// of a channel accepts.
AudioIo::AudioIo(IIoMux* iomux, std::unique_ptr<IAudioPhone> phone, IInstanceLog* log, uint32_t frameSamples8k,
                 bool recordRtp, LocalStorage* storage)
    : iomux(iomux), phone(std::move(phone)), log(log), storage(storage),
      frameSamples8k(std::clamp<uint32_t>(frameSamples8k ? frameSamples8k : 160, 1, 160)), recordRtp(recordRtp) {
    // Within these 16 entries the vector does not reallocate, so ChannelEntry pointers stay good
    // while channels are added.
    channels.reserve(16);
    ReadSelections();
    // The parameter of the same name has been moved from, so the member must be named through
    // this.
    if (this->phone) this->phone->SetUser(this);
}

AudioIo::~AudioIo() {
    AUDIO_TRACE("AudioIo(%p)::~AudioIo", static_cast<void*>(this));
    // channels outliving the manager no longer reach it
    for (ChannelEntry& e : channels)
        if (e.channel) e.channel->DetachOwner();
    if (phone) phone->SetUser(nullptr);
}

IAudioPhone* AudioIo::Initialize(UAudioIo* close, UDeviceIo* device) {
    closeUser = close;
    deviceUser = device;
    return phone.get();
}

// ---- selections ----

void AudioIo::ReadSelections() {
    // the hook mark is kept by device across the read
    std::string hookDevice;
    // Only the first marked device is remembered; after the read the mark is put back on every
    // selection of that device, whichever application it belongs to.
    for (auto* s = selections.front(); s; s = s->goNext())
        if (s->hookMark && s->Device()) {
            hookDevice = s->Device();
            break;
        }
    char* stored = storage ? storage->Get(STORAGE_KEY) : local_storage_get(STORAGE_KEY);
    // Either store hands over a string that is released with free when the method returns; a null
    // one is left alone.
    std::unique_ptr<char, decltype(&free)> owned(stored, free);
    AUDIO_TRACE("AudioIo(%p)::AudioIo ReadSelectedDevices (%s)", static_cast<void*>(this), text(stored));
    if (!selections.Decode(stored))
        AUDIO_TRACE("AudioIo(%p)::ReadSelectedDevices failed to decode json", static_cast<void*>(this));
    if (hookDevice.empty()) return;
    for (auto* s = selections.front(); s; s = s->goNext())
        if (s->SameDevice(hookDevice.c_str())) s->hookMark = true;
}

void AudioIo::WriteSelections() {
    const std::string stored = selections.Encode(true);
    AUDIO_TRACE("AudioIo(%p)::WriteSelectedDevices Devices json sizes=%d,%d (%s)", static_cast<void*>(this),
                static_cast<int>(stored.size() + 1), static_cast<int>(stored.size()), stored.c_str());
    if (storage)
        storage->Set(STORAGE_KEY, stored.c_str());
    else
        local_storage_set(STORAGE_KEY, stored.c_str());
}

// Records the choice of an application even for a device that is not listed now, but marks it and
// tells the users only for a listed one. The selected flags of all devices are cleared first, so
// the old device does not stay selected beside the new one.
void AudioIo::SelectDevice(const char* app, const char* id) {
    AUDIO_TRACE("AudioIo::SelectDevice app=%s deviceId=%s", text(app), text(id));
    if (!app || !id) return;
    bool hookRemoved = false;
    SelectedDeviceIo* chosen = selections.Choose(app, id, OLDER_SELECTIONS, &hookRemoved);
    DeviceItem* item = Item(id);
    if (!item) return; // remembered, written with the next write
    for (DeviceItem& d : devices) d.selected = false;
    chosen->available = true;
    chosen->type = item->type;
    chosen->remote = item->remote;
    chosen->hookMark = hookRemoved;
    currentDevice = id;
    const int type = static_cast<int>(item->type);
    selectUsers.ForEach([&](USelectDeviceIo* u) { u->SelectAudioDevice(this, app, id, type); });
    WriteSelections();
    // Looked up again, because the users called above may have changed the device list.
    if ((item = Item(id))) item->selected = true;
}

// Answers with the first available selection of the application whose device is still listed, and
// otherwise with the first listed device. The returned text belongs to the device entry and lasts
// only as long as that entry. The application is remembered for AudioDeviceList.
const char* AudioIo::GetDeviceIo(const char* app) {
    lastApp = text(app);
    unsigned count = 0;
    for (auto* s = selections.front(); s; s = s->goNext()) count++;
    const char* found = nullptr;
    for (auto* s = selections.front(); s && !found; s = s->goNext()) {
        if (!s->available || !s->SameApp(app)) continue;
        DeviceItem* item = Item(s->Device());
        if (!item) {
            AUDIO_TRACE("AudioIo(%p)::GetDeviceIo dev=%s not available any more", static_cast<void*>(this),
                        text(s->Device()));
            continue;
        }
        s->type = item->type;
        found = item->id.c_str();
        // A headset has to run as hook device before it is handed out. The users are asked to
        // start it; they may change the list meanwhile, so the id is copied and the entry is
        // looked up again.
        if (item->type == AUDIO_PHONE_HEADSET && !s->hookMark) {
            AUDIO_TRACE("AudioIo(%p)::GetDeviceIo %s still not started as hook device!", static_cast<void*>(this),
                        found);
            const std::string id = item->id;
            selectUsers.ForEach(
                [&](USelectDeviceIo* u) { u->StartHookDevice(id.c_str(), HOOK_KEY_ON_HOOK, 0, "", ""); });
            if (!(item = Item(id.c_str()))) return nullptr;
            found = item->id.c_str();
        }
    }
    if (!found && !devices.empty()) {
        DeviceItem& first = devices.front();
        found = first.id.c_str();
        if (first.type == AUDIO_PHONE_HEADSET && !first.hookStarted) {
            AUDIO_TRACE("AudioIo(%p)::GetDeviceIo no selected devices. %s still not started as hook device!",
                        static_cast<void*>(this), found);
            const std::string id = first.id;
            selectUsers.ForEach(
                [&](USelectDeviceIo* u) { u->StartHookDevice(id.c_str(), HOOK_KEY_ON_HOOK, 0, "", ""); });
            DeviceItem* again = Item(id.c_str());
            found = again ? again->id.c_str() : nullptr;
        }
    }
    AUDIO_TRACE("AudioIo(%p)::GetDeviceIo app=%s deviceId=%s selectedDevices=%d", static_cast<void*>(this), text(app),
                text(found), static_cast<int>(count));
    return found;
}

// The selection comes first since it remembers the type of a device that is no longer listed; 0
// stands for an unknown id.
int AudioIo::GetDeviceIoType(const char* id) {
    for (auto* s = selections.front(); s; s = s->goNext())
        if (s->SameDevice(id)) return static_cast<int>(s->type);
    const DeviceItem* item = Item(id);
    return item ? static_cast<int>(item->type) : 0;
}

const char* AudioIo::DeviceByType(int type) {
    for (const DeviceItem& d : devices)
        if (static_cast<int>(d.type) == type) return d.id.c_str();
    return nullptr;
}

// Counts the index down along the list: 2 is tested as 2, 1 and 0, which gives the third device.
// An index past the end gives null.
const char* AudioIo::DeviceByIndex(unsigned index) {
    for (const DeviceItem& d : devices)
        if (index-- == 0) return d.id.c_str();
    return nullptr;
}

const char* AudioIo::GetDeviceName(unsigned index) {
    for (const DeviceItem& d : devices)
        if (index-- == 0) return d.name.c_str();
    return nullptr;
}

// Passes the wish on to the users and changes no selection itself. The id is copied because the
// entry may vanish during the calls.
void AudioIo::ChangeDevice(const char* app, const char* id) {
    const DeviceItem* item = Item(id);
    if (!item) return;
    const int type = static_cast<int>(item->type);
    const std::string device = item->id;
    selectUsers.ForEach([&](USelectDeviceIo* u) { u->ChangeAudioDevice(this, app, device.c_str(), type); });
}

// The pointer stays good while other devices come and go, since the list does not move its
// entries, but not after this one is removed.
AudioIo::DeviceItem* AudioIo::Item(const char* id) {
    if (!id) return nullptr;
    for (DeviceItem& d : devices)
        if (d.id == id) return &d;
    return nullptr;
}

// ---- device list ----

template <class F>
void AudioIo::ForDeviceUsers(F f) {
    if (deviceUser) f(deviceUser);
    deviceUsers.ForEach(f);
}

void AudioIo::QueryDevices(void* context) {
    ReadSelections();
    if (phone)
        phone->QueryDevices(context);
    else
        AudioDeviceList(context);
}

// Works on copies: a user called early may remove the entry while later users still need its text.
void AudioIo::ReportAdded(void* context, const DeviceItem& item) {
    const std::string id = item.id, name = item.name;
    const uint32_t type = item.type, caps = item.capabilities;
    const bool selected = item.selected;
    ForDeviceUsers(
        [&](UDeviceIo* u) { u->MediaIoDeviceAdded(this, context, id.c_str(), type, caps, name.c_str(), selected); });
}

void AudioIo::ReportRemoved(const char* id) {
    const std::string device = text(id);
    ForDeviceUsers([&](UDeviceIo* u) { u->MediaIoDeviceRemoved(this, nullptr, device.c_str()); });
}

// Merges the phone's devices into the list in steps: mark the platform entries stale, find the
// application's choice, refresh and report, then drop what the phone no longer names. A context
// marks the answer to a query; a null one is a change that nobody asked for, and only then are
// removals reported one by one.
void AudioIo::AudioDeviceList(void* context) {
    const uint32_t local = phone ? phone->GetDeviceCount() : 0;
    AUDIO_TRACE("AudioIo(%p)::AudioDeviceList context=%p deviceIoUser=%p,%d local devices=%d", static_cast<void*>(this),
                context, static_cast<void*>(deviceUser), static_cast<int>(!deviceUsers.empty()),
                static_cast<int>(local));
    bool anyRemote = false;
    // Platform entries keep their selected flag while stale, because the clean-up at the end reads
    // it to notice that the selected device has gone. Remote entries are not marked, as the phone
    // does not name them.
    for (DeviceItem& d : devices) {
        if (d.remote)
            d.selected = false, anyRemote = true;
        else
            d.stale = true;
    }
    const char* app = context || !lastApp.empty() ? lastApp.c_str() : nullptr;
    // the platform device the application chose, and how many of its older choices came first
    int chosen = -1;
    bool chosenFirst = false;
    unsigned passed = 0;
    if (app && !selections.empty()) {
        const SelectedDeviceIo* first = nullptr;
        for (auto* s = selections.front(); s; s = s->goNext())
            if (s->SameApp(app)) {
                first = s;
                break;
            }
        // The list is walked in order, and passed counts every entry ahead of the match, those of
        // other applications included. With selections A:x, B:y, A:z, application A and only z on
        // the platform, passed is 2 and chosenFirst is false. Without a match passed is the length
        // of the list.
        for (auto* s = selections.front(); s && chosen < 0; s = s->goNext()) {
            if (!s->SameApp(app)) {
                passed++;
                continue;
            }
            for (uint32_t i = 0; i < local; i++)
                if (s->SameDevice(phone->GetDeviceId(i))) {
                    chosen = static_cast<int>(i);
                    chosenFirst = s == first;
                    break;
                }
            if (chosen < 0) passed++;
        }
        if (chosen >= 0) {
            AUDIO_TRACE("AudioIo(%p,%d)::AudioDeviceList native selectedDevice (%s) for (%s) selected=%d,%d",
                        static_cast<void*>(this), static_cast<int>(passed), phone->GetDeviceId(chosen), app,
                        static_cast<int>(chosenFirst), chosen);
            // Only filled in when no device has been set yet, so a listing does not replace the
            // device in use.
            if (currentDevice.empty()) currentDevice = phone->GetDeviceId(chosen);
        }
    }
    if (!anyRemote && local == 0) {
        if (context && deviceUser) deviceUser->MediaIoQueryDevicesResult(this, context);
        deviceUsers.ForEach([&](UDeviceIo* u) { u->MediaIoQueryDevicesResult(this, context); });
        return;
    }
    for (uint32_t i = 0; i < local; i++) {
        const char* id = phone->GetDeviceId(i);
        DeviceItem* item = Item(id);
        // A known device keeps its entry and with it hookStarted; name, type and capabilities are
        // read afresh below, since the phone may have changed them.
        if (item) {
            item->stale = item->selected = false;
        } else {
            devices.push_back(DeviceItem{text(id), text(phone->GetDeviceName(i)),
                                         static_cast<uint32_t>(phone->GetDeviceType(i)),
                                         static_cast<uint32_t>(phone->GetDeviceCapabilities(i))});
            item = &devices.back();
        }
        item->name = text(phone->GetDeviceName(i));
        item->type = static_cast<uint32_t>(phone->GetDeviceType(i));
        item->capabilities = static_cast<uint32_t>(phone->GetDeviceCapabilities(i));
        if (static_cast<int>(i) == chosen) {
            item->selected = true;
            if (item->type == AUDIO_PHONE_HEADSET && !item->hookStarted) {
                const std::string hook = item->id;
                selectUsers.ForEach(
                    [&](USelectDeviceIo* u) { u->StartHookDevice(hook.c_str(), HOOK_KEY_ON_HOOK, 0, "", ""); });
                if (!(item = Item(hook.c_str()))) continue;
            }
        }
        ReportAdded(context, *item);
    }
    if (deviceUser) {
        // A remote device is looked for unless the application's foremost choice was found on the
        // platform. It counts if it heads the list or stands ahead of the platform match; with no
        // match passed covers the whole list, so any position will do.
        if (!(chosen >= 0 && chosenFirst) && app) {
            unsigned index = 0;
            for (auto* s = selections.front(); s; s = s->goNext(), index++) {
                DeviceItem* item = Item(s->Device());
                if (!item || !item->remote || !s->SameApp(app)) continue;
                if (s == selections.front() || index < passed) {
                    item->selected = true;
                    AUDIO_TRACE("AudioIo(%p,%d)::AudioDeviceList remote selectedDevice (%s) for (%s) selected=%d %d<%d",
                                static_cast<void*>(this), static_cast<int>(passed), item->id.c_str(), app, 1,
                                static_cast<int>(index), static_cast<int>(passed));
                    if (currentDevice.empty()) currentDevice = item->id;
                    break;
                }
            }
        }
        // Remote devices are reported to deviceUser alone; the registered users get the platform
        // devices.
        for (const DeviceItem& d : devices)
            if (d.remote) {
                const DeviceItem copy = d;
                deviceUser->MediaIoDeviceAdded(this, context, copy.id.c_str(), copy.type, copy.capabilities,
                                               copy.name.c_str(), copy.selected);
            }
    }
    // deviceUser gets a result only when there is a context, the registered users with or without
    // one.
    if (context && deviceUser) deviceUser->MediaIoQueryDevicesResult(this, context);
    deviceUsers.ForEach([&](UDeviceIo* u) { u->MediaIoQueryDevicesResult(this, context); });
    // The available marks are rebuilt for GetDeviceIo and for the replacement below. Devices that
    // are still stale count as available here until the clean-up takes the mark back.
    for (auto* s = selections.front(); s; s = s->goNext()) {
        s->available = false;
        if (const DeviceItem* item = Item(s->Device())) {
            s->available = true;
            s->type = item->type;
            AUDIO_TRACE("AudioIo(%p)::AudioDeviceList selected (%s) available", static_cast<void*>(this),
                        item->id.c_str());
        }
    }
    // devices the platform no longer lists
    for (auto it = devices.begin(); it != devices.end();) {
        if (it->remote || !it->stale) {
            ++it;
            continue;
        }
        const DeviceItem gone = *it;
        it = devices.erase(it);
        for (auto* s = selections.front(); s; s = s->goNext())
            if (s->SameDevice(gone.id.c_str())) s->available = false;
        if (!context) ReportRemoved(gone.id.c_str());
        if (gone.selected) {
            AUDIO_TRACE("AudioIo(%p)::AudioDeviceList selected native device was removed (%s)",
                        static_cast<void*>(this), gone.id.c_str());
            selectedRemoved = true;
        }
        if (gone.hookStarted && phone) phone->StopHookDevice(gone.id.c_str());
    }
    if (selectedRemoved) {
        if (!context && deviceUser) {
            // After an unasked loss of the selected device, the first available selection of the
            // last application takes its place. The users have been told of that device already,
            // so it is reported as removed and added again, now with the selected flag.
            for (auto* s = selections.front(); s; s = s->goNext()) {
                if (!s->available || !s->SameApp(lastApp.c_str())) continue;
                DeviceItem* item = Item(s->Device());
                if (!item) continue;
                AUDIO_TRACE("AudioIo(%p)::AudioDeviceList selected new device after removal (%s)",
                            static_cast<void*>(this), item->id.c_str());
                item->selected = true;
                const std::string id = item->id;
                ReportRemoved(id.c_str());
                if ((item = Item(id.c_str()))) ReportAdded(nullptr, *item);
                break;
            }
        }
        selectedRemoved = false;
    }
    selectUsers.ForEach([&](USelectDeviceIo* u) { u->AudioDeviceList(this); });
}

// Only records the device; users hear of it when AudioDeviceList next runs. A known id turns into
// a remote entry and keeps its name and selected flag.
void AudioIo::RemoteMediaIoDeviceAdded(const char* id, uint32_t type, uint32_t capabilities, const char* name) {
    AUDIO_TRACE("AudioIo(%p)::RemoteMediaIoDeviceAdded deviceId=%s deviceIoUser=%p deviceCapabilities=%d deviceType=%d",
                static_cast<void*>(this), text(id), static_cast<void*>(deviceUser), static_cast<int>(capabilities),
                static_cast<int>(type));
    if (!id) return;
    if (DeviceItem* item = Item(id)) {
        item->capabilities = capabilities;
        item->type = type;
        item->remote = true;
        return;
    }
    DeviceItem item{id, text(name), type, capabilities};
    item.remote = true;
    devices.push_back(std::move(item));
}

// trace is a format that takes this and the id. Selections of the device are kept but marked
// unavailable, and selectedRemoved stays set until AudioDeviceList deals with it.
void AudioIo::RemoveRemote(DeviceItem* item, const char* trace) {
    const DeviceItem gone = *item;
    if (deviceUser) deviceUser->MediaIoDeviceRemoved(this, nullptr, gone.id.c_str());
    for (auto* s = selections.front(); s; s = s->goNext()) {
        if (!s->SameDevice(gone.id.c_str())) continue;
        s->available = false;
        if (!gone.selected) continue;
        AUDIO_TRACE(trace, static_cast<void*>(this), gone.id.c_str());
        selectedRemoved = true;
        selectUsers.ForEach([&](USelectDeviceIo* u) { u->AudioDeviceRemoved(gone.id.c_str()); });
    }
    // Removed by id and not through item, which may have become invalid during the calls above.
    devices.remove_if([&](const DeviceItem& d) { return d.remote && d.id == gone.id; });
}

void AudioIo::RemoteMediaIoDeviceRemoved(const char* id) {
    AUDIO_TRACE("AudioIo(%p)::RemoteMediaIoDeviceRemoved deviceId=%s", static_cast<void*>(this), text(id));
    DeviceItem* item = Item(id);
    if (item && item->remote)
        RemoveRemote(item, "AudioIo(%p)::RemoteMediaIoDeviceRemoved selected device was removed (%s)");
}

void AudioIo::CleanRemoteDevices() {
    AUDIO_TRACE("AudioIo(%p)::CleanRemoteDevices", static_cast<void*>(this));
    for (;;) {
        // The search starts over in each round, because RemoveRemote calls users and erases the
        // entry found; the loop ends when no remote entry is left.
        auto it = std::find_if(devices.begin(), devices.end(), [](const DeviceItem& d) { return d.remote; });
        if (it == devices.end()) return;
        RemoveRemote(&*it, "AudioIo(%p)::CleanRemoteDevices selected device was removed (%s)");
    }
}

// ---- hook devices ----

void AudioIo::StartHookDevice(const char* id) {
    if (!id) return;
    SelectedDeviceIo* selection = nullptr;
    for (auto* s = selections.front(); s; s = s->goNext()) {
        if (s->SameDevice(id)) {
            s->hookMark = true;
            selection = s;
            break;
        }
        s->hookMark = false;
    }
    DeviceItem* item = nullptr;
    for (DeviceItem& d : devices) {
        if (d.id == id) {
            d.hookStarted = true;
            item = &d;
            break;
        }
        d.hookStarted = false;
    }
    // Remote hook devices only get their marks; the phone is asked for the others, including an id
    // found in neither list.
    const bool remote = (selection && selection->remote) || (item && item->remote);
    AUDIO_TRACE("AudioIo(%p)::StartHookDevice deviceId=%s dev=%p,%p remote=%d,%d hook=%d", static_cast<void*>(this), id,
                static_cast<void*>(selection), static_cast<void*>(item), selection ? selection->remote : 0,
                item ? item->remote : 0, 1);
    if (!remote && phone) phone->StartHookDevice(id);
}

void AudioIo::StopHookDevice(const char* id) {
    if (!id) return;
    SelectedDeviceIo* selection = nullptr;
    for (auto* s = selections.front(); s && !selection; s = s->goNext())
        if (s->SameDevice(id)) selection = s;
    if (selection) selection->hookMark = false;
    DeviceItem* item = Item(id);
    if (item) item->hookStarted = false;
    AUDIO_TRACE("AudioIo(%p)::StopHookDevice deviceId=%s dev=%p,%p remote=%d,%d", static_cast<void*>(this), id,
                static_cast<void*>(selection), static_cast<void*>(item), selection ? selection->remote : 0,
                item ? item->remote : 0);
    const bool remote = (selection && selection->remote) || (item && item->remote);
    if (!remote && phone) phone->StopHookDevice(id);
}

// A remote device answers from its list entry, a platform device from the phone as of now. An
// unknown id or a missing phone gives 0.
uint32_t AudioIo::DeviceCapabilities(const char* id) {
    if (const DeviceItem* item = Item(id); item && item->remote) {
        AUDIO_TRACE("AudioIo::DeviceCapabilities remote deviceId=%s capabilities=%d", id,
                    static_cast<int>(item->capabilities));
        return item->capabilities;
    }
    if (!phone || !id) return 0;
    for (uint32_t i = 0; i < phone->GetDeviceCount(); i++)
        if (const char* d = phone->GetDeviceId(i); d && !std::strcmp(d, id))
            return static_cast<uint32_t>(phone->GetDeviceCapabilities(i));
    return 0;
}

void AudioIo::SendHookKey(const char* id, uint8_t code, uint8_t callId, const char* number, const char* name) {
    if (id && phone) phone->SendHookKey(id, code, callId, number, name);
}

void AudioIo::AcquireHookDevice(const char* id) {
    AUDIO_TRACE("AudioIo(%p)::AcquireHookDevice %s audioPhone %p", static_cast<void*>(this), text(id),
                static_cast<void*>(phone.get()));
    if (phone) phone->AcquireHookDevice(id, nullptr);
}

void AudioIo::HookKeyReceived(const char* id, uint8_t key) {
    hookUsers.ForEach([&](UHookDevice* u) { u->HookKeyReceived(this, id, key); });
}

void AudioIo::HookDeviceMsg(const char* id, const char* msg) {
    hookUsers.ForEach([&](UHookDevice* u) { u->HookDeviceMsg(id, msg); });
}

void AudioIo::AudioRouteChanged(const char* id) {
    selectUsers.ForEach([&](USelectDeviceIo* u) { u->AudioRouteChanged(id); });
}

void AudioIo::AudioDeviceDelayed(const char* in, const char* out) {
    hookUsers.ForEach([&](UHookDevice* u) { u->AudioDeviceDelayed(in, out); });
}

void AudioIo::AudioDeviceOpened(const char* in, const char* out) {
    hookUsers.ForEach([&](UHookDevice* u) { u->AudioDeviceOpened(in, out); });
}

void AudioIo::StartMonitoring(const char* id, int mode) {
    if (phone) phone->StartMonitoring(id, mode);
}

void AudioIo::StopMonitoring(const char* id) {
    if (phone) phone->StopMonitoring(id);
}

void AudioIo::PassThrough() {
    if (phone) phone->PassThrough();
}

// The flags are kept here as well as passed on, since AudioFrame silences its own buffers by them.
void AudioIo::Mute(bool microphone, bool speaker) {
    micMute = microphone;
    speakerMute = speaker;
    if (phone) phone->SetMute(microphone, speaker);
}

// ---- the device and the channels ----

bool AudioIo::Needed() const {
    return tone.Active() || loopTestRequested ||
           std::any_of(channels.begin(), channels.end(), [](const ChannelEntry& e) { return e.attached; });
}

void AudioIo::StartDevice(void* user, void*, const char* id, int mode) {
    // which call opened a device shows in the trace: calls that must run without one can be checked
    if (debug)
        debug->printf("%x:AudioIo::StartDevice(user=%x) %s kind=%d", trace_id(this), trace_id(user), id ? id : "-",
                      mode);
    AUDIO_TRACE("AudioIo(%p)::StartDevice %s -> %s (%d) audioPhone=%p", static_cast<void*>(this), currentDevice.c_str(),
                text(id), mode, static_cast<void*>(phone.get()));
    if (!phone) return;
    // Device and mode are kept even if nothing needs audio yet; UpdateDsp then starts the phone
    // with them once a channel, a tone or the loop test comes.
    currentDevice = text(id);
    deviceMode = static_cast<uint32_t>(mode);
    deviceStarted = true;
    if (!Needed()) return;
    const int result = phone->StartDevice(currentDevice.c_str(), deviceMode, recordRate, playRate);
    const std::string device = currentDevice;
    ForDeviceUsers([&](UDeviceIo* u) { u->MediaIoDeviceStarted(this, device.c_str(), result); });
}

void AudioIo::StopDevice(void*, const char* id) {
    AUDIO_TRACE("AudioIo(%p)::StopDevice %s (%d) audioPhone=%p", static_cast<void*>(this), text(id),
                static_cast<int>(deviceStarted), static_cast<void*>(phone.get()));
    if (!phone) return;
    deviceStarted = false;
    if (!Needed()) return;
    // A tone that has run out but is still held goes away with the device, and its mark is cleared
    // so that UpdateDsp does not count it.
    if (tone.Active() && tone.Ended()) {
        tone.Clear();
        toneActive = false;
    }
    const std::string device = text(id);
    const int result = phone->StopDevice(device.c_str());
    ForDeviceUsers([&](UDeviceIo* u) { u->MediaIoDeviceStopped(this, device.c_str(), result); });
}

// Starts or stops the phone's device when the need for it changes, and leaves it alone while need
// and rates stay the same. entry is the channel whose caller applies the coder afterwards, so it
// is left out of the round below and not set up twice. After a rate change the other attached
// channels must be set again, as their buffer layout depends on the rates.
void AudioIo::UpdateDsp(ChannelEntry* entry) {
    if (entry)
        AUDIO_TRACE("AudioIo(%p)::update_dsp deviceId: %s, AudioIoChannel: 0x%p, channel_initialized: %i, "
                    "channel_opened: %i, channel_attached: %i",
                    static_cast<void*>(this), currentDevice.c_str(), static_cast<void*>(entry->channel),
                    entry->initialized, entry->opened, entry->attached);
    else
        AUDIO_TRACE("AudioIo(%p)::update_dsp deviceId: %s", static_cast<void*>(this), currentDevice.c_str());
    if (!phone) return;
    // the rates of the table {8000, 16000}: never below 16000, so both stay at 16000
    uint32_t rate = 16000;
    bool attached = false;
    for (const ChannelEntry& e : channels)
        if (e.attached) {
            attached = true;
            rate = std::max<uint32_t>(rate, e.wideband ? 16000 : 8000);
        }
    const bool needed = attached || tone.Active() || loopTestRequested;
    const bool rateChanged = rate != recordRate || rate != playRate;
    // The three Active flags together tell whether the device runs: if a tone ends while a channel
    // stays attached, the need is there before and after, and the device plays on undisturbed.
    if (!rateChanged && needed == (channelsActive || toneActive || loopTestActive)) return;
    recordRate = playRate = rate;
    if (rateChanged)
        for (ChannelEntry& e : channels)
            if (e.attached && &e != entry) ApplyCoder(e);
    channelsActive = attached;
    toneActive = tone.Active();
    loopTestActive = loopTestRequested;
    const std::string device = currentDevice;
    if (needed) {
        const int result = phone->StartDevice(device.c_str(), deviceMode, recordRate, playRate);
        ForDeviceUsers([&](UDeviceIo* u) { u->MediaIoDeviceStarted(this, device.c_str(), result); });
    } else {
        const int result = phone->StopDevice(device.c_str());
        ForDeviceUsers([&](UDeviceIo* u) { u->MediaIoDeviceStopped(this, device.c_str(), result); });
    }
}

// Hands the stored settings to the channel with the current rates; e.channel must be set. Without
// a phone a delay of 960 samples is assumed.
void AudioIo::ApplyCoder(ChannelEntry& e) {
    e.channel->SetCoder(e.coder, e.vad, e.frameMs, frameSamples8k, phone ? phone->GetDeviceDelay() : 960, playRate,
                        recordRate, recordRtp);
}

AudioIo::ChannelEntry* AudioIo::Find(const IAudioIoChannel* channel) {
    // Free entries hold a null channel, so a null argument would match one of them.
    if (!channel) return nullptr;
    for (ChannelEntry& e : channels)
        if (e.channel == channel) return &e;
    return nullptr;
}

// The caller owns the channel; the manager holds a plain pointer until ChannelDestroyed empties
// the entry for reuse. No channel is made without a phone or a user, or once closing has begun.
std::unique_ptr<IAudioIoChannel> AudioIo::CreateChannel(UMediaIoChannel* user) {
    if (!phone || !user || shuttingDown) return nullptr;
    auto channel = std::make_unique<AudioIoChannel>(iomux, user, this);
    auto free = std::find_if(channels.begin(), channels.end(), [](const ChannelEntry& e) { return !e.channel; });
    if (free == channels.end()) {
        channels.emplace_back();
        free = channels.end() - 1;
    }
    *free = ChannelEntry{channel.get()};
    AUDIO_TRACE("AudioIo(%p)::CreateChannel ch=%p audioIoChannel=%p user=%p", static_cast<void*>(this),
                static_cast<void*>(&*free), static_cast<void*>(channel.get()), static_cast<void*>(user));
    return channel;
}

// A channel attaches once it has both a coder and a start, in either order: here if it was opened
// before, in ChannelStarted otherwise. UpdateDsp runs first so that ApplyCoder uses the new rates.
void AudioIo::SetChannelCoder(IAudioIoChannel* channel, uint32_t coder, bool vad, unsigned frameMs) {
    ChannelEntry* e = Find(channel);
    if (!e || !phone) return;
    e->coder = coder;
    e->vad = vad;
    e->frameMs = frameMs;
    e->wideband = coder == MEDIA_CODER_G722 || coder == MEDIA_CODER_OPUS_WB;
    e->initialized = true;
    if (e->opened) e->attached = true;
    UpdateDsp(e);
    ApplyCoder(*e);
}

void AudioIo::ChannelStarted(AudioIoChannel* channel) {
    ChannelEntry* e = Find(channel);
    if (!e || !phone) return;
    e->opened = true;
    if (e->initialized && !e->attached) {
        e->attached = true;
        UpdateDsp(e);
        // applied again now that it runs: this initialises it
        ApplyCoder(*e);
    }
}

void AudioIo::ChannelClosed(AudioIoChannel* channel) {
    ChannelEntry* e = Find(channel);
    if (!e) return;
    AUDIO_TRACE("AudioIo(%p)::ChannelClosed audioIoChannel=%p ch(%p)=%p attached=%d opened=%d",
                static_cast<void*>(this), static_cast<void*>(channel), static_cast<void*>(e),
                static_cast<void*>(e->channel), e->attached, e->opened);
    // initialized stays set, so the channel attaches again with its stored coder at the next
    // start.
    e->opened = false;
    if (e->attached) {
        e->attached = false;
        UpdateDsp(e);
    }
}

void AudioIo::ChannelDestroyed(AudioIoChannel* channel) {
    AUDIO_TRACE("AudioIo(%p)::ChannelDestroyed audioIoChannel=%p", static_cast<void*>(this),
                static_cast<void*>(channel));
    ChannelEntry* e = Find(channel);
    if (!e) return;
    const bool wasAttached = e->attached;
    *e = ChannelEntry{};
    // a channel deleted while it ran no longer needs the device
    if (wasAttached) UpdateDsp(nullptr);
    if (shuttingDown) Close(closeUser);
}

// ---- posted work and closing ----

void AudioIo::Post(UIoExec* exec) {
    if (!iomux) return;
    // Each post is matched by a decrement in the IoExec it leads to; the close step waits until no
    // other work is counted.
    pendingExecs++;
    iomux->SetExec(exec, nullptr);
}

void AudioIo::PostUpdateDsp() {
    // The device is changed from the loop and not inside the current call, which may be the frame
    // step. The cast selects which of the two IoExec overloads runs.
    if (!shuttingDown) Post(static_cast<UIoExecSubclass<AudioIoUpdateDsp>*>(this));
}

void AudioIo::IoExec(AudioIoUpdateDsp*, void*) {
    pendingExecs--;
    UpdateDsp(nullptr);
}

// Can be entered several times: it returns while a channel exists and is called again from
// ChannelDestroyed. The closing flag makes the rest run once, and the first user given stays the
// one to be told.
void AudioIo::Close(UAudioIo* user) {
    unsigned used = 0;
    for (const ChannelEntry& e : channels) used += e.channel != nullptr;
    AUDIO_TRACE("AudioIo(%p)::Close audioPhone=%p used_channels=%d", static_cast<void*>(this),
                static_cast<void*>(phone.get()), static_cast<int>(used));
    shuttingDown = true;
    if (!closeUser) closeUser = user;
    for (const ChannelEntry& e : channels)
        if (e.channel) {
            AUDIO_TRACE("AudioIo(%p)::Close channels still active ch=%p ch->p=%p attached=%d initialized=%d opened=%d",
                        static_cast<void*>(this), static_cast<const void*>(&e), static_cast<void*>(e.channel),
                        e.attached, e.initialized, e.opened);
            return;
        }
    if (closing) return;
    closing = true;
    WriteSelections();
    // The phone answers through CloseAudioPhoneComplete, which posts the close step; without a
    // phone it is posted here.
    if (phone)
        phone->Close();
    else
        Post(static_cast<UIoExecSubclass<AudioIoClose>*>(this));
}

void AudioIo::CloseAudioPhoneComplete() {
    AUDIO_TRACE("AudioIo(%p)::CloseAudioPhoneComplete execCnt=%d", static_cast<void*>(this),
                static_cast<int>(pendingExecs));
    // deleted from the close step, not inside the device's own callback
    closedPhone = std::move(phone);
    Post(static_cast<UIoExecSubclass<AudioIoClose>*>(this));
}

void AudioIo::IoExec(AudioIoClose*, void*) {
    pendingExecs--;
    AUDIO_TRACE("AudioIo(%p)::IoExec execCnt=%d shutDown=%d remoteUsers=%d", static_cast<void*>(this),
                static_cast<int>(pendingExecs), static_cast<int>(shuttingDown), static_cast<int>(!deviceUsers.empty()));
    if (pendingExecs || !deviceUsers.empty()) {
        // posted work still to run, or users still to leave
        Post(static_cast<UIoExecSubclass<AudioIoClose>*>(this));
        return;
    }
    closedPhone.reset();
    // Comes last, as the user may delete the manager in this call.
    if (closeUser) closeUser->CloseAudioIoComplete(this);
}

// ---- tones and the loop test ----

void AudioIo::PlayTone(uint32_t flags, int count, const void* segments) {
    if (tone.Play(flags, count, static_cast<const ToneSegment*>(segments))) PostUpdateDsp();
}

void AudioIo::StopTone() {
    if (!tone.Active()) return;
    if (tone.Stop(deviceStarted)) PostUpdateDsp();
}

void AudioIo::LoopTest(bool on) {
    std::fill(delayLine.begin(), delayLine.end(), 0);
    delayPosition = 0;
    if (on == loopTestRequested || shuttingDown) return;
    loopTestRequested = on;
    PostUpdateDsp();
}

// ---- the frame step ----

void AudioIo::AudioFrame(IAudioPhone*) {
    if (!phone) return;
    const unsigned nIn = frameSamples8k * recordRate / 8000;
    const unsigned nOut = frameSamples8k * playRate / 8000;
    const int16_t* record = phone->GetRecordFrame();
    int16_t* play = phone->GetPlayFrame();
    if (!record || !play) return;

    bool received = false;
    unsigned attached = 0;
    // All attached channels prepare before any mixing, since the conference sum below reads the
    // EncodeBuffer of each.
    for (ChannelEntry& e : channels)
        if (e.attached) {
            attached++;
            if (e.channel->PrepareFrame()) received = true;
        }

    const bool toneAtStart = tone.Active();
    // Tone and mute work on a copy; the loop test further down still needs the untouched
    // microphone samples.
    std::memcpy(sendBuffer, record, nIn * sizeof(int16_t));
    // The tone goes to the send side and to the speaker from the same starting state. Each pass
    // advances its own copy and one of them is kept at the end, so the tone moves on by one frame
    // and not by two.
    ToneGenerator::State sent = tone.Current(), heard = tone.Current();
    bool speakerPass = false;
    if (tone.Active() && tone.ToSend()) tone.Pass(sent, sendBuffer, nIn, recordRate, false, received);
    // Done after the tone, so muting the microphone silences a sent tone as well.
    if (micMute) std::memset(sendBuffer, 0, sizeof(sendBuffer));

    // what each channel sends: the microphone, and in a local conference every other party too
    if (attached == 1) {
        for (ChannelEntry& e : channels)
            if (e.attached) {
                e.channel->Encode(sendBuffer);
                break;
            }
    } else if (attached > 1) {
        // Sums once and takes each party's own part out again: microphone 100, party A 200 and
        // party B 300 make 600, so A is sent 400 and B 300. Clipping waits until after the
        // subtraction, as a clipped sum would give wrong differences.
        for (unsigned i = 0; i < nIn; i++) mixSum[i] = sendBuffer[i];
        for (const ChannelEntry& e : channels)
            if (e.attached) {
                const int16_t* other = e.channel->EncodeBuffer();
                for (unsigned i = 0; i < nIn; i++) mixSum[i] += other[i];
            }
        // a channel closed by its user while it sent no longer takes part
        for (size_t k = 0; k < channels.size(); k++) {
            if (!channels[k].attached) continue;
            AudioIoChannel* channel = channels[k].channel;
            const int16_t* own = channel->EncodeBuffer();
            for (unsigned i = 0; i < nIn; i++) mixBuffer[i] = saturate(mixSum[i] - own[i]);
            channel->Encode(mixBuffer);
        }
    }

    // what the speaker plays: every party
    if (attached == 0) {
        std::memset(play, 0, nOut * sizeof(int16_t));
    } else {
        for (unsigned i = 0; i < nOut; i++) mixSum[i] = 0;
        for (const ChannelEntry& e : channels)
            if (e.attached && e.channel) {
                const int16_t* in = e.channel->DecodeBuffer();
                for (unsigned i = 0; i < nOut; i++) mixSum[i] += in[i];
            }
        for (unsigned i = 0; i < nOut; i++) play[i] = saturate(mixSum[i]);
    }

    if (loopTestActive) {
        const unsigned span = playRate; // one second
        // A tone on the speaker takes precedence and empties the delay line, so no old recording
        // follows it.
        if (tone.Active() && !tone.SendOnly()) {
            std::fill(delayLine.begin(), delayLine.end(), 0);
            std::memset(play, 0, nOut * sizeof(int16_t));
        } else {
            // Played before the new samples are stored, as both use the same places: what is read
            // was recorded one full round earlier, 16000 samples at 16000 Hz. UpdateDsp sets both
            // rates to the same value, so the two remainders agree.
            for (unsigned i = 0; i < nOut; i++) play[i] = delayLine[(delayPosition + i) % span];
            for (unsigned i = 0; i < nIn; i++) delayLine[(delayPosition + i) % recordRate] = record[i];
            delayPosition = (delayPosition + nIn) % recordRate;
        }
    }

    if (tone.Active() && !tone.SendOnly()) {
        tone.Pass(heard, play, nOut, playRate, (tone.Flags() & TONE_FLAG_PEER) != 0, received);
        speakerPass = true;
    }
    // Keeps the state that belongs to the speaker if the tone was played there, otherwise that of
    // the send side.
    if (toneAtStart) tone.Keep(speakerPass ? heard : sent);
    // The tone ran out in this frame and the device may no longer be needed; posting keeps it from
    // being stopped inside its own frame step.
    if (toneAtStart && !tone.Active()) PostUpdateDsp();
    // Silences tone and loop test too, but only at the end, so their states have moved on as
    // usual.
    if (speakerMute) std::memset(play, 0, nOut * sizeof(int16_t));
}

/*
 * Keeps the cameras, remote devices, shared applications and channels, and routes pictures and
 * coded frames between them. Camera frames enter at WebcamSample, go to the session's encoders and
 * come back in EncodeResult, which hands them to the channels; RTP from one channel reaches others
 * through RtpRecv, decoded pictures through DecodedPicture. While sharing is above 0,
 * ApplicationSample and appEncoder take the camera's place. Channels are held as plain pointers
 * that Add, Remove and Gone keep current. Close only begins the shutdown: each close result tries
 * again through TryClose, and IoExec reports the end.
 */
#include "client/video/video_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/app/localstorage.h"
#include "client/core/debug.h"
#include "client/video/pixels.h"
#include "client/video/video_endpoint.h"
#include "client/video/video_io_channel.h"

namespace {

constexpr const char* STORAGE_KEY = "videoSelectedDevices";
constexpr uint32_t DEVICE_KIND_VIDEO = 128;
// Entries kept per application beside its newest choice.
constexpr int OLDER_CHOICES = 10;
// Restarts of a failed camera before the failure is reported, after waits of 1, 2 and 3 seconds.
constexpr int RESTARTS = 3;

// Null equals nothing, not even another null, so a caller for whom two nulls match has to test
// that itself, as SelectDevice does.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Makes a null string fit for %s and for assignment to std::string, neither of which may be given
// null.
const char* t(const char* text) {
    return text ? text : "";
}

// For the log only: any coder other than 128 and 129 is printed as vp9.
const char* coder_name(uint32_t coder) {
    return coder == 128 ? "h264" : coder == 129 ? "vp8" : "vp9";
}

// The first key-frame request comes one second after a channel was added, the later ones every
// five seconds.
constexpr unsigned KEY_FRAME_FIRST_MS = 1000, KEY_FRAME_MS = 5000;
// Picture size for the primary encoder when HD video runs with two encoders; see WebcamSample.
constexpr int THUMB_WIDTH = 320, THUMB_HEIGHT = 240;

} // namespace

VideoIo::VideoIo(IIoMux* iomux, UAppClientMain* app, IInstanceLog* log, bool hdVideo)
    : iomux(iomux), app(app), log(log), hdVideo(hdVideo), keyFrameTimer(iomux, this), restartTimer(iomux, this) {
    webcamProvider = std::make_unique<WebcamProvider>(iomux, app, this, this, log);
    renderProvider = std::make_unique<RenderVideoProvider>(iomux, this, log);
    ReadSelectedDevices();
}

VideoIo::~VideoIo() {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::~VideoIo count=%d,%d", static_cast<void*>(this), int(devices.size()),
         int(executions));
    // The timers call back into this object, so they are stopped before its members go.
    restartTimer.Cancel();
    keyFrameTimer.Cancel();
    // channels that outlive the manager carry nothing more
    for (VideoIoChannel* c : made) c->Detach();
}

void VideoIo::Gone(VideoIoChannel* channel) {
    // Without this the destructor would call Detach on a channel that no longer exists. This list
    // is separate from channels, which only Add and Remove change.
    made.erase(std::remove(made.begin(), made.end(), channel), made.end());
}

void VideoIo::Initialize(UVideoIo* videoUser_, UDeviceIo* deviceUser_, UAppSharingIo* sharingUser_) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::Initialize %p,%p", static_cast<void*>(this), static_cast<void*>(videoUser_),
         static_cast<void*>(deviceUser_));
    // Kept, not owned. Later uses test each pointer for null, so any of the three may be left out.
    videoUser = videoUser_;
    deviceUser = deviceUser_;
    sharingUser = sharingUser_;
}

// The main user is told first, then the extra ones.
template <class F>
void VideoIo::ForDeviceUsers(F f) {
    if (deviceUser) f(deviceUser);
    deviceUsers.ForEach(f);
}

// ---- the stored choices -------------------------------------------------------------------------

void VideoIo::ReadSelectedDevices() {
    // Cleared first, so with nothing stored the list ends up empty instead of keeping old choices.
    selected.Clear();
    char* text = local_storage_get(STORAGE_KEY);
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::ReadSelectedDevices (%s)", static_cast<void*>(this), t(text));
    if (text && !selected.Decode(text))
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::ReadSelectedDevices failed to decode json", static_cast<void*>(this));
    // The text is released here with free; with nothing stored this is free(nullptr), which does
    // nothing.
    std::free(text);
}

void VideoIo::WriteSelectedDevices() {
    const std::string text = selected.Encode(false);
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::WriteSelectedDevices Devices json sizes=%d,%d (%s)", static_cast<void*>(this),
         int(text.size()), int(text.size() + 1), text.c_str());
    local_storage_set(STORAGE_KEY, text.c_str());
}

// ---- devices ------------------------------------------------------------------------------------

VideoIo::Device* VideoIo::FindDevice(const char* id) {
    // Searches local and remote devices alike and takes the first match. The pointer found is good
    // until the entry is erased.
    for (const auto& d : devices)
        if (same(d->Id(), id)) return d.get();
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::FindDevice() Not found deviceId=%s (empty=%u)", static_cast<void*>(this), t(id),
         unsigned(devices.empty()));
    return nullptr;
}

// Remote devices have no webcam, so without the null test a null argument would match the first of
// them.
VideoIo::Device* VideoIo::EntryOf(IWebcam* webcam) {
    for (const auto& d : devices)
        if (webcam && d->webcam == webcam) return d.get();
    return nullptr;
}

// Destroys the entry: the caller's pointer is dead afterwards, and a loop over devices has to
// stop. Callers that still need the id copy it first.
void VideoIo::Erase(Device* device) {
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it->get() == device) {
            devices.erase(it);
            return;
        }
    }
}

// Matches the app that is asking or the last one given to GetDeviceIo. An entry stored without an
// app belongs to neither, because same() is false on null.
bool VideoIo::Belongs(const SelectedDeviceIo& e, const char* requesterApp) const {
    return (requesterApp && same(e.App(), requesterApp)) || (lastApp && same(e.App(), lastApp->c_str()));
}

// Two kinds of query. Without a source the provider is asked again and its answer comes later
// through WebcamAdded and WebcamQueryResult; with a source the known list is reported at once.
void VideoIo::QueryDevices(void* source) {
    ReadSelectedDevices();
    if (!source) {
        // the cameras are asked for anew; remote devices stay
        for (auto it = devices.begin(); it != devices.end();) {
            if (!(*it)->remote)
                it = devices.erase(it);
            else
                ++it;
        }
        webcamProvider->QueryDevices(nullptr);
        return;
    }
    // Marked as new so that QueryResult reports the cameras again, to a user who may not have seen
    // them yet.
    for (const auto& d : devices) d->isNew = true;
    QueryResult(source);
}

void VideoIo::WebcamAdded(IWebcam* webcam, uint64_t) {
    // The same camera announced twice gets one entry. Users are not told here but in QueryResult.
    if (EntryOf(webcam)) return;
    auto d = std::make_unique<Device>();
    d->webcam = webcam;
    devices.push_back(std::move(d));
}

void VideoIo::WebcamQueryResult(uint64_t) {
    QueryResult(nullptr);
}

// Works out which device counts as selected, reports the devices, then answers the query. The
// order matters: a user gets the devices before the result that closes the list.
void VideoIo::QueryResult(void* source) {
    const char* requesterApp = source && videoUser ? videoUser->VideoIoRequesterApp(source) : nullptr;
    const bool someone = requesterApp || lastApp;
    // 1. the native choice of the requester (or of the last app asked for)
    Device* selectedCamera = nullptr;
    Device* fallbackCamera = nullptr;
    size_t nativePosition = 0;
    if (!selected.empty() && someone) {
        // The newest choice of the app, as SelectDevice puts new entries at the front. A camera
        // found through this entry is selectedCamera, one found through an older entry
        // fallbackCamera.
        const SelectedDeviceIo* first = nullptr;
        for (SelectedDeviceIo* e = selected.front(); e; e = e->goNext()) {
            if (Belongs(*e, requesterApp)) {
                first = e;
                break;
            }
        }
        bool matched = false;
        for (SelectedDeviceIo* e = selected.front(); e && !matched; e = e->goNext()) {
            if (Belongs(*e, requesterApp)) {
                // Only local cameras count here; a choice that names a remote device is passed
                // over and looked at in step 4.
                for (const auto& d : devices) {
                    if (d->remote || !same(d->Id(), e->Device())) continue;
                    (e == first ? selectedCamera : fallbackCamera) = d.get();
                    matched = true;
                    ILOG(log, LOG_VIDEO, "VideoIo(%p)::WebcamAdded native selectedDevice (%s) for (%s) selected=%p,%p",
                         static_cast<void*>(this), t(e->Device()), t(e->App()), static_cast<void*>(selectedCamera),
                         static_cast<void*>(fallbackCamera));
                    break;
                }
            }
            // Ends as the index of the entry that matched, or as the length of the list if none
            // did. Example: with an absent device at index 0 and a present camera at index 1 it is
            // 1, and the camera is the fallback. Entries of other apps count too.
            if (!matched) nativePosition++;
        }
    }
    // 2. no devices
    if (devices.empty()) {
        // An empty list is still answered, so whoever asked does not wait for a result.
        if (source && deviceUser) deviceUser->MediaIoQueryDevicesResult(this, source);
        deviceUsers.ForEach([&](UDeviceIo* u) { u->MediaIoQueryDevicesResult(this, source); });
        if (listener) listener->VideoDeviceList(this);
        return;
    }
    // 3. native report
    for (const auto& d : devices) d->selected = false;
    for (const auto& d : devices) {
        if (d->remote) continue;
        Device* device = d.get();
        device->selected = device == selectedCamera || device == fallbackCamera;
        // A camera is reported once; a query with a source sets the mark again.
        if (!device->isNew) continue;
        ForDeviceUsers([&](UDeviceIo* u) {
            u->MediaIoDeviceAdded(this, source, device->Id(), DEVICE_KIND_VIDEO, device->Flags(), device->Description(),
                                  device->selected);
        });
        device->isNew = false;
    }
    // 4. remote report
    if (deviceUser) {
        // Skipped when the newest choice is a local camera that is present, as no remote device
        // can be preferred to it.
        if (!selectedCamera && someone) {
            size_t j = 0;
            bool done = false;
            for (SelectedDeviceIo* e = selected.front(); e && !done; e = e->goNext(), j++) {
                if (!Belongs(*e, requesterApp)) continue;
                for (const auto& d : devices) {
                    if (!d->remote || !same(d->Id(), e->Device())) continue;
                    // A remote device is selected only if its entry is at the front or newer than
                    // the native match. With nativePosition 1, an entry at index 0 is selected and
                    // one at index 2 is not.
                    if (e == selected.front() || j < nativePosition) d->selected = true;
                    ILOG(log, LOG_VIDEO,
                         "VideoIo(%p)::WebcamQueryResult remote selectedDevice (%s) for (%s) selected=%p %d<%d",
                         static_cast<void*>(this), t(e->Device()), t(e->App()), static_cast<void*>(d.get()), int(j),
                         int(nativePosition));
                    // Only the newest entry whose remote device is present is considered, whether
                    // or not it was selected.
                    done = true;
                    break;
                }
            }
        }
        // Remote devices ignore the isNew mark: they are reported with every result, and to the
        // main user only.
        for (const auto& d : devices) {
            if (!d->remote) continue;
            deviceUser->MediaIoDeviceAdded(this, source, d->Id(), DEVICE_KIND_VIDEO, d->Flags(), d->Description(),
                                           d->selected);
        }
    }
    // 5. the answer
    if (source && deviceUser) deviceUser->MediaIoQueryDevicesResult(this, source);
    deviceUsers.ForEach([&](UDeviceIo* u) { u->MediaIoQueryDevicesResult(this, source); });
    // 6. availability
    for (SelectedDeviceIo* e = selected.front(); e; e = e->goNext()) {
        // Worked out anew from the current devices. The next step and GetDeviceIo rely on it.
        e->available = false;
        for (const auto& d : devices) e->available = e->available || same(d->Id(), e->Device());
    }
    // 7. the older choice of the last app after its device was removed
    if (selectedDeviceRemoved && !source && deviceUser) {
        // Runs only for a result nobody asked for by source. The first entry of the last app whose
        // device is present is the newest choice left.
        for (SelectedDeviceIo* e = selected.front(); e; e = e->goNext()) {
            if (!e->available || !lastApp || !same(e->App(), lastApp->c_str())) continue;
            Device* d = FindDevice(e->Device());
            if (!d) continue;
            ILOG(log, LOG_VIDEO, "VideoIo(%p)::WebcamLost selected new selected device after removal (%s)",
                 static_cast<void*>(this), d->Id());
            // The user may know this device as not selected from the steps above. Removing and
            // adding it reports the changed selection.
            deviceUser->MediaIoDeviceRemoved(this, nullptr, d->Id());
            deviceUser->MediaIoDeviceAdded(this, nullptr, d->Id(), DEVICE_KIND_VIDEO, d->Flags(), d->Description(),
                                           true);
            d->selected = true;
            break;
        }
    }
    // Cleared even if no replacement was found, so one removal leads to one attempt.
    selectedDeviceRemoved = false;
    // 8.
    if (listener) listener->VideoDeviceList(this);
}

const char* VideoIo::GetDeviceIo(const char* appName) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::GetDeviceIo app=%s", static_cast<void*>(this), t(appName));
    if (appName)
        lastApp = appName;
    else
        lastApp.reset();
    for (SelectedDeviceIo* e = selected.front(); e; e = e->goNext()) {
        // A null app name matches no entry and goes straight to the fallback below.
        if (!e->available || !same(e->App(), appName)) continue;
        if (Device* d = FindDevice(e->Device())) return d->Id();
        // Only the newest available choice is tried; after that any camera will do.
        break;
    }
    for (const auto& d : devices) {
        // The fallback is the first local camera with an id that is not empty. Remote devices are
        // not offered.
        if (d->remote || !d->webcam || !*d->Id()) continue;
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::GetDeviceIo Fallback to another video device: %s", static_cast<void*>(this),
             d->Description());
        return d->Id();
    }
    return nullptr;
}

void VideoIo::SelectDevice(const char* appName, const char* id) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::SelectDevice app=%s deviceId=%s", static_cast<void*>(this), t(appName), t(id));
    int kept = 0;
    for (SelectedDeviceIo* e = selected.front(); e;) {
        // Read before the entry may be erased, since an erased entry cannot lead to the next.
        SelectedDeviceIo* next = e->goNext();
        if (same(e->App(), appName) || (!e->App() && !appName)) {
            // Drops an older entry for the same device, so the choice moves to the front instead
            // of appearing twice. Example: with 12 entries of this app and the third naming this
            // device, the third and the twelfth go, and ten stay beside the new one.
            if (same(e->Device(), id) || kept >= OLDER_CHOICES)
                selected.Erase(e);
            else
                kept++;
        }
        e = next;
    }
    SelectedDeviceIo* entry = selected.PushFront(appName, id, 0, false);
    Device* d = FindDevice(id);
    if (!d) return; // kept in memory, stored with the next write
    // At most one device stays selected; the new one gets the mark at the end.
    for (const auto& other : devices) other->selected = false;
    entry->available = true;
    if (listener) listener->SelectVideoDevice(appName, id);
    WriteSelectedDevices();
    d->selected = true;
}

void VideoIo::ChangeDevice(const char* appName, const char* id) {
    // Passes the wish on to the listener and changes no stored choice; an unknown device is
    // ignored without a word.
    if (listener && FindDevice(id)) listener->ChangeVideoDevice(appName, id);
}

// ---- remote devices -----------------------------------------------------------------------------

void VideoIo::RemoteMediaIoDeviceAdded(const char* id, uint32_t, uint32_t flags, const char* description) {
    if (!id) return;
    for (const auto& d : devices) {
        // The id is compared among remote devices only, so a camera with the same id does not stop
        // the entry.
        if (d->remote && same(d->Id(), id)) {
            ILOG(log, LOG_VIDEO, "VideoIo(%p)::RemoteMediaIoDeviceAdded deviceId=%s already available",
                 static_cast<void*>(this), id);
            return;
        }
    }
    // Only listed here. Users hear of it with the next QueryResult.
    auto d = std::make_unique<Device>();
    d->remote = true;
    d->remoteId = id;
    d->remoteDescription = t(description);
    d->remoteFlags = flags;
    devices.push_back(std::move(d));
}

// Shared by a single removal and by the clean-up of all; clean picks the log text and whether the
// listener is told.
void VideoIo::RemoveRemote(Device* d, bool clean) {
    // A copy, because the listener call and the log still use the id while the entry is on its way
    // out.
    const std::string id = d->Id();
    if (deviceUser) deviceUser->MediaIoDeviceRemoved(this, nullptr, id.c_str());
    for (SelectedDeviceIo* e = selected.front(); e; e = e->goNext()) {
        if (!same(e->Device(), id.c_str())) continue;
        e->available = false;
        break;
    }
    if (d->selected) {
        if (clean)
            ILOG(log, LOG_VIDEO, "VideoIo(%p)::CleanRemoteDevices selected device was removed (%s)",
                 static_cast<void*>(this), id.c_str());
        else
            ILOG(log, LOG_VIDEO, "VideoIo(%p)::RemoteMediaIoDeviceRemoved selected device was removed (%s)",
                 static_cast<void*>(this), id.c_str());
        // Makes the next result without a source look for an older choice of the last app.
        selectedDeviceRemoved = true;
    }
    if (clean && listener) listener->VideoDeviceRemoved(id.c_str());
    Erase(d);
}

void VideoIo::RemoteMediaIoDeviceRemoved(const char* id) {
    for (const auto& d : devices) {
        if (d->remote && same(d->Id(), id)) {
            // RemoveRemote erases from the list this loop walks, so the loop has to end right
            // after it.
            RemoveRemote(d.get(), false);
            return;
        }
    }
}

void VideoIo::CleanRemoteDevices() {
    // Goes backwards, so that erasing an entry does not shift those still to come. The index is
    // tested again because the users called on the way may shorten the list.
    for (size_t i = devices.size(); i-- > 0;)
        if (i < devices.size() && devices[i]->remote) RemoveRemote(devices[i].get(), true);
}

void VideoIo::RemoteMediaIoDeviceFailed(const char* id) {
    for (const auto& d : devices) {
        if (d->remote && same(d->Id(), id)) {
            // Only reported: the device stays in the list and keeps its mark.
            if (deviceUser) deviceUser->MediaIoDeviceFailed(this, nullptr, id);
            return;
        }
    }
}

// ---- cameras ------------------------------------------------------------------------------------

void VideoIo::StartVideoDevice(void* context, void* owner, const char* id, int width, int height, int flag) {
    StartVideoDeviceId(context, owner, id, width, height, flag);
}

// Gives back the device's id when the camera was started by this call, and null otherwise: no
// devices, not found, already running or failed. Failed() is called only in the last case.
const char* VideoIo::StartVideoDeviceId(void* context, void* owner, const char* id, int width, int height, int mode) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartVideoDevice(%d) %s deviceMode=%d context=%p videoSession=%p (%s)",
         static_cast<void*>(this), 1, t(id), mode, context, static_cast<void*>(session.get()),
         session ? session->device.c_str() : "");
    Device* d = nullptr;
    for (const auto& entry : devices)
        if (!entry->remote && same(entry->Id(), id)) d = entry.get();
    if (devices.empty()) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartDevice no devices available!", static_cast<void*>(this));
        return nullptr;
    }
    if (!d) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartDevice device is null, not found or already started (%s)",
             static_cast<void*>(this), t(id));
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartVideoDevice(%d) %s deviceMode=%d context=%p videoSession=%p (%s)",
             static_cast<void*>(this), 0, t(id), mode, context, static_cast<void*>(nullptr), "");
        return nullptr;
    }
    // A start by hand replaces a restart that is still waiting; otherwise the timer would start a
    // camera a second time.
    restartTimer.Cancel();
    restartWebcam = nullptr;
    if (d->started) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartVideoDevice webcam already started", static_cast<void*>(this));
        return nullptr;
    }
    // started holds the format the camera runs with. While it is set the camera counts as running,
    // and the second encoder is initialised from it.
    d->started = d->webcam->Start(width, height, hdVideo);
    if (!d->started) {
        Failed(owner, d->Id());
        return nullptr;
    }
    // Context and size are kept for the restart timer, which starts the camera again without a
    // caller.
    d->context = context;
    d->deviceMode = mode;
    d->width = width;
    d->height = height;
    d->retries = 0;
    // A session that is already there without an encoder was opened by StartLocalVideoEncoder
    // before any camera ran. Its encoder is made now.
    if (session) {
        session->device = d->Id();
        session->deviceMode = mode;
        if (!session->primary) {
            session->primary = MakeEncoder(this, session->coder);
            // The primary encoder is initialised with the first sample, because only then is it
            // known whether it gets the camera's format or the small picture.
            session->primaryInitialized = false;
            appCoder = session->coder;
            // A remote request that came too early was kept in pendingRemoteCoder. It needs an
            // encoder of its own only if its coder differs from the local one.
            if (remoteVideoRequested && !session->second && pendingRemoteCoder != session->coder) {
                session->remoteCoder = pendingRemoteCoder;
                appCoder = pendingRemoteCoder;
                session->second = MakeEncoder(this, pendingRemoteCoder);
                if (session->second) session->second->Initialize(*d->started);
            }
        }
    } else {
        // No encoder yet: this session only remembers the camera until StartLocalVideoEncoder
        // names a coder.
        session = std::make_unique<LocalVideoSession>();
        session->device = d->Id();
        session->deviceMode = mode;
    }
    return d->Id();
}

// Stops the camera and cancels a waiting restart. The device stays in the list, and the session
// with its encoders is not touched.
void VideoIo::StopDevice(void*, const char* id) {
    for (const auto& d : devices) {
        if (d->remote || !same(d->Id(), id)) continue;
        restartTimer.Cancel();
        restartWebcam = nullptr;
        d->webcam->Stop();
        d->started.reset();
        d->retries = 0;
        d->context = nullptr;
        d->deviceMode = 0;
        return;
    }
}

void VideoIo::Failed(void* source, const char* id) {
    ForDeviceUsers([&](UDeviceIo* u) { u->MediaIoDeviceFailed(this, source, id); });
}

void VideoIo::WebcamLost(IWebcam* webcam, uint64_t context) {
    Device* d = EntryOf(webcam);
    if (!d) return;
    // The context is a source pointer carried as an integer; users get it back as the pointer it
    // was.
    void* source = reinterpret_cast<void*>(uintptr_t(context));
    // A copy, as the entry is erased at the end while its id is still being reported and compared.
    const std::string id = d->Id();
    if (deviceUser) deviceUser->MediaIoDeviceRemoved(this, source, id.c_str());
    deviceUsers.ForEach([&](UDeviceIo* u) {
        u->MediaIoDeviceRemoved(this, source, id.c_str());
        // The extra users also get a query result, which closes the list after the change; the
        // main user gets the removal alone.
        u->MediaIoQueryDevicesResult(this, source);
    });
    for (SelectedDeviceIo* e = selected.front(); e; e = e->goNext())
        if (same(e->Device(), id.c_str())) e->available = false;
    if (d->selected) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::WebcamLost selected device was removed (%s)", static_cast<void*>(this),
             id.c_str());
        selectedDeviceRemoved = true;
    }
    // Leaves no pointer to the lost camera behind for the restart timer.
    if (restartWebcam == webcam) {
        restartTimer.Cancel();
        restartWebcam = nullptr;
    }
    Erase(d);
}

void VideoIo::WebcamFailed(IWebcam* webcam, uint64_t context) {
    void* source = reinterpret_cast<void*>(uintptr_t(context));
    Device* d = EntryOf(webcam);
    // Only a camera that was running is retried. Failures one to three wait 1, 2 and 3 seconds,
    // the fourth is reported. The count returns to 0 in StartVideoDeviceId and StopDevice, not
    // when a restart succeeds.
    if (d && d->started) {
        // From here RunningCamera passes over this camera, also during the wait.
        d->started.reset();
        if (d->retries < RESTARTS) {
            d->retries++;
            restartWebcam = webcam;
            restartTimer.Start(unsigned(d->retries) * 1000);
            return;
        }
    }
    if (d && session && session->device == d->Id()) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::WebcamFailed clean webcam (%s)", static_cast<void*>(this), d->Id());
        // With its device cleared the session takes no more samples; see the first test of
        // WebcamSample.
        session->device.clear();
    }
    if (d) d->started.reset();
    // an unknown camera is reported too, with the id the provider knows it by
    Failed(source, webcam ? webcam->Id() : nullptr);
}

void VideoIo::TimerOnTimeout(ITimer* timer) {
    // Each locally shared application has a capture timer of its own, found by its address. It is
    // looked for first and started again after each capture.
    for (const auto& a : sharedApps) {
        if (a->captureTimer.get() != timer) continue;
        CaptureNow(*a);
        timer->Start(capturePeriod);
        return;
    }
    if (timer == &keyFrameTimer) {
        // Without a session the requests stop here, until Add starts the timer again.
        if (!session) return;
        if (session->primary || session->second) {
            if (session->primary) session->primary->FullIntraRequest();
            if (session->second) session->second->FullIntraRequest();
        } else {
            // With no encoder running, the frames come already encoded from the camera, so the
            // camera itself is asked.
            for (const auto& d : devices)
                if (d->webcam && d->started) d->webcam->FullIntraRequest();
        }
        keyFrameTimer.Start(KEY_FRAME_MS);
        return;
    }
    if (timer != &restartTimer) return;
    // Taken and cleared first, so the member does not keep a camera whose restart is already being
    // handled.
    IWebcam* webcam = restartWebcam;
    restartWebcam = nullptr;
    // Looked up again instead of trusting the pointer, since the camera may have gone during the
    // wait.
    Device* d = EntryOf(webcam);
    if (!d) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::TimerOnTimeout webcam was removed! restartWebcam=%p",
             static_cast<void*>(this), static_cast<void*>(webcam));
        return;
    }
    // Same size as in the first start. A failure at this point is reported at once, without
    // another wait.
    d->started = webcam->Start(d->width, d->height, hdVideo);
    if (!d->started) Failed(d->context, d->Id());
}

void VideoIo::WebcamClosed(IWebcam* webcam) {
    if (restartWebcam == webcam) {
        restartTimer.Cancel();
        restartWebcam = nullptr;
    }
    // The entry goes without a report to the users, unlike in WebcamLost.
    if (Device* d = EntryOf(webcam)) Erase(d);
}

// ---- close --------------------------------------------------------------------------------------

void VideoIo::Close() {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::Close imageBuffer=%p ioChannels:%d", static_cast<void*>(this),
         static_cast<void*>(applications.get()), int(channels.size()));
    // Set before anything is closed, since the close results go on to TryClose only when they see
    // it.
    shutDown = true;
    WriteSelectedDevices();
    keyFrameTimer.Cancel();
    if (webcamProvider) webcamProvider->Close();
    if (renderProvider) renderProvider->Close();
    restartTimer.Cancel();
    restartWebcam = nullptr;
    if (session) {
        // The session object itself stays; TryClose only asks that its encoders are gone.
        CloseEncoder(std::move(session->primary), false);
        CloseEncoder(std::move(session->second), true);
    }
    // applications shared through video end with the manager
    for (const auto& a : sharedApps)
        if (a->captureTimer) a->captureTimer->Cancel();
    // Cleared directly and not through UnshareApplication, which would bring the camera's second
    // encoder back and ask for key frames in the middle of closing.
    sharedApps.clear();
    sharing = 0;
    CloseEncoder(std::move(appEncoder), false);
    if (applications) {
        if (subscribed) applications->Unsubscribe();
        subscribed = false;
        // Answered by ApplicationsClosed. Until then TryClose sees the source and waits.
        applications->Close();
    }
}

// Each provider is deleted once its close result has returned.
void VideoIo::WebcamProviderCloseResult() {
    // The call comes from the provider itself, so it must not be destroyed here. It is parked, and
    // IoExec deletes it; the member's address tells IoExec what to do.
    closedWebcamProvider = std::move(webcamProvider);
    iomux->SetExec(this, &closedWebcamProvider);
}

void VideoIo::RenderVideoProviderCloseResult() {
    closedRenderProvider = std::move(renderProvider);
    iomux->SetExec(this, &closedRenderProvider);
}

void VideoIo::TryClose() {
    if (debug)
        debug->printf("VideoIo(%p)::TryClose session=%p imageBuffer=%p channels:%d providers:%p,%p encoders:%p,%p",
                      static_cast<void*>(this), static_cast<void*>(session.get()),
                      static_cast<void*>(applications ? applications.get() : closedApplications.get()),
                      int(channels.size()), static_cast<void*>(webcamProvider.get()),
                      static_cast<void*>(renderProvider.get()),
                      static_cast<void*>(session ? session->primary.get() : nullptr),
                      static_cast<void*>(session ? session->second.get() : nullptr));
    // Any part still open ends the attempt. That part's own close result or Remove calls here
    // again, so the last one to finish gets through.
    if (webcamProvider || renderProvider || !channels.empty() || !closingEncoders.empty()) return;
    if (applications || closedApplications || appEncoder) return;
    if (session && (session->primary || session->second)) return;
    // Counts the executions asked for. If two attempts get through, the first IoExec goes from 2
    // to 1 and returns, the second reaches 0 and completes, so the end is reported once.
    executions++;
    iomux->SetExec(this, nullptr);
}

void VideoIo::IoExec(void* context) {
    // A context that is the address of a parked member means "delete that one"; null is the final
    // step queued by TryClose.
    if (context == &closedApplications) {
        closedApplications.reset();
        if (shutDown) TryClose();
        return;
    }
    // Both are reset whichever came first. A parked provider has already made its last call, so it
    // may go early, and resetting an empty one does nothing.
    if (context == &closedWebcamProvider || context == &closedRenderProvider) {
        closedWebcamProvider.reset();
        closedRenderProvider.reset();
        TryClose();
        return;
    }
    executions--;
    if (!shutDown || executions != 0) return;
    if (!deviceUsers.empty()) {
        // completion waits for the extra device users to leave
        executions++;
        iomux->SetExec(this, nullptr);
        return;
    }
    // The last step: no member is touched after this call.
    if (videoUser) videoUser->CloseVideoIoComplete(this);
}

// ---- the local session and its encoders ---------------------------------------------------------

std::unique_ptr<IMediaEncoder> VideoIo::MakeEncoder(UMediaEncoder* user, int coder) {
    // With a transcoderMaker set, encoders are made through it and not through the app. The result
    // may be null, which callers test.
    if (transcoderMaker) return IMediaEncoder::Create(iomux, user, log, coder, transcoderMaker);
    return IMediaEncoder::Create(iomux, app, user, log, coder);
}

std::unique_ptr<IMediaDecoder> VideoIo::MakeDecoder(UMediaDecoder* user, int coder) {
    if (transcoderMaker) return IMediaDecoder::Create(user, log, coder, transcoderMaker);
    return IMediaDecoder::Create(iomux, app, user, log, coder);
}

uint64_t VideoIo::WallClockMs() const {
    return wallClock ? wallClock() : uint64_t(get_time_ms());
}

// The first camera with a format in started. Remote devices have no webcam and do not count.
VideoIo::Device* VideoIo::RunningCamera() {
    for (const auto& d : devices)
        if (d->webcam && d->started) return d.get();
    return nullptr;
}

// Takes an empty pointer too, so callers need not test. A closing encoder lives in closingEncoders
// until MediaEncoderCloseResult drops it.
void VideoIo::CloseEncoder(std::unique_ptr<IMediaEncoder> encoder, bool second) {
    if (!encoder) return;
    IMediaEncoder* e = encoder.get();
    // Remembered because the close result has to tell the second encoder from the others.
    if (second) secondClosing = e;
    // Listed before Close, so that a result that comes within the call finds the encoder. The raw
    // pointer stays good across the move.
    closingEncoders.push_back(std::move(encoder));
    e->Close();
}

void VideoIo::PendingSecondEncoder(const char* traceWithoutCamera) {
    // Needs a session: callers test that first. Nothing is done without a remote request, with a
    // second encoder in place, or when both sides use the same coder.
    if (!remoteVideoRequested || session->second || pendingRemoteCoder == session->coder) return;
    session->remoteCoder = pendingRemoteCoder;
    appCoder = pendingRemoteCoder;
    // Without a camera only the coders are noted, and StartVideoDeviceId makes the encoder later.
    // The trace text is used as a format and must take exactly one pointer.
    if (Device* d = RunningCamera()) {
        session->second = MakeEncoder(this, pendingRemoteCoder);
        if (session->second) session->second->Initialize(*d->started);
    } else {
        ILOG(log, LOG_VIDEO, traceWithoutCamera, static_cast<void*>(this));
    }
}

void VideoIo::StartLocalVideoEncoder(void* context, const char* channelId, uint32_t coder, int preview) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartLocalVideoEncoder context=%p channelId=%s coder=%s w=%d",
         static_cast<void*>(this), context, t(channelId), coder_name(coder), 0);
    // No camera was started yet. The wish is stored in a new session, and StartVideoDeviceId makes
    // the encoder from it.
    if (!session) {
        session = std::make_unique<LocalVideoSession>();
        session->coder = int(coder);
        session->remoteCoder = int(coder);
        session->localChannelId = t(channelId);
        session->preview = preview;
        return;
    }
    // A running primary encoder keeps its coder; a second call changes nothing.
    if (session->primary) return;
    if (session->localChannelId.empty()) session->localChannelId = t(channelId);
    session->coder = int(coder);
    session->preview = preview;
    // appCoder follows the coder set last, local or remote; an application shared later is encoded
    // with it.
    appCoder = int(coder);
    if (RunningCamera()) {
        session->primary = MakeEncoder(this, int(coder));
        session->primaryInitialized = false;
    } else {
        ILOG(log, LOG_VIDEO,
             "VideoIo(%p)::StartVideoEncoder No webcam found, wait to start the video encoder remoteVideoRunning",
             static_cast<void*>(this));
    }
    PendingSecondEncoder("VideoIo(%p)::StartVideoEncoder No webcam found, wait to start the video encoder");
}

void VideoIo::StartRemoteVideoEncoder(void* context, const char* channelId, uint32_t coder) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartRemoteVideoEncoder context=%p channelId=%s coder=%s w=%d",
         static_cast<void*>(this), context, t(channelId), coder_name(coder), 0);
    // The remote side came first. Its coder is kept, and PendingSecondEncoder or
    // StartVideoDeviceId picks it up once the local video runs.
    if (!session || !session->primary) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartRemoteVideoEncoder Local video not running!", static_cast<void*>(this));
        pendingRemoteCoder = int(coder);
        remoteVideoRequested = true;
        return;
    }
    if (session->remoteChannelId.empty()) session->remoteChannelId = t(channelId);
    // With equal coders one encoder serves both sides: EncodeResult gives its output to every
    // suitable channel as long as there is no second.
    if (session->second || int(coder) == session->coder) return;
    session->remoteCoder = int(coder);
    appCoder = int(coder);
    if (Device* d = RunningCamera()) {
        session->second = MakeEncoder(this, int(coder));
        if (session->second) session->second->Initialize(*d->started);
    } else {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartVideoEncoder No webcam found, wait to start the video encoder",
             static_cast<void*>(this));
    }
}

void VideoIo::StopLocalVideoEncoder(void* context, const char* channelId, uint32_t) {
    if (session) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::StopLocalVideoEncoder context %p channelId (%s) device=(%s)",
             static_cast<void*>(this), context, t(channelId), session->device.c_str());
        // Moved out before the session is destroyed, since the encoders must live until their
        // close results arrive.
        CloseEncoder(std::move(session->primary), false);
        CloseEncoder(std::move(session->second), true);
        session.reset();
    }
    // Cameras that still run are stopped too, whichever session they were started for.
    for (const auto& d : devices) {
        if (!d->webcam || !d->started) continue;
        ILOG(log, LOG_VIDEO,
             "VideoIo(%p)::StopLocalVideoEncoder webcam still running but no LocalVideoStream session (%s)",
             static_cast<void*>(this), d->Id());
        d->webcam->Stop();
        d->started.reset();
    }
}

void VideoIo::MediaEncoderCloseResult(IMediaEncoder* encoder) {
    if (encoder == secondClosing) {
        secondClosing = nullptr;
        // The remote request ends with its encoder, so a later camera start does not make another
        // one from it.
        remoteVideoRequested = false;
    }
    for (auto it = closingEncoders.begin(); it != closingEncoders.end(); ++it) {
        if (it->get() != encoder) continue;
        // the encoder touches nothing after this call
        closingEncoders.erase(it);
        break;
    }
    if (shutDown) TryClose();
}

void VideoIo::WebcamSample(IWebcam* webcam, const uint8_t* data, uint32_t length, uint32_t timestamp, uint32_t duration,
                           const VideoFormat& format) {
    Device* d = EntryOf(webcam);
    // Samples are dropped while an application is shown, and when they come from a camera that is
    // not listed or not the session's own.
    if (sharing || !d || !session || session->device.empty() || session->device != webcam->Id()) return;
    const bool running = d->started != nullptr;
    if (IMediaEncoder* primary = session->primary.get()) {
        // HD with two encoders: the primary gets a picture of 320 by 240, the second the full one
        // further down.
        if (hdVideo && session->second) {
            std::vector<uint8_t> thumb;
            // A copy of the camera's format in which only the sizes change; bit rate and frame
            // rate stay as they are.
            VideoFormat tf = format;
            const uint8_t* toEncode = nullptr;
            uint32_t toLength = 0;
            if (format.pixelFormat == VIDEO_PIXEL_RGB24 || format.pixelFormat == VIDEO_PIXEL_PACKED16) {
                const bool rgb = format.pixelFormat == VIDEO_PIXEL_RGB24;
                // Three bytes per pixel for RGB24, two for the packed formats: rows of 960 or 640
                // bytes, pictures of 230400 or 153600.
                const int pitch = rgb ? THUMB_WIDTH * 3 : THUMB_WIDTH * 2;
                thumb.assign(size_t(pitch) * THUMB_HEIGHT, 0);
                if (rgb)
                    video::scale_crop_rgb24(thumb.data(), pitch, THUMB_WIDTH, THUMB_HEIGHT, data, int(format.stride),
                                            int(format.width), int(format.height));
                else
                    video::scale_crop_16bpp(thumb.data(), pitch, THUMB_WIDTH, THUMB_HEIGHT, data, int(format.stride),
                                            int(format.width), int(format.height));
                tf.codedWidth = tf.width = THUMB_WIDTH;
                tf.codedHeight = tf.height = THUMB_HEIGHT;
                tf.stride = uint32_t(pitch);
                tf.frameSize = uint32_t(thumb.size());
                toEncode = thumb.data();
                toLength = uint32_t(thumb.size());
            } else if (format.pixelFormat == VIDEO_PIXEL_I420) {
                // I420 is passed on at full size. With any other format toEncode stays null and
                // the primary encoder skips the sample.
                toEncode = data;
                toLength = length;
            }
            if (toEncode) {
                if (!session->primaryInitialized) {
                    // Once only, with the format of the first sample that reaches the encoder.
                    primary->Initialize(tf);
                    session->primaryInitialized = true;
                }
                primary->EncodeSample(toEncode, toLength, timestamp, duration, tf);
            }
        } else if (running) {
            if (!session->primaryInitialized) {
                primary->Initialize(*d->started);
                session->primaryInitialized = true;
            }
            primary->EncodeSample(data, length, timestamp, duration, format);
        }
    }
    // the routing part: the frame to the channels
    bool mixed = false;
    if (running) {
        // Size and session are tested again in each round, because the calls in the loop may
        // change either.
        for (size_t i = 0; i < channels.size() && session; i++) {
            VideoIoChannel* c = channels[i];
            // A conference member gets the camera mixed with the others, unless another channel
            // has priority; that one's stream is forwarded in RtpRecv instead.
            if (c->conference && !c->prioritizedChannelId) {
                bool any = false;
                for (const auto& s : samples) {
                    // A member does not see its own picture. With three members that all have a
                    // sample, Mix runs twice for each of them.
                    if (s->channel == c) continue;
                    any = true;
                    c->Mix(data, length, format, s->picture.data(), uint32_t(s->picture.size()), &s->format, timestamp,
                           duration);
                }
                // Nobody else has a picture yet, so the camera goes out alone.
                if (!any) c->Mix(data, length, format, nullptr, 0, nullptr, timestamp, duration);
                mixed = true;
            }
            // No primary encoder and a frame that is already encoded: the camera codes by itself,
            // and its frames go to the channels as they are.
            if (!session->primary && format.pixelFormat == VIDEO_PIXEL_ENCODED &&
                c->Type() != VIDEO_CHANNEL_REMOTE_VIDEO_STREAM) {
                if (c->Type() == VIDEO_CHANNEL_LOCAL_VIDEO_STREAM || !session->second)
                    c->VideoSample(data, length, timestamp, duration, VIDEO_KIND_CAMERA);
                else
                    ILOG(log, LOG_VIDEO,
                         "VideoIo(%p)::WebcamSample To be implemented! Webcam sample is already encoded but remote "
                         "video codec is different!",
                         static_cast<void*>(this));
            }
        }
    }
    // Skipped when a channel was mixed, since conference channels take no encoder output in
    // EncodeResult.
    if (session && session->second && !mixed) session->second->EncodeSample(data, length, timestamp, duration, format);
}

void VideoIo::EncodeResult(IMediaEncoder* encoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                           uint32_t duration) {
    // The application's frames go to all channels except the remote video streams, without regard
    // to conference or coder.
    if (sharing && encoder && encoder == appEncoder.get()) {
        // a channel may close in the call: walk a copy
        const std::vector<VideoIoChannel*> list = channels;
        for (VideoIoChannel* c : list) {
            // The copy may hold a channel that left during an earlier call. It is looked up in the
            // live list before it is used.
            if (std::find(channels.begin(), channels.end(), c) == channels.end()) continue;
            if (c->Type() != VIDEO_CHANNEL_REMOTE_VIDEO_STREAM)
                c->VideoSample(data, length, timestamp, duration, VIDEO_KIND_APPLICATION);
        }
        return;
    }
    // Camera encoders may still deliver after an application took over; those frames are dropped.
    if (sharing || !session) return;
    const bool fromPrimary = encoder == session->primary.get();
    const bool fromSecond = encoder == session->second.get();
    // An encoder that is closing was moved out of the session and matches neither, so its late
    // output ends here.
    if (!fromPrimary && !fromSecond) return;
    // a channel may close in the call: walk a copy
    const std::vector<VideoIoChannel*> list = channels;
    for (VideoIoChannel* c : list) {
        if (std::find(channels.begin(), channels.end(), c) == channels.end()) continue;
        // Conference channels are served through Mix, and remote video streams show the other
        // side's picture.
        if (c->conference || c->Type() == VIDEO_CHANNEL_REMOTE_VIDEO_STREAM) continue;
        // One encoder serves all channels left. The session is tested in each round because a call
        // may end it.
        if (!session || !session->second) {
            c->VideoSample(data, length, timestamp, duration, VIDEO_KIND_CAMERA);
            continue;
        }
        // With two encoders each side has its own: the second feeds the remote RTP channel, the
        // primary the local stream. Only the first match gets the frame.
        if ((c->Type() == VIDEO_CHANNEL_REMOTE_RTP && fromSecond) ||
            (c->Type() == VIDEO_CHANNEL_LOCAL_VIDEO_STREAM && fromPrimary)) {
            c->VideoSample(data, length, timestamp, duration, VIDEO_KIND_CAMERA);
            break;
        }
    }
}

// ---- channels and routing -----------------------------------------------------------------------

std::unique_ptr<IVideoIoChannel> VideoIo::CreateChannel(UMediaIoChannel* user) {
    // The caller owns the channel. The manager keeps only plain pointers to it.
    return std::make_unique<VideoIoChannel>(iomux, this, user, log);
}

void VideoIo::Add(VideoIoChannel* n) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::Add %p channels=%d type=%d coder=%d context=%p", static_cast<void*>(this),
         static_cast<void*>(n), int(channels.size()), n->Type(), int(n->Coder()), n->Context());
    // Asks the current picture sources for a key frame, so the new channel has something a decoder
    // can start with.
    FullIntraRequest(n);
    bool pair = false;
    for (VideoIoChannel* e : channels) {
        // Two remote RTP channels make a conference. The earlier ones are marked here, the new one
        // after the loop.
        if (e->Type() == VIDEO_CHANNEL_REMOTE_RTP && n->Type() == VIDEO_CHANNEL_REMOTE_RTP) {
            e->conference = true;
            pair = true;
            continue;
        }
        const bool sameId = e->ChannelId() == n->ChannelId();
        const bool sameCoder = e->Coder() == n->Coder();
        // Decides whether payloads can pass as they are or must be decoded and coded again. Same
        // id with different coders and no local stream goes to the last two branches, where one of
        // the two has to decode.
        if (e->Type() == VIDEO_CHANNEL_LOCAL_VIDEO_STREAM || n->Type() == VIDEO_CHANNEL_LOCAL_VIDEO_STREAM || !sameId ||
            sameCoder) {
            if (sameCoder) {
                // Same coder and same id: RtpRecv forwards the payloads unchanged, so the stream
                // needs only a key frame to begin with.
                if (sameId && e->Type() == VIDEO_CHANNEL_REMOTE_RTP && n->Type() == VIDEO_CHANNEL_REMOTE_VIDEO_STREAM)
                    e->FullIntraRequest();
            } else if ((e->Context() == n->Context() || !e->Context()) && e->Type() == VIDEO_CHANNEL_REMOTE_RTP) {
                if (n->Type() == VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM) {
                    // Example: a remote RTP channel with coder 128 and a new webcam stream with
                    // 129, ids different and context equal. The webcam stream is decoded, and
                    // DecodedPicture gives its pictures to the RTP channel for coding. The next
                    // branch is the same with the order of arrival reversed.
                    n->decodeStream = true;
                    n->FullIntraRequest();
                }
            } else if (e->Type() == VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM &&
                       (e->Context() == n->Context() || !n->Context())) {
                if (n->Type() == VIDEO_CHANNEL_REMOTE_RTP) {
                    e->decodeStream = true;
                    e->FullIntraRequest();
                }
            }
        } else if (e->Type() == VIDEO_CHANNEL_REMOTE_RTP) {
            e->decodeStream = true;
        } else {
            n->decodeStream = true;
        }
    }
    // Added after the loop, so the new channel is not compared with itself.
    channels.push_back(n);
    if (pair) n->conference = true;
    // Brings the next periodic request forward to one second, whatever was left of the old wait.
    keyFrameTimer.Start(KEY_FRAME_FIRST_MS);
}

void VideoIo::DeleteSample(VideoIoChannel* channel) {
    samples.erase(std::remove_if(samples.begin(), samples.end(),
                                 [&](const std::unique_ptr<ConferenceSample>& s) { return s->channel == channel; }),
                  samples.end());
}

void VideoIo::Remove(VideoIoChannel* c) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::Remove=%p front=%p isSharing=%d type=%d", static_cast<void*>(this),
         static_cast<void*>(c), static_cast<void*>(channels.empty() ? nullptr : channels.front()), sharing, c->Type());
    c->conference = false;
    // The sample points to the channel, so it must not outlive the channel's place in the list.
    DeleteSample(c);
    auto it = std::find(channels.begin(), channels.end(), c);
    // A channel that was not in the list loses its marks but does not change the routing below.
    const bool listed = it != channels.end();
    if (listed) channels.erase(it);
    VideoIoChannel* other = nullptr;
    int others = 0;
    for (VideoIoChannel* e : channels) {
        if (e->Type() != VIDEO_CHANNEL_REMOTE_RTP) continue;
        others++;
        other = e;
    }
    if (listed) {
        // The last remote peer has gone: its request and priorities end, and applications stop
        // being shared as nobody receives them.
        if (others == 0) {
            remoteVideoRequested = false;
            remotePriority = 0;
            if (sharing) UnshareAllApplications(nullptr);
        } else if (others == 1) {
            // One peer is no conference. The one left returns to plain frames, and the id of a
            // channel with priority no longer holds it back.
            other->conference = false;
            if (!other->remoteVideoPriority) remotePriority = 0;
            other->prioritizedChannelId.reset();
        }
    }
    if (shutDown) TryClose();
}

void VideoIo::RtpRecv(VideoIoChannel* s, const uint8_t* payload, size_t length, uint32_t timestamp, int16_t difference,
                      bool marker) {
    ILOG(log, LOG_VIDEO,
         "VideoIo(%p)::RtpRecv(%p,%d) isSharing=%d conference=%d len=%d containers=%p channels=%d "
         "remoteVideoPriority=%d sharing=%d conn=%d",
         static_cast<void*>(this), static_cast<void*>(s), s->Type(), sharing, int(s->conference), int(length),
         static_cast<void*>(nullptr), int(channels.size()), remotePriority, sharing, s->Type());
    // Passes the payload to the other conference members with the same coder. While a camera runs,
    // only a source with priority is forwarded, since the others reach the members mixed into the
    // camera's picture.
    if (!sharing && s->conference && !(RunningCamera() && !s->remoteVideoPriority)) {
        for (VideoIoChannel* e : channels)
            if (e != s && e->ChannelId() != s->ChannelId() && e->Coder() == s->Coder() &&
                e->Type() == VIDEO_CHANNEL_REMOTE_RTP)
                e->ForwardRtp(payload, length, timestamp, difference, marker, s->Type());
    }
    // The one remote video stream with the same id and coder shows this peer, also while an
    // application is shared.
    if (s->Type() == VIDEO_CHANNEL_REMOTE_RTP) {
        for (VideoIoChannel* e : channels) {
            if (e->Type() == VIDEO_CHANNEL_REMOTE_VIDEO_STREAM && e->ChannelId() == s->ChannelId() &&
                e->Coder() == s->Coder()) {
                e->ForwardRtp(payload, length, timestamp, difference, marker, VIDEO_CHANNEL_REMOTE_RTP);
                break;
            }
        }
    }
    // A webcam stream that comes in as RTP goes to the first remote channel with the same coder;
    // other coders are served by DecodedPicture.
    if (!sharing && s->Type() == VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM) {
        for (VideoIoChannel* e : channels) {
            if (e->Type() == VIDEO_CHANNEL_REMOTE_RTP && e->Coder() == s->Coder()) {
                e->ForwardRtp(payload, length, timestamp, difference, marker, VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM);
                return;
            }
        }
    }
}

void VideoIo::DecodedPicture(VideoIoChannel* s, const uint8_t* picture, uint32_t length, uint32_t timestamp,
                             uint32_t duration, const VideoFormat& format) {
    // Three cases for a member's picture: an application is shown and old samples go; a camera
    // runs and the picture waits for mixing; or there is no camera and it is coded for a member
    // with another coder.
    if (s->conference) {
        if (sharing) {
            DeleteSample(s);
        } else if (RunningCamera()) {
            // Removes the previous picture first, so there is at most one sample per channel and
            // mixing uses the latest.
            DeleteSample(s);
            auto sample = std::make_unique<ConferenceSample>();
            sample->channel = s;
            // Copied, because the picture is mixed later, when the next camera sample comes.
            sample->picture.assign(picture, picture + length);
            sample->timestamp = timestamp;
            sample->duration = duration;
            sample->format = format;
            samples.push_back(std::move(sample));
        } else {
            for (VideoIoChannel* e : channels) {
                // Members with the same coder already got the payload in RtpRecv, so only a
                // different one needs coding. The first found gets it.
                if (e != s && e->Type() == VIDEO_CHANNEL_REMOTE_RTP && e->Coder() != s->Coder()) {
                    e->Transcoding(picture, length, timestamp, duration, format);
                    break;
                }
            }
        }
    }
    // Set in Add for a channel whose partner uses another coder. The same rule finds the partner
    // again here: the remote video stream with its id, or the RTP channel with its context or
    // none.
    if (s->decodeStream) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::DecodedSample videoIoChannel=%p ctx=%p type=%d", static_cast<void*>(this),
             static_cast<void*>(s), s->Context(), s->Type());
        for (VideoIoChannel* e : channels) {
            if (e == s) continue;
            if ((e->ChannelId() == s->ChannelId() && e->Type() == VIDEO_CHANNEL_REMOTE_VIDEO_STREAM) ||
                (e->Type() == VIDEO_CHANNEL_REMOTE_RTP && s->Type() == VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM &&
                 (e->Context() == s->Context() || !e->Context()))) {
                e->Transcoding(picture, length, timestamp, duration, format);
                break;
            }
        }
    }
}

void VideoIo::FullIntraRequest(VideoIoChannel* c) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::FullIntraRequest webcams=%d appSharing=%d ch=%p(%d) videoSession=%p (%p,%p)",
         static_cast<void*>(this), RunningCamera() ? 1 : 0, sharing, static_cast<void*>(c), c ? c->Type() : -1,
         static_cast<void*>(session.get()), static_cast<void*>(session ? session->primary.get() : nullptr),
         static_cast<void*>(session ? session->second.get() : nullptr));
    if (c && c->Type() == VIDEO_CHANNEL_REMOTE_RTP)
        for (VideoIoChannel* e : channels)
            if (e->Type() == VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM) e->FullIntraRequest();
    // While sharing, the application's encoder is asked in addition to the camera's, not in place
    // of it.
    if (sharing && appEncoder) appEncoder->FullIntraRequest();
    if (!session) return;
    // With an encoder running the camera need not be asked; without one the cameras do the coding
    // and are asked below.
    if (session->primary || session->second) {
        if (session->primary) session->primary->FullIntraRequest();
        if (session->second) session->second->FullIntraRequest();
        return;
    }
    for (const auto& d : devices)
        if (d->webcam && d->started) d->webcam->FullIntraRequest();
}

// The members show the stream of the channel with priority, so their request has to reach that
// channel's sender.
void VideoIo::ForwardedKeyFrameRequest(const std::string& prioritizedChannelId) {
    for (VideoIoChannel* e : channels)
        if (e->Type() == VIDEO_CHANNEL_REMOTE_RTP && e->remoteVideoPriority && e->ChannelId() == prioritizedChannelId)
            e->SourceKeyFrameRequest();
}

void VideoIo::RemoteVideoPriority(void* context, const char* channelId, bool on) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::RemoteVideoPriority context=%p ch=(%s) on=(%d) remoteVideoPriority=(%d)",
         static_cast<void*>(this), context, t(channelId), int(on), remotePriority);
    // A counter, so calls with on and off must come in pairs. It changes even without a channel
    // id.
    remotePriority += on ? 1 : -1;
    if (!channelId) return;
    for (VideoIoChannel* e : channels) {
        if (e->Type() != VIDEO_CHANNEL_REMOTE_RTP || e->ChannelId().empty()) continue;
        if (e->ChannelId() == channelId) {
            e->RemoteVideoPriority(on);
        } else if (on) {
            // The other channels remember who has priority. WebcamSample then leaves them out of
            // mixing, and StopMixing ends what was under way.
            e->prioritizedChannelId = std::make_unique<std::string>(channelId);
            if (e->conference) e->StopMixing();
        } else {
            e->prioritizedChannelId.reset();
        }
    }
}

// ---- applications shared through video ----------------------------------------------------------

namespace {

// Moves remote ids away from the local ones: remote 5 is listed as 1029. The two stay apart as
// long as local ids are below 1024.
constexpr uint32_t REMOTE_APP_OFFSET = 1024;
constexpr unsigned FIRST_CAPTURE_MS = 500;
// Shortest time between captures that ApplicationSample asks for on its own.
constexpr uint64_t CAPTURE_AGAIN_MS = 50;

const char* dash(const char* text) {
    return text ? text : "-";
}

} // namespace

template <class F>
void VideoIo::ForSharingUsers(F f) {
    if (sharingUser) f(sharingUser);
    sharingUsers.ForEach(f);
}

// Looks among the applications on offer; SharedApp looks among those being shared.
AppSharingApp* VideoIo::Listed(uint32_t id) {
    for (const auto& a : apps)
        if (a->id == id) return a.get();
    return nullptr;
}

AppSharingApp* VideoIo::SharedApp(uint32_t id) {
    for (const auto& a : sharedApps)
        if (a->id == id) return a.get();
    return nullptr;
}

void VideoIo::SubscribeApplications() {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::SubscribeApplications %d", static_cast<void*>(this), int(subscribed));
    // Already subscribed: the known list is given out again, which serves a user who asks later.
    // The other users get it again too.
    if (subscribed) {
        for (const auto& a : apps)
            ForSharingUsers([&](UAppSharingIo* u) {
                u->AddAppSharingApplication(a->id, a->name.c_str(), a->title.c_str(), a->hwId.c_str(), a->icon.c_str(),
                                            a->thumbnail.c_str(), a->isDesktop);
            });
        return;
    }
    if (!applications) {
        // The source is made on the first subscription, and no longer once closing has begun.
        if (shutDown || !applicationsMaker) return;
        applications = applicationsMaker(this);
        if (!applications) return;
    }
    // Set before the call, because ApplicationAdded ignores what comes while it is false, and the
    // source may report from within Subscribe.
    subscribed = true;
    applications->Subscribe();
}

void VideoIo::UnsubscribeApplications() {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::UnsubscribeApplications %d", static_cast<void*>(this), int(subscribed));
    if (subscribed && applications) applications->Unsubscribe();
    subscribed = false;
}

void VideoIo::ApplicationAdded(uint32_t id, const std::string& name, const std::string& title, const std::string& icon,
                               bool desktop) {
    if (!subscribed) return;
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::Add(%d) %d (%s,%d) (%s) hwId=%s icon=%x thumbnail=%x handle=%x isDesktop=%d",
         static_cast<void*>(this), int(apps.size()), int(id), name.c_str(), int(name.size()), title.c_str(), "",
         unsigned(icon.size()), 0u, 0u, int(desktop));
    auto a = std::make_unique<AppSharingApp>();
    a->id = id;
    a->name = name;
    a->title = title;
    a->icon = icon;
    a->isDesktop = desktop;
    // The entry lives on the heap, so the reference stays good when its pointer moves into the
    // list.
    const AppSharingApp& added = *a;
    apps.push_back(std::move(a));
    ForSharingUsers([&](UAppSharingIo* u) {
        u->AddAppSharingApplication(added.id, added.name.c_str(), added.title.c_str(), "", added.icon.c_str(), "",
                                    added.isDesktop);
    });
}

void VideoIo::ApplicationRemoved(uint32_t id) {
    if (!Listed(id)) return;
    // Sharing ends first, while the application is still listed, and then the entry goes.
    if (SharedApp(id)) UnshareApplication(nullptr, id);
    apps.erase(std::remove_if(apps.begin(), apps.end(), [&](const auto& a) { return a->id == id; }), apps.end());
    if (subscribed && sharingUser) sharingUser->RemoveAppSharingApplication(id);
    sharingUsers.ForEach([&](UAppSharingIo* u) { u->RemoveAppSharingApplication(id); });
}

void VideoIo::RemoteAddAppSharingApplication(uint32_t id, const char* name, const char* title, const char* icon,
                                             const char* thumbnail, bool isDesktop) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::RemoteAddAppSharingApplication id=%d name=%s desc=%s isDesktop=%d",
         static_cast<void*>(this), int(id), dash(name), dash(title), int(isDesktop));
    auto a = std::make_unique<AppSharingApp>();
    // The moved id is the one users see and hand back to ShareApplication.
    a->id = id + REMOTE_APP_OFFSET;
    a->name = t(name);
    a->title = t(title);
    a->icon = t(icon);
    a->thumbnail = t(thumbnail);
    a->isDesktop = isDesktop;
    a->remote = true;
    const AppSharingApp& added = *a;
    apps.push_back(std::move(a));
    if (sharingUser)
        sharingUser->AddAppSharingApplication(added.id, added.name.c_str(), added.title.c_str(), "", added.icon.c_str(),
                                              added.thumbnail.c_str(), added.isDesktop);
}

// Remote entries are kept at id + 1024: the given id is looked up there, never among the local ones.
void VideoIo::RemoteRemoveAppSharingApplication(uint32_t id) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::RemoteRemoveAppSharingApplication id=%d", static_cast<void*>(this), int(id));
    const uint32_t listedId = id + REMOTE_APP_OFFSET;
    AppSharingApp* a = Listed(listedId);
    // An id that meets a local application at the moved position is left alone.
    if (!a || !a->remote) return;
    if (SharedApp(listedId)) UnshareApplication(nullptr, listedId);
    apps.erase(std::remove_if(apps.begin(), apps.end(), [&](const auto& e) { return e->id == listedId; }), apps.end());
    if (subscribed && sharingUser) sharingUser->RemoveAppSharingApplication(listedId);
}

void VideoIo::CaptureNow(AppSharingApp& app) {
    if (applications) applications->Capture(app.id);
    // The time of the request; ApplicationSample measures from it whether another capture is due.
    app.lastCapture = WallClockMs();
}

void VideoIo::ShareApplication(void* context, uint32_t id, bool) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p,%p)::ShareApplication id=%d apps=%d shareApps=%d isSharing=%d",
         static_cast<void*>(this), context, int(id), int(apps.size()), int(sharedApps.size()), sharing);
    // Without a source nothing can be shared, not even a remote application.
    AppSharingApp* listed = applications ? Listed(id) : nullptr;
    if (!listed) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::ShareApplication App not found %d", static_cast<void*>(this), int(id));
        return;
    }
    if (SharedApp(id)) return;
    // A copy with its own context and timer, apart from the entry on offer.
    auto a = std::make_unique<AppSharingApp>();
    a->id = listed->id;
    a->data = context;
    a->name = listed->name;
    a->title = listed->title;
    a->hwId = listed->hwId;
    a->icon = listed->icon;
    a->thumbnail = listed->thumbnail;
    a->isDesktop = listed->isDesktop;
    a->remote = listed->remote;
    AppSharingApp& app = *a;
    sharedApps.push_back(std::move(a));
    // A remote application is only noted: it has no capture timer and does not count in sharing,
    // so the camera goes on.
    if (app.remote) return;
    app.captureTimer = std::make_unique<ITimer>(iomux, this);
    CaptureNow(app);
    // The first wait is 500 ms; after that TimerOnTimeout uses capturePeriod.
    app.captureTimer->Start(FIRST_CAPTURE_MS);
    sharing++;
}

void VideoIo::UnshareApplication(void* context, uint32_t id) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::UnshareApplication %d isSharing=%d", static_cast<void*>(this), int(id), sharing);
    (void)context;
    auto it = std::find_if(sharedApps.begin(), sharedApps.end(), [&](const auto& a) { return a->id == id; });
    if (it == sharedApps.end()) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::UnshareApplication application not found %d", static_cast<void*>(this),
             int(id));
        return;
    }
    // Read before the entry is erased, as the decision below still needs it.
    const bool local = !(*it)->remote;
    if (local) {
        if (applications) applications->Clean(id);
        (*it)->captureTimer->Cancel();
        if (sharing) sharing--;
    }
    sharedApps.erase(it);
    // The camera comes back only when the last local application has ended.
    if (!local || sharing) return;
    CloseEncoder(std::move(appEncoder), false);
    // the second encoder closed for the application comes back with the session's remote coder
    if (session) {
        remoteVideoRequested = true;
        if (!session->second && session->coder != pendingRemoteCoder) {
            if (Device* d = RunningCamera()) {
                session->second = MakeEncoder(this, session->remoteCoder);
                if (session->second) session->second->Initialize(*d->started);
            } else {
                ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartVideoEncoder No webcam found, wait to start the video encoder",
                     static_cast<void*>(this));
            }
        }
    }
    // the camera's picture comes back: every channel starts it with a key frame
    const std::vector<VideoIoChannel*> list = channels;
    for (VideoIoChannel* c : list) {
        FullIntraRequest(c);
        c->FullIntraRequest();
    }
}

void VideoIo::UnshareAllApplications(void* context) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::UnshareAllApplications (%d) isSharing (%d)", static_cast<void*>(this),
         int(sharedApps.size()), sharing);
    // The ids are collected first because UnshareApplication erases from the list they come from.
    std::vector<uint32_t> ids;
    for (const auto& a : sharedApps) ids.push_back(a->id);
    for (uint32_t id : ids) UnshareApplication(context, id);
}

void VideoIo::ApplicationSample(uint32_t id, const uint8_t* i420, size_t length, int width, int height,
                                uint32_t timestamp, uint32_t duration) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p,%p)::ImageBufferSample appId=%d %p len=%d timestamp=%u duration=%d",
         static_cast<void*>(this), static_cast<void*>(applications.get()), int(id), static_cast<const void*>(i420),
         int(length), timestamp, int(duration));
    // A capture that was under way when sharing ended arrives here and is dropped.
    if (!sharing) return;
    // The format is built anew when the picture size changes. A running encoder is not initialised
    // again but gets the new format with the sample.
    if (!appEncoder || appFormat.width != uint32_t(width) || appFormat.height != uint32_t(height)) {
        VideoFormat f;
        f.codedWidth = f.width = uint32_t(width);
        f.codedHeight = f.height = uint32_t(height);
        f.stride = uint32_t(width);
        f.bitRate = 1000000;
        f.bitRateKbps = 1000;
        // I420 takes one and a half bytes per pixel: 1280 by 720 gives 1382400.
        f.frameSize = uint32_t(width) * uint32_t(height) * 3 / 2;
        f.hd = 0;
        f.appSharing = 1;
        f.pixelFormat = VIDEO_PIXEL_I420;
        f.sourceKind = 1;
        f.fpsNumerator = 20;
        f.fpsDenominator = 1;
        f.aspectX = f.aspectY = 1;
        appFormat = f;
    }
    if (!appEncoder) {
        // the camera's second encoder has nothing to encode while an application is shown
        if (session) CloseEncoder(std::move(session->second), true);
        // Uses the coder set last for the session, local or remote.
        appEncoder = MakeEncoder(this, appCoder);
        if (!appEncoder) return;
        appEncoder->Initialize(appFormat);
    }
    appEncoder->EncodeSample(i420, uint32_t(length), timestamp, duration, appFormat);
    AppSharingApp* app = SharedApp(id);
    // The application may have been unshared by now while another one keeps sharing above 0.
    if (!app || !app->captureTimer) return;
    const uint64_t now = WallClockMs();
    // Asks for the next picture at once if the last mark is more than 50 ms old, otherwise leaves
    // it to the timer. With a mark at 1000, a sample at 1060 captures again, one at 1040 only
    // moves the mark. This keeps fast captures from chasing each other.
    if (now - app->lastCapture > CAPTURE_AGAIN_MS) {
        app->captureTimer->Cancel();
        if (applications) applications->Capture(id);
        app->captureTimer->Start(capturePeriod);
    }
    app->lastCapture = now;
}

void VideoIo::ApplicationsClosed() {
    // the source touches nothing after this call
    closedApplications = std::move(applications);
    // Parked and deleted from IoExec, as with the providers. Only when the manager is closing does
    // IoExec go on to TryClose.
    iomux->SetExec(this, &closedApplications);
}

void VideoIo::AppEncoderFeedback(int kind, const MediaEventRecord* record) {
    // Feedback concerns the application's encoder only; without one there is nobody to pass it to.
    if (!sharing || !appEncoder) return;
    if (kind == MEDIA_EVENT_PICTURE_LOSS) {
        appEncoder->PacketLostIndication();
    } else if (kind == VIDEO_EVENT_KEY_FRAME_SEQUENCES) {
        // the endpoint's range of the key frame just sent: a NACK inside it asks for a new one
        if (const auto* range = dynamic_cast<const VideoKeyFrameSequences*>(record))
            appEncoder->KeyFrameSequences(range->bytes);
    } else if (kind == MEDIA_EVENT_NACK) {
        // A record of another type gives null and is ignored.
        const auto* nack = dynamic_cast<const RtcpNack*>(record);
        if (!nack) return;
        // Each NACK entry has four bytes, a packet id and a bit mask. Ten bytes give two entries,
        // and the odd two at the end are left out.
        for (size_t i = 0; i + 4 <= nack->fci.size(); i += 4) appEncoder->RtpNackMessage(nack->fci.data() + i);
    }
}

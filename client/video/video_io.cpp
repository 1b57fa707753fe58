#include "client/video/video_io.h"

#include <cstdlib>
#include <cstring>

#include "client/app/localstorage.h"
#include "client/core/debug.h"

namespace {

constexpr const char* STORAGE_KEY = "videoSelectedDevices";
constexpr uint32_t DEVICE_KIND_VIDEO = 128;
// Entries kept per application beside its newest choice.
constexpr int OLDER_CHOICES = 10;
constexpr int RESTARTS = 3;

bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

const char* app_of(void* source) {
    return source ? static_cast<DeviceRequester*>(source)->app : nullptr;
}

const char* t(const char* text) {
    return text ? text : "";
}

} // namespace

VideoIo::VideoIo(IIoMux* iomux, UAppClientMain* app, IInstanceLog* log, bool hdVideo)
    : iomux(iomux), app(app), log(log), hdVideo(hdVideo), restartTimer(iomux, this) {
    webcamProvider = std::make_unique<WebcamProvider>(iomux, app, this, this, log);
    renderProvider = std::make_unique<RenderVideoProvider>(iomux, this, log);
    ReadSelectedDevices();
}

VideoIo::~VideoIo() {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::~VideoIo count=%d,%d", static_cast<void*>(this), int(devices.size()),
         int(executions));
    restartTimer.Cancel();
}

void VideoIo::Initialize(UVideoIo* videoUser_, UDeviceIo* deviceUser_, UAppSharingIo* sharingUser_) {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::Initialize %p,%p", static_cast<void*>(this), static_cast<void*>(videoUser_),
         static_cast<void*>(deviceUser_));
    videoUser = videoUser_;
    deviceUser = deviceUser_;
    sharingUser = sharingUser_;
}

template <class F>
void VideoIo::ForDeviceUsers(F f) {
    if (deviceUser) f(deviceUser);
    deviceUsers.ForEach(f);
}

// ---- the stored choices -------------------------------------------------------------------------

void VideoIo::ReadSelectedDevices() {
    selected.Clear();
    char* text = local_storage_get(STORAGE_KEY);
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::ReadSelectedDevices (%s)", static_cast<void*>(this), t(text));
    if (text && !selected.Decode(text))
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::ReadSelectedDevices failed to decode json", static_cast<void*>(this));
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
    for (const auto& d : devices)
        if (same(d->Id(), id)) return d.get();
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::FindDevice() Not found deviceId=%s (empty=%u)", static_cast<void*>(this), t(id),
         unsigned(devices.empty()));
    return nullptr;
}

VideoIo::Device* VideoIo::EntryOf(IWebcam* webcam) {
    for (const auto& d : devices)
        if (webcam && d->webcam == webcam) return d.get();
    return nullptr;
}

void VideoIo::Erase(Device* device) {
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it->get() == device) {
            devices.erase(it);
            return;
        }
    }
}

bool VideoIo::Belongs(const SelectedDeviceIo& e, const char* requesterApp) const {
    return (requesterApp && same(e.App(), requesterApp)) || (lastApp && same(e.App(), lastApp->c_str()));
}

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
    for (const auto& d : devices) d->isNew = true;
    QueryResult(source);
}

void VideoIo::WebcamAdded(IWebcam* webcam, uint64_t) {
    if (EntryOf(webcam)) return;
    auto d = std::make_unique<Device>();
    d->webcam = webcam;
    devices.push_back(std::move(d));
}

void VideoIo::WebcamQueryResult(uint64_t) {
    QueryResult(nullptr);
}

void VideoIo::QueryResult(void* source) {
    const char* requesterApp = app_of(source);
    const bool someone = requesterApp || lastApp;
    // 1. the native choice of the requester (or of the last app asked for)
    Device* selectedCamera = nullptr;
    Device* fallbackCamera = nullptr;
    size_t nativePosition = 0;
    if (!selected.empty() && someone) {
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
            if (!matched) nativePosition++;
        }
    }
    // 2. no devices
    if (devices.empty()) {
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
        if (!device->isNew) continue;
        ForDeviceUsers([&](UDeviceIo* u) {
            u->MediaIoDeviceAdded(this, source, device->Id(), DEVICE_KIND_VIDEO, device->Flags(), device->Description(),
                                  device->selected);
        });
        device->isNew = false;
    }
    // 4. remote report
    if (deviceUser) {
        if (!selectedCamera && someone) {
            size_t j = 0;
            bool done = false;
            for (SelectedDeviceIo* e = selected.front(); e && !done; e = e->goNext(), j++) {
                if (!Belongs(*e, requesterApp)) continue;
                for (const auto& d : devices) {
                    if (!d->remote || !same(d->Id(), e->Device())) continue;
                    if (e == selected.front() || j < nativePosition) d->selected = true;
                    ILOG(log, LOG_VIDEO,
                         "VideoIo(%p)::WebcamQueryResult remote selectedDevice (%s) for (%s) selected=%p %d<%d",
                         static_cast<void*>(this), t(e->Device()), t(e->App()), static_cast<void*>(d.get()), int(j),
                         int(nativePosition));
                    done = true;
                    break;
                }
            }
        }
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
        e->available = false;
        for (const auto& d : devices) e->available = e->available || same(d->Id(), e->Device());
    }
    // 7. the older choice of the last app after its device was removed
    if (selectedDeviceRemoved && !source && deviceUser) {
        for (SelectedDeviceIo* e = selected.front(); e; e = e->goNext()) {
            if (!e->available || !lastApp || !same(e->App(), lastApp->c_str())) continue;
            Device* d = FindDevice(e->Device());
            if (!d) continue;
            ILOG(log, LOG_VIDEO, "VideoIo(%p)::WebcamLost selected new selected device after removal (%s)",
                 static_cast<void*>(this), d->Id());
            deviceUser->MediaIoDeviceRemoved(this, nullptr, d->Id());
            deviceUser->MediaIoDeviceAdded(this, nullptr, d->Id(), DEVICE_KIND_VIDEO, d->Flags(), d->Description(),
                                           true);
            d->selected = true;
            break;
        }
    }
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
        if (!e->available || !same(e->App(), appName)) continue;
        if (Device* d = FindDevice(e->Device())) return d->Id();
        break;
    }
    for (const auto& d : devices) {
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
        SelectedDeviceIo* next = e->goNext();
        if (same(e->App(), appName) || (!e->App() && !appName)) {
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
    for (const auto& other : devices) other->selected = false;
    entry->available = true;
    if (listener) listener->SelectVideoDevice(appName, id);
    WriteSelectedDevices();
    d->selected = true;
}

void VideoIo::ChangeDevice(const char* appName, const char* id) {
    if (listener && FindDevice(id)) listener->ChangeVideoDevice(appName, id);
}

// ---- remote devices -----------------------------------------------------------------------------

void VideoIo::RemoteMediaIoDeviceAdded(const char* id, uint32_t, uint32_t flags, const char* description) {
    if (!id) return;
    for (const auto& d : devices) {
        if (d->remote && same(d->Id(), id)) {
            ILOG(log, LOG_VIDEO, "VideoIo(%p)::RemoteMediaIoDeviceAdded deviceId=%s already available",
                 static_cast<void*>(this), id);
            return;
        }
    }
    auto d = std::make_unique<Device>();
    d->remote = true;
    d->remoteId = id;
    d->remoteDescription = t(description);
    d->remoteFlags = flags;
    devices.push_back(std::move(d));
}

void VideoIo::RemoveRemote(Device* d, bool clean) {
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
        selectedDeviceRemoved = true;
    }
    if (clean && listener) listener->VideoDeviceRemoved(id.c_str());
    Erase(d);
}

void VideoIo::RemoteMediaIoDeviceRemoved(const char* id) {
    for (const auto& d : devices) {
        if (d->remote && same(d->Id(), id)) {
            RemoveRemote(d.get(), false);
            return;
        }
    }
}

void VideoIo::CleanRemoteDevices() {
    for (size_t i = devices.size(); i-- > 0;)
        if (i < devices.size() && devices[i]->remote) RemoveRemote(devices[i].get(), true);
}

void VideoIo::RemoteMediaIoDeviceFailed(const char* id) {
    for (const auto& d : devices) {
        if (d->remote && same(d->Id(), id)) {
            if (deviceUser) deviceUser->MediaIoDeviceFailed(this, nullptr, id);
            return;
        }
    }
}

// ---- cameras ------------------------------------------------------------------------------------

void VideoIo::StartVideoDevice(void* context, void* owner, const char* id, int width, int height, int flag) {
    StartVideoDeviceId(context, owner, id, width, height, flag);
}

const char* VideoIo::StartVideoDeviceId(void* context, void* owner, const char* id, int width, int height, int mode) {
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
    restartTimer.Cancel();
    restartWebcam = nullptr;
    if (d->started) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::StartVideoDevice webcam already started", static_cast<void*>(this));
        return nullptr;
    }
    d->started = d->webcam->Start(width, height, hdVideo);
    if (!d->started) {
        Failed(owner, d->Id());
        return nullptr;
    }
    d->context = context;
    d->deviceMode = mode;
    d->width = width;
    d->height = height;
    d->retries = 0;
    session = true;
    sessionDevice = d->Id();
    return d->Id();
}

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
    void* source = reinterpret_cast<void*>(uintptr_t(context));
    const std::string id = d->Id();
    if (deviceUser) deviceUser->MediaIoDeviceRemoved(this, source, id.c_str());
    deviceUsers.ForEach([&](UDeviceIo* u) {
        u->MediaIoDeviceRemoved(this, source, id.c_str());
        u->MediaIoQueryDevicesResult(this, source);
    });
    for (SelectedDeviceIo* e = selected.front(); e; e = e->goNext())
        if (same(e->Device(), id.c_str())) e->available = false;
    if (d->selected) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::WebcamLost selected device was removed (%s)", static_cast<void*>(this),
             id.c_str());
        selectedDeviceRemoved = true;
    }
    if (restartWebcam == webcam) {
        restartTimer.Cancel();
        restartWebcam = nullptr;
    }
    Erase(d);
}

void VideoIo::WebcamFailed(IWebcam* webcam, uint64_t context) {
    void* source = reinterpret_cast<void*>(uintptr_t(context));
    Device* d = EntryOf(webcam);
    if (d && session && d->started) {
        d->started.reset();
        if (d->retries < RESTARTS) {
            d->retries++;
            restartWebcam = webcam;
            restartTimer.Start(unsigned(d->retries) * 1000);
            return;
        }
    }
    if (d && session && sessionDevice == d->Id()) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::WebcamFailed clean webcam (%s)", static_cast<void*>(this), d->Id());
        sessionDevice.clear();
    }
    if (d) d->started.reset();
    // an unknown camera is reported too, with the id the provider knows it by
    Failed(source, webcam ? webcam->Id() : nullptr);
}

void VideoIo::TimerOnTimeout(ITimer* timer) {
    if (timer != &restartTimer) return;
    IWebcam* webcam = restartWebcam;
    restartWebcam = nullptr;
    Device* d = EntryOf(webcam);
    if (!d) {
        ILOG(log, LOG_VIDEO, "VideoIo(%p)::TimerOnTimeout webcam was removed! restartWebcam=%p",
             static_cast<void*>(this), static_cast<void*>(webcam));
        return;
    }
    d->started = webcam->Start(d->width, d->height, hdVideo);
    if (!d->started) Failed(d->context, d->Id());
}

void VideoIo::WebcamClosed(IWebcam* webcam) {
    if (restartWebcam == webcam) {
        restartTimer.Cancel();
        restartWebcam = nullptr;
    }
    if (Device* d = EntryOf(webcam)) Erase(d);
}

// ---- close --------------------------------------------------------------------------------------

void VideoIo::Close() {
    ILOG(log, LOG_VIDEO, "VideoIo(%p)::Close imageBuffer=%p ioChannels:%d", static_cast<void*>(this),
         static_cast<void*>(nullptr), 0);
    shutDown = true;
    WriteSelectedDevices();
    if (webcamProvider) webcamProvider->Close();
    if (renderProvider) renderProvider->Close();
    restartTimer.Cancel();
    restartWebcam = nullptr;
}

// Each provider is deleted once its close result has returned.
void VideoIo::WebcamProviderCloseResult() {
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
                      static_cast<void*>(this), static_cast<void*>(nullptr), static_cast<void*>(nullptr), 0,
                      static_cast<void*>(webcamProvider.get()), static_cast<void*>(renderProvider.get()),
                      static_cast<void*>(nullptr), static_cast<void*>(nullptr));
    if (webcamProvider || renderProvider) return;
    executions++;
    iomux->SetExec(this, nullptr);
}

void VideoIo::IoExec(void* context) {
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
    if (videoUser) videoUser->CloseVideoIoComplete(this);
}

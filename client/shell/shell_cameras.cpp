#include "client/shell/shell_cameras.h"

#include "client/shell/bridge/ios_event.h"

namespace {

constexpr uint32_t EVENT_WEBCAM_ADDED = 6, EVENT_WEBCAM_REMOVED = 7, EVENT_WEBCAM_QUERY_RESULT = 8,
                   EVENT_WEBCAM_FAILED = 9;

std::string Text(const char* text) {
    return text ? text : "";
}

} // namespace

ShellCameras::ShellCameras(capture::Provider& provider, IOSIosEvent* iosEvent, ActiveCamera::MainPost mainPost,
                           ActiveCamera::Log log)
    : provider(provider), iosEvent(iosEvent), mainPost(std::move(mainPost)), log(std::move(log)) {}

ShellCameras::~ShellCameras() {
    for (Entry& e : activeCameras) videoDispatchQueue.Post([camera = e.camera.get()] { camera->Stop(); });
    videoDispatchQueue.Sync();
}

ShellCameras::Entry* ShellCameras::Lookup(const std::string& id) {
    for (Entry& e : activeCameras)
        if (e.camera->uniqueID == id) return &e;
    return nullptr;
}

ActiveCamera* ShellCameras::Find(const std::string& id) const {
    for (const Entry& e : activeCameras)
        if (e.camera->uniqueID == id) return e.camera.get();
    return nullptr;
}

void ShellCameras::DetectWebcams(const char* context) {
    const std::vector<capture::Device> devices = provider.Devices();
    listed.clear();
    // front cameras first, then every other one
    for (bool front : {true, false}) {
        for (const capture::Device& d : devices) {
            if (d.front != front) continue;
            listed.insert(d.id);
            if (iosEvent) iosEvent->Enqueue(EVENT_WEBCAM_ADDED, d.id, front, 0, context, d.name);
        }
    }
    if (iosEvent) iosEvent->Enqueue(EVENT_WEBCAM_QUERY_RESULT, context);
}

void ShellCameras::StartWebcam(const char* id, const char* context, int width, int height, bool hdVideo) {
    const std::string key = Text(id);
    Entry* e = Lookup(key);
    if (!e) {
        Entry fresh;
        fresh.camera = std::make_unique<ActiveCamera>(key, iosEvent, provider, mainPost, log);
        activeCameras.push_back(std::move(fresh));
        e = &activeCameras.back();
    }
    e->request.context = Text(context);
    e->request.preferredWidth = width;
    e->request.preferredHeight = height;
    e->request.hdVideo = hdVideo;
    e->startFlag = true;
    webcamActive = true;
    ConfigureVideoSessions();
}

void ShellCameras::StopWebcam(const char* id) {
    Entry* e = Lookup(Text(id));
    if (!e) return;
    e->startFlag = false;
    webcamActive = false;
    for (const Entry& other : activeCameras) webcamActive = webcamActive || other.startFlag;
    ConfigureVideoSessions();
}

void ShellCameras::WebcamFullIntraRequest(const char* id) {
    if (Entry* e = Lookup(Text(id))) e->camera->RequestFullIntra();
}

void ShellCameras::ConfigureVideoSessions() {
    for (Entry& e : activeCameras) {
        ActiveCamera* camera = e.camera.get();
        if (!e.startFlag) {
            videoDispatchQueue.Post([camera] { camera->Stop(); });
            continue;
        }
        videoDispatchQueue.Post([this, camera, request = e.request] {
            if (camera->Start(request)) return;
            // the core restarts a camera it hears has failed
            mainPost([ev = iosEvent, id = camera->uniqueID, context = request.context] {
                if (ev) ev->Enqueue(EVENT_WEBCAM_FAILED, id, context);
            });
        });
    }
}

void ShellCameras::DevicesChanged() {
    std::set<std::string> now;
    std::vector<capture::Device> devices = provider.Devices();
    for (const capture::Device& d : devices) now.insert(d.id);
    for (const std::string& id : listed) {
        if (now.count(id)) continue;
        if (Entry* e = Lookup(id)) {
            e->startFlag = false;
            videoDispatchQueue.Post([camera = e->camera.get()] { camera->Stop(); });
        }
        if (iosEvent) iosEvent->Enqueue(EVENT_WEBCAM_REMOVED, id);
    }
    for (const capture::Device& d : devices) {
        if (listed.count(d.id)) continue;
        if (iosEvent) iosEvent->Enqueue(EVENT_WEBCAM_ADDED, d.id, d.front, 0, std::nullopt, d.name);
    }
    listed = std::move(now);
    webcamActive = false;
    for (const Entry& e : activeCameras) webcamActive = webcamActive || e.startFlag;
}

#pragma once

// The shell's cameras (main thread): the list answered to "forms_detect_webcams" (event 6 per
// camera, front ones first, then event 8), the cameras the core starts and stops by id with their
// start flags, and cameras that leave (event 7). Each ActiveCamera starts and stops on the serial
// video queue; a start that fails is told to the core as event 9.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/shell/active_camera.h"

class ShellCameras {
public:
    ShellCameras(capture::Provider& provider, IOSIosEvent* iosEvent, ActiveCamera::MainPost mainPost,
                 ActiveCamera::Log log);
    ~ShellCameras(); // stops every camera

    void DetectWebcams(const char* context);
    void StartWebcam(const char* id, const char* context, int width, int height, bool hdVideo);
    void StopWebcam(const char* id);
    void WebcamFullIntraRequest(const char* id);
    // The device list may have changed: cameras gone are stopped and told as event 7, new ones as
    // event 6 without context.
    void DevicesChanged();

    // At least one camera has its start flag.
    bool WebcamActive() const { return webcamActive; }
    // The camera of that id, once started at least once.
    ActiveCamera* Find(const std::string& id) const;
    VideoDispatchQueue& Queue() { return videoDispatchQueue; }

private:
    struct Entry {
        std::unique_ptr<ActiveCamera> camera;
        bool startFlag = false;
        ActiveCamera::Request request;
    };
    Entry* Lookup(const std::string& id);
    // Starts or stops each camera by its start flag, on the video queue.
    void ConfigureVideoSessions();

    capture::Provider& provider;
    IOSIosEvent* iosEvent;
    ActiveCamera::MainPost mainPost;
    ActiveCamera::Log log;
    std::vector<Entry> activeCameras;
    std::set<std::string> listed; // ids the core was told of
    bool webcamActive = false;
    // Last: ends before the cameras it runs work for.
    VideoDispatchQueue videoDispatchQueue;
};

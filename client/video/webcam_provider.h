#pragma once

// The core's view of the cameras, which the shell captures: WebcamProvider asks the shell to list,
// start, stop and key-frame cameras through core-to-UI messages and turns the shell's camera
// events (the webcam_event_* entry functions, run on the event-loop thread) into Webcam objects and
// callbacks. Every provider alive hears every event. Event-loop thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/video/video_format.h"

class IInstanceLog;
class UAppClientMain;
class IWebcam;

class UWebcam {
public:
    virtual ~UWebcam() = default;
    virtual void WebcamReserved() {}
    // data: the I420 picture of format, valid during the call.
    virtual void WebcamSample(IWebcam* webcam, const uint8_t* data, uint32_t length, uint32_t timestamp,
                              uint32_t duration, const VideoFormat& format) = 0;
};

class UWebcamProvider {
public:
    virtual ~UWebcamProvider() = default;
    // The camera is gone; it is deleted after the call.
    virtual void WebcamLost(IWebcam* webcam, uint64_t context) = 0;
    virtual void WebcamFailed(IWebcam* webcam, uint64_t context) = 0;
    virtual void WebcamAdded(IWebcam* webcam, uint64_t context) = 0;
    virtual void WebcamQueryResult(uint64_t context) = 0;
    // The camera is closed; it is deleted after the call.
    virtual void WebcamClosed(IWebcam* webcam) = 0;
    virtual void WebcamProviderCloseResult() = 0;
};

class IWebcam {
public:
    static constexpr uint32_t FLAG_FRONT = 0x10000;

    virtual ~IWebcam() = default;
    // Asks the shell to start the camera; the format the frames will have. Failures come later
    // as WebcamFailed.
    virtual std::unique_ptr<VideoFormat> Start(int width, int height, bool hd) = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
    virtual const char* Id() const = 0;
    virtual uint32_t Flags() const = 0;
    virtual const char* Description() const = 0;
    virtual void FullIntraRequest() = 0;
    virtual bool Available() const { return true; }
    virtual void Refresh() {}
    virtual int Rotation() const { return 0; }
    virtual uint64_t Context() const = 0;
};

class IWebcamProvider {
public:
    virtual ~IWebcamProvider() = default;
    // Closes every camera, then asks the shell for the list (context comes back with the answer).
    virtual void QueryDevices(void* context) = 0;
    // Closes every camera; WebcamProviderCloseResult follows.
    virtual void Close() = 0;
};

// The tag of the provider's posted work.
class WebcamProviderClose {};

class WebcamProvider;

class Webcam : public IWebcam {
public:
    Webcam(WebcamProvider* provider, UWebcam* user, IInstanceLog* log, std::string id, bool front, int orientation,
           std::string description, uint64_t context);
    ~Webcam() override;

    std::unique_ptr<VideoFormat> Start(int width, int height, bool hd) override;
    void Stop() override;
    void Close() override;
    const char* Id() const override { return id.c_str(); }
    uint32_t Flags() const override { return front ? FLAG_FRONT : 0; }
    const char* Description() const override { return description.c_str(); }
    void FullIntraRequest() override;
    uint64_t Context() const override { return context; }
    int Orientation() const { return orientation; }
    UWebcam* User() const { return user; }

private:
    WebcamProvider* provider;
    UWebcam* user;
    IInstanceLog* log;
    const std::string id;
    const bool front;
    const int orientation;
    bool closing = false;
    const std::string description;
    const uint64_t context;
    VideoFormat format;
};

class WebcamProvider : public IWebcamProvider,
                       public istd::listElement<WebcamProvider>,
                       public UIoExecSubclass<WebcamProviderClose> {
public:
    WebcamProvider(IIoMux* iomux, UAppClientMain* app, UWebcam* webcamUser, UWebcamProvider* user, IInstanceLog* log);
    ~WebcamProvider() override;

    void QueryDevices(void* context) override;
    void Close() override;
    // The provider's posted work: a camera's close (or, for null, the provider's).
    void IoExec(WebcamProviderClose*, void* webcam) override;

    size_t Count() const { return cameras.size(); }
    Webcam* Find(const char* id) const;

    // The shell's events, for this provider.
    void Added(const char* id, bool front, int orientation, const char* context, const char* description);
    void Removed(const char* id);
    void QueryResult(const char* context);
    void Failed(const char* id, const char* context);
    void Sample(const char* id, uint32_t timestamp, uint32_t length, const uint8_t* data, int width, int height,
                int stride, int pixelFormat);

private:
    friend class Webcam;
    // A camera asks to be closed: one execution posted with it.
    void PostClose(Webcam* webcam);
    void QueryWebcams();

    IIoMux* iomux;
    UAppClientMain* app;
    UWebcam* webcamUser;
    UWebcamProvider* user;
    IInstanceLog* log;
    std::vector<std::unique_ptr<Webcam>> cameras;
    bool queryPending = false;
    void* queryContext = nullptr;
    bool closing = false;
    unsigned executions = 0;
};

// A context text as the shell returns it: its hexadecimal digits in order, all else skipped.
uint64_t webcam_context_value(const char* text);
// The text a context travels as ("%p").
std::string webcam_context_text(const void* context);

// The entry functions of the shell's camera events 6, 7, 8, 9 and 11: each goes to every provider.
void webcam_event_added(const char* id, bool front, int orientation, const char* context, const char* description);
void webcam_event_removed(const char* id);
void webcam_event_query_result(const char* context);
void webcam_event_failed(const char* id, const char* context);
void webcam_event_sample(const char* id, int timestamp, uint32_t length, const uint8_t* data, int width, int height,
                         int stride, int pixelFormat);

class IRenderVideoStream;
class URenderVideoStream;

class URenderVideoProvider {
public:
    virtual ~URenderVideoProvider() = default;
    virtual void RenderVideoProviderCloseResult() = 0;
};

class IRenderVideoProvider {
public:
    virtual ~IRenderVideoProvider() = default;
    // Native rendering of a stream; none on this platform.
    virtual IRenderVideoStream* CreateRenderStream(URenderVideoStream* user, const char* id) = 0;
    virtual void Close() = 0;
};

class RenderVideoProvider : public IRenderVideoProvider, public UIoExec {
public:
    RenderVideoProvider(IIoMux* iomux, URenderVideoProvider* user, IInstanceLog* log)
        : iomux(iomux), user(user), log(log) {}
    IRenderVideoStream* CreateRenderStream(URenderVideoStream*, const char*) override { return nullptr; }
    void Close() override;
    void IoExec(void* context) override;

private:
    IIoMux* iomux;
    URenderVideoProvider* user;
    IInstanceLog* log;
    bool closing = false;
};

/*
 * Keeps the list of cameras the shell reports, passes their pictures and events to the users, and
 * sends start, stop and detection requests to the app. Events enter through the webcam_event
 * functions, which offer them to every living provider; cameras are then found by id. Closing is
 * asynchronous: Webcam::Close only posts an execution, and the provider's IoExec removes the
 * camera, runs a query that waited for the list to empty, and reports the provider closed when
 * nothing is left.
 */
#include "client/video/webcam_provider.h"

#include <cstdio>
#include <cstring>

#include "client/app/uappclientmain.h"
#include "client/core/debug.h"

namespace {

// Every provider alive, for the entry functions.
istd::list<WebcamProvider>& providers() {
    static istd::list<WebcamProvider> list;
    return list;
}

// Calls f for every provider; a provider that goes away during the call is passed safely.
template <class F>
void for_each_provider(F f) {
    for (WebcamProvider* p = providers().front(); p;) {
        WebcamProvider* next = p->goNext();
        f(*p);
        p = next;
    }
}

// Describes a picture at 30 frames per second whose coded size equals its visible size. Fields not
// set here keep the defaults of VideoFormat.
void fill_format(VideoFormat& f, int width, int height, uint32_t stride, bool hd, uint32_t frameSize,
                 uint32_t pixelFormat) {
    f = VideoFormat();
    f.codedWidth = f.width = uint32_t(width);
    f.codedHeight = f.height = uint32_t(height);
    f.stride = stride;
    f.bitRateKbps = hd ? 700 : 350;
    f.bitRate = f.bitRateKbps * 1000;
    f.frameSize = frameSize;
    f.hd = hd;
    f.appSharing = 0;
    f.pixelFormat = pixelFormat;
    f.sourceKind = 0;
    f.fpsNumerator = 30;
    f.fpsDenominator = 1;
    // Whole-number test for exactly 16:9, in 64 bits so that the products cannot overflow.
    // 1280x720 gives 11520 on both sides and is wide; 640x480 gives 5760 against 7680 and becomes
    // 4:3, as does every other shape.
    const bool wide = int64_t(width) * 9 == int64_t(height) * 16;
    f.aspectX = wide ? 16 : 4;
    f.aspectY = wide ? 9 : 3;
}

// A std::string must not be built from a null pointer.
const char* t(const char* text) {
    return text ? text : "";
}

} // namespace

// Reads back the text of webcam_context_text. Characters that are not hex digits are skipped, so
// "0x1f" gives 31 with or without its prefix, and null or empty text gives 0. Beyond 16
// significant digits the highest ones are shifted out.
uint64_t webcam_context_value(const char* text) {
    uint64_t value = 0;
    for (const char* c = text; c && *c; c++) {
        int digit = -1;
        if (*c >= '0' && *c <= '9')
            digit = *c - '0';
        else if (*c >= 'a' && *c <= 'f')
            digit = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F')
            digit = *c - 'A' + 10;
        if (digit >= 0) value = value << 4 | uint64_t(digit);
    }
    return value;
}

std::string webcam_context_text(const void* context) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", context);
    return text;
}

// ---- Webcam -------------------------------------------------------------------------------------

Webcam::Webcam(WebcamProvider* provider, UWebcam* user, IInstanceLog* log, std::string id, bool front, int orientation,
               std::string description, uint64_t context)
    : provider(provider), user(user), log(log), id(std::move(id)), front(front), orientation(orientation),
      description(std::move(description)), context(context) {}

Webcam::~Webcam() {
    ILOG(log, LOG_VIDEO, "Webcam(%p)::~Webcam", static_cast<void*>(this));
}

std::unique_ptr<VideoFormat> Webcam::Start(int width, int height, bool hd) {
    ILOG(log, LOG_VIDEO, "WebcamDevice(%p)::Start(%s)", static_cast<void*>(this), description.c_str());
    provider->app->StartWebcam(id.c_str(), webcam_context_text(nullptr).c_str(), width, height, hd);
    // No picture exists yet, so stride 1 and frame size 0 only fill the fields. Sample builds a
    // separate format from the values that come with each picture.
    fill_format(format, width, height, 1, hd, 0, 0);
    return std::make_unique<VideoFormat>(format);
}

void Webcam::Stop() {
    provider->app->StopWebcam(id.c_str());
}

void Webcam::Close() {
    ILOG(log, LOG_VIDEO, "Webcam(%p)::Close", static_cast<void*>(this));
    closing = true;
    // The camera stays in the provider's list until the posted execution runs, which lets callers
    // close cameras while walking that list.
    provider->PostClose(this);
}

void Webcam::FullIntraRequest() {
    provider->app->WebcamFullIntraRequest(id.c_str());
}

// ---- WebcamProvider -----------------------------------------------------------------------------

WebcamProvider::WebcamProvider(IIoMux* iomux, UAppClientMain* app, UWebcam* webcamUser, UWebcamProvider* user,
                               IInstanceLog* log)
    : iomux(iomux), app(app), webcamUser(webcamUser), user(user), log(log) {
    providers().push_back(this);
}

WebcamProvider::~WebcamProvider() = default;

// The provider keeps ownership. The pointer is good until IoExec or Removed takes the camera out
// of the list; a null id finds nothing.
Webcam* WebcamProvider::Find(const char* id) const {
    for (const auto& c : cameras)
        if (id && std::strcmp(c->Id(), id) == 0) return c.get();
    return nullptr;
}

void WebcamProvider::QueryDevices(void* context) {
    ILOG(log, LOG_VIDEO, "WebcamProvider(%p)::QueryDevices context=%p devices=%d context=%u", static_cast<void*>(this),
         context, int(cameras.size()), unsigned(uintptr_t(context)));
    // While an earlier query waits for the cameras to close, a new one is dropped and the earlier
    // context is kept.
    if (closing || queryPending) return;
    if (!cameras.empty()) {
        // the list is asked for anew once every camera is closed
        queryPending = true;
        queryContext = context;
        for (const auto& c : cameras) c->Close();
        return;
    }
    queryContext = context;
    QueryWebcams();
}

void WebcamProvider::QueryWebcams() {
    ILOG(log, LOG_VIDEO, "WebcamProvider(%p)::QueryWebcams", static_cast<void*>(this));
    app->DetectWebcams(webcam_context_text(queryContext).c_str());
}

void WebcamProvider::Close() {
    // Set first: from here on QueryDevices returns at once and IoExec no longer starts a waiting
    // query.
    closing = true;
    if (!cameras.empty()) {
        for (const auto& c : cameras) c->Close();
        return;
    }
    // With no camera to wait for, an execution without a webcam is posted, so the close result
    // still comes from IoExec.
    executions++;
    iomux->SetExec(this, nullptr);
}

void WebcamProvider::PostClose(Webcam* webcam) {
    // Counts posted executions that have not run yet; IoExec takes one off for each, and the
    // provider reports itself closed only at zero.
    executions++;
    iomux->SetExec(this, webcam);
}

void WebcamProvider::IoExec(WebcamProviderClose*, void* webcam) {
    ILOG(log, LOG_VIDEO, "WebcamProvider(%p)::IoExec Shutdown webcam=%p", static_cast<void*>(this), webcam);
    // The pointer is only compared, never followed: Removed may have destroyed the camera after
    // its close was posted. In that case nothing matches, but the execution is still counted off
    // below.
    for (auto it = cameras.begin(); webcam && it != cameras.end(); ++it) {
        if (it->get() != webcam) continue;
        // Taken out of the list before the callback, so the user sees a provider without it. The
        // camera is destroyed when this block ends, so its pointer must not be kept after
        // WebcamClosed.
        std::unique_ptr<Webcam> closed = std::move(*it);
        cameras.erase(it);
        user->WebcamClosed(closed.get());
        break;
    }
    if (cameras.empty() && !closing && queryPending) {
        // Must be cleared before the call, since QueryDevices returns at once while it is set.
        queryPending = false;
        QueryDevices(queryContext);
    }
    executions--;
    // Closing with two cameras posts two executions: the first leaves a count of 1 and one camera,
    // the second reaches 0 with an empty list and reports. This stays the last step, as the
    // provider is not touched after its user is told.
    if (closing && executions == 0 && cameras.empty()) user->WebcamProviderCloseResult();
}

void WebcamProvider::Added(const char* id, bool front, int orientation, const char* context, const char* description) {
    // A camera already listed under this id is kept as it is, and its user is not told again.
    if (!id || Find(id)) return;
    const uint64_t value = webcam_context_value(context);
    // Listed before the user is told, so Find already knows the camera during WebcamAdded.
    cameras.push_back(std::make_unique<Webcam>(this, webcamUser, log, id, front, orientation, t(description), value));
    user->WebcamAdded(cameras.back().get(), value);
}

void WebcamProvider::Removed(const char* id) {
    for (auto it = cameras.begin(); id && it != cameras.end(); ++it) {
        if (std::strcmp((*it)->Id(), id) != 0) continue;
        // The camera lives until this function returns; the user has to let go of the pointer
        // within WebcamLost.
        std::unique_ptr<Webcam> lost = std::move(*it);
        cameras.erase(it);
        user->WebcamLost(lost.get(), 0);
        return;
    }
}

void WebcamProvider::QueryResult(const char* context) {
    user->WebcamQueryResult(webcam_context_value(context));
}

void WebcamProvider::Failed(const char* id, const char* context) {
    if (Webcam* w = Find(id)) user->WebcamFailed(w, webcam_context_value(context));
}

void WebcamProvider::Sample(const char* id, uint32_t timestamp, uint32_t length, const uint8_t* data, int width,
                            int height, int stride, int pixelFormat) {
    Webcam* w = Find(id);
    if (!w || !data || width <= 0 || height <= 0) return;
    // An I420 picture shorter than its rows would have the encoders read past it.
    const uint64_t rows = uint64_t(stride) * uint64_t(height) + 2 * uint64_t(stride / 2) * uint64_t(height / 2);
    if (pixelFormat == int(VIDEO_PIXEL_I420) && (stride < width || length < rows)) {
        ILOG(log, LOG_VIDEO, "WebcamProvider(%p)::Sample %dx%d stride %d in %u bytes dropped", static_cast<void*>(this),
             width, height, stride, unsigned(length));
        return;
    }
    VideoFormat format;
    // Either side is enough, so upright pictures count too: 1280x720 and 720x1280 are hd, 640x480
    // is not. This picks the bit rate in fill_format.
    const bool hd = width >= 1080 || height >= 960;
    fill_format(format, width, height, uint32_t(stride), hd, length, uint32_t(pixelFormat));
    // The format is a local object and goes away after the call.
    if (w->User()) w->User()->WebcamSample(w, data, length, timestamp, 0, format);
}

void webcam_event_added(const char* id, bool front, int orientation, const char* context, const char* description) {
    for_each_provider([&](WebcamProvider& p) { p.Added(id, front, orientation, context, description); });
}

void webcam_event_removed(const char* id) {
    for_each_provider([&](WebcamProvider& p) { p.Removed(id); });
}

void webcam_event_query_result(const char* context) {
    for_each_provider([&](WebcamProvider& p) { p.QueryResult(context); });
}

void webcam_event_failed(const char* id, const char* context) {
    for_each_provider([&](WebcamProvider& p) { p.Failed(id, context); });
}

void webcam_event_sample(const char* id, int timestamp, uint32_t length, const uint8_t* data, int width, int height,
                         int stride, int pixelFormat) {
    // Providers that do not hold a camera with this id drop the picture in Sample.
    for_each_provider([&](WebcamProvider& p) {
        p.Sample(id, uint32_t(timestamp), length, data, width, height, stride, pixelFormat);
    });
}

// ---- RenderVideoProvider ------------------------------------------------------------------------

void RenderVideoProvider::Close() {
    closing = true;
    // The user is told from IoExec, not from within its own call to Close.
    iomux->SetExec(this, nullptr);
}

void RenderVideoProvider::IoExec(void*) {
    ILOG(log, LOG_VIDEO, "RenderVideoProvider(%p)::IoExec", static_cast<void*>(this));
    user->RenderVideoProviderCloseResult();
}

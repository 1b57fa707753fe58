/*
 * Takes one picture of a shared window or screen area and prepares it for coding: the pointer is
 * drawn in, the picture is shrunk to fit 1920 x 1080, and video entries also get an I420 copy. A
 * task makes a single capture and then completes, whether or not it got a picture. The outcome is
 * left in two members: bitmap, set only as the last step, and found, filled along the way, so it
 * can hold facts about a window even when no picture came out.
 */
#include "client/appsharing/capture_task.h"

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include "client/core/debug.h"
#include "platform/screen/mouse_watch.h"
#include "platform/screen/x11_screen.h"

namespace appsharing {

namespace {

constexpr int kMinSide = 128;
// The pointer is drawn while MouseWatch::Observe returns at most this value.
constexpr int64_t kPointerShownMs = 4999;

} // namespace

// Shrinks to fit 1920 x 1080 at the same proportions and never enlarges; returns whether the size
// changed. 3840 x 1200 is wider than 16:9, so width decides: 1920 x 600 at scale 50. 2560 x 1440
// takes the other branch: 1920 x 1080 at scale 75. Divisions round down, so an extreme shape can
// end up very thin: 10000 x 100 becomes 1920 x 19. The products are 64-bit so that large sides
// cannot overflow.
bool FitToHd(int width, int height, int& fitWidth, int& fitHeight, int& scale) {
    fitWidth = width;
    fitHeight = height;
    scale = 100;
    if (width <= 1920 && height <= 1080) return false;
    if (int64_t(width) * 1080 > int64_t(height) * 1920) {
        fitWidth = 1920;
        fitHeight = int(int64_t(height) * 1920 / width);
        scale = 192000 / width;
    } else {
        fitWidth = int(int64_t(width) * 1080 / height);
        fitHeight = 1080;
        scale = 108000 / height;
    }
    return true;
}

// mouse may be null, and then no pointer is drawn; screen, log and entry are used without a check.
CaptureApplicationTask::CaptureApplicationTask(STaskContext* context, screen::X11Screen* screen,
                                               screen::MouseWatch* mouse, const IInstanceLog* log,
                                               ShareApplication* entry)
    : STask(context), screen(screen), mouse(mouse), log(log), entry(entry) {}

void CaptureApplicationTask::SStart() {
    CaptureApplicationBitmap();
    Complete();
}

void CaptureApplicationTask::CaptureApplicationBitmap() {
    screen::Picture picture;
    int originX = 0, originY = 0;
    // A negative window number selects the display area; other values name a window.
    if (entry->windowNumber < 0) {
        if (!screen->CaptureRoot(entry->displayX, entry->displayY, entry->displayWidth, entry->displayHeight,
                                 picture)) {
            log->LogWrite("CaptureApplicationTask(%p)::CaptureApplicationBitmap no image provided!",
                          static_cast<void*>(this));
            return;
        }
        originX = entry->displayX;
        originY = entry->displayY;
    } else {
        const uint64_t window = uint64_t(entry->windowNumber);
        found.windowSeen = true;
        // Stored before the capture, so it is reported even when the capture then fails.
        found.overlapped = screen->Overlapped(window);
        if (found.overlapped)
            ILOG(log, LOG_APPSHARING, "CaptureApplicationTask(%p)::IsWindowOverlapped shared app is overlapped",
                 static_cast<void*>(this));
        screen::WindowInfo info;
        if (!screen->CaptureWindow(window, picture) || !screen->Describe(window, info)) {
            // Covers any failure to capture or describe the window, a closed one included.
            found.minimized = true;
            log->LogWrite("CaptureApplicationTask(%p)::CaptureApplicationBitmap Window is minimized or was closed!",
                          static_cast<void*>(this));
            return;
        }
        originX = info.x;
        originY = info.y;
    }
    if (picture.width < kMinSide || picture.height < kMinSide) {
        log->LogWrite("CaptureApplicationTask(%p)::CaptureApplicationBitmap Application dimension is too small %dx%d",
                      static_cast<void*>(this), picture.width, picture.height);
        return;
    }
    auto b = std::make_unique<ApplicationBitmap>();
    b->appId = entry->appId;
    b->width = picture.width;
    b->height = picture.height;
    b->pixelsPerRow = picture.pixelsPerRow;
    b->pixels = std::move(picture.pixels);
    // Has to come before the resize: the pointer's position is in screen points, which match the
    // pixels only at full size, and this way it shrinks with the picture.
    DrawPointer(*b, originX, originY);

    int fitWidth = 0, fitHeight = 0, scale = 100;
    if (FitToHd(b->width, b->height, fitWidth, fitHeight, scale)) {
        // A very wide or tall picture can shrink below a tile: nothing could be coded of it.
        if (fitWidth < kMinSide || fitHeight < kMinSide) {
            log->LogWrite("CaptureApplicationTask(%p)::CaptureApplicationBitmap Application dimension is too small "
                          "%dx%d",
                          static_cast<void*>(this), fitWidth, fitHeight);
            return;
        }
        ILOG(log, LOG_APPSHARING, "ImageBuffer(%p)::CaptureApplicationBitmap Resize %dx%d -> %dx%d aspectRatio=%d",
             static_cast<void*>(this), b->width, b->height, fitWidth, fitHeight, scale);
        std::vector<uint32_t> fit(size_t(fitWidth) * size_t(fitHeight));
        libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(b->pixels.data()), b->pixelsPerRow * 4, b->width, b->height,
                          reinterpret_cast<uint8_t*>(fit.data()), fitWidth * 4, fitWidth, fitHeight,
                          libyuv::kFilterBilinear);
        b->pixels = std::move(fit);
        b->width = b->pixelsPerRow = fitWidth;
        b->height = fitHeight;
    }
    b->scale = scale;
    // Set for unshrunk pictures too, with a scale of 100.
    found.scaled = true;
    found.scale = scale;
    if (entry->videoMode) {
        // Coders read (w + 1) / 2 chroma samples a row: even sides keep them within the planes.
        b->width &= ~1;
        b->height &= ~1;
        // Both sides are even, so the quarter is exact: 1920 x 1080 gives 2073600 + 2 * 518400 =
        // 3110400 bytes. pixelsPerRow keeps its value when an odd width is trimmed, so the source
        // rows still start in the right place.
        const size_t luma = size_t(b->width) * size_t(b->height), chroma = luma / 4;
        b->i420.resize(luma + 2 * chroma);
        uint8_t* y = b->i420.data();
        uint8_t* u = y + luma;
        uint8_t* v = u + chroma;
        libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(b->pixels.data()), b->pixelsPerRow * 4, y, b->width, u,
                           b->width / 2, v, b->width / 2, b->width, b->height);
    }
    bitmap = std::move(b);
}

void CaptureApplicationTask::DrawPointer(ApplicationBitmap& picture, int originX, int originY) {
    int x = 0, y = 0;
    if (!mouse || !screen->Pointer(x, y)) return;
    if (mouse->Observe(x, y) > kPointerShownMs) return;
    screen::CursorPicture cursor;
    if (!screen->Cursor(cursor)) return;
    // From screen to picture coordinates: pointer x 500, hot spot 4 and origin 300 give left 196.
    // Either value can be negative or past the edge, so the loops skip what falls outside.
    const int left = x - cursor.hotX - originX, top = y - cursor.hotY - originY;
    for (int cy = 0; cy < cursor.height; cy++) {
        const int py = top + cy;
        if (py < 0 || py >= picture.height) continue;
        for (int cx = 0; cx < cursor.width; cx++) {
            const int px = left + cx;
            if (px < 0 || px >= picture.width) continue;
            const uint32_t c = cursor.pixels[size_t(cy) * size_t(cursor.width) + size_t(cx)];
            uint32_t& p = picture.pixels[size_t(py) * size_t(picture.pixelsPerRow) + size_t(px)];
            const uint32_t keep = 255 - (c >> 24);
            uint32_t out = 0xff000000;
            // The cursor's colours are premultiplied: add them over what is left of the picture.
            for (int shift = 0; shift < 24; shift += 8) {
                // Adding 127 rounds to the nearest value. With cursor alpha 128, colour 100 and
                // picture 200, keep is 127 and the sum is 100 + 100 = 200. A fully transparent
                // black cursor pixel leaves the colour unchanged.
                const uint32_t v = ((c >> shift) & 0xff) + (((p >> shift) & 0xff) * keep + 127) / 255;
                // The clamp keeps a sum above 255 from spilling into the next channel.
                out |= (v > 255 ? 255 : v) << shift;
            }
            p = out;
        }
    }
}

} // namespace appsharing

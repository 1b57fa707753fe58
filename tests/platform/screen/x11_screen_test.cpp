/*
 * Runs X11Screen against an X server of the test's own and compares what it reports with what was
 * put there. Windows are made, mapped and painted through an XClient, while X11Screen is opened
 * separately on the same display name and only sees what has reached the server. The client keeps
 * the fill of each window in its pixels map, and Shows holds a captured picture against that fill.
 * Properties such as the stacking list, the opacity and the icon are set by hand, since no window
 * manager runs.
 */
#include "platform/screen/x11_screen.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/picture_decode.h"
#include "tests/support/x_client.h"
#include "tests/support/x_monitors.h"
#include "tests/support/xvfb.h"

namespace x11_screen_test {

using screen::Picture;
using screen::WindowInfo;
using screen::X11Screen;

// Red follows x and green follows y, so a capture shifted by one pixel or with rows and columns
// swapped does not match. Both wrap at 256: column 256 has the red of column 0.
uint32_t Gradient(int x, int y) {
    return uint32_t(x & 0xff) << 16 | uint32_t(y & 0xff) << 8 | 0x40;
}
// Squares of 4 x 4 pixels: (0, 0) gives an even sum and blue, (4, 0) gives 1 and green.
uint32_t Checks(int x, int y) {
    return ((x / 4 + y / 4) & 1) ? 0x00ff00 : 0x0000ff;
}
uint32_t Grey(int, int) {
    return 0x808080;
}

using kolt_test::XClient;

class X11ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use client
        // and screen without checking them for null.
        ASSERT_TRUE(xvfb.Running());
        client = std::make_unique<XClient>(xvfb.Name());
        ASSERT_NE(client->d, nullptr);
        screen = X11Screen::Open(xvfb.Name().c_str());
        ASSERT_NE(screen, nullptr);
    }
    // Every pixel of the picture at (x, y) of the window's fill.
    static bool Shows(const Picture& p, int px, int py, const XClient::Fill& f) {
        // Rows are pixelsPerRow apart, which need not equal the picture's width. The fill colours
        // carry no alpha, so it is added as opaque before the compare.
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++)
                if (p.pixels[size_t(py + y) * size_t(p.pixelsPerRow) + size_t(px + x)] !=
                    (0xff000000 | f.colour(x, y))) {
                    // Stopping at the first difference gives one failure line instead of one for
                    // each pixel of a shifted window.
                    ADD_FAILURE() << "pixel " << x << "," << y;
                    return false;
                }
        return true;
    }

    // Declared first and so destroyed last: the client and the screen are closed while the server
    // still runs.
    XvfbServer xvfb;
    std::unique_ptr<XClient> client;
    std::unique_ptr<X11Screen> screen;
};

TEST_F(X11ScreenTest, MonitorsComePrimaryFirst) {
    std::vector<screen::Monitor> monitors = screen->Monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 2560);
    EXPECT_EQ(monitors[0].height, 1440);
    // Two monitors side by side, the right one primary; the left one takes the server's output
    // (and so the place of its own monitor of the whole screen).
    ASSERT_TRUE(
        kolt_test::SetMonitors(client->d, {{"LEFT", 0, 0, 1280, 1440, false}, {"RIGHT", 1280, 0, 1280, 1440, true}}));
    monitors = screen->Monitors();
    std::vector<std::tuple<std::string, int, int, bool>> got;
    for (const auto& m : monitors) got.emplace_back(m.name, m.x, m.width, m.primary);
    // LEFT was given first and lies at x 0, yet RIGHT leads: the primary flag decides the order
    // and not the position.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, int, bool>>{{"RIGHT", 1280, 1280, true},
                                                                         {"LEFT", 0, 1280, false}}));
}

TEST_F(X11ScreenTest, RootCaptureShowsWhatTheWindowsDrew) {
    const Window a = client->Make(100, 50, 300, 200, Gradient, "Alpha", "a");
    const Window b = client->Make(1500, 900, 64, 64, Checks, "Beta", "b");
    client->Map(a);
    client->Map(b);
    Picture p;
    ASSERT_TRUE(screen->CaptureRoot(0, 0, 2560, 1440, p));
    EXPECT_EQ(p.width, 2560);
    EXPECT_TRUE(Shows(p, 100, 50, client->pixels[a]));
    EXPECT_TRUE(Shows(p, 1500, 900, client->pixels[b]));
    // A rectangle of the root, then the whole again: the shared segment follows the size.
    ASSERT_TRUE(screen->CaptureRoot(1280, 720, 1280, 720, p));
    EXPECT_EQ(p.width, 1280);
    // Places in the picture count from the captured rectangle, so the window at (1500, 900) is
    // looked for at (220, 180).
    EXPECT_TRUE(Shows(p, 1500 - 1280, 900 - 720, client->pixels[b]));
    ASSERT_TRUE(screen->CaptureRoot(0, 0, 2560, 1440, p));
    EXPECT_TRUE(Shows(p, 100, 50, client->pixels[a]));
    // The rectangle would reach column 3000 of 2560. It is refused as a whole and not clipped.
    EXPECT_FALSE(screen->CaptureRoot(2000, 0, 1000, 10, p)) << "beyond the screen";
}

TEST_F(X11ScreenTest, WindowListWithoutAWindowManager) {
    const Window a = client->Make(10, 10, 200, 150, Gradient, "Alpha", "Grüße – a title");
    const Window clear = client->Make(20, 20, 200, 150, Grey, "Clear", "clear");
    // A fully transparent window stays in the list and is reported with alpha 0.0.
    client->Cardinals(clear, "_NET_WM_WINDOW_OPACITY", {0});
    const Window dock = client->Make(0, 1400, 2560, 40, Grey, "Dock", "dock");
    client->Cardinals(dock, "_NET_WM_WINDOW_TYPE", {long(client->A("_NET_WM_WINDOW_TYPE_DOCK"))}, XA_ATOM);
    const Window popup = client->Make(30, 30, 50, 50, Grey, "Popup", "popup", true);
    const Window hidden = client->Make(40, 40, 50, 50, Grey, "Hidden", "hidden");
    for (Window w : {a, clear, dock, popup}) client->Map(w);

    const std::vector<WindowInfo> windows = screen->Windows();
    // Of five windows two are listed: the dock, the popup and the window that was never mapped are
    // left out. The order runs from bottom to top, as a was made before clear.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].window, a);
    EXPECT_EQ(windows[0].owner, "Alpha");
    EXPECT_EQ(windows[0].title, "Grüße – a title");
    // The windows belong to this very process, so the process id and the executable must be the
    // test's own.
    EXPECT_EQ(windows[0].pid, getpid());
    EXPECT_EQ(windows[0].executable, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(windows[0].alpha, 1.0);
    EXPECT_TRUE(windows[0].onScreen);
    EXPECT_EQ((std::array<int, 4>{windows[0].x, windows[0].y, windows[0].width, windows[0].height}),
              (std::array<int, 4>{10, 10, 200, 150}));
    EXPECT_EQ(windows[1].window, clear);
    EXPECT_EQ(windows[1].alpha, 0.0);
    (void)hidden;
}

// A window manager's stacking list is taken as it is, unmapped windows included.
TEST_F(X11ScreenTest, StackingListOfAWindowManager) {
    const Window a = client->Make(10, 10, 200, 150, Gradient, "Alpha", "a");
    const Window b = client->Make(100, 100, 200, 150, Checks, "Beta", "b");
    const Window c = client->Make(400, 400, 200, 150, Grey, "Gamma", "c");
    client->Map(a);
    client->Map(b);
    // The list puts a on top, while on the server b was made later and lies above it. The two
    // windows share an area, so the Overlapped checks at the end show that the order of this list
    // is the one used.
    client->Cardinals(DefaultRootWindow(client->d), "_NET_CLIENT_LIST_STACKING", {long(c), long(b), long(a)},
                      XA_WINDOW);
    const std::vector<WindowInfo> windows = screen->Windows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].window, c);
    EXPECT_FALSE(windows[0].onScreen);
    EXPECT_EQ(windows[1].window, b);
    EXPECT_EQ(windows[2].window, a);
    Picture p;
    EXPECT_FALSE(screen->CaptureWindow(c, p)) << "unmapped: minimized";
    // a is on top here: nothing covers it, while b lies under it.
    EXPECT_FALSE(screen->Overlapped(a));
    EXPECT_TRUE(screen->Overlapped(b));
}

TEST_F(X11ScreenTest, CoveredWindowGivesItsOwnPixels) {
    const Window a = client->Make(100, 100, 300, 200, Gradient, "Alpha", "a");
    const Window b = client->Make(200, 150, 300, 200, Checks, "Beta", "b");
    client->Map(a);
    client->Map(b);
    // Window b begins at (200, 150), inside the 300 x 200 area of a that begins at (100, 100), and
    // was made later, so it covers part of a.
    EXPECT_TRUE(screen->Overlapped(a));
    EXPECT_FALSE(screen->Overlapped(b));
    Picture p;
    ASSERT_TRUE(screen->CaptureWindow(a, p));
    ASSERT_EQ(p.width, 300);
    ASSERT_EQ(p.height, 200);
    // All 300 x 200 pixels are compared, the part under b included, so the picture has to come
    // from the window's own content and not from the visible screen.
    EXPECT_TRUE(Shows(p, 0, 0, client->pixels[a]));
    // Drawing into the covered part reaches the capture too.
    client->pixels[a].colour = Grey;
    // The fill is changed before painting, so that what is drawn and what Shows expects stay the
    // same.
    client->Paint(a);
    ASSERT_TRUE(screen->CaptureWindow(a, p));
    EXPECT_TRUE(Shows(p, 0, 0, client->pixels[a]));
    // Moved apart, nothing overlaps.
    XMoveWindow(client->d, b, 1000, 1000);
    // XSync returns once the server has carried out the move. Without it the screen could ask
    // about the windows while b is still at its old place.
    XSync(client->d, False);
    EXPECT_FALSE(screen->Overlapped(a));
    XUnmapWindow(client->d, a);
    XSync(client->d, False);
    EXPECT_FALSE(screen->CaptureWindow(a, p));
    EXPECT_FALSE(screen->CaptureWindow(0x7fffff0, p)) << "no such window";
}

TEST_F(X11ScreenTest, PointerCursorAndIcon) {
    const Window a = client->Make(100, 100, 300, 200, Gradient, "Alpha", "a");
    client->Map(a);
    // A cursor of our own over the window: 16 x 16, hot spot (3, 5).
    Pixmap shape = XCreatePixmap(client->d, a, 16, 16, 1);
    GC gc = XCreateGC(client->d, shape, 0, nullptr);
    XSetForeground(client->d, gc, 1);
    XFillRectangle(client->d, shape, gc, 0, 0, 16, 16);
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xffff;
    // One bitmap with every bit set serves as both shape and mask, so the whole cursor is drawn in
    // the foreground colour and its first pixel must be opaque white.
    const Cursor cursor = XCreatePixmapCursor(client->d, shape, shape, &white, &black, 3, 5);
    XDefineCursor(client->d, a, cursor);
    // The pointer must be inside window a for the server to show the cursor defined on it; (123,
    // 145) is.
    XWarpPointer(client->d, None, DefaultRootWindow(client->d), 0, 0, 0, 0, 123, 145);
    XSync(client->d, False);
    int x = 0, y = 0;
    ASSERT_TRUE(screen->Pointer(x, y));
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 145);
    screen::CursorPicture c;
    ASSERT_TRUE(screen->Cursor(c));
    EXPECT_EQ((std::array<int, 4>{c.width, c.height, c.hotX, c.hotY}), (std::array<int, 4>{16, 16, 3, 5}));
    EXPECT_EQ(c.pixels[0], 0xffffffffu);
    XFreeGC(client->d, gc);
    XFreePixmap(client->d, shape);

    EXPECT_TRUE(screen->IconPng(a).empty());
    // Xlib takes 32-bit property items as an array of long, even where long has 64 bits. The
    // layout is width, height and then the pixels; one flat colour stays the same when 48 x 48 is
    // scaled to 32 x 32.
    std::vector<long> icon{48, 48};
    icon.insert(icon.end(), 48 * 48, long(0xff3366cc));
    client->Cardinals(a, "_NET_WM_ICON", icon);
    const kolt_test::DecodedPicture png = kolt_test::DecodePng(screen->IconPng(a));
    ASSERT_EQ(png.width, 32);
    ASSERT_EQ(png.height, 32);
    for (uint32_t p : png.pixels) ASSERT_EQ(p, 0xff3366ccu);
}

} // namespace x11_screen_test

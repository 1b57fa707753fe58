#include "client/appsharing/image_buffer.h"

#include <gtest/gtest.h>

#include <libyuv/convert_argb.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "client/appsharing/capture_task.h"
#include "client/core/language.h"
#include "tests/support/loop_driver.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/tile_viewer.h"
#include "tests/support/x_client.h"
#include "tests/support/x_monitors.h"
#include "tests/support/xvfb.h"

namespace image_buffer_test {

using namespace appsharing;
using kolt_test::XClient;

uint32_t Gradient(int x, int y) {
    return uint32_t(x & 0xff) << 16 | uint32_t(y & 0xff) << 8 | 0x40;
}
uint32_t Stripes(int x, int y) {
    return (((x / 7) ^ (y / 5)) & 1) ? 0x20c020 : 0xf0f0f0;
}
uint32_t Grey(int, int) {
    return 0x808080;
}

struct Entry {
    uint32_t id;
    std::string name, description, icon;
    bool desktop;
};

class Buffer : public IScreenBuffer {
public:
    void AddImageUpdate(std::unique_ptr<ImageUpdate> update) override {
        viewer.Apply(*update);
        updates++;
    }
    void UpdateAppResolution(int width, int height) override {
        viewer.Resize(width, height);
        resolutions++;
    }
    kolt_test::TileViewer viewer;
    int updates = 0, resolutions = 0;
};

class ImageBufferTest : public ::testing::Test, public UImageBuffer {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.Running());
        client = std::make_unique<XClient>(xvfb.Name());
        ASSERT_NE(client->d, nullptr);
        options.clock = [this] { return now.load(); };
    }
    void Make() {
        buffer = IImageBuffer::Create(loop.get(), this, &log, &options, xvfb.Name().c_str());
        ASSERT_NE(buffer, nullptr);
    }

    void Add(uint32_t id, const std::string& name, const std::string& description, const std::string& icon,
             bool desktop) override {
        entries.push_back({id, name, description, icon, desktop});
    }
    void Remove(uint32_t id) override {
        removed.push_back(id);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; }),
                      entries.end());
    }
    void CloseComplete() override {
        closed = true;
        buffer.reset();
    }
    void ImageBufferSample(uint32_t, const uint8_t* i420, size_t size, int width, int height, uint32_t,
                           uint32_t duration) override {
        sample.assign(i420, i420 + size);
        sampleWidth = width;
        sampleHeight = height;
        durations.push_back(duration);
    }

    const Entry* Named(const std::string& name) {
        for (const Entry& e : entries)
            if (e.name == name) return &e;
        return nullptr;
    }

    // From the script: captures the entry into the buffer until the counts are reached. A request
    // while the entry's last capture is still being coded is dropped, so it is made again on each
    // look; captures of an unchanged picture send nothing.
    void CaptureAndWait(uint32_t id, Buffer* into, int expectResolutions, int expectUpdatesAtLeast) {
        EXPECT_TRUE(driver.Await([&] {
            buffer->Capture(id, into);
            return into->resolutions >= expectResolutions && into->updates >= expectUpdatesAtLeast;
        }));
    }

    // From the script: closes the buffer, which completes once its tasks are done.
    void Close() {
        driver.OnLoop([&] {
            if (buffer) buffer->CloseImageBuffer();
        });
        EXPECT_TRUE(driver.Await([&] { return !buffer; }));
    }

    XvfbServer xvfb;
    std::unique_ptr<XClient> client;
    TaskLoop loop;
    LoopDriver driver{loop.get()};
    TestInstanceLog log;
    ImageBufferOptions options;
    std::atomic<int64_t> now{100000};
    std::unique_ptr<IImageBuffer> buffer;
    std::vector<Entry> entries;
    std::vector<uint32_t> removed;
    bool closed = false;
    std::vector<uint8_t> sample;
    int sampleWidth = 0, sampleHeight = 0;
    std::vector<uint32_t> durations;
};

unsigned LanguageIndex(const char* code) {
    for (unsigned i = 0; i < LANGUAGE_COUNT; i++)
        if (std::strcmp(language_table[i].code, code) == 0) return i;
    return LANGUAGE_DEFAULT;
}

TEST_F(ImageBufferTest, ListsDisplaysAndApplicationWindowsInTheUsersLanguage) {
    // Two monitors side by side; the left one takes the server's output (and so the place of its
    // own monitor of the whole screen).
    ASSERT_TRUE(
        kolt_test::SetMonitors(client->d, {{"LEFT", 0, 0, 1280, 1440, true}, {"RIGHT", 1280, 0, 1280, 1440, false}}));
    const Window a = client->Make(10, 10, 300, 200, Gradient, "Editor", "notes.txt – Editor");
    std::vector<long> icon{16, 16};
    icon.insert(icon.end(), 256, long(0xffcc3300));
    client->Cardinals(a, "_NET_WM_ICON", icon);
    const Window clear = client->Make(50, 50, 200, 200, Grey, "Ghost", "ghost");
    client->Cardinals(clear, "_NET_WM_WINDOW_OPACITY", {0});
    const Window dock = client->Make(0, 1400, 2560, 40, Grey, "Panel", "panel");
    client->Cardinals(dock, "_NET_WM_WINDOW_TYPE", {long(client->A("_NET_WM_WINDOW_TYPE_DOCK"))}, XA_ATOM);
    for (Window w : {a, clear, dock}) client->Map(w);

    const struct {
        const char* language;
        const char *primary, *secondary, *secondaryDescription;
    } cases[] = {{"en", "Primary desktop", "Secondary desktop 1", "Share secondary desktop 1"},
                 {"de", "Primärer Desktop", "Sekundärer Desktop 1", "Sekundären Desktop freigeben 1"},
                 {"ja", "Primary desktop", "Secondary desktop 1", "Share secondary desktop 1"}};
    driver.Play([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.language);
            options.language = [row = LanguageIndex(c.language)] { return row; };
            entries.clear();
            driver.OnLoop([&] {
                Make();
                buffer->SubscribeApplications();
                buffer->SubscribeApplications(); // a second time changes nothing
            });
            driver.OnLoop([&] {
                ASSERT_EQ(entries.size(), 3u);
                EXPECT_EQ(entries[0].name, c.primary);
                EXPECT_TRUE(entries[0].desktop);
                EXPECT_FALSE(entries[0].icon.empty());
                EXPECT_EQ(entries[1].name, c.secondary);
                EXPECT_EQ(entries[1].description, c.secondaryDescription);
                EXPECT_EQ(entries[2].name, "Editor");
                EXPECT_EQ(entries[2].description, "notes.txt – Editor");
                EXPECT_FALSE(entries[2].desktop);
                EXPECT_EQ((std::vector<uint32_t>{entries[0].id, entries[1].id, entries[2].id}),
                          (std::vector<uint32_t>{0, 1, 2}));
                // The icon: Base64 of a PNG.
                EXPECT_EQ(entries[2].icon.substr(0, 8), "iVBORw0K");
                buffer.reset();
            });
        }
    });
}

// The language is asked at each listing: a change while the buffer lives names the screens anew
// once they are listed again, and leaves those listed before alone.
TEST_F(ImageBufferTest, ScreensTakeTheLanguageInForceAtTheirListing) {
    unsigned row = LanguageIndex("fr");
    options.language = [&row] { return row; };
    driver.Play([&] {
        driver.OnLoop([&] {
            Make();
            buffer->SubscribeApplications();
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries[0].name, "Premier bureau");
            EXPECT_EQ(entries[0].description, "Partager le premier bureau");
            row = LanguageIndex("pl");
        });
        driver.OnLoop([&] {
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries[0].name, "Premier bureau") << "listed before the change";
            buffer->UnsubscribeApplications();
        });
        EXPECT_TRUE(driver.Await([&] { return entries.empty(); }));
        driver.OnLoop([&] {
            buffer->SubscribeApplications();
            ASSERT_FALSE(entries.empty());
            EXPECT_TRUE(entries[0].desktop);
            EXPECT_EQ(entries[0].name, "Ekran główny");
            EXPECT_EQ(entries[0].description, "Udostępnianie głównego ekranu");
        });
        Close();
    });
}

// Unsubscribing drops every entry (after the running tasks) and the ids start again at 0.
TEST_F(ImageBufferTest, UnsubscribeDropsTheEntries) {
    Make(); // first: windows keep pictures of their own from then on
    const Window a = client->Make(10, 10, 300, 200, Gradient, "Editor", "a");
    client->Map(a);
    Buffer into;
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        std::vector<uint32_t> ids;
        driver.OnLoop([&] {
            for (const Entry& e : entries) ids.push_back(e.id);
            buffer->Capture(Named("Editor")->id, &into);
            buffer->UnsubscribeApplications();
        });
        EXPECT_TRUE(driver.Await([&] { return entries.empty(); }));
        EXPECT_EQ(removed, ids);
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        driver.OnLoop([&] {
            ASSERT_EQ(entries.size(), ids.size());
            EXPECT_EQ(entries[0].id, 0u);
        });
        Close();
    });
}

// Windows that come and go reach the user a second after the change.
TEST_F(ImageBufferTest, RefreshFollowsWindowsThatComeAndGo) {
    TestClock clock(loop.get(), 500, 20, 2000); // the refresh's second in 50 ms
    const Window a = client->Make(10, 10, 300, 200, Gradient, "Editor", "a");
    client->Map(a);
    Make();
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        EXPECT_TRUE(driver.Await([&] { return entries.size() == 2; }));
        const Window b = client->Make(400, 10, 300, 200, Stripes, "Viewer", "b");
        client->Map(b);
        EXPECT_TRUE(driver.Await([&] { return Named("Viewer") != nullptr; }));
        const uint32_t editor = Named("Editor")->id;
        XUnmapWindow(client->d, a);
        XSync(client->d, False);
        EXPECT_TRUE(driver.Await([&] { return Named("Editor") == nullptr; }));
        EXPECT_EQ(removed, std::vector<uint32_t>{editor});
    });
}

// Holds capture tasks where they read the clock (to age the pointer), after the window's pixels
// were taken: the loop then runs while a task of the entry is known to be running.
class CaptureGate {
public:
    int64_t Pass(int64_t now) {
        std::unique_lock<std::mutex> lock(m);
        if (closed) {
            held = true;
            cv.notify_all();
            cv.wait_for(lock, kolt_test::kWaitLimit, [&] { return !closed; });
        }
        return now;
    }
    void Close() {
        std::lock_guard<std::mutex> lock(m);
        closed = true;
        held = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m);
            closed = false;
        }
        cv.notify_all();
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(m);
        return held;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool closed = false, held = false;
};

// A window that goes while its capture runs stays listed until its tasks are done (they use the
// entry); a later refresh removes it.
TEST_F(ImageBufferTest, RefreshKeepsAnEntryWhoseTaskRuns) {
    TestClock clock(loop.get(), 500, 20, 2000); // the refresh's second in 50 ms
    CaptureGate gate;
    options.clock = [&] { return gate.Pass(now.load()); };
    Make(); // first: windows keep pictures of their own from then on
    const Window a = client->Make(10, 10, 300, 200, Gradient, "Editor", "a");
    client->Map(a);
    Buffer into;
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        uint32_t id = 0;
        driver.OnLoop([&] { id = Named("Editor")->id; });
        gate.Close();
        driver.OnLoop([&] { buffer->Capture(id, &into); });
        EXPECT_TRUE(driver.Await([&] { return gate.Held(); }));
        // The window goes; a new one shows that the list was read again since.
        XUnmapWindow(client->d, a);
        const Window b = client->Make(400, 10, 300, 200, Stripes, "Viewer", "b");
        client->Map(b);
        EXPECT_TRUE(driver.Await([&] { return Named("Viewer") != nullptr; }));
        driver.OnLoop([&] {
            EXPECT_NE(Named("Editor"), nullptr) << "removed under its running capture";
            EXPECT_TRUE(removed.empty());
        });
        gate.Open();
        // The held capture is coded and sent (two tiles, 128 and 172 wide); a capture after that
        // finds the window gone, which also means the coding pass has ended. No request is made
        // after the answer.
        EXPECT_TRUE(driver.Await([&] { return into.resolutions == 1 && into.updates >= 2; }));
        int x = 0, y = 0, scale = 0;
        EXPECT_TRUE(driver.Await([&] {
            if (!buffer->GetWindowPosition(id, x, y, scale)) return true;
            buffer->Capture(id, &into);
            return false;
        }));
        const Window c = client->Make(800, 10, 300, 200, Grey, "Third", "c");
        client->Map(c);
        EXPECT_TRUE(driver.Await([&] { return Named("Third") != nullptr; }));
        driver.OnLoop([&] {
            EXPECT_EQ(Named("Editor"), nullptr);
            EXPECT_EQ(removed, std::vector<uint32_t>{id});
        });
        Close();
    });
    gate.Open();
}

// A window's captures reach its screen buffer as tiles that rebuild the window's pixels, also
// where another window covers it; a redraw sends what changed.
TEST_F(ImageBufferTest, CapturesRebuildTheWindow) {
    Make(); // first: windows keep pictures of their own from then on
    const Window a = client->Make(100, 100, 300, 260, Stripes, "Editor", "a");
    const Window cover = client->Make(150, 150, 100, 100, Grey, "Cover", "cover");
    client->Map(a);
    client->Map(cover);
    Buffer into;
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        uint32_t id = 0;
        driver.OnLoop([&] { id = Named("Editor")->id; });
        CaptureAndWait(id, &into, 1, 4);
        int x = 0, y = 0, scale = 0;
        driver.OnLoop([&] { EXPECT_FALSE(buffer->GetWindowPosition(id, x, y, scale)) << "overlapped"; });
        EXPECT_EQ(scale, 100);
        std::vector<uint32_t> expected(300 * 260);
        for (int yy = 0; yy < 260; yy++)
            for (int xx = 0; xx < 300; xx++) expected[size_t(yy) * 300 + size_t(xx)] = Stripes(xx, yy);
        driver.OnLoop([&] { EXPECT_EQ(into.viewer.Psnr(expected.data(), 300), 99); });

        client->pixels[a].colour = Gradient;
        client->Paint(a);
        XMoveWindow(client->d, cover, 1000, 1000);
        XSync(client->d, False);
        for (int yy = 0; yy < 260; yy++)
            for (int xx = 0; xx < 300; xx++) expected[size_t(yy) * 300 + size_t(xx)] = Gradient(xx, yy);
        // A capture that began before the move may still end as overlapped: the next ones do not.
        EXPECT_TRUE(driver.Await([&] {
            buffer->Capture(id, &into);
            return into.viewer.Psnr(expected.data(), 300) >= 30 && buffer->GetWindowPosition(id, x, y, scale);
        }));
        EXPECT_EQ(x, 100);
        EXPECT_EQ(y, 100);
        EXPECT_EQ(into.resolutions, 1);
        Close();
    });
}

// Under a window manager that keeps its stacking list, an unmapped window stays listed: its capture
// finds it minimized and its position is not given until it shows again.
TEST_F(ImageBufferTest, UnmappedWindowIsMinimized) {
    Make(); // first: windows keep pictures of their own from then on
    const Window a = client->Make(40, 30, 256, 256, Stripes, "Editor", "a");
    client->Map(a);
    client->Cardinals(DefaultRootWindow(client->d), "_NET_CLIENT_LIST_STACKING", {long(a)}, XA_WINDOW);
    Buffer into;
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        uint32_t id = 0;
        driver.OnLoop([&] { id = Named("Editor")->id; });
        CaptureAndWait(id, &into, 1, 4);
        int x = 0, y = 0, scale = 0;
        driver.OnLoop([&] { EXPECT_TRUE(buffer->GetWindowPosition(id, x, y, scale)); });
        EXPECT_EQ(x, 40);
        EXPECT_EQ(y, 30);
        XUnmapWindow(client->d, a);
        XSync(client->d, False);
        EXPECT_TRUE(driver.Await([&] {
            buffer->Capture(id, &into);
            return !buffer->GetWindowPosition(id, x, y, scale);
        }));
        driver.OnLoop([&] { EXPECT_NE(Named("Editor"), nullptr) << "still listed"; });
        client->Map(a);
        EXPECT_TRUE(driver.Await([&] {
            buffer->Capture(id, &into);
            return buffer->GetWindowPosition(id, x, y, scale);
        }));
        Close();
    });
}

// The pointer is drawn only while it moved within the last five seconds (on the test's clock).
TEST_F(ImageBufferTest, PointerOnlyWhileItMoves) {
    Make(); // first: windows keep pictures of their own from then on
    const Window a = client->Make(100, 100, 256, 256, Grey, "Editor", "a");
    client->Map(a);
    Pixmap shape = XCreatePixmap(client->d, a, 8, 8, 1);
    GC gc = XCreateGC(client->d, shape, 0, nullptr);
    XSetForeground(client->d, gc, 1);
    XFillRectangle(client->d, shape, gc, 0, 0, 8, 8);
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xffff;
    XDefineCursor(client->d, a, XCreatePixmapCursor(client->d, shape, shape, &white, &black, 0, 0));
    XFreeGC(client->d, gc);
    XFreePixmap(client->d, shape);
    auto warp = [&](int x, int y) {
        XWarpPointer(client->d, None, DefaultRootWindow(client->d), 0, 0, 0, 0, x, y);
        XSync(client->d, False);
    };
    warp(150, 150);
    Buffer into;
    // Loop thread: the viewer shows the white cursor at (x, y) of the window.
    auto isWhite = [&](int x, int y) {
        bool white = true;
        for (int yy = y; yy < y + 8; yy++)
            for (int xx = x; xx < x + 8; xx++)
                white = white && (into.viewer.canvas[size_t(yy) * 256 + size_t(xx)] & 0xffffff) == 0xffffff;
        return white;
    };
    auto white8x8At = [&](int x, int y) {
        bool white = false;
        driver.OnLoop([&] { white = isWhite(x, y); });
        return white;
    };
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        uint32_t id = 0;
        driver.OnLoop([&] { id = Named("Editor")->id; });
        CaptureAndWait(id, &into, 1, 4); // all four tiles
        EXPECT_FALSE(white8x8At(50, 50)) << "no move seen yet";
        warp(160, 170);
        EXPECT_TRUE(driver.Await([&] {
            buffer->Capture(id, &into);
            return isWhite(60, 70);
        })) << "moved just now";
        int updates = into.updates;
        // Five seconds later it is gone, though it stands still.
        now += 5000;
        EXPECT_TRUE(driver.Await([&] {
            buffer->Capture(id, &into); // dropped while one runs
            return into.updates > updates && !isWhite(60, 70);
        }));
        Close();
    });
}

TEST(FitToHdTest, LargePicturesShrinkKeepingTheirAspect) {
    const struct {
        int width, height, fitWidth, fitHeight, scale;
        bool fits;
    } cases[] = {{2560, 1000, 1920, 750, 75, true},  {1280, 720, 1280, 720, 100, false},
                 {2880, 1800, 1728, 1080, 60, true}, {1920, 1080, 1920, 1080, 100, false},
                 {1000, 2000, 540, 1080, 54, true},  {4000, 200, 1920, 96, 48, true}};
    for (const auto& c : cases) {
        int w = 0, h = 0, scale = 0;
        EXPECT_EQ(FitToHd(c.width, c.height, w, h, scale), c.fits);
        EXPECT_EQ((std::array<int, 3>{w, h, scale}), (std::array<int, 3>{c.fitWidth, c.fitHeight, c.scale}))
            << c.width << "x" << c.height;
    }
}

// A 2560 x 1000 window is coded at 1920 x 750, scale 75; one that would shrink below a tile is not.
TEST_F(ImageBufferTest, WideWindowsAreFittedOrDropped) {
    Make(); // first: windows keep pictures of their own from then on
    const Window wide = client->Make(0, 0, 2560, 1000, Stripes, "Wide", "wide");
    const Window thin = client->Make(0, 1100, 2600, 130, Stripes, "Thin", "thin");
    client->Map(wide);
    client->Map(thin);
    Buffer wideInto, thinInto;
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        uint32_t wideId = 0, thinId = 0;
        driver.OnLoop([&] {
            wideId = Named("Wide")->id;
            thinId = Named("Thin")->id;
            buffer->Capture(thinId, &thinInto);
        });
        CaptureAndWait(wideId, &wideInto, 1, 15 * 5);
        driver.OnLoop([&] {
            EXPECT_EQ(wideInto.viewer.width, 1920);
            EXPECT_EQ(wideInto.viewer.height, 750);
            int x = 0, y = 0, scale = 0;
            buffer->GetWindowPosition(wideId, x, y, scale);
            EXPECT_EQ(scale, 75);
        });
        Close();
    });
    EXPECT_EQ(thinInto.resolutions, 0);
    EXPECT_EQ(thinInto.updates, 0);
}

// Video use: the capture goes to the user as I420 of even sides; the first frame lasts 9000.
TEST_F(ImageBufferTest, VideoFramesOfEvenSize) {
    options.videoMode = true;
    Make(); // first: windows keep pictures of their own from then on
    const Window a = client->Make(10, 10, 301, 201, Gradient, "Editor", "a");
    client->Map(a);
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        uint32_t id = 0;
        driver.OnLoop([&] {
            id = Named("Editor")->id;
            buffer->Capture(id, nullptr);
        });
        EXPECT_TRUE(driver.Await([&] { return durations.size() == 1; }));
        now += 500;
        driver.OnLoop([&] { buffer->Capture(id, nullptr); });
        EXPECT_TRUE(driver.Await([&] { return durations.size() == 2; }));
        Close();
    });
    EXPECT_EQ(sampleWidth, 300);
    EXPECT_EQ(sampleHeight, 200);
    ASSERT_EQ(sample.size(), 300u * 200u * 3 / 2);
    EXPECT_EQ(durations, (std::vector<uint32_t>{9000, 45000}));
    // Back to RGB by libyuv's own converter, close to the window.
    std::vector<uint32_t> rgb(300 * 200), expected(300 * 200);
    libyuv::I420ToARGB(sample.data(), 300, sample.data() + 60000, 150, sample.data() + 75000, 150,
                       reinterpret_cast<uint8_t*>(rgb.data()), 1200, 300, 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++) expected[size_t(y) * 300 + size_t(x)] = Gradient(x, y);
    EXPECT_GE(kolt_test::ColourPsnr(rgb.data(), 300, expected.data(), 300, 300, 200), 30);
}

// Clean drops the entry's picture (the next capture starts a new one); close waits for the
// running tasks and then completes once.
TEST_F(ImageBufferTest, CleanStartsOverAndCloseWaitsForTasks) {
    Make(); // first: windows keep pictures of their own from then on
    const Window a = client->Make(10, 10, 256, 256, Stripes, "Editor", "a");
    client->Map(a);
    Buffer into;
    driver.Play([&] {
        driver.OnLoop([&] { buffer->SubscribeApplications(); });
        uint32_t id = 0;
        driver.OnLoop([&] { id = Named("Editor")->id; });
        // A second request while the first runs is dropped: one picture, four tiles.
        driver.OnLoop([&] {
            buffer->Capture(id, &into);
            buffer->Capture(id, &into);
        });
        EXPECT_TRUE(driver.Await([&] { return into.updates == 4; }));
        driver.OnLoop([&] { buffer->Clean(id); });
        CaptureAndWait(id, &into, 2, 8);
        driver.OnLoop([&] {
            buffer->Capture(id, &into);
            buffer->CloseImageBuffer();
            buffer->Capture(id, &into); // refused while closing
        });
        EXPECT_TRUE(driver.Await([&] { return closed; }));
    });
    EXPECT_EQ(into.resolutions, 2);
    EXPECT_EQ(into.updates, 8);
}

} // namespace image_buffer_test

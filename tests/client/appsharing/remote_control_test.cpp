#include "client/appsharing/remote_control.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/desktop/desktop_commands.h"
#include "client/shell/desktop/x_desktop.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/x_input_window.h"
#include "tests/support/xvfb.h"

namespace remote_control_test {

using namespace appsharing;
using kolt_test::XInputWindow;

// The platform layer as the desktop shell is to the core: key events go to the X server through the
// shell's own injection (what its "forms_keyboard_event" handler runs).
class ShellKeys : public RecordingPlatform {
public:
    explicit ShellKeys(const std::string& display)
        : context(g_main_context_new()), x(display.c_str(), context, [](const std::string&) {}) {}
    ~ShellKeys() override { g_main_context_unref(context); }
    void KeyboardEvent(int key, bool down) override {
        RecordingPlatform::KeyboardEvent(key, down);
        x.Inject(desktop::key_input(key, down));
    }
    bool Connected() const { return x.Connected(); }
    int Modifiers() { return x.Modifiers(); }

private:
    GMainContext* context;
    desktop::XDesktop x;
};

class RemoteControlTest : public ::testing::Test, public URemoteControl {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.Running());
        window = std::make_unique<XInputWindow>(xvfb.Name(), 0, 0, 400, 300);
        ASSERT_TRUE(window->Ok());
        keys = std::make_unique<ShellKeys>(xvfb.Name());
        ASSERT_TRUE(keys->Connected());
    }
    void TearDown() override {
        control.reset();
        keys.reset();
    }

    void MouseWheel(int) override {}
    void MouseButtonDown(int) override {}
    void MouseButtonUp(int) override {}
    void RemoteControlCloseComplete() override { closed++; }

    // Runs the script against an executor made on the loop.
    void Play(const std::function<void()>& script) {
        driver.Play([&] {
            driver.OnLoop(
                [&] { control = std::make_unique<RemoteControl>(mux.get(), this, &log, keys.get(), xvfb.Name()); });
            script();
            driver.OnLoop([&] { control->Close(); });
            EXPECT_TRUE(driver.Await([&] { return closed == 1; }));
            driver.OnLoop([&] { control.reset(); });
        });
    }
    void Send(int wx, int wy, int scale, const std::string& json) {
        driver.OnLoop([&] { control->SendCommand(wx, wy, scale, json.data(), json.size()); });
    }
    void Key(const char* key, const char* code, bool down) {
        Send(0, 0, 100,
             std::string(R"({"mt":"keyboard",")") + (down ? "keyDown" : "keyUp") + R"(":")" + key + R"(","code":")" +
                 code + R"("})");
    }
    std::vector<std::string> KeyCalls() {
        std::vector<std::string> out;
        driver.OnLoop([&] { out = keys->With("KeyboardEvent"); });
        return out;
    }

    XvfbServer xvfb{"1024x768x24"};
    std::unique_ptr<IIoMux> mux{IIoMux::Create(0)};
    LoopDriver driver{mux.get()};
    TestInstanceLog log{"remote", ~0ull};
    std::unique_ptr<XInputWindow> window;
    std::unique_ptr<ShellKeys> keys;
    std::unique_ptr<RemoteControl> control;
    int closed = 0;
};

TEST(RemoteKeys, NamesFindTheirFirstCode) {
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {{"a", 0},
                                                                           {"Return", 36},
                                                                           {"Tab", 48},
                                                                           {"Command", 55},
                                                                           {"Meta", 55},
                                                                           {"Shift", 56},
                                                                           {"Enter", 52},
                                                                           {"=", 24},
                                                                           {"/", 44},
                                                                           {".", 47},
                                                                           {"1", 18},
                                                                           {"Clear", 71},
                                                                           {"F1", 122},
                                                                           {"ArrowLeft", 123},
                                                                           {"ArrowUp", 126},
                                                                           {"", std::nullopt},
                                                                           {"Banana", std::nullopt},
                                                                           {"KeyA", std::nullopt}};
    for (const auto& [name, code] : cases) EXPECT_EQ(RemoteKeyCode(name), code) << name;
    EXPECT_TRUE(LetterLikeKey("KeyA"));
    EXPECT_TRUE(LetterLikeKey("Slash"));
    EXPECT_FALSE(LetterLikeKey("ShiftLeft"));
    EXPECT_FALSE(LetterLikeKey("Digit1"));
    EXPECT_FALSE(LetterLikeKey(nullptr));
}

TEST_F(RemoteControlTest, ClicksLandAtTheScaledPlace) {
    Play([&] {
        // origin (10, 20), picture scaled to 200 %: (100, 50) of the picture is (60, 45) on the screen
        Send(10, 20, 200, R"({"mt":"mouse","x":100,"y":50,"leftDown":false})");
        EXPECT_EQ(window->Next("button"), "button 1 60 45 down 0x0");
        Send(10, 20, 200, R"({"mt":"mouse","x":100,"y":50,"leftUp":1})");
        EXPECT_EQ(window->Next("button"), "button 1 60 45 up 0x100");
        // scale 0 leaves the coordinates as they are
        Send(10, 20, 0, R"({"mt":"mouse","x":100,"y":50,"rightDown":true})");
        EXPECT_EQ(window->Next("button"), "button 3 110 70 down 0x0");
        Send(10, 20, 0, R"({"mt":"mouse","x":100,"y":50,"rightUp":true})");
        EXPECT_EQ(window->Next("button"), "button 3 110 70 up 0x400");
    });
}

TEST_F(RemoteControlTest, WheelClicksThreeTimesByDirection) {
    Play([&] {
        driver.OnLoop([&] { control->MouseMove(0, 0, 0, 0, 200, 100); });
        EXPECT_EQ(window->Next("motion"), "motion 200 100 0x0");
        const std::vector<std::pair<int, unsigned>> cases = {{0, 4}, {7, 5}, {-1, 5}};
        for (const auto& [value, button] : cases) {
            Send(0, 0, 100, R"({"mt":"mouse","wheel":)" + std::to_string(value) + "}");
            for (int i = 0; i < 3; i++) {
                const std::string at = std::to_string(button) + " 200 100 ";
                EXPECT_EQ(window->Next("button"), "button " + at + "down 0x0") << value;
                EXPECT_EQ(window->Next("button"), "button " + at + "up 0x" + (button == 4 ? "800" : "1000")) << value;
            }
        }
    });
}

TEST_F(RemoteControlTest, MovesWithTheRightButtonHeldAreDrags) {
    Play([&] {
        Send(0, 0, 100, R"({"mt":"mouse","x":50,"y":60,"rightDown":true})");
        EXPECT_EQ(window->Next("button"), "button 3 50 60 down 0x0");
        driver.OnLoop([&] { control->MouseMove(5, 6, 100, 100, 100, 100); });
        EXPECT_EQ(window->Next("motion"), "motion 105 106 0x400");
        Send(0, 0, 100, R"({"mt":"mouse","x":105,"y":106,"rightUp":true})");
        EXPECT_EQ(window->Next("button"), "button 3 105 106 up 0x400");
        driver.OnLoop([&] { control->MouseMove(0, 0, 0, 0, 120, 130); });
        EXPECT_EQ(window->Next("motion"), "motion 120 130 0x0");
    });
}

TEST_F(RemoteControlTest, LetterKeysReachTheServerInPressReleaseOrder) {
    Play([&] {
        Key("a", "KeyA", true);
        Key("b", "KeyB", true);
        Key("a", "KeyA", false);
        Key("b", "KeyB", false);
        for (const char* line : {"key a down 0x0", "key a up 0x0", "key b down 0x0", "key b up 0x0"})
            EXPECT_EQ(window->Next("key"), line);
        // with shift held letters go at once, shifted
        Key("Shift", "ShiftLeft", true);
        Key("a", "KeyA", true);
        Key("b", "KeyB", true);
        Key("a", "KeyA", false);
        Key("b", "KeyB", false);
        Key("Shift", "ShiftLeft", false);
        for (const char* line : {"key Shift_L down 0x0", "key a down 0x1", "key b down 0x1", "key a up 0x1",
                                 "key b up 0x1", "key Shift_L up 0x1"})
            EXPECT_EQ(window->Next("key"), line);
        // the shell's view of the modifiers (which it only logs) follows the server's
        Key("Shift", "ShiftRight", true);
        EXPECT_EQ(window->Next("key"), "key Shift_L down 0x0");
        driver.OnLoop([&] { EXPECT_EQ(keys->Modifiers(), 1); });
        Key("Shift", "ShiftRight", false);
        EXPECT_EQ(window->Next("key"), "key Shift_L up 0x1");
        driver.OnLoop([&] { EXPECT_EQ(keys->Modifiers(), 0); });
        driver.OnLoop([&] { EXPECT_EQ(control->Modifiers(), 0u); });
    });
}

TEST_F(RemoteControlTest, MetaIsCommandAndUnknownNamesTypeNothing) {
    Play([&] {
        Key("Meta", "MetaLeft", true);
        Key("Meta", "MetaLeft", false);
        Key("Command", "MetaLeft", true);
        Key("Command", "MetaLeft", false);
        for (const char* line :
             {"key Super_L down 0x0", "key Super_L up 0x40", "key Super_L down 0x0", "key Super_L up 0x40"})
            EXPECT_EQ(window->Next("key"), line);
        // nothing for a name the table lacks, nor for malformed commands; the next key is the next line
        Key("Banana", "KeyQ", true);
        Key("Banana", "KeyQ", false);
        Send(0, 0, 100, "not json");
        Send(0, 0, 100, R"({"x":1})");
        Send(0, 0, 100, R"({"mt":"pen","x":1,"y":2,"leftDown":1})");
        Send(0, 0, 100, R"({"mt":"mouse","x":1})");
        Key("x", "KeyX", true);
        Key("x", "KeyX", false);
        EXPECT_EQ(window->Next("key"), "key x down 0x0");
        EXPECT_EQ(window->Next("key"), "key x up 0x0");
        EXPECT_EQ(KeyCalls(),
                  (std::vector<std::string>{"KeyboardEvent 55,1", "KeyboardEvent 55,0", "KeyboardEvent 55,1",
                                            "KeyboardEvent 55,0", "KeyboardEvent 7,1", "KeyboardEvent 7,0"}));
    });
}

TEST_F(RemoteControlTest, CloseDropsQueuedEvents) {
    driver.Play([&] {
        // made, handed events and closed in one turn of the loop: the worker has not asked for any
        driver.OnLoop([&] {
            control = std::make_unique<RemoteControl>(mux.get(), this, &log, keys.get(), xvfb.Name());
            for (int x = 10; x < 50; x += 10) {
                const std::string click = R"({"mt":"mouse","x":)" + std::to_string(x) + R"(,"y":10,"leftDown":1})";
                control->SendCommand(0, 0, 100, click.data(), click.size());
            }
            control->Close();
        });
        EXPECT_TRUE(driver.Await([&] { return closed == 1; }));
        // a later executor's click is the first one the window sees
        driver.OnLoop(
            [&] { control = std::make_unique<RemoteControl>(mux.get(), this, &log, keys.get(), xvfb.Name()); });
        Send(0, 0, 100, R"({"mt":"mouse","x":300,"y":200,"rightDown":1})");
        EXPECT_EQ(window->Next("button"), "button 3 300 200 down 0x0");
        Send(0, 0, 100, R"({"mt":"mouse","x":300,"y":200,"rightUp":1})");
        EXPECT_EQ(window->Next("button"), "button 3 300 200 up 0x400");
        // deleted without a close: the worker is joined on the way
        driver.OnLoop([&] {
            control.reset();
            EXPECT_EQ(RemoteControl::RunningWorkers(), 0);
        });
    });
    EXPECT_EQ(closed, 1);
}

// An executor deleted with events queued takes its worker with it: the thread is gone before the
// deletion returns, so the loop may end right after and nothing of the executor's reaches the server.
TEST_F(RemoteControlTest, DeletedWithEventsQueuedItsWorkerEndsBeforeItsLoop) {
    {
        // a loop that never runs: the worker's first report waits for it
        std::unique_ptr<IIoMux> own(IIoMux::Create(0));
        auto doomed = std::make_unique<RemoteControl>(own.get(), this, &log, keys.get(), xvfb.Name());
        for (int x = 10; x < 50; x += 10) {
            const std::string click = R"({"mt":"mouse","x":)" + std::to_string(x) + R"(,"y":10,"leftDown":1})";
            doomed->SendCommand(0, 0, 100, click.data(), click.size());
            doomed->MouseMove(0, 0, 0, 0, x, 20);
        }
        doomed.reset();
        EXPECT_EQ(RemoteControl::RunningWorkers(), 0);
        own.reset();
    }
    // deleted on a running loop while its worker posts a long batch
    driver.Play([&] {
        driver.OnLoop(
            [&] { control = std::make_unique<RemoteControl>(mux.get(), this, &log, keys.get(), xvfb.Name()); });
        driver.OnLoop([&] {
            for (int i = 1; i <= 3000; i++) control->MouseMove(0, 0, 0, 0, i % 400, 250);
        });
        EXPECT_FALSE(window->Next("motion").empty());
        driver.OnLoop([&] {
            control.reset();
            EXPECT_EQ(RemoteControl::RunningWorkers(), 0);
        });
        // the first click the window sees is a later executor's
        driver.OnLoop(
            [&] { control = std::make_unique<RemoteControl>(mux.get(), this, &log, keys.get(), xvfb.Name()); });
        Send(0, 0, 100, R"({"mt":"mouse","x":300,"y":200,"rightDown":1})");
        EXPECT_EQ(window->Next("button"), "button 3 300 200 down 0x0");
        Send(0, 0, 100, R"({"mt":"mouse","x":300,"y":200,"rightUp":1})");
        EXPECT_EQ(window->Next("button"), "button 3 300 200 up 0x400");
        driver.OnLoop([&] { control->Close(); });
        EXPECT_TRUE(driver.Await([&] { return closed == 1; }));
        driver.OnLoop([&] { control.reset(); });
    });
    EXPECT_EQ(RemoteControl::RunningWorkers(), 0);
    EXPECT_EQ(closed, 1);
}

// With the loop's poll table full the worker has no way to report: no thread starts, pointer input
// is dropped, keys still reach the platform layer, and Close still completes.
TEST_F(RemoteControlTest, WithoutRoomInTheLoopPointerInputIsDroppedAndCloseCompletes) {
    struct Filler : UIoContext {
        void IoContextNotify(bool, bool, int) override {}
    };
    std::vector<std::unique_ptr<Filler>> fillers;
    // The slots the fillers leave take new descriptors from the loop's next cycle on, which a timer's
    // expiry shows: the script's next call may otherwise run in the same cycle as the closing one.
    struct Turn : UTimer {
        bool over = false;
        void TimerOnTimeout(ITimer*) override { over = true; }
    } turn;
    std::unique_ptr<ITimer> turnTimer;
    driver.Play([&] {
        driver.OnLoop([&] {
            for (;;) {
                auto f = std::make_unique<Filler>();
                const int fd = dup(STDIN_FILENO);
                ASSERT_GE(fd, 0);
                if (!mux->FDRegister(fd, f.get(), false)) {
                    close(fd);
                    f->fd = -1;
                    break;
                }
                fillers.push_back(std::move(f));
            }
            control = std::make_unique<RemoteControl>(mux.get(), this, &log, keys.get(), xvfb.Name());
            EXPECT_EQ(RemoteControl::RunningWorkers(), 0);
            const std::string click = R"({"mt":"mouse","x":30,"y":30,"leftDown":1})";
            control->SendCommand(0, 0, 100, click.data(), click.size());
        });
        Key("x", "KeyX", true);
        Key("x", "KeyX", false);
        driver.OnLoop([&] { control->Close(); });
        EXPECT_TRUE(driver.Await([&] { return closed == 1; }));
        driver.OnLoop([&] {
            control.reset();
            for (auto& f : fillers) mux->FDClose(f.get());
            fillers.clear();
            turnTimer = std::make_unique<ITimer>(mux.get(), &turn);
            turnTimer->Start(1);
        });
        EXPECT_TRUE(driver.Await([&] { return turn.over; }));
        EXPECT_EQ(window->Next("key"), "key x down 0x0");
        EXPECT_EQ(window->Next("key"), "key x up 0x0");
        // the first click the window sees is a later executor's
        driver.OnLoop(
            [&] { control = std::make_unique<RemoteControl>(mux.get(), this, &log, keys.get(), xvfb.Name()); });
        Send(0, 0, 100, R"({"mt":"mouse","x":300,"y":200,"rightDown":1})");
        EXPECT_EQ(window->Next("button"), "button 3 300 200 down 0x0");
        Send(0, 0, 100, R"({"mt":"mouse","x":300,"y":200,"rightUp":1})");
        EXPECT_EQ(window->Next("button"), "button 3 300 200 up 0x400");
        driver.OnLoop([&] { control->Close(); });
        EXPECT_TRUE(driver.Await([&] { return closed == 2; }));
        driver.OnLoop([&] {
            control.reset();
            turnTimer.reset();
        });
    });
}

TEST_F(RemoteControlTest, EventsDuringABatchFormTheNext) {
    // many moves handed at once reach the server in order, the last one last
    Play([&] {
        driver.OnLoop([&] {
            for (int i = 1; i <= 200; i++) control->MouseMove(0, 0, 0, 0, i, i);
        });
        int last = 0;
        for (int seen = 0; seen < 200 && last != 200; seen++) {
            const std::string line = window->Next("motion");
            ASSERT_FALSE(line.empty());
            int x = 0, y = 0;
            ASSERT_EQ(sscanf(line.c_str(), "motion %d %d", &x, &y), 2) << line;
            EXPECT_GT(x, last);
            last = x;
        }
        EXPECT_EQ(last, 200);
    });
}

} // namespace remote_control_test

// Remote input: pointer moves handed to the remote-control executor (its worker posts them through
// XTest on a connection of its own) beside bare XTestFakeMotionEvent calls on one connection, each
// timed until a window of the bench's on the same Xvfb has received every move.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "client/appsharing/remote_control.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "tests/support/xvfb.h"

namespace {

constexpr int kMoves = 1000;

XvfbServer& Server() {
    static XvfbServer server("1024x768x24");
    return server;
}

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return ""; }
};

// A window covering the moves' area that counts the motion events it gets.
class Counter {
public:
    Counter() : d(XOpenDisplay(Server().Name().c_str())) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = PointerMotionMask | StructureNotifyMask;
        w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(d, w);
        XEvent e;
        do XWindowEvent(d, w, StructureNotifyMask, &e);
        while (e.type != MapNotify);
    }
    ~Counter() { XCloseDisplay(d); }
    // Waits for n motion events.
    void Await(int n) {
        for (int seen = 0; seen < n;) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MotionNotify) seen++;
        }
    }
    Display* d;
    Window w;
};

// Two distinct positions per step, so that every move moves the pointer.
int X(int i) {
    return 10 + i % 700;
}
int Y(int i) {
    return 10 + (i / 700) % 2 * 100 + i % 3;
}

class User : public URemoteControl {
public:
    void MouseWheel(int) override {}
    void MouseButtonDown(int) override {}
    void MouseButtonUp(int) override {}
    void RemoteControlCloseComplete() override { mux->Shutdown(); }
    IIoMux* mux = nullptr;
};

void BM_PointerMoves_Executor(benchmark::State& state) {
    Counter counter;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    Log log;
    User user;
    user.mux = mux.get();
    appsharing::RemoteControl control(mux.get(), &user, &log, nullptr, Server().Name());
    // the loop runs on a thread of its own; the moves are handed on it
    class Hand : public UIoExec {
    public:
        appsharing::RemoteControl* control;
        int round = 0;
        bool close = false;
        void IoExec(void*) override {
            if (close) {
                control->Close(); // its end stops the loop
                return;
            }
            for (int i = 0; i < kMoves; i++) control->MouseMove(0, 0, 0, 0, X(i + round), Y(i + round));
            round++;
        }
    } hand;
    hand.control = &control;
    std::thread loop([&] { mux->Run(); });
    for (auto _ : state) {
        mux->SetExecLocked(&hand, nullptr);
        counter.Await(kMoves);
    }
    hand.close = true;
    mux->SetExecLocked(&hand, nullptr);
    loop.join();
    state.SetItemsProcessed(state.iterations() * kMoves);
}
BENCHMARK(BM_PointerMoves_Executor)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PointerMoves_BareXTest(benchmark::State& state) {
    Counter counter;
    Display* d = XOpenDisplay(Server().Name().c_str());
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < kMoves; i++) XTestFakeMotionEvent(d, -1, X(i + round), Y(i + round), CurrentTime);
        XFlush(d);
        round++;
        counter.Await(kMoves);
    }
    XCloseDisplay(d);
    state.SetItemsProcessed(state.iterations() * kMoves);
}
BENCHMARK(BM_PointerMoves_BareXTest)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

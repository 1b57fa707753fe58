/*
 * Turns a viewer's JSON mouse and keyboard commands into input for the shared screen. Keyboard
 * commands are handled on the loop thread and go to the key receiver, with overlapping letter
 * presses put in sequence first. Pointer events are queued and handed in batches to a worker
 * thread that posts them to the X server, one batch outstanding at a time. The worker reports
 * through an eventfd when it wants more or has ended. Close is asynchronous: it drops what is
 * queued, and the user hears of the end through RemoteControlCloseComplete.
 */
#include "client/appsharing/remote_control.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/app/uappclientmain.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "platform/screen/x11_input.h"

namespace appsharing {

namespace {

// Entry i has the virtual key code i up to 55 and i - 1 from 56 on ("Meta" shares "Command"'s 55).
// Empty entries name no key.
const char* const kKeyNames[128] = {
    "a",     "s",     "d",        "f",         "h",         "g",          "z",         "x",
    "c",     "v",     "",         "b",         "q",         "w",          "e",         "r",
    "y",     "t",     "1",        "2",         "3",         "4",          "6",         "5",
    "=",     "9",     "7",        "-",         "8",         "0",          "]",         "o",
    "u",     "[",     "i",        "p",         "Return",    "l",          "j",         "'",
    "k",     ";",     "\\",       ",",         "/",         "n",          "m",         ".",
    "Tab",   " ",     "`",        "Backspace", "Enter",     "Escape",     "",          "Command",
    "Meta",  "Shift", "CapsLock", "Alt",       "Control",   "rightShift", "AltGraph",  "rightControl",
    "",      "",      ".",        "",          "*",         "",           "+",         "",
    "Clear", "",      "",         "",          "/",         "Enter",      "",          "=",
    "",      "",      "=",        "0",         "1",         "2",          "3",         "4",
    "5",     "6",     "7",        "",          "8",         "9",          "",          "",
    "",      "F5",    "F6",       "F7",        "F3",        "F8",         "F9",        "",
    "F11",   "",      "F13",      "",          "F14",       "",           "F10",       "",
    "F12",   "",      "F15",      "Help",      "Home",      "PageUp",     "Delete",    "F4",
    "End",   "F2",    "PageDown", "F1",        "ArrowLeft", "ArrowRight", "ArrowDown", "ArrowUp",
};

// These are key positions, not the characters typed. KeyDown puts presses of these keys in
// sequence; digits, for instance, are not among them.
const char* const kLetterLike[] = {"KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU",  "KeyI",  "KeyO",   "KeyP",
                                   "KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ",  "KeyK",  "KeyL",   "KeyZ",
                                   "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM", "Space", "Comma", "Period", "Slash"};

// Left and right keys share one bit, and any other key gives 0, which changes nothing when set or
// cleared in the modifiers.
unsigned ModifierOf(const char* code) {
    if (!code) return 0;
    if (!strcmp(code, "ShiftLeft") || !strcmp(code, "ShiftRight")) return RemoteControl::kShift;
    if (!strcmp(code, "ControlLeft") || !strcmp(code, "ControlRight")) return RemoteControl::kControl;
    if (!strcmp(code, "AltLeft") || !strcmp(code, "AltRight")) return RemoteControl::kAlt;
    return 0;
}

// Screen coordinates travel in 16 bits.
int Screen16(int origin, int value) {
    // The sum is reduced to 16 bits and read as signed, so positions left of or above the origin
    // survive: 100 + (-150) travels as 65486 and comes back as -50.
    return int16_t(uint16_t(origin + value));
}

} // namespace

// The first match wins, so "Enter" gives 52 although it also stands at entry 77. "Shift" at entry
// 57 gives 56. The empty name is refused up front, or it would match the empty entry 10.
std::optional<int> RemoteKeyCode(const char* name) {
    if (!name || !*name) return std::nullopt;
    for (int i = 0; i < 128; i++)
        if (!strcmp(kKeyNames[i], name)) return i <= 55 ? i : i - 1;
    return std::nullopt;
}

bool LetterLikeKey(const char* code) {
    if (!code) return false;
    for (const char* c : kLetterLike)
        if (!strcmp(c, code)) return true;
    return false;
}

namespace {
// Threads started and not yet joined, over all executors of the process.
std::atomic<int> runningWorkers{0};

// The worker's trace is written on its own thread: it reads a copy of the executor's log.
class WorkerLog : public IInstanceLog {
public:
    explicit WorkerLog(const IInstanceLog* from)
        : name(from ? from->GetAppName() : ""), domain(from ? from->GetAppDomain() : "") {
        // The flags are a snapshot: a later change in the executor's log does not reach a running
        // worker.
        logFlags = from ? from->logFlags : 0;
    }
    const char* GetAppName() const override { return name.c_str(); }
    const char* GetAppDomain() const override { return domain.c_str(); }

private:
    std::string name, domain;
};
} // namespace

// The worker thread with what it shares with the loop, owned by its executor: its deletion stops
// and joins the thread, so the thread never outlives the executor nor, through it, the loop. The
// thread reports through an eventfd of its own, never through the loop's lock (which the loop
// thread holds while it joins).
class RemoteControl::Worker : public UIoContext, public UIoExec {
public:
    Worker(IIoMux* iomux, RemoteControl* owner, const IInstanceLog* log, std::string display)
        : iomux(iomux), owner(owner), log(log), display(std::move(display)) {
        const int signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (signal < 0 || !iomux->FDRegister(signal, this, false)) {
            ILOG(log, LOG_APPSHARING, "TaskMouseEvents(%p) no signal to the loop: pointer input is dropped",
                 static_cast<void*>(this));
            if (signal >= 0) iomux->FDClose(this);
            return;
        }
        // The thread starts last, when the eventfd is registered and all members are built,
        // because it reports and takes the mutex straight away. If registration failed, started
        // stays false and Hand drops the events.
        started = true;
        runningWorkers++;
        thread = std::thread(&Worker::Main, this);
    }
    ~Worker() override {
        Halt();
        Join();
        // Closed after the join, as the thread writes to the descriptor up to its last report.
        iomux->FDClose(this);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Loop thread.
    bool Started() const { return started; }
    void Give(std::list<MouseEventHelper>& events) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The splice moves the events over and leaves the caller's queue empty, ready to
            // collect the next batch.
            work.splice(work.end(), events);
            // Cleared along with the hand-over, so a report read late does not count as a request
            // for more work.
            waiting = false;
            woken = true;
        }
        wake.notify_one();
    }
    // Ends the thread; its end reaches the executor's TaskComplete.
    void Stop() {
        Halt();
        // a worker that never started completes at once
        if (!started) iomux->SetExec(static_cast<UIoExec*>(this), nullptr);
    }

private:
    void Halt() {
        {
            // with the wake-up, or a worker woken just before could wait again for good
            std::lock_guard<std::mutex> lock(mutex);
            work.clear();
            // Set under the mutex for the wait, and atomic because the posting loop in Main reads
            // it without the lock.
            stop = true;
            woken = true;
        }
        wake.notify_one();
    }
    // May be called twice: after the first join the thread is no longer joinable, so the
    // destructor returns here and the count drops once.
    void Join() {
        if (!thread.joinable()) return;
        thread.join();
        runningWorkers--;
    }
    // Loop thread: the worker waits or has ended.
    void IoContextNotify(bool, bool, int) override {
        uint64_t count;
        // Drains the non-blocking eventfd until a read fails. This comes before the flags are
        // read, so a report made in between makes the descriptor readable again and is not lost.
        while (read(fd, &count, sizeof count) == sizeof count) {
        }
        // The flags are copied so that the mutex is free before the calls below: TaskProgress may
        // reach Give, which locks the same mutex, and the join must not hold a lock the thread may
        // need.
        bool idle, ended;
        {
            std::lock_guard<std::mutex> lock(mutex);
            idle = waiting;
            ended = finished;
        }
        // Tested before idle, because a worker stopped while it waited still has waiting set.
        // Taken for idle, it would never be joined here and the close would not complete.
        if (ended) {
            Join();
            owner->TaskComplete(); // deletes this worker
        } else if (idle) {
            owner->TaskProgress();
        }
    }
    // The completion of a worker that has no thread, requested by Stop.
    void IoExec(void*) override { owner->TaskComplete(); }
    // Worker thread, under the mutex.
    void Report() {
        // Reports made before the loop reads add up in the counter, so one wake-up can cover
        // several. The flags carry the meaning, not the number.
        const uint64_t one = 1;
        if (write(fd, &one, sizeof one) != sizeof one)
            ILOG(&log, LOG_APPSHARING, "TaskMouseEvents(%p) report lost", static_cast<void*>(this));
    }
    void Main();

    IIoMux* iomux;
    RemoteControl* owner;
    const WorkerLog log;
    const std::string display;
    bool started = false;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::list<MouseEventHelper> work;
    // The condition of the wait: it catches a wake-up sent before the thread waits and ignores
    // spurious ones.
    bool woken = false;
    bool waiting = false;  // reported, not yet given work
    bool finished = false; // the thread's last report
    std::atomic<bool> stop{false};
};

int RemoteControl::RunningWorkers() {
    return runningWorkers.load();
}

RemoteControl::RemoteControl(IIoMux* iomux, URemoteControl* user, const IInstanceLog* log, UAppClientMain* keys,
                             std::string display)
    : iomux(iomux), user(user), log(log), keys(keys),
      worker(std::make_unique<Worker>(iomux, this, log, std::move(display))) {}

// The worker ends with the executor: queued events are dropped unposted.
RemoteControl::~RemoteControl() = default;

void RemoteControl::Worker::Main() {
    std::unique_ptr<screen::X11Input> input = screen::X11Input::Open(display.empty() ? nullptr : display.c_str());
    // Remembers whether the first open succeeded. If it did not, the server is not tried again;
    // the thread still takes batches and discards them, so the loop's busy flag clears and Close
    // completes.
    const bool hadInput = input != nullptr;
    if (!input)
        ILOG(&log, LOG_APPSHARING, "TaskMouseEvents(%p) no X server with XTest: pointer input is dropped",
             static_cast<void*>(this));
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Set and reported under the lock, which the wait then releases, so the loop cannot see
        // the report without the flag.
        waiting = true;
        Report();
        wake.wait(lock, [this] { return woken; });
        woken = false;
        if (stop) break;
        std::list<MouseEventHelper> batch;
        // The batch is taken out under the lock and posted without it, so the loop thread does not
        // wait behind calls to the X server.
        batch.swap(work);
        lock.unlock();
        // a server that went away may be back: its input goes to the new one
        if (input && input->Lost()) {
            ILOG(&log, LOG_APPSHARING, "TaskMouseEvents(%p) the X server went away", static_cast<void*>(this));
            input.reset();
        }
        // If the reopening fails, this batch is dropped and the next one tries again.
        if (!input && hadInput) input = screen::X11Input::Open(display.empty() ? nullptr : display.c_str());
        for (const MouseEventHelper& e : batch) {
            // a close while a batch is posted stops it
            if (stop) break;
            if (!input) continue;
            switch (e.kind) {
            case MouseEventHelper::kMove:
                input->Move(e.x, e.y);
                break;
            case MouseEventHelper::kButton:
                ILOG(&log, LOG_APPSHARING, "%x:TaskMouseEvents::SStart process click event=%p (%d,%d)",
                     unsigned(pthread_self()), static_cast<const void*>(&e), e.x, e.y);
                // In X, button 1 is the left and button 3 the right one.
                input->Button(e.right ? 3 : 1, e.pressed, e.x, e.y);
                break;
            case MouseEventHelper::kWheel:
                ILOG(&log, LOG_APPSHARING, "%x:TaskMouseEvents::SStart process wheel event=%p direction=%d",
                     unsigned(pthread_self()), static_cast<const void*>(&e), e.x);
                // Only zero or non-zero counts, not the size or sign: 1 and 120 both give -3, and
                // 0 gives 3.
                input->Wheel(e.x != 0 ? -3 : 3);
                break;
            }
        }
        if (input) input->Flush();
        lock.lock();
    }
    // The connection is closed without the lock, as the loop may want the mutex meanwhile, and
    // before the last report, so it is gone by the time the executor completes.
    lock.unlock();
    input.reset();
    lock.lock();
    finished = true;
    Report();
}

void RemoteControl::Hand(const MouseEventHelper& event) {
    // The closing test must come first: the worker is deleted only after a close, and the pointer
    // is null from then on.
    if (closing || !worker->Started()) return;
    queue.push_back(event);
    // While a batch is out, events collect in the queue; TaskProgress sends them on together.
    if (busy) return;
    busy = true;
    worker->Give(queue);
}

// The worker asked for more. With an empty queue it stays idle and the next Hand gives it work
// directly.
void RemoteControl::TaskProgress() {
    busy = false;
    if (queue.empty() || closing) return;
    busy = true;
    worker->Give(queue);
}

void RemoteControl::TaskComplete() {
    // This runs inside a method of the worker being deleted, so its callers touch no member after
    // the call returns.
    worker.reset();
    ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::TaskComplete", static_cast<void*>(this));
    // the user may delete this executor here
    user->RemoteControlCloseComplete();
}

// A repeated call does nothing, so the user gets one completion.
void RemoteControl::Close() {
    if (closing) return;
    closing = true;
    ILOG(log, LOG_APPSHARING, "TaskMouseEvents(%p)::Close", static_cast<void*>(worker.get()));
    queue.clear();
    worker->Stop();
}

// The scaled position is used as it comes, with no division here, unlike the coordinates in Mouse.
void RemoteControl::MouseMove(int windowX, int windowY, int, int, int scaledX, int scaledY) {
    MouseEventHelper e;
    e.kind = MouseEventHelper::kMove;
    e.x = Screen16(windowX, scaledX);
    e.y = Screen16(windowY, scaledY);
    e.right = rightHeld;
    e.pressed = leftHeld;
    Hand(e);
}

void RemoteControl::SendCommand(int windowX, int windowY, int scale, const char* command, size_t length) {
    ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::SendCommand (%.*s) len=%d aspectRatio=%d", static_cast<void*>(this),
         int(length), command, int(length), scale);
    // the reader decodes in place: a copy of its own, terminated
    std::vector<char> text(command, command + length);
    text.push_back(0);
    // The untouched text is kept because KeyDown may store the whole command and run it later,
    // when the decoded copy is gone.
    current.assign(command, length);
    auto json = std::make_unique<json_io>(text.data());
    if (!json->read() || json->item_count() == 0 || json->item(0).type != JSON_TYPE_OBJECT) {
        ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::SendCommand Failed to decode json message",
             static_cast<void*>(this));
        return;
    }
    const char* mt = json->get_string(0, "mt");
    if (!mt) {
        ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::SendCommand no message type available", static_cast<void*>(this));
        return;
    }
    if (!strcmp(mt, "mouse")) {
        Mouse(*json, windowX, windowY, scale);
    } else if (!strcmp(mt, "keyboard")) {
        Keyboard(*json, windowX, windowY, scale);
    } else {
        ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::SendCommand wrong message received (%s)",
             static_cast<void*>(this), mt);
    }
}

void RemoteControl::Mouse(json_io& json, int windowX, int windowY, int scale) {
    // The value is not looked at: the presence of the name alone makes the event.
    auto present = [&](const char* name) {
        bool found = false;
        json.get_value(0, false, name, &found);
        return found;
    };
    bool hasX = false, hasY = false;
    const int x = json.get_int(0, "x", &hasX), y = json.get_int(0, "y", &hasY);
    // Coordinates take precedence: a message with both x and y is treated as a button event, and a
    // wheel value in it is not read.
    if (hasX && hasY) {
        // The scale is a percentage and 0 means unscaled. With x = 300 and a scale of 150 the
        // result is 200, and a window at 50 gives 250 on the screen. The 64-bit product keeps x
        // above 21474836 from overflowing.
        const int sx = scale ? int(int64_t(x) * 100 / scale) : x, sy = scale ? int(int64_t(y) * 100 / scale) : y;
        MouseEventHelper e;
        e.kind = MouseEventHelper::kButton;
        e.x = Screen16(windowX, sx);
        e.y = Screen16(windowY, sy);
        const char* what = nullptr;
        // The first name found wins, so a message with both leftUp and leftDown is a release. The
        // held flags are kept for the moves that follow.
        if (present("leftUp")) {
            what = "leftUp";
            leftHeld = false;
        } else if (present("leftDown")) {
            what = "leftDown";
            e.pressed = true;
            leftHeld = true;
        } else if (present("rightUp")) {
            what = "rightUp";
            e.right = true;
            rightHeld = false;
        } else if (present("rightDown")) {
            what = "rightDown";
            e.right = true;
            e.pressed = true;
            rightHeld = true;
        }
        if (!what) return;
        ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::SendCommand mouse %s (%d,%d) (%d,%d) r=%d",
             static_cast<void*>(this), what, x, y, sx, sy, scale);
        Hand(e);
        return;
    }
    bool hasWheel = false;
    const int wheel = json.get_int(0, "wheel", &hasWheel);
    if (hasWheel) {
        ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::SendCommand mouse wheel=%d", static_cast<void*>(this), wheel);
        MouseEventHelper e;
        e.kind = MouseEventHelper::kWheel;
        // A wheel event has no position; x carries the wheel value to the worker.
        e.x = wheel;
        Hand(e);
        return;
    }
    ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::SendCommand unknown parameters received", static_cast<void*>(this));
}

void RemoteControl::Keyboard(json_io& json, int windowX, int windowY, int scale) {
    const char* code = json.get_string(0, "code");
    bool up = false, down = false;
    const char* keyUp = json.get_value(0, true, "keyUp", &up);
    const char* keyDown = json.get_value(0, true, "keyDown", &down);
    // A release wins when both names are present.
    if (up) {
        KeyUp(keyUp, code, windowX, windowY, scale);
    } else if (down) {
        KeyDown(keyDown, code, windowX, windowY, scale);
    }
}

void RemoteControl::RunHeld(int windowX, int windowY, int scale) {
    if (!held) return;
    // Taken out before it runs, because the nested SendCommand can reach KeyDown, which tests and
    // sets the held command. It runs with the window position and scale of the command that
    // released it.
    const std::string command = std::move(*held);
    held.reset();
    SendCommand(windowX, windowY, scale, command.data(), command.size());
}

void RemoteControl::SendKey(const char* key, bool down) {
    const std::optional<int> code = RemoteKeyCode(key);
    if (!code) {
        // a name without a key types nothing (not the key of code 0)
        ILOG(log, LOG_APPSHARING, "RemoteControl(%p)::SendCommand keyboard unknown key (%s) not sent",
             static_cast<void*>(this), key ? key : "");
        return;
    }
    // Without a key receiver the keys are dropped quietly.
    if (keys) keys->KeyboardEvent(*code, down);
}

// Sends a release and lets a waiting press go at the right moment. For a down, s down, a up, s up,
// the press of s waits, and the keys sent are a down, a up, s down, s up.
void RemoteControl::KeyUp(const char* key, const char* code, int windowX, int windowY, int scale) {
    const std::string name = key ? key : "";
    if (remembered) {
        if (!held) {
            remembered.reset();
        } else if (name != *remembered) {
            // Another key went up first, perhaps the waiting one. For a down, s down, s up, the
            // press of s is run here, so it precedes its own release below.
            remembered.reset();
            RunHeld(windowX, windowY, scale);
        }
    }
    modifiers &= ~ModifierOf(code);
    ILOG(log, LOG_APPSHARING,
         "RemoteControl(%p)::SendCommand keyboard isKeyUp keyUp=%s code=%s (%x) keys(s=%d,c=%d,m=%d,cmd=%d) "
         "specialKeys=%x",
         static_cast<void*>(this), name.c_str(), code ? code : "", unsigned(RemoteKeyCode(name.c_str()).value_or(-1)),
         int((modifiers & kShift) != 0), int((modifiers & kControl) != 0), int((modifiers & kAlt) != 0), 0, modifiers);
    SendKey(name.c_str(), false);
    // Still set when the remembered key itself went up: its release is out, so the waiting press
    // may follow and becomes the remembered one. If the press already ran above, this just forgets
    // it.
    if (remembered) {
        remembered.reset();
        RunHeld(windowX, windowY, scale);
    }
}

// Sends a press, except that a letter-like key pressed without modifiers while another is
// remembered is held back, one at most. Modifiers and other keys go out at once, so combinations
// such as Control with a letter are not delayed.
void RemoteControl::KeyDown(const char* key, const char* code, int windowX, int windowY, int scale) {
    const std::string name = key ? key : "";
    if (modifiers == 0 && LetterLikeKey(code)) {
        if (remembered && !held) {
            // this press waits until the remembered key is up
            held = current;
            return;
        }
        if (remembered && held) {
            // Forgotten before the waiting press runs, or the nested KeyDown would hold that press
            // back again. For a, s, d pressed in turn, s waits until d arrives; then s and d are
            // sent and d is remembered.
            remembered.reset();
            RunHeld(windowX, windowY, scale);
        }
        remembered = name;
    } else {
        remembered.reset();
        held.reset();
    }
    // Set after the test above, so a modifier counts from the next press on, until KeyUp clears
    // its bit.
    modifiers |= ModifierOf(code);
    ILOG(log, LOG_APPSHARING,
         "RemoteControl(%p)::SendCommand keyboard isKeyDown keyDown=%s code=%s(%d) (%x) specialKeys=%x",
         static_cast<void*>(this), name.c_str(), code ? code : "", int(LetterLikeKey(code)),
         unsigned(RemoteKeyCode(name.c_str()).value_or(-1)), modifiers);
    SendKey(name.c_str(), true);
}

} // namespace appsharing

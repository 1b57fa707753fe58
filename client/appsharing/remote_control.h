#pragma once

// The executor of a viewer's remote input on one sharing channel: mouse commands become pointer
// events that a worker thread of the executor posts into the X server; key commands go to the
// platform layer (the shell posts them). Event-loop thread, apart from the worker.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "client/core/iomux.h"

class IInstanceLog;
class UAppClientMain;
class json_io;

// The channel as its remote-control executor sees it.
class URemoteControl {
public:
    virtual void MouseWheel(int delta) = 0;
    virtual void MouseButtonDown(int key) = 0;
    virtual void MouseButtonUp(int key) = 0;
    virtual void RemoteControlCloseComplete() = 0;

protected:
    ~URemoteControl() = default;
};

// Executes a viewer's remote input. Close answers RemoteControlCloseComplete.
class IRemoteControl {
public:
    virtual ~IRemoteControl() = default;
    virtual void SendCommand(int windowX, int windowY, int scale, const char* command, size_t length) = 0;
    virtual void MouseMove(int windowX, int windowY, int x, int y, int scaledX, int scaledY) = 0;
    virtual void Close() = 0;
};

namespace appsharing {

// The virtual key code of a key name of the viewer's keyboard commands; none for a name the table
// lacks.
std::optional<int> RemoteKeyCode(const char* name);
// Whether a key-code name ("KeyA", "Space", ...) is one of the letter-like keys whose presses are
// kept in press-release order.
bool LetterLikeKey(const char* code);

struct MouseEventHelper {
    enum Kind : int32_t { kMove = 0, kButton = 1, kWheel = 2 };
    int32_t kind = kMove;
    int32_t x = 0; // wheel: its value
    int32_t y = 0;
    bool right = false;   // button: the right one; move: right button held
    bool pressed = false; // button: pressed; move: left button held
};

class RemoteControl : public IRemoteControl {
public:
    // keys: where key events go (null: nowhere); display: the X server for pointer events (empty:
    // $DISPLAY). The worker starts at once.
    RemoteControl(IIoMux* iomux, URemoteControl* user, const IInstanceLog* log, UAppClientMain* keys,
                  std::string display = {});
    ~RemoteControl() override;
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    void SendCommand(int windowX, int windowY, int scale, const char* command, size_t length) override;
    void MouseMove(int windowX, int windowY, int x, int y, int scaledX, int scaledY) override;
    void Close() override;

    // Modifier bits while keys are held.
    static constexpr unsigned kControl = 1, kShift = 2, kAlt = 4;
    unsigned Modifiers() const { return modifiers; }
    // Worker threads not yet joined, of all executors (one is joined by its executor's close or
    // deletion, whichever comes first).
    static int RunningWorkers();

private:
    class Worker;
    void TaskProgress();
    void TaskComplete();
    void Hand(const MouseEventHelper& event);
    void Mouse(json_io& json, int windowX, int windowY, int scale);
    void Keyboard(json_io& json, int windowX, int windowY, int scale);
    void KeyUp(const char* key, const char* code, int windowX, int windowY, int scale);
    void KeyDown(const char* key, const char* code, int windowX, int windowY, int scale);
    void RunHeld(int windowX, int windowY, int scale);
    void SendKey(const char* key, bool down);

    IIoMux* iomux;
    URemoteControl* user;
    const IInstanceLog* log;
    UAppClientMain* keys;
    unsigned modifiers = 0;
    std::optional<std::string> remembered; // letter-like key down without modifiers, not yet up
    std::optional<std::string> held;       // a key command waiting for the remembered key's release
    std::string current;                   // the command being executed
    bool leftHeld = false, rightHeld = false;
    std::list<MouseEventHelper> queue; // while the worker is busy
    bool busy = true;                  // until the worker reports it waits
    bool closing = false;

    // Until its end is reported after Close; deleting the executor stops and joins it.
    std::unique_ptr<Worker> worker;
};

} // namespace appsharing

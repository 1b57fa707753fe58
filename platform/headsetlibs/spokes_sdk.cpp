// The Spokes runtime stand-in: one session manager, sessions with a call command, device objects for
// the simulator's devices of the maker, device events on the session manager's thread and call events
// (the headset's answers to the calls the program announced) on the session's thread.

#include "platform/headsetlibs/spokes_sdk.h"

#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>

#include "platform/headsetlibs/backend.h"

namespace headsetlibs {
namespace {

// Program calls enter through the exported functions and the interface objects, are recorded, and
// change one shared Runtime, which holds the announced calls, the mute flag and the two registered
// event handlers. Simulator input reaches the same Runtime through the Backend overrides, where
// button reports are read against that call state and turned into events. Device events and call
// events are posted to separate callback threads. InitSpokesRuntime must succeed before
// getSessionManager hands out the manager, and the session, its call command and the preferences
// are reached from there. One mutex guards the shared state, and handlers are called with it
// released.
constexpr Maker kMaker = Maker::Spokes;
constexpr int32_t kNotFound = 4;

// There is no value for an ended call: terminating erases it from Runtime::calls, so absence from
// the map is the fourth state.
enum class CallState { Ringing, Active, Held };

// Encodes a zero-terminated wide text as UTF-8, one wide character at a time. A null pointer gives
// an empty string.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; text++) {
        const uint32_t c = uint32_t(*text);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Two bytes, for example U+00E9: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Three bytes, for example U+20AC: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
            out += char(0xE0 | ((c >> 12) & 0x0F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
// Copies an ASCII text into a wide buffer of `size` characters.
void Widen(const std::string& text, wchar_t* out, size_t size) {
    // Without room for even the terminator nothing is written; with any other size the result ends
    // in a zero.
    if (!size) return;
    size_t n = 0;
    // Stops one short of the size to keep room for the terminator: "abcd" into 4 characters
    // becomes "abc" and a zero. The cast to unsigned char keeps bytes from 0x80 up from being
    // sign-extended into large wide values.
    for (; n < text.size() && n + 1 < size; n++) out[n] = wchar_t(static_cast<unsigned char>(text[n]));
    out[n] = 0;
}

// Builds the arguments to record: the call's id, or "(none)" without a call, then name, phone and
// address if there is a contact. The list therefore has one entry or four.
std::vector<std::string> CallArgs(spokes::ICall* call, spokes::IContact* contact) {
    std::vector<std::string> args{call ? Number(call->getID()) : "(none)"};
    if (contact) {
        args.push_back(Narrow(contact->getName()));
        args.push_back(Narrow(contact->getPhone()));
        args.push_back(Narrow(contact->getAddress()));
    }
    return args;
}

// Keeps its own copy of the device, so it still answers after the device has left the simulator's
// list. The session and the manager create a new object on the heap per request, and the receiver
// ends it with release().
class DeviceObject final : public spokes::IDevice {
public:
    explicit DeviceObject(Device d) : device(std::move(d)) {}
    int32_t getDevicePath(wchar_t* path, int32_t size) override {
        Record(kMaker, "IDevice.getDevicePath", {device.id});
        Widen(device.id, path, size_t(size));
        return 0;
    }
    int32_t getProductID(uint16_t* id) override {
        *id = device.productId;
        return 0;
    }
    int32_t getVendorID(uint16_t* id) override {
        *id = device.vendorId;
        return 0;
    }
    int32_t getProductName(wchar_t* name, int32_t size) override {
        // The size here is in bytes, unlike in getDevicePath, so it is converted first: 64 bytes
        // with a 2-byte wchar_t are 32 characters, 31 of text and the terminator.
        Widen(device.name, name, size_t(size) / sizeof(wchar_t));
        return 0;
    }
    bool isAttached() override { return attached; }
    bool attach() override {
        Record(kMaker, "IDevice.attach", {device.id});
        attached = true;
        return true;
    }
    // The private destructor rules out a delete from outside and objects on the stack, so this is
    // how an object ends. It must not be touched afterwards.
    void release() override { delete this; }

private:
    ~DeviceObject() = default;
    Device device;
    bool attached = false;
};

// Looks for an exact match of the device id, which is also the path that device events and
// getDevicePath give the program. Returns a copy, or null if no current device matches.
std::unique_ptr<Device> FindDevice(const std::string& path) {
    for (const Device& d : DevicesOf(kMaker))
        if (d.id == path) return std::make_unique<Device>(d);
    return nullptr;
}

class Runtime;
// Declared ahead because Runtime holds the manager, and so the session and call command, by value
// and must come after them. Their methods that need the runtime are defined below it for the same
// reason.
Runtime& Rt();

class CallCommand : public spokes::ICallCommand {
public:
    int32_t incomingCall(spokes::ICall* call, spokes::IContact* contact, int32_t ring, int32_t route) override;
    int32_t outgoingCall(spokes::ICall* call, spokes::IContact* contact, int32_t route) override;
    int32_t answeredCall(spokes::ICall* call, spokes::IContact* contact) override;
    int32_t terminateCall(spokes::ICall* call, spokes::IContact* contact) override;
    int32_t holdCall(spokes::ICall* call, spokes::IContact* contact) override;
    int32_t resumeCall(spokes::ICall* call, spokes::IContact* contact) override;
    int32_t muteCall(bool on) override;
    // The command is a member of the session, so there is nothing to free and the pointer stays
    // usable.
    void release() override { Record(kMaker, "ICallCommand.release"); }
};

class UserPreference : public spokes::IUserPreference {
public:
    int32_t setSessionValue(int32_t value) override {
        Record(kMaker, "IUserPreference.setSessionValue", {Number(value)});
        return 0;
    }
};

class Session : public spokes::ISession {
public:
    int32_t registerCallback(spokes::ICallEvents* events) override;
    int32_t unregisterCallback(spokes::ICallEvents* events) override;
    int32_t getCallCommand(spokes::ICallCommand** command) override {
        Record(kMaker, "ISession.getCallCommand");
        *command = &callCommand;
        return 0;
    }
    int32_t getActiveDevice(spokes::IDevice** device) override {
        const std::vector<Device> devices = DevicesOf(kMaker);
        // The first device listed counts as the active one. With none, the caller's pointer is
        // left as it was.
        if (devices.empty()) return kNotFound;
        *device = new DeviceObject(devices.front());
        return 0;
    }
    int32_t getActiveDeviceName(wchar_t* name, int32_t size) override {
        const std::vector<Device> devices = DevicesOf(kMaker);
        if (devices.empty()) return kNotFound;
        Widen(devices.front().name, name, size_t(size) / sizeof(wchar_t));
        return 0;
    }
    int32_t getSessionValue(int32_t* value) override {
        *value = 3;
        return 0;
    }
    void release() override { Record(kMaker, "ISession.release"); }

    CallCommand callCommand;
};

class SessionManager : public spokes::ISessionManager {
public:
    int32_t registerCallback(spokes::ISessionManagerEvents* events) override;
    int32_t registerSession(const wchar_t* pluginName, spokes::ISession** out) override {
        // The name is only recorded. Every registration gets the same session object, so two
        // registrations share one call event handler.
        Record(kMaker, "ISessionManager.registerSession", {Narrow(pluginName)});
        *out = &session;
        return 0;
    }
    int32_t getUserPreference(spokes::IUserPreference** out) override {
        Record(kMaker, "ISessionManager.getUserPreference");
        *out = &preference;
        return 0;
    }
    int32_t getDeviceForPath(const wchar_t* path, spokes::IDevice** out) override {
        std::unique_ptr<Device> d = FindDevice(Narrow(path));
        if (!d) return kNotFound;
        *out = new DeviceObject(*d);
        return 0;
    }
    int32_t unregisterCallback(spokes::ISessionManagerEvents* events) override;
    int32_t unregisterSession(spokes::ISession*) override {
        Record(kMaker, "ISessionManager.unregisterSession");
        return 0;
    }

    Session session;
    UserPreference preference;
};

// Owns the manager and, through it, the session, the call command and the preferences; pointers
// handed to the program stay valid as long as this object does.
class Runtime : public Backend {
public:
    Runtime() { RegisterBackend(kMaker, this); }
    ~Runtime() override { UnregisterBackend(kMaker); }

    void Attached(const Device& device) override { DeviceEvent(device.id, 1); }
    void Detached(const Device& device) override { DeviceEvent(device.id, 0); }
    // Turns a button report into the request it means for the calls the program announced. The
    // call states do not change here: they follow only when the program answers through the call
    // command.
    void Report(const Device& device, uint16_t usage, uint8_t value) override {
        std::lock_guard<std::mutex> lock(mutex);
        const int32_t ringing = Newest(CallState::Ringing), active = Newest(CallState::Active),
                      held = Newest(CallState::Held);
        // Going off hook accepts a ringing call first, even beside an active one; with call 5
        // ringing the event is kTalkpress, kAcceptCall, 5. It counts as an idle press only with no
        // calls at all, so with just a held call it sends nothing. Going on hook ends the active
        // call.
        if (usage == kUsageHook) {
            if (value && ringing >= 0)
                CallEvent(device.id, spokes::kTalkpress, spokes::kAcceptCall, ringing);
            else if (value && calls.empty())
                CallEvent(device.id, spokes::kIdleTalkpress, 0, 0);
            else if (!value && active >= 0)
                CallEvent(device.id, spokes::kTalkpress, spokes::kTerminateCall, active);
        } else if (value && usage == kUsageFlash) {
            if (active >= 0)
                CallEvent(device.id, spokes::kTalkpress, spokes::kHoldCall, active);
            else if (held >= 0)
                CallEvent(device.id, spokes::kTalkpress, spokes::kResumeCall, held);
        } else if (value && usage == kUsageMute) {
            // Asks for the opposite of the last state set by muteCall. The flag is not flipped
            // here, so a second press before the program reacts sends the same event again.
            // Without an active call the id is 0.
            CallEvent(device.id, spokes::kTalkpress, muted ? spokes::kMuteOff : spokes::kMuteOn,
                      active >= 0 ? active : 0);
        }
    }
    // Sends a scripted call event past the call state. The values are source, event and call id in
    // that order: {3, 1, 7} is a talk press accepting call 7. Other kinds or counts answer false.
    bool Event(const Device& device, const std::string& kind, const std::vector<int32_t>& v) override {
        if (kind != "callstate" || v.size() != 3) return false;
        std::lock_guard<std::mutex> lock(mutex);
        CallEvent(device.id, v[0], v[1], v[2]);
        return true;
    }

    // When the simulator is set to fail initialization, started is left unchanged and
    // InitSpokesRuntime answers 1.
    bool Start() {
        std::lock_guard<std::mutex> lock(mutex);
        if (InitializeFails(kMaker)) return false;
        started = true;
        return true;
    }
    void Shutdown() {
        std::lock_guard<std::mutex> lock(mutex);
        started = false;
        // Events still waiting on the two threads look the handler up when they run, find null and
        // are dropped.
        managerEvents = nullptr;
        callEvents = nullptr;
        calls.clear();
    }
    bool Started() {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }
    void SetManagerEvents(spokes::ISessionManagerEvents* events) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            managerEvents = events;
        }
        // A new handler first hears of the devices already present as arrivals, posted to the
        // manager thread. This runs after the lock is released, and a null handler, which
        // unregisters, skips it.
        if (events)
            for (const Device& d : DevicesOf(kMaker)) DeviceEvent(d.id, 1);
    }
    void SetCallEvents(spokes::ICallEvents* events) {
        std::lock_guard<std::mutex> lock(mutex);
        callEvents = events;
    }
    // A null state removes the call; otherwise the call is added or its state replaced, so
    // announcing the same id twice keeps one entry.
    void SetCall(int32_t id, const CallState* state) {
        std::lock_guard<std::mutex> lock(mutex);
        if (state)
            calls[id] = *state;
        else
            calls.erase(id);
    }
    void SetMuted(bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        muted = on;
    }

    SessionManager manager;

private:
    // The map is ordered by id and the last match wins, so newest means the highest id: with 4
    // held, 9 active and 12 active, Active gives 12. No match gives -1, which is why callers test
    // for >= 0.
    int32_t Newest(CallState state) const {
        int32_t found = -1;
        for (const auto& [id, s] : calls)
            if (s == state) found = id;
        return found;
    }
    void DeviceEvent(const std::string& path, int32_t state) {
        managerThread.Post([this, path, state] {
            spokes::ISessionManagerEvents* events;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The handler is copied and then called without the lock, so it may call back into
                // the runtime; doing so under this non-recursive mutex would deadlock.
                events = managerEvents;
            }
            if (!events) return;
            spokes::DeviceStateEventArgs args{};
            args.state = state;
            Widen(path, args.path, 512);
            events->onDeviceStateChanged(args);
        });
    }
    // Under the lock.
    void CallEvent(const std::string& path, int32_t source, int32_t event, int32_t callId) {
        // The posted work takes the mutex that the caller still holds, so it must run later on
        // callThread and not inside Post.
        callThread.Post([this, path, source, event, callId] {
            spokes::ICallEvents* events;
            {
                std::lock_guard<std::mutex> lock(mutex);
                events = callEvents;
            }
            if (!events) return;
            // The structure is over 5 KB, so it is kept off the thread's stack. make_unique zeroes
            // it, reserved bytes included, and it lives only until the handler returns.
            auto args = std::make_unique<spokes::CallStateEventArgs>();
            args->event = event;
            args->source = source;
            args->callId = callId;
            Widen(path, args->path, 512);
            events->onCallStateChanged(*args);
        });
    }

    std::mutex mutex;
    bool started = false;
    bool muted = false;
    spokes::ISessionManagerEvents* managerEvents = nullptr;
    spokes::ICallEvents* callEvents = nullptr;
    std::map<int32_t, CallState> calls;
    CallbackThread managerThread; // the threads stop first
    CallbackThread callThread;
};

Runtime& Rt() {
    static Runtime runtime;
    return runtime;
}

// Named constants because Change takes the state by address, with null meaning that the call is
// over.
constexpr CallState kRinging = CallState::Ringing, kActive = CallState::Active, kHeld = CallState::Held;

// Common path of the call commands. The attempt is recorded even without a call, which then
// answers 2 and changes nothing.
int32_t Change(const char* op, spokes::ICall* call, spokes::IContact* contact, const CallState* state) {
    Record(kMaker, op, CallArgs(call, contact));
    if (!call) return 2;
    Rt().SetCall(call->getID(), state);
    return 0;
}

int32_t CallCommand::incomingCall(spokes::ICall* call, spokes::IContact* contact, int32_t, int32_t) {
    return Change("ICallCommand.incomingCall", call, contact, &kRinging);
}
int32_t CallCommand::outgoingCall(spokes::ICall* call, spokes::IContact* contact, int32_t) {
    return Change("ICallCommand.outgoingCall", call, contact, &kActive);
}
int32_t CallCommand::answeredCall(spokes::ICall* call, spokes::IContact* contact) {
    return Change("ICallCommand.answeredCall", call, contact, &kActive);
}
int32_t CallCommand::terminateCall(spokes::ICall* call, spokes::IContact* contact) {
    return Change("ICallCommand.terminateCall", call, contact, nullptr);
}
int32_t CallCommand::holdCall(spokes::ICall* call, spokes::IContact* contact) {
    return Change("ICallCommand.holdCall", call, contact, &kHeld);
}
int32_t CallCommand::resumeCall(spokes::ICall* call, spokes::IContact* contact) {
    return Change("ICallCommand.resumeCall", call, contact, &kActive);
}
int32_t CallCommand::muteCall(bool on) {
    Record(kMaker, "ICallCommand.muteCall", {on ? "1" : "0"});
    Rt().SetMuted(on);
    return 0;
}
int32_t Session::registerCallback(spokes::ICallEvents* events) {
    Record(kMaker, "ISession.registerCallback");
    Rt().SetCallEvents(events);
    return 0;
}
// The argument is not compared: whichever handler is registered is removed.
int32_t Session::unregisterCallback(spokes::ICallEvents*) {
    Record(kMaker, "ISession.unregisterCallback");
    Rt().SetCallEvents(nullptr);
    return 0;
}
int32_t SessionManager::registerCallback(spokes::ISessionManagerEvents* events) {
    Record(kMaker, "ISessionManager.registerCallback");
    Rt().SetManagerEvents(events);
    return 0;
}
int32_t SessionManager::unregisterCallback(spokes::ISessionManagerEvents*) {
    Record(kMaker, "ISessionManager.unregisterCallback");
    Rt().SetManagerEvents(nullptr);
    return 0;
}

// The static object below runs this while the library loads. Calling Rt() here builds the runtime
// and registers it as the maker's backend before the program calls an exported function.
struct LoadNote {
    LoadNote() {
        Record(kMaker, "load");
        Rt();
    }
} loadNote;

} // namespace
} // namespace headsetlibs

using namespace headsetlibs;

extern "C" {

int32_t InitLogger(void*, void*, void*, void*, void*) {
    Record(kMaker, "InitLogger");
    return 0;
}
int32_t SetLogLevel(int32_t level) {
    Record(kMaker, "SetLogLevel", {Number(level)});
    return 0;
}
int32_t InitSpokesRuntime() {
    Record(kMaker, "InitSpokesRuntime");
    return Rt().Start() ? 0 : 1;
}
// Answers 6 and leaves the pointer alone when it is null or the runtime is not started. The
// manager belongs to the runtime and must not be deleted by the caller.
int32_t getSessionManager(spokes::ISessionManager** manager) {
    Record(kMaker, "getSessionManager");
    if (!manager || !Rt().Started()) return 6;
    *manager = &Rt().manager;
    return 0;
}
void ShutDownSpokesRuntime() {
    Record(kMaker, "ShutDownSpokesRuntime");
    Rt().Shutdown();
}
void StopLogger() {
    Record(kMaker, "StopLogger");
}

} // extern "C"

// The Yealink USB device library stand-in: devices and reports come from the simulator, call actions
// follow the calls the program announced on each device, and every callback runs on the library's own
// thread.

#include "platform/headsetlibs/yealink_usb_sdk.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/headsetlibs/backend.h"

namespace headsetlibs {
namespace {

// The exported functions record what the program asks and pass changes to one shared Library,
// which keeps the registered callbacks plus the calls and mute state of each device. Simulator
// input reaches that object through the Backend overrides, which choose call actions from this
// state and post them to a single callback thread. The flood event is the exception: it calls the
// raw report callback from threads of its own. Yealink_Initialize stores the basic callbacks and
// replays the present devices, and the optional callbacks are registered after it. Records and
// lists handed to the program are allocated here and go back through the matching free functions.
constexpr Maker kMaker = Maker::Yealink;

enum class CallState { Ringing, Active, Held };

// The callbacks the program has registered; null means not registered, and each is tested before
// it is called. It is copied as a whole, so posted work sees one consistent set.
struct Callbacks {
    YealinkFirstScanDone firstScan = nullptr;
    YealinkDeviceAttached attached = nullptr;
    YealinkDeviceRemoved removed = nullptr;
    YealinkButtonRawHid rawHid = nullptr;
    YealinkButtonTranslated translated = nullptr;
    YealinkButtonTranslatedWithCid translatedWithCid = nullptr;
    YealinkCallAction callAction = nullptr;
    YealinkDialNumChanged dialNum = nullptr;
    YealinkPairingListChanged pairingList = nullptr;
    YealinkLog log = nullptr;
};

// Builds a record whose name and detail are separate heap copies owned by the receiver. Handed(1)
// is balanced by the Handed(-1) in Yealink_FreeDeviceInfo, so each record must go there exactly
// once.
YealinkDeviceInfo MakeRecord(const Device& d) {
    Handed(1);
    YealinkDeviceInfo info{};
    info.deviceId = d.number;
    info.productId = d.productId;
    info.vendorId = d.vendorId;
    info.name = ::strdup(d.name.c_str());
    info.detail = ::strdup(("usb-" + d.id).c_str());
    info.isDongle = 0;
    info.isInFirmwareMode = 0;
    info.deviceKind = 1;
    info.auxValue = d.number;
    info.auxCode = d.productId;
    return info;
}

class Library : public Backend {
public:
    Library() { RegisterBackend(kMaker, this); }
    ~Library() override {
        UnregisterBackend(kMaker);
        // Threads still joinable when their vector is destroyed would end the process through
        // std::terminate, so the flood is joined while the members still exist.
        JoinFlood();
    }

    // Backend
    void Attached(const Device& device) override {
        Post([device](const Callbacks& c) {
            // The record is built only if there is a callback to receive it; otherwise nobody
            // would free its strings.
            if (c.attached) c.attached(MakeRecord(device));
        });
    }
    void Detached(const Device& device) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Drops the device's calls and mute flag before the removal is posted, so a device
            // that returns with the same number starts without old calls. erase returns the next
            // iterator, which keeps the loop valid while it removes entries.
            for (auto it = calls.begin(); it != calls.end();)
                it = it->first.first == device.number ? calls.erase(it) : std::next(it);
            muted.erase(device.number);
        }
        const uint16_t id = device.number;
        Post([id](const Callbacks& c) {
            if (c.removed) c.removed(id);
        });
    }
    // Posts the raw report for every usage and value first, then works out what the button means
    // for the device's calls. As elsewhere, call states change only when the program answers
    // through the exported call functions.
    void Report(const Device& device, uint16_t usage, uint8_t value) override {
        const uint16_t id = device.number;
        Post([id, usage, value](const Callbacks& c) {
            if (c.rawHid) c.rawHid(id, 0x000B, usage, value);
        });
        // Held while actions are posted below. That works because posted work takes the lock
        // later, on the library's thread.
        std::lock_guard<std::mutex> lock(mutex);
        const int32_t ringing = Newest(id, CallState::Ringing), active = Newest(id, CallState::Active),
                      held = Newest(id, CallState::Held);
        // Off hook accepts a ringing call first; otherwise, if no call is active, it asks for
        // dialling, even with a call on hold. On hook ends the active call. With call 3 active, a
        // value of 0 sends the terminate action for 3.
        if (usage == kUsageHook) {
            if (value && ringing >= 0)
                Action(id, ringing, YEALINK_ACTION_ACCEPT);
            else if (value && active < 0)
                Action(id, 0, YEALINK_ACTION_ENTER_DIAL);
            else if (!value && active >= 0)
                Action(id, active, YEALINK_ACTION_TERMINATE);
            return;
        }
        // The remaining buttons act on the press; their release is passed on only as the raw
        // report above.
        if (!value) return;
        if (usage == kUsageFlash) {
            if (active >= 0)
                Action(id, active, YEALINK_ACTION_HOLD);
            else if (held >= 0)
                Action(id, held, YEALINK_ACTION_RESUME);
        } else if (usage == kUsageRedial) {
            Action(id, 0, YEALINK_ACTION_REDIAL);
        } else if (usage == kUsageMute) {
            // Asks for the opposite of the state last set by Yealink_MuteCall or
            // Yealink_UnmuteCall. A device without an entry counts as unmuted, so its first press
            // asks for mute. The call id is 0 when no call is active.
            Action(id, active >= 0 ? active : 0, muted[id] ? YEALINK_ACTION_UNMUTE : YEALINK_ACTION_MUTE);
        } else if (usage >= kUsageKey0 && usage <= kUsageKeyPound) {
            // Digits map to buttons from 14 upwards by their distance from kUsageKey0, so a usage
            // 5 above it gives 19. Star and pound have fixed numbers and are tested first.
            const int32_t button = usage == kUsageKeyStar    ? 24
                                   : usage == kUsageKeyPound ? 25
                                                             : 14 + (usage - kUsageKey0);
            Button(id, active >= 0 ? active : 0, button, 1);
        }
    }
    // Scripted events that skip the call state. A button takes call id, button and value; an
    // action takes call id and action; a flood takes thread count and reports per thread. An
    // unknown kind or a wrong number of values answers false.
    bool Event(const Device& device, const std::string& kind, const std::vector<int32_t>& v) override {
        const uint16_t id = device.number;
        if (kind == "button" && v.size() == 3) {
            Button(id, v[0], v[1], uint8_t(v[2]));
            return true;
        }
        if (kind == "action" && v.size() == 2) {
            Action(id, v[0], v[1]);
            return true;
        }
        if (kind == "flood" && v.size() == 2) {
            Flood(id, unsigned(v[0]), unsigned(v[1]));
            return true;
        }
        return false;
    }

    // The library's functions.
    bool Initialize(const Callbacks& given) {
        if (InitializeFails(kMaker)) return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Replaces the whole set, including callbacks that Yealink_Initialize does not take.
            // Those, such as the call action and log callbacks, therefore have to be registered
            // after initialization.
            callbacks = given;
        }
        // Devices already present are announced like new arrivals. The scan-done work is posted
        // after them and relies on the thread keeping that order.
        for (const Device& d : DevicesOf(kMaker)) Attached(d);
        Post([this](const Callbacks& c) {
            // Set before the callbacks run, so a program that asks from within firstScan already
            // gets true.
            firstScanDone = true;
            if (c.log) c.log(2, "device scan done");
            if (c.firstScan) c.firstScan();
        });
        return true;
    }
    // One setter for every callback, with the field chosen by a pointer to member. Passing null
    // unregisters it.
    template <typename F>
    void Set(F Callbacks::*field, F value) {
        std::lock_guard<std::mutex> lock(mutex);
        callbacks.*field = value;
    }
    void Uninitialize() {
        std::lock_guard<std::mutex> lock(mutex);
        // Work still queued copies the callbacks when it runs, so after this it finds them null
        // and calls nothing.
        callbacks = Callbacks{};
        calls.clear();
        muted.clear();
    }
    // Calls are keyed by device and call id together, so the same id on two devices makes two
    // entries. A null state removes the entry.
    void SetCall(uint16_t device, int32_t callId, const CallState* state) {
        std::lock_guard<std::mutex> lock(mutex);
        if (state)
            calls[{device, callId}] = *state;
        else
            calls.erase({device, callId});
    }
    void SetMuted(uint16_t device, bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        muted[device] = on;
    }

    // These two are read and written without the mutex, and from different threads, hence atomic.
    std::atomic<bool> firstScanDone{false};
    std::atomic<int32_t> lastFilled{0};

private:
    // Runs the callback on the library's thread with the callbacks registered then.
    void Post(std::function<void(const Callbacks&)> work) {
        thread.Post([this, work] {
            // Works on a copy taken under the lock, so a callback may register others or change
            // calls without deadlocking on the mutex.
            Callbacks c;
            {
                std::lock_guard<std::mutex> lock(mutex);
                c = callbacks;
            }
            work(c);
        });
    }
    void Action(uint16_t id, int32_t callId, int32_t action) {
        Post([id, callId, action](const Callbacks& c) {
            if (c.callAction) c.callAction(id, callId, action);
        });
    }
    void Button(uint16_t id, int32_t callId, int32_t button, uint8_t value) {
        Post([id, callId, button, value](const Callbacks& c) {
            // One press reaches both forms of the callback if both are registered, the one with
            // the call id first.
            if (c.translatedWithCid) c.translatedWithCid(id, callId, button, value);
            if (c.translated) c.translated(id, button, value);
        });
    }
    // The newest call of the device in that state, or -1. Under the lock.
    int32_t Newest(uint16_t id, CallState state) const {
        int32_t found = -1;
        // Keys sort by device and then call id, so the last match is the device's highest id:
        // calls 2 and 6 both active give 6.
        for (const auto& [key, s] : calls)
            if (key.first == id && s == state) found = key.second;
        return found;
    }
    // Calls the raw report callback from several threads at once, so the callback must cope with
    // concurrent calls. An earlier flood is waited for first.
    void Flood(uint16_t id, unsigned threads, unsigned count) {
        JoinFlood();
        YealinkButtonRawHid rawHid;
        {
            std::lock_guard<std::mutex> lock(mutex);
            rawHid = callbacks.rawHid;
        }
        if (!rawHid) return;
        for (unsigned t = 0; t < threads; t++) {
            // Counted before the thread starts, so there is no moment when the thread runs but is
            // not yet counted. The thread reports itself done after its last call.
            ActivityAdd();
            flood.emplace_back([=] {
                // The running number and the thread number stand in the arguments so the receiver
                // can tell reports apart: 2 threads with 3 reports give (1,1), (2,1), (3,1) and
                // (1,2), (2,2), (3,2), interleaved in no fixed order. Numbers keep only their low
                // 16 bits.
                for (unsigned i = 1; i <= count; i++) rawHid(id, uint16_t(i), uint16_t(t + 1), 0);
                ActivityDone();
            });
        }
    }
    void JoinFlood() {
        for (std::thread& t : flood) t.join();
        // Emptied because joining the same thread a second time would throw.
        flood.clear();
    }

    std::mutex mutex;
    Callbacks callbacks;
    std::map<std::pair<uint16_t, int32_t>, CallState> calls;
    std::map<uint16_t, bool> muted;
    std::vector<std::thread> flood;
    CallbackThread thread; // last: stops before the rest goes
};

Library& Lib() {
    static Library library;
    return library;
}

std::string Text(const char* text) {
    return text ? text : "(none)";
}
// Device and call id come first; name and number follow only with a contact, and a null text in it
// is recorded as "(none)".
std::vector<std::string> CallArgs(uint16_t device, int32_t callId, const YealinkContact* contact = nullptr) {
    std::vector<std::string> args{Number(device), Number(callId)};
    if (contact) {
        args.push_back(Text(contact->name));
        args.push_back(Text(contact->number));
    }
    return args;
}
// Common path of the call functions: records, then stores the state, where null removes the call.
// Passing change as false records only, which Yealink_UpdateContact needs because its null state
// would otherwise drop the call.
int32_t CallChange(const char* op, uint16_t device, int32_t callId, const YealinkContact* contact,
                   const CallState* state, bool change = true) {
    Record(kMaker, op, CallArgs(device, callId, contact));
    if (change) Lib().SetCall(device, callId, state);
    return 0;
}
constexpr CallState kRinging = CallState::Ringing, kActive = CallState::Active, kHeld = CallState::Held;

// Loaded with the library: the trace level the program set for it.
struct LoadNote {
    LoadNote() {
        const char* level = std::getenv("LIBYEALINK_TRACE_LEVEL");
        Record(kMaker, "load", {"LIBYEALINK_TRACE_LEVEL=" + Text(level)});
        // Builds the library object during loading, so it is registered as the maker's backend
        // before the program's first call.
        Lib();
    }
} loadNote;

} // namespace
} // namespace headsetlibs

using namespace headsetlibs;

extern "C" {

int32_t Yealink_GetVersion(char* buffer, int32_t size) {
    Record(kMaker, "Yealink_GetVersion", {Number(size)});
    // Cuts the text to fit and keeps the terminator: a size of 4 gives "1.4". The answer is 0 even
    // when nothing is written.
    if (buffer && size > 0) std::snprintf(buffer, size_t(size), "%s", "1.4.2");
    return 0;
}
void Yealink_SetAppID(const char* appId) {
    Record(kMaker, "Yealink_SetAppID", {Text(appId)});
}
bool Yealink_Initialize(YealinkFirstScanDone firstScan, YealinkDeviceAttached attached, YealinkDeviceRemoved removed,
                        YealinkButtonRawHid rawHid, YealinkButtonTranslated translated, int32_t flags) {
    Record(kMaker, "Yealink_Initialize", {Number(flags)});
    Callbacks c;
    c.firstScan = firstScan;
    c.attached = attached;
    c.removed = removed;
    c.rawHid = rawHid;
    c.translated = translated;
    return Lib().Initialize(c);
}
void Yealink_RegisterSdkLogCallBack(YealinkLog log) {
    Record(kMaker, "Yealink_RegisterSdkLogCallBack");
    Lib().Set(&Callbacks::log, log);
}
void Yealink_RegisterPairingListCallback(YealinkPairingListChanged callback) {
    Record(kMaker, "Yealink_RegisterPairingListCallback");
    Lib().Set(&Callbacks::pairingList, callback);
}
void Yealink_RegButtonInDataTranslatedWithCid(YealinkButtonTranslatedWithCid callback) {
    Record(kMaker, "Yealink_RegButtonInDataTranslatedWithCid");
    Lib().Set(&Callbacks::translatedWithCid, callback);
}
void Yealink_RegisterCallAction(YealinkCallAction callback) {
    Record(kMaker, "Yealink_RegisterCallAction");
    Lib().Set(&Callbacks::callAction, callback);
}
void Yealink_RegisterDialNumChanged(YealinkDialNumChanged callback) {
    Record(kMaker, "Yealink_RegisterDialNumChanged");
    Lib().Set(&Callbacks::dialNum, callback);
}
// The count is the array's capacity on entry and the number filled on return: 3 devices with a
// count of 2 fill 2 records and store 2. Each filled record needs its own Yealink_FreeDeviceInfo.
int32_t Yealink_GetAttachedYealinkDevices(int32_t* count, YealinkDeviceInfo* devices) {
    Record(kMaker, "Yealink_GetAttachedYealinkDevices", {Number(count ? *count : -1)});
    if (!count || !devices) return 4;
    int32_t filled = 0;
    for (const Device& d : DevicesOf(kMaker))
        if (filled < *count) devices[filled++] = MakeRecord(d);
    *count = filled;
    Lib().lastFilled = filled;
    return 0;
}
int32_t Yealink_GetAttachedYealinkDeviceNumber() {
    Record(kMaker, "Yealink_GetAttachedYealinkDeviceNumber");
    // Answers how many records the last Yealink_GetAttachedYealinkDevices call filled, and 0
    // before the first one.
    return Lib().lastFilled;
}
// Takes the record by value, so the caller's copy keeps pointers that are no longer valid. The
// texts came from strdup, hence free and not delete.
void Yealink_FreeDeviceInfo(YealinkDeviceInfo device) {
    Record(kMaker, "Yealink_FreeDeviceInfo", {Number(device.deviceId)});
    Handed(-1);
    std::free(device.name);
    std::free(device.detail);
}
bool Yealink_IsYlHidStdHidSupported(uint16_t deviceId) {
    Record(kMaker, "Yealink_IsYlHidStdHidSupported", {Number(deviceId)});
    return true;
}
int32_t Yealink_SetHidWorkingState(uint16_t deviceId, int32_t state) {
    Record(kMaker, "Yealink_SetHidWorkingState", {Number(deviceId), Number(state)});
    return 0;
}
// The array is the caller's until Yealink_FreeSupportedFeatures, whose delete[] matches the new[]
// here. It is returned even when count is null.
uint32_t* Yealink_GetSupportedFeatures(uint16_t deviceId, int32_t* count) {
    Record(kMaker, "Yealink_GetSupportedFeatures", {Number(deviceId)});
    if (count) *count = 3;
    Handed(1);
    return new uint32_t[3]{1000, YEALINK_FEATURE_CALL_CONTROL, 1005};
}
void Yealink_FreeSupportedFeatures(uint32_t* features) {
    Record(kMaker, "Yealink_FreeSupportedFeatures");
    if (features) Handed(-1);
    delete[] features;
}
YealinkSettings* Yealink_GetSettings(uint16_t deviceId) {
    Record(kMaker, "Yealink_GetSettings", {Number(deviceId)});
    // The values are static because the settings only point at them; Yealink_FreeDeviceSettings
    // deletes the array and the list but not what the entries point to.
    static const char kTone[] = "classic";
    static const uint8_t kLevel = 7;
    Handed(1);
    auto* list = new YealinkSettings{2, new YealinkSetting[2]};
    list->settings[0] = {"audio", "Ring tone", "ringTone", kTone, 1};
    list->settings[1] = {"audio", "Sidetone", "sidetone", &kLevel, 2};
    return list;
}
void Yealink_FreeDeviceSettings(YealinkSettings* settings) {
    Record(kMaker, "Yealink_FreeDeviceSettings");
    // A null list is accepted and not counted, which keeps the balance of handed-out objects
    // right. The array must go before the list that points to it.
    if (settings) Handed(-1);
    if (settings) delete[] settings->settings;
    delete settings;
}
bool Yealink_IsPairedListSupported(uint16_t deviceId) {
    Record(kMaker, "Yealink_IsPairedListSupported", {Number(deviceId)});
    return true;
}
// Every device answers with the same single entry. The list and its array are separate
// allocations, both released by Yealink_FreePairingList.
YealinkPairingList* Yealink_GetPairedList(uint16_t deviceId) {
    Record(kMaker, "Yealink_GetPairedList", {Number(deviceId)});
    Handed(1);
    auto* list = new YealinkPairingList{1, 0, new YealinkPairedDevice[1]};
    list->devices[0] = {"Phone", {0x00, 0x15, 0x65, 0x01, 0x02, 0x03}, 1};
    return list;
}
void Yealink_FreePairingList(YealinkPairingList* list) {
    Record(kMaker, "Yealink_FreePairingList");
    if (list) Handed(-1);
    if (list) delete[] list->devices;
    delete list;
}
void Yealink_FreeString(const char* text) {
    Record(kMaker, "Yealink_FreeString");
    if (text) Handed(-1);
    // The text must come from the malloc family, as strdup's does; a text made with new[] does not
    // belong here.
    std::free(const_cast<char*>(text));
}
bool Yealink_IsFeatureSupported(uint16_t deviceId, int32_t feature) {
    Record(kMaker, "Yealink_IsFeatureSupported", {Number(deviceId), Number(feature)});
    return feature == YEALINK_FEATURE_CALL_CONTROL;
}
int32_t Yealink_IncomingCall(uint16_t deviceId, int32_t callId, const YealinkContact* contact) {
    return CallChange("Yealink_IncomingCall", deviceId, callId, contact, &kRinging);
}
// An outgoing call counts as active from the start, so going on hook while it is still being set
// up already asks to terminate it.
int32_t Yealink_OutgoingCall(uint16_t deviceId, int32_t callId, const YealinkContact* contact) {
    return CallChange("Yealink_OutgoingCall", deviceId, callId, contact, &kActive);
}
int32_t Yealink_HoldCall(uint16_t deviceId, int32_t callId, const YealinkContact* contact) {
    return CallChange("Yealink_HoldCall", deviceId, callId, contact, &kHeld);
}
int32_t Yealink_AnswerCall(uint16_t deviceId, int32_t callId) {
    return CallChange("Yealink_AnswerCall", deviceId, callId, nullptr, &kActive);
}
int32_t Yealink_ResumeCall(uint16_t deviceId, int32_t callId) {
    return CallChange("Yealink_ResumeCall", deviceId, callId, nullptr, &kActive);
}
int32_t Yealink_TerminateCall(uint16_t deviceId, int32_t callId) {
    return CallChange("Yealink_TerminateCall", deviceId, callId, nullptr, nullptr);
}
int32_t Yealink_UpdateContact(uint16_t deviceId, int32_t callId, const YealinkContact* contact) {
    return CallChange("Yealink_UpdateContact", deviceId, callId, contact, nullptr, false);
}
// Mute is kept per device, so the call id is recorded but does not affect the state.
int32_t Yealink_MuteCall(uint16_t deviceId, int32_t callId) {
    Record(kMaker, "Yealink_MuteCall", CallArgs(deviceId, callId));
    Lib().SetMuted(deviceId, true);
    return 0;
}
int32_t Yealink_UnmuteCall(uint16_t deviceId, int32_t callId) {
    Record(kMaker, "Yealink_UnmuteCall", CallArgs(deviceId, callId));
    Lib().SetMuted(deviceId, false);
    return 0;
}
bool Yealink_IsFirstScanForDevicesDone() {
    Record(kMaker, "Yealink_IsFirstScanForDevicesDone");
    return Lib().firstScanDone;
}
void Yealink_Uninitialize() {
    Record(kMaker, "Yealink_Uninitialize");
    Lib().Uninitialize();
}

} // extern "C"

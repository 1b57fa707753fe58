// The Jabra device library stand-in: devices and reports come from the simulator, buttons are sent
// translated (the hook as its position, mute as the state the press asks for), the device lock may be
// refused, and every callback runs on the library's own thread.

#include "platform/headsetlibs/jabra_sdk.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/headsetlibs/backend.h"

namespace headsetlibs {
namespace {

constexpr Maker kMaker = Maker::Jabra;

struct Callbacks {
    JabraFirstScanDone firstScan = nullptr;
    JabraDeviceAttached attached = nullptr;
    JabraDeviceRemoved removed = nullptr;
    JabraButtonRawHid rawHid = nullptr;
    JabraButtonTranslated translated = nullptr;
    JabraPairingListChanged pairingList = nullptr;
    JabraDevLog log = nullptr;
};

JabraDeviceInfo MakeRecord(const Device& d) {
    Handed(1);
    JabraDeviceInfo info{};
    info.deviceId = d.number;
    info.productId = d.productId;
    info.vendorId = d.vendorId;
    info.name = ::strdup(d.name.c_str());
    info.detail = ::strdup(("usb-" + d.id).c_str());
    info.deviceKind = 1;
    info.auxValue = d.number;
    info.auxCode = d.productId;
    return info;
}

class Library : public Backend {
public:
    Library() { RegisterBackend(kMaker, this); }
    ~Library() override { UnregisterBackend(kMaker); }

    void Attached(const Device& device) override {
        Post([device](const Callbacks& c) {
            if (c.attached) c.attached(MakeRecord(device));
        });
    }
    void Detached(const Device& device) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            locked.erase(device.number);
            muted.erase(device.number);
        }
        const uint16_t id = device.number;
        Post([id](const Callbacks& c) {
            if (c.removed) c.removed(id);
        });
    }
    void Report(const Device& device, uint16_t usage, uint8_t value) override {
        const uint16_t id = device.number;
        Post([id, usage, value](const Callbacks& c) {
            if (c.rawHid) c.rawHid(id, 0x000B, usage, value);
        });
        if (usage == kUsageHook) {
            Button(id, JABRA_BUTTON_OFFHOOK, value ? 1 : 0);
            return;
        }
        if (!value) return;
        if (usage == kUsageMute) {
            bool now;
            {
                std::lock_guard<std::mutex> lock(mutex);
                now = muted[id];
            }
            Button(id, JABRA_BUTTON_MUTE, now ? 0 : 1);
        } else if (usage == kUsageFlash) {
            Button(id, JABRA_BUTTON_FLASH, 1);
        } else if (usage == kUsageRedial) {
            Button(id, JABRA_BUTTON_REDIAL, 1);
        } else if (usage >= kUsageKey0 && usage <= kUsageKeyPound) {
            Button(id,
                   usage == kUsageKeyStar    ? JABRA_BUTTON_STAR
                   : usage == kUsageKeyPound ? JABRA_BUTTON_POUND
                                             : JABRA_BUTTON_KEY0 + (usage - kUsageKey0),
                   1);
        }
    }
    bool Event(const Device& device, const std::string& kind, const std::vector<int32_t>& v) override {
        if (kind != "button" || v.size() != 2) return false;
        Button(device.number, v[0], uint8_t(v[1]));
        return true;
    }

    bool Initialize(const Callbacks& given) {
        if (InitializeFails(kMaker)) return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callbacks = given;
        }
        for (const Device& d : DevicesOf(kMaker)) Attached(d);
        Post([this](const Callbacks& c) {
            firstScanDone = true;
            if (c.log) {
                Handed(1);
                c.log(0, ::strdup("device scan done"));
            }
            if (c.firstScan) c.firstScan();
        });
        return true;
    }
    template <typename F>
    void Set(F Callbacks::*field, F value) {
        std::lock_guard<std::mutex> lock(mutex);
        callbacks.*field = value;
    }
    void Uninitialize() {
        std::lock_guard<std::mutex> lock(mutex);
        callbacks = Callbacks{};
        locked.clear();
        muted.clear();
    }
    bool IsLocked(uint16_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        return locked.count(id) != 0;
    }
    void SetLocked(uint16_t id, bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        if (on)
            locked.insert(id);
        else
            locked.erase(id);
    }
    void SetMuted(uint16_t id, bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        muted[id] = on;
    }

    std::atomic<bool> firstScanDone{false};

private:
    void Post(std::function<void(const Callbacks&)> work) {
        thread.Post([this, work] {
            Callbacks c;
            {
                std::lock_guard<std::mutex> lock(mutex);
                c = callbacks;
            }
            work(c);
        });
    }
    void Button(uint16_t id, int32_t button, uint8_t value) {
        Post([id, button, value](const Callbacks& c) {
            if (c.translated) c.translated(id, button, value);
        });
    }

    std::mutex mutex;
    Callbacks callbacks;
    std::set<uint16_t> locked;
    std::map<uint16_t, bool> muted;
    CallbackThread thread; // last: stops before the rest goes
};

Library& Lib() {
    static Library library;
    return library;
}

std::string Text(const char* text) {
    return text ? text : "(none)";
}
int32_t DeviceSet(const char* op, uint16_t id, bool on) {
    Record(kMaker, op, {Number(id), on ? "1" : "0"});
    return 0;
}
bool Supported(const char* op, uint16_t id) {
    Record(kMaker, op, {Number(id)});
    return true;
}

struct LoadNote {
    LoadNote() {
        Record(kMaker, "load", {"LIBJABRA_TRACE_LEVEL=" + Text(std::getenv("LIBJABRA_TRACE_LEVEL"))});
        Lib();
    }
} loadNote;

} // namespace
} // namespace headsetlibs

using namespace headsetlibs;

extern "C" {

int32_t Jabra_GetVersion(char* buffer, int32_t size) {
    Record(kMaker, "Jabra_GetVersion", {Number(size)});
    if (buffer && size > 0) std::snprintf(buffer, size_t(size), "%s", "1.8.7");
    return 0;
}
const char* Jabra_GetReturnCodeString(int32_t code) {
    switch (code) {
    case 0:
        return "Return_Ok";
    case 1:
        return "Device_Unknown";
    case 2:
        return "Device_Invalid";
    case 3:
        return "Not_Supported";
    case 4:
        return "Device_Lock";
    default:
        return "Return_ParameterFail";
    }
}
const char* Jabra_GetErrorString(int32_t status) {
    return status == 0 ? "No error" : "Device error";
}
void Jabra_SetAppID(const char* appId) {
    Record(kMaker, "Jabra_SetAppID", {Text(appId)});
}
bool Jabra_InitializeV2(JabraFirstScanDone firstScan, JabraDeviceAttached attached, JabraDeviceRemoved removed,
                        JabraButtonRawHid rawHid, JabraButtonTranslated translated, int32_t a, int32_t b) {
    Record(kMaker, "Jabra_InitializeV2", {Number(a), Number(b)});
    Callbacks c;
    c.firstScan = firstScan;
    c.attached = attached;
    c.removed = removed;
    c.rawHid = rawHid;
    c.translated = translated;
    return Lib().Initialize(c);
}
void Jabra_RegisterDevLogCallback(JabraDevLog log) {
    Record(kMaker, "Jabra_RegisterDevLogCallback");
    Lib().Set(&Callbacks::log, log);
}
void Jabra_ConfigureLogging(int32_t target, bool on) {
    Record(kMaker, "Jabra_ConfigureLogging", {Number(target), on ? "1" : "0"});
}
void Jabra_RegisterPairingListCallback(JabraPairingListChanged callback) {
    Record(kMaker, "Jabra_RegisterPairingListCallback");
    Lib().Set(&Callbacks::pairingList, callback);
}
int32_t Jabra_GetAttachedJabraDevices(int32_t* count, JabraDeviceInfo* devices) {
    Record(kMaker, "Jabra_GetAttachedJabraDevices", {Number(count ? *count : -1)});
    if (!count || !devices) return 4;
    int32_t filled = 0;
    for (const Device& d : DevicesOf(kMaker))
        if (filled < *count) devices[filled++] = MakeRecord(d);
    *count = filled;
    return 0;
}
void Jabra_FreeDeviceInfo(JabraDeviceInfo device) {
    Record(kMaker, "Jabra_FreeDeviceInfo", {Number(device.deviceId)});
    Handed(-1);
    std::free(device.name);
    std::free(device.detail);
}
bool Jabra_IsGnHidStdHidSupported(uint16_t deviceId) {
    return Supported("Jabra_IsGnHidStdHidSupported", deviceId);
}
int32_t Jabra_SetHidWorkingState(uint16_t deviceId, int32_t state) {
    Record(kMaker, "Jabra_SetHidWorkingState", {Number(deviceId), Number(state)});
    return 0;
}
uint32_t* Jabra_GetSupportedFeatures(uint16_t deviceId, int32_t* count) {
    Record(kMaker, "Jabra_GetSupportedFeatures", {Number(deviceId)});
    if (count) *count = 2;
    Handed(1);
    return new uint32_t[2]{1001, JABRA_FEATURE_DEVLOG};
}
void Jabra_FreeSupportedFeatures(uint32_t* features) {
    Record(kMaker, "Jabra_FreeSupportedFeatures");
    if (features) Handed(-1);
    delete[] features;
}
JabraSettings* Jabra_GetSettings(uint16_t deviceId) {
    Record(kMaker, "Jabra_GetSettings", {Number(deviceId)});
    static const char kTone[] = "soft";
    Handed(1);
    auto* list = new JabraSettings{1, new JabraSetting[1], 0};
    list->settings[0] = {"audio", "Ring tone", "ringTone", kTone, 1};
    return list;
}
void Jabra_FreeDeviceSettings(JabraSettings* settings) {
    Record(kMaker, "Jabra_FreeDeviceSettings");
    if (settings) Handed(-1);
    if (settings) delete[] settings->settings;
    delete settings;
}
bool Jabra_IsPairingListSupported(uint16_t deviceId) {
    Record(kMaker, "Jabra_IsPairingListSupported", {Number(deviceId)});
    return false;
}
JabraPairingList* Jabra_GetPairingList(uint16_t deviceId) {
    Record(kMaker, "Jabra_GetPairingList", {Number(deviceId)});
    return nullptr;
}
void Jabra_FreePairingList(JabraPairingList* list) {
    Record(kMaker, "Jabra_FreePairingList");
    if (list) Handed(-1);
    if (list) delete[] list->devices;
    delete list;
}
void Jabra_FreeString(char* text) {
    Record(kMaker, "Jabra_FreeString");
    if (text) Handed(-1);
    std::free(text);
}
bool Jabra_IsLocked(uint16_t deviceId) {
    Record(kMaker, "Jabra_IsLocked", {Number(deviceId)});
    return Lib().IsLocked(deviceId);
}
int32_t Jabra_GetLock(uint16_t deviceId) {
    Record(kMaker, "Jabra_GetLock", {Number(deviceId)});
    if (TakeLockRefusal()) return 4;
    Lib().SetLocked(deviceId, true);
    return 0;
}
int32_t Jabra_ReleaseLock(uint16_t deviceId) {
    Record(kMaker, "Jabra_ReleaseLock", {Number(deviceId)});
    Lib().SetLocked(deviceId, false);
    return 0;
}
bool Jabra_IsFeatureSupported(uint16_t deviceId, int32_t feature) {
    Record(kMaker, "Jabra_IsFeatureSupported", {Number(deviceId), Number(feature)});
    return feature == JABRA_FEATURE_DEVLOG;
}
int32_t Jabra_EnableDevLog(uint16_t deviceId, bool on) {
    return DeviceSet("Jabra_EnableDevLog", deviceId, on);
}
bool Jabra_IsRingerSupported(uint16_t deviceId) {
    return Supported("Jabra_IsRingerSupported", deviceId);
}
int32_t Jabra_SetRinger(uint16_t deviceId, bool on) {
    return DeviceSet("Jabra_SetRinger", deviceId, on);
}
bool Jabra_IsOnlineSupported(uint16_t deviceId) {
    return Supported("Jabra_IsOnlineSupported", deviceId);
}
int32_t Jabra_SetOnline(uint16_t deviceId, bool on) {
    return DeviceSet("Jabra_SetOnline", deviceId, on);
}
bool Jabra_IsHoldSupported(uint16_t deviceId) {
    return Supported("Jabra_IsHoldSupported", deviceId);
}
int32_t Jabra_SetHold(uint16_t deviceId, bool on) {
    return DeviceSet("Jabra_SetHold", deviceId, on);
}
bool Jabra_IsOffHookSupported(uint16_t deviceId) {
    return Supported("Jabra_IsOffHookSupported", deviceId);
}
int32_t Jabra_SetOffHook(uint16_t deviceId, bool on) {
    return DeviceSet("Jabra_SetOffHook", deviceId, on);
}
bool Jabra_IsMuteSupported(uint16_t deviceId) {
    return Supported("Jabra_IsMuteSupported", deviceId);
}
int32_t Jabra_SetMute(uint16_t deviceId, bool on) {
    Lib().SetMuted(deviceId, on);
    return DeviceSet("Jabra_SetMute", deviceId, on);
}
bool Jabra_IsFirstScanForDevicesDone() {
    Record(kMaker, "Jabra_IsFirstScanForDevicesDone");
    return Lib().firstScanDone;
}
void Jabra_Uninitialize() {
    Record(kMaker, "Jabra_Uninitialize");
    Lib().Uninitialize();
}

} // extern "C"

/*
 * Drives Jabra headsets through libjabra, which is loaded once a HID device with the matching
 * vendor id is listed. The device callbacks write records into an event ring and ask the user for
 * a ProcessEvents call, which reads them back and does the real work. Calls live in a few slots
 * that SendHookKey moves from state to state. UpdateActiveDevice compares those slots, the mute
 * state and the chosen device with the flags kept per device, and sends the headset only the
 * differences. Headset buttons go the other way, as hook keys to the user. Changing a headset's
 * call state needs the library's lock, held while a call exists.
 */
#include "client/headsets/jabra_headset_provider.h"

#include <cinttypes>
#include <cstdio>

#include "client/audio/audio_shell.h"
#include "client/core/debug.h"
#include "platform/headsetlibs/jabra_sdk.h"

namespace {

constexpr const char* kLog = "JABRA";
constexpr uint16_t kVendorId = 0x0B0E;

// The first byte of a ring record, which tells ProcessEvents what follows: a whole device for
// kAttached, a device id for kRemoved and kPairingList, id, button and value for kButton, id, two
// codes and a value for kRawHid, and nothing for kFirstScanDone. A field added on one side must be
// added on the other, or later reads drift.
enum Record : uint8_t { kFirstScanDone = 1, kAttached = 2, kRemoved = 3, kRawHid = 4, kButton = 5, kPairingList = 6 };

// The button number is the index, so the order of the table matters: 1 gives "OffHook", 22
// "RejectCall" and 33, the last, "HeadsetConnection". From 34 on the result is null, which is why
// the caller passes it through TraceText.
const char* ButtonName(uint8_t button) {
    static const char* const names[] = {"Undefined",     "OffHook",
                                        "Mute",          "Flash",
                                        "Redial",        "Key0",
                                        "Key1",          "Key2",
                                        "Key3",          "Key4",
                                        "Key5",          "Key6",
                                        "Key7",          "Key8",
                                        "Key9",          "KeyStar",
                                        "KeyPound",      "KeyClear",
                                        "Online",        "SpeedDial",
                                        "VoiceMail",     "LineBusy",
                                        "RejectCall",    "OutOfRange",
                                        "PseudoOffHook", "Button1",
                                        "Button2",       "Button3",
                                        "VolumeUp",      "VolumeDown",
                                        "FireAlarm",     "JackConnection",
                                        "QDConnection",  "HeadsetConnection"};
    return button < sizeof names / sizeof *names ? names[button] : nullptr;
}

// Field order and widths must mirror ReadDevice, since the ring carries no field names or tags.
void WriteDevice(HeadsetEventRing::Writer& w, const HeadsetDevice& d) {
    w.U16(d.deviceId)
        .U16(d.productId)
        .U16(d.vendorId)
        .Text(d.name)
        .Text(d.detail)
        .U16(d.errorStatus)
        .U16(d.flags)
        .U64(d.auxValue)
        .U16(d.auxCode);
}
// Each read is a statement of its own, which fixes the order in which the fields leave the ring.
// The text reads are bounded by the size of the destination arrays.
HeadsetDevice ReadDevice(HeadsetEventRing::Reader& r) {
    HeadsetDevice d{};
    d.deviceId = r.U16();
    d.productId = r.U16();
    d.vendorId = r.U16();
    r.Text(d.name, sizeof d.name);
    r.Text(d.detail, sizeof d.detail);
    d.errorStatus = r.U16();
    d.flags = r.U16();
    d.auxValue = r.U64();
    d.auxCode = r.U16();
    return d;
}

} // namespace

// The library's callbacks carry no context argument, so they find their object through this
// pointer. It holds one provider at a time, the one constructed last.
std::atomic<JabraHeadsetProvider*> JabraHeadsetProvider::instance{nullptr};

JabraHeadsetProvider::JabraHeadsetProvider() {
    instance.store(this, std::memory_order_release);
}

JabraHeadsetProvider::~JabraHeadsetProvider() {
    // A late library callback must find no provider rather than a deleted one.
    JabraHeadsetProvider* self = this;
    // Clears the pointer only if it still names this object, so destroying an older provider
    // leaves a newer one registered. The exchange needs a local variable because on failure it
    // writes the current value into it.
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

// Asks for ProcessEvents without the delay that UpdateActiveDevice requests with true.
void JabraHeadsetProvider::Scheduled() {
    if (user) user->ScheduleEvents(this, false);
}

void JabraHeadsetProvider::OnFirstScanDone() {
    JabraHeadsetProvider* p = instance.load(std::memory_order_acquire);
    // Scheduling depends on Commit returning true. The temporary writer is gone before Scheduled
    // runs, because it dies at the end of the condition.
    if (p && HeadsetEventRing::Writer(p->events).U8(kFirstScanDone).Commit()) p->Scheduled();
}

// Copies the device into the ring and only then frees the library's structure, as the record is
// built from it.
void JabraHeadsetProvider::OnDeviceAttached(JabraDeviceInfo info) {
    JabraHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (!p) return;
    bool queued;
    {
        // The inner block ends the writer's life before the library is called and before Scheduled
        // runs.
        HeadsetEventRing::Writer w(p->events);
        WriteDevice(w.U8(kAttached), HeadsetDeviceFromInfo(info));
        queued = w.Commit();
    }
    VENDOR_FUNCTION(p->library, Jabra_FreeDeviceInfo)(info);
    if (queued) p->Scheduled();
}

void JabraHeadsetProvider::OnDeviceRemoved(uint16_t deviceId) {
    JabraHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (p && HeadsetEventRing::Writer(p->events).U8(kRemoved).U16(deviceId).Commit()) p->Scheduled();
}

void JabraHeadsetProvider::OnRawHid(uint16_t deviceId, uint16_t code1, uint16_t code2, uint8_t value) {
    JabraHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (p && HeadsetEventRing::Writer(p->events).U8(kRawHid).U16(deviceId).U16(code1).U16(code2).U8(value).Commit())
        p->Scheduled();
}

void JabraHeadsetProvider::OnButton(uint16_t deviceId, int32_t button, uint8_t value) {
    JabraHeadsetProvider* p = instance.load(std::memory_order_acquire);
    // The button travels as a single byte, matching the U8 read in ProcessEvents.
    if (p && HeadsetEventRing::Writer(p->events).U8(kButton).U16(deviceId).U8(uint8_t(button)).U8(value).Commit())
        p->Scheduled();
}

// Only the device id is queued. The list passed in is freed at once, and TracePairingList later
// fetches a fresh one from within ProcessEvents, so no library pointer has to survive in the ring.
void JabraHeadsetProvider::OnPairingList(uint16_t deviceId, JabraPairingList* list) {
    JabraHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (!p) return;
    VENDOR_FUNCTION(p->library, Jabra_FreePairingList)(list);
    if (HeadsetEventRing::Writer(p->events).U8(kPairingList).U16(deviceId).Commit()) p->Scheduled();
}

// Unlike the device callbacks this one logs at once instead of going through the ring. A null text
// is logged as an empty one.
void JabraHeadsetProvider::OnLog(int32_t code, char* text) {
    ios_log("%s.%u %s", kLog, unsigned(code), text ? text : "");
    JabraHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (p) VENDOR_FUNCTION(p->library, Jabra_FreeString)(text);
}

const char* JabraHeadsetProvider::CodeText(int32_t code) {
    return VENDOR_FUNCTION(library, Jabra_GetReturnCodeString)(code);
}

void JabraHeadsetProvider::HidDevices(uint32_t count, const char* const*, const uint16_t* vendorIds, const uint16_t*) {
    // HID lists can come repeatedly. Once a load was attempted, later lists change nothing here.
    if (library.Attempted() || !vendorIds) return;
    for (uint32_t i = 0; i < count; i++)
        if (vendorIds[i] == kVendorId) {
            Load();
            return;
        }
}

// If the library cannot be loaded, nothing is registered and Loaded() guards the later paths that
// would call into it without a device event.
void JabraHeadsetProvider::Load() {
    if (!library.Load("libjabra", "dylib", nullptr, "LIBJABRA_TRACE_LEVEL")) return;
    char version[1024] = {};
    const int32_t rc = VENDOR_FUNCTION(library, Jabra_GetVersion)(version, int32_t(sizeof version));
    if (debug) debug->printf("%s Library version %s %s", kLog, TraceText(CodeText(rc)), version);
    // The application id has to be set before the library is initialized.
    VENDOR_FUNCTION(library, Jabra_SetAppID)("quor");
    // The call stands left of the &&, so it runs with tracing off too; only the message depends on
    // debug. From here on the library may call the registered functions, whose records wait in the
    // ring for ProcessEvents.
    if (!VENDOR_FUNCTION(library, Jabra_InitializeV2)(OnFirstScanDone, OnDeviceAttached, OnDeviceRemoved, OnRawHid,
                                                      OnButton, 0, 0) &&
        debug)
        debug->printf("%s Initialize failed", kLog);
    VENDOR_FUNCTION(library, Jabra_RegisterDevLogCallback)(OnLog);
    // Uninitialize switches the same three targets off again, so the two lists must stay alike.
    for (int32_t target : {2, 1, 0}) VENDOR_FUNCTION(library, Jabra_ConfigureLogging)(target, true);
    VENDOR_FUNCTION(library, Jabra_RegisterPairingListCallback)(OnPairingList);
}

// Returns 0 for a device this provider does not list and then leaves productId untouched.
// productId may be null when only the vendor is wanted.
uint16_t JabraHeadsetProvider::GetDeviceIds(const char* deviceName, uint16_t* productId) {
    HeadsetDevice* d = devices.Match(deviceName);
    if (!d) return 0;
    if (productId) *productId = d->productId;
    return d->vendorId;
}

// Drains the ring record by record, then brings the headset in line with the calls. Each case must
// consume exactly the fields its callback wrote, even when the device is no longer listed, or the
// next kind byte would be read from the middle of a record.
void JabraHeadsetProvider::ProcessEvents() {
    {
        HeadsetEventRing::Reader r(events);
        while (r.More()) {
            switch (r.U8()) {
            case kFirstScanDone:
                FirstScanDone();
                break;
            case kAttached:
                DeviceAttached(ReadDevice(r));
                break;
            case kRemoved:
                DeviceRemoved(r.U16());
                break;
            case kRawHid: {
                // The declarators are evaluated left to right, so the three values come out in the
                // order written. As arguments of one call their order would be unspecified.
                const uint16_t id = r.U16(), c1 = r.U16(), c2 = r.U16();
                const uint8_t value = r.U8();
                // Raw HID input is only traced, and only for a listed device; no key comes of it.
                if (devices.Find([&](const HeadsetDevice& d) { return d.deviceId == id; }) && debug)
                    debug->printf("%s.%u ButtonInDataRawHid %04x %04x %u", kLog, unsigned(id), unsigned(c1),
                                  unsigned(c2), unsigned(value));
                break;
            }
            case kButton: {
                const uint16_t id = r.U16();
                // Both bytes are read before Button is called for the same reason of order: inside
                // the argument list, button and value could swap.
                const uint8_t button = r.U8(), value = r.U8();
                Button(id, button, value);
                break;
            }
            case kPairingList:
                TracePairingList(r.U16());
                break;
            default:
                // The length of an unknown record is not known either, so there is no way to find
                // the start of the next one.
                return;
            }
        }
    }
    // Also how a refused lock is asked for again.
    UpdateActiveDevice(hookDevice, true);
}

// Reconciles the device list with what the library reports after its first scan. With ids 1, 2 and
// 3 listed and 2 and 4 attached, it removes 3, then 1, keeps the entry of 2 with its flags, and
// adds 4.
void JabraHeadsetProvider::FirstScanDone() {
    JabraDeviceInfo attached[16] = {};
    // Goes in as the capacity of the array and comes back as the number of devices. It is traced
    // as returned, then limited to 0 to 16 because the loops below index the array with it.
    int32_t count = 16;
    VENDOR_FUNCTION(library, Jabra_GetAttachedJabraDevices)(&count, attached);
    if (debug) debug->printf("%s FirstScanForDevicesDone %u", kLog, unsigned(count));
    if (count < 0) count = 0;
    if (count > 16) count = 16;
    // Runs from the end because DeviceRemoved takes entries out of the list while it is being
    // walked; the indexes still to come stay valid.
    for (unsigned i = devices.Count(); i-- > 0;) {
        const uint16_t id = devices[i].deviceId;
        bool present = false;
        for (int32_t k = 0; k < count; k++) present = present || attached[k].deviceId == id;
        if (!present) DeviceRemoved(id);
    }
    for (int32_t k = 0; k < count; k++)
        if (!devices.Find([&](const HeadsetDevice& d) { return d.deviceId == attached[k].deviceId; }))
            DeviceAttached(HeadsetDeviceFromInfo(attached[k]));
    // Freed last, since both loops above still read the structures.
    for (int32_t k = 0; k < count; k++) VENDOR_FUNCTION(library, Jabra_FreeDeviceInfo)(attached[k]);
}

// Also runs for a device that is already listed, when StartHookDevice selects it, so it must
// tolerate repetition: the existing entry then stays, together with the flags that say what the
// headset was last told.
void JabraHeadsetProvider::DeviceAttached(const HeadsetDevice& record) {
    const uint16_t id = record.deviceId;
    if (VENDOR_FUNCTION(library, Jabra_IsGnHidStdHidSupported)(id)) {
        const int32_t rc = VENDOR_FUNCTION(library, Jabra_SetHidWorkingState)(id, 2);
        if (rc && debug)
            debug->printf("%s.%u SetHidWorkingState failed %s", kLog, unsigned(id), TraceText(CodeText(rc)));
    }
    const HeadsetDevice* d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == id; });
    if (!d && devices.Insert(record)) d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == id; });
    // When the list does not take the device, the passed record serves for the traces below. It is
    // not listed, so UpdateActiveDevice cannot find this entry.
    if (!d) d = &record;
    int32_t featureCount = 0;
    uint32_t* features = VENDOR_FUNCTION(library, Jabra_GetSupportedFeatures)(id, &featureCount);
    uint64_t mask = 0;
    for (int32_t i = 0; features && i < featureCount; i++)
        if (features[i] >= 1000 && features[i] <= 1031) mask |= uint64_t(1) << (features[i] - 1000);
    if (features) VENDOR_FUNCTION(library, Jabra_FreeSupportedFeatures)(features);
    if (debug)
        debug->printf("%s.%u DeviceAttached %u %08" PRIx64 " %04x %" PRIu64 " %u %s %s %s", kLog, unsigned(id),
                      unsigned(featureCount), mask, unsigned(d->flags), d->auxValue, unsigned(d->auxCode), d->detail,
                      d->name, TraceText(VENDOR_FUNCTION(library, Jabra_GetErrorString)(d->errorStatus)));
    if (JabraSettings* settings = VENDOR_FUNCTION(library, Jabra_GetSettings)(id)) {
        if (debug)
            debug->printf("%s.%u DeviceSettings %u %s", kLog, unsigned(id), unsigned(settings->count),
                          TraceText(VENDOR_FUNCTION(library, Jabra_GetErrorString)(settings->errorStatus)));
        TraceHeadsetSettings(kLog, id, settings->settings, settings->count);
        VENDOR_FUNCTION(library, Jabra_FreeDeviceSettings)(settings);
    }
    if (VENDOR_FUNCTION(library, Jabra_IsPairingListSupported)(id)) TracePairingList(id);
    // The attached device may be the one already chosen as hook device, perhaps plugged in during
    // a call, so its call state is set now.
    UpdateActiveDevice(hookDevice, true);
}

void JabraHeadsetProvider::TracePairingList(uint16_t deviceId) {
    JabraPairingList* list = VENDOR_FUNCTION(library, Jabra_GetPairingList)(deviceId);
    // A null list means there is nothing to trace or free.
    if (!list) return;
    TraceHeadsetPairingList(kLog, deviceId, *list);
    VENDOR_FUNCTION(library, Jabra_FreePairingList)(list);
}

// Ignores an id that is not listed. hookDevice keeps its name, so the same headset is used again
// when it returns.
void JabraHeadsetProvider::DeviceRemoved(uint16_t deviceId) {
    HeadsetDevice* d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == deviceId; });
    if (!d) return;
    // Traced before Remove, after which d must no longer be used.
    if (debug) debug->printf("%s.%u DeviceRemoved %s %s", kLog, unsigned(deviceId), d->detail, d->name);
    devices.Remove(d);
}

// For buttons that map to one fixed key. The user knows devices by name, not by the library's id.
void JabraHeadsetProvider::SendKey(const HeadsetDevice& device, const char* button, uint8_t key) {
    if (debug)
        debug->printf("%s.%u ButtonInDataTranslated %s %s", kLog, unsigned(device.deviceId), button,
                      HeadsetKeyName(key));
    if (user) user->HookKeyReceived(device.name, key);
}

// Turns a headset button into a hook key. For off-hook and mute, the new state is first confirmed
// to the headset, then compared with the flag that UpdateActiveDevice also maintains.
void JabraHeadsetProvider::Button(uint16_t deviceId, uint8_t button, uint8_t value) {
    HeadsetDevice* d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == deviceId; });
    if (!d) return;
    if (debug)
        debug->printf("%s.%u ButtonInDataTranslated %s %u", kLog, unsigned(deviceId), TraceText(ButtonName(button)),
                      unsigned(value));
    switch (button) {
    case JABRA_BUTTON_OFFHOOK: {
        const int32_t rc = VENDOR_FUNCTION(library, Jabra_SetOffHook)(deviceId, value != 0);
        if (rc && debug) debug->printf("%s.%u SetOffHook failed %s", kLog, unsigned(deviceId), TraceText(CodeText(rc)));
        // No change means no key. If UpdateActiveDevice took the headset off hook for a call and
        // the headset then reports value 1, the flag is already set and the report ends here,
        // instead of coming back to the user as a button press.
        if (bool(d->flags & HeadsetDevice::kHook) == (value != 0)) break;
        d->flags ^= HeadsetDevice::kHook;
        bool ringing = false;
        // While a call is ringing, the hook button answers whichever way it toggled. With one call
        // up and a second one ringing, the headset reports value 0, yet the user gets KEY_OFFHOOK;
        // without the ringing call it would be KEY_ONHOOK.
        for (const HeadsetCallSlot& s : slots) ringing = ringing || s.state == CS_INCALL_INIT;
        const uint8_t key = value == 1 || ringing ? KEY_OFFHOOK : KEY_ONHOOK;
        if (debug)
            debug->printf("%s.%u ButtonInDataTranslated %s %u %s", kLog, unsigned(deviceId), "OffHook",
                          unsigned(ringing), HeadsetKeyName(key));
        if (user) user->HookKeyReceived(d->name, key);
        break;
    }
    case JABRA_BUTTON_MUTE: {
        const int32_t rc = VENDOR_FUNCTION(library, Jabra_SetMute)(deviceId, value != 0);
        if (rc && debug) debug->printf("%s.%u SetMute failed %s", kLog, unsigned(deviceId), TraceText(CodeText(rc)));
        if (bool(d->flags & HeadsetDevice::kMute) == (value != 0)) break;
        d->flags ^= HeadsetDevice::kMute;
        // Flag and member change together. Otherwise the UpdateActiveDevice at the end of
        // ProcessEvents would see a difference during a call and undo the button.
        muted = value != 0;
        SendKey(*d, "Mute", KEY_MIC);
        break;
    }
    case JABRA_BUTTON_FLASH:
        SendKey(*d, "Flash", KEY_EHS_FLASH);
        break;
    case JABRA_BUTTON_REDIAL:
        SendKey(*d, "Redial", KEY_EHS_REDIAL);
        break;
    case JABRA_BUTTON_REJECT:
        SendKey(*d, "RejectCall", KEY_DISC);
        break;
    default:
        break;
    }
}

// Follows a call by its keys. The device name is not used, since the state always goes to
// hookDevice.
void JabraHeadsetProvider::SendHookKey(const char*, uint8_t key, uint8_t callId, const char* number, const char* name) {
    HeadsetCallSlot* slot = nullptr;
    // A slot in use with the same call id comes first, and a free slot is taken only without one;
    // the other way round, one call could occupy two slots. The state is checked as well because a
    // freed slot still holds its old id.
    for (HeadsetCallSlot& s : slots)
        if (!slot && s.state != CS_NONE && s.callId == callId) slot = &s;
    for (HeadsetCallSlot& s : slots)
        if (!slot && s.state == CS_NONE) slot = &s;
    if (!slot) {
        if (debug)
            debug->printf("%s %u SendHookKey %s failed, no free call slot %s %s", kLog, unsigned(callId),
                          TraceText(HeadsetKeyName(key)), TraceText(HeadsetCallStateName(slots[0].state)),
                          TraceText(HeadsetCallStateName(slots[1].state)));
        // With no slot left, the tracked calls are forgotten and the new one takes slot 0. Its
        // state is now CS_NONE, so the block below fills it in like any new call.
        for (HeadsetCallSlot& s : slots) s.state = CS_NONE;
        slot = &slots[0];
    }
    // Id, number and name are taken when the slot is first used; later keys of the same call leave
    // them alone.
    if (slot->state == CS_NONE) {
        slot->callId = callId;
        CopyHeadsetText(slot->number, number);
        CopyHeadsetText(slot->name, name);
    }
    if (debug)
        debug->printf("%s %u SendHookKey %s %s", kLog, unsigned(callId), TraceText(HeadsetKeyName(key)),
                      TraceText(HeadsetCallStateName(slot->state)));
    // The key alone decides the next state. A slot whose state becomes CS_NONE is free again,
    // without any further cleanup.
    slot->state = HeadsetStateAfterKey(slot->state, key);
    UpdateActiveDevice(hookDevice, true);
}

// Calls one library setter and traces its failure. A null function counts as success.
void JabraHeadsetProvider::Set(const HeadsetDevice& device, const char* op, int32_t (*set)(uint16_t, bool),
                               bool value) {
    if (debug) debug->printf("%s.%u %s %u", kLog, unsigned(device.deviceId), op, unsigned(value));
    const int32_t rc = set ? set(device.deviceId, value) : 0;
    if (rc && debug) debug->printf("%s.%u %s failed %s", kLog, unsigned(device.deviceId), op, TraceText(CodeText(rc)));
}

// Brings one headset in line with the slots and the mute state; with active false it is taken back
// to idle. The flags remember what was last sent, so repeated calls with nothing changed send no
// setters, and callers may invoke it freely.
void JabraHeadsetProvider::UpdateActiveDevice(const char* deviceName, bool active) {
    HeadsetDevice* d = devices.Match(deviceName);
    if (!d || !library.Loaded()) return;
    const uint16_t id = d->deviceId;
    bool callExists = false, ringing = false, up = false, held = false;
    for (const HeadsetCallSlot& s : slots) {
        callExists = callExists || s.state != CS_NONE;
        ringing = ringing || s.state == CS_INCALL_INIT;
        up = up || s.state == CS_UP;
        held = held || s.state == CS_HOLD;
    }
    // Hold is shown only when no call is up: one held and one active call count as off hook, not
    // as hold.
    const bool heldOnly = held && !up;
    if (!VENDOR_FUNCTION(library, Jabra_IsLocked)(id)) {
        // Without the lock and without a call to show, there is nothing to set. A mute change
        // while idle therefore stays in the member and reaches the headset with the next call.
        if (!callExists || !active) return;
        if (VENDOR_FUNCTION(library, Jabra_GetLock)(id) != 0) {
            // Asked for again at the next ProcessEvents, about 100 ms on.
            if (user) user->ScheduleEvents(this, true);
            return;
        }
    }
    if (active != bool(d->flags & HeadsetDevice::kAnnounced) &&
        VENDOR_FUNCTION(library, Jabra_IsFeatureSupported)(id, int32_t(JABRA_FEATURE_DEVLOG))) {
        d->flags ^= HeadsetDevice::kAnnounced;
        Set(*d, "EnableDevLog", VENDOR_FUNCTION(library, Jabra_EnableDevLog).f, active);
    }
    // Sends a setting only if the headset supports it and the wanted value differs from its flag.
    // The flag flips first, so it stands for what was last requested.
    auto step = [&](bool supported, uint16_t flag, bool wanted, const char* op, int32_t (*set)(uint16_t, bool)) {
        if (!supported || wanted == bool(d->flags & flag)) return;
        d->flags ^= flag;
        Set(*d, op, set, wanted);
    };
    const bool ringer = VENDOR_FUNCTION(library, Jabra_IsRingerSupported)(id);
    const bool online = VENDOR_FUNCTION(library, Jabra_IsOnlineSupported)(id);
    const bool hold = VENDOR_FUNCTION(library, Jabra_IsHoldSupported)(id);
    const bool hook = VENDOR_FUNCTION(library, Jabra_IsOffHookSupported)(id);
    const bool mute = VENDOR_FUNCTION(library, Jabra_IsMuteSupported)(id);
    auto setRinger = VENDOR_FUNCTION(library, Jabra_SetRinger).f;
    auto setHold = VENDOR_FUNCTION(library, Jabra_SetHold).f;
    // On before off, so the device never shows an idle moment between two states.
    if (active && ringing) step(ringer, HeadsetDevice::kRinger, true, "SetRinger", setRinger);
    step(online, HeadsetDevice::kOnline, active && callExists, "SetOnline",
         VENDOR_FUNCTION(library, Jabra_SetOnline).f);
    if (active && heldOnly) step(hold, HeadsetDevice::kHold, true, "SetHold", setHold);
    // Answering a ringing call turns off-hook on here and the ringer off two lines below. Putting
    // the only call on hold turns hold on first and off-hook off here; resuming turns off-hook on
    // here and then hold off.
    step(hook, HeadsetDevice::kHook, active && up, "SetOffHook", VENDOR_FUNCTION(library, Jabra_SetOffHook).f);
    if (!(active && heldOnly)) step(hold, HeadsetDevice::kHold, false, "SetHold", setHold);
    if (!(active && ringing)) step(ringer, HeadsetDevice::kRinger, false, "SetRinger", setRinger);
    step(mute, HeadsetDevice::kMute, active && muted, "SetMute", VENDOR_FUNCTION(library, Jabra_SetMute).f);
    // Comes last because the steps above need the lock. Once it is released, further updates stop
    // at the lock check until there is a call again.
    if (!(active && callExists)) VENDOR_FUNCTION(library, Jabra_ReleaseLock)(id);
}

void JabraHeadsetProvider::StartHookDevice(const char* deviceName) {
    // The previous headset is put back to idle while hookDevice still holds its name.
    UpdateActiveDevice(hookDevice, false);
    // Stored even if no such device is listed yet; DeviceAttached then picks it up later.
    CopyHeadsetText(hookDevice, deviceName);
    HeadsetDevice* d = devices.Match(deviceName);
    if (!d) return;
    const uint16_t id = d->deviceId;
    if (debug) debug->printf("%s.%u StartHookDevice %s", kLog, unsigned(id), deviceName);
    if (library.Loaded()) {
        JabraDeviceInfo attached[16] = {};
        int32_t count = 16;
        VENDOR_FUNCTION(library, Jabra_GetAttachedJabraDevices)(&count, attached);
        if (count < 0) count = 0;
        if (count > 16) count = 16;
        for (int32_t k = 0; k < count; k++)
            if (attached[k].deviceId == id) DeviceAttached(HeadsetDeviceFromInfo(attached[k]));
        for (int32_t k = 0; k < count; k++) VENDOR_FUNCTION(library, Jabra_FreeDeviceInfo)(attached[k]);
    }
    UpdateActiveDevice(hookDevice, true);
}

void JabraHeadsetProvider::StopHookDevice(const char*) {
    // Must precede the clearing, because the update finds the device by this name.
    UpdateActiveDevice(hookDevice, false);
    hookDevice[0] = 0;
}

void JabraHeadsetProvider::SetMute(bool m) {
    muted = m;
    UpdateActiveDevice(hookDevice, true);
}

// Works outward: the headset is set to idle while the library can still reach it, then logging
// stops, the library shuts down and is closed. Without a loaded library only the completion
// remains.
void JabraHeadsetProvider::Uninitialize() {
    if (library.Loaded()) {
        UpdateActiveDevice(hookDevice, false);
        hookDevice[0] = 0;
        for (int32_t target : {2, 1, 0}) VENDOR_FUNCTION(library, Jabra_ConfigureLogging)(target, false);
        if (debug)
            debug->printf("%s Uninitialize %u ...", kLog,
                          unsigned(VENDOR_FUNCTION(library, Jabra_IsFirstScanForDevicesDone)()));
        VENDOR_FUNCTION(library, Jabra_Uninitialize)();
        if (debug) debug->printf("%s Uninitialize done", kLog);
        library.Close();
    }
    // Told in either case and directly from this call, so the user must expect completion before
    // Uninitialize returns. It stays last, after the library is closed.
    if (user) user->UninitializeComplete(this);
}

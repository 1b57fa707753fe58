/*
 * Connects the Yealink device library with the program's call handling. Apart from logging, the
 * library's callbacks run on its threads and just write a record into the event ring and ask the
 * user object to schedule; ProcessEvents later reads the records on the core thread and acts on
 * them. In the other direction, hook keys, mute changes and the choice of the hooked device become
 * library calls. Both directions share two call slots, the device table, the mute flag and the
 * hooked device's name, all of which belong to the core thread. Library calls have an effect only
 * after HidDevices has loaded the library.
 */
#include "client/headsets/yealink_headset_provider.h"

#include <cinttypes>
#include <cstdio>

#include "client/audio/audio_shell.h"
#include "client/core/debug.h"
#include "platform/headsetlibs/yealink_usb_sdk.h"

namespace {

constexpr const char* kLog = "YEALINK";
constexpr uint16_t kVendorId = 0x6993;

// First byte of a ring record, telling ProcessEvents which fields follow. A callback and the case
// that reads its record must be changed together, because field order and widths are agreed on
// nowhere else.
enum Record : uint8_t {
    kFirstScanDone = 1,
    kAttached = 2,
    kRemoved = 3,
    kRawHid = 4,
    kButton = 5,
    kPairingList = 6,
    kCallAction = 7,
    kDialNum = 8,
};

// The code is the index: 0 gives "Success" and 34 the last text. Negative or larger codes give
// null, so callers pass the result through TraceText before printing it with %s.
const char* ReturnCodeText(int32_t code) {
    static const char* const texts[] = {
        "Success",
        "The device is not known",
        "The device is invalid",
        "The device is not supported",
        "One or more parameters are wrong",
        "The setting you are attempting to write is protected",
        "No info available",
        "Network failure",
        "Failed writing to the device",
        "Failed reading from the device",
        "Factory reset is not supported or allowed",
        "System error",
        "The device is in a bad state",
        "Failed writing to file",
        "The file already exists",
        "The file is not accessible",
        "Firmware is up-to-date",
        "Firmware is available",
        "Asynch operation has started in the background",
        "Authorization failure",
        "The device is already connected",
        "The device is not connected",
        "Unable to clear, the device has an active connection",
        "The device rebooted",
        "Upload is already in progress",
        "Download is already in progress",
        "The Yealink SDK is too old to update the selected firmware",
        "Firmware update through OTA is not supported for this device",
        "Non Yealink device detection is disabled",
        "The number of preset reaches limit",
        "The preset index not exist",
        "The camera cannot rotate to the specified position, check position timeout timeout",
        "Operation failed because smart tracking is enabled",
        "Camera not ready, operation not supported",
        "RCC was disabled by YUC"};
    return code >= 0 && code < int32_t(sizeof texts / sizeof *texts) ? texts[code] : nullptr;
}

// Status is unsigned, so the upper bound is the one test needed: 0 to 20 have a text, 21 and above
// give null.
const char* ErrorStatusText(uint16_t status) {
    static const char* const texts[] = {
        "No Error",
        "SSL Handshake failed. Please contact your administrator",
        "Failed to Authenticate Server Certificate. Please contact your administrator",
        "Unable to download the files. Please check Internet connection and reconnect the device",
        "Setting files download failed. Please contact your administrator",
        "Unable to retrieve device settings. Please reconnect device",
        "Unknown error. Please contact your administrator",
        "Unable to retrieve device information. Please reconnect device",
        "File is not accessible",
        "File is not compatible for the device",
        "The specified device is not found",
        "Incorrect parameters",
        "Authorization failed",
        "Files are not available for the device. Please check internet connection and reconnect the device",
        "Config XML parse error",
        "Error in applying settings",
        "Device will reboot due to change in the settings",
        "Unable to read settings from the device",
        "The device is not ready",
        "Partial Settings loaded",
        "The Yealink SDK is too old to update the selected firmware"};
    return status < sizeof texts / sizeof *texts ? texts[status] : nullptr;
}

// Codes count from 1, so code 1 reads entry 0 and code 9 entry 8. Zero has no text because
// UpdateActiveDevice treats it as success and does not ask for one.
const char* CallControlText(int32_t code) {
    static const char* const texts[] = {
        "Device not support remote call control",
        "The operating call doesn't exist",
        "The operating call exist",
        "SDK's call id allocate failed",
        "Failed to sync call state to device",
        "User call id unexpected",
        "Count of call exceed the limit",
        "RCC is disabled by YUC, if you want to use it, please enable it in YUC",
        "Device or protocol does not support this operation, you can ignore and continue next operation"};
    return code >= 1 && code <= 9 ? texts[code - 1] : nullptr;
}

// The position in the list is the library's button number, and Button relies on the same
// numbering: Key0 is entry 14, Key9 entry 23, KeyStar 24 and KeyPound 25. Inserting a name in the
// middle would shift the traced names away from the keys sent.
const char* ButtonName(uint8_t button) {
    static const char* const names[] = {"Undefined",
                                        "OffHook",
                                        "Mute",
                                        "Flash",
                                        "Hold",
                                        "Redial",
                                        "Line",
                                        "SpeakerPhone",
                                        "Send",
                                        "Reject",
                                        "SpeedDial",
                                        "VoiceMail",
                                        "LedRinger",
                                        "LineBusyTone",
                                        "Key0",
                                        "Key1",
                                        "Key2",
                                        "Key3",
                                        "Key4",
                                        "Key5",
                                        "Key6",
                                        "Key7",
                                        "Key8",
                                        "Key9",
                                        "KeyStar",
                                        "KeyPound",
                                        "KeyDelete",
                                        "KeyVolumeUp",
                                        "KeyVolumeDown",
                                        "KeyFastForward",
                                        "KeyRewind",
                                        "KeyScanNextTrack",
                                        "KeyScanPreviousTrack",
                                        "KeyStop",
                                        "KeyPlayPause"};
    return button < sizeof names / sizeof *names ? names[button] : nullptr;
}

// Actions count from 1 as well: 1 gives ACALL_ACTION_ACCEPT, 11 gives ACALL_ACTION_REDIAL, and 0
// or 12 gives null.
const char* ActionName(uint8_t action) {
    static const char* const names[] = {"ACALL_ACTION_ACCEPT",     "ACALL_ACTION_TERMINATE", "ACALL_ACTION_HOLD",
                                        "ACALL_ACTION_RESUME",     "ACALL_ACTION_REJECT",    "ACALL_ACTION_CALL_OUT",
                                        "ACALL_ACTION_ENTER_DIAL", "ACALL_ACTION_MUTE",      "ACALL_ACTION_UNMUTE",
                                        "ACALL_ACTION_DTMF",       "ACALL_ACTION_REDIAL"};
    return action >= 1 && action <= 11 ? names[action - 1] : nullptr;
}

// Field order here is the record's layout and must match ReadDevice line for line. It does not
// commit; the caller does that through the same writer, so the tag and the device become one
// record.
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
// Each field is read in its own statement because the reads must happen in the order WriteDevice
// used. Written as arguments of a single call they would run in an unspecified order.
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

// The library's callbacks are plain functions without a context argument, so they reach the
// provider through this pointer. The release store and acquire loads make the constructor's writes
// visible to a library thread that sees the pointer.
std::atomic<YealinkHeadsetProvider*> YealinkHeadsetProvider::instance{nullptr};

YealinkHeadsetProvider::YealinkHeadsetProvider() {
    // The slots start with different library ids, so calls the program begins on its own can be
    // told apart before the library has named one. Slot 0 has id 0, and CallAction accordingly
    // sends actions with id 0 to slot 0.
    slots[0].libCallId = 0;
    slots[1].libCallId = 1;
    instance.store(this, std::memory_order_release);
}

YealinkHeadsetProvider::~YealinkHeadsetProvider() {
    YealinkHeadsetProvider* self = this;
    // Clears the pointer only while it still names this object; if another provider has been
    // constructed since, its registration stays. The exchange overwrites its expected value on
    // failure, hence the local copy of this.
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

// --- the library's threads ---

void YealinkHeadsetProvider::Scheduled() {
    // Without a user the record simply stays in the ring until ProcessEvents runs for another
    // reason.
    if (user) user->ScheduleEvents(this, false);
}

void YealinkHeadsetProvider::OnFirstScanDone() {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (!p) return;
    if (HeadsetEventRing::Writer(p->events).U8(kFirstScanDone).Commit()) p->Scheduled();
}

void YealinkHeadsetProvider::OnDeviceAttached(YealinkDeviceInfo info) {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (!p) return;
    bool queued;
    {
        // The braces end the writer's life before the library is called and the core thread is
        // notified; the one-line callbacks get the same effect from a temporary writer that dies
        // with its expression.
        HeadsetEventRing::Writer w(p->events);
        WriteDevice(w.U8(kAttached), HeadsetDeviceFromInfo(info));
        queued = w.Commit();
    }
    // The info goes back to the library after the record has been built from it, and it does so
    // even when the commit failed. Freeing it earlier would leave WriteDevice reading released
    // data.
    VENDOR_FUNCTION(p->library, Yealink_FreeDeviceInfo)(info);
    if (queued) p->Scheduled();
}

void YealinkHeadsetProvider::OnDeviceRemoved(uint16_t deviceId) {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (p && HeadsetEventRing::Writer(p->events).U8(kRemoved).U16(deviceId).Commit()) p->Scheduled();
}

void YealinkHeadsetProvider::OnRawHid(uint16_t deviceId, uint16_t code1, uint16_t code2, uint8_t value) {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (p && HeadsetEventRing::Writer(p->events).U8(kRawHid).U16(deviceId).U16(code1).U16(code2).U8(value).Commit())
        p->Scheduled();
}

void YealinkHeadsetProvider::OnButton(uint16_t deviceId, int32_t button, uint8_t value) {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    // Once loaded, buttons come through the callback with the call id.
    if (!p || p->callControl.load(std::memory_order_acquire)) return;
    // The 32-bit zero stands where OnButtonWithCid writes its call id, so both callbacks share one
    // kButton layout. Button takes 0 as no call id and then leaves the slots alone.
    if (HeadsetEventRing::Writer(p->events).U8(kButton).U16(deviceId).U32(0).U8(uint8_t(button)).U8(value).Commit())
        p->Scheduled();
}

// The signed call id travels as unsigned and is cast back in ProcessEvents, so -1 is stored as
// 0xFFFFFFFF and comes out as -1 again. The button is cut to its low byte, which is enough for the
// names and digits known here.
void YealinkHeadsetProvider::OnButtonWithCid(uint16_t deviceId, int32_t callId, int32_t button, uint8_t value) {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (p && HeadsetEventRing::Writer(p->events)
                 .U8(kButton)
                 .U16(deviceId)
                 .U32(uint32_t(callId))
                 .U8(uint8_t(button))
                 .U8(value)
                 .Commit())
        p->Scheduled();
}

void YealinkHeadsetProvider::OnPairingList(uint16_t deviceId, YealinkPairingList* list) {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (!p) return;
    // The delivered list is released at once and just the device id is queued. TracePairingList
    // fetches a new list on the core thread, so no library memory has to outlive this callback.
    VENDOR_FUNCTION(p->library, Yealink_FreePairingList)(list);
    if (HeadsetEventRing::Writer(p->events).U8(kPairingList).U16(deviceId).Commit()) p->Scheduled();
}

void YealinkHeadsetProvider::OnCallAction(uint16_t deviceId, int32_t callId, int32_t action) {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (p && HeadsetEventRing::Writer(p->events)
                 .U8(kCallAction)
                 .U16(deviceId)
                 .U32(uint32_t(callId))
                 .U8(uint8_t(action))
                 .Commit())
        p->Scheduled();
}

void YealinkHeadsetProvider::OnDialNumChanged(uint16_t deviceId, int32_t callId, const char* number) {
    YealinkHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (!p) return;
    const bool queued =
        HeadsetEventRing::Writer(p->events).U8(kDialNum).U16(deviceId).U32(uint32_t(callId)).Text(number).Commit();
    // The text has been written into the record by now, so the library's string can be released
    // whether or not the commit succeeded.
    VENDOR_FUNCTION(p->library, Yealink_FreeString)(number);
    if (queued) p->Scheduled();
}

// Log lines bypass the ring and the provider pointer, so they are written directly on the calling
// thread, even when no provider exists. A null text is logged as an empty one.
void YealinkHeadsetProvider::OnLog(int32_t level, const char* text) {
    ios_log("%s.%i %s", kLog, int(level), text ? text : "");
}

// --- the core thread ---

void YealinkHeadsetProvider::HidDevices(uint32_t count, const char* const*, const uint16_t* vendorIds,
                                        const uint16_t*) {
    // Attempted stays true after a failed load, so later device reports do not search for the
    // library again. One matching vendor id is enough, as the library reports its devices itself
    // through the callbacks.
    if (library.Attempted() || !vendorIds) return;
    for (uint32_t i = 0; i < count; i++)
        if (vendorIds[i] == kVendorId) {
            Load();
            return;
        }
}

// Opens the library and hooks up its callbacks; a function the library does not export is skipped,
// because VENDOR_FUNCTION then does nothing and answers zero. Device callbacks may arrive from
// Yealink_Initialize onwards, and their records wait in the ring until ProcessEvents runs.
void YealinkHeadsetProvider::Load() {
    if (!library.Load("libyealinkusbsdk", "dylib", nullptr, "LIBYEALINK_TRACE_LEVEL")) return;
    char version[1024] = {};
    const int32_t rc = VENDOR_FUNCTION(library, Yealink_GetVersion)(version, int32_t(sizeof version));
    if (debug) debug->printf("%s Library version %s %s", kLog, TraceText(ReturnCodeText(rc)), version);
    VENDOR_FUNCTION(library, Yealink_SetAppID)("quor");
    // The library call stands left of the && so that it runs with tracing off as well; debug
    // decides only about the message.
    if (!VENDOR_FUNCTION(library, Yealink_Initialize)(OnFirstScanDone, OnDeviceAttached, OnDeviceRemoved, OnRawHid,
                                                      OnButton, 0) &&
        debug)
        debug->printf("%s Initialize failed", kLog);
    VENDOR_FUNCTION(library, Yealink_RegisterSdkLogCallBack)(OnLog);
    VENDOR_FUNCTION(library, Yealink_RegisterPairingListCallback)(OnPairingList);
    // Set before the callback with call ids is registered: from here on OnButton drops its events,
    // so a press cannot be queued by both callbacks and a digit cannot reach the program twice.
    callControl.store(true, std::memory_order_release);
    VENDOR_FUNCTION(library, Yealink_RegButtonInDataTranslatedWithCid)(OnButtonWithCid);
    VENDOR_FUNCTION(library, Yealink_RegisterCallAction)(OnCallAction);
    VENDOR_FUNCTION(library, Yealink_RegisterDialNumChanged)(OnDialNumChanged);
}

// Answers the vendor id and hands the product id out through the pointer, which may be null. For a
// name that matches no attached device the result is 0 and *productId keeps its old value.
uint16_t YealinkHeadsetProvider::GetDeviceIds(const char* deviceName, uint16_t* productId) {
    HeadsetDevice* d = devices.Match(deviceName);
    if (!d) return 0;
    if (productId) *productId = d->productId;
    return d->vendorId;
}

// Drains the ring in the order the callbacks wrote it. Each case has to consume exactly the fields
// of its record, even if the device turns out to be unknown, because the next byte is taken as a
// tag.
void YealinkHeadsetProvider::ProcessEvents() {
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
            const uint16_t id = r.U16(), c1 = r.U16(), c2 = r.U16();
            const uint8_t value = r.U8();
            // Raw reports serve tracing alone. The fields were read before this lookup, so a
            // report from an unknown device still leaves the reader at the next record.
            if (devices.Find([&](const HeadsetDevice& d) { return d.deviceId == id; }) && debug)
                debug->printf("%s.%u ButtonInDataRawHid %04x %04x %u", kLog, unsigned(id), unsigned(c1), unsigned(c2),
                              unsigned(value));
            break;
        }
        case kButton: {
            // The reads are spread over separate declarations to fix their order; as arguments of
            // Button they could be evaluated in any order and swap the id with the button.
            const uint16_t id = r.U16();
            const int32_t call = int32_t(r.U32());
            const uint8_t button = r.U8(), value = r.U8();
            Button(id, call, button, value);
            break;
        }
        case kPairingList:
            TracePairingList(r.U16());
            break;
        case kCallAction: {
            const uint16_t id = r.U16();
            const int32_t call = int32_t(r.U32());
            CallAction(id, call, r.U8());
            break;
        }
        case kDialNum: {
            const uint16_t id = r.U16();
            const int32_t call = int32_t(r.U32());
            char number[256];
            r.Text(number, sizeof number);
            if (devices.Find([&](const HeadsetDevice& d) { return d.deviceId == id; })) {
                // The returned slot is ignored on purpose: the call is made to give the first free
                // slot the library's id. A later SendHookKey that uses this slot then names the
                // same call to the headset.
                if (call != 0) SlotOfLibCall(call);
                if (debug) debug->printf("%s.%u DialNumChanged %i %s", kLog, unsigned(id), int(call), number);
            }
            break;
        }
        default:
            return; // nothing else is ever written
        }
    }
}

// Brings the device table in line with the library's own list: entries that are no longer attached
// go, and unknown ones are added. Devices whose attach record was handled earlier stay as they
// are, so they are not set up a second time.
void YealinkHeadsetProvider::FirstScanDone() {
    YealinkDeviceInfo attached[16] = {};
    int32_t count = 16;
    VENDOR_FUNCTION(library, Yealink_GetAttachedYealinkDevices)(&count, attached);
    int32_t number = VENDOR_FUNCTION(library, Yealink_GetAttachedYealinkDeviceNumber)();
    if (debug) debug->printf("%s FirstScanForDevicesDone %u", kLog, unsigned(number));
    // The array has 16 entries, so the number is limited before it is used as a bound: 20 becomes
    // 16 and a negative answer becomes 0, which empties the loops below.
    if (number < 0) number = 0;
    if (number > 16) number = 16;
    // Runs from the last entry down because DeviceRemoved takes entries out of the table: whatever
    // moves into the gap has been checked already, and the lower indices stay valid. With three
    // entries i is 2, 1, 0; with none the body is not entered.
    for (unsigned i = devices.Count(); i-- > 0;) {
        const uint16_t id = devices[i].deviceId;
        bool present = false;
        for (int32_t k = 0; k < number; k++) present = present || attached[k].deviceId == id;
        if (!present) DeviceRemoved(id);
    }
    for (int32_t k = 0; k < number; k++)
        if (!devices.Find([&](const HeadsetDevice& d) { return d.deviceId == attached[k].deviceId; }))
            DeviceAttached(HeadsetDeviceFromInfo(attached[k]));
    // Released last, since both the removal check and the attach loop read these infos.
    for (int32_t k = 0; k < number; k++) VENDOR_FUNCTION(library, Yealink_FreeDeviceInfo)(attached[k]);
}

// Reached from the attach event, from the first scan and from StartHookDevice, so the device may
// be in the table already. In that case the stored entry wins over the new record, which keeps its
// kMute and kAnnounced flags; overwriting them would make UpdateActiveDevice misjudge what the
// headset has been told.
void YealinkHeadsetProvider::DeviceAttached(const HeadsetDevice& record) {
    const uint16_t id = record.deviceId;
    if (VENDOR_FUNCTION(library, Yealink_IsYlHidStdHidSupported)(id)) {
        const int32_t rc = VENDOR_FUNCTION(library, Yealink_SetHidWorkingState)(id, 2);
        if (rc && debug)
            debug->printf("%s.%u SetHidWorkingState failed %s", kLog, unsigned(id), TraceText(ReturnCodeText(rc)));
    }
    const HeadsetDevice* d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == id; });
    if (!d && devices.Insert(record)) d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == id; });
    // Such a device is still queried and traced below, but later lookups by id or name do not find
    // it, so its buttons and actions are ignored.
    if (!d) d = &record; // the table is full: traced, not kept
    int32_t featureCount = 0;
    uint32_t* features = VENDOR_FUNCTION(library, Yealink_GetSupportedFeatures)(id, &featureCount);
    uint64_t mask = 0;
    // Feature ids 1000 to 1031 become bits 0 to 31 for the trace: 1000 sets 0x1 and 1005 sets
    // 0x20. Other ids are left out of the mask but are still part of the traced count.
    for (int32_t i = 0; features && i < featureCount; i++)
        if (features[i] >= 1000 && features[i] <= 1031) mask |= uint64_t(1) << (features[i] - 1000);
    if (features) VENDOR_FUNCTION(library, Yealink_FreeSupportedFeatures)(features);
    if (debug)
        debug->printf("%s.%u DeviceAttached %u %08" PRIx64 " %u %" PRIu64 " %04x %s %s %s", kLog, unsigned(id),
                      unsigned(featureCount), mask, unsigned(d->flags), d->auxValue, unsigned(d->auxCode), d->detail,
                      d->name, TraceText(ErrorStatusText(d->errorStatus)));
    if (YealinkSettings* settings = VENDOR_FUNCTION(library, Yealink_GetSettings)(id)) {
        if (debug) debug->printf("%s.%u DeviceSettings %u", kLog, unsigned(id), unsigned(settings->count));
        TraceHeadsetSettings(kLog, id, settings->settings, settings->count);
        VENDOR_FUNCTION(library, Yealink_FreeDeviceSettings)(settings);
    }
    if (VENDOR_FUNCTION(library, Yealink_IsPairedListSupported)(id)) TracePairingList(id);
    // Covers a headset plugged in after StartHookDevice had named it: it now learns of the live
    // calls and the mute state. If some other device was attached, this finds the hooked one up to
    // date and changes nothing.
    UpdateActiveDevice(hookDevice, true);
}

void YealinkHeadsetProvider::TracePairingList(uint16_t deviceId) {
    YealinkPairingList* list = VENDOR_FUNCTION(library, Yealink_GetPairedList)(deviceId);
    if (!list) return;
    TraceHeadsetPairingList(kLog, deviceId, *list);
    VENDOR_FUNCTION(library, Yealink_FreePairingList)(list);
}

// An unknown id is ignored, since FirstScanDone may have dropped the device before its removal
// record is read. The trace comes before Remove because d points into the table. The hooked name
// is kept, so the device becomes active again when it returns under that name.
void YealinkHeadsetProvider::DeviceRemoved(uint16_t deviceId) {
    HeadsetDevice* d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == deviceId; });
    if (!d) return;
    if (debug) debug->printf("%s.%u DeviceRemoved %s %s", kLog, unsigned(deviceId), d->detail, d->name);
    devices.Remove(d);
}

// Finds the live call with this library id or else prepares the first free slot for it; the result
// is not null. The state of a prepared slot stays CS_NONE, so it counts as free until SendHookKey
// moves it on.
YealinkHeadsetProvider::Slot* YealinkHeadsetProvider::SlotOfLibCall(int32_t libCallId) {
    for (Slot& s : slots)
        if (s.state != CS_NONE && s.libCallId == libCallId) return &s;
    Slot* taken = nullptr;
    for (Slot& s : slots)
        if (!taken && s.state == CS_NONE) taken = &s;
    if (!taken) {
        if (debug)
            debug->printf("%s %i GetCurrentCall failed, no free call slot %s %s", kLog, int(libCallId),
                          TraceText(HeadsetCallStateName(slots[0].state)),
                          TraceText(HeadsetCallStateName(slots[1].state)));
        // With both slots busy the calls kept so far are given up. If ids 5 and 6 are live and 7
        // arrives, both slots become CS_NONE and slot 0 is reused for id 7.
        for (Slot& s : slots) s.state = CS_NONE;
        taken = &slots[0];
    }
    taken->callId = uint32_t(taken - slots);
    // A negative id is not stored, so the slot keeps the library id it had. Number and name are
    // emptied below so that an earlier caller's details are not sent as the new call's contact.
    if (libCallId >= 0) taken->libCallId = libCallId;
    taken->number[0] = 0;
    taken->name[0] = 0;
    return taken;
}

void YealinkHeadsetProvider::SendKey(const HeadsetDevice& device, const char* action, uint8_t key) {
    if (debug) debug->printf("%s.%u CallAction %s %s", kLog, unsigned(device.deviceId), action, HeadsetKeyName(key));
    if (user) user->HookKeyReceived(device.name, key);
}

// Turns keypad buttons into dial characters for the program. The other buttons end in a trace
// here, because hook, hold and mute operations reach the program through CallAction instead.
void YealinkHeadsetProvider::Button(uint16_t deviceId, int32_t libCallId, uint8_t button, uint8_t value) {
    HeadsetDevice* d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == deviceId; });
    if (!d) return;
    if (libCallId != 0) SlotOfLibCall(libCallId);
    if (debug)
        debug->printf("%s.%u ButtonInDataTranslated %i %s %u", kLog, unsigned(deviceId), int(libCallId),
                      TraceText(ButtonName(button)), unsigned(value));
    char key;
    // The offset 34 maps the button number to its ASCII digit: 14 + 34 = 48 is '0' and 23 + 34 =
    // 57 is '9'. Star and pound do not follow that row and are set by hand.
    if (button >= 14 && button <= 23)
        key = char(button + 34);
    else if (button == 24)
        key = '*';
    else if (button == 25)
        key = '#';
    else
        return;
    // ButtonName needs no TraceText here, as buttons 14 to 25 are all inside its table.
    if (debug) debug->printf("%s.%u ButtonInDataTranslated %s %c", kLog, unsigned(deviceId), ButtonName(button), key);
    if (user) user->HookKeyReceived(d->name, uint8_t(key));
}

// Translates an action made on the headset into the hook key the program expects. Most actions
// leave the slot's state alone, as it follows when the program answers through SendHookKey; reject
// and the two mute actions update the shared state themselves.
void YealinkHeadsetProvider::CallAction(uint16_t deviceId, int32_t libCallId, uint8_t action) {
    HeadsetDevice* d = devices.Find([&](const HeadsetDevice& x) { return x.deviceId == deviceId; });
    if (!d) return;
    Slot* slot = libCallId != 0 ? SlotOfLibCall(libCallId) : &slots[0];
    const char* name = ActionName(action);
    if (debug) debug->printf("%s.%u CallAction %i %s", kLog, unsigned(deviceId), int(libCallId), TraceText(name));
    const unsigned index = unsigned(slot - slots);
    // Tells whether a call in a lower slot is up or held, so it is false for slot 0. With calls in
    // both slots, a hold reported for slot 0 and a resume for slot 1 then yield one flash instead
    // of two.
    auto busyBelow = [&] {
        for (unsigned i = 0; i < index; i++)
            if (slots[i].state == CS_UP || slots[i].state == CS_HOLD) return true;
        return false;
    };
    switch (action) {
    case YEALINK_ACTION_ACCEPT:
    case YEALINK_ACTION_CALL_OUT:
    case YEALINK_ACTION_ENTER_DIAL:
        SendKey(*d, name, KEY_OFFHOOK);
        break;
    case YEALINK_ACTION_TERMINATE: {
        // An id that matched no live call leads to a slot in CS_NONE, so ending an unknown call
        // sends no key.
        if (slot->state == CS_NONE) break;
        bool up = false, ringing = false;
        for (const Slot& s : slots) {
            up = up || s.state == CS_UP;
            ringing = ringing || s.state == CS_INCALL_INIT;
        }
        // With one call up and another ringing the key is off-hook rather than disconnect: CS_UP
        // beside CS_INCALL_INIT sends KEY_OFFHOOK, while CS_UP beside CS_NONE sends KEY_DISC. The
        // test looks at both slots, whichever of them the action named.
        const uint8_t key = up && ringing ? KEY_OFFHOOK : KEY_DISC;
        if (debug)
            debug->printf("%s.%u CallAction %s %u %u %s", kLog, unsigned(deviceId), name, unsigned(up),
                          unsigned(ringing), HeadsetKeyName(key));
        if (user) user->HookKeyReceived(d->name, key);
        break;
    }
    case YEALINK_ACTION_HOLD:
        if (slots[0].state == CS_UP && slots[1].state == CS_UP) {
            if (debug)
                debug->printf("%s.%u CallAction %s ignored during 3pty conference", kLog, unsigned(deviceId), name);
            break;
        }
        [[fallthrough]];
    // Hold falls through to here because the program gets the same flash key for both directions.
    case YEALINK_ACTION_RESUME:
        if (!busyBelow()) SendKey(*d, name, KEY_EHS_FLASH);
        break;
    case YEALINK_ACTION_REJECT:
        if (slot->state == CS_NONE) break;
        // The call is closed on both sides before the key goes out. If the program reacts with a
        // disconnect for this slot, SendHookKey sees CS_NONE and does not terminate the call in
        // the library again.
        slot->state = CS_NONE;
        VENDOR_FUNCTION(library, Yealink_TerminateCall)(deviceId, libCallId);
        SendKey(*d, name, KEY_DISC);
        break;
    case YEALINK_ACTION_MUTE:
        // The library gets its confirmation on each report, but KEY_MIC goes out just when the
        // flag changes. The same key announces mute and unmute, so a repeated report must not
        // produce a second one.
        VENDOR_FUNCTION(library, Yealink_MuteCall)(deviceId, libCallId);
        if (!(d->flags & HeadsetDevice::kMute)) {
            d->flags |= HeadsetDevice::kMute;
            // Flag and mute state are set before the key is sent. When the program answers with
            // SetMute(true), UpdateActiveDevice finds the hooked headset muted already and sends
            // nothing back.
            muted = true;
            SendKey(*d, name, KEY_MIC);
        }
        break;
    case YEALINK_ACTION_UNMUTE:
        VENDOR_FUNCTION(library, Yealink_UnmuteCall)(deviceId, libCallId);
        if (d->flags & HeadsetDevice::kMute) {
            d->flags &= uint16_t(~HeadsetDevice::kMute);
            muted = false;
            SendKey(*d, name, KEY_MIC);
        }
        break;
    case YEALINK_ACTION_REDIAL:
        SendKey(*d, name, KEY_EHS_REDIAL);
        break;
    default: // DTMF and unknown actions: traced only
        break;
    }
}

namespace {
// The contact takes the name first and the number second, the reverse of SendHookKey's parameters.
YealinkContact ContactOf(const HeadsetCallSlot& slot) {
    return YealinkContact{slot.name, slot.number};
}
} // namespace

// Records a key of the program in the call's slot and tells the headset what it means for the
// call. The library call depends on the key together with the state before it, hence the copy in
// before, taken ahead of the update.
void YealinkHeadsetProvider::SendHookKey(const char* deviceName, uint8_t key, uint8_t callId, const char* number,
                                         const char* name) {
    HeadsetDevice* d = devices.Match(deviceName);
    Slot* slot = GetCurrentCall(slots, callId, number, name, kLog);
    const uint8_t before = slot->state;
    if (debug)
        debug->printf("%s %u SendHookKey %i %s %s", kLog, unsigned(callId), int(slot->libCallId),
                      TraceText(HeadsetKeyName(key)), TraceText(HeadsetCallStateName(before)));
    slot->state = HeadsetStateAfterKey(before, key);
    // The slot has been updated even if there is no device or no library to tell.
    // UpdateActiveDevice depends on that when it announces live calls to a headset that is hooked
    // or plugged in later.
    if (!callControl.load(std::memory_order_relaxed) || !d) return;
    const uint16_t id = d->deviceId;
    const YealinkContact contact = ContactOf(*slot);
    if (key == KEY_DISC || key == KEY_ONHOOK) {
        // A slot that was idle already is not terminated, so a disconnect repeated by the program,
        // or one following a reject on the headset, stays silent.
        if (before != CS_NONE) VENDOR_FUNCTION(library, Yealink_TerminateCall)(id, slot->libCallId);
        return;
    }
    // Off-hook has two meanings: from CS_NONE it starts an outgoing call, from CS_INCALL_INIT it
    // answers. A key that does not fit the earlier state, such as KEY_HOLD on a call that is not
    // up, matches no branch.
    if (key == KEY_OFFHOOK && before == CS_NONE)
        VENDOR_FUNCTION(library, Yealink_OutgoingCall)(id, slot->libCallId, &contact);
    else if (key == KEY_OFFHOOK && before == CS_INCALL_INIT)
        VENDOR_FUNCTION(library, Yealink_AnswerCall)(id, slot->libCallId);
    else if (key == KEY_RETRIEVE && before == CS_HOLD)
        VENDOR_FUNCTION(library, Yealink_ResumeCall)(id, slot->libCallId);
    else if (key == KEY_HOLD && before == CS_UP)
        VENDOR_FUNCTION(library, Yealink_HoldCall)(id, slot->libCallId, &contact);
    else if (key == KEY_INCALL && before == CS_NONE)
        VENDOR_FUNCTION(library, Yealink_IncomingCall)(id, slot->libCallId, &contact);
    // Runs for unmatched keys too, so the headset's contact keeps up with the slot's name and
    // number as long as the call is live.
    if (slot->state != CS_NONE) VENDOR_FUNCTION(library, Yealink_UpdateContact)(id, slot->libCallId, &contact);
}

// Makes the named headset match the program's state, first for the calls and then for mute. Both
// steps compare the wanted state with a flag in the device entry, so repeating the call with
// nothing changed sends nothing. When a headset is activated the calls must come first, because
// the mute requests name them by id.
void YealinkHeadsetProvider::UpdateActiveDevice(const char* deviceName, bool active) {
    HeadsetDevice* d = devices.Match(deviceName);
    if (!d || !callControl.load(std::memory_order_relaxed)) return;
    const uint16_t id = d->deviceId;
    const bool announced = d->flags & HeadsetDevice::kAnnounced;
    // The feature is queried only when the flag would change; a headset without call control keeps
    // its flag and is not sent the calls.
    if (active != announced &&
        VENDOR_FUNCTION(library, Yealink_IsFeatureSupported)(id, int32_t(YEALINK_FEATURE_CALL_CONTROL))) {
        d->flags ^= HeadsetDevice::kAnnounced;
        for (const Slot& s : slots) {
            if (s.state == CS_NONE) continue;
            const YealinkContact contact = ContactOf(s);
            // Deactivating ends each live call on the headset while the slots keep their state, so
            // the next headset can be given them. On activation a ringing call is announced as
            // incoming and any other live one as outgoing.
            if (!active)
                VENDOR_FUNCTION(library, Yealink_TerminateCall)(id, s.libCallId);
            else if (s.state == CS_INCALL_INIT)
                VENDOR_FUNCTION(library, Yealink_IncomingCall)(id, s.libCallId, &contact);
            else
                VENDOR_FUNCTION(library, Yealink_OutgoingCall)(id, s.libCallId, &contact);
        }
    }
    // A headset that is no longer active is unmuted, but muted keeps the program's wish. With
    // muted true, StopHookDevice gives wanted false and unmutes; hooking the device again gives
    // true and mutes it.
    const bool wanted = active && muted;
    if (wanted == bool(d->flags & HeadsetDevice::kMute)) return;
    // The two states are known to differ here, so the flip yields the wanted one. It happens
    // without a live call as well, and a failed request below is traced without turning it back.
    d->flags ^= HeadsetDevice::kMute;
    const char* op = wanted ? "MuteCall" : "UnmuteCall";
    if (debug) debug->printf("%s.%u %s", kLog, unsigned(id), op);
    for (const Slot& s : slots) {
        if (s.state == CS_NONE) continue;
        const int32_t rc = wanted ? VENDOR_FUNCTION(library, Yealink_MuteCall)(id, s.libCallId)
                                  : VENDOR_FUNCTION(library, Yealink_UnmuteCall)(id, s.libCallId);
        if (rc && debug)
            debug->printf("%s.%u %s %i failed %s", kLog, unsigned(id), op, int(s.libCallId),
                          TraceText(CallControlText(rc)));
    }
}

void YealinkHeadsetProvider::StartHookDevice(const char* deviceName) {
    // The previous headset is released while its name is still stored; after the copy below it
    // could not be found any more. The new name is kept even if no such device is attached yet,
    // and DeviceAttached picks it up later.
    UpdateActiveDevice(hookDevice, false);
    CopyHeadsetText(hookDevice, deviceName);
    HeadsetDevice* d = devices.Match(deviceName);
    if (!d) return;
    const uint16_t id = d->deviceId;
    if (debug) debug->printf("%s.%u StartHookDevice %s", kLog, unsigned(id), deviceName);
    YealinkDeviceInfo attached[16] = {};
    int32_t count = 16;
    if (library.Loaded()) {
        VENDOR_FUNCTION(library, Yealink_GetAttachedYealinkDevices)(&count, attached);
        // Limits the library's count to the 16 entries of the array before it bounds the loops.
        if (count < 0) count = 0;
        if (count > 16) count = 16;
        for (int32_t k = 0; k < count; k++)
            if (attached[k].deviceId == id) DeviceAttached(HeadsetDeviceFromInfo(attached[k]));
        for (int32_t k = 0; k < count; k++) VENDOR_FUNCTION(library, Yealink_FreeDeviceInfo)(attached[k]);
    }
    // DeviceAttached ends with this same call, so it matters here when the library's list did not
    // contain the device or the library is not loaded.
    UpdateActiveDevice(hookDevice, true);
}

void YealinkHeadsetProvider::StopHookDevice(const char*) {
    // The name passed in is not used: the headset released is the remembered one, and this has to
    // happen before its name is cleared.
    UpdateActiveDevice(hookDevice, false);
    hookDevice[0] = 0;
}

void YealinkHeadsetProvider::SetMute(bool m) {
    // Stored even when no headset can be told now; the next one to become active is brought to
    // this state by UpdateActiveDevice.
    muted = m;
    UpdateActiveDevice(hookDevice, true);
}

// The order matters: calls are ended and mute is lifted while the library still accepts requests,
// then the library shuts itself down, and only then is it closed. After Close, Find returns null
// and further library calls do nothing.
void YealinkHeadsetProvider::Uninitialize() {
    if (library.Loaded()) {
        UpdateActiveDevice(hookDevice, false);
        hookDevice[0] = 0;
        if (debug)
            debug->printf("%s Uninitialize %u ...", kLog,
                          unsigned(VENDOR_FUNCTION(library, Yealink_IsFirstScanForDevicesDone)()));
        VENDOR_FUNCTION(library, Yealink_Uninitialize)();
        if (debug) debug->printf("%s Uninitialize done", kLog);
        library.Close();
    }
    // Sent even if no library was loaded, so the user gets its completion in both cases. It comes
    // last, after the provider has finished with its own members.
    if (user) user->UninitializeComplete(this);
}

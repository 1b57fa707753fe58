#include "client/headsets/plantronics_headset_provider.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/debug.h"
#include "client/core/str.h"

namespace {

constexpr const char* kLog = "PLANTRONICS";

const char* EventName(uint8_t event) {
    static const char* const names[] = {"-",
                                        "AcceptCall",
                                        "TerminateCall",
                                        "HoldCall",
                                        "ResumeCall",
                                        "Flash",
                                        "CallInProgress",
                                        "CallRinging",
                                        "CallEnded",
                                        "TransferToHeadset",
                                        "TransferToSpeaker",
                                        "MuteOn",
                                        "MuteOff",
                                        "MobileCallRinging",
                                        "MobileCallInProgress",
                                        "MobileCallEnded",
                                        "DOn",
                                        "DOff",
                                        "CallIdle",
                                        "Play",
                                        "Pause",
                                        "Stop",
                                        "DTMFKey",
                                        "RejectCall",
                                        "MakeCall",
                                        "Hook",
                                        "HookIdle",
                                        "HookDocked",
                                        "HookUndocked",
                                        "BaseEvent",
                                        "CallANsweredAndEnded",
                                        "CallUnansweredAndEnded",
                                        "DeviceChange",
                                        "DeviceArrived",
                                        "DeviceRemoved"};
    return event < sizeof names / sizeof *names ? names[event] : nullptr;
}
const char* SourceName(uint8_t source) {
    static const char* const names[] = {"Docked",   "Undocked",  "Talkpress",    "-",
                                        "NoDevice", "Basepress", "IdleTalkpress"};
    return source >= 1 && source <= 7 ? names[source - 1] : nullptr;
}
const char* SessionResultText(int32_t rc) {
    static const char* const texts[] = {"Fail",      "Invalid argument", "Already registered",
                                        "Not found", "Not supported",    "Not initialized"};
    return rc >= 1 && rc <= 6 ? texts[rc - 1] : nullptr;
}
const char* DeviceResultText(int32_t rc) {
    static const char* const texts[] = {"Fail",
                                        "Buffer too small",
                                        "Illegal argument",
                                        "Not found",
                                        "Not supported",
                                        "Data not available",
                                        "Busy",
                                        "Usage not found",
                                        "Not implemented",
                                        "Invalid product serial number",
                                        "Invalid product build number",
                                        "Invalid reference",
                                        "USB reset failed"};
    return rc >= 1 && rc <= 13 ? texts[rc - 1] : nullptr;
}
const char* CallResultText(int32_t rc) {
    static const char* const texts[] = {"Fail",        "Invalid argument",  "Invalid state", "No device",
                                        "A2DP device", "Invalid line type", "Not supported", "Call control no device"};
    return rc >= 1 && rc <= 8 ? texts[rc - 1] : nullptr;
}

// A wide text of the runtime as UTF-8: each character narrowed to 16 bits, converted in pieces of at
// most 127 characters, the whole cut at size - 1 bytes.
void WideToUtf8(const wchar_t* in, char* out, size_t size) {
    size_t used = 0;
    out[0] = 0;
    while (in && *in && used + 1 < size) {
        uint16_t units[128];
        size_t n = 0;
        for (; n < 127 && in[n]; n++) units[n] = uint16_t(in[n]);
        units[n] = 0;
        in += n;
        char piece[128 * 3 + 1];
        const size_t length = str::ucs2_to_utf8(units, piece, sizeof piece);
        const size_t kept = length < size - 1 - used ? length : size - 1 - used;
        std::memcpy(out + used, piece, kept);
        used += kept;
        out[used] = 0;
    }
}

// UTF-8 to at most 255 16-bit units, widened.
void Utf8ToWide(const char* in, wchar_t (&out)[256]) {
    uint16_t units[256];
    const size_t n = str::utf8_to_ucs2z(in ? in : "", units, 256);
    for (size_t i = 0; i < n; i++) out[i] = wchar_t(units[i]);
    out[n] = 0;
}

// Every byte that is not an ASCII digit or letter as "%XX".
std::string PercentEncoded(const char* text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; p++) {
        if ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) {
            out += char(*p);
        } else {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
    return out;
}

} // namespace

std::atomic<PlantronicsHeadsetProvider*> PlantronicsHeadsetProvider::instance{nullptr};

PlantronicsHeadsetProvider::PlantronicsHeadsetProvider() {
    instance.store(this, std::memory_order_release);
}

PlantronicsHeadsetProvider::~PlantronicsHeadsetProvider() {
    // A late runtime event must find no provider rather than a deleted one.
    PlantronicsHeadsetProvider* self = this;
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void PlantronicsHeadsetProvider::QueueEvent(uint8_t source, uint8_t event, uint32_t callId, const wchar_t* path) {
    PlantronicsHeadsetProvider* p = instance.load(std::memory_order_acquire);
    if (!p) return;
    char text[512];
    WideToUtf8(path, text, sizeof text);
    if (HeadsetEventRing::Writer(p->events).U8(0).U8(source).U8(event).U32(callId).Text(text).Commit() && p->user)
        p->user->ScheduleEvents(p, false);
}

void PlantronicsSessionManagerEvents::onCallStateChanged(const spokes::CallStateEventArgs& args) {
    PlantronicsHeadsetProvider::QueueEvent(uint8_t(args.source), uint8_t(args.event), uint32_t(args.callId), args.path);
}

void PlantronicsSessionManagerEvents::onDeviceStateChanged(const spokes::DeviceStateEventArgs& args) {
    PlantronicsHeadsetProvider::QueueEvent(4, args.state == 1 ? 33 : 34, 0, args.path);
}

void PlantronicsCallEvents::onCallStateChanged(const spokes::CallStateEventArgs& args) {
    PlantronicsHeadsetProvider::QueueEvent(uint8_t(args.source), uint8_t(args.event), uint32_t(args.callId), args.path);
}

void PlantronicsHeadsetProvider::HidDevices(uint32_t count, const char* const*, const uint16_t* vendorIds,
                                            const uint16_t*) {
    if (library.Attempted() || !vendorIds) return;
    for (uint32_t i = 0; i < count; i++)
        if (vendorIds[i] == 0x047F || vendorIds[i] == 0x04CC || vendorIds[i] == 0x095D) {
            Load();
            return;
        }
}

void PlantronicsHeadsetProvider::Load() {
    if (!library.Load("Spokes3GSDK", "framework", "/Spokes3GSDK")) return;
    VENDOR_FUNCTION(library, InitLogger)(nullptr, nullptr, nullptr, nullptr, nullptr);
    int32_t rc = VENDOR_FUNCTION(library, SetLogLevel)(2);
    if (rc && debug) debug->printf("%s SetLogLevel failed %i", kLog, int(rc));
    rc = VENDOR_FUNCTION(library, InitSpokesRuntime)();
    if (rc) {
        if (debug) debug->printf("%s InitSpokesRuntime failed %i", kLog, int(rc));
        return;
    }
    spokes::ISessionManager* manager = nullptr;
    rc = VENDOR_FUNCTION(library, getSessionManager)(&manager);
    if (rc || !manager) {
        if (debug) debug->printf("%s getSessionManager failed %s", kLog, TraceText(SessionResultText(rc)));
        return;
    }
    sessionManager = manager;
    rc = sessionManager->registerCallback(&sessionManagerEvents);
    if (rc && debug)
        debug->printf("%s registerCallback for session manager events failed %s", kLog,
                      TraceText(SessionResultText(rc)));
    spokes::ISession* s = nullptr;
    rc = sessionManager->registerSession(L"quorPlugin", &s);
    if (rc || !s) {
        if (debug) debug->printf("%s registerSession failed %s", kLog, TraceText(SessionResultText(rc)));
        return;
    }
    session = s;
    rc = session->registerCallback(&callEvents);
    if (rc && debug)
        debug->printf("%s registerCallback for call events failed %s", kLog, TraceText(SessionResultText(rc)));
    spokes::IUserPreference* preference = nullptr;
    rc = sessionManager->getUserPreference(&preference);
    if (rc || !preference) {
        if (debug) debug->printf("%s getUserPreference failed %s", kLog, TraceText(SessionResultText(rc)));
    } else {
        int32_t value = 0;
        session->getSessionValue(&value);
        preference->setSessionValue(value);
    }
    spokes::ICallCommand* command = nullptr;
    rc = session->getCallCommand(&command);
    if (rc || !command) {
        if (debug) debug->printf("%s getCallCommand failed %s", kLog, TraceText(SessionResultText(rc)));
    } else {
        callCommand = command;
    }
    if (debug) debug->printf("%s Library initialized", kLog);
}

uint16_t PlantronicsHeadsetProvider::GetDeviceIds(const char* deviceName, uint16_t* productId) {
    PlantronicsDevice* d = devices.Match(deviceName);
    if (!d) return 0;
    if (productId) *productId = d->productId;
    return d->vendorId;
}

void PlantronicsHeadsetProvider::ProcessEvents() {
    HeadsetEventRing::Reader r(events);
    while (r.More()) {
        if (r.U8() != 0) return; // one record type only
        const uint8_t source = r.U8(), event = r.U8();
        const uint32_t callId = r.U32();
        char path[512];
        r.Text(path, sizeof path);
        CallStateChanged(path, source, event, callId);
    }
}

void PlantronicsHeadsetProvider::CallStateChanged(const char* path, uint8_t source, uint8_t event, uint32_t callId) {
    PlantronicsDevice* known = devices.Find([&](const PlantronicsDevice& d) { return !std::strcmp(d.path, path); });
    char eventName[512] = {};
    if (session) {
        spokes::IDevice* active = nullptr;
        if (session->getActiveDevice(&active) == 0 && active) {
            wchar_t activePath[512] = {};
            const int32_t rc = active->getDevicePath(activePath, 512);
            if (rc) {
                if (debug)
                    debug->printf("%s CallStateChanged getDevicePath failed %s", kLog, TraceText(DeviceResultText(rc)));
            } else {
                char activeText[512];
                WideToUtf8(activePath, activeText, sizeof activeText);
                if (!std::strcmp(activeText, path)) {
                    wchar_t name[2048 / sizeof(wchar_t)] = {};
                    const int32_t nrc = session->getActiveDeviceName(name, int32_t(sizeof name));
                    if (nrc) {
                        if (debug)
                            debug->printf("%s CallStateChanged getActiveDeviceName failed %s", kLog,
                                          TraceText(SessionResultText(nrc)));
                    } else {
                        WideToUtf8(name, eventName, sizeof eventName);
                        if (known) CopyHeadsetText(known->name, eventName);
                        if (debug) debug->printf("%s CallStateChanged getActiveDeviceName %s", kLog, eventName);
                    }
                }
            }
            active->release();
        }
    }
    spokes::IDevice* device = nullptr;
    if (sessionManager) {
        wchar_t widePath[512];
        uint16_t units[512];
        const size_t count = str::utf8_to_ucs2z(path, units, 512);
        for (size_t i = 0; i <= count; i++) widePath[i] = wchar_t(units[i]);
        const int32_t rc = sessionManager->getDeviceForPath(widePath, &device);
        if (rc) {
            device = nullptr;
            if (debug)
                debug->printf("%s CallStateChanged getDeviceForPath failed %s %s", kLog, path,
                              TraceText(DeviceResultText(rc)));
        }
    }
    if (debug)
        debug->printf("%s %i CallStateChanged %s %s", kLog, int(callId), TraceText(SourceName(source)),
                      TraceText(EventName(event)));
    if (source == spokes::kIdleTalkpress && known) {
        if (debug) debug->printf("%s CallStateChanged %s %s", kLog, "IdleTalkpress", "KEY_OFFHOOK");
        if (user) user->HookKeyReceived(known->name, KEY_OFFHOOK);
    }
    Slot* slot = nullptr;
    auto theSlot = [&] {
        if (!slot) {
            slot = GetCurrentCall(slots, callId, nullptr, nullptr, kLog);
            if (slot->state == CS_NONE) slot->known = false;
        }
        return slot;
    };
    // A key goes to the program for a call it announced, from a device of the table.
    auto send = [&](uint8_t key) {
        if (!known || !theSlot()->known) return false;
        if (debug) debug->printf("%s CallStateChanged %s %s", kLog, TraceText(EventName(event)), HeadsetKeyName(key));
        if (user) user->HookKeyReceived(known->name, key);
        return true;
    };
    auto busyBelow = [&](const Slot* s) {
        for (const Slot* o = slots; o < s; o++)
            if (o->state == CS_UP || o->state == CS_HOLD) return true;
        return false;
    };
    switch (event) {
    case spokes::kAcceptCall:
        theSlot()->state = CS_UP;
        send(KEY_OFFHOOK);
        break;
    case spokes::kTerminateCall:
    case spokes::kRejectCall:
        if (theSlot()->state == CS_NONE) break;
        slot->state = CS_NONE;
        send(KEY_DISC);
        break;
    case spokes::kHoldCall: {
        Slot* s = theSlot();
        if (!known || !s->known) {
            s->state = CS_HOLD;
            break;
        }
        unsigned up = 0;
        for (const Slot& o : slots) up += o.state == CS_UP;
        if (up >= 2) {
            if (debug) debug->printf("%s %s ignored during 3pty conference", kLog, "HoldCall");
            break;
        }
        s->state = CS_HOLD;
        if (!busyBelow(s)) send(KEY_EHS_FLASH);
        break;
    }
    case spokes::kResumeCall:
        theSlot()->state = CS_UP;
        if (!busyBelow(slot)) send(KEY_EHS_FLASH);
        break;
    case spokes::kFlash:
        send(KEY_EHS_FLASH);
        break;
    case spokes::kCallInProgress:
        theSlot()->state = CS_UP;
        call.setID(int32_t(callId));
        if (callCommand) {
            const int32_t rc = callCommand->answeredCall(&call, nullptr);
            if (rc && debug) debug->printf("%s answeredCall failed %s", kLog, TraceText(CallResultText(rc)));
        }
        break;
    case spokes::kCallEnded:
        theSlot()->state = CS_NONE;
        break;
    case spokes::kMuteOn:
    case spokes::kMuteOff: {
        const bool on = event == spokes::kMuteOn;
        if (muted == on) break;
        muted = on;
        theSlot();
        send(KEY_MIC);
        break;
    }
    case 33: // DeviceArrived
        if (!known) {
            PlantronicsDevice d{};
            d.vendorId = 1151;
            if (device) {
                device->getProductID(&d.productId);
                device->getVendorID(&d.vendorId);
            }
            if (eventName[0]) {
                CopyHeadsetText(d.name, eventName);
            } else if (device) {
                wchar_t name[2048 / sizeof(wchar_t)] = {};
                if (device->getProductName(name, int32_t(sizeof name)) == 0) WideToUtf8(name, d.name, sizeof d.name);
            }
            CopyHeadsetText(d.path, path);
            if (debug) debug->printf("%s CallStateChanged %s %s %s", kLog, "DeviceArrived", path, d.name);
            devices.Insert(d);
            if (device && !device->isAttached() && !device->attach() && debug) debug->printf("%s attach failed", kLog);
            UpdateActiveDevice(hookDevice, true);
        }
        break;
    case 34: // DeviceRemoved
        if (known) {
            if (debug) debug->printf("%s CallStateChanged %s %s %s", kLog, "DeviceRemoved", path, known->name);
            devices.Remove(known);
        }
        break;
    default:
        break;
    }
    if (device) device->release();
}

void PlantronicsHeadsetProvider::SendHookKey(const char*, uint8_t key, uint8_t callId, const char* number,
                                             const char* name) {
    Slot* slot = GetCurrentCall(slots, callId, number, name, kLog);
    const uint8_t before = slot->state;
    if (before == CS_NONE) slot->known = true;
    if (debug)
        debug->printf("%s %i SendHookKey %s %s", kLog, int(callId), TraceText(HeadsetKeyName(key)),
                      TraceText(HeadsetCallStateName(before)));
    call.setID(int32_t(callId));
    contact.setID(0);
    wchar_t wide[256];
    Utf8ToWide(PercentEncoded(name).c_str(), wide);
    contact.setName(wide);
    Utf8ToWide(number, wide);
    const bool address = number && std::strchr(number, '@');
    contact.setAddress(address ? wide : L"");
    contact.setPhone(address ? L"" : wide);
    // KEY_DISC ends the call as KEY_ONHOOK does: the program's call is over either way.
    const bool ends = key == KEY_ONHOOK || key == KEY_DISC;
    slot->state = ends ? uint8_t(CS_NONE) : HeadsetStateAfterKey(before, key);
    if (!callCommand) return;
    const char* op = nullptr;
    int32_t rc = 0;
    if (key == KEY_INCALL && before == CS_NONE) {
        op = "incomingCall";
        rc = callCommand->incomingCall(&call, &contact, 0, 0);
    } else if (key == KEY_OFFHOOK && before == CS_NONE) {
        op = "outgoingCall";
        rc = callCommand->outgoingCall(&call, &contact, 0);
    } else if (key == KEY_OFFHOOK && before == CS_INCALL_INIT) {
        op = "answeredCall";
        rc = callCommand->answeredCall(&call, &contact);
    } else if (key == KEY_HOLD && before == CS_UP) {
        op = "holdCall";
        rc = callCommand->holdCall(&call, &contact);
    } else if (key == KEY_RETRIEVE && before == CS_HOLD) {
        op = "resumeCall";
        rc = callCommand->resumeCall(&call, &contact);
    } else if (ends && before != CS_NONE) {
        op = "terminateCall";
        rc = callCommand->terminateCall(&call, &contact);
    }
    if (op && rc && debug) debug->printf("%s %s failed %s", kLog, op, TraceText(CallResultText(rc)));
}

void PlantronicsHeadsetProvider::UpdateActiveDevice(const char* deviceName, bool active) {
    if (!devices.Match(deviceName) || !callCommand) return;
    const int32_t rc = callCommand->muteCall(active && muted);
    if (rc && debug) debug->printf("%s muteCall failed %s", kLog, TraceText(CallResultText(rc)));
}

void PlantronicsHeadsetProvider::StartHookDevice(const char* deviceName) {
    UpdateActiveDevice(hookDevice, false);
    CopyHeadsetText(hookDevice, deviceName);
    if (!devices.Match(deviceName)) return;
    if (debug) debug->printf("%s StartHookDevice %s", kLog, deviceName);
    UpdateActiveDevice(hookDevice, true);
}

void PlantronicsHeadsetProvider::StopHookDevice(const char*) {
    UpdateActiveDevice(hookDevice, false);
    hookDevice[0] = 0;
}

void PlantronicsHeadsetProvider::SetMute(bool m) {
    if (m == muted) return;
    muted = m;
    UpdateActiveDevice(hookDevice, true);
}

void PlantronicsHeadsetProvider::Uninitialize() {
    if (library.Attempted()) {
        if (sessionManager && session) {
            if (callCommand) {
                UpdateActiveDevice(hookDevice, false);
                hookDevice[0] = 0;
                callCommand->release();
                callCommand = nullptr;
            }
            session->unregisterCallback(&callEvents);
            sessionManager->unregisterSession(session);
            session->release();
            session = nullptr;
        }
        if (sessionManager) sessionManager->unregisterCallback(&sessionManagerEvents);
        sessionManager = nullptr;
        if (library.Loaded()) {
            VENDOR_FUNCTION(library, ShutDownSpokesRuntime)();
            VENDOR_FUNCTION(library, StopLogger)();
            library.Close();
        }
    }
    if (user) user->UninitializeComplete(this);
}

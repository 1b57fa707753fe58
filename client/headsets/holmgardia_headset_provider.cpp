/*
 * Talks to a local headset service in XML messages over TCP, translating the program's calls, hook
 * keys and mute into requests and the service's events into keys. HidDevices launches the service
 * once a device of the vendor is listed, OpenPdsFile asks the user for a connection, and Handle
 * then drives sessionState up to VSF_LOGGED_IN, each answer triggering the next request. Call
 * slots and mute are tracked in any state and told to the service after login. A lost connection
 * is opened again, unless Uninitialize has begun, which walks the states back down one answer at a
 * time.
 */
#include "client/headsets/holmgardia_headset_provider.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/core/ipaddr.h"
#include "client/core/xml.h"
#include "client/headsets/headset_shell.h"

namespace {

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The finished line is handed on as an argument of "%s", so a percent sign in a device name or
// message is not read as a format. Lines are cut to 2047 bytes.
void Trace(const char* format, ...) {
    if (!debug) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    debug->printf("%s", line);
}

constexpr char kPortFileVexa[] = "/Library/Application Support/Vexa/VarnickSDK/pavikSFSDK.dat";
constexpr char kPortFileHolmgardia[] = "/Library/Application Support/Holmgardia/VarnickSDK/pavikSFSDK.dat";
constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// A received message keeps its first 32 parts; the parsing loop stops there.
constexpr unsigned kMaxParts = 32;

const char* ReturnCodeName(long code) {
    static const char* const names[] = {nullptr,
                                        "Failed",
                                        "Busy",
                                        "Cancelled",
                                        "InvalidMessage",
                                        "InvalidClientID",
                                        "InvalidRequestID",
                                        "NetworkNotAvailable",
                                        "ClientNotRegistered",
                                        "RedialFailed",
                                        "OffhookFailed",
                                        "CallNotFound",
                                        "SFAlreadyRegistered"};
    return code > 0 && code <= 12 ? names[code] : nullptr;
}

// Hex digits after marker in text, folded into value the way the ids are built (mod 65536).
uint16_t HexAfter(const char* at, uint16_t value, char* digits = nullptr, size_t size = 0) {
    size_t n = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*at)); at++) {
        const char c = *at;
        // Setting bit 0x20 maps upper case onto lower case: 'B' (0x42) becomes 0x62, and 0x62 -
        // 0x61 + 10 gives 11.
        const unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        // The cast keeps the last 16 bits, so "12345" ends as 0x2345. A nonzero start value is
        // shifted out after four digits and shows through only when fewer follow.
        value = uint16_t(value * 16u + d);
        if (digits && n + 1 < size) digits[n++] = c;
    }
    if (digits && size) digits[n] = 0;
    return value;
}

} // namespace

// One received document: its element name and its parts as texts (entities decoded).
struct HolmgardiaHeadsetProvider::Message {
    const char* name = "";
    bool failed = false;
    // Names and values point into the receive loop's local copy, so a Message is valid only during
    // the pass that built it. Whatever has to last longer must be copied.
    Part parts[kMaxParts];
    unsigned count = 0;
    const char* Get(const char* part) const {
        // The first part of that name wins. An absent part gives null, an empty one gives "", and
        // callers tell the two apart.
        for (unsigned i = 0; i < count; i++)
            if (!std::strcmp(parts[i].name, part)) return parts[i].value;
        return nullptr;
    }
};

HolmgardiaHeadsetProvider::HolmgardiaHeadsetProvider(IIoMux* iomux)
    : uninitializeTimer(iomux, static_cast<UTimerSubclass<holmgardia_uninitialize_timer>*>(this)) {
    // GetCurrentCall fills callId, number and name but not callIdText, so a call started by the
    // program goes out under the text its slot already holds: "0" or "1" from here, or the last id
    // CallByText stored there.
    std::strcpy(calls[0].callIdText, "0");
    std::strcpy(calls[1].callIdText, "1");
}

HolmgardiaHeadsetProvider::~HolmgardiaHeadsetProvider() = default;

void HolmgardiaHeadsetProvider::Initialize(UHeadsetProvider* u) {
    user = u;
}

// --- devices ----------------------------------------------------------------------------------

void HolmgardiaHeadsetProvider::HidDevices(uint32_t count, const char* const* names, const uint16_t* vendorIds,
                                           const uint16_t* productIds) {
    // Each call replaces the whole list, so a device that is no longer reported drops out.
    hidCount = 0;
    bool ours = false;
    for (uint32_t i = 0; i < count && names && vendorIds; i++) {
        if (vendorIds[i] != kVendorId) continue;
        ours = true;
        if (hidCount == kHidDevices) {
            Trace("%s HidDevices %s ignored, %u kept already", logName, TraceText(names[i]), kHidDevices);
            continue;
        }
        HidDevice& d = hidDevices[hidCount++];
        CopyHeadsetText(d.name, names[i]);
        d.vendorId = vendorIds[i];
        d.productId = productIds ? productIds[i] : 0;
    }
    // The service may have listed its headsets before this HID list arrived, so the two are
    // matched here as well as in HandleHeadsetConnected. Either list can come first.
    MatchHidDevices();
    if (!sdkLaunched && ours) OpenPdsFile();
}

uint16_t HolmgardiaHeadsetProvider::PortFromText(const char* text) {
    // This is a plain text search, not an XML parse: the tag has to appear exactly like this,
    // without attributes or inner spaces.
    const char* at = std::strstr(text, "<PortNumber>");
    if (!at) return kDefaultPort;
    at += std::strlen("<PortNumber>");
    while (std::isspace(static_cast<unsigned char>(*at))) at++;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*at))) return kDefaultPort;
    unsigned long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*at)); at++) {
        value = value * 10 + unsigned(*at - '0');
        // Leaving at the first value above 65535 keeps a long run of digits from wrapping round to
        // a number that looks like a valid port. "70000" stops at 70000 and ends in kDefaultPort.
        if (value > 65535) break;
    }
    // Only a port the service can listen on: "-1" or "70000" would name another one.
    if (negative || value < 1 || value > 65535) {
        Trace("HOLMGARDIA PortNumber out of range, port %u", unsigned(kDefaultPort));
        return kDefaultPort;
    }
    return uint16_t(value);
}

void HolmgardiaHeadsetProvider::OpenPdsFile() {
    // sdkLaunched stays set, so a reconnect from TcpSocketShutdown does not launch the service
    // again.
    if (!sdkLaunched) {
        sdkLaunched = 1;
        headsets_launch_service();
    }
    FILE* file = std::fopen(HeadsetServicePath(kPortFileVexa).c_str(), "re");
    if (!file) file = std::fopen(HeadsetServicePath(kPortFileHolmgardia).c_str(), "re");
    // Headsets, request numbers, SFID and half-received bytes belong to the old session and go.
    // Calls and mute stay, because AckSFLoggedIn reports them to the new session. Setting rxFill
    // to zero is also how TcpSocketRecvResult notices that a handler restarted the connection.
    headsetCount = 0;
    reqIdCounter = 0;
    reqIdText[0] = 0;
    sfid[0] = 0;
    rxFill = 0;
    uint16_t port = kDefaultPort;
    if (!file) {
        Trace("%s Failed to open PDS file %s", logName, HeadsetServicePath(kPortFileHolmgardia).c_str());
    } else {
        // At most 1023 bytes are read; a port tag that lies beyond them is not found and the
        // default port applies.
        char text[1024];
        const size_t n = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        text[n] = 0;
        port = PortFromText(text);
        Trace("%s Initialize %u", logName, unsigned(port));
    }
    if (user) user->TcpConnect(this, IPaddr::from_str("127.0.0.1"), port);
}

uint16_t HolmgardiaHeadsetProvider::GetDeviceIds(const char* deviceName, uint16_t* productId) {
    Headset* h = FindHeadsetIn(deviceName);
    if (!h) return 0;
    if (productId) *productId = h->productId;
    return h->vendorId;
}

HolmgardiaHeadsetProvider::Headset* HolmgardiaHeadsetProvider::FindHeadsetIn(const char* deviceName) {
    if (!deviceName || !*deviceName) return nullptr;
    // The list is kept longest name first, so "Pro 20 UC" is tried before "Pro 20" and the more
    // specific headset wins. The match is case-sensitive.
    for (unsigned i = 0; i < headsetCount; i++)
        if (std::strstr(deviceName, headsets[i].name)) return &headsets[i];
    return nullptr;
}

void HolmgardiaHeadsetProvider::StartHookDevice(const char* deviceName) {
    // The previous device is switched off before its name is overwritten, since hookDevice is the
    // only record of which one it was.
    UpdateActiveDevice(hookDevice, false);
    // The name is kept even when no headset matches yet; HandleHeadsetConnected switches the
    // headset on once the service reports it.
    CopyHeadsetText(hookDevice, deviceName);
    if (FindHeadsetIn(hookDevice)) {
        Trace("%s StartHookDevice %s", logName, hookDevice);
        UpdateActiveDevice(hookDevice, true);
    }
}

void HolmgardiaHeadsetProvider::StopHookDevice(const char*) {
    UpdateActiveDevice(hookDevice, false);
    hookDevice[0] = 0;
}

void HolmgardiaHeadsetProvider::SetMute(bool m) {
    // This also breaks an echo: EvtMuteSoftphone sets muted before it passes KEY_MIC on, so a
    // SetMute(true) that the program sends in answer ends here without a request to the service.
    if (uint8_t(m) == muted) return;
    muted = uint8_t(m);
    UpdateActiveDevice(hookDevice, true);
}

void HolmgardiaHeadsetProvider::UpdateActiveDevice(const char* deviceName, bool active) {
    Headset* h = FindHeadsetIn(deviceName);
    if (!h) return;
    const bool loggedIn = sessionState == VSF_LOGGED_IN;
    // The flag follows even without a login, but ReqActiveDeviceChanged goes out only for a real
    // change while logged in. The mute request below is sent on every call, which is what SetMute
    // relies on when the device is already active.
    if (h->active != uint8_t(active)) {
        h->active = uint8_t(active);
        if (loggedIn) {
            const Part parts[] = {
                {"ReqID", NextReqId()}, {"SFID", sfid}, {"HSSTATUS", active ? "1" : "0"}, {"HeadsetPath", h->path}};
            Send("ReqActiveDeviceChanged", parts, 4);
        }
    }
    // A device being switched off is unmuted whatever muted says. The muted value itself stays and
    // is applied to the next device that becomes active.
    if (loggedIn) SendSfidFirst(active && muted ? "ReqMuteHeadset" : "ReqUnmuteHeadset");
}

void HolmgardiaHeadsetProvider::MatchHidDevices() {
    for (unsigned h = 0; h < headsetCount; h++) {
        Headset& headset = headsets[h];
        for (unsigned i = 0; i < hidCount && !(headset.idsKnown && headset.nameMatched); i++) {
            const HidDevice& d = hidDevices[i];
            // The headset's name is compared with the lower-cased HID name: "Pro 20" becomes "pro
            // 20" and, if equal, its original spelling is taken over. FindHeadsetIn needs that
            // spelling to find the name in an audio device's name.
            if (!headset.nameMatched) {
                char lower[sizeof d.name];
                size_t n = 0;
                for (; d.name[n]; n++) lower[n] = char(std::tolower(static_cast<unsigned char>(d.name[n])));
                lower[n] = 0;
                if (!std::strcmp(headset.name, lower)) {
                    // The two names differ at most in letter case, so the length is unchanged and
                    // the longest-first order of the list still holds.
                    CopyHeadsetText(headset.name, d.name);
                    headset.nameMatched = 1;
                    // With ids known, the path was shortened to "PID_" and its digits. From here
                    // on the full key is sent as HeadsetPath and compared with the one in received
                    // messages.
                    if (headset.idsKnown) CopyHeadsetText(headset.path, headset.key);
                }
            }
            // HidDevices stores product id 0 when it was given no ids, and that must not count as
            // known. The name test is exact, so it profits from the spelling adopted just above.
            if (!headset.idsKnown && (headset.vendorId == kVendorId || headset.vendorId == d.vendorId) &&
                d.productId != 0 && !std::strcmp(headset.name, d.name)) {
                headset.vendorId = d.vendorId;
                headset.productId = d.productId;
                headset.idsKnown = 1;
            }
        }
    }
}

// --- calls ------------------------------------------------------------------------------------

HolmgardiaHeadsetProvider::CallSlot* HolmgardiaHeadsetProvider::CallByText(const char* text) {
    char id[sizeof calls[0].callIdText];
    if (!CopyHeadsetText(id, text)) Trace("%s CallID %s cut to %s", logName, text, id);
    // Stored ids were cut to the same field size as id, so an overlong CallID still finds its own
    // slot again.
    for (CallSlot& slot : calls)
        if (slot.state != CS_NONE && !std::strcmp(slot.callIdText, id)) return &slot;
    CallSlot* taken = nullptr;
    for (CallSlot& slot : calls)
        if (!taken && slot.state == CS_NONE) taken = &slot;
    if (!taken) {
        Trace("%s %s GetCurrentCall failed, no free call slot %s %s", logName, id,
              TraceText(HeadsetCallStateName(calls[0].state)), TraceText(HeadsetCallStateName(calls[1].state)));
        for (CallSlot& slot : calls) slot.state = CS_NONE;
        taken = &calls[0];
    }
    // The slot's index becomes the program's call id, so a SendHookKey with 0 or 1 reaches this
    // slot once it has a state other than CS_NONE.
    taken->callId = uint32_t(taken - calls);
    std::strcpy(taken->callIdText, id);
    // The state is left at CS_NONE. An EvtCallEnded for an unknown id therefore lands on a free
    // slot and gives the program no key.
    taken->number[0] = 0;
    taken->name[0] = 0;
    return taken;
}

void HolmgardiaHeadsetProvider::SendHookKey(const char*, uint8_t key, uint8_t callId, const char* number,
                                            const char* name) {
    CallSlot& slot = *GetCurrentCall(calls, callId, number, name, logName);
    Trace("%s %s/%u SendHookKey %s %s", logName, slot.callIdText, unsigned(callId), TraceText(HeadsetKeyName(key)),
          TraceText(HeadsetCallStateName(slot.state)));
    // Slot states change without a login too; Announce tells the service about the calls that
    // exist when AckSFLoggedIn arrives.
    const bool loggedIn = sessionState == VSF_LOGGED_IN;
    switch (key) {
    case KEY_INCALL:
        if (slot.state == CS_NONE) {
            slot.state = CS_INCALL_INIT;
            if (loggedIn) SendCallRequest("ReqIncomingCall", slot, true);
        }
        break;
    case KEY_OFFHOOK:
        if (slot.state == CS_NONE) {
            slot.state = CS_UP;
            // Kept after the call has ended, because the answer to EvtRedialLastUser names this
            // caller.
            CopyHeadsetText(lastCalledName, slot.name);
            if (loggedIn) SendCallRequest("ReqOutgoingCall", slot, true);
        } else if (slot.state == CS_INCALL_INIT) {
            slot.state = CS_UP;
            if (loggedIn) SendCallRequest("ReqInCallAccepted", slot, false);
        }
        break;
    case KEY_ONHOOK:
        EndCallSlot(slot);
        break;
    case KEY_HOLD:
        if (slot.state == CS_UP) {
            slot.state = CS_HOLD;
            if (loggedIn) SendCallRequest("ReqCallHeld", slot, false);
        }
        break;
    case KEY_RETRIEVE:
        if (slot.state == CS_HOLD) {
            slot.state = CS_UP;
            if (loggedIn) SendCallRequest("ReqHeldCallResumed", slot, false);
        }
        break;
    default:
        break;
    }
}

void HolmgardiaHeadsetProvider::EndCallSlot(CallSlot& slot) {
    // The message depends on the state before the slot is freed. A slot that is already free gives
    // none, so a second KEY_ONHOOK for the same call sends nothing.
    const char* message = slot.state == CS_INCALL_INIT ? "ReqInCallRejected"
                          : slot.state == CS_UP        ? "ReqCallEnded"
                          : slot.state == CS_HOLD      ? "ReqCallFailed"
                                                       : nullptr;
    if (!message) return;
    const bool held = slot.state == CS_HOLD;
    slot.state = CS_NONE;
    if (sessionState != VSF_LOGGED_IN) return;
    // The two helpers differ in element order: a held call sends SFID before ReqID, the other two
    // messages send ReqID first.
    if (held)
        SendCallRequest(message, slot, false);
    else
        SendReqIdFirst(message, &slot);
}

void HolmgardiaHeadsetProvider::Announce(unsigned i) {
    CallSlot& slot = calls[i];
    // A held call is first announced as an outgoing one. AckOutgoingCall then triggers
    // ReqOutCallAccepted, and AckOutCallAccepted finds the slot in CS_HOLD and sends ReqCallHeld,
    // so the service reaches the held state in three steps.
    if (slot.state == CS_UP || slot.state == CS_HOLD)
        SendCallRequest("ReqOutgoingCall", slot, true);
    else if (slot.state == CS_INCALL_INIT)
        SendCallRequest("ReqIncomingCall", slot, true);
}

// --- sending ----------------------------------------------------------------------------------

const char* HolmgardiaHeadsetProvider::NextReqId() {
    // Ids start at 1 after OpenPdsFile has reset the counter, and 0 is skipped.
    if (reqIdCounter == 0) reqIdCounter = 1;
    std::snprintf(reqIdText, sizeof reqIdText, "%u", unsigned(reqIdCounter));
    reqIdCounter++;
    // The result is the member buffer, which the next call overwrites. A message may take one id
    // only, and has to be sent before another is requested.
    return reqIdText;
}

void HolmgardiaHeadsetProvider::SendCallRequest(const char* message, const CallSlot& slot, bool withName) {
    const Part parts[] = {{"SFID", sfid},
                          {"ReqID", NextReqId()},
                          {"CallID", slot.callIdText},
                          {"CallerName", slot.name[0] ? slot.name : "Unknown"}};
    // CallerName stands last in the array, so a count of 3 leaves it out.
    Send(message, parts, withName ? 4 : 3);
}

void HolmgardiaHeadsetProvider::SendSfidFirst(const char* message) {
    const Part parts[] = {{"SFID", sfid}, {"ReqID", NextReqId()}};
    Send(message, parts, 2);
}

void HolmgardiaHeadsetProvider::SendReqIdFirst(const char* message, const CallSlot* slot) {
    const Part parts[] = {{"ReqID", NextReqId()}, {"SFID", sfid}, {"CallID", slot ? slot->callIdText : ""}};
    Send(message, parts, slot ? 3 : 2);
}

void HolmgardiaHeadsetProvider::SendResponse(const char* message, const Message& m, const Part* extra) {
    const char* id = m.Get("IDForResponse");
    // Four places are exactly enough: SFID, IDForResponse, one optional extra and ReturnCode.
    // IDForResponse repeats the value from the event being answered.
    Part parts[4] = {{"SFID", sfid}, {"IDForResponse", id ? id : ""}};
    unsigned n = 2;
    if (extra) parts[n++] = *extra;
    parts[n++] = {"ReturnCode", "RC_SUCCESS"};
    Send(message, parts, n);
}

void HolmgardiaHeadsetProvider::Send(const char* message, const Part* parts, unsigned count) {
    const char* callId = "";
    for (unsigned i = 0; i < count; i++)
        if (!std::strcmp(parts[i].name, "CallID")) callId = parts[i].value;
    Trace("%s %s %s", logName, callId, message);
    char out[8192];
    const size_t prefix = std::strlen(kBom) + std::strlen(kDeclaration);
    std::memcpy(out, kBom, std::strlen(kBom));
    std::memcpy(out + std::strlen(kBom), kDeclaration, std::strlen(kDeclaration));
    // The byte-order mark and declaration are already in place, so the writer starts behind them
    // and encode gets a capacity reduced by prefix. The writer keeps pointers to the part texts
    // until encode runs, so they must not change in between.
    xml_io writer(out + prefix);
    const uint16_t root = writer.add_tag(XML_ID_NONE, message);
    writer.add_attrib(root, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    writer.add_attrib(root, "xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    // Values are escaped, since caller names come from outside. Message and part names are written
    // as given and have to be valid element names.
    for (unsigned i = 0; i < count; i++)
        writer.add_content_escaped(writer.add_tag(root, parts[i].name), parts[i].value);
    bool overflow = false;
    const unsigned length = writer.encode(sizeof out - prefix, &overflow);
    // A message that does not fit is dropped whole rather than cut, as a cut one would not be
    // well-formed. State changes the caller has made still stand.
    if (!length || overflow) {
        Trace("%s %s too long, not sent", logName, message);
        return;
    }
    // The buffer ends with this call, so TcpSend has to have sent or copied the bytes by the time
    // it returns.
    if (user) user->TcpSend(this, out, uint32_t(prefix + length));
}

// --- receiving --------------------------------------------------------------------------------

void HolmgardiaHeadsetProvider::TcpSocketRecvResult(const void* data, uint32_t length) {
    if (length > kReceiveBuffer) length = kReceiveBuffer;
    // When waiting bytes and new ones together would fill the buffer, the waiting ones are given
    // up and the new ones kept.
    if (rxFill + length >= kReceiveBuffer) {
        Trace("%s TcpSocketRecvResult overrun", logName);
        rxFill = 0;
    }
    std::memcpy(rxBuffer + rxFill, data, length);
    rxFill += length;
    const uint32_t filled = rxFill;
    uint32_t position = 0;
    while (position < rxFill) {
        char copy[kReceiveBuffer + 1];
        const uint32_t n = rxFill - position;
        // The reader writes terminators into the text it parses, so it works on a copy. An
        // incomplete document stays intact in rxBuffer and is parsed afresh when more bytes
        // arrive.
        std::memcpy(copy, rxBuffer + position, n);
        copy[n] = 0;
        // Byte-order marks and line ends between documents are no part of them.
        uint32_t skip = 0;
        for (;;) {
            if (n - skip >= 3 && !std::memcmp(copy + skip, kBom, 3))
                skip += 3;
            else if (skip < n && std::isspace(static_cast<unsigned char>(copy[skip])))
                skip++;
            else
                break;
        }
        if (skip == n) {
            position = rxFill;
            break;
        }
        xml_io reader(copy + skip);
        uint16_t used = 0;
        // A document that cannot be read yet ends the loop and remains as the tail. used counts
        // from behind the skipped bytes, which is why skip is added to the position below.
        if (!reader.read(false, &used) || !used) break;
        Message m;
        m.name = reader.item(0).value;
        for (uint16_t i = reader.get_first(XML_TYPE_TAG, 0); i != XML_ID_NONE && m.count < kMaxParts;
             i = reader.get_next(XML_TYPE_TAG, 0, i)) {
            const char* value = "";
            const uint16_t text = reader.get_first(XML_TYPE_CONTENT, i);
            if (text != XML_ID_NONE) {
                // The value points into the local copy, which is writable. Decoding can happen in
                // place because the text does not grow, and it also sets the terminating zero that
                // Get's callers depend on.
                char* t = const_cast<char*>(reader.item(text).value);
                xml_io::decode_entities(t, t, reader.item(text).count);
                value = t;
            }
            m.parts[m.count++] = {reader.item(i).value, value};
        }
        position += skip + used;
        Handle(m);
        // A new connection attempt emptied the buffer meanwhile.
        if (rxFill != filled) return;
    }
    // With 500 bytes received, a 3-byte mark and a 300-byte document, position is 303 and the
    // remaining 197 bytes move to the front.
    const uint32_t tail = rxFill - position;
    std::memmove(rxBuffer, rxBuffer + position, tail);
    rxFill = tail;
}

void HolmgardiaHeadsetProvider::GiveKey(const Message& m, const Headset* headset, uint8_t key) {
    // An event that names no listed headset may still change slots or mute, but the program gets
    // no key for it.
    if (!headset) return;
    Trace("%s %s %s", logName, m.name, TraceText(HeadsetKeyName(key)));
    if (user) user->HookKeyReceived(headset->name, key);
}

void HolmgardiaHeadsetProvider::Handle(Message& m) {
    if (const char* code = m.Get("ReturnCode")) {
        // Text that is not a number, such as "RC_SUCCESS", converts to 0 and counts as success.
        const long value = std::strtol(code, nullptr, 10);
        if (value != 0) {
            Trace("%s %s failed %s", logName, m.name, TraceText(ReturnCodeName(value)));
            m.failed = true;
        }
    }
    const Headset* headset = nullptr;
    if (const char* path = m.Get("HeadsetPath"); path && *path)
        for (unsigned i = 0; i < headsetCount && !headset; i++)
            if (!std::strcmp(headsets[i].path, path)) headset = &headsets[i];
    const char* callId = m.Get("CallID");
    // An event without a CallID acts on slot 0. One with an unknown id may take a free slot, so
    // this lookup is not free of side effects.
    CallSlot& slot = callId && *callId ? *CallByText(callId) : calls[0];
    const unsigned index = unsigned(&slot - calls);
    Trace("%s %s %s", logName, callId ? callId : "", m.name);
    // Keeps a swap of two calls down to one key. With call 0 up and call 1 held, EvtCallOnHold for
    // 0 gives KEY_EHS_FLASH; the EvtHeldCallResumed for 1 that follows finds slot 0 held, thus
    // busy, and gives none.
    auto lowerSlotBusy = [&] {
        for (unsigned i = 0; i < index; i++)
            if (calls[i].state == CS_UP || calls[i].state == CS_HOLD) return true;
        return false;
    };
    auto is = [&](const char* name) { return !std::strcmp(m.name, name); };

    // The handshake runs EvtSocketConnected, ReqEstablishConnection, AckEstablishConnection,
    // ReqSFLoggedIn, AckSFLoggedIn. This first request carries no SFID because the service hands
    // it out in its answer; later messages repeat it.
    if (is("EvtSocketConnected")) {
        const Part parts[] = {{"ReqID", NextReqId()},
                              {"SFName", "quorvalinde SoftwarePhone"},
                              {"SFIconImage", "notification.ico"},
                              {"MuteSupport", "Yes"},
                              {"RedialSupport", "Yes"},
                              {"OffHookSupport", "Yes"},
                              {"HoldSupport", "Yes"}};
        Send("ReqEstablishConnection", parts, 7);
        sessionState = VSF_ESTABLISHING;
    } else if (is("AckEstablishConnection")) {
        if (m.failed) return;
        if (!CopyHeadsetText(sfid, m.Get("SFID"))) {
            // An id the field cannot hold would be sent back cut, naming another softphone.
            Trace("%s %s SFID too long, ignored", logName, m.name);
            sfid[0] = 0;
            return;
        }
        SendSfidFirst("ReqSFLoggedIn");
        sessionState = VSF_CONNECTED;
    } else if (is("AckTerminateConnection")) {
        sessionState = VSF_TERMINATING;
        // Uninitialize now finds VSF_TERMINATING and closes the TCP connection.
        if (uninitializing) Uninitialize();
    } else if (is("EvtListenerClosed")) {
        Trace("%s %s %s", logName, m.name, TraceText(m.Get("Reason")));
        sessionState = VSF_IDLE;
    } else if (is("AckSFLoggedIn")) {
        sessionState = VSF_LOGGED_IN;
        const std::string file = tabulo_data_dir() + "/holmgardia.txt";
        const Part parts[] = {{"ReqID", NextReqId()}, {"SFID", sfid}, {"LogFileName", file.c_str()}};
        Send("ReqEnableLogging", parts, 3);
        // Mute and calls that changed before the login were not sent, so they are reported now.
        // Announce sends nothing for a free slot.
        if (muted) SendSfidFirst("ReqMuteHeadset");
        Announce(0);
        Announce(1);
    } else if (is("AckSFLoggedOut")) {
        sessionState = VSF_CONNECTED;
        // With the logout confirmed, Uninitialize continues from VSF_CONNECTED and sends
        // ReqTerminateConnection.
        if (uninitializing) Uninitialize();
    } else if (is("EvtInCallAccepted") || is("EvtInCallAcceptedOnOffhook")) {
        GiveKey(m, headset, KEY_OFFHOOK);
    } else if (is("EvtOffHook")) {
        // Answered before the key is passed on, since the program may react to the key with
        // SendHookKey and so put further requests on the connection.
        SendResponse("RespOffHook", m);
        GiveKey(m, headset, KEY_OFFHOOK);
    } else if (is("EvtInCallRejected") || is("EvtCallEnded")) {
        if (slot.state != CS_NONE) {
            // Freed before the key goes out: a KEY_ONHOOK from the program in reply then meets a
            // free slot and sends no ReqCallEnded. A repeated event gives no second KEY_DISC.
            slot.state = CS_NONE;
            GiveKey(m, headset, KEY_DISC);
        }
    } else if (is("EvtRedialLastUser")) {
        const Part placed = {"CallPlacedTo", lastCalledName[0] ? lastCalledName : "Unknown"};
        SendResponse("RespRedialLastUser", m, &placed);
        GiveKey(m, headset, KEY_EHS_REDIAL);
    } else if (is("EvtCallOnHold")) {
        if (!headset) {
            // With both slots in CS_UP the calls form a conference, and a hold for one of them
            // changes neither state nor keys.
            slot.state = CS_HOLD;
        } else if (calls[0].state == CS_UP && calls[1].state == CS_UP) {
            Trace("%s %s ignored during 3pty conference", logName, m.name);
        } else {
            slot.state = CS_HOLD;
            if (!lowerSlotBusy()) GiveKey(m, headset, KEY_EHS_FLASH);
        }
    } else if (is("EvtHeldCallResumed")) {
        slot.state = CS_UP;
        if (headset && !lowerSlotBusy()) GiveKey(m, headset, KEY_EHS_FLASH);
    } else if (is("EvtMuteSoftphone")) {
        // KEY_MIC is the same key for muting and unmuting, so it is given only when muted really
        // changes. A repeated event would otherwise look like the opposite one.
        if (!muted) {
            muted = 1;
            GiveKey(m, headset, KEY_MIC);
        }
    } else if (is("EvtUnmuteSoftphone")) {
        if (muted) {
            muted = 0;
            GiveKey(m, headset, KEY_MIC);
        }
    } else if (is("EvtGetSFMuteStatus")) {
        const Part mute = {"Mute", muted ? "Yes" : "No"};
        SendResponse("RespSFMuteStatus", m, &mute);
    } else if (is("EvtOnHook")) {
        Trace("%s %s %s", logName, m.name, TraceText(m.Get("Reason")));
    } else if (is("AckInCallRejected")) {
        // The slot may hold a connected call again by the time the rejection is acknowledged;
        // announcing it brings the service back in step. AckCallEnded does the same for a call
        // that has started ringing.
        if (slot.state == CS_UP || slot.state == CS_HOLD) SendCallRequest("ReqOutgoingCall", slot, true);
    } else if (is("AckCallEnded")) {
        if (slot.state == CS_INCALL_INIT) SendCallRequest("ReqIncomingCall", slot, true);
    } else if (is("AckOutgoingCall")) {
        SendCallRequest("ReqOutCallAccepted", slot, false);
    } else if (is("AckOutCallAccepted")) {
        if (slot.state == CS_HOLD) SendCallRequest("ReqCallHeld", slot, false);
    } else if (is("EvtHeadsetConnected")) {
        HandleHeadsetConnected(m);
    } else if (is("EvtHeadsetDisconnected")) {
        HandleHeadsetDisconnected(m);
    } else if (is("AckIncomingCall") || is("AckInCallAccepted") || is("AckOutCallRejected") || is("AckCallHeld") ||
               is("AckHeldCallResumed") || is("AckEnableLogging") || is("AckDisableLogging") || is("AckMuteHeadset") ||
               is("AckUnmuteHeadset") || is("AckActiveDeviceChanged") || is("AckCallFailed")) {
    } else {
        // Acknowledgements that need no further step are listed in the empty branch above, so that
        // this trace is left for unknown names.
        Trace("%s %s unevaluated", logName, m.name);
    }
}

// --- headset list -----------------------------------------------------------------------------

bool HolmgardiaHeadsetProvider::HeadsetKey(const Message& m, const char*& key) const {
    const char* name = m.Get("HeadsetName");
    const char* path = m.Get("HeadsetPath");
    if ((!name || !*name) && (!path || !*path)) {
        Trace("%s %s Unidentified device", logName, m.name);
        return false;
    }
    // The path is preferred because two headsets may share a name. Connect and disconnect both
    // take their key from here, so they agree on the entry.
    key = path && *path ? path : name;
    return true;
}

void HolmgardiaHeadsetProvider::HandleHeadsetConnected(const Message& m) {
    const char* given = nullptr;
    if (!HeadsetKey(m, given)) return;
    Headset h;
    CopyHeadsetText(h.key, given);
    for (unsigned i = 0; i < headsetCount; i++)
        if (!std::strcmp(headsets[i].key, h.key)) return;
    if (headsetCount == kHeadsets) {
        Trace("%s %s %s ignored, %u listed already", logName, m.name, h.key, kHeadsets);
        return;
    }
    const char* name = m.Get("HeadsetName");
    CopyHeadsetText(h.name, name && *name ? name : m.Get("HeadsetPath"));
    char lower[sizeof h.key];
    size_t n = 0;
    for (; h.key[n]; n++) lower[n] = char(std::tolower(static_cast<unsigned char>(h.key[n])));
    lower[n] = 0;
    // The key may hold the name in its proper spelling. With key "Desk Pro 20" and name "pro 20"
    // the match is at offset 5 and the name becomes "Pro 20". An empty name is left out, as strstr
    // would find it anywhere.
    if (const char* at = h.name[0] ? std::strstr(lower, h.name) : nullptr) {
        std::memcpy(h.name, h.key + (at - lower), std::strlen(h.name));
        h.nameMatched = 1;
    }
    if (const char* vid = std::strstr(h.key, "VID_")) h.vendorId = HexAfter(vid + 4, kVendorId);
    if (const char* pid = std::strstr(h.key, "PID_")) {
        // Sized so that "PID_", the digits and the zero just fill path. From "PID_0123&MI_03" the
        // digits end at the ampersand, giving product id 291 and path "PID_0123".
        char digits[sizeof h.path - 4];
        h.productId = HexAfter(pid + 4, 0, digits, sizeof digits);
        h.idsKnown = 1;
        std::snprintf(h.path, sizeof h.path, "PID_%s", digits);
    } else {
        CopyHeadsetText(h.path, h.key);
    }
    Trace("%s %s %s %s", logName, m.name, h.key, h.name);
    // Longest name first; a new record behind every one at least as long.
    const size_t length = std::strlen(h.name);
    unsigned at = 0;
    while (at < headsetCount && std::strlen(headsets[at].name) >= length) at++;
    // Moves from the end backwards, so no record is overwritten before it was copied. Headset
    // pointers taken earlier may name a different record afterwards.
    for (unsigned i = headsetCount; i > at; i--) headsets[i] = headsets[i - 1];
    headsets[at] = h;
    headsetCount++;
    // Matching has to come before the activation, because it can correct the spelling that
    // FindHeadsetIn looks for in hookDevice.
    MatchHidDevices();
    UpdateActiveDevice(hookDevice, true);
}

void HolmgardiaHeadsetProvider::HandleHeadsetDisconnected(const Message& m) {
    const char* given = nullptr;
    if (!HeadsetKey(m, given)) return;
    char key[sizeof headsets[0].key];
    CopyHeadsetText(key, given);
    for (unsigned i = 0; i < headsetCount; i++)
        if (!std::strcmp(headsets[i].key, key)) {
            Trace("%s %s %s %s", logName, m.name, key, headsets[i].name);
            for (unsigned j = i + 1; j < headsetCount; j++) headsets[j - 1] = headsets[j];
            // hookDevice is left alone, so the headset becomes active again when it reconnects.
            headsetCount--;
            return;
        }
}

// --- connection and shutdown ------------------------------------------------------------------

void HolmgardiaHeadsetProvider::Uninitialize() {
    // The flag stays set so that the acknowledgements and TcpSocketShutdown call back in here.
    // Each call takes one step from the present state: logged in, connected, terminating, closed.
    uninitializing = 1;
    switch (sessionState) {
    case VSF_IDLE:
        // With no session there is nothing to wait for, and completion is reported from inside
        // this call.
        Complete();
        return;
    case VSF_TERMINATING:
    case VSF_ESTABLISHING:
        if (user) user->TcpClose(this);
        break;
    case VSF_CONNECTED: {
        const Part parts[] = {{"ReqID", NextReqId()}, {"SFID", sfid}};
        Send("ReqTerminateConnection", parts, 2);
        sessionState = VSF_TERMINATING;
        break;
    }
    case VSF_LOGGED_IN: {
        // Has to run while the state is still VSF_LOGGED_IN, otherwise the unmute and deactivation
        // would not be sent.
        UpdateActiveDevice(hookDevice, false);
        hookDevice[0] = 0;
        const Part parts[] = {{"ReqID", NextReqId()}, {"SFID", sfid}};
        Send("ReqDisableLogging", parts, 2);
        SendSfidFirst("ReqSFLoggedOut");
        sessionState = VSF_CONNECTED;
        break;
    }
    default:
        break;
    }
    // The service may never answer: the wait has a limit.
    if (!completed && !uninitializeTimer.IsRunning()) uninitializeTimer.Start(kUninitializeLimitMs);
}

void HolmgardiaHeadsetProvider::TimerOnTimeout(holmgardia_uninitialize_timer*) {
    if (completed) return;
    Trace("%s Uninitialize: no answer within %u ms, closing", logName, kUninitializeLimitMs);
    const uint32_t state = sessionState;
    sessionState = VSF_IDLE;
    if (state != VSF_IDLE && user) user->TcpClose(this);
    // If TcpClose has already led to Complete through TcpSocketShutdown, the completed flag makes
    // this call do nothing.
    Complete();
}

void HolmgardiaHeadsetProvider::TcpSocketShutdown() {
    Trace("%s TcpSocketShutdown", logName);
    // Idle is set first: during a shutdown Uninitialize then completes at once. Otherwise
    // OpenPdsFile reads the port again, as the service may have written another one.
    sessionState = VSF_IDLE;
    if (uninitializing)
        Uninitialize();
    else
        OpenPdsFile();
}

void HolmgardiaHeadsetProvider::Complete() {
    if (completed) return;
    // Set before the callback, so that a way back into this method does not report completion
    // twice.
    completed = true;
    uninitializeTimer.Cancel();
    if (user) user->UninitializeComplete(this);
}

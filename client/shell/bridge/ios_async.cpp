/*
 * Carries messages from the core to the main thread through a ring of 64-bit slots. A message is
 * its table index followed by its arguments, and the signature in the table decides how many slots
 * it takes, for writing, reading, viewing and releasing alike. ios_async::Put checks the arguments
 * and stores them; IOSIosAsync::Run finds the receiver by the id in the first argument and lets it
 * pull the rest through the Get methods, which share the cursor queuePos. The read position is
 * published only after the messages before it have been handled.
 */
#include "client/shell/bridge/ios_async.h"

#include <atomic>
#include <cstring>

#include "client/core/debug.h"

const AsyncMessageType ios_async_handler_table[IOS_ASYNC_MESSAGES + 1] = {
    {"forms_add_localized_text", "IA"},
    {"forms_create", "I"},
    {"forms_change_localized_text", "IA"},
    {"forms_set_forms_property", "IAA"},
    {"forms_webserver_started", "IAAAA"},
    {"forms_add_local_notification", "IAIAAAAAAAAA"},
    {"forms_remove_local_notification", "IA"},
    {"forms_set_badge_count", "IAIA"},
    {"forms_detect_webcams", "IA"},
    {"forms_start_webcam", "IAAIIZ"},
    {"forms_stop_webcam", "IA"},
    {"forms_webcam_full_intra_request", "IA"},
    {"forms_video_transcode", "IIIIIBIIIIII"},
    {"forms_contacts_search", "IAA"},
    {"forms_contacts_search_more", "I"},
    {"forms_contacts_lookup", "IAAAAAAA"},
    {"forms_webserver_get", "IAA"},
    {"forms_webserver_get_sent", "IA"},
    {"forms_cx_use", "IZAZII"},
    {"forms_cx_report_new_incoming_call", "IAAAAAI"},
    {"forms_cx_report_outgoing_call_connecting", "IA"},
    {"forms_cx_report_outgoing_call_connected", "IA"},
    {"forms_cx_report_call_updated", "IAAAAAI"},
    {"forms_cx_report_call_ended", "IAI"},
    {"forms_cx_request_start_call", "IAAAZ"},
    {"forms_cx_request_end_call", "IA"},
    {"forms_cx_request_set_held_call", "IAZ"},
    {"forms_cx_request_set_muted_call", "IAZ"},
    {"forms_cx_request_set_group_call", "IAA"},
    {"forms_cx_request_play_dtmf", "IAA"},
    {"forms_phonelist_import", "IZ"},
    {"forms_phonelist_export", "IIIAIAZ"},
    {"forms_phonelist_loop", "I"},
    {"forms_phonelist_delete", "IIIA"},
    {"forms_phonelist_delete_list", "IIIAI"},
    {"forms_set_focus", "IAA"},
    {"forms_set_autostart", "IZ"},
    {"forms_set_offline", "II"},
    {"forms_set_hotkey", "IIA"},
    {"forms_set_desktop_notifications", "IZ"},
    {"forms_start_external_app", "IAA"},
    {"forms_set_docking", "II"},
    {"forms_app_window_opened", "IAA"},
    {"forms_set_resize", "IAII"},
    {"forms_keyboard_event", "IIZ"},
    {"forms_mouse_event", "IIIZZ"},
    {"forms_mouse_wheel_event", "IZ"},
    {"forms_start_screen_capture", "I"},
    {"forms_stop_screen_capture", "I"},
    {"forms_set_conn_info", "IZZAAAA"},
    {"forms_destroy_object", "I"},
    {"forms_delete_object", "I"},
    {nullptr, nullptr},
};

uint32_t ios_async_count(const AsyncMessageType* table) {
    uint32_t n = 0;
    while (table[n].name) n++;
    return n;
}

// Linear search by exact name; -1 when the table has no such message.
int ios_async_index(const char* name) {
    for (uint32_t i = 0; i < IOS_ASYNC_MESSAGES; i++)
        if (std::strcmp(ios_async_handler_table[i].name, name) == 0) return int(i);
    return -1;
}

namespace {

// B and M need a second slot for their length.
uint32_t letter_slots(char letter) {
    return letter == 'B' || letter == 'M' ? 2 : 1;
}

// Starts at 1 for the index slot. "IA" gives 3; "IIIIIBIIIIII" has 12 letters, one of them double,
// and gives 14.
uint32_t entry_slots(const char* signature) {
    uint32_t n = 1;
    for (const char* s = signature; *s; s++) n += letter_slots(*s);
    return n;
}

std::atomic<void (*)()> asyncSignal{nullptr};

} // namespace

// Releases the copies and references nobody took over in the message at `at`; the position after it.
struct ios_async::Traits {
    // Walks the message by its signature, like View. Slots cleared by GetString or ClaimByteArray
    // hold null here, and free and delete ignore null, so nothing is released twice.
    template <class SlotAt>
    static uint32_t Release(SlotAt slot, uint32_t at) {
        const uint32_t index = uint32_t(slot(at++));
        if (index >= IOS_ASYNC_MESSAGES) return at; // never written by Put
        for (const char* s = ios_async_handler_table[index].signature; *s; s++) {
            // Matches the malloc in Put, as the delete below matches its new. M has no branch:
            // that memory was never the queue's.
            if (*s == 'A') std::free(reinterpret_cast<void*>(slot(at)));
            if (*s == 'B') delete reinterpret_cast<SharedBytes*>(slot(at));
            // Cleared so that a second pass over the same slots finds nothing to release.
            if (*s == 'A' || *s == 'B') slot(at) = 0;
            at += letter_slots(*s);
        }
        return at;
    }
};

SlotRing& ios_async_ring() {
    static SlotRing ring;
    return ring;
}

ios_async& ios_async_core() {
    static ios_async queue;
    return queue;
}

ios_async::ios_async(SlotRing& ring) : ring(ring), writer(ring) {}

ios_async::~ios_async() = default;

bool ios_async::Flush() {
    return writer.Flush();
}

// A message with an unknown index or unfitting arguments is logged, if there is a log, and dropped
// before the ring is touched.
void ios_async::Put(uint32_t index, const AsyncArg* args, size_t count) {
    if (index >= IOS_ASYNC_MESSAGES) {
        if (debug) debug->printf("ios_async_put: no message %u", unsigned(index));
        return;
    }
    const AsyncMessageType& type = ios_async_handler_table[index];
    const size_t letters = std::strlen(type.signature);
    // The count is compared first, so the loop never reads past args.
    bool match = count == letters;
    for (size_t i = 0; match && i < letters; i++) {
        const char letter = type.signature[i];
        const AsyncArg::Kind kind = args[i].kind;
        match = letter == 'A'   ? kind == AsyncArg::TEXT
                : letter == 'B' ? kind == AsyncArg::SHARED
                : letter == 'M' ? kind == AsyncArg::BYTES
                                : kind == AsyncArg::INT;
    }
    if (!match) {
        if (debug) debug->printf("ios_async_put: %s: the arguments do not match %s", type.name, type.signature);
        return;
    }
    writer.Put(entry_slots(type.signature), [&](auto slot) {
        uint32_t at = 0;
        slot(at++) = index;
        for (size_t i = 0; i < letters; i++) {
            const AsyncArg& a = args[i];
            switch (type.signature[i]) {
            case 'A': {
                char* copy = nullptr;
                if (a.text) {
                    const size_t n = std::strlen(a.text) + 1;
                    copy = static_cast<char*>(std::malloc(n));
                    // When malloc fails the message still goes out, with a null text.
                    if (copy) std::memcpy(copy, a.text, n);
                }
                slot(at++) = reinterpret_cast<uint64_t>(copy);
                break;
            }
            case 'B':
                // One more reference to the poster's buffer; its bytes stay where they are.
                slot(at++) = a.shared.data ? reinterpret_cast<uint64_t>(new SharedBytes(a.shared)) : 0;
                slot(at++) = a.shared.length;
                break;
            case 'M':
                // Only the pointer is stored, so the poster must keep the memory valid until the
                // receiver has read it.
                slot(at++) = reinterpret_cast<uint64_t>(a.data);
                slot(at++) = a.length;
                break;
            case 'Z':
                // only the first byte is the value
                slot(at) = (slot(at) & ~uint64_t(0xFF)) | (a.number != 0 ? 1u : 0u);
                at++;
                break;
            default:
                // Widened through uint32_t, so -1 is stored as 0xFFFFFFFF with the upper half
                // zero; GetInt narrows it back to -1.
                slot(at++) = uint32_t(a.number);
                break;
            }
        }
    });
}

void ios_async_put(ios_async& queue, uint32_t index, std::initializer_list<AsyncArg> args) {
    queue.Put(index, args);
}

void ios_async_signal() {
    // Loaded once into a local, so a change to null by another thread between test and call cannot
    // lead to a call through null.
    if (void (*signal)() = asyncSignal.load()) signal();
}

void ios_async_set_signal(void (*signal)()) {
    asyncSignal = signal;
}

// ---- main thread ----------------------------------------------------------------------------------

IOSIosAsync::IOSIosAsync(IOSIosAsyncSignal* signal, SlotRing& ring, std::function<void()> roomWake)
    : signal(signal), ring(ring), roomWake(std::move(roomWake)) {}

// One is taken off because afterIndex already lies past the index slot: for "IA" read at 10,
// afterIndex is 11 and the end 11 + 3 - 1 = 13.
uint32_t IOSIosAsync::EntryEnd(uint32_t index, uint32_t afterIndex) const {
    return afterIndex + entry_slots(ios_async_handler_table[index].signature) - 1;
}

bool IOSIosAsync::Dequeue() {
    uint32_t end = 0;
    if (!Run(ring.ReadPosition(), &end)) return false;
    // Comes after Run because publishing gives the slots back to the writer, while the receiver
    // still reads from them during Run.
    Advance(end);
    return true;
}

size_t IOSIosAsync::DequeueAll() {
    // The read position goes out once per run of messages rather than after each: the core's writer
    // then reads a line that seldom changes, and each publication's fence is spared.
    constexpr size_t PUBLISH_EVERY = 256;
    uint32_t read = ring.ReadPosition(), end = 0;
    size_t n = 0;
    // Run looks at the write position afresh each time, so messages posted meanwhile are handled
    // in the same call.
    while (Run(read, &end)) {
        read = end & RING_MASK;
        if (++n % PUBLISH_EVERY == 0) Advance(read);
    }
    // Publishes the remainder: 600 messages go out after 256, 512 and 600, while exactly 512 need
    // nothing more here.
    if (n % PUBLISH_EVERY) Advance(read);
    return n;
}

// Handles the message at read without publishing anything; false, with end untouched, when the
// ring is empty.
bool IOSIosAsync::Run(uint32_t read, uint32_t* end) {
    if (read == ring.WritePosition()) return false;
    queuePos = read;
    const uint32_t index = uint32_t(GetInt());
    if (index >= IOS_ASYNC_MESSAGES) {
        // Without a valid index there is no signature and so no way to find the next message. The
        // name logged is that of the last message Run accepted, not of the bad one.
        if (debug) debug->printf("FATAL %s,%i: %s", __FILE__, __LINE__, ios_async_handler_table[lastHandler].name);
        std::abort();
    }
    lastHandler = index;
    // The end comes from the signature, so a receiver that reads too little or too much cannot
    // shift the messages after it.
    *end = EntryEnd(index, queuePos);
    const int32_t id = GetInt();
    // With no receiver for the id the message is skipped, yet still counts as handled and the
    // position moves on.
    if (IOSFormsReceiver* receiver = signal ? signal->IosAsyncGetIdObj(id) : nullptr) receiver->Receive(index, *this);
    return true;
}

void IOSIosAsync::Advance(uint32_t end) {
    if (ring.PublishRead(end) && roomWake) roomWake();
}

// Turns a message into strings without moving queuePos or clearing slots, so ownership of texts
// and buffers stays with the queue. A null text and an empty one both read as an empty string.
FormsMessage IOSIosAsync::View(uint32_t at, uint32_t* end) const {
    FormsMessage m;
    const uint32_t index = uint32_t(ring.Slot(at++));
    if (index >= IOS_ASYNC_MESSAGES) {
        m.name = "?";
        *end = at;
        return m;
    }
    m.name = ios_async_handler_table[index].name;
    for (const char* s = ios_async_handler_table[index].signature; *s; s++) {
        const uint64_t v = ring.Slot(at);
        switch (*s) {
        case 'A':
            m.args.push_back(v ? std::string(reinterpret_cast<const char*>(v)) : std::string());
            break;
        case 'B':
        case 'M': {
            const uint32_t length = uint32_t(ring.Slot(at + 1));
            const void* bytes =
                *s == 'B' && v ? reinterpret_cast<const SharedBytes*>(v)->data : reinterpret_cast<const void*>(v);
            m.args.push_back(bytes ? std::string(static_cast<const char*>(bytes), length) : std::string());
            break;
        }
        case 'Z':
            m.args.push_back((v & 0xFF) ? "1" : "0");
            break;
        default:
            m.args.push_back(std::to_string(int32_t(uint32_t(v))));
            break;
        }
        at += letter_slots(*s);
    }
    // Settings travel as their key and value alone: their id is always that of the root object.
    if (index == FORMS_SET_FORMS_PROPERTY) m.args.erase(m.args.begin());
    *end = at;
    return m;
}

// Leaves the read position alone, so repeated calls show the same message until it is consumed.
std::optional<FormsMessage> IOSIosAsync::Peek() const {
    const uint32_t read = ring.ReadPosition();
    if (read == ring.WritePosition()) return std::nullopt;
    uint32_t end;
    return View(read, &end);
}

// Consumes one message as strings, bypassing the receivers. lastHandler is not updated here, so
// the fatal line names the last message that went through Run.
std::optional<FormsMessage> IOSIosAsync::Take() {
    const uint32_t read = ring.ReadPosition();
    if (read == ring.WritePosition()) return std::nullopt;
    uint32_t end;
    FormsMessage m = View(read, &end);
    if (m.name == "?") {
        if (debug) debug->printf("FATAL %s,%i: %s", __FILE__, __LINE__, ios_async_handler_table[lastHandler].name);
        std::abort();
    }
    Advance(end);
    return m;
}

// Put writes only the low byte of a Z slot and leaves older bits above it, hence the mask. As with
// the other Get methods, calls must follow the signature's order, since each one moves the shared
// cursor.
bool IOSIosAsync::GetBool() {
    return (ring.Slot(queuePos++) & 0xFF) != 0;
}

int32_t IOSIosAsync::GetInt() {
    return int32_t(uint32_t(ring.Slot(queuePos++)));
}

FormsText IOSIosAsync::GetString() {
    uint64_t& slot = ring.Slot(queuePos++);
    char* text = reinterpret_cast<char*>(slot);
    slot = 0; // the reader's now: the queue does not release it
    return FormsText(text, &std::free);
}

// The pointer is borrowed from the reference the queue holds and must not outlive it;
// ClaimByteArray is for a receiver that keeps the bytes.
const uint8_t* IOSIosAsync::GetByteArray(uint32_t* length) {
    const SharedBytes* shared = reinterpret_cast<const SharedBytes*>(ring.Slot(queuePos++));
    *length = uint32_t(ring.Slot(queuePos++));
    return shared ? shared->data : nullptr;
}

SharedBytes IOSIosAsync::ClaimByteArray(uint32_t* length) {
    uint64_t& slot = ring.Slot(queuePos++);
    // Takes over the holder Put allocated; its content is moved out into the result before the
    // holder is deleted on return.
    std::unique_ptr<SharedBytes> shared(reinterpret_cast<SharedBytes*>(slot));
    slot = 0; // the caller's now: the queue does not release it
    *length = uint32_t(ring.Slot(queuePos++));
    return shared ? std::move(*shared) : SharedBytes();
}

const void* IOSIosAsync::GetMemory(uint32_t* length) {
    const void* memory = reinterpret_cast<const void*>(ring.Slot(queuePos++));
    *length = uint32_t(ring.Slot(queuePos++));
    return memory;
}

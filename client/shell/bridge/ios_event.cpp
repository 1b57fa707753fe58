#include "client/shell/bridge/ios_event.h"

#include <cstring>

#include "client/app/coremain.h"
#include "client/core/debug.h"
#include "client/shell/bridge/ios_async.h"

namespace {

uint32_t letter_slots(char letter) {
    return letter == 'A' ? 2 : letter == 'B' || letter == 'M' ? 3 : 1;
}

uint32_t entry_slots(const char* signature) {
    uint32_t n = 1;
    for (const char* s = signature; *s; s++) n += letter_slots(*s);
    return n;
}

} // namespace

uint32_t ios_event_count(const EventType* table) {
    uint32_t n = 0;
    while (table[n].handler) n++;
    return n;
}

// Releases what the event at `at` still owns; the position after it. Only buffers the handler did
// not take are still in their slot.
struct IOSIosEvent::Traits {
    template <class SlotAt>
    static uint32_t Release(SlotAt slot, uint32_t at) {
        const uint32_t index = uint32_t(slot(at++));
        if (index >= IOS_EVENT_HANDLERS) return at; // never written by Enqueue
        for (const char* s = ios_event_handler_table[index].signature; *s; s++) {
            uint64_t& owner = slot(at);
            if (owner) {
                if (*s == 'A')
                    delete reinterpret_cast<std::string*>(owner);
                else if (*s == 'B')
                    delete reinterpret_cast<std::shared_ptr<const void>*>(owner);
                else if (*s == 'M')
                    delete reinterpret_cast<HandedBuffer*>(owner);
                if (*s == 'A' || *s == 'B' || *s == 'M') owner = 0;
            }
            at += letter_slots(*s);
        }
        return at;
    }
};

SlotRing& ios_event_ring() {
    static SlotRing ring;
    return ring;
}

void ios_event_wake_core(uint32_t writePosition) {
    ios_post_event_position(writePosition);
}

IOSIosEvent& ios_event_ui() {
    static IOSIosEvent queue;
    return queue;
}

ios_event& ios_event_core() {
    // A main thread that waits for room learns of it through its wake-up for core messages.
    static ios_event event(ios_event_ring(), [] { ios_async_signal(); });
    return event;
}

IosEventSinks& ios_event_sinks() {
    static IosEventSinks sinks;
    return sinks;
}

IOSIosEvent::IOSIosEvent(SlotRing& ring, std::function<void(uint32_t)> wakeCore)
    : ring(ring), wakeCore(std::move(wakeCore)), writer(ring) {}

IOSIosEvent::~IOSIosEvent() = default;

void IOSIosEvent::EnqueueArgs(uint32_t index, EventArg* args, size_t count) {
    if (index >= IOS_EVENT_HANDLERS) {
        if (debug) debug->printf("ios_event enqueue: no event %u", unsigned(index));
        return;
    }
    const char* signature = ios_event_handler_table[index].signature;
    const size_t letters = std::strlen(signature);
    bool match = count == letters;
    for (size_t i = 0; match && i < letters; i++) {
        const char letter = signature[i];
        const EventArg::Kind kind = args[i].kind;
        match = letter == 'A'   ? kind == EventArg::TEXT
                : letter == 'B' ? kind == EventArg::SHARED
                : letter == 'M' ? kind == EventArg::HANDED
                                : kind == EventArg::INT;
    }
    if (!match) {
        if (debug)
            debug->printf("ios_event enqueue: event %u: the arguments do not match %s", unsigned(index), signature);
        return;
    }
    writer.Put(entry_slots(signature), [&](auto slot) {
        uint32_t at = 0;
        slot(at++) = index;
        for (size_t i = 0; i < letters; i++) {
            EventArg& a = args[i];
            switch (signature[i]) {
            case 'A': {
                std::string* text = a.text.release();
                slot(at++) = reinterpret_cast<uint64_t>(text);
                slot(at++) = text ? reinterpret_cast<uint64_t>(text->c_str()) : 0;
                break;
            }
            case 'B': {
                const bool present = a.shared.data != nullptr;
                slot(at++) =
                    present ? reinterpret_cast<uint64_t>(new std::shared_ptr<const void>(std::move(a.shared.owner)))
                            : 0;
                slot(at++) = present ? a.shared.length : 0;
                slot(at++) = reinterpret_cast<uint64_t>(a.shared.data);
                break;
            }
            case 'M': {
                HandedBuffer* buffer = a.handed.release();
                slot(at++) = reinterpret_cast<uint64_t>(buffer);
                slot(at++) = buffer ? buffer->Length() : 0;
                slot(at++) = buffer ? reinterpret_cast<uint64_t>(buffer->Data()) : 0;
                break;
            }
            case 'Z':
                slot(at) = (slot(at) & ~uint64_t(0xFF)) | (a.number != 0 ? 1u : 0u);
                at++;
                break;
            default:
                slot(at++) = uint32_t(a.number);
                break;
            }
        }
    });
    if (wakeCore) wakeCore(ring.WritePosition());
}

bool IOSIosEvent::Flush() {
    const uint32_t before = ring.WritePosition();
    const bool done = writer.Flush();
    if (ring.WritePosition() != before && wakeCore) wakeCore(ring.WritePosition());
    return done;
}

// ---- core thread --------------------------------------------------------------------------------

ios_event::ios_event(SlotRing& ring, std::function<void()> roomWake) : ring(ring), roomWake(std::move(roomWake)) {}

int32_t ios_event::GetInt() {
    return int32_t(uint32_t(ring.Slot(cursor++)));
}

bool ios_event::GetBool() {
    return (ring.Slot(cursor++) & 0xFF) != 0;
}

const char* ios_event::GetText() {
    cursor++; // the owner stays with the writer
    return reinterpret_cast<const char*>(ring.Slot(cursor++));
}

const uint8_t* ios_event::GetBytes(uint32_t* length) {
    cursor++;
    *length = uint32_t(ring.Slot(cursor++));
    return reinterpret_cast<const uint8_t*>(ring.Slot(cursor++));
}

std::unique_ptr<HandedBuffer> ios_event::TakeHanded() {
    uint64_t& owner = ring.Slot(cursor);
    std::unique_ptr<HandedBuffer> buffer(reinterpret_cast<HandedBuffer*>(owner));
    owner = 0; // the handler's now
    cursor += 3;
    return buffer;
}

void ios_event::Skip(const char* signature) {
    for (const char* s = signature; *s; s++) cursor += letter_slots(*s);
}

void ios_event::Consumed(uint32_t position) {
    if (ring.PublishRead(position) && roomWake) roomWake();
}

uint32_t ios_event_dispatch(ios_event& event, uint32_t readPosition) {
    event.cursor = readPosition & RING_MASK;
    const uint32_t index = uint32_t(event.GetInt());
    if (index >= IOS_EVENT_HANDLERS) {
        // Nothing after this can be read in step: the ring is corrupt.
        if (debug) debug->printf("FATAL %s,%i: event %u", __FILE__, __LINE__, unsigned(index));
        std::abort();
    }
    const uint32_t end = event.cursor + entry_slots(ios_event_handler_table[index].signature) - 1;
    ios_event_handler_table[index].handler(event);
    // The signature decides where the next event begins, whatever the handler read.
    event.cursor = end;
    return end & RING_MASK;
}

UiEventView ios_event_view(SlotRing& ring, uint32_t at, uint32_t* end) {
    UiEventView view;
    view.number = uint32_t(ring.Slot(at++));
    if (view.number >= IOS_EVENT_HANDLERS) {
        *end = at;
        return view;
    }
    for (const char* s = ios_event_handler_table[view.number].signature; *s; s++) {
        switch (*s) {
        case 'A': {
            const char* text = reinterpret_cast<const char*>(ring.Slot(at + 1));
            view.args.push_back(text ? text : "");
            break;
        }
        case 'B':
        case 'M': {
            const char* bytes = reinterpret_cast<const char*>(ring.Slot(at + 2));
            view.args.push_back(bytes ? std::string(bytes, uint32_t(ring.Slot(at + 1))) : std::string());
            break;
        }
        case 'Z':
            view.args.push_back((ring.Slot(at) & 0xFF) ? "1" : "0");
            break;
        default:
            view.args.push_back(std::to_string(int32_t(uint32_t(ring.Slot(at)))));
            break;
        }
        at += letter_slots(*s);
    }
    if (view.number == IOS_EVENT_WEBSERVER_GET_DATA && view.args.size() == 5) {
        // context, flag, offset, length, the whole answer: the chunk as the handler passes it on
        const size_t offset = std::stoul(view.args[2]), length = std::stoul(view.args[3]);
        const std::string chunk = offset <= view.args[4].size() ? view.args[4].substr(offset, length) : std::string();
        view.args = {view.args[0], view.args[1], chunk};
    }
    *end = at;
    return view;
}

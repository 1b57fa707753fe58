/*
 * Translates between plain texts and the two process-wide bridge rings. Post turns each text into
 * the argument type that the message's signature asks for and queues the message for the UI; Drain
 * takes such messages off again without running them. In the other direction, EventRing::Take
 * decodes one UI event and marks it consumed.
 */
#include "client/shell/ios_forms.h"

#include <cstdlib>

#include "client/core/debug.h"

void FormsRing::Post(FormsMessage message) {
    const int index = ios_async_index(message.name.c_str());
    if (index < 0) {
        if (debug) debug->printf("forms_ring: no message %s", message.name.c_str());
        return;
    }
    // A setting comes as key and value alone while the signature begins with an id: {K, V} becomes
    // {0, K, V}.
    if (index == FORMS_SET_FORMS_PROPERTY) message.args.insert(message.args.begin(), "0");
    const char* signature = ios_async_handler_table[index].signature;
    static const std::string none;
    std::vector<AsyncArg> args;
    // The signature sets the count: surplus texts are dropped, absent ones become empty, 0 or
    // false.
    for (size_t i = 0; signature[i]; i++) {
        const bool present = i < message.args.size();
        const std::string& text = present ? message.args[i] : none;
        switch (signature[i]) {
        case 'A':
            args.emplace_back(present ? text.c_str() : "");
            break;
        case 'B':
            args.emplace_back(SharedBytes::Copy(text.data(), uint32_t(text.size())));
            break;
        case 'M':
            args.push_back(AsyncArg::Bytes(present ? text.data() : "", present ? uint32_t(text.size()) : 0));
            break;
        case 'Z':
            // Only the first character counts: "1" and "true" give true, "0" and "01" false.
            args.emplace_back(present && !text.empty() && text[0] != '0');
            break;
        default:
            args.emplace_back(present ? std::atoi(text.c_str()) : 0);
            break;
        }
    }
    ios_async_core().Put(uint32_t(index), args.data(), args.size());
}

std::vector<FormsMessage> FormsRing::Drain() {
    IOSIosAsync reader(nullptr);
    std::vector<FormsMessage> out;
    while (std::optional<FormsMessage> m = reader.Take()) out.push_back(std::move(*m));
    return out;
}

uint32_t FormsRing::WritePosition() const {
    return ios_async_ring().WritePosition();
}

bool EventRing::Take(uint32_t at, UiEvent* event, uint32_t* next) {
    SlotRing& ring = ios_event_ring();
    at &= RING_MASK;
    // Only the current read position is accepted; on false, *event and *next stay untouched.
    if (at != ring.ReadPosition() || ring.Empty()) return false;
    uint32_t end = 0;
    UiEventView view = ios_event_view(ring, at, &end);
    *event = UiEvent();
    if (view.number == IOS_EVENT_COMMAND && view.args.size() == 2) {
        event->kind = UiEvent::COMMAND;
        event->key = view.args[0];
        event->value = view.args[1];
    } else {
        event->kind = UiEvent::NUMBERED;
        event->args = std::move(view.args);
    }
    event->number = int(view.number);
    *next = end & RING_MASK;
    ios_event_core().Consumed(*next);
    return true;
}

FormsRing& forms_ring() {
    static FormsRing ring;
    return ring;
}

EventRing& event_ring() {
    static EventRing ring;
    return ring;
}

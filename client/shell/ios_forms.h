#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/ios_event.h"

// The two bridge queues as texts, for code that posts or takes messages without a forms object
// (tests, tools): the process-wide rings of client/shell/bridge seen message by message.

constexpr uint32_t FORMS_POSITION_MASK = RING_MASK;

// Core to UI.
class FormsRing {
public:
    // Posts a message given as texts (core thread, or while no core runs): its arguments in
    // signature order with the id first, settings as key and value alone. Missing arguments are
    // empty; an unknown name is dropped with a log line.
    void Post(FormsMessage message);
    // Takes every queued message off without running it.
    std::vector<FormsMessage> Drain();
    // The write position, 14 bits.
    uint32_t WritePosition() const;
};

// UI to core, as the core's handlers see it.
struct UiEvent {
    enum Kind { COMMAND, NUMBERED } kind = COMMAND;
    int number = 0;                // NUMBERED: the event number
    std::string key, value;        // COMMAND: settings key and value
    std::vector<std::string> args; // NUMBERED: its arguments
};

class EventRing {
public:
    // The event at the read position, if one is there, taken off without running it; the
    // position after it in *next.
    bool Take(uint32_t readPosition, UiEvent* event, uint32_t* next);
};

FormsRing& forms_ring();
EventRing& event_ring();

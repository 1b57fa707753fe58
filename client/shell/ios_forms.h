#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// The two bridge queues between the shell's main thread and the core thread.
//
// Core to UI: every poster appends one message (its name and its arguments as texts) and moves the
// 14-bit write position; before each poll the core wakes the main thread when the position moved
// since it last did (ios_async_signal), and the main thread drains what is there.
//
// UI to core: the shell appends an event and writes the ring's new write position into the core's
// request word (ios_event_enqueue); the core's wake handler runs the events up to it, one at a time,
// on the core thread.

struct FormsMessage {
    std::string name;
    std::vector<std::string> args;
};

constexpr uint32_t FORMS_POSITION_MASK = 0x3FFF;

// Core to UI. Any thread may post; one thread drains.
class FormsRing {
public:
    void Post(FormsMessage message);
    std::vector<FormsMessage> Drain();
    // The write position, 14 bits.
    uint32_t WritePosition() const;

private:
    mutable std::mutex mutex;
    std::deque<FormsMessage> queue;
    uint32_t position = 0;
};

// UI to core.
struct UiEvent {
    enum Kind { COMMAND, NUMBERED } kind = COMMAND;
    int number = 0;                // NUMBERED: the event number
    std::string key, value;        // COMMAND: settings key and value
    std::vector<std::string> args; // NUMBERED: its arguments
};

class EventRing {
public:
    // Appends and returns the new write position (14 bits).
    uint32_t Push(UiEvent event);
    // The event at the read position, if one is there; the position after it in *next.
    bool Take(uint32_t readPosition, UiEvent* event, uint32_t* next);

private:
    std::mutex mutex;
    std::deque<UiEvent> queue;
    uint32_t readPosition = 0;  // position of the queue's front
    uint32_t writePosition = 0; // position after its back
};

// The process-wide queues of the shell.
FormsRing& forms_ring();
EventRing& event_ring();

// Core to UI: wakes the main thread (the function the shell registered; none: nothing happens).
void ios_async_signal();
void ios_async_set_signal(void (*signal)());
// UI to core: queues the event and wakes the core.
void ios_event_enqueue(UiEvent event);

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/shell/bridge/shared_bytes.h"
#include "client/shell/bridge/slot_ring.h"

// UI to core: everything the shell tells the core travels as an event of the table below through a
// slot ring written by the main thread (IOSIosEvent) and read by the core thread (ios_event_dispatch).
// Slots per argument letter: A 2 (the owner of the UTF-8 text; the text, or null), B 3 (the owner of
// shared bytes; the length; the bytes), M 3 (a buffer handed over to the core; the length; the
// bytes), Z 1 (first byte 0 or 1), I and any other letter 1 (32 bits). An event is its index, then
// its arguments. A and B owners are released by the writer once the core has passed the event; an M
// buffer belongs to the handler, which releases it once.

class ios_event;

struct EventType {
    void (*handler)(ios_event& event);
    const char* signature;
};

constexpr uint32_t IOS_EVENT_HANDLERS = 40;
// The 40 events and a terminating entry without a handler.
extern const EventType ios_event_handler_table[IOS_EVENT_HANDLERS + 1];
uint32_t ios_event_count(const EventType* table);

enum UiEventIndex : uint32_t {
    IOS_EVENT_TRACE = 0,
    IOS_EVENT_COMMAND = 1,
    IOS_EVENT_WEBCAM_SAMPLE = 11,
    IOS_EVENT_VIDEO_TRANSCODE_RESULT = 12,
    IOS_EVENT_CONTACTS_SEARCH_MORE = 14,
    IOS_EVENT_WEBSERVER_GET_DATA = 16,
    IOS_EVENT_PHONELIST_IMPORT = 29,
    IOS_EVENT_PHONELIST_LOOP = 30,
    IOS_EVENT_SCREEN_CAPTURE_SAMPLE = 35,
    IOS_EVENT_DESTROY_OBJECT = 39,
};

// A buffer handed over to the core with what releases it: released exactly once, when the
// handler (or, for an event never run, the queue) lets go of it.
class HandedBuffer {
public:
    HandedBuffer(const uint8_t* data, uint32_t length, std::function<void()> release)
        : data(data), length(length), release(std::move(release)) {}
    ~HandedBuffer() {
        if (release) release();
    }
    HandedBuffer(const HandedBuffer&) = delete;
    HandedBuffer& operator=(const HandedBuffer&) = delete;

    const uint8_t* Data() const { return data; }
    uint32_t Length() const { return length; }

private:
    const uint8_t* data;
    uint32_t length;
    std::function<void()> release;
};

// One argument of an event.
class EventArg {
public:
    enum Kind { INT, TEXT, SHARED, HANDED };

    EventArg(int value) : kind(INT), number(value) {}
    EventArg(unsigned value) : kind(INT), number(int32_t(value)) {}
    EventArg(bool value) : kind(INT), number(value ? 1 : 0) {}
    EventArg(const char* value) : kind(TEXT), text(value ? std::make_unique<std::string>(value) : nullptr) {}
    EventArg(const std::string& value) : kind(TEXT), text(std::make_unique<std::string>(value)) {}
    EventArg(std::string&& value) : kind(TEXT), text(std::make_unique<std::string>(std::move(value))) {}
    EventArg(std::nullopt_t) : kind(TEXT) {}
    EventArg(const std::optional<std::string>& value)
        : kind(TEXT), text(value ? std::make_unique<std::string>(*value) : nullptr) {}
    EventArg(SharedBytes value) : kind(SHARED), shared(std::move(value)) {}
    EventArg(std::unique_ptr<HandedBuffer> value) : kind(HANDED), handed(std::move(value)) {}

    Kind kind;
    int32_t number = 0;
    std::unique_ptr<std::string> text;
    SharedBytes shared;
    std::unique_ptr<HandedBuffer> handed;
};

// The process-wide ring of this direction.
SlotRing& ios_event_ring();
// Wakes the core for the ring's new write position.
void ios_event_wake_core(uint32_t writePosition);

// The main thread's side: posts events (main thread only).
class IOSIosEvent {
public:
    explicit IOSIosEvent(SlotRing& ring = ios_event_ring(),
                         std::function<void(uint32_t)> wakeCore = &ios_event_wake_core);
    ~IOSIosEvent();

    // Queues the event (its arguments in signature order) after releasing what consumed events
    // own, then wakes the core. What does not fit waits and moves in, in order, with a later
    // post or Flush. Arguments that do not match the signature drop the event with a log line.
    template <class... T>
    void Enqueue(uint32_t index, T&&... args) {
        std::array<EventArg, sizeof...(T)> list{EventArg(std::forward<T>(args))...};
        EnqueueArgs(index, list.data(), list.size());
    }
    void EnqueueArgs(uint32_t index, EventArg* args, size_t count);
    // Moves waiting events in as room allows; true when none waits.
    bool Flush();
    size_t Waiting() const { return writer.Waiting(); }

    struct Traits;

private:
    SlotRing& ring;
    std::function<void(uint32_t)> wakeCore;
    RingWriter<Traits> writer;
};

// The process-wide main-thread side, over ios_event_ring().
IOSIosEvent& ios_event_ui();

// The core's side: the cursor from which the running handler takes its arguments.
class ios_event {
public:
    // roomWake runs when the main thread waits for room after an event was run.
    explicit ios_event(SlotRing& ring = ios_event_ring(), std::function<void()> roomWake = nullptr);

    int32_t GetInt();
    bool GetBool();
    // The text, or null; valid while the handler runs.
    const char* GetText();
    // Shared bytes and their length; valid while the handler runs.
    const uint8_t* GetBytes(uint32_t* length);
    // The handed-over buffer: the handler's from now on.
    std::unique_ptr<HandedBuffer> TakeHanded();
    void Skip(const char* signature);

    // The caller's part after a dispatch: publishes the read position (the writer may then
    // release what the run events own) and wakes a writer that waits for room.
    void Consumed(uint32_t position);
    SlotRing& Ring() { return ring; }

    uint32_t cursor = 0;

private:
    SlotRing& ring;
    std::function<void()> roomWake;
};

// The process-wide core side.
ios_event& ios_event_core();

// Runs the one event at readPosition and returns the position after it (0-16383); the caller
// stores it (Consumed). An index outside the table stops the process: the ring is no longer
// readable.
uint32_t ios_event_dispatch(ios_event& event, uint32_t readPosition);

// An event as texts, for code that inspects the queue: its index and its arguments (integers in
// decimal, truth values "1" or "0", absent texts empty); event 1 as its key and value, event 16 as
// context, last-chunk flag and the chunk's bytes.
struct UiEventView {
    uint32_t number = 0;
    std::vector<std::string> args;
};
// The event at position; end receives the position after it.
UiEventView ios_event_view(SlotRing& ring, uint32_t position, uint32_t* end);

// Core entry points of subsystems that register them (video, audio); each does nothing while
// unset. Core thread only.
struct IosEventSinks {
    std::function<void(const char* id, bool front, int orientation, const char* context, const char* description)>
        webcamAdded;
    std::function<void(const char* id)> webcamRemoved;
    std::function<void(const char* context)> webcamQueryResult;
    std::function<void(const char* id, const char* context)> webcamFailed;
    std::function<void(const char* id, int timestamp, uint32_t size, const uint8_t* bytes, int width, int height,
                       int stride, int format)>
        webcamSample;
    std::function<void(int transcoder, int timestamp, int duration, int16_t sequenceDiff, uint32_t length,
                       const uint8_t* data, int width, int height, int stride, int flags)>
        videoTranscoderResult;
    std::function<void(bool plugged)> headsetPlugged;
    std::function<void()> headsetHook;
    std::function<void()> audioDevicesUpdated;
    std::function<void(bool nearby)> earpieceProximity;
    std::function<void(bool stop)> stopFeedVideoContainers;
    // "CPU/SHUTDOWN": the platform adapter's orderly shutdown.
    std::function<void()> shutdown;
};
IosEventSinks& ios_event_sinks();

#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/bridge/shared_bytes.h"
#include "client/shell/bridge/slot_ring.h"

// Core to UI: every notification of the core travels as one message of the table below through a
// slot ring written by the core thread (ios_async) and read by the main thread (IOSIosAsync).
// Slots per argument letter: A 1 (a heap copy of the text, or null), B 2 (a heap record holding a
// reference to the poster's shared bytes, or null; the length), M 2 (the caller's pointer; the
// length), Z 1 (first byte 0 or 1), I and any other letter 1 (32 bits). A message is its index, then
// its arguments; the first is always the id of the receiving forms object. B bytes are never
// copied: a video frame reaches the shell in the buffer it was posted in.

struct AsyncMessageType {
    const char* name;
    const char* signature;
};

constexpr uint32_t IOS_ASYNC_MESSAGES = 52;
// The 52 messages and a terminating entry of nulls.
extern const AsyncMessageType ios_async_handler_table[IOS_ASYNC_MESSAGES + 1];
// The number of entries before the terminator.
uint32_t ios_async_count(const AsyncMessageType* table);
// The index of a message name; -1 when the table has none.
int ios_async_index(const char* name);

enum AsyncMessage : uint32_t {
    FORMS_ADD_LOCALIZED_TEXT = 0,
    FORMS_CREATE,
    FORMS_CHANGE_LOCALIZED_TEXT,
    FORMS_SET_FORMS_PROPERTY,
    FORMS_WEBSERVER_STARTED,
    FORMS_ADD_LOCAL_NOTIFICATION,
    FORMS_REMOVE_LOCAL_NOTIFICATION,
    FORMS_SET_BADGE_COUNT,
    FORMS_DETECT_WEBCAMS,
    FORMS_START_WEBCAM,
    FORMS_STOP_WEBCAM,
    FORMS_WEBCAM_FULL_INTRA_REQUEST,
    FORMS_VIDEO_TRANSCODE,
    FORMS_CONTACTS_SEARCH,
    FORMS_CONTACTS_SEARCH_MORE,
    FORMS_CONTACTS_LOOKUP,
    FORMS_WEBSERVER_GET,
    FORMS_WEBSERVER_GET_SENT,
    FORMS_CX_USE,
    FORMS_CX_REPORT_NEW_INCOMING_CALL,
    FORMS_CX_REPORT_OUTGOING_CALL_CONNECTING,
    FORMS_CX_REPORT_OUTGOING_CALL_CONNECTED,
    FORMS_CX_REPORT_CALL_UPDATED,
    FORMS_CX_REPORT_CALL_ENDED,
    FORMS_CX_REQUEST_START_CALL,
    FORMS_CX_REQUEST_END_CALL,
    FORMS_CX_REQUEST_SET_HELD_CALL,
    FORMS_CX_REQUEST_SET_MUTED_CALL,
    FORMS_CX_REQUEST_SET_GROUP_CALL,
    FORMS_CX_REQUEST_PLAY_DTMF,
    FORMS_PHONELIST_IMPORT,
    FORMS_PHONELIST_EXPORT,
    FORMS_PHONELIST_LOOP,
    FORMS_PHONELIST_DELETE,
    FORMS_PHONELIST_DELETE_LIST,
    FORMS_SET_FOCUS,
    FORMS_SET_AUTOSTART,
    FORMS_SET_OFFLINE,
    FORMS_SET_HOTKEY,
    FORMS_SET_DESKTOP_NOTIFICATIONS,
    FORMS_START_EXTERNAL_APP,
    FORMS_SET_DOCKING,
    FORMS_APP_WINDOW_OPENED,
    FORMS_SET_RESIZE,
    FORMS_KEYBOARD_EVENT,
    FORMS_MOUSE_EVENT,
    FORMS_MOUSE_WHEEL_EVENT,
    FORMS_START_SCREEN_CAPTURE,
    FORMS_STOP_SCREEN_CAPTURE,
    FORMS_SET_CONN_INFO,
    FORMS_DESTROY_OBJECT,
    FORMS_DELETE_OBJECT,
};

// One argument of a post: an integer or truth value (Z, I), a text that may be null (A), bytes
// (B: shared, no data for none; M: passed by pointer).
struct AsyncArg {
    enum Kind { INT, TEXT, BYTES, SHARED } kind;
    int32_t number = 0;
    const char* text = nullptr;
    const void* data = nullptr;
    uint32_t length = 0;
    SharedBytes shared;

    AsyncArg(int value) : kind(INT), number(value) {}
    AsyncArg(unsigned value) : kind(INT), number(int32_t(value)) {}
    AsyncArg(bool value) : kind(INT), number(value ? 1 : 0) {}
    AsyncArg(const char* value) : kind(TEXT), text(value) {}
    AsyncArg(const std::string& value) : kind(TEXT), text(value.c_str()) {}
    AsyncArg(SharedBytes value) : kind(SHARED), shared(std::move(value)) {}
    static AsyncArg Bytes(const void* data, uint32_t length) {
        AsyncArg a(0);
        a.kind = BYTES;
        a.data = data;
        a.length = length;
        return a;
    }
};

// The process-wide ring of this direction.
SlotRing& ios_async_ring();

// The core's side: posts messages (core thread only).
class ios_async {
public:
    explicit ios_async(SlotRing& ring = ios_async_ring());
    ~ios_async();

    // Queues the message with its arguments after releasing the copies of consumed messages. What
    // does not fit waits and moves in, in order, with a later post or Flush. Arguments that do not
    // match the signature are a programming error: the message is dropped with a log line.
    void Put(uint32_t index, std::initializer_list<AsyncArg> args) { Put(index, args.begin(), args.size()); }
    void Put(uint32_t index, const AsyncArg* args, size_t count);
    // Moves waiting messages in as room allows; true when none waits.
    bool Flush();
    size_t Waiting() const { return writer.Waiting(); }
    SlotRing& Ring() { return ring; }

    struct Traits;

private:
    SlotRing& ring;
    RingWriter<Traits> writer;
};

// The process-wide core side, over ios_async_ring().
ios_async& ios_async_core();

void ios_async_put(ios_async& queue, uint32_t index, std::initializer_list<AsyncArg> args);
// Asks the main thread, without waiting, to take the messages off (the registered signal).
void ios_async_signal();
void ios_async_set_signal(void (*signal)());

// A text the reader has taken over from the ring: null for a null text.
using FormsText = std::unique_ptr<char, decltype(&std::free)>;

// A message as texts, for traces and for code that inspects the queue: its name and its
// arguments, integers in decimal, truth values as "1" or "0", null texts as empty ones.
struct FormsMessage {
    std::string name;
    std::vector<std::string> args;
};

class IOSIosAsync;

// The receiver of messages for an id: reads exactly the rest of the message's signature.
class IOSFormsReceiver {
public:
    virtual void Receive(uint32_t index, IOSIosAsync& queue) = 0;

protected:
    ~IOSFormsReceiver() = default;
};

// Implemented by the shell: the receiver for an id.
class IOSIosAsyncSignal {
public:
    virtual IOSFormsReceiver* IosAsyncGetIdObj(int32_t id) = 0;

protected:
    ~IOSIosAsyncSignal() = default;
};

// The main thread's side (main thread only).
class IOSIosAsync {
public:
    // roomWake runs when the core waits for room after a message was taken off (ios_wake_core).
    IOSIosAsync(IOSIosAsyncSignal* signal, SlotRing& ring = ios_async_ring(), std::function<void()> roomWake = nullptr);

    // Runs one message; false when none is queued. A message index outside the table stops the
    // process: the ring is no longer readable.
    bool Dequeue();
    // Runs every queued message; their number.
    size_t DequeueAll();
    // The message at the read position as texts, without taking it off; none when empty.
    std::optional<FormsMessage> Peek() const;
    // Takes the next message off without running it; none when empty.
    std::optional<FormsMessage> Take();

    // Getters of the running message, in signature order.
    bool GetBool();
    int32_t GetInt();
    FormsText GetString();
    // The shared bytes and their length, left with the queue: valid while the receiver runs.
    const uint8_t* GetByteArray(uint32_t* length);
    // The shared bytes and their length, claimed: the queue's reference is the caller's from now on.
    SharedBytes ClaimByteArray(uint32_t* length);
    const void* GetMemory(uint32_t* length);

    uint32_t LastHandler() const { return lastHandler; }

private:
    uint32_t EntryEnd(uint32_t index, uint32_t afterIndex) const;
    FormsMessage View(uint32_t position, uint32_t* end) const;
    // Runs the message at read; false when none is there. end: the position after it.
    bool Run(uint32_t read, uint32_t* end);
    void Advance(uint32_t end);

    IOSIosAsyncSignal* signal;
    SlotRing& ring;
    std::function<void()> roomWake;
    uint32_t lastHandler = 0;
    uint32_t queuePos = 0;
};

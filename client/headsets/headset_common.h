#pragma once

// What every headset provider shares: key and call-state names for traces, the call-slot table and
// its state changes on a hook key, and bounded text copies.

#include <cstddef>
#include <cstdint>

#include "client/audio/headset_provider.h"

// A call slot's state (HeadsetCallState).
constexpr uint8_t CS_NONE = 0;        // free
constexpr uint8_t CS_INCALL_INIT = 1; // an incoming call rings
constexpr uint8_t CS_UP = 2;          // connected
constexpr uint8_t CS_HOLD = 3;        // held

// The trace names; null for a code without one.
const char* HeadsetKeyName(uint8_t key);
const char* HeadsetCallStateName(uint8_t state);
// For traces: the name, or "" when there is none.
inline const char* TraceText(const char* name) {
    return name ? name : "";
}

struct HeadsetCallSlot {
    uint32_t callId = 0;
    uint8_t state = CS_NONE;
    char number[256] = {};
    char name[256] = {};
};

// Copies text (null as "") into a field of `size` bytes, cut to size - 1 bytes; true when it fit.
bool CopyHeadsetText(char* field, size_t size, const char* text);
template <size_t N>
bool CopyHeadsetText(char (&field)[N], const char* text) {
    return CopyHeadsetText(field, N, text);
}

// The slot of a call on SendHookKey: the busy slot with callId, else the first free one; with every
// slot busy the trace "<logName> <callId> GetCurrentCall failed, no free call slot <s0> <s1>", every
// slot freed and slot 0 taken. A taken slot gets callId, number and name; its state stays CS_NONE.
// `stride` is the size of one slot record (providers extend the record).
HeadsetCallSlot* GetCurrentCall(HeadsetCallSlot* slots, size_t stride, unsigned count, uint32_t callId,
                                const char* number, const char* name, const char* logName);
template <typename Slot, size_t N>
Slot* GetCurrentCall(Slot (&slots)[N], uint32_t callId, const char* number, const char* name, const char* logName) {
    return static_cast<Slot*>(GetCurrentCall(slots, sizeof(Slot), unsigned(N), callId, number, name, logName));
}

// The state after a hook key from the program (every other combination keeps the state).
uint8_t HeadsetStateAfterKey(uint8_t state, uint8_t key);

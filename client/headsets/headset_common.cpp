/*
 * Names key and call-state codes for traces, copies texts into bounded fields, finds or takes a
 * call slot, and works out which state a hook key leads to. Nothing is stored here: the caller
 * owns the slot array and passes it in. A slot that GetCurrentCall takes stays CS_NONE, so the
 * caller has to store a new state, which HeadsetStateAfterKey can supply, before a later lookup
 * finds the call by its id.
 */
#include "client/headsets/headset_common.h"

#include <cstring>

#include "client/core/debug.h"

const char* HeadsetKeyName(uint8_t key) {
    switch (key) {
    case KEY_EHS_TALK:
        return "KEY_EHS_TALK";
    case KEY_EHS_FLASH:
        return "KEY_EHS_FLASH";
    case KEY_EHS_REDIAL:
        return "KEY_EHS_REDIAL";
    case KEY_DISC:
        return "KEY_DISC";
    case KEY_MIC:
        return "KEY_MIC";
    case KEY_OFFHOOK:
        return "KEY_OFFHOOK";
    case KEY_ONHOOK:
        return "KEY_ONHOOK";
    case KEY_RETRIEVE:
        return "KEY_RETRIEVE";
    case KEY_HOLD:
        return "KEY_HOLD";
    case KEY_INCALL:
        return "KEY_INCALL";
    default:
        return nullptr;
    }
}

const char* HeadsetCallStateName(uint8_t state) {
    static const char* const names[] = {"CS_NONE", "CS_INCALL_INIT", "CS_UP", "CS_HOLD"};
    return state < 4 ? names[state] : nullptr;
}

bool CopyHeadsetText(char* field, size_t size, const char* text) {
    if (!size) return false;
    if (!text) text = "";
    // The scan stops at size, so a length equal to size means the text and its zero do not fit.
    // With size 4, "abc" is kept whole; "abcd" keeps 3 bytes and returns false.
    const size_t length = strnlen(text, size);
    const size_t kept = length < size ? length : size - 1;
    std::memcpy(field, text, kept);
    field[kept] = 0;
    return kept == length;
}

HeadsetCallSlot* GetCurrentCall(HeadsetCallSlot* slots, size_t stride, unsigned count, uint32_t callId,
                                const char* number, const char* name, const char* logName) {
    auto at = [&](unsigned i) {
        return reinterpret_cast<HeadsetCallSlot*>(reinterpret_cast<char*>(slots) + i * stride);
    };
    // A freed slot keeps its old callId, so the state has to be tested along with the id.
    for (unsigned i = 0; i < count; i++)
        if (at(i)->state != CS_NONE && at(i)->callId == callId) return at(i);
    HeadsetCallSlot* taken = nullptr;
    for (unsigned i = 0; i < count && !taken; i++)
        if (at(i)->state == CS_NONE) taken = at(i);
    if (!taken) {
        if (debug)
            debug->printf("%s %i GetCurrentCall failed, no free call slot %s %s", logName, int(callId),
                          TraceText(HeadsetCallStateName(at(0)->state)),
                          TraceText(count > 1 ? HeadsetCallStateName(at(1)->state) : nullptr));
        for (unsigned i = 0; i < count; i++) at(i)->state = CS_NONE;
        taken = at(0);
    }
    taken->callId = callId;
    CopyHeadsetText(taken->number, number);
    CopyHeadsetText(taken->name, name);
    return taken;
}

// A call that rings, is answered, held, retrieved and ended goes 0, 1, 2, 3, 2, 0. KEY_HOLD while
// it still rings leaves 1.
uint8_t HeadsetStateAfterKey(uint8_t state, uint8_t key) {
    switch (key) {
    case KEY_INCALL:
        return state == CS_NONE ? CS_INCALL_INIT : state;
    case KEY_OFFHOOK:
        return state == CS_NONE || state == CS_INCALL_INIT ? CS_UP : state;
    case KEY_HOLD:
        return state == CS_UP ? CS_HOLD : state;
    case KEY_RETRIEVE:
        return state == CS_HOLD ? CS_UP : state;
    case KEY_ONHOOK:
    case KEY_DISC:
        return CS_NONE;
    default:
        return state;
    }
}

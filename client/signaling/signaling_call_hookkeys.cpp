/*
 * Stops the tone, adds new digits to the remote number, sends them.
 */
#include <string>

#include "client/signaling/signaling_call.h"

void SignalingCall::SendOverlapDigits(const char* digits) {
    if (!digits || !*digits) return;
    StopTone();
    remote.number = remote.number.value_or("") + digits;
    SendInfo(digits, nullptr);
}

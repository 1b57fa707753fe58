// Hook keys: keys of hook devices and of the keys session act on the calls.

#include "client/signaling/signaling.h"

void Signaling::HookKeys(IAudioIo*, const char*, uint8_t) {}

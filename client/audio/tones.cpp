#include "client/audio/tones.h"

#include <cstring>

int tone_dtmf_lookup(char digit, ToneSegment* segment) {
    // The keypad's rows give the low frequency, its columns the high one.
    static const char keys[] = "123A456B789C*0#D";
    static const uint16_t rows[] = {697, 770, 852, 941};
    static const uint16_t columns[] = {1209, 1336, 1477, 1633};
    const char* at = digit ? std::strchr(keys, digit) : nullptr;
    if (!at || !segment) return 0;
    int index = static_cast<int>(at - keys);
    // levels in dB below full scale, the higher tone a little louder (twist)
    *segment = ToneSegment{100, 100, rows[index / 4], -13, columns[index % 4], -11};
    return 1;
}

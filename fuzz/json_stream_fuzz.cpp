// Any bytes as a local API peer's stream, cut into reads of varying size: every object handed out is
// terminated where its length says and starts and ends with a brace.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/core/json_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JsonObjectStream stream(256);
    size_t at = 0;
    while (at < size) {
        size_t take = std::min<size_t>({size - at, stream.RoomSize(), static_cast<size_t>(data[at] % 97) + 1});
        std::memcpy(stream.Room(), data + at, take);
        at += take;
        auto result = stream.Received(take, [](char* text, size_t length) {
            if (text[length] != 0 || text[0] != '{' || text[length - 1] != '}') std::abort();
            return true;
        });
        if (result != JsonObjectStream::MORE) break;
    }
    return 0;
}

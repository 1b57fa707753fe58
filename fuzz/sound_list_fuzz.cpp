// The platform ringer's reading of a tune or tone list text (the shell builds it from file names):
// tags and titles stay within their buffers, nothing is found past the entries counted, reading
// backwards gives what reading forwards gave (an entry cut short has no tag or title).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/audio/ios_ringer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    SoundListCursor cursor(text, "<tune tag='", nullptr);
    std::vector<std::string> forward;
    for (uint32_t i = 0; i < cursor.Count(); i++) {
        const char* tag = cursor.Tag(i);
        if (tag && std::string(tag).size() > SoundListCursor::kTagMax) std::abort();
        std::string entry = std::string(tag ? tag : "(none)") + '\n';
        const char* title = cursor.Title(i);
        if (title && std::string(title).size() > SoundListCursor::kTitleMax) std::abort();
        forward.push_back(entry + (title ? title : "(none)"));
    }
    if (cursor.Tag(cursor.Count()) || cursor.Title(cursor.Count())) std::abort();
    for (uint32_t i = cursor.Count(); i-- > 0;) {
        const char* tag = cursor.Tag(i);
        std::string entry = std::string(tag ? tag : "(none)") + '\n';
        const char* title = cursor.Title(i);
        if (entry + (title ? title : "(none)") != forward[i]) std::abort();
    }
    return 0;
}

// The stored device choices ("audioSelectedDevices" and the video and ringer lists) as read back
// from the configuration file: any text is read, encoded again and read once more; the second read
// must give the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/audio/selected_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SelectedDeviceList list;
    list.Decode(text.c_str());
    const std::string stored = list.Encode(true);
    SelectedDeviceList again;
    if (!again.Decode(stored.c_str())) std::abort();
    if (again.Encode(true) != stored) std::abort();
    return 0;
}

// One message text from the Avaya client, read as the bridge reads every received text: the strict
// reader first, the second reader when the first refuses it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/adapters/equinox/equinox_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kolt_sdk::equinoxbridge::CJsonHelper helper;
    kolt_sdk::equinoxbridge::EquinoxMessage message;
    (void)helper.GetEquinoxMessage(std::string(reinterpret_cast<const char*>(data), size), message);
    return 0;
}

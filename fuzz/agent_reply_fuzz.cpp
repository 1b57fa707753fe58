// Any frame the agent receives on its link, read for each member it waits for, and any text a writer
// puts into the exit-code FIFO.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/agent/agent_message.h"
#include "sdk/agent/exit_code_monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"EventType", "status", ""}) kolt_agent::ParseJSONMessage(text, key);
    kolt_agent::ParseExitCode(std::string_view(text).substr(0, kolt_agent::EXIT_CODE_BYTES));
    kolt_agent::ParseExitCode(text);
    return 0;
}

#include "client/shell/ios_debug.h"

#include "client/core/trace_output.h"
#include "client/service/clientsockets.h"

namespace {
const TraceWriter shellWriter = {ios_debug_out, ios_debug_outv};
} // namespace

void ios_debug_register() {
    trace_set_writer(&shellWriter);
    ClientSockets::SetCommunicationNotifier(ios_communication_start, ios_communication_end);
}

// The system log of this platform is the standard error output, which the shell copies into its
// trace files.
void ios_debug_out(const char* text) {
    trace_stderr_line(text);
}

void ios_debug_outv(const char* format, va_list args) {
    trace_stderr_linev(format, args);
}

void ios_communication_start() {}

void ios_communication_end() {}

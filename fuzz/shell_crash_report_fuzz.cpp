// A raw crash report as the next launch reads it from the data folder (a file another program of
// the user could have written), parsed and formatted; the modules' files are not opened.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/shell/crash/crash_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::optional<crash::Report> report = crash::ParseRaw(raw);
    if (!report) return 0;
    for (crash::Mapping& m : report->maps) m.path = m.path.empty() ? "" : "[module]";
    crash::FormatText(*report);
    return 0;
}

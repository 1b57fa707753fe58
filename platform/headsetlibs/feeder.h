#pragma once

// The HID report feeder: no virtual HID device can exist here, so reports enter behind the device
// libraries. With TABULO_HID_FEEDER=<path> in its environment, a process that loads one of them (or
// asks for the simulator) serves a Unix stream socket at that path, mode 0600, for peers of its own
// user only: one JSON object per line, one JSON reply line each (README.md).

#include <map>
#include <string>

namespace headsetlibs {

// Serves the socket once per process when the variable is set; later calls do nothing.
void StartFeeder();

// One value of a request: a text or a whole number.
struct FeederValue {
    bool isText = false;
    std::string text;
    long long number = 0;
};
// A flat JSON object of texts, whole numbers and true/false (as 1/0); false when the line is not one.
bool ParseFeederLine(const std::string& line, std::map<std::string, FeederValue>& out);
// Runs one request line and gives the reply line (without its line end).
std::string RunFeederLine(const std::string& line);

} // namespace headsetlibs

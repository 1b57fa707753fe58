#pragma once

// The simulator's control socket: with KOLT_SIMULATOR_CONTROL=<path> in its environment, a process that
// uses the device library serves one-line commands on a Unix socket at that path, so a test drives the
// devices of a service running in its own process (see README.md). Not part of the library's interface
// towards the service.

#include <functional>
#include <string>
#include <vector>

namespace kolt::callcontrol::simulator {

// Runs one command: gets the text after the verb and its blank, returns the whole reply line (without
// its line end), made with ReplyOk or ReplyError. Runs on the control socket's thread.
using ControlVerb = std::function<std::string(const std::string& arguments)>;

// Adds the verb, replacing a handler of the same name. Other stand-ins of the process add theirs.
void RegisterControlVerb(const std::string& verb, ControlVerb handler);
// Removes the verb; waits until a command of it that is running has returned.
void UnregisterControlVerb(const std::string& verb);

// Reply lines: "ok", "ok <value>", "error <text>". Line ends in the text become blanks.
std::string ReplyOk(const std::string& value = "");
std::string ReplyError(const std::string& text);
// A JSON array of arrays of strings, the value of replies that list records.
std::string JsonRows(const std::vector<std::vector<std::string>>& rows);

// The words of a command's arguments, split at blanks.
std::vector<std::string> SplitWords(const std::string& text);

} // namespace kolt::callcontrol::simulator

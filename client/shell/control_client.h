#pragma once

#include <functional>
#include <string>
#include <vector>

// The peer side of the control socket ("shell" in the data folder) of the program that holds the
// folder: what a program that cannot take links itself uses to hand them on.
namespace shell_control {

enum class Handed {
    All,    // every link was answered "ok"
    Some,   // a program listens, but refused or lost some (each said)
    Nobody, // no program listens there (said only when told to)
};

// Sends each link as "open <link>" and reads its answer; a link with a line break is refused unsent
// (it would be a command of its own). say: each problem, one line each.
Handed OpenLinks(const std::string& dataDir, const std::vector<std::string>& links,
                 const std::function<void(const std::string&)>& say, bool sayNobody = true);

} // namespace shell_control

/*
 * Links go over one Unix stream socket in strict turns: a line is sent, its answer line is read,
 * and only then does the next link follow. Setup failures end in Nobody. Once connected, a single
 * flag decides between All and Some.
 */
#include "client/shell/control_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace shell_control {

Handed OpenLinks(const std::string& dataDir, const std::vector<std::string>& links,
                 const std::function<void(const std::string&)>& say, bool sayNobody) {
    const std::string path = dataDir + "/shell";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte stays free for the terminating zero: with the 108 bytes Linux gives sun_path,
    // 107 characters pass and 108 do not.
    if (path.size() >= sizeof(address.sun_path)) {
        say("control socket path too long: " + path);
        return Handed::Nobody;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (sayNobody) say("no tabulo at " + path);
        if (fd >= 0) close(fd);
        return Handed::Nobody;
    }
    bool all = true;
    for (const std::string& link : links) {
        if (link.find_first_of("\r\n") != std::string::npos) {
            say("link with a line break refused");
            all = false;
            continue;
        }
        const std::string line = "open " + link + "\n";
        // MSG_NOSIGNAL turns a closed peer into an error here, where SIGPIPE could end the
        // process; the remaining links are then not tried.
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
            say("tabulo at " + path + " did not take " + link);
            all = false;
            break;
        }
        std::string answer;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
        if (answer != "ok") {
            say("tabulo refused " + link + ": " + (answer.empty() ? "no answer" : answer));
            all = false;
        }
    }
    close(fd);
    return all ? Handed::All : Handed::Some;
}

} // namespace shell_control

// The simulator's control socket and its commands on the devices.

#include "platform/callcontrol/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/callcontrol/simulator.h"
#include "platform/callcontrol/simulator_control.h"

namespace kolt::callcontrol {

using kolt_sdk::common_utils::UniqueFd;
using kolt_sdk::common_utils::WriteAll;

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxClients = 16;
constexpr int kDefaultIdleMs = 10000;

void SayOnStderr(const std::string& text) {
    std::string line = "Simulator control socket " + text + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool ParseId(const std::string& text, int32_t& id) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > UINT32_MAX) return false;
    id = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Verbs of the other stand-ins. A command runs under the mutex, so a verb is never removed mid-command.
class VerbRegistry {
public:
    static VerbRegistry& Instance() {
        static VerbRegistry registry;
        return registry;
    }
    void Add(const std::string& verb, simulator::ControlVerb handler) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_verbs[verb] = std::move(handler);
    }
    void Remove(const std::string& verb) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_verbs.erase(verb);
    }
    // False when no such verb is registered.
    bool Run(const std::string& verb, const std::string& arguments, std::string& reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_verbs.find(verb);
        if (it == m_verbs.end()) return false;
        reply = it->second(arguments);
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, simulator::ControlVerb> m_verbs;
};

using simulator::HeadsetButton;
using simulator::ReplyError;
using simulator::ReplyOk;

std::string Press(const std::vector<std::string>& words) {
    static const std::pair<const char*, HeadsetButton> kButtons[] = {
        {"Answer", HeadsetButton::Answer}, {"End", HeadsetButton::End},         {"Reject", HeadsetButton::Reject},
        {"Hold", HeadsetButton::Hold},     {"Resume", HeadsetButton::Resume},   {"Mute", HeadsetButton::Mute},
        {"Redial", HeadsetButton::Redial}, {"OffHook", HeadsetButton::OffHook},
    };
    if (words.empty() || words.size() > 2) return ReplyError("usage: press <button> [<headset instance id>]");
    for (const auto& [name, button] : kButtons) {
        if (!EqualsIgnoreCase(words[0], name)) continue;
        bool routed = simulator::GetDeviceSimulator().PressButton(button, words.size() == 2 ? words[1] : "");
        return routed ? ReplyOk() : ReplyError("no headset or nothing to route the press to");
    }
    return ReplyError("unknown button " + words[0]);
}

std::string RunBuiltIn(const std::string& verb, const std::string& arguments, bool& known) {
    simulator::IDeviceSimulator& devices = simulator::GetDeviceSimulator();
    const std::vector<std::string> words = simulator::SplitWords(arguments);
    known = true;
    if (verb == "press") return Press(words);
    if (verb == "attach") {
        sdk::DeviceInfo device;
        if (!internal::ParseHeadsetEntry(arguments, device))
            return ReplyError("usage: attach <instance id>,<name>,<vendor id>,<product id>");
        devices.AttachHeadset(device);
        return ReplyOk();
    }
    if (verb == "detach") {
        if (words.size() != 1) return ReplyError("usage: detach <instance id>");
        return devices.DetachHeadset(words[0]) ? ReplyOk() : ReplyError("no headset " + words[0]);
    }
    if (verb == "idle") {
        int32_t ms = kDefaultIdleMs;
        if (words.size() > 1 || (words.size() == 1 && (!ParseId(words[0], ms) || ms < 0)))
            return ReplyError("usage: idle [<milliseconds>]");
        return devices.WaitUntilIdle(std::chrono::milliseconds(ms)) ? ReplyOk() : ReplyError("still busy");
    }
    if (verb == "recorded") {
        if (words.size() > 1) return ReplyError("usage: recorded [<operation>]");
        std::vector<std::vector<std::string>> rows;
        for (const auto& call : words.empty() ? devices.Recorded() : devices.Recorded(words[0])) {
            std::vector<std::string> row = {call.target, call.operation};
            row.insert(row.end(), call.args.begin(), call.args.end());
            rows.push_back(std::move(row));
        }
        return ReplyOk(simulator::JsonRows(rows));
    }
    if (verb == "calls") {
        if (!words.empty()) return ReplyError("usage: calls");
        std::vector<std::vector<std::string>> rows;
        for (const auto& call : devices.Calls()) rows.push_back({call.softphone, call.callId, call.state});
        return ReplyOk(simulator::JsonRows(rows));
    }
    known = false;
    return "";
}

} // namespace

std::string internal::RunControlCommand(const std::string& line) {
    size_t blank = line.find(' ');
    std::string verb = line.substr(0, blank);
    std::string arguments = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (verb.empty()) return ReplyError("empty command");
    try {
        bool known = false;
        std::string reply = RunBuiltIn(verb, arguments, known);
        if (known || VerbRegistry::Instance().Run(verb, arguments, reply)) return reply;
        return ReplyError("unknown command " + verb);
    } catch (const std::exception& e) {
        return ReplyError(std::string("command failed: ") + e.what());
    }
}

namespace {

// The peer's user, from the kernel; a peer of another user is refused.
bool SameUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

struct Client {
    UniqueFd fd;
    std::string pending;
};

// Runs the complete lines of what came in; false when the client is to be closed.
bool ServeInput(Client& client) {
    char buffer[1024];
    ssize_t n = ::recv(client.fd.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    client.pending.append(buffer, static_cast<size_t>(n));
    auto refuse = [&] {
        std::string reply = ReplyError("line too long") + "\n";
        WriteAll(client.fd.get(), reply.data(), reply.size());
        return false;
    };
    size_t end;
    while ((end = client.pending.find('\n')) != std::string::npos) {
        if (end > kMaxLine) return refuse();
        std::string line = client.pending.substr(0, end);
        client.pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reply = OneLine(internal::RunControlCommand(line)) + "\n";
        if (!WriteAll(client.fd.get(), reply.data(), reply.size())) return false;
    }
    return client.pending.size() > kMaxLine ? refuse() : true;
}

} // namespace

namespace simulator {

void RegisterControlVerb(const std::string& verb, ControlVerb handler) {
    VerbRegistry::Instance().Add(verb, std::move(handler));
}

void UnregisterControlVerb(const std::string& verb) {
    VerbRegistry::Instance().Remove(verb);
}

std::string ReplyOk(const std::string& value) {
    return value.empty() ? "ok" : "ok " + OneLine(value);
}

std::string ReplyError(const std::string& text) {
    return "error " + OneLine(text);
}

std::string JsonRows(const std::vector<std::vector<std::string>>& rows) {
    std::string out = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        out += i ? ",[" : "[";
        for (size_t j = 0; j < rows[i].size(); ++j) out += (j ? "," : "") + JsonString(rows[i][j]);
        out += "]";
    }
    return out + "]";
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        pos = end;
    }
    return words;
}

} // namespace simulator

namespace internal {

bool ParseHeadsetEntry(const std::string& entry, sdk::DeviceInfo& device) {
    std::vector<std::string> fields;
    for (size_t pos = 0;;) {
        size_t comma = entry.find(',', pos);
        fields.push_back(entry.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    int32_t vendorId = 0, productId = 0;
    if (fields.size() != 4 || fields[0].empty() || !ParseId(fields[2], vendorId) || !ParseId(fields[3], productId))
        return false;
    device = simulator::MakeDevice(fields[0], fields[1], vendorId, productId);
    return true;
}

std::unique_ptr<ControlSocket> ControlSocket::Open(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        SayOnStderr(path + ": the path is empty or too long");
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    auto fail = [&](const char* step) {
        SayOnStderr(path + ": " + step + ": " + std::strerror(errno));
        return nullptr;
    };

    // A socket left behind by an earlier run is replaced; one that a live process serves, or any other
    // file, stays and we do not serve.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            errno = EEXIST;
            return fail("a file that is no socket is in the way");
        }
        UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.valid() && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            errno = EADDRINUSE;
            return fail("another process serves there");
        }
        if (::unlink(path.c_str()) != 0) return fail("unlink");
    }
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return fail("socket");
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return fail("bind");
    // Between bind and chmod a peer of another user may connect; the peer check refuses it.
    struct stat made {};
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &made) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return fail("chmod");
    }
    if (::listen(listener.get(), 8) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return fail("listen");
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return fail("pipe");
    }
    std::unique_ptr<ControlSocket> socket(
        new ControlSocket(path, std::move(listener), made.st_ino, UniqueFd(pipeFds[0]), UniqueFd(pipeFds[1])));
    SayOnStderr("serving " + path);
    return socket;
}

ControlSocket::ControlSocket(std::string path, UniqueFd listener, ino_t inode, UniqueFd wakeRead, UniqueFd wakeWrite)
    : m_path(std::move(path)), m_listener(std::move(listener)), m_inode(inode), m_wakeRead(std::move(wakeRead)),
      m_wakeWrite(std::move(wakeWrite)) {
    m_thread = std::thread([this] { Run(); });
}

ControlSocket::~ControlSocket() {
    char byte = 0;
    WriteAll(m_wakeWrite.get(), &byte, 1);
    if (m_thread.joinable()) m_thread.join();
    struct stat current {};
    if (::lstat(m_path.c_str(), &current) == 0 && S_ISSOCK(current.st_mode) && current.st_ino == m_inode)
        ::unlink(m_path.c_str());
}

void ControlSocket::Run() {
    pthread_setname_np(pthread_self(), "kolt-simctl");
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds = {{m_wakeRead.get(), POLLIN, 0}, {m_listener.get(), POLLIN, 0}};
        for (const auto& client : clients) fds.push_back({client.fd.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            SayOnStderr(m_path + ": poll: " + std::strerror(errno));
            return;
        }
        if (fds[0].revents) return;
        // Clients first: accepting may grow the list that fds mirrors.
        for (size_t i = clients.size(); i-- > 0;) {
            if (fds[i + 2].revents && !ServeInput(clients[i])) clients.erase(clients.begin() + i);
        }
        if (fds[1].revents & POLLIN) {
            UniqueFd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.valid()) continue;
            if (!SameUser(peer.get()) || clients.size() >= kMaxClients) continue; // closed unanswered
            // A client that stops reading must not hold the devices' commands up for long.
            timeval limit{5, 0};
            ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            clients.push_back(Client{std::move(peer), {}});
        }
    }
}

} // namespace internal

} // namespace kolt::callcontrol

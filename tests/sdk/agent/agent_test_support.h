#pragma once

// Helpers of the agent and launcher tests: a service root laid out as installed, programs run as child
// processes with their output read, and the service's processes watched through /proc.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/proc_state.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

extern char** environ;

namespace agent_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
// The limit of a wait for what must come.
inline constexpr auto kLimit = kolt_test::kWaitLimit;

// Tests a condition every 20 ms until it holds or time runs out; for what no event announces (a process
// appearing in /proc).
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

inline size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A program run as a child, its standard output and standard error read into texts.
class Program {
public:
    explicit Program(std::vector<std::string> argv) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (auto& text : argv) args.push_back(text.data());
        args.push_back(nullptr);
        if (::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~Program() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
        if (m_err >= 0) ::close(m_err);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return m_pid; }
    const std::string& out() const { return m_outText; }
    const std::string& err() const { return m_errText; }

    // Reads output until condition holds; false when it does not by the deadline or at the end of output.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (!ReadSome(deadline)) return condition();
        }
        return true;
    }
    // The same, for a condition on the standard output read so far.
    bool WaitForOutput(const std::function<bool(const std::string&)>& condition, std::chrono::milliseconds timeout) {
        return WaitFor([&] { return condition(m_outText); }, timeout);
    }
    bool WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
        return WaitForOutput([&](const std::string& out) { return out.find(text) != std::string::npos; }, timeout);
    }
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
        return WaitFor([&] { return m_errText.find(text) != std::string::npos; }, timeout);
    }
    // Reads to the end of both outputs and reaps; the wait status, or -1 when the program still runs.
    int WaitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_out >= 0 || m_err >= 0) {
            if (!ReadSome(deadline) && std::chrono::steady_clock::now() >= deadline) return -1;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_reaped = true;
        return status;
    }

private:
    // False when nothing came before the deadline or both outputs have ended.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (m_out < 0 && m_err < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        Drain(fds[0], m_out, m_outText);
        Drain(fds[1], m_err, m_errText);
        return true;
    }
    static void Drain(const pollfd& ready, int& fd, std::string& text) {
        if (fd < 0 || !(ready.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_reaped = false;
    std::string m_outText;
    std::string m_errText;
};

// The live processes named name that run the file executable (any user); zombies of ours are reaped.
inline std::vector<pid_t> Running(const std::string& name, const std::string& executable) {
    std::vector<pid_t> found;
    struct stat file {};
    if (::stat(executable.c_str(), &file) != 0) return found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(id);
        std::ifstream comm(entry.path() / "comm");
        std::string processName;
        if (!std::getline(comm, processName) || processName != name) continue;
        struct stat running {};
        if (::stat((entry.path() / "exe").c_str(), &running) != 0) {
            ::waitpid(pid, nullptr, WNOHANG); // a zombie: reaped when it is our child
            continue;
        }
        if (running.st_dev == file.st_dev && running.st_ino == file.st_ino) found.push_back(pid);
    }
    return found;
}

// Waits for pid to end (it must be our child, as everything the agent starts is: the test is the
// subreaper); its wait status, or -1 on time-out.
inline int WaitForEnd(pid_t pid, std::chrono::milliseconds timeout) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) return -1;
    pollfd ended{handle, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(timeout.count()));
    ::close(handle);
    if (ready <= 0) return -1;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

inline bool Alive(pid_t pid) {
    const char state = kolt_test::ProcState("/proc/" + std::to_string(pid) + "/stat");
    return state != 0 && state != 'Z';
}

// The agent's exit-code monitor thread seen through /proc: whether it waits in its open of the FIFO, and
// how many reads it has made. With these a test hands it one writer at a time, each read on its own.
class MonitorProbe {
public:
    explicit MonitorProbe(pid_t agent) : m_task("/proc/" + std::to_string(agent) + "/task/") {
        WaitUntil(
            [&] {
                for (const auto& entry : fs::directory_iterator(m_task)) {
                    std::ifstream comm(entry.path() / "comm");
                    std::string name;
                    if (std::getline(comm, name) && name == "ExitCodeMonitor") m_thread = entry.path();
                }
                return !m_thread.empty();
            },
            kLimit);
    }
    bool Found() const { return !m_thread.empty(); }
    // Whether this kernel shows a thread's current system call and its read count.
    bool Readable() const { return Reads() >= 0 && fs::exists(m_thread + "/syscall"); }

    // Writes text to the FIFO as one writer, which opens, writes and closes, and waits until the monitor
    // has read it and waits for the next writer.
    bool Write(const std::string& fifo, const std::string& text) {
        if (!WaitUntil([&] { return InOpen(); }, kLimit)) return Fail("not waiting for a writer");
        const long before = Reads();
        if (!WriteOnce(fifo, text)) return Fail("cannot write");
        if (!WaitUntil([&] { return Reads() > before && InOpen(); }, kLimit))
            return Fail("reads " + std::to_string(before) + " -> " + std::to_string(Reads()));
        return true;
    }
    const std::string& Why() const { return m_why; }

    static bool WriteOnce(const std::string& fifo, const std::string& text) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = text.empty() || ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
    }

private:
    bool Fail(const std::string& why) {
        std::ifstream in(m_thread + "/syscall");
        std::string state;
        std::getline(in, state);
        m_why = why + "; in " + state;
        return false;
    }
    bool InOpen() const {
        std::ifstream in(m_thread + "/syscall");
        long number = -1;
        return static_cast<bool>(in >> number) && number == SYS_openat;
    }
    long Reads() const {
        std::ifstream in(m_thread + "/io");
        std::string key;
        long value = 0;
        while (in >> key >> value) {
            if (key == "syscr:") return value;
        }
        return -1;
    }

    std::string m_task;
    std::string m_thread;
    std::string m_why;
};

// A temporary service root with the service and the agent installed where they belong. Everything
// that the agent starts becomes the test's child (subreaper), so the test ends it.
class AgentRoot {
public:
    AgentRoot() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        fs::create_directories(ServiceFolder() + "/KOLTSDK.app/Contents/MacOS");
        fs::create_directories(AgentBundle() + "/Contents/MacOS");
        fs::create_directories(AgentBundle() + "/Contents/Resources");
    }
    ~AgentRoot() {
        for (pid_t pid : Running("KOLTSDK", ServiceProgram())) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    const std::string& path() const { return m_root.path(); }
    std::string ServiceFolder() const { return path() + "/Library/Application Support/KOLT/KOLTSDK"; }
    std::string ServiceProgram() const { return ServiceFolder() + "/KOLTSDK.app/Contents/MacOS/KOLTSDK"; }
    std::string AgentBundle() const { return ServiceFolder() + "/KOLTAgent.app"; }
    std::string AgentProgram() const { return AgentBundle() + "/Contents/MacOS/KOLTAgent"; }
    std::string AgentCaFile() const { return AgentBundle() + "/Contents/Resources/local.crt"; }
    std::string CertFolder() const { return ServiceFolder() + "/cert"; }
    std::string Fifo() const { return path() + "/tmp/SDKReturnCode"; }

    static void Copy(const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_all);
    }
    void InstallService(const std::string& program) { Copy(program, ServiceProgram()); }
    void InstallAgent(const std::string& program) { Copy(program, AgentProgram()); }

    // A self-signed certificate for 127.0.0.1 with its key, as folder/local.crt and folder/local.key.
    static bool MakeCertificate(const std::string& folder) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                    folder + "/local.key' -out '" + folder + "/local.crt' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // The service's certificate, trusted by the agent.
    bool MakeTrustedCertificate() {
        if (!MakeCertificate(CertFolder())) return false;
        Copy(CertFolder() + "/local.crt", AgentCaFile());
        return true;
    }

    // Waits for the one service process and returns it; 0 when none (or more than one) came.
    pid_t WaitForService(std::chrono::milliseconds timeout, pid_t other = 0) const {
        pid_t found = 0;
        WaitUntil(
            [&] {
                auto pids = Running("KOLTSDK", ServiceProgram());
                found = pids.size() == 1 && pids[0] != other ? pids[0] : 0;
                return found != 0;
            },
            timeout);
        return found;
    }

    std::unique_ptr<Program> StartAgent() {
        return std::make_unique<Program>(std::vector<std::string>{AgentProgram()});
    }

private:
    kolt_test::TempRoot m_root;
};

} // namespace agent_test

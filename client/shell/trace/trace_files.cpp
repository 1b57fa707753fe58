#include "client/shell/trace/trace_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-journal.h>

#include "client/core/version.h"

namespace {

constexpr off_t ROTATE_AT = 1000000;
constexpr int PIPE_SIZE = 1 << 20;
constexpr size_t PATH_SIZE = 1024;

// All guarded by the lock, except that the crash path reads the descriptors while passRunning is
// false (no pass can change them then without setting it first).
std::mutex lock;
std::atomic<bool> passRunning{false};
std::atomic<int> pipeRead{-1}, pipeWrite{-1}, savedStderr{-1}, traceFd{-1};
char folder[PATH_SIZE] = "";
// System-log mode.
std::string journalFolder;
int64_t journalPid = 0;
std::string journalCursor;
uint64_t nextSequence = 0;
time_t lastSecond = 0;
char prefix[21] = "\n01-01 00:00:00.000 ";

// Holds the lock and tells the crash path that a pass runs.
class Pass {
public:
    Pass() : guard(lock) {
        // The crash path may be inside its short collection: wait for it to end.
        bool idle = false;
        while (!passRunning.compare_exchange_weak(idle, true)) idle = false;
    }
    ~Pass() { passRunning = false; }

private:
    std::lock_guard<std::mutex> guard;
};

// Async-signal-safe path building: folder "/trace" [index] ".txt".
void trace_path(char* out, int index) {
    size_t n = 0;
    auto put = [&](const char* s) {
        while (*s && n + 1 < PATH_SIZE) out[n++] = *s++;
    };
    put(folder);
    put("/trace");
    if (index >= 0 && n + 1 < PATH_SIZE) out[n++] = char('0' + index);
    put(".txt");
    out[n] = 0;
}

void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= size_t(n);
    }
}

void write_text(int fd, const char* text) {
    write_all(fd, text, std::strlen(text));
}

// Opens "trace.txt" with its header when it is not open; false when it cannot be.
bool open_trace() {
    if (traceFd >= 0) return true;
    if (!folder[0]) return false;
    char path[PATH_SIZE];
    trace_path(path, -1);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    write_text(fd, "\n--------- version ");
    write_text(fd, CLIENT_BUILD);
    if (pipeRead >= 0) write_text(fd, "\n");
    traceFd = fd;
    return true;
}

void close_trace() {
    int fd = traceFd.exchange(-1);
    if (fd < 0) return;
    write_text(fd, "\n");
    close(fd);
}

// Copies the pipe into the trace file and the earlier standard error until it is empty.
void drain_pipe() {
    char chunk[1024];
    for (;;) {
        ssize_t n = read(pipeRead, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        write_all(traceFd, chunk, size_t(n));
        if (savedStderr >= 0) write_all(savedStderr, chunk, size_t(n));
    }
}

// The sequence number in a journal cursor ("...;i=<hex>;...").
uint64_t cursor_sequence(const char* cursor) {
    const char* at = std::strstr(cursor, ";i=");
    if (!at && std::strncmp(cursor, "i=", 2) == 0) at = cursor - 1;
    return at ? std::strtoull(at + 3, nullptr, 16) : 0;
}

void set_prefix_time(uint64_t realtimeUs) {
    const time_t second = time_t(realtimeUs / 1000000);
    if (second != lastSecond) {
        lastSecond = second;
        struct tm local {};
        localtime_r(&second, &local);
        char text[32];
        std::snprintf(text, sizeof(text), "\n%02d-%02d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
        std::memcpy(prefix, text, 15);
        prefix[15] = '.';
    }
    const unsigned ms = unsigned(realtimeUs / 1000 % 1000);
    prefix[16] = char('0' + ms / 100);
    prefix[17] = char('0' + ms / 10 % 10);
    prefix[18] = char('0' + ms % 10);
}

// System-log mode: this process's journal lines after the cursor. Lines of other processes lie
// between ours, so only a remembered entry that the journal no longer holds is a gap.
void collect_journal() {
    sd_journal* j = nullptr;
    int r = journalFolder.empty() ? sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY)
                                  : sd_journal_open_directory(&j, journalFolder.c_str(), 0);
    if (r < 0) return;
    char match[64];
    std::snprintf(match, sizeof(match), "_PID=%lld", (long long)(journalPid ? journalPid : getpid()));
    sd_journal_add_match(j, match, 0);
    bool lost = false, have = false;
    if (journalCursor.empty()) {
        sd_journal_seek_head(j);
        have = sd_journal_next(j) > 0;
    } else if (sd_journal_seek_cursor(j, journalCursor.c_str()) >= 0 && sd_journal_next(j) > 0) {
        // On the remembered entry: the next one is new. Past it: the remembered one is gone.
        if (sd_journal_test_cursor(j, journalCursor.c_str()) > 0)
            have = sd_journal_next(j) > 0;
        else
            lost = have = true;
    }
    bool first = true;
    for (; have; have = sd_journal_next(j) > 0) {
        char* cursor = nullptr;
        if (sd_journal_get_cursor(j, &cursor) < 0) break;
        const uint64_t sequence = cursor_sequence(cursor);
        if (first && lost) {
            char line[96];
            std::snprintf(line, sizeof(line), "\n--------- missing sequence %llu-%llu\n",
                          (unsigned long long)nextSequence, (unsigned long long)sequence);
            write_text(traceFd, line);
        }
        first = false;
        uint64_t realtime = 0;
        sd_journal_get_realtime_usec(j, &realtime);
        set_prefix_time(realtime);
        const void* data = nullptr;
        size_t length = 0;
        write_all(traceFd, prefix, 20);
        if (sd_journal_get_data(j, "MESSAGE", &data, &length) >= 0 && length >= 8)
            write_all(traceFd, static_cast<const char*>(data) + 8, length - 8);
        journalCursor = cursor;
        free(cursor);
        nextSequence = sequence + 1;
    }
    sd_journal_close(j);
}

void rotate() {
    struct stat st {};
    if (traceFd < 0 || fstat(traceFd, &st) != 0 || st.st_size < ROTATE_AT) return;
    close(traceFd.exchange(-1));
    char from[PATH_SIZE], to[PATH_SIZE];
    trace_path(to, 3);
    unlink(to);
    for (int i = 2; i >= -1; i--) {
        trace_path(from, i);
        trace_path(to, i + 1);
        rename(from, to);
    }
}

} // namespace

void ios_log_set_folder(const std::string& path) {
    Pass pass;
    std::snprintf(folder, sizeof(folder), "%s", path.c_str());
}

void ios_log_set_journal(const std::string& path, int64_t pid) {
    Pass pass;
    journalFolder = path;
    // The cursor belongs to the process: another folder of the same process's lines continues it.
    if (pid != journalPid) {
        journalCursor.clear();
        nextSequence = 0;
        lastSecond = 0;
    }
    journalPid = pid;
}

void ios_log_capture_start() {
    Pass pass;
    if (pipeRead >= 0) return;
    if (savedStderr < 0) savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Room for a burst while nobody collects; the default is 64 KiB. A smaller pipe still works.
    fcntl(fds[1], F_SETPIPE_SZ, PIPE_SIZE);
    // dup2 drops the close-on-exec flag: programs the shell starts keep writing to our log.
    if (dup2(fds[1], STDERR_FILENO) < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    pipeRead = fds[0];
    pipeWrite = fds[1];
}

void ios_log_collect() {
    Pass pass;
    if (!open_trace()) return;
    if (pipeRead >= 0)
        drain_pipe();
    else
        collect_journal();
    rotate();
}

void ios_log_capture_stop() {
    Pass pass;
    close_trace();
    int saved = savedStderr.exchange(-1);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    int r = pipeRead.exchange(-1), w = pipeWrite.exchange(-1);
    if (r >= 0) close(r);
    if (w >= 0) close(w);
}

void ios_log_delete() {
    Pass pass;
    close_trace();
    char path[PATH_SIZE];
    for (int i = -1; i < 4; i++) {
        trace_path(path, i);
        unlink(path);
    }
}

bool ios_log_capture_on() {
    return pipeRead >= 0;
}

int ios_log_saved_stderr() {
    return savedStderr;
}

void ios_log_crash_collect() {
    // A pass that runs (on this thread or another) holds the descriptors: leave them to it.
    bool idle = false;
    if (!passRunning.compare_exchange_strong(idle, true)) return;
    if (pipeRead >= 0 && open_trace()) drain_pipe();
    passRunning = false;
}

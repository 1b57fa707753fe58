/*
 * Turns a fatal signal into a text report, written inside the signal handler with plain system
 * calls and fixed buffers instead of stdio and the heap. Install prepares what the handler cannot:
 * the path, the callback, a loaded unwinder and a signal stack for the calling thread. On a crash
 * on_signal writes and closes the report, runs the callback and lets the default action end the
 * process. Other threads call EnableThread for a stack of their own.
 */
#include "client/shell/crash/crash_handler.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace crash {
namespace {

constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t STACK_SIZE = 64 * 1024;
constexpr int MAX_FRAMES = 64;

// Filled at installation, because building a string in the handler could allocate.
char rawPath[1024] = "";
// Runs inside the signal handler, so it must keep to async-signal-safe calls.
void (*crashCallback)() = nullptr;
std::atomic<bool> installed{false};
// The first crashing thread reports; any other one only waits for the default action.
std::atomic<bool> reporting{false};
struct sigaction previous[sizeof(SIGNALS) / sizeof(SIGNALS[0])];

// A short write goes on with the remainder and an interrupted one is repeated; any other error
// drops the rest silently.
void put_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= size_t(n);
    }
}

void put(int fd, const char* text) {
    put_all(fd, text, strlen(text));
}

// Unsigned numbers without the formatter (which may allocate or lock).
void put_number(int fd, uint64_t value, unsigned base) {
    // Digits come out lowest first and are reversed below: 26 in base 16 is stored as "a1" and
    // written as 0x1a. 24 places are enough, as 64 bits need at most 20 decimal digits.
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && n < sizeof(digits));
    char out[26];
    size_t o = 0;
    if (base == 16) {
        out[o++] = '0';
        out[o++] = 'x';
    }
    while (n) out[o++] = digits[--n];
    put_all(fd, out, o);
}

void put_field(int fd, const char* name, uint64_t value, unsigned base) {
    put(fd, name);
    put(fd, " ");
    put_number(fd, value, base);
    put(fd, "\n");
}

void put_registers(int fd, const ucontext_t* context) {
    put(fd, "registers\n");
    if (!context) return;
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } regs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                {"r14", REG_R14}, {"r15", REG_R15}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
    for (const auto& r : regs) put_field(fd, r.name, uint64_t(context->uc_mcontext.gregs[r.index]), 16);
#elif defined(__aarch64__)
    put_field(fd, "pc", context->uc_mcontext.pc, 16);
    put_field(fd, "sp", context->uc_mcontext.sp, 16);
    for (int i = 0; i < 31; i++) {
        // The number is padded to two digits: 7 gives x07, 30 gives x30.
        char name[4] = {'x', char('0' + i / 10), char('0' + i % 10), 0};
        put_field(fd, name, context->uc_mcontext.regs[i], 16);
    }
#endif
}

uint64_t fault_pc(const ucontext_t* context) {
    if (!context) return 0;
#if defined(__x86_64__)
    return uint64_t(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return context->uc_mcontext.pc;
#else
    return 0;
#endif
}

// Reads to the end of the file without asking for its size, which /proc reports as zero.
void copy_file(int fd, const char* path) {
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(in, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put_all(fd, chunk, size_t(n));
    }
    close(in);
}

void on_signal(int signal, siginfo_t* info, void* context) {
    bool idle = false;
    if (reporting.compare_exchange_strong(idle, true)) {
        const int saved = errno;
        int fd = open(rawPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            WriteRawReport(fd, signal, info, static_cast<const ucontext_t*>(context));
            close(fd);
        }
        // Called after the report is closed, so the callback can already read or pass on the whole
        // file.
        if (crashCallback) crashCallback();
        errno = saved;
    }
    // SA_RESETHAND put the default action back: raised now, it comes once this handler returns
    // (a fault that recurs on return does the same), and ends the process with a core dump.
    raise(signal);
}

} // namespace

void WriteRawReport(int fd, int signal, const siginfo_t* info, const ucontext_t* context) {
    put(fd, "tabulo-crash 1\n");
    put_field(fd, "signal", unsigned(signal), 10);
    // A negative si_code is written as its unsigned 32-bit value: -6 becomes 4294967290.
    put_field(fd, "code", info ? unsigned(info->si_code) : 0, 10);
    put_field(fd, "address", info ? uint64_t(uintptr_t(info->si_addr)) : 0, 16);
    put_field(fd, "pid", uint64_t(getpid()), 10);
    put_field(fd, "thread", uint64_t(syscall(SYS_gettid)), 10);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    put_field(fd, "time", uint64_t(now.tv_sec), 10);
    put_field(fd, "pc", fault_pc(context), 16);
    put_registers(fd, context);
    // backtrace was called once at installation, so its unwinder is loaded and it allocates no more.
    void* frames[MAX_FRAMES];
    // The trace starts in this function, so the handler's own frames come before those of the
    // crashed code; the pc field names the faulting instruction directly.
    int count = backtrace(frames, MAX_FRAMES);
    put_field(fd, "frames", unsigned(count > 0 ? count : 0), 10);
    for (int i = 0; i < count; i++) {
        put_number(fd, uint64_t(uintptr_t(frames[i])), 16);
        put(fd, "\n");
    }
    put(fd, "maps\n");
    copy_file(fd, "/proc/self/maps");
}

void WriteLine(const char* text) {
    put(STDERR_FILENO, text);
    put(STDERR_FILENO, "\n");
}

// Uses _Fork because it runs no atfork handlers and may be called from a signal handler. True
// means only that the child was created: a failed execve shows just as its exit code 127.
bool SpawnDetached(const char* path, char* const argv[], char* const envp[], int stderrFd) {
    pid_t pid = _Fork();
    if (pid == 0) {
        if (stderrFd >= 0) dup2(stderrFd, STDERR_FILENO);
        // The crashed process's handlers must not run in the new program's place.
        for (int s : SIGNALS) signal(s, SIG_DFL);
        // The signal being handled is blocked during its handler, and a blocked mask survives both
        // fork and execve; without this the new program would start with it blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(path, argv, envp);
        _exit(127);
    }
    return pid > 0;
}

// Signal stacks belong to one thread each. Without one, a thread that overflowed its normal stack
// would have no room to run the handler. A thread that already has one keeps it.
void EnableThread() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    // Kept for the thread's life: its handler may run on it at any moment until then.
    void* memory = mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = STACK_SIZE;
    if (sigaltstack(&stack, nullptr) != 0) munmap(memory, STACK_SIZE);
}

bool Install(const std::string& folder, void (*callback)()) {
    const std::string path = folder + "/" + RAW_NAME;
    // At most 1023 characters fit beside the terminating zero; a longer path fails before anything
    // is changed.
    if (path.size() >= sizeof(rawPath)) return false;
    std::memcpy(rawPath, path.c_str(), path.size() + 1);
    crashCallback = callback;
    // The first call loads the unwinder (and allocates): never in the handler.
    void* warm[2];
    backtrace(warm, 2);
    EnableThread();
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    // sigaction stands before "&& ok" so that one failure does not skip the remaining signals. A
    // repeated installation saves nothing, or previous would hold on_signal itself and Uninstall
    // would restore that.
    for (size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); i++)
        ok = sigaction(SIGNALS[i], &action, installed ? nullptr : &previous[i]) == 0 && ok;
    installed = true;
    reporting = false;
    return ok;
}

// The exchange makes a second call, or one without an installation, do nothing. Signal stacks stay
// in place.
void Uninstall() {
    if (!installed.exchange(false)) return;
    for (size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); i++) sigaction(SIGNALS[i], &previous[i], nullptr);
}

} // namespace crash

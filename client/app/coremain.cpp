#include "client/app/coremain.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "client/app/appclientmain.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"

namespace {

constexpr size_t CORE_STACK_SIZE = 0x100000;
constexpr uint32_t SERVED_FIELDS =
    CORE_EVENT_RING | CORE_AUDIO_CHANGE | CORE_PAUSE_RESUME | CORE_APP_ACTIVE | CORE_REACHABILITY;

// Written by other threads, each only its own field, by an atomic change of the whole word.
std::atomic<uint32_t> coreRequest{0};
// Written only by the core thread.
std::atomic<uint32_t> coreAck{0};
std::atomic<uint32_t> coreDone{0};
// Written only by the thread that runs the stop handshake.
uint32_t coreDoneSeen = 0;

std::atomic<bool> reachableUp{false};
std::atomic<bool> reachableNotCellular{false};
// The shell's run flag: set while the program runs, clear while paused.
std::atomic<bool> shellRunning{true};

// Descriptors of the two pipes, -1 while closed; atomic since any thread may wake the core while
// the shell opens or closes them.
std::atomic<int> signalRead{-1}, signalWrite{-1};
std::atomic<int> waitRead{-1}, waitWrite{-1};

pthread_t coreThread;
bool coreRunning = false;
std::atomic<int> coreExitStatus{0};

struct CoreStart {
    std::vector<std::string> arguments;
    void (*notify)() = nullptr;
    CoreBody body = nullptr;
};

// Both ends non-blocking: a full pipe already wakes the core, and no writer may ever block on it.
void open_pipe(std::atomic<int>& readEnd, std::atomic<int>& writeEnd, const char* failure) {
    if (readEnd.load() >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        debug->printf("%s", failure);
        return;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
}

void close_pipe(std::atomic<int>& readEnd, std::atomic<int>& writeEnd) {
    int w = writeEnd.exchange(-1);
    if (w >= 0) close(w);
    int r = readEnd.exchange(-1);
    if (r >= 0) close(r);
}

// Adds one to a 2-bit counter field of the request word, leaving the other fields as they are.
void count_request(uint32_t field, uint32_t one) {
    uint32_t old = coreRequest.load();
    while (!coreRequest.compare_exchange_weak(old, (old & ~field) | ((old + one) & field))) {
    }
}

void drain(int fd) {
    uint8_t bytes[64];
    while (read(fd, bytes, sizeof(bytes)) > 0) {
    }
}

void* ClientCoreThread(void* context) {
    std::unique_ptr<CoreStart> start(static_cast<CoreStart*>(context));
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(1));
    std::vector<char*> argv;
    for (std::string& a : start->arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    coreExitStatus = start->body(iomux.get(), static_cast<int>(argv.size() - 1), argv.data());
    iomux.reset();
    if (start->notify) start->notify();
    // The thread stays until the stop request, so that the shell's handshake always finds it. It
    // checks at least once a second; the handshake's byte on the signal pipe cuts the wait short.
    while (((coreRequest.load() ^ coreAck.load()) & CORE_STOP) == 0) {
        int fd = signalRead.load();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, fd >= 0 ? 1 : 0, 1000) > 0) drain(fd);
    }
    coreAck.fetch_xor(CORE_STOP);
    coreDone.fetch_xor(CORE_STOP);
    return nullptr;
}

// The program's core: its requests have no users yet, so they are only acknowledged.
int client_core_main(IIoMux* iomux, int argc, char** argv) {
    CoreWakeHandler wake(iomux, nullptr);
    return client_core_run(iomux, argc, argv);
}

} // namespace

// ---- requests ----------------------------------------------------------------------------------

void ios_wake_core() {
    int fd = signalWrite.load();
    if (fd < 0) return;
    uint8_t zero = 0;
    // A full pipe already wakes the core: a failed write loses nothing.
    (void)!write(fd, &zero, 1);
}

void ios_post_app_active() {
    coreRequest.fetch_xor(CORE_APP_ACTIVE);
    ios_wake_core();
}

void ios_post_reachability(bool up, bool notCellular) {
    reachableUp = up;
    reachableNotCellular = notCellular;
    count_request(CORE_REACHABILITY, 1u << 29);
    ios_wake_core();
}

void ios_post_audio_change() {
    count_request(CORE_AUDIO_CHANGE, 1u << 24);
    ios_wake_core();
}

void ios_post_pause_resume(bool run) {
    shellRunning = run;
    coreRequest.fetch_xor(CORE_PAUSE_RESUME);
    ios_wake_core();
}

void ios_post_event_position(uint32_t writePosition) {
    uint32_t old = coreRequest.load();
    while (!coreRequest.compare_exchange_weak(old, (old & ~CORE_EVENT_RING) | (writePosition & CORE_EVENT_RING))) {
    }
    ios_wake_core();
}

void ios_reachability(bool* up, bool* notCellular) {
    *up = reachableUp;
    *notCellular = reachableNotCellular;
}

void ios_poll_wait(int ms) {
    int fd = waitRead.load();
    pollfd p{fd, POLLIN, 0};
    poll(&p, fd >= 0 ? 1 : 0, ms);
}

CoreWakeHandler::CoreWakeHandler(IIoMux* iomux, UCoreRequests* user) : iomux(iomux), user(user) {
    int fd = signalRead.load();
    if (fd >= 0) iomux->FDRegister(fd, this, false);
    // Requests made before the core listened are served on the first turn of the loop.
    ios_wake_core();
}

CoreWakeHandler::~CoreWakeHandler() {
    // The pipe is the shell's: it stays open for the stop handshake.
    iomux->FDUnregister(this);
}

void CoreWakeHandler::IoContextNotify(bool, bool, int) {
    drain(fd);
    Serve();
}

void CoreWakeHandler::Serve() {
    const uint32_t request = coreRequest.load();
    uint32_t ack = coreAck.load();
    uint32_t pending = (ack ^ request) & SERVED_FIELDS;
    while (pending) {
        if (pending & CORE_EVENT_RING) {
            // One event a round, so the other fields are not held up by a long queue.
            const uint32_t at = ack & CORE_EVENT_RING;
            const uint32_t target = request & CORE_EVENT_RING;
            const uint32_t next = (user ? user->CoreEventDispatch(at) : target) & CORE_EVENT_RING;
            ack = (ack & ~CORE_EVENT_RING) | next;
            coreAck = ack;
            // A dispatch that made no progress ends the round instead of spinning; the next
            // enqueue wakes the core again.
            if (next == target || next == at) pending &= ~CORE_EVENT_RING;
        }
        if (pending & CORE_APP_ACTIVE) {
            ack ^= CORE_APP_ACTIVE;
            coreAck = ack;
            pending &= ~CORE_APP_ACTIVE;
            if (user) user->CoreAppActive();
        }
        if (pending & CORE_REACHABILITY) {
            ack = (ack & ~CORE_REACHABILITY) | (request & CORE_REACHABILITY);
            coreAck = ack;
            pending &= ~CORE_REACHABILITY;
            if (user) user->CoreReachability(reachableUp, reachableNotCellular);
        }
        if (pending & CORE_PAUSE_RESUME) {
            ack ^= CORE_PAUSE_RESUME;
            coreAck = ack;
            pending &= ~CORE_PAUSE_RESUME;
            if (user) user->CorePauseResume(shellRunning.load());
        }
        if (pending & CORE_AUDIO_CHANGE) {
            ack = (ack & ~CORE_AUDIO_CHANGE) | (request & CORE_AUDIO_CHANGE);
            coreAck = ack;
            pending &= ~CORE_AUDIO_CHANGE;
            if (user) user->CoreAudioChange();
        }
    }
}

// ---- start and stop ----------------------------------------------------------------------------

std::vector<std::string> core_command_line(const std::string& dataDir, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "client",        "--webserver=" + dataDir + "/w", "--http=10008",
        "--https=10009", "--apirelay=" + dataDir + "/a",  "--http-hostname=127.0.0.1",
    };
    for (const std::string& option : extra) {
        // Every local user can read a process's command line: secrets come from owner-only files.
        const char* secret = nullptr;
        for (const char* name : {"--password=", "--https-cert="})
            if (option.compare(0, std::strlen(name), name) == 0) secret = name;
        if (secret) {
            std::string name(secret, std::strlen(secret) - 1);
            std::fprintf(stderr, "tabulo: %s ignored: the command line is readable by every user, use %s-file=\n",
                         name.c_str(), name.c_str());
            if (debug) debug->printf("%s on the command line ignored", name.c_str());
            continue;
        }
        args.push_back(option);
    }
    return args;
}

bool StartClientCore(const std::vector<std::string>& extra, void (*notify)()) {
    return StartCoreThread(core_command_line(tabulo_data_dir(), extra), notify, client_core_main);
}

bool StartCoreThread(const std::vector<std::string>& arguments, void (*notify)(), CoreBody body) {
    open_pipe(signalRead, signalWrite, "Main cannot create signal pipe");
    open_pipe(waitRead, waitWrite, "Main cannot create wait pipe");
    if (coreRunning) return true;
    auto start = std::make_unique<CoreStart>();
    start->arguments = arguments;
    start->notify = notify;
    start->body = body;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t stack = 0;
    if (pthread_attr_getstacksize(&attr, &stack) == 0 && stack < CORE_STACK_SIZE)
        pthread_attr_setstacksize(&attr, CORE_STACK_SIZE);
    int e = pthread_create(&coreThread, &attr, ClientCoreThread, start.get());
    pthread_attr_destroy(&attr);
    if (e) {
        debug->printf("Main thread create failed: %s", strerror(e));
        return false;
    }
    start.release(); // the thread owns it now
    coreRunning = true;
    return true;
}

int StopClientCore() {
    int status = 1;
    if (coreRunning) {
        debug->printf("Client shutdown...");
        coreRequest.fetch_xor(CORE_STOP);
        ios_wake_core();
        for (int i = 0; i < 100 && ((coreDone.load() ^ coreDoneSeen) & CORE_STOP) == 0; i++) ios_poll_wait(20);
        if (((coreDone.load() ^ coreDoneSeen) & CORE_STOP) == 0) {
            // The core thread hangs: end the process abnormally, so the fault is not hidden.
            debug->printf("Client shutdown: the core thread does not end");
            std::abort();
        }
        coreDoneSeen ^= CORE_STOP;
        pthread_join(coreThread, nullptr);
        coreRunning = false;
        status = coreExitStatus.load();
        debug->printf("Client shutdown done");
    }
    close_pipe(signalRead, signalWrite);
    close_pipe(waitRead, waitWrite);
    return status;
}

int client_core_run(IIoMux* iomux, int argc, char** argv) {
    auto client = std::make_unique<AppClientMain>(iomux, argc, argv);
    debug->printf("run");
    if (client->Running()) iomux->Run();
    int status = client->ExitStatus();
    client.reset();
    return status;
}

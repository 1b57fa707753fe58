#include "client/app/coremain.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <pthread.h>

#include "client/app/appclientmain.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"

namespace {

constexpr size_t CORE_STACK_SIZE = 0x100000;
constexpr uint32_t STOP_BIT = 0x80000000u;

// Bit 31 of the request word asks the core thread to end; it answers in its acknowledgement word
// and, as its last act, toggles its done word.
std::atomic<uint32_t> coreRequest{0};
std::atomic<uint32_t> coreAck{0};
std::atomic<uint32_t> coreDone{0};
uint32_t coreDoneSeen = 0;

pthread_t coreThread;
bool coreRunning = false;
std::atomic<int> coreExitStatus{0};

struct CoreStart {
    std::vector<std::string> arguments;
    void (*notify)() = nullptr;
};

void poll_wait(int ms) {
    poll(nullptr, 0, ms);
}

void* ClientCoreThread(void* context) {
    std::unique_ptr<CoreStart> start(static_cast<CoreStart*>(context));
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(1));
    std::vector<char*> argv;
    for (std::string& a : start->arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    coreExitStatus = client_core_run(iomux.get(), static_cast<int>(argv.size() - 1), argv.data());
    iomux.reset();
    if (start->notify) start->notify();
    // The thread stays until the stop request, so that the shell's handshake always finds it.
    while (((coreRequest.load() ^ coreAck.load()) & STOP_BIT) == 0) poll_wait(1000);
    coreAck.fetch_xor(STOP_BIT);
    coreDone.fetch_xor(STOP_BIT);
    return nullptr;
}

} // namespace

std::vector<std::string> core_command_line(const std::string& dataDir, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "client",
        "--webserver=" + dataDir + "/w",
        "--http=10008",
        "--https=10009",
        "--apirelay=" + dataDir + "/a",
        "--no-update-service",
        "--http-hostname=127.0.0.1",
    };
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

bool StartClientCore(const std::vector<std::string>& extra, void (*notify)()) {
    if (coreRunning) return true;
    auto start = std::make_unique<CoreStart>();
    start->arguments = core_command_line(tabulo_data_dir(), extra);
    start->notify = notify;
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
    if (!coreRunning) return 1;
    debug->printf("Client shutdown...");
    coreRequest.fetch_xor(STOP_BIT);
    for (int i = 0; i < 100 && ((coreDone.load() ^ coreDoneSeen) & STOP_BIT) == 0; i++) poll_wait(20);
    if (((coreDone.load() ^ coreDoneSeen) & STOP_BIT) == 0) {
        // The core thread hangs: end the process abnormally, so the fault is not hidden.
        debug->printf("Client shutdown: the core thread does not end");
        std::abort();
    }
    coreDoneSeen ^= STOP_BIT;
    pthread_join(coreThread, nullptr);
    coreRunning = false;
    debug->printf("Client shutdown done");
    return coreExitStatus.load();
}

int client_core_run(IIoMux* iomux, int argc, char** argv) {
    auto client = std::make_unique<AppClientMain>(iomux, argc, argv);
    debug->printf("run");
    if (client->Running()) iomux->Run();
    int status = client->ExitStatus();
    client.reset();
    return status;
}

// Reading a file block by block through TaskFileRead (worker thread, hand-over through the event
// loop) beside plain read() on the calling thread. The file sits in the page cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/core/file_task.h"
#include "client/core/iomux.h"
#include "client/core/stask.h"

namespace {

constexpr size_t FILE_SIZE = 8 << 20;

struct BenchFile {
    std::string dir, name = "bench.bin";
    BenchFile() {
        char pattern[] = "/tmp/tabulo-bench-XXXXXX";
        dir = std::string(mkdtemp(pattern)) + "/";
        std::vector<char> data(FILE_SIZE, 'x');
        int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (write(fd, data.data(), data.size()) != ssize_t(data.size())) abort();
        close(fd);
    }
    ~BenchFile() {
        unlink((dir + name).c_str());
        rmdir(dir.c_str());
    }
};

BenchFile& bench_file() {
    static BenchFile f;
    return f;
}

class Reader : public UTask {
public:
    IIoMux* mux = nullptr;
    TaskFileRead* task = nullptr;
    uint32_t block = 0;
    size_t total = 0;
    void TaskProgress(ITask*, unsigned) override {
        total += task->Length();
        if (task->Length())
            task->Read(block, false);
        else
            task->Read(0, true);
    }
    void TaskComplete(ITask*) override { mux->Shutdown(); }
    void TaskFailed(ITask*) override { abort(); }
};

void Ours_TaskFileRead(benchmark::State& state) {
    BenchFile& f = bench_file();
    uint32_t block = uint32_t(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        STaskContext context(mux.get());
        Reader user;
        user.mux = mux.get();
        user.block = block;
        TaskFileRead task(&context, f.dir.c_str(), f.name.c_str(), block, false);
        user.task = &task;
        task.Start(&user);
        mux->Run();
        if (user.total != FILE_SIZE) abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE));
}

void Plain_read(benchmark::State& state) {
    BenchFile& f = bench_file();
    std::vector<char> buffer(size_t(state.range(0)));
    for (auto _ : state) {
        int fd = open((f.dir + f.name).c_str(), O_RDONLY);
        size_t total = 0;
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += size_t(n);
        close(fd);
        if (total != FILE_SIZE) abort();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE));
}

BENCHMARK(Ours_TaskFileRead)->Arg(8000)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(Plain_read)->Arg(8000)->Arg(65536)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

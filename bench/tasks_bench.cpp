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

// A program's loop and task threads outlive its files: each iteration reads the file this many
// times, one task after another, on one loop and one task context.
constexpr int FILES = 8;

class Reader : public UTask {
public:
    IIoMux* mux = nullptr;
    STaskContext* context = nullptr;
    std::unique_ptr<TaskFileRead> task;
    uint32_t block = 0;
    size_t total = 0;
    int left = FILES;
    void Next() {
        task =
            std::make_unique<TaskFileRead>(context, bench_file().dir.c_str(), bench_file().name.c_str(), block, false);
        task->Start(this);
    }
    void TaskProgress(ITask*, unsigned) override {
        total += task->Length();
        if (task->Length())
            task->Read(block, false);
        else
            task->Read(0, true);
    }
    void TaskComplete(ITask*) override {
        task.reset();
        if (--left > 0)
            Next();
        else
            mux->Shutdown();
    }
    void TaskFailed(ITask*) override { abort(); }
};

void Ours_TaskFileRead(benchmark::State& state) {
    bench_file();
    for (auto _ : state) {
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        STaskContext context(mux.get());
        Reader user;
        user.mux = mux.get();
        user.context = &context;
        user.block = uint32_t(state.range(0));
        user.Next();
        mux->Run();
        if (user.total != FILE_SIZE * FILES) abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE) * FILES);
}

void Plain_read(benchmark::State& state) {
    BenchFile& f = bench_file();
    std::vector<char> buffer(size_t(state.range(0)));
    for (auto _ : state) {
        for (int file = 0; file < FILES; file++) {
            int fd = open((f.dir + f.name).c_str(), O_RDONLY);
            size_t total = 0;
            ssize_t n;
            while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += size_t(n);
            close(fd);
            if (total != FILE_SIZE) abort();
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FILE_SIZE) * FILES);
}

BENCHMARK(Ours_TaskFileRead)->Arg(8000)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(Plain_read)->Arg(8000)->Arg(65536)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

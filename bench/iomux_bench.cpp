// The event loop beside libuv doing the same work: cross-thread posts (throughput and latency),
// timer start and cancel, idle cycles over many descriptors, and allocations per cycle.
#include <benchmark/benchmark.h>
#include <uv.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"

// ---- allocation counting -----------------------------------------------------------------------

namespace {
// Two counts, one for operator new and one for libuv's allocator. Relaxed increments are enough,
// as no other data is published through them.
std::atomic<uint64_t> cppAllocations{0};
std::atomic<uint64_t> uvAllocations{0};
} // namespace

// Replaces the allocation function of the whole program, so the standard library and the benchmark
// framework are counted too. malloc may return null for zero bytes, hence the request for one.
void* operator new(size_t n) {
    cppAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Has to be replaced along with operator new, because the memory comes from malloc.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// This and the next two functions are handed to libuv in main; they count requests and pass them
// on.
void* uv_count_malloc(size_t n) {
    uvAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n);
}
// Counts as one allocation even if the block grows in place.
void* uv_count_realloc(void* p, size_t n) {
    uvAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(p, n);
}
void* uv_count_calloc(size_t c, size_t n) {
    uvAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::calloc(c, n);
}

// Callers take the difference of two readings. Both counts are summed, so either loop is measured
// in the same way, and whatever else the process allocates in between is included.
uint64_t allocations() {
    return cppAllocations.load() + uvAllocations.load();
}

// The steady clock is shared by all threads of the process, so a time taken by a producer can be
// subtracted on the loop thread.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Raises only the soft limit and never lowers it; a need above the hard limit returns false and
// changes nothing.
bool raise_fd_limit(rlim_t needed) {
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    if (rl.rlim_cur >= needed) return true;
    if (rl.rlim_max < needed) return false;
    rl.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// Owns n pipes in one flat list, where pipe i has its read end at 2i and its write end at 2i + 1.
// The constructor stops at the first failure, so ok(n) must be asked before the ends are used; the
// destructor closes whatever was opened.
struct Pipes {
    std::vector<int> fds;
    explicit Pipes(int n) {
        for (int i = 0; i < n; i++) {
            int p[2];
            if (pipe(p) != 0) break;
            fds.push_back(p[0]);
            fds.push_back(p[1]);
        }
    }
    ~Pipes() {
        for (int fd : fds) close(fd);
    }
    bool ok(int n) const { return fds.size() == size_t(2 * n); }
    int read_end(int i) const { return fds[2 * i]; }
    int write_end(int i) const { return fds[2 * i + 1]; }
};

// ---- cross-thread posting: the two loops behind one interface ----------------------------------

// A post that carries its send time; the loop marks it done and notes its latency.
struct PostNode {
    std::function<void(PostNode*)> onRun;
    int64_t sent = 0;
    int64_t latency = 0;
    // Stored with release after the latency is written, so a producer that sees true with acquire
    // may read the latency.
    std::atomic<bool> done{false};
    PostNode* next = nullptr; // libuv queue link
};

// A node may be posted again only after its onRun was called, because its queue link or item is in
// use until then.
class PostLoop {
public:
    virtual ~PostLoop() = default;
    virtual void Post(PostNode* node) = 0; // from any thread
};

// The loop lives on its own thread, which creates and destroys it; `mux` is a borrowed pointer
// that is good until Run returns.
class OursPostLoop : public PostLoop {
    struct Item : UIoExec {
        PostNode* node = nullptr;
        void IoExec(void*) override { node->onRun(node); }
    };

public:
    explicit OursPostLoop(size_t nodes) : items(nodes) {
        std::atomic<bool> ready{false};
        thread = std::thread([this, &ready] {
            std::unique_ptr<IoMux> m(static_cast<IoMux*>(IIoMux::Create(0)));
            mux = m.get();
            // Set after `mux`, so the constructor, which waits for the flag, returns with a usable
            // pointer.
            ready = true;
            ready.notify_one();
            mux->Run();
        });
        ready.wait(false);
    }
    ~OursPostLoop() override {
        // The shutdown runs on the loop's own thread, as a posted item. That item may sit on this
        // stack because the join below outlasts its use.
        struct Stop : UIoExec {
            IoMux* mux;
            void IoExec(void*) override { mux->Shutdown(); }
        } stop;
        stop.mux = mux;
        mux->SetExecLocked(&stop, nullptr);
        thread.join();
    }
    // Each node travels in an item of its own, as task workers post their own tasks.
    void Bind(size_t index, PostNode* node) { items[index].node = node; }
    // Needs IndexOf and the bindings in place, which make_post_loop sees to before it hands out
    // the loop.
    void Post(PostNode* node) override { mux->SetExecLocked(&items[IndexOf(node)], nullptr); }
    std::function<size_t(PostNode*)> IndexOf;

private:
    // Sized once in the constructor and never grown, since the loop is given the addresses of the
    // items.
    std::vector<Item> items;
    IoMux* mux = nullptr;
    std::thread thread;
};

// libuv's cross-thread wake-up (uv_async_send) coalesces; each post therefore goes through a
// locked queue that the async callback drains, the usual way to hand work to a libuv loop.
class UvPostLoop : public PostLoop {
public:
    UvPostLoop() {
        std::atomic<bool> ready{false};
        thread = std::thread([this, &ready] {
            uv_loop_init(&loop);
            // The async handle must exist before `ready` is set, as Post may signal it as soon as
            // the constructor returns.
            uv_async_init(&loop, &async, OnAsync);
            async.data = this;
            ready = true;
            ready.notify_one();
            // The async handle is the only one on this loop, so the run ends once OnAsync has
            // closed it.
            uv_run(&loop, UV_RUN_DEFAULT);
            uv_loop_close(&loop);
        });
        ready.wait(false);
    }
    ~UvPostLoop() override {
        // Set before the signal, so the callback that follows sees it. If the signal merges with
        // an earlier one, that callback still drains the queue first and checks the flag last.
        stopping = true;
        uv_async_send(&async);
        thread.join();
    }
    void Post(PostNode* node) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Nodes are reused in every round, so an old link has to be cleared before the node
            // becomes the last one.
            node->next = nullptr;
            *tail = node;
            // `tail` is the address of the link to fill next: &head while the queue is empty,
            // otherwise the last node's `next`.
            tail = &node->next;
        }
        // Sent after the lock is released, so the woken loop does not have to wait for this
        // thread.
        uv_async_send(&async);
    }

private:
    static void OnAsync(uv_async_t* handle) {
        auto* self = static_cast<UvPostLoop*>(handle->data);
        PostNode* list;
        {
            // The whole list is detached under the lock and run outside it, so producers can go on
            // posting meanwhile.
            std::lock_guard<std::mutex> lock(self->mutex);
            list = self->head;
            self->head = nullptr;
            // Without this the next Post would link its node behind one already taken, and the
            // loop would not find it.
            self->tail = &self->head;
        }
        while (list) {
            // Read before onRun, because a producer that sees its node done may post it again at
            // once and overwrite the link.
            PostNode* next = list->next;
            list->onRun(list);
            list = next;
        }
        if (self->stopping) uv_close(reinterpret_cast<uv_handle_t*>(&self->async), nullptr);
    }

    uv_loop_t loop;
    uv_async_t async;
    std::mutex mutex;
    PostNode* head = nullptr;
    PostNode** tail = &head;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// The nodes must stay where they are for the life of the loop, as their addresses are kept.
std::unique_ptr<PostLoop> make_post_loop(bool ours, std::vector<PostNode>& nodes) {
    if (!ours) return std::make_unique<UvPostLoop>();
    auto loop = std::make_unique<OursPostLoop>(nodes.size());
    PostNode* base = nodes.data();
    // The distance from the first node is the index, so &nodes[3] gives 3 and uses item 3.
    loop->IndexOf = [base](PostNode* n) { return size_t(n - base); };
    for (size_t i = 0; i < nodes.size(); i++) loop->Bind(i, &nodes[i]);
    return loop;
}

// Producer threads that wait at a barrier for each round of the benchmark.
class Producers {
public:
    // The extra party in both barriers is the thread that calls RunRound: with 4 producers each
    // barrier waits for 5.
    Producers(int count, std::function<void(int)> round) : gate(count + 1), done(count + 1) {
        for (int p = 0; p < count; p++) {
            threads.emplace_back([this, p, round] {
                for (;;) {
                    gate.arrive_and_wait();
                    // Checked between the two barriers, so on stopping the threads leave without
                    // arriving at `done`.
                    if (stop) return;
                    round(p);
                    done.arrive_and_wait();
                }
            });
        }
    }
    ~Producers() {
        // Set before the gate opens, so the threads it releases find it true and return instead of
        // starting a round.
        stop = true;
        gate.arrive_and_wait();
        for (auto& t : threads) t.join();
    }
    // Returns when every producer has finished posting; what was posted may still be waiting in
    // the loop.
    void RunRound() {
        gate.arrive_and_wait();
        done.arrive_and_wait();
    }

private:
    std::barrier<> gate, done;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

constexpr int POSTS_PER_PRODUCER = 10000;

void PostThroughput(benchmark::State& state, bool ours) {
    const int producers = int(state.range(0));
    // Every node is posted once per iteration, 40000 of them with 4 producers, and the iteration
    // ends only after all have run, which makes them free for the next.
    std::vector<PostNode> nodes(size_t(producers) * POSTS_PER_PRODUCER);
    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> target{0};
    for (auto& n : nodes)
        n.onRun = [&](PostNode*) {
            // fetch_add returns the old count, hence the + 1. Only the post that reaches the
            // target wakes the waiting thread.
            if (delivered.fetch_add(1, std::memory_order_relaxed) + 1 == target.load()) delivered.notify_one();
        };
    // Declared after the nodes and before the producers, so on leaving the producers are joined
    // first, then the loop, and the nodes go last.
    auto loop = make_post_loop(ours, nodes);
    Producers threads(producers, [&](int p) {
        // Each producer posts its own slice and shares no node: producer 2 starts at node 20000.
        PostNode* mine = &nodes[size_t(p) * POSTS_PER_PRODUCER];
        for (int i = 0; i < POSTS_PER_PRODUCER; i++) loop->Post(&mine[i]);
    });
    uint64_t allocs = 0;
    for (auto _ : state) {
        // Raised before the round starts, so that the callbacks compare with the new target.
        // `delivered` is never reset: with one producer the goals are 10000, 20000 and so on.
        int64_t goal = target.fetch_add(int64_t(nodes.size())) + int64_t(nodes.size());
        uint64_t a0 = allocations();
        threads.RunRound();
        // wait(d) returns at once if the count has already moved on from d, so a wake-up between
        // the load and the wait is not lost.
        for (int64_t d = delivered.load(); d != goal; d = delivered.load()) delivered.wait(d);
        allocs += allocations() - a0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(nodes.size()));
    state.counters["allocs/post"] = double(allocs) / double(state.iterations() * nodes.size());
}

constexpr int ROUND_TRIPS = 500;

// Each producer has one node and posts it again only after it ran, so at most one post per
// producer is under way. The latency runs from just before Post to the start of onRun.
void PostLatency(benchmark::State& state, bool ours) {
    const int producers = int(state.range(0));
    std::vector<PostNode> nodes(static_cast<size_t>(producers));
    for (auto& n : nodes)
        n.onRun = [](PostNode* node) {
            node->latency = now_ns() - node->sent;
            node->done.store(true, std::memory_order_release);
        };
    auto loop = make_post_loop(ours, nodes);
    std::vector<int64_t> sums(static_cast<size_t>(producers), 0);
    Producers threads(producers, [&](int p) {
        PostNode& node = nodes[size_t(p)];
        for (int i = 0; i < ROUND_TRIPS; i++) {
            node.done.store(false, std::memory_order_relaxed);
            node.sent = now_ns();
            loop->Post(&node);
            // Spins rather than sleeps, so waking the producer takes no part in the round trip;
            // each producer keeps a core busy meanwhile.
            while (!node.done.load(std::memory_order_acquire)) {
            }
            // Each thread adds to its own slot, and the sums are read after the last round has
            // passed the barrier.
            sums[size_t(p)] += node.latency;
        }
    });
    for (auto _ : state) threads.RunRound();
    int64_t total = 0;
    for (int64_t s : sums) total += s;
    // The sums span all iterations: 2 producers in 10 iterations make 10000 posts.
    double posts = double(state.iterations()) * producers * ROUND_TRIPS;
    state.SetItemsProcessed(int64_t(posts));
    state.counters["latency_ns"] = double(total) / posts;
}

// ---- timers ------------------------------------------------------------------------------------

std::vector<unsigned> delays(size_t n) {
    std::vector<unsigned> d(n);
    // The fixed seed gives both loops the same delays in every run; the unsigned multiplication is
    // meant to wrap.
    uint32_t x = 12345;
    for (auto& v : d) {
        x = x * 1664525u + 1013904223u;
        // The low eight bits are dropped, and the result lies between 1 and 600000, so no timer
        // gets a delay of zero.
        v = 1 + (x >> 8) % 600000; // up to ten minutes
    }
    return d;
}

// The loop is never run, so no timer fires and only the bookkeeping of starting and cancelling is
// measured, with all n timers pending at the turn.
void Ours_TimerStartCancel(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    auto d = delays(n);
    std::unique_ptr<IoMux> mux(static_cast<IoMux*>(IIoMux::Create(0)));
    struct Owner : UTimer {
        void TimerOnTimeout(ITimer*) override {}
    } owner;
    std::vector<std::unique_ptr<ITimer>> timers;
    // Each timer is given the loop and the owner, both declared earlier and therefore destroyed
    // later.
    for (size_t i = 0; i < n; i++) timers.push_back(std::make_unique<ITimer>(mux.get(), &owner));
    for (auto _ : state) {
        for (size_t i = 0; i < n; i++) timers[i]->Start(d[i]);
        for (size_t i = 0; i < n; i++) timers[i]->Cancel();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(2 * n));
}

void Uv_TimerStartCancel(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    auto d = delays(n);
    uv_loop_t loop;
    uv_loop_init(&loop);
    // Sized once, because libuv keeps pointers to the handles and they must not move after
    // uv_timer_init.
    std::vector<uv_timer_t> timers(n);
    for (auto& t : timers) uv_timer_init(&loop, &t);
    for (auto _ : state) {
        for (size_t i = 0; i < n; i++)
            uv_timer_start(
                &timers[i], [](uv_timer_t*) {}, d[i], 0);
        for (size_t i = 0; i < n; i++) uv_timer_stop(&timers[i]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(2 * n));
    for (auto& t : timers) uv_close(reinterpret_cast<uv_handle_t*>(&t), nullptr);
    // uv_close finishes only while the loop runs; without this pass uv_loop_close would find open
    // handles, and their memory would go too early.
    uv_run(&loop, UV_RUN_DEFAULT);
    uv_loop_close(&loop);
}

// ---- idle and busy cycles ----------------------------------------------------------------------

// One cycle per iteration: a work item re-posts itself, so the loop polls every registered
// descriptor with a zero timeout. `busy` adds a timer restart and one readable descriptor.
void Ours_Cycle(benchmark::State& state, bool busy) {
    const int n = int(state.range(0));
    // Two descriptors per pipe and 64 to spare for everything else: n = 1900 needs 3864.
    if (!raise_fd_limit(rlim_t(2 * n + 64))) return state.SkipWithError("descriptor limit too low");
    Pipes pipes(n);
    if (!pipes.ok(n)) return state.SkipWithError("pipe() failed");
    std::unique_ptr<IoMux> mux(static_cast<IoMux*>(IIoMux::Create(2010))); // room for 2000 descriptors
    struct Ctx : UIoContext {
        void IoContextNotify(bool read, bool, int) override {
            char b;
            // Takes one byte per notification, matching the single byte a busy cycle writes, so
            // the pipe does not fill up.
            if (read && ::read(fd, &b, 1) < 0) benchmark::DoNotOptimize(b);
        }
    };
    // Sized before registering, since the loop is given the address of each element.
    std::vector<Ctx> contexts(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) mux->FDRegister(pipes.read_end(i), &contexts[size_t(i)], false);
    struct Owner : UTimer {
        void TimerOnTimeout(ITimer*) override {}
    } owner;
    ITimer timer(mux.get(), &owner);
    struct Spin : UIoExec {
        benchmark::State* state;
        IoMux* mux;
        ITimer* timer;
        int wakeFd;
        void IoExec(void*) override {
            // Asks for the next iteration once per cycle; when there is none, the item is not
            // posted again and Run ends.
            if (!state->KeepRunning()) return mux->Shutdown();
            if (wakeFd >= 0) {
                // Restarted in every cycle, so the 1000 ms run out only if a cycle takes that
                // long.
                timer->Start(1000);
                if (::write(wakeFd, "x", 1) < 0) state->SkipWithError("write");
            }
            // Having work queued keeps the loop from sleeping in its poll. This code runs on the
            // loop's thread and uses SetExec, while the posts from other threads above use
            // SetExecLocked.
            mux->SetExec(this, nullptr);
        }
    } spin;
    spin.state = &state;
    spin.mux = mux.get();
    spin.timer = &timer;
    spin.wakeFd = busy ? pipes.write_end(0) : -1;
    mux->SetExec(&spin, nullptr);
    // Read after the setup, so registering the descriptors is not part of the allocations per
    // cycle.
    uint64_t a0 = allocations();
    mux->Run();
    uint64_t allocs = allocations() - a0;
    state.counters["allocs/cycle"] = double(allocs) / double(std::max<int64_t>(1, int64_t(state.iterations())));
    // Done while the loop, the contexts and the open pipes all still exist.
    for (auto& c : contexts) mux->FDUnregister(&c);
}

void Uv_Cycle(benchmark::State& state, bool busy) {
    const int n = int(state.range(0));
    if (!raise_fd_limit(rlim_t(2 * n + 64))) return state.SkipWithError("descriptor limit too low");
    Pipes pipes(n);
    if (!pipes.ok(n)) return state.SkipWithError("pipe() failed");
    uv_loop_t loop;
    uv_loop_init(&loop);
    std::vector<uv_poll_t> polls(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        uv_poll_init(&loop, &polls[size_t(i)], pipes.read_end(i));
        // The handle's data pointer carries the descriptor number itself, and the callback casts
        // it back.
        polls[size_t(i)].data = reinterpret_cast<void*>(intptr_t(pipes.read_end(i)));
        uv_poll_start(&polls[size_t(i)], UV_READABLE, [](uv_poll_t* h, int, int events) {
            char b;
            if ((events & UV_READABLE) && ::read(int(reinterpret_cast<intptr_t>(h->data)), &b, 1) < 0)
                benchmark::DoNotOptimize(b);
        });
    }
    uv_timer_t timer;
    uv_timer_init(&loop, &timer);
    struct Spin {
        benchmark::State* state;
        uv_timer_t* timer;
        int wakeFd;
    } spin{&state, &timer, busy ? pipes.write_end(0) : -1};
    uv_idle_t idle;
    uv_idle_init(&loop, &idle);
    idle.data = &spin;
    // An active idle handle makes libuv poll with a zero timeout, so each turn of the loop is one
    // iteration, as with the item that posts itself in Ours_Cycle.
    uv_idle_start(&idle, [](uv_idle_t* h) {
        auto* s = static_cast<Spin*>(h->data);
        // uv_stop lets the current turn finish and then uv_run returns, with the handles still
        // open.
        if (!s->state->KeepRunning()) return uv_stop(h->loop);
        if (s->wakeFd >= 0) {
            uv_timer_start(
                s->timer, [](uv_timer_t*) {}, 1000, 0);
            if (::write(s->wakeFd, "x", 1) < 0) s->state->SkipWithError("write");
        }
    });
    uint64_t a0 = allocations();
    uv_run(&loop, UV_RUN_DEFAULT);
    uint64_t allocs = allocations() - a0;
    state.counters["allocs/cycle"] = double(allocs) / double(std::max<int64_t>(1, int64_t(state.iterations())));
    // The idle handle must be closed before the second uv_run, which would otherwise keep turning;
    // that run then completes all the closes before the handles and pipes go out of scope.
    uv_close(reinterpret_cast<uv_handle_t*>(&idle), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&timer), nullptr);
    for (auto& p : polls) uv_close(reinterpret_cast<uv_handle_t*>(&p), nullptr);
    uv_run(&loop, UV_RUN_DEFAULT);
    uv_loop_close(&loop);
}

} // namespace

int main(int argc, char** argv) {
    // libuv wants its allocator replaced before any other call to it, so this comes ahead of every
    // loop.
    uv_replace_allocator(uv_count_malloc, uv_count_realloc, uv_count_calloc, std::free);
    Debug::GetInstance()->SetLogging(false); // the loop's own log lines would mix with the table

    for (int producers = 1; producers <= 4; producers++) {
        // Registering ours and libuv in turn puts the two rows for the same argument next to each
        // other in the table.
        for (bool ours : {true, false}) {
            std::string name = std::string("PostThroughput/") + (ours ? "ours" : "libuv");
            benchmark::RegisterBenchmark(name.c_str(), PostThroughput, ours)->Arg(producers)->UseRealTime();
        }
    }
    for (int producers = 1; producers <= 4; producers++) {
        for (bool ours : {true, false}) {
            std::string name = std::string("PostLatency/") + (ours ? "ours" : "libuv");
            benchmark::RegisterBenchmark(name.c_str(), PostLatency, ours)->Arg(producers)->UseRealTime();
        }
    }
    for (int n : {10000, 100000}) {
        benchmark::RegisterBenchmark("TimerStartCancel/ours", Ours_TimerStartCancel)->Arg(n);
        benchmark::RegisterBenchmark("TimerStartCancel/libuv", Uv_TimerStartCancel)->Arg(n);
    }
    // The largest size stays below the 2000 descriptors that Ours_Cycle makes room for; a larger
    // one needs that number raised as well.
    for (int n : {100, 500, 1900}) {
        benchmark::RegisterBenchmark("IdleCycle/ours", Ours_Cycle, false)->Arg(n);
        benchmark::RegisterBenchmark("IdleCycle/libuv", Uv_Cycle, false)->Arg(n);
    }
    for (int n : {100}) {
        benchmark::RegisterBenchmark("BusyCycle/ours", Ours_Cycle, true)->Arg(n);
        benchmark::RegisterBenchmark("BusyCycle/libuv", Uv_Cycle, true)->Arg(n);
    }

    benchmark::Initialize(&argc, argv);
    // Arguments that the framework did not take end the program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

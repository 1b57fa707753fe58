// Core thread to main thread: our slot ring woken through the main loop's eventfd source, beside
// GLib's own way, a GAsyncQueue drained by a function handed over with g_main_context_invoke. Both
// carry the same messages: a settings message (two short texts) and a 64 KB video frame, which both
// carry by reference to the core's buffer (the frame message copies no bytes). Reported:
// messages per second with one wake-up per 64 messages (one pass of the core's loop), and the time
// from the wake-up to the handler (p50, p99) for single messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/main_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both message counts, 4096 and 65536, are multiples of 64, so the last batch is a full one.
constexpr int BATCH = 64;
constexpr uint32_t FRAME = 64 * 1024;

// The frame is built once, on the first call, and shared from then on; posting it costs a
// reference and not a 64 KB copy.
const std::shared_ptr<const std::string>& frame() {
    static const auto bytes = std::make_shared<const std::string>(FRAME, '\x5a');
    return bytes;
}

// What the main thread does with a message: reads every argument, takes the frame over.
class Sink : public IOSFormsReceiver, public IOSIosAsyncSignal {
public:
    // Whatever object a message names, this sink receives it.
    IOSFormsReceiver* IosAsyncGetIdObj(int32_t) override { return this; }
    // Arguments come out in the order post put them in, so the reads here must match its lists.
    // The leading 0 of each list is not among the values read here.
    void Receive(uint32_t index, IOSIosAsync& q) override {
        if (index == FORMS_SET_FORMS_PROPERTY) {
            FormsText key = q.GetString(), value = q.GetString();
            benchmark::DoNotOptimize(key.get()[0] + value.get()[0]);
        } else {
            for (int i = 0; i < 4; i++) q.GetInt();
            uint32_t length;
            // The claimed reference lives to the end of this block. Reading the last byte needs a
            // length above zero, which the 64 KB frame provides.
            SharedBytes bytes = q.ClaimByteArray(&length);
            benchmark::DoNotOptimize(bytes.data[length - 1]);
            for (int i = 0; i < 6; i++) q.GetInt();
        }
        // The count before the increment is the index of this message. The latency is stored first
        // because the increment is what releases the waiting producer.
        if (stamps) latencies.push_back(Clock::now() - (*stamps)[size_t(count)]);
        count++;
    }
    // Written by the main thread and polled by the producer in the latency run, hence atomic.
    std::atomic<int> count{0};
    // Null in the throughput runs, which then read no clock per message.
    const std::vector<Clock::time_point>* stamps = nullptr;
    std::vector<Clock::duration> latencies;
};

void post(ios_async& core, bool big) {
    if (big)
        core.Put(FORMS_VIDEO_TRANSCODE, {0, 1, 2, 3, 4, SharedBytes::Of(frame()), 640, 480, 640, 0, 1, 2});
    else
        core.Put(FORMS_SET_FORMS_PROPERTY, {0, "PHONE/ACTIVE-USER-REGSTATE", "1"});
}

// Sorts the samples in place. With 3 iterations of 2000 messages there are 6000, so p50 is element
// 3000 and p99 is element 5940; both indexes stay below the size for any non-empty input.
void report_latency(benchmark::State& state, std::vector<Clock::duration>& all) {
    if (all.empty()) return;
    std::sort(all.begin(), all.end());
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    state.counters["p50_us"] = us(all[all.size() / 2]);
    state.counters["p99_us"] = us(all[all.size() * 99 / 100]);
}

void Ours_Throughput(benchmark::State& state) {
    const bool big = state.range(0) != 0;
    // Fewer messages when they are big; both counts are the total for one iteration.
    const int n = big ? 4096 : 65536;
    for (auto _ : state) {
        SlotRing ring;
        ios_async core(ring);
        MainQueue loop;
        Sink sink;
        // Set by the callback handed to the receiving side, and cleared by the producer when it
        // tries again.
        std::atomic<bool> room{false};
        IOSIosAsync ui(&sink, ring, [&] { room = true; });
        loop.SetWakeHandler([&] { ui.DequeueAll(); });
        std::thread producer([&] {
            // one pass of the core's loop: what waited moves in, then one wake-up if anything came
            uint32_t signalled = ring.WritePosition();
            auto pass = [&] {
                // Waiting messages move into the ring before the position is read, so that the
                // wake-up covers them too.
                core.Flush();
                const uint32_t w = ring.WritePosition();
                if (w != signalled) {
                    signalled = w;
                    loop.Wake();
                }
            };
            for (int i = 0; i < n; i++) {
                post(core, big);
                if (i % BATCH == BATCH - 1) pass();
            }
            pass();
            // Messages may still be waiting outside the ring after the last post. They have to get
            // in, since the main thread loops until it has counted all n. The flag is cleared
            // before the pass, so a signal that arrives during the pass counts for the next round.
            while (core.Waiting()) {
                while (!room.exchange(false)) std::this_thread::yield();
                pass();
            }
        });
        while (sink.count < n) loop.Iterate(true);
        // The producer uses the ring, the loop and the flag by reference, so it must have ended
        // before they go out of scope.
        producer.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// One message on the GLib side, allocated by Push and deleted by the handler. The frame is held by
// reference, as on our side.
struct Carried {
    std::string key, value;
    std::shared_ptr<const std::string> bytes;
};

struct Anchor {
    // The queue gets a delete function, so messages still in it at the last unref are freed as
    // well.
    GAsyncQueue* queue = g_async_queue_new_full([](gpointer p) { delete static_cast<Carried*>(p); });
    GMainContext* context = g_main_context_new();
    std::atomic<int> count{0};
    const std::vector<Clock::time_point>* stamps = nullptr;
    std::vector<Clock::duration> latencies;
    ~Anchor() {
        g_async_queue_unref(queue);
        g_main_context_unref(context);
    }
    void Push(bool big) {
        auto* c = new Carried;
        if (big)
            c->bytes = frame();
        else {
            c->key = "PHONE/ACTIVE-USER-REGSTATE";
            c->value = "1";
        }
        // The queue owns the message from here on. The main thread may delete it at once, so it
        // must not be touched after the push.
        g_async_queue_push(queue, c);
    }
    // The producer does not own the context, so GLib attaches the function as a source and wakes
    // the thread that iterates the context.
    void Invoke() {
        g_main_context_invoke(
            context,
            [](gpointer self) -> gboolean {
                Anchor* a = static_cast<Anchor*>(self);
                // Takes whatever is queued and not just one batch, so a later call may find the
                // queue empty and do nothing.
                while (gpointer p = g_async_queue_try_pop(a->queue)) {
                    Carried* c = static_cast<Carried*>(p);
                    benchmark::DoNotOptimize(c->bytes ? c->bytes->back() : c->key[0]);
                    delete c;
                    // As in Sink, the sample is stored before the count moves on.
                    if (a->stamps) a->latencies.push_back(Clock::now() - (*a->stamps)[size_t(a->count.load())]);
                    a->count++;
                }
                // Each Invoke attaches a new source, so this one must go after its single run.
                return G_SOURCE_REMOVE;
            },
            this);
    }
};

void GLib_Throughput(benchmark::State& state) {
    const bool big = state.range(0) != 0;
    const int n = big ? 4096 : 65536;
    for (auto _ : state) {
        Anchor a;
        // The main thread owns the context from before the producer starts until after it has
        // joined, so the handler runs here and not on the producer's thread.
        g_main_context_acquire(a.context);
        std::thread producer([&] {
            for (int i = 0; i < n; i++) {
                a.Push(big);
                if (i % BATCH == BATCH - 1) a.Invoke();
            }
            a.Invoke();
        });
        while (a.count < n) g_main_context_iteration(a.context, TRUE);
        producer.join();
        g_main_context_release(a.context);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// One message at a time: the producer stamps it, wakes the main thread and waits for the handler.
void Ours_Latency(benchmark::State& state) {
    const bool big = state.range(0) != 0;
    const int n = 2000;
    std::vector<Clock::duration> all;
    for (auto _ : state) {
        SlotRing ring;
        ios_async core(ring);
        MainQueue loop;
        Sink sink;
        std::vector<Clock::time_point> stamps(static_cast<size_t>(n));
        sink.stamps = &stamps;
        // At most one message is in flight, so this run does without the room callback and the
        // retry loop of Ours_Throughput.
        IOSIosAsync ui(&sink, ring);
        loop.SetWakeHandler([&] { ui.DequeueAll(); });
        std::thread producer([&] {
            for (int i = 0; i < n; i++) {
                // Stamped before the post, so the sample covers queueing, wake-up and handling.
                stamps[size_t(i)] = Clock::now();
                post(core, big);
                loop.Wake();
                while (sink.count <= i) std::this_thread::yield();
            }
        });
        while (sink.count < n) loop.Iterate(true);
        producer.join();
        // The sink ends with the iteration, so its samples are gathered here for the percentiles
        // over all iterations.
        all.insert(all.end(), sink.latencies.begin(), sink.latencies.end());
    }
    report_latency(state, all);
}

void GLib_Latency(benchmark::State& state) {
    const bool big = state.range(0) != 0;
    const int n = 2000;
    std::vector<Clock::duration> all;
    for (auto _ : state) {
        Anchor a;
        std::vector<Clock::time_point> stamps(static_cast<size_t>(n));
        a.stamps = &stamps;
        g_main_context_acquire(a.context);
        std::thread producer([&] {
            for (int i = 0; i < n; i++) {
                stamps[size_t(i)] = Clock::now();
                a.Push(big);
                // One Invoke per message, the counterpart of the single Wake in Ours_Latency.
                a.Invoke();
                while (a.count <= i) std::this_thread::yield();
            }
        });
        while (a.count < n) g_main_context_iteration(a.context, TRUE);
        producer.join();
        g_main_context_release(a.context);
        all.insert(all.end(), a.latencies.begin(), a.latencies.end());
    }
    report_latency(state, all);
}

// 0: "forms_set_forms_property", 1: 64 KB "forms_video_transcode"
BENCHMARK(Ours_Throughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GLib_Throughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The fixed count gives 3 * 2000 = 6000 samples for the percentiles.
BENCHMARK(Ours_Latency)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(GLib_Latency)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();

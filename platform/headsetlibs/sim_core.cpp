#include "platform/headsetlibs/backend.h"
#include "platform/headsetlibs/feeder.h"

namespace headsetlibs {

namespace {

struct Activity {
    std::mutex mutex;
    std::condition_variable idle;
    size_t pending = 0;
};
// Made before the first library thread (CallbackThread's constructor asks for it), so it goes after
// the last one; likewise the simulator goes after the libraries that register with it. Nothing is left
// behind when the program unloads the libraries.
Activity& TheActivity() {
    static Activity activity;
    return activity;
}

class Simulator : public ISimulator {
public:
    uint16_t Attach(const std::string& id, uint16_t vendorId, uint16_t productId, const std::string& name) override {
        Device device{id, vendorId, productId, name, 0};
        {
            std::lock_guard<std::mutex> lock(data);
            for (auto it = devices.begin(); it != devices.end(); ++it)
                if (it->id == id) {
                    device.number = it->number;
                    devices.erase(it);
                    break;
                }
            if (!device.number) device.number = ++lastNumber;
            devices.push_back(device);
        }
        WithBackend(vendorId, [&](Backend& b) { b.Attached(device); });
        return device.number;
    }
    bool Detach(const std::string& id) override {
        Device device;
        if (!Take(id, device)) return false;
        WithBackend(device.vendorId, [&](Backend& b) { b.Detached(device); });
        return true;
    }
    std::vector<Device> Devices() const override {
        std::lock_guard<std::mutex> lock(data);
        return devices;
    }
    bool Report(const std::string& id, uint16_t usage, uint8_t value) override {
        Device device;
        if (!Find(id, device)) return false;
        WithBackend(device.vendorId, [&](Backend& b) { b.Report(device, usage, value); });
        return true;
    }
    bool YealinkButton(const std::string& id, int32_t callId, int32_t button, uint8_t value) override {
        return Event(id, "button", {callId, button, value});
    }
    bool YealinkCallAction(const std::string& id, int32_t callId, int32_t action) override {
        return Event(id, "action", {callId, action});
    }
    bool JabraButton(const std::string& id, int32_t button, uint8_t value) override {
        return Event(id, "button", {button, value});
    }
    bool SpokesCallState(const std::string& path, int32_t source, int32_t event, int32_t callId) override {
        return Event(path, "callstate", {source, event, callId});
    }
    bool YealinkFlood(const std::string& id, unsigned threads, unsigned count) override {
        return Event(id, "flood", {int32_t(threads), int32_t(count)});
    }
    void SetInitializeFails(Maker maker, bool fails) override {
        std::lock_guard<std::mutex> lock(data);
        initializeFails[int(maker)] = fails;
    }
    void RefuseLock(unsigned times) override {
        std::lock_guard<std::mutex> lock(data);
        lockRefusals = times;
    }
    bool WaitUntilIdle(std::chrono::milliseconds timeout) override {
        Activity& a = TheActivity();
        std::unique_lock<std::mutex> lock(a.mutex);
        return a.idle.wait_for(lock, timeout, [&] { return a.pending == 0; });
    }
    long Outstanding() const override { return handed.load(); }
    void Hand(int delta) { handed.fetch_add(delta); }
    std::vector<RecordedCall> Recorded() const override {
        std::lock_guard<std::mutex> lock(data);
        return recorded;
    }
    std::vector<RecordedCall> Recorded(const std::string& operation) const override {
        std::lock_guard<std::mutex> lock(data);
        std::vector<RecordedCall> found;
        for (const RecordedCall& c : recorded)
            if (c.operation == operation) found.push_back(c);
        return found;
    }
    void ClearRecorded() override {
        std::lock_guard<std::mutex> lock(data);
        recorded.clear();
    }
    void Reset() override {
        std::lock_guard<std::mutex> lock(data);
        devices.clear();
        recorded.clear();
        for (bool& f : initializeFails) f = false;
        lockRefusals = 0;
        lastNumber = 0;
        handed = 0;
    }

    // For the libraries.
    void Register(Maker maker, Backend* backend) {
        std::lock_guard<std::mutex> lock(registry);
        backends[int(maker)] = backend;
    }
    std::vector<Device> Of(Maker maker) {
        std::lock_guard<std::mutex> lock(data);
        std::vector<Device> found;
        for (const Device& d : devices) {
            bool known = false;
            if (MakerOfVendor(d.vendorId, &known) == maker && known) found.push_back(d);
        }
        return found;
    }
    void Add(Maker maker, const std::string& operation, std::vector<std::string> args) {
        std::lock_guard<std::mutex> lock(data);
        recorded.push_back({MakerName(maker), operation, std::move(args)});
    }
    bool Fails(Maker maker) {
        std::lock_guard<std::mutex> lock(data);
        return initializeFails[int(maker)];
    }
    bool TakeRefusal() {
        std::lock_guard<std::mutex> lock(data);
        if (!lockRefusals) return false;
        lockRefusals--;
        return true;
    }

private:
    bool Find(const std::string& id, Device& out) const {
        std::lock_guard<std::mutex> lock(data);
        for (const Device& d : devices)
            if (d.id == id) {
                out = d;
                return true;
            }
        return false;
    }
    bool Take(const std::string& id, Device& out) {
        std::lock_guard<std::mutex> lock(data);
        for (auto it = devices.begin(); it != devices.end(); ++it)
            if (it->id == id) {
                out = *it;
                devices.erase(it);
                return true;
            }
        return false;
    }
    bool Event(const std::string& id, const std::string& kind, const std::vector<int32_t>& values) {
        Device device;
        if (!Find(id, device)) return false;
        bool done = false;
        WithBackend(device.vendorId, [&](Backend& b) { done = b.Event(device, kind, values); });
        return done;
    }
    // Runs f on the loaded library of the vendor id; a library being unloaded waits for it.
    template <typename F>
    void WithBackend(uint16_t vendorId, F f) {
        bool known = false;
        const Maker maker = MakerOfVendor(vendorId, &known);
        if (!known) return;
        std::lock_guard<std::mutex> lock(registry);
        if (backends[int(maker)]) f(*backends[int(maker)]);
    }

    mutable std::mutex data;
    std::vector<Device> devices;
    std::vector<RecordedCall> recorded;
    bool initializeFails[3] = {};
    unsigned lockRefusals = 0;
    uint16_t lastNumber = 0;
    std::atomic<long> handed{0};
    std::mutex registry;
    Backend* backends[3] = {};
};

Simulator& TheSimulator() {
    static Simulator simulator;
    return simulator;
}

} // namespace

const char* MakerName(Maker maker) {
    switch (maker) {
    case Maker::Yealink:
        return "yealink";
    case Maker::Jabra:
        return "jabra";
    case Maker::Spokes:
        return "spokes";
    }
    return "";
}

ISimulator& GetSimulator() {
    StartFeeder();
    return TheSimulator();
}

CallbackThread::CallbackThread() {
    TheActivity(); // outlives this thread
    thread = std::thread([this] { Run(); });
}

CallbackThread::~CallbackThread() {
    size_t dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        dropped = queue.size();
        queue.clear();
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    for (size_t i = 0; i < dropped; i++) ActivityDone();
}

void CallbackThread::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return;
        ActivityAdd();
        queue.push_back(std::move(work));
    }
    wake.notify_one();
}

void CallbackThread::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        std::function<void()> work = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        work();
        ActivityDone();
        lock.lock();
    }
}

void RegisterBackend(Maker maker, Backend* backend) {
    StartFeeder();
    TheSimulator().Register(maker, backend);
}
void UnregisterBackend(Maker maker) {
    TheSimulator().Register(maker, nullptr);
}

Maker MakerOfVendor(uint16_t vendorId, bool* known) {
    *known = true;
    switch (vendorId) {
    case 0x6993:
        return Maker::Yealink;
    case 0x0B0E:
        return Maker::Jabra;
    case 0x047F:
    case 0x04CC:
    case 0x095D:
        return Maker::Spokes;
    default:
        *known = false;
        return Maker::Yealink;
    }
}

std::vector<Device> DevicesOf(Maker maker) {
    return TheSimulator().Of(maker);
}
void Handed(int delta) {
    TheSimulator().Hand(delta);
}
void Record(Maker maker, const std::string& operation, std::vector<std::string> args) {
    TheSimulator().Add(maker, operation, std::move(args));
}
bool InitializeFails(Maker maker) {
    return TheSimulator().Fails(maker);
}
bool TakeLockRefusal() {
    return TheSimulator().TakeRefusal();
}
void ActivityAdd() {
    Activity& a = TheActivity();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.pending++;
}
void ActivityDone() {
    Activity& a = TheActivity();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (a.pending && !--a.pending) a.idle.notify_all();
}
std::string Number(long long value) {
    return std::to_string(value);
}

} // namespace headsetlibs

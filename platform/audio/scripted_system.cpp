/*
 * Plays audio hardware for a test: one device thread takes jobs from a queue, and those jobs drive
 * the units' callbacks and the device listener. Test calls change state under one mutex or post a
 * job; Tick then turns milliseconds into frames, fills capture buffers from the fed microphones
 * and appends playback output to the speakers. Callbacks run with the mutex released, so
 * runningUnit marks the unit in use and its destructor waits on it. The condition variable changed
 * serves the waits here, each with its own predicate. Units refer back to the system and must be
 * destroyed before it.
 */
#include "platform/audio/scripted_system.h"

#include <algorithm>

namespace platform_audio {

// Guarded by the system's mutex, except the capture buffer and cursor, which only the device thread
// touches while it runs the unit's capture callback.
class ScriptedUnit : public IAudioUnit {
public:
    ScriptedUnit(ScriptedAudioSystem& system, uint32_t subtype, unsigned number)
        : system(system), subtype(subtype), number(number) {}
    // Waits while the device thread is inside this unit's callback, because Tick still uses the
    // unit and its buffers afterwards. A unit must therefore not be destroyed from within its own
    // callback: the device thread would wait for itself.
    ~ScriptedUnit() override {
        std::unique_lock lock(system.mutex);
        if (system.runningUnit == this) {
            // Lets WaitDisposing return, so a test can be sure that the destruction is blocked
            // before it calls Release.
            system.disposing = true;
            system.changed.notify_all();
            system.changed.wait(lock, [&] { return system.runningUnit != this; });
            system.disposing = false;
        }
        // Once the pointer is out of units, a Tick that still has it in its snapshot skips it
        // without dereferencing it.
        system.units.erase(std::find(system.units.begin(), system.units.end(), this));
        system.calls.push_back("Dispose " + Name());
    }

    Status EnableIo(Scope scope, unsigned element, bool on) override {
        std::lock_guard lock(system.mutex);
        if (Status s = system.TakeFailure("EnableIo")) return s;
        // Directions are fixed once the unit is initialized; Uninitialize opens them again.
        // Switching off a pair of scope and element that does not exist is accepted and changes
        // nothing, while switching it on is refused.
        if (initialized) return kErrState;
        if (scope == Scope::Input && element == kInputElement)
            input = on;
        else if (scope == Scope::Output && element == kOutputElement)
            output = on;
        else if (on)
            return kErrUnsupported;
        return kOk;
    }
    Status SetCurrentDevice(unsigned element, uint32_t device) override {
        std::lock_guard lock(system.mutex);
        if (Status s = system.TakeFailure("SetCurrentDevice")) return s;
        // A voice unit keeps the devices it was bound to at its creation, so they cannot be
        // changed here.
        if (subtype == kVoiceProcessing) return kErrUnsupported;
        // Zero needs no lookup, as it means the default, which Tick resolves anew for each period.
        // A unit left at zero thus follows a later change of the default.
        if (device != 0 && !Find(device)) return kErrNoDevice;
        (element == kInputElement ? inputDevice : outputDevice) = device;
        return kOk;
    }
    Status SetRate(unsigned element, double rate) override {
        std::lock_guard lock(system.mutex);
        if (Status s = system.TakeFailure("SetRate")) return s;
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // Both limits themselves are accepted.
        if (!(rate >= 1000 && rate <= 384000)) return kErrFormat;
        (element == kInputElement ? inputRate : outputRate) = rate;
        return kOk;
    }
    // The value is only kept and handed back. Tick takes its frame count from the rate or a burst,
    // so a callback can be told of more frames than this.
    Status SetMaximumFramesPerSlice(unsigned frames) override {
        std::lock_guard lock(system.mutex);
        if (Status s = system.TakeFailure("SetMaximumFramesPerSlice")) return s;
        maxFrames = frames;
        return kOk;
    }
    Status GetMaximumFramesPerSlice(unsigned& frames) override {
        std::lock_guard lock(system.mutex);
        if (Status s = system.TakeFailure("GetMaximumFramesPerSlice")) return s;
        frames = maxFrames;
        return kOk;
    }
    Status SetCaptureCallback(CaptureCallback callback, void* context) override {
        std::lock_guard lock(system.mutex);
        if (Status s = system.TakeFailure("SetCaptureCallback")) return s;
        capture = callback;
        captureContext = context;
        return kOk;
    }
    Status SetPlaybackCallback(PlaybackCallback callback, void* context) override {
        std::lock_guard lock(system.mutex);
        if (Status s = system.TakeFailure("SetPlaybackCallback")) return s;
        playback = callback;
        playbackContext = context;
        return kOk;
    }
    // Initialize, Uninitialize, Start and Stop go through Change, which puts them in the call log;
    // the setters above leave no entry there.
    Status Initialize() override {
        return Change("Initialize", [&] { return initialized = true, kOk; });
    }
    // Clears started as well, so a running unit gets no further callbacks and needs another Start
    // after the next Initialize.
    Status Uninitialize() override {
        return Change("Uninitialize", [&] { return initialized = started = false, kOk; });
    }
    // Fails with kErrState before Initialize. Callbacks begin with the next Tick, since a Tick
    // under way works from the list of started units it made at its beginning.
    Status Start() override {
        return Change("Start", [&] { return initialized ? (started = true, kOk) : kErrState; });
    }
    // Does not wait for a callback that is already running; it only keeps Tick from beginning
    // another one.
    Status Stop() override {
        return Change("Stop", [&] { return started = false, kOk; });
    }

    // Meant to be called from the capture callback, for which Tick has just filled the buffer.
    // Successive calls read on from the cursor: of 160 captured frames two calls for 80 succeed,
    // and a third gets kErrState and copies nothing.
    Status Render(float* samples, unsigned frames) override {
        {
            // The lock covers only the failure table; the buffer and cursor belong to the device
            // thread and are used without it.
            std::lock_guard lock(system.mutex);
            if (Status s = system.TakeFailure("Render")) return s;
        }
        if (captureCursor + frames > captureBuffer.size()) return kErrState;
        std::copy_n(captureBuffer.begin() + captureCursor, frames, samples);
        captureCursor += frames;
        return kOk;
    }
    // The same figure for either element, and no scripted failure applies here.
    Status GetLatency(unsigned, double& seconds) override {
        std::lock_guard lock(system.mutex);
        seconds = system.latency;
        return kOk;
    }

    // The number comes from a counter shared by both kinds of unit, so the log reads for example
    // "Start #2" for the second unit created.
    std::string Name() const { return "#" + std::to_string(number); }
    // The caller holds the mutex; the pointer is good only until the device list changes.
    const Device* Find(uint32_t id) const {
        for (const Device& d : system.devices)
            if (d.id == id) return &d;
        return nullptr;
    }

    ScriptedAudioSystem& system;
    const uint32_t subtype;
    const unsigned number;
    // Tick serves a direction only when the unit is started, that direction is on and its callback
    // is set.
    bool input = false, output = false, initialized = false, started = false;
    uint32_t inputDevice = 0, outputDevice = 0; // as set; 0 = the default
    uint32_t boundInput = 0, boundOutput = 0;   // a voice unit's devices, from its creation
    // Zero means never set; Tick then counts with 16000.
    double inputRate = 0, outputRate = 0;
    unsigned maxFrames = 1156;
    CaptureCallback capture = nullptr;
    void* captureContext = nullptr;
    PlaybackCallback playback = nullptr;
    void* playbackContext = nullptr;
    // Device thread only.
    std::vector<float> captureBuffer, playBuffer;
    size_t captureCursor = 0;

private:
    // Runs a state change under the mutex, unless a scripted failure for the operation comes
    // first; in that case the state stays as it was.
    template <typename F>
    Status Change(const char* operation, F change) {
        std::lock_guard lock(system.mutex);
        // Logged before the failure is taken, so a refused attempt shows up in Calls too.
        system.calls.push_back(std::string(operation) + " " + Name());
        if (Status s = system.TakeFailure(operation)) return s;
        return change();
    }
};

// The thread starts in the initializer list and uses the mutex, queue and flags at once. That
// works because thread is declared last in the class, after the members Run needs.
ScriptedAudioSystem::ScriptedAudioSystem() : thread([this] { Run(); }) {}

ScriptedAudioSystem::~ScriptedAudioSystem() {
    {
        std::lock_guard lock(mutex);
        quit = true;
        // A device thread sitting in a hold would never see quit, and join would hang; this lets
        // it go on.
        released = true;
    }
    changed.notify_all();
    thread.join();
}

uint32_t ScriptedAudioSystem::AddDevice(Device device) {
    uint32_t id;
    {
        std::lock_guard lock(mutex);
        if (device.id == 0) device.id = nextId++;
        // The id is saved here because the device is moved into the list next.
        id = device.id;
        devices.push_back(std::move(device));
    }
    // Posted after the lock is released, since Post takes the same mutex, which is not recursive.
    // The listener may run after AddDevice has returned; Drain waits for it.
    Post([this] { Notify(); });
    return id;
}

// No other device takes over a default that is removed: it becomes 0 and DefaultDevice reports
// kErrNoDevice. Units set to the removed id keep it, and Tick goes on serving them with its
// microphone and speaker buffers.
void ScriptedAudioSystem::RemoveDevice(uint32_t id) {
    {
        std::lock_guard lock(mutex);
        devices.erase(std::remove_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; }),
                      devices.end());
        if (defaultInput == id) defaultInput = 0;
        if (defaultOutput == id) defaultOutput = 0;
    }
    Post([this] { Notify(); });
}

// Replaces an earlier entry for the same operation, including what was left of its count; zero
// times switches the failure off.
void ScriptedAudioSystem::Fail(const std::string& operation, Status status, int times) {
    std::lock_guard lock(mutex);
    failures[operation] = {status, times};
}

// The caller holds the mutex. With a count of 2 the first two calls get the status and the third
// gets kOk, as the entry stays at 0; a negative count is never lowered and so fails for good.
Status ScriptedAudioSystem::TakeFailure(const std::string& operation) {
    auto it = failures.find(operation);
    if (it == failures.end() || it->second.second == 0) return kOk;
    if (it->second.second > 0) --it->second.second;
    return it->second.first;
}

// Appends to what is still unread. The id is not checked against the device list, so samples can
// be fed before the device is added.
void ScriptedAudioSystem::Feed(uint32_t device, const std::vector<float>& samples) {
    std::lock_guard lock(mutex);
    auto& mic = microphones[device];
    mic.insert(mic.end(), samples.begin(), samples.end());
}

// Returns a copy of the whole recording and does not clear it, so a later call gives the earlier
// samples again.
std::vector<float> ScriptedAudioSystem::Played(uint32_t device) {
    std::lock_guard lock(mutex);
    return speakers[device];
}

void ScriptedAudioSystem::BurstNextCapture(unsigned frames) {
    std::lock_guard lock(mutex);
    burst = frames;
}

void ScriptedAudioSystem::StallPlayback(bool on) {
    std::lock_guard lock(mutex);
    stalled = on;
}

void ScriptedAudioSystem::StallCapture(bool on) {
    std::lock_guard lock(mutex);
    captureStalled = on;
}

void ScriptedAudioSystem::SetLatency(double seconds) {
    std::lock_guard lock(mutex);
    latency = seconds;
}

double ScriptedAudioSystem::StreamLatency() {
    std::lock_guard lock(mutex);
    return latency;
}

// Blocks until the queue is empty. It must not be called from a callback or the listener, where
// the device thread would wait for itself, and with a hold pending another thread has to call
// Release.
void ScriptedAudioSystem::Advance(unsigned ms) {
    AdvanceAsync(ms);
    Drain();
}

void ScriptedAudioSystem::AdvanceAsync(unsigned ms) {
    Post([this, ms] { Tick(ms); });
}

// Ask for the hold before advancing. Clearing released here matters because Release leaves it set,
// and the new hold would otherwise pass straight through.
void ScriptedAudioSystem::Hold() {
    std::lock_guard lock(mutex);
    holdNext = true;
    released = false;
}

void ScriptedAudioSystem::HoldCapture() {
    std::lock_guard lock(mutex);
    holdCaptureNext = true;
    released = false;
}

void ScriptedAudioSystem::WaitDisposing() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return disposing; });
}

// Device thread, locked: sits until the test releases it.
void ScriptedAudioSystem::HoldHere(std::unique_lock<std::mutex>& lock) {
    // The wait gives up the mutex, so while the thread is held the test can stop, change or
    // destroy units; callers must check again whatever they rely on.
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    held = false;
}

void ScriptedAudioSystem::WaitHeld() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
}

void ScriptedAudioSystem::Release() {
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
}

void ScriptedAudioSystem::Drain() {
    std::unique_lock lock(mutex);
    // An empty queue is not enough, because the job being run has already been taken off it; busy
    // covers that one.
    changed.wait(lock, [&] { return jobs.empty() && !busy; });
}

std::vector<std::string> ScriptedAudioSystem::Calls() {
    std::lock_guard lock(mutex);
    return calls;
}

unsigned ScriptedAudioSystem::LiveUnits() {
    std::lock_guard lock(mutex);
    return unsigned(units.size());
}

bool ScriptedAudioSystem::Devices(std::vector<Device>& out) {
    std::lock_guard lock(mutex);
    if (TakeFailure("Devices")) return false;
    out = devices;
    return true;
}

// Without a default the call sets device to 0 and returns kErrNoDevice; after a scripted failure
// device is left untouched.
Status ScriptedAudioSystem::DefaultDevice(Scope scope, uint32_t& device) {
    std::lock_guard lock(mutex);
    bool in = scope == Scope::Input;
    if (Status s = TakeFailure(in ? "DefaultDevice:input" : "DefaultDevice:output")) return s;
    device = in ? defaultInput : defaultOutput;
    return device ? kOk : kErrNoDevice;
}

// Accepts only a listed device with at least one channel in the asked direction. The attempt is
// logged even when refused, and the listener is not told of the change.
Status ScriptedAudioSystem::SetDefaultDevice(Scope scope, uint32_t device) {
    std::lock_guard lock(mutex);
    bool in = scope == Scope::Input;
    calls.push_back(std::string("SetDefaultDevice ") + (in ? "input " : "output ") + std::to_string(device));
    if (Status s = TakeFailure("SetDefaultDevice")) return s;
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == device; });
    if (it == devices.end() || (in ? it->inputChannels : it->outputChannels) == 0) return kErrNoDevice;
    (in ? defaultInput : defaultOutput) = device;
    return kOk;
}

// Matches the uid of either direction and returns 0 when nothing fits. An empty uid finds nothing,
// even if a device has an empty one itself.
uint32_t ScriptedAudioSystem::TranslateUid(const std::string& uid) {
    std::lock_guard lock(mutex);
    for (const Device& d : devices)
        if (!uid.empty() && (d.inputUid == uid || d.outputUid == uid)) return d.id;
    return 0;
}

// Device thread: the listener runs unlocked; replacing it waits for a call that runs.
void ScriptedAudioSystem::Notify() {
    std::function<void()> l;
    {
        std::lock_guard lock(mutex);
        // Copying the listener and setting notifying under one lock leaves no gap in which
        // SetDeviceListener could return while the old listener is about to run.
        l = listener;
        notifying = true;
    }
    // Called unlocked so that the listener can query the system, for example with Devices, which
    // takes the mutex.
    if (l) l();
    std::lock_guard lock(mutex);
    notifying = false;
    changed.notify_all();
}

// Once this returns, the old listener is not running and will not be called again. Calling it from
// inside the listener would block forever.
void ScriptedAudioSystem::SetDeviceListener(std::function<void()> l) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !notifying; });
    listener = std::move(l);
}

Status ScriptedAudioSystem::CreateUnit(uint32_t subtype, std::unique_ptr<IAudioUnit>& unit) {
    // Handed over before the lock is taken, because CreateVoiceUnit locks the mutex itself.
    if (subtype == kVoiceProcessing) return CreateVoiceUnit(0, 0, unit);
    std::lock_guard lock(mutex);
    unit.reset();
    if (Status s = TakeFailure("CreateUnit")) return s;
    if (subtype != kHal) return kErrUnsupported;
    auto made = std::make_unique<ScriptedUnit>(*this, subtype, ++unitCount);
    calls.push_back("CreateUnit ahal " + made->Name());
    // The system keeps a plain pointer while the caller owns the unit; the unit's destructor takes
    // the pointer out again.
    units.push_back(made.get());
    unit = std::move(made);
    return kOk;
}

// Shares the scripted failure "CreateUnit" with the other kind of unit.
Status ScriptedAudioSystem::CreateVoiceUnit(uint32_t input, uint32_t output, std::unique_ptr<IAudioUnit>& unit) {
    std::lock_guard lock(mutex);
    unit.reset();
    if (Status s = TakeFailure("CreateUnit")) return s;
    auto made = std::make_unique<ScriptedUnit>(*this, kVoiceProcessing, ++unitCount);
    // Zero is resolved to the default of this moment and stored, so a voice unit stays on that
    // device when the default changes later.
    made->boundInput = input ? input : defaultInput;
    made->boundOutput = output ? output : defaultOutput;
    calls.push_back("CreateUnit vpio " + made->Name());
    units.push_back(made.get());
    unit = std::move(made);
    return kOk;
}

// Only the failure is scripted; otherwise the caller gets a working sinc converter. It is built
// outside the lock because it needs nothing from the system.
Status ScriptedAudioSystem::CreateConverter(double inRate, double outRate,
                                            std::unique_ptr<IAudioConverter>& converter) {
    {
        std::lock_guard lock(mutex);
        if (Status s = TakeFailure("CreateConverter")) return s;
    }
    return CreateSincConverter(inRate, outRate, converter);
}

void ScriptedAudioSystem::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    changed.notify_all();
}

void ScriptedAudioSystem::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return quit || !jobs.empty(); });
        // Checked before the queue, so jobs still waiting at destruction are dropped.
        if (quit) return;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        // Set in the same locked stretch as the pop, so Drain cannot find an empty queue and an
        // idle thread in between.
        busy = true;
        // Jobs lock the mutex themselves, so it must be free while they run.
        lock.unlock();
        job();
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}

uint32_t ScriptedAudioSystem::Resolve(uint32_t device, Scope scope) {
    if (device) return device;
    return scope == Scope::Input ? defaultInput : defaultOutput;
}

// Device thread: one period of every started unit, capture first.
void ScriptedAudioSystem::Tick(unsigned ms) {
    std::unique_lock lock(mutex);
    // A snapshot, because callbacks run unlocked and may start, stop or destroy units, which would
    // upset a loop over units itself.
    std::vector<ScriptedUnit*> started;
    for (ScriptedUnit* u : units)
        if (u->started) started.push_back(u);
    for (ScriptedUnit* u : started) {
        // The search comes first: a pointer no longer in units may be dangling and must not be
        // dereferenced.
        if (std::find(units.begin(), units.end(), u) == units.end() || !u->started) continue;
        // A stalled microphone keeps its fed samples, which are delivered once the stall ends.
        if (!u->input || !u->capture || captureStalled) continue;
        uint32_t dev = u->subtype == kVoiceProcessing ? u->boundInput : Resolve(u->inputDevice, Scope::Input);
        double rate = u->inputRate > 0 ? u->inputRate : 16000;
        // At 16000 and 10 ms this gives 160 frames; at 22050 and 5 ms the 110.25 is cut to 110 and
        // the fraction is not carried over. A burst replaces the computed count and is used once.
        unsigned frames = burst ? burst : unsigned(rate * ms / 1000);
        burst = 0;
        auto& mic = microphones[dev];
        // Starts as silence and is overwritten as far as samples last: with 100 fed samples and
        // 160 frames, the final 60 stay zero.
        u->captureBuffer.assign(frames, 0.0f);
        for (unsigned i = 0; i < frames && !mic.empty(); ++i) {
            u->captureBuffer[i] = mic.front();
            mic.pop_front();
        }
        u->captureCursor = 0;
        CaptureCallback callback = u->capture;
        void* context = u->captureContext;
        // Set before the hold, so a destructor called during HoldCapture waits as it would for a
        // callback already entered.
        runningUnit = u;
        if (holdCaptureNext) {
            holdCaptureNext = false;
            HoldHere(lock);
        }
        lock.unlock();
        callback(context, frames);
        lock.lock();
        runningUnit = nullptr;
        changed.notify_all();
    }
    // Leaves before the playback hold is looked at, so a pending Hold stays pending for a later
    // period.
    if (stalled) return;
    for (ScriptedUnit* u : started) {
        // Unlike the capture hold this comes before runningUnit is set, so the unit can be stopped
        // or destroyed meanwhile; the check for a live, started unit therefore follows the hold.
        if (holdNext) {
            holdNext = false;
            HoldHere(lock);
        }
        if (std::find(units.begin(), units.end(), u) == units.end() || !u->started) continue;
        if (!u->output || !u->playback) continue;
        uint32_t dev = u->subtype == kVoiceProcessing ? u->boundOutput : Resolve(u->outputDevice, Scope::Output);
        double rate = u->outputRate > 0 ? u->outputRate : 16000;
        unsigned frames = unsigned(rate * ms / 1000);
        u->playBuffer.assign(frames, 0.0f);
        PlaybackCallback callback = u->playback;
        void* context = u->playbackContext;
        runningUnit = u;
        lock.unlock();
        callback(context, u->playBuffer.data(), frames);
        lock.lock();
        // The mutex stays locked from here until the samples are copied, so a waiting destructor
        // cannot free playBuffer first.
        runningUnit = nullptr;
        auto& out = speakers[dev];
        out.insert(out.end(), u->playBuffer.begin(), u->playBuffer.end());
        changed.notify_all();
    }
}

} // namespace platform_audio

// The Zoom client SDK stand-in: the shared object, the report thread and the record of calls.

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/zoomsdk/simulator.h"
#include "platform/zoomsdk/zoom_client_sdk.h"

namespace zoomsdk::internal {

using simulator::RecordedCall;

namespace {

// 1 | 2 = 3. The member initializer and Reset share this value, so a fresh object and a reset one
// offer the same bits.
constexpr uint64_t kAllFeatures = ZM_SDK_FEATURE_PRESENCE_CALLBACK | ZM_SDK_FEATURE_AUDIO_CALLBACK;

// Keeps a text that was never set apart from one set to nothing: the first is recorded as
// "(none)", the second as an empty string.
std::string Text(const std::optional<std::string>& text) {
    return text ? *text : "(none)";
}

} // namespace

// Runs reports one after another on a thread of its own and tells when none is left. The thread starts
// with the first report: the shared object may be made while the program loads, and a thread started
// then would miss the signal mask the program sets up in main.
class ReportThread {
public:
    ReportThread() = default;
    // The join happens after the lock is released: the thread needs m_mutex to return from its
    // report and see m_stopping, so joining under the lock would deadlock. If no report was ever
    // posted there is no thread, and the join is skipped.
    ~ReportThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    void Post(std::function<void()> report) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Once stopping is set the loop takes no more work, so a late report is discarded here
            // instead of being left in the queue.
            if (m_stopping) return;
            m_queue.push_back(std::move(report));
            // Tested and started under the lock, so two first posts at the same moment start one
            // thread. Run blocks on the mutex until this block ends and then finds the report
            // queued.
            if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        }
        // The worker and the callers of WaitIdle share this condition variable. Waking just one
        // could pick a WaitIdle caller and leave the worker asleep with work queued.
        m_wake.notify_all();
    }
    // Queued reports are dropped; the one running finishes.
    void Drop() {
        // Declared outside the locked block, so the dropped reports are destroyed after the mutex
        // is free.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            dropped.swap(m_queue);
        }
        // Emptying the queue can itself make the thread idle, and with no report left to finish
        // nothing else would wake WaitIdle.
        m_wake.notify_all();
    }
    bool WaitIdle(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Both tests are needed: Run pops a report before calling it, so the queue is already
        // empty while the last report runs. Called from inside a report, this can only time out,
        // because m_running stays true.
        return m_wake.wait_for(lock, timeout, [this] { return m_queue.empty() && !m_running; });
    }

private:
    void Run() {
        // The name has 15 characters, the longest Linux takes: its limit is 16 bytes with the
        // terminating zero.
        pthread_setname_np(pthread_self(), "zoomsdk-reports");
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping is tested before the queue, so it wins even if work is waiting.
            if (m_stopping) return;
            std::function<void()> report = std::move(m_queue.front());
            m_queue.pop_front();
            // Set before the unlock; otherwise WaitIdle could see an empty queue between the pop
            // and the call and answer too early.
            m_running = true;
            // The report runs unlocked, so a delegate may call the SDK from its callback, and that
            // call may post a further report.
            lock.unlock();
            report();
            // Releases what the report captured before m_running goes false, so idle also means
            // that nothing of the report is left.
            report = nullptr;
            lock.lock();
            m_running = false;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake; // work queued, stopping, or idle
    std::deque<std::function<void()>> m_queue;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread; // under m_mutex until it runs
};

// One object serves both interfaces, so tests steer the same state the service reads. Lock order
// is this class's m_mutex first, then the one in ReportThread. ReportThread holds no lock while it
// runs a report, so a report can take m_mutex without closing a cycle.
class ZoomClient : public zmSdkImplement, public simulator::IZoomSimulator {
public:
    static ZoomClient& Instance() {
        static ZoomClient client;
        return client;
    }

    // --- the framework ---

    uint64_t GetSDKAvailableFeatures() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record("GetSDKAvailableFeatures", {});
        return m_features;
    }
    bool RegisterFeature(uint64_t features) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the answer is chosen, so refused calls show up too. The answer depends
        // on the refusal flag alone; the bits are not compared with m_features.
        Record("RegisterFeature", {std::to_string(features)});
        return !m_refuseRegistration;
    }
    bool RegisterAudioDevice(const std::string& deviceName, const std::string& deviceIndex, const std::string& usbVid,
                             const std::string& usbPid) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The record puts the index before the name, unlike the parameter list: name "Desk", index
        // "0" is kept as "0", "Desk".
        Record("RegisterAudioDevice", {deviceIndex, deviceName, usbVid, usbPid});
        return !m_refuseAudioDevice;
    }
    int32_t GetIMPresenceStatus() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record("GetIMPresenceStatus", {});
        return m_presenceStatus;
    }
    int32_t SetAudioCmd(int32_t command, const ZMAudioDevice_s& device) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record("SetAudioCmd", {std::to_string(command), Text(device.deviceIndex), Text(device.deviceName),
                               std::to_string(device.usbVid), std::to_string(device.usbPid)});
        // The command number becomes the reported status, so a mute (3) is confirmed with status
        // 3. A command outside 1 to 4, such as 5, gets the same answer but no report.
        if (m_audioCmdAnswer == 0 && m_confirmCommands && command >= ZM_AUDIO_CMD_END &&
            command <= ZM_AUDIO_CMD_UNMUTE) {
            // The Zoom client's own report of the new state follows the command, as a separate report.
            PostAudio(simulator::MakeAudio(command));
        }
        return m_audioCmdAnswer;
    }
    void CleanupAudioDevices() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record("CleanupAudioDevices", {});
    }
    void setDelegate(const std::shared_ptr<zmSdkDelegate>& delegate) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record("setDelegate", {delegate ? "set" : "(none)"});
        // Queued reports look the delegate up when they run, so those still waiting go to the new
        // one, or nowhere after a null.
        m_delegate = delegate;
    }

    // --- the simulator ---

    void SetAvailableFeatures(uint64_t features) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_features = features;
    }
    void SetRefuseRegistration(bool refuse) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuseRegistration = refuse;
    }
    void SetRefuseAudioDevice(bool refuse) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuseAudioDevice = refuse;
    }
    void SetAudioCmdAnswer(int32_t answer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_audioCmdAnswer = answer;
    }
    void SetConfirmCommands(bool confirm) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_confirmCommands = confirm;
    }
    void ReportAudio(const ZMAudioData_s& data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        PostAudio(data);
    }
    void ReportPresence(const ZMIMPresenceData_s& data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changed at once, while the delegate hears of it later: GetIMPresenceStatus can answer
        // the new status before the callback has run.
        m_presenceStatus = data.status;
        m_reports.Post([this, data] {
            if (auto delegate = CurrentDelegate()) delegate->zmSdkIMPresenceStatus(data);
        });
    }
    bool WaitUntilIdle(std::chrono::milliseconds timeout) override { return m_reports.WaitIdle(timeout); }
    std::vector<RecordedCall> Recorded() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_record;
    }
    std::vector<RecordedCall> Recorded(const std::string& operation) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<RecordedCall> calls;
        for (const auto& call : m_record) {
            if (call.operation == operation) calls.push_back(call);
        }
        return calls;
    }
    void ClearRecorded() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record.clear();
    }
    bool HasDelegate() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_delegate.expired();
    }
    void Reset() override {
        // Does not wait for a report already running, whose callback may still add calls to the
        // record after it is cleared below. Call WaitUntilIdle first when the record must start
        // empty.
        m_reports.Drop();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_features = kAllFeatures;
        m_refuseRegistration = false;
        m_refuseAudioDevice = false;
        m_audioCmdAnswer = 0;
        m_confirmCommands = true;
        m_presenceStatus = 0;
        m_record.clear();
    }

private:
    ZoomClient() = default;
    ~ZoomClient() override = default;

    // Under m_mutex, so reports leave in the order they were made.
    void PostAudio(const ZMAudioData_s& data) {
        m_reports.Post([this, data] {
            if (auto delegate = CurrentDelegate()) delegate->zmSdkAudioInfo(data);
        });
    }
    std::shared_ptr<zmSdkDelegate> CurrentDelegate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Turns the weak reference into an owning one under the lock, then lets go of the lock, so
        // the callback runs with the delegate held and m_mutex free. Null when none is set or it
        // is gone.
        return m_delegate.lock();
    }
    // The caller must already hold m_mutex. It is not recursive, so locking again here would hang.
    void Record(std::string operation, std::vector<std::string> args) {
        m_record.push_back({std::move(operation), std::move(args)});
    }

    mutable std::mutex m_mutex;
    uint64_t m_features = kAllFeatures;
    bool m_refuseRegistration = false;
    bool m_refuseAudioDevice = false;
    int32_t m_audioCmdAnswer = 0;
    bool m_confirmCommands = true;
    int32_t m_presenceStatus = 0;
    std::weak_ptr<zmSdkDelegate> m_delegate;
    std::vector<RecordedCall> m_record;
    ReportThread m_reports; // last: its reports use the rest, and it ends first
};

} // namespace zoomsdk::internal

zmSdkImplement* zmSdkImplement::SharedInstance() {
    return &zoomsdk::internal::ZoomClient::Instance();
}

namespace zoomsdk::simulator {

IZoomSimulator& GetZoomSimulator() {
    return internal::ZoomClient::Instance();
}

ZMAudioData_s MakeAudio(int32_t status) {
    // Fields not set here keep their defaults: error code 0, null object references, vendor and
    // product id 0.
    ZMAudioData_s data;
    data.result = true;
    data.status = status;
    return data;
}

ZMIMPresenceData_s MakePresence(int32_t status) {
    ZMIMPresenceData_s data;
    data.result = true;
    data.status = status;
    return data;
}

} // namespace zoomsdk::simulator

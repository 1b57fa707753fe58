// The output unit on the sound server: a record stream for the capture side and a playback stream for
// the playback side, both float32 mono at the element's rate; their callbacks run on the main loop's
// thread with the loop locked, so taking the lock (Stop, Uninitialize) waits for a running callback.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include "platform/audio/pulse_lock.h"
#include "platform/audio/pulse_system.h"

namespace platform_audio {
namespace {

// Used by Open for an element whose rate was never set.
constexpr double kDefaultRate = 48000;

} // namespace

// Initialize only freezes the settings; the first Start opens the streams. Stop pauses them and
// keeps them for the next Start, while Uninitialize and the destructor close them. Loop callbacks
// carry a bare pointer to the unit, so it may only go away after Disconnect has removed them.
class PulseUnit : public IAudioUnit {
public:
    PulseUnit(PulseAudioSystem& system, uint32_t subtype) : system(system), subtype(subtype) {}
    ~PulseUnit() override {
        // Uses the system's loop, so a unit must be destroyed before the system that made it.
        LoopLock lock(system.loop);
        Disconnect();
    }

    // The voice unit keeps the devices of its creation, as the platform's does.
    void Bind(const std::string& source, const std::string& sink) {
        // Needs no lock, as CreateVoiceUnit calls it before anyone else has the unit.
        boundSource = source;
        boundSink = sink;
    }

    Status EnableIo(Scope scope, unsigned element, bool on) override {
        LoopLock lock(system.loop);
        // Settings are fixed while the unit is initialized; Uninitialize opens them again.
        if (initialized) return kErrState;
        // Capture goes only with element 1 and playback only with element 0. Other pairs cannot be
        // switched on, but switching them off succeeds and does nothing: Input with element 0 and
        // on = false returns kOk.
        if (scope == Scope::Input && element == kInputElement)
            input = on;
        else if (scope == Scope::Output && element == kOutputElement)
            output = on;
        else if (on)
            return kErrUnsupported;
        return kOk;
    }
    Status SetCurrentDevice(unsigned element, uint32_t device) override {
        if (subtype == kVoiceProcessing) return kErrUnsupported;
        Scope scope = element == kInputElement ? Scope::Input : Scope::Output;
        // Resolved before the lock is taken, since EndpointName locks for itself and may list the
        // devices. Device 0 gives an empty name, which Open treats as the server's choice.
        std::string name = device ? system.EndpointName(device, scope) : "";
        if (device && name.empty()) return kErrNoDevice;
        LoopLock lock(system.loop);
        if (initialized) return kErrState;
        (element == kInputElement ? sourceName : sinkName) = name;
        return kOk;
    }
    Status SetRate(unsigned element, double rate) override {
        // The negated form refuses NaN as well.
        if (!(rate >= 1000 && rate <= 384000)) return kErrFormat;
        LoopLock lock(system.loop);
        if (initialized) return kErrState;
        (element == kInputElement ? inputRate : outputRate) = rate;
        return kOk;
    }
    Status SetMaximumFramesPerSlice(unsigned frames) override {
        LoopLock lock(system.loop);
        // May change at any time; it bounds the first write of each Start.
        maxFrames = frames;
        return kOk;
    }
    Status GetMaximumFramesPerSlice(unsigned& frames) override {
        LoopLock lock(system.loop);
        frames = maxFrames;
        return kOk;
    }
    Status SetCaptureCallback(CaptureCallback callback, void* context) override {
        LoopLock lock(system.loop);
        // Callback and context change under one lock, so the loop's thread cannot see a mixed
        // pair. The callback has to be set before the Start that opens the streams, because a side
        // without one gets no stream.
        capture = callback;
        captureContext = context;
        return kOk;
    }
    Status SetPlaybackCallback(PlaybackCallback callback, void* context) override {
        LoopLock lock(system.loop);
        playback = callback;
        playbackContext = context;
        return kOk;
    }
    Status Initialize() override {
        LoopLock lock(system.loop);
        if (!input && !output) return kErrState;
        initialized = true;
        return kOk;
    }
    Status Uninitialize() override {
        LoopLock lock(system.loop);
        Disconnect();
        initialized = false;
        return kOk;
    }
    // The first playback samples are written from here, so the playback callback runs once or more
    // on the calling thread, with the loop locked, before the stream is uncorked.
    Status Start() override {
        LoopLock lock(system.loop);
        if (!initialized) return kErrState;
        if (started) return kOk;
        // Set before the streams open: capture is not opened corked, so fragments can arrive while
        // AwaitReady sleeps, and Read hands them on only when started is true.
        started = true;
        // After a Stop the streams still exist and only need uncorking.
        if (!record && !play) {
            if (input && capture) record = Open(false);
            if (output && playback) play = Open(true);
            // Fails if a wanted side did not open or either stream broke while connecting.
            // Disconnect then also closes the side that worked and clears started, so Start can be
            // tried again.
            if ((input && capture && !record) || (output && playback && !play) || !AwaitReady()) {
                Disconnect();
                return kErrServer;
            }
        }
        // The playback starts on one frame: the server asks for the rest of its length as it plays, and
        // a whole length written now would be a fixed delay on top of what the writer queues.
        if (play) Write(play, std::min(pa_stream_writable_size(play), size_t(maxFrames) * sizeof(float)));
        // On the first Start only playback is corked, by its open flag; after a Stop both are. The
        // cork state is compared with 1 because an error gives a negative value.
        for (pa_stream* s : {record, play})
            if (s && pa_stream_is_corked(s) == 1) Unref(pa_stream_cork(s, 0, nullptr, nullptr));
        return kOk;
    }
    Status Stop() override {
        LoopLock lock(system.loop);
        // Stops the callbacks at once: Read and Write check this flag, so events that arrive
        // before the server has acted on the cork reach nobody.
        started = false;
        for (pa_stream* s : {record, play})
            if (s) Unref(pa_stream_cork(s, 1, nullptr, nullptr));
        return kOk;
    }
    Status Render(float* samples, unsigned frames) override {
        // Takes no lock, because it runs inside the capture callback, where the loop is already
        // locked. Of a 480-frame fragment, three calls for 160 move cursor to 480, and a fourth
        // fails as 640 > 480. Once the callback has returned, available is 0 and a request for
        // frames fails.
        if (cursor + frames > available) return kErrState;
        if (peeked)
            std::memcpy(samples, peeked + cursor, frames * sizeof(float));
        else
            std::fill_n(samples, frames, 0.0f); // a hole in the stream
        cursor += frames;
        return kOk;
    }
    Status GetLatency(unsigned element, double& seconds) override {
        LoopLock lock(system.loop);
        pa_stream* s = element == kInputElement ? record : play;
        const pa_buffer_attr* granted = s ? pa_stream_get_buffer_attr(s) : nullptr;
        const pa_sample_spec* spec = s ? pa_stream_get_sample_spec(s) : nullptr;
        // With 48000 Hz and a granted tlength of 7680 bytes this gives 7680 / 4 / 48000 = 0.04 s.
        // The server may grant other sizes than Open asked for.
        if (granted && spec && spec->rate) {
            uint32_t bytes = element == kInputElement ? granted->fragsize : granted->tlength;
            seconds = double(bytes) / sizeof(float) / spec->rate;
        } else {
            // Without a usable stream the answer is what Open would ask for: 0.01 s for capture,
            // 0.04 s for playback.
            seconds =
                element == kInputElement ? PulseAudioSystem::kStreamLatency / 4 : PulseAudioSystem::kStreamLatency;
        }
        return kOk;
    }

private:
    static void Unref(pa_operation* op) {
        // libpulse gives a null operation when a request fails, and that must not be unreferenced.
        // Dropping the reference does not cancel a request under way.
        if (op) pa_operation_unref(op);
    }

    // Returns a stream that is still connecting, or null; AwaitReady does the waiting. Call it
    // with the loop locked.
    pa_stream* Open(bool playing) {
        double rate = playing ? outputRate : inputRate;
        if (rate <= 0) rate = kDefaultRate;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(rate), 1};
        pa_proplist* props = pa_proplist_new();
        if (subtype == kVoiceProcessing) {
            // The server's echo canceller and its phone routing, where the server offers them.
            pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
            pa_proplist_sets(props, "filter.want", "echo-cancel");
        }
        pa_stream* s =
            pa_stream_new_with_proplist(system.context, playing ? "playback" : "capture", &spec, nullptr, props);
        pa_proplist_free(props);
        if (!s) return nullptr;
        // AwaitReady sleeps on the loop, and this signal wakes it when a stream becomes ready or
        // fails.
        pa_stream_set_state_callback(
            s, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
            system.loop);
        const std::string& device =
            subtype == kVoiceProcessing ? (playing ? boundSink : boundSource) : (playing ? sinkName : sourceName);
        const char* name = device.empty() ? nullptr : device.c_str();
        // Rounded to whole frames before the conversion to bytes, so each size is a multiple of a
        // sample. At 48000 Hz it is 480 frames or 1920 bytes, and tlength becomes 7680.
        uint32_t quarter = uint32_t(rate * PulseAudioSystem::kStreamLatency / 4) * sizeof(float);
        pa_buffer_attr attr;
        // The largest value leaves the limit to the server.
        attr.maxlength = uint32_t(-1);
        attr.fragsize = quarter;
        attr.tlength = 4 * quarter;
        attr.minreq = quarter;
        attr.prebuf = 0; // plays at once and keeps running through an underrun, as a device does
        // A stream opened on a named device stays there; without a name the server may move it.
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (name ? PA_STREAM_DONT_MOVE : 0) |
                                       (playing ? PA_STREAM_START_CORKED : 0)); // uncorked by Start
        int rc;
        if (playing) {
            pa_stream_set_write_callback(
                s, [](pa_stream* st, size_t bytes, void* u) { static_cast<PulseUnit*>(u)->Write(st, bytes); }, this);
            rc = pa_stream_connect_playback(s, name, &attr, flags, nullptr, nullptr);
        } else {
            pa_stream_set_read_callback(
                s, [](pa_stream* st, size_t, void* u) { static_cast<PulseUnit*>(u)->Read(st); }, this);
            rc = pa_stream_connect_record(s, name, &attr, flags);
        }
        if (rc < 0) {
            pa_stream_unref(s);
            return nullptr;
        }
        return s;
    }

    // Waits until each open stream is ready, with the loop locked on entry; the wait releases the
    // lock so the loop's thread can make progress. One failed stream ends it with false.
    bool AwaitReady() {
        for (;;) {
            bool ready = true;
            for (pa_stream* s : {record, play}) {
                if (!s) continue;
                pa_stream_state_t state = pa_stream_get_state(s);
                if (!PA_STREAM_IS_GOOD(state)) return false;
                if (state != PA_STREAM_READY) ready = false;
            }
            if (ready) return true;
            pa_threaded_mainloop_wait(system.loop);
        }
    }

    // Needs the loop's lock. It may be called repeatedly, as closed streams are null and skipped.
    void Disconnect() {
        started = false;
        for (pa_stream** s : {&record, &play}) {
            if (!*s) continue;
            // Callbacks go before the stream does, so a late event cannot reach a unit that is
            // being destroyed.
            pa_stream_set_state_callback(*s, nullptr, nullptr);
            pa_stream_set_read_callback(*s, nullptr, nullptr);
            pa_stream_set_write_callback(*s, nullptr, nullptr);
            pa_stream_disconnect(*s);
            pa_stream_unref(*s);
            *s = nullptr;
        }
    }

    // Loop thread: the server wants bytes of playback.
    void Write(pa_stream* s, size_t bytes) {
        // The server may offer a smaller block than asked for, so the request is filled in several
        // rounds.
        while (started && playback && bytes >= sizeof(float)) {
            void* buffer = nullptr;
            size_t size = bytes;
            if (pa_stream_begin_write(s, &buffer, &size) < 0 || !buffer) return;
            // The block may also be larger than wanted. It is cut to the request and to whole
            // samples: 1003 bytes become 1000, or 250 frames.
            size = std::min(size, bytes) / sizeof(float) * sizeof(float);
            if (size == 0) {
                // A begun write has to be ended, either by writing the block or by cancelling it.
                pa_stream_cancel_write(s);
                return;
            }
            playback(playbackContext, static_cast<float*>(buffer), unsigned(size / sizeof(float)));
            if (pa_stream_write(s, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= size;
        }
    }

    // Loop thread: captured fragments, each handed to the capture callback whole.
    void Read(pa_stream* s) {
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t size = 0;
            // Size 0 means the buffer is empty and there is nothing to drop. A hole has a size but
            // null data; it goes on to the callback, and Render turns it into silence.
            if (pa_stream_peek(s, &data, &size) < 0 || size == 0) return;
            // While stopped, fragments are still dropped below, so old sound does not wait for the
            // next Start.
            if (started && capture) {
                peeked = static_cast<const float*>(data);
                available = unsigned(size / sizeof(float));
                cursor = 0;
                capture(captureContext, available);
                // The fragment's memory is given back by the drop below, so Render must not reach
                // it any longer.
                peeked = nullptr;
                available = 0;
            }
            // Needed for each fragment, delivered or not: without it the next peek would return
            // the same one and the loop would not end.
            pa_stream_drop(s);
        }
    }

    PulseAudioSystem& system;
    const uint32_t subtype;
    // Under the loop's lock.
    bool input = false, output = false, initialized = false, started = false;
    // A plain unit opens sourceName and sinkName, a voice unit boundSource and boundSink. Empty
    // means the server chooses.
    std::string sourceName, sinkName, boundSource, boundSink;
    double inputRate = 0, outputRate = 0;
    unsigned maxFrames = 1156;
    CaptureCallback capture = nullptr;
    void* captureContext = nullptr;
    PlaybackCallback playback = nullptr;
    void* playbackContext = nullptr;
    // Null until Start opens them, and kept through Stop.
    pa_stream* record = nullptr;
    pa_stream* play = nullptr;
    // The fragment of the capture callback that runs.
    const float* peeked = nullptr;
    unsigned available = 0, cursor = 0;
};

Status PulseAudioSystem::CreateUnit(uint32_t subtype, std::unique_ptr<IAudioUnit>& unit) {
    // Devices 0 and 0 bind the voice unit to the defaults of this moment.
    if (subtype == kVoiceProcessing) return CreateVoiceUnit(0, 0, unit);
    unit.reset();
    if (subtype != kHal) return kErrUnsupported;
    unit = std::make_unique<PulseUnit>(*this, subtype);
    return kOk;
}

Status PulseAudioSystem::CreateVoiceUnit(uint32_t input, uint32_t output, std::unique_ptr<IAudioUnit>& unit) {
    // Destroys a unit the caller still holds there before any lock is taken here, as its
    // destructor takes the lock itself.
    unit.reset();
    std::vector<Device> list;
    // Refreshes the stored names and defaults that the lines below read.
    if (!Devices(list)) return kErrServer;
    auto made = std::make_unique<PulseUnit>(*this, kVoiceProcessing);
    // The streams name their devices when they connect: the server's defaults are never switched.
    std::string source = input ? EndpointName(input, Scope::Input) : "";
    std::string sink = output ? EndpointName(output, Scope::Output) : "";
    if ((input && source.empty()) || (output && sink.empty())) return kErrNoDevice;
    LoopLock lock(loop);
    // The default names are copied, so a later change of the server's defaults does not affect
    // this unit. If the server has no default, the name is empty and the stream opens without one.
    made->Bind(input ? source : defaultSource, output ? sink : defaultSink);
    unit = std::move(made);
    return kOk;
}

} // namespace platform_audio

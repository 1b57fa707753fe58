#pragma once

// The platform audio device under the audio device manager: lists the platform's devices as
// selectable entries, opens the chosen input and output with the platform's output units, converts
// between device rates and the processing rates, and once per exec interval hands its user one
// captured 16-bit frame and takes one to play. A watchdog rebuilds the units when playback never
// starts. Every method runs on the event-loop thread except the two unit callbacks, the audio start
// thread and the device listener, which meet the loop thread only through the rings, the handshake
// words and the device-change pipe. It hosts the headset provider: library threads wake it through
// the same pipe, and it runs the one TCP connection a provider asks for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/audio/audio_phone.h"
#include "client/audio/dsp.h"
#include "client/audio/headset_provider.h"
#include "client/audio/ios_dsp_list.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/service/socket.h"
#include "platform/audio/audio_system.h"

class ios_dsp_query_devices;
class ios_dsp_close;
class ios_dsp_delayed_off_timer : public ITimer {
public:
    using ITimer::ITimer;
};
class ios_dsp_process_timer : public ITimer {
public:
    using ITimer::ITimer;
};
class ios_dsp_polling_timer : public ITimer {
public:
    using ITimer::ITimer;
};
class ios_dsp_reconnect_timer : public ITimer {
public:
    using ITimer::ITimer;
};

class ios_dsp : public UIoContext,
                public IAudioPhone,
                public USocket,
                public UHeadsetProvider,
                public UIoExecSubclass<ios_dsp_query_devices>,
                public UIoExecSubclass<ios_dsp_close>,
                public UTimerSubclass<ios_dsp_delayed_off_timer>,
                public UTimerSubclass<ios_dsp_process_timer>,
                public UTimerSubclass<ios_dsp_polling_timer>,
                public UTimerSubclass<ios_dsp_reconnect_timer> {
public:
    static constexpr unsigned kPlayRing = 4480;
    static constexpr unsigned kCaptureRing = 5760;
    static constexpr unsigned kCaptureBuffer = 2880;
    // The device delay (8 kHz samples) is what the sound system holds of the playback stream, in whole
    // 20 ms steps, at most the 120 ms the playback ring was made for.
    static constexpr uint16_t kMaxDeviceDelay = 960;
    static uint16_t DeviceDelayOf(double seconds);
    static constexpr uint32_t kDisarmed = 4000;
    static constexpr unsigned kTcpBuffer = 4096;

    // The device on the platform's audio system (which must outlive it); log: the owner's trace
    // instance. headsets: the headset provider it hosts (none: no headset hosting); tcp: the socket
    // provider of the headset provider's connection (must outlive the device).
    static std::unique_ptr<ios_dsp> Create(IIoMux* iomux, IInstanceLog* log, unsigned execInterval,
                                           platform_audio::IAudioSystem* system,
                                           std::unique_ptr<IHeadsetProvider> headsets = nullptr,
                                           ISocketProvider* tcp = nullptr);
    ios_dsp(IIoMux* iomux, IInstanceLog* log, unsigned execInterval, platform_audio::IAudioSystem* system,
            std::unique_ptr<IHeadsetProvider> headsets = nullptr, ISocketProvider* tcp = nullptr);
    ~ios_dsp() override;

    // IAudioPhone
    uint16_t GetDeviceDelay() override { return deviceDelay.load(std::memory_order_relaxed); }
    void SetUser(UAudioPhone* u) override { user = u; }
    void QueryDevices(void* context) override;
    uint32_t GetDeviceCount() override { return uint32_t(list.size()); }
    const char* GetDeviceId(uint32_t index) override;
    int GetDeviceType(uint32_t index) override;
    int GetDeviceCapabilities(uint32_t index) override;
    const char* GetDeviceName(uint32_t index) override;
    int StartDevice(const char* id, uint32_t mode, uint32_t captureRate, uint32_t playRate) override;
    int StopDevice(const char* id) override;
    uint16_t GetSecondDeviceDelay() override { return deviceDelay.load(std::memory_order_relaxed); }
    const int16_t* GetRecordFrame() override { return recordFrame; }
    int16_t* GetPlayFrame() override { return playFrame; }
    void StartMonitoring(const char*, int) override {}
    void StopMonitoring(const char*) override {}
    void StartHookDevice(const char* id) override;
    void StopHookDevice(const char* id) override;
    void SendHookKey(const char* id, uint8_t key, uint8_t callId, const char* number, const char* name) override;
    void SetMute(bool microphone, bool speaker) override;
    void Close() override;

    // UHeadsetProvider (ScheduleEvents from any thread, the rest on the loop thread).
    void HookKeyReceived(const char* headsetName, uint8_t key) override;
    void UninitializeComplete(IHeadsetProvider* provider) override;
    void ScheduleEvents(IHeadsetProvider* provider, bool delayed) override;
    void TcpConnect(IHeadsetProvider* provider, const IPaddr& address, uint16_t port) override;
    void TcpSend(IHeadsetProvider* provider, const void* data, uint32_t length) override;
    void TcpClose(IHeadsetProvider* provider) override;

    // Route state and the ringing flag (the platform ringer calls it on a change of its own state).
    void CodecModeChange(bool ringing);
    void EnumerateDevices();
    void UpdateDsp(bool force);

    // The C entry points' work (on the loop thread unless said otherwise).
    void DevicesUpdated();
    void HeadsetPlugged(bool plugged);
    void HeadsetHook();
    void EarpieceProximity(bool near);
    void AudioSessionChanged() { UpdateDsp(true); }
    void Pause();
    void Resume();
    // Any thread (the shell's main thread).
    void AudioSessionWillDeactivate();
    void AudioSessionActivated(bool on);

    // For tests and the headset providers: the last enumeration's headsets, the exec interval in use,
    // the unit subtype in use and whether units exist.
    const HeadsetReport& Headsets() const { return headsets; }
    unsigned ExecInterval() const { return execInterval; }
    uint32_t Subtype() const { return subtype; }
    bool HasUnits() const { return !starting.load() && mainUnit != nullptr; }
    uint32_t Watchdog() const { return watchdog.load(); }
    bool HostsHeadsets() const { return headsetProvider != nullptr; }

private:
    void IoContextNotify(bool read, bool write, int position) override;
    void IoExec(ios_dsp_query_devices*, void* context) override;
    void IoExec(ios_dsp_close*, void* context) override;
    void TimerOnTimeout(ios_dsp_delayed_off_timer*) override;
    void TimerOnTimeout(ios_dsp_process_timer*) override;
    void TimerOnTimeout(ios_dsp_polling_timer*) override;
    void TimerOnTimeout(ios_dsp_reconnect_timer*) override;
    // USocket: the headset provider's connection.
    void SocketConnectComplete(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void OpenEventMachinery();
    void ReleaseEventMachinery();
    void Uncount();
    void ReportHeadsets();
    const AudioPhoneEntry* Entry(uint32_t index) const;
    // Audio start steps (audio start thread, or the loop thread when no thread could start).
    void AudioStart();
    void JoinStartThread();
    void DisposeUnits(bool traced);
    void ClearPlayRing();
    void OneFrame(unsigned nIn, unsigned nOut);
    uint32_t Uid(uint32_t device, platform_audio::Scope scope, std::string& uid);

    static platform_audio::Status CaptureCallback(void* self, unsigned frames);
    static platform_audio::Status PlaybackCallback(void* self, float* samples, unsigned frames);
    static unsigned PlayInput(void* self, unsigned wanted, const float** samples);
    static unsigned CaptureInput(void* self, unsigned wanted, const float** samples);

    UAudioPhone* user = nullptr;
    IInstanceLog* log;
    unsigned execInterval;
    platform_audio::IAudioSystem* system;
    uint32_t requestedCaptureIndex = 1, requestedPlayIndex = 1;
    std::string requestedId;
    bool handset = false, loudspeaker = false, headset = false, proximity = false;
    std::atomic<uint32_t> watchdog{kDisarmed};
    ios_dsp_delayed_off_timer delayedOffTimer;
    ios_dsp_process_timer processTimer;
    int16_t* recordFrame = nullptr;
    int16_t* playFrame = nullptr;
    int16_t recordBuffer[AUDIO_PHONE_MAX_FRAME] = {};
    int16_t playBuffer[AUDIO_PHONE_MAX_FRAME] = {};
    IIoMux* iomux;
    unsigned posted = 0;
    bool closing = false;
    // Handshake with the playback callback: bit 30 a callback began, bit 31 one ended.
    std::atomic<uint32_t> request{0}, callbackAck{0}, callbackEvents{0}, controllerAck{0};
    bool plugged = false, activeInUse = false;
    uint32_t captureIndexInUse = 1, playIndexInUse = 1;
    std::string idInUse;
    bool previousHandset = false, previousLoudspeaker = false, previousHeadset = false, previousRinging = false,
         previousProximity = false;
    std::vector<AudioPhoneEntry> list;
    HeadsetReport headsets;
    // Written from library and platform threads while the pipe is open.
    std::atomic<int> pipeWrite{-1};
    // The hosted provider; after UninitializeComplete it only waits for the close work item to go.
    std::unique_ptr<IHeadsetProvider> headsetProvider, retiredProvider;
    ISocketProvider* tcpProvider;
    ios_dsp_polling_timer pollingTimer;
    ios_dsp_reconnect_timer reconnectTimer;
    IHeadsetProvider* tcpOwner = nullptr;
    std::unique_ptr<ISocket> tcpSocket;
    // Sockets replaced by a later TcpConnect, until their shutdown.
    std::vector<std::unique_ptr<ISocket>> oldSockets;
    uint8_t tcpBuffer[kTcpBuffer] = {};
    std::thread startThread;
    bool startThreadRunning = false;
    std::atomic<bool> starting{false}; // the start thread builds units; the tick keeps off them
    std::atomic<bool> sessionSetUp{false};
    uint32_t subtype;
    std::unique_ptr<platform_audio::IAudioUnit> mainUnit, recordUnit;
    // The unit the capture callback renders from; cleared only once the units (and so any callback
    // of theirs that still runs) are gone.
    std::atomic<platform_audio::IAudioUnit*> captureUnit{nullptr};
    uint32_t deviceCaptureRate = 16000, devicePlayRate = 16000;
    float captureBuffer[kCaptureBuffer] = {};
    std::unique_ptr<platform_audio::IAudioConverter> captureConverter, playConverter;
    CaptureGain captureGain{};
    PlaybackGain playbackGain{};
    // Rings: single producer, single consumer, each side writing its own position only.
    std::atomic<float> playRing[kPlayRing];
    std::atomic<uint32_t> playRead{0}, playWrite{0};
    // Samples the playback callback handed the device, silence included: playback's own clock.
    std::atomic<uint32_t> playPlayed{0};
    uint32_t playLastSeen = 0;
    std::atomic<uint16_t> deviceDelay{kMaxDeviceDelay}; // written by the start thread
    std::atomic<float> captureRing[kCaptureRing];
    std::atomic<uint32_t> captureWrite{0}, captureRead{0};
    float playScratch[kPlayRing] = {};       // playback callback's converter input
    float captureScratch[kCaptureRing] = {}; // tick's converter input
    float frameScratch[AUDIO_PHONE_MAX_FRAME] = {};
};

// The plain C entry points of the shell and the system call interface; they reach the one device.
void ios_dsp_devices_updated();
void ios_dsp_headset_plugged(bool plugged);
void ios_dsp_headset_hook();
void ios_dsp_earpiece_proximity(bool near);
void ios_dsp_configure_audio_session();
void ios_dsp_audio_session_activated(bool on);
void ios_dsp_audio_session_will_deactivate();
void ios_dsp_audio_session_changed();
void ios_dsp_pause();
void ios_dsp_resume();
// The platform ringer's ringing state for the one device (nothing without one).
void ios_dsp_codec_mode_change(bool ringing);

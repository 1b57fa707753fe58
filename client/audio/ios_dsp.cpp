/*
 * Runs a call's audio between the platform's sound units and the mixer, and hosts the headset
 * provider with its single TCP connection. The capture callback fills captureRing, and a timer
 * tick on the loop thread turns that into frames, hands each to the user through OneFrame and
 * queues the answer in playRing, which the playback callback empties. StartDevice, StopDevice and
 * the system's events only set wanted state; CodecModeChange tells the shell and UpdateDsp
 * compares wanted with in-use state to stop, rebuild or start the units. A rebuild normally runs
 * on a start thread, during which the tick stands back. Closing is counted in posted, so the user
 * hears of completion after the last queued work item.
 */
#include "client/audio/ios_dsp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <optional>

#include "client/audio/audio_shell.h"
#include "platform/peerowner/peer_owner.h"

using namespace platform_audio;

namespace {

// Indexed by RateIndex, and by the capture and play index members that hold its results.
const uint32_t kRates[2] = {8000, 16000};
// Toggle bits of the stop handshake between UpdateDsp and the playback callback. A bit is
// outstanding while two of the words request, callbackAck, callbackEvents and controllerAck differ
// in it, so flipping a bit signals and nothing has to be cleared afterwards.
constexpr uint32_t kBegan = 1u << 30;
constexpr uint32_t kEnded = 1u << 31;
constexpr const char* kName = "AUDIO";

// Set by the system call interface while it prepares a call's audio (any thread).
std::atomic<bool> systemCallConfigured{false};
// Together with systemCallConfigured this decides in UpdateDsp whether audio runs: once the system
// has configured a call, the handset, loudspeaker and headset flags no longer count and only this
// one does.
std::atomic<uint32_t> sessionActive{0};
// The one device, for the C entry points.
std::atomic<ios_dsp*> instance{nullptr};

// Any rate but 8000, even 0, selects 16000.
uint32_t RateIndex(uint32_t rate) {
    return rate == 8000 ? 0 : 1;
}

// Capture samples to 16 bits: x * 32768 + 0.5 truncated toward zero, saturated at full scale (a
// sample at or beyond it would otherwise wrap to the other sign).
int16_t ToSample(float x) {
    // Examples: 0.5 gives 16384.5 and so 16384; -0.5 gives -16383.5 and so -16383; 1.0 gives
    // 32768, which the next line holds at 32767.
    double v = std::trunc(double(x) * 32768.0 + 0.5);
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return int16_t(v);
}

} // namespace

// The headset provider passes into the device's ownership; the other pointers are borrowed and are
// still used by the destructor, so they have to outlive the device.
std::unique_ptr<ios_dsp> ios_dsp::Create(IIoMux* iomux, IInstanceLog* log, unsigned execInterval, IAudioSystem* system,
                                         std::unique_ptr<IHeadsetProvider> headsets, ISocketProvider* tcp) {
    return std::make_unique<ios_dsp>(iomux, log, execInterval, system, std::move(headsets), tcp);
}

ios_dsp::ios_dsp(IIoMux* iomux, IInstanceLog* log, unsigned exec, IAudioSystem* system,
                 std::unique_ptr<IHeadsetProvider> headsets, ISocketProvider* tcp)
    : log(log), execInterval(exec), system(system),
      delayedOffTimer(iomux, static_cast<UTimerSubclass<ios_dsp_delayed_off_timer>*>(this)),
      processTimer(iomux, static_cast<UTimerSubclass<ios_dsp_process_timer>*>(this)), iomux(iomux),
      headsetProvider(std::move(headsets)), tcpProvider(tcp),
      pollingTimer(iomux, static_cast<UTimerSubclass<ios_dsp_polling_timer>*>(this)),
      reconnectTimer(iomux, static_cast<UTimerSubclass<ios_dsp_reconnect_timer>*>(this)), subtype(kVoiceProcessing) {
    // Frames hold 320 samples (E = 160 at 16 kHz) and the tick runs every E / 8 ms.
    if (execInterval < 8 || execInterval > 160) {
        // An interval of 4 becomes 8 and one of 200 becomes 160. Below 8 the tick period
        // execInterval / 8 would come out as 0.
        unsigned clamped = execInterval < 8 ? 8 : 160;
        Trace("%s exec interval %u outside 8..160, %u used", kName, execInterval, clamped);
        execInterval = clamped;
    }
    for (auto& s : playRing) s.store(0, std::memory_order_relaxed);
    for (auto& s : captureRing) s.store(0, std::memory_order_relaxed);
    // A first estimate, so that the tick has a usable bound before AudioStart asks the built unit
    // for its own latency.
    deviceDelay = DeviceDelayOf(system->StreamLatency());
    // From here on the C entry points reach this device; a device created later takes their calls
    // over.
    instance = this;
    OpenEventMachinery();
    EnumerateDevices();
}

ios_dsp::~ios_dsp() {
    ios_dsp* self = this;
    // Cleared only if it still names this device, so destroying an older device does not cut off a
    // newer one.
    instance.compare_exchange_strong(self, nullptr);
    // The start thread works on the units and converters, so it has to be finished before anything
    // it uses is taken down.
    JoinStartThread();
    ReleaseEventMachinery();
    if (system) system->SetDeviceListener(nullptr);
    // A socket still open is closed without telling its owner, which goes with the machinery.
    tcpSocket.reset();
    oldSockets.clear();
    // Units and converters go with their owners; a running unit is stopped by its destructor.
    recordUnit.reset();
    // The playback callback fills through playConverter, so the unit is destroyed here, before the
    // members are.
    mainUnit.reset();
}

// Formats only when audio logging is on. Text beyond 1023 characters is cut, and the finished line
// goes out through "%s" so that a percent sign in a device name is not read as a format.
void ios_dsp::Trace(const char* format, ...) const {
    if (!log || !log->LogOn(LOG_AUDIO)) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log->LogWrite("%s", line);
}

// --- event machinery -------------------------------------------------------------------------

void ios_dsp::OpenEventMachinery() {
    list.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Trace("%s cannot create device change pipe", kName);
    } else {
        for (int f : fds) {
            int flags = fcntl(f, F_GETFL);
            if (flags < 0) {
                Trace("%s cannot fcntl(F_GETFL)", kName);
                flags = 0;
            }
            // Non-blocking at both ends: IoContextNotify reads until the pipe is empty and must
            // not hang there, and a writer on a platform or library thread must not stall on a
            // full pipe.
            if (fcntl(f, F_SETFL, flags | O_NONBLOCK) < 0) Trace("%s cannot fcntl(F_SETFL)", kName);
            fcntl(f, F_SETFD, FD_CLOEXEC);
        }
        pipeWrite = fds[1];
        iomux->FDRegister(fds[0], this, false);
    }
    // pipeWrite is already set, so a ScheduleEvents made from inside Initialize gets through.
    if (headsetProvider) headsetProvider->Initialize(this);
    // The listener runs on the platform's thread: one byte per change.
    int out = pipeWrite.load();
    // The listener keeps the descriptor's number, not the member, which is why
    // ReleaseEventMachinery removes the listener before it closes the pipe.
    if (system && out >= 0)
        system->SetDeviceListener([out] {
            char zero = 0;
            (void)!write(out, &zero, 1);
        });
}

// Can run twice, first on closing and again from the destructor. The second pass finds no provider
// to move, so the retired one is not overwritten, and finds pipeWrite at -1, so no descriptor is
// closed twice.
void ios_dsp::ReleaseEventMachinery() {
    if (system) system->SetDeviceListener(nullptr);
    // The provider may be on the stack (its UninitializeComplete): it is deleted with the close
    // work item or the device, not here.
    if (headsetProvider) retiredProvider = std::move(headsetProvider);
    pollingTimer.Cancel();
    if (registered || fd >= 0) iomux->FDClose(this);
    // Exchanged before the close, so that a later ScheduleEvents sees -1 and returns without
    // writing.
    int out = pipeWrite.exchange(-1);
    if (out >= 0) close(out);
    list.clear();
}

// Drains the pipe on the loop thread. The descriptor is tested again each round because
// ProcessEvents can lead to UninitializeComplete, which closes it.
void ios_dsp::IoContextNotify(bool, bool, int) {
    char byte;
    while (fd >= 0 && read(fd, &byte, 1) == 1) {
        if (byte == 0 && !closing) {
            // Counted before it is queued, as with the other work items, so that a Close in
            // between waits for it.
            ++posted;
            iomux->SetExec(static_cast<UIoExecSubclass<ios_dsp_query_devices>*>(this), nullptr);
        } else if (byte == 1 && headsetProvider) {
            headsetProvider->ProcessEvents();
            // The events have just been handled, so a pause started by an earlier byte 2 has
            // nothing left to do.
            pollingTimer.Cancel();
        } else if (byte == 2 && headsetProvider && !pollingTimer.IsRunning()) {
            // A pause already running is left alone; restarting it on each request could put
            // ProcessEvents off again and again.
            pollingTimer.Start(100);
        }
    }
}

// Ends one work item. With two queries and the close queued, posted is 3 and
// CloseAudioPhoneComplete comes as the third finishes. Callers make this their last step, since
// the user may be done with the device after that call.
void ios_dsp::Uncount() {
    if (posted > 0) --posted;
    if (closing && posted == 0 && user) user->CloseAudioPhoneComplete();
}

// --- device list -----------------------------------------------------------------------------

void ios_dsp::EnumerateDevices() {
    if (!system) return;
    std::vector<Device> devices;
    if (!system->Devices(devices)) return; // the old list stays
    uint32_t in = 0, out = 0;
    // A default that cannot be read is traced and stays 0; the list is built all the same.
    if (Status s = system->DefaultDevice(Scope::Input, in)) Trace("%s couldn't get default input device %i", kName, s);
    if (Status s = system->DefaultDevice(Scope::Output, out))
        Trace("%s couldn't get default output device %i", kName, s);
    list = BuildAudioPhoneList(devices, in, out, "Default", &headsets);
    ReportHeadsets();
}

// Passes the provider the headsets found by the last enumeration, including the empty result, so
// that it learns of a removal too.
void ios_dsp::ReportHeadsets() {
    if (!headsetProvider) return;
    if (headsets.names.empty()) {
        headsetProvider->HidDevices(0, nullptr, nullptr, nullptr);
        return;
    }
    // This pointer array lives only until the function returns, and the strings it points to only
    // until the next enumeration.
    std::vector<const char*> names;
    for (const std::string& n : headsets.names) names.push_back(n.c_str());
    headsetProvider->HidDevices(uint32_t(names.size()), names.data(), headsets.vendors.data(),
                                headsets.products.data());
}

const AudioPhoneEntry* ios_dsp::Entry(uint32_t index) const {
    // Before a first enumeration there is no entry 0 to fall back on.
    if (list.empty()) return nullptr;
    // An index past the end falls back to entry 0: with three entries, index 7 gives the first
    // one.
    return &list[index < list.size() ? index : 0];
}

// The text belongs to the list entry, so the pointer holds only until the next enumeration or
// release of the machinery replaces the list. The same goes for GetDeviceName.
const char* ios_dsp::GetDeviceId(uint32_t index) {
    const AudioPhoneEntry* e = Entry(index);
    return e ? e->id.c_str() : "";
}
int ios_dsp::GetDeviceType(uint32_t index) {
    const AudioPhoneEntry* e = Entry(index);
    return e ? e->type : 0;
}
int ios_dsp::GetDeviceCapabilities(uint32_t index) {
    const AudioPhoneEntry* e = Entry(index);
    return e ? e->capabilities : 0;
}
const char* ios_dsp::GetDeviceName(uint32_t index) {
    const AudioPhoneEntry* e = Entry(index);
    return e ? e->name.c_str() : "";
}

// The answer comes later from the loop as AudioDeviceList with the same context. Once closing has
// begun a query is dropped without an answer.
void ios_dsp::QueryDevices(void* context) {
    if (closing) return;
    ++posted;
    iomux->SetExec(static_cast<UIoExecSubclass<ios_dsp_query_devices>*>(this), context);
}

// Also serves device changes from the pipe, which carry a null context. It still runs while
// closing, since the item was counted and has to be counted down.
void ios_dsp::IoExec(ios_dsp_query_devices*, void* context) {
    EnumerateDevices();
    if (user) user->AudioDeviceList(context);
    Uncount();
}

void ios_dsp::IoExec(ios_dsp_close*, void*) {
    // The connection's owner goes with the provider: a later end of the socket tells nobody.
    tcpOwner = nullptr;
    reconnectTimer.Cancel();
    // Runs from the loop as its own work item, so no call of the provider is on the stack when it
    // is deleted.
    retiredProvider.reset();
    Uncount();
}

// Starts an orderly end that finishes with CloseAudioPhoneComplete. The units are not touched
// here; they go when delayed off or the destructor takes them down.
void ios_dsp::Close() {
    closing = true;
    processTimer.Cancel();
    // Counts the close item before Uninitialize is called, because the provider may answer with
    // UninitializeComplete at once. Without it, a query finishing in between could bring posted to
    // 0 and report completion too early.
    ++posted;
    if (headsetProvider) {
        // Its UninitializeComplete releases the machinery and posts the close.
        headsetProvider->Uninitialize();
        return;
    }
    ReleaseEventMachinery();
    iomux->SetExec(static_cast<UIoExecSubclass<ios_dsp_close>*>(this), nullptr);
}

// Only the microphone flag is used; both the system and the headset are told, so that their mute
// states agree.
void ios_dsp::SetMute(bool microphone, bool) {
    ios_set_microphone_mute(microphone);
    if (headsetProvider) headsetProvider->SetMute(microphone);
}

// --- headset hosting ---------------------------------------------------------------------------

namespace {

// The input part of an entry id: up to the line feed.
std::string InputPart(const char* id) {
    // An id is the input UID, a line feed and the output UID: "mic\nspeaker" gives "mic". An id
    // without a line feed is returned whole and null as empty.
    std::string s = id ? id : "";
    size_t lf = s.find('\n');
    return lf == std::string::npos ? s : s.substr(0, lf);
}

} // namespace

void ios_dsp::StartHookDevice(const char* id) {
    if (headsetProvider) headsetProvider->StartHookDevice(InputPart(id).c_str());
}

void ios_dsp::StopHookDevice(const char* id) {
    if (headsetProvider) headsetProvider->StopHookDevice(InputPart(id).c_str());
}

void ios_dsp::SendHookKey(const char* id, uint8_t key, uint8_t callId, const char* number, const char* name) {
    if (headsetProvider) headsetProvider->SendHookKey(InputPart(id).c_str(), key, callId, number, name);
}

// Maps the provider's device name back to a list entry, since the user knows devices by entry id.
// The first headset-capable entry whose input UID contains the name wins, so with two equal
// headsets the key is credited to the earlier one.
void ios_dsp::HookKeyReceived(const char* headsetName, uint8_t key) {
    std::string name = headsetName ? headsetName : "";
    const AudioPhoneEntry* found = nullptr;
    for (const AudioPhoneEntry& e : list)
        if ((e.capabilities & AUDIO_PHONE_CAP_HEADSET) && InputPart(e.id.c_str()).find(name) != std::string::npos) {
            found = &e;
            break;
        }
    // A sound server's UIDs are card names that need not carry the product name: then the entry name.
    for (size_t i = 0; !found && i < list.size(); ++i)
        if ((list[i].capabilities & AUDIO_PHONE_CAP_HEADSET) && list[i].name.find(name) != std::string::npos)
            found = &list[i];
    Trace("%s HookKeyReceived %u %02x %s", kName, found ? 1u : 0u, unsigned(key), name.c_str());
    // A key from a device not in the list is traced and dropped.
    if (found && user) user->HookKeyReceived(found->id.c_str(), key);
}

// The second half of Close when there is a provider; the close item posted here was already
// counted there.
void ios_dsp::UninitializeComplete(IHeadsetProvider*) {
    ReleaseEventMachinery();
    iomux->SetExec(static_cast<UIoExecSubclass<ios_dsp_close>*>(this), nullptr);
}

// Can be called from any thread: it touches only the atomic descriptor and the pipe, and the work
// itself happens in IoContextNotify on the loop.
void ios_dsp::ScheduleEvents(IHeadsetProvider*, bool delayed) {
    int out = pipeWrite.load();
    if (out < 0) return;
    char byte = delayed ? 2 : 1;
    // A full pipe still wakes the loop; the lost byte only merges two wake-ups.
    (void)!write(out, &byte, 1);
}

// The pause asked for by byte 2 is over.
void ios_dsp::TimerOnTimeout(ios_dsp_polling_timer*) {
    if (!closing && headsetProvider) headsetProvider->ProcessEvents();
}

void ios_dsp::TcpConnect(IHeadsetProvider* provider, const IPaddr& address, uint16_t port) {
    tcpOwner = provider;
    // One connection at a time: one still open is ended, its shutdown deleting it quietly.
    if (tcpSocket) {
        ISocket* old = tcpSocket.get();
        // Moved out of tcpSocket before Shutdown, so that SocketShutdown, even if it comes from
        // inside that call, takes it for an old socket and does not start the reconnect timer.
        oldSockets.push_back(std::move(tcpSocket));
        old->Shutdown();
    }
    if (!tcpProvider) {
        Trace("%s TcpConnect without a socket provider", kName);
        // Reported like a lost connection, after a pause and through the timer, so the provider is
        // not called back while still inside its own TcpConnect.
        reconnectTimer.Start(1000);
        return;
    }
    tcpSocket.reset(tcpProvider->CreateSocket(iomux, this, log, false, nullptr));
    char text[32];
    // The last four of the address bytes are the IPv4 address. The longest text, four three-digit
    // parts and a five-digit port, is 21 characters and fits.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address.b[12], address.b[13], address.b[14], address.b[15],
                  unsigned(port));
    tcpSocket->Connect(text);
    tcpSocket->Recv(tcpBuffer, kTcpBuffer, true);
}

void ios_dsp::TcpSend(IHeadsetProvider*, const void* data, uint32_t length) {
    if (tcpSocket) tcpSocket->Send(data, length);
}

// With a socket the end is reported through SocketShutdown. Without one there is no such event to
// wait for, so the owner is told here at once.
void ios_dsp::TcpClose(IHeadsetProvider* provider) {
    if (tcpSocket) {
        tcpSocket->Shutdown();
    } else if (IHeadsetProvider* owner = tcpOwner ? tcpOwner : provider) {
        owner->TcpSocketShutdown();
    }
}

namespace {

// Parses a textual address, IPv4 first and then IPv6; the length of 4 or 16 says how many address
// bytes count. Returns false for text that is neither.
bool Endpoint(const char* text, uint16_t port, peerowner::TcpEndpoint& end) {
    end.port = port;
    if (inet_pton(AF_INET, text, end.address.data()) == 1) {
        end.length = 4;
        return true;
    }
    end.length = 16;
    return inet_pton(AF_INET6, text, end.address.data()) == 1;
}

// The user owning the listener's end of the connection: the kernel's socket diagnostics, else its
// socket tables. Empty when neither lists it.
std::optional<uid_t> ListenerOwner(ISocket* socket) {
    char local[64] = "", remote[64] = "";
    uint16_t localPort = 0, remotePort = 0;
    socket->GetLocalAddress(local, sizeof local, &localPort);
    socket->GetRemoteAddress(remote, sizeof remote, &remotePort);
    peerowner::TcpEndpoint ours, theirs;
    if (!Endpoint(local, localPort, ours) || !Endpoint(remote, remotePort, theirs)) return std::nullopt;
    // The listener's endpoint goes first, since it is the listener's socket that is looked up, in
    // which our end is the remote one. Listed and NotListed are both final answers; only another
    // result goes on to the socket tables.
    const peerowner::SocketQuery q = peerowner::QueryTcpSocketOwner(theirs, ours);
    if (q.result == peerowner::SocketQuery::Result::Listed) return q.owner;
    if (q.result == peerowner::SocketQuery::Result::NotListed) return std::nullopt;
    return peerowner::FindTcpSocketOwner(theirs, ours);
}

} // namespace

// Checks who listens before the connection is kept. A late completion of a socket already replaced
// is ignored.
void ios_dsp::SocketConnectComplete(ISocket* socket) {
    if (socket != tcpSocket.get()) return;
    // The provider tells the listener the callers' names and numbers: only a listener of this user
    // (or the system's) hears them. Another's is left, and tried again like a lost connection.
    const std::optional<uid_t> owner = ListenerOwner(socket);
    if (owner && (*owner == ::getuid() || *owner == 0)) return;
    if (owner)
        Trace("%s TcpConnect refused: the listener belongs to user %u", kName, unsigned(*owner));
    else
        Trace("%s TcpConnect refused: the listener's owner is unknown", kName);
    // Out of tcpSocket first: SocketShutdown then deletes it quietly, and the retry is started
    // once, below, not a second time from there.
    oldSockets.push_back(std::move(tcpSocket));
    oldSockets.back()->Shutdown();
    // While closing, the reconnect timer's handler does nothing, so the owner has to be told
    // directly or it might wait for an end that does not come.
    if (!closing)
        reconnectTimer.Start(1000);
    else if (tcpOwner)
        tcpOwner->TcpSocketShutdown();
}

// One buffer serves each receive, so the owner has to be done with the bytes when
// TcpSocketRecvResult returns; the next Recv may overwrite them.
void ios_dsp::SocketRecvResult(ISocket* socket, void* buffer, size_t length) {
    if (socket != tcpSocket.get()) return;
    if (tcpOwner) tcpOwner->TcpSocketRecvResult(buffer, uint32_t(length));
    // The owner may have closed or replaced the connection meanwhile.
    if (socket == tcpSocket.get()) socket->Recv(tcpBuffer, kTcpBuffer, true);
}

// Old sockets are deleted without a word. The end of the current one is passed on after a pause,
// which keeps a provider that reconnects on each loss from spinning; while closing it is passed on
// at once.
void ios_dsp::SocketShutdown(ISocket* socket, socket_shutdown_reason_t) {
    if (socket != tcpSocket.get()) {
        for (auto it = oldSockets.begin(); it != oldSockets.end(); ++it)
            if (it->get() == socket) {
                oldSockets.erase(it);
                break;
            }
        return;
    }
    tcpSocket.reset();
    if (closing) {
        if (tcpOwner) tcpOwner->TcpSocketShutdown();
    } else {
        reconnectTimer.Start(1000);
    }
}

// Tells the provider of the loss now that the pause is over; connecting again is left to it.
void ios_dsp::TimerOnTimeout(ios_dsp_reconnect_timer*) {
    if (!closing && tcpOwner) tcpOwner->TcpSocketShutdown();
}

// --- start and stop ------------------------------------------------------------------------

int ios_dsp::StartDevice(const char* id, uint32_t mode, uint32_t captureRate, uint32_t playRate) {
    Trace("%s StartDevice %s %u %u %u", kName, id ? id : "", mode, captureRate, playRate);
    requestedCaptureIndex = RateIndex(captureRate);
    requestedPlayIndex = RateIndex(playRate);
    std::string wanted = id ? id : "";
    size_t index = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == wanted) {
            index = i;
            break;
        }
    requestedId = wanted;
    if (index != 0) {
        handset = list[index].type == AUDIO_PHONE_HANDSET;
        loudspeaker = list[index].type == AUDIO_PHONE_LOUDSPEAKER;
        headset = list[index].type == AUDIO_PHONE_HEADSET;
    } else {
        // For entry 0 the old flags decide. From idle both headset and handset come on; from
        // headset alone, handset replaces it; from handset or loudspeaker, only handset is left
        // on.
        headset = handset || loudspeaker ? false : !headset;
        handset = true;
        loudspeaker = false;
    }
    // Also cancels a pending delayed off, so a StartDevice soon after StopDevice carries on with
    // the running units.
    CodecModeChange(previousRinging);
    UpdateDsp(false);
    // Stale audio goes.
    captureRead.store(captureWrite.load());
    playWrite.store(playRead.load());
    // Frames played before this start are not to be taken by the tick as a sign that playback
    // runs.
    playLastSeen = playPlayed.load();
    processTimer.Start(1);
    return 0;
}

// Switching off waits, so that a stop followed at once by a start, as on a change of device, does
// not tear the units down. The id is not looked at; a second stop does not extend the wait.
int ios_dsp::StopDevice(const char*) {
    if (delayedOffTimer.IsRunning() || !(handset || loudspeaker || headset)) return 0;
    Trace("%s StopDevice delay", kName);
    delayedOffTimer.Start(1000);
    return 0;
}

void ios_dsp::TimerOnTimeout(ios_dsp_delayed_off_timer*) {
    Trace("%s Codec mode change after delay", kName);
    requestedId.clear();
    if (handset || loudspeaker || headset) {
        handset = loudspeaker = headset = false;
        CodecModeChange(previousRinging);
        // Forced, so the units are stopped even where nothing else differs from the state in use.
        UpdateDsp(true);
        processTimer.Cancel();
    }
}

// Compares the new mode with the previous one and calls the shell's start and end functions for
// the difference. Callers that do not change the ringing pass previousRinging.
void ios_dsp::CodecModeChange(bool ringing) {
    delayedOffTimer.Cancel();
    bool h = handset, s = loudspeaker, H = headset, x = proximity;
    bool oh = previousHandset, os = previousLoudspeaker, oH = previousHeadset, orr = previousRinging,
         ox = previousProximity;
    // The effective routes: E is the earpiece, used by the handset or by a loudspeaker call held
    // to the ear; S is the loudspeaker away from the ear; D is the headset with no handset.
    bool E = h || (s && x), S = s && !x, D = H && !h;
    bool oE = oh || (os && ox), oS = os && !ox, oD = oH && !oh;
    if (ringing != orr || E != oE || S != oS || H != oH)
        Trace("%s Codec mode change %i%i%i%i%i->%i%i%i%i%i %s->%s", kName, orr, oh, os, oH, ox, ringing, h, s, H, x,
              idInUse.c_str(), requestedId.c_str());
    if (ringing && !orr)
        ios_call_presentation_start();
    else if (!ringing && orr && !h && !s && !H)
        ios_call_presentation_end();
    // A route's end is called only when no other flag is on and it does not ring; otherwise the
    // new route's start replaces it. Example: with loudspeaker on, proximity going on calls
    // ios_handset_start alone, and going off again calls ios_speakerphone_start alone.
    if (E && !oE)
        ios_handset_start();
    else if (oE && !h && !ringing && !s && !H)
        ios_handset_end();
    if (S && !oS)
        ios_speakerphone_start();
    else if (oS && !ringing && !s && !h && !H)
        ios_speakerphone_end();
    if (D && !oD)
        ios_headset_start();
    else if (oD && !ringing && !h && !H && !s)
        ios_headset_end();
    previousHandset = h;
    previousLoudspeaker = s;
    previousHeadset = H;
    previousRinging = ringing;
    previousProximity = x;
}

// Looks up the UID of a device's input or output side. The UID is left empty for device 0, for a
// failed listing and for a device not listed.
uint32_t ios_dsp::Uid(uint32_t device, Scope scope, std::string& uid) {
    uid.clear();
    std::vector<Device> devices;
    if (!device || !system->Devices(devices)) return device;
    for (const Device& d : devices)
        if (d.id == device) uid = scope == Scope::Input ? d.inputUid : d.outputUid;
    return device;
}

// Silences what is queued without moving an index, so it can be done while the callback is
// reading: the samples are atomic and the queue keeps its length.
void ios_dsp::ClearPlayRing() {
    for (auto& s : playRing) s.store(0, std::memory_order_relaxed);
}

// After this no start thread runs, so the caller may touch the units, converters and in-use state.
// Does nothing if none was started.
void ios_dsp::JoinStartThread() {
    if (!startThreadRunning) return;
    ClearPlayRing();
    if (startThread.joinable()) startThread.join();
    startThreadRunning = false;
}

void ios_dsp::DisposeUnits(bool traced) {
    if (traced) Trace("%s update_dsp AudioComponentInstanceDispose", kName);
    // Stop does not wait for a callback that runs; destroying its unit does.
    recordUnit.reset();
    mainUnit.reset();
    captureUnit = nullptr;
    // The converters go after the units: until its unit is destroyed the playback callback may
    // still be filling through playConverter.
    captureConverter.reset();
    playConverter.reset();
}

// Brings the units into line with the wanted id, rates and mode. It resolves the id into input and
// output, stops running units if something differs, records the new state, and then rebuilds on
// the start thread or simply starts the existing units again. force makes a restart even without a
// difference.
void ios_dsp::UpdateDsp(bool force) {
    JoinStartThread();
    Trace("%s update_dsp DefaultDevice", kName);
    uint32_t defaultIn = 0, defaultOut = 0;
    std::string defaultInUid, defaultOutUid;
    if (system) {
        system->DefaultDevice(Scope::Input, defaultIn);
        system->DefaultDevice(Scope::Output, defaultOut);
        Uid(defaultIn, Scope::Input, defaultInUid);
        Uid(defaultOut, Scope::Output, defaultOutUid);
    }
    size_t lf = requestedId.find('\n');
    // An empty input or output part means the system's default. An id without a line feed names
    // the input, and the output too if there is no default output.
    std::string inPart = lf == std::string::npos ? requestedId : requestedId.substr(0, lf);
    std::string outPart = lf == std::string::npos ? "" : requestedId.substr(lf + 1);
    std::string inUid = inPart.empty() ? defaultInUid : inPart;
    std::string outUid = outPart.empty() || lf == std::string::npos ? defaultOutUid : outPart;
    if (lf == std::string::npos && defaultOutUid.empty()) outUid = requestedId;
    size_t common = 0;
    while (common < inUid.size() && common < outUid.size() && inUid[common] == outUid[common]) ++common;
    // True if the UIDs seem to belong to one device. "card.input" and "card.output" share "card."
    // and end as the second test wants; "hw:1,0" and "hw:1,1" differ in one last character, fewer
    // than 4. Input "usbmic" with output "panel" shares nothing and gets the voice unit.
    bool oneDevice =
        inUid.size() - common < 4 || (inUid.substr(common) == "input" && outUid.substr(common) == "output");
    uint32_t wantedSubtype = oneDevice ? kHal : kVoiceProcessing;
    Trace("%s update_dsp Device %u %s\n%s", kName, oneDevice ? 1u : 0u, inUid.c_str(), outUid.c_str());

    // A call the system has configured waits for its session to become active; the mode flags
    // alone are enough only without such a call.
    bool active = ((handset || loudspeaker || headset) && !systemCallConfigured) || sessionActive.load() != 0;
    bool captureChanged = requestedCaptureIndex != captureIndexInUse;
    bool playChanged = requestedPlayIndex != playIndexInUse;
    bool rateChanged = captureChanged || playChanged;
    bool idChanged = requestedId != idInUse;
    Trace("%s update_dsp(%i) %i%i %i %i %i", kName, force, activeInUse, active, 0, captureChanged, playChanged);
    bool restart = active != activeInUse || rateChanged || idChanged || force;

    if (restart && mainUnit) {
        ClearPlayRing();
        // Asks the playback callback to confirm that it has passed over the silenced ring, so that
        // sound does not break off in the middle of a sample run.
        request.fetch_xor(kBegan | kEnded);
        unsigned polls = 0;
        for (;; ++polls) {
            uint32_t differ = callbackEvents.load() ^ controllerAck.load();
            // At first both bits are wanted: one callback has begun and one has ended since the
            // request. From poll 24 an end alone is enough, and at poll 56 the wait is given up,
            // as units that have stalled give no answer. The trace then shows 56 * 5 = 280.
            if (polls < 24    ? (differ & (kBegan | kEnded)) == (kBegan | kEnded)
                : polls <= 55 ? (differ & kEnded) != 0
                              : true)
                break;
            audio_shell_poll_wait(5);
        }
        controllerAck.fetch_xor(kBegan | kEnded);
        Trace("%s update_dsp AudioOutputUnitStop %u", kName, polls * 5);
        if (Status s = mainUnit->Stop()) Trace("%s couldn't stop audio unit %i", kName, s);
        if (recordUnit)
            if (Status s = recordUnit->Stop()) Trace("%s couldn't stop record audio unit %i", kName, s);
        // A plain forced restart with the same id and rates keeps the units initialized, so that
        // starting them again is enough.
        if (!active || rateChanged || idChanged) {
            Trace("%s update_dsp AudioUnitUninitialize", kName);
            if (Status s = mainUnit->Uninitialize()) Trace("%s couldn't uninitialize audio unit %i", kName, s);
            if (recordUnit)
                if (Status s = recordUnit->Uninitialize())
                    Trace("%s couldn't uninitialize record audio unit %i", kName, s);
            // Units of the same subtype are kept and set up anew; voice processing and the input
            // and output pair need different units.
            if (!active || wantedSubtype != subtype) DisposeUnits(true);
        }
        // No callback comes while the units stand, and the watchdog must not take that for a
        // failed start.
        watchdog = kDisarmed;
    }
    if (restart && !active && sessionSetUp) {
        if (!systemCallConfigured) Trace("%s update_dsp releaseAudioSession", kName);
        // AudioSessionWillDeactivate waits for this flag to fall, so it is cleared only after the
        // units have been stopped.
        sessionSetUp = false;
        Trace("%s update_dsp done", kName);
    }
    // Recorded before the start thread is made, because AudioStart reads the in-use values and not
    // the requested ones.
    idInUse = requestedId;
    subtype = wantedSubtype;
    captureIndexInUse = requestedCaptureIndex;
    playIndexInUse = requestedPlayIndex;

    if (active) {
        if (!sessionSetUp || !mainUnit || rateChanged || idChanged) {
            // Set before the thread exists, so no tick can slip in and use units that are being
            // built.
            starting = true;
            try {
                startThread = std::thread([this] {
                    sched_param param{};
                    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
                    int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
                    // Without the right to real-time scheduling the thread tries the highest nice
                    // level, and failing that too it runs as it is; the start goes on in each
                    // case.
                    if (rc == EPERM) {
                        if (setpriority(PRIO_PROCESS, 0, -20) != 0)
                            ios_log("%s setpriority() failed: %s, nevermind.", "audio_thread", strerror(errno));
                    } else if (rc != 0) {
                        ios_log("%s: Set pthread_setschedparam failed: %s", "audio_thread", strerror(rc));
                    }
                    AudioStart();
                    starting = false;
                });
                startThreadRunning = true;
                activeInUse = active;
                // The rest is done by the start thread; the next UpdateDsp joins it before looking
                // at the units.
                return;
            } catch (const std::system_error&) {
                // The thread could not be made: the tick is released again and the units are built
                // below on this thread instead.
                starting = false;
                Trace("%s Cannot start audio_start_thread", kName);
            }
        }
        if (mainUnit && !restart) {
            // nothing more
        } else if (!mainUnit || rateChanged || idChanged) {
            AudioStart();
        } else {
            ClearPlayRing();
            Trace("%s update_dsp AudioOutputUnitStart", kName);
            if (Status s = mainUnit->Start()) Trace("%s couldn't start audio unit %i", kName, s);
            if (recordUnit)
                if (Status s = recordUnit->Start()) Trace("%s couldn't start record audio unit %i", kName, s);
            // Arms the watchdog: playback has to move before the count runs out.
            watchdog = 0;
            Trace("%s update_dsp done", kName);
        }
    }
    activeInUse = active;
}

// Builds and starts the units for the id, rates and subtype in use.
void ios_dsp::AudioStart() {
    bool hal = subtype == kHal;
    uint32_t captureRate = kRates[captureIndexInUse], playRate = kRates[playIndexInUse];
    if (hal) {
        capture_gain_init(&captureGain, 384, -3876, false);
        playback_gain_init(&playbackGain, 3072, 0);
    }
    if (!sessionSetUp) {
        // The four handshake words start out equal, so no stop request or answer is outstanding.
        request = callbackAck = callbackEvents = controllerAck = 0;
        if (!systemCallConfigured) ios_log("%s setupAudioSession %i %i", kName, 160, int(captureRate));
        sessionSetUp = true;
    }
    size_t lf = idInUse.find('\n');
    std::string inPart = lf == std::string::npos ? idInUse : idInUse.substr(0, lf);
    std::string outPart = lf == std::string::npos ? "" : idInUse.substr(lf + 1);
    // A unit left over from UpdateDsp has the right subtype and is only configured again.
    if (!mainUnit) {
        ios_log("%s update_dsp AudioComponentInstanceNew", kName);
        if (hal) {
            if (Status s = system->CreateUnit(kHal, mainUnit)) ios_log("%s couldn't create audio unit %i", kName, s);
            if (Status s = system->CreateUnit(kHal, recordUnit))
                ios_log("%s couldn't create record audio unit %i", kName, s);
        } else {
            // The voice unit is bound to the chosen devices as it is made, never through the server's
            // defaults: switching those, even for a moment, moves every other program's sound.
            uint32_t in = inPart.empty() ? 0 : system->TranslateUid(inPart);
            uint32_t out = outPart.empty() ? 0 : system->TranslateUid(outPart);
            if (Status s = system->CreateVoiceUnit(in, out, mainUnit))
                ios_log("%s couldn't create audio unit %i", kName, s);
        }
    }
    if (!mainUnit) {
        watchdog = 0; // the watchdog tries again
        return;
    }
    // A pair captures through recordUnit, a voice unit through itself. The steps from here on ask
    // whether recordUnit exists, not for the subtype.
    IAudioUnit* input = recordUnit ? recordUnit.get() : mainUnit.get();
    ios_log("%s update_dsp EnableIO", kName);
    if (Status s = input->EnableIo(Scope::Input, kInputElement, true))
        ios_log("%s couldn't enable audio unit input %i", kName, s);
    // Each unit of the pair works in one direction only, so the recording unit's output is
    // switched off.
    if (recordUnit)
        if (Status s = recordUnit->EnableIo(Scope::Output, kOutputElement, false))
            ios_log("%s couldn't disable record audio unit output %i", kName, s);
    if (Status s = mainUnit->EnableIo(Scope::Output, kOutputElement, true))
        ios_log("%s couldn't enable audio unit output %i", kName, s);

    uint32_t captureDevice = 0, playDevice = 0;
    if (recordUnit) {
        // The defaults stand unless the id names a device that can be translated, so an unplugged
        // device falls back to the default one.
        system->DefaultDevice(Scope::Input, captureDevice);
        system->DefaultDevice(Scope::Output, playDevice);
        if (uint32_t d = inPart.empty() ? 0 : system->TranslateUid(inPart)) captureDevice = d;
        if (uint32_t d = outPart.empty() ? 0 : system->TranslateUid(outPart)) playDevice = d;
        if (captureDevice)
            if (Status s = recordUnit->SetCurrentDevice(kInputElement, captureDevice))
                ios_log("%s couldn't set input device %i", kName, s);
        if (playDevice)
            if (Status s = mainUnit->SetCurrentDevice(kOutputElement, playDevice))
                ios_log("%s couldn't set output device %i", kName, s);
    }

    ios_log("%s update_dsp StreamFormat", kName);
    // Assumed equal to the call's rates, which holds for the voice unit as set below. The pair
    // replaces them with the devices' real rates and bridges the gap with converters.
    deviceCaptureRate = captureRate;
    devicePlayRate = playRate;
    if (recordUnit) {
        std::vector<Device> devices;
        bool listed = system->Devices(devices);
        auto rateOf = [&](uint32_t id, bool in) -> double {
            for (const Device& d : devices)
                if (d.id == id) return in ? d.inputRate : d.outputRate;
            return 0;
        };
        // A rate that cannot be found is 0, and the call's rate stays in use, which also means no
        // converter. A device at 48000 in a 16000 call gets one.
        double in = listed ? rateOf(captureDevice, true) : 0;
        double out = listed ? rateOf(playDevice, false) : 0;
        if (in > 0)
            deviceCaptureRate = uint32_t(in);
        else
            ios_log("%s couldn't get input sample rate %i", kName, kErrNoDevice);
        if (out > 0)
            devicePlayRate = uint32_t(out);
        else
            ios_log("%s couldn't get output sample rate %i", kName, kErrNoDevice);
        ios_log("%s update_dsp sample rate %u %u %u %u", kName, deviceCaptureRate, captureRate, playRate,
                devicePlayRate);
        if (Status s = mainUnit->SetRate(kOutputElement, devicePlayRate))
            ios_log("%s couldn't configure audio unit output %i", kName, s);
        if (playRate != devicePlayRate)
            if (Status s = system->CreateConverter(playRate, devicePlayRate, playConverter))
                ios_log("%s couldn't create output audio converter %i", kName, s);
        if (Status s = recordUnit->SetRate(kInputElement, deviceCaptureRate))
            ios_log("%s couldn't configure audio unit input %i", kName, s);
        if (captureRate != deviceCaptureRate)
            if (Status s = system->CreateConverter(deviceCaptureRate, captureRate, captureConverter))
                ios_log("%s couldn't create input audio converter %i", kName, s);
    } else {
        if (Status s = mainUnit->SetRate(kInputElement, captureRate))
            ios_log("%s couldn't configure audio unit input %i", kName, s);
        if (Status s = mainUnit->SetRate(kOutputElement, playRate))
            ios_log("%s couldn't configure audio unit output %i", kName, s);
        // Frames of 20 ms at the capture rate: 160 at 8000, 320 at 16000.
        unsigned slice = deviceCaptureRate / 8000 * 160;
        if (Status s = mainUnit->SetMaximumFramesPerSlice(slice))
            ios_log("%s couldn't set slice on audio unit input %i", kName, s);
        if (Status s = mainUnit->GetMaximumFramesPerSlice(slice))
            ios_log("%s couldn't get slice on audio unit input %i", kName, s);
    }
    ClearPlayRing();
    // Stored before the callback is installed, since CaptureCallback uses this pointer without
    // testing it.
    captureUnit.store(input, std::memory_order_release);
    if (Status s = input->SetCaptureCallback(&CaptureCallback, this))
        ios_log("%s couldn't set input callback on audio unit %i", kName, s);
    if (Status s = mainUnit->SetPlaybackCallback(&PlaybackCallback, this))
        ios_log("%s couldn't set callback on audio unit %i", kName, s);
    ios_log("%s update_dsp AudioUnitInitialize", kName);
    if (Status s = mainUnit->Initialize()) ios_log("%s couldn't initialize audio unit %i", kName, s);
    if (recordUnit)
        if (Status s = recordUnit->Initialize()) ios_log("%s couldn't initialize record audio unit %i", kName, s);
    ios_log("%s update_dsp AudioOutputUnitStart", kName);
    if (Status s = mainUnit->Start()) ios_log("%s couldn't start audio unit %i", kName, s);
    if (recordUnit)
        if (Status s = recordUnit->Start()) ios_log("%s couldn't start record audio unit %i", kName, s);
    ios_log("%s update_dsp AudioOutputUnitStop", kName);
    if (Status s = mainUnit->Stop()) ios_log("%s couldn't cycle audio unit %i", kName, s);
    if (recordUnit)
        if (Status s = recordUnit->Stop()) ios_log("%s couldn't cycle record audio unit %i", kName, s);
    ios_log("%s update_dsp AudioOutputUnitStart", kName);
    if (Status s = mainUnit->Start()) ios_log("%s couldn't recycle audio unit %i", kName, s);
    if (recordUnit)
        if (Status s = recordUnit->Start()) ios_log("%s couldn't recycle record audio unit %i", kName, s);
    double latency = 0;
    // Replaces the estimate made in the constructor; if the unit gives no latency, the earlier
    // value stays.
    if (mainUnit->GetLatency(kOutputElement, latency) == kOk) {
        deviceDelay = DeviceDelayOf(latency);
        ios_log("%s device delay %u (%.1f ms)", kName, unsigned(deviceDelay.load()), latency * 1000);
    }
    ios_log("%s update_dsp done", kName);
    // Arms the watchdog last, so the time spent building does not count against the new units.
    watchdog = 0;
}

// Rounds a latency up to whole 20 ms steps, counted in samples at 8000: 0.045 s is 2.25 steps, so
// 3, and gives 480. The 1e-6 keeps an exact 0.02 s at one step despite rounding errors. The result
// is at least 160, for a latency of 0 too, and is capped by kMaxDeviceDelay.
uint16_t ios_dsp::DeviceDelayOf(double seconds) {
    double steps = std::ceil(seconds * 8000 / 160 - 1e-6);
    return uint16_t(160 * std::clamp(steps, 1.0, double(kMaxDeviceDelay / 160)));
}

// --- callbacks (the platform's thread) ---------------------------------------------------------

Status ios_dsp::CaptureCallback(void* context, unsigned frames) {
    auto* self = static_cast<ios_dsp*>(context);
    IAudioUnit* unit = self->captureUnit.load(std::memory_order_acquire);
    // More than one buffer: the oldest samples are rendered and dropped.
    while (frames > kCaptureBuffer) {
        // With room for C samples and 2.5 C waiting, this renders C, then 0.5 C, and leaves the
        // newest C for the call below.
        unsigned n = std::min(frames - kCaptureBuffer, kCaptureBuffer);
        unit->Render(self->captureBuffer, n);
        frames -= n;
    }
    if (Status s = unit->Render(self->captureBuffer, frames)) {
        ios_log("%s couldn't record audio %i %u %u", kName, s, kInputElement, frames);
        // A failed render still goes into the ring, as silence, so the tick keeps its rhythm.
        std::memset(self->captureBuffer, 0, sizeof self->captureBuffer);
    }
    uint32_t w = self->captureWrite.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < frames; ++i) {
        self->captureRing[w].store(self->captureBuffer[i], std::memory_order_relaxed);
        w = (w + 1) % kCaptureRing;
    }
    // The release makes the samples visible before the index that announces them; the tick loads
    // it with acquire.
    self->captureWrite.store(w, std::memory_order_release);
    return kOk;
}

// Feeds playConverter from playRing. The samples lie in playScratch and hold only until the next
// call.
unsigned ios_dsp::PlayInput(void* context, unsigned wanted, const float** samples) {
    auto* self = static_cast<ios_dsp*>(context);
    uint32_t r = self->playRead.load(std::memory_order_relaxed);
    uint32_t fill = (self->playWrite.load(std::memory_order_acquire) + kPlayRing - r) % kPlayRing;
    *samples = self->playScratch;
    if (fill == 0) {
        // Nothing queued: silence, and the reader stays behind its writer.
        unsigned n = std::min(wanted, kPlayRing);
        std::fill_n(self->playScratch, n, 0.0f);
        return n;
    }
    // Stops at the ring's end so the read needs no wrapping: with 10 samples before the end and 50
    // wanted it gives 10, and the next call goes on from index 0.
    unsigned n = std::min({wanted, kPlayRing - r, fill});
    for (unsigned i = 0; i < n; ++i) self->playScratch[i] = self->playRing[r + i].load(std::memory_order_relaxed);
    self->playRead.store((r + n) % kPlayRing, std::memory_order_release);
    return n;
}

// Fills one device buffer on the platform's thread and answers stop requests. The begin bit is
// tested before any sample is taken and the end bit after the last, so UpdateDsp can tell the two
// moments apart.
Status ios_dsp::PlaybackCallback(void* context, float* out, unsigned frames) {
    auto* self = static_cast<ios_dsp*>(context);
    uint32_t req = self->request.load(std::memory_order_acquire);
    if ((req ^ self->callbackAck.load(std::memory_order_relaxed)) & kBegan) {
        // The acknowledgement is flipped along with the event, so one request is answered once,
        // however many callbacks follow.
        self->callbackAck.fetch_xor(kBegan);
        self->callbackEvents.fetch_xor(kBegan, std::memory_order_release);
    }
    if (self->playConverter) {
        unsigned produced = 0;
        Status s = self->playConverter->Fill(out, frames, produced, &PlayInput, self);
        if (s || produced < frames) {
            ios_log("%s couldn't convert output audio %i %u %u", kName, s, produced, frames);
            std::fill(out + produced, out + frames, 0.0f);
        }
    } else {
        // What is queued plays, silence after it: a reader that passed its writer would play the ring's
        // old samples and leave the writer a whole ring behind.
        uint32_t r = self->playRead.load(std::memory_order_relaxed);
        uint32_t fill = (self->playWrite.load(std::memory_order_acquire) + kPlayRing - r) % kPlayRing;
        // With 480 frames wanted and 300 queued, 300 are played and 180 are silence.
        unsigned n = std::min(frames, fill);
        for (unsigned i = 0; i < n; ++i) {
            out[i] = self->playRing[r].load(std::memory_order_relaxed);
            r = (r + 1) % kPlayRing;
        }
        std::fill(out + n, out + frames, 0.0f);
        self->playRead.store(r, std::memory_order_release);
    }
    // Counts silence too, since the tick wants to know whether the unit runs, not whether it had
    // sound. The counter may wrap: it is only compared for a difference.
    self->playPlayed.fetch_add(frames, std::memory_order_release);
    // Loaded anew, so a request that arrived during this callback gets its end bit here and its
    // begin bit from the next one.
    req = self->request.load(std::memory_order_acquire);
    if ((req ^ self->callbackAck.load(std::memory_order_relaxed)) & kEnded) {
        self->callbackAck.fetch_xor(kEnded);
        self->callbackEvents.fetch_xor(kEnded, std::memory_order_release);
    }
    return kOk;
}

// --- processing tick (loop thread) ------------------------------------------------------------

unsigned ios_dsp::CaptureInput(void* context, unsigned wanted, const float** samples) {
    auto* self = static_cast<ios_dsp*>(context);
    uint32_t r = self->captureRead.load(std::memory_order_relaxed);
    uint32_t w = self->captureWrite.load(std::memory_order_acquire);
    unsigned fill = (w + kCaptureRing - r) % kCaptureRing;
    unsigned n = std::min({wanted, kCaptureRing - r, fill});
    for (unsigned i = 0; i < n; ++i) self->captureScratch[i] = self->captureRing[r + i].load(std::memory_order_relaxed);
    self->captureRead.store((r + n) % kCaptureRing, std::memory_order_relaxed);
    *samples = self->captureScratch;
    return n;
}

// The heart of a call: measures what was captured and what is still queued, trims the playback
// queue, runs one OneFrame per full captured frame and watches over the start. The timer is set
// again at each end of the function.
void ios_dsp::TimerOnTimeout(ios_dsp_process_timer*) {
    if (starting.load(std::memory_order_acquire)) {
        // The start thread builds the units, converters and gain stages this tick would use.
        processTimer.Start(execInterval / 8);
        return;
    }
    uint32_t captureRate = kRates[captureIndexInUse], playRate = kRates[playIndexInUse];
    // Samples a frame: 160 at rate 8000 and 320 at 16000 for an interval of 160.
    unsigned nIn = execInterval * (captureRate / 8000), nOut = execInterval * (playRate / 8000);
    uint32_t w = captureWrite.load(std::memory_order_acquire);
    uint32_t r = captureRead.load(std::memory_order_relaxed);
    // Captured samples converted to the call's rate: 960 from a 48000 device are 320 at 16000, one
    // frame. The 64 bits keep the product from overflowing; a remainder stays in the ring for the
    // next tick.
    uint64_t available = uint64_t((w + kCaptureRing - r) % kCaptureRing) * captureRate / deviceCaptureRate;
    unsigned frames = unsigned(available / nIn);
    int planned = int(frames * nOut);
    uint32_t played = playPlayed.load(std::memory_order_acquire);
    uint32_t readSeen = playRead.load(std::memory_order_acquire);
    uint32_t fill = (playWrite.load(std::memory_order_relaxed) + kPlayRing - readSeen) % kPlayRing;
    // The ring holds the device's delay and the two frames a tick writes when capture comes in bursts
    // (after a frame run on silence for it), no more: a bound below that cuts 20 ms of sound per burst.
    int bound = int(deviceDelay.load(std::memory_order_relaxed) * playRate / 8000 + 2 * nOut);
    // Leaves room for what this tick will add. With a delay of 160 at rate 16000 the bound is 320
    // + 640 = 960; one planned frame of 320 leaves 640, so a fill of 800 is cut to 640.
    int limit = std::max(0, bound - planned);
    if (int(fill) > limit) {
        Trace("%s adjust %u", kName, fill);
        // Moves the writer back, which drops the newest queued samples; the read index is left to
        // the callback.
        playWrite.store((readSeen + uint32_t(limit)) % kPlayRing, std::memory_order_relaxed);
    }
    // Each direction is judged by its own stream: playback that moves shows the units run, even while
    // the capture side delivers nothing (a suspended or dead microphone, which no rebuild would mend).
    const bool playing = played != playLastSeen;
    if (playing) {
        playLastSeen = played;
        // The start has succeeded. The watchdog is not armed again until units are next started or
        // built.
        watchdog = kDisarmed;
    }
    // Playback keeps its own clock: with capture late or absent, the frames it needs run on silence
    // before less than a frame is left, so the far end is still heard and the channels still send.
    const uint32_t queued = std::min(fill, uint32_t(limit)) + uint32_t(planned);
    // Example: frames of 320, 200 samples queued and no captured frame planned: one frame runs on
    // silence. Without playback nothing drains the queue, so none is made up.
    if (playing && queued < nOut) {
        std::fill_n(recordBuffer, nIn, int16_t(0));
        OneFrame(nIn, nOut);
    }
    for (unsigned f = 0; f < frames; ++f) {
        const float* samples = frameScratch;
        if (captureConverter) {
            unsigned produced = 0;
            Status s = captureConverter->Fill(frameScratch, nIn, produced, &CaptureInput, this);
            if (s || produced < nIn) {
                Trace("%s couldn't convert input audio %i %u %u", kName, s, produced, nIn);
                std::fill(frameScratch + produced, frameScratch + nIn, 0.0f);
            }
        } else {
            // The count of frames came from what the ring holds, so these nIn samples are there
            // and need no further check.
            uint32_t at = captureRead.load(std::memory_order_relaxed);
            for (unsigned i = 0; i < nIn; ++i) {
                frameScratch[i] = captureRing[at].load(std::memory_order_relaxed);
                at = (at + 1) % kCaptureRing;
            }
            captureRead.store(at, std::memory_order_relaxed);
        }
        for (unsigned i = 0; i < nIn; ++i) recordBuffer[i] = ToSample(samples[i]);
        OneFrame(nIn, nOut);
    }
    uint32_t count = watchdog.load();
    if (count < kDisarmed) {
        // Counted in eighths of a millisecond, like the interval: 160 for a tick of 20 ms.
        count += execInterval;
        watchdog = count;
        if (count > kDisarmed - 1) {
            Trace("%s audio start watchdog triggered", kName);
            ClearPlayRing();
            JoinStartThread();
            if (mainUnit) {
                Trace("%s update_dsp AudioUnitUninitialize", kName);
                mainUnit->Stop();
                mainUnit->Uninitialize();
                if (recordUnit) {
                    recordUnit->Stop();
                    recordUnit->Uninitialize();
                }
            }
            // With mainUnit gone, the UpdateDsp below sees a missing unit and builds afresh if
            // audio is still wanted, though id and rates are unchanged. AudioStart then arms the
            // watchdog again, so the attempts repeat until playback moves.
            DisposeUnits(true);
            watchdog = kDisarmed;
            UpdateDsp(false);
        }
    }
    processTimer.Start(execInterval / 8);
}

// Exchanges one frame with the user: recordBuffer goes in at half scale, and playBuffer comes back
// to be scaled up and queued. The tick calls it with silence in recordBuffer when capture is late.
void ios_dsp::OneFrame(unsigned nIn, unsigned nOut) {
    recordFrame = recordBuffer;
    // The mixer works at half scale: the gain stage halves its input, the voice unit's capture is halved
    // here as its playback is doubled below.
    if (subtype == kHal)
        capture_gain(&captureGain, recordBuffer, recordBuffer, int(nIn));
    else
        for (unsigned i = 0; i < nIn; ++i) recordBuffer[i] = half_scale(recordBuffer[i]);
    // A user that writes nothing, or no user at all, thus yields silence.
    std::memset(playBuffer, 0, sizeof playBuffer);
    playFrame = playBuffer;
    // playBuffer is read right after this call, so the user has to fill it before returning.
    if (user) user->AudioFrame(this);
    if (subtype == kVoiceProcessing) {
        for (unsigned i = 0; i < nOut; ++i) playBuffer[i] = full_scale(playBuffer[i]);
    } else {
        playback_gain(&playbackGain, playBuffer, playBuffer, int(nOut));
    }
    uint32_t w = playWrite.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < nOut; ++i) {
        // The inverse of ToSample's scale: 16384 becomes 0.5.
        playRing[w].store(playBuffer[i] / 32768.0f, std::memory_order_relaxed);
        w = (w + 1) % kPlayRing;
    }
    playWrite.store(w, std::memory_order_release);
}

// --- shell and system events -----------------------------------------------------------------

void ios_dsp::DevicesUpdated() {
    EnumerateDevices();
    // A null context marks a list nobody asked for, as opposed to the answer to a query.
    if (user) user->AudioDeviceList(nullptr);
}

// Repeated reports of the same state are dropped, so one plugging makes one new list.
void ios_dsp::HeadsetPlugged(bool on) {
    if (on == plugged) return;
    plugged = on;
    QueryDevices(nullptr);
}

void ios_dsp::HeadsetHook() {
    for (const AudioPhoneEntry& e : list)
        if (e.type == AUDIO_PHONE_HEADSET) {
            // 129 is 0x81, KEY_EHS_TALK. The button belongs to no provider, so the key is credited
            // to the first entry of the headset type and dropped if there is none.
            if (user) user->HookKeyReceived(e.id.c_str(), 129);
            return;
        }
}

void ios_dsp::EarpieceProximity(bool near) {
    // Has an effect only with the loudspeaker on, where CodecModeChange moves the route to the
    // earpiece and back.
    proximity = near;
    CodecModeChange(previousRinging);
    UpdateDsp(false);
}

void ios_dsp::Pause() {
    if (!mainUnit) return;
    if (Status s = mainUnit->Stop()) ios_log("%s couldn't pause audio unit %i", kName, s);
    if (recordUnit)
        if (Status s = recordUnit->Stop()) ios_log("%s couldn't pause record audio unit %i", kName, s);
    // A stopped unit cannot answer a stop request. Flipping both bits makes the wait in UpdateDsp
    // see begin and end at once; Resume flips them back.
    callbackEvents.fetch_xor(kBegan | kEnded);
}

void ios_dsp::Resume() {
    if (!mainUnit) return;
    if (Status s = mainUnit->Start()) ios_log("%s couldn't restart audio unit %i", kName, s);
    if (recordUnit)
        if (Status s = recordUnit->Start()) ios_log("%s couldn't restart record audio unit %i", kName, s);
    callbackEvents.fetch_xor(kBegan | kEnded);
}

// Withdraws the session, has the change handled and waits, at most 20 rounds, until UpdateDsp has
// stopped the units and cleared sessionSetUp, so that the system does not take the session away
// under running units.
void ios_dsp::AudioSessionWillDeactivate() {
    sessionActive = 0;
    ios_log("%s audioSessionWillDeactivate", kName);
    audio_shell_post_audio_change();
    for (int i = 0; i < 20 && sessionSetUp.load(); ++i) audio_shell_poll_wait(5);
}

void ios_dsp::AudioSessionActivated(bool on) {
    // A repeated report changes nothing and posts nothing.
    if (uint32_t(on) == sessionActive.load()) return;
    if (on) {
        systemCallConfigured = true;
        sessionActive = 1;
        audio_shell_post_audio_change();
    } else {
        AudioSessionWillDeactivate();
        // Cleared only after the wait: were it cleared first, a handset, loudspeaker or headset
        // flag still on would keep audio active in UpdateDsp and the units would not stop.
        systemCallConfigured = false;
    }
}

// The C entry points load the device once and do nothing if there is none.
void ios_dsp_devices_updated() {
    if (ios_dsp* d = instance.load()) d->DevicesUpdated();
}
void ios_dsp_headset_plugged(bool plugged) {
    if (ios_dsp* d = instance.load()) d->HeadsetPlugged(plugged);
}
void ios_dsp_headset_hook() {
    if (ios_dsp* d = instance.load()) d->HeadsetHook();
}
void ios_dsp_earpiece_proximity(bool near) {
    if (ios_dsp* d = instance.load()) d->EarpieceProximity(near);
}
void ios_dsp_configure_audio_session() {
    // Set even with no device, so a device created later already waits for the session to become
    // active.
    systemCallConfigured = true;
    ios_log("%s configureAudioSession %i %i", kName, 160, 16000);
}
void ios_dsp_audio_session_activated(bool on) {
    ios_set_audio_session_activated(on);
    if (ios_dsp* d = instance.load()) d->AudioSessionActivated(on);
}
void ios_dsp_audio_session_will_deactivate() {
    if (ios_dsp* d = instance.load()) d->AudioSessionWillDeactivate();
}
void ios_dsp_audio_session_changed() {
    if (ios_dsp* d = instance.load()) d->AudioSessionChanged();
}
void ios_dsp_pause() {
    if (ios_dsp* d = instance.load()) d->Pause();
}
void ios_dsp_resume() {
    if (ios_dsp* d = instance.load()) d->Resume();
}
void ios_dsp_codec_mode_change(bool ringing) {
    // The shell's way to report ringing; the other callers repeat the last state reported here.
    if (ios_dsp* d = instance.load()) d->CodecModeChange(ringing);
}

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/core/iomux.h"

// The core thread: the shell starts it once at start-up and stops it with a handshake before the
// process ends. Every client object lives on it.
//
// Other threads reach the core through two 32-bit words: they change their own field of the
// request word and write one byte to the signal pipe; the core serves every field that differs
// from its acknowledgement word. A field is a toggle or a 2-bit counter, so requests of one field
// that come before the core looks are served once.

// Fields of the request and acknowledgement words.
constexpr uint32_t CORE_EVENT_RING = 0x00003FFFu;   // write position of the shell's event ring
constexpr uint32_t CORE_AUDIO_CHANGE = 0x03000000u; // counter: re-select the audio devices
constexpr uint32_t CORE_PAUSE_RESUME = 0x04000000u; // toggle: pause or resume the audio units
constexpr uint32_t CORE_APP_ACTIVE = 0x10000000u;   // toggle: reopen the sockets (network change)
constexpr uint32_t CORE_REACHABILITY = 0x60000000u; // counter: reachability changed
constexpr uint32_t CORE_STOP = 0x80000000u;         // toggle: the stop handshake

// What the core does for each request; every call comes on the core thread.
class UCoreRequests {
public:
    // Runs the queued event at readPosition (0-16383) and returns the position after it.
    virtual uint32_t CoreEventDispatch(uint32_t readPosition) = 0;
    virtual void CoreAudioChange() = 0;
    virtual void CoreAppActive() = 0;
    virtual void CoreReachability(bool up, bool notCellular) = 0;
    // The shell paused (run false) or resumed the program.
    virtual void CorePauseResume(bool run) = 0;

protected:
    ~UCoreRequests() = default;
};

// The core's end of the signal pipe: registered with the event loop while it lives, it serves the
// pending requests whenever a byte arrives. Without a user the requests are acknowledged and
// nothing else happens (the event ring is then taken as run).
class CoreWakeHandler : public UIoContext {
public:
    CoreWakeHandler(IIoMux* iomux, UCoreRequests* user);
    ~CoreWakeHandler() override;

    void IoContextNotify(bool read, bool write, int position) override;

private:
    void Serve();

    IIoMux* iomux;
    UCoreRequests* user;
};

// Wakes the core: one byte to the signal pipe, when it is open. Any thread.
void ios_wake_core();
// Any thread: ask the core to reopen its sockets, to note a reachability change (the two flags are
// kept for ios_reachability), to re-select the audio devices, to run the event ring up to its
// write position (the ring's enqueue).
void ios_post_app_active();
void ios_post_reachability(bool up, bool notCellular);
void ios_post_audio_change();
// Any thread: the shell pauses (run false) or resumes the program; a pause and a resume that both
// come before the core looks cancel out.
void ios_post_pause_resume(bool run);
void ios_post_event_position(uint32_t writePosition);
// The flags of the latest ios_post_reachability.
void ios_reachability(bool* up, bool* notCellular);
// Waits up to ms on the wait pipe (a timed sleep that nothing cuts short).
void ios_poll_wait(int ms);

// The options the core runs with: "client", the plug-in socket and the ports of the local
// webserver, the API relay socket, no update service (this platform has no provisioning profile),
// the host name of every address, then `extra` (options of the program's own command line, which
// come later and so win). "--password=" and "--https-cert=" of `extra` are dropped with a message:
// the program takes them from owner-only files ("--password-file=", "--https-cert-file=").
std::vector<std::string> core_command_line(const std::string& dataDir, const std::vector<std::string>& extra);

// Creates the signal and wait pipes, then starts the core thread (1 MiB stack) with the command
// line above; each step only once. notify runs on the core thread when its event loop has ended:
// the shell then calls StopClientCore. False when the thread could not be started.
bool StartClientCore(const std::vector<std::string>& extra, void (*notify)());
// What the core thread runs on its event loop: the client, or a test's own body.
using CoreBody = int (*)(IIoMux* iomux, int argc, char** argv);
bool StartCoreThread(const std::vector<std::string>& arguments, void (*notify)(), CoreBody body);
// The stop handshake: asks the core thread to end and waits for it (up to 100 waits of 20 ms; a
// core that does not answer ends the process), then closes the pipes. Returns the core's exit
// status: 0 after an orderly run, not 0 when the client could not start.
int StopClientCore();

// The body of the core thread after the event loop exists: runs the client until the loop ends.
// Returns the exit status.
int client_core_run(IIoMux* iomux, int argc, char** argv);

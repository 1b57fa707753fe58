#pragma once

// The Zoom client behind the client SDK stand-in, played by tests: what the SDK offers and refuses, the
// audio and presence reports, and the record of every call into the SDK. Not part of the framework's
// interface.

#include <chrono>
#include <string>
#include <vector>

#include "platform/zoomsdk/zoom_client_sdk.h"

namespace zoomsdk::simulator {

// One call into the SDK: the operation and its arguments as texts. A device record is four arguments
// (index, name, vendor id, product id); a text the framework holds none of is "(none)".
struct RecordedCall {
    std::string operation;
    std::vector<std::string> args;

    bool operator==(const RecordedCall&) const = default;
};

class IZoomSimulator {
public:
    virtual ~IZoomSimulator() = default;

    // Feature bits the SDK offers; both (3) at start.
    virtual void SetAvailableFeatures(uint64_t features) = 0;
    virtual void SetRefuseRegistration(bool refuse) = 0;
    virtual void SetRefuseAudioDevice(bool refuse) = 0;
    // What SetAudioCmd answers; 0 (accepted) at start.
    virtual void SetAudioCmdAnswer(int32_t answer) = 0;
    // While on (at start), an accepted command is confirmed by the audio report the Zoom client sends
    // after it: status 1 after an end, 2 after an answer, 3 and 4 after a mute change.
    virtual void SetConfirmCommands(bool confirm) = 0;

    // Reports to the delegate on the SDK's report thread, in order. A presence report also becomes what
    // GetIMPresenceStatus answers.
    virtual void ReportAudio(const ZMAudioData_s& data) = 0;
    virtual void ReportPresence(const ZMIMPresenceData_s& data) = 0;

    // Blocks until no report is queued or running, at most timeout. False on time-out.
    virtual bool WaitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;

    virtual std::vector<RecordedCall> Recorded() const = 0;
    virtual std::vector<RecordedCall> Recorded(const std::string& operation) const = 0;
    virtual void ClearRecorded() = 0;
    // Whether a delegate is set and alive.
    virtual bool HasDelegate() const = 0;

    // Back to the state of a fresh process; queued reports are dropped, the delegate stays.
    virtual void Reset() = 0;
};

// The simulator of this process.
IZoomSimulator& GetZoomSimulator();

// Reports with the fields that matter filled in (result true, no error).
ZMAudioData_s MakeAudio(int32_t status);
ZMIMPresenceData_s MakePresence(int32_t status);

} // namespace zoomsdk::simulator

/*
 * Stands in for the launcher API and turns selected calls into text lines that a test can compare.
 * Each recording method formats its arguments and hands the line to Add, which appends it to
 * calls, so the list shows the order in which they arrived. Methods with an empty body only
 * satisfy the interface and leave no trace, so a missing line for one of them proves nothing.
 */
#pragma once

// A launcher API that writes down what the native side asks of the web applications, one line
// each ("Name arg,arg"; "-" for none).

#include <string>
#include <vector>

#include "client/app/launcher_api.h"

class RecordingLauncher : public ILauncherApi {
public:
    // Grows in call order and is never emptied here; a test that wants just the later calls clears
    // it or remembers the size. No lock guards it, so calls and checks must not overlap across
    // threads.
    std::vector<std::string> calls;

    void AddUser(ULauncherApi*) override {}
    void RemoveUser(ULauncherApi*) override {}
    // For example, a null sip, "22", "Bob" and 1 give "StartCall -,22,Bob,1".
    void StartCall(const char* sip, const char* num, const char* dn, int video) override {
        Add("StartCall " + T(sip) + "," + T(num) + "," + T(dn) + "," + std::to_string(video));
    }
    void PrepareCall(const char* text) override { Add("PrepareCall " + T(text)); }
    void StartChat(const char* sip) override { Add("StartChat " + T(sip)); }
    void AddEvent(uint32_t, int, uint64_t, const char*, const char*, const char*) override {}
    void SetPushToken(const char* token) override { Add("SetPushToken " + T(token)); }
    void SetClose(bool) override {}
    void SetDocking(bool, bool) override {}
    void SetDetach(bool) override {}
    // A bool prints as 1 or 0, and the second value is written even when present is false: false
    // and 2 give "SetGsmState 0,2".
    void SetGsmState(bool present, int state) override {
        Add("SetGsmState " + std::to_string(present) + "," + std::to_string(state));
    }
    void SetConfigApp(const char*) override {}
    void SetStatusHeader(const char*) override {}
    void SetRingerService(const char*) override {}
    void SetAudioService(const char*) override {}
    void SetVideoService(const char*) override {}
    void SetAppSharingService(const char*) override {}
    void SetRemoteControlService(const char*) override {}
    void SetSignalingService(const char*) override {}
    void SetServicePwd(const char*) override {}
    void SetAutoOffline(bool present, bool offline) override {
        Add("SetAutoOffline " + std::to_string(present) + "," + std::to_string(offline));
    }
    // The first argument is not recorded, so calls that differ in it alone give equal lines. Kind
    // 3 with a null text gives "CallControl 3,-".
    void CallControl(const char*, int kind, const char* text) override {
        Add("CallControl " + std::to_string(kind) + "," + T(text));
    }
    void SetAutostart(bool, bool) override {}
    void SetExpectTouches(bool present, bool touches) override {
        Add("SetExpectTouches " + std::to_string(present) + "," + std::to_string(touches));
    }
    void SetShownLocked(bool present, bool locked) override {
        Add("SetShownLocked " + std::to_string(present) + "," + std::to_string(locked));
    }
    void SetProximity(bool present, bool nearby) override {
        Add("SetProximity " + std::to_string(present) + "," + std::to_string(nearby));
    }
    void SetNoPushAutostart(bool) override {}
    void SetRunningClientServer(bool) override {}
    void SetBusylightHttpPort(unsigned) override {}
    void SetLock(bool) override {}
    void SetLockPin(unsigned) override {}
    void SetLockClock(const char*) override {}
    void SetLockTime(unsigned) override {}
    void SetEmergency(const char*) override {}
    void LocalNotificationClicked(const char* key, int action, const char* reply) override {
        Add("LocalNotificationClicked " + T(key) + "," + std::to_string(action) + "," + T(reply));
    }
    // Without arguments the line is the bare name, with no space after it.
    void Wake() override { Add("Wake"); }
    void ShowHome() override {}
    void Lock() override {}
    void ShowApp(const char* app) override { Add("ShowApp " + T(app)); }
    void CheckPinResult(const char*, const char*, const char*, bool) override {}

private:
    // Copies the text, so the caller's buffer may go away afterwards. Null becomes "-" while an
    // empty text stays empty, which keeps the two apart; a text that is itself "-" looks like
    // null.
    static std::string T(const char* t) { return t ? t : "-"; }
    void Add(std::string line) { calls.push_back(std::move(line)); }
};

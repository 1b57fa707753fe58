/*
 * Lets a test watch and steer the devices and media sessions that call signaling uses, without
 * hardware or network. The audio, ringer and video fakes share a base that answers lookups from an
 * editable device list and notes requests in a DeviceLog; given the same log, they show the order
 * of requests across the kinds. FakeMediaProvider creates FakeMedia sessions, which the test finds
 * in live and moves on with Complete, Connected and FinishClose, each leading to a callback on the
 * session's UMedia. The log and the live list are held by plain pointer and must outlive the
 * objects that use them.
 */
#pragma once

// Device managers and a media provider that record what call signaling asks of them, one line a
// call, and media sessions the test completes and closes when it chooses. Loop thread only.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/audio/tones.h"
#include "client/core/iomux.h"
#include "client/media/media.h"
#include "client/video/video_io.h"

// Filled by FakeDeviceIo::Note, which puts the kind first, so the same request to two managers
// stays distinguishable: "audio QueryDevices" and "video QueryDevices".
class DeviceLog {
public:
    std::vector<std::string> lines;
    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
};

// The device-manager part the three kinds share: one list of devices with types and capabilities.
template <class Base>
class FakeDeviceIo : public Base {
public:
    // The id also serves as the device's name. What type and capabilities mean depends on the kind
    // of manager.
    struct Device {
        std::string id;
        uint32_t type;
        uint32_t capabilities;
    };
    explicit FakeDeviceIo(DeviceLog* log, const char* kind) : log(log), kind(kind) {}

    // Device users and select users are separate lists: QueryDevices answers the former, and only
    // changes to the latter are logged. Removing a user drops all its entries, even if it was
    // added twice.
    void AddDeviceUser(UDeviceIo* user) override { deviceUsers.push_back(user); }
    void RemoveDeviceUser(UDeviceIo* user) override { std::erase(deviceUsers, user); }
    void AddSelectUser(USelectDeviceIo* user) override {
        users.push_back(user);
        Note("AddSelectUser");
    }
    void RemoveSelectUser(USelectDeviceIo* user) override {
        std::erase(users, user);
        Note("RemoveSelectUser");
    }
    void QueryDevices(void* source) override {
        Note("QueryDevices");
        // The answers come before QueryDevices returns: with the three audio devices, each user
        // gets three MediaIoDeviceAdded calls and then one result. The loops run over the lists
        // themselves, so a callback must not add or remove device users or devices.
        for (UDeviceIo* u : deviceUsers) {
            for (const Device& d : devices)
                u->MediaIoDeviceAdded(this, source, d.id.c_str(), d.type, d.capabilities, d.id.c_str(), false);
            u->MediaIoQueryDevicesResult(this, source);
        }
    }
    void StartDevice(void*, void*, const char* id, int kind_) override {
        // Unlike the requests that go through S, this one and StopDevice need an id that is not
        // null.
        Note("StartDevice " + std::string(id) + " " + std::to_string(kind_));
    }
    void StopDevice(void*, const char* id) override { Note("StopDevice " + std::string(id)); }
    // The key's choice (chosen), else the first device.
    const char* GetDeviceIo(const char* app) override {
        // A null key is looked up as "-". The chosen id is not checked against devices, so a test
        // can hand out one that is not in the list. The returned pointer belongs to the map or the
        // list and holds only until that entry changes.
        auto it = chosen.find(S(app));
        if (it != chosen.end()) return it->second.c_str();
        return devices.empty() ? nullptr : devices[0].id.c_str();
    }
    int GetDeviceIoType(const char* id) override {
        for (const Device& d : devices)
            if (d.id == S(id)) return static_cast<int>(d.type);
        // An unknown or null id gets the type of the first device, so an audio lookup of "x"
        // reports a headset, while DeviceCapabilities reports 0 for the same id.
        return devices.empty() ? 0 : static_cast<int>(devices[0].type);
    }
    const char* DeviceByType(int type) override {
        // The first match in list order wins: of the two headsets, headset-1 is returned.
        for (const Device& d : devices)
            if (static_cast<int>(d.type) == type) return d.id.c_str();
        return nullptr;
    }
    // Selecting and changing are only noted. GetDeviceIo keeps its answer until the test changes
    // chosen or devices itself.
    void SelectDevice(const char* app, const char* id) override { Note("SelectDevice " + S(app) + " " + S(id)); }
    void ChangeDevice(const char* app, const char* id) override { Note("ChangeDevice " + S(app) + " " + S(id)); }

    std::vector<Device> devices;
    std::map<std::string, std::string> chosen;
    std::vector<USelectDeviceIo*> users;
    std::vector<UDeviceIo*> deviceUsers;

protected:
    // Makes a null text visible as "-" in the log, and keeps it out of std::string, which may not
    // be built from null.
    static std::string S(const char* s) { return s ? s : "-"; }
    void Note(const std::string& what) { log->lines.push_back(kind + " " + what); }
    DeviceLog* log;
    std::string kind;
};

class FakeAudioIo : public FakeDeviceIo<IAudioIo> {
public:
    explicit FakeAudioIo(DeviceLog* log) : FakeDeviceIo(log, "audio") {
        // a headset that takes call-state codes, and one that must be acquired first
        devices = {{"headset-1", AUDIO_DEVICE_HEADSET, AUDIO_CAP_HOOK_DEVICE},
                   {"headset-2", AUDIO_DEVICE_HEADSET, AUDIO_CAP_HOOK_DEVICE | AUDIO_CAP_HOOK_ACQUIRE},
                   {"speaker", AUDIO_DEVICE_HANDSFREE, 0}};
    }
    void AddHookUser(UHookDevice* user) override {
        hookUsers.push_back(user);
        Note("AddHookUser");
    }
    void RemoveHookUser(UHookDevice* user) override {
        std::erase(hookUsers, user);
        Note("RemoveHookUser");
    }
    // The answer of the device to AcquireHookDevice (a HOOK_MSG_ text), to every hook user.
    void HookAnswer(const char* id, const char* msg) {
        // Works on a copy because a user may add or remove hook users while it handles the
        // message. A user removed by an earlier one is still called in this round, so it must
        // still exist.
        std::vector<UHookDevice*> users = hookUsers;
        for (UHookDevice* u : users) u->HookDeviceMsg(id, msg);
    }
    std::vector<UHookDevice*> hookUsers;
    uint32_t DeviceCapabilities(const char* id) override {
        for (const Device& d : devices)
            if (d.id == S(id)) return d.capabilities;
        return 0;
    }
    void SendHookKey(const char* id, uint8_t code, uint8_t, const char*, const char*) override {
        // The code is logged in decimal, so 0x85 appears as 133. The other number and the two
        // texts are left out of the line.
        Note("SendHookKey " + S(id) + " " + std::to_string(code));
    }
    void PlayTone(uint32_t flags, int count, const void* segments) override {
        const auto* s = static_cast<const ToneSegment*>(segments);
        char text[96];
        // The line shows the frequencies of the first segment only: flags 1 with two segments
        // starting at 425 and 0 gives "PlayTone 1 2 425+0". With a count of 0 no segment is read
        // and the line ends in "0+0".
        std::snprintf(text, sizeof(text), "PlayTone %u %d %u+%u", flags, count, count ? s->frequency1 : 0,
                      count ? s->frequency2 : 0);
        Note(text);
        lastTone.assign(s, s + count);
    }
    std::vector<ToneSegment> lastTone; // every segment of the last tone played
    void StopTone() override { Note("StopTone"); }
    void SetTestMode(bool on) override { Note(std::string("TestMode ") + (on ? "on" : "off")); }
    // Names are the ids here.
    const char* GetDeviceName(unsigned index) override {
        // Null past the end lets a caller walk the names by index: with three devices, 0 to 2 give
        // names and 3 gives null.
        return index < devices.size() ? devices[index].id.c_str() : nullptr;
    }
    // Gives no answer by itself; the test sends the device's reply with HookAnswer, and so decides
    // when it comes or whether it comes at all.
    void AcquireHookDevice(const char* id) override { Note("AcquireHookDevice " + S(id)); }
    void StartHookDevice(const char* id) override { Note("StartHookDevice " + S(id)); }
    void StopHookDevice(const char* id) override { Note("StopHookDevice " + S(id)); }
    void Mute(bool microphone, bool speaker) override {
        // The flags appear as digits, microphone first: "Mute 1 0" is the microphone muted and the
        // speaker not.
        Note("Mute " + std::to_string(microphone) + " " + std::to_string(speaker));
    }
    // Yields no channel, so a caller has to cope with null; the log line is the only effect. The
    // video manager does the same.
    std::unique_ptr<IAudioIoChannel> CreateChannel(UMediaIoChannel*) override {
        Note("CreateChannel");
        return nullptr;
    }
    void SetChannelCoder(IAudioIoChannel*, uint32_t coder, bool, unsigned frameMs) override {
        Note("SetChannelCoder " + std::to_string(coder) + " " + std::to_string(frameMs));
    }
};

class FakeRingerIo : public FakeDeviceIo<IRingerIo> {
public:
    explicit FakeRingerIo(DeviceLog* log) : FakeDeviceIo(log, "ringer") {
        devices = {{"ringer-1", DEVICE_TYPE_RINGER_SPEAKER, 0}};
    }
    void StartRinging(const char* id, int mode, const char* ringtone) override {
        Note("StartRinging " + S(id) + " " + std::to_string(mode) + " " + S(ringtone));
    }
    void StopRinging(const char* id) override { Note("StopRinging " + S(id)); }
    // The same for any argument, so a caller that passes it on to StartRinging leaves "bells" at
    // the end of that line.
    const char* GetRingtone(const char*) override { return "bells"; }
    void PlayNotificationTone(const char* id, int mode, const char* tone) override {
        Note("PlayNotificationTone " + S(id) + " " + std::to_string(mode) + " " + S(tone));
    }
};

class FakeVideoIo : public FakeDeviceIo<IVideoIo> {
public:
    explicit FakeVideoIo(DeviceLog* log) : FakeDeviceIo(log, "video") { devices = {{"camera-1", 0, 0}}; }
    void StartVideoDevice(void*, void*, const char* id, int width, int height, int flag) override {
        // The size is joined by an x and the flag comes last, as in "StartVideoDevice camera-1
        // 640x480 0".
        Note("StartVideoDevice " + S(id) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
             std::to_string(flag));
    }
    std::unique_ptr<IVideoIoChannel> CreateChannel(UMediaIoChannel*) override {
        Note("CreateChannel");
        return nullptr;
    }
    void UnshareAllApplications(void*) override { Note("UnshareAllApplications"); }
    void RemoteVideoPriority(void*, const char* channel, bool on) override {
        Note("RemoteVideoPriority " + S(channel) + " " + std::to_string(on));
    }
};

// A media session the test drives: it keeps what it was initialised with and reports completion
// and closing only when told to.
class FakeMedia : public IMedia, public UIoExec {
public:
    FakeMedia(IIoMux* mux, UMedia* user, std::vector<FakeMedia*>* live) : mux(mux), user(user), live(live) {
        // A session enters the list when it is made and leaves it when destroyed, so live holds
        // existing sessions only, and an empty list shows that the user has deleted them all.
        live->push_back(this);
    }
    ~FakeMedia() override { std::erase(*live, this); }
    void Initialize(const MediaInitParameters& p) override {
        // Only stores the parameters. The user hears nothing until the test calls Complete, so a
        // test can look at the state in between.
        parameters = p;
        initialized = true;
    }
    void RewriteIceCredentials(const char*, const char*) override {}
    void ResetSrtpSessions() override {}
    // Takes over the remote description, replacing that of an earlier connect. The result is
    // reported only through Connected.
    void Connect(std::unique_ptr<MediaConfig> remote, bool, int, int) override { this->remote = std::move(remote); }
    void RtpSend(const uint8_t*, size_t, uint32_t, uint32_t, bool) override {}
    void RtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool) override {}
    void RtcpSend(const uint8_t*, size_t) override {}
    void SendDtmf(char digit, uint8_t payloadType) override {
        // Digits add up in the order sent, "5" then "#" giving "5#", while the payload type is
        // that of the latest digit.
        dtmf += digit;
        dtmfPayloadType = payloadType;
    }
    void Recording(bool on) override { recordings.push_back(on); }
    void SendFir() override {}
    void ReleaseEndpoints() override {}
    void Close() override {
        closeAsked = true;
        // Goes through the mux so that MediaCloseComplete comes from IoExec and not from inside
        // Close, while the user is still busy closing. With closeAtOnce false the session stays
        // open until FinishClose.
        if (closeAtOnce) mux->SetExec(this, nullptr);
    }
    // The test: local description ready.
    void Complete(const MediaConfig& config) { user->MediaInitializeComplete(this, config); }
    // The test: the connect asked for has succeeded (error: failed).
    void Connected(const char* error = nullptr) { user->MediaConnectResult(this, error); }
    // The test: the close finishes now.
    void FinishClose() { mux->SetExec(this, nullptr); }
    // The user owns the session and may delete it in this callback, so nothing may follow the call
    // here.
    void IoExec(void*) override { user->MediaCloseComplete(this); }

    MediaInitParameters parameters;
    std::unique_ptr<MediaConfig> remote;
    std::string dtmf;
    std::vector<bool> recordings;
    uint8_t dtmfPayloadType = 0; // of the last digit sent
    bool initialized = false;
    bool closeAsked = false;
    // Read when Close is called, so a test that wants to hold back the end of a session clears it
    // on that session beforehand.
    bool closeAtOnce = true;

private:
    IIoMux* mux;
    UMedia* user;
    std::vector<FakeMedia*>* live;
};

class FakeMediaProvider : public IMediaProvider {
public:
    IMedia* CreateMedia(IIoMux* mux, UMedia* user, IInstanceLog*, int) override {
        // The session puts itself into live and takes itself out again, so the provider neither
        // adds nor deletes anything, but it must outlive its sessions.
        return new FakeMedia(mux, user, &live); // owned by the user
    }
    std::vector<FakeMedia*> live;
    bool closeAtOnce = true;
};

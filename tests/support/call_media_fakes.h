#pragma once

// The media side of a call under test: a call that writes down what its media side asks of it,
// media sessions and io channels the test scripts, and device managers that make such channels.
// A scripted session builds its local description the way a media session does (it asks its user
// for the coders by index and gives each the payload type of the first matching entry of the table
// it was initialised with) and reports initialisation, connect results and its close only when the
// test says so. The call's message writers build the call message as the call does
// ({"mt":"Signaling","call":id,"sig":{"type":...}} with the media part) and keep its text, so a
// test can read it or hand it to another call's media side. Loop thread only.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/core/json.h"
#include "client/media/media.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call_media.h"
#include "client/video/video_io.h"

class FakeCall : public USignalingCallMedia {
public:
    explicit FakeCall(int32_t id = 4, IMediaProvider* provider = nullptr) : id(id), provider(provider) {
        for (int i = 0; i < 16; i++) conferenceId[i] = static_cast<uint8_t>(0xa0 + i + id);
        for (int i = 0; i < 16; i++) std::snprintf(conferenceIdText + 2 * i, 3, "%02x", conferenceId[i]);
    }

    // ---- Settings of the test ----
    int32_t id;
    IMediaProvider* provider;
    uint16_t state = 0;
    int callClass = 0;
    bool videoAllowed = false;
    bool videoDisabled = false;
    bool answered = false;
    bool replaces = false;
    bool registration = true;
    bool doNotStartCamera = false;
    bool recorded = false;
    bool dtmfQueued = false;
    int hookState = HOOK_DEVICE_READY;
    IAudioIo* audioIo = nullptr;
    IVideoIo* videoIo = nullptr;
    MediaParameters parameters;
    uint8_t conferenceId[16];
    char conferenceIdText[33];
    // Where the media side's object is, so MediaClosed can destroy it as the call does.
    std::unique_ptr<SignalingCallMedia>* owner = nullptr;

    // ---- What happened ----
    std::vector<std::string> lines;
    struct Sent {
        std::string type;
        std::string text;
        bool fit;
    };
    std::vector<Sent> sent;
    struct Event {
        std::string name;
        std::string text;
    };
    std::vector<Event> events;
    unsigned timerStarts[CALL_TIMERS] = {};
    unsigned timerMs[CALL_TIMERS] = {};
    bool timerRunning[CALL_TIMERS] = {};
    bool mediaClosed = false;
    SignalingCallMedia* media = nullptr; // set by the test: the writers ask it for the media part

    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : lines) n += l == line;
        return n;
    }
    std::vector<Event> EventsNamed(const std::string& name) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.name == name) out.push_back(e);
        return out;
    }

    // ---- USignalingCallMedia ----
    uint16_t CallState() const override { return state; }
    int32_t CallId() const override { return id; }
    int CallClass() const override { return callClass; }
    const uint8_t* ConferenceId() const override { return conferenceId; }
    const char* ConferenceIdText() const override { return conferenceIdText; }
    bool VideoAllowed() const override { return videoAllowed; }
    bool VideoDisabled() const override { return videoDisabled; }
    bool Answered() const override { return answered; }
    bool ReplacesBrokenCall() const override { return replaces; }
    bool HasRegistration() const override { return registration; }
    void* CallContext() override { return this; }
    MediaParameters* CallMediaParameters() const override { return const_cast<MediaParameters*>(&parameters); }
    IMediaProvider* CallMediaProvider(int) const override { return provider; }
    IAudioIo* CallAudioIo() const override { return audioIo; }
    IVideoIo* CallVideoIo() const override { return videoIo; }
    const char* DeviceAppKey() const override { return "hw-key"; }
    bool DoNotStartCamera() const override { return doNotStartCamera; }
    bool CallRecorded() const override { return recorded; }
    int HookDeviceState() const override { return hookState; }

    void SendSetup() override {
        state = 1;
        Write("setup");
    }
    void SendAlert() override {
        lines.push_back("SendAlert");
        if (state == 0x81) state = 0x84;
    }
    void SendConn() override {
        state = 0x85;
        Write("conn");
    }
    void SendChannels() override { Write("channels"); }
    void ClearCall(int cause) override { lines.push_back("ClearCall " + std::to_string(cause)); }
    void HookKeyInCall() override { lines.push_back("HookKeyInCall"); }
    void HookKeyRinging() override { lines.push_back("HookKeyRinging"); }
    void ReportCallConnected(bool connected) override {
        lines.push_back(std::string("ReportCallConnected ") + (connected ? "1" : "0"));
    }
    void ReportMediaEvent(const MediaEvent& event) override {
        char code[16];
        std::snprintf(code, sizeof(code), "%x", event.code);
        lines.push_back("ReportMediaEvent " + std::string(code) + " " + event.text);
    }
    void MonitorEvent(const char* name, json_io& json, uint16_t root) override {
        std::vector<char> out(SIGNALING_CALL_EVENT_SIZE);
        char* at = out.data();
        std::string text = json.write(root, at, out.data() + out.size()) ? std::string(out.data()) : "(too long)";
        events.push_back({name, text});
    }
    void StartCallTimer(int timer, unsigned ms) override {
        timerStarts[timer]++;
        timerMs[timer] = ms;
        timerRunning[timer] = true;
        lines.push_back("Timer " + std::to_string(timer) + " " + std::to_string(ms));
    }
    bool CallTimerRunning(int timer) const override { return timerRunning[timer]; }
    bool DtmfQueued() const override { return dtmfQueued; }
    void AudioConnected() override { lines.push_back("AudioConnected"); }
    void StopCallTone() override { lines.push_back("StopCallTone"); }
    void RtpReceivedWithoutChannel(const void*, size_t length) override {
        lines.push_back("RtpReceivedWithoutChannel " + std::to_string(length));
    }
    void TakeOverBrokenCall() override { lines.push_back("TakeOverBrokenCall"); }
    void ReplacementMediaFailed() override { lines.push_back("ReplacementMediaFailed"); }
    void RtpReconnectNeeded(const MediaEvent&) override { lines.push_back("RtpReconnectNeeded"); }
    void MediaClosed() override {
        mediaClosed = true;
        lines.push_back("MediaClosed");
        if (owner) owner->reset(); // the call deletes itself, and its media side with it
    }

    // The last message sent of a type; empty when none.
    std::string Last(const std::string& type) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->type == type) return it->text;
        return {};
    }

private:
    void Write(const char* type) {
        lines.push_back(std::string("Send ") + type);
        if (!media) return;
        std::vector<char> buffer(65536);
        std::vector<char> scratch(8192);
        auto json = std::make_unique<json_io>(buffer.data());
        char idText[16];
        std::snprintf(idText, sizeof(idText), "%d", id);
        uint16_t root = json->add_object(JSON_ID_NONE, nullptr);
        json->add_string(root, "mt", "Signaling");
        json->add_json(root, "call", idText);
        uint16_t sig = json->add_object(root, "sig");
        json->add_string(sig, "type", type);
        json_scratch tmp{scratch.data(), scratch.data() + scratch.size()};
        bool fit = media->SendLocalMedia(*json, sig, tmp);
        size_t length = json->encode(buffer.size());
        sent.push_back({type, std::string(buffer.data(), length), fit});
    }
};

class ScriptedProvider;

class ScriptedMedia : public IMedia {
public:
    ScriptedMedia(ScriptedProvider* provider, UMedia* user, int type);
    ~ScriptedMedia() override;

    void Initialize(const MediaInitParameters& p) override {
        parameters = p;
        initialized = true;
    }
    void Connect(std::unique_ptr<MediaConfig> remote, bool controlled, int remoteRole, int localRole) override {
        connects.push_back({std::move(remote), controlled, remoteRole, localRole});
    }
    void RewriteIceCredentials(const char* u, const char* p) override { rewrites.push_back({u, p}); }
    void ResetSrtpSessions() override {}
    void ReleaseEndpoints() override { endpointsReleased++; }
    void RtpSend(const uint8_t*, size_t length, uint32_t timestamp, uint32_t value, bool) override {
        sends.push_back("rtp " + std::to_string(length) + " " + std::to_string(timestamp) + " " +
                        std::to_string(value));
    }
    void RtpForward(const uint8_t*, size_t length, uint32_t timestamp, int16_t advance, bool marker) override {
        sends.push_back("forward " + std::to_string(length) + " " + std::to_string(timestamp) + " " +
                        std::to_string(advance) + " " + std::to_string(marker));
    }
    void RtcpSend(const uint8_t*, size_t length) override { sends.push_back("rtcp " + std::to_string(length)); }
    void SendDtmf(char digit, uint8_t payloadType) override {
        sends.push_back(std::string("dtmf ") + digit + " " + std::to_string(payloadType));
    }
    void Recording(bool on) override { sends.push_back(std::string("recording ") + (on ? "on" : "off")); }
    void SendFir() override { sends.push_back("fir"); }
    void Close() override { closeAsked = true; }

    // ---- The test's side ----
    // The local description as a session builds it: address, port, ICE with `candidates` host
    // candidates (none: a description without candidates), coders as the user answers.
    MediaConfig Description(unsigned candidates = 1) {
        MediaConfig c;
        c.mediaType = parameters.mediaType;
        c.address = "192.0.2.10";
        c.port = static_cast<uint16_t>(parameters.portMin ? parameters.portMin : 50000);
        MediaIceConfig& ice = c.ice.emplace();
        ice.userFragment = "uf" + std::to_string(parameters.mediaType);
        ice.password = "password-of-twenty-two";
        ice.fingerprint = "sha-256 AB:CD";
        ice.rtcpMux = parameters.rtcpMux;
        for (unsigned i = 0; i < candidates; i++) {
            IceCandidate k;
            k.foundation = "f" + std::to_string(i);
            k.address = "192.0.2.10";
            k.rtpPort = c.port;
            k.rtcpPort = static_cast<uint16_t>(c.port + 1);
            k.rtpPriority = 2130706431u - i;
            k.rtcpPriority = 2130706430u - i;
            ice.candidates.push_back(k);
        }
        bool video = parameters.mediaType == 1 || parameters.mediaType == 2;
        int count = video ? user->AvailableVideoCoders() : user->AvailableAudioCoders();
        for (int i = 0; i < count; i++) {
            Codec k;
            k.coder = video ? user->AvailableVideoCoder(i) : user->AvailableAudioCoder(i);
            k.number = static_cast<uint32_t>(i);
            k.payloadType = 0;
            if (parameters.assignments)
                for (const CodecAssignments& a : *parameters.assignments)
                    if (a.coder == k.coder) {
                        k.payloadType = a.payloadType;
                        break;
                    }
            if (k.coder == 128) {
                c.profileLevelId = 0x428014;
                c.packetizationMode = 1;
                c.levelAsymmetryAllowed = 0;
                c.maxBr = 2500;
                c.maxFs = 8160;
                c.maxMbps = 245000;
            }
            c.codecs.push_back(k);
        }
        return c;
    }
    void Complete(unsigned candidates = 1) { user->MediaInitializeComplete(this, Description(candidates)); }
    void Complete(const MediaConfig& c) { user->MediaInitializeComplete(this, c); }
    void ConnectDone(const char* error = nullptr) { user->MediaConnectResult(this, error); }
    void Event(int kind, uint32_t code, const char* text, const char* source = "RTP") {
        user->MediaEventReceived(this, kind, std::make_unique<MediaEvent>(code, text, source));
    }
    // An event without a record, as key-frame requests come.
    void Feedback(int kind) { user->MediaEventReceived(this, kind, nullptr); }
    void Statistics(uint8_t remote, uint32_t lost, uint32_t jitter, uint32_t roundTrip) {
        auto r = std::make_unique<RtcpStatistics>();
        r->remote = remote;
        r->lost = lost;
        r->jitter = jitter;
        r->roundTrip = roundTrip;
        user->MediaEventReceived(this, MEDIA_EVENT_STATISTICS, std::move(r));
    }
    void Rtp(size_t length = 160) {
        std::vector<uint8_t> payload(length, 0xd5);
        if (!firstRtpSeen) {
            firstRtpSeen = true;
            user->MediaRtpRecv(this, "198.51.100.7", 4000, 0x1234, 0);
        }
        user->MediaRtpRecvResult(this, payload.data(), payload.size(), 160, 0, false);
    }
    // The close completes: the user deletes this session inside the call.
    void CloseDone() { user->MediaCloseComplete(this); }

    struct ConnectCall {
        std::unique_ptr<MediaConfig> remote;
        bool controlled;
        int remoteRole, localRole;
    };
    struct Rewrite {
        std::string user, password;
    };
    int type;
    MediaInitParameters parameters;
    bool initialized = false;
    bool closeAsked = false;
    unsigned endpointsReleased = 0;
    bool firstRtpSeen = false;
    std::vector<ConnectCall> connects;
    std::vector<Rewrite> rewrites;
    std::vector<std::string> sends;

private:
    ScriptedProvider* provider;
    UMedia* user;
};

class ScriptedProvider : public IMediaProvider {
public:
    IMedia* CreateMedia(IIoMux*, UMedia* user, IInstanceLog*, int type) override {
        created++;
        return new ScriptedMedia(this, user, type); // owned by the user, deleted after its close
    }
    // The live session of a type (0 audio, 1 video), the newest first; null when none.
    ScriptedMedia* Session(int type) const {
        for (auto it = live.rbegin(); it != live.rend(); ++it)
            if ((*it)->type == type) return *it;
        return nullptr;
    }
    std::vector<ScriptedMedia*> live;
    unsigned created = 0;
};

inline ScriptedMedia::ScriptedMedia(ScriptedProvider* provider, UMedia* user, int type)
    : type(type), provider(provider), user(user) {
    provider->live.push_back(this);
}

inline ScriptedMedia::~ScriptedMedia() {
    std::erase(provider->live, this);
}

// An io channel that writes down what it is asked; it reports its close when the test says so.
// Its manager keeps a view of it that outlives it, so a test can look after the user deleted it.
struct ChannelView {
    unsigned packets = 0;
    size_t bytes = 0;
    bool deleted = false;
    bool closeAsked = false;
};

// The lines the channels and their manager write, in order.
struct ChannelLog {
    std::vector<std::string> lines;
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

template <class Base>
class ScriptedChannel : public Base {
public:
    ScriptedChannel(ChannelLog* log, std::string name, UMediaIoChannel* user, ChannelView* view)
        : log(log), name(std::move(name)), user(user), view(view) {}
    ~ScriptedChannel() override {
        view->deleted = true;
        Note("deleted");
    }
    void Start() override { Note("Start"); }
    void Stop() override { Note("Stop"); }
    void Close() override {
        Note("Close");
        view->closeAsked = true;
    }
    void RtpRecv(const uint8_t*, size_t length, uint32_t, int16_t, bool) override {
        view->packets++;
        view->bytes += length;
    }
    void EventRecv(int kind, std::unique_ptr<MediaEventRecord>) override { Note("EventRecv " + std::to_string(kind)); }
    // The close completes: the user deletes the channel inside.
    void CloseDone() { user->MediaIoCloseComplete(this); }

protected:
    void Note(const std::string& what) { log->lines.push_back(name + " " + what); }
    ChannelLog* log;
    std::string name;
    UMediaIoChannel* user;
    ChannelView* view;
};

class ScriptedVideoChannel : public ScriptedChannel<IVideoIoChannel> {
public:
    using ScriptedChannel::ScriptedChannel;
    void Initialize(void* context, const char* channelId, uint32_t coder, int type, int remoteServices) override {
        Note(std::string("Initialize ") + (context ? "call " : "- ") + (channelId ? channelId : "-") + " " +
             std::to_string(coder) + " " + std::to_string(type) + " " + std::to_string(remoteServices));
    }
};

// Device managers that make scripted channels, over any manager of that kind (Base) for the rest;
// the last channel made stays reachable while it lives.
template <class Base>
class ChannelAudioIo : public Base {
public:
    using Base::Base;
    std::unique_ptr<IAudioIoChannel> CreateChannel(UMediaIoChannel* user) override {
        channelLog.lines.push_back("CreateChannel");
        views.push_back(std::make_unique<ChannelView>());
        auto channel =
            std::make_unique<ScriptedChannel<IAudioIoChannel>>(&channelLog, "audio-channel", user, views.back().get());
        last = channel.get();
        return channel;
    }
    void SetChannelCoder(IAudioIoChannel* channel, uint32_t coder, bool vad, unsigned frameMs) override {
        channelLog.lines.push_back(std::string("SetChannelCoder ") + (channel == last ? "channel " : "other ") +
                                   std::to_string(coder) + " " + std::to_string(vad) + " " + std::to_string(frameMs));
    }
    ChannelView* View() const { return views.empty() ? nullptr : views.back().get(); }
    ChannelLog channelLog;
    std::vector<std::unique_ptr<ChannelView>> views;
    ScriptedChannel<IAudioIoChannel>* last = nullptr;
};

template <class Base>
class ChannelVideoIo : public Base {
public:
    using Base::Base;
    std::unique_ptr<IVideoIoChannel> CreateChannel(UMediaIoChannel* user) override {
        channelLog.lines.push_back("CreateChannel");
        views.push_back(std::make_unique<ChannelView>());
        auto channel = std::make_unique<ScriptedVideoChannel>(&channelLog, "video-channel", user, views.back().get());
        last = channel.get();
        made.push_back(last);
        return channel;
    }
    ChannelView* View() const { return views.empty() ? nullptr : views.back().get(); }
    ScriptedVideoChannel* Channel() const { return View() && !View()->deleted ? last : nullptr; }
    // Completes the close of one channel asked to close; false when there was none.
    bool CompleteClose() {
        for (size_t i = 0; i < views.size(); i++)
            if (views[i]->closeAsked && !views[i]->deleted) {
                made[i]->CloseDone();
                return true;
            }
        return false;
    }
    ChannelLog channelLog;
    std::vector<std::unique_ptr<ChannelView>> views;
    std::vector<ScriptedVideoChannel*> made; // valid while their view is not deleted
    ScriptedVideoChannel* last = nullptr;
};

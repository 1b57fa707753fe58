#pragma once

// Media sessions and io channels a test scripts: a session builds its local description the way a
// media session does (it asks its user for the coders by index and gives each the payload type of
// the first matching entry of the table it was initialised with), and reports initialisation,
// connect results and its close only when the test says so. Every request is written down.
// Loop thread only.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/media/media.h"
#include "client/video/video_io.h"
#include "tests/client/signaling/fake_devices.h"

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

template <class Base>
class ScriptedChannel : public Base {
public:
    ScriptedChannel(DeviceLog* log, std::string name, UMediaIoChannel* user, ChannelView* view)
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
    DeviceLog* log;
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

// Device managers that make scripted channels; the last one made stays reachable while it lives.
class ChannelAudioIo : public FakeAudioIo {
public:
    explicit ChannelAudioIo(DeviceLog* log) : FakeAudioIo(log) {}
    std::unique_ptr<IAudioIoChannel> CreateChannel(UMediaIoChannel* user) override {
        Note("CreateChannel");
        views.push_back(std::make_unique<ChannelView>());
        auto channel =
            std::make_unique<ScriptedChannel<IAudioIoChannel>>(log, "audio-channel", user, views.back().get());
        last = channel.get();
        return channel;
    }
    void SetChannelCoder(IAudioIoChannel* channel, uint32_t coder, bool vad, unsigned frameMs) override {
        Note(std::string("SetChannelCoder ") + (channel == last ? "channel " : "other ") + std::to_string(coder) + " " +
             std::to_string(vad) + " " + std::to_string(frameMs));
    }
    ChannelView* View() const { return views.empty() ? nullptr : views.back().get(); }
    ScriptedChannel<IAudioIoChannel>* Channel() const { return View() && !View()->deleted ? last : nullptr; }
    std::vector<std::unique_ptr<ChannelView>> views;
    ScriptedChannel<IAudioIoChannel>* last = nullptr;
};

class ChannelVideoIo : public FakeVideoIo {
public:
    explicit ChannelVideoIo(DeviceLog* log) : FakeVideoIo(log) {}
    std::unique_ptr<IVideoIoChannel> CreateChannel(UMediaIoChannel* user) override {
        Note("CreateChannel");
        views.push_back(std::make_unique<ChannelView>());
        auto channel = std::make_unique<ScriptedVideoChannel>(log, "video-channel", user, views.back().get());
        last = channel.get();
        made.push_back(last);
        return channel;
    }
    // Completes the close of every channel asked to close; false when there was none.
    bool CloseAsked() {
        for (size_t i = 0; i < views.size(); i++)
            if (views[i]->closeAsked && !views[i]->deleted) {
                made[i]->CloseDone();
                return true;
            }
        return false;
    }
    ChannelView* View() const { return views.empty() ? nullptr : views.back().get(); }
    ScriptedVideoChannel* Channel() const { return View() && !View()->deleted ? last : nullptr; }
    std::vector<std::unique_ptr<ChannelView>> views;
    std::vector<ScriptedVideoChannel*> made; // valid while their view is not deleted
    ScriptedVideoChannel* last = nullptr;
};

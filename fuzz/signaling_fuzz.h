#pragma once

// What the signaling fuzz targets share: a PBX connection that goes nowhere, media sessions whose
// completions the driver delivers between inputs, a quiet audio device manager, and messages
// handed to the signaling client as its websocket would.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"

namespace signaling_fuzz {

class FakePbxConnection : public IAppWebsocketClient {
public:
    void Connect(const char*, const char*, const char*, const char*, const char*, const char*, const char*, bool,
                 const char*, const char*, const char*) override {}
    void Connect(const char*, const char*, IAppWebsocketAuthenticator* a, bool) override { delete a; }
    void MessageComplete() override {}
    void MessageSend(json_io&, char*, size_t) override {}
    void MessageSendText(const char* text) override { (void)std::strlen(text); }
    void MessageSendBinary(const void*, size_t) override {}
    void Encrypt(const char*, const char*, char*, size_t) override {}
    void Decrypt(const char*, const char*, char* out, size_t size) override {
        if (size) *out = 0;
    }
    void Hash(const char*, const char*, char*, size_t) override {}
    void Close() override {}
};

template <class Connection = FakePbxConnection>
class ProviderOf : public IAppWebsocketClientProvider {
public:
    IAppWebsocketClient* Create(UAppWebsocketClient*, IInstanceLog*) override {
        return new Connection; // owned by the signaling client
    }
};
using Provider = ProviderOf<>;

// Each line of the input, in order, while keepOn() holds.
template <class KeepOn, class Each>
void ForEachLine(const uint8_t* data, size_t size, KeepOn keepOn, Each each) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at <= text.size() && keepOn();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        each(text.substr(at, end - at));
        at = end + 1;
    }
}

// Media sessions whose completions the driver delivers between messages.
class Sessions;

class Session : public IMedia {
public:
    Session(UMedia* user, Sessions* all);
    ~Session() override;
    void Initialize(const MediaInitParameters& p) override {
        type = p.mediaType;
        initializing = true;
    }
    void RewriteIceCredentials(const char*, const char*) override {}
    void ResetSrtpSessions() override {}
    void Connect(std::unique_ptr<MediaConfig>, bool, int, int) override { connecting = true; }
    void RtpSend(const uint8_t*, size_t, uint32_t, uint32_t, bool) override {}
    void RtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool) override {}
    void RtcpSend(const uint8_t*, size_t) override {}
    void SendDtmf(char, uint8_t) override {}
    void Recording(bool) override {}
    void SendFir() override {}
    void ReleaseEndpoints() override {}
    void Close() override { closing = true; }

    UMedia* user;
    Sessions* all;
    int type = 0;
    bool initializing = false;
    bool connecting = false;
    bool closing = false;
};

class Sessions : public IMediaProvider {
public:
    IMedia* CreateMedia(IIoMux*, UMedia* user, IInstanceLog*, int) override {
        return new Session(user, this); // owned by the call's media side
    }
    // Delivers one pending completion or close; false when none is pending.
    bool DeliverOne() {
        for (Session* s : live) {
            if (s->initializing) {
                s->initializing = false;
                MediaConfig config;
                config.mediaType = s->type;
                config.address = "127.0.0.1";
                config.port = 40000;
                // the audio coders a session of the client offers, first the wideband one
                for (auto [coder, pt] : {std::pair<uint32_t, uint32_t>{22, 9}, {1, 8}, {2, 0}})
                    if (config.mediaType == MEDIA_TYPE_AUDIO)
                        config.codecs.push_back(Codec{coder, 0, 20, 20, 0, pt, {}, 0, {}, 0, 0});
                s->user->MediaInitializeComplete(s, config);
                return true;
            }
            if (s->connecting) {
                s->connecting = false;
                s->user->MediaConnectResult(s, nullptr);
                return true;
            }
            if (s->closing) {
                s->closing = false;
                s->user->MediaCloseComplete(s);
                return true;
            }
        }
        return false;
    }
    void DeliverAll() {
        for (int i = 0; i < 64 && DeliverOne(); ++i) {
        }
    }
    std::vector<Session*> live;
};

inline Session::Session(UMedia* user, Sessions* all) : user(user), all(all) {
    all->live.push_back(this);
}

inline Session::~Session() {
    std::erase(all->live, this);
}

// An audio device manager that records nothing: the call only needs answers.
class QuietAudio : public IAudioIo {
public:
    void AddSelectUser(USelectDeviceIo*) override {}
    void RemoveSelectUser(USelectDeviceIo*) override {}
    void AddDeviceUser(UDeviceIo*) override {}
    void RemoveDeviceUser(UDeviceIo*) override {}
    void ChangeDevice(const char*, const char*) override {}
    void QueryDevices(void*) override {}
    void StartDevice(void*, void*, const char*, int) override {}
    void StopDevice(void*, const char*) override {}
    const char* GetDeviceIo(const char*) override { return "headset"; }
    int GetDeviceIoType(const char*) override { return 2; }
    void SelectDevice(const char*, const char*) override {}
    void AddHookUser(UHookDevice*) override {}
    void RemoveHookUser(UHookDevice*) override {}
    uint32_t DeviceCapabilities(const char*) override { return AUDIO_CAP_HOOK_DEVICE; }
    void SendHookKey(const char*, uint8_t, uint8_t, const char*, const char*) override {}
    void PlayTone(uint32_t, int count, const void* segments) override {
        if (count > 0) (void)*static_cast<const uint8_t*>(segments);
    }
    void StopTone() override {}
    void SetTestMode(bool) override {}
    const char* GetDeviceName(unsigned index) override { return index == 0 ? "headset" : nullptr; }
    void AcquireHookDevice(const char*) override {}
    void StartHookDevice(const char*) override {}
    void StopHookDevice(const char*) override {}
    void Mute(bool, bool) override {}
    std::unique_ptr<IAudioIoChannel> CreateChannel(UMediaIoChannel*) override { return nullptr; }
    void SetChannelCoder(IAudioIoChannel*, uint32_t, bool, unsigned) override {}
};

inline void Deliver(SignalingClient* client, std::vector<char> line) {
    line.push_back(0);
    json_io json(line.data());
    if (!json.read() || json.item_count() == 0 || json.item(0).type != JSON_TYPE_OBJECT) return;
    const char* mt = json.get_string(0, "mt");
    const char* src = json.get_string(0, "src");
    if (mt) client->AppWebsocketClientMessage(nullptr, json, 0, mt, src);
}

inline void Deliver(SignalingClient* client, const std::string& text) {
    Deliver(client, std::vector<char>(text.begin(), text.end()));
}

// What lives from one input to the next: the event loop and the fakes.
struct Shared {
    std::unique_ptr<IIoMux> iomux{IIoMux::Create(0)};
    Provider provider;
    Sessions sessions;
    QuietAudio audio;
};

inline Shared& shared() {
    static Shared s;
    return s;
}

// A signaling service whose registration is up at a PBX connection that goes nowhere.
struct RegisteredSignaling {
    explicit RegisteredSignaling(Shared& s) : sessions(s.sessions) {
        devices.audio = &s.audio;
        devices.mediaProvider = &s.sessions;
        service = std::make_unique<SignalingService>(s.iomux.get(), nullptr, nullptr, nullptr, nullptr, &s.provider,
                                                     &parameters, devices, &args);
        AppStartInfo info;
        info.appName = "signaling";
        info.appDomain = "";
        service->AppStart(info);
        signaling = service->GetSignaling();
        signaling->SetClient("ws://pbx.invalid/", nullptr, "phone", "sip", "usr", "pwd", "example.test", nullptr, 0,
                             true);
        signaling->SetRegistration("hw", "phone", 0);
        client = signaling->Client();
        client->AppWebsocketClientConnectComplete(nullptr);
        Deliver(client, std::string(R"({"mt":"RegisterResult","src":"registration","prefixSubs":"0","tones":3})"));
    }

    // Each line of the input while the PBX connection stays, the media sessions' completions
    // delivered after each, as the event loop would.
    template <class Each>
    void EachLine(const uint8_t* data, size_t size, Each each) {
        ForEachLine(
            data, size, [&] { return signaling->Client() == client; },
            [&](const std::string& line) {
                each(line);
                sessions.DeliverAll();
            });
    }

    // The instance stops; calls send their release and close their media. Traps when a call
    // outlives its signaling object.
    void Stop() {
        SignalingClient* draining = signaling->Client();
        signaling->Stop();
        sessions.DeliverAll();
        if (draining) draining->AppWebsocketClientClosed(nullptr);
        sessions.DeliverAll();
        if (SignalingCall::Alive()) __builtin_trap();
    }

    Sessions& sessions;
    MediaParameters parameters;
    AppServiceStartArgs args;
    SignalingDevices devices;
    std::unique_ptr<SignalingService> service;
    Signaling* signaling = nullptr;
    SignalingClient* client = nullptr;
};

} // namespace signaling_fuzz

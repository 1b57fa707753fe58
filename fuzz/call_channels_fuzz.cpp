// What a call's media side makes of the media part of the PBX's call messages ("channels_cmd",
// "channels" with coder entries, ICE objects and candidates). The first byte chooses the call
// (outgoing or incoming, video, test-point class, answered, a small scratch buffer for the
// answers); the rest is a run of call messages, one JSON text a line. Between messages the
// sessions complete what they were asked (initialisation, connects), the incoming call answers,
// and at the end the call closes and waits for every session and channel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/silent_audio.h"
#include "client/core/iomux.h"
#include "client/core/json.h"
#include "client/signaling/signaling_call_media.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/call_media_fakes.h"

namespace {

// A video manager with one camera and nothing behind it; its channels are the scripted ones.
class NullVideoIo : public IVideoIo {
public:
    void AddDeviceUser(UDeviceIo*) override {}
    void RemoveDeviceUser(UDeviceIo*) override {}
    void AddSelectUser(USelectDeviceIo*) override {}
    void RemoveSelectUser(USelectDeviceIo*) override {}
    void QueryDevices(void*) override {}
    void StartDevice(void*, void*, const char*, int) override {}
    void StopDevice(void*, const char*) override {}
    const char* GetDeviceIo(const char*) override { return "camera"; }
    int GetDeviceIoType(const char*) override { return 0; }
    void SelectDevice(const char*, const char*) override {}
    void ChangeDevice(const char*, const char*) override {}
    void StartVideoDevice(void*, void*, const char*, int, int, int) override {}
    void UnshareAllApplications(void*) override {}
    void RemoteVideoPriority(void*, const char*, bool) override {}
};

// Completes what the sessions were asked so far; sessions made meanwhile complete too.
void Settle(ScriptedProvider& provider, std::vector<ScriptedMedia*>& completed, size_t& connectsDone) {
    for (int round = 0; round < 4; round++) {
        bool any = false;
        for (size_t i = 0; i < provider.live.size(); i++) {
            ScriptedMedia* m = provider.live[i];
            if (m->closeAsked) continue;
            if (std::find(completed.begin(), completed.end(), m) == completed.end()) {
                completed.push_back(m);
                m->Complete(m->type == 0 ? 2 : 0);
                any = true;
                break; // the list may have changed
            }
        }
        if (!any) break;
    }
    size_t total = 0;
    for (ScriptedMedia* m : provider.live) total += m->connects.size();
    if (total > connectsDone) {
        connectsDone = total;
        for (size_t i = 0; i < provider.live.size(); i++) {
            ScriptedMedia* m = provider.live[i];
            if (!m->closeAsked && !m->connects.empty())
                m->ConnectDone(m->connects.size() % 3 == 0 ? "IceFailed" : nullptr);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t choice = data[0];
    static std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    ChannelAudioIo<SilentAudioIo> audio(iomux.get());
    ChannelVideoIo<NullVideoIo> video;
    ScriptedProvider provider;
    FakeCall call(4, &provider);
    call.audioIo = &audio;
    bool incoming = choice & 1;
    if (choice & 2) {
        call.videoAllowed = true;
        call.videoIo = &video;
    }
    call.callClass = (choice & 4) ? 1 : 0;
    call.answered = choice & 8;
    call.replaces = choice & 16;
    call.videoDisabled = choice & 32;
    auto media = std::make_unique<SignalingCallMedia>(&call, nullptr, nullptr);
    call.media = media.get();
    call.owner = &media;

    std::vector<ScriptedMedia*> completed;
    size_t connectsDone = 0;
    if (incoming) {
        call.state = 0x81;
        media->CreateMedia(false);
    } else {
        media->CreateMedia(false);
        media->CreateAudioIoChannel();
        if (call.videoIo) media->StartVideo();
        Settle(provider, completed, connectsDone);
    }

    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t at = 0;
    for (int n = 0; n < 8 && at <= text.size() && media; n++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        FuzzText message(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        auto json = std::make_unique<json_io>(message.get());
        if (!json->read() || !json->item_count()) continue;
        uint16_t sig = json->get_object(0, "sig");
        if (sig == JSON_ID_NONE) continue;
        media->RecvRemoteMedia(*json, sig);
        if (!media) break;
        Settle(provider, completed, connectsDone);
        if (!media) break;
        if (incoming && (call.state & 0xff) == 0x84 && (choice & 64)) call.SendConn();
        Settle(provider, completed, connectsDone);
    }
    if (!media) return 0;
    // every message written must read back as JSON
    for (const FakeCall::Sent& s : call.sent) {
        if (!s.fit) continue;
        FuzzText back(reinterpret_cast<const uint8_t*>(s.text.data()), s.text.size());
        json_io check(back.get());
        if (!check.read()) __builtin_trap();
    }
    // the call goes: it waits for every session and channel
    if (!media->Close()) {
        for (int round = 0; round < 8 && media; round++) {
            if (!provider.live.empty())
                provider.live.front()->CloseDone();
            else if (!video.CompleteClose())
                break;
        }
    }
    return 0;
}

// The conference relay: three coder-192 channels of one context take what peers send. The input is
// a run of records, each a one-byte selector, a 16-bit big-endian length and a message: selector % 3
// picks the channel; bit 2 closes that channel and opens it again (a channel joining late); bit 3
// turns the message's session id into one the relay gave out. Every delivery key is confirmed and the
// relay's repeat timers fire after each record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/appsharing/app_sharing_io.h"
#include "client/appsharing/conference.h"
#include "client/core/debug.h"

namespace {

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

class Connection : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        keys.push_back(key);
        if (length >= 2 && data[0] == 0) ids.push_back(data[1]);
    }
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    std::vector<uint32_t> keys;
    std::vector<uint8_t> ids; // sessions announced to this channel's peer
};

class User : public UAppSharingIo {
public:
    void CloseAppSharingIoComplete(AppSharingIo*) override {}
    void AddAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*, const char*,
                                  bool) override {}
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void*, size_t, uint32_t, void*, bool, uint32_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    static const Log log;
    User user;
    int context = 0;
    appsharing::SharingOptions options;
    options.clock = [] { return int64_t(0); };
    AppSharingIo io(mux.get(), &log, options);
    io.SetRemoteControlFactory([](URemoteControl*) { return nullptr; });
    io.Initialize(&user, nullptr);
    Connection connections[3];
    std::unique_ptr<AppSharingIoChannel> channels[3];
    auto open = [&](int i) {
        channels[i] = io.CreateChannel(&connections[i], "me");
        channels[i]->Initialize(&context, "c", 192);
        channels[i]->Open();
    };
    for (int i = 0; i < 3; i++) open(i);
    auto& relay = const_cast<appsharing::ConferenceRelay&>(io.Relay());
    while (size >= 3) {
        const uint8_t selector = data[0];
        size_t n = size_t(data[1]) << 8 | data[2];
        data += 3;
        size -= 3;
        if (n > size) n = size;
        std::vector<uint8_t> message(data, data + n);
        data += n;
        size -= n;
        const int i = selector % 3;
        if (selector & 4) {
            channels[i].reset();
            connections[i].keys.clear();
            connections[i].ids.clear();
            open(i);
        }
        if ((selector & 8) && message.size() >= 2 && !connections[i].ids.empty())
            message[1] = uint8_t(connections[i].ids[message[1] % connections[i].ids.size()] | 128);
        channels[i]->SctpRecv(message.data(), message.size());
        for (int k = 0; k < 3; k++) {
            const auto keys = std::move(connections[k].keys);
            connections[k].keys.clear();
            for (uint32_t key : keys) channels[k]->SctpAck(key);
        }
        relay.TimerOnTimeout(const_cast<ITimer*>(&relay.SharingInfoTimer()));
        relay.TimerOnTimeout(const_cast<ITimer*>(&relay.ForwardingInfoTimer()));
        relay.TimerOnTimeout(const_cast<ITimer*>(&relay.DeletionTimer()));
    }
    for (auto& c : channels) c.reset();
    return 0;
}

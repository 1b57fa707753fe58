// What a peer sends on a call's sharing data channel, and the tile records a screen buffer takes.
// Byte 0 chooses: bit 0 the JRFB2 coder (else JRFB), bit 1 the phoneload viewer, bit 2 the screen
// buffer instead of the channel. The rest is a run of records, each a 16-bit big-endian length and
// that many bytes: data-channel messages for the channel (every fourth one comes from the web
// viewer instead, and every delivery key of what the channel sent is confirmed), or tile records
// for the screen buffer (column, row, version, update, x, y, width, height, coding, data), with a
// sink registered that receives the viewer's answers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/appsharing/app_sharing_io.h"
#include "client/appsharing/screen_buffer.h"
#include "client/core/debug.h"

namespace {

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

class Images : public appsharing::IImageBuffer {
public:
    explicit Images(appsharing::UImageBuffer* user) : user(user) {}
    void Capture(uint32_t, appsharing::IScreenBuffer* b) override {
        if (b) b->UpdateAppResolution(640, 480);
    }
    void Clean(uint32_t) override {}
    bool GetWindowPosition(uint32_t, int& x, int& y, int& scale) override {
        x = 5;
        y = 6;
        scale = 150;
        return true;
    }
    void SubscribeApplications() override { user->Add(1, "a", "b", "", false); }
    void UnsubscribeApplications() override {}
    void CloseImageBuffer() override {}
    appsharing::UImageBuffer* user;
};

class Connection : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoSctpSend(const uint8_t*, size_t, uint32_t key) override { keys.push_back(key); }
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    std::vector<uint32_t> keys;
};

class Viewer : public UAppSharingIo {
public:
    void CloseAppSharingIoComplete(AppSharingIo*) override {}
    void AddAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*, const char*,
                                  bool) override {}
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void* data, size_t length, uint32_t, void*, bool, uint32_t) override {
        // the container takes the message whole
        const auto* p = static_cast<const volatile uint8_t*>(data);
        for (size_t i = 0; i < length; i++) sum += p[i];
    }
    unsigned sum = 0;
};

class Channel : public appsharing::UScreenSink {
public:
    void SctpSend(const uint8_t*, size_t, uint32_t key) override { keys.push_back(key); }
    void ContainerSend(const uint8_t*, size_t) override {}
    void RequestRegion(uint32_t, int, int, int, int) override {}
    void RequestNewPicture(uint32_t) override {}
    std::vector<uint32_t> keys;
};

std::vector<std::vector<uint8_t>> Records(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    while (size >= 2) {
        size_t n = size_t(data[0]) << 8 | data[1];
        data += 2;
        size -= 2;
        if (n > size) n = size;
        out.emplace_back(data, data + n);
        data += n;
        size -= n;
    }
    return out;
}

void ScreenBufferRun(IIoMux* mux, const Log& log, const std::vector<std::vector<uint8_t>>& records) {
    appsharing::ScreenBuffer buffer(&log);
    Channel channel;
    appsharing::ScreenSinkSettings s;
    s.clock = [] { return int64_t(0); };
    appsharing::ScreenSink sink(mux, &channel, &buffer, s, &log);
    buffer.UpdateAppResolution(1920, 1080);
    buffer.RegisterScreenSink(&sink);
    for (const auto& r : records) {
        if (r.size() < 9) {
            // a viewer's answer
            sink.Recv(r.data(), r.size());
            continue;
        }
        auto u = std::make_unique<appsharing::ImageUpdate>();
        u->column = r[0] % 32;
        u->row = r[1] % 20;
        u->version = r[2];
        u->update = r[3];
        u->x = r[4];
        u->y = r[5];
        u->width = r[6];
        u->height = r[7];
        u->coding = r[8] % 3;
        u->data.assign(r.begin() + 9, r.end());
        buffer.AddImageUpdate(std::move(u));
        sink.TimerOnTimeout(sink.PacingTimer());
        for (uint32_t key : std::vector<uint32_t>(channel.keys)) sink.SctpRecvAck(key);
        channel.keys.clear();
    }
    buffer.UnregisterScreenSink(&sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    static const Log log;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const auto records = Records(data + 1, size - 1);
    if (mode & 4) {
        ScreenBufferRun(mux.get(), log, records);
        return 0;
    }
    appsharing::SharingOptions options;
    options.phoneLoad = (mode & 2) != 0;
    options.clock = [] { return int64_t(0); };
    Viewer viewer;
    Connection connection;
    int context = 0, container = 0;
    AppSharingIo io(mux.get(), &log, options, [](appsharing::UImageBuffer* u) { return std::make_unique<Images>(u); });
    io.Initialize(&viewer, nullptr);
    // remote input is executed by its own target (remote_command): here the channel only checks it
    io.SetRemoteControlFactory([](URemoteControl*) { return nullptr; });
    io.AddRemoteContainer(&context, &container, "c", 7);
    io.SubscribeApplications();
    {
        auto channel = io.CreateChannel(&connection, "me");
        channel->Initialize(&context, "c", (mode & 1) ? 193 : 192);
        channel->Open();
        io.ShareApplication(&context, 1, false);
        size_t i = 0;
        for (const auto& r : records) {
            if (++i % 4 == 0)
                io.SignalingMessage(&container, r.data(), r.size());
            else
                channel->SctpRecv(r.data(), r.size());
            for (uint32_t key : std::vector<uint32_t>(connection.keys)) channel->SctpAck(key);
            connection.keys.clear();
        }
        channel->Close();
    }
    return 0;
}

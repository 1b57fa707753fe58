// Clipboard traffic on a remote-control (coder-193) sharing channel: a run of records, each a
// one-byte selector, a 16-bit big-endian length and that many bytes. Selector bit 7 clear: a data-
// channel message whose type is 18 + selector % 12 (clipboard chunks and acknowledgements, the
// rest of the record from byte 1); set: one of the six local transfers (selector % 6) of the record's
// bytes repeated to a length of up to 300000. Every delivery key is confirmed; the channel's
// repeat timers are run now and then.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/appsharing/app_sharing_io.h"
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
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t) override {
        if (length >= 4 && data[0] >= 18 && data[0] <= 28 && data[0] % 2 == 0)
            acks.push_back({uint8_t(data[0] + 1), 128, data[2], data[3]});
    }
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    std::vector<std::vector<uint8_t>> acks; // what the peer would answer to our chunks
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
    Connection connection;
    int context = 0;
    unsigned sum = 0;
    AppSharingIo io(mux.get(), &log, appsharing::SharingOptions{});
    io.SetRemoteControlFactory([](URemoteControl*) { return nullptr; });
    io.Initialize(&user, nullptr);
    io.SetClipboardReceiver([&](appsharing::ClipboardKind, const uint8_t* d, size_t n) {
        // the receiver reads what it is handed whole
        for (size_t i = 0; i < n; i++) sum += d[i];
    });
    auto channel = io.CreateChannel(&connection, "me");
    channel->Initialize(&context, "c", 193);
    channel->Open();
    size_t round = 0;
    while (size >= 3) {
        const uint8_t selector = data[0];
        size_t n = size_t(data[1]) << 8 | data[2];
        data += 3;
        size -= 3;
        if (n > size) n = size;
        std::vector<uint8_t> record(data, data + n);
        data += n;
        size -= n;
        if (selector & 128) {
            std::vector<uint8_t> bytes;
            const size_t length = record.empty() ? 0 : size_t(record[0]) * 1200;
            for (size_t i = 0; i < length; i++) bytes.push_back(record[i % record.size()]);
            const uint8_t* p = bytes.data();
            switch (selector % 6) {
            case 0:
                io.ClipboardUpdate(p, bytes.size());
                break;
            case 1:
                io.ClipboardFileFormats(p, bytes.size());
                break;
            case 2:
                io.ClipboardFileRequest(p, bytes.size());
                break;
            case 3:
                io.ClipboardFiles(p, bytes.size());
                break;
            case 4:
                io.ClipboardFileDataRequest(p, bytes.size());
                break;
            default:
                io.ClipboardFileData(p, bytes.size());
                break;
            }
        } else {
            record.insert(record.begin(), uint8_t(18 + selector % 12));
            channel->SctpRecv(record.data(), record.size());
        }
        // the peer acknowledges some of what was sent; the repeat timers fire now and then
        if (++round % 3 == 0) {
            const auto acks = std::move(connection.acks);
            connection.acks.clear();
            for (const auto& a : acks) channel->SctpRecv(a.data(), a.size());
        }
        if (round % 5 == 0) {
            auto& out = const_cast<appsharing::ClipboardSender&>(channel->ClipboardOut());
            out.TimerOnTimeout(const_cast<ITimer*>(&out.RequestTimer()));
            out.TimerOnTimeout(const_cast<ITimer*>(&out.FilesTimer()));
            out.TimerOnTimeout(const_cast<ITimer*>(&out.FileDataTimer()));
        }
    }
    channel.reset();
    return int(sum & 0);
}

// A shared X window (Xvfb, a window of the test's own drawing) reaches a viewer of ours written from
// the message format (tests/peers/sharing_viewer.py) through the real image buffer, screen buffer,
// sink and sharing channel; the data channel between them is the test's: it delivers each message
// to the viewer and confirms its key after a delay, or loses it (never delivered, never confirmed).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/appsharing/app_sharing_io.h"
#include "client/appsharing/conference.h"
#include "client/appsharing/image_buffer.h"
#include "tests/support/bytes_text.h"
#include "tests/support/files.h"
#include "tests/support/loop_driver.h"
#include "tests/support/peer_process.h"
#include "tests/support/picture_decode.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/tls_test_util.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb.h"

namespace sharing_viewer_test {

using namespace appsharing;
using kolt_test::XClient;

constexpr int kWidth = 400, kHeight = 300;

uint32_t Page(int x, int y) {
    return (y % 24 < 14 && (x / 4) % 7 < 5 && x > 20 && x < 380) ? 0x202020 : 0xf8f8f0;
}
uint32_t Edited(int x, int y) {
    // a line of text changed and a coloured box appeared
    if (y >= 48 && y < 72 && x > 40 && x < 260) return ((x / 3) % 4 == 0 && y % 24 < 14) ? 0x2020c0 : 0xf8f8f0;
    if (x >= 300 && x < 360 && y >= 200 && y < 260) return 0xc04020;
    return Page(x, y);
}
uint32_t Scrolled(int x, int y) {
    return Page(x, y + 24);
}

// A viewer process of ours: its answers ("M <hex>") are handed on by a reader thread, its other
// lines kept for Shows.
class ViewerPeer {
public:
    ~ViewerPeer() { StopAnswers(); }
    bool Started() const { return process.Started(); }
    void Deliver(const uint8_t* data, size_t length) { process.Write("M " + kolt_test::Hex(data, length) + "\n"); }
    // From the script thread: answers go to `answer` (which runs them on the loop) until StopAnswers.
    void StartAnswers(std::function<void(std::vector<uint8_t>)> answer) {
        reader = std::thread([this, answer = std::move(answer)] {
            std::string line;
            while (!stop) {
                if (!process.ReadLine(line, std::chrono::milliseconds(100))) continue;
                if (line.rfind("M ", 0) == 0) {
                    answer(kolt_test::Unhex(line.substr(2)));
                    continue;
                }
                std::lock_guard<std::mutex> lock(linesMutex);
                lines.push_back(line);
                linesReady.notify_all();
            }
        });
    }
    void StopAnswers() {
        stop = true;
        if (reader.joinable()) reader.join();
    }
    // The viewer's picture equals the colours' picture of kWidth x kHeight; from the script thread.
    bool Shows(uint32_t (*colour)(int, int), const std::string& path) {
        process.Write("D " + path + "\n");
        std::unique_lock<std::mutex> lock(linesMutex);
        if (!linesReady.wait_for(lock, std::chrono::milliseconds(kolt_test::kWaitLimitMs),
                                 [&] { return !lines.empty(); }))
            return false;
        const std::string done = lines.front();
        lines.pop_front();
        lock.unlock();
        if (done != "DONE " + std::to_string(kWidth) + " " + std::to_string(kHeight)) return false;
        const std::string file = kolt_test::ReadFile(path);
        const auto picture = kolt_test::DecodePng(std::vector<uint8_t>(file.begin(), file.end()));
        if (picture.width != kWidth || picture.height != kHeight) return false;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                if ((picture.pixels[size_t(y) * kWidth + size_t(x)] & 0xffffff) != colour(x, y)) return false;
        return true;
    }

private:
    PeerProcess process{{"/usr/bin/python3", SHARING_VIEWER_SCRIPT}};
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex linesMutex;
    std::condition_variable linesReady;
    std::deque<std::string> lines;
};

// The test's data channel: loses a share of the messages, delivers the others (to a viewer at once,
// to one of our channels on its next tick) and confirms each after 5 to 40 ms.
class DataChannel : public UMediaIoChannel, public UTimer {
public:
    DataChannel(IIoMux* mux, ViewerPeer* viewer, unsigned lossPercent)
        : viewer(viewer), loss(lossPercent), tick(mux, this) {
        tick.Start(5);
    }
    // Between two channels of ours, without loss.
    explicit DataChannel(IIoMux* mux) : DataChannel(mux, nullptr, 0) {}
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        sent++;
        if (random() % 100 < loss) {
            lost++;
            return;
        }
        Pending p{now + 5 + int(random() % 36), key, {}};
        if (viewer)
            viewer->Deliver(data, length);
        else
            p.bytes.assign(data, data + length);
        pending.push_back(std::move(p));
    }
    void MediaIoCloseComplete(IMediaIoChannel*) override { closed = true; }
    void TimerOnTimeout(ITimer*) override {
        now += 5;
        while (!pending.empty() && pending.front().due <= now) {
            const Pending p = std::move(pending.front());
            pending.pop_front();
            if (to && !p.bytes.empty()) to->SctpRecv(p.bytes.data(), p.bytes.size());
            if (channel) channel->SctpAck(p.key);
        }
        tick.Start(5);
    }

    struct Pending {
        int due;
        uint32_t key;
        std::vector<uint8_t> bytes; // for a channel of ours
    };
    ViewerPeer* viewer;
    unsigned loss;
    ITimer tick;
    std::mt19937 random{11};
    std::deque<Pending> pending;
    int now = 0;
    AppSharingIoChannel* channel = nullptr; // the sending end, told of deliveries
    AppSharingIoChannel* to = nullptr;      // the receiving end when it is ours
    size_t sent = 0, lost = 0;
    bool closed = false;
};

class SharingViewerTest : public ::testing::TestWithParam<unsigned>, public UAppSharingIo {
protected:
    void CloseAppSharingIoComplete(AppSharingIo*) override { ioClosed = true; }
    void AddAppSharingApplication(uint32_t id, const char* name, const char*, const char*, const char*, const char*,
                                  bool) override {
        if (std::string(name) == "Editor") editor = int(id);
    }
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void*, size_t, uint32_t, void*, bool, uint32_t) override {}

    XvfbServer xvfb;
    TempDir dir;
    ViewerPeer viewer;
    int editor = -1;
    bool ioClosed = false;
};

TEST_P(SharingViewerTest, ViewerPictureFollowsTheWindowsEdits) {
    ASSERT_TRUE(xvfb.Running());
    ASSERT_TRUE(viewer.Started());
    XClient client(xvfb.Name());
    ASSERT_NE(client.d, nullptr);
    const Window window = client.Make(50, 40, kWidth, kHeight, Page, "Editor", "notes.txt");
    client.Map(window);

    TaskLoop loop;
    LoopDriver driver(loop.get());
    TestInstanceLog log("viewer");
    ImageBufferOptions imageOptions;
    const std::string display = xvfb.Name();
    SharingOptions options;
    DataChannel data(loop.get(), &viewer, GetParam());
    std::unique_ptr<AppSharingIo> io;
    std::unique_ptr<AppSharingIoChannel> channel;
    int context = 0;
    driver.Play([&] {
        driver.OnLoop([&] {
            io = std::make_unique<AppSharingIo>(loop.get(), &log, options, [&](UImageBuffer* u) {
                return IImageBuffer::Create(loop.get(), u, &log, &imageOptions, display.c_str());
            });
            io->Initialize(this, nullptr);
            channel = io->CreateChannel(&data, "Ann");
            data.channel = channel.get();
            channel->Initialize(&context, "share", 192);
            channel->Open();
            io->SubscribeApplications();
        });
        ASSERT_TRUE(driver.Await([&] { return editor >= 0; }));
        driver.OnLoop([&] { io->ShareApplication(&context, uint32_t(editor), false); });
        // the viewer's answers go back over the data channel
        viewer.StartAnswers([&](std::vector<uint8_t> bytes) {
            driver.OnLoop([&, bytes] { channel->SctpRecv(bytes.data(), bytes.size()); });
        });
        for (auto colour : {Page, Edited, Scrolled}) {
            client.pixels[window].colour = colour;
            client.Paint(window);
            // look again after every 100 ms of the data channel's clock, until a minute has passed
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kolt_test::kWaitLimitMs);
            bool shows = false;
            while (!shows && std::chrono::steady_clock::now() < deadline) {
                int until = 0;
                driver.OnLoop([&] { until = data.now + 100; });
                ASSERT_TRUE(driver.Await([&] { return data.now >= until; }));
                shows = viewer.Shows(colour, dir.File("viewer.png"));
            }
            EXPECT_TRUE(shows);
        }
        viewer.StopAnswers();
        driver.OnLoop([&] { channel->Close(); });
        ASSERT_TRUE(driver.Await([&] { return data.closed; }));
        driver.OnLoop([&] {
            data.channel = nullptr; // its confirmations still due would reach a deleted channel
            channel.reset();
            io->Close();
        });
        ASSERT_TRUE(driver.Await([&] { return ioClosed; }));
        driver.OnLoop([&] { io.reset(); });
    });
    if (GetParam()) {
        EXPECT_GT(data.lost, 0u);
    }
}

// A conference relayed by one of ours: the sharer's channel talks to the relay's channel of a
// conference context over a data channel of the test's; the relay's two other channels of that
// context serve a viewer each, and its own user views the sharer's session through the container
// of the sharer's channel. Every viewer's picture follows the window's edits.
class SharingRelayTest : public ::testing::Test, public UAppSharingIo {
protected:
    // Both managers report here; the relay's container messages go to its own viewer.
    void CloseAppSharingIoComplete(AppSharingIo*) override { managersClosed++; }
    void AddAppSharingApplication(uint32_t id, const char* name, const char*, const char*, const char*, const char*,
                                  bool) override {
        if (std::string(name) == "Editor") editor = int(id);
    }
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void* data, size_t length, uint32_t, void* container, bool,
                                        uint32_t) override {
        if (container == &ownView) ownView.Deliver(static_cast<const uint8_t*>(data), length);
    }

    XvfbServer xvfb;
    TempDir dir;
    ViewerPeer ownView, viewerA, viewerB;
    int editor = -1;
    int managersClosed = 0;
};

TEST_F(SharingRelayTest, EveryViewerOfTheConferenceSeesTheSharersWindow) {
    ASSERT_TRUE(xvfb.Running());
    for (ViewerPeer* v : {&ownView, &viewerA, &viewerB}) ASSERT_TRUE(v->Started());
    XClient client(xvfb.Name());
    ASSERT_NE(client.d, nullptr);
    const Window window = client.Make(50, 40, kWidth, kHeight, Page, "Editor", "notes.txt");
    client.Map(window);

    TaskLoop loop;
    LoopDriver driver(loop.get());
    TestInstanceLog log("relay");
    ImageBufferOptions imageOptions;
    const std::string display = xvfb.Name();
    SharingOptions options;
    DataChannel up(loop.get()), down(loop.get()); // sharer -> relay, relay -> sharer
    DataChannel toA(loop.get(), &viewerA, 0), toB(loop.get(), &viewerB, 0);
    std::unique_ptr<AppSharingIo> sharerIo, relayIo;
    std::unique_ptr<AppSharingIoChannel> sharer, fromSharer, a, b;
    int sharing = 0, conference = 0;
    driver.Play([&] {
        driver.OnLoop([&] {
            sharerIo = std::make_unique<AppSharingIo>(loop.get(), &log, options, [&](UImageBuffer* u) {
                return IImageBuffer::Create(loop.get(), u, &log, &imageOptions, display.c_str());
            });
            sharerIo->Initialize(this, nullptr);
            sharerIo->SetRemoteControlFactory([](URemoteControl*) { return nullptr; });
            relayIo = std::make_unique<AppSharingIo>(loop.get(), &log, options);
            relayIo->Initialize(this, nullptr);
            relayIo->SetRemoteControlFactory([](URemoteControl*) { return nullptr; });
            // the relay's user views what comes on the sharer's channel
            relayIo->AddRemoteContainer(&conference, &ownView, "sharer", AppSharingIoChannel::kContainerType);
            sharer = sharerIo->CreateChannel(&up, "Sam");
            fromSharer = relayIo->CreateChannel(&down, "Relay");
            up.channel = down.to = sharer.get();
            up.to = down.channel = fromSharer.get();
            a = relayIo->CreateChannel(&toA, "Relay");
            b = relayIo->CreateChannel(&toB, "Relay");
            toA.channel = a.get();
            toB.channel = b.get();
            sharer->Initialize(&sharing, "relay", 192);
            fromSharer->Initialize(&conference, "sharer", 192);
            a->Initialize(&conference, "a", 192);
            b->Initialize(&conference, "b", 192);
            for (AppSharingIoChannel* c : {sharer.get(), fromSharer.get(), a.get(), b.get()}) c->Open();
            sharerIo->SubscribeApplications();
        });
        ASSERT_TRUE(driver.Await([&] { return editor >= 0; }));
        driver.OnLoop([&] { sharerIo->ShareApplication(&sharing, uint32_t(editor), false); });
        ownView.StartAnswers([&](std::vector<uint8_t> bytes) {
            driver.OnLoop([&, bytes] { relayIo->SignalingMessage(&ownView, bytes.data(), bytes.size()); });
        });
        viewerA.StartAnswers([&](std::vector<uint8_t> bytes) {
            driver.OnLoop([&, bytes] { a->SctpRecv(bytes.data(), bytes.size()); });
        });
        viewerB.StartAnswers([&](std::vector<uint8_t> bytes) {
            driver.OnLoop([&, bytes] { b->SctpRecv(bytes.data(), bytes.size()); });
        });
        for (auto colour : {Page, Edited, Scrolled}) {
            client.pixels[window].colour = colour;
            client.Paint(window);
            for (ViewerPeer* v : {&ownView, &viewerA, &viewerB}) {
                // look again after every 100 ms of the data channels' clock, until a minute has passed
                const auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(kolt_test::kWaitLimitMs);
                bool shows = false;
                while (!shows && std::chrono::steady_clock::now() < deadline) {
                    int until = 0;
                    driver.OnLoop([&] { until = up.now + 100; });
                    ASSERT_TRUE(driver.Await([&] { return up.now >= until; }));
                    shows = v->Shows(colour, dir.File("viewer.png"));
                }
                EXPECT_TRUE(shows) << (v == &ownView   ? "the relay's own view"
                                       : v == &viewerA ? "viewer A"
                                                       : "viewer B");
            }
        }
        driver.OnLoop([&] {
            // one session forwarded to each other channel, each with an id of its own
            ASSERT_EQ(relayIo->Relay().Sharing().size(), 1u);
            ASSERT_EQ(relayIo->Relay().Forwarding().size(), 2u);
            const auto& f = relayIo->Relay().Forwarding();
            EXPECT_NE(f.front()->id, f.back()->id);
            EXPECT_NE(f.front()->target, f.back()->target);
            for (const auto& s : f) EXPECT_EQ(s->state, appsharing::ForwardingSession::kConnected);
        });
        for (ViewerPeer* v : {&ownView, &viewerA, &viewerB}) v->StopAnswers();
        driver.OnLoop([&] {
            for (AppSharingIoChannel* c : {sharer.get(), fromSharer.get(), a.get(), b.get()}) c->Close();
        });
        ASSERT_TRUE(driver.Await([&] { return up.closed && down.closed && toA.closed && toB.closed; }));
        driver.OnLoop([&] {
            for (DataChannel* d : {&up, &down, &toA, &toB}) d->channel = d->to = nullptr;
            a.reset();
            b.reset();
            fromSharer.reset();
            sharer.reset();
            sharerIo->Close();
            relayIo->Close();
        });
        ASSERT_TRUE(driver.Await([&] { return managersClosed == 2; }));
        driver.OnLoop([&] {
            sharerIo.reset();
            relayIo.reset();
        });
    });
}

INSTANTIATE_TEST_SUITE_P(Loss, SharingViewerTest, ::testing::Values(0u, 10u));

} // namespace sharing_viewer_test

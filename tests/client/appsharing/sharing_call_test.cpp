// Two of our sharing channels on the two ends of a real data channel (ICE, DTLS and SCTP off the
// loopback in a network namespace): one side shares a picture coded by the block coder; the other
// side's viewer answers through its manager as the web viewer does and rebuilds the picture from
// the IMAGE_BLOCK messages it is given.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/app_sharing_io.h"
#include "client/appsharing/block_coder.h"
#include "client/appsharing/sharing_messages.h"
#include "client/appsharing/tile_grid.h"
#include "client/media/media_session.h"
#include "tests/support/dtls_context.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/tile_viewer.h"

namespace sharing_call_test {

using namespace appsharing;
namespace m = appsharing::msg;
using Bytes = std::vector<uint8_t>;

// The width and height split into three columns by two rows of tiles, the six the test later waits
// for. A change of size changes that count too.
constexpr int kWidth = 384, kHeight = 256;

// The colour depends on the coordinates alone. Strokes are 3 pixels wide, one in every 15, and
// cover 8 of every 11 rows; a full line crosses every 37th row. At (0, 0) the result is ink, at
// (4, 1) it is the left background. The background changes at x = 190, inside a tile, so some
// tiles hold both shades.
uint32_t Pixel(int x, int y) {
    // text-like strokes on a light background, a few colours: coded losslessly
    const bool ink = ((x / 3) % 5 == 0 && (y % 11) < 8) || (y % 37 == 0);
    return ink ? 0xff202060u : (x < 190 ? 0xfff0f0f0u : 0xffe0f0ffu);
}

// The sharer's image buffer: one window, whose capture the block coder codes tile by tile.
class PictureSource : public IImageBuffer {
public:
    explicit PictureSource(UImageBuffer* user) : user(user) {
        pixels.resize(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) pixels[size_t(y) * kWidth + size_t(x)] = Pixel(x, y);
    }
    // Delivers the whole picture on the first call that brings a buffer, and nothing on later
    // calls, as the picture never changes. A call with a null buffer does not use up that one
    // capture.
    void Capture(uint32_t, IScreenBuffer* buffer) override {
        if (captured || !buffer) return;
        captured = true;
        // The size goes ahead of the tiles, whose columns and rows have a meaning only within it.
        buffer->UpdateAppResolution(kWidth, kHeight);
        TileGrid grid(kWidth, kHeight);
        for (int c = 0; c < grid.Columns(); c++)
            for (int r = 0; r < grid.Rows(); r++) {
                // Position comes from the nominal tile size but extent from the grid, so that a
                // last column or row may be narrower than a full tile.
                BlockRect rect{c * kTileSize, r * kTileSize, grid.TileWidth(c), grid.TileHeight(r)};
                CodedBlock coded;
                // A failed assertion returns from Capture only: the remaining tiles are not added,
                // and the test then fails at its wait for six tiles.
                ASSERT_EQ(EncodeBlock(pixels.data(), kWidth, rect, 65, nullptr, coded), BlockStatus::Coded);
                auto u = std::make_unique<ImageUpdate>();
                u->column = uint32_t(c);
                u->row = uint32_t(r);
                u->width = rect.width;
                u->height = rect.height;
                u->coding = coded.coding;
                u->data = std::move(coded.data);
                buffer->AddImageUpdate(std::move(u));
            }
    }
    void Clean(uint32_t) override {}
    bool GetWindowPosition(uint32_t, int&, int&, int&) override { return false; }
    // Announces the one application at once, within the call. Its id 1 is what the test shares,
    // and its two texts come back as name and description in the message that creates the session.
    void SubscribeApplications() override { user->Add(1, "Editor", "notes.txt", "", false); }
    void UnsubscribeApplications() override {}
    void CloseImageBuffer() override {}

    UImageBuffer* user;
    std::vector<uint32_t> pixels;
    bool captured = false;
};

// One end: a media session of the sharing type, its sharing channel and manager, glued as the
// media service's connection glues them; the web viewer's messages are recorded.
class End : public UMedia, public UMediaIoChannel, public UAppSharingIo {
public:
    End(IIoMux* mux, const char* name) : log(name) {
        // The manager owns the image buffer made here; source only borrows it, stays null until
        // this factory runs and must not be used once the manager is gone.
        io = std::make_unique<AppSharingIo>(mux, &log, SharingOptions{}, [this](UImageBuffer* u) {
            auto s = std::make_unique<PictureSource>(u);
            source = s.get();
            return s;
        });
        io->Initialize(this, nullptr);
        // The container is registered under the same context and the same name "share" that the
        // channel is initialized with later, which ties what arrives on the channel to this end's
        // viewer.
        io->AddRemoteContainer(&context, &container, "share", 7);
        channel = io->CreateChannel(this, name);
    }

    // UMedia
    void MediaInitializeComplete(IMedia*, const MediaConfig& local) override {
        // Kept because the other end's Connect is built from it; the test passes it across
        // directly in place of signalling.
        config = local;
        initialized = true;
    }
    void MediaConnectResult(IMedia*, const char* error) override {
        // Set on failure as well, so the wait for both ends finishes and the check of the failure
        // text can show the reason. A null error means success and leaves that text empty.
        connected = true;
        failure = error ? error : "";
        if (!error) {
            channel->Initialize(&context, "share", MEDIA_CODER_JRFB);
            channel->Open();
        }
    }
    void MediaSctpRecvResult(IMedia*, const uint8_t* data, size_t length) override {
        if (channel) channel->SctpRecv(data, length);
    }
    // The key is the one MediaIoSctpSend handed down with the data, so the channel can tell which
    // of its messages was delivered.
    void MediaSctpRecvAck(IMedia*, uint32_t key) override {
        if (channel) channel->SctpAck(key);
    }
    void MediaCloseComplete(IMedia*) override { mediaClosed = true; }
    void MediaEventReceived(IMedia*, int, std::unique_ptr<MediaEventRecord>) override {}
    uint32_t AvailableAppSharingCoder(int) override { return MEDIA_CODER_JRFB; }
    int AvailableAppSharingCoders() override { return 1; }

    // UMediaIoChannel
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        if (media) media->SctpSend(data, length, key);
    }
    void MediaIoCloseComplete(IMediaIoChannel*) override { channelClosed = true; }

    // UAppSharingIo: the web viewer of this end
    void CloseAppSharingIoComplete(AppSharingIo*) override {}
    void AddAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*, const char*,
                                  bool) override {}
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    // The message is copied, since the record of it outlives this call. The container argument is
    // not looked at, as each end has just one.
    void MediaIoAppSharingContainerSend(const void* data, size_t length, uint32_t, void*, bool, uint32_t) override {
        const auto* p = static_cast<const uint8_t*>(data);
        Viewer(Bytes(p, p + length));
    }

    // The viewer of the web page as the message format has it: acknowledges the session, pastes
    // every tile's latest version into its canvas.
    void Viewer(const Bytes& b) {
        // Recorded before any decoding, so messages the viewer does not act on, such as the one
        // deleting the session, can still be found by the test.
        received.push_back(b);
        if (b[0] == m::kCreateSession && b.size() >= 6) {
            picture.Resize(m::Get16(b.data() + 2), m::Get16(b.data() + 4));
            // The answer carries the session id with its top bit flipped: 1 is answered as 129,
            // and 129 as 1. It enters the manager while the manager's own send call is still
            // running.
            Answer({m::kCreateSessionAck, uint8_t(b[1] ^ 128)});
        } else if (b[0] == m::kImageBlock && b.size() > m::kImageBlockData) {
            ImageUpdate u;
            u.column = b[2];
            u.row = b[3];
            u.version = b[4];
            u.update = b[5];
            u.x = b[6];
            u.y = b[7];
            u.width = b[8];
            u.height = b[9];
            u.coding = b[10];
            u.data.assign(b.begin() + m::kImageBlockData, b.end());
            picture.Apply(u);
            // Column and row make one key: column 2, row 1 gives 513. A tile sent again raises its
            // count but not the size of the map, so the size is the number of different tiles
            // seen.
            tiles[int(u.column) << 8 | int(u.row)]++;
        }
    }
    void Answer(const Bytes& b) { io->SignalingMessage(&container, b.data(), b.size()); }

    // Declared ahead of the manager, which holds a pointer to it, and so destroyed after it.
    TestInstanceLog log;
    // Only the addresses of these two matter, as identities for the manager and the channel; their
    // values are never read here.
    int context = 0, container = 0;
    std::unique_ptr<AppSharingIo> io;
    std::unique_ptr<AppSharingIoChannel> channel;
    std::unique_ptr<IMedia> media;
    PictureSource* source = nullptr;
    MediaConfig config;
    bool initialized = false, connected = false, mediaClosed = false, channelClosed = false;
    std::string failure;
    std::vector<Bytes> received;
    kolt_test::TileViewer picture;
    std::map<int, int> tiles;
};

// Turns what one end gathered into the description the other end connects to, with a single codec
// left in it.
std::unique_ptr<MediaConfig> Remote(const MediaConfig& peer, int role) {
    auto r = std::make_unique<MediaConfig>(peer);
    r->mediaType = MEDIA_TYPE_APPSHARING;
    r->ice->rtcpMux = true;
    r->ice->setupRole = role;
    std::erase_if(r->ice->candidates, [](const IceCandidate& c) { return c.address.rfind("127.", 0) == 0; });
    Codec jrfb;
    jrfb.coder = MEDIA_CODER_JRFB;
    jrfb.payloadType = 5000;
    r->codecs = {jrfb};
    return r;
}

TEST(SharingCallTest, ViewerOnTheOtherEndRebuildsTheSharedPicture) {
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    std::unique_ptr<SSLSocketContext> dtlsA = dtls_test_context("sharer"), dtlsB = dtls_test_context("viewer");
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    MediaProvider provider;
    End sharer(mux.get(), "Ann"), viewer(mux.get(), "Bob");
    driver.Play([&] {
        driver.OnLoop([&] {
            for (auto [end, dtls] : {std::pair{&sharer, dtlsA.get()}, std::pair{&viewer, dtlsB.get()}}) {
                end->media.reset(provider.CreateMedia(mux.get(), end, nullptr, MEDIA_TYPE_APPSHARING));
                MediaInitParameters p;
                p.mediaType = MEDIA_TYPE_APPSHARING;
                p.portMin = 1024;
                p.portMax = 65535;
                p.socketContext = dtls;
                p.excludeInterfaces = "127.";
                end->media->Initialize(p);
            }
        });
        // Each Connect needs the other end's gathered configuration, so both must be ready before
        // either is called.
        ASSERT_TRUE(driver.Await([&] { return sharer.initialized && viewer.initialized; }));
        driver.OnLoop([&] {
            // The two calls mirror each other in their setup roles, because one side has to begin
            // the DTLS handshake and the other has to wait for it.
            sharer.media->Connect(Remote(viewer.config, MEDIA_SETUP_PASSIVE), true, MEDIA_SETUP_PASSIVE,
                                  MEDIA_SETUP_ACTIVE);
            viewer.media->Connect(Remote(sharer.config, MEDIA_SETUP_ACTIVE), false, MEDIA_SETUP_ACTIVE,
                                  MEDIA_SETUP_PASSIVE);
        });
        ASSERT_TRUE(driver.Await([&] { return sharer.connected && viewer.connected; }));
        driver.OnLoop([&] {
            EXPECT_EQ(sharer.failure, "");
            EXPECT_EQ(viewer.failure, "");
            // Subscribing comes first: it makes the source announce application 1, which the next
            // call refers to by id.
            sharer.io->SubscribeApplications();
            sharer.io->ShareApplication(&sharer.context, 1, false);
        });
        // every tile arrives
        ASSERT_TRUE(driver.Await([&] { return viewer.tiles.size() == 6; })) << viewer.received.size();
        driver.OnLoop([&] {
            // The size is asserted first because the loop below indexes the canvas by the expected
            // width and height.
            ASSERT_EQ(viewer.picture.width, kWidth);
            ASSERT_EQ(viewer.picture.height, kHeight);
            // Only the low 24 bits are compared, which leaves the alpha byte out and requires
            // every colour to match exactly.
            for (int y = 0; y < kHeight; y++)
                for (int x = 0; x < kWidth; x++)
                    ASSERT_EQ(viewer.picture.canvas[size_t(y) * kWidth + size_t(x)] & 0xffffff,
                              sharer.source->pixels[size_t(y) * kWidth + size_t(x)] & 0xffffff)
                        << x << "," << y;
            // The first message must be the one creating the session. Its JSON starts at byte 6,
            // after the type, the id and the two 16-bit sizes, and the sender is the name the
            // sharer's channel was created with.
            const auto& create = viewer.received.front();
            EXPECT_EQ(std::string(create.begin() + 6, create.end()),
                      R"({"name":"Editor","description":"notes.txt","sender":"Ann"})");
        });
        // the sharer stops: the viewer is told to drop the session and answers
        driver.OnLoop([&] { sharer.io->UnshareApplication(&sharer.context, 1); });
        ASSERT_TRUE(driver.Await([&] {
            for (const Bytes& b : viewer.received)
                if (b[0] == m::kDeleteSession) return true;
            return false;
        }));
        // Closing finishes through callbacks into the ends, so nothing is deleted until all four
        // flags are set.
        driver.OnLoop([&] {
            for (End* e : {&sharer, &viewer}) {
                e->channel->Close();
                e->media->Close();
            }
        });
        ASSERT_TRUE(driver.Await(
            [&] { return sharer.channelClosed && viewer.channelClosed && sharer.mediaClosed && viewer.mediaClosed; }));
        // The objects go on the loop that calls them, the manager last, after the channel it
        // created.
        driver.OnLoop([&] {
            for (End* e : {&sharer, &viewer}) {
                e->channel.reset();
                e->media.reset();
                e->io.reset();
            }
        });
    });
}

} // namespace sharing_call_test

// A call's audio end to end: the registration answers a call of the test PBX's peer with the real
// audio device manager over a scripted platform device speaking a test sentence; the peer records
// the payloads it receives, which spandsp decodes and the test compares with the sentence.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "client/audio/audio_io.h"
#include "client/audio/resampler.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_call_media.h"
#include "client/signaling/signaling_registration.h"
#include "tests/client/signaling/media_testbed.h"
#include "tests/support/audio_signals.h"
#include "tests/support/scripted_audio_phone.h"
#include "tests/support/spandsp_ref.h"

namespace {

using audio_test::Samples;

class AudioIoMedia : public SignalingTestbed {
protected:
    bool StartsAtOnce() override { return false; }
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        SignalingTestbed::SetUp();
        auto owned = std::make_unique<audio_test::ScriptedPhone>(mux.get(), 160);
        phone = owned.get();
        phone->devices = {{"speaker", AUDIO_DEVICE_HANDSFREE, 3, "Speaker"}};
        audio = std::make_unique<AudioIo>(mux.get(), std::move(owned), nullptr, 160);
        audio->ReportDevices();
        devices.audio = audio.get();
        devices.mediaProvider = &provider;
        dtls = dtls_session_context();
        parameters.socketContext = dtls.get();
        StartService(nullptr);
    }
    void TearDown() override {
        service.reset();
        audio.reset();
        SignalingTestbed::TearDown();
    }
    SignalingCall* Call(int id) { return Registration() ? Registration()->FindCall(id) : nullptr; }

    // From the script: a call of the PBX's peer offering only this coder, answered, its media
    // connected; the call id.
    int Answered(const std::string& coder) {
        if (!pbx.Command(R"({"cmd": "call", "coders": [")" + coder + R"("]})")) return -1;
        const std::string line = pbx.Event("CALLING 1 ");
        const int id = std::stoi(line.substr(std::string("CALLING 1 ").size()));
        EXPECT_TRUE(Await([&] { return Call(id) != nullptr; }));
        OnLoop([&] { Call(id)->ConnectCall(audio.get(), nullptr); });
        EXPECT_TRUE(Await([&] { return Call(id) && Call(id)->Media()->MediaConnected() && phone->running; }));
        return id;
    }

    MediaNetNs ns; // entered before the base's set-up makes any socket
    MediaProvider provider;
    std::unique_ptr<SSLSocketContext> dtls;
    audio_test::ScriptedPhone* phone = nullptr;
    std::unique_ptr<AudioIo> audio;
    audio_test::SignalFolder folder;
};

off_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

TEST_F(AudioIoMedia, ThePeerRecordsTheSpokenSentence) {
    // The sentence as the manager hands it to the channels, at half the coders' scale. Every coder
    // carries it at full scale: G.722 at 16 kHz, G.711 at 8 kHz (the channel's own 2:1 downsampling,
    // measured on its own elsewhere).
    const Samples speech16 = folder.Speech(16000, -1);
    ASSERT_GT(speech16.size(), 4u * 16000);
    Samples capture(speech16.begin(), speech16.begin() + 4 * 16000);
    for (int16_t& x : capture) x = static_cast<int16_t>(x / 2);
    Samples sent8(capture.size() / 2);
    Downsampler down;
    downsampler_init(&down, 0);
    downsample(&down, capture.data(), static_cast<unsigned>(sent8.size()), sent8.data());
    for (int16_t& x : sent8) x = static_cast<int16_t>(std::clamp(2 * x, -32768, 32767));
    struct Case {
        const char* coder;
        int rate; // of the coder's samples
        Samples capture, ref;
        double minSnr;
    };
    Samples sent16 = capture;
    for (int16_t& x : sent16) x = static_cast<int16_t>(std::clamp(2 * x, -32768, 32767));
    std::vector<Case> cases = {{"G711A", 8000, capture, sent8, 35}, {"G722", 16000, capture, sent16, 24}};
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, false, {"--media-address", MediaNetNs::ADDRESS}));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "registration", "result": {"prefixIntl": "000", "maxIntern": 4}})"));
        OnLoop([&] {
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
            signaling->SetSignalingUser(nullptr);
        });
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.coder);
            const int id = Answered(c.coder);
            ASSERT_GT(id, 0);
            const std::string path = folder.Path(std::string(c.coder) + ".rec");
            ASSERT_TRUE(
                pbx.Command(R"({"cmd": "record", "call": )" + std::to_string(id) + R"(, "file": ")" + path + R"("})"));
            ASSERT_EQ(pbx.Event("RECORD 1 " + std::to_string(id)), "RECORD 1 " + std::to_string(id) + " on");
            OnLoop([&] {
                phone->capture = c.capture;
                phone->captureAt = 0;
            });
            // ten frames at a time, each batch recorded before the next: no burst for the peer's socket
            for (int batch = 1; batch <= 20; batch++) {
                OnLoop([&] {
                    for (int frame = 0; frame < 10; frame++) ASSERT_TRUE(phone->Tick());
                });
                ASSERT_TRUE(Await([&] { return file_size(path) >= batch * 10 * 160; })) << "batch " << batch;
            }
            OnLoop([&] { phone->capture.clear(); });
            std::string stats;
            EXPECT_TRUE(pbx.Encrypted(1, id, &stats)) << stats;
            OnLoop([&] { Call(id)->ClearCall(0); });
            ASSERT_TRUE(Await([&] { return Call(id) == nullptr; }));
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> codes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Samples heard;
            if (c.rate == 8000) {
                heard.resize(codes.size());
                spandsp_ref::alaw_decode(codes.data(), heard.data(), static_cast<int>(codes.size()));
            } else {
                heard.resize(codes.size() * 2);
                spandsp_ref::G722Decoder decoder(64000);
                decoder.Decode(codes.data(), static_cast<int>(codes.size()), heard.data());
            }
            const Samples ref(c.ref.begin(), c.ref.begin() + 4 * c.rate);
            const auto quality = folder.Compare(ref, heard, c.rate / 10, c.rate / 50);
            std::printf("%s: lag %.0f, SNR %.2f dB\n", c.coder, quality.at("lag"), quality.at("snr"));
            EXPECT_GE(quality.at("snr"), c.minSnr);
        }
    });
}

// Amplitude of the component at f Hz (Goertzel).
double amplitude(const Samples& s, size_t from, size_t n, double rate, double f) {
    const double w = 2 * M_PI * f / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n; i++) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(n);
}

TEST_F(AudioIoMedia, TheSpeakerPlaysWhatThePeerPlays) {
    // two seconds of a 1 kHz tone at 8000 peak, as A-law payloads
    std::vector<uint8_t> codes(2 * 8000);
    for (size_t i = 0; i < codes.size(); i++)
        codes[i] = spandsp_ref::linear_to_alaw(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    const std::string path = folder.Path("tone.alaw");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(codes.data()), static_cast<std::streamsize>(codes.size()));
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, false, {"--media-address", MediaNetNs::ADDRESS}));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "registration", "result": {"prefixIntl": "000", "maxIntern": 4}})"));
        OnLoop([&] {
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
            signaling->SetSignalingUser(nullptr);
        });
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        const int id = Answered("G711A");
        ASSERT_GT(id, 0);
        ASSERT_TRUE(
            pbx.Command(R"({"cmd": "play", "call": )" + std::to_string(id) + R"(, "file": ")" + path + R"("})"));
        ASSERT_EQ(pbx.Event("PLAY 1 " + std::to_string(id)), "PLAY 1 " + std::to_string(id) + " on");
        // one frame step per packet that arrives, as a device clocked with the peer
        uint32_t seen = 0;
        OnLoop([&] { seen = Call(id)->Media()->AudioPacketsTotal(); });
        for (int frame = 0; frame < 100; frame++) {
            ASSERT_TRUE(Await([&] { return Call(id)->Media()->AudioPacketsTotal() > seen; }));
            OnLoop([&] {
                seen = Call(id)->Media()->AudioPacketsTotal();
                phone->Tick();
            });
        }
        std::string stats;
        EXPECT_TRUE(pbx.Encrypted(1, id, &stats)) << stats;
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return Call(id) == nullptr; }));
    });
    // the last half second at 16 kHz: the tone at half the coder's scale, nothing else
    const Samples& p = phone->played;
    ASSERT_GE(p.size(), 100u * 320);
    const size_t from = p.size() - 8000;
    EXPECT_NEAR(amplitude(p, from, 8000, 16000, 1000), 4000, 200);
    EXPECT_LT(amplitude(p, from, 8000, 16000, 3000), 100);
}

} // namespace

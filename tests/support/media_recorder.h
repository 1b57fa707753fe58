#pragma once

// A media user for the media tests: offers the coders it is given and records everything its
// session reports.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/media/media.h"
#include "tests/support/loop_driver.h"

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const uint8_t* p, size_t n) {
    return Bytes(p, p + n);
}

// A media user that offers the coders it is given and records everything its session reports.
class Recorder : public UMedia {
public:
    explicit Recorder(std::vector<uint32_t> coders = {}) : coders(std::move(coders)) {}

    struct Packet {
        Bytes payload;
        uint32_t timestamp;
        int16_t lostBefore;
        bool marker;
    };
    struct Event {
        int kind;
        uint32_t code;
        std::string text, source;
    };

    void MediaInitializeComplete(IMedia*, const MediaConfig& local) override {
        config = local;
        completed++;
    }
    void MediaConnectResult(IMedia*, const char* error) override {
        results.push_back(error ? std::optional<std::string>(error) : std::nullopt);
        order.push_back("result");
    }
    void MediaRtpRecvResult(IMedia*, const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore,
                            bool marker) override {
        packets.push_back({bytes(payload, length), timestamp, lostBefore, marker});
    }
    void MediaRtpRecv(IMedia*, const char* address, uint16_t port, uint32_t, uint8_t payloadType) override {
        firsts.push_back(std::string(address) + ":" + std::to_string(port) + "/" + std::to_string(payloadType));
    }
    void MediaRtpDtmfNearStart(char digit) override { dtmf += std::string("+") + digit; }
    void MediaRtpDtmfNear(char digit) override { dtmf += std::string("-") + digit; }
    void MediaEventReceived(IMedia*, int kind, std::unique_ptr<MediaEventRecord> record) override {
        auto* e = dynamic_cast<MediaEvent*>(record.get());
        if (auto* s = dynamic_cast<RtcpStatistics*>(record.get())) statistics.push_back(*s);
        events.push_back({kind, e ? e->code : 0, e ? e->text : "", e ? e->source : ""});
        order.push_back("event");
    }
    void MediaCloseComplete(IMedia*) override { closed++; }
    uint32_t AvailableAudioCoder(int index) override { return coders.at(static_cast<size_t>(index)); }
    int AvailableAudioCoders() override { return static_cast<int>(coders.size()); }
    uint32_t AvailableVideoCoder(int index) override { return coders.at(static_cast<size_t>(index)); }
    int AvailableVideoCoders() override { return static_cast<int>(coders.size()); }

    std::vector<uint32_t> coders;
    MediaConfig config;
    int completed = 0;
    int closed = 0;
    std::vector<std::optional<std::string>> results;
    std::vector<Packet> packets;
    std::vector<std::string> firsts;
    std::vector<Event> events;
    std::vector<RtcpStatistics> statistics;
    std::vector<std::string> order;
    std::string dtmf;
};

// Ends a session the script still holds however the script ends (a failed assertion returns early): a
// session is deleted only once its close completed, and on the loop thread that runs its sockets.
class SessionOnLoop {
public:
    SessionOnLoop(LoopDriver& driver, Recorder& user, std::unique_ptr<IMedia>& media)
        : driver(driver), user(user), media(media) {}
    SessionOnLoop(const SessionOnLoop&) = delete;
    SessionOnLoop& operator=(const SessionOnLoop&) = delete;
    ~SessionOnLoop() {
        bool open = false;
        driver.OnLoop([&] {
            open = media != nullptr;
            if (open && user.closed == 0) media->Close();
        });
        if (!open) return;
        driver.Await([&] { return user.closed > 0; });
        driver.OnLoop([&] { media.reset(); });
    }

private:
    LoopDriver& driver;
    Recorder& user;
    std::unique_ptr<IMedia>& media;
};

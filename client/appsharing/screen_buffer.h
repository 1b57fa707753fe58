#pragma once

// One shared picture kept as tiles (each tile's latest version and the updates made to it since)
// and the sinks that pace it to one viewer each over a sharing channel. Loop thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/image_buffer.h"
#include "client/appsharing/image_update.h"
#include "client/core/iomux.h"

class IInstanceLog;

namespace appsharing {

constexpr uint32_t kScreenColumns = 30;
constexpr uint32_t kScreenRows = 17;

// The sharing channel as its sinks and sessions see it.
class UScreenSink {
public:
    virtual void SctpSend(const uint8_t* data, size_t length, uint32_t key) = 0;
    virtual void ContainerSend(const uint8_t* data, size_t length) = 0;
    virtual void RequestRegion(uint32_t appId, int x, int y, int width, int height) = 0;
    virtual void RequestNewPicture(uint32_t appId) = 0;

protected:
    ~UScreenSink() = default;
};

class IScreenSink {
public:
    virtual ~IScreenSink() = default;
    virtual void ImageVersionAdded(uint32_t column, uint32_t row, uint8_t version) = 0;
    virtual void LowQualityImageAdded() = 0;
    virtual void ImageUpdateAdded(uint32_t column, uint32_t row, uint8_t update) = 0;
    virtual void UpdateAppResolution(int width, int height) = 0;
    virtual void Recv(const uint8_t* data, size_t length) = 0;
    virtual void SctpRecvAck(uint32_t key) = 0;
    virtual void Stop() = 0;
};

struct LowQualityImage {
    uint8_t format = 0;
    std::vector<uint8_t> data;
};

class ScreenBuffer : public IScreenBuffer {
public:
    explicit ScreenBuffer(const IInstanceLog* log);
    ~ScreenBuffer() override;

    // IScreenBuffer
    void AddImageUpdate(std::unique_ptr<ImageUpdate> update) override;
    void UpdateAppResolution(int width, int height) override;

    void SetLowQualityImage(std::unique_ptr<LowQualityImage> image);
    const ImageUpdate* GetVersion(uint32_t column, uint32_t row) const;
    const LowQualityImage* GetLowQualityImage() const { return lowQuality.get(); }
    const ImageUpdate* GetUpdate(uint32_t column, uint32_t row, uint8_t update) const;
    void RegisterScreenSink(IScreenSink* sink);
    void UnregisterScreenSink(IScreenSink* sink);
    void ClearImageUpdates();

    int Width() const { return width; }
    int Height() const { return height; }

private:
    struct Tile {
        uint8_t version = 0, update = 0;
        std::list<std::unique_ptr<ImageUpdate>> records; // the version first, then its updates
    };
    Tile* At(uint32_t column, uint32_t row) const { return tiles[column * kScreenRows + row].get(); }

    const IInstanceLog* log;
    std::list<IScreenSink*> sinks;
    std::array<std::unique_ptr<Tile>, kScreenColumns * kScreenRows> tiles;
    int width = 0, height = 0;
    std::unique_ptr<LowQualityImage> lowQuality;
};

struct ScreenSinkSettings {
    uint8_t sessionId = 0;
    unsigned bitrate = 500; // kbit/s
    unsigned ackWaitMs = 200;
    const char* name = nullptr;
    const char* description = nullptr;
    const char* sender = nullptr;
    std::function<int64_t()> clock; // monotonic ms; steady_clock when empty
};

// Serves one viewer: announces the picture, then sends each tile's pending version and updates as
// IMAGE_BLOCK messages, one per tile in flight until its delivery is confirmed, paced to a byte
// budget over the last 40 ticks of 25 ms. An unconfirmed record is sent again once the
// acknowledgement wait has passed.
class ScreenSink : public IScreenSink, public UTimer {
public:
    static constexpr unsigned kTick = 25;
    static constexpr unsigned kSlots = 40;
    static constexpr unsigned kHandshake = 100;
    static constexpr unsigned kDiscardRepeats = 20;
    static constexpr uint16_t kSequences = 1024; // 0..1023
    static constexpr size_t kDeliveryEntries = 1025;

    ScreenSink(IIoMux* iomux, UScreenSink* user, ScreenBuffer* buffer, const ScreenSinkSettings& settings,
               const IInstanceLog* log);
    ~ScreenSink() override;

    // IScreenSink
    void ImageVersionAdded(uint32_t column, uint32_t row, uint8_t version) override;
    void LowQualityImageAdded() override;
    void ImageUpdateAdded(uint32_t column, uint32_t row, uint8_t update) override;
    void UpdateAppResolution(int width, int height) override;
    void Recv(const uint8_t* data, size_t length) override;
    void SctpRecvAck(uint32_t key) override;
    void Stop() override;

    void TimerOnTimeout(ITimer* timer) override;

    uint8_t SessionId() const { return sessionId; }
    ScreenBuffer* Buffer() const { return buffer; }
    // For the loop's timer dispatch in tests that drive the clock themselves.
    ITimer* HandshakeTimer() { return &handshake; }
    ITimer* PacingTimer() { return &pacing; }
    uint32_t Budget() const { return budget; }

private:
    struct Sent {
        uint8_t version = 0, update = 0;
        int32_t sequence = -1; // of its last transmission; -1 before
        uint32_t wait = 0;
    };
    struct Pending {
        bool used = false;
        uint8_t version = 0;
        std::deque<Sent> records;
    };
    Pending& At(uint32_t column, uint32_t row) { return pending[column * kScreenRows + row]; }
    int64_t Now() const;
    void Send(const uint8_t* data, size_t length, uint8_t type);
    void ClearPending();
    void StartPacing();
    void SendLowQualityImage();
    void AdvanceRing();
    bool SendTile(uint32_t column, uint32_t row);
    void Pace();

    IIoMux* iomux;
    UScreenSink* user;
    ScreenBuffer* buffer;
    const IInstanceLog* log;
    uint8_t sessionId;
    std::string name, description, sender;
    bool haveTexts;
    uint32_t ackWait;
    std::function<int64_t()> clock;
    ITimer handshake, pacing;

    std::array<Pending, kScreenColumns * kScreenRows> pending;
    uint16_t sequence = 0;
    std::array<int32_t, kDeliveryEntries> delivery;
    std::array<uint32_t, kSlots> ring{};
    unsigned slot = 0;
    uint64_t windowSum = 0, total = 0;
    uint32_t budget;
    int64_t lastTick = 0;
    unsigned period = kTick;
    bool created = false, updatePending = false, discardPending = false, stopped = false;
    unsigned discardCount = 0;
    int width = 0, height = 0, expectWidth = 0, expectHeight = 0;
    std::vector<uint8_t> createMessage;
    uint8_t updateMessage[6] = {};
    uint8_t discardMessage[2] = {};
    uint32_t nextColumn = 0, nextRow = 0;
};

} // namespace appsharing

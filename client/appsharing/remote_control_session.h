#pragma once

// One shared application on a channel of the remote-control protocol: announces the picture and
// keeps its size up to date, paces the image buffer's coded blocks against a bit-rate budget that
// adapts to losses, packs them into image-block messages and remembers them for resending a lost
// region. Loop thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/screen_buffer.h"
#include "client/core/iomux.h"

class IInstanceLog;

namespace appsharing {

// The sharing settings of the media options, shared by the manager, its channels and sessions.
struct SharingOptions {
    unsigned captureMs = 100;
    unsigned bitrate = 500; // kbit/s, as configured
    unsigned ackWaitMs = 200;
    bool phoneLoad = false;
    unsigned currentBitrate = 500; // as the remote-control sessions adapt it
    bool remoteSharing = false;    // a peer announced a remote-control session
    std::function<int64_t()> clock;
};

// A coded block of the remote-control protocol, shared by the queues of every channel.
struct RcpBlock {
    uint32_t appId = 0;
    int x = 0, y = 0, width = 0, height = 0;
    uint8_t kind = 0; // 2 and 4: no image data, a 4-byte value
    uint8_t parameter = 0;
    uint8_t flags = 0;
    uint16_t id = 0;
    std::vector<uint8_t> data; // kinds 2 and 4: the 4-byte value
    size_t DataLength() const { return kind == 2 || kind == 4 ? 0 : data.size(); }
};

// The manager as a session sees it: the image buffer's next block, queued on every channel, and
// every channel sending what is queued for the application.
class UImageBlockFeed {
public:
    virtual size_t FetchImageBlock(uint32_t appId) = 0;
    virtual void SendImageBlocks(uint32_t appId) = 0;

protected:
    ~UImageBlockFeed() = default;
};

class RemoteControlSession : public UTimer {
public:
    static constexpr unsigned kTick = 25;
    static constexpr unsigned kSlots = 40;
    static constexpr size_t kHistory = 1025;
    static constexpr unsigned kMinBitrate = 1000, kMaxBitrate = 10000;

    RemoteControlSession(IIoMux* iomux, uint8_t sessionId, uint32_t appId, const char* name, const char* description,
                         const char* sender, const IInstanceLog* log, UScreenSink* channel, UImageBlockFeed* feed,
                         SharingOptions* options);
    ~RemoteControlSession() override;

    void UpdateResolution(int width, int height);
    void Recv(const uint8_t* data, size_t length);
    void TimerOnTimeout(ITimer* timer) override;
    void CountLoss() { losses++; }

    // One message of the blocks of a pack, each taking the next block sequence and remembered.
    std::vector<uint8_t> EncodePack(const std::vector<std::shared_ptr<const RcpBlock>>& pack);

    uint8_t SessionId() const { return sessionId; }
    uint32_t AppId() const { return appId; }
    bool Created() const { return created; }
    bool Closing() const { return closing; }
    void SetClosing() { closing = true; }
    void SetCreated() { created = true; }
    unsigned Bitrate() const { return bitrate; }
    unsigned BudgetPerSecond() const { return bitrate * 125; }
    unsigned BudgetPerSlot() const { return bitrate * 125 / kSlots; }
    ITimer* AnnouncementTimer() { return &announcement; }
    ITimer* PacingTimer() { return &pacing; }

private:
    struct BlockMessage {
        uint16_t sequence;
        int x, y, width, height;
    };
    void Send(const uint8_t* data, size_t length, uint8_t type);
    void Pace();

    const IInstanceLog* log;
    UScreenSink* channel;
    UImageBlockFeed* feed;
    SharingOptions* options;
    uint32_t appId;
    uint8_t sessionId;
    std::string name, description, sender;
    bool haveTexts;
    ITimer announcement, pacing;
    std::vector<uint8_t> announce;
    uint8_t update[6] = {};
    int width = 0, height = 0, sentWidth = 0, sentHeight = 0;
    bool sizeKnown = false, updatePending = false, created = false, closing = false;
    uint16_t blockSequence = 0;
    uint16_t messageCounter = 0; // 0..1023
    unsigned bitrate;
    std::array<uint32_t, kSlots> slots{};
    unsigned slot = 0;
    unsigned losses = 0;
    std::deque<BlockMessage> history;
};

// Moves the first pack of the application's blocks out of a channel's queue: blocks count their
// data plus 21 bytes, and a pack closes before a block that would take it past 1074.
std::vector<std::shared_ptr<const RcpBlock>> TakePack(std::deque<std::shared_ptr<const RcpBlock>>& queue,
                                                      uint32_t appId);

} // namespace appsharing

#pragma once

// Clipboard and file transfers on a sharing channel: transfers cut into chunks, their queues and
// repeats until acknowledged, the reassembly of what the peer sends, and the one-at-a-time answer
// to the peer's file-data requests. Event-loop thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/core/iomux.h"

class IInstanceLog;

namespace appsharing {

enum class ClipboardKind : uint8_t { kUpdate, kFileFormats, kFileRequest, kFiles, kFileDataRequest, kFileData };

constexpr size_t kClipboardChunkData = 1059;
// The chunk type of a kind (its acknowledgement is one more).
constexpr uint8_t ClipboardType(ClipboardKind kind) {
    return uint8_t(18 + 2 * int(kind));
}
constexpr ClipboardKind ClipboardKindOf(uint8_t type) {
    return ClipboardKind((type - 18) / 2);
}
// The longest transfer of a kind that is sent, and that is taken in.
size_t ClipboardSendLimit(ClipboardKind kind);
size_t ClipboardReceiveLimit(ClipboardKind kind);

// The chunks of one transfer: 16-byte heads with the transfer id in bits 0-5 of byte 2, bit 6 on
// the first and bit 7 on the last chunk.
std::vector<std::vector<uint8_t>> ClipboardChunks(ClipboardKind kind, uint8_t id, const uint8_t* data, size_t length);

// The sending side of a channel: the request queue (updates, file formats, file requests, file-data
// requests: one chunk in flight), the files queue and the file-data queue, with their repeat timers.
class ClipboardSender : public UTimer {
public:
    using Send = std::function<void(const uint8_t* data, size_t length, uint32_t key)>;
    // drained: the file-data queue emptied (or was empty at its timer) — the next request may be answered.
    ClipboardSender(IIoMux* iomux, const IInstanceLog* log, Send send, std::function<void()> drained);
    ~ClipboardSender() override = default;
    ClipboardSender(const ClipboardSender&) = delete;
    ClipboardSender& operator=(const ClipboardSender&) = delete;

    // False when the transfer is longer than its kind may be.
    bool Transfer(ClipboardKind kind, const uint8_t* data, size_t length);
    // An acknowledgement of the peer (types 19-29).
    void Ack(const uint8_t* data, size_t length);
    bool FileDataQueued() const { return !fileData.empty(); }
    size_t Queued(ClipboardKind kind) const;

    void TimerOnTimeout(ITimer* timer) override;

    // The timers, for tests that look at the delays asked for.
    const ITimer& RequestTimer() const { return t2; }
    const ITimer& FilesTimer() const { return t3; }
    const ITimer& FileDataTimer() const { return t4; }

private:
    using Chunk = std::vector<uint8_t>;
    std::deque<Chunk>& QueueOf(ClipboardKind kind);
    void SendChunk(const Chunk& c);

    const IInstanceLog* log;
    Send send;
    std::function<void()> drained;
    unsigned counter = 1;
    int fileDataId = -1; // the file-data transfer in progress
    std::deque<Chunk> requests, files, fileData;
    ITimer t2, t3, t4;
};

// The receiving side of a channel. Every chunk taken is acknowledged; chunks that do not fit their
// transfer are dropped unacknowledged.
class ClipboardReceiver {
public:
    using Send = std::function<void(const uint8_t* data, size_t length, uint32_t key)>;
    using Deliver = std::function<void(ClipboardKind kind, const uint8_t* data, size_t length)>;
    ClipboardReceiver(const IInstanceLog* log, Send send, Deliver deliver);

    // A chunk (types 18-28, even); false when it was dropped.
    bool Recv(const uint8_t* data, size_t length);

private:
    // Updates, files and file data: chunks counted once each. The 8-bit index numbers only 256
    // chunks, so a chunk is known by its offset (a transfer of file data has thousands); a chunk
    // at a known offset with another index does not belong to the transfer.
    struct ByIndex {
        std::vector<uint8_t> buffer;
        bool open = false;
        int id = -1; // the open transfer's, else the last completed one's
        uint32_t total = 0, received = 0;
        std::map<uint32_t, uint8_t> seen; // offset -> index
    };
    // File formats and requests: chunks copied at their offsets between a first and a last one.
    struct ByOffset {
        std::vector<uint8_t> buffer;
        bool open = false;
        int id = -1; // the open transfer's, else the last completed one's
        uint32_t total = 0;
    };
    bool RecvByIndex(ByIndex& s, ClipboardKind kind, const uint8_t* data, size_t length);
    bool RecvByOffset(ByOffset& s, ClipboardKind kind, const uint8_t* data, size_t length);
    void Acknowledge(const uint8_t* data);

    const IInstanceLog* log;
    Send send;
    Deliver deliver;
    ByIndex update, filesIn, fileDataIn;
    ByOffset formats, fileRequest, dataRequest;
};

// The peer's file-data requests of a manager, answered one at a time: the next one only when no
// channel has file data waiting for acknowledgement.
class ClipboardDataRequests {
public:
    struct Request {
        int32_t index = 0;
        uint64_t fileOffset = 0;
        int32_t sizeRequested = 0;
        bool operator==(const Request&) const = default;
    };
    // fileDataQueued: whether any channel still has file data queued; hand: the request as the
    // image buffer takes it ({"index", "fileOffset", "sizeRequested"}).
    ClipboardDataRequests(const IInstanceLog* log, std::function<bool()> fileDataQueued,
                          std::function<void(const std::string&)> hand);

    void Received(const uint8_t* text, size_t length);
    // A channel's file data are all acknowledged.
    void Drained();
    size_t Pending() const { return pending.size(); }

private:
    void Process();

    const IInstanceLog* log;
    std::function<bool()> fileDataQueued;
    std::function<void(const std::string&)> hand;
    std::deque<Request> pending;
    unsigned waiting = 0;
    std::optional<Request> last;
};

} // namespace appsharing

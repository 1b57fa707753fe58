#include "client/appsharing/screen_buffer.h"

#include <chrono>
#include <numeric>

#include "client/appsharing/sharing_messages.h"
#include "client/core/debug.h"

namespace appsharing {

ScreenBuffer::ScreenBuffer(const IInstanceLog* log) : log(log) {}

ScreenBuffer::~ScreenBuffer() {
    ILOG(log, LOG_APPSHARING, "ScreenBuffer(%p)::~ScreenBuffer b=%p", static_cast<void*>(this),
         static_cast<void*>(this));
}

void ScreenBuffer::AddImageUpdate(std::unique_ptr<ImageUpdate> record) {
    if (!record || record->column >= kScreenColumns || record->row >= kScreenRows) return;
    auto& slot = tiles[record->column * kScreenRows + record->row];
    if (!slot) slot = std::make_unique<Tile>();
    Tile& tile = *slot;
    const uint8_t v = uint8_t(record->version), u = uint8_t(record->update);
    // versions wrap: one is newer when it lies less than half the 8-bit range ahead
    const uint8_t ahead = uint8_t(v - tile.version);
    if (ahead != 0 && ahead < 128) {
        tile.records.clear();
    } else if (ahead == 0 && !tile.records.empty()) {
        if (u == tile.update) {
            const ImageUpdate* stored = GetUpdate(record->column, record->row, u);
            if (stored && (stored->x != record->x || stored->y != record->y || stored->width != record->width ||
                           stored->height != record->height))
                ILOG(log, LOG_APPSHARING,
                     "ScreenBufferAppBlock(%p)::AddImageUpdate version/update already available but different "
                     "dimensions (%d,%d) v=%d u=%d dim=%d,%d pos=%d,%d  dim=%d,%d pos=%d,%d",
                     static_cast<void*>(&tile), int(record->column), int(record->row), v, u, stored->width,
                     stored->height, stored->x, stored->y, record->width, record->height, record->x, record->y);
            return;
        }
        if (u < tile.update) return;
    } else if (ahead == 0) {
        if (u < tile.update) return;
    }
    const uint32_t column = record->column, row = record->row;
    tile.records.push_back(std::move(record));
    tile.version = v;
    tile.update = u;
    for (IScreenSink* sink : sinks) {
        if (u != 0)
            sink->ImageUpdateAdded(column, row, u);
        else
            sink->ImageVersionAdded(column, row, v);
    }
}

void ScreenBuffer::UpdateAppResolution(int w, int h) {
    ILOG(log, LOG_APPSHARING, "ScreenBuffer(%p)::UpdateAppResolution (w=%d,h=%d) -> (w=%d,h=%d)",
         static_cast<void*>(this), width, height, w, h);
    for (IScreenSink* sink : sinks) sink->UpdateAppResolution(w, h);
    for (auto& t : tiles) t.reset();
    width = w;
    height = h;
}

void ScreenBuffer::SetLowQualityImage(std::unique_ptr<LowQualityImage> image) {
    lowQuality = std::move(image);
    ILOG(log, LOG_APPSHARING, "ScreenBuffer(%p)::Set LowQualityImage", static_cast<void*>(this));
    for (IScreenSink* sink : sinks) sink->LowQualityImageAdded();
}

const ImageUpdate* ScreenBuffer::GetVersion(uint32_t column, uint32_t row) const {
    if (column >= kScreenColumns || row >= kScreenRows) return nullptr;
    const Tile* tile = At(column, row);
    return tile && !tile->records.empty() ? tile->records.front().get() : nullptr;
}

const ImageUpdate* ScreenBuffer::GetUpdate(uint32_t column, uint32_t row, uint8_t update) const {
    if (update == 0) return GetVersion(column, row);
    if (column >= kScreenColumns || row >= kScreenRows) return nullptr;
    const Tile* tile = At(column, row);
    if (!tile) return nullptr;
    for (const auto& r : tile->records)
        if (r->update == update) return r.get();
    return nullptr;
}

void ScreenBuffer::RegisterScreenSink(IScreenSink* sink) {
    ILOG(log, LOG_APPSHARING, "ScreenBuffer(%p)::RegisterScreenSink sink=%p", static_cast<void*>(this),
         static_cast<void*>(sink));
    sinks.push_back(sink);
    if (width && height) sink->UpdateAppResolution(width, height);
    for (uint32_t c = 0; c < kScreenColumns; c++)
        for (uint32_t r = 0; r < kScreenRows; r++) {
            const Tile* tile = At(c, r);
            if (!tile) continue;
            sink->ImageVersionAdded(c, r, tile->version);
            for (unsigned k = 1; k <= tile->update; k++) sink->ImageUpdateAdded(c, r, uint8_t(k));
        }
}

void ScreenBuffer::UnregisterScreenSink(IScreenSink* sink) {
    sinks.remove(sink);
    ILOG(log, LOG_APPSHARING, "ScreenBuffer(%p)::UnregisterScreenSink sink=%p", static_cast<void*>(this),
         static_cast<void*>(sink));
}

void ScreenBuffer::ClearImageUpdates() {
    for (auto& t : tiles)
        if (t) t->records.clear();
}

ScreenSink::ScreenSink(IIoMux* iomux, UScreenSink* user, ScreenBuffer* buffer, const ScreenSinkSettings& s,
                       const IInstanceLog* log)
    : iomux(iomux), user(user), buffer(buffer), log(log), sessionId(s.sessionId), name(s.name ? s.name : ""),
      description(s.description ? s.description : ""), sender(s.sender ? s.sender : ""),
      haveTexts(s.name && s.description && s.sender), ackWait(s.ackWaitMs), clock(s.clock), handshake(iomux, this),
      pacing(iomux, this), budget(s.bitrate * 125) {
    delivery.fill(-1);
    discardMessage[0] = msg::kDiscardBlocks;
    discardMessage[1] = sessionId;
    ILOG(log, LOG_APPSHARING,
         "ScreenSink(%p)::ScreenSink user=%p screenBuffer=%p bitrate=%d waitingMsForAck=%d maxSendBytes=%d "
         "appName=(%s) appDesc=(%s) senderName=(%s)",
         static_cast<void*>(this), static_cast<void*>(user), static_cast<void*>(buffer), int(s.bitrate), int(ackWait),
         int(budget), name.c_str(), description.c_str(), sender.c_str());
}

ScreenSink::~ScreenSink() {
    ILOG(log, LOG_APPSHARING, "ScreenSink(%p)::~ScreenSink user=%p screenBuffer=%p", static_cast<void*>(this),
         static_cast<void*>(user), static_cast<void*>(buffer));
}

int64_t ScreenSink::Now() const {
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ScreenSink::Send(const uint8_t* data, size_t length, uint8_t type) {
    if (type == msg::kLowQualityImage) {
        user->SctpSend(data, length, msg::Key(type, sessionId, 0));
        return;
    }
    user->SctpSend(data, length, msg::Key(type, sessionId, sequence));
    sequence = uint16_t((sequence + 1) % kSequences);
}

void ScreenSink::ImageVersionAdded(uint32_t column, uint32_t row, uint8_t version) {
    if (column >= kScreenColumns || row >= kScreenRows) return;
    Pending& p = At(column, row);
    p.used = true;
    p.records.clear();
    p.version = version;
    p.records.push_back({version, 0, -1, 0});
}

void ScreenSink::ImageUpdateAdded(uint32_t column, uint32_t row, uint8_t update) {
    if (column >= kScreenColumns || row >= kScreenRows) return;
    Pending& p = At(column, row);
    if (!p.used) {
        p.used = true;
        p.version = 0;
    }
    p.records.push_back({p.version, update, -1, 0});
}

void ScreenSink::ClearPending() {
    for (Pending& p : pending) p.records.clear();
}

void ScreenSink::UpdateAppResolution(int w, int h) {
    ILOG(log, LOG_APPSHARING, "ScreenSink(%p)::UpdateAppResolution (%d) (%d,%d, %d,%d) -> (%d,%d)",
         static_cast<void*>(this), int(created), width, height, expectWidth, expectHeight, w, h);
    handshake.Cancel();
    pacing.Cancel();
    ClearPending();
    width = w;
    height = h;
    if (created) {
        updatePending = true;
        updateMessage[0] = msg::kUpdateSession;
        updateMessage[1] = sessionId;
        msg::Put16(updateMessage + 2, uint16_t(w));
        msg::Put16(updateMessage + 4, uint16_t(h));
        Send(updateMessage, sizeof updateMessage, msg::kUpdateSession);
    } else {
        createMessage = {msg::kCreateSession, sessionId};
        msg::Append16(createMessage, uint16_t(w));
        msg::Append16(createMessage, uint16_t(h));
        if (haveTexts) {
            const std::string json = msg::SessionJson(name.c_str(), description.c_str(), sender.c_str());
            createMessage.insert(createMessage.end(), json.begin(), json.end());
        }
        Send(createMessage.data(), createMessage.size(), msg::kCreateSession);
    }
    expectWidth = w;
    expectHeight = h;
    handshake.Start(kHandshake);
}

void ScreenSink::StartPacing() {
    pacing.Start(kTick);
    lastTick = Now();
    period = kTick;
}

void ScreenSink::AdvanceRing() {
    slot = (slot + 1) % kSlots;
}

void ScreenSink::Recv(const uint8_t* data, size_t length) {
    if (length < 2) return;
    switch (data[0]) {
    case msg::kCreateSessionAck:
        created = true;
        handshake.Cancel();
        StartPacing();
        break;
    case msg::kUpdateSessionAck: {
        if (length < msg::FixedLength(msg::kUpdateSessionAck)) return;
        const int w = msg::Get16(data + 2), h = msg::Get16(data + 4);
        ILOG(log, LOG_APPSHARING, "ScreenSink(%p)::Recv update session ack %dx%d == %dx%d", static_cast<void*>(this), w,
             h, expectWidth, expectHeight);
        if (w == expectWidth && h == expectHeight) {
            updatePending = false;
            handshake.Cancel();
            StartPacing();
        }
        break;
    }
    case msg::kDiscardBlocksAck:
        if (!discardPending) return;
        discardPending = false;
        discardCount = 0;
        handshake.Cancel();
        SendLowQualityImage();
        AdvanceRing();
        StartPacing();
        break;
    default:
        break;
    }
}

void ScreenSink::SendLowQualityImage() {
    const LowQualityImage* image = buffer->GetLowQualityImage();
    if (!image) return;
    std::vector<uint8_t> m{msg::kLowQualityImage, sessionId, image->format};
    m.insert(m.end(), image->data.begin(), image->data.end());
    Send(m.data(), m.size(), msg::kLowQualityImage);
    ring[slot] += uint32_t(m.size());
    windowSum += m.size();
    total += m.size();
}

void ScreenSink::LowQualityImageAdded() {
    windowSum = std::accumulate(ring.begin(), ring.end(), uint64_t(0));
    ILOG(log, LOG_APPSHARING, "ScreenSink(%p)::LowQualityImageAdded canSend=%d sessionCreated=%d",
         static_cast<void*>(this), int(budget >= windowSum), int(created));
    if (!created) return;
    ClearPending();
    discardCount = kDiscardRepeats;
    if (discardPending) return;
    pacing.Cancel();
    ring[slot] = 0;
    discardPending = true;
    Send(discardMessage, sizeof discardMessage, msg::kDiscardBlocks);
    handshake.Start(kHandshake);
}

void ScreenSink::SctpRecvAck(uint32_t key) {
    if (msg::KeyType(key) != msg::kImageBlock) return;
    const uint16_t seq = msg::KeySequence(key);
    if (seq >= kDeliveryEntries) return;
    const int32_t tile = delivery[seq];
    if (tile < 0) return;
    const uint32_t column = uint32_t(tile) >> 8, row = uint32_t(tile) & 0xff;
    if (column >= kScreenColumns || row >= kScreenRows) return;
    Pending& p = At(column, row);
    if (!p.records.empty() && p.records.front().sequence == seq) p.records.pop_front();
}

void ScreenSink::Stop() {
    ILOG(log, LOG_APPSHARING, "ScreenSink(%p)::Stop", static_cast<void*>(this));
    handshake.Cancel();
    pacing.Cancel();
    stopped = true;
}

void ScreenSink::TimerOnTimeout(ITimer* timer) {
    if (stopped) return;
    if (timer == &pacing) {
        Pace();
        return;
    }
    if (timer != &handshake) return;
    if (discardPending) {
        if (discardCount != 0) {
            discardCount--;
            Send(discardMessage, sizeof discardMessage, msg::kDiscardBlocks);
        } else {
            discardPending = false;
            SendLowQualityImage();
            AdvanceRing();
            StartPacing();
            return;
        }
    } else if (updatePending) {
        Send(updateMessage, sizeof updateMessage, msg::kUpdateSession);
    } else if (!created && !createMessage.empty()) {
        Send(createMessage.data(), createMessage.size(), msg::kCreateSession);
    }
    handshake.Start(kHandshake);
}

bool ScreenSink::SendTile(uint32_t column, uint32_t row) {
    Pending& p = At(column, row);
    if (p.records.empty()) return false;
    Sent& first = p.records.front();
    // a repeat waits for the acknowledgement wait: confirmations take longer than a tick, and one
    // of an earlier transmission no longer counts
    if (first.sequence >= 0 && first.wait != 0) return false;
    const ImageUpdate* record =
        first.update != 0 ? buffer->GetUpdate(column, row, first.update) : buffer->GetVersion(column, row);
    if (!record) return false;
    std::vector<uint8_t> m(msg::kImageBlockData);
    m[0] = msg::kImageBlock;
    m[1] = sessionId;
    m[2] = uint8_t(column);
    m[3] = uint8_t(row);
    m[4] = first.version;
    m[5] = first.update;
    m[6] = uint8_t(record->x);
    m[7] = uint8_t(record->y);
    m[8] = uint8_t(record->width);
    m[9] = uint8_t(record->height);
    m[10] = uint8_t(record->coding);
    m.insert(m.end(), record->data.begin(), record->data.end());
    delivery[sequence] = int32_t(column << 8 | row);
    first.sequence = sequence;
    first.wait = ackWait;
    Send(m.data(), m.size(), msg::kImageBlock);
    ring[slot] += uint32_t(m.size());
    windowSum += m.size();
    total += m.size();
    return true;
}

void ScreenSink::Pace() {
    const int64_t now = Now();
    const int64_t e = now - lastTick;
    const int64_t late = e - int64_t(period);
    unsigned next = kTick;
    if (late > 1 && int64_t(kTick) - late >= 0) next = unsigned(int64_t(kTick) - late);

    windowSum = std::accumulate(ring.begin(), ring.end(), uint64_t(0));
    ring[slot] = 0;
    for (Pending& p : pending)
        if (!p.records.empty() && p.records.front().wait != 0)
            p.records.front().wait = e >= int64_t(p.records.front().wait) ? 0 : p.records.front().wait - uint32_t(e);

    if (windowSum <= budget) {
        // one pass over every tile from the saved position, row by row
        const uint32_t c0 = nextColumn, r0 = nextRow;
        const uint32_t count = kScreenColumns * kScreenRows;
        const uint32_t start = r0 * kScreenColumns + c0;
        bool sent = false, stopped_early = false;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t index = (start + i) % count;
            const uint32_t column = index % kScreenColumns, row = index / kScreenColumns;
            if (!SendTile(column, row)) continue;
            sent = true;
            if (windowSum > budget) {
                const uint32_t after = (index + 1) % count;
                nextColumn = after % kScreenColumns;
                nextRow = after / kScreenColumns;
                stopped_early = true;
                break;
            }
        }
        if (!stopped_early) {
            if (sent) {
                nextColumn = c0;
                nextRow = (r0 + 1) % kScreenRows;
            } else {
                nextColumn = 0;
                nextRow = 0;
            }
        }
    }
    AdvanceRing();
    pacing.Start(next);
    lastTick = now;
    period = next;
}

} // namespace appsharing

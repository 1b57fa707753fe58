#include "client/appsharing/remote_control_session.h"

#include <numeric>

#include "client/appsharing/sharing_messages.h"
#include "client/core/debug.h"

namespace appsharing {

RemoteControlSession::RemoteControlSession(IIoMux* iomux, uint8_t sessionId, uint32_t appId, const char* name,
                                           const char* description, const char* sender, const IInstanceLog* log,
                                           UScreenSink* channel, UImageBlockFeed* feed, SharingOptions* options)
    : log(log), channel(channel), feed(feed), options(options), appId(appId), sessionId(sessionId),
      name(name ? name : ""), description(description ? description : ""), sender(sender ? sender : ""),
      haveTexts(name && description && sender), announcement(iomux, this), pacing(iomux, this),
      bitrate(options ? options->bitrate : 2000) {
    announcement.Start(500);
    pacing.Start(kTick);
    ILOG(log, LOG_APPSHARING,
         "RemoteControlSession(%p)::RemoteControlSession appId=%d sessionId=%d ch=%p appName=(%s) appDesc=(%s) "
         "senderName=(%s)",
         static_cast<void*>(this), int(appId), int(sessionId), static_cast<void*>(channel), this->name.c_str(),
         this->description.c_str(), this->sender.c_str());
}

RemoteControlSession::~RemoteControlSession() = default;

void RemoteControlSession::Send(const uint8_t* data, size_t length, uint8_t type) {
    channel->SctpSend(data, length, msg::Key(type, sessionId, messageCounter));
    messageCounter = uint16_t((messageCounter + 1) % 1024);
}

void RemoteControlSession::UpdateResolution(int w, int h) {
    sizeKnown = true;
    announcement.Cancel();
    width = w;
    height = h;
    if (created) {
        update[0] = msg::kUpdateSession;
        update[1] = sessionId;
        msg::Put16(update + 2, uint16_t(w));
        msg::Put16(update + 4, uint16_t(h));
        Send(update, sizeof update, msg::kUpdateSession);
        updatePending = true;
    } else {
        announce = {msg::kRcpCreateSession, sessionId};
        msg::Append16(announce, uint16_t(w));
        msg::Append16(announce, uint16_t(h));
        msg::Append16(announce, blockSequence);
        if (haveTexts) {
            const std::string json = msg::SessionJson(name.c_str(), description.c_str(), sender.c_str());
            announce.insert(announce.end(), json.begin(), json.end());
        }
        Send(announce.data(), announce.size(), msg::kRcpCreateSession);
    }
    sentWidth = w;
    sentHeight = h;
    announcement.Start(100);
}

void RemoteControlSession::Recv(const uint8_t* data, size_t length) {
    if (!msg::WellFormed(data, length)) return;
    switch (data[0]) {
    case msg::kInfo: {
        const auto info = msg::ReadInfo(data, length);
        if (!info) return;
        if (info->subtype == msg::kRcpNewPicture) {
            ILOG(log, LOG_APPSHARING, "RemoteControlSession(%p)::RemoteControlMessageRecv RCP_NEW_PICTURE",
                 static_cast<void*>(this));
            channel->RequestNewPicture(appId);
        } else if (info->subtype == msg::kRcpLostSequence) {
            const uint16_t first = msg::Get16(info->data);
            const unsigned count = info->data[2];
            ILOG(log, LOG_APPSHARING, "RemoteControlSession(%p)::RemoteControlMessageRecv RCP_LOST_SEQUENCE %u %u",
                 static_cast<void*>(this), unsigned(first), count);
            for (unsigned i = 0; i < count; i++) {
                const uint16_t seq = uint16_t(first + i);
                for (const BlockMessage& b : history)
                    if (b.sequence == seq) {
                        channel->RequestRegion(appId, b.x, b.y, b.width, b.height);
                        break;
                    }
            }
        }
        break;
    }
    case msg::kUpdateSessionAck: {
        const int w = msg::Get16(data + 2), h = msg::Get16(data + 4);
        ILOG(log, LOG_APPSHARING, "RemoteControlSession(%p)::Recv update session ack %dx%d == %dx%d",
             static_cast<void*>(this), w, h, sentWidth, sentHeight);
        if (w == sentWidth && h == sentHeight) {
            updatePending = false;
            announcement.Cancel();
        }
        break;
    }
    case msg::kCreateSessionAck:
        created = true;
        announcement.Cancel();
        break;
    default:
        break;
    }
}

void RemoteControlSession::TimerOnTimeout(ITimer* timer) {
    if (timer == &pacing) {
        Pace();
        return;
    }
    if (timer != &announcement) return;
    if (!sizeKnown) {
        channel->RequestNewPicture(appId);
        announcement.Start(500);
        return;
    }
    if (updatePending)
        Send(update, sizeof update, msg::kUpdateSession);
    else if (!created && !announce.empty())
        Send(announce.data(), announce.size(), msg::kRcpCreateSession);
    announcement.Start(100);
}

void RemoteControlSession::Pace() {
    pacing.Start(kTick);
    if (!created || closing) return;
    slot = (slot + 1) % kSlots;
    slots[slot] = 0;
    bool fetched = false;
    const unsigned perSecond = BudgetPerSecond(), perSlot = BudgetPerSlot();
    for (;;) {
        const uint64_t sum = std::accumulate(slots.begin(), slots.end(), uint64_t(0));
        if (sum > perSecond) break;
        const size_t size = feed->FetchImageBlock(appId);
        if (size == 0) break;
        fetched = true;
        slots[slot] += uint32_t(size);
        if (slots[slot] > perSlot) break;
    }
    if (fetched) feed->SendImageBlocks(appId);
    if (slot != 0) return;
    ILOG(log, LOG_APPSHARING,
         "RemoteControlSession(%p)::TimerOnTimeout appId=%d ind=%d slot=%d bitrate=%d maxChunkBytes=%d lost=%d",
         static_cast<void*>(this), int(appId), int(slot), int(slots[slot]), int(bitrate), int(perSlot), int(losses));
    if (losses == 0) {
        bitrate = std::min(bitrate + bitrate / 20, kMaxBitrate);
    } else {
        // a reduction never raises the rate, whatever the floor
        const unsigned lowered = std::max(bitrate - bitrate / 20, kMinBitrate);
        bitrate = std::min(bitrate, lowered);
        losses = 0;
    }
    if (options) options->currentBitrate = bitrate;
}

std::vector<uint8_t> RemoteControlSession::EncodePack(const std::vector<std::shared_ptr<const RcpBlock>>& pack) {
    std::vector<uint8_t> out;
    const uint8_t type = pack.size() == 1 ? msg::kRcpImageBlock : msg::kRcpImageBlocks;
    for (const auto& b : pack) {
        const uint16_t seq = blockSequence++;
        out.push_back(type);
        out.push_back(sessionId);
        msg::Append16(out, seq);
        msg::Append16(out, uint16_t(b->x));
        msg::Append16(out, uint16_t(b->y));
        msg::Append16(out, uint16_t(b->width));
        msg::Append16(out, uint16_t(b->height));
        const bool valued = b->kind == 2 || b->kind == 4;
        out.push_back(b->kind);
        out.push_back(valued ? 0 : b->parameter);
        out.push_back(b->flags & 0x0f);
        msg::Append16(out, b->id);
        if (valued) {
            for (size_t i = 0; i < 4; i++) out.push_back(i < b->data.size() ? b->data[i] : 0);
        } else {
            if (type == msg::kRcpImageBlocks) msg::Append32(out, uint32_t(b->data.size()));
            out.insert(out.end(), b->data.begin(), b->data.end());
        }
        if (history.size() >= kHistory) history.pop_front();
        history.push_back({seq, b->x, b->y, b->width, b->height});
    }
    return out;
}

std::vector<std::shared_ptr<const RcpBlock>> TakePack(std::deque<std::shared_ptr<const RcpBlock>>& queue,
                                                      uint32_t appId) {
    std::vector<std::shared_ptr<const RcpBlock>> pack;
    size_t count = 0;
    for (auto it = queue.begin(); it != queue.end();) {
        if ((*it)->appId != appId) {
            ++it;
            continue;
        }
        const size_t size = (*it)->DataLength() + msg::kRcpPackedBlockHead;
        if (!pack.empty() && count + size > msg::kRcpPackLimit) break;
        count += size;
        pack.push_back(std::move(*it));
        it = queue.erase(it);
    }
    return pack;
}

} // namespace appsharing

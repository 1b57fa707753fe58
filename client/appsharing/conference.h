#pragma once

// The relay of application sharing in a conference: a remote sharer's session on one channel is
// kept in a screen buffer of its own and served to every other channel of the context by a
// forwarding session (a screen sink with an id of ours); the viewers' answers go back to the
// sharer. Info messages to either side are repeated until acknowledged. Event-loop thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/screen_buffer.h"
#include "client/core/iomux.h"

class IInstanceLog;
class AppSharingIo;
class AppSharingIoChannel;

namespace appsharing {

struct InfoMessage {
    std::vector<uint8_t> bytes;
    uint8_t session = 0; // the id its acknowledgement names
    uint8_t sequence = 0;
    uint32_t key = 0;
    unsigned retries = 0;
};

struct SharingSession {
    uint8_t id = 0;
    AppSharingIoChannel* channel = nullptr;
    std::unique_ptr<ScreenBuffer> buffer;
    std::string name, description, sender;
    uint8_t nextInfo = 0;
    std::deque<InfoMessage> infos;
};

struct ForwardingSession {
    enum State { kNew = 0, kConnected = 1, kDeleting = 2 };
    SharingSession* sharing = nullptr; // null once deleting
    AppSharingIoChannel* sharer = nullptr;
    AppSharingIoChannel* target = nullptr;
    uint8_t sharingId = 0;
    uint8_t id = 0;
    State state = kNew;
    unsigned retries = 0;
    std::unique_ptr<ScreenSink> sink;
    std::string name, description, sender;
    uint16_t deletion = 0;
    std::string participant; // behind the target channel
    uint8_t nextInfo = 0;
    std::deque<InfoMessage> infos;
};

class ConferenceRelay : public UTimer {
public:
    static constexpr unsigned kInfoRetries = 20;
    static constexpr unsigned kDeleteRetries = 20;

    ConferenceRelay(IIoMux* iomux, const IInstanceLog* log, AppSharingIo* manager);
    ~ConferenceRelay() override;
    ConferenceRelay(const ConferenceRelay&) = delete;
    ConferenceRelay& operator=(const ConferenceRelay&) = delete;

    // A message a coder-192 channel received.
    void Recv(AppSharingIoChannel* channel, const uint8_t* data, size_t length);
    void ChannelAdded(AppSharingIoChannel* channel);
    void ChannelRemoved(AppSharingIoChannel* channel);
    // A delivery confirmation on a target channel for a forwarding session's sink.
    void SctpAck(AppSharingIoChannel* channel, uint32_t key);

    void TimerOnTimeout(ITimer* timer) override;

    // What tests look at.
    const std::list<std::unique_ptr<SharingSession>>& Sharing() const { return sharing; }
    const std::list<std::unique_ptr<ForwardingSession>>& Forwarding() const { return forwarding; }
    const std::list<std::unique_ptr<ForwardingSession>>& Deleting() const { return deleting; }
    const ITimer& SharingInfoTimer() const { return t1; }
    const ITimer& ForwardingInfoTimer() const { return t2; }
    const ITimer& DeletionTimer() const { return t3; }

private:
    SharingSession* FindSharing(uint8_t id, AppSharingIoChannel* channel);
    ForwardingSession* FindForwarding(uint8_t id);
    void Forward(SharingSession& s, AppSharingIoChannel* target);
    void Unlink(ForwardingSession& f);
    void StartDeleting(std::list<std::unique_ptr<ForwardingSession>>::iterator it);
    void SendDelete(ForwardingSession& f);
    void SendInfoMessage(SharingSession& s, std::vector<uint8_t> bytes);
    void ForwardInfoMessage(ForwardingSession& f, const uint8_t* part, size_t n, uint8_t declared);
    void ToSharer(ForwardingSession& f, uint8_t subtype, const std::string& name, unsigned timer);
    void Info(AppSharingIoChannel* c, const uint8_t* data, size_t length);
    void InfoAck(AppSharingIoChannel* c, uint8_t s, uint8_t sequence);
    static bool Repeat(std::deque<InfoMessage>& queue, AppSharingIoChannel* channel);

    IIoMux* iomux;
    const IInstanceLog* log;
    AppSharingIo* manager;
    std::list<std::unique_ptr<SharingSession>> sharing;
    std::list<std::unique_ptr<ForwardingSession>> forwarding, deleting;
    ITimer t1, t2, t3;
};

} // namespace appsharing

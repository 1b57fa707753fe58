/*
 * Relays screen sharing between the channels of one context. A session created by a sharer gets
 * its own ScreenBuffer, and Forward gives each other channel a ForwardingSession with a new id and
 * a sink registered on that buffer. Pictures go from Recv into the buffer, while pointer, mouse
 * and info messages are passed on with their session id rewritten. Info messages wait in a queue
 * per session until InfoAck removes them; t1 repeats those to sharers, t2 those to viewers, and t3
 * repeats deletions. Forwarding sessions point into sharing sessions without owning them, so they
 * must be unlinked before a sharing session is destroyed.
 */
#include "client/appsharing/conference.h"

#include <algorithm>
#include <cstring>

#include "client/appsharing/app_sharing_io.h"
#include "client/appsharing/sharing_messages.h"
#include "client/core/debug.h"
#include "client/core/json.h"

namespace appsharing {

namespace {

void Send(AppSharingIoChannel* c, const std::vector<uint8_t>& m, uint32_t key) {
    c->SctpSend(m.data(), m.size(), key);
}

// The JSON text starts at byte 6, after type, id and two 16-bit sizes. Without text, or when it
// does not parse, the strings keep what they had; a missing field leaves just its own string
// alone.
void Texts(const uint8_t* data, size_t length, std::string& name, std::string& description, std::string& sender) {
    if (length < 7) return;
    std::vector<char> text(data + 6, data + length);
    text.push_back(0);
    auto json = std::make_unique<json_io>(text.data());
    if (!json->read() || json->item_count() == 0 || json->item(0).type != JSON_TYPE_OBJECT) return;
    auto take = [&](const char* field, std::string& out) {
        if (const char* v = json->get_string(0, field)) out = v;
    };
    take("name", name);
    take("description", description);
    take("sender", sender);
}

} // namespace

ConferenceRelay::ConferenceRelay(IIoMux* iomux, const IInstanceLog* log, AppSharingIo* manager)
    : iomux(iomux), log(log), manager(manager), t1(iomux, this), t2(iomux, this), t3(iomux, this) {}

// The sinks are registered on buffers owned by the sharing sessions, so they are unlinked before
// those go. Sessions in deleting have lost their sink already.
ConferenceRelay::~ConferenceRelay() {
    for (auto& f : forwarding) Unlink(*f);
    forwarding.clear();
    deleting.clear();
    sharing.clear();
}

// Sharers choose their own ids, so two channels may use the same one; only id and channel together
// name a session.
SharingSession* ConferenceRelay::FindSharing(uint8_t id, AppSharingIoChannel* channel) {
    for (auto& s : sharing)
        if (s->id == id && s->channel == channel) return s.get();
    return nullptr;
}

// Searches live sessions only: one moved to deleting is no longer found, so late messages for it
// are ignored. Callers still compare the target, since a channel may name an id that belongs to
// another.
ForwardingSession* ConferenceRelay::FindForwarding(uint8_t id) {
    for (auto& f : forwarding)
        if (f->id == id) return f.get();
    return nullptr;
}

// The new id keeps to 7 bits because bit 7 marks messages going towards the sharer.
void ConferenceRelay::Forward(SharingSession& s, AppSharingIoChannel* target) {
    auto f = std::make_unique<ForwardingSession>();
    f->sharing = &s;
    f->sharer = s.channel;
    f->target = target;
    f->sharingId = s.id;
    f->id = uint8_t(manager->NextSessionId() & 127);
    f->name = s.name;
    f->description = s.description;
    f->sender = s.sender;
    ScreenSinkSettings settings;
    settings.sessionId = f->id;
    settings.bitrate = manager->Options()->bitrate;
    settings.ackWaitMs = manager->Options()->ackWaitMs;
    settings.clock = manager->Options()->clock;
    // the sink announces the session only with all three texts
    const bool texts = !s.name.empty() || !s.description.empty() || !s.sender.empty();
    // The pointers lead to the strings inside the heap object, not to those of the sharing
    // session. They stay valid when the unique_ptr moves into the list.
    settings.name = texts ? f->name.c_str() : nullptr;
    settings.description = texts ? f->description.c_str() : nullptr;
    settings.sender = texts ? f->sender.c_str() : nullptr;
    f->sink = std::make_unique<ScreenSink>(iomux, target, s.buffer.get(), settings, log);
    ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::Conference new forwarding session %d of %d to %p",
         static_cast<void*>(manager), int(f->id), int(s.id), static_cast<void*>(target));
    target->RegisterForwardingSession(f->id);
    ForwardingSession* made = f.get();
    forwarding.push_back(std::move(f));
    // Registered last, when the session is already in the list and known to its channel, so that
    // anything this sets off can find it.
    s.buffer->RegisterScreenSink(made->sink.get());
}

// Needs the sharing session alive, to take the sink off its buffer before the sink is destroyed.
// The null pointer left behind tells ToSharer and Info that there is no sharer to reach. A second
// call does nothing.
void ConferenceRelay::Unlink(ForwardingSession& f) {
    if (f.sink) {
        f.sink->Stop();
        if (f.sharing) f.sharing->buffer->UnregisterScreenSink(f.sink.get());
        f.sink.reset();
    }
    f.sharing = nullptr;
}

// The message is the same two bytes each time; the running count goes only into the key, to tell
// the repeats apart.
void ConferenceRelay::SendDelete(ForwardingSession& f) {
    const std::vector<uint8_t> m{msg::kDeleteSession, f.id};
    Send(f.target, m, msg::Key(m[0], m[1], f.deletion++));
}

// Moves the list node into deleting, so a caller walking forwarding must fetch its next iterator
// first, or it would go on in the other list. The session stays there until the viewer confirms or
// the retries run out.
void ConferenceRelay::StartDeleting(std::list<std::unique_ptr<ForwardingSession>>::iterator it) {
    ForwardingSession& f = **it;
    SendDelete(f);
    f.state = ForwardingSession::kDeleting;
    // the sink goes now: it served a screen buffer that is about to go
    Unlink(f);
    f.retries = 0;
    f.infos.clear();
    f.target->UnregisterForwardingSession(f.id);
    deleting.splice(deleting.end(), forwarding, it);
    t3.Start(20);
}

// Sends at once only when the queue was empty. A later message waits until those before it are
// acknowledged or given up, and then goes out from the timer. The caller must start t1. The stored
// id lacks the bit 7 that the bytes carry, as InfoAck compares without it.
void ConferenceRelay::SendInfoMessage(SharingSession& s, std::vector<uint8_t> bytes) {
    InfoMessage m;
    m.session = s.id;
    m.sequence = bytes[2];
    m.key = msg::Key(bytes[0], bytes[1], bytes[2]);
    m.bytes = std::move(bytes);
    const bool first = s.infos.empty();
    s.infos.push_back(std::move(m));
    if (first) Send(s.channel, s.infos.back().bytes, s.infos.back().key);
}

// The declared length byte is passed on unchanged, even when the message held fewer bytes than it
// says. The sequence number is the forwarding session's own, not the sharer's. The caller starts
// t2.
void ConferenceRelay::ForwardInfoMessage(ForwardingSession& f, const uint8_t* part, size_t n, uint8_t declared) {
    std::vector<uint8_t> bytes{msg::kInfo, f.id, f.nextInfo++, declared};
    bytes.insert(bytes.end(), part, part + n);
    ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::ForwardInfoMessage message len=%d type=%d q=%p",
         static_cast<void*>(f.target), int(bytes.size()), int(n ? part[0] : -1), static_cast<void*>(&f.infos));
    InfoMessage m;
    m.session = f.id;
    m.sequence = bytes[2];
    m.key = msg::Key(bytes[0], bytes[1], bytes[2]);
    m.bytes = std::move(bytes);
    const bool first = f.infos.empty();
    f.infos.push_back(std::move(m));
    if (first) Send(f.target, f.infos.back().bytes, f.infos.back().key);
}

// Adding 128 sets bit 7, which marks the message as meant for the sharer of that id. The timer
// value is the wait before the first repeat.
void ConferenceRelay::ToSharer(ForwardingSession& f, uint8_t subtype, const std::string& name, unsigned timer) {
    if (!f.sharing) return;
    SharingSession& s = *f.sharing;
    SendInfoMessage(s, msg::MakeInfoName(uint8_t(s.id + 128), s.nextInfo++, subtype, name));
    t1.Start(timer);
}

void ConferenceRelay::Recv(AppSharingIoChannel* c, const uint8_t* data, size_t length) {
    // every type's fixed part is there (the channel dropped shorter messages)
    const uint8_t type = data[0], s = data[1];
    switch (type) {
    case msg::kCreateSession: {
        // A repeated creation must not make a second buffer and a second set of viewers.
        if (FindSharing(s, c)) return;
        auto session = std::make_unique<SharingSession>();
        session->id = s;
        session->channel = c;
        session->buffer = std::make_unique<ScreenBuffer>(log);
        Texts(data, length, session->name, session->description, session->sender);
        session->buffer->UpdateAppResolution(msg::Get16(data + 2), msg::Get16(data + 4));
        ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::Conference new sharing session (%d,%d) (%s,%s) (%s) session=%d",
             static_cast<void*>(manager), msg::Get16(data + 2), msg::Get16(data + 4), session->name.c_str(),
             session->description.c_str(), session->sender.c_str(), int(s));
        SharingSession& made = *session;
        sharing.push_back(std::move(session));
        // Channels that join later get the session through ChannelAdded.
        for (AppSharingIoChannel* other : manager->Channels())
            if (other != c && other->Context() == c->Context()) Forward(made, other);
        return;
    }
    case msg::kCreateSessionAck: {
        ForwardingSession* f = FindForwarding(uint8_t(s & 127));
        ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::Conference Create_session_ack session_id(%p)=%d",
             static_cast<void*>(manager), static_cast<void*>(f), int(s));
        if (!f || f->target != c) return;
        f->state = ForwardingSession::kConnected;
        if (f->sink) f->sink->Recv(data, length);
        // A name that came before the viewer was connected was only stored by Info; the sharer is
        // told of it now.
        if (!f->participant.empty()) ToSharer(*f, msg::kInfoAddParticipant, f->participant, 20);
        return;
    }
    case msg::kDeleteSession: {
        SharingSession* session = FindSharing(s, c);
        if (!session) return;
        // All sinks have to leave the buffer before the session that owns it is removed below.
        for (auto it = forwarding.begin(); it != forwarding.end();) {
            auto next = std::next(it);
            if ((*it)->sharing == session) StartDeleting(it);
            it = next;
        }
        sharing.remove_if([&](const auto& p) { return p.get() == session; });
        return;
    }
    // Both lists are searched: a viewer may confirm a deletion sent to it, or end a session that
    // is still live. The latter is dropped at once, with no deletion sent.
    case msg::kDeleteSessionAck: {
        const uint8_t id = uint8_t(s & 127);
        for (auto it = forwarding.begin(); it != forwarding.end(); ++it)
            if ((*it)->id == id && (*it)->target == c) {
                ILOG(log, LOG_APPSHARING,
                     "AppSharingIo(%p)::Conference Delete_session_ack forwarding session_id(%p)=%d",
                     static_cast<void*>(manager), static_cast<void*>(it->get()), int(s));
                Unlink(**it);
                c->UnregisterForwardingSession(id);
                forwarding.erase(it);
                break;
            }
        for (auto it = deleting.begin(); it != deleting.end(); ++it)
            if ((*it)->id == id && (*it)->target == c) {
                ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::Conference Delete_session_ack deleting session_id(%p)=%d",
                     static_cast<void*>(manager), static_cast<void*>(it->get()), int(s));
                deleting.erase(it);
                break;
            }
        return;
    }
    case msg::kUpdateSession:
        if (SharingSession* session = FindSharing(s, c))
            session->buffer->UpdateAppResolution(msg::Get16(data + 2), msg::Get16(data + 4));
        return;
    case msg::kUpdateSessionAck:
    // Both answers go on to the sink, but only the one to an update marks the session connected.
    case msg::kDiscardBlocksAck: {
        ForwardingSession* f = FindForwarding(uint8_t(s & 127));
        if (!f || f->target != c) return;
        if (type == msg::kUpdateSessionAck) {
            ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::Conference Update_session_ack session_id(%p)=%i",
                 static_cast<void*>(manager), static_cast<void*>(f), int(s));
            f->state = ForwardingSession::kConnected;
        }
        if (f->sink) f->sink->Recv(data, length);
        return;
    }
    // Nothing is sent to the viewers from here: the block goes into the buffer, and their sinks
    // work from that.
    case msg::kImageBlock: {
        SharingSession* session = FindSharing(s, c);
        if (!session) return;
        auto u = std::make_unique<ImageUpdate>();
        u->column = data[2];
        u->row = data[3];
        u->version = data[4];
        u->update = data[5];
        u->x = data[6];
        u->y = data[7];
        u->width = data[8];
        u->height = data[9];
        u->coding = data[10];
        u->data.assign(data + msg::kImageBlockData, data + length);
        session->buffer->AddImageUpdate(std::move(u));
        return;
    }
    // Sent past the info queues and not repeated from here. Each viewer gets the same five bytes
    // under its own id: with sharer id 3 forwarded as 9, byte 1 becomes 9.
    case msg::kPointerPosition:
        for (auto& f : forwarding)
            if (f->sharingId == s && f->sharer == c && f->state == ForwardingSession::kConnected) {
                std::vector<uint8_t> m{msg::kPointerPosition, f->id};
                m.insert(m.end(), data + 2, data + 7);
                Send(f->target, m, msg::Key(m[0], m[1]));
            }
        return;
    // The way back from viewer to sharer. An id of 133 has bit 7 set and names forwarding session
    // 5; if that stands for sharing id 3, the message leaves with 3 + 128 = 131.
    case msg::kRemoteMouse: {
        ForwardingSession* f = FindForwarding(uint8_t(s & 127));
        if (!(s & 128) || !f || f->target != c || f->state != ForwardingSession::kConnected) return;
        ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::Conference ch=%p Forward Mouse move message to %p",
             static_cast<void*>(manager), static_cast<void*>(c), static_cast<void*>(f->sharer));
        std::vector<uint8_t> m{msg::kRemoteMouse, uint8_t(f->sharingId + 128)};
        m.insert(m.end(), data + 2, data + 10);
        Send(f->sharer, m, msg::Key(m[0], m[1]));
        return;
    }
    case msg::kInfo:
        Info(c, data, length);
        return;
    case msg::kInfoAck:
        InfoAck(c, s, data[2]);
        return;
    // The whole message is kept, head included, whereas an image block is stored without its head.
    case msg::kLowQualityImage:
        if (SharingSession* session = FindSharing(s, c)) {
            auto image = std::make_unique<LowQualityImage>();
            image->format = 1;
            image->data.assign(data, data + length);
            session->buffer->SetLowQualityImage(std::move(image));
        }
        return;
    case msg::kDiscardBlocks:
        if (SharingSession* session = FindSharing(s, c)) session->buffer->ClearImageUpdates();
        return;
    default:
        return;
    }
}

// Every path ends at the acknowledgement below, also for messages that cannot be read or have no
// receiver, since the peer would otherwise keep repeating them. The cases therefore leave by
// break, not by return.
void ConferenceRelay::Info(AppSharingIoChannel* c, const uint8_t* data, size_t length) {
    const uint8_t s = data[1], sequence = data[2], n = data[3];
    const auto info = msg::ReadInfo(data, length);
    if (info && info->subtype <= msg::kInfoRemoteInput2) {
        // the info part: subtype and data, as far as the message holds them
        const uint8_t* part = data + 4;
        // One for the subtype byte, plus the data actually present, which may differ from the
        // declared length n.
        const size_t partLength = 1 + info->dataLength;
        // With bit 7 set the id is a forwarding session's and the sender its viewer. Without it
        // the id is the sharer's own, and f stays null.
        ForwardingSession* f = (s & 128) ? FindForwarding(uint8_t(s & 127)) : nullptr;
        if (f && f->target != c) f = nullptr;
        switch (info->subtype) {
        case msg::kInfoAddParticipant:
            if (f && n >= 2) {
                const std::string name = msg::ReadName(info->data, info->dataLength);
                // A name the sharer has already been told is not sent again. Before the connection
                // it is stored in any case, for the create acknowledgement to pass on.
                if (f->state == ForwardingSession::kConnected && f->participant == name) break;
                f->participant = name;
                ILOG(log, LOG_APPSHARING,
                     "AppSharingIo(%p)::Conference Info_message::AddParticipant(%d) (%s) connected=%d",
                     static_cast<void*>(manager), int(s), name.c_str(), int(f->state == ForwardingSession::kConnected));
                if (f->state == ForwardingSession::kConnected) ToSharer(*f, msg::kInfoAddParticipant, name, 25);
            }
            break;
        case msg::kInfoRemParticipant:
            if (f && n >= 2) {
                const std::string name = msg::ReadName(info->data, info->dataLength);
                // Cleared even when not connected, or a later create acknowledgement would
                // announce somebody who has left.
                f->participant.clear();
                if (f->state == ForwardingSession::kConnected) ToSharer(*f, msg::kInfoRemParticipant, name, 25);
            }
            break;
        case msg::kInfoGiveControlTo:
        case msg::kInfoTakeControl: {
            if (n < 7) break;
            // the participant named in the JSON object after the token
            const auto who = msg::InfoParticipant(*info);
            if (!who) break;
            AppSharingIoChannel* target = nullptr;
            // The name picks the channel, and only the session that carries this sharing to it
            // gets the message; other viewers see nothing of it.
            for (AppSharingIoChannel* other : manager->Channels())
                if (other != c && other->RemoteName() == *who) {
                    target = other;
                    break;
                }
            if (!target) break;
            for (auto& fw : forwarding)
                if (fw->sharingId == s && fw->sharer == c && fw->target == target)
                    ForwardInfoMessage(*fw, part, partLength, n);
            t2.Start(100);
            break;
        }
        case msg::kInfoRequestControl:
        case msg::kInfoRemoteInput:
        case msg::kInfoRemoteInput2:
            // Control requests and input count only from a connected viewer whose sharer is still
            // there. They then take their place in the sharer's queue, with its id and sequence.
            if (!f || f->state != ForwardingSession::kConnected || !f->sharing) break;
            if (n < (info->subtype == msg::kInfoRequestControl ? 3 : 7)) break;
            {
                SharingSession& session = *f->sharing;
                std::vector<uint8_t> bytes{msg::kInfo, uint8_t(session.id + 128), session.nextInfo++, n};
                bytes.insert(bytes.end(), part, part + partLength);
                SendInfoMessage(session, std::move(bytes));
                t1.Start(100);
            }
            break;
        default:
            break;
        }
    }
    const std::vector<uint8_t> ack{msg::kInfoAck, uint8_t(s & 127), sequence};
    Send(c, ack, msg::Key(ack[0], ack[1], sequence));
}

void ConferenceRelay::InfoAck(AppSharingIoChannel* c, uint8_t s, uint8_t sequence) {
    // Viewers acknowledge with bit 7 of the id flipped, relays with it cleared: both name the
    // session by its low bits, on the channel it went out on.
    const uint8_t id = s & 127;
    // Removes a message wherever it stands in the queue. The next one is not sent from here but by
    // the timer, through Repeat.
    auto drop = [&](std::deque<InfoMessage>& q) {
        q.erase(std::remove_if(q.begin(), q.end(),
                               [&](const InfoMessage& m) { return m.session == id && m.sequence == sequence; }),
                q.end());
    };
    for (auto& session : sharing)
        if (session->channel == c) drop(session->infos);
    for (auto& f : forwarding)
        if (f->target == c) drop(f->infos);
}

// Sends the head of a queue again and tells whether it sent anything. The try is counted before
// sending, so the call that reaches kInfoRetries drops the message and goes on to the next. A peer
// that does not answer thus cannot block the queue for good.
bool ConferenceRelay::Repeat(std::deque<InfoMessage>& queue, AppSharingIoChannel* channel) {
    while (!queue.empty()) {
        InfoMessage& head = queue.front();
        if (++head.retries >= kInfoRetries) {
            queue.pop_front();
            continue;
        }
        channel->SctpSend(head.bytes.data(), head.bytes.size(), head.key);
        return true;
    }
    return false;
}

// Each run sends at most one message per session. A timer starts again only if something was sent,
// so it stops by itself once its queues are empty.
void ConferenceRelay::TimerOnTimeout(ITimer* timer) {
    bool sent = false;
    if (timer == &t1) {
        for (auto& s : sharing) sent |= Repeat(s->infos, s->channel);
        if (sent) t1.Start(20);
    } else if (timer == &t2) {
        for (auto& f : forwarding) sent |= Repeat(f->infos, f->target);
        if (sent) t2.Start(20);
    } else if (timer == &t3) {
        for (auto it = deleting.begin(); it != deleting.end();) {
            auto next = std::next(it);
            ForwardingSession& f = **it;
            // The first deletion, sent by StartDeleting, is not counted: up to kDeleteRetries
            // repeats follow it, and one run later the session is forgotten without an answer.
            if (f.retries >= kDeleteRetries) {
                deleting.erase(it);
            } else {
                SendDelete(f);
                f.retries++;
                sent = true;
            }
            it = next;
        }
        if (sent) t3.Start(25);
    }
}

// The session number inside the key says which viewer's sink the transport's acknowledgement is
// for. The channel must match as well.
void ConferenceRelay::SctpAck(AppSharingIoChannel* channel, uint32_t key) {
    const uint8_t id = msg::KeySession(key);
    for (auto& f : forwarding)
        if (f->id == id && f->target == channel) {
            if (f->sink) f->sink->SctpRecvAck(key);
            return;
        }
}

// The counterpart of the loop in kCreateSession: a newcomer gets every session already running in
// its context, except its own.
void ConferenceRelay::ChannelAdded(AppSharingIoChannel* channel) {
    for (auto& s : sharing)
        if (s->channel != channel && s->channel->Context() == channel->Context()) Forward(*s, channel);
}

// Both roles of the channel are cleared, since viewer and sharer sessions hold plain pointers to
// it. Iterators are advanced before each step because the sessions may leave the list.
void ConferenceRelay::ChannelRemoved(AppSharingIoChannel* channel) {
    // 1. sessions forwarded to it: the sharer learns the participant left
    for (auto it = forwarding.begin(); it != forwarding.end();) {
        auto next = std::next(it);
        ForwardingSession& f = **it;
        if (f.target == channel) {
            channel->UnregisterForwardingSession(f.id);
            // Must come before Unlink, which clears the pointer ToSharer needs to reach the
            // sharer's queue.
            if (!f.participant.empty() && f.sharer != channel && f.sharer->Context() == channel->Context())
                ToSharer(f, msg::kInfoRemParticipant, f.participant, 20);
            Unlink(f);
            forwarding.erase(it);
        }
        it = next;
    }
    // 2. sessions it shared: their viewers are told to delete them
    for (auto s = sharing.begin(); s != sharing.end();) {
        auto nextSharing = std::next(s);
        // The viewers are on other channels, so their deletions go on being repeated by t3 after
        // the sharing session and its buffer are gone.
        if ((*s)->channel == channel) {
            for (auto it = forwarding.begin(); it != forwarding.end();) {
                auto next = std::next(it);
                if ((*it)->sharing == s->get()) StartDeleting(it);
                it = next;
            }
            sharing.erase(s);
        }
        s = nextSharing;
    }
    // 3. deletions towards it end
    deleting.remove_if([&](const auto& f) { return f->target == channel; });
}

} // namespace appsharing

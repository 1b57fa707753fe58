/*
 * Carries application sharing over data channels: pictures of local applications go out, and what
 * peers send reaches the web viewer, the remote-control executor and the conference relay. A
 * channel treats received messages by its coder, 193 for the remote-control protocol and otherwise
 * the screen-sink one. The manager holds the shared applications with their buffers and timers and
 * starts sessions on the channels whose context shares them. Channels point to the manager and its
 * options, so it must outlive them. Both are ended by Close and report completion later from
 * IoExec, where the user deletes them.
 */
#include "client/appsharing/app_sharing_io.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "client/appsharing/conference.h"
#include "client/appsharing/sharing_messages.h"
#include "client/core/debug.h"

using namespace appsharing;

// ---------------------------------------------------------------------------------------------
// The channel

AppSharingIoChannel::AppSharingIoChannel(IIoMux* iomux, AppSharingIo* manager, UMediaIoChannel* user,
                                         const IInstanceLog* log, const char* dn, SharingOptions* options)
    : iomux(iomux), manager(manager), user(user), log(log), options(options), deletions(iomux, this),
      localName(dn ? dn : ""),
      clipboardOut(
          iomux, log, [this](const uint8_t* d, size_t n, uint32_t key) { SendDirect(d, n, key); },
          [manager] { manager->ClipboardDrained(); }),
      clipboardIn(
          log, [this](const uint8_t* d, size_t n, uint32_t key) { SendDirect(d, n, key); },
          [this, manager](ClipboardKind kind, const uint8_t* d, size_t n) { manager->RxClipboard(this, kind, d, n); }) {
    // -1 marks an entry as unset, which leaves 0 usable as a session id or sequence. forward and
    // reverse are indexed with the whole id byte, forwarding and lastInfo with its low seven bits.
    forward.fill(-1);
    reverse.fill(-1);
    forwarding.fill(-1);
    lastInfo.fill(-1);
    executor = manager->CreateRemoteControl(this);
    manager->SetLocalName(localName);
}

// The order matters: closed stops both send methods, CancelExec withdraws a completion that would
// run on a deleted object, and the sinks leave their buffers before manager->Remove. When the last
// open channel goes, the manager may reset and destroy those very buffers.
AppSharingIoChannel::~AppSharingIoChannel() {
    closed = true;
    iomux->CancelExec(this);
    for (SinkSession& s : sinks)
        if (s.sink) s.buffer->UnregisterScreenSink(s.sink.get());
    sinks.clear();
    sessions.clear();
    blocks.clear();
    manager->Remove(this);
}

// Milliseconds from the options' clock when one is given, else from the steady clock. Only the
// difference of two values has a meaning.
int64_t AppSharingIoChannel::Now() const {
    if (options && options->clock) return options->clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AppSharingIoChannel::Initialize(void* ctx, const char* id, uint32_t c) {
    context = ctx;
    channelId = id ? id : "";
    coder = c;
    containerType = kContainerType;
    // The viewer's container may have been registered before this channel had its id. Binding it
    // to the context here lets the manager find it when messages pass in either direction.
    manager->CheckRemoteContainers(context, channelId.c_str(), kContainerType);
}

// Joining the manager at once starts sessions for what the channel's context already shares, so
// Initialize must have set the context before. A second call does nothing and keeps the channel in
// the manager's list only once.
void AppSharingIoChannel::Open() {
    if (open) return;
    open = true;
    manager->Add(this);
}

// Keeps sums since the first sample and for a running window, and traces them at each multiple of
// 512 samples, before the present one is added. Bytes times 8 divided by milliseconds gives
// kbit/s: 64000 bytes in 1000 ms are 512.
void AppSharingIoChannel::Count(Statistics& s, size_t length, bool send) {
    const int64_t now = Now();
    if (s.samples == 0) s.start = s.windowStart = now;
    // With no time passed since the window began, the rate would divide by zero. The trace is then
    // left out and the window runs on to the next multiple of 512.
    if (s.samples != 0 && s.samples % 512 == 0 && now != s.windowStart) {
        const int64_t all = now - s.start > 0 ? now - s.start : 1, window = now - s.windowStart;
        if (send)
            ILOG(log, LOG_APPSHARING,
                 "AppSharingIoChannel(%p)::SctpSend tx-samples:%d Bytes:%d-%d tDiff: %d-%d msec BitRate:%d-%d kbps",
                 static_cast<void*>(this), int(s.samples), int(s.total), int(s.window), int(all), int(window),
                 int(s.total * 8 / uint64_t(all)), int(s.window * 8 / uint64_t(window)));
        else
            ILOG(log, LOG_APPSHARING,
                 "AppSharingIoChannel(%p)::SctpRecv rx-samples:%d Bytes: %d,%d tDiff: %d-%d msec BitRate: %d-%d kbps",
                 static_cast<void*>(this), int(s.samples), int(s.total), int(s.window), int(all), int(window),
                 int(s.total * 8 / uint64_t(all)), int(s.window * 8 / uint64_t(window)));
        s.window = 0;
        s.windowStart = now;
    }
    s.samples++;
    s.window += length + 55;
    s.total += length + 55;
}

void AppSharingIoChannel::SctpSend(const uint8_t* data, size_t length, uint32_t key) {
    if (closed) return;
    Count(tx, length, true);
    user->MediaIoSctpSend(data, length, key);
}

// Sends without counting in the statistics: acknowledgements, clipboard data, image packs and the
// signalling of coder 193 go this way.
void AppSharingIoChannel::SendDirect(const uint8_t* data, size_t length, uint32_t key) {
    if (closed) return;
    user->MediaIoSctpSend(data, length, key);
}

void AppSharingIoChannel::ContainerSend(const uint8_t* data, size_t length) {
    manager->SctpRecv(this, data, length);
}

void AppSharingIoChannel::ToViewer(const uint8_t* data, size_t length) {
    manager->SctpRecv(this, data, length);
}

// The rectangle is ignored, but the sessions of the application still count the loss.
void AppSharingIoChannel::RequestRegion(uint32_t appId, int, int, int, int) {
    manager->RequestRegion(appId);
    for (auto& s : sessions)
        if (s->AppId() == appId) s->CountLoss();
}

void AppSharingIoChannel::RequestNewPicture(uint32_t appId) {
    manager->RequestNewPicture(appId);
}

void AppSharingIoChannel::MouseWheel(int delta) {
    manager->MouseWheel(delta);
}
void AppSharingIoChannel::MouseButtonDown(int key) {
    manager->MouseButtonDown(key);
}
void AppSharingIoChannel::MouseButtonUp(int key) {
    manager->MouseButtonUp(key);
}

// The key given when sending comes back here, and the session id in it picks the receiver: a local
// sink with that id, or else the conference relay. With coder 193 confirmations are not used.
void AppSharingIoChannel::SctpAck(uint32_t key) {
    if (coder == 193) return;
    const uint8_t id = msg::KeySession(key);
    for (SinkSession& s : sinks)
        if (s.sessionId == id) {
            // a session being removed has no sink left: late confirmations end here
            if (s.sink) s.sink->SctpRecvAck(key);
            return;
        }
    manager->ForwardingSctpAck(this, key);
}

// The phoneload viewer: it acknowledges what a viewer must and nothing else happens.
void AppSharingIoChannel::AutoViewer(const uint8_t* data, size_t length) {
    // A reply carries the session id with bit 7 flipped: session 5 is answered as 133. The answers
    // repeat what identifies the request, the sequence byte for an info message and four bytes for
    // an update.
    const uint8_t id = uint8_t(data[1] ^ 128);
    switch (data[0]) {
    case msg::kCreateSession: {
        const uint8_t a[] = {msg::kCreateSessionAck, id};
        SendDirect(a, sizeof a, msg::Key(a[0], id));
        break;
    }
    case msg::kDeleteSession: {
        const uint8_t a[] = {msg::kDeleteSessionAck, id};
        SendDirect(a, sizeof a, msg::Key(a[0], id));
        break;
    }
    case msg::kUpdateSession: {
        const uint8_t a[] = {msg::kUpdateSessionAck, id, data[2], data[3], data[4], data[5]};
        SendDirect(a, sizeof a, msg::Key(a[0], id));
        break;
    }
    case msg::kInfo: {
        const uint8_t a[] = {msg::kInfoAck, id, data[2]};
        SendDirect(a, sizeof a, msg::Key(a[0], id, data[2]));
        break;
    }
    case msg::kDiscardBlocks: {
        const uint8_t a[] = {msg::kDiscardBlocksAck, id};
        SendDirect(a, sizeof a, msg::Key(a[0], id));
        break;
    }
    default:
        break;
    }
    (void)length;
}

void AppSharingIoChannel::SctpRecv(const uint8_t* data, size_t length) {
    // readers index a type's fixed part: shorter messages are dropped here
    if (!msg::WellFormed(data, length)) {
        ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::SctpRecv short message type=%d len=%d",
             static_cast<void*>(this), length ? data[0] : -1, int(length));
        return;
    }
    // In this mode the message ends here: it reaches no statistics, viewer, executor or relay.
    if (options && options->phoneLoad) {
        AutoViewer(data, length);
        return;
    }
    Count(rx, length, false);
    if (coder == 193) {
        RemoteControlMessageRecv(data, length);
        return;
    }
    // JrfbRecv writes the viewer's session id into the message, so it needs a buffer it may
    // change.
    std::vector<uint8_t> copy(data, data + length);
    JrfbRecv(copy.data(), copy.size());
}

// Only the last sequence is kept, so this catches a message that directly repeats the one before,
// not an older one. Bit 7 is masked off: ids 5 and 133 share one slot.
bool AppSharingIoChannel::DuplicateInfo(uint8_t session, uint8_t sequence) {
    return lastInfo[session & 127] == sequence;
}

// Input is taken only with a matching control token and while the session's window position is
// known. The executor gets the point both as received and scaled back: at scale 150 an x of 300
// gives 300 * 100 / 150 = 200. Scale 0 leaves the point as it is and avoids the division.
void AppSharingIoChannel::RemoteMouse(const uint8_t* data, uint8_t s) {
    if (!TokenMatches(msg::Get32(data + 2))) return;
    int wx = 0, wy = 0, scale = 0;
    if (!manager->GetWindowPosition(uint8_t(s & 127), wx, wy, scale)) return;
    const int x = msg::Get16(data + 6), y = msg::Get16(data + 8);
    lastMouseX = x;
    lastMouseY = y;
    const int sx = scale ? x * 100 / scale : x, sy = scale ? y * 100 / scale : y;
    if (executor) executor->MouseMove(wx, wy, x, y, sx, sy);
}

void AppSharingIoChannel::RunCommand(uint8_t s, const uint8_t* json, size_t length) {
    int wx = 0, wy = 0, scale = 0;
    if (!manager->GetWindowPosition(uint8_t(s & 127), wx, wy, scale)) return;
    if (executor) executor->SendCommand(wx, wy, scale, reinterpret_cast<const char*>(json), length);
    const std::string text(reinterpret_cast<const char*>(json), length);
    // A command with "keyboard" in its text triggers a capture at once, so the result of typing
    // need not wait for the application's timer.
    if (text.find("keyboard") != std::string::npos) manager->ForceCapture(uint8_t(s & 127));
}

void AppSharingIoChannel::JrfbRecv(uint8_t* data, size_t length) {
    const uint8_t type = data[0], s = data[1];
    // conference traffic of a session this client forwards
    if ((s & 128) && forwarding[s & 127] == 1) {
        if (type == msg::kInfo) {
            const auto info = msg::ReadInfo(data, length);
            if (!info) return;
            if (info->subtype == msg::kInfoRemParticipant) remoteName.clear();
            if (info->subtype == msg::kInfoAddParticipant) {
                remoteName = msg::ReadName(info->data, info->dataLength);
                ILOG(log, LOG_APPSHARING,
                     "AppSharingIoChannel(%p)::SctpRecv Info_message::RemoteParticipantName(%d) (%s)",
                     static_cast<void*>(this), int(s), remoteName.c_str());
            }
            // The relay must not get the same info message twice in a row. The participant's name
            // was already updated above, where a repeat only sets the same value again. This
            // sequence is kept apart from lastInfo, which serves the sessions handled below.
            if (info->sequence == lastForwardingInfo) return;
            lastForwardingInfo = info->sequence;
        }
        manager->Conference(this, data, length);
        return;
    }
    // The viewer sees ids drawn from the manager instead of the peer's. If the peer's create for
    // session 3 draws 7, forward[3] is 7 and reverse[7] is 3. The viewer answers as 135, and
    // SignalingMessage finds reverse[135 ^ 128] = 3 and sends 3 ^ 128 = 131. An entry once made is
    // kept, so a repeated create gets the same id.
    if ((type == msg::kCreateSession || type == msg::kCreateSessionAck) && forward[s] < 0) {
        uint8_t c = manager->NextSessionId();
        // kept 8-bit: a reply's id names one of ours with bit 7 set
        if (type == msg::kCreateSessionAck) c ^= 128;
        forward[s] = c;
        reverse[c] = s;
        ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::SctpRecv new forward sessionId (%d->%d->%d)",
             static_cast<void*>(this), int(s), int(c), int(reverse[c]));
    }
    bool viewer = true;
    std::optional<msg::Info> info;
    if (type == msg::kInfo) {
        info = msg::ReadInfo(data, length);
        if (!info) return;
        // Remote input with a wrong token is kept from the viewer here, and the same test before
        // RunCommand keeps it from being executed.
        if ((info->subtype == msg::kInfoRemoteInput || info->subtype == msg::kInfoRemoteInput2) &&
            !TokenMatches(msg::InfoToken(*info)))
            viewer = false;
        // A change of control is shown to the viewer only when it names the local participant. One
        // whose participant cannot be read is not shown either.
        if (info->subtype == msg::kInfoGiveControlTo || info->subtype == msg::kInfoTakeControl) {
            const auto participant = msg::InfoParticipant(*info);
            if (!participant) {
                ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::SctpRecv failed to decoed",
                     static_cast<void*>(this));
                viewer = false;
            } else if (*participant != localName) {
                viewer = false;
            }
        }
    }
    if (viewer) {
        // The id is replaced for the viewer only. The sinks, the duplicate test and the relay
        // below work with the peer's id, so it is put back right after.
        if (forward[s] >= 0) data[1] = uint8_t(forward[s]);
        ToViewer(data, length);
        data[1] = s;
    }
    if (s & 128) {
        for (auto it = sinks.begin(); it != sinks.end(); ++it) {
            // The sink of session 5 is answered with 133; the cast keeps the sum within a byte,
            // like s.
            if (uint8_t(it->sessionId + 128) != s) continue;
            // An entry being removed has no sink any more but stays listed to catch its
            // confirmation.
            if (it->sink) it->sink->Recv(data, length);
            if (type == msg::kCreateSessionAck) it->created = true;
            // Erasing the entry ends the resending of the delete message. The iterator is invalid
            // from here on, so the loop has to be left.
            if (type == msg::kDeleteSessionAck && it->removing) sinks.erase(it);
            break;
        }
    }
    if (type == msg::kRemoteMouse) RemoteMouse(data, s);
    if (info) {
        // The viewer and the sink have had the message by now. The test guards what must not
        // happen twice for a repeat: running the command and passing the message to the relay.
        if (DuplicateInfo(s, info->sequence)) {
            ILOG(log, LOG_APPSHARING,
                 "AppSharingIoChannel(%p)::SctpRecv duplicated info message received! (sessionId=%d, seq=%d)",
                 static_cast<void*>(this), int(s), int(info->sequence));
            return;
        }
        if (info->subtype == msg::kInfoRemParticipant) remoteName.clear();
        if (info->subtype == msg::kInfoAddParticipant) remoteName = msg::ReadName(info->data, info->dataLength);
        // At least one byte of command must follow the fixed part, which also keeps the unsigned
        // subtraction from wrapping.
        if ((info->subtype == msg::kInfoRemoteInput || info->subtype == msg::kInfoRemoteInput2) &&
            length > msg::kInfoCommand && TokenMatches(msg::InfoToken(*info)))
            RunCommand(s, data + msg::kInfoCommand, length - msg::kInfoCommand);
        lastInfo[s & 127] = info->sequence;
    }
    manager->Conference(this, data, length);
}

void AppSharingIoChannel::RegisterForwardingSession(uint8_t sessionId) {
    ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::RegisterForwardingSession sessionId=%d",
         static_cast<void*>(this), int(sessionId));
    // Bit 7 is dropped, so either form of the id names the same entry.
    forwarding[sessionId & 127] = 1;
}

void AppSharingIoChannel::UnregisterForwardingSession(uint8_t sessionId) {
    ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::UnregisterForwardingSession sessionId=%d",
         static_cast<void*>(this), int(sessionId));
    forwarding[sessionId & 127] = -1;
}

// Expects the local id; a reply's bit 7 must be taken off first. A closing session is still found
// until its delete is confirmed.
RemoteControlSession* AppSharingIoChannel::Session(uint8_t sessionId) const {
    for (const auto& s : sessions)
        if (s->SessionId() == sessionId) return s.get();
    return nullptr;
}

// The counterpart of JrfbRecv for coder 193. It first decides whether the viewer sees the message,
// then treats clipboard traffic, then finds the session, and last acts on the type. Session ids
// are not translated: the viewer gets those of the peer.
void AppSharingIoChannel::RemoteControlMessageRecv(const uint8_t* data, size_t length) {
    if (length > msg::kJrfb2MaxMessage) {
        ILOG(log, LOG_APPSHARING, "AppSharingIoChannel::RemoteControlMessageRecv image size too big for Websocket");
        return;
    }
    const uint8_t type = data[0], s = data[1];
    const bool clipboard = type >= msg::kClipboardFirst && type <= msg::kClipboardLast;
    std::optional<msg::Info> info;
    bool viewer = true;
    if (type == msg::kInfo) {
        info = msg::ReadInfo(data, length);
        if (!info) return;
        switch (info->subtype) {
        case msg::kInfoGiveControlTo:
        case msg::kInfoTakeControl: {
            const auto participant = msg::InfoParticipant(*info);
            // A participant that cannot be read counts as someone else.
            viewer = participant && *participant == localName;
            break;
        }
        case msg::kInfoRemoteInput:
        case msg::kInfoRemoteInput2:
            viewer = TokenMatches(msg::InfoToken(*info));
            break;
        // Requests for pictures concern the sending session, which receives them further down, and
        // not the viewer.
        case msg::kRcpNewPicture:
        case msg::kRcpLostSequence:
            viewer = false;
            break;
        default:
            break;
        }
    } else if (type == msg::kKeyboard || clipboard) {
        viewer = false;
    } else if (type == msg::kRcpCreateSession && options) {
        options->remoteSharing = true;
    }
    if (viewer) ToViewer(data, length);
    if (clipboard) {
        // In the clipboard range odd types confirm what clipboardOut has sent and even types carry
        // data for clipboardIn. These messages end here, before their second byte is looked up as
        // a session.
        if (type % 2)
            clipboardOut.Ack(data, length);
        else
            clipboardIn.Recv(data, length);
        return;
    }

    RemoteControlSession* session = nullptr;
    if (s & 128) {
        // Reply id 133 belongs to local session 5. A reply that comes after its session was
        // removed finds nothing and is dropped.
        session = Session(uint8_t(s - 128));
        if (!session) {
            ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::RemoteControlMessageRecv sessionId=%d not found!",
                 static_cast<void*>(this), int(s));
            return;
        }
        // Info messages wait for the duplicate test and keyboard messages are put in order first.
        // Everything else reaches the session here, so it has seen a confirmation before the
        // switch acts on it.
        if (type != msg::kInfo && type != msg::kKeyboard) session->Recv(data, length);
    }
    switch (type) {
    case msg::kCreateSessionAck:
        if (session) {
            // Besides the peer's confirmation the viewer gets this message made up here, which
            // ties the session id to the application.
            const uint8_t created[] = {msg::kRcpSessionCreated, session->SessionId(), uint8_t(session->AppId())};
            ToViewer(created, sizeof created);
        }
        break;
    case msg::kDeleteSessionAck:
        if (session && session->Closing()) {
            // A later session may get the same id and start with the very sequence this one ended
            // on. Without the reset its first info message would be taken for a duplicate.
            lastInfo[session->SessionId() & 127] = -1;
            const uint32_t appId = session->AppId();
            std::erase_if(blocks, [&](const auto& b) { return b->appId == appId; });
            // The session is deleted here, so its pointer must not be used any more. Its
            // application id was copied above to drop the blocks still queued for it.
            sessions.remove_if([&](const auto& p) { return p.get() == session; });
        }
        // With no session left the keyboard order starts afresh, so the next sharing must announce
        // its first sequence again. The bitrate returns to the configured value.
        if (sessions.empty()) {
            keyboardInitialised = false;
            if (options) options->currentBitrate = options->bitrate;
        }
        break;
    case msg::kRemoteMouse:
        RemoteMouse(data, s);
        break;
    case msg::kInfo: {
        if (DuplicateInfo(s, info->sequence)) {
            ILOG(log, LOG_APPSHARING,
                 "AppSharingIoChannel(%p)::SctpRecv duplicated info message received! (sessionId=%d, seq=%d)",
                 static_cast<void*>(this), int(s), int(info->sequence));
            // What the viewer was not shown it cannot confirm, so the channel does it instead. A
            // repeat is confirmed again, since the first confirmation may have been lost.
            if (!viewer) {
                const uint8_t ack[] = {msg::kInfoAck, uint8_t(s ^ 128), info->sequence};
                SendDirect(ack, sizeof ack, msg::Key(ack[0], ack[1], info->sequence));
            }
            return;
        }
        switch (info->subtype) {
        case msg::kInfoAddParticipant:
            remoteName = msg::ReadName(info->data, info->dataLength);
            break;
        case msg::kInfoRemParticipant:
            remoteName.clear();
            break;
        case msg::kInfoRemoteInput:
        case msg::kInfoRemoteInput2:
            if (length > msg::kInfoCommand && TokenMatches(msg::InfoToken(*info)))
                RunCommand(s, data + msg::kInfoCommand, length - msg::kInfoCommand);
            break;
        case msg::kInfoKeyboardMessageSeq:
            // Only the first announcement counts until the last session ends. One less is stored,
            // so that the announced message is the next one due: a start of 0 stores 65535, and 0
            // - 65535 is 1 in 16 bits.
            if (!keyboardInitialised) {
                keyboardInitialised = true;
                lastKeyboard = uint16_t(msg::Get16(info->data) - 1);
                keyboardQueue.clear();
            }
            break;
        case msg::kRcpIgnoreInfoMessageSeq:
        case msg::kRcpIgnoreInfoKeyboardMessageSeq:
            ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::RemoteControlMessageRecv ignore seq subtype=%d",
                 static_cast<void*>(this), int(info->subtype));
            break;
        default:
            break;
        }
        // The session gets an info message only after the duplicate test, so a direct repeat does
        // not reach it.
        if (session) session->Recv(data, length);
        lastInfo[s & 127] = info->sequence;
        if (!viewer) {
            const uint8_t ack[] = {msg::kInfoAck, uint8_t(s ^ 128), info->sequence};
            SendDirect(ack, sizeof ack, msg::Key(ack[0], ack[1], info->sequence));
        }
        break;
    }
    case msg::kKeyboard:
        Keyboard(data, length);
        break;
    default:
        break;
    }
}

// The token is tested when the message runs and not when it arrives, because control may have
// changed while it was queued. The caller moves lastKeyboard on in either case, so a rejected
// message does not hold up those after it.
void AppSharingIoChannel::RunKeyboard(const KeyboardMessage& m) {
    const uint32_t value = msg::Get32(m.bytes.data() + msg::kKeyboardToken);
    if (!TokenMatches(value)) {
        ILOG(log, LOG_APPSHARING,
             "AppSharingIoChannel(%p)::RemoteControlMessageRecv proc queued info keyboard message (seq=%d) wrong "
             "token (%x != %x)",
             static_cast<void*>(this), int(m.sequence), value, token);
        return;
    }
    RunCommand(m.session, m.bytes.data() + msg::kKeyboardCommand, m.bytes.size() - msg::kKeyboardCommand);
}

// Runs keyboard messages in sequence order. With lastKeyboard at 10, message 12 is two ahead and
// is queued; when 11 arrives it runs, and 12 follows from the queue. Before the first sequence is
// announced there is nothing to order by, and messages are dropped.
void AppSharingIoChannel::Keyboard(const uint8_t* data, size_t length) {
    const uint8_t s = data[1];
    const uint16_t q = msg::Get16(data + 2);
    if (!keyboardInitialised) {
        ILOG(log, LOG_APPSHARING, "AppSharingMessages(%p)::RemoteControlMessageRecv init message seq not received yet!",
             static_cast<void*>(this));
        return;
    }
    // The distance is taken in 16 bits so that it survives the wrap: after 65535 the sequence 0 is
    // 1 ahead. After 10, sequence 9 gives 65535; the upper half of the range, from 32768, counts
    // as old.
    const uint16_t ahead = uint16_t(q - lastKeyboard);
    auto acknowledge = [&](uint16_t seq) {
        uint8_t ack[4] = {msg::kKeyboardAck, uint8_t(s ^ 128)};
        msg::Put16(ack + 2, seq);
        SendDirect(ack, sizeof ack, msg::Key(ack[0], ack[1], seq));
    };
    if (ahead == 0 || ahead >= 32768) {
        ILOG(log, LOG_APPSHARING,
             "AppSharingMessages(%p)::RemoteControlMessageRecv drop old info keyboard sequence=%d lastProcSequence=%d ",
             static_cast<void*>(this), int(q), int(lastKeyboard));
        return;
    }
    if (ahead == 1) {
        RunKeyboard({q, s, std::vector<uint8_t>(data, data + length)});
        acknowledge(q);
        lastKeyboard = q;
        // the queue is in sequence order: run its head while it is the next one
        while (!keyboardQueue.empty()) {
            const uint16_t next = uint16_t(keyboardQueue.front().sequence - lastKeyboard);
            // An entry that is no longer ahead would block the head of the queue for good, so it
            // is thrown away.
            if (next == 0 || next >= 32768) {
                keyboardQueue.pop_front();
                continue;
            }
            // A gap remains: the rest of the queue waits for the missing message.
            if (next != 1) break;
            RunKeyboard(keyboardQueue.front());
            lastKeyboard = keyboardQueue.front().sequence;
            keyboardQueue.pop_front();
        }
        return;
    }
    ILOG(log, LOG_APPSHARING,
         "AppSharingMessages(%p)::RemoteControlMessageRecv missing keyboard sequence=%d lastProcInfoSequence=%d "
         "diff=%d len=%d",
         static_cast<void*>(this), int(q), int(lastKeyboard), int(ahead), int(length));
    // Entries are ordered by their distance from lastKeyboard and not by the plain number. After
    // 65534 the sequences 65535, 0 and 1 are 1, 2 and 3 ahead and so keep their order. The search
    // stops at the same sequence or at the place to insert.
    auto at = keyboardQueue.begin();
    while (at != keyboardQueue.end() && uint16_t(at->sequence - lastKeyboard) < ahead) ++at;
    if (at != keyboardQueue.end() && at->sequence == q) {
        ILOG(log, LOG_APPSHARING, "AppSharingMessages(%p)::RemoteControlMessageRecv already on the list",
             static_cast<void*>(this));
        // The sender may have missed the first acknowledgement, so it gets another one, while the
        // queue keeps a single copy.
        acknowledge(q);
        return;
    }
    // beyond the queue's room the message is dropped unacknowledged: the sender repeats it
    if (keyboardQueue.size() >= kKeyboardQueue) return;
    // A queued message is acknowledged on arrival, which is why the loop that empties the queue
    // sends nothing.
    acknowledge(q);
    keyboardQueue.insert(at, {q, s, std::vector<uint8_t>(data, data + length)});
}

// Follows the control messages sent from the local side. Giving control sets the token that remote
// input is compared with from then on; taking it back replaces that token with kNoControl. A
// message that cannot be read changes nothing.
void AppSharingIoChannel::UpdateControlToken(const uint8_t* data, size_t length) {
    const auto info = msg::ReadInfo(data, length);
    if (!info) return;
    if (info->subtype == msg::kInfoGiveControlTo) token = msg::InfoToken(*info);
    if (info->subtype == msg::kInfoTakeControl) token = msg::kNoControl;
}

// The manager offers a viewer's message to each channel of its context. For coder 193 it passes
// with its id unchanged; otherwise the reverse table shows whether the session belongs to this
// channel and what the peer calls it. Less than two bytes hold no type and session and are
// dropped.
void AppSharingIoChannel::SignalingMessage(const uint8_t* data, size_t length) {
    if (length < 2) return;
    const uint8_t type = data[0], u = data[1];
    if (coder == 193) {
        if (type == msg::kInfo) UpdateControlToken(data, length);
        SendDirect(data, length, msg::Key(type, u));
        return;
    }
    const int32_t entry = reverse[u ^ 128];
    if (entry < 0) {
        ILOG(log, LOG_APPSHARING, "AppSharingIoChannel(%p)::SignalingMessage not for this channel session=%d sId=%d",
             static_cast<void*>(this), int(u), int(entry));
        return;
    }
    std::vector<uint8_t> out(data, data + length);
    out[1] = uint8_t(entry ^ 128);
    if (type == msg::kInfo) UpdateControlToken(out.data(), out.size());
    SctpSend(out.data(), out.size(), msg::Key(type, u));
}

void AppSharingIoChannel::CreateScreenSink(uint32_t appId, uint8_t sessionId, const char* name, const char* description,
                                           ScreenBuffer* buffer, unsigned bitrate, unsigned ackWait,
                                           const char* sender) {
    ScreenSinkSettings settings;
    settings.sessionId = sessionId;
    settings.bitrate = bitrate;
    settings.ackWaitMs = ackWait;
    settings.name = name;
    settings.description = description;
    settings.sender = sender;
    if (options) settings.clock = options->clock;
    // The entry owns the sink while the buffer is given a plain pointer to it. Whoever destroys
    // the sink must therefore unregister it first, as Close, RemoveScreenSink and the destructor
    // do.
    sinks.push_back({appId, sessionId, std::make_unique<ScreenSink>(iomux, this, buffer, settings, log), buffer});
    buffer->RegisterScreenSink(sinks.back().sink.get());
}

// The sink goes at once, because Unshare may destroy the buffer right after this call. Its entry
// stays, marked as removing, until the peer confirms the delete message, which the timer repeats
// every 50 ms.
void AppSharingIoChannel::RemoveScreenSink(ScreenBuffer* buffer) {
    for (SinkSession& s : sinks) {
        if (s.buffer != buffer || !s.sink) continue;
        buffer->UnregisterScreenSink(s.sink.get());
        s.sink.reset();
        s.removing = true;
        const uint8_t m[] = {msg::kDeleteSession, s.sessionId};
        SctpSend(m, sizeof m, msg::Key(m[0], m[1]));
        deletions.Start(50);
        return;
    }
}

void AppSharingIoChannel::CreateRemoteControlSession(uint32_t appId, uint8_t sessionId, const char* name,
                                                     const char* description, const char* sender) {
    sessions.push_back(std::make_unique<RemoteControlSession>(iomux, sessionId, appId, name, description, sender, log,
                                                              this, manager, options));
}

void AppSharingIoChannel::RemoveRemoteControlSession(uint32_t appId) {
    for (auto& s : sessions) {
        // A closing session is passed over, so an application shared again while its old session
        // awaits the confirmation has its new session closed here.
        if (s->AppId() != appId || s->Closing()) continue;
        s->SetClosing();
        const uint8_t m[] = {msg::kDeleteSession, s->SessionId()};
        SctpSend(m, sizeof m, msg::Key(m[0], m[1]));
        deletions.Start(50);
        return;
    }
}

// Repeats the delete messages still unconfirmed. Confirmed entries have left the lists, so the
// timer is not started again once none is waiting.
void AppSharingIoChannel::TimerOnTimeout(ITimer* timer) {
    if (timer != &deletions) return;
    bool any = false;
    for (SinkSession& s : sinks)
        if (s.removing) {
            const uint8_t m[] = {msg::kDeleteSession, s.sessionId};
            SctpSend(m, sizeof m, msg::Key(m[0], m[1]));
            any = true;
        }
    for (auto& s : sessions)
        if (s->Closing()) {
            const uint8_t m[] = {msg::kDeleteSession, s->SessionId()};
            SctpSend(m, sizeof m, msg::Key(m[0], m[1]));
            any = true;
        }
    if (any) deletions.Start(50);
}

// A step of at least 2 in x or y sends a position; a smaller one sends at most a change of type.
// From (100, 100) the point (102, 100) counts as moved and (101, 101) does not.
void AppSharingIoChannel::MousePosition(int x, int y, int type, uint32_t appId) {
    const bool moved = std::abs(x - pointerX) >= 2 || std::abs(y - pointerY) >= 2;
    const bool typeChanged = type != pointerType;
    // Byte 1 of the message is a gap for the session id, so each session gets a copy of its own.
    // Sessions the peer has not confirmed yet are left out.
    auto sendAll = [&](const uint8_t* m, size_t n) {
        for (SinkSession& s : sinks)
            if (s.created && s.appId == appId) {
                std::vector<uint8_t> out(m, m + n);
                out[1] = s.sessionId;
                SctpSend(out.data(), out.size(), msg::Key(out[0], out[1]));
            }
        for (auto& s : sessions)
            if (s->Created() && !s->Closing() && s->AppId() == appId) {
                std::vector<uint8_t> out(m, m + n);
                out[1] = s->SessionId();
                SctpSend(out.data(), out.size(), msg::Key(out[0], out[1]));
            }
    };
    if (moved) {
        uint8_t m[7] = {msg::kPointerPosition, 0};
        msg::Put16(m + 2, uint16_t(x));
        msg::Put16(m + 4, uint16_t(y));
        m[6] = uint8_t(type);
        sendAll(m, sizeof m);
    } else if (typeChanged) {
        // A position message already carries the pointer type in byte 6, so this shorter one is
        // needed only when the pointer stays where it is.
        const uint8_t m[3] = {msg::kPointerType, 0, uint8_t(type)};
        for (int i = 0; i < 3; i++) sendAll(m, sizeof m);
    }
    pointerX = x;
    pointerY = y;
    pointerType = type;
}

void AppSharingIoChannel::UpdateResolution(int width, int height, uint32_t appId) {
    for (auto& s : sessions)
        if (s->AppId() == appId) {
            s->UpdateResolution(width, height);
            return;
        }
}

// Only queues the block; SendImageBlocks sends it. The block is shared and const, so several
// queues can hold it without copying the picture.
void AppSharingIoChannel::ImageBlock(std::shared_ptr<const RcpBlock> block) {
    if (closed) {
        ILOG(log, LOG_APPSHARING, "AppSharingIoChannel::ImageBlock closed!");
        return;
    }
    blocks.push_back(std::move(block));
}

// Sends what is queued for one application through its confirmed session. While there is none, the
// blocks stay in the queue for a later call. Each pack becomes one message, and that message's
// first four bytes serve as its key.
void AppSharingIoChannel::SendImageBlocks(uint32_t appId) {
    RemoteControlSession* session = nullptr;
    for (auto& s : sessions)
        if (s->AppId() == appId && s->Created() && !s->Closing()) {
            session = s.get();
            break;
        }
    if (!session) {
        ILOG(log, LOG_APPSHARING, "AppSharingIoChannel::SendImageBlocks no session available for %d", int(appId));
        return;
    }
    for (auto pack = TakePack(blocks, appId); !pack.empty(); pack = TakePack(blocks, appId)) {
        const std::vector<uint8_t> m = session->EncodePack(pack);
        SendDirect(m.data(), m.size(), msg::Get32(m.data()));
    }
    ILOG(log, LOG_APPSHARING, "AppSharingIoChannel::SendImageBlocks no data to send (%d) or no images for %d", 0,
         int(appId));
}

// Tells the viewer that the peer's sessions are over, stops the resending and drops the sinks
// without waiting for confirmations. The remote-control sessions stay until the destructor.
void AppSharingIoChannel::Close() {
    if (closing) return;
    closing = true;
    // Ids below 128 are the sessions the peer opened. The entries above belong to replies to
    // sessions of this side, which the viewer need not delete.
    for (int i = 0; i < 128; i++)
        if (forward[i] >= 0) {
            const uint8_t m[] = {msg::kDeleteSession, uint8_t(forward[i])};
            ToViewer(m, sizeof m);
        }
    deletions.Cancel();
    for (SinkSession& s : sinks)
        if (s.sink) s.buffer->UnregisterScreenSink(s.sink.get());
    sinks.clear();
    if (options) options->remoteSharing = false;
    // The executor reports its end through RemoteControlCloseComplete, which then schedules the
    // completion; without an executor it is scheduled right here. The user is told from IoExec and
    // not within this call, since it deletes the channel then.
    if (executor)
        executor->Close();
    else
        iomux->SetExec(this, nullptr);
}

void AppSharingIoChannel::RemoteControlCloseComplete() {
    // the executor may still be on the stack: it goes with the channel
    if (closing) iomux->SetExec(this, nullptr);
}

void AppSharingIoChannel::IoExec(void*) {
    // the user deletes the channel here
    user->MediaIoCloseComplete(this);
}

// ---------------------------------------------------------------------------------------------
// The manager

struct AppSharingIo::Application {
    // Serves both lists of the manager. An entry of the available list has the id, the texts and
    // the desktop mark; one of the shared list is a copy that also gets a session id, contexts, a
    // timer and a picture target.
    uint32_t appId = 0;
    uint8_t sessionId = 0;
    // the contexts (sessions of the web UI) that share it: its pictures go to their channels only
    std::vector<void*> contexts;
    std::string name, description, icon;
    // Chosen when the application is first shared. With 192 it has a screenBuffer and no relay,
    // with 193 a relay and no screenBuffer.
    uint32_t coder = 192;
    std::unique_ptr<ITimer> timer;
    std::unique_ptr<ScreenBuffer> screenBuffer;
    std::unique_ptr<IScreenBuffer> relay;
    bool desktop = false, admin = false;
};

// On remote-control channels the image buffer's pictures give only their size; this platform's
// image buffer makes no blocks of that protocol.
class AppSharingIo::ResolutionRelay : public IScreenBuffer {
public:
    ResolutionRelay(AppSharingIo* io, uint32_t appId) : io(io), appId(appId) {}
    void AddImageUpdate(std::unique_ptr<ImageUpdate>) override {}
    void UpdateAppResolution(int width, int height) override { io->UpdateResolution(width, height, appId); }

private:
    AppSharingIo* io;
    uint32_t appId;
};

// The image buffer is not made here but with the first SubscribeApplications, from the factory
// kept for that.
AppSharingIo::AppSharingIo(IIoMux* iomux, const IInstanceLog* log, const SharingOptions& options,
                           ImageBufferFactory imageBuffers)
    : iomux(iomux), log(log), options(options), imageBuffers(std::move(imageBuffers)),
      clipboardRequests(
          log,
          [this] {
              // Tells the request queue whether some channel still has file data waiting to be
              // sent.
              for (AppSharingIoChannel* c : channels)
                  if (c->ClipboardFileDataQueued()) return true;
              return false;
          },
          [this](const std::string& request) {
              // The null channel is essential: with a channel, RxClipboard would put the request
              // back into this queue instead of handing it to the receiver.
              RxClipboard(nullptr, ClipboardKind::kFileDataRequest, reinterpret_cast<const uint8_t*>(request.data()),
                          request.size());
          }),
      relay(std::make_unique<ConferenceRelay>(iomux, log, this)) {}

AppSharingIo::~AppSharingIo() {
    // A completion still scheduled would otherwise run on the deleted manager.
    iomux->CancelExec(this);
    relay.reset();
    shared.clear();
    imageBuffer.reset();
}

std::unique_ptr<IRemoteControl> AppSharingIo::CreateRemoteControl(URemoteControl* u) {
    if (remoteControls) return remoteControls(u);
    return std::make_unique<RemoteControl>(iomux, u, log, remoteKeys, remoteDisplay);
}

void AppSharingIo::Initialize(UAppSharingIo* sharing, UDeviceIo* device) {
    user = sharing;
    deviceUser = device;
}

void AppSharingIo::QueryDevices(void* source) {
    // The main device user is told first and passed over in the loop, so it gets one result even
    // when it is also registered in the list.
    if (deviceUser) deviceUser->MediaIoQueryDevicesResult(this, source);
    deviceUsers.ForEach([&](UDeviceIo* u) {
        if (u != deviceUser) u->MediaIoQueryDevicesResult(this, source);
    });
}

std::unique_ptr<AppSharingIoChannel> AppSharingIo::CreateChannel(UMediaIoChannel* u, const char* dn) {
    // The channels share the manager's options by pointer: a bitrate or remoteSharing value that
    // one channel sets is seen by the others and by the manager.
    return std::make_unique<AppSharingIoChannel>(iomux, this, u, log, dn, &options);
}

AppSharingIo::Application* AppSharingIo::Available(uint32_t appId) {
    for (auto& a : available)
        if (a->appId == appId) return a.get();
    return nullptr;
}

AppSharingIo::Application* AppSharingIo::Shared(uint32_t appId) {
    for (auto& a : shared)
        if (a->appId == appId) return a.get();
    return nullptr;
}

void AppSharingIo::SubscribeApplications() {
    // Subscribing again announces the applications already known, which the image buffer may have
    // reported long before.
    if (subscribed) {
        for (auto& a : available)
            if (user)
                user->AddAppSharingApplication(a->appId, a->name.c_str(), a->description.c_str(), "", a->icon.c_str(),
                                               "", a->desktop);
        // an image buffer whose X server went away opens it again here
        if (imageBuffer) imageBuffer->SubscribeApplications();
        return;
    }
    if (!imageBuffer && imageBuffers && !closing) imageBuffer = imageBuffers(this);
    // Set before the image buffer is called, because Add ignores applications reported while not
    // subscribed, and they may come during that very call.
    subscribed = true;
    if (imageBuffer) imageBuffer->SubscribeApplications();
}

void AppSharingIo::UnsubscribeApplications() {
    if (!subscribed) return;
    if (imageBuffer) imageBuffer->UnsubscribeApplications();
    // Cleared after the call, so an application the image buffer removes meanwhile is still
    // reported to the user.
    subscribed = false;
}

void AppSharingIo::Add(uint32_t appId, const std::string& name, const std::string& description, const std::string& icon,
                       bool desktop) {
    if (!subscribed) return;
    auto a = std::make_unique<Application>();
    a->appId = appId;
    a->name = name;
    a->description = description;
    a->icon = icon;
    a->desktop = desktop;
    available.push_back(std::move(a));
    if (user) user->AddAppSharingApplication(appId, name.c_str(), description.c_str(), "", icon.c_str(), "", desktop);
}

// Unsharing comes first, without a context and so for all who share the application; only then is
// the user told. An id that was not in the available list is not reported.
void AppSharingIo::Remove(uint32_t appId) {
    for (auto it = shared.begin(); it != shared.end(); ++it)
        if ((*it)->appId == appId) {
            Unshare(it);
            break;
        }
    const auto before = available.size();
    available.remove_if([&](const auto& a) { return a->appId == appId; });
    if (available.size() != before && subscribed && user) user->RemoveAppSharingApplication(appId);
}

// The application's coder decides the kind of session here, not the channel's.
void AppSharingIo::StartOn(AppSharingIoChannel* channel, Application& app) {
    if (app.coder == 193)
        channel->CreateRemoteControlSession(app.appId, app.sessionId, app.name.c_str(), app.description.c_str(),
                                            localName.c_str());
    else
        channel->CreateScreenSink(app.appId, app.sessionId, app.name.c_str(), app.description.c_str(),
                                  app.screenBuffer.get(), options.bitrate, options.ackWaitMs, localName.c_str());
}

void AppSharingIo::Capture(Application& app) {
    if (!imageBuffer) return;
    // The cast gives both branches a common pointer type. The image buffer gets a plain pointer to
    // an object the application owns.
    imageBuffer->Capture(app.appId,
                         app.coder == 192 ? static_cast<IScreenBuffer*>(app.screenBuffer.get()) : app.relay.get());
}

void AppSharingIo::ShareApplication(void* context, uint32_t appId, bool admin) {
    if (!imageBuffer) return;
    Application* source = Available(appId);
    if (!source) {
        ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::ShareApplication App not found %d", static_cast<void*>(this),
             int(appId));
        return;
    }
    Application* app = Shared(appId);
    if (!app) {
        // The texts are copied, so the shared entry does not depend on the available one, which
        // Remove can delete.
        auto a = std::make_unique<Application>();
        a->appId = appId;
        a->name = source->name;
        a->description = source->description;
        a->icon = source->icon;
        a->desktop = source->desktop;
        a->sessionId = NextSessionId();
        // A single channel with coder 193 moves the whole application to that protocol. The choice
        // is made once and also holds for channels added later.
        for (AppSharingIoChannel* c : channels)
            if (c->Coder() == 193) a->coder = 193;
        if (a->coder == 193)
            ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::ShareApplication JRFB2 session %d", static_cast<void*>(this),
                 int(a->sessionId));
        a->timer = std::make_unique<ITimer>(iomux, this);
        if (a->coder == 192)
            a->screenBuffer = std::make_unique<ScreenBuffer>(log);
        else
            a->relay = std::make_unique<ResolutionRelay>(this, appId);
        app = a.get();
        shared.push_back(std::move(a));
    } else {
        imageBuffer->Clean(appId);
    }
    // another session sharing what one shares already: its calls get the same pictures
    if (!SharedBy(*app, context)) {
        // Sessions start only on the channels of a context that is new to the application. Sharing
        // again from the same context thus opens no second session, but it still takes a new
        // picture.
        app->contexts.push_back(context);
        for (AppSharingIoChannel* c : channels)
            if (c->Context() == context) StartOn(c, *app);
    }
    app->admin = admin;
    Capture(*app);
    // The first timed capture comes after 500 ms; from then on TimerOnTimeout uses the interval of
    // the options.
    app->timer->Start(500);
}

bool AppSharingIo::SharedBy(const Application& app, void* context) {
    return std::find(app.contexts.begin(), app.contexts.end(), context) != app.contexts.end();
}

// A null context ends the sharing for everyone, a given one only for its own channels. The entry,
// with its buffer and timer, is destroyed only when no context is left.
void AppSharingIo::Unshare(std::list<std::unique_ptr<Application>>::iterator it, void* context) {
    Application& app = **it;
    for (AppSharingIoChannel* c : channels) {
        if (!SharedBy(app, c->Context()) || (context && c->Context() != context)) continue;
        if (app.coder == 193)
            c->RemoveRemoteControlSession(app.appId);
        else
            c->RemoveScreenSink(app.screenBuffer.get());
    }
    // Taken out after the loop, because SharedBy there still has to find the context.
    if (context) std::erase(app.contexts, context);
    if (context && !app.contexts.empty()) return;
    log->LogWrite("AppSharingIo(%p)::Unshare application %u is shared no more", static_cast<void*>(this), app.appId);
    // The image buffer was given a pointer to the application's buffer or relay, so it has to
    // clean up while they still exist. After the erase the reference app is invalid as well.
    if (imageBuffer) imageBuffer->Clean(app.appId);
    shared.erase(it);
}

void AppSharingIo::UnshareApplication(void* context, uint32_t appId) {
    for (auto it = shared.begin(); it != shared.end(); ++it)
        if ((*it)->appId == appId && SharedBy(**it, context)) {
            Unshare(it, context);
            return;
        }
    ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::UnshareApplication application not found %d", static_cast<void*>(this),
         int(appId));
}

void AppSharingIo::UnshareAllApplication(void* context) {
    for (auto it = shared.begin(); it != shared.end();) {
        // Unshare may erase the current entry, so the next one is taken beforehand; in a list it
        // stays valid.
        auto next = std::next(it);
        if (SharedBy(**it, context)) Unshare(it, context);
        it = next;
    }
}

void AppSharingIo::TimerOnTimeout(ITimer* timer) {
    for (auto& a : shared)
        if (a->timer.get() == timer) {
            Capture(*a);
            // Started after the capture, so the interval counts from the end of that call and slow
            // captures do not pile up.
            a->timer->Start(options.captureMs);
            return;
        }
}

void AppSharingIo::ForceCapture(uint8_t sessionId) {
    for (auto& a : shared)
        if (a->sessionId == sessionId) {
            // Starting the timer anew puts the next regular capture a full interval after this
            // forced one.
            a->timer->Cancel();
            Capture(*a);
            a->timer->Start(options.captureMs);
            return;
        }
}

// On false the channels drop the mouse or keyboard input, having no window to relate it to.
bool AppSharingIo::GetWindowPosition(uint8_t sessionId, int& x, int& y, int& scale) {
    if (!imageBuffer) return false;
    for (auto& a : shared)
        if (a->sessionId == sessionId) return imageBuffer->GetWindowPosition(a->appId, x, y, scale);
    return false;
}

void AppSharingIo::RequestRegion(uint32_t appId) {
    // the coding pass has no region request: the whole picture again
    RequestNewPicture(appId);
}

void AppSharingIo::RequestNewPicture(uint32_t appId) {
    if (!imageBuffer) return;
    if (Application* a = Shared(appId)) {
        // Cleaned before the capture, as ShareApplication also does for an application already
        // shared.
        imageBuffer->Clean(appId);
        Capture(*a);
    }
}

void AppSharingIo::UpdateResolution(int width, int height, uint32_t appId) {
    for (AppSharingIoChannel* c : channels) c->UpdateResolution(width, height, appId);
}

size_t AppSharingIo::FetchImageBlock(uint32_t) {
    return 0; // the image buffer of this platform codes no blocks of the remote-control protocol
}

void AppSharingIo::SendImageBlocks(uint32_t appId) {
    for (AppSharingIoChannel* c : channels) c->SendImageBlocks(appId);
}

// A call that joins while its context is already sharing gets the sessions at once. The relay
// hears of the channel last, when it is listed.
void AppSharingIo::Add(AppSharingIoChannel* channel) {
    channels.push_back(channel);
    for (auto& a : shared)
        if (SharedBy(*a, channel->Context())) StartOn(channel, *a);
    relay->ChannelAdded(channel);
}

void AppSharingIo::Remove(AppSharingIoChannel* channel) {
    // Clipboard requests would otherwise go to a deleted channel.
    if (clipboardChannel == channel) clipboardChannel = nullptr;
    // The manager's destructor gives up the relay before its other members, so it can be null
    // here.
    if (relay) relay->ChannelRemoved(channel);
    const auto before = channels.size();
    channels.remove(channel);
    // Only the loss of the last listed channel has consequences. A channel that was never opened
    // also comes here from its destructor and changes nothing.
    if (before == 0 || !channels.empty() || channels.size() == before) return;
    // While the image buffer is still closing, CloseComplete ends the matter instead and finds the
    // channel list empty.
    if (closing && !imageBuffer) {
        CompleteClose();
        return;
    }
    Reset();
}

void AppSharingIo::Reset() {
    // The image buffer lets go of each application before its picture target is destroyed with the
    // list. Session ids can then start over, since no channel is left that uses the old ones.
    for (auto& a : shared)
        if (imageBuffer) imageBuffer->Clean(a->appId);
    shared.clear();
    localName.clear();
    sessionCounter = 0;
}

void AppSharingIo::AddRemoteContainer(void* context, void* container, const char* channelId, uint32_t type) {
    containers.push_back({context, container, channelId ? channelId : "", type});
}

void AppSharingIo::CheckRemoteContainers(void* context, const char* channelId, uint32_t type) {
    for (Container& c : containers)
        if (c.id == (channelId ? channelId : "") && c.type == type) {
            // From now on the container belongs to the context of the channel that has this id,
            // whatever it was registered with.
            c.context = context;
            return;
        }
}

void AppSharingIo::RemoveRemoteContainer(void* container, uint32_t type) {
    for (auto it = containers.begin(); it != containers.end(); ++it)
        if (it->session == container && it->type == type) {
            containers.erase(it);
            return;
        }
}

// Delivers a channel's message to the viewer's container with the same context, type and id.
// Without such a container the message is dropped.
void AppSharingIo::SctpRecv(AppSharingIoChannel* channel, const uint8_t* data, size_t length) {
    for (const Container& c : containers)
        if (c.context == channel->Context() && c.type == channel->ContainerType() && c.id == channel->ChannelId()) {
            if (user) user->MediaIoAppSharingContainerSend(data, length, 0, c.session, true, c.type);
            return;
        }
}

void AppSharingIo::SignalingMessage(void* container, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (const Container& c : containers) {
        if (c.session != container) continue;
        for (AppSharingIoChannel* ch : channels)
            if (ch->Context() == c.context) ch->SignalingMessage(bytes, length);
    }
}

void AppSharingIo::Conference(AppSharingIoChannel* channel, const uint8_t* data, size_t length) {
    relay->Recv(channel, data, length);
}

void AppSharingIo::ForwardingSctpAck(AppSharingIoChannel* channel, uint32_t key) {
    relay->SctpAck(channel, key);
}

// Completion needs both the image buffer and the channels gone. With an image buffer CloseComplete
// goes on; without one the manager is done now, or when Remove takes the last channel. The closing
// flag also keeps SubscribeApplications from making a new image buffer.
void AppSharingIo::Close() {
    closing = true;
    if (imageBuffer) {
        if (subscribed) imageBuffer->UnsubscribeApplications();
        subscribed = false;
        imageBuffer->CloseImageBuffer();
    } else if (channels.empty()) {
        CompleteClose();
    }
}

void AppSharingIo::CloseComplete() {
    imageBuffer.reset();
    if (channels.empty()) CompleteClose();
}

void AppSharingIo::CompleteClose() {
    // Several paths lead here, and the user must be told only once because it deletes the manager
    // then.
    if (closeReported) return;
    closeReported = true;
    iomux->SetExec(this, nullptr);
}

void AppSharingIo::IoExec(void*) {
    // the user deletes the manager here
    if (user) user->CloseAppSharingIoComplete(this);
}

// ---------------------------------------------------------------------------------------------
// Clipboard

void AppSharingIo::ClipboardUpdate(const uint8_t* data, size_t length) {
    for (AppSharingIoChannel* c : channels) c->SendClipboard(ClipboardKind::kUpdate, data, length);
}

void AppSharingIo::ClipboardFileFormats(const uint8_t* data, size_t length) {
    for (AppSharingIoChannel* c : channels) c->SendClipboard(ClipboardKind::kFileFormats, data, length);
}

void AppSharingIo::ClipboardFileRequest(const uint8_t* data, size_t length) {
    // The request goes only to the channel whose peer last announced file formats, as that peer
    // has the files. With no such channel it is dropped.
    if (clipboardChannel) clipboardChannel->SendClipboard(ClipboardKind::kFileRequest, data, length);
}

void AppSharingIo::ClipboardFiles(const uint8_t* data, size_t length) {
    for (AppSharingIoChannel* c : channels) c->SendClipboard(ClipboardKind::kFiles, data, length);
}

void AppSharingIo::ClipboardFileDataRequest(const uint8_t* data, size_t length) {
    if (clipboardChannel) clipboardChannel->SendClipboard(ClipboardKind::kFileDataRequest, data, length);
}

void AppSharingIo::ClipboardFileData(const uint8_t* data, size_t length) {
    for (AppSharingIoChannel* c : channels) c->SendClipboard(ClipboardKind::kFileData, data, length);
}

void AppSharingIo::RxClipboard(AppSharingIoChannel* channel, ClipboardKind kind, const uint8_t* data, size_t length) {
    // Remembered as the target of later file requests; a newer announcement from another channel
    // takes its place.
    if (kind == ClipboardKind::kFileFormats && channel) clipboardChannel = channel;
    // the peer's file-data requests are answered one at a time; the image buffer gets them in turn
    if (kind == ClipboardKind::kFileDataRequest && channel) {
        clipboardRequests.Received(data, length);
        return;
    }
    ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::RxClipboard type=%d len=%d", static_cast<void*>(this),
         int(ClipboardType(kind)), int(length));
    // What comes from the request queue arrives here too, with a null channel, and is passed on
    // like the rest.
    if (clipboardReceiver) clipboardReceiver(kind, data, length);
}

/*
 * Cuts clipboard and file transfers into chunks, repeats them until the peer acknowledges them,
 * and puts the peer's chunks together again. ClipboardSender::Transfer queues the chunks, Ack
 * takes them out, and three timers send again what is still queued. ClipboardReceiver::Recv checks
 * a chunk, acknowledges it and calls deliver once its transfer is whole. ClipboardDataRequests
 * holds file-data requests back while its fileDataQueued callback reports data in flight, and goes
 * on when Drained is called. The classes know each other only through the callbacks given to their
 * constructors.
 */
#include "client/appsharing/clipboard.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "client/appsharing/sharing_messages.h"
#include "client/core/debug.h"
#include "client/core/json.h"

namespace appsharing {

namespace {

// Masks for byte 2 of a chunk head. A transfer of one chunk carries both flags: id 5 gives 0x40 |
// 0x80 | 5 = 0xC5.
constexpr uint8_t kFirst = 0x40, kLast = 0x80, kIdBits = 0x3f;
// This platform asks for no file data; what a peer sends anyway is taken up to this.
constexpr size_t kFileDataLimit = 4u << 20;

// Used for log lines only, as is TransferName below.
const char* SenderName(ClipboardKind kind) {
    switch (kind) {
    case ClipboardKind::kUpdate:
        return "SendClipboardUpdate";
    case ClipboardKind::kFileFormats:
        return "SendClipboardFileFormat";
    case ClipboardKind::kFileRequest:
        return "SendClipboardFileRequest";
    case ClipboardKind::kFiles:
        return "SendClipboardFiles";
    case ClipboardKind::kFileDataRequest:
        return "SendClipboardFileDataRequest";
    case ClipboardKind::kFileData:
        return "SendClipboardFileData";
    }
    return "";
}

const char* TransferName(ClipboardKind kind) {
    switch (kind) {
    case ClipboardKind::kFiles:
        return "(files)";
    case ClipboardKind::kFileData:
        return "(file data)";
    default:
        return "(UPDATE)";
    }
}

// The repeat delay grows with the bytes sent, so that a long transfer has time to be acknowledged:
// 200000 bytes give 400, and anything up to 50000 gives the minimum of 100.
unsigned Later(size_t bytes) {
    return unsigned(std::max<size_t>(100, bytes / 500));
}

} // namespace

// File data has no limit here, so Transfer never refuses it for its length; the receiving side
// sets its own bound.
size_t ClipboardSendLimit(ClipboardKind kind) {
    switch (kind) {
    case ClipboardKind::kUpdate:
        return 262144;
    case ClipboardKind::kFiles:
        return 200000;
    case ClipboardKind::kFileData:
        return SIZE_MAX;
    default:
        return 65536;
    }
}

size_t ClipboardReceiveLimit(ClipboardKind kind) {
    return kind == ClipboardKind::kFileData ? kFileDataLimit : ClipboardSendLimit(kind);
}

// An empty transfer still makes one chunk, with both flags and no data, so the peer has something
// to acknowledge and complete. 2500 bytes make three chunks: 1059 at offset 0, 1059 at 1059 and
// 382 at 2118. The index byte wraps after 256 chunks, which only file data can reach: the longest
// update, 262144 bytes, makes 248.
std::vector<std::vector<uint8_t>> ClipboardChunks(ClipboardKind kind, uint8_t id, const uint8_t* data, size_t length) {
    std::vector<std::vector<uint8_t>> out;
    const size_t count = length ? (length + kClipboardChunkData - 1) / kClipboardChunkData : 1;
    for (size_t k = 0; k < count; k++) {
        const size_t offset = k * kClipboardChunkData, n = std::min(kClipboardChunkData, length - offset);
        std::vector<uint8_t> c{ClipboardType(kind), 0, uint8_t(id & kIdBits), uint8_t(k)};
        if (k == 0) c[2] |= kFirst;
        if (k + 1 == count) c[2] |= kLast;
        msg::Append32(c, uint32_t(length));
        msg::Append32(c, uint32_t(offset));
        msg::Append32(c, uint32_t(n));
        if (n) c.insert(c.end(), data + offset, data + offset + n);
        out.push_back(std::move(c));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Sending

ClipboardSender::ClipboardSender(IIoMux* iomux, const IInstanceLog* log, Send send, std::function<void()> drained)
    : log(log), send(std::move(send)), drained(std::move(drained)), t2(iomux, this), t3(iomux, this), t4(iomux, this) {}

// Updates, file formats and both kinds of request share one queue, so they also share its timer
// and its one chunk per acknowledgement.
std::deque<ClipboardSender::Chunk>& ClipboardSender::QueueOf(ClipboardKind kind) {
    if (kind == ClipboardKind::kFiles) return files;
    if (kind == ClipboardKind::kFileData) return fileData;
    return requests;
}

size_t ClipboardSender::Queued(ClipboardKind kind) const {
    if (kind == ClipboardKind::kFiles) return files.size();
    if (kind == ClipboardKind::kFileData) return fileData.size();
    return requests.size();
}

// The key is made of the chunk's first four bytes: type, a zero, id with flags, and index. A
// repeat of a chunk therefore goes out under the same key.
void ClipboardSender::SendChunk(const Chunk& c) {
    send(c.data(), c.size(), msg::Get32(c.data()));
}

// Ids run from 1 to 63, then 0, and are shared by all kinds. The chunks stay queued after they are
// sent, and only Ack removes them. A refused transfer uses up no id.
bool ClipboardSender::Transfer(ClipboardKind kind, const uint8_t* data, size_t length) {
    if (length > ClipboardSendLimit(kind)) {
        if (kind == ClipboardKind::kFiles)
            ILOG(log, LOG_APPSHARING, "AppSharingIoChannel::SendClipboardFiles not allow to send so many files len=%d",
                 int(length));
        else
            ILOG(log, LOG_APPSHARING, "AppSharingIoChannel::%s clipboard too large %d", SenderName(kind), int(length));
        return false;
    }
    const uint8_t id = uint8_t(counter % 64);
    std::deque<Chunk>& queue = QueueOf(kind);
    // Both states are read before the new chunks are queued, since they decide below what is sent
    // at once and whether t4 is started.
    const bool wasEmpty = queue.empty();
    const bool dataRunning = t4.IsRunning();
    auto chunks = ClipboardChunks(kind, id, data, length);
    for (size_t k = 0; k < chunks.size(); k++)
        ILOG(log, LOG_APPSHARING, "AppSharingIoChannel::%s id=%d chunk=%d totalLen=%d", SenderName(kind), int(id),
             int(k), int(length));
    if (kind == ClipboardKind::kFileData) {
        // File data goes out one transfer at a time: behind an older one it is only queued, and
        // the timer sends it when it reaches the front.
        if (wasEmpty) {
            for (const Chunk& c : chunks) SendChunk(c);
            fileDataId = id;
        }
    } else {
        // only the transfer's first chunk goes at once, even behind older queued chunks
        SendChunk(chunks.front());
    }
    for (Chunk& c : chunks) queue.push_back(std::move(c));
    counter++;
    if (kind == ClipboardKind::kFiles) {
        t3.Start(Later(length));
    } else if (kind == ClipboardKind::kFileData) {
        // A timer already running for older file data is left as it is, with the delay chosen for
        // that transfer.
        if (!(dataRunning && !wasEmpty)) t4.Start(Later(length));
    } else {
        t2.Start(100);
    }
    return true;
}

// The type less one gives back the chunk's type, and with it the queue. Byte 1 is not compared,
// because the receiver flips its top bit; type, id with flags, and index must match.
void ClipboardSender::Ack(const uint8_t* data, size_t length) {
    if (length < 4) return;
    const ClipboardKind kind = ClipboardKindOf(uint8_t(data[0] - 1));
    std::deque<Chunk>& queue = QueueOf(kind);
    auto match = std::find_if(queue.begin(), queue.end(), [&](const Chunk& c) {
        return c[0] + 1 == data[0] && c[2] == data[2] && c[3] == data[3];
    });
    if (&queue == &requests) {
        // the request queue moves one chunk per acknowledgement
        if (match != queue.end()) queue.erase(match);
        // The front is sent even when the acknowledgement matched nothing. It is copied first, as
        // an acknowledgement arriving during the send may erase the queued one.
        if (!queue.empty()) SendChunk(Chunk(queue.front()));
        return;
    }
    if (match != queue.end()) queue.erase(match);
    // This also runs for an acknowledgement that finds the file-data queue already empty, so
    // drained may be called more than once per transfer.
    if (&queue == &fileData && queue.empty() && drained) drained();
}

// t2 repeats the front request, t3 all queued file chunks, t4 the front file-data transfer. There
// is no retry limit: each timer starts again until it finds its queue empty.
void ClipboardSender::TimerOnTimeout(ITimer* timer) {
    if (timer == &t2) {
        if (requests.empty()) return;
        SendChunk(Chunk(requests.front()));
        t2.Start(100);
    } else if (timer == &t3) {
        if (files.empty()) return;
        // copies: what is sent may be acknowledged before the send returns
        const std::vector<Chunk> again(files.begin(), files.end());
        size_t bytes = 0;
        for (const Chunk& c : again) {
            ILOG(log, LOG_APPSHARING,
                 "AppSharingIoChannel::TimerOnTimeout SendFiles id=%d chunkId=%d flags=%x chunkLen=%d",
                 int(c[2] & kIdBits), int(c[3]), unsigned(c[2] & ~kIdBits), int(c.size() - msg::kClipboardHead));
            SendChunk(c);
            bytes += c.size();
        }
        t3.Start(Later(bytes));
    } else if (timer == &t4) {
        // Nothing is left to repeat, but a request may still be held back waiting for the queue to
        // empty, so drained is called here too.
        if (fileData.empty()) {
            if (drained) drained();
            return;
        }
        // Only the run of chunks with the front's id is sent. With ids 5, 5, 6 queued, the two
        // chunks of 5 go out, and 6 has its turn once both are acknowledged.
        fileDataId = fileData.front()[2] & kIdBits;
        std::vector<Chunk> again;
        for (const Chunk& c : fileData) {
            if ((c[2] & kIdBits) != fileDataId) break;
            again.push_back(c);
        }
        // Counted with the 16-byte heads, unlike the length Transfer gives to Later.
        size_t bytes = 0;
        for (const Chunk& c : again) {
            ILOG(log, LOG_APPSHARING,
                 "AppSharingIoChannel::TimerOnTimeout SendFileData id=%d chunkId=%d flags=%x chunkLen=%d "
                 "clipboardTxLastId=%d",
                 int(c[2] & kIdBits), int(c[3]), unsigned(c[2] & ~kIdBits), int(c.size() - msg::kClipboardHead),
                 fileDataId);
            SendChunk(c);
            bytes += c.size();
        }
        t4.Start(Later(bytes));
    }
}

// ---------------------------------------------------------------------------------------------
// Receiving

ClipboardReceiver::ClipboardReceiver(const IInstanceLog* log, Send send, Deliver deliver)
    : log(log), send(std::move(send)), deliver(std::move(deliver)) {}

// Echoes bytes 2 and 3 so that the sender's Ack finds the chunk: 18, 0, 0x41, 0 is answered by 19,
// 128, 0x41, 0.
void ClipboardReceiver::Acknowledge(const uint8_t* data) {
    const uint8_t ack[] = {uint8_t(data[0] + 1), uint8_t(data[1] ^ 128), data[2], data[3]};
    send(ack, sizeof ack, msg::Get32(ack));
}

bool ClipboardReceiver::Recv(const uint8_t* data, size_t length) {
    // The length comes first: reading the chunk length at byte 12 and the subtraction of the head
    // below both need a full head.
    if (length < msg::kClipboardHead || data[0] < 18 || data[0] > 28 || data[0] % 2) return false;
    // a chunk is as long as it says, within the chunk size and the message
    const uint32_t chunk = msg::Get32(data + 12);
    if (chunk > kClipboardChunkData || chunk > length - msg::kClipboardHead) {
        ILOG(log, LOG_APPSHARING,
             "AppSharingIoChannel(%p)::RemoteControlMessageRecv clipboard chunk len=%u of %d dropped",
             static_cast<void*>(this), chunk, int(length));
        return false;
    }
    const ClipboardKind kind = ClipboardKindOf(data[0]);
    switch (kind) {
    case ClipboardKind::kUpdate:
        return RecvByIndex(update, kind, data, length);
    case ClipboardKind::kFiles:
        return RecvByIndex(filesIn, kind, data, length);
    case ClipboardKind::kFileData:
        return RecvByIndex(fileDataIn, kind, data, length);
    case ClipboardKind::kFileFormats:
        return RecvByOffset(formats, kind, data, length);
    case ClipboardKind::kFileRequest:
        return RecvByOffset(fileRequest, kind, data, length);
    case ClipboardKind::kFileDataRequest:
        return RecvByOffset(dataRequest, kind, data, length);
    }
    return false;
}

// Chunks may come in any order, and whichever comes first opens the transfer. It is complete when
// the bytes counted reach the total, whatever the flags say.
bool ClipboardReceiver::RecvByIndex(ByIndex& s, ClipboardKind kind, const uint8_t* data, size_t length) {
    const int id = data[2] & kIdBits;
    const uint8_t index = data[3];
    const uint32_t total = msg::Get32(data + 4), offset = msg::Get32(data + 8);
    const uint32_t n = msg::Get32(data + 12);
    // One transfer per kind is open at a time. A chunk of another id is left unacknowledged, so
    // the peer keeps it queued and sends it again later.
    if (s.open && id != s.id) {
        ILOG(log, LOG_APPSHARING,
             "AppSharingIoChannel(%p)::RemoteControlMessageRecv clipboard %s last block not completely received! "
             "tot=%d rcevd=%d ids (%d != %d)",
             static_cast<void*>(this), TransferName(kind), int(s.total), int(s.received), id, s.id);
        return false;
    }
    // The id stays after completion to recognise late repeats. They are acknowledged again, else
    // the peer would go on sending them, but are not delivered twice.
    if (!s.open && id == s.id) {
        Acknowledge(data);
        ILOG(log, LOG_APPSHARING,
             "AppSharingIoChannel(%p)::RemoteControlMessageRecv clipboard %s block already received completed len=%d "
             "id=%d",
             static_cast<void*>(this), TransferName(kind), int(length), id);
        return true;
    }
    // a new transfer is taken only within its kind's limit; every chunk only within its transfer
    const uint32_t limit = s.open ? s.total : total;
    // While a transfer is open its first total holds and later ones are ignored. The sums are made
    // in 64 bits, as an offset near the top of 32 bits would wrap and pass. With a total of 2500,
    // offset 2118 takes 382 bytes but not 383.
    const auto known = s.open ? s.seen.find(offset) : s.seen.end();
    const bool fresh = known == s.seen.end();
    if ((!s.open && total > ClipboardReceiveLimit(kind)) || uint64_t(offset) + n > limit ||
        (fresh && uint64_t(s.open ? s.received : 0) + n > limit) || (!fresh && known->second != index)) {
        ILOG(log, LOG_APPSHARING,
             "AppSharingIoChannel(%p)::RemoteControlMessageRecv clipboard %s chunk outside its transfer "
             "tot=%u off=%u len=%u dropped",
             static_cast<void*>(this), TransferName(kind), total, offset, n);
        return false;
    }
    // Acknowledged only after all checks, since the sender forgets a chunk once it is
    // acknowledged.
    Acknowledge(data);
    if (!s.open) {
        s.seen.clear();
        s.id = id;
        s.total = total;
        s.received = 0;
        s.buffer.assign(total, 0);
        s.open = true;
    }
    // A repeated chunk is acknowledged but neither copied nor counted, or received would reach the
    // total while parts are still missing.
    if (fresh) {
        if (n) memcpy(s.buffer.data() + offset, data + msg::kClipboardHead, n);
        s.received += n;
        s.seen.emplace(offset, index);
    }
    // An empty transfer is complete with its first chunk, as 0 equals 0. The buffer is moved out
    // and the transfer closed before deliver runs, so a call back into the receiver finds a
    // consistent state.
    if (s.received == s.total) {
        std::vector<uint8_t> whole;
        whole.swap(s.buffer);
        s.open = false;
        s.seen.clear();
        deliver(kind, whole.data(), whole.size());
    }
    return true;
}

// The transfer runs from the chunk flagged first to the one flagged last, and no bytes are
// counted. This relies on the order in which the sender's request queue moves. A first chunk
// starts the buffer over even while a transfer is open.
bool ClipboardReceiver::RecvByOffset(ByOffset& s, ClipboardKind kind, const uint8_t* data, size_t) {
    const uint8_t flags = data[2];
    const uint32_t total = msg::Get32(data + 4), offset = msg::Get32(data + 8);
    const uint32_t n = msg::Get32(data + 12);
    const bool first = flags & kFirst;
    const int id = flags & kIdBits;
    // a chunk of the transfer completed last came again: our acknowledgement was lost, and the
    // peer's queue waits for it
    if (!s.open && id == s.id) {
        Acknowledge(data);
        return true;
    }
    // Only a first chunk brings its own total; the others are held to the one stored, which is the
    // size the buffer was made for.
    const uint32_t limit = first ? total : s.total;
    // a chunk before any first one has nowhere to go
    if ((!first && !s.open) || (first && total > ClipboardReceiveLimit(kind)) || uint64_t(offset) + n > limit) {
        ILOG(log, LOG_APPSHARING,
             "AppSharingIoChannel(%p)::RemoteControlMessageRecv clipboard chunk type=%d outside its transfer "
             "tot=%u off=%u len=%u dropped",
             static_cast<void*>(this), int(data[0]), total, offset, n);
        return false;
    }
    Acknowledge(data);
    if (first) {
        s.id = id;
        s.total = total;
        // file formats are a text: one more byte for its end
        s.buffer.assign(total + (kind == ClipboardKind::kFileFormats ? 1 : 0), 0);
        s.open = true;
    }
    if (n) memcpy(s.buffer.data() + offset, data + msg::kClipboardHead, n);
    if (flags & kLast) {
        std::vector<uint8_t> whole;
        whole.swap(s.buffer);
        s.open = false;
        // The length given is the total without the extra zero of file formats, which lies just
        // past it for a reader that needs a terminated text.
        deliver(kind, whole.data(), s.total);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// File-data requests

ClipboardDataRequests::ClipboardDataRequests(const IInstanceLog* log, std::function<bool()> fileDataQueued,
                                             std::function<void(const std::string&)> hand)
    : log(log), fileDataQueued(std::move(fileDataQueued)), hand(std::move(hand)) {}

namespace {
// Builds the request anew from its three fields, so anything else in the peer's JSON does not
// reach hand.
std::string RequestText(const ClipboardDataRequests::Request& r) {
    char buffer[2048];
    auto json = std::make_unique<json_io>(buffer);
    char scratch[96];
    char* tmp = scratch;
    const uint16_t root = json->add_object(JSON_ID_NONE, nullptr);
    json->add_int(root, "index", r.index, tmp);
    json->add_ulong64(root, "fileOffset", r.fileOffset, tmp);
    json->add_int(root, "sizeRequested", r.sizeRequested, tmp);
    const size_t n = json->encode(sizeof buffer);
    return std::string(buffer, n);
}
} // namespace

// The text is copied to get a closing zero, as the parser is given a pointer without a length. A
// request missing one of its three fields is dropped.
void ClipboardDataRequests::Received(const uint8_t* text, size_t length) {
    std::vector<char> copy(text, text + length);
    copy.push_back(0);
    auto json = std::make_unique<json_io>(copy.data());
    bool hasIndex = false, hasOffset = false, hasSize = false;
    Request r;
    if (json->read() && json->item_count() > 0 && json->item(0).type == JSON_TYPE_OBJECT) {
        r.index = json->get_int(0, "index", &hasIndex);
        r.fileOffset = json->get_ulong64(0, "fileOffset", &hasOffset);
        r.sizeRequested = json->get_int(0, "sizeRequested", &hasSize);
    }
    if (!hasIndex || !hasOffset || !hasSize) {
        ILOG(log, LOG_APPSHARING, "AppSharingIo(%p)::RxClipboardFileDataRequest failed to decode data request",
             static_cast<void*>(this));
        return;
    }
    // Only the request handed over last is remembered here; those still waiting are compared
    // further down.
    if (last && *last == r) {
        ILOG(log, LOG_APPSHARING,
             "AppSharingIo::RxClipboardFileDataRequest req already processed! ind=%d off=%" PRIu64 " size=%d", r.index,
             r.fileOffset, r.sizeRequested);
        return;
    }
    const bool queued = fileDataQueued && fileDataQueued();
    // Handed over at once only when nothing waits, so that a new request cannot overtake older
    // ones.
    if (!queued && pending.empty()) {
        last = r;
        hand(RequestText(r));
        return;
    }
    if (std::find(pending.begin(), pending.end(), r) != pending.end()) {
        ILOG(log, LOG_APPSHARING,
             "AppSharingIo::RxClipboardFileDataRequest req already received! ind=%d off=%" PRIu64 " size=%d", r.index,
             r.fileOffset, r.sizeRequested);
        return;
    }
    ILOG(log, LOG_APPSHARING,
         "AppSharingIo::RxClipboardFileDataRequest new data file request received ind=%d off=%" PRIu64 " size=%d",
         r.index, r.fileOffset, r.sizeRequested);
    pending.push_back(r);
    // Process takes the oldest request, not the one just added: with A waiting and B arriving, A
    // is handed over and B stays.
    if (!queued)
        Process();
    else
        waiting++;
}

void ClipboardDataRequests::Drained() {
    Process();
}

// The request is taken out and noted as last before hand runs, so a repeat arriving during the
// call is recognised.
void ClipboardDataRequests::Process() {
    if (pending.empty()) return;
    const Request r = pending.front();
    pending.pop_front();
    last = r;
    if (waiting) waiting--;
    hand(RequestText(r));
}

} // namespace appsharing

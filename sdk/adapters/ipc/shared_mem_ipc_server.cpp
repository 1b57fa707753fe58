#include "sdk/adapters/ipc/shared_mem_ipc_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>

namespace kolt_sdk::internal::secure_ipc_server::shared_mem {

namespace bip = boost::interprocess;
using namespace secure_ipc::shared_mem;
using secure_ipc::LEVEL_DEBUG;
using secure_ipc::LEVEL_WARNING;

namespace {

constexpr int64_t kClientSilenceMs = 5000;

// The segment's atomics live in the mapped bytes, shared with other processes: atomic_ref keeps them
// lock-free there, with no state of its own outside the segment.
static_assert(std::atomic_ref<int64_t>::is_always_lock_free);
static_assert(std::atomic_ref<bool>::is_always_lock_free);
static_assert(std::atomic_ref<int64_t>::required_alignment <= 8 && kServerHeartbeatOffset % 8 == 0 &&
              kLockStampOffset % 8 == 0);

std::atomic_ref<int64_t> StampAt(uint8_t* segment, size_t offset) {
    return std::atomic_ref<int64_t>(*reinterpret_cast<int64_t*>(segment + offset));
}

std::atomic_ref<bool> RecoveryFlag(uint8_t* segment) {
    return std::atomic_ref<bool>(*reinterpret_cast<bool*>(segment + kRecoveryFlagOffset));
}

// An id as the 16 bytes of a record: shorter ids are padded with zeros.
std::array<uint8_t, kIdSize> RecordId(const ClientId& id) {
    std::array<uint8_t, kIdSize> bytes{};
    if (!id.empty()) std::memcpy(bytes.data(), id.data(), std::min(id.size(), kIdSize));
    return bytes;
}

bool SameId(const uint8_t* field, const ClientId& id) {
    return std::memcmp(field, RecordId(id).data(), kIdSize) == 0;
}

const uint8_t* ServerAddress() {
    return reinterpret_cast<const uint8_t*>(g_strServerAddress.data());
}

stMessage* Slot(uint8_t* segment, size_t index) {
    return reinterpret_cast<stMessage*>(segment) + index;
}

stClientEntry* ClientEntry(uint8_t* segment, size_t index) {
    return reinterpret_cast<stClientEntry*>(segment + kClientTableOffset) + index;
}

Payload Bytes(const std::string& text) {
    return Payload(text.begin(), text.end());
}

} // namespace

std::string FormatClientId(const ClientId& id) {
    auto b = RecordId(id);
    char text[40];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

CSharedMemIPCServer::CSharedMemIPCServer(ISharedMemIPCServerListener& listener, secure_ipc::ISecureIPCLogger& logger,
                                         Options options)
    : m_rListener(listener), m_rLogger(logger), m_options(std::move(options)),
      m_lock(g_strSharedMemLockName, logger, m_options.clock) {
    try {
        OpenMessageQueueSharedMemory();
    } catch (const bip::interprocess_exception& e) {
        if (e.get_error_code() != bip::not_found_error) {
            m_rLogger.WriteLog(LEVEL_WARNING, std::string("Exception on shared memory open/create:") + e.what());
            return;
        }
        CreateMessageQueueSharedMemory();
    }
    m_thread = std::thread(&CSharedMemIPCServer::ServerThread, this);
}

CSharedMemIPCServer::~CSharedMemIPCServer() {
    m_rLogger.WriteLog(LEVEL_DEBUG, "[CSharedMemIPCServer] destructor start");
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_bStop = true;
    }
    m_waitCondition.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (!m_bKeepSegment) RemoveSharedMem();
    m_rLogger.WriteLog(LEVEL_DEBUG, "[CSharedMemIPCServer] destructor end");
}

void CSharedMemIPCServer::OpenMessageQueueSharedMemory() {
    m_rLogger.WriteLog(LEVEL_DEBUG, "Open shared memory for secure IPC");
    m_sharedMemManager.m_pRegion.reset();
    m_sharedMemManager.m_pSharedMem =
        std::make_unique<bip::shared_memory_object>(bip::open_only, g_strSharedMemName.c_str(), bip::read_write);
    MapMessageQueueSharedMem(false);
}

void CSharedMemIPCServer::CreateMessageQueueSharedMemory() {
    m_rLogger.WriteLog(LEVEL_DEBUG, "Create shared memory for secure IPC");
    m_sharedMemManager.m_pRegion.reset();
    m_sharedMemManager.m_pSharedMem = std::make_unique<bip::shared_memory_object>(
        bip::create_only, g_strSharedMemName.c_str(), bip::read_write, bip::permissions(0666));
    // The umask narrows the mode given at creation; clients of other users need it whole.
    ::fchmod(m_sharedMemManager.m_pSharedMem->get_mapping_handle().handle, 0666);
    MapMessageQueueSharedMem(true);
}

void CSharedMemIPCServer::MapMessageQueueSharedMem(bool created) {
    m_rLogger.WriteLog(LEVEL_DEBUG, std::string("Message Queue shared mem: ") + (created ? "Created" : "Opened"));
    m_sharedMemManager.m_pSharedMem->truncate(kSegmentSize);
    m_sharedMemManager.m_pRegion =
        std::make_unique<bip::mapped_region>(*m_sharedMemManager.m_pSharedMem, bip::read_write);
    auto* data = static_cast<uint8_t*>(m_sharedMemManager.m_pRegion->get_address());
    if (created) {
        std::memset(data, 0, kRecoveryFlagOffset);
        std::memset(data + kRecoveryFlagOffset, 0, 1);
        std::memset(data + kClientTableOffset, 0, kClientCount * sizeof(stClientEntry));
    }
    m_pSharedMemData = data;
}

void CSharedMemIPCServer::ServerThread() {
    m_rLogger.WriteLog(LEVEL_DEBUG, "[CSharedMemIPCServer-shared mem process]thread start");
    std::unique_lock<std::mutex> wait(m_waitMutex);
    for (;;) {
        // The pause runs from the end of the previous cycle.
        m_waitCondition.wait_for(wait, m_options.cycle, [this] { return m_bStop; });
        if (m_bStop) {
            m_rLogger.WriteLog(LEVEL_DEBUG, "thread exit notification from main thread");
            wait.unlock();
            m_rLogger.WriteLog(LEVEL_DEBUG, "[CSharedMemIPCServer-shared mem process]thread End");
            return;
        }
        wait.unlock();
        RunCycle();
        wait.lock();
    }
}

void CSharedMemIPCServer::RunCycle() {
    try {
        UpdateTimestamp();
        if (m_lock.AcquireLock()) {
            UpdateSharedMemLockTimestamp();
            PerformSharedMemTask();
            return;
        }
        bool expected = false;
        const auto lockStamp = StampAt(m_pSharedMemData, kLockStampOffset);
        if (!m_lock.ShouldResetSharedMemLock(lockStamp) ||
            !RecoveryFlag(m_pSharedMemData).compare_exchange_strong(expected, true))
            return;
        // Cleared on every way out, or one failed recovery would bar all parties from the next.
        struct RecoveryDone {
            uint8_t* segment;
            ~RecoveryDone() { RecoveryFlag(segment).store(false); }
        } done{m_pSharedMemData};
        // Another party may have rebuilt the lock between the check and the flag: it stamps the lock before
        // it clears the flag, so the stamp seen now tells.
        if (!m_lock.ShouldResetSharedMemLock(lockStamp)) return;
        if (m_lock.ReintializeSharedMemLock()) {
            UpdateSharedMemLockTimestamp();
            PerformSharedMemTask();
        }
    } catch (const bip::interprocess_exception& e) {
        m_rLogger.WriteLog(LEVEL_WARNING, std::string("Exception in CSharedMemIPCServert-ReceiveThread: ") + e.what());
    }
}

void CSharedMemIPCServer::UpdateTimestamp() {
    StampAt(m_pSharedMemData, kServerHeartbeatOffset).store(m_options.clock());
}

void CSharedMemIPCServer::UpdateSharedMemLockTimestamp() {
    StampAt(m_pSharedMemData, kLockStampOffset).store(m_options.clock());
}

// Only copies and segment edits happen under the cross-process lock; the listener, whose work may take
// longer than a peer waits before it rebuilds the lock, hears of them after the release, in order.
void CSharedMemIPCServer::PerformSharedMemTask() {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        while (!m_outgoing.empty()) {
            SendDataToClient(m_outgoing.front()); // a record that finds no slot is dropped
            m_outgoing.pop();
        }
    }
    auto records = ReadClientDataFromSharedMemory();
    std::vector<stNotice> notices;
    SortClientRecords(records, notices);
    CheckClientsAreAlive(notices);
    m_lock.ReleaseLock();
    NotifyIPCListener(notices);
}

bool CSharedMemIPCServer::SendDataToClient(const stMessage& record) {
    if (!m_pSharedMemData) {
        m_rLogger.WriteLog(LEVEL_WARNING, "[CSharedMemIPCServer-WriteData] Invalid shared memory pointer");
        return false;
    }
    for (size_t i = 0; i < kSlotCount; ++i) {
        stMessage* slot = Slot(m_pSharedMemData, i);
        if (slot->state != 0) continue;
        m_rLogger.WriteLog(LEVEL_DEBUG, "[CSharedMemIPCServer] send data to Shared Mem");
        std::memcpy(slot, &record, sizeof(stMessage));
        return true;
    }
    m_rLogger.WriteLog(LEVEL_WARNING, "[CSharedMemIPCServer-SendDataToClient] Can't send, message queue is full.");
    return false;
}

std::deque<stMessage> CSharedMemIPCServer::ReadClientDataFromSharedMemory() {
    std::deque<stMessage> records;
    if (!m_pSharedMemData) {
        m_rLogger.WriteLog(LEVEL_WARNING,
                           "[CSharedMemIPCServer-ReadClientDataFromSharedMemory] Invalid Shared memory data");
        return records;
    }
    for (size_t i = 0; i < kSlotCount; ++i) {
        stMessage* slot = Slot(m_pSharedMemData, i);
        if (slot->state == 0 || std::memcmp(slot->receiver, ServerAddress(), kIdSize) != 0) continue;
        slot->state = 0;
        if (slot->length > kPayloadSize) {
            // Its payload would run past the slot: neither read nor trusted.
            m_rLogger.WriteLog(LEVEL_WARNING,
                               "[CSharedMemIPCServer-ReadClientDataFromSharedMemory] Dropped a record of " +
                                   std::to_string(slot->length) + " bytes from the client: " +
                                   FormatClientId(ClientId(slot->sender, slot->sender + kIdSize)));
            continue;
        }
        records.push_back(*slot);
    }
    return records;
}

void CSharedMemIPCServer::SortClientRecords(const std::deque<stMessage>& records, std::vector<stNotice>& notices) {
    for (const stMessage& record : records) {
        ClientId id(record.sender, record.sender + kIdSize);
        Payload payload(record.payload, record.payload + record.length);
        const std::string text(payload.begin(), payload.end());
        if (text.find("Connection Request") != std::string::npos) {
            notices.push_back({stNotice::Handshake, std::move(id), std::move(payload)});
        } else if (text == g_strConnectionDisconnected) {
            m_rLogger.WriteLog(LEVEL_DEBUG, "Connection disconnect from the client: " + FormatClientId(id));
            OnClientDisconnect(id);
            notices.push_back({stNotice::Gone, std::move(id), {}});
        } else {
            notices.push_back({stNotice::Message, std::move(id), std::move(payload)});
        }
    }
}

void CSharedMemIPCServer::NotifyIPCListener(const std::vector<stNotice>& notices) {
    for (const stNotice& notice : notices) {
        switch (notice.kind) {
        case stNotice::Handshake:
            HandleHandshake(notice.id, std::string(notice.payload.begin(), notice.payload.end()));
            break;
        case stNotice::Gone:
            m_rLogger.WriteLog(LEVEL_DEBUG, "Notify server about client disconnection: " + FormatClientId(notice.id));
            m_rListener.ClientConnectionStatusChanged(notice.id, false, 0);
            break;
        case stNotice::Message:
            m_rLogger.WriteLog(LEVEL_DEBUG, "Message received from the client: " + FormatClientId(notice.id));
            m_rListener.OnMessageReceived(notice.id, notice.payload);
            break;
        }
    }
}

void CSharedMemIPCServer::HandleHandshake(const ClientId& id, const std::string& text) {
    m_rLogger.WriteLog(LEVEL_DEBUG, text + " from the client: " + FormatClientId(id));
    static const struct {
        const char* request;
        const char* answer;
        int version;
    } kOlder[] = {{"Connection Request V1.0", "Connection Established V1.0", 1},
                  {"Connection Request V2.0", "Connection Established V2.0", 2},
                  {"Connection Request V3.0", "Connection Established V3.0", 3}};
    std::string answer = g_strConnectionEstablished;
    int version = 4;
    for (const auto& older : kOlder) {
        if (text == older.request) {
            answer = older.answer;
            version = older.version;
        }
    }
    m_rListener.ClientConnectionStatusChanged(id, true, version);
    // Older clients keep using the segment after the service went.
    if (version < 4) m_bKeepSegment = true;
    SendMessage(id, Bytes(answer));
    m_rLogger.WriteLog(LEVEL_DEBUG, answer + " with the client: " + FormatClientId(id));
}

void CSharedMemIPCServer::CheckClientsAreAlive(std::vector<stNotice>& notices) {
    const int64_t now = m_options.clock();
    for (size_t i = 0; i < kClientCount; ++i) {
        stClientEntry entry;
        std::memcpy(&entry, ClientEntry(m_pSharedMemData, i), sizeof(entry));
        if (!entry.inUse || now - entry.heartbeat <= kClientSilenceMs) continue;
        ClientId id(entry.id, entry.id + kIdSize);
        m_rLogger.WriteLog(LEVEL_DEBUG, "Client not alive : " + FormatClientId(id));
        OnClientDisconnect(id);
        notices.push_back({stNotice::Gone, std::move(id), {}});
    }
}

// The segment side of a departure; the caller tells the listener once the lock is free.
void CSharedMemIPCServer::OnClientDisconnect(const ClientId& id) {
    bool found = false;
    for (size_t i = 0; i < kClientCount && !found; ++i) {
        stClientEntry* entry = ClientEntry(m_pSharedMemData, i);
        if (!SameId(entry->id, id)) continue;
        found = true;
        m_rLogger.WriteLog(LEVEL_DEBUG, "[CSharedMemIPCServer] Reset client connection list in shared mem");
        std::memset(entry, 0, 1 + kIdSize);
    }
    if (!found) m_rLogger.WriteLog(LEVEL_WARNING, "[CSharedMemIPCServer] client not present");
    ClearClientMessages(id);
}

void CSharedMemIPCServer::ClearClientMessages(const ClientId& id) {
    m_rLogger.WriteLog(LEVEL_DEBUG, "Clear client messages from shared mem: " + FormatClientId(id));
    for (size_t i = 0; i < kSlotCount; ++i) {
        stMessage* slot = Slot(m_pSharedMemData, i);
        if (slot->state != 0 && (SameId(slot->sender, id) || SameId(slot->receiver, id))) slot->state = 0;
    }
}

bool CSharedMemIPCServer::SendMessage(const ClientId& id, const Payload& payload) {
    if (payload.size() > kMaxSendPayload) {
        m_rLogger.WriteLog(LEVEL_WARNING, "[CSharedMemIPCServer-SendMessage]Can't send, buffer size exceeds fixed "
                                          "maximum message size");
        return false;
    }
    if (!m_pSharedMemData) {
        // Without a segment nothing would ever take the record off the queue.
        m_rLogger.WriteLog(LEVEL_WARNING, "[CSharedMemIPCServer-SendMessage]Can't send, no shared memory");
        return false;
    }
    m_rLogger.WriteLog(LEVEL_DEBUG, "Add message to queue for the client: " + FormatClientId(id));
    stMessage record{};
    record.state = 1;
    std::memcpy(record.sender, ServerAddress(), kIdSize);
    auto receiver = RecordId(id);
    std::memcpy(record.receiver, receiver.data(), kIdSize);
    record.length = static_cast<uint32_t>(payload.size());
    if (!payload.empty()) std::memcpy(record.payload, payload.data(), payload.size());
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_outgoing.push(record);
    return true;
}

void CSharedMemIPCServer::DisconnectClient(const ClientId& id) {
    m_rLogger.WriteLog(LEVEL_DEBUG, "Send server connection disconnected to the client: " + FormatClientId(id));
    SendMessage(id, Bytes(g_strConnectionDisconnected));
}

void CSharedMemIPCServer::RemoveSharedMem() const {
    m_rLogger.WriteLog(LEVEL_DEBUG, "[CSharedMemIPCServer] Remove SecureIPC Shared Memory");
    bip::shared_memory_object::remove(g_strSharedMemName.c_str());
}

} // namespace kolt_sdk::internal::secure_ipc_server::shared_mem

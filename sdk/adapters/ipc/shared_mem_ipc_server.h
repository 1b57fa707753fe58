#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "sdk/adapters/ipc/secure_ipc_defs.h"
#include "sdk/adapters/ipc/secure_ipc_logger.h"
#include "sdk/adapters/ipc/shared_mem_lock.h"

namespace kolt_sdk::internal::secure_ipc_server::shared_mem {

using ClientId = std::vector<uint8_t>;
using Payload = std::vector<uint8_t>;

// The transport as the secure layer uses it; both operations are callable from any thread.
class ISharedMemIPCServer {
public:
    virtual ~ISharedMemIPCServer() = default;
    // Queues one record for the client; false when refused (too long, or no segment).
    virtual bool SendMessage(const ClientId& id, const Payload& payload) = 0;
    // Queues "Connection Disconnected" for the client.
    virtual void DisconnectClient(const ClientId& id) = 0;
};

// What the transport reports, on its thread, after it has released the segment lock.
class ISharedMemIPCServerListener {
public:
    virtual ~ISharedMemIPCServerListener() = default;
    // connected with the handshake version 1 to 4, or gone with version 0.
    virtual void ClientConnectionStatusChanged(const ClientId& id, bool connected, int version) = 0;
    virtual void OnMessageReceived(const ClientId& id, const Payload& payload) = 0;
};

// The mapped segment: the shared-memory object and its one mapping, unmapped before the object closes.
struct stSharedMemManager {
    std::unique_ptr<boost::interprocess::shared_memory_object> m_pSharedMem;
    std::unique_ptr<boost::interprocess::mapped_region> m_pRegion;
};

// The 32 hex digits of an id in four groups, as log lines write it.
std::string FormatClientId(const ClientId& id);

// The clock of every time stamp, and the pause between two cycles.
struct SSharedMemIPCServerOptions {
    secure_ipc::MillisClock clock = secure_ipc::SteadyMillis;
    std::chrono::milliseconds cycle{800};
};

// The service side of the shared-memory channel: one thread that every cycle stamps its heartbeat,
// takes the segment lock, writes the queued records, reads those addressed to it, answers handshakes
// and drops clients whose heartbeat went silent; the listener hears of it all once the lock is free.
class CSharedMemIPCServer : public ISharedMemIPCServer {
public:
    using Options = SSharedMemIPCServerOptions;

    // Opens or creates the segment and starts the thread. Without a segment (an opening error other
    // than a missing object) it lives on without thread; errors creating the segment or the lock's
    // semaphore leave the constructor.
    CSharedMemIPCServer(ISharedMemIPCServerListener& listener, secure_ipc::ISecureIPCLogger& logger,
                        Options options = {});
    ~CSharedMemIPCServer() override;

    CSharedMemIPCServer(const CSharedMemIPCServer&) = delete;
    CSharedMemIPCServer& operator=(const CSharedMemIPCServer&) = delete;

    bool SendMessage(const ClientId& id, const Payload& payload) override;
    void DisconnectClient(const ClientId& id) override;

    bool HasSegment() const { return m_pSharedMemData != nullptr; }

private:
    // What a cycle found under the lock, told to the listener once the lock is released.
    struct stNotice {
        enum Kind { Handshake, Gone, Message } kind;
        ClientId id;
        Payload payload;
    };

    void OpenMessageQueueSharedMemory();
    void CreateMessageQueueSharedMemory();
    void MapMessageQueueSharedMem(bool created);
    void ServerThread();
    void RunCycle();
    void UpdateTimestamp();
    void UpdateSharedMemLockTimestamp();
    void PerformSharedMemTask();
    bool SendDataToClient(const secure_ipc::shared_mem::stMessage& record);
    std::deque<secure_ipc::shared_mem::stMessage> ReadClientDataFromSharedMemory();
    void SortClientRecords(const std::deque<secure_ipc::shared_mem::stMessage>& records,
                           std::vector<stNotice>& notices);
    void NotifyIPCListener(const std::vector<stNotice>& notices);
    void HandleHandshake(const ClientId& id, const std::string& text);
    void CheckClientsAreAlive(std::vector<stNotice>& notices);
    void OnClientDisconnect(const ClientId& id);
    void ClearClientMessages(const ClientId& id);
    void RemoveSharedMem() const;

    ISharedMemIPCServerListener& m_rListener;
    secure_ipc::ISecureIPCLogger& m_rLogger;
    const Options m_options;
    stSharedMemManager m_sharedMemManager;
    uint8_t* m_pSharedMemData = nullptr;
    bool m_bStop = false;
    std::thread m_thread;
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
    secure_ipc::CSecureIPCSharedMemLock m_lock;
    std::mutex m_queueMutex;
    std::queue<secure_ipc::shared_mem::stMessage> m_outgoing;
    bool m_bKeepSegment = false; // transport thread only until the join
};

} // namespace kolt_sdk::internal::secure_ipc_server::shared_mem

#pragma once

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/named_semaphore.hpp>
#include <thrift/transport/TServerTransport.h>
#include <thrift/transport/TTransport.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sdk/adapters/telepo/shared_words.h"

namespace mitel::priv {

// The shared-memory byte stream spoken with the Mitel engine, in both roles. Every name, size, offset,
// time-out and state value here is the engine's wire format.

// base + "_" + id.
std::string makeIpcName(const std::string& base, uint32_t id);

// What a wait on a record watches besides its semaphore: this side's interruption, and whether the peer
// wakes sleepers when it posts (learnt from its heartbeats); then the wait sleeps until posted, else it
// polls in slices of at most 10 ms.
struct RecordWait {
    const mitel::shm::WakeFlag& interrupted;
    const std::atomic<bool>& peerWakes;
};

// One direction of a connection: a record of 65564 bytes in the connection segment.
class TransportBuffer {
public:
    static constexpr size_t kDataSize = 65536;
    static constexpr size_t kSize = 65564;
    static constexpr size_t kSpaceSemaphoreOffset = 0;
    static constexpr size_t kDataSemaphoreOffset = 4;
    static constexpr size_t kHeartbeatSemaphoreOffset = 8;
    static constexpr size_t kBufferLockOffset = 12;
    static constexpr size_t kStateOffset = 16;
    static constexpr size_t kLengthOffset = 20;
    static constexpr size_t kReadOffsetOffset = 24;
    static constexpr size_t kDataOffset = 28;

    enum State : uint8_t { kOpen = 0, kClosed = 1, kInterrupted = 2, kTimedOut = 3 };

    explicit TransportBuffer(uint8_t* record) : m_record(record) {}

    // The values of a record when its segment is created.
    void initialize();
    // Waits on one of the record's semaphore words; throws when the record is no longer open or this
    // side is interrupted (marking the record interrupted).
    void wait(size_t semaphoreOffset, const RecordWait& waiting);
    void write(const uint8_t* buffer, uint32_t length, const RecordWait& waiting);
    uint32_t read(uint8_t* buffer, uint32_t length, const RecordWait& waiting);
    // Returns once the peer has consumed everything written.
    void flush(const RecordWait& waiting);
    // Marks an open record closed and wakes its reader and writer.
    void close();
    State state();
    // Unread data is waiting.
    bool hasData();
    void postHeartbeat();
    // Takes every heartbeat posted so far; true when there was one.
    bool takeHeartbeats();
    mitel::shm::SemaphoreWord heartbeatWord() const;

private:
    uint8_t* m_record;
};

// The 8-byte initial buffer of the handshake: the connection number and the client's acknowledgement.
class ConnectBuffer {
public:
    static constexpr size_t kSize = 8;
    static constexpr size_t kConnectionNumberOffset = 0;
    static constexpr size_t kAckSemaphoreOffset = 4;

    explicit ConnectBuffer(uint8_t* buffer) : m_buffer(buffer) {}

    void publish(int32_t connectionNumber);
    int32_t connectionNumber() const;
    void acknowledge();
    // Waits up to 10 s for the client's acknowledgement; throws TTransportException TIMED_OUT.
    void waitForClient();

private:
    uint8_t* m_buffer;
};

// Client side of the handshake: reads the number from the initial buffer and acknowledges it.
int32_t clientIpcConnect(const std::string& initialBufferName);
// Server side: publishes the number, wakes the client and waits for its acknowledgement.
void serverIpcConnect(const std::string& initialBufferName, int32_t connectionNumber,
                      boost::interprocess::named_semaphore& acceptSemaphore);

class IpcServerTransport;

// The mapped connection segment of an open transport and its heartbeat thread.
class IpcTransportImpl {
public:
    static constexpr size_t kSegmentSize = 2 * TransportBuffer::kSize;

    IpcTransportImpl(bool isServer, const std::string& segmentName, const mitel::shm::WakeFlag* interrupted);
    ~IpcTransportImpl();
    IpcTransportImpl(const IpcTransportImpl&) = delete;
    IpcTransportImpl& operator=(const IpcTransportImpl&) = delete;

    TransportBuffer incoming() const;
    TransportBuffer outgoing() const;
    RecordWait waiting() const { return {*m_interrupted, m_peerWakes}; }
    void startHeartbeatMonitor();

private:
    void heartbeatMonitor();

    const bool m_isServer;
    boost::interprocess::mapped_region m_region;
    uint8_t* m_segment = nullptr;
    const mitel::shm::WakeFlag* m_interrupted;
    // The peer's heartbeats have woken the monitor: it wakes sleepers when it posts.
    std::atomic<bool> m_peerWakes{false};
    std::atomic<bool> m_monitorRunning{false};
    mitel::shm::WakeFlag m_stopMonitor;
    std::thread m_heartbeat;
};

// One connection over shared memory, client side or (made by IpcServerTransport) server side.
class IpcTransport : public apache::thrift::transport::TTransport {
public:
    // Client: open() connects to the server listening on (base, id); the number it is given is stored in
    // connectionNumberOut as well, when given.
    IpcTransport(std::string base, uint32_t id, uint32_t* connectionNumberOut = nullptr);
    // Server side of an accepted connection.
    IpcTransport(std::string base, uint32_t id, uint32_t connectionNumber, IpcServerTransport* server);
    ~IpcTransport() override;

    bool isOpen() const override;
    bool peek() override;
    void open() override;
    void close() override;
    uint32_t read_virt(uint8_t* buffer, uint32_t length) override;
    void write_virt(const uint8_t* buffer, uint32_t length) override;
    void flush() override;

    // Makes this transport's waits fail with INTERRUPTED at once; takes no lock.
    void interrupt();
    uint32_t connectionNumber() const { return m_connectionNumber; }
    // Forgets the server, which no longer tracks this transport.
    void detachServer() { m_server.store(nullptr); }

    static std::string getAcceptSemaphoreName(const std::string& base, uint32_t id);
    static std::string getListenSemaphoreName(const std::string& base, uint32_t id);
    static std::string getInitialMemBufferName(const std::string& base, uint32_t id);
    static std::string getMemBufferName(const std::string& base, uint32_t id, uint32_t number);

private:
    void openLocked();
    // Holds a connection whose two records are both open; the caller holds the mutex.
    bool recordsOpen() const;
    void connectToServer();
    void reportFailure(const apache::thrift::transport::TTransportException& error);

    std::atomic<IpcServerTransport*> m_server;
    const std::string m_base;
    const uint32_t m_id;
    uint32_t m_connectionNumber;
    uint32_t* m_connectionNumberOut = nullptr;
    mitel::shm::WakeFlag m_interrupted;
    mutable std::mutex m_mutex;
    std::unique_ptr<IpcTransportImpl> m_impl;
};

// The listening side: accepts one connection at a time on (base, id).
class IpcServerTransport : public apache::thrift::transport::TServerTransport {
public:
    IpcServerTransport(std::string base, uint32_t id);
    ~IpcServerTransport() override;

    void listen() override;
    void interrupt() override;
    void interruptChildren() override;
    void close() override;

    // Called by the children.
    void onConnected(IpcTransport* child);
    void onDisconnected(IpcTransport* child);
    void onInterrupted(IpcTransport* child);
    void onTimedOut(IpcTransport* child);

protected:
    std::shared_ptr<apache::thrift::transport::TTransport> acceptImpl() override;

private:
    void initSemaphores();
    void dropChildAndAccept(IpcTransport* child);

    const std::string m_base;
    const uint32_t m_id;
    bool m_interruptRequested = false;
    std::mutex m_mutex;
    std::set<IpcTransport*> m_children;
    std::unique_ptr<boost::interprocess::named_semaphore> m_accept;
    std::unique_ptr<boost::interprocess::named_semaphore> m_listen;
};

} // namespace mitel::priv

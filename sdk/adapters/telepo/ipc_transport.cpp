#include "sdk/adapters/telepo/ipc_transport.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <cstring>

namespace mitel::priv {

namespace bip = boost::interprocess;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using mitel::shm::LoadU32;
using mitel::shm::LockWordGuard;
using mitel::shm::SemaphoreWord;
using mitel::shm::StoreU32;
using mitel::shm::WakeFlag;
using Clock = std::chrono::steady_clock;

namespace {

// A peer that only increments the words is looked at again at least this often.
constexpr auto kPollSlice = std::chrono::milliseconds(10);
// A writer sleeping for space on a peer that wakes it looks anyway this often: a close, which wakes it
// without changing the word, may come between its look at the state and its sleep. A reader sleeps on a
// word that every event of its record changes (data, close), so its bound only guards against the unforeseen.
constexpr auto kSpaceSleep = std::chrono::seconds(1);
constexpr auto kDataSleep = std::chrono::seconds(60);
const boost::posix_time::time_duration kAcceptTimeout = boost::posix_time::seconds(30);
// An accept sleeps on the listen semaphore until a client or interrupt() posts it; this only bounds it.
const boost::posix_time::time_duration kListenWait = boost::posix_time::seconds(30);
constexpr auto kAckTimeout = std::chrono::seconds(10);
constexpr auto kHeartbeatEvery = std::chrono::milliseconds(500);
constexpr auto kSilenceLimit = std::chrono::milliseconds(1500);
// For a peer that does not wake sleepers: its next heartbeat is looked for from this long before it is
// due, every kSilencePoll, so the silence limit is kept to within kSilencePoll.
constexpr auto kBeatLookAhead = std::chrono::milliseconds(60);
constexpr auto kSilencePoll = std::chrono::milliseconds(20);
const bip::permissions kPermissions(0644);

// Numbers handed to accepted connections, shared by every server of the process; the first is 1.
std::atomic<uint32_t> lastClientId{0};

boost::posix_time::ptime AbsoluteIn(boost::posix_time::time_duration duration) {
    return boost::posix_time::microsec_clock::universal_time() + duration;
}

} // namespace

std::string makeIpcName(const std::string& base, uint32_t id) {
    return base + "_" + std::to_string(id);
}

// ---- TransportBuffer

void TransportBuffer::initialize() {
    SemaphoreWord(m_record + kSpaceSemaphoreOffset).Store(1);
    SemaphoreWord(m_record + kDataSemaphoreOffset).Store(0);
    SemaphoreWord(m_record + kHeartbeatSemaphoreOffset).Store(0);
    mitel::shm::LockWord(m_record + kBufferLockOffset).Reset();
    std::memset(m_record + kStateOffset, 0, kDataOffset - kStateOffset);
}

TransportBuffer::State TransportBuffer::state() {
    LockWordGuard lock(m_record + kBufferLockOffset);
    return static_cast<State>(m_record[kStateOffset]);
}

void TransportBuffer::wait(size_t semaphoreOffset, const RecordWait& waiting) {
    SemaphoreWord semaphore(m_record + semaphoreOffset);
    mitel::shm::SpinBackOff backOff;
    for (;;) {
        if (waiting.interrupted.IsSet()) {
            {
                LockWordGuard lock(m_record + kBufferLockOffset);
                m_record[kStateOffset] = kInterrupted;
            }
            throw TTransportException(TTransportException::INTERRUPTED, "IPC transport interrupted");
        }
        switch (state()) {
        case kOpen:
            break;
        case kTimedOut:
            throw TTransportException(TTransportException::TIMED_OUT, "IPC transport timed out");
        case kInterrupted:
            throw TTransportException(TTransportException::INTERRUPTED, "IPC transport interrupted");
        default:
            throw TTransportException(TTransportException::END_OF_FILE, "IPC transport closed");
        }
        if (semaphore.TryWait()) return;
        // A young wait retries and yields: an answer that is on its way comes without a sleep.
        while (backOff.Spin())
            if (semaphore.TryWait()) return;
        const auto untilPosted =
            semaphoreOffset == kDataSemaphoreOffset ? Clock::duration(kDataSleep) : Clock::duration(kSpaceSleep);
        const auto slice = waiting.peerWakes.load() ? untilPosted : Clock::duration(backOff.NextSleep(kPollSlice));
        mitel::shm::SleepWhileZero(semaphore, {&waiting.interrupted}, Clock::now() + slice);
    }
}

void TransportBuffer::write(const uint8_t* buffer, uint32_t length, const RecordWait& waiting) {
    while (length > 0) {
        wait(kSpaceSemaphoreOffset, waiting);
        const uint32_t chunk = std::min<uint32_t>(length, kDataSize);
        {
            LockWordGuard lock(m_record + kBufferLockOffset);
            std::memcpy(m_record + kDataOffset, buffer, chunk);
            StoreU32(m_record + kLengthOffset, chunk);
            StoreU32(m_record + kReadOffsetOffset, 0);
            SemaphoreWord(m_record + kDataSemaphoreOffset).Post();
        }
        buffer += chunk;
        length -= chunk;
    }
}

uint32_t TransportBuffer::read(uint8_t* buffer, uint32_t length, const RecordWait& waiting) {
    wait(kDataSemaphoreOffset, waiting);
    LockWordGuard lock(m_record + kBufferLockOffset);
    const uint32_t valid = LoadU32(m_record + kLengthOffset);
    uint32_t offset = LoadU32(m_record + kReadOffsetOffset);
    if (valid > kDataSize || offset > valid) {
        // The peer wrote counts that point outside the record: nothing in it can be trusted, so the
        // stream ends here instead of copying beyond the record.
        if (m_record[kStateOffset] == kOpen) m_record[kStateOffset] = kClosed;
        return 0;
    }
    const uint32_t count = std::min(length, valid - offset);
    // A read of nothing may come with no buffer, which memcpy must not be given.
    if (count > 0) std::memcpy(buffer, m_record + kDataOffset + offset, count);
    offset += count;
    StoreU32(m_record + kReadOffsetOffset, offset);
    if (offset < valid)
        SemaphoreWord(m_record + kDataSemaphoreOffset).Post();
    else
        SemaphoreWord(m_record + kSpaceSemaphoreOffset).Post();
    return count;
}

void TransportBuffer::flush(const RecordWait& waiting) {
    wait(kSpaceSemaphoreOffset, waiting);
    SemaphoreWord(m_record + kSpaceSemaphoreOffset).Post();
}

void TransportBuffer::close() {
    LockWordGuard lock(m_record + kBufferLockOffset);
    if (m_record[kStateOffset] != kOpen) return;
    SemaphoreWord data(m_record + kDataSemaphoreOffset);
    data.TryWait();
    m_record[kStateOffset] = kClosed;
    data.Post();
    // A writer sleeping for space looks at the state again.
    SemaphoreWord(m_record + kSpaceSemaphoreOffset).WakeSleepers();
}

void TransportBuffer::postHeartbeat() {
    SemaphoreWord(m_record + kHeartbeatSemaphoreOffset).Post();
}

bool TransportBuffer::hasData() {
    // Looks without taking: a token taken here is given back at once.
    SemaphoreWord data(m_record + kDataSemaphoreOffset);
    if (!data.TryWait()) return false;
    data.Post();
    return true;
}

bool TransportBuffer::takeHeartbeats() {
    // All of them: a backlog left by a late look would otherwise hide a silence that follows it.
    SemaphoreWord heartbeat(m_record + kHeartbeatSemaphoreOffset);
    bool taken = false;
    while (heartbeat.TryWait()) taken = true;
    return taken;
}

SemaphoreWord TransportBuffer::heartbeatWord() const {
    return SemaphoreWord(m_record + kHeartbeatSemaphoreOffset);
}

// ---- ConnectBuffer and the handshake

void ConnectBuffer::publish(int32_t connectionNumber) {
    StoreU32(m_buffer + kConnectionNumberOffset, static_cast<uint32_t>(connectionNumber));
    SemaphoreWord(m_buffer + kAckSemaphoreOffset).Store(0);
}

int32_t ConnectBuffer::connectionNumber() const {
    return static_cast<int32_t>(LoadU32(m_buffer + kConnectionNumberOffset));
}

void ConnectBuffer::acknowledge() {
    SemaphoreWord(m_buffer + kAckSemaphoreOffset).Post();
}

void ConnectBuffer::waitForClient() {
    if (!SemaphoreWord(m_buffer + kAckSemaphoreOffset).TimedWait(Clock::now() + kAckTimeout))
        throw TTransportException(TTransportException::TIMED_OUT, "IPC client did not acknowledge its connection");
}

int32_t clientIpcConnect(const std::string& initialBufferName) {
    bip::shared_memory_object segment(bip::open_only, initialBufferName.c_str(), bip::read_write);
    bip::mapped_region region(segment, bip::read_write, 0, ConnectBuffer::kSize);
    ConnectBuffer buffer(static_cast<uint8_t*>(region.get_address()));
    const int32_t number = buffer.connectionNumber();
    buffer.acknowledge();
    return number;
}

void serverIpcConnect(const std::string& initialBufferName, int32_t connectionNumber,
                      bip::named_semaphore& acceptSemaphore) {
    bip::shared_memory_object::remove(initialBufferName.c_str());
    bip::shared_memory_object segment(bip::create_only, initialBufferName.c_str(), bip::read_write, kPermissions);
    segment.truncate(ConnectBuffer::kSize);
    bip::mapped_region region(segment, bip::read_write, 0, ConnectBuffer::kSize);
    ConnectBuffer buffer(static_cast<uint8_t*>(region.get_address()));
    buffer.publish(connectionNumber);
    acceptSemaphore.post();
    try {
        buffer.waitForClient();
    } catch (...) {
        bip::shared_memory_object::remove(initialBufferName.c_str());
        throw;
    }
    bip::shared_memory_object::remove(initialBufferName.c_str());
}

// ---- IpcTransportImpl

IpcTransportImpl::IpcTransportImpl(bool isServer, const std::string& segmentName, const WakeFlag* interrupted)
    : m_isServer(isServer), m_interrupted(interrupted) {
    if (isServer) {
        // A segment left by a crashed process under this name is replaced.
        bip::shared_memory_object::remove(segmentName.c_str());
        bip::shared_memory_object segment(bip::create_only, segmentName.c_str(), bip::read_write, kPermissions);
        segment.truncate(kSegmentSize);
        m_region = bip::mapped_region(segment, bip::read_write, 0, kSegmentSize);
        m_segment = static_cast<uint8_t*>(m_region.get_address());
        TransportBuffer(m_segment).initialize();
        TransportBuffer(m_segment + TransportBuffer::kSize).initialize();
    } else {
        bip::shared_memory_object segment(bip::open_only, segmentName.c_str(), bip::read_write);
        bip::offset_t size = 0;
        if (!segment.get_size(size) || size < static_cast<bip::offset_t>(kSegmentSize))
            throw TTransportException(TTransportException::NOT_OPEN, "IPC segment " + segmentName + " is too small");
        m_region = bip::mapped_region(segment, bip::read_write, 0, kSegmentSize);
        m_segment = static_cast<uint8_t*>(m_region.get_address());
    }
}

IpcTransportImpl::~IpcTransportImpl() {
    m_stopMonitor.Set();
    if (m_heartbeat.joinable()) m_heartbeat.join();
    outgoing().close();
}

// The first record carries the server's bytes to the client, the second the client's to the server.
TransportBuffer IpcTransportImpl::incoming() const {
    return TransportBuffer(m_isServer ? m_segment + TransportBuffer::kSize : m_segment);
}

TransportBuffer IpcTransportImpl::outgoing() const {
    return TransportBuffer(m_isServer ? m_segment : m_segment + TransportBuffer::kSize);
}

void IpcTransportImpl::startHeartbeatMonitor() {
    if (m_monitorRunning.exchange(true)) return;
    m_heartbeat = std::thread([this] { heartbeatMonitor(); });
}

void IpcTransportImpl::heartbeatMonitor() {
    // Time stamps rather than counted ticks: a late wake-up must not stretch the silence limit.
    auto lastSent = Clock::now() - kHeartbeatEvery;
    auto lastHeard = Clock::now();
    while (!m_stopMonitor.IsSet() && !m_interrupted->IsSet()) {
        const auto now = Clock::now();
        const bool heard = incoming().takeHeartbeats();
        // A heartbeat heard past half the period is answered at once (beats may come early, never late):
        // the two ends then beat in the same wake-ups instead of each waking the other twice a period.
        if (now - lastSent >= kHeartbeatEvery || (heard && now - lastSent >= kHeartbeatEvery / 2)) {
            outgoing().postHeartbeat();
            lastSent = now;
        }
        if (heard) {
            lastHeard = now;
        } else if (now - lastHeard >= kSilenceLimit) {
            // The peer has gone silent: end the connection on both records so both sides see it.
            incoming().close();
            outgoing().close();
            break;
        }
        // Sleeps until the next heartbeat goes out or the silence limit passes; a peer that wakes sleepers
        // ends the sleep with each of its heartbeats, one that does not is looked at while its next is due.
        auto until = std::min(lastSent + kHeartbeatEvery, lastHeard + kSilenceLimit);
        if (!m_peerWakes.load())
            until = std::min(until, std::max(now + kSilencePoll, lastHeard + kHeartbeatEvery - kBeatLookAhead));
        if (mitel::shm::SleepWhileZero(incoming().heartbeatWord(), {&m_stopMonitor, m_interrupted}, until))
            m_peerWakes.store(true);
    }
    m_monitorRunning = false;
}

// ---- IpcTransport

IpcTransport::IpcTransport(std::string base, uint32_t id, uint32_t* connectionNumberOut)
    : m_server(nullptr), m_base(std::move(base)), m_id(id), m_connectionNumber(0),
      m_connectionNumberOut(connectionNumberOut) {}

IpcTransport::IpcTransport(std::string base, uint32_t id, uint32_t connectionNumber, IpcServerTransport* server)
    : m_server(server), m_base(std::move(base)), m_id(id), m_connectionNumber(connectionNumber) {}

IpcTransport::~IpcTransport() {
    if (auto* server = m_server.load()) server->onDisconnected(this);
    std::lock_guard lock(m_mutex);
    m_impl.reset();
}

std::string IpcTransport::getAcceptSemaphoreName(const std::string& base, uint32_t id) {
    return makeIpcName(base, id) + "_accept";
}

std::string IpcTransport::getListenSemaphoreName(const std::string& base, uint32_t id) {
    return makeIpcName(base, id) + "_listen";
}

std::string IpcTransport::getInitialMemBufferName(const std::string& base, uint32_t id) {
    return makeIpcName(base, id) + "_ipc_mem";
}

std::string IpcTransport::getMemBufferName(const std::string& base, uint32_t id, uint32_t number) {
    return makeIpcName(base, id) + "_" + std::to_string(number) + "_ipc_mem";
}

bool IpcTransport::recordsOpen() const {
    return m_impl && m_impl->incoming().state() == TransportBuffer::kOpen &&
           m_impl->outgoing().state() == TransportBuffer::kOpen;
}

bool IpcTransport::isOpen() const {
    std::lock_guard lock(m_mutex);
    return recordsOpen();
}

bool IpcTransport::peek() {
    std::lock_guard lock(m_mutex);
    return recordsOpen() && m_impl->incoming().hasData();
}

void IpcTransport::open() {
    try {
        std::lock_guard lock(m_mutex);
        if (!m_server.load()) connectToServer();
        openLocked();
    } catch (const TTransportException&) {
        throw;
    } catch (const std::exception& error) {
        throw TTransportException(TTransportException::NOT_OPEN, error.what());
    }
}

void IpcTransport::connectToServer() {
    bip::named_semaphore accept(bip::open_only, getAcceptSemaphoreName(m_base, m_id).c_str());
    bip::named_semaphore listen(bip::open_only, getListenSemaphoreName(m_base, m_id).c_str());
    listen.post();
    if (!accept.timed_wait(AbsoluteIn(kAcceptTimeout)))
        throw TTransportException(TTransportException::TIMED_OUT, "IPC server did not accept within 30 s");
    const int32_t number = clientIpcConnect(getInitialMemBufferName(m_base, m_id));
    m_connectionNumber = static_cast<uint32_t>(number);
    if (m_connectionNumberOut) *m_connectionNumberOut = m_connectionNumber;
}

void IpcTransport::openLocked() {
    auto* server = m_server.load();
    m_impl.reset();
    m_impl = std::make_unique<IpcTransportImpl>(server != nullptr, getMemBufferName(m_base, m_id, m_connectionNumber),
                                                &m_interrupted);
    if (server) server->onConnected(this);
    m_impl->startHeartbeatMonitor();
}

void IpcTransport::close() {
    bool closed = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_impl) {
            m_impl->incoming().close();
            m_impl->outgoing().close();
            m_impl.reset();
            closed = true;
        }
    }
    // Outside the transport's lock: the server takes its own lock first when it accepts, never after ours.
    if (auto* server = m_server.load(); closed && server) server->onDisconnected(this);
}

uint32_t IpcTransport::read_virt(uint8_t* buffer, uint32_t length) {
    try {
        std::lock_guard lock(m_mutex);
        if (!m_impl) throw TTransportException(TTransportException::NOT_OPEN, "Called read on non-open IPC buffer");
        return m_impl->incoming().read(buffer, length, m_impl->waiting());
    } catch (const TTransportException& error) {
        reportFailure(error);
        throw;
    }
}

void IpcTransport::write_virt(const uint8_t* buffer, uint32_t length) {
    try {
        std::lock_guard lock(m_mutex);
        if (!m_impl) throw TTransportException(TTransportException::NOT_OPEN, "Called write on non-open IPC buffer");
        m_impl->outgoing().write(buffer, length, m_impl->waiting());
    } catch (const TTransportException& error) {
        reportFailure(error);
        throw;
    }
}

void IpcTransport::flush() {
    std::lock_guard lock(m_mutex);
    // Only an open connection has anything to wait for; a closed one has nothing left to deliver.
    if (recordsOpen()) m_impl->outgoing().flush(m_impl->waiting());
}

void IpcTransport::interrupt() {
    m_interrupted.Set();
}

void IpcTransport::reportFailure(const TTransportException& error) {
    auto* server = m_server.load();
    if (!server) return;
    switch (error.getType()) {
    case TTransportException::TIMED_OUT:
        server->onTimedOut(this);
        break;
    case TTransportException::INTERRUPTED:
        server->onInterrupted(this);
        break;
    case TTransportException::NOT_OPEN:
    case TTransportException::END_OF_FILE:
        server->onDisconnected(this);
        break;
    default:
        break;
    }
}

// ---- IpcServerTransport

IpcServerTransport::IpcServerTransport(std::string base, uint32_t id) : m_base(std::move(base)), m_id(id) {}

IpcServerTransport::~IpcServerTransport() {
    close();
    std::lock_guard lock(m_mutex);
    for (auto* child : m_children) child->detachServer();
    m_children.clear();
}

void IpcServerTransport::listen() {
    std::lock_guard lock(m_mutex);
    initSemaphores();
}

void IpcServerTransport::initSemaphores() {
    const std::string acceptName = IpcTransport::getAcceptSemaphoreName(m_base, m_id);
    const std::string listenName = IpcTransport::getListenSemaphoreName(m_base, m_id);
    try {
        // Semaphores left under these names by a crashed process would carry stale counts.
        m_accept.reset();
        m_listen.reset();
        bip::named_semaphore::remove(acceptName.c_str());
        bip::named_semaphore::remove(listenName.c_str());
        m_accept = std::make_unique<bip::named_semaphore>(bip::create_only, acceptName.c_str(), 0, kPermissions);
        m_listen = std::make_unique<bip::named_semaphore>(bip::create_only, listenName.c_str(), 0, kPermissions);
    } catch (const std::exception& error) {
        throw TTransportException(TTransportException::NOT_OPEN, error.what());
    }
}

void IpcServerTransport::interrupt() {
    std::lock_guard lock(m_mutex);
    m_interruptRequested = true;
    // Ends an accept sleeping on the semaphore; an interrupted server accepts no more, so the post
    // is never taken for a client's.
    if (m_listen) m_listen->post();
}

void IpcServerTransport::interruptChildren() {
    std::lock_guard lock(m_mutex);
    for (auto* child : m_children) child->interrupt();
    m_children.clear();
}

void IpcServerTransport::close() {
    std::lock_guard lock(m_mutex);
    bip::named_semaphore::remove(IpcTransport::getAcceptSemaphoreName(m_base, m_id).c_str());
    bip::named_semaphore::remove(IpcTransport::getListenSemaphoreName(m_base, m_id).c_str());
}

std::shared_ptr<TTransport> IpcServerTransport::acceptImpl() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_interruptRequested) throw TTransportException(TTransportException::INTERRUPTED, "IPC accept interrupted");
        if (!m_listen) throw TTransportException(TTransportException::NOT_OPEN, "IPC server is not listening");
        // The mutex is free while it sleeps, so children report meanwhile and interrupt() can post.
        bip::named_semaphore* listen = m_listen.get();
        lock.unlock();
        const bool called = listen->timed_wait(AbsoluteIn(kListenWait));
        lock.lock();
        if (m_interruptRequested) throw TTransportException(TTransportException::INTERRUPTED, "IPC accept interrupted");
        if (called) break;
    }
    const uint32_t number = lastClientId.fetch_add(1) + 1;
    auto transport = std::make_shared<IpcTransport>(m_base, m_id, number, this);
    try {
        transport->open();
        serverIpcConnect(IpcTransport::getInitialMemBufferName(m_base, m_id), static_cast<int32_t>(number), *m_accept);
    } catch (const std::exception& error) {
        // The transport goes without telling us: our lock is held here.
        transport->detachServer();
        m_children.erase(transport.get());
        if (dynamic_cast<const TTransportException*>(&error)) throw;
        // A server loop expects only transport exceptions from accept.
        throw TTransportException(TTransportException::UNKNOWN, error.what());
    }
    return transport;
}

void IpcServerTransport::onConnected(IpcTransport* child) {
    m_children.insert(child);
}

void IpcServerTransport::onDisconnected(IpcTransport* child) {
    std::lock_guard lock(m_mutex);
    m_children.erase(child);
}

void IpcServerTransport::dropChildAndAccept(IpcTransport* child) {
    std::lock_guard lock(m_mutex);
    m_children.erase(child);
    if (m_accept) m_accept->try_wait();
}

void IpcServerTransport::onInterrupted(IpcTransport* child) {
    dropChildAndAccept(child);
}

void IpcServerTransport::onTimedOut(IpcTransport* child) {
    dropChildAndAccept(child);
}

} // namespace mitel::priv

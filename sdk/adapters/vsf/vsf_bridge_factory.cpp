#include "sdk/adapters/vsf/vsf_bridge_factory.h"

#include <unistd.h>

#include <algorithm>

#include "platform/peerowner/peer_owner.h"

namespace kolt_sdk::vsfbridge {

using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;

std::mutex CVsfBridgeFactory::m_MutexVsfBridge;
std::shared_ptr<softphone_hub::ISPGenericAdapterFactory> CVsfBridgeFactory::m_hVsfBridgeFactoryInstance;
namespace {

// Any local user can reach the VSF port on the loopback address: only peers of the service's own user
// are served.
bool IsPeerOfOwnUser(int socket) {
    auto owner = peerowner::FindPeerSocketOwner(socket);
    return owner && *owner == ::geteuid();
}

} // namespace

std::mutex CVsfBridgeFactory::ms_peerCheckMutex;
PeerCheck CVsfBridgeFactory::ms_peerCheck = &IsPeerOfOwnUser;

std::shared_ptr<softphone_hub::ISPGenericAdapterFactory>
CVsfBridgeFactory::CreateInstance(softphone_hub::ISPFactoryInterface& registry,
                                  softphone_hub::ISPAdapterListener& listener,
                                  std::shared_ptr<logmanager::ILogManager> log, int port) {
    std::lock_guard<std::mutex> lock(m_MutexVsfBridge);
    if (log) log->Log(LOG_DEBUG, "CreateInstance", __LINE__, "CVsfBridgeFactory is created");
    if (!m_hVsfBridgeFactoryInstance) {
        auto factory = std::make_shared<CVsfBridgeFactory>(registry, listener, std::move(log), port);
        m_hVsfBridgeFactoryInstance = factory;
        // Connections accepted before this point were closed: there was no instance to serve them.
        std::lock_guard<std::mutex> listLock(factory->m_listMutex);
        factory->m_bAccepting = true;
    }
    return m_hVsfBridgeFactoryInstance;
}

void CVsfBridgeFactory::SetPeerCheck(PeerCheck check) {
    std::lock_guard<std::mutex> lock(ms_peerCheckMutex);
    ms_peerCheck = std::move(check);
}

CVsfBridgeFactory::CVsfBridgeFactory(softphone_hub::ISPFactoryInterface& registry,
                                     softphone_hub::ISPAdapterListener& listener,
                                     std::shared_ptr<logmanager::ILogManager> log, int port)
    : m_rRegistry(registry), m_rListener(listener), m_pLogManager(std::move(log)) {
    Log(LOG_DEBUG, "CVsfBridgeFactory", __LINE__, "Constructor Start");
    // Runs under m_MutexVsfBridge (held by CreateInstance), so the member needs no other guard here.
    m_pListener = VSFConnectionListener::CVSFConnectionListener::getInstance(this, port, m_pLogManager);
}

CVsfBridgeFactory::~CVsfBridgeFactory() {
    // A factory never destroyed still has a listener whose thread calls this object: stop it first.
    if (m_pListener) m_pListener->destroy();
}

void CVsfBridgeFactory::Log(int level, const char* tag, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, tag, line, text);
}

void CVsfBridgeFactory::VendorSoftphoneConnected(int socket) {
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        if (!m_bAccepting) {
            ::close(socket);
            return;
        }
    }
    Log(LOG_DEBUG, "VendorSoftphoneConnected", __LINE__, "Initializing VsfBridge");
    AddToFactoryList(socket);
}

void CVsfBridgeFactory::AddToFactoryList(int socket) {
    PeerCheck check;
    {
        std::lock_guard<std::mutex> lock(ms_peerCheckMutex);
        check = ms_peerCheck;
    }
    if (check && !check(socket)) {
        Log(LOG_WARNING, "AddToFactoryList", __LINE__, "Connection of another user refused");
        ::close(socket);
        return;
    }
    {
        // Adapters that have ended but are still being removed count too: each still holds its thread.
        std::lock_guard<std::mutex> lock(m_pAdapterCount->mutex);
        if (static_cast<size_t>(m_pAdapterCount->alive) >= kMaxConnections) {
            Log(LOG_WARNING, "AddToFactoryList", __LINE__,
                "Connection refused: " + std::to_string(kMaxConnections) + " VSF connections are served already");
            ::close(socket);
            return;
        }
        ++m_pAdapterCount->alive;
    }
    Log(LOG_DEBUG, "AddToFactoryList", __LINE__, "Created Instance of VSFImpl and adding to list");
    // The share of the count ends with the adapter's last copy of the callback, that is with the adapter.
    std::shared_ptr<void> alive(nullptr, [count = m_pAdapterCount](void*) {
        std::lock_guard<std::mutex> lock(count->mutex);
        --count->alive;
        count->ended.notify_all();
    });
    std::function<void(int)> removal = [weak = weak_from_this(), alive](int fd) {
        if (auto factory = weak.lock()) factory->RemoveFromFactoryList(fd);
    };
    alive.reset();
    auto adapter = std::make_shared<CVSFImpl>(m_pLogManager, m_rListener, socket, removal);
    removal = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        if (!m_bAccepting) return; // destroyed meanwhile: the adapter ends here and closes the socket
        m_lstAdapters.push_back(adapter);
        // Under the list lock: a DestroyInstance that takes the list next also finds it registered, and
        // its removal from the registry cannot come before this registration.
        m_rRegistry.AddSPAdapterToFactory(adapter);
    }
    // Only now: an early close then finds the adapter listed and registered, and removes it.
    if (adapter->connect()) return;
    // No thread could be had for it: refused, and the others go on being served.
    Log(LOG_WARNING, "AddToFactoryList", __LINE__, "Connection refused: no receive thread could be started");
    RemoveFromFactoryList(socket);
}

void CVsfBridgeFactory::RemoveFromFactoryList(int socket) {
    Log(LOG_DEBUG, "RemoveFromFactoryList", __LINE__,
        "Removing VSFInstance from list with socketID:" + std::to_string(socket));
    std::shared_ptr<CVSFImpl> removed;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        auto it = std::find_if(
            m_lstAdapters.begin(), m_lstAdapters.end(),
            [socket](const std::shared_ptr<CVSFImpl>& adapter) { return adapter->GetSocketID() == socket; });
        if (it == m_lstAdapters.end()) return;
        removed = std::move(*it);
        m_lstAdapters.erase(it);
    }
    Log(LOG_DEBUG, "RemoveFromFactoryList", __LINE__, "Removing from list");
    m_rRegistry.RemoveSPAdapterFromFactory(removed);
    // When this was the last reference, the adapter ends here, on the caller's clean-up thread.
}

void CVsfBridgeFactory::TcpPortModified(int port) {
    Log(LOG_DEBUG, "TcpPortModified", __LINE__, "TCP Port Modified to :" + std::to_string(port));
    m_rListener.TCPPortModified(port);
}

void CVsfBridgeFactory::DestroyInstance() {
    std::shared_ptr<softphone_hub::ISPGenericAdapterFactory> self;
    std::lock_guard<std::mutex> lock(m_MutexVsfBridge);
    std::list<std::shared_ptr<CVSFImpl>> adapters;
    {
        std::lock_guard<std::mutex> listLock(m_listMutex);
        m_bAccepting = false;
        adapters.swap(m_lstAdapters);
    }
    for (const auto& adapter : adapters) m_rRegistry.RemoveSPAdapterFromFactory(adapter);
    adapters.clear(); // adapters whose last reference this was end here
    if (m_pListener) {
        m_pListener->destroy();
        m_pListener.reset();
    }
    {
        // Removals in flight and tasks that still run hold adapters for a moment; none outlives this.
        std::unique_lock<std::mutex> countLock(m_pAdapterCount->mutex);
        if (!m_pAdapterCount->ended.wait_for(countLock, kEndWait, [this] { return m_pAdapterCount->alive == 0; }))
            Log(LOG_WARNING, "DestroyInstance", __LINE__,
                std::to_string(m_pAdapterCount->alive) + " VSF connection(s) did not end in time");
    }
    if (m_hVsfBridgeFactoryInstance.get() == this) self.swap(m_hVsfBridgeFactoryInstance);
}

int CVsfBridgeFactory::GetListenerPort() const {
    std::lock_guard<std::mutex> lock(m_MutexVsfBridge);
    return m_pListener ? m_pListener->GetPort() : 0;
}

} // namespace kolt_sdk::vsfbridge

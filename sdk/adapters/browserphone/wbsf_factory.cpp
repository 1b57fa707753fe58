/*
 * Creates and finds the adapters for browser softphones, by name for REST and by connection for
 * websockets, and registers each new one with the hub. Requests from the listener services pass
 * through a forwarder that can be cut off from the factory, so that a late request finds nothing
 * instead of a destroyed object. Locks are taken in one order: the forwarder's mutex, then the
 * factory's static mutex, then the map mutex. The map mutex is held just for map access and is
 * released before adapters are built, registered or sent events.
 */
#include "sdk/adapters/browserphone/wbsf_factory.h"

#include <type_traits>

#include "sdk/adapters/browserphone/rest_softphone.h"
#include "sdk/adapters/browserphone/web_socket_sf.h"

namespace kolt_sdk::browserphonebridge {

using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;

// ---- WBCCFactoryForwarder ----

void WBCCFactoryForwarder::Detach() {
    // Every forwarded call holds this mutex until the factory has answered, so Detach waits for a
    // call in progress and later ones see a null target. The mutex is not recursive: calling
    // Detach from inside a forwarded call would block that thread forever.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pTarget = nullptr;
}

// The target is both checked and used under the lock; checking it first and calling after release
// would let the factory disappear in between. A detached forwarder answers null, which callers
// already have to expect for an unknown connection.
std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>
WBCCFactoryForwarder::GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSServer> server,
                                            BrowserCallListener::WSConnectionHandle handle, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pTarget ? m_pTarget->GetWebSocketSFHandler(create, std::move(server), std::move(handle), name) : nullptr;
}

std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
WBCCFactoryForwarder::GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSSServer> server,
                                            BrowserCallListener::WSConnectionHandle handle, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pTarget ? m_pTarget->GetWebSocketSFHandler(create, std::move(server), std::move(handle), name) : nullptr;
}

// After Detach a close report is dropped, since the factory that held the adapter is going away.
void WBCCFactoryForwarder::WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer> server,
                                              BrowserCallListener::WSConnectionHandle handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pTarget) m_pTarget->WSConnectionClosed(std::move(server), std::move(handle));
}

void WBCCFactoryForwarder::WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer> server,
                                              BrowserCallListener::WSConnectionHandle handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pTarget) m_pTarget->WSConnectionClosed(std::move(server), std::move(handle));
}

// This call takes the factory's static mutex while holding the forwarder's, which is why the
// factory must not be destroyed with its own mutex held.
std::shared_ptr<kolt_sdk::restadapter::CRestHandler> WBCCFactoryForwarder::GetRESTSFHandler(bool create,
                                                                                            const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pTarget ? m_pTarget->GetRESTSFHandler(create, name) : nullptr;
}

// ---- CWBSFFactoryImpl ----

std::shared_ptr<CWBSFFactoryImpl> CWBSFFactoryImpl::m_pWBSFFactoryInstance;
// Static, so it outlives the instance: DestroyWBSFFactory can still unlock it when it gives up the
// shared pointer. It guards the instance pointer and also makes REST lookup and creation one step.
std::mutex CWBSFFactoryImpl::m_mutex;

// The arguments count only when an instance is created; with one present they are ignored and the
// existing one is returned. After DestroyWBSFFactory the next call builds a new instance.
std::shared_ptr<CWBSFFactoryImpl>
CWBSFFactoryImpl::GetWBSFFactoryInstance(std::shared_ptr<logmanager::ILogManager> log,
                                         softphone_hub::ISPAdapterListener& listener,
                                         softphone_hub::ISPFactoryInterface& registry) {
    // Called once, by the hub while it starts; the lock only keeps a late DestroyWBSFFactory apart.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pWBSFFactoryInstance)
        m_pWBSFFactoryInstance = std::make_shared<CWBSFFactoryImpl>(std::move(log), listener, registry);
    return m_pWBSFFactoryInstance;
}

CWBSFFactoryImpl::CWBSFFactoryImpl(std::shared_ptr<logmanager::ILogManager> log,
                                   softphone_hub::ISPAdapterListener& listener,
                                   softphone_hub::ISPFactoryInterface& registry)
    : m_rRegistry(registry), m_rListener(listener), m_pLogManager(std::move(log)) {
    Log("CWBSFFactoryImpl", __LINE__, "Start");
    // The manager gets the forwarder and not the factory itself, so the link can be cut while the
    // manager still exists. It is given m_pLogManager because the constructor's own pointer has
    // been moved from.
    m_pWBCCManager =
        std::make_unique<BrowserCallListener::CWBCCManager>(m_pLogManager, &m_forwarder, 41083, 41084, 41081, 41082);
}

// The body runs before any member is destroyed, so the forwarder is detached before the manager is
// torn down.
CWBSFFactoryImpl::~CWBSFFactoryImpl() {
    Log("~CWBSFFactoryImpl", __LINE__, "Start");
    Log("~CWBSFFactoryImpl", __LINE__, "End");
    // From here on the listener's queued calls find no factory; one in progress is waited for.
    m_forwarder.Detach();
}

void CWBSFFactoryImpl::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, component, line, text);
}

// True says that a manager existed and was told to start or stop, not that the services came up;
// AreServicesRunning answers that.
bool CWBSFFactoryImpl::StartWBCCServices(bool start) {
    Log("StartWBCCServices", __LINE__, "Start WBCCService");
    if (!m_pWBCCManager) return false;
    if (start) {
        m_pWBCCManager->StartServices();
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pWBCCManager->StopServices();
    }
    return true;
}

void CWBSFFactoryImpl::DestroyWBSFFactory() {
    // Released after the lock: the destruction waits for a listener call in progress, which may itself
    // be waiting for the lock in GetRESTSFHandler.
    std::shared_ptr<CWBSFFactoryImpl> self;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the current instance removes itself, so a second call finds a different or empty
    // pointer and does nothing. The swap moves the reference into self, which was declared before
    // the lock and is therefore released after it. That may be the last reference, so no member
    // may be used after this line.
    if (m_pWBSFFactoryInstance.get() == this) self.swap(m_pWBSFFactoryInstance);
}

// ---- REST softphones ----

std::shared_ptr<restadapter::CRestHandler> CWBSFFactoryImpl::GetRESTSFHandler(bool create, const std::string& name) {
    // Held for the whole request, so two requests for the same new name cannot both create an
    // adapter: the second waits and then finds the first one's. As the mutex is not recursive, the
    // registry must not call back into this method or DestroyWBSFFactory from the registration
    // below.
    std::lock_guard<std::mutex> lock(m_mutex);
    Log("GetRESTSFHandler", __LINE__, "Rest Softphone Handler");
    std::shared_ptr<restsfadapter::CRESTSoftPhone> adapter;
    {
        // The copied shared pointer keeps the adapter alive once the map mutex is released.
        std::lock_guard<std::mutex> maps(m_mutexMaps);
        auto found = m_mapRESTSoftphones.find(name);
        if (found != m_mapRESTSoftphones.end()) adapter = found->second;
    }
    if (!adapter && create) {
        // The name serves as both id and name, so the id the library sees and the name the hub
        // sees come from the same string.
        adapter = std::make_shared<restsfadapter::CRESTSoftPhone>(name, name, m_rListener, m_pLogManager);
        {
            std::lock_guard<std::mutex> maps(m_mutexMaps);
            m_mapRESTSoftphones[name] = adapter;
        }
        // Registered after it is in the map and with the map mutex released, so a registry that
        // asks for the softphone counts at this point does not block itself.
        m_rRegistry.AddSPAdapterToFactory(adapter);
    }
    // Reached for a found adapter as well as a new one. Null remains only for an unknown name with
    // create false: asking for "a" that way gives null, asking with create true builds it, and
    // later requests return the same handler.
    if (adapter) return adapter->GetRESTHandler();
    Log("GetRESTSFHandler", __LINE__, "Unable to get REST softphone handler");
    return nullptr;
}

// ---- websocket softphones ----

template <typename Cfg>
CWBSFFactoryImpl::WSMap<Cfg>& CWBSFFactoryImpl::MapOf() {
    // The two maps have different types, so the choice must be made at compile time; with a plain
    // if the return that does not fit would fail to compile. Callers get a reference and must hold
    // m_mutexMaps while they use it.
    if constexpr (std::is_same_v<Cfg, BrowserCallListener::PlainWSConfig>) {
        return m_mapWSSoftphones;
    } else {
        return m_mapWSSSoftphones;
    }
}

template <typename Cfg>
std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<Cfg>>
CWBSFFactoryImpl::WebSocketHandler(bool create, std::shared_ptr<websocketpp::server<Cfg>> server,
                                   BrowserCallListener::WSConnectionHandle handle, const std::string& name) {
    constexpr bool secure = std::is_same_v<Cfg, websocketpp::config::asio_tls>;
    Log("GetWebSocketSFHandler", __LINE__,
        secure ? "WebSocket Secure Softphone Handler" : "WebSocket Softphone Handler");
    // Without a server the handle cannot be resolved to a connection, and the connection is the
    // key for everything below.
    if (!server) return nullptr;
    // A connection that has gone meanwhile gets no adapter; the lookup's error stays here.
    websocketpp::lib::error_code error;
    auto connection = server->get_con_from_hdl(handle, error);
    if (error || !connection) {
        if (m_pLogManager)
            m_pLogManager->Log(LOG_WARNING, "GetWebSocketSFHandler", __LINE__,
                               "Connection does not exist: " + error.message());
        return nullptr;
    }
    auto& map = MapOf<Cfg>();
    {
        std::lock_guard<std::mutex> maps(m_mutexMaps);
        auto found = map.find(connection);
        // The name plays no part in the lookup. A connection that already has an adapter keeps it,
        // even when a different name is passed.
        if (found != map.end()) return found->second;
    }
    // A pure lookup ends here, with nothing built or registered.
    if (!create) return nullptr;
    auto adapter =
        std::make_shared<websocketsfadapter::CWebSocketSF<Cfg>>(server, handle, name, m_rListener, m_pLogManager);
    {
        std::lock_guard<std::mutex> maps(m_mutexMaps);
        map[connection] = adapter;
    }
    // The hub learns of the adapter only once the map holds it, and the map mutex is free during
    // the call.
    m_rRegistry.AddSPAdapterToFactory(adapter);
    return adapter;
}

// Takes leave of one websocket softphone: find its adapter, send the logout, then drop it from the
// map and from the hub's registry. An unknown connection is ignored, so a second report for a
// connection already removed has no effect.
template <typename Cfg>
void CWBSFFactoryImpl::ConnectionClosed(std::shared_ptr<websocketpp::server<Cfg>> server,
                                        BrowserCallListener::WSConnectionHandle handle) {
    constexpr bool secure = std::is_same_v<Cfg, websocketpp::config::asio_tls>;
    Log("WSConnectionClosed", __LINE__, secure ? "WebSocket Secure Connection closed" : "WebSocket Connection closed");
    if (!server) return;
    websocketpp::lib::error_code error;
    auto connection = server->get_con_from_hdl(handle, error);
    if (error || !connection) return;
    std::shared_ptr<websocketsfadapter::CWebSocketSF<Cfg>> adapter;
    auto& map = MapOf<Cfg>();
    {
        std::lock_guard<std::mutex> maps(m_mutexMaps);
        auto found = map.find(connection);
        if (found == map.end() || !found->second) return;
        // This copy keeps the adapter alive through the erase below, which would otherwise leave
        // nothing to hand to the registry.
        adapter = found->second;
    }
    Log("WSConnectionClosed", __LINE__, "Send event WebSocket Connection closed");
    // Sent while the adapter is still in the map and registered, but without the map mutex, so
    // whatever the event triggers can use the maps.
    adapter->SendLogoutEvent();
    {
        std::lock_guard<std::mutex> maps(m_mutexMaps);
        map.erase(connection);
    }
    // A closed connection's adapter leaves the hub's registry too: each reconnection would add one more.
    m_rRegistry.RemoveSPAdapterFromFactory(adapter);
}

// The overloads for plain and TLS servers only select the template argument, which decides the map
// and the adapter type.
std::shared_ptr<wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>
CWBSFFactoryImpl::GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSServer> server,
                                        BrowserCallListener::WSConnectionHandle handle, const std::string& name) {
    return WebSocketHandler<BrowserCallListener::PlainWSConfig>(create, std::move(server), std::move(handle), name);
}

std::shared_ptr<wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
CWBSFFactoryImpl::GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSSServer> server,
                                        BrowserCallListener::WSConnectionHandle handle, const std::string& name) {
    return WebSocketHandler<websocketpp::config::asio_tls>(create, std::move(server), std::move(handle), name);
}

void CWBSFFactoryImpl::WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer> server,
                                          BrowserCallListener::WSConnectionHandle handle) {
    ConnectionClosed<BrowserCallListener::PlainWSConfig>(std::move(server), std::move(handle));
}

void CWBSFFactoryImpl::WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer> server,
                                          BrowserCallListener::WSConnectionHandle handle) {
    ConnectionClosed<websocketpp::config::asio_tls>(std::move(server), std::move(handle));
}

// False also when there is no manager, so callers need no separate check.
bool CWBSFFactoryImpl::AreServicesRunning() const {
    return m_pWBCCManager && m_pWBCCManager->AreServicesRunning();
}

size_t CWBSFFactoryImpl::RESTSoftphoneCount() const {
    std::lock_guard<std::mutex> maps(m_mutexMaps);
    return m_mapRESTSoftphones.size();
}

size_t CWBSFFactoryImpl::WebSocketSoftphoneCount() const {
    std::lock_guard<std::mutex> maps(m_mutexMaps);
    // Both maps are read under one lock, so the sum belongs to a single moment: two plain and one
    // secure connection give 3.
    return m_mapWSSoftphones.size() + m_mapWSSSoftphones.size();
}

} // namespace kolt_sdk::browserphonebridge

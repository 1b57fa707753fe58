#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/vsf/vsf_connection_listener.h"
#include "sdk/adapters/vsf/vsf_impl.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::vsfbridge {

// Whether the peer of an accepted connection may be served (the descriptor is the accepted socket).
using PeerCheck = std::function<bool(int socket)>;

// The entry of the VSF bridge: owns the process-wide TCP listener for vendor softphones and the headset
// provider of the desktop client, turns every accepted connection into a CVSFImpl, lists it and registers
// it with the hub, and removes it again when its connection ends or the bridge is destroyed.
//
// Locks: m_MutexVsfBridge for creation and destruction only (the accept thread never takes it, since
// DestroyInstance joins that thread while holding it); the adapter list has its own mutex, held across no
// call into an adapter and only across the registry's registration (the registry never calls back).
class CVsfBridgeFactory : public IVSFEventListener,
                          public softphone_hub::ISPGenericAdapterFactory,
                          public std::enable_shared_from_this<CVsfBridgeFactory> {
public:
    // Creates the factory and its listener on the first call; every call returns the process-wide one.
    // A changed port is reported before this returns.
    static std::shared_ptr<softphone_hub::ISPGenericAdapterFactory>
    CreateInstance(softphone_hub::ISPFactoryInterface& registry, softphone_hub::ISPAdapterListener& listener,
                   std::shared_ptr<logmanager::ILogManager> log, int port);

    // The check every accepted connection must pass before it is greeted; a refused one is closed
    // unanswered. By default only peers of the service's own user pass (any local user can reach a
    // loopback port); tests replace it, none serves every peer.
    static void SetPeerCheck(PeerCheck check);

    CVsfBridgeFactory(softphone_hub::ISPFactoryInterface& registry, softphone_hub::ISPAdapterListener& listener,
                      std::shared_ptr<logmanager::ILogManager> log, int port);
    ~CVsfBridgeFactory() override;

    void VendorSoftphoneConnected(int socket) override;
    void TcpPortModified(int port) override;
    // Removes every adapter from the hub, stops the listener, waits until every adapter has ended and
    // empties the process-wide instance; a second call does nothing.
    void DestroyInstance() override;

    // The port the listener is bound to; 0 after DestroyInstance.
    int GetListenerPort() const;

    // How long DestroyInstance waits for the adapters to end.
    static constexpr std::chrono::seconds kEndWait{10};
    // Connections served at once. Each holds a receive thread; a desk runs the desktop client and a few
    // vendor softphones, so this is far above any real use and keeps a flood from taking every thread.
    static constexpr size_t kMaxConnections = 64;

private:
    void AddToFactoryList(int socket);
    void RemoveFromFactoryList(int socket);
    void Log(int level, const char* tag, int line, const std::string& text) const;

    // Counts the adapters that have not ended; every removal callback holds one share.
    struct AdapterCount {
        std::mutex mutex;
        std::condition_variable ended;
        int alive = 0;
    };

    softphone_hub::ISPFactoryInterface& m_rRegistry;
    softphone_hub::ISPAdapterListener& m_rListener;
    std::mutex m_listMutex;
    std::list<std::shared_ptr<CVSFImpl>> m_lstAdapters; // under m_listMutex
    bool m_bAccepting = false;                          // under m_listMutex: listed as the instance
    const std::shared_ptr<AdapterCount> m_pAdapterCount = std::make_shared<AdapterCount>();
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::shared_ptr<VSFConnectionListener::CVSFConnectionListener> m_pListener; // under m_MutexVsfBridge

    static std::mutex m_MutexVsfBridge;
    static std::shared_ptr<softphone_hub::ISPGenericAdapterFactory> m_hVsfBridgeFactoryInstance;
    static std::mutex ms_peerCheckMutex;
    static PeerCheck ms_peerCheck;
};

} // namespace kolt_sdk::vsfbridge

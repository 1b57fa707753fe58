#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"
#include "sdk/softphonehub/listener_gate.h"

namespace kolt_sdk::softphone_hub {

// Priority (from 1) to a one-entry map of softphone name to vendor name.
using SoftphonePriorityTable = std::map<int, std::map<std::string, std::string>>;

// The names under which the Telepo client is distributed, and the telephony softphones.
extern const std::vector<std::string> g_lstDstnyRebrandedSoftphones;
extern const std::vector<std::string> g_lstTelephonySoftphones;

// Whether name can be looked up as a bundle "<name>.app" in the applications folder: a single path
// component. Names come from adapters' login reports too.
bool IsBundleName(const std::string& name);

// What the finder tells the hub.
class IInstalledSPListener {
public:
    virtual ~IInstalledSPListener() = default;
    virtual void NotifyDefaultSPNotInstalled() = 0;
    virtual void NotifyMSTeamsStateToUI() = 0;
    virtual void NotifySPListChanged() = 0;
};

// The catalogue of supported softphones with their installed, available and login states. A thread of
// its own rescans the applications folder and a few processes every refresh interval and creates and
// removes the Zoom, Telepo, Equinox and UC-One adapters as their clients come and go.
//
// The catalogue, its records, the present list, the default name and the registry are shared between
// the scan thread, the executor and the adapters' report threads: all of it is kept under one mutex,
// records leave only as copies, and no listener, registry or adapter is called while it is held. The
// adapter references are touched by the scan thread only.
class InstalledSPFinder : public IInstalledSPFinder, public std::enable_shared_from_this<InstalledSPFinder> {
public:
    // The first call constructs the finder and keeps it for the process; later calls return it and
    // ignore their arguments.
    static std::shared_ptr<InstalledSPFinder>
    getInstance(IInstalledSPListener& listener, std::shared_ptr<ISPFactoryInterface> factory, int refreshIntervalMs,
                const SoftphonePriorityTable& softphonePriorities, std::shared_ptr<logmanager::ILogManager> log);

    // Builds the catalogue. getInstance starts the scan thread once the finder is shared, since the
    // adapters the scan creates hold the finder.
    InstalledSPFinder(IInstalledSPListener& listener, std::shared_ptr<ISPFactoryInterface> factory,
                      int refreshIntervalMs, const SoftphonePriorityTable& softphonePriorities,
                      std::shared_ptr<logmanager::ILogManager> log);
    ~InstalledSPFinder() override;

    InstalledSPFinder(const InstalledSPFinder&) = delete;
    InstalledSPFinder& operator=(const InstalledSPFinder&) = delete;

    bool CheckForChangeInInstalledSPList(const std::string& name, bool present) override;
    bool getSPInstalledStatus(const std::string& name) override;
    common_utils::SoftphoneInfoList GetSupportedSPList() override;
    void UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string& version,
                             bool loggedIn) override;
    void SetDefaultSP(const std::string& name) override;
    void AddSPInfo(std::shared_ptr<sfclassdefs::CSoftphoneInfo> info) override;
    bool IsMicrosoftTeamRunning() override;
    bool IsSFBRunning() override;
    // Ends the scan thread (within a second), then lets go of the registry; no listener call follows.
    void destroy() override;

    // One scan; the scan thread's work.
    void checkForInstalledSP();
    bool IsZoomRunning() const;

    // Read afresh after every one-second tick.
    void SetRefreshInterval(int refreshIntervalMs);
    // Scans finished so far.
    int GetCompletedScans() const;
    // The names found present, in the catalogue's spelling.
    std::list<std::string> GetPresentSoftphones() const;

private:
    using Gate = ListenerGate<IInstalledSPListener>;

    void BuildCatalogue();
    // Starts the scan thread when the priority table is not empty.
    void StartScanning();
    void ThreadBody();
    // True when asked to stop during the pause.
    bool SleepUntilNextScan();
    void AddSPInfoLocked(std::shared_ptr<sfclassdefs::CSoftphoneInfo> info);
    // Hands a notification to the executor thread.
    void Post(void (IInstalledSPListener::*notification)());
    void Log(int level, const char* component, int line, const std::string& text) const;

    // Adapter steps, on the scan thread.
    bool CreateOrDestroyZoomBridge();
    void CreateOrDestroyTelepoBridge(bool present);
    bool CreateOrDestroyEquinoxBridge();
    bool CreateOrDestroyUcOneBridge();
    // Creates the adapter once its softphone is present and drops it once it is gone, registering
    // and unregistering it; shared by the four steps. Adapter is its class, kind its name in the log.
    template <class Adapter, class Create>
    void KeepAdapter(std::shared_ptr<ISPAdapterInterface>& adapter, bool present, const char* step,
                     const std::string& kind, Create create);
    void Register(const std::shared_ptr<ISPAdapterInterface>& adapter, bool add);

    std::atomic<bool> m_bIsSFBRunning{false};
    std::atomic<bool> m_bIsZoomRunning{false};
    std::atomic<bool> m_bIsMSTeamsRunning{false};
    std::atomic<int> m_nRefreshInterval;
    std::atomic<int> m_nCompletedScans{0};

    mutable std::mutex m_mutex; // the catalogue mutex
    std::string m_strDefaultSP;
    SoftphonePriorityTable m_mapSPPriority;
    std::map<std::string, std::string> m_mapInstalledApps;
    common_utils::SoftphoneInfoList m_lstSupportedSP;
    bool m_bFirstScanDone = false;
    std::list<std::string> m_lstPresentSP;
    std::shared_ptr<ISPFactoryInterface> m_pSPFactory;

    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_bStopThread = false;
    bool m_bIntervalChanged = false; // under m_stopMutex
    std::thread m_thread;

    const std::shared_ptr<Gate> m_pListenerGate;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;

    // Scan thread only.
    std::shared_ptr<ISPAdapterInterface> m_pZoomImpl;
    std::shared_ptr<ISPAdapterInterface> m_pTelepoImpl;
    std::shared_ptr<ISPAdapterInterface> m_pEquinoxImpl;
    std::shared_ptr<ISPAdapterInterface> m_pBroadSoftImpl;
};

} // namespace kolt_sdk::softphone_hub

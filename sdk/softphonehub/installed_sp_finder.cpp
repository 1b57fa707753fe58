/*
 * Builds the softphone catalogue from the priority table and the applications found on the
 * machine, then keeps its login and availability states current from the adapters' reports.
 * getInstance constructs the finder first and starts its thread second; destroy, or failing that
 * the destructor, stops the thread again. Login reports update the records under m_mutex, and only
 * after its release do they go to the listener, through the gate, and to the registry. The stop
 * and interval flags have a mutex of their own, so waking the thread never waits for catalogue
 * work.
 */
#include "sdk/softphonehub/installed_sp_finder.h"

#include <algorithm>

#include "sdk/common/appdefs.h"
#include "sdk/common/common_utilities.h"
#include "sdk/common/task_executor.h"

namespace kolt_sdk::softphone_hub {

using common_utils::CCommonUtilities;
using logmanager::LOG_DEBUG;
using logmanager::LOG_TRACE;
using sfclassdefs::CSoftphoneInfo;
namespace sp = appdefs::softphonestrings;

// BuildCatalogue searches inside these strings, case-sensitively: an entry links an application to
// a record only when it contains both names. One linking entry is enough, so the order has no
// effect.
const std::vector<std::string> g_lstDstnyRebrandedSoftphones = {
    sp::TELEPO_REBRANDED_MARLEY_STRING,
    sp::TELEPO_REBRANDED_3FRONT_STRING,
    sp::TELEPO_REBRANDED_3KONTAKT_STRING,
    sp::TELEPO_REBRANDED_IPX_STRING,
    sp::TELEPO_REBRANDED_CIRCLECLOUD_STRING,
    sp::TELEPO_REBRANDED_ORANGECLOUD_STRING,
    sp::TELEPO_REBRANDED_BREDBRAND2_STRING,
    sp::TELEPO_REBRANDED_CLOUDOFFICEUC_STRING,
    "Telepo",
    sp::TELEPO_REBRANDED_UCAAS_STRING,
    sp::TELEPO_REBRANDED_D4SP_STRING,
    sp::TELEPO_SF_STRING,
    sp::TELEPO_REBRANDED_COMONE_STRING,
    sp::TELEPO_REBRANDED_INVISION_STRING,
    sp::TELEPO_REBRANDED_TDK_STRING,
    sp::TELEPO_REBRANDED_D4SPDSTNY_STRING,
    sp::TELEPO_REBRANDED_RINGUPME_STRING,
    sp::TELEPO_REBRANDED_NADD_STRING,
    sp::TELEPO_REBRANDED_EASYCLASSIC_STRING,
    sp::TELEPO_REBRANDED_NORTEL_STRING,
    sp::TELEPO_REBRANDED_SAGA_STRING,
    sp::TELEPO_REBRANDED_NORTELBN_STRING,
    sp::TELEPO_REBRANDED_GAMMA_STRING,
    sp::TELEPO_REBRANDED_CLOUDBERRY_STRING,
    sp::TELEPO_REBRANDED_EVA_STRING,
    sp::TELEPO_REBRANDED_IAMEVE_STRING,
    sp::TELEPO_REBRANDED_NOWREACH_STRING,
    sp::TELEPO_REBRANDED_ESSENTIAL_STRING,
    sp::TELEPO_REBRANDED_OMCONNECT_STRING,
    sp::TELEPO_REBRANDED_SETERA_STRING,
    sp::TELEPO_REBRANDED_ONECLOUD_STRING,
    sp::TELEPO_REBRANDED_MYUC_STRING,
    sp::TELEPO_REBRANDED_TELE2VAXEL_STRING,
    sp::TELEPO_REBRANDED_TELE2PRO_STRING,
    sp::TELEPO_REBRANDED_TELE2TEAMER_STRING,
    sp::TELEPO_REBRANDED_TELEPROFFS_STRING,
    sp::TELEPO_REBRANDED_PMR_STRING,
    sp::TELEPO_REBRANDED_COM7_STRING,
    sp::TELEPO_REBRANDED_CALLGUIDE_STRING,
    sp::TELEPO_REBRANDED_TELIAMUCA_STRING,
    sp::TELEPO_REBRANDED_TELIA_STRING,
    sp::TELEPO_REBRANDED_TELIAPLUS_STRING,
    sp::TELEPO_REBRANDED_TELIAVIP_STRING,
    sp::TELEPO_REBRANDED_TELIATOUCHPOINT_STRING,
    sp::TELEPO_REBRANDED_TELIATOUCHPOINTDK_STRING,
    sp::TELEPO_REBRANDED_TELIATOUCHPOINTFI_STRING,
    sp::TELEPO_REBRANDED_TELIATOUCHPOINTSE_STRING,
    sp::TELEPO_REBRANDED_TRUST_STRING,
    sp::TELEPO_REBRANDED_CHECKCOM_STRING,
    sp::TELEPO_REBRANDED_YOODLE_STRING,
    sp::TELEPO_REBRANDED_TELEPOUK_STRING,
};

// Compared whole and case-sensitively with the priority table's names; a different spelling there
// leaves the record's telephony flag false.
const std::vector<std::string> g_lstTelephonySoftphones = {
    sp::MS_SFB_SP_STRING, sp::MICROSOFT_TEAMS_SP_STRING, sp::MS_LYNC_SP_STRING, sp::CHIME_SP_STRING,
    sp::FUZE_SP_STRING,   sp::EIGHTxEIGHT_SP_STRING,
};

// "Zoom" passes, while "", ".." and "a/b" are refused because they would lead to another folder or
// to none. A NUL is refused since a std::string can carry one but a C path call stops at it, so
// the name checked and the name looked up would differ.
bool IsBundleName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The process-wide finder. Stopped before the library's other statics go, so a finder that was never
// destroyed does not scan on through the end of the process.
struct ActiveInstance {
    std::mutex mutex;
    std::shared_ptr<InstalledSPFinder> finder;
    // Dropping the reference alone would not be enough: other holders can keep the finder alive,
    // and its thread running, past this point.
    ~ActiveInstance() {
        if (finder) finder->destroy();
    }
};
ActiveInstance ms_hActiveInstance;

} // namespace

std::shared_ptr<InstalledSPFinder> InstalledSPFinder::getInstance(IInstalledSPListener& listener,
                                                                  std::shared_ptr<ISPFactoryInterface> factory,
                                                                  int refreshIntervalMs,
                                                                  const SoftphonePriorityTable& softphonePriorities,
                                                                  std::shared_ptr<logmanager::ILogManager> log) {
    // Held through construction and thread start, so two simultaneous first callers cannot create
    // two finders; the second waits and gets the first one's. The finder also stays stored after
    // destroy, so a later call returns the stopped one and starts no new thread.
    std::lock_guard<std::mutex> lock(ms_hActiveInstance.mutex);
    if (!ms_hActiveInstance.finder) {
        auto finder = std::make_shared<InstalledSPFinder>(listener, std::move(factory), refreshIntervalMs,
                                                          softphonePriorities, std::move(log));
        finder->StartScanning(); // a failure to start leaves with the thread library's error, nothing kept
        ms_hActiveInstance.finder = std::move(finder);
    }
    return ms_hActiveInstance.finder;
}

// The gate refers to the caller's listener and does not own it, so the listener has to outlive the
// finder's use of it, which destroy ends. The installed applications are read here too, on the
// constructing thread.
InstalledSPFinder::InstalledSPFinder(IInstalledSPListener& listener, std::shared_ptr<ISPFactoryInterface> factory,
                                     int refreshIntervalMs, const SoftphonePriorityTable& softphonePriorities,
                                     std::shared_ptr<logmanager::ILogManager> log)
    : m_nRefreshInterval(refreshIntervalMs), m_mapSPPriority(softphonePriorities), m_pSPFactory(std::move(factory)),
      m_pListenerGate(std::make_shared<Gate>(listener)), m_pLogManager(std::move(log)) {
    Log(LOG_DEBUG, "InstalledSPFinder", __LINE__,
        "InstalledSPFinder Constructor: " + std::to_string(m_mapSPPriority.size()) + " softphones, refresh interval " +
            std::to_string(refreshIntervalMs) + " ms");
    BuildCatalogue();
}

InstalledSPFinder::~InstalledSPFinder() {
    // The flag changes under the mutex the waiting thread uses, so the notification cannot fall
    // between that thread's check and its wait. After a destroy that joined, the thread is no
    // longer joinable and the rest does nothing; a std::thread destroyed while joinable would end
    // the process.
    std::unique_lock<std::mutex> lock(m_stopMutex);
    m_bStopThread = true;
    lock.unlock();
    m_stopCondition.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach(); // the last reference went on the scan thread itself, which ends on the flag
        } else {
            m_thread.join();
        }
    }
}

void InstalledSPFinder::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, line, text);
}

// Makes one record per non-empty table entry and looks for its version among the installed
// applications. Only the version comes from a match; the installed and available states are not
// set here.
void InstalledSPFinder::BuildCatalogue() {
    std::map<std::string, std::string> installed;
    CCommonUtilities::getAppsInstalledOnThisMachine(installed);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapInstalledApps = std::move(installed);
    for (const auto& [position, entry] : m_mapSPPriority) {
        // Skipped positions leave a gap: with entries at 1 and 3 and an empty one at 2, the
        // records get priorities 1 and 3. If an entry holds several names, only the alphabetically
        // first is used.
        if (entry.empty()) continue;
        auto record = std::make_shared<CSoftphoneInfo>();
        record->name = entry.begin()->first;
        record->vendor = entry.begin()->second;
        record->priority = position;
        record->telephony = Contains(g_lstTelephonySoftphones, record->name);
        for (const auto& [application, version] : m_mapInstalledApps) {
            // The application's name has to contain the record's, so a record "Fuze" matches "Fuze
            // Desktop" but not "fuze". Zoom is also matched by its own pair of constants, whether
            // or not one contains the other.
            bool matches = application.find(record->name) != std::string::npos ||
                           (application == sp::ZOOM_SP_INSTALLED_STRING && record->name == sp::ZOOM_SP_STRING);
            for (size_t i = 0; !matches && i < g_lstDstnyRebrandedSoftphones.size(); ++i) {
                const std::string& brand = g_lstDstnyRebrandedSoftphones[i];
                matches = brand.find(application) != std::string::npos && brand.find(record->name) != std::string::npos;
            }
            // Applications are visited in name order and the first match wins: with "Fuze 1" and
            // "Fuze 2" installed, the record takes the version of "Fuze 1".
            if (matches) {
                record->version = version;
                break;
            }
        }
        m_lstSupportedSP.push_back(std::move(record));
    }
}

void InstalledSPFinder::StartScanning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no table there is nothing to scan for; m_thread then stays unjoinable, which destroy
    // and the destructor both allow for.
    if (m_mapSPPriority.empty()) return;
    m_thread = std::thread([this] { ThreadBody(); });
}

// True means that a record of this name, in any letter case, is not installed, and that record is
// also marked unavailable. False covers both an installed softphone and an unknown name.
bool InstalledSPFinder::getSPInstalledStatus(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& record : m_lstSupportedSP) {
        if (!record->installed && CCommonUtilities::StringEqualsIgnoreCase(record->name, name)) {
            record->available = false;
            return true;
        }
    }
    return false;
}

common_utils::SoftphoneInfoList InstalledSPFinder::GetSupportedSPList() {
    common_utils::SoftphoneInfoList copy;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& record : m_lstSupportedSP) copy.push_back(std::make_shared<CSoftphoneInfo>(*record));
    return copy;
}

// The caller must hold m_mutex, which is not recursive and so is not taken here. A record with
// exactly the same name makes the new one drop out unchanged; nothing is merged.
void InstalledSPFinder::AddSPInfoLocked(std::shared_ptr<CSoftphoneInfo> info) {
    for (const auto& record : m_lstSupportedSP) {
        if (record->name == info->name) return;
    }
    m_lstSupportedSP.push_back(std::move(info));
}

void InstalledSPFinder::AddSPInfo(std::shared_ptr<CSoftphoneInfo> info) {
    if (!info) return;
    // A copy: the caller's object stays the caller's.
    auto record = std::make_shared<CSoftphoneInfo>(*info);
    std::lock_guard<std::mutex> lock(m_mutex);
    AddSPInfoLocked(std::move(record));
}

void InstalledSPFinder::UpdateSPLoginStatus(const std::string& name, const std::string& vendor,
                                            const std::string& version, bool loggedIn) {
    Log(LOG_DEBUG, __func__, __LINE__,
        "Softphone Login Status Changed: " + name + (loggedIn ? " logged in" : " logged out"));
    std::shared_ptr<ISPFactoryInterface> registry;
    {
        // The new record only matters for a name the catalogue lacks. Its priority is the list
        // size before it is appended: with 12 records held it gets 12 and becomes the thirteenth.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto record = std::make_shared<CSoftphoneInfo>();
        record->name = name;
        if (!version.empty()) record->version = version;
        if (!vendor.empty()) record->vendor = vendor;
        record->priority = static_cast<int32_t>(m_lstSupportedSP.size());
        record->available = loggedIn;
        record->loggedIn = loggedIn;
        AddSPInfoLocked(std::move(record));

        for (const auto& entry : m_lstSupportedSP) {
            if (!CCommonUtilities::StringEqualsIgnoreCase(entry->name, name)) continue;
            // A login decides availability only for a softphone not found installed, such as one
            // known just from its adapter's report. An installed one keeps its availability on
            // logout, and a version already known is not overwritten.
            if (!entry->installed) entry->available = loggedIn;
            entry->loggedIn = loggedIn;
            if (entry->version.empty()) entry->version = version;
            break;
        }
        registry = m_pSPFactory; // empty after destroy: the registry step is skipped
    }
    // Called with m_mutex released, because a listener that answers by asking for the supported
    // list would otherwise deadlock. The local registry pointer keeps the registry alive even if
    // destroy runs meanwhile.
    m_pListenerGate->Pass([](IInstalledSPListener& listener) { listener.NotifySPListChanged(); });
    if (registry) registry->UpdatePreferredSP(name);
}

void InstalledSPFinder::SetDefaultSP(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strDefaultSP = name;
}

bool InstalledSPFinder::IsMicrosoftTeamRunning() {
    return m_bIsMSTeamsRunning;
}

bool InstalledSPFinder::IsSFBRunning() {
    return m_bIsSFBRunning;
}

// The order matters: the thread ends first, so no scan is still using the gate or the registry
// when they go. Do not call this with m_mutex held, since the join could then wait for a scan that
// needs it. A repeated call finds nothing left to do.
void InstalledSPFinder::destroy() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_bStopThread = true;
    }
    m_stopCondition.notify_all();
    // A thread cannot join itself, so a call from the scan thread only sets the flag and leaves
    // the thread to the destructor.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        Log(LOG_TRACE, __func__, __LINE__, "Waiting for the softphone list thread to end");
        m_thread.join();
        Log(LOG_TRACE, __func__, __LINE__, "Softphone list thread ended");
    }
    m_pListenerGate->Close();
    std::shared_ptr<ISPFactoryInterface> registry; // released outside the lock
    // Locals are destroyed in reverse order, so this lock is released before the registry
    // reference declared above it, and a registry destructor never runs under m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    registry.swap(m_pSPFactory);
}

void InstalledSPFinder::SetRefreshInterval(int refreshIntervalMs) {
    // Stored before the flag is raised, so a thread that sees the flag under m_stopMutex also
    // reads the new interval.
    m_nRefreshInterval = refreshIntervalMs;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_bIntervalChanged = true;
    }
    m_stopCondition.notify_all();
}

int InstalledSPFinder::GetCompletedScans() const {
    return m_nCompletedScans;
}

std::list<std::string> InstalledSPFinder::GetPresentSoftphones() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lstPresentSP;
}

void InstalledSPFinder::Post(void (IInstalledSPListener::*notification)()) {
    // The task holds the gate and not the finder, so it can still run after the finder is gone;
    // once destroy has closed the gate, the notification is dropped. The member pointer, for
    // example to NotifySPListChanged, lets one function post each of the listener's notifications.
    common_utils::CKOLTTaskExecutor::AddTask([gate = m_pListenerGate, notification] {
        gate->Pass([notification](IInstalledSPListener& listener) { (listener.*notification)(); });
    });
}

} // namespace kolt_sdk::softphone_hub

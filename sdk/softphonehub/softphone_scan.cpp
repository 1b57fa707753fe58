// The scan thread of the installed-softphone finder: the periodic scan, the presence bookkeeping and
// the lifecycle of the adapters the finder owns.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "sdk/adapters/equinox/equinox_impl.h"
#include "sdk/adapters/telepo/telepo_impl.h"
#include "sdk/adapters/ucone/broadsoft_impl.h"
#include "sdk/adapters/zoom/zoom_impl.h"
#include "sdk/common/appdefs.h"
#include "sdk/common/common_utilities.h"
#include "sdk/softphonehub/installed_sp_finder.h"

namespace kolt_sdk::softphone_hub {

using common_utils::CCommonUtilities;
using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;
namespace sp = appdefs::softphonestrings;

namespace {

constexpr int kSecondMs = 1000;

// stat follows symbolic links, so a link whose target is gone counts as missing, as does a path
// that cannot be examined for another reason.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// "<applications>/<name>.app" when it exists; empty otherwise, and for a name that is no single path
// component (such a name is not looked up at all).
std::string ExistingBundle(const std::string& applications, const std::string& name) {
    if (!IsBundleName(name)) return "";
    std::string path = applications + "/" + name + ".app";
    return PathExists(path) ? path : "";
}

bool IsTelepoName(const std::string& name) {
    for (const std::string& brand : g_lstDstnyRebrandedSoftphones) {
        if (brand == name) return true;
    }
    return false;
}

} // namespace

void InstalledSPFinder::ThreadBody() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        // Checked before the first scan so that a stop requested early does not cost a full scan.
        // Later the flag is looked at only between scans, so a scan under way runs to its end
        // first.
        if (m_bStopThread) return;
    }
    for (;;) {
        checkForInstalledSP();
        if (SleepUntilNextScan()) return;
    }
}

// Scans follow each other by the interval rounded up to whole seconds, at least one apart. The thread
// sleeps the whole pause in one wait (an idle service must not wake every second) and wakes early only
// to stop or to measure the pause again against a changed interval.
bool InstalledSPFinder::SleepUntilNextScan() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_stopMutex);
    for (;;) {
        const int interval = m_nRefreshInterval;
        // Rounds up: 1500 ms gives (1500 + 999) / 1000 = 2 s, 1000 ms gives 1 s, and 0 is lifted
        // to 1 s by max.
        const int seconds = std::max(1, (interval + kSecondMs - 1) / kSecondMs);
        m_bIntervalChanged = false;
        // Counted from the end of the last scan, not from the wake-up. If 10 s becomes 4 s after 6
        // s of sleep, the new deadline has already passed and the next scan starts at once.
        const auto deadline = start + std::chrono::seconds(seconds);
        if (m_stopCondition.wait_until(lock, deadline, [this] { return m_bStopThread || m_bIntervalChanged; })) {
            if (m_bStopThread) return true;
            continue;
        }
        return false;
    }
}

void InstalledSPFinder::checkForInstalledSP() {
    struct Entry {
        std::shared_ptr<sfclassdefs::CSoftphoneInfo> record;
        std::string name; // never changes once a record is listed
    };
    std::vector<Entry> entries;
    bool firstScanDone = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The snapshot shares the records but copies the names, so the loops below can read a name
        // without the mutex. The records' changing fields still need it.
        for (const auto& record : m_lstSupportedSP) entries.push_back({record, record->name});
        firstScanDone = m_bFirstScanDone;
    }

    if (entries.empty()) {
        bool announce = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            announce = !m_bFirstScanDone;
            m_bFirstScanDone = true;
        }
        if (announce) Post(&IInstalledSPListener::NotifySPListChanged);
        ++m_nCompletedScans;
        return;
    }

    const std::string applications = CCommonUtilities::getApplicationsFolder();

    // One Telepo adapter serves every rebranded client: present when any of them is installed.
    bool telepoPresent = false;
    for (const Entry& entry : entries) {
        if (IsTelepoName(entry.name) && !ExistingBundle(applications, entry.name).empty()) telepoPresent = true;
    }
    // Decided once per scan, over all records. Deciding record by record would create the adapter
    // for an installed brand and destroy it again at the next brand that is absent.
    CreateOrDestroyTelepoBridge(telepoPresent);

    bool changed = false;
    for (const Entry& entry : entries) {
        const std::string& name = entry.name;
        bool flag = false;
        if (name == sp::ZOOM_SP_STRING) {
            flag = CreateOrDestroyZoomBridge();
        } else if (name == sp::AVAYA_WORKPLACE_STRING) {
            flag = CreateOrDestroyEquinoxBridge();
        } else if (name == sp::BROADSOFT_SF_STRING || name == sp::BROADSOFT_UCONE_STRING) {
            // Both records lead here and test the same bundle, so the second call in a scan
            // normally finds the adapter already in the right state and changes nothing.
            flag = CreateOrDestroyUcOneBridge();
        }

        std::string bundle = ExistingBundle(applications, name);
        // The bundle may carry another name than the record. These fallbacks bear on the record's
        // presence; whether the adapter lives was decided above.
        if (bundle.empty() && name == sp::ZOOM_SP_STRING)
            bundle = ExistingBundle(applications, sp::ZOOM_SP_INSTALLED_STRING);
        if (bundle.empty() && name == sp::AVAYA_WORKPLACE_STRING)
            bundle = ExistingBundle(applications, sp::AVAYA_EQUINOX_STRING);
        const bool installed = !bundle.empty();
        if (installed) {
            flag = true;
            if (name == sp::MS_SFB_SP_STRING)
                m_bIsSFBRunning = CCommonUtilities::isProcessRunning(sp::MS_SFB_SP_STRING);
            if (name == sp::MICROSOFT_TEAMS_SP_STRING)
                m_bIsMSTeamsRunning = CCommonUtilities::isProcessRunning(sp::MICROSOFT_TEAMS_SP_STRING);
        }

        if (firstScanDone) {
            // The call stands before the || so that it runs for each record. With changed first,
            // the short circuit would skip the presence bookkeeping for the records after the
            // first change.
            changed = CheckForChangeInInstalledSPList(name, flag) || changed;
        } else if (flag) {
            // The first scan only fills the presence list. There is nothing to compare with yet,
            // and the list is announced as a whole at the end.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lstPresentSP.push_back(name);
        }

        const std::string version = IsBundleName(name) ? CCommonUtilities::GetAppVersion(name) : "";
        bool defaultUnavailable = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            sfclassdefs::CSoftphoneInfo& record = *entry.record;
            if (installed) record.installed = true;
            // An empty version means none was found and leaves the stored one alone. A new version
            // counts as a change by itself: going from "5.1" to "5.2" is announced although the
            // softphone was present all along.
            if ((record.loggedIn || flag) && !version.empty() && version != record.version) {
                record.version = version;
                changed = true;
            }
            record.available = record.loggedIn || flag;
            // A logged-in softphone counts as available even when the scan found no trace of it.
            // The result is kept in a local so that the report is posted after the mutex is
            // released; it is posted again on each scan while the default stays unavailable.
            defaultUnavailable = !record.available && CCommonUtilities::StringEqualsIgnoreCase(name, m_strDefaultSP);
        }
        if (defaultUnavailable) Post(&IInstalledSPListener::NotifyDefaultSPNotInstalled);
    }

    bool announce = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        announce = changed || !m_bFirstScanDone;
        m_bFirstScanDone = true;
    }
    if (announce) Post(&IInstalledSPListener::NotifySPListChanged);
    ++m_nCompletedScans;
}

// Brings the presence list in line with one scan result and returns true only when that altered
// it. A listed name found absent is erased and an unlisted one found present is appended; the
// other two cases return false. Names match without regard to case, and returning right after the
// erase means the invalidated iterator is not used again.
bool InstalledSPFinder::CheckForChangeInInstalledSPList(const std::string& name, bool present) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFirstScanDone = true;
    for (auto it = m_lstPresentSP.begin(); it != m_lstPresentSP.end(); ++it) {
        if (!CCommonUtilities::StringEqualsIgnoreCase(*it, name)) continue;
        if (present) return false;
        m_lstPresentSP.erase(it);
        return true;
    }
    if (!present) return false;
    m_lstPresentSP.push_back(name);
    return true;
}

bool InstalledSPFinder::IsZoomRunning() const {
    return CCommonUtilities::isProcessRunning(sp::ZOOM_SP_INSTALLED_STRING);
}

void InstalledSPFinder::Register(const std::shared_ptr<ISPAdapterInterface>& adapter, bool add) {
    std::shared_ptr<ISPFactoryInterface> registry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that the registry, which takes a mutex of its own, is called without m_mutex
        // held.
        registry = m_pSPFactory;
    }
    if (!registry) {
        Log(LOG_WARNING, __func__, __LINE__, add ? "Failed to add to factory" : "Failed to remove");
    } else if (add) {
        registry->AddSPAdapterToFactory(adapter);
    } else {
        registry->RemoveSPAdapterFromFactory(adapter);
    }
}

// Moves one adapter slot towards the wanted state and does nothing when it is already there, so it
// can be called on each scan. Adapter must be the type that create makes, since the slot is cast
// to it unchecked. If create returns null the slot stays empty, and the next scan that finds the
// softphone present tries again.
template <class Adapter, class Create>
void InstalledSPFinder::KeepAdapter(std::shared_ptr<ISPAdapterInterface>& adapter, bool present, const char* step,
                                    const std::string& kind, Create create) {
    if (present && !adapter) {
        Log(LOG_DEBUG, step, __LINE__, "Creating the " + kind + " adapter");
        adapter = create();
        Register(adapter, true);
    } else if (!present && adapter) {
        Log(LOG_DEBUG, step, __LINE__, "Destroying the " + kind + " adapter");
        // Static for some adapter kinds, a member for others: called through the object either way.
        static_cast<Adapter&>(*adapter).Destroy();
        // The registry finds the entry by pointer, so the slot is cleared only after the removal.
        // A walk that copied the list earlier can keep the object alive beyond this point.
        Register(adapter, false);
        adapter.reset();
    }
}

// Follows the process, not the bundle: when Zoom quits, its adapter is destroyed, while the record
// can stay present because the bundle is still there.
bool InstalledSPFinder::CreateOrDestroyZoomBridge() {
    const bool running = IsZoomRunning();
    m_bIsZoomRunning = running;
    KeepAdapter<zoombridge::CZoomImpl>(m_pZoomImpl, running, __func__, "Zoom", [this] {
        return zoombridge::CZoomImpl::CreateInstance(m_pLogManager, shared_from_this());
    });
    return running;
}

// Returns nothing, unlike its siblings: each rebranded record gets its presence from its own
// bundle in the main loop.
void InstalledSPFinder::CreateOrDestroyTelepoBridge(bool present) {
    KeepAdapter<telepobridge::CTelepoImpl>(m_pTelepoImpl, present, __func__, "Telepo", [this] {
        return telepobridge::CTelepoImpl::CreateInstance(m_pLogManager, sp::TELEPO_SF_STRING, shared_from_this());
    });
}

bool InstalledSPFinder::CreateOrDestroyEquinoxBridge() {
    const bool present =
        PathExists(CCommonUtilities::getApplicationsFolder() + "/" + sp::AVAYA_WORKPLACE_STRING + ".app");
    KeepAdapter<equinoxbridge::CEquinoxImpl>(m_pEquinoxImpl, present, __func__, "Equinox", [this] {
        return equinoxbridge::CEquinoxImpl::CreateInstance(m_pLogManager, sp::AVAYA_WORKPLACE_STRING,
                                                           shared_from_this());
    });
    return present;
}

bool InstalledSPFinder::CreateOrDestroyUcOneBridge() {
    // Looks for one bundle name, whichever of the two records led here, so both agree on whether
    // the adapter should exist.
    const bool present = PathExists(CCommonUtilities::getApplicationsFolder() + "/" + sp::BROADSOFT_SF_STRING + ".app");
    KeepAdapter<uconebridge::CBroadSoftImpl>(m_pBroadSoftImpl, present, __func__, "UC-One", [this] {
        return uconebridge::CBroadSoftImpl::CreateInstance(m_pLogManager, sp::BROADSOFT_SF_STRING, shared_from_this(),
                                                           m_nRefreshInterval);
    });
    return present;
}

} // namespace kolt_sdk::softphone_hub

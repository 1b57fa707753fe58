/*
 * Stands between the UI bridge and the rest of the SDK: requests from the UI go to the settings
 * store, the BL config manager, the platform handler and the softphone hub, and their events go
 * back through the NativeUI. RegisterWithUIBridge must run before StartUIListener, since it
 * obtains the NativeUI; without one, events for the UI are dropped. Partners are copied under
 * m_mutex and called after its release, because they may call back into this handler. Most replies
 * to the UI are JSON texts, and ResetUIInterfaceHandler stops the listener before it lets the
 * partners go.
 */
#include "sdk/orchestrator/ui_interface_handler.h"

#include <boost/property_tree/exceptions.hpp>

#include <sstream>

#include "sdk/common/common_utilities.h"
#include "sdk/common/ui_records.h"
#include "sdk/orchestrator/iplatform_interface_handler.h"
#include "sdk/orchestrator/isoftphone_hub_handler.h"

namespace kolt_sdk::orchestrator {

namespace pt = boost::property_tree;
using common_utils::CCommonUtilities;
using logmanager::LOG_DEBUG;
using logmanager::LOG_ERROR;
using logmanager::LOG_INFO;
using logmanager::LOG_TRACE;
using logmanager::LOG_WARNING;

namespace {

const std::string NO_SOFTPHONE = "None";
const std::string DEFAULT_SP_KEY = "DefaultSP";
const std::string AUDIO_MODE_KEY = "AlwaysAudio";
const std::string SP_NAME_KEY = "SPName";
const std::string APP_STATE_KEY = "AppState";
// The key under which the store saves the choice; the documents exchanged with the UI name the
// same choice "DefaultSP".
const std::string DEFAULT_SPID_KEY = "DefaultSPID";

// Members in byte order of their names, indented by 2, as the UI's settings documents are written.
std::string Stringify(const Poco::JSON::Object& object) {
    std::ostringstream out;
    object.stringify(out, 2);
    return out.str();
}

} // namespace

std::vector<std::string> GetJSONArrayValue(const pt::ptree& tree, const std::string& key, std::string& error) {
    error.clear();
    std::vector<std::string> texts;
    try {
        // The key is a dotted path: "a.b" means b inside a. A path that does not exist throws
        // ptree_bad_path, which becomes the error text, while an array that exists but is empty
        // gives no texts and no error.
        for (const auto& child : tree.get_child(pt::ptree::path_type(key, '.'))) {
            texts.push_back(GetJsonString(child.second));
        }
    } catch (const pt::ptree_bad_path& e) {
        error = "While parsing key " + key + ", exception caught for bad path: " + e.what();
    }
    return texts;
}

CUIInterfaceHandler::CUIInterfaceHandler(std::shared_ptr<logmanager::ILogManager> logManager,
                                         std::shared_ptr<ISDKDataManager> dataManager,
                                         std::shared_ptr<IBLConfigManager> blConfigManager,
                                         UiBridgeFactoryMaker createUiBridge)
    : m_logManager(std::move(logManager)), m_dataManager(std::move(dataManager)),
      m_blConfigManager(std::move(blConfigManager)) {
    Log(LOG_WARNING, "CUIInterfaceHandler", __LINE__, "UI Interface Handler Constructor");
    // The member is passed on because the parameter was already moved from in the initializer
    // list.
    if (createUiBridge) m_uiBridgeFactory = createUiBridge(m_logManager);
    // Without a data manager the shared record stays null, and SendCCSettingsToUI then leaves its
    // output untouched, just as after the reset.
    if (m_dataManager) {
        m_pdsData = m_dataManager->GetSDKPDSDataInstance();
        m_defaultSoftphone = m_dataManager->GetDefaultSoftphoneName();
    }
    Log(LOG_WARNING, "CUIInterfaceHandler", __LINE__, "Default SP : " + m_defaultSoftphone);
}

// Separate from the constructor because shared_from_this needs a shared_ptr that already owns this
// object; called during construction it would throw std::bad_weak_ptr.
void CUIInterfaceHandler::RegisterWithUIBridge() {
    std::shared_ptr<uibridge::IUiBridgeFactory> factory;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        factory = m_uiBridgeFactory;
    }
    if (!factory) return;
    // Registering creates the bridge's server, connection handler and NativeUI, in this order.
    factory->RegisterUIInterface(shared_from_this());
    std::shared_ptr<uibridge::INativeUI> nativeUI = factory->GetUINativeUIInstance();
    // Locked again only for the store, so the factory is free to call back here while it
    // registers.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nativeUI = std::move(nativeUI);
}

std::shared_ptr<logmanager::ILogManager> CUIInterfaceHandler::LogManager() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logManager;
}

// Must not be called with m_mutex held: LogManager locks it, and a std::mutex cannot be locked
// twice by one thread. After the reset the line is dropped.
void CUIInterfaceHandler::Log(int level, const char* component, int line, const std::string& text) const {
    if (auto log = LogManager()) log->Log(level, component, line, text);
}

std::shared_ptr<uibridge::INativeUI> CUIInterfaceHandler::NativeUI() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nativeUI;
}

std::shared_ptr<IPlatformInterfaceHandler> CUIInterfaceHandler::Platform() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_platformHandler;
}

std::shared_ptr<ISoftphoneHubHandler> CUIInterfaceHandler::Hub() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hubHandler;
}

// Stops the listener while all links are still in place, so requests that are still running find
// their partners, and then empties the links. The headset list and the default softphone keep
// their last values. A second call finds no NativeUI and swaps only nulls.
void CUIInterfaceHandler::ResetUIInterfaceHandler() {
    if (auto nativeUI = NativeUI()) {
        Log(LOG_DEBUG, __func__, __LINE__, "Stop UI Listener");
        // Outside the lock: stopping joins the websocket's thread, whose requests run through here.
        nativeUI->StopUIListener();
    }
    // Released outside the lock: a partner's destructor may call back into this handler.
    std::shared_ptr<IBLConfigManager> blConfigManager;
    std::shared_ptr<uibridge::INativeUI> nativeUI;
    std::shared_ptr<IPlatformInterfaceHandler> platform;
    std::shared_ptr<ISoftphoneHubHandler> hub;
    std::shared_ptr<CSDKPDSData> pdsData;
    std::shared_ptr<ISDKDataManager> dataManager;
    std::shared_ptr<logmanager::ILogManager> logManager;
    std::shared_ptr<uibridge::IUiBridgeFactory> factory;
    // Declared after the locals that receive the partners, so it is destroyed before them; moving
    // it above them would run their destructors under the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    blConfigManager.swap(m_blConfigManager);
    nativeUI.swap(m_nativeUI);
    platform.swap(m_platformHandler);
    hub.swap(m_hubHandler);
    pdsData.swap(m_pdsData);
    dataManager.swap(m_dataManager);
    logManager.swap(m_logManager);
    // The factory keeps this handler registered; holding the factory in turn would make a cycle that
    // outlives the process's statics.
    factory.swap(m_uiBridgeFactory);
}

// A failed start is only logged, with the bridge's error text; the caller gets no result.
void CUIInterfaceHandler::StartUIListener() {
    auto nativeUI = NativeUI();
    if (!nativeUI) {
        Log(LOG_WARNING, __func__, __LINE__, "UI Listener start Error: no UI bridge");
        return;
    }
    std::string error;
    if (!nativeUI->StartUIListener(error)) {
        Log(LOG_ERROR, __func__, __LINE__, "UI Listener start Error: " + error);
    } else {
        Log(LOG_INFO, __func__, __LINE__, "UI Listener started");
    }
}

void CUIInterfaceHandler::SetPlatformInterfaceHandler(std::shared_ptr<IPlatformInterfaceHandler> handler) {
    if (!handler) Log(LOG_WARNING, __func__, __LINE__, "Invalid platform interface handler");
    std::lock_guard<std::mutex> lock(m_mutex);
    // The swap leaves the previous partner in the parameter, which outlives the lock, so its
    // destructor does not run under the mutex. A null handler is accepted after the warning and
    // clears the link.
    m_platformHandler.swap(handler);
}

void CUIInterfaceHandler::SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) {
    if (!handler) Log(LOG_WARNING, __func__, __LINE__, "Invalid SoftphoneHub handler");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapped for the same reason as the platform handler; null clears this link too.
    m_hubHandler.swap(handler);
}

// Stores the list, sends it to the UI and, for an arrival, announces the last entry as the new
// headset, so the caller must put the newcomer at the end. With {A, B} and connected true, the UI
// gets both and then hears that B connected.
void CUIInterfaceHandler::NotifyConnectedHSList(const std::vector<HeadsetInfo>& headsets, bool connected) {
    std::shared_ptr<uibridge::INativeUI> nativeUI;
    std::vector<HeadsetInfo> stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a NativeUI the list is not stored either, so GetHSInfo goes on searching the
        // previous one.
        if (!m_nativeUI) return;
        nativeUI = m_nativeUI;
        m_connectedHeadsets = headsets;
        stored = m_connectedHeadsets;
    }
    nativeUI->SendConnectedHSListToUI(stored);
    // A removal updates the list only: the UI hears of arrivals.
    if (connected && !headsets.empty()) nativeUI->HeadsetConnChanged(true, headsets.back());
}

// Announces disconnections as well as connections, and leaves the stored headset list alone.
void CUIInterfaceHandler::NotifyActiveDeviceChanged(const HeadsetInfo headset, bool connected) {
    if (auto nativeUI = NativeUI()) nativeUI->HeadsetConnChanged(connected, headset);
}

void CUIInterfaceHandler::SendCallDetails(const std::string& softphoneName, const std::string& deviceName,
                                          const std::string& deviceInstance, const std::string& callDirection,
                                          const std::string& startTime, const std::string& endTime) {
    if (auto nativeUI = NativeUI())
        nativeUI->SendCallDetailsToUI(softphoneName, deviceName, deviceInstance, callDirection, startTime, endTime);
}

void CUIInterfaceHandler::SendCallState(const std::string&, appdefs::CallState) {}

void CUIInterfaceHandler::SendSPPresenceState(const std::string& deviceInstance, const std::string& state) {
    if (auto nativeUI = NativeUI()) nativeUI->SendSPPresenceStateToUI(deviceInstance, state);
}

void CUIInterfaceHandler::SendSPNewMessage(const std::string& deviceInstance) {
    if (auto nativeUI = NativeUI()) nativeUI->SendSFNewMessageDetailsToUI(deviceInstance);
}

void CUIInterfaceHandler::NotifyMSTeamsStateToUI() {}

void CUIInterfaceHandler::NotifySPListChanged() {
    auto nativeUI = NativeUI();
    auto hub = Hub();
    if (!nativeUI || !hub) return;
    // The UI lists the available softphones only.
    std::vector<UiRecords::UISoftphonepDetails> records;
    // Null entries are tolerated, and unavailable or unnamed ones are left out. When nothing
    // remains, the empty list is still sent, so the UI learns that no softphone is available.
    for (const auto& info : hub->GetSupportedSPList()) {
        if (info && info->available && !info->name.empty()) records.emplace_back(info);
    }
    nativeUI->SoftphoneConnChanged(records);
}

// Asks the platform before taking the lock, then stores its answer, so a later GetHSInfo searches
// the same list the caller received. Without a platform handler the caller's vector stays as it
// was.
void CUIInterfaceHandler::GetConnectedHSList(std::vector<HeadsetInfo>& headsets) {
    auto platform = Platform();
    if (!platform) return;
    std::vector<HeadsetInfo> current = platform->GetConnectedHSList();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectedHeadsets = std::move(current);
    headsets = m_connectedHeadsets;
}

// Hands the settings to the BL config manager and returns its reply. The platform is told only
// when that reply is not empty, and it gets the values read back from the manager after the
// change, not the text the UI sent.
std::string CUIInterfaceHandler::SetBLConfig(const std::string& settings) {
    std::shared_ptr<IBLConfigManager> blConfigManager;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        blConfigManager = m_blConfigManager;
    }
    if (!blConfigManager) return {};
    std::string reply = blConfigManager->SetBLConfigValues(settings);
    auto platform = Platform();
    if (platform && !reply.empty()) {
        platform->SetBLConfig(blConfigManager->GetBLConfigValues(), IsRingtonePreviewEnabled(reply));
    }
    return reply;
}

// Looks in the reply, not the request: a ringtone or ringing-volume setting counts only when its
// key occurs there with the value SUCCESS. A reply holding only the volume key with FAILURE gives
// false; one where either key has SUCCESS gives true.
bool CUIInterfaceHandler::IsRingtonePreviewEnabled(const std::string& reply) const {
    pt::ptree tree;
    GetConfigJsonPtree(tree, reply);
    bool enabled =
        (reply.find(BL_RINGTONE_KEY) != std::string::npos && GetJSONValue(tree, BL_RINGTONE_KEY, FAILURE) == SUCCESS) ||
        (reply.find(BL_RINGINGVOLUME_KEY) != std::string::npos &&
         GetJSONValue(tree, BL_RINGINGVOLUME_KEY, FAILURE) == SUCCESS);
    if (enabled) Log(LOG_DEBUG, __func__, __LINE__, "Ringtone or Ringvolume settings are changed");
    return enabled;
}

std::string CUIInterfaceHandler::GetBLConfig() const {
    std::shared_ptr<IBLConfigManager> blConfigManager;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        blConfigManager = m_blConfigManager;
    }
    return blConfigManager ? blConfigManager->GetBLJsonConfig() : std::string();
}

std::string CUIInterfaceHandler::GetBLCurrentState(std::string& deviceInstance) const {
    auto platform = Platform();
    return platform ? platform->GetBLPresenceState(deviceInstance) : std::string();
}

// Handles two kinds of request: a single TRUE_STR or FALSE_STR under one of the two BL keys, or an
// array of headset entries under HS_DEFAULTUPGRADE_KEY. The reply repeats the key with the
// outcome; a request that cannot be parsed or has no known key is logged and gets an empty reply.
std::string CUIInterfaceHandler::NotifyDeviceUpgrade(const std::string& request) {
    pt::ptree tree;
    if (!GetConfigJsonPtree(tree, request)) {
        Log(LOG_ERROR, __func__, __LINE__, "Invalid device upgrade status received from UI: " + request);
        return {};
    }
    std::string key;
    // The first key found in this order decides, and the others are ignored: a request with both
    // BL_DEVICEUPGRADE_KEY and HS_DEFAULTUPGRADE_KEY is handled as the former only. The search
    // covers direct members of the document, not nested ones.
    for (const std::string& candidate : {BL_DEVICEUPGRADE_KEY, BL_RINGTONEUPGRADE_KEY, HS_DEFAULTUPGRADE_KEY}) {
        if (tree.find(candidate) != tree.not_found()) {
            key = candidate;
            break;
        }
    }
    if (key.empty()) {
        Log(LOG_ERROR, __func__, __LINE__, "Invalid device upgrade key received from UI: " + request);
        return {};
    }
    // at throws std::out_of_range for an unknown key, so a candidate added above also needs its
    // entry in DEVICE_UPGRADE_MAP.
    const DeviceUpgrade kind = DEVICE_UPGRADE_MAP.at(key);
    auto platform = Platform();
    pt::ptree result;
    if (kind != HS_DEVICE_UPGRADE) {
        const std::string value = GetJSONValue(tree, key, "");
        if (value != TRUE_STR && value != FALSE_STR) {
            Log(LOG_ERROR, __func__, __LINE__, "Invalid device upgrade value received from UI: " + request);
            // The '\0' separator keeps the key in one piece; with the default '.' a key such as
            // "a.b" would become b nested inside a. The platform is not told of an invalid value.
            result.put(pt::ptree::path_type(key, '\0'), FAILURE);
        } else {
            if (platform) platform->NotifyDeviceUpgrade(kind, value == TRUE_STR, "");
            result.put(pt::ptree::path_type(key, '\0'), SUCCESS);
        }
        return GetJsonString(result);
    }

    std::string error;
    // By device instance: the first entry for an instance wins, and the platform hears them in order.
    std::map<std::string, std::string> upgrades;
    for (const std::string& element : GetJSONArrayValue(tree, HS_DEFAULTUPGRADE_KEY, error)) {
        pt::ptree entry;
        GetConfigJsonPtree(entry, element);
        // A missing member takes its own key name as the value. Entries without an instance
        // therefore share one map key, and only the first of them is kept.
        upgrades.emplace(GetJSONValue(entry, HS_DEVICEINSTANCE_KEY, HS_DEVICEINSTANCE_KEY),
                         GetJSONValue(entry, HS_DEVICEUPGRADE_KEY, HS_DEVICEUPGRADE_KEY));
    }
    pt::ptree array;
    // The outcomes are collected as the platform is told, so without a platform handler the array
    // in the reply has no entries.
    if (platform) {
        for (const auto& [deviceInstance, value] : upgrades) {
            platform->NotifyDeviceUpgrade(HS_DEVICE_UPGRADE, value == TRUE_STR, deviceInstance);
            pt::ptree outcome;
            outcome.put(pt::ptree::path_type(HS_DEVICEINSTANCE_KEY, '\0'), deviceInstance);
            outcome.put(pt::ptree::path_type(HS_DEVICEUPGRADE_KEY, '\0'), SUCCESS);
            // A property tree holds a JSON array as children with empty names; a named child would
            // make it an object.
            array.push_back({"", outcome});
        }
    }
    result.add_child(pt::ptree::path_type(HS_DEFAULTUPGRADE_KEY, '\0'), array);
    return GetJsonString(result);
}

void CUIInterfaceHandler::NotifyDeviceState(const std::string& deviceInstance, const std::string& state) {
    if (auto hub = Hub()) hub->NotifyDeviceState(deviceInstance, state);
}

// Applies the settings the UI sent and puts the reply into m_result of the same object. An empty
// m_defaultSP or an m_audioMode of -1 means that setting was not sent and is left out of the
// reply. With "Zoom" saved and -1, the reply holds just "DefaultSP" with SUCCESS.
void CUIInterfaceHandler::GetCCSettingsFromUI(std::shared_ptr<UICCSettingsDetails> settings) {
    if (!settings) return;
    try {
        Poco::JSON::Object result;
        if (!settings->m_defaultSP.empty()) {
            const std::string softphone = settings->m_defaultSP;
            std::shared_ptr<ISDKDataManager> dataManager;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                dataManager = m_dataManager;
            }
            // Saved first: a choice that cannot be saved (a full disk) is answered FAILURE and the old
            // one stays everywhere, so what the UI is told and what the next start reads agree.
            const bool saved = dataManager && dataManager->Write(DEFAULT_SPID_KEY, softphone);
            if (saved) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_defaultSoftphone = softphone;
                }
                // The hub and the platform are called after the inner lock has ended, since both
                // may come back to this handler.
                if (auto hub = Hub()) hub->SetDefaultSoftphone(softphone);
                if (auto platform = Platform()) platform->SetDefaultSoftphone(softphone);
            } else {
                Log(LOG_ERROR, __func__, __LINE__, "Default softphone not saved, kept the old one: " + softphone);
            }
            result.set(DEFAULT_SP_KEY, saved ? SUCCESS : FAILURE);
        }
        // 0 switches the mode off and each value other than 0 and -1 switches it on. The text must
        // be exactly "ON", because SetAudioModeStatus compares it case-sensitively. The mode is
        // set in the shared record and on the platform; nothing here writes it to the settings
        // store.
        if (settings->m_audioMode != -1) {
            std::shared_ptr<CSDKPDSData> pdsData;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pdsData = m_pdsData;
            }
            if (pdsData) pdsData->SetAudioModeStatus(settings->m_audioMode == 0 ? "OFF" : "ON");
            if (auto platform = Platform()) platform->SetAudioMode(settings->m_audioMode != 0);
            result.set(AUDIO_MODE_KEY, SUCCESS);
        }
        settings->m_result = Stringify(result);
    } catch (const std::exception& e) {
        // Changes made before the exception stay in force, and m_result keeps the value it came
        // with.
        Log(LOG_ERROR, __func__, __LINE__, std::string("Exception in setting the call-control settings: ") + e.what());
    }
}

void CUIInterfaceHandler::SendAvailableSPListToUI(common_utils::SoftphoneInfoList& softphones) {
    // Without a hub handler the caller's list is left unchanged rather than cleared.
    if (auto hub = Hub()) softphones = hub->GetSupportedSPList();
}

// Fills one entry per setting, each an object of its own. With the default softphone "Zoom" and
// the mode on, "DefaultSP" holds {"SPName": "Zoom"} and "AlwaysAudio" holds {"AlwaysAudio": "ON"}.
// Without a default softphone "DefaultSP" is still present, as an empty object, and without the
// shared record the mode reads "OFF".
void CUIInterfaceHandler::GetDefaultSettingForUI(std::map<std::string, Poco::JSON::Object>& settings) const {
    std::string defaultSoftphone;
    std::shared_ptr<CSDKPDSData> pdsData;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        defaultSoftphone = m_defaultSoftphone;
        pdsData = m_pdsData;
    }
    Poco::JSON::Object softphone;
    if (!defaultSoftphone.empty()) softphone.set(SP_NAME_KEY, defaultSoftphone);
    settings[DEFAULT_SP_KEY] = softphone;
    Poco::JSON::Object audioMode;
    audioMode.set(AUDIO_MODE_KEY, std::string(pdsData && pdsData->GetAudioModeStatus() ? "ON" : "OFF"));
    settings[AUDIO_MODE_KEY] = audioMode;
}

void CUIInterfaceHandler::SendCCSettingsToUI(std::string& settings) {
    {
        // After the reset there are no settings to tell.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pdsData) return;
    }
    std::map<std::string, Poco::JSON::Object> entries;
    // Takes m_mutex itself, which is why the check above ends its lock first.
    GetDefaultSettingForUI(entries);
    Poco::JSON::Object document;
    for (const auto& [name, object] : entries) document.set(name, object);
    settings = Stringify(document);
}

// Sends the given text to the UI rather than fetching anything, and only when it differs from the
// last one sent: two calls in a row with the same text cause one CCSettingsChanged.
void CUIInterfaceHandler::GetCCSettings(std::string& settings) {
    std::shared_ptr<uibridge::INativeUI> nativeUI;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_nativeUI || settings == m_lastCCSettings) return;
        nativeUI = m_nativeUI;
        // Remembered in the same locked step as the comparison, so two threads with the same text
        // cannot both send it. Without a NativeUI nothing is remembered, and the text can still go
        // out later.
        m_lastCCSettings = settings;
    }
    nativeUI->CCSettingsChanged(settings);
}

void CUIInterfaceHandler::GetApplicationState(std::string& state) {
    auto platform = Platform();
    if (!platform) return;
    Poco::JSON::Object document;
    // Only the exact text "Idle" counts as idle; each other platform state is reported as in call.
    // Without a platform handler the caller's string is not touched.
    document.set(APP_STATE_KEY,
                 std::string(platform->GetApplicationState() == "Idle" ? "APP_STATE_IDLE" : "APP_STATE_IN_CALL"));
    state = Stringify(document);
}

// Finds a headset by a part of its device path or, when no path matches, of its name, ignoring
// case; the first match in list order wins. For "ABC", a second headset with "abc" in its path
// beats a first one with "abc" only in its name. An empty id matches the first headset, and no
// match gives a default-constructed HeadsetInfo.
HeadsetInfo CUIInterfaceHandler::GetHSInfo(const std::string& id) const {
    const std::string wanted = CCommonUtilities::toLower(id);
    // Searched as a copy, so the mutex is free for the Log calls below; the pointers from find
    // refer to this copy and must not outlive it, hence the return by value.
    std::vector<HeadsetInfo> headsets = GetConnectedHeadsets();
    // Takes a pointer to member, so one loop serves both the path and the name.
    auto find = [&](auto field) -> const HeadsetInfo* {
        for (const HeadsetInfo& headset : headsets) {
            if (CCommonUtilities::toLower(headset.*field).find(wanted) != std::string::npos) return &headset;
        }
        return nullptr;
    };
    const HeadsetInfo* found = find(&HeadsetInfo::devicePath);
    if (!found) found = find(&HeadsetInfo::name);
    if (!found) {
        Log(LOG_DEBUG, __func__, __LINE__, "Device not found: " + id);
        return {};
    }
    Log(LOG_DEBUG, __func__, __LINE__, "Device found:" + found->devicePath);
    return *found;
}

std::vector<HeadsetInfo> CUIInterfaceHandler::GetConnectedHeadsets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectedHeadsets;
}

std::string CUIInterfaceHandler::GetDefaultSoftphoneName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultSoftphone;
}

} // namespace kolt_sdk::orchestrator

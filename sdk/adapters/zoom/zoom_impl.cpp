#include "sdk/adapters/zoom/zoom_impl.h"

#include <algorithm>
#include <cctype>

#include "sdk/common/appdefs.h"
#include "sdk/common/common_utilities.h"

namespace kolt_sdk::zoombridge {

using common_utils::CCommonUtilities;
using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::ISoftphoneEventHandler;
namespace sp = appdefs::softphonestrings;

namespace {

// Zoom reports no call ids: every Zoom call is this one.
const std::string g_iDummyCallID = "1";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::shared_ptr<CZoomImpl> CZoomImpl::m_pActiveInstance;
std::string CZoomImpl::m_strActiveCallID;

std::shared_ptr<CZoomImpl> CZoomImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                     std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    if (m_pActiveInstance) return m_pActiveInstance;
    m_pActiveInstance = std::make_shared<CZoomImpl>(Passkey{}, std::move(logManager));
    m_pActiveInstance->ProcessLoginEvents(finder);
    return m_pActiveInstance;
}

CZoomImpl::CZoomImpl(Passkey, std::shared_ptr<logmanager::ILogManager> logManager)
    : m_pLogManager(std::move(logManager)), m_callControlLogger(m_pLogManager) {
    Log("CZoomImpl", __LINE__, "Start");
    m_bConnected = Connect();
}

void CZoomImpl::Log(const char* tag, int line, const std::string& text, int level) const {
    if (m_pLogManager) m_pLogManager->Log(level, tag, line, text);
}

bool CZoomImpl::Connect() const {
    InitZoomSDK(m_pLogManager);
    const uint64_t features = GetSDKAvailableFeatures();
    if (!(features & ZM_SDK_FEATURE_AUDIO_CALLBACK)) {
        Log(__func__, __LINE__, "Zoom sdk is not supporting Audio callback feature", logmanager::LOG_WARNING);
        return false;
    }
    if (!(features & ZM_SDK_FEATURE_PRESENCE_CALLBACK)) {
        Log(__func__, __LINE__, "Zoom SDK is not supporting Presence callback feature", logmanager::LOG_WARNING);
        return false;
    }
    if (RegisterMsg(ZM_SDK_FEATURE_AUDIO_CALLBACK | ZM_SDK_FEATURE_PRESENCE_CALLBACK)) return true;
    Log(__func__, __LINE__, "Register msg fail!", logmanager::LOG_WARNING);
    return false;
}

void CZoomImpl::ProcessLoginEvents(const std::shared_ptr<softphone_hub::IInstalledSPFinder>& finder) {
    if (m_bIsLoggedIn) return;
    // No Zoom event can come without the SDK connection: a login would show Zoom ready when it is not.
    if (!m_bConnected) {
        Log(__func__, __LINE__, "Zoom login not reported: no connection to the Zoom SDK", logmanager::LOG_WARNING);
        return;
    }
    if (!m_pCallControlListener) {
        m_pCallControlListener = std::make_shared<CZoomCallControlListener>(
            m_pLogManager, finder, std::weak_ptr<IZoomCallInterface>(shared_from_this()));
    }
    const std::string version = CCommonUtilities::GetAppVersion(sp::ZOOM_SP_INSTALLED_STRING);
    m_pCallControl = kolt::callcontrol::sdk::CreateCallControlInstance(
        {sp::ZOOM_SP_STRING, sp::ZOOM_SP_STRING, version}, *m_pCallControlListener, m_callControlLogger, false);
    if (!m_pCallControl) {
        Log(__func__, __LINE__, "Call control instance not created", logmanager::LOG_WARNING);
        return;
    }
    m_pSoftphoneEventHandler = m_pCallControl->GetSoftphoneEventHandler();
    m_pCallControlListener->SetSoftphoneEventHandler(m_pSoftphoneEventHandler);
    m_pCallControlListener->SetSoftphoneName(sp::ZOOM_SP_STRING);
    m_pCallControlListener->SetSoftphoneVersion(version);
    if (m_pSoftphoneEventHandler) m_pSoftphoneEventHandler->SendLoginEvent();
    Log(__func__, __LINE__, "Notifying Zoom login");
    m_bIsLoggedIn = true;
}

void CZoomImpl::Destroy() {
    Log(__func__, __LINE__, "Start");
    Disconnect();
    Log(__func__, __LINE__, "End");
}

void CZoomImpl::Disconnect() {
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> callControl;
    std::shared_ptr<CZoomCallControlListener> listener;
    {
        std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
        listener = m_pCallControlListener;
        if (m_bIsLoggedIn && m_pSoftphoneEventHandler) {
            Log(__func__, __LINE__, "Notifying Zoom logout");
            m_pSoftphoneEventHandler->SendLogoutEvent();
        }
        m_pSoftphoneEventHandler.reset();
        Log(__func__, __LINE__, "delete kolt call control interface");
        callControl = std::move(m_pCallControl);
        if (m_pActiveInstance.get() == this) m_pActiveInstance.reset();
        m_bIsLoggedIn = false;
        DestroySdkChannel();
        // The call went with the client; a leftover id would hide the next adapter's outgoing calls.
        m_strActiveCallID.clear();
    }
    // Outside the lock: the delete waits for a listener call that is running, which may wait for the lock.
    callControl.reset();
    // No library call runs from here on; its answer to the logout may have been dropped with the object.
    if (listener) listener->ReportLoggedOut();
}

void CZoomImpl::SetIsPreferredSP(bool preferred) {
    m_bIsPreferredSP = preferred;
}

void CZoomImpl::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CZoomImpl::GetID() const {
    return sp::ZOOM_SP_STRING;
}

// --- Zoom's reports ---

void CZoomImpl::ZoomAudioCallBack(const AudioData_s* data) {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    if (!m_pActiveInstance || !data) return;
    CZoomImpl& self = *m_pActiveInstance;
    self.Log(__func__, __LINE__, "Received audio cmd=" + std::to_string(data->status));
    if (!self.m_pSoftphoneEventHandler) {
        self.Log(__func__, __LINE__, "Softphone Event Handler is null");
        return;
    }
    self.HandleAudio(data->status, *self.m_pSoftphoneEventHandler);
}

void CZoomImpl::HandleAudio(int32_t status, ISoftphoneEventHandler& handler) {
    const char* tag = "ZoomAudioCallBack";
    switch (status) {
    case 0:
        Log(tag, __LINE__, "Unknown state");
        break;
    case 1:
        m_strActiveCallID.clear();
        if (m_iActiveCallCount > 0) --m_iActiveCallCount;
        handler.SendEndCallEvent(g_iDummyCallID);
        Log(tag, __LINE__, "MSG_SP_ENDED = " + g_iDummyCallID);
        break;
    case 2:
        // The headset ended one of two calls and Zoom went on with the other: end the first here.
        if (m_bCallEndedByHeadset && m_iActiveCallCount >= 2) {
            handler.SendEndCallEvent(g_iDummyCallID);
            Log(tag, __LINE__, "MSG_SP_ENDED = " + g_iDummyCallID);
            m_bCallEndedByHeadset = false;
            --m_iActiveCallCount;
        }
        m_strActiveCallID = g_iDummyCallID;
        ++m_iActiveCallCount;
        handler.SendActiveCallEvent(g_iDummyCallID);
        Log(tag, __LINE__, "MSG_SP_ACCEPTED = " + g_iDummyCallID);
        break;
    case 3:
        handler.SendMuteStatus(true);
        Log(tag, __LINE__, "MSG_SP_MUTE");
        break;
    case 4:
        handler.SendMuteStatus(false);
        Log(tag, __LINE__, "MSG_SP_UNMUTE");
        break;
    case 5:
        handler.SendIncomingCallEvent(g_iDummyCallID);
        Log(tag, __LINE__, "MSG_SP_INCOMING = " + g_iDummyCallID);
        break;
    case 6:
        if (m_strActiveCallID.empty()) {
            handler.SendOutgoingCallEvent(g_iDummyCallID);
            Log(tag, __LINE__, "MSG_SP_OUTGOING" + g_iDummyCallID);
        }
        break;
    case 9:
        Log(tag, __LINE__, "ZoomAudio_HOOK_ON_FAILED");
        break;
    default:
        break;
    }
}

void CZoomImpl::ZoomPresenceCallBack(const IMPresenceData_s* data) {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    if (!m_pActiveInstance || !data) return;
    CZoomImpl& self = *m_pActiveInstance;
    self.Log(__func__, __LINE__, "Received presence cmd=" + std::to_string(data->status));
    if (!self.m_pSoftphoneEventHandler) {
        self.Log(__func__, __LINE__, "Softphone handler is nullptr");
        return;
    }
    self.HandlePresence(data->status, *self.m_pSoftphoneEventHandler);
}

void CZoomImpl::HandlePresence(int32_t status, ISoftphoneEventHandler& handler) {
    const char* tag = "ZoomPresenceCallBack";
    switch (status) {
    case 0:
        break;
    case 1:
        handler.SendPresence("Available");
        break;
    case 2:
        Log(tag, __LINE__, "IncomingCall Presence");
        break;
    case 3:
        handler.SendPresence("Busy");
        break;
    case 4:
        handler.SendPresence("DoNotDisturb");
        break;
    case 5:
        handler.SendPresence("Offline");
        break;
    case 6:
        handler.SendPresence("Away");
        break;
    default:
        Log(tag, __LINE__, "No presence callback received from the Zoom");
        break;
    }
}

// --- the headset's commands ---

void CZoomImpl::CallEnded() {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    Log(__func__, __LINE__, "Start");
    SetAudioCmd(ZoomAudio_END); // refused or not, the call counts as ended
    m_bCallEndedByHeadset = true;
    m_strActiveCallID.clear();
    if (m_iActiveCallCount > 0) --m_iActiveCallCount;
    Log(__func__, __LINE__, "End");
}

void CZoomImpl::CallAccepted(const std::string& callId) {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    if (SetAudioCmd(ZoomAudio_ANSWER) == 0) m_strActiveCallID = callId;
}

bool CZoomImpl::MuteCall(bool mute) {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    Log(__func__, __LINE__, "Start");
    const int32_t result = SetAudioCmd(mute ? ZoomAudio_MUTE : ZoomAudio_UNMUTE);
    Log(__func__, __LINE__, "End");
    return result == 0;
}

// --- headsets ---

void CZoomImpl::InformHeadsetAvailable(const DeviceInfo& device) {
    std::lock_guard<std::mutex> lock(m_headsetListMutex);
    const bool known = std::any_of(m_availableHeadsets.begin(), m_availableHeadsets.end(),
                                   [&](const DeviceInfo& d) { return d.deviceInstanceId == device.deviceInstanceId; });
    if (!known) m_availableHeadsets.push_back(device);
    DeviceListUpdated();
}

void CZoomImpl::InformHeadsetRemoved(const DeviceInfo& device) {
    std::lock_guard<std::mutex> lock(m_headsetListMutex);
    std::erase_if(m_availableHeadsets,
                  [&](const DeviceInfo& d) { return d.deviceInstanceId == device.deviceInstanceId; });
    DeviceListUpdated();
}

void CZoomImpl::InformHeadsetConnected(const DeviceInfo& device) {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    SetAudioDevice(device.headsetName, std::to_string(device.vendorId), std::to_string(device.productId));
}

void CZoomImpl::DeviceListUpdated() {
    if (m_strConnectedHSName.empty()) {
        Log(__func__, __LINE__, "Nothing to process");
        return;
    }
    std::shared_ptr<ISoftphoneEventHandler> handler;
    {
        std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
        handler = m_pSoftphoneEventHandler;
    }
    DeviceInfo device;
    if (ZoomMatchingDevice(device)) {
        Log(__func__, __LINE__, "headset made active :" + device.friendlyName);
        if (handler) handler->SendActiveDeviceChanged(true, device.deviceInstanceId);
    } else {
        Log(__func__, __LINE__, "Unsupported active headset");
        if (handler) handler->SendActiveDeviceChanged(false, "");
    }
}

bool CZoomImpl::ZoomMatchingDevice(DeviceInfo& device) const {
    if (m_availableHeadsets.empty()) return false;
    const std::string name = Lower(m_strConnectedHSName);
    bool matched = false;
    for (const DeviceInfo& entry : m_availableHeadsets) {
        if (!name.empty() && Lower(entry.friendlyName).find(name) == std::string::npos) continue;
        Log(__func__, __LINE__, "Device Name Matching Logic Satisfied");
        device = entry; // the last match wins
        matched = true;
    }
    return matched;
}

std::string CZoomImpl::GetConnectedHSName() const {
    std::lock_guard<std::mutex> lock(m_headsetListMutex);
    return m_strConnectedHSName;
}

void CZoomImpl::SetConnectedHSName(std::string_view name) {
    std::lock_guard<std::mutex> lock(m_headsetListMutex);
    m_strConnectedHSName = name;
}

int CZoomImpl::GetActiveCallCount() const {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    return m_iActiveCallCount;
}

std::string CZoomImpl::GetActiveCallID() {
    std::lock_guard<std::mutex> lock(ZoomBridgeMutex());
    return m_strActiveCallID;
}

std::vector<DeviceInfo> CZoomImpl::GetAvailableHeadsets() const {
    std::lock_guard<std::mutex> lock(m_headsetListMutex);
    return m_availableHeadsets;
}

} // namespace kolt_sdk::zoombridge

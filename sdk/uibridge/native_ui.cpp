#include "sdk/uibridge/native_ui.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <sstream>

#include "sdk/common/common_utilities.h"
#include "sdk/uibridge/ui_bridge_factory.h"
#include "sdk/uibridge/ui_message.h"
#include "sdk/uibridge/uibridge_defs.h"

namespace kolt_sdk::uibridge {

using common_utils::CCommonUtilities;
using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;
using namespace UiBridge;

namespace {

constexpr unsigned int kIndent = 2;

std::string IconStateWord(UiRecords::HSIconState state) {
    switch (static_cast<int>(state)) {
    case 0:
        return "HSNotConnected";
    case 1:
        return "HSIdle";
    case 2:
        return "HSInUse";
    case 3:
        return "HSCallOnHold";
    case 4:
        return "HSMuted";
    case 5:
        return "NoLoggedSP";
    default:
        return "HSIconStateNone";
    }
}

} // namespace

NativeUI::NativeUI(std::shared_ptr<logmanager::ILogManager> logManager) : m_logManager(std::move(logManager)) {
    if (auto factory = CUiBridgeFactory::GetUiBridgeFactoryInstance())
        m_connectionHandler = factory->GetUIConnectionHandlerInstance();
}

NativeUI::NativeUI(std::shared_ptr<logmanager::ILogManager> logManager,
                   std::shared_ptr<IUIConnectionHandler> connectionHandler)
    : m_logManager(std::move(logManager)), m_connectionHandler(std::move(connectionHandler)) {}

void NativeUI::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_logManager) m_logManager->Log(level, component, line, text);
}

bool NativeUI::StartUIListener(std::string& error) {
    return m_connectionHandler && m_connectionHandler->StartUIServices(error);
}

void NativeUI::StopUIListener() {
    if (m_connectionHandler) m_connectionHandler->StopUIServices();
}

void NativeUI::GetCommonFormatJson(Poco::JSON::Object& envelope, const std::string& name,
                                   Poco::JSON::Object& data) const {
    envelope.set(SZ_CMD_VAL, SZ_SDK_EVENT);
    envelope.set(SZ_TYPE_VAL, SZ_TYPE_NOTIFICATION);
    envelope.set(SZ_VERSION_VAL, SZ_VERSION_VAL_2_0);
    envelope.set(SZ_TIMESTAMP_VAL, CCommonUtilities::getCurrentTimeInEpochFormat());
    data.set(SZ_UIEVENT_TYPE, name);
    envelope.set(SZ_DATA_VAL, data);
}

void NativeUI::Notify(const std::string& name, Poco::JSON::Object& data, const char* tag, bool indented) {
    Poco::JSON::Object envelope;
    GetCommonFormatJson(envelope, name, data);
    std::ostringstream out;
    envelope.stringify(out, indented ? kIndent : 0);
    const std::string text = out.str();
    if (tag) Log(LOG_DEBUG, tag, __LINE__, text);
    if (m_connectionHandler) m_connectionHandler->SendWVNotifications(text);
}

void NativeUI::HSIconStateChanged(UiRecords::HSIconState state) {
    Poco::JSON::Object data;
    data.set("IconState", IconStateWord(state));
    Notify("MSG_CC_State_Changed", data, __func__);
}

void NativeUI::SettingsChanged(const std::string& member, const std::string& settings, const char* operation) {
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        object = parser.parse(settings).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception& e) {
        // The caller may be a device-library thread: the error stops here and nothing is sent.
        Log(LOG_WARNING, operation, __LINE__, "Settings are not a JSON object: " + e.displayText());
        return;
    }
    Poco::JSON::Object data;
    data.set(member, object);
    Notify("MSG_CC_SETTINGS_CHANGED", data);
}

void NativeUI::CCSettingsChanged(const std::string& settings) {
    SettingsChanged("SettingsChanged", settings, __func__);
}

void NativeUI::KBLSettingsChanged(const std::string& settings) {
    SettingsChanged("SetKBLSettings", settings, __func__);
}

void NativeUI::SoftphoneConnChanged(std::vector<UiRecords::UISoftphonepDetails> softphones) {
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (const auto& softphone : softphones) {
        Poco::JSON::Object::Ptr record = new Poco::JSON::Object;
        softphone.GetJson(*record);
        array->add(record);
    }
    Poco::JSON::Object data;
    data.set("ConnSP", array);
    Notify("MSG_CC_SF_List_Changed", data, nullptr, true);
}

void NativeUI::HeadsetConnChanged(bool connected, const HeadsetInfo headset) {
    Poco::JSON::Object::Ptr details = new Poco::JSON::Object;
    UiRecords::UIHeadsetDetails(headset).GetJson(*details);
    Poco::JSON::Object data;
    data.set("HSConnected", std::string(connected ? "YES" : "NO"));
    data.set("HSDetails", details);
    Notify("MSG_CC_HS_Connection_Change", data);
}

void NativeUI::CallControlTerminated() {
    Poco::JSON::Object data;
    Notify("MSG_CC_APP_Terminated", data);
}

void NativeUI::DefaultSoftphoneChanged(const std::string softphoneName) {
    Poco::JSON::Object data;
    data.set("SPName", softphoneName);
    Notify("MSG_CC_Default_SP_Changed", data);
}

void NativeUI::SendSPPresenceStateToUI(const std::string deviceInstance, const std::string presence) {
    Poco::JSON::Object data;
    data.set(SZ_UI_DEVICE_INSTANCE_ID, deviceInstance);
    data.set(SZ_UI_SFSTATUS, GetBusylightState(presence));
    Notify("MSG_CC_SFStatus_Changed", data, __func__);
}

void NativeUI::SendSFNewMessageDetailsToUI(const std::string deviceInstance) {
    Poco::JSON::Object data;
    data.set(SZ_UI_DEVICE_INSTANCE_ID, deviceInstance);
    Notify("MSG_CC_SF_NEW_MESSAGE", data, __func__);
}

void NativeUI::SendCallDetailsToUI(const std::string softphoneName, const std::string deviceName,
                                   const std::string deviceInstance, const std::string callDirection,
                                   const std::string startTime, const std::string endTime) {
    Poco::JSON::Object::Ptr details = new Poco::JSON::Object;
    details->set("CallDirection", callDirection);
    details->set("DeviceInstanceID", deviceInstance);
    details->set("DeviceName", deviceName);
    details->set("EndTime", endTime);
    details->set("SPName", softphoneName);
    details->set("StartTime", startTime);
    Poco::JSON::Object data;
    data.set("CallDetails", details);
    Notify("MSG_CC_CALL_DETAILS", data, __func__);
}

std::string NativeUI::GetBusylightState(const std::string& presence) const {
    std::string state = WVPresenceState::GetWVBLState(presence);
    Log(LOG_DEBUG, __func__, __LINE__, "Busylight state " + state);
    return state;
}

void NativeUI::SendConnectedHSListToUI(const std::vector<HeadsetInfo> headsets) {
    std::vector<UiRecords::UIHeadsetDetails> records;
    for (const HeadsetInfo& headset : headsets) records.emplace_back(headset);
    std::string text;
    UiRecords::UIHeadsetDetails::GetCombinedJsonText(records, text);
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_headsetListText = std::move(text);
        m_headsetListReady = true;
    }
    m_headsetListSignal.notify_one();
}

void NativeUI::SendAvailableSPListToUI(std::vector<UiRecords::UISoftphonepDetails> softphones) {
    std::string text;
    UiRecords::UISoftphonepDetails::GetCombinedJsonText(softphones, text);
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_softphoneListText = std::move(text);
        m_softphoneListReady = true;
    }
    m_softphoneListSignal.notify_one();
}

void NativeUI::SendApplicationStateToUI(int state) {
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_applicationStateText = state == 0 ? "APP_STATE_IDLE" : "APP_STATE_IN_CALL";
        m_applicationStateReady = true;
    }
    m_applicationStateSignal.notify_one();
}

std::string NativeUI::GetHeadsetListText() const {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_headsetListText;
}

std::string NativeUI::GetSoftphoneListText() const {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_softphoneListText;
}

std::string NativeUI::GetApplicationStateText() const {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_applicationStateText;
}

} // namespace kolt_sdk::uibridge

#include "sdk/adapters/zoom/zoom_sdk_wrapper.h"

#include <climits>
#include <cstdlib>

#include "sdk/adapters/zoom/zoom_impl.h"

namespace kolt_sdk::zoombridge {

namespace {

// Under ZoomBridgeMutex.
zmSdkImplement* zmClientSDK = nullptr;
std::shared_ptr<logmanager::ILogManager> m_pLogManager;
ZMAudioDevice_s deviceInfo;
std::shared_ptr<ZoomDelegate> g_pDelegate; // kept so the framework's weak hold has something to hold

void Log(const char* tag, int line, const std::string& text) {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, tag, line, text);
}

// The leading decimal number of a text, 0 without one, clamped to 32 bits.
int32_t DecimalValue(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

std::mutex& ZoomBridgeMutex() {
    static std::mutex mutex;
    return mutex;
}

void InitZoomSDK(std::shared_ptr<logmanager::ILogManager> logManager) {
    m_pLogManager = std::move(logManager);
    Log(__func__, __LINE__, "Start");
    zmClientSDK = zmSdkImplement::SharedInstance();
    // The replaced delegate goes once a report that is running on it has returned.
    auto delegate = std::make_shared<ZoomDelegate>(m_pLogManager);
    delegate->Init();
    g_pDelegate = std::move(delegate);
}

uint64_t GetSDKAvailableFeatures() {
    uint64_t features = zmClientSDK ? zmClientSDK->GetSDKAvailableFeatures() : 0;
    Log(__func__, __LINE__, std::to_string(features));
    return features;
}

bool RegisterMsg(uint64_t features) {
    Log(__func__, __LINE__, std::to_string(features));
    return zmClientSDK && zmClientSDK->RegisterFeature(features);
}

bool SetAudioDevice(const std::string& deviceName, const std::string& vendorId, const std::string& productId) {
    Log(__func__, __LINE__, deviceName + " : " + vendorId + " : " + productId);
    bool registered = zmClientSDK && zmClientSDK->RegisterAudioDevice(deviceName, "0", vendorId, productId);
    deviceInfo.deviceIndex = "0";
    deviceInfo.deviceName = deviceName;
    deviceInfo.usbVid = DecimalValue(vendorId);
    deviceInfo.usbPid = DecimalValue(productId);
    Log(__func__, __LINE__,
        "Zoom device " + deviceName + " registration status -> " + std::string(registered ? "1" : "0"));
    return registered;
}

int32_t GetIMPresenceStatus() {
    int32_t status = zmClientSDK ? zmClientSDK->GetIMPresenceStatus() : 0;
    Log(__func__, __LINE__, std::to_string(status));
    return status;
}

int32_t SetAudioCmd(ZoomAudioCmdData command) {
    Log(__func__, __LINE__, std::to_string(command));
    // Without the SDK nothing can accept the command.
    int32_t result = zmClientSDK ? zmClientSDK->SetAudioCmd(command, deviceInfo) : -1;
    Log(__func__, __LINE__, std::to_string(result));
    return result;
}

int32_t DestroySdkChannel() {
    Log(__func__, __LINE__, "Clear audio devices");
    if (zmClientSDK) zmClientSDK->CleanupAudioDevices();
    deviceInfo = ZMAudioDevice_s{std::string(), std::string(), 0, 0};
    return 0;
}

ZoomDelegate::ZoomDelegate(std::shared_ptr<logmanager::ILogManager> logManager)
    : m_pLogManager(std::move(logManager)) {}

void ZoomDelegate::Init() {
    Log("-[ZoomDelegate init]", __LINE__, "Start");
    m_presenceStatus = 0;
    m_audioStatus = 0;
    if (zmClientSDK) zmClientSDK->setDelegate(shared_from_this());
}

void ZoomDelegate::Log(const char* tag, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, tag, line, text);
}

void ZoomDelegate::zmSdkAudioInfo(const ZMAudioData_s& data) {
    Log("-[ZoomDelegate zmSdkAudioInfo:]", __LINE__,
        "Result: " + std::to_string(data.result ? 1 : 0) + " errorCode: " + std::to_string(data.errorCode) +
            " Status: " + std::to_string(data.status) + " usbVid: " + std::to_string(data.usbVid) +
            " usbPid: " + std::to_string(data.usbPid));
    if (data.status == m_audioStatus) return;
    m_audioStatus = data.status;
    AudioData_s audio;
    audio.result = data.result;
    audio.errorCode = data.errorCode;
    audio.status = data.status;
    audio.usbVid = data.usbVid;
    audio.usbPid = data.usbPid;
    CZoomImpl::ZoomAudioCallBack(&audio);
}

void ZoomDelegate::zmSdkIMPresenceStatus(const ZMIMPresenceData_s& data) {
    const std::string errorInfo = data.errorInfo.value_or("");
    Log("-[ZoomDelegate zmSdkIMPresenceStatus:]", __LINE__,
        "Result: " + std::to_string(data.result ? 1 : 0) + " errorCode: " + std::to_string(data.errorCode) +
            " errorInfo: " + errorInfo + " Status: " + std::to_string(data.status));
    if (data.status == m_presenceStatus) return;
    m_presenceStatus = data.status;
    IMPresenceData_s presence;
    presence.result = data.result;
    presence.errorCode = data.errorCode;
    presence.status = data.status;
    presence.errorInfo = errorInfo;
    CZoomImpl::ZoomPresenceCallBack(&presence);
}

} // namespace kolt_sdk::zoombridge

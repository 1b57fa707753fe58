#pragma once

// The thin layer between the Zoom client SDK framework and the Zoom adapter: the SDK calls the adapter
// makes, and the delegate that hands the framework's audio and presence reports to the adapter.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "platform/zoomsdk/zoom_client_sdk.h"

namespace kolt_sdk::zoombridge {

// An audio report as the adapter reads it.
struct AudioData_s {
    bool result = false;
    int32_t errorCode = 0;
    int32_t status = 0;
    std::string audioObject; // the framework's object references: never filled
    std::string speakerObject;
    std::string microphoneObject;
    uint32_t usbVid = 0;
    uint32_t usbPid = 0;
};

// A presence report as the adapter reads it.
struct IMPresenceData_s {
    bool result = false;
    int32_t errorCode = 0;
    int32_t status = 0;
    std::string errorInfo; // empty when the framework gave none
};

enum ZoomAudioCmdData : int32_t {
    ZoomAudio_END = 1,
    ZoomAudio_ANSWER = 2,
    ZoomAudio_MUTE = 3,
    ZoomAudio_UNMUTE = 4,
};

// The one lock of the Zoom bridge. The SDK calls below, the adapter's call state and the active adapter
// belong to it: the Zoom reports (SDK thread) and the headset's commands (device library threads) each
// see and change them whole. Every function below expects its caller to hold it.
std::mutex& ZoomBridgeMutex();

// Connects to the framework's shared object and makes a new delegate, replacing (and freeing) the one
// of an earlier call.
void InitZoomSDK(std::shared_ptr<logmanager::ILogManager> logManager);
uint64_t GetSDKAvailableFeatures();
bool RegisterMsg(uint64_t features);
// Registers the headset with Zoom as its audio device; later audio commands name it, even when Zoom
// refused it. Ids as decimal texts.
bool SetAudioDevice(const std::string& deviceName, const std::string& vendorId, const std::string& productId);
int32_t GetIMPresenceStatus();
// 0 when Zoom accepted the command.
int32_t SetAudioCmd(ZoomAudioCmdData command);
// Clears the audio devices at Zoom and the device later commands name; always 0.
int32_t DestroySdkChannel();

// The framework's delegate: forwards each changed audio and presence status to the adapter, on the
// framework's thread. Keeps the statuses it forwarded last; a new delegate starts again from 0.
class ZoomDelegate : public zmSdkDelegate, public std::enable_shared_from_this<ZoomDelegate> {
public:
    explicit ZoomDelegate(std::shared_ptr<logmanager::ILogManager> logManager);
    // Makes itself the framework's delegate; the caller holds ZoomBridgeMutex.
    void Init();

    void zmSdkAudioInfo(const ZMAudioData_s& data) override;
    void zmSdkIMPresenceStatus(const ZMIMPresenceData_s& data) override;
    void zmSdkScreenShareInfo(const ZMEventData_s&) override {}
    void zmSdkConfChatInfo(const ZMEventData_s&) override {}
    void zmSdkCameraInfo(const ZMEventData_s&) override {}
    void zmSdkConfAudioInfo(const ZMEventData_s&) override {}
    void zmSdkConfEventInfo(const ZMEventData_s&) override {}
    void zmSdkPTEventInfo(const ZMEventData_s&) override {}
    void zmSdkConfDeviceInfo(const ZMEventData_s&) override {}
    void zmSdkUIControlInfo(const ZMEventData_s&) override {}

private:
    void Log(const char* tag, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    // Read and written on the framework's report thread only.
    int32_t m_presenceStatus = 0;
    int32_t m_audioStatus = 0;
};

} // namespace kolt_sdk::zoombridge

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/appplatform/app_websocket.h"
#include "client/audio/tones.h"
#include "client/core/istd_list.h"
#include "client/medialib/media_connection.h"
#include "client/video/media_container.h"

class AppClientMediaService;
class IDeviceIo;

// What a session asked a device query with; the device manager hands it back with the query's
// events. The service keeps it until the query has been answered, also when the session replaced it
// or has gone.
struct MediaQueryContext {
    AppClientMediaSession* session; // none once the session has gone
    std::optional<std::string> src, app;
    unsigned unanswered = 0;
    bool inUse = true; // still the session's record
};

// One web UI websocket on the media service ("/audio", "/video", "/appsharing" or a container
// path): device requests go to the session's device manager, tones and DTMF to the audio manager,
// and each channel the web UI allocates becomes a MediaConnection. It deletes itself when its
// websocket has closed and its last connection has gone. A viewer session of an MP4 or WebM
// container kind owns its container, whose pieces it sends as binary messages. Event-loop thread
// only.
class AppClientMediaSession : public AppWebsocket,
                              public UMediaContainer,
                              public istd::listElement<AppClientMediaSession> {
public:
    AppClientMediaSession(AppClientMediaService* service, IWebserverPlugin* plugin, uint32_t kind, IDeviceIo* deviceIo,
                          SSLSocketContext* socketContext, const char* containerId);
    ~AppClientMediaSession() override;

    // AppWebsocket
    const char* AppWebsocketPassword() override;
    bool AppWebsocketConnectComplete(json_io&, uint16_t) override { return true; }
    void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) override;
    void AppWebsocketBinaryMessage(void* data, size_t length) override;
    void AppWebsocketSendResult() override {}
    void AppWebsocketClosed() override;

    // UMediaContainer
    void ContainerSample(const void* data, size_t length) override;

    // ---- for the service and the connections ----
    uint32_t Kind() const { return kind; }
    IDeviceIo* DeviceIo() const { return deviceIo; }
    bool Local() const { return local; }
    bool Closing() const { return closing; }
    const char* ContainerId() const { return containerId ? containerId->c_str() : nullptr; }
    bool OwnsChannel(const char* id) const;
    // Sends when the websocket is open and the session is not closing.
    void Send(json_io& json, char* buffer);
    void SendBinary(const void* data, size_t length);
    // The stream container of an MP4 or WebM viewer session, the sharing container of kind 7; none for other
    // kinds.
    IMediaContainer* Container() const { return container.get(); }
    // A connection is being destroyed; the last one of a closing session deletes the session.
    void ConnectionGone(MediaConnection* connection);
    const istd::list<MediaConnection>& Connections() const { return connections; }
    size_t ToneCapacity() const { return toneCapacity; }
    size_t ToneCount() const { return tones.size(); }
    const ToneSegment* Tones() const { return tones.data(); }

private:
    struct StartedDevice {
        std::string id;
        unsigned count = 0;
    };
    void ChannelMessage(json_io& json, uint16_t root, const char* mt);
    // The answer to an allocation beyond the bounds (ChannelBounds).
    void RefuseChannel(const char* channel, uint32_t type);
    void Query(const char* src, const char* app);
    void Started(std::vector<StartedDevice>& list, const char* id, const char* trace);
    // The first entry's device is stopped and its count lowered (removed at 0); false when none.
    bool Stopped(std::vector<StartedDevice>& list, const char* id, bool hook);
    void StartDualTones(json_io& json, uint16_t root);
    void StartTone(json_io& json, uint16_t root);
    void SendDtmf(json_io& json, uint16_t root);
    void AddTone(const ToneSegment& segment);
    void PlayTones(uint32_t flags);
    AudioIo* Audio() const;

    AppClientMediaService* service;
    uint32_t kind;
    IDeviceIo* deviceIo;
    MediaConnectionContext context;
    std::optional<std::string> containerId;
    std::unique_ptr<IMediaContainer> container;
    bool local = false;
    std::optional<std::string> pbx;
    MediaQueryContext* queryContext = nullptr;
    std::vector<StartedDevice> startedDevices, startedHookDevices;
    istd::list<MediaConnection> connections;
    std::vector<ToneSegment> tones;
    size_t toneCapacity = 16;
    bool closing = false;
    bool destroying = false;
};

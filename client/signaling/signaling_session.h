#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/appplatform/app_updates.h"
#include "client/media/media.h"

class Signaling;
class SignalingUpdatesFilter;

// A connection of the web user interface on "/signaling": it sets the PBX connection and the
// registration, reads their state, runs the ICE-gathering media test and receives the signaling
// updates it subscribed to.
class SignalingSession : public AppUpdatesSession, public UMedia {
public:
    SignalingSession(Signaling* signaling, IWebserverPlugin* plugin);
    ~SignalingSession() override;

    // AppWebsocket
    const char* AppWebsocketPassword() override;
    bool AppWebsocketConnectComplete(json_io& json, uint16_t info) override;
    void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) override;
    void AppWebsocketClosed() override;
    // AppUpdatesSession
    void AppUpdatesSessionMessageSent() override {}

    // UMedia (the media test)
    void MediaInitializeComplete(IMedia* media, const MediaConfig& local) override;
    void MediaEventReceived(IMedia* media, int kind, std::unique_ptr<MediaEventRecord> event) override;
    void MediaCloseComplete(IMedia* media) override;

    bool Listed() const { return listed; }
    void SetListed(bool on) { listed = on; }

private:
    void Answer(const char* mt, bool syncClient, const char* syncMt);
    void SetClient(json_io& json, uint16_t root);
    void ConnInfoNotAvailable();
    void SetRegistration(json_io& json, uint16_t root);
    // "SetRTPTP4" and "SetRTPTP6": the test point of that update kind.
    void SetRTPTP(json_io& json, uint16_t root, uint32_t kind);
    void TestIceGathering();
    void ClientFilter();

    Signaling* signaling;
    std::unique_ptr<IMedia> mediaTest;
    bool closing = false;
    bool listed = false;
    std::optional<std::string> src;
    bool hasClientFilter = false;
};

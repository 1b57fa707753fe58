#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/appplatform/app_updates.h"

class Signaling;

// A state change of the PBX connection, the registration, the RTP test points or the phone app,
// delivered to the web sessions that subscribed to its kind.
class SignalingUpdate : public AppUpdate {
public:
    // mt is a constant text and is not copied; info (a JSON text) is.
    SignalingUpdate(uint32_t kind, const char* mt, const char* info, Signaling* signaling);

    uint32_t Kind() const { return kind; }
    const char* Mt() const { return mt; }
    const char* Info() const { return info ? info->c_str() : nullptr; }

private:
    uint32_t kind;
    const char* mt;
    std::optional<std::string> info;
};

// One subscription of a session on one kind, answered with the "src" of the request that made it.
class SignalingUpdatesFilter : public AppUpdatesFilter<SignalingUpdate> {
public:
    SignalingUpdatesFilter(uint32_t kind, Signaling* signaling, AppUpdatesSession* session, const char* src);

    bool Test(SignalingUpdate* update) override { return update->Kind() == kind; }
    void Send(SignalingUpdate* update) override;

private:
    uint32_t kind;
};

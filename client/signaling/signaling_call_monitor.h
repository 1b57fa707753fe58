#pragma once

#include <cstdint>

#include "client/core/istd_list.h"

class json_io;

// One follower of a call (a remote-call-control call, an RTP test point call): it learns what the
// call sends or does, what it received, and when to send its whole state again. An element of the
// call's monitor list; destroying it unlinks it, and a call deletes its monitors when it goes.
class SignalingCallMonitor : public istd::listElement<SignalingCallMonitor> {
public:
    SignalingCallMonitor() = default;
    ~SignalingCallMonitor() override = default;

    // What the call sent or did: a call message type ("setup", "rel", ...) or an event name
    // ("facility_hold", "media_data_off", ...), with the message and the index of its "sig" (or root).
    virtual void MonitorXmit(const char* type, json_io& json, uint16_t index) = 0;
    // A call message the call received, or a media event it passes on.
    virtual void MonitorRecv(const char* type, json_io& json, uint16_t index) = 0;
    virtual void MonitorSync() = 0;
};

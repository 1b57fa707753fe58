// The registration's part in reconnection: a "setup" for a call that is to be replaced sets the
// old call aside, and a lost PBX connection keeps the calls that can be rebuilt.
#include <cstring>
#include <vector>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_call_messages.h"
#include "client/signaling/signaling_registration.h"

namespace {

uint16_t reconnect_facility(json_io& json, uint16_t sig) {
    uint16_t fty = json.get_array(sig, "fty");
    uint16_t cursor = 0;
    for (uint16_t f = fty != JSON_ID_NONE ? json.get_next_object(fty, cursor) : JSON_ID_NONE; f != JSON_ID_NONE;
         f = json.get_next_object(fty, cursor)) {
        const char* type = json.get_string(f, "type");
        if (type && !std::strcmp(type, "reconnect_setup")) return f;
    }
    return JSON_ID_NONE;
}

constexpr unsigned PENDING_REPLACEMENT_MS = 90000;

} // namespace

SignalingCall* SignalingRegistration::FindReconnectId(int32_t reconnectId) const {
    for (const auto& [id, call] : calls)
        if (call->ReconnectId() == reconnectId) return call;
    return nullptr;
}

bool SignalingRegistration::MatchReconnection(int32_t id, json_io& json, uint16_t sig) {
    uint16_t reconnect = reconnect_facility(json, sig);
    bool hasId = false;
    int32_t reconnectId = reconnect != JSON_ID_NONE ? json.get_int(reconnect, "id", &hasId) : 0;
    if (SignalingCall* existing = FindCall(id)) {
        if (hasId && reconnectId == existing->ReconnectId()) {
            // one call stands aside at a time: the earlier one goes; when it takes this one with it
            // (this one was its replacement), the id is released and the setup refused with it
            if (SignalingCall* earlier = reconnectingCallDelete; earlier && earlier != existing) {
                reconnectingCallDelete = nullptr;
                earlier->Delete();
                if (FindCall(id) != existing) return false;
            }
            // the replacement comes on the broken call's own id: the old call steps aside
            signaling->LogWrite("%x:SignalingRegistration reconnect setup call %i replaces %p", trace_id(this),
                                static_cast<int>(id), static_cast<void*>(existing));
            RemoveCall(existing);
            existing->SetCallNotInTree(true);
            reconnectingCallDelete = existing;
            return true;
        }
        if (hasId) {
            SendCall(id, "rel", CAUSE_SERVICE_NOT_AVAILABLE);
            return false;
        }
        if (existing->Reconnectable() && !existing->Deleting()) {
            // one call stands aside at a time, as above
            if (pendingReconnectCall && pendingReconnectCall != existing) {
                pendingReconnectCall->ClearCall(0);
                if (FindCall(id) != existing) return false;
            }
            // perhaps its replacement without reconnect id: the old call waits aside for it
            signaling->LogWrite("%x:SignalingRegistration setup call %i sets %p aside", trace_id(this),
                                static_cast<int>(id), static_cast<void*>(existing));
            RemoveCall(existing);
            existing->SetCallNotInTree(true);
            pendingReconnectCall = existing;
            existing->AwaitReplacement(PENDING_REPLACEMENT_MS, true);
            return true;
        }
        SendCall(id, "rel", CAUSE_USER_BUSY);
        return false;
    }
    if (hasId) {
        const char* facilityHw = json.get_string(reconnect, "hw");
        const bool known = FindReconnectId(reconnectId) ||
                           (pendingReconnectCall && pendingReconnectCall->ReconnectId() == reconnectId) ||
                           (reconnectingCallDelete && reconnectingCallDelete->ReconnectId() == reconnectId);
        if (!known || !facilityHw || !hw || *hw != facilityHw) {
            SendCall(id, "rel", CAUSE_SERVICE_NOT_AVAILABLE);
            return false;
        }
    }
    return true;
}

void SignalingRegistration::ConnectionLost() {
    std::vector<int32_t> ids;
    for (const auto& [id, call] : calls) ids.push_back(id);
    for (int32_t id : ids) {
        SignalingCall* call = FindCall(id);
        if (!call) continue;
        if (call->ReconnectedCall()) {
            // a replacement under way cannot finish without the PBX
            call->SetReleasedSilently();
            call->ClearCall(CAUSE_NON_SELECTED_USER);
        } else if (call->Reconnectable() && (call->State() & CALL_PHASE_MASK) == CALL_STATE_CONNECTED) {
            signaling->LogWrite("%x:SignalingRegistration connection lost, call %i kept", trace_id(this),
                                static_cast<int>(id));
        } else {
            call->ClearCall(0);
        }
    }
}

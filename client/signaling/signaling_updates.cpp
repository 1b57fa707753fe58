/*
 * Ties a state change and a subscription to the topic that Signaling gives for their kind, and
 * writes a matching update to the filter's session as one JSON message.
 */
#include "client/signaling/signaling_updates.h"

#include <vector>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling.h"

// signaling must not be null, since the base initialiser already calls Topic on it.
SignalingUpdate::SignalingUpdate(uint32_t kind, const char* mt, const char* info, Signaling* signaling)
    : AppUpdate(signaling->Topic(static_cast<SignalingUpdateKind>(kind)), nullptr), kind(kind), mt(mt) {
    // The parameter hides the member of the same name; without info the optional stays empty and
    // Send leaves the field out.
    if (info) this->info = std::string(info);
    ILOG(signaling, LOG_APP, "%x(%u):SignalingUpdate(mt=%s)", trace_id(this), kind, mt);
}

SignalingUpdatesFilter::SignalingUpdatesFilter(uint32_t kind, Signaling* signaling, AppUpdatesSession* session,
                                               const char* src)
    : AppUpdatesFilter<SignalingUpdate>(signaling->Topic(static_cast<SignalingUpdateKind>(kind)), session, src,
                                        nullptr),
      kind(kind) {}

void SignalingUpdatesFilter::Send(SignalingUpdate* update) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    if (KeyText()) json.add_string(root, "src", KeyText());
    json.add_string(root, "mt", update->Mt());
    if (update->Info()) json.add_json(root, "info", update->Info());
    Session()->UpdateSend(json, buffer.data());
}

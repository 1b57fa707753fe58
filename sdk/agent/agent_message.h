#pragma once

#include <string>

namespace kolt_agent {

// Names and values of the agent's messages on the UI bridge's websocket.
constexpr char AGENT_CMD_VAL[] = "cmd";
constexpr char AGENT_TYPE_VAL[] = "type";
constexpr char AGENT_TYPE_REQUEST[] = "request";
constexpr char AGENT_TYPE_RESPONSE[] = "response";
constexpr char AGENT_TYPE_NOTIFICATION[] = "notification";
constexpr char AGENT_DATA_VAL[] = "data";
constexpr char AGENT_VERSION_VAL[] = "version";
constexpr char AGENT_VERSION[] = "2.0";
constexpr char AGENT_TIMESTAMP_VAL[] = "timestamp";
constexpr char AGENT_MESSAGE_VAL[] = "error";

constexpr char AGENT_REGISTER_CMD[] = "agentRegisterMsg";
constexpr char AGENT_HEARTBEAT_CMD[] = "heartBeatMsg";
constexpr char AGENT_NAME[] = "KOLTAgent";

// The current time of the system clock in whole seconds since 1970, in decimal digits.
std::string GetCurrentTimeInEpochFormat();

// The registration: compact JSON, members in ascending order, "data" {"agentName":"KOLTAgent"}.
std::string BuildRegisterMessage(const std::string& timestamp);
// The heartbeat: as the registration, with "data" the empty text.
std::string BuildHeartBeatMessage(const std::string& timestamp);

// The member key of the object "data" of message, as text; empty when message is no JSON object, has no
// object "data" or "data" has no such member. Never throws.
std::string ParseJSONMessage(const std::string& message, const std::string& key);

} // namespace kolt_agent

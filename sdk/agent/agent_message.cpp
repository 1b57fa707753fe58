#include "sdk/agent/agent_message.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <sstream>

namespace kolt_agent {

namespace {

// An object without preserved insertion order keeps its members sorted by name.
std::string Build(const char* cmd, const Poco::Dynamic::Var& data, const std::string& timestamp) {
    Poco::JSON::Object message;
    message.set(AGENT_CMD_VAL, cmd);
    message.set(AGENT_TYPE_VAL, AGENT_TYPE_REQUEST);
    message.set(AGENT_DATA_VAL, data);
    message.set(AGENT_VERSION_VAL, AGENT_VERSION);
    message.set(AGENT_TIMESTAMP_VAL, timestamp);
    std::ostringstream text;
    message.stringify(text, 0);
    return text.str();
}

} // namespace

std::string GetCurrentTimeInEpochFormat() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::to_string(seconds < 0 ? 0 : seconds);
}

std::string BuildRegisterMessage(const std::string& timestamp) {
    Poco::JSON::Object::Ptr data = new Poco::JSON::Object;
    data->set("agentName", AGENT_NAME);
    return Build(AGENT_REGISTER_CMD, data, timestamp);
}

std::string BuildHeartBeatMessage(const std::string& timestamp) {
    return Build(AGENT_HEARTBEAT_CMD, std::string(), timestamp);
}

std::string ParseJSONMessage(const std::string& message, const std::string& key) {
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var parsed = parser.parse(message);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return "";
        Poco::JSON::Object::Ptr data = parsed.extract<Poco::JSON::Object::Ptr>()->getObject(AGENT_DATA_VAL);
        if (!data || !data->has(key)) return "";
        return data->get(key).convert<std::string>();
    } catch (...) {
        return "";
    }
}

} // namespace kolt_agent

// The headset side of a REST softphone: each action becomes an event in the softphone's queue, fetched
// with GET "callevents". Called by the browser phone bridge on the device library's threads.

#include <Poco/JSON/Object.h>

#include "sdk/browsercalllistener/call_events.h"
#include "sdk/browsercalllistener/rest_handler.h"

namespace kolt_sdk::restadapter {

using logmanager::LOG_DEBUG;

namespace {

// An event object: written with its keys in ascending order, every value a text.
Poco::JSON::Object Event(const char* name) {
    Poco::JSON::Object event;
    event.set("Event", std::string(name));
    return event;
}

} // namespace

bool CRestHandler::Queue(const char* tag, const Poco::JSON::Object& event) const {
    if (!m_pCallEvents) return false;
    Log(LOG_DEBUG, tag, __LINE__, std::string("Queue ") + event.getValue<std::string>("Event"));
    m_pCallEvents->AddMessage(event);
    return true;
}

bool CRestHandler::SendOffHookMessage(int, const std::string& headsetPath) {
    if (!m_pCallEvents || !m_bIsLoggedIn || !m_bIsOffHookSupported) return false;
    Poco::JSON::Object event = Event("OffHook");
    if (!headsetPath.empty()) event.set("HeadsetPath", headsetPath);
    return Queue("SendOffHookMessage", event);
}

bool CRestHandler::SendOnHookMessage() {
    return Queue("SendOnHookMessage", Event("OnHook"));
}

bool CRestHandler::SendCallAcceptEvent(const std::string& callId) {
    Poco::JSON::Object event = Event("InCallAccepted");
    event.set("CallID", callId);
    return Queue("SendCallAcceptEvent", event);
}

bool CRestHandler::SendCallEndEvent(const std::string& id, bool rejected, bool conference) {
    Poco::JSON::Object event = Event(rejected ? "InCallRejected" : "CallEnded");
    event.set("CallType", std::string("Normal"));
    event.set(conference ? "ConfID" : "CallID", id);
    return Queue("SendCallEndEvent", event);
}

bool CRestHandler::SendCallHoldEvent(const std::string& callId) {
    Poco::JSON::Object event = Event("CallHold");
    event.set("CallType", std::string("Normal"));
    event.set("CallID", callId);
    return Queue("SendCallHoldEvent", event);
}

bool CRestHandler::SendCallResumeEvent(const std::string& callId) {
    Poco::JSON::Object event = Event("HeldCallResumed");
    event.set("CallType", std::string("Normal"));
    event.set("CallID", callId);
    return Queue("SendCallResumeEvent", event);
}

bool CRestHandler::SendListenerClosingEvent() {
    Poco::JSON::Object event = Event("ListenerClosed");
    event.set("Reason", std::string("REASON FOR SHUTDOWN"));
    return Queue("SendListenerClosingEvent", event);
}

bool CRestHandler::SendMuteEvent(bool mute) {
    if (!m_pCallEvents) return false;
    // The headset's word stands whether or not the softphone declared mute support.
    m_bIsMuted = mute;
    return Queue("SendMuteEvent", Event(mute ? "MuteSoftphone" : "UnmuteSoftphone"));
}

bool CRestHandler::SendHeadsetConnectionMessage(const std::string& name, const std::string& type,
                                                const std::string& path, bool connected) {
    Poco::JSON::Object event = Event(connected ? "HeadsetConnected" : "HeadsetDisconnected");
    event.set("HeadsetName", name);
    event.set("HeadsetType", type);
    event.set("HeadsetPath", path);
    constexpr const char* tag = "SendHeadsetConnectionMessage";
    Log(LOG_DEBUG, tag, __LINE__, "HeadsetName: " + name);
    Log(LOG_DEBUG, tag, __LINE__, "HeadsetType: " + type);
    Log(LOG_DEBUG, tag, __LINE__, "HeadsetPath: " + path);
    return Queue(tag, event);
}

bool CRestHandler::SendAvailableHeadsetMessage(const std::string& name, const std::string& path,
                                               const std::string& instanceId, const std::string& serialNumber,
                                               const std::string& productId, const std::string& vendorId,
                                               bool available) {
    Poco::JSON::Object event = Event(available ? "HeadsetAvailable" : "HeadsetRemoved");
    const std::pair<const char*, const std::string*> values[] = {
        {"HeadsetName", &name},          {"HeadsetPath", &path},    {"HeadsetInstanceId", &instanceId},
        {"SerialNumber", &serialNumber}, {"ProductId", &productId}, {"VendorId", &vendorId},
    };
    constexpr const char* tag = "SendAvailableHeadsetMessage";
    for (const auto& [key, value] : values) {
        event.set(key, *value);
        Log(LOG_DEBUG, tag, __LINE__, std::string(key) + ": " + *value);
    }
    return Queue(tag, event);
}

bool CRestHandler::SendRedialMessage(int, const std::string& headsetPath) {
    if (!m_pCallEvents || !m_bIsLoggedIn || !m_bIsRedialSupported) return false;
    {
        // The softphone's answer names the number again.
        std::lock_guard<std::mutex> lock(m_mutexCallPlacedTo);
        m_strCallPlacedTo.clear();
    }
    Poco::JSON::Object event = Event("RedialLastUser");
    if (!headsetPath.empty()) event.set("HeadsetPath", headsetPath);
    return Queue("SendRedialMessage", event);
}

bool CRestHandler::SendInCallAcceptOffHookMessage(const std::string& callId, const std::string& headsetPath) {
    Poco::JSON::Object event = Event("InCallAcceptedOnOffhook");
    event.set("CallID", callId);
    event.set("HeadsetPath", headsetPath);
    return Queue("SendInCallAcceptOffHookMessage", event);
}

} // namespace kolt_sdk::restadapter

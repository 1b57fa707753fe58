#include "sdk/browsercalllistener/call_events.h"

#include <Poco/JSON/Array.h>

namespace kolt_sdk::restadapter {

void CCallEvents::AddMessage(const Poco::JSON::Object& message) {
    std::lock_guard<std::mutex> lock(m_mutexEvents);
    m_dequeEvents.push_back(message);
}

std::deque<Poco::JSON::Object> CCallEvents::TakeEvents() {
    std::deque<Poco::JSON::Object> taken;
    std::lock_guard<std::mutex> lock(m_mutexEvents);
    taken.swap(m_dequeEvents);
    return taken;
}

bool CCallEvents::_GetCombinedEventsStringMessage(Poco::JSON::Object& out) {
    Poco::JSON::Array::Ptr events = new Poco::JSON::Array;
    // Copied out under the lock, built into JSON after it: producers on the device library's threads
    // never wait for the array to be built.
    for (const auto& event : TakeEvents()) events->add(Poco::JSON::Object::Ptr(new Poco::JSON::Object(event)));
    out.set("CallEvents", events);
    return true;
}

bool CCallEvents::HandleGET(std::string&, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    response.setChunkedTransferEncoding(true);
    response.setContentType("application/json");
    std::ostream& body = response.send();
    Poco::JSON::Object out;
    _GetCombinedEventsStringMessage(out);
    out.stringify(body);
    return true;
}

} // namespace kolt_sdk::restadapter

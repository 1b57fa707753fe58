#include "sdk/browsercalllistener/call_events.h"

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

} // namespace kolt_sdk::restadapter

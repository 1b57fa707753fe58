#pragma once

#include <Poco/JSON/Object.h>

#include <deque>
#include <mutex>

#include "sdk/browsercalllistener/rest_api.h"

namespace kolt_sdk::restadapter {

// The per-softphone queue of events waiting for the softphone to fetch them.
class ICallEvents {
public:
    virtual ~ICallEvents() = default;
    // Queues a copy of message. Any thread.
    virtual void AddMessage(const Poco::JSON::Object& message) = 0;
};

// The queue and the softphone's "callevents" resource. Unbounded: the softphone empties it by fetching.
class CCallEvents : public CRestAPI, public ICallEvents {
public:
    static constexpr const char* kWord = "callevents";
    CCallEvents() : CRestAPI(kWord) {}

    void AddMessage(const Poco::JSON::Object& message) override;
    // Every queued event, oldest first; the queue is empty afterwards. Any thread.
    std::deque<Poco::JSON::Object> TakeEvents();

private:
    std::mutex m_mutexEvents;
    std::deque<Poco::JSON::Object> m_dequeEvents;
};

} // namespace kolt_sdk::restadapter

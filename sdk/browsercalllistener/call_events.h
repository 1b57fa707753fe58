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

    // Answers {"CallEvents":[...]}, every queued event oldest first, and empties the queue.
    bool HandleGET(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;
    void AddMessage(const Poco::JSON::Object& message) override;
    // Every queued event, oldest first; the queue is empty afterwards. Any thread.
    std::deque<Poco::JSON::Object> TakeEvents();
    // Drains the queue into out's "CallEvents" array. Always true.
    bool _GetCombinedEventsStringMessage(Poco::JSON::Object& out);

private:
    std::mutex m_mutexEvents;
    std::deque<Poco::JSON::Object> m_dequeEvents;
};

} // namespace kolt_sdk::restadapter

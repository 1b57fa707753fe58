#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <cstdint>
#include <memory>

#include "platform/logkeeper/log_manager.h"
#include "sdk/browsercalllistener/rest_server.h"
#include "sdk/common/notification.h"

namespace BrowserCallListener {

class WBCCManagerImpl;

// One request on an HTTP(S) server's pool thread: the body is read here, then the request runs as a task
// on the service's executor on an in-memory copy, and the pool thread waits a bounded time for it.
class RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RequestHandler(Poco::Net::HTTPRequestHandler* manager,
                            std::shared_ptr<kolt_sdk::logmanager::ILogManager> log = nullptr)
        : m_pManager(manager), m_pLogManager(std::move(log)) {}
    // The request has been answered: the connection awaits the next one.
    ~RequestHandler() override { ConnectionGuard::AnswerSent(); }
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // The task: routes request and signals done. Runs on the executor thread.
    void handleRequestExec(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                           std::shared_ptr<kolt_sdk::common_utils::Notification> done);

    // Bodies announced or found longer than this are refused with 413.
    static constexpr std::streamsize kMaxBodyBytes = 1 << 20;

private:
    Poco::Net::HTTPRequestHandler* m_pManager;
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;
    int32_t m_waitTimeoutMs = 3000;
};

// Makes the handler of each request of one HTTP(S) server.
class RequestHandlerFactory : public StoppableHandlerFactory {
public:
    RequestHandlerFactory(WBCCManagerImpl* manager, std::shared_ptr<kolt_sdk::logmanager::ILogManager> log)
        : m_pManager(manager), m_pLogManager(std::move(log)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    WBCCManagerImpl* m_pManager;
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;
};

} // namespace BrowserCallListener

#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace BrowserCallListener {

class WBCCManagerImpl;

// One request on an HTTP(S) server's pool thread. The hand-off to the router joins here; until then the
// request is left unanswered.
class RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RequestHandler(WBCCManagerImpl* manager) : m_pManager(manager) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    WBCCManagerImpl* m_pManager;
};

// Makes the handler of each request of one HTTP(S) server.
class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit RequestHandlerFactory(WBCCManagerImpl* manager) : m_pManager(manager) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    WBCCManagerImpl* m_pManager;
};

} // namespace BrowserCallListener

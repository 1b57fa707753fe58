#pragma once

// One REST port: a TCP server running Poco's HTTP connections, each under the connection guard,
// which watches it from its accept to its end (Poco's own HTTP server offers no place for that).

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/ThreadPool.h>

#include <memory>

#include "sdk/browsercalllistener/blocking_tcp_server.h"
#include "sdk/browsercalllistener/connection_guard.h"

namespace BrowserCallListener {

// The handler factory of a REST server, which can also tell the connections that the server stops.
class StoppableHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    // Connections end after their current request, or at once with abortCurrent.
    void NotifyStopped(bool abortCurrent) { serverStopped(this, abortCurrent); }
};

class RestServer {
public:
    // filter: the check of the peer before the guard admits the connection; may be null.
    RestServer(Poco::SharedPtr<StoppableHandlerFactory> factory, Poco::ThreadPool& pool,
               const Poco::Net::ServerSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
               std::shared_ptr<ConnectionGuard> guard, Poco::Net::TCPServerConnectionFilter::Ptr filter);

    RestServer(const RestServer&) = delete;
    RestServer& operator=(const RestServer&) = delete;

    void start();
    // Stops accepting.
    void stop();
    // Stops accepting and ends the connections (the current requests too with abortCurrent).
    void stopAll(bool abortCurrent);

private:
    Poco::SharedPtr<StoppableHandlerFactory> m_factory;
    BlockingTcpServer m_server;
};

} // namespace BrowserCallListener

#pragma once

// A TCP server like Poco's, whose accept thread sleeps until a connection or a stop arrives. Poco's own
// server wakes four times a second to look at its stop flag; with four REST ports that kept an idle
// service waking sixteen times a second.

#include <Poco/AutoPtr.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h> // the connection filter
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/ThreadPool.h>

#include <thread>

#include "sdk/base/posix_io.h"

namespace BrowserCallListener {

class BlockingTcpServer {
public:
    // Takes the factory as Poco's server does; params may be null (Poco's defaults).
    BlockingTcpServer(Poco::Net::TCPServerConnectionFactory::Ptr factory, Poco::ThreadPool& pool,
                      const Poco::Net::ServerSocket& socket, Poco::Net::TCPServerParams::Ptr params);
    ~BlockingTcpServer();

    BlockingTcpServer(const BlockingTcpServer&) = delete;
    BlockingTcpServer& operator=(const BlockingTcpServer&) = delete;

    // Before start only.
    void setConnectionFilter(const Poco::Net::TCPServerConnectionFilter::Ptr& filter) { m_filter = filter; }

    void start();
    // Ends the accept thread, then the dispatcher (queued connections are dropped; running ones go on).
    void stop();

private:
    void run();
    void acceptOne();

    Poco::Net::ServerSocket m_socket;
    Poco::AutoPtr<Poco::Net::TCPServerDispatcher> m_dispatcher;
    Poco::Net::TCPServerConnectionFilter::Ptr m_filter;
    kolt_sdk::common_utils::UniqueFd m_stopEvent;
    std::thread m_thread;
    bool m_stopped = true;
};

} // namespace BrowserCallListener

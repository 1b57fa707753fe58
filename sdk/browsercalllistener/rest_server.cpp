/*
 * Runs Poco's HTTP handling inside a TCP server so that a ConnectionGuard can follow each
 * connection. The filter admits an accepted socket to the guard, the connection factory then wraps
 * it in a GuardedConnection, and that object enters and leaves the guard around the HTTP work.
 * Filter and connections share one guard through shared pointers, so it outlives them. RestServer
 * also keeps the handler factory, through which stopAll reaches connections that are still
 * running.
 */
#include "sdk/browsercalllistener/rest_server.h"

#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/TCPServerConnection.h>

#include <utility>

namespace BrowserCallListener {

namespace {

// Poco's HTTP connection, watched by the guard while it runs.
class GuardedConnection : public Poco::Net::TCPServerConnection {
public:
    GuardedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                      Poco::Net::HTTPRequestHandlerFactory::Ptr factory, std::shared_ptr<ConnectionGuard> guard)
        : TCPServerConnection(socket), m_params(std::move(params)), m_factory(std::move(factory)),
          m_guard(std::move(guard)) {}

    void run() override {
        // Called before leave exists, so if Enter throws, Leave is not called for an entry that
        // never happened.
        m_guard->Enter(socket());
        // Left before the socket is closed (with this object, after run), even when run throws.
        struct Leave {
            ConnectionGuard& guard;
            ~Leave() { guard.Leave(); }
        } leave{*m_guard};
        // Declared after leave and so destroyed before it: the HTTP connection is gone by the time
        // the guard is told. Its run() is called directly and serves the requests on the current
        // thread.
        Poco::Net::HTTPServerConnection connection(socket(), m_params, m_factory);
        connection.run();
    }

private:
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_factory;
    std::shared_ptr<ConnectionGuard> m_guard;
};

class GuardedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    GuardedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                             std::shared_ptr<ConnectionGuard> guard)
        : m_params(std::move(params)), m_factory(std::move(factory)), m_guard(std::move(guard)) {}

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
        // Ownership passes to Poco's server, which deletes the connection after its run.
        return new GuardedConnection(socket, m_params, m_factory, m_guard);
    }

private:
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_factory;
    std::shared_ptr<ConnectionGuard> m_guard;
};

// Admits to the guard the connections that the peer check lets in.
class AdmittingFilter : public Poco::Net::TCPServerConnectionFilter {
public:
    AdmittingFilter(Poco::Net::TCPServerConnectionFilter::Ptr check, std::shared_ptr<ConnectionGuard> guard)
        : m_check(std::move(check)), m_guard(std::move(guard)) {}

    bool accept(const Poco::Net::StreamSocket& socket) override {
        // The check comes first, so a refused peer never reaches the guard. With a null check
        // every connection is admitted.
        if (m_check && !m_check->accept(socket)) return false;
        m_guard->Admit(socket);
        return true;
    }

private:
    Poco::Net::TCPServerConnectionFilter::Ptr m_check;
    std::shared_ptr<ConnectionGuard> m_guard;
};

} // namespace

// m_server is built from m_factory, not from the moved-out parameter, so m_factory must stay
// declared before m_server. Both hold the same factory object, which NotifyStopped depends on.
// params and guard are passed as copies here because they are used again.
RestServer::RestServer(Poco::SharedPtr<StoppableHandlerFactory> factory, Poco::ThreadPool& pool,
                       const Poco::Net::ServerSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                       std::shared_ptr<ConnectionGuard> guard, Poco::Net::TCPServerConnectionFilter::Ptr filter)
    : m_factory(std::move(factory)),
      m_server(new GuardedConnectionFactory(params, Poco::Net::HTTPRequestHandlerFactory::Ptr(m_factory), guard), pool,
               socket, params) {
    // Installed in the constructor, before start() can run, so no connection is accepted without
    // passing the filter.
    m_server.setConnectionFilter(new AdmittingFilter(std::move(filter), std::move(guard)));
}

void RestServer::start() {
    m_server.start();
}

// Sends no notice to the connections, unlike stopAll.
void RestServer::stop() {
    m_server.stop();
}

void RestServer::stopAll(bool abortCurrent) {
    // Accepting ends before the notice goes out, since a connection that subscribes to the
    // factory's event later would miss it.
    m_server.stop();
    // Poco's HTTP connections listen to this factory's serverStopped event. With true they drop
    // the current request, as WBCCManagerImpl::Destroy asks; with false they finish it first.
    m_factory->NotifyStopped(abortCurrent);
}

} // namespace BrowserCallListener

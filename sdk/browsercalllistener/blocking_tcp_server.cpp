#include "sdk/browsercalllistener/blocking_tcp_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <Poco/ErrorHandler.h>
#include <Poco/Net/NetException.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace BrowserCallListener {

BlockingTcpServer::BlockingTcpServer(Poco::Net::TCPServerConnectionFactory::Ptr factory, Poco::ThreadPool& pool,
                                     const Poco::Net::ServerSocket& socket, Poco::Net::TCPServerParams::Ptr params)
    : m_socket(socket), m_dispatcher(new Poco::Net::TCPServerDispatcher(std::move(factory), pool, std::move(params))),
      m_stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_stopEvent.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

BlockingTcpServer::~BlockingTcpServer() {
    try {
        stop();
    } catch (...) {
        Poco::ErrorHandler::handle();
    }
}

void BlockingTcpServer::start() {
    if (!m_stopped) return;
    uint64_t drained;
    while (::read(m_stopEvent.get(), &drained, sizeof drained) > 0) {
    }
    m_stopped = false;
    m_thread = std::thread([this] { run(); });
}

void BlockingTcpServer::stop() {
    if (m_stopped) return;
    m_stopped = true;
    const uint64_t one = 1;
    while (::write(m_stopEvent.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
    m_dispatcher->stop();
}

void BlockingTcpServer::run() {
    pollfd fds[2] = {{m_socket.impl()->sockfd(), POLLIN, 0}, {m_stopEvent.get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Poco's server also retries after a failed poll, once the resource shortage may have passed.
            Poco::ErrorHandler::handle(std::system_error(errno, std::generic_category(), "poll"));
            ::poll(nullptr, 0, 50);
            continue;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) acceptOne();
    }
}

void BlockingTcpServer::acceptOne() {
    try {
        Poco::Net::StreamSocket socket = m_socket.acceptConnection();
        if (m_filter && !m_filter->accept(socket)) return;
        socket.setNoDelay(true);
        m_dispatcher->enqueue(socket);
    } catch (Poco::Exception& error) {
        Poco::ErrorHandler::handle(error);
    } catch (std::exception& error) {
        Poco::ErrorHandler::handle(error);
    } catch (...) {
        Poco::ErrorHandler::handle();
    }
}

} // namespace BrowserCallListener

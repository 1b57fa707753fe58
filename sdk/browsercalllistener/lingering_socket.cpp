#include "sdk/browsercalllistener/lingering_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace BrowserCallListener {

namespace asio = websocketpp::lib::asio;
using websocketpp::transport::asio::socket::shutdown_handler;

// One closing connection's reading of what its peer still sends. It holds the connection, and with it
// the socket, until it has finished; its handlers run in the connection's strand.
//
// It watches a duplicate of the socket's descriptor: after a close handshake the library still has a
// read of its own pending on the socket, which may take the data (or the end of stream) first, and a
// wait queued behind that read on the same descriptor would not be woken by the same readiness again.
// On a descriptor of its own the wait is woken whenever the socket is readable; whichever reads first
// takes the data, and the end of stream reaches both.
class LingeringSocketConnection::Drain : public std::enable_shared_from_this<Drain> {
public:
    Drain(std::shared_ptr<LingeringSocketConnection> connection, int watched, shutdown_handler done)
        : m_connection(std::move(connection)), m_socket(m_connection->get_socket()),
          m_watch(m_socket.get_executor(), watched), m_timer(m_socket.get_executor()),
          m_left(m_connection->m_limits.bytes), m_done(std::move(done)) {}

    template <class Handler>
    auto Bound(Handler handler) {
        return asio::bind_executor(*m_connection->m_strand, std::move(handler));
    }

    void Start() {
        m_timer.expires_after(m_connection->m_limits.time);
        m_timer.async_wait(Bound([self = shared_from_this()](const asio::error_code& error) {
            if (error != asio::error::operation_aborted) self->Finish();
        }));
        if (m_left == 0) return Finish();
        AwaitData();
    }

private:
    void AwaitData() {
        m_watch.async_wait(asio::posix::stream_descriptor::wait_read,
                           Bound([self = shared_from_this()](const asio::error_code& error) {
                               if (self->m_finished) return;
                               if (error) return self->Finish();
                               self->Discard();
                           }));
    }
    void Discard() {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(m_watch.native_handle(), buffer, std::min(sizeof(buffer), m_left), MSG_DONTWAIT);
            if (got > 0) {
                m_left -= static_cast<size_t>(got);
                if (m_left == 0) return Finish();
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return AwaitData();
            return Finish(); // the peer's end of stream, or its reset
        }
    }
    void Finish() {
        if (m_finished) return;
        m_finished = true;
        m_timer.cancel();
        asio::error_code ignored;
        m_watch.cancel(ignored);
        // Ends a read of the library's that is still pending. Data that arrives from now on is answered
        // with a reset: the limits were reached.
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
        auto done = std::move(m_done);
        done(asio::error_code());
    }

    std::shared_ptr<LingeringSocketConnection> m_connection;
    asio::ip::tcp::socket& m_socket;
    asio::posix::stream_descriptor m_watch;
    asio::steady_timer m_timer;
    size_t m_left;
    shutdown_handler m_done;
    bool m_finished = false;
};

websocketpp::lib::error_code LingeringSocketConnection::init_asio(io_service_ptr service, strand_ptr strand,
                                                                  bool isServer) {
    // Without a strand of the library's (a configuration without threads), one of the drain's own.
    m_strand = strand ? strand : std::make_shared<asio::io_service::strand>(*service);
    return base::init_asio(service, strand, isServer);
}

void LingeringSocketConnection::async_shutdown(shutdown_handler handler) {
    asio::error_code error;
    get_socket().shutdown(asio::ip::tcp::socket::shutdown_send, error);
    if (error) {
        // The connection is gone already (the peer reset it): nothing to wait for.
        asio::error_code ignored;
        get_socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        handler(error);
        return;
    }
    const int watched = ::fcntl(get_socket().native_handle(), F_DUPFD_CLOEXEC, 0);
    if (watched < 0) {
        // Out of descriptors: closes as the library's own socket would.
        asio::error_code ignored;
        get_socket().shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
        handler(asio::error_code());
        return;
    }
    std::make_shared<Drain>(std::static_pointer_cast<LingeringSocketConnection>(get_shared()), watched,
                            std::move(handler))
        ->Start();
}

} // namespace BrowserCallListener

#include "client/service/streamsocket.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

using sockutil::errtext;
using sockutil::id;

unsigned StreamSocket::acceptRetryMs = 200;

namespace {
// Failures of accept() that pass once other connections close or memory is freed.
bool lacks_resources(int e) {
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}
} // namespace

StreamSocket::StreamSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider,
                           const StreamTraits& texts)
    : SocketBase(iomux, user, log, provider, texts.socket), texts(texts) {}

StreamSocket::~StreamSocket() {
    if (acceptedFd >= 0) ::close(acceptedFd);
    // the UIoExec part cancels posts that are still queued
}

void StreamSocket::OpenFailed(const char* step) {
    TraceFailed("OpenSocket", step);
    SetReason(SSR_OPEN_FAILED);
    Shutdown();
}

bool StreamSocket::Watch(const char* operation, socket_shutdown_reason_t reason) {
    if (!iomux->FDRegister(fd, this, true)) {
        SOCKET_LOG("%s no room in the event loop", operation);
        SetReason(reason);
        Shutdown();
        return false;
    }
    RequestIoEvents(false, false);
    return true;
}

void StreamSocket::ReportBound() {
    char text[128] = "";
    uint16_t port = 0;
    BoundAddress(text, sizeof(text), &port);
    if (state != SST_LISTENING) state = SST_BOUND;
    NotifyBindResult(text, port);
}

void StreamSocket::Listen() {
    SOCKET_LOG("Listen");
    if (shutdownRequested) return;
    if (state != SST_BIND_DONE && state != SST_BOUND) SOCKET_ASSERT(texts.listenState);
    if (::listen(fd, 128) < 0) {
        int e = errno;
        SOCKET_LOG(texts.listenFailed, e, errtext(e));
        SetReason(SSR_LISTEN_FAILED);
        Shutdown();
        return;
    }
    if (Watch("Listen", SSR_LISTEN_FAILED)) state = SST_LISTENING;
}

const char* StreamSocket::AcceptedPeer(const sockaddr_storage&, char*, size_t, uint16_t*) {
    return nullptr;
}

bool StreamSocket::DoAccept() {
    if (state != SST_LISTENING) return true;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    acceptedFd = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    int e = errno;
    if (acceptedFd < 0 && lacks_resources(e)) {
        acceptedFd = -1;
        RestAccepting(e);
        return true;
    }
    if (acceptResting) {
        acceptResting = false;
        SOCKET_LOG("DoAccept accept() works again");
    }
    RequestIoEvents(true, false);
    if (acceptedFd < 0) {
        acceptedFd = -1;
        if (e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED) return true;
        SOCKET_LOG(texts.acceptFailed, e, errtext(e));
        SetReason(SSR_ACCEPT_FAILED);
        return false;
    }
    state = SST_NEED_ACCEPT;
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    const char* address = AcceptedPeer(peer, text, sizeof(text), &port);
    SOCKET_LOG("SocketListenResult remoteAddr:%s remotePort:%i", address ? address : "(null)", port);
    user->SocketListenResult(this, address, port);
    Post(KIND_ACCEPT);
    return true;
}

StreamSocket::Dumps& StreamSocket::TrafficDumps() {
    if (!dumps) dumps = std::make_unique<Dumps>();
    return *dumps;
}

void StreamSocket::RestAccepting(int error) {
    // One line per episode: a full descriptor table may last long, and every retry would log.
    if (!acceptResting)
        Trace("DoAccept accept() failed (%u : %s), the listener takes connections again in %u ms", error,
              errtext(error), acceptRetryMs);
    acceptResting = true;
    // Not asking for readability again until then: the waiting connection would wake the loop on
    // every turn.
    if (!acceptRetry) acceptRetry = std::make_unique<ITimer>(iomux, this);
    if (!acceptRetry->IsRunning()) acceptRetry->Start(acceptRetryMs);
}

void StreamSocket::TimerOnTimeout(ITimer*) {
    if (state == SST_LISTENING) RequestIoEvents(true, false);
}

void StreamSocket::Accept(USocket* remoteUser) {
    SOCKET_LOG("Accept remoteUser:%08x", id(remoteUser));
    if (!isServer) SOCKET_ASSERT(texts.acceptNotServer);
    if (state != SST_NEED_ACCEPT) SOCKET_ASSERT(texts.acceptNotWaiting);
    state = SST_LISTENING;
    // Also when the answer comes after SocketListenResult returned: the next waiting connection
    // must be noticed again.
    RequestIoEvents(true, false);
    if (!remoteUser) {
        ::close(acceptedFd);
        acceptedFd = -1;
        return;
    }
    auto* socket = static_cast<StreamSocket*>(provider->AllocateSocket(iomux, remoteUser, log));
    socket->state = SST_CONNECTED;
    iomux->FDUnblock(acceptedFd);
    bool registered = iomux->FDRegister(acceptedFd, socket, true);
    acceptedFd = -1;
    if (registered) {
        socket->RequestIoEvents(false, false);
    } else {
        SOCKET_LOG("Accept no room in the event loop");
        socket->SetReason(SSR_SOCKET_ERROR);
        socket->Shutdown();
    }
    Accepted(socket, remoteUser);
    remoteUser->SocketAcceptComplete(socket);
}

void StreamSocket::Send(const void* data, size_t length) {
    SOCKET_LOG("Send len:%i", static_cast<int>(length));
    if (log->LogOn(traits.logFlag)) TrafficDumps().send.Dump(log, data, length);
    SendPieces(data, length, nullptr, 0);
}

void StreamSocket::SendWithHead(const void* head, size_t headLength, const void* body, size_t bodyLength) {
    if (!headLength || !bodyLength) {
        Send(headLength ? head : body, headLength + bodyLength);
        return;
    }
    SOCKET_LOG("Send len:%i", static_cast<int>(headLength + bodyLength));
    if (log->LogOn(traits.logFlag)) {
        TrafficDumps().send.Dump(log, head, headLength);
        TrafficDumps().send.Dump(log, body, bodyLength);
    }
    SendPieces(head, headLength, body, bodyLength);
}

void StreamSocket::SendWithStaticBody(const void* head, size_t headLength, const void* body, size_t bodyLength) {
    if (!bodyLength) {
        Send(head, headLength);
        return;
    }
    SOCKET_LOG("Send len:%i", static_cast<int>(headLength + bodyLength));
    if (log->LogOn(traits.logFlag)) {
        if (headLength) TrafficDumps().send.Dump(log, head, headLength);
        TrafficDumps().send.Dump(log, body, bodyLength);
    }
    SendPieces(head, headLength, body, bodyLength, true);
}

void StreamSocket::SendPieces(const void* first, size_t firstLength, const void* second, size_t secondLength,
                              bool secondStatic) {
    size_t length = firstLength + secondLength;
    // Data for a connection that is closing or over must not go out on a later one of this object.
    if (shutdownRequested || ended) return;
    if (isServer) SOCKET_ASSERT(texts.sendOnServer);
    // Before the connection stands the data waits in the queue and leaves, in order, once it does.
    if (!sendQueue.empty() || state == SST_CLOSED || state == SST_OPENED || state == SST_CONNECTING) {
        if (secondStatic)
            sendQueue.pushView(first, firstLength, second, secondLength);
        else
            sendQueue.push(first, firstLength, second, secondLength);
        return;
    }
    ssize_t n;
    if (secondLength) {
        iovec pieces[2] = {{const_cast<void*>(first), firstLength}, {const_cast<void*>(second), secondLength}};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = 2;
        n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } else {
        n = ::send(fd, first, firstLength, MSG_NOSIGNAL);
    }
    int e = errno;
    RequestIoEvents(false, true);
    if (n >= 0 && static_cast<size_t>(n) == length) {
        Post(KIND_SEND_DONE);
        return;
    }
    if (n < 0 && e != EAGAIN && e != EWOULDBLOCK) {
        SetReason(e == ECONNRESET ? SSR_REMOTE_CLOSED : SSR_SOCKET_ERROR);
        SOCKET_LOG(texts.sendFailed, e, errtext(e), fd);
        Shutdown();
        return;
    }
    TraceKeeping(n, length);
    size_t sent = n < 0 ? 0 : static_cast<size_t>(n);
    if (secondStatic && sent >= firstLength)
        sendQueue.pushView(nullptr, 0, static_cast<const uint8_t*>(second) + (sent - firstLength), length - sent);
    else if (secondStatic)
        sendQueue.pushView(static_cast<const uint8_t*>(first) + sent, firstLength - sent, second, secondLength);
    else if (sent >= firstLength)
        sendQueue.push(static_cast<const uint8_t*>(second) + (sent - firstLength), length - sent);
    else
        sendQueue.push(static_cast<const uint8_t*>(first) + sent, firstLength - sent, second, secondLength);
}

void StreamSocket::TraceKeeping(ssize_t sent, size_t length) {
    if (!log->LogOn(traits.logFlag)) return;
    if (sent < 0) {
        // a text without conversions
        if (texts.keepLinesPlain)
            log->LogWrite("%s", texts.keepAll);
        else
            Trace("%s", texts.keepAll);
        return;
    }
    auto n = static_cast<unsigned>(sent);
    auto all = static_cast<unsigned>(length);
    auto rest = static_cast<unsigned>(length - static_cast<size_t>(sent));
    if (texts.keepLinesPlain)
        log->LogWrite(texts.keepRest, n, all, rest);
    else
        Trace(texts.keepRest, n, all, rest);
}

bool StreamSocket::SendQueuedData() {
    while (!sendQueue.empty()) {
        auto& record = sendQueue.front();
        iovec pieces[2];
        int count = 0;
        if (record.remaining) pieces[count++] = {record.data.get() + record.offset, record.remaining};
        if (record.viewRemaining) pieces[count++] = {const_cast<uint8_t*>(record.view), record.viewRemaining};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = count ? ::sendmsg(fd, &message, MSG_NOSIGNAL) : 0;
        int e = errno;
        RequestIoEvents(false, true);
        if (n < 0) {
            if (e == EAGAIN || e == EWOULDBLOCK) return true;
            SetReason(e == ECONNRESET ? SSR_REMOTE_CLOSED : SSR_SOCKET_ERROR);
            SOCKET_LOG(texts.sendQueuedFailed, e, errtext(e));
            return false;
        }
        size_t total = record.remaining + record.viewRemaining;
        if (texts.queuedSent) SOCKET_LOG(texts.queuedSent, static_cast<int>(n), static_cast<int>(total));
        if (static_cast<size_t>(n) < total) {
            size_t copied = std::min(static_cast<size_t>(n), record.remaining);
            record.offset += copied;
            record.remaining -= copied;
            record.view += static_cast<size_t>(n) - copied;
            record.viewRemaining -= static_cast<size_t>(n) - copied;
            return true;
        }
        sendQueue.pop();
        ReportSent();
        // the user may have shut the socket down meanwhile; queued data is still sent
    }
    return true;
}

bool StreamSocket::PeekByte() {
    uint8_t byte;
    return fd >= 0 && ::recv(fd, &byte, 1, MSG_PEEK) == 1;
}

void StreamSocket::Recv(void* buffer, size_t length, bool partial) {
    SOCKET_LOG("Recv len:%i recvPartial:%i", static_cast<int>(length), partial ? 1 : 0);
    if (isServer) SOCKET_ASSERT(texts.recvOnServer);
    if (recvBuffer) SOCKET_ASSERT(texts.recvPending);
    if (!buffer) SOCKET_ASSERT(texts.recvNull);
    recvBuffer = static_cast<uint8_t*>(buffer);
    recvLength = length;
    recvReceived = 0;
    recvPartial = partial;
    if (shutdownRequested || state == SST_CLOSED) return;
    if (length == 0) {
        Post(KIND_EMPTY_RECEIVE);
        return;
    }
    if (state == SST_CONNECTED && !isHangup && !isError) {
        // What has arrived is read now, in the one call a look would have cost; the user hears of it
        // from the post. Nothing yet, the end or an error: the poll reports it, as after a look.
        ssize_t n = ::recv(fd, recvBuffer, recvLength, 0);
        RequestIoEvents(true, false);
        if (n > 0) {
            recvReceived = static_cast<size_t>(n);
            Post(KIND_RECEIVE);
        }
    } else if (state == SST_CONNECTED && PeekByte()) {
        Post(KIND_RECEIVE);
    } else if (state == SST_CONNECTED && (isHangup || isError)) {
        state = SST_SHUTDOWN;
        Post(KIND_SHUTDOWN);
    } else {
        RequestIoEvents(true, false);
    }
}

bool StreamSocket::ReceiveData() {
    if (!recvBuffer) {
        uint8_t byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
        if (n == 0) {
            SetReason(SSR_REMOTE_CLOSED);
            return false;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            int e = errno;
            SOCKET_LOG(texts.recvFailed, e, errtext(e));
            SetReason(SSR_SOCKET_ERROR);
            return false;
        }
        return true;
    }
    auto complete = [this] { return recvReceived == recvLength || (recvPartial && recvReceived > 0); };
    if (!complete()) {
        ssize_t n = ::recv(fd, recvBuffer + recvReceived, recvLength - recvReceived, 0);
        int e = errno;
        RequestIoEvents(true, false);
        if (n == 0) {
            SetReason(SSR_REMOTE_CLOSED);
            return false;
        }
        if (n < 0) {
            if (e == EAGAIN || e == EWOULDBLOCK) return true;
            SOCKET_LOG(texts.recvFailed, e, errtext(e));
            SetReason(SSR_SOCKET_ERROR);
            return false;
        }
        recvReceived += static_cast<size_t>(n);
    }
    if (complete()) {
        uint8_t* buffer = recvBuffer;
        size_t total = recvReceived;
        recvBuffer = nullptr;
        SOCKET_LOG("SocketRecvResult len:%i", static_cast<int>(total));
        if (log->LogOn(traits.logFlag)) TrafficDumps().recv.Dump(log, buffer, total);
        user->SocketRecvResult(this, buffer, total);
        return true;
    }
    if (isError) {
        SetReason(SSR_SOCKET_ERROR);
        return false;
    }
    if (isHangup) {
        SetReason(SSR_REMOTE_CLOSED);
        return false;
    }
    return true;
}

bool StreamSocket::ReadSocketError(int* error) {
    if (sockutil::read_socket_error(fd, error)) return true;
    int e = errno;
    SOCKET_LOG("IoContextNotify getsockopt() failed (%u : %s)", e, errtext(e));
    return false;
}

void StreamSocket::IoContextNotify(bool read, bool write) {
    SOCKET_LOG("IoContextNotify getsockopt() isError:%u isHangup:%u", isError ? 1u : 0u, isHangup ? 1u : 0u);
    // A close is waiting for its posts: nothing more to do on the descriptor.
    if (state == SST_SHUTDOWN || state == SST_CLOSED) return;
    int soError = 0;
    bool soErrorRead = false;
    if (isError) {
        soErrorRead = ReadSocketError(&soError);
        if (soErrorRead && soError) SOCKET_LOG("IoContextNotify socket error (%u : %s)", soError, errtext(soError));
    }
    if (write) {
        if (state == SST_CONNECTING) {
            if (!soErrorRead && !ReadSocketError(&soError)) {
                DoShutdown();
                return;
            }
            if (soError) {
                SOCKET_LOG("IoContextNotify socket connection failed (%u : %s)", soError, errtext(soError));
                SetReason(SSR_CONNECT_FAILED);
                DoShutdown();
                return;
            }
            if (!ReportConnected()) return;
        }
        if (!sendQueue.empty() && state == SST_CONNECTED && !SendQueuedData()) {
            DoShutdown();
            return;
        }
        if (sendQueue.empty() && shutdownRequested && pendingExecs == 0) {
            DoShutdown();
            return;
        }
    }
    if (read) {
        bool ok = isServer ? DoAccept() : (state == SST_CONNECTED ? ReceiveData() : true);
        if (!ok) {
            DoShutdown();
            return;
        }
        if (state == SST_CLOSED || state == SST_SHUTDOWN) return;
    }
    if (isError && soError != ECONNABORTED) {
        SetReason(SSR_SOCKET_ERROR);
    } else if (isHangup) {
        SetReason(isError ? SSR_SOCKET_ERROR : SSR_REMOTE_CLOSED);
    } else {
        return;
    }
    // Unread data keeps the connection open until it has been received.
    if (shutdownRequested || isServer || !PeekByte()) {
        DoShutdown();
        return;
    }
    // Nothing more can arrive after a hang-up, which the loop would report on every turn: unless
    // data still waits to be sent, the descriptor leaves the poll set, and the rest is read
    // through the posts of Recv.
    if (isHangup && sendQueue.empty()) iomux->FDUnregister(this);
}

void StreamSocket::IoExec(int kind) {
    pendingExecs--;
    switch (kind) {
    case KIND_SEND_DONE:
        ReportSent();
        break;
    case KIND_RECEIVE:
        if (state == SST_CONNECTED && !ReceiveData()) {
            DoShutdown();
            return;
        }
        // Past a hang-up the loop no longer watches the descriptor: the close follows the last byte.
        if (state == SST_CONNECTED && isHangup && !registered && !PeekByte()) {
            DoShutdown();
            return;
        }
        break;
    case KIND_BIND_DONE:
        ReportBound();
        break;
    case KIND_SHUTDOWN:
        break;
    case KIND_ACCEPT:
        // Where a failure here does not close the listener, its reason is reported at the close.
        if (!DoAccept() && texts.postedAcceptFailureCloses) {
            DoShutdown();
            return;
        }
        break;
    case KIND_EMPTY_RECEIVE:
        if (recvBuffer) {
            uint8_t* buffer = recvBuffer;
            recvBuffer = nullptr;
            SOCKET_LOG("SocketRecvResult len:%i", 0);
            user->SocketRecvResult(this, buffer, 0);
        }
        break;
    }
    // With queued data and no failure the close waits until the data has been sent; data queued
    // for a connection that was never started has nowhere to go.
    bool dataToSend = !sendQueue.empty() && (state == SST_CONNECTED || state == SST_CONNECTING);
    if (CloseDue() && (state == SST_SHUTDOWN || shutdownReason != SSR_NORMAL || !dataToSend)) DoShutdown();
}

void StreamSocket::DoShutdown() {
    if (!CloseNow()) return;
    ReleaseDescriptor();
    if (acceptRetry) acceptRetry->Cancel();
    acceptResting = false;
    if (acceptedFd >= 0) {
        ::close(acceptedFd);
        acceptedFd = -1;
    }
    // Data of this connection must never go out on a later one.
    sendQueue.clear();
    CancelReceive();
    isServer = false;
    ReportShutdown();
}

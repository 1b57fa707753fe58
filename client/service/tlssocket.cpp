#include "client/service/tlssocket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/core/debug.h"
#include "client/service/openssl.h"

using sockutil::id;

#define TLS_TRACE(...)                                                                                                 \
    do {                                                                                                               \
        if (log->LogOn(LOG_TLS)) Trace(__VA_ARGS__);                                                                   \
    } while (0)

namespace {
// The encoded buffer starts at this size and grows in steps of it.
constexpr size_t ENCODED_STEP = 512;
// The most plaintext handed to the layer in one write.
constexpr size_t MAX_WRITE = size_t(1) << 30;
} // namespace

// ---- provider ----------------------------------------------------------------------------------

TLSSocketProvider* CreateTLSSocketProvider(ISocketProvider* tcpProvider) {
    return new TLSSocketProvider(tcpProvider);
}

ISocketContext* TLSSocketProvider::CreateSocketContext(IInstanceLog* log) {
    return GetSSLProvider()->CreateSSLSocketContext(log);
}

ISocket* TLSSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6,
                                         ISocketContext* context) {
    TLSSocket* socket = AllocateSocket(iomux, user, context, log, nullptr);
    socket->tcpSocket.reset(tcpProvider->CreateSocket(iomux, socket, log, useIPv6, context));
    return socket;
}

ISocket* TLSSocketProvider::AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) {
    return AllocateSocket(iomux, user, nullptr, log, nullptr);
}

TLSSocket* TLSSocketProvider::AllocateSocket(IIoMux* iomux, USocket* user, ISocketContext* context, IInstanceLog* log,
                                             ISocket* tcpSocket) {
    return new TLSSocket(iomux, user, log, this, context, tcpSocket);
}

ISocket* TLSSocketProvider::UpgradeToTLSSocket(ISocket* fromTCPSocket, IIoMux* iomux, USocket* user, IInstanceLog* log,
                                               ISocketContext* context) {
    if (dynamic_cast<TLSSocket*>(fromTCPSocket))
        RAISE_ASSERT("TLSSocketProvider::UpgradeToTLSSocket() must not be called with a TLS socket instance passed to "
                     "fromTCPSocket!");
    TLSSocket* socket = AllocateSocket(iomux, user, context, log, fromTCPSocket);
    const char* address = nullptr;
    const char* name = nullptr;
    fromTCPSocket->ReplaceUser(socket, &socket->accepted, &address, &name);
    socket->remoteAddress = address ? address : "";
    socket->serverName = name ? name : "";
    socket->Post(TLSSocket::EXEC_UPGRADE);
    return socket;
}

// ---- socket ------------------------------------------------------------------------------------

TLSSocket::TLSSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, TLSSocketProvider* provider,
                     ISocketContext* context, ISocket* tcp)
    : iomux(iomux), log(log ? log : sockutil::silent_log()), provider(provider), user(user), tcpSocket(tcp),
      socketContext(context), upgrade(tcp != nullptr), encodedBuffer(ENCODED_STEP) {}

TLSSocket::~TLSSocket() {
    // A client connection's session goes into the cache; queued posts go with the UIoExec part.
    ssl.reset();
    tcpSocket.reset();
}

void TLSSocket::Trace(const char* format, ...) const {
    if (!debug) return;
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "TLSSocket(%08x,%08x)::", id(this), id(user));
    std::string line = std::string(prefix) + format;
    va_list args;
    va_start(args, format);
    debug->vprintf(log->GetAppName(), log->GetAppDomain(), line.c_str(), args, false);
    va_end(args);
}

void TLSSocket::Post(Exec kind) {
    pendingExecs++;
    iomux->SetExec(this, reinterpret_cast<void*>(static_cast<intptr_t>(kind)));
}

SSLSocketContext* TLSSocket::SslContext() const {
    return dynamic_cast<SSLSocketContext*>(socketContext);
}

bool TLSSocket::SessionResumed() const {
    auto* instance = dynamic_cast<const OpenSSLInstance*>(ssl.get());
    return instance && instance->SessionReused();
}

void TLSSocket::Connect(const char* address, const char* name) {
    TLS_TRACE("Connect address:%s serverName:%s", address ? address : "", name ? name : "");
    if (state != TLS_SOCKET_OFFLINE) RAISE_ASSERT("TLSSocket::Connect called, but socketState != TLS_SOCKET_OFFLINE");
    remoteAddress = address ? address : "";
    serverName = name ? name : "";
    if (tcpSocket) tcpSocket->Connect(address, nullptr);
}

void TLSSocket::Bind(const char* localAddress, uint16_t localPort) {
    TLS_TRACE("Bind localAddr:%s localPort:%i", localAddress ? localAddress : "", localPort);
    if (state != TLS_SOCKET_OFFLINE) RAISE_ASSERT("TLSSocket::Bind called but socketState != TLS_SOCKET_OFFLINE");
    server = true;
    if (tcpSocket) tcpSocket->Bind(localAddress, localPort);
}

void TLSSocket::Bind(const char* localAddress, uint16_t localPort, bool reuseAddr) {
    TLS_TRACE("Bind localAddr:%s localPort:%i reuseAddr:%i", localAddress ? localAddress : "", localPort,
              reuseAddr ? 1 : 0);
    if (state != TLS_SOCKET_OFFLINE) RAISE_ASSERT("TLSSocket::Bind called but socketState != TLS_SOCKET_OFFLINE");
    server = true;
    if (tcpSocket) tcpSocket->Bind(localAddress, localPort, reuseAddr);
}

void TLSSocket::GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) {
    if (tcpSocket) tcpSocket->GetLocalAddress(buffer, size, port);
}

void TLSSocket::GetRemoteAddress(char* buffer, uint32_t size, uint16_t* port) {
    if (tcpSocket) tcpSocket->GetRemoteAddress(buffer, size, port);
}

void TLSSocket::Listen() {
    TLS_TRACE("Listen");
    if (state != TLS_SOCKET_OFFLINE && state != TLS_SOCKET_BIND_DONE)
        RAISE_ASSERT("TLSSocket::Listen socketStatus need to be TLS_SOCKET_BIND_DONE!");
    state = TLS_SOCKET_LISTEN;
    if (tcpSocket) tcpSocket->Listen();
}

void TLSSocket::Accept(USocket* remoteUser) {
    TLS_TRACE("Accept remoteUser:%08x", id(remoteUser));
    if (!server) RAISE_ASSERT("TLSSocket::Accept called, but socket is not initialized as server");
    if (state != TLS_SOCKET_NEED_ACCAEPT)
        RAISE_ASSERT("TLSSocket::Accept called, but socketStatus != TLS_SOCKET_NEED_ACCAEPT");
    if (!tcpSocket) return;
    if (!remoteUser) {
        tcpSocket->Accept(nullptr);
        return;
    }
    TLSSocket* child = provider->AllocateSocket(iomux, remoteUser, socketContext, log, nullptr);
    child->accepted = true;
    remoteUser->SocketAcceptStarted(child);
    // The TCP layer answers the child before Accept returns.
    tcpSocket->Accept(child);
}

void TLSSocket::ReplaceUser(USocket* newUser, bool* wasAccepted, const char** remote, const char** name) {
    user = newUser;
    if (wasAccepted) *wasAccepted = accepted;
    if (remote) *remote = remoteAddress.c_str();
    if (name) *name = serverName.empty() ? nullptr : serverName.c_str();
}

// ---- handshake ---------------------------------------------------------------------------------

void TLSSocket::StartHandshake(bool asServer) {
    state = TLS_SOCKET_HANDSHAKE;
    ssl.reset(GetSSLProvider()->CreateSSLInstance(log, asServer, asServer ? nullptr : remoteAddress.c_str(),
                                                  SslContext(), asServer ? nullptr : serverName.c_str()));
    if (!ssl) {
        ShutdownTcp();
        return;
    }
    HandshakeStep();
}

void TLSSocket::HandshakeStep() {
    int r = ssl->Handshake();
    if (r == OP_SSL_NEED_READ || r == OP_SSL_NEED_WRITE) {
        SendSSLData(0);
        ArmTcpRecv();
    } else if (r == 0) {
        state = TLS_SOCKET_HANDSHAKE_DONE;
        SendSSLData(0);
        if (innerSends.empty()) Established();
    } else {
        state = TLS_SOCKET_FAILED;
        SendSSLData(0); // the alert, when the library made one
        ShutdownTcp();
    }
    SendCloseNotify();
    SendSSLData(0);
    if (shutdownRequested && pendingExecs == 0 && !EncodedLeft()) ShutdownTcp();
}

void TLSSocket::Established() {
    TLS_TRACE("IoExec TLS connection established");
    state = TLS_SOCKET_CONNECTED;
    ArmTcpRecv();
    if (upgrade) {
        TLS_TRACE("SocketUpgradeToTLSComplete");
        user->SocketUpgradeToTLSComplete(this);
    } else if (accepted) {
        TLS_TRACE("SocketAcceptComplete");
        user->SocketAcceptComplete(this);
    } else {
        const uint8_t* selected = nullptr;
        unsigned length = 0;
        ssl->GetAlpnSelected(&selected, &length);
        std::string protocol(selected ? reinterpret_cast<const char*>(selected) : "", selected ? length : 0);
        if (!user->SocketCheckAlpn(this, protocol.c_str())) {
            state = TLS_SOCKET_ALPN_REFUSED;
            Shutdown();
            return;
        }
        TLS_TRACE("SocketConnectComplete");
        user->SocketConnectComplete(this);
    }
    FlushSendQueue();
    // Plaintext that came with the last handshake records waits for no further network data.
    if (recvBuffer && state == TLS_SOCKET_CONNECTED && ssl && ssl->DecodedPending()) Post(EXEC_READ);
}

void TLSSocket::ArmTcpRecv() {
    if (tcpRecvPosted || !tcpSocket || tcpShutdownCalled) return;
    tcpRecvPosted = true;
    tcpSocket->Recv(tcpRecvBuffer, sizeof(tcpRecvBuffer), true);
}

// ---- sending -----------------------------------------------------------------------------------

void TLSSocket::SendSSLData(int userSends) {
    if (!ssl || !tcpSocket || tcpShutdownCalled) return;
    int n = ssl->EncodedPending();
    if (n <= 0) return;
    if (static_cast<size_t>(n) > encodedBuffer.size())
        encodedBuffer.resize((static_cast<size_t>(n) + ENCODED_STEP - 1) / ENCODED_STEP * ENCODED_STEP);
    int r = ssl->ReadEncoded(encodedBuffer.data(), encodedBuffer.size());
    if (r > 0) {
        innerSends.push_back(userSends);
        tcpSocket->Send(encodedBuffer.data(), static_cast<size_t>(r));
    } else if (r == OP_SSL_CLOSE) {
        TLS_TRACE("SendSSLData ssl->ReadEncoded() close");
        ShutdownTcp();
    } else if (r == OP_SSL_ERROR) {
        TLS_TRACE("SendSSLData ssl->ReadEncoded() failed");
        state = TLS_SOCKET_FAILED;
        ShutdownTcp();
    }
}

bool TLSSocket::SSLSend(const uint8_t* data, size_t length, size_t* offset) {
    if (length == 0) {
        // answered like any other send
        innerSends.push_back(1);
        tcpSocket->Send(data, 0);
        return true;
    }
    while (*offset < length) {
        size_t piece = std::min(length - *offset, MAX_WRITE);
        int r = ssl->WriteDecoded(data + *offset, piece);
        if (r > 0) {
            *offset += static_cast<size_t>(r);
            SendSSLData(*offset == length ? 1 : 0);
            continue;
        }
        if (r == OP_SSL_NEED_READ || r == OP_SSL_NEED_WRITE) return false;
        TLS_TRACE("SSLSend ssl->WriteEncoded() failed");
        // A failed layer ends the connection with SSR_TLS_ERROR; a peer's close like any close.
        if (r == OP_SSL_ERROR) state = TLS_SOCKET_FAILED;
        SendSSLData(0);
        ShutdownTcp();
        return true;
    }
    return true;
}

void TLSSocket::Enqueue(const void* data, size_t length, size_t offset) {
    Block block{std::make_unique<uint8_t[]>(length ? length : 1), length, offset};
    if (length) std::memcpy(block.data.get(), data, length);
    sendQueue.push_back(std::move(block));
}

void TLSSocket::FlushSendQueue() {
    while (ssl && tcpSocket && !tcpShutdownCalled && state == TLS_SOCKET_CONNECTED && !shutdownRequested &&
           !sendQueue.empty()) {
        Block& block = sendQueue.front();
        if (!SSLSend(block.data.get(), block.length, &block.offset)) return;
        sendQueue.pop_front();
    }
}

void TLSSocket::Send(const void* data, size_t length) {
    // Data given before the TCP connection stands waits in the queue like data given during the
    // handshake; only a closing or closed socket drops it.
    if (shutdownRequested || !tcpSocket) return;
    TLS_TRACE("Send len:%i", static_cast<int>(length));
    if (log->LogOn(LOG_TLS)) sendDump.Dump(log, data, length);
    if (server) RAISE_ASSERT("TLSSocket::Send called for socket that is initialized as server");
    size_t offset = 0;
    if (state == TLS_SOCKET_CONNECTED && sendQueue.empty() && ssl &&
        SSLSend(static_cast<const uint8_t*>(data), length, &offset))
        return;
    Enqueue(data, length, offset);
}

void TLSSocket::SocketSendResult(ISocket*) {
    if (state == TLS_SOCKET_OFFLINE) {
        // a send of the TCP socket's former user, before the upgrade started
        TLS_TRACE("SocketSendResult");
        user->SocketSendResult(this);
        return;
    }
    int completed = 0;
    if (!innerSends.empty()) {
        completed = innerSends.front();
        innerSends.pop_front();
    }
    if (state == TLS_SOCKET_CONNECTED && !shutdownRequested) {
        for (int i = 0; i < completed && !shutdownRequested; ++i) {
            TLS_TRACE("SocketSendResult");
            user->SocketSendResult(this);
        }
    }
    SendCloseNotify();
    SendSSLData(0);
    if (shutdownRequested) {
        if (pendingExecs == 0 && !EncodedLeft()) ShutdownTcp();
    } else if (state == TLS_SOCKET_HANDSHAKE_DONE && innerSends.empty()) {
        Established();
    }
}

// ---- receiving ---------------------------------------------------------------------------------

void TLSSocket::Recv(void* buffer, size_t length, bool partial) {
    TLS_TRACE("Recv len:%i recvPartial:%i", static_cast<int>(length), partial ? 1 : 0);
    if (recvBuffer) {
        if (debug) debug->printf("****** ITLSSocket::Recv(): critical error, printing backtrace!!!");
        RAISE_ASSERT("TLSSocket::Recv called with an already set receive buffer");
    }
    if (server) RAISE_ASSERT("TLSSocket::Recv called for socket that is initialized as server");
    recvBuffer = static_cast<uint8_t*>(buffer);
    recvLength = length;
    recvFilled = 0;
    recvPartial = partial;
    if (shutdownRequested) return;
    if (length == 0) {
        Post(EXEC_EMPTY_RECV);
        return;
    }
    if (peerClosedWithData) {
        Post(EXEC_READ); // the rest of the plaintext, then the close
        return;
    }
    if (state == TLS_SOCKET_CONNECTED && tcpSocket && ssl) {
        if (ssl->DecodedPending())
            Post(EXEC_READ);
        else
            ArmTcpRecv();
        return;
    }
    TLS_TRACE("Recv ignored, tcpSocket:%08x state:%u ssl:%08x", id(tcpSocket.get()), static_cast<unsigned>(state),
              id(ssl.get()));
}

bool TLSSocket::ReadSSLData() {
    int r = 0;
    if (shutdownRequested) {
        do {
            r = ssl->ReadDecoded(tcpRecvBuffer, sizeof(tcpRecvBuffer));
        } while (r > 0 && ssl->DecodedPending());
    } else if (recvBuffer) {
        for (;;) {
            r = ssl->ReadDecoded(recvBuffer + recvFilled, recvLength - recvFilled);
            if (r > 0) {
                recvFilled += static_cast<size_t>(r);
                if (recvPartial || recvFilled == recvLength) {
                    if (!ssl->DecodedPending() && state == TLS_SOCKET_CONNECTED) ArmTcpRecv();
                    uint8_t* buffer = recvBuffer;
                    size_t filled = recvFilled;
                    recvBuffer = nullptr;
                    TLS_TRACE("SocketRecvResult len:%i", static_cast<int>(filled));
                    if (log->LogOn(LOG_TLS)) recvDump.Dump(log, buffer, filled);
                    user->SocketRecvResult(this, buffer, filled);
                    return true;
                }
            }
            if (r <= 0 || !ssl->DecodedPending()) break;
        }
    }
    if (!tcpSocket) return false;
    if (r == OP_SSL_CLOSE) {
        TLS_TRACE("ReadSSLData ssl->ReadDecoded() close");
        ShutdownTcp();
    } else if (r == OP_SSL_ERROR) {
        TLS_TRACE("ReadSSLData ssl->ReadDecoded() failed");
        state = TLS_SOCKET_FAILED;
        ShutdownTcp();
    } else {
        ArmTcpRecv();
    }
    // Reading may have produced records of its own (a key update answered).
    SendSSLData(0);
    return true;
}

void TLSSocket::SocketRecvResult(ISocket*, void* data, size_t length) {
    tcpRecvPosted = false;
    if (!ssl) return;
    int taken = ssl->WriteEncoded(data, length);
    if (taken < 0 || static_cast<size_t>(taken) != length) {
        TLS_TRACE("SocketRecvResult number of ssl->WriteEncoded() bytes is %u bytes, but should be %u",
                  static_cast<unsigned>(taken < 0 ? 0 : taken), static_cast<unsigned>(length));
        TLS_TRACE("SocketRecvResult closing connection because of data inconsistency");
        ShutdownTcp();
        return;
    }
    if (state == TLS_SOCKET_HANDSHAKE) {
        HandshakeStep();
    } else if (state == TLS_SOCKET_CONNECTED || state == TLS_SOCKET_CLOSING) {
        ReadSSLData();
        FlushSendQueue();
    }
}

void TLSSocket::SocketRecvCanceled(ISocket*, void*) {
    tcpRecvPosted = false;
}

// ---- inner connection events -------------------------------------------------------------------

void TLSSocket::SocketConnectComplete(ISocket*) {
    StartHandshake(false);
}

void TLSSocket::SocketAcceptComplete(ISocket* socket) {
    tcpSocket.reset(socket);
    StartHandshake(true);
}

void TLSSocket::SocketBindResult(ISocket*, const char* localAddress, uint16_t localPort) {
    if (state != TLS_SOCKET_LISTEN) state = TLS_SOCKET_BIND_DONE;
    TLS_TRACE("SocketBindResult localAddr:%s localPort:%i", localAddress ? localAddress : "", localPort);
    user->SocketBindResult(this, localAddress, localPort);
}

void TLSSocket::SocketListenResult(ISocket*, const char* address, uint16_t port) {
    state = TLS_SOCKET_NEED_ACCAEPT;
    const char* text = address ? address : "";
    char combined[128];
    std::snprintf(combined, sizeof(combined), std::strchr(text, ':') ? "[%s]:%u" : "%s:%u", text, port);
    remoteAddress = combined;
    TLS_TRACE("SocketListenResult remoteAddr:%s remotePort:%i", remoteAddress.c_str(), port);
    user->SocketListenResult(this, remoteAddress.c_str(), port);
}

void TLSSocket::SocketShutdown(ISocket*, socket_shutdown_reason_t reason) {
    if (state == TLS_SOCKET_HANDSHAKE_DONE || state == TLS_SOCKET_HANDSHAKE)
        TLS_TRACE("SocketShutdown unexpected %d", static_cast<int>(reason));
    if (state == TLS_SOCKET_ALPN_REFUSED)
        reason = SSR_ALPN_REJECTED;
    else if (state == TLS_SOCKET_FAILED)
        reason = SSR_TLS_ERROR;
    shutdownReason = reason;
    tcpSocket.reset();
    innerSends.clear();
    // Plaintext the peer sent before it closed is still the user's: it is kept and the close is
    // reported once it has been received (a server that answers and closes would otherwise lose the
    // tail of its answer).
    if (!shutdownRequested && ssl && state == TLS_SOCKET_CONNECTED && ssl->DecodedPending()) {
        uint8_t block[16384];
        int r;
        while ((r = ssl->ReadDecoded(block, sizeof(block))) > 0) held.insert(held.end(), block, block + r);
        if (!held.empty()) {
            peerClosedWithData = true;
            if (recvBuffer) Post(EXEC_READ);
            return;
        }
    }
    ReportShutdown();
}

void TLSSocket::DeliverHeld() {
    if (!recvBuffer || held.empty()) return;
    size_t n = std::min(recvLength - recvFilled, held.size());
    std::memcpy(recvBuffer + recvFilled, held.data(), n);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
    recvFilled += n;
    // a full receive that the rest cannot fill is cancelled by the close
    if (!recvPartial && recvFilled < recvLength) return;
    uint8_t* buffer = recvBuffer;
    size_t filled = recvFilled;
    recvBuffer = nullptr;
    TLS_TRACE("SocketRecvResult len:%i", static_cast<int>(filled));
    user->SocketRecvResult(this, buffer, filled);
}

// ---- closing -----------------------------------------------------------------------------------

void TLSSocket::Shutdown() {
    if (shutdownRequested) return;
    shutdownRequested = true;
    TLS_TRACE("Shutdown");
    if (!tcpSocket) {
        Post(EXEC_SHUTDOWN);
        return;
    }
    // to see the peer's close
    if (state == TLS_SOCKET_HANDSHAKE_DONE || state == TLS_SOCKET_CONNECTED) ArmTcpRecv();
    SendCloseNotify();
    SendSSLData(0);
    if (pendingExecs == 0 && !EncodedLeft()) ShutdownTcp();
}

void TLSSocket::SendCloseNotify() {
    if (!shutdownRequested || pendingExecs != 0 || !ssl) return;
    if (state != TLS_SOCKET_HANDSHAKE_DONE && state != TLS_SOCKET_CONNECTED) return;
    state = TLS_SOCKET_CLOSING;
    ssl->Shutdown();
}

void TLSSocket::ShutdownTcp() {
    if (!tcpSocket || tcpShutdownCalled) return;
    tcpShutdownCalled = true;
    tcpSocket->Shutdown();
}

void TLSSocket::ReportShutdown() {
    if (tcpSocket) {
        ShutdownTcp();
        state = TLS_SOCKET_CLOSE_TCP;
        return;
    }
    iomux->CancelExec(this);
    pendingExecs = 0;
    peerClosedWithData = false;
    held.clear();
    if (ssl) ssl->SetShutdown(); // a client session stays resumable
    state = TLS_SOCKET_OFFLINE;
    server = false;
    shutdownRequested = false;
    sendQueue.clear();
    if (recvBuffer) {
        uint8_t* buffer = recvBuffer;
        recvBuffer = nullptr;
        TLS_TRACE("SocketRecvCanceled");
        user->SocketRecvCanceled(this, buffer);
    }
    TLS_TRACE("SocketShutdown reason:%i", static_cast<int>(shutdownReason));
    socket_shutdown_reason_t reason = shutdownReason;
    shutdownReason = SSR_NORMAL;
    user->SocketShutdown(this, reason);
}

void TLSSocket::IoExec(void* context) {
    auto kind = static_cast<Exec>(reinterpret_cast<intptr_t>(context));
    pendingExecs--;
    switch (kind) {
    case EXEC_EMPTY_RECV:
        if (recvBuffer) {
            uint8_t* buffer = recvBuffer;
            recvBuffer = nullptr;
            TLS_TRACE("SocketRecvResult len:%i", static_cast<int>(recvFilled));
            user->SocketRecvResult(this, buffer, recvFilled);
        }
        return;
    case EXEC_READ:
        if (peerClosedWithData) {
            DeliverHeld();
        } else if (ssl && (state == TLS_SOCKET_CONNECTED || state == TLS_SOCKET_CLOSING)) {
            if (!ReadSSLData()) {
                ReportShutdown();
                return;
            }
        } else {
            TLS_TRACE("IoExec ignored state:%u ssl:%08x", static_cast<unsigned>(state), id(ssl.get()));
        }
        break;
    case EXEC_UPGRADE:
        if (state == TLS_SOCKET_OFFLINE) StartHandshake(accepted);
        break;
    case EXEC_SHUTDOWN:
        break;
    }
    if (pendingExecs != 0) return;
    if (shutdownRequested) {
        if (!tcpSocket) {
            ReportShutdown();
            return;
        }
        // A close_notify held back for the posts goes out now, before the TCP close.
        SendCloseNotify();
        SendSSLData(0);
        ShutdownTcp();
    } else if (!tcpSocket && state != TLS_SOCKET_OFFLINE && !(peerClosedWithData && !held.empty())) {
        ReportShutdown();
    }
}

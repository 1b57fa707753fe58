#pragma once

#include <cstdint>
#include <sys/socket.h>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/service/socket.h"

// What the logic every socket kind shares needs to know of a kind.
struct SocketTraits {
    const char* name;         // trace lines start "<name>(<socket>,<user>)::"
    uint64_t logFlag;         // the category of its trace lines and hex dumps
    const char* sourceFile;   // assertions of the shared logic name the kind's own source
    const char* shutdownLine; // the trace line of ISocket::Shutdown, with the socket and its user
};

// A trace line of the socket under its kind's category; the arguments are evaluated only when
// the category is on.
#define SOCKET_LOG(...)                                                                                                \
    do {                                                                                                               \
        if (log->LogOn(traits.logFlag)) Trace(__VA_ARGS__);                                                            \
    } while (0)

// An assertion of the shared logic, naming the kind's source file.
#define SOCKET_ASSERT(message) raise_assert((message), __func__, traits.sourceFile, __LINE__)

// The part of the socket contract that every kind implements alike: the loop, user, log and
// provider, the state, the own posts to the loop and the close that waits for them, the pending
// receive that the close cancels, and the report of the reason.
class SocketBase : public ISocket, public UIoContext, public UIoExec {
public:
    void Shutdown() override;
    void ReplaceUser(USocket* newUser, bool* accepted = nullptr, const char** remoteAddress = nullptr,
                     const char** serverName = nullptr) override;

    virtual void IoContextNotify(bool read, bool write) = 0;
    virtual void IoExec(int kind) = 0;
    void IoContextNotify(bool read, bool write, int position) override;
    void IoExec(void* context) override;

    socket_state_t State() const { return state; }

protected:
    // The contexts of the socket's own posts; each kind uses those it needs.
    enum Kind {
        KIND_SEND_DONE = 1,
        KIND_RECEIVE = 2,
        KIND_BIND_DONE = 3,
        KIND_SHUTDOWN = 4,
        KIND_ACCEPT = 5,
        KIND_EMPTY_RECEIVE = 6,
        KIND_CONNECT_DONE = 7,
    };

    SocketBase(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider, const SocketTraits& traits);

    // The bind result and the final callback, each with its trace line.
    virtual void NotifyBindResult(const char* localAddress, uint16_t localPort);
    virtual void NotifyShutdown(socket_shutdown_reason_t reason);
    // A new descriptor of the socket's kind and family (the kind's OpenSocket).
    virtual void OpenDescriptor() = 0;

    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // "<operation> <step> failed (<errno> : <text>)" for the step of a system call that failed.
    void TraceFailed(const char* operation, const char* step) const;

    void Post(Kind kind);
    void SetReason(socket_shutdown_reason_t reason) {
        if (shutdownReason == SSR_NORMAL) shutdownReason = reason;
    }

    // socket() for OpenSocket: a new descriptor in SST_OPENED. When there is none, the failure is
    // logged with the format (errno, text), the socket ends with SSR_OPEN_FAILED and false returns.
    bool CreateDescriptor(int domain, int type, int protocol, const char* failedFormat);
    // The start of Connect and Bind: a closed socket gets a new descriptor unless a shutdown was
    // requested; then the close is posted instead and the operation ends here (false).
    bool OpenUnlessClosing();
    // A new descriptor in place of one the network took; the socket keeps its state. False when
    // none could be made: the socket then ends with the reason the opening recorded.
    bool ReopenInPlace();
    // connect() of an IP socket to a target record; false, logged and with SSR_CONNECT_FAILED,
    // when the system refuses at once (a connect under way is no failure).
    bool ConnectIP(const sockaddr_storage& target, bool v6, const char* address);
    // A connect target that is no address of the family: logged with the text shown, and the
    // socket ends with SSR_INVALID_ADDRESS.
    void RefuseTarget(bool v6, const char* shown);

    void ReportSent();
    // The close: false while own posts are pending (SST_SHUTDOWN; the last of them closes),
    // otherwise the socket is SST_CLOSED and the caller releases what it holds.
    bool CloseNow();
    // Whether a post that just ran must close the socket.
    bool CloseDue() const {
        return (shutdownRequested || state == SST_SHUTDOWN) && pendingExecs == 0 && state != SST_CLOSED;
    }
    // The end of the close: a pending receive comes back, then SocketShutdown with the reason.
    void CancelReceive();
    void ReportShutdown();

    const SocketTraits& traits;
    IIoMux* iomux;
    USocket* user;
    IInstanceLog* log;
    ISocketProvider* provider;
    socket_state_t state = SST_CLOSED;
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    int pendingExecs = 0;
    bool shutdownRequested = false;
    // SocketShutdown was reported and no new descriptor was made since: the connection is over.
    bool ended = false;
    socket_shutdown_reason_t shutdownReason = SSR_NORMAL;
};

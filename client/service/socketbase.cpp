/*
 * Carries a socket from opening its descriptor to the final report, for each kind built on it.
 * Work for later goes through Post, which counts it in pendingExecs and comes back through IoExec
 * with its kind. Shutdown only marks the socket and posts; CloseNow holds the close back until
 * that count is zero. SetReason keeps the first reason stored, and ReportShutdown hands it to the
 * user.
 */
#include "client/service/socketbase.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "client/service/socket_util.h"

using sockutil::errtext;
using sockutil::id;

// traits is kept as a reference, so it must outlive the socket. A null log becomes the silent one,
// because SOCKET_LOG calls log without a check.
SocketBase::SocketBase(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider,
                       const SocketTraits& traits)
    : traits(traits), iomux(iomux), user(user), log(log ? log : sockutil::silent_log()), provider(provider) {}

void SocketBase::Trace(const char* format, ...) const {
    if (!debug) return;
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "%s(%08x,%08x)::", traits.name, id(this), id(user));
    std::string line = std::string(prefix) + format;
    va_list args;
    va_start(args, format);
    debug->vprintf(log->GetAppName(), log->GetAppDomain(), line.c_str(), args, false);
    va_end(args);
}

void SocketBase::TraceFailed(const char* operation, const char* step) const {
    // errno is saved first, as the logging calls may change it; call this right after the failed
    // step.
    int e = errno;
    SOCKET_LOG("%s %s failed (%u : %s)", operation, step, e, errtext(e));
}

void SocketBase::Post(Kind kind) {
    // Nothing here lowers the count: the code that runs the post must do so before it asks
    // CloseDue.
    pendingExecs++;
    iomux->SetExec(this, reinterpret_cast<void*>(static_cast<intptr_t>(kind)));
}

bool SocketBase::CreateDescriptor(int domain, int type, int protocol, const char* failedFormat) {
    int s = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        int e = errno;
        SOCKET_LOG(failedFormat, e, errtext(e));
        SetReason(SSR_OPEN_FAILED);
        // The state is still SST_CLOSED here, so this sets shutdownRequested without a post;
        // OpenUnlessClosing or ReopenInPlace posts the close afterwards.
        Shutdown();
        return false;
    }
    fd = s;
    // A descriptor of an earlier life may have left these set.
    isError = false;
    isHangup = false;
    ended = false;
    state = SST_OPENED;
    return true;
}

bool SocketBase::OpenUnlessClosing() {
    if (state == SST_CLOSED && !shutdownRequested) OpenDescriptor();
    if (!shutdownRequested) return true;
    if (pendingExecs == 0) {
        // Shutdown posts nothing for an SST_CLOSED socket, so the state has to change first.
        state = SST_SHUTDOWN;
        Shutdown();
    }
    return false;
}

bool SocketBase::ReopenInPlace() {
    socket_state_t saved = state;
    // Only a successful opening moves the state away from SST_CLOSED, which is how the result is
    // read before the old state returns.
    state = SST_CLOSED;
    OpenDescriptor();
    bool opened = state != SST_CLOSED;
    state = saved;
    // No new descriptor: the socket ends with the reason the opening recorded.
    if (!opened) Shutdown();
    return opened;
}

bool SocketBase::ConnectIP(const sockaddr_storage& target, bool v6, const char* address) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sockutil::ip_record_length(v6)) == 0 ||
        errno == EINPROGRESS)
        return true;
    int e = errno;
    SOCKET_LOG("Connect%s address:%s connect() failed (%u : %s)", v6 ? "IPv6" : "IPv4", address, e, errtext(e));
    SetReason(SSR_CONNECT_FAILED);
    return false;
}

void SocketBase::RefuseTarget(bool v6, const char* shown) {
    const char* family = v6 ? "IPv6" : "IPv4";
    SOCKET_LOG("Connect%s \"%s\" is not a valid %s address", family, shown, family);
    SetReason(SSR_INVALID_ADDRESS);
    Shutdown();
}

void SocketBase::ReportSent() {
    SOCKET_LOG("SocketSendResult");
    user->SocketSendResult(this);
}

void SocketBase::NotifyBindResult(const char* address, uint16_t port) {
    SOCKET_LOG("SocketBindResult localAddr:%s localPort:%i", address, port);
    user->SocketBindResult(this, address, port);
}

void SocketBase::NotifyShutdown(socket_shutdown_reason_t reason) {
    SOCKET_LOG("SocketShutdown reason:%i", static_cast<int>(reason));
    user->SocketShutdown(this, reason);
}

void SocketBase::Shutdown() {
    ILOG(log, traits.logFlag, traits.shutdownLine, id(this), id(user));
    shutdownRequested = true;
    // A second call finds the first KIND_SHUTDOWN still counted and posts no other.
    if (state != SST_CLOSED && pendingExecs == 0) Post(KIND_SHUTDOWN);
}

bool SocketBase::CloseNow() {
    if (pendingExecs > 0) {
        state = SST_SHUTDOWN;
        return false;
    }
    state = SST_CLOSED;
    return true;
}

void SocketBase::CancelReceive() {
    if (!recvBuffer) return;
    uint8_t* buffer = recvBuffer;
    // Cleared before the callback, so a receive started from within it is not lost.
    recvBuffer = nullptr;
    SOCKET_LOG("SocketRecvCanceled");
    user->SocketRecvCanceled(this, buffer);
}

void SocketBase::ReportShutdown() {
    shutdownRequested = false;
    ended = true;
    // Request and reason are reset before the callback, and no member is touched after it.
    socket_shutdown_reason_t reason = shutdownReason;
    shutdownReason = SSR_NORMAL;
    NotifyShutdown(reason);
}

void SocketBase::ReplaceUser(USocket* newUser, bool*, const char**, const char**) {
    user = newUser;
}

void SocketBase::IoContextNotify(bool read, bool write, int) {
    IoContextNotify(read, write);
}

void SocketBase::IoExec(void* context) {
    IoExec(static_cast<int>(reinterpret_cast<intptr_t>(context)));
}

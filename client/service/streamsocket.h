#pragma once

#include <memory>

#include <sys/types.h>

#include "client/service/socket_util.h"
#include "client/service/socketbase.h"

// What tells the stream kinds apart in the logic they share: their texts and two rules.
struct StreamTraits {
    SocketTraits socket;
    // assertions
    const char* listenState;
    const char* acceptNotServer;
    const char* acceptNotWaiting;
    const char* sendOnServer;
    const char* recvOnServer;
    const char* recvPending;
    const char* recvNull;
    // failures, with errno and its text (sendFailed also with the descriptor)
    const char* listenFailed;
    const char* acceptFailed;
    const char* sendFailed;
    const char* sendQueuedFailed;
    const char* recvFailed;
    // a piece of queued data was sent (bytes sent, bytes that were left); null: no line
    const char* queuedSent;
    // Send keeps data for later: none was taken (EAGAIN), or only a part (sent, length, rest);
    // plain lines go without the socket's prefix
    const char* keepAll;
    const char* keepRest;
    bool keepLinesPlain;
    // a failed accept of the post that takes the next waiting connection closes the listener
    bool postedAcceptFailureCloses;
};

// The stream socket logic TCP and Unix-domain sockets share: one connect or one listen per life,
// a send queue that keeps the order of data the system did not take at once, receives that fill
// the caller's buffer completely or partially, the listener's accept, and the close that sends
// queued data first.
class StreamSocket : public SocketBase, public UTimer {
public:
    ~StreamSocket() override;

    // How long a listener rests after accept() failed for want of descriptors or memory before it
    // asks for waiting connections again; tests shorten it.
    static unsigned acceptRetryMs;

    void Listen() override;
    void Accept(USocket* remoteUser) override;
    void Send(const void* data, size_t length) override;
    void SendWithHead(const void* head, size_t headLength, const void* body, size_t bodyLength) override;
    void SendWithStaticBody(const void* head, size_t headLength, const void* body, size_t bodyLength) override;
    void Recv(void* buffer, size_t length, bool recvPartial = false) override;

    // Asks the loop for the next readiness needed; nothing here, the client sockets override it.
    virtual void RequestIoEvents(bool read, bool write) { (void)read, (void)write; }
    using SocketBase::IoContextNotify;
    using SocketBase::IoExec;
    void IoContextNotify(bool read, bool write) override;
    void IoExec(int kind) override;
    // The end of a listener's rest after a failed accept.
    void TimerOnTimeout(ITimer* timer) override;

    // The close: reports SocketShutdown unless posts are still pending (then the last one closes).
    // The object may be gone when this returns.
    void DoShutdown();

    bool IsServer() const { return isServer; }

protected:
    StreamSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider, const StreamTraits& texts);

    // What the kinds do their own way:
    // the bound address for SocketBindResult (read from the descriptor),
    virtual void BoundAddress(char* text, size_t size, uint16_t* port) = 0;
    // the peer of a connection the listener took: its text for SocketListenResult (null when the
    // kind has none) and port,
    virtual const char* AcceptedPeer(const sockaddr_storage& peer, char* text, size_t size, uint16_t* port);
    // a socket made for an accepted connection, before its user hears of it,
    virtual void Accepted(StreamSocket* socket, USocket* remoteUser) = 0;
    // the completed connect: trace line and SocketConnectComplete; false when the notification
    // must end there,
    virtual bool ReportConnected() = 0;
    // and the descriptor at the close.
    virtual void ReleaseDescriptor() { sockutil::close_descriptor(iomux, this); }

    // A step of OpenSocket failed: logged, and the socket ends with SSR_OPEN_FAILED.
    void OpenFailed(const char* step);
    // The descriptor goes to the loop with write interest for a connect under way or a listener;
    // when the loop has no room the operation fails with the reason.
    bool Watch(const char* operation, socket_shutdown_reason_t reason);
    // Send of one or two pieces (second null when one): at once what the system takes, the rest
    // queued as one record.
    void SendPieces(const void* first, size_t firstLength, const void* second, size_t secondLength,
                    bool secondStatic = false);
    bool SendQueuedData();
    bool ReceiveData();
    bool DoAccept();
    // accept() failed for want of descriptors or memory: the listener stays, stops asking for
    // waiting connections and asks again after a rest, so the loop does not spin meanwhile.
    void RestAccepting(int error);
    void ReportBound();
    bool PeekByte();
    bool ReadSocketError(int* error);
    void TraceKeeping(ssize_t sent, size_t length);

    const StreamTraits& texts;
    sockutil::SendQueue sendQueue;
    size_t recvReceived = 0;
    bool recvPartial = false;
    bool isServer = false;
    int acceptedFd = -1;
    // Only a listener that ran out of descriptors has one: every connection has a socket.
    std::unique_ptr<ITimer> acceptRetry;
    bool acceptResting = false; // accept() failed for want of resources since the last that did not
    // The redactors of the traffic dumps, made when the trace first dumps: most sockets never do.
    struct Dumps {
        sockutil::DumpRedactor send;
        sockutil::DumpRedactor recv;
    };
    Dumps& TrafficDumps();
    std::unique_ptr<Dumps> dumps;
};

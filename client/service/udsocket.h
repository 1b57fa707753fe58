#pragma once

#include "client/core/iomux.h"
#include "client/service/socket.h"
#include "client/service/socket_util.h"

// Non-blocking Unix-domain stream socket on a file-system path of 1 to 103 bytes. The descriptor
// is created by the first Connect or Bind. A listener's socket file is private to the user (0600)
// and is removed when the listener closes.
class UDSocket : public ISocket, public UIoContext, public UIoExec {
public:
    static constexpr size_t MAX_PATH_LENGTH = 103;

    UDSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider);
    ~UDSocket() override;

    using ISocket::Bind;
    void Connect(const char* path, const char* serverName = nullptr) override;
    void Bind(const char* path = nullptr, uint16_t port = 0) override;
    void Listen() override;
    void Accept(USocket* remoteUser) override;
    void Shutdown() override;
    void Send(const void* data, size_t length) override;
    void Recv(void* buffer, size_t length, bool recvPartial = false) override;
    void ReplaceUser(USocket* newUser, bool* accepted = nullptr, const char** remoteAddress = nullptr,
                     const char** serverName = nullptr) override;

    virtual void RequestIoEvents(bool read, bool write) { (void)read, (void)write; }
    virtual void OpenSocket();
    virtual void IoContextNotify(bool read, bool write);
    virtual void IoExec(int kind);

    void IoContextNotify(bool read, bool write, int position) override;
    void IoExec(void* context) override;

    // The object may be gone when this returns.
    void DoShutdown();

    socket_state_t State() const { return state; }

protected:
    enum Kind {
        KIND_SEND_DONE = 1,
        KIND_RECEIVE = 2,
        KIND_BIND_DONE = 3,
        KIND_SHUTDOWN = 4,
        KIND_ACCEPT = 5,
        KIND_EMPTY_RECEIVE = 6
    };

    void Post(Kind kind);
    void SetReason(socket_shutdown_reason_t reason) {
        if (shutdownReason == SSR_NORMAL) shutdownReason = reason;
    }
    // The steps Connect and Bind share; false when the operation ends here.
    bool Prepare(const char* operation, const char* path, bool isBind);
    bool MakeParentFolder(const char* path);
    bool SendQueuedData();
    bool ReceiveData();
    bool DoAccept();
    void BindDone();
    bool PeekByte();

    IIoMux* iomux;
    IInstanceLog* log;
    ISocketProvider* provider;
    USocket* user;
    socket_state_t state = SST_CLOSED;
    sockutil::SendQueue sendQueue;
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    size_t recvReceived = 0;
    bool recvPartial = false;
    int pendingExecs = 0;
    bool shutdownRequested = false;
    socket_shutdown_reason_t shutdownReason = SSR_NORMAL;
    bool isServer = false;
    int acceptedFd = -1;
    char boundPath[MAX_PATH_LENGTH + 1] = "";
    sockutil::DumpRedactor sendDump;
    sockutil::DumpRedactor recvDump;
};

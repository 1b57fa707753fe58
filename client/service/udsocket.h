#pragma once

#include "client/service/streamsocket.h"

// Non-blocking Unix-domain stream socket on a file-system path of 1 to 103 bytes. The descriptor
// is created by the first Connect or Bind. A listener's socket file is private to the user (0600)
// and is removed when the listener closes.
class UDSocket : public StreamSocket {
public:
    static constexpr size_t MAX_PATH_LENGTH = 103;

    UDSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider);
    ~UDSocket() override;

    using ISocket::Bind;
    void Connect(const char* path, const char* serverName = nullptr) override;
    void Bind(const char* path = nullptr, uint16_t port = 0) override;

    virtual void OpenSocket();

protected:
    void OpenDescriptor() override { OpenSocket(); }
    void BoundAddress(char* text, size_t size, uint16_t* port) override;
    void Accepted(StreamSocket* socket, USocket* remoteUser) override;
    bool ReportConnected() override;
    void ReleaseDescriptor() override;

    // The steps Connect and Bind share; false when the operation ends here.
    bool Prepare(const char* operation, const char* path, bool isBind);
    bool MakeParentFolder(const char* path);

    char boundPath[MAX_PATH_LENGTH + 1] = "";
};

#pragma once

#include <memory>

#include <sys/socket.h>

#include "client/service/streamsocket.h"

// Non-blocking TCP socket on the event loop: one connect or one listen per life, a send queue
// that keeps the order of data the system did not take at once, receives that fill the caller's
// buffer completely or partially.
class TCPSocket : public StreamSocket {
public:
    TCPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider);
    ~TCPSocket() override;

    void Connect(const char* address, const char* serverName = nullptr) override;
    void Bind(const char* localAddress = nullptr, uint16_t localPort = 0) override;
    void Bind(const char* localAddress, uint16_t localPort, bool reuseAddr) override;
    void GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) override;
    void GetRemoteAddress(char* buffer, uint32_t size, uint16_t* port) override;
    void SetQoS(int trafficClass) override;
    void ReplaceUser(USocket* newUser, bool* accepted = nullptr, const char** remoteAddress = nullptr,
                     const char** serverName = nullptr) override;

    virtual void OpenSocket(bool useIPv6);

protected:
    void OpenDescriptor() override { OpenSocket(useIPv6); }
    void BoundAddress(char* text, size_t size, uint16_t* port) override;
    const char* AcceptedPeer(const sockaddr_storage& peer, char* text, size_t size, uint16_t* port) override;
    void Accepted(StreamSocket* socket, USocket* remoteUser) override;
    bool ReportConnected() override;

    bool useIPv6 = false;
    // After the bind: the address the system reports. Only bound sockets have one: an accepted
    // connection keeps none.
    sockaddr_storage& BindRecord();
    std::unique_ptr<sockaddr_storage> bindAddress;
    bool accepted = false;
    char* remoteAddress = nullptr;
    char* serverName = nullptr;
};

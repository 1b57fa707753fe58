#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/core/ipaddr.h"
#include "client/service/ssl.h"

// DTLS (RFC 6347) with the SRTP key export (RFC 5764) of one component of a media channel, over
// the TLS layer's memory buffers. The user sends the datagrams, runs the retransmission timer and
// receives keys, application data and the outcome. Event-loop thread only.

class IInstanceLog;

// Components of a media channel.
constexpr int DTLS_COMPONENT_RTP = 3;
constexpr int DTLS_COMPONENT_RTCP = 4;

// Codes of dtlsConnectionClosed.
constexpr unsigned DTLS_CLOSED = 0;           // Close(), or close_notify received
constexpr unsigned DTLS_ERROR_TIMEOUT = 1;    // handshake retransmissions exhausted
constexpr unsigned DTLS_ERROR_ALERT = 2;      // fatal alert received
constexpr unsigned DTLS_ERROR_HANDSHAKE = 3;  // handshake failed, or the peer's certificate is not the signalled one
constexpr unsigned DTLS_ERROR_SEND = 6;       // reading the outgoing records failed
constexpr unsigned DTLS_ERROR_RECEIVE = 7;    // a received record was not taken, or decoding failed
constexpr unsigned DTLS_ERROR_SSL_CLOSED = 8; // the TLS layer reported the connection closed

// States, as trace lines show them.
constexpr uint32_t DTLS_STATE_IDLE = 0;
constexpr uint32_t DTLS_STATE_HANDSHAKE = 1;
constexpr uint32_t DTLS_STATE_CONNECTED = 19;

// An option of dtlsConnect: datagrams from any other source than the peer's address and port are
// dropped, before and after the association.
constexpr uint32_t DTLS_OPTION_BIND_PEER = 4;

// Handshake datagrams are cut at record boundaries to at most this size.
constexpr size_t DTLS_HANDSHAKE_MTU = 1180;
constexpr size_t DTLS_APPLICATION_MTU = 1240;

// The user of a Dtls: every call names the component first.
class UDtls {
public:
    // Set when the endpoint was initialised without a local fingerprint; cleared on creation.
    uint8_t dtlsDisabled = 0;

    virtual void dtlsInitialized(int component, const uint8_t* fingerprint, size_t length) = 0;
    // Posted through the event loop after the datagram that completed the handshake.
    virtual void dtlsConnected(int component) = 0;
    virtual void dtlsTimerStart(int component, unsigned ms) = 0;
    virtual void dtlsTimerStop(int component) = 0;
    virtual void dtlsConnectionClosed(int component, unsigned error) = 0;
    virtual void dtlsSend(int component, const uint8_t* data, size_t length) = 0;
    virtual void DtlsRecvApplicationData(int component, std::unique_ptr<uint8_t[]> data, size_t length) = 0;
    // 60 bytes (client key, server key, client salt, server salt), valid during the call; the
    // profile is null when none was negotiated.
    virtual void dtlsSrtpKeys(int component, const uint8_t* keyMaterial, const char* profileName) = 0;

protected:
    ~UDtls() = default;
};

class IDtls {
public:
    // provider: the TLS layer (null: the process's).
    static std::unique_ptr<IDtls> Create(IIoMux* mux, UDtls* user, int component, IInstanceLog* log,
                                         ISSLProvider* provider = nullptr);

    virtual ~IDtls() = default;
    // The local certificate's fingerprint, or none: DTLS disabled.
    virtual void dtlsInitialize(const uint8_t* fingerprint, size_t length) = 0;
    // Sets up a connection to the peer; the remote fingerprint is the signalled SHA-256 digest of the
    // peer's certificate. The context is the caller's and outlives the connection.
    virtual void dtlsConnect(bool server, uint32_t options, const IPaddr& remoteAddress, uint16_t remotePort,
                             SSLSocketContext* sslContext, const uint8_t* remoteFingerprint,
                             size_t remoteFingerprintLength, bool paused) = 0;
    virtual void dtlsUnpause() = 0;
    // The timer started through dtlsTimerStart expired.
    virtual void dtlsTimeout() = 0;
    // Closes without error (the user is told when the state was not idle).
    virtual void Close() = 0;
    virtual void sendApplicationData(const uint8_t* data, size_t length) = 0;
    // True when the datagram was DTLS and taken.
    virtual bool dtlsRecv(const uint8_t* data, size_t length, const IPaddr& address, uint16_t port) = 0;
    // Drops the connection without telling the user.
    virtual void Abort() = 0;

    // Inspection.
    virtual uint32_t State() const = 0;
};

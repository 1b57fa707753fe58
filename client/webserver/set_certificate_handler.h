#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HTTPDataSource;
class IInstanceLog;
class Webserver;

// Collects a server certificate that a plug-in hands over in WSM_SET_CERTIFICATE pieces (a header
// with host, password and size, then the bytes) and installs it once complete; the webserver
// takes it only with the service password. One per plug-in connection during a hand-over.
class SetCertificateHandler {
public:
    SetCertificateHandler(HTTPDataSource* sender, IInstanceLog* log, Webserver* webserver);
    virtual ~SetCertificateHandler();
    SetCertificateHandler(const SetCertificateHandler&) = delete;
    SetCertificateHandler& operator=(const SetCertificateHandler&) = delete;

    // flags 0: the header item block; any other: a piece of the bytes. False when the message
    // breaks the hand-over (an undecodable header, a piece without header or beyond the size): the
    // plug-in connection is then closed instead of guessing.
    virtual bool HandleMessage(uint32_t flags, const uint8_t* data, uint32_t length, uint16_t protocolVersion);

    // The largest certificate taken; the PEM of a certificate with its key is a few kilobytes.
    static constexpr uint32_t MAX_SIZE = 16u << 20;

private:
    void Clear();

    HTTPDataSource* sender;
    IInstanceLog* log;
    Webserver* webserver;
    std::string host;
    bool hasHost = false;
    std::string password;
    bool hasPassword = false;
    std::vector<uint8_t> certificate;
    uint32_t size = 0;
    uint32_t position = 0;
    uint32_t expected = 0;
    bool headerSeen = false;
};

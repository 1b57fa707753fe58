#include "client/media/app_client_media.h"

#include "client/service/ssl.h"

AppClientMedia::AppClientMedia(IInstanceLog* log, const std::string& certificate) {
    // The kept certificate spares a new RSA key, the longest step of the program's start.
    std::string fingerprint = certificate.empty() ? "" : media_certificate_fingerprint(certificate);
    if (fingerprint.empty()) {
        size_t length = 0;
        std::unique_ptr<uint8_t[]> pem = GetSSLProvider()->CreateCertificate(log, &length, 0);
        if (pem)
            fingerprint = media_certificate_fingerprint(std::string(reinterpret_cast<const char*>(pem.get()), length));
    }
    provider = std::make_unique<LocalMediaProvider>(fingerprint);
}

void AppClientMedia::SetCurrentUserSip(const char* sip) {
    if (sip)
        currentUserSip = std::string(sip);
    else
        currentUserSip.reset();
}

void AppClientMedia::SetRecordingAddress(const char* address, bool force) {
    if (force || !recordingAddress) {
        if (address)
            recordingAddress = std::string(address);
        else if (force)
            recordingAddress.reset();
    }
}

#include "client/media/app_client_media.h"

#include "client/service/ssl.h"

AppClientMedia::AppClientMedia(IInstanceLog* log, const std::string& certificate)
    : provider(std::make_unique<::MediaProvider>()), context(GetSSLProvider()->CreateSSLSocketContext(log)) {
    context->SetDtls(true);
    // The kept certificate spares a new RSA key, the longest step of the program's start.
    const auto* data = reinterpret_cast<const uint8_t*>(certificate.data());
    size_t length = certificate.size();
    std::unique_ptr<uint8_t[]> made;
    if (certificate.empty() ||
        GetSSLProvider()->ValidateCertificate(log, data, length, nullptr, true, false) != certificateValid) {
        made = GetSSLProvider()->CreateCertificate(log, &length, 0);
        data = made.get();
        if (!made) length = 0;
    }
    if (!length) return; // no DTLS: the sessions say so with "No Encryption"
    context->SetServerCertificate(data, length, nullptr);
    context->SetClientCertificate(data, length, nullptr);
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

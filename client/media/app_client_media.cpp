#include "client/media/app_client_media.h"

#include <cctype>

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
    provider = std::make_unique<::MediaProvider>(fingerprint);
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

std::string media_certificate_fingerprint(const std::string& pem) {
    CertificateInfo info;
    if (GetSSLProvider()->ValidateCertificate(nullptr, reinterpret_cast<const uint8_t*>(pem.data()), pem.size(), &info,
                                              false, false) != certificateValid ||
        info.fingerprint.empty())
        return "";
    std::string text = "sha-256 ";
    for (size_t i = 0; i + 1 < info.fingerprint.size(); i += 2) {
        if (i) text += ':';
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(info.fingerprint[i])));
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(info.fingerprint[i + 1])));
    }
    return text;
}

/*
 * Collects a server certificate that arrives in pieces: a message with flags 0 announces size,
 * host and password, and messages with other flags bring the bytes in order. The last byte hands
 * everything to the webserver and resets the state, so another certificate needs a new header.
 */
#include "client/webserver/set_certificate_handler.h"

#include <algorithm>
#include <cstring>

#include "client/webserver/webserver_internal.h"

SetCertificateHandler::SetCertificateHandler(HTTPDataSource* sender, IInstanceLog* log, Webserver* webserver)
    : sender(sender), log(log), webserver(webserver) {}

SetCertificateHandler::~SetCertificateHandler() {
    Clear();
}

void SetCertificateHandler::Clear() {
    // The key and the password do not linger in freed memory.
    std::fill(certificate.begin(), certificate.end(), 0);
    std::fill(password.begin(), password.end(), '\0');
    certificate.clear();
    password.clear();
    host.clear();
    // Without headerSeen, data is refused until the next header.
    hasHost = hasPassword = headerSeen = false;
    size = position = expected = 0;
}

bool SetCertificateHandler::HandleMessage(uint32_t flags, const uint8_t* data, uint32_t length,
                                          uint16_t protocolVersion) {
    if (flags == 0) {
        Clear(); // a second header starts over
        ExtendedHeader header(log, protocolVersion);
        if (length && !header.Decode(WS_CERTIFICATE_CONNECTION_ID, data, length)) return false;
        // Checked before the buffer is allocated. Clear has already run, so a refused header also
        // drops an unfinished certificate.
        if (header.certificateSize > MAX_SIZE) return false;
        if (header.certificateHost.text) {
            host.assign(header.certificateHost.text, strnlen(header.certificateHost.text, header.certificateHost.length));
            hasHost = true;
        }
        if (header.certificatePassword.text) {
            password.assign(header.certificatePassword.text,
                            strnlen(header.certificatePassword.text, header.certificatePassword.length));
            hasPassword = true;
        }
        // From here on position + expected equals size.
        size = expected = header.certificateSize;
        certificate.assign(size, 0);
        headerSeen = true;
        ILOG(log, LOG_WEBSERVER, "SetCertificateHandler::HandleMessage certificate header host:%s size:%u",
             hasHost ? host.c_str() : "<none>", size);
    } else {
        // Keeps the copy inside the buffer: after 2800 of 3000 bytes, a piece of 201 is refused.
        if (!headerSeen || length > expected) return false;
        std::memcpy(certificate.data() + position, data, length);
        position += length;
        expected -= length;
        if (expected == 0 && length > 0) {
            ILOG(log, LOG_WEBSERVER, "SetCertificateHandler::HandleMessage new cert ready, certLen:%u", size);
            // The pointers are valid only during this call, as Clear follows.
            webserver->SetServerCertificate(hasPassword ? password.c_str() : nullptr, certificate.data(), size,
                                            hasHost ? host.c_str() : nullptr);
            Clear();
        }
    }
    // Each accepted message is answered, header and pieces alike; a refused one returns false
    // without an answer.
    sender->Send("SetCertificateHandler", WS_CERTIFICATE_CONNECTION_ID, WSM_SEND_RESULT, 0, nullptr, 0);
    return true;
}

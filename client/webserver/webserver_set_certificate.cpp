#include <algorithm>
#include <cstring>

#include "client/core/debug.h"
#include "client/webserver/webserver_message.h"
#include "client/webserver/webserver_plugin_internal.h"

CertData::CertData(UWebserverPlugin* user, const char* password, const char* hostName, const uint8_t* certificate,
                   size_t length)
    : user(user), password(password ? password : ""), hasPassword(password != nullptr),
      hostName(hostName ? hostName : ""), hasHostName(hostName != nullptr),
      certificate(certificate, certificate + (certificate ? length : 0)), remaining(certificate ? length : 0) {}

CertData::~CertData() {
    // The key and the password do not linger in freed memory.
    std::fill(certificate.begin(), certificate.end(), 0);
    std::fill(password.begin(), password.end(), '\0');
}

WebserverSetCertificateHandler::WebserverSetCertificateHandler(UWebserverMessageHandler* plugin,
                                                               IWebserverPlugin* owner, IInstanceLog* log,
                                                               uint16_t protocolVersion)
    : WebserverMessageHandler(plugin, "WebserverSetCertificate", MSG_HANDLER_SET_CERTIFICATE,
                              WS_CERTIFICATE_CONNECTION_ID, nullptr, 0, WebserverRequestItems(), nullptr, log,
                              protocolVersion),
      owner(owner) {}

WebserverSetCertificateHandler::~WebserverSetCertificateHandler() {
    ILOG(log, LOG_WEBSERVER_TRAFFIC, "WebserverSetCertificateHandler(0x%08x)::~WebserverSetCertificateHandler",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    while (CertData* c = queue.front()) delete c;
}

void WebserverSetCertificateHandler::QueueCertificate(const char* password, const char* hostName,
                                                      const uint8_t* certificate, size_t length,
                                                      UWebserverPlugin* user) {
    queue.push_back(new CertData(user, password, hostName, certificate, length));
    if (!current) SendNextCertificate();
}

void WebserverSetCertificateHandler::SendNextCertificate() {
    if (current) {
        // Each certificate's user hears of its own, as soon as its last piece was taken.
        ILOG(log, LOG_WEBSERVER_TRAFFIC, "WebserverPlugin(%08x,%08x)::WebserverPluginSendCertificateResult",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(current->user)));
        if (current->user)
            current->user->WebserverPluginSendCertificateResult(owner, current->certificate.data(),
                                                                current->certificate.size());
        current.reset();
    }
    if (CertData* next = queue.front()) {
        queue.remove(next);
        current.reset(next);
        position = 0;
        Reopen();
        ExtendedHeader header(log, protocolVersion);
        header.SetCertificateHeader(next->hasHostName ? next->hostName.c_str() : nullptr,
                                    next->hasPassword ? next->password.c_str() : nullptr,
                                    static_cast<uint32_t>(next->certificate.size()));
        header.Encode(WS_CERTIFICATE_CONNECTION_ID, nullptr);
        SendFrame(WSM_SET_CERTIFICATE, 0, header.Encoded(), header.EncodedSize());
        return;
    }
    SendFrame(WSM_SET_CERTIFICATE, 2, nullptr, 0);
    // The base sends WSM_MESSAGE_HANDLER_CLOSED after this send result; the handler stays for the
    // next hand-over.
    Close(false);
}

void WebserverSetCertificateHandler::SendResult() {
    if (!current) return;
    if (current->remaining == 0) {
        SendNextCertificate();
        return;
    }
    size_t n = std::min<size_t>(current->remaining, WS_MAX_DATA_SIZE);
    SendFrame(WSM_SET_CERTIFICATE, 1, current->certificate.data() + position, n);
    position += n;
    current->remaining -= n;
}

void WebserverPlugin::SendCertificate(const char* password, const uint8_t* certificate, size_t length,
                                      const char* hostName, UWebserverPlugin* user) {
    bool connected = state == STATE_HEADER || state == STATE_BODY;
    ILOG(log, LOG_WEBSERVER_TRAFFIC,
         "WebserverPlugin(%08x,%08x)::SendCertificate(): certificate length %zu, host name '%s', connected: %s",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(user)), length, hostName ? hostName : "",
         connected ? "yes" : "no");
    if (!connected) return;
    uint32_t id = WS_CERTIFICATE_CONNECTION_ID;
    auto* handler = static_cast<WebserverSetCertificateHandler*>(btree_find(handlers, &id));
    if (!handler) {
        handler = new WebserverSetCertificateHandler(this, this, log, protocolVersion);
        RegisterHandler(handler);
        handler->MarkWithoutUser();
    }
    handler->QueueCertificate(password, hostName, certificate, length, user ? user : this->user);
}

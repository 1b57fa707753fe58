#pragma once

// A DTLS socket context as a media session takes it, with a self-signed certificate of its own (peers
// check it by the fingerprint the description carries, not by an authority).

#include <cstdint>
#include <memory>
#include <string>

#include "client/service/ssl.h"
#include "tests/support/tls_test_util.h"

inline std::unique_ptr<SSLSocketContext> dtls_test_context(const std::string& name) {
    TestPki::Leaf leaf = TestPki::Get().Issue(name, "DNS:" + name + ".test", true);
    std::unique_ptr<SSLSocketContext> context(GetSSLProvider()->CreateSSLSocketContext(nullptr));
    context->SetDtls(true);
    const auto* pem = reinterpret_cast<const uint8_t*>(leaf.pem.data());
    context->SetServerCertificate(pem, leaf.pem.size(), nullptr);
    context->SetClientCertificate(pem, leaf.pem.size(), nullptr);
    return context;
}

// A DTLS context as the program hands its calls: DTLS on; without a certificate yet the first media
// session makes one.
inline std::unique_ptr<SSLSocketContext> dtls_session_context() {
    std::unique_ptr<SSLSocketContext> context(GetSSLProvider()->CreateSSLSocketContext(nullptr));
    context->SetDtls(true);
    return context;
}

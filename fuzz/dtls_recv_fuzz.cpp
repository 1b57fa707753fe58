// What a media component's DTLS endpoint does with datagrams from the network, in either role,
// on the real TLS layer, bound to its peer: the input is a setup byte (bit 0 the role; bit 1: each
// datagram names its source), then datagrams, each preceded by its length (two bytes) and, with
// bit 1, by a source byte before it (bit 0 another address than the peer's, bit 1 another port).
// Each datagram lies in a heap block of exactly its size, so reads past it are seen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "client/core/iomux.h"
#include "client/media/dtls.h"
#include "client/service/ssl.h"

namespace {

class QuietUser : public UDtls {
public:
    void dtlsInitialized(int, const uint8_t*, size_t) override {}
    void dtlsConnected(int) override {}
    void dtlsTimerStart(int, unsigned) override {}
    void dtlsTimerStop(int) override {}
    void dtlsConnectionClosed(int, unsigned) override {}
    void dtlsSend(int, const uint8_t*, size_t) override {}
    void DtlsRecvApplicationData(int, std::unique_ptr<uint8_t[]>, size_t) override {}
    void dtlsSrtpKeys(int, const uint8_t*, const char*) override {}
};

struct Setup {
    std::unique_ptr<IIoMux> mux{IIoMux::Create(0)};
    std::unique_ptr<SSLSocketContext> context;
    Setup() {
        ISSLProvider* provider = GetSSLProvider();
        context.reset(provider->CreateSSLSocketContext(nullptr));
        context->SetDtls(true);
        size_t length = 0;
        auto pem = provider->CreateCertificate(nullptr, &length, 0);
        context->SetServerCertificate(pem.get(), length, nullptr);
        context->SetClientCertificate(pem.get(), length, nullptr);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    bool server = data[0] & 1;
    bool sourced = data[0] & 2;
    data++;
    size--;
    QuietUser user;
    auto dtls = IDtls::Create(setup.mux.get(), &user, DTLS_COMPONENT_RTP, nullptr);
    const uint8_t fingerprint[32] = {};
    const IPaddr peer = IPaddr::from_ipv4(192, 0, 2, 1), stranger = IPaddr::from_ipv4(198, 51, 100, 9);
    dtls->dtlsConnect(server, DTLS_OPTION_BIND_PEER, peer, 5004, setup.context.get(), fingerprint, sizeof(fingerprint),
                      false);
    while (size >= (sourced ? 3u : 2u)) {
        uint8_t source = 0;
        if (sourced) {
            source = data[0];
            data++;
            size--;
        }
        size_t length = size_t(data[0]) << 8 | data[1];
        data += 2;
        size -= 2;
        if (length > size) length = size;
        std::unique_ptr<uint8_t[]> datagram(new uint8_t[length ? length : 1]);
        if (length) std::memcpy(datagram.get(), data, length);
        dtls->dtlsRecv(datagram.get(), length, source & 1 ? stranger : peer, source & 2 ? 5005 : 5004);
        data += length;
        size -= length;
    }
    return 0;
}

// Two DTLS endpoints of ours on the real TLS layer, one client and one server, with the network
// between them scripted by the input: datagrams delivered, dropped, repeated, altered or replaced,
// timers expired, application data and closes. Unlike a reader of single datagrams this reaches
// the connected state, key export, application data, alerts and closes after a real handshake.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/dtls.h"
#include "client/service/ssl.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/quiet_trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Endpoint : public UDtls {
public:
    void dtlsInitialized(int, const uint8_t*, size_t) override {}
    void dtlsConnected(int) override {}
    void dtlsTimerStart(int, unsigned) override {}
    void dtlsTimerStop(int) override {}
    void dtlsConnectionClosed(int, unsigned) override {}
    void dtlsSend(int, const uint8_t* data, size_t length) override {
        if (out.size() < 64) out.emplace_back(data, data + length);
    }
    void DtlsRecvApplicationData(int, std::unique_ptr<uint8_t[]>, size_t) override {}
    void dtlsSrtpKeys(int, const uint8_t*, const char*) override {}

    std::deque<Bytes> out;
};

struct Setup {
    std::unique_ptr<IIoMux> mux{IIoMux::Create(0)};
    std::unique_ptr<SSLSocketContext> server, client;
    std::unique_ptr<uint8_t[]> fingerprint;
    size_t fingerprintLength = 0;

    Setup() {
        ISSLProvider* provider = GetSSLProvider();
        size_t length = 0;
        auto pem = provider->CreateCertificate(nullptr, &length, 0);
        fingerprint = provider->CertificateFingerprint(nullptr, pem.get(), length, &fingerprintLength, 3);
        for (auto* context : {&server, &client}) {
            context->reset(provider->CreateSSLSocketContext(nullptr));
            (*context)->SetDtls(true);
            (*context)->SetServerCertificate(pem.get(), length, nullptr);
            (*context)->SetClientCertificate(pem.get(), length, nullptr);
        }
    }
};

// Hands a datagram over in a heap block of exactly its size, so reads past its end are seen.
void deliver(IDtls& to, const Bytes& datagram, const IPaddr& from) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[datagram.empty() ? 1 : datagram.size()]);
    if (!datagram.empty()) std::memcpy(exact.get(), datagram.data(), datagram.size());
    (void)to.dtlsRecv(exact.get(), datagram.size(), from, 5004);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietTrace quiet;
    static Setup setup;
    static TracingLog log("dtls"); // outlives the endpoints, which trace to it to the end
    const IPaddr addressOf[2] = {IPaddr::from_ipv4(192, 0, 2, 1), IPaddr::from_ipv4(192, 0, 2, 2)};
    Endpoint user[2];
    std::unique_ptr<IDtls> dtls[2];
    for (int i = 0; i < 2; i++) dtls[i] = IDtls::Create(setup.mux.get(), &user[i], DTLS_COMPONENT_RTP, &log);
    dtls[0]->dtlsConnect(true, 4, addressOf[1], 5004, setup.server.get(), setup.fingerprint.get(),
                         setup.fingerprintLength, false);
    dtls[1]->dtlsConnect(false, 4, addressOf[0], 5004, setup.client.get(), setup.fingerprint.get(),
                         setup.fingerprintLength, false);

    FuzzScript s(data, size);
    for (int steps = 0; !s.done() && steps < 128; steps++) {
        const uint8_t op = s.byte();
        const int from = op & 1, to = 1 - from;
        std::deque<Bytes>& queue = user[from].out;
        switch ((op >> 1) % 8) {
        case 0: // delivered
            if (queue.empty()) break;
            deliver(*dtls[to], queue.front(), addressOf[from]);
            queue.pop_front();
            break;
        case 1: // dropped
            if (!queue.empty()) queue.pop_front();
            break;
        case 2: // delivered and kept for a repeat
            if (!queue.empty()) deliver(*dtls[to], queue.front(), addressOf[from]);
            break;
        case 3: { // one byte altered
            if (queue.empty()) break;
            Bytes datagram = queue.front();
            queue.pop_front();
            const uint8_t at = s.byte(), value = s.byte();
            if (!datagram.empty()) datagram[at % datagram.size()] ^= value ? value : 1;
            deliver(*dtls[to], datagram, addressOf[from]);
            break;
        }
        case 4: { // cut short
            if (queue.empty()) break;
            Bytes datagram = queue.front();
            queue.pop_front();
            datagram.resize(datagram.size() * s.byte() / 256);
            deliver(*dtls[to], datagram, addressOf[from]);
            break;
        }
        case 5: { // replaced by the input's bytes
            size_t length = static_cast<size_t>(s.byte()) << 4;
            length |= s.byte() & 0x0F;
            deliver(*dtls[to], s.take(length), addressOf[from]);
            break;
        }
        case 6:
            dtls[from]->dtlsTimeout();
            break;
        default: {
            const uint8_t what = s.byte();
            if (what < 200) {
                Bytes payload = s.take(what % 64);
                dtls[from]->sendApplicationData(payload.data(), payload.size());
            } else if (what < 250) {
                dtls[from]->Close();
            } else {
                dtls[from]->Abort();
            }
            break;
        }
        }
    }
    return 0;
}

// Certificate input of outside origin: PEM text to DER and back, and validation with the
// information record (names, addresses, serial) of whatever parses, as PEM and as DER.
#include <cstdlib>
#include <cstring>

#include "client/service/ssl.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ISSLProvider* provider = GetSSLProvider();
    FuzzText text(data, size);
    size_t derLength = 0;
    auto der = provider->PemToDer(nullptr, text.get(), &derLength);
    if (der) {
        // What PemToDer gives survives the way back to PEM and in again.
        std::string pem = provider->DerToPem(nullptr, der.get(), derLength);
        size_t againLength = 0;
        auto again = provider->PemToDer(nullptr, pem.c_str(), &againLength);
        if (derLength > 0 && (!again || againLength != derLength || std::memcmp(again.get(), der.get(), derLength)))
            std::abort();
    }
    CertificateInfo info;
    provider->ValidateCertificate(nullptr, data, size, &info, false, true);
    std::string wrapped = provider->DerToPem(nullptr, data, size);
    CertificateInfo fromDer;
    provider->ValidateCertificate(nullptr, reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size(), &fromDer,
                                  false, true);
    for (const auto& name : fromDer.dnsNames) (void)name.size();
    return 0;
}

// What the ICE agent reads of a datagram on its sockets: the STUN test, a connectivity check
// request (credentials local/remote, password "pw"), a success response and an error response to
// the transaction the message names, each strict and lenient. An accepted response maps to a usable
// address, which a response we write reads back the same; an accepted request is answered with a
// success response that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/media/ice_stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // a heap block of exactly the datagram's size, so reads past its end are seen
    std::unique_ptr<uint8_t[]> datagram(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(datagram.get(), data, size);
    const uint8_t* d = datagram.get();
    (void)IceStun::isStun(d, size);
    (void)IceStun::typeName(d, size);
    if (size < STUN_HEADER_SIZE) return 0;
    uint8_t tid[STUN_TRANSACTION_ID_SIZE];
    std::memcpy(tid, d + 4, sizeof(tid));

    for (bool lenient : {false, true}) {
        IceStunRequest request;
        unsigned result = IceStun::readRequest(d, size, "local", "remote", "pw", lenient, &request);
        if (result != 0 && result != STUN_BAD_REQUEST && result != STUN_UNAUTHORIZED) std::abort();
        if (result == 0) {
            IPaddr source = IPaddr::from_ipv4(192, 0, 2, 1);
            StunMessage answer = IceStun::writeSuccessResponse(request.transactionId, "pw", source, 5000, lenient);
            IceStunMapped back;
            if (!IceStun::readResponse(answer.data(), answer.size(), "pw", request.transactionId, true, &back) ||
                !(back.address == source) || back.port != 5000)
                std::abort();
        }

        for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
            IceStunMapped mapped;
            if (IceStun::readResponse(d, size, password, tid, lenient, &mapped)) {
                if (mapped.address.is_zero() || mapped.address == IPaddr::from_ipv4(0, 0, 0, 0) || mapped.port == 0)
                    std::abort();
                StunMessage again = IceStun::writeSuccessResponse(tid, "pw", mapped.address, mapped.port, false);
                IceStunMapped back;
                if (!IceStun::readResponse(again.data(), again.size(), "pw", tid, false, &back) ||
                    !(back.address == mapped.address) || back.port != mapped.port)
                    std::abort();
            }
        }

        unsigned code = 1;
        bool accepted = IceStun::readErrorResponse(d, size, tid, "pw", lenient, &code);
        if (!accepted && code != 0) std::abort();
    }
    return 0;
}

// What a receiving SRTP session does with a datagram from the network: RTP or RTCP (the first
// byte's low bit), taken as it comes or (second bit) first protected by a sending session with the
// same keys, which must then come back unchanged (when its header fits). Whatever the bytes, nothing is read or written
// outside the datagram and a result never exceeds its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/media/rtp_packet.h"
#include "client/media/srtp_session.h"

namespace {

const uint8_t KEY[SRTP_MASTER_KEY_SIZE] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                           0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t SALT[SRTP_MASTER_SALT_SIZE] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6,
                                             0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};

std::unique_ptr<uint8_t[]> copy(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(block.get(), data, size);
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool rtcp = data[0] & 1, roundTrip = data[0] & 2;
    const char* profile = (data[0] & 4) ? "SRTP_AES128_CM_SHA1_32" : "SRTP_AES128_CM_SHA1_80";
    data++;
    size--;
    auto receiver = ISrtpSession::Create(KEY, SALT, profile);
    if (!roundTrip) {
        auto packet = copy(data, size);
        size_t n = rtcp ? receiver->UnprotectRtcp(packet.get(), size) : receiver->Unprotect(packet.get(), size);
        if (n > size) std::abort();
        return 0;
    }
    auto sender = ISrtpSession::Create(KEY, SALT, profile);
    size_t length = 0;
    std::unique_ptr<uint8_t[]> sent;
    if (rtcp) {
        sent = sender->ProtectRtcp(data, size, &length);
    } else {
        size_t header = rtp_header_size(data, size);
        if (!header) return 0; // no sender writes a header it cannot hold
        sent = sender->Protect(data, header, data + header, size - header, &length);
    }
    if (!sent) return 0;
    auto packet = copy(sent.get(), length);
    size_t n = rtcp ? receiver->UnprotectRtcp(packet.get(), length) : receiver->Unprotect(packet.get(), length);
    if (n > length) std::abort();
    if (n != size || std::memcmp(packet.get(), data, size) != 0) std::abort();
    return 0;
}

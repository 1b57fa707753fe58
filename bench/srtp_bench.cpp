// SRTP per packet: our sessions on the processor's instructions and on the portable code, beside
// libsrtp2 with the same keys and packets (12-byte header plus 160 or 1200 bytes).
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "client/core/cpu_crypto.h"
#include "client/media/rtp_packet.h"
#include "client/media/srtp_session.h"

namespace {

// Master key and salt in one piece, 16 + 14 bytes for AES-128. libsrtp2 takes them joined; our
// session takes two pointers into the same array.
const uint8_t KEY[30] = {0xe1, 0xe8, 0xef, 0xf6, 0xfd, 0x04, 0x0b, 0x12, 0x19, 0x20, 0x27, 0x2e, 0x35, 0x3c, 0x43,
                         0x4a, 0x0e, 0x1b, 0x28, 0x35, 0x42, 0x4f, 0x5c, 0x69, 0x76, 0x83, 0x90, 0x9d, 0xaa, 0xb7};
constexpr uint32_t SSRC = 0x1234abcd;
constexpr size_t BATCH = 1024; // packets protected untimed before their unprotection is timed

// The values double as the first benchmark argument, read back through state.range(0).
enum Impl { OURS = 0, OURS_PORTABLE = 1, LIBSRTP = 2 };

const char* label(int impl) {
    return impl == OURS ? "ours" : impl == OURS_PORTABLE ? "ours portable" : "libsrtp2";
}

// Switches the portable code on for one benchmark run and off again at its end, so the next run
// starts on the processor's instructions.
struct PortableSwitch {
    explicit PortableSwitch(bool on) { cpu_crypto_force_portable(on); }
    ~PortableSwitch() { cpu_crypto_force_portable(false); }
};

class Libsrtp {
public:
    explicit Libsrtp(bool outbound) {
        // The library is initialised once per process, however many sessions are made.
        static const bool initialized = srtp_init() == srtp_err_status_ok;
        (void)initialized;
        srtp_policy_t policy;
        // Zeroing also ends the policy list, as the library follows a next pointer in this struct.
        std::memset(&policy, 0, sizeof(policy));
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        // Matches any SSRC in the given direction, so no stream has to be added for the packets'
        // SSRC.
        policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        // The library's field is not const, so the cast is needed to pass the constant key.
        policy.key = const_cast<uint8_t*>(KEY);
        policy.window_size = 128;
        srtp_create(&session, &policy);
    }
    ~Libsrtp() { srtp_dealloc(session); }
    // The destructor frees the session, so a copy would free it a second time.
    Libsrtp(const Libsrtp&) = delete;
    Libsrtp& operator=(const Libsrtp&) = delete;
    srtp_t session = nullptr;
};

std::unique_ptr<ISrtpSession> ours() {
    return ISrtpSession::Create(KEY, KEY + SRTP_MASTER_KEY_SIZE, "SRTP_AES128_CM_SHA1_80");
}

std::vector<uint8_t> plain_packet(size_t payload, uint16_t sequence) {
    // The spare room at the end is for the authentication tag, which srtp_protect appends in
    // place.
    std::vector<uint8_t> p(RTP_HEADER_SIZE + payload + SRTP_MAX_TRAILER);
    rtp_write_header(p.data(), false, 0, sequence, 160u * sequence, SSRC);
    for (size_t i = 0; i < payload; i++) p[RTP_HEADER_SIZE + i] = uint8_t(i * 131 + 7);
    return p;
}

void Protect(benchmark::State& state) {
    int impl = int(state.range(0));
    size_t payload = size_t(state.range(1));
    // Made before the sessions, so the choice is in force when they are created, and destroyed
    // after them.
    PortableSwitch portable(impl == OURS_PORTABLE);
    auto mine = ours();
    Libsrtp theirs(true);
    std::vector<uint8_t> packet = plain_packet(payload, 0);
    std::vector<uint8_t> work(packet.size());
    uint16_t sequence = 0;
    for (auto _ : state) {
        // The sequence number goes in big-endian: 0x0102 is stored as 01, 02. It has to advance,
        // since a repeated number would be refused as a replay; after 65535 it wraps to 0, which
        // SRTP handles with its rollover counter.
        packet[2] = uint8_t(sequence >> 8);
        packet[3] = uint8_t(sequence++);
        if (impl == LIBSRTP) {
            // srtp_protect encrypts in place, so each round starts from a fresh copy; that copy is
            // part of the measured time.
            std::memcpy(work.data(), packet.data(), RTP_HEADER_SIZE + payload);
            // Passed in as the plain length and changed by the call to include the tag, so it is
            // set again for each packet.
            int length = int(RTP_HEADER_SIZE + payload);
            srtp_protect(theirs.session, work.data(), &length);
            benchmark::DoNotOptimize(work.data());
        } else {
            size_t length = 0;
            auto out = mine->Protect(packet.data(), RTP_HEADER_SIZE, packet.data() + RTP_HEADER_SIZE, payload, &length);
            benchmark::DoNotOptimize(out.get());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(label(impl));
}

void Unprotect(benchmark::State& state) {
    int impl = int(state.range(0));
    size_t payload = size_t(state.range(1));
    PortableSwitch portable(impl == OURS_PORTABLE);
    // Our sender makes the packets for all three variants, so libsrtp2 also decrypts what our code
    // protected.
    auto sender = ours();
    auto mine = ours();
    Libsrtp theirs(false);
    std::vector<std::vector<uint8_t>> batch(BATCH);
    std::vector<size_t> lengths(BATCH);
    std::vector<uint8_t> packet = plain_packet(payload, 0);
    uint16_t sequence = 0;
    // Starting at the end makes the first iteration fill the batch.
    size_t next = BATCH;
    for (auto _ : state) {
        if (next == BATCH) {
            // A packet can be unprotected once: it is decrypted in place, and its number then
            // counts as seen. Hence a new batch every 1024 iterations, made while the clock is
            // stopped.
            state.PauseTiming();
            for (size_t i = 0; i < BATCH; i++) {
                packet[2] = uint8_t(sequence >> 8);
                packet[3] = uint8_t(sequence++);
                auto out = sender->Protect(packet.data(), RTP_HEADER_SIZE, packet.data() + RTP_HEADER_SIZE, payload,
                                           &lengths[i]);
                // Cut to the protected length, so the receiver sees the packet as it would arrive.
                batch[i].assign(out.get(), out.get() + lengths[i]);
            }
            next = 0;
            state.ResumeTiming();
        }
        std::vector<uint8_t>& p = batch[next];
        if (impl == LIBSRTP) {
            int length = int(lengths[next]);
            if (srtp_unprotect(theirs.session, p.data(), &length) != srtp_err_status_ok)
                state.SkipWithError("libsrtp2 refused a packet");
        } else if (!mine->Unprotect(p.data(), lengths[next])) {
            state.SkipWithError("a packet failed");
        }
        next++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(label(impl));
}

// Two sizes times three variants give six runs per benchmark, with the variants of one size next
// to each other.
void Args(benchmark::internal::Benchmark* b) {
    for (int payload : {160, 1200})
        for (int impl : {OURS, OURS_PORTABLE, LIBSRTP}) b->Args({impl, payload});
}

BENCHMARK(Protect)->Apply(Args);
BENCHMARK(Unprotect)->Apply(Args);

} // namespace

BENCHMARK_MAIN();

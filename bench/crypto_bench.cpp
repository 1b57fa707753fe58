// Our digests, HMAC and AES counter mode beside OpenSSL's EVP for the same work; AES counter mode
// and SHA-1 also on the portable code (the rows without it take the processor's instructions).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <vector>

#include "client/core/cipher.h"
#include "client/core/cpu_crypto.h"
#include "client/core/hash.h"
#include "client/core/hmac.h"

namespace {

// Runs the same bytes through our classes and through OpenSSL and reports bytes per second. The
// digest and HMAC rows take the hash type and the message size from DigestArgs, the AES rows only
// a packet size. OpenSSL's contexts and fetched algorithms are made before the timed loop, so its
// figures leave out the lookup. The portable rows call the same bodies as the normal ones while a
// Portable object holds the switch in cpu_crypto.
const char* mdName(uint32_t type) {
    // The hash type is the index, unchecked: a new type needs its name at the position of its
    // number, and 0 has none.
    static const char* names[] = {nullptr,  "MD4",    "MD5",    "SHA1",       "SHA224",
                                  "SHA256", "SHA384", "SHA512", "SHA512-224", "SHA512-256"};
    return names[type];
}

EVP_MD* fetchMd(uint32_t type) {
    // MD4 lives in the legacy provider of OpenSSL 3. Loading a provider explicitly turns off the
    // automatic loading of the default one, so that is loaded too. The static runs this once per
    // process.
    static const bool loaded = OSSL_PROVIDER_load(nullptr, "legacy") && OSSL_PROVIDER_load(nullptr, "default");
    (void)loaded;
    return EVP_MD_fetch(nullptr, mdName(type), nullptr);
}

std::vector<uint8_t> payload(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 131 + 7);
    return v;
}

void Ours_Digest(benchmark::State& state) {
    uint32_t type = uint32_t(state.range(0));
    auto data = payload(size_t(state.range(1)));
    uint8_t out[64];
    for (auto _ : state) {
        hash h;
        h.init(type);
        h.update(data.data(), data.size());
        h.final(out);
        benchmark::DoNotOptimize(out);
    }
    // Counts message bytes only. Padding weighs on short ones: a 64-byte SHA-256 message needs a
    // second 64-byte block for the padding and length.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(1));
    state.SetLabel(mdName(type));
}

void EVP_Digest(benchmark::State& state) {
    uint32_t type = uint32_t(state.range(0));
    auto data = payload(size_t(state.range(1)));
    EVP_MD* md = fetchMd(type);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t out[64];
    unsigned n = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(1));
    state.SetLabel(mdName(type));
}

// HMAC uses all 32 bytes, less than the smallest block of these digests, 64, so the key is padded
// and not hashed first. The AES rows use the first 16.
const uint8_t macKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void Ours_Hmac(benchmark::State& state) {
    uint32_t type = uint32_t(state.range(0));
    auto data = payload(size_t(state.range(1)));
    uint8_t out[64];
    for (auto _ : state) {
        hmac m;
        m.init(type, macKey, sizeof(macKey));
        m.update(data.data(), data.size());
        m.final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(1));
    state.SetLabel(mdName(type));
}

// A MAC context fetched once and keyed per message, the usual way to drive EVP_MAC.
void EVP_Hmac(benchmark::State& state) {
    uint32_t type = uint32_t(state.range(0));
    auto data = payload(size_t(state.range(1)));
    fetchMd(HASH_SHA1); // providers
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // A length of 0 makes OpenSSL measure the string. Only the pointer is stored, and the name
    // lives in mdName's static table.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(mdName(type)), 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_CTX_set_params(ctx, params);
    uint8_t out[64];
    size_t n = 0;
    for (auto _ : state) {
        // Null parameters keep the digest set above; the key is set up again for each message, as
        // in Ours_Hmac.
        EVP_MAC_init(ctx, macKey, sizeof(macKey), nullptr);
        EVP_MAC_update(ctx, data.data(), data.size());
        EVP_MAC_final(ctx, out, &n, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(1));
    state.SetLabel(mdName(type));
}

void DigestArgs(benchmark::internal::Benchmark* b) {
    // Walks the types by number, so the HASH_ values between these two must stay consecutive.
    for (int type = HASH_MD4; type <= int(HASH_SHA512_256); ++type)
        for (int size : {64, 1024, 16384}) b->Args({type, size});
}

BENCHMARK(Ours_Digest)->Apply(DigestArgs);
BENCHMARK(EVP_Digest)->Apply(DigestArgs);
BENCHMARK(Ours_Hmac)->Apply(DigestArgs);
BENCHMARK(EVP_Hmac)->Apply(DigestArgs);

// One SRTP-like packet: the counter block is set per packet and the key stream restarts.
void Ours_AesCtrPacket(benchmark::State& state) {
    auto data = payload(size_t(state.range(0)));
    std::vector<uint8_t> out(data.size());
    Cipher aes;
    aes.Init(CHIPHER_AES, macKey, 16, true);
    uint8_t counter[16];
    uint32_t seq = 0;
    for (auto _ : state) {
        memset(counter, 0, sizeof(counter));
        // Gives each packet its own start value. Bytes 12 to 15 stay 0 for the block count: 1200
        // bytes are 75 blocks, so the count doesn't run into the packet number.
        memcpy(counter + 8, &seq, 4);
        ++seq;
        aes.Reset();
        aes.CtrCrypt(data.data(), out.data(), data.size(), counter);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void EVP_AesCtrPacket(benchmark::State& state) {
    auto data = payload(size_t(state.range(0)));
    std::vector<uint8_t> out(data.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, macKey, nullptr);
    uint8_t counter[16];
    uint32_t seq = 0;
    int n = 0;
    for (auto _ : state) {
        memset(counter, 0, sizeof(counter));
        memcpy(counter + 8, &seq, 4);
        ++seq;
        // Null cipher and key keep those set before the loop; only the counter block is new.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter);
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The same work on the portable code that runs where the processor lacks the instructions.
struct Portable {
    Portable() { cpu_crypto_force_portable(true); }
    // Sets false, not the earlier value, so objects of this type must not be nested.
    ~Portable() { cpu_crypto_force_portable(false); }
};

void Ours_PortableAesCtrPacket(benchmark::State& state) {
    // Stands before the call so that the switch is already on when the cipher is set up inside it.
    Portable portable;
    Ours_AesCtrPacket(state);
    state.SetLabel("portable");
}

void Ours_PortableSha1(benchmark::State& state) {
    Portable portable;
    Ours_Digest(state);
    // Comes after Ours_Digest, which sets the plain name as label; the later label replaces it.
    state.SetLabel("SHA1 portable");
}

BENCHMARK(Ours_AesCtrPacket)->Arg(160)->Arg(1200);
BENCHMARK(Ours_PortableAesCtrPacket)->Arg(160)->Arg(1200);
BENCHMARK(Ours_PortableSha1)->Args({HASH_SHA1, 64})->Args({HASH_SHA1, 1024})->Args({HASH_SHA1, 16384});
BENCHMARK(EVP_AesCtrPacket)->Arg(160)->Arg(1200);

} // namespace

BENCHMARK_MAIN();

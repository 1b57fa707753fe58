// DES, the RC2 key set-up and RC4 come from libcrypto's low-level interface, which OpenSSL 3
// marks deprecated. Those calls are wanted as they are, so this one source opts in to that API.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "client/core/cipher.h"

#include <openssl/des.h>
#include <openssl/rc2.h>
#include <openssl/rc4.h>

#include <cstring>

#include "client/core/cpu_crypto.h"
#include "client/core/debug.h"

// Init builds libcrypto's schedules inside the raw byte array, three DES ones in a row for 3DES,
// so a library whose types outgrow the array or need stricter alignment must stop the build here.
static_assert(sizeof(DES_key_schedule) * 3 <= 1040 && sizeof(RC2_KEY) <= 1040 && sizeof(RC4_KEY) <= 1040);
static_assert(alignof(DES_key_schedule) <= 8 && alignof(RC2_KEY) <= 8 && alignof(RC4_KEY) <= 8);

namespace {

// ---- AES tables, built by the compiler from the field arithmetic of GF(2^8) mod 0x11B ----

constexpr uint8_t xtime(uint8_t x) {
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication in which addition is exclusive or. For b = 3 the result is a ^
// xtime(a): 0x57 gives 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, unsigned n) {
    return uint8_t((x << n) | (x >> (8 - n)));
}
// n must be 1 to 31. With 0 the other shift would be by 32, which is undefined, so the table
// builder handles that case itself.
constexpr uint32_t rotr32(uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

// te and td merge the byte substitution and the column mixing of one round into a lookup per state
// byte. Tables 1 to 3 are table 0 rotated by 8, 16 and 24 bits, one for each byte position in a
// column.
struct AesTables {
    uint8_t sbox[256];
    uint8_t inv[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
    uint32_t rcon[10];
};

constexpr AesTables make_aes_tables() {
    AesTables t{};
    // Powers and logarithms of the generator 3 give the multiplicative inverse.
    uint8_t pow[256] = {}, log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        pow[i] = x;
        log[x] = uint8_t(i);
        // x ^ xtime(x) is x times 3. The 255 powers visit every non-zero byte once, so log is
        // filled for all of them.
        x = uint8_t(x ^ xtime(x));
    }
    for (int i = 0; i < 256; ++i) {
        // The inverse of 3^k is 3^(255-k). The remainder matters for i = 1, where log is 0 and
        // index 255 of pow was never filled. Zero has no inverse and stays 0, which makes sbox[0]
        // 0x63.
        uint8_t b = i ? pow[(255 - log[i]) % 255] : 0;
        uint8_t s = uint8_t(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
        t.sbox[i] = s;
        t.inv[s] = uint8_t(i);
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t s = t.sbox[i];
        // For i = 0, s is 0x63, its double 0xC6 and its triple 0xA5, so the entry is 0xC66363A5.
        uint32_t e = uint32_t(gmul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | gmul(s, 3);
        uint8_t v = t.inv[i];
        uint32_t d =
            uint32_t(gmul(v, 14)) << 24 | uint32_t(gmul(v, 9)) << 16 | uint32_t(gmul(v, 13)) << 8 | gmul(v, 11);
        for (int r = 0; r < 4; ++r) {
            t.te[r][i] = r ? rotr32(e, 8 * r) : e;
            t.td[r][i] = r ? rotr32(d, 8 * r) : d;
        }
    }
    uint8_t rc = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = uint32_t(rc) << 24;
        // The doubling goes 1, 2, 4 up to 0x80 and then wraps to 0x1b and 0x36 for the last two
        // entries.
        rc = xtime(rc);
    }
    return t;
}

constexpr AesTables aes = make_aes_tables();

inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t sub_word(uint32_t w) {
    return uint32_t(aes.sbox[w >> 24]) << 24 | uint32_t(aes.sbox[(w >> 16) & 0xff]) << 16 |
           uint32_t(aes.sbox[(w >> 8) & 0xff]) << 8 | aes.sbox[w & 0xff];
}

void aes_key_enc(Cipher::AesKey& k, const uint8_t* key, unsigned keyBytes) {
    unsigned nk = keyBytes / 4;
    // 16, 24 and 32 key bytes give 10, 12 and 14 rounds, hence 44, 52 or 60 words; the last
    // exactly fills rk.
    k.rounds = nk + 6;
    unsigned total = 4 * (k.rounds + 1);
    for (unsigned i = 0; i < nk; ++i) k.rk[i] = load_be32(key + 4 * i);
    for (unsigned i = nk; i < total; ++i) {
        uint32_t temp = k.rk[i - 1];
        // The word before each new key-sized group is rotated, substituted and mixed with a round
        // constant. A 16-byte key gets furthest into rcon: i = 40 uses index 9, its last entry.
        // The extra substitution below applies to 32-byte keys alone.
        if (i % nk == 0)
            temp = sub_word((temp << 8) | (temp >> 24)) ^ aes.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = sub_word(temp);
        k.rk[i] = k.rk[i - nk] ^ temp;
    }
}

// Round keys in reverse order, the inner ones passed through InvMixColumns (equivalent inverse cipher).
void aes_key_dec(Cipher::AesKey& d, const Cipher::AesKey& e) {
    d.rounds = e.rounds;
    for (unsigned r = 0; r <= e.rounds; ++r)
        for (unsigned j = 0; j < 4; ++j) d.rk[4 * r + j] = e.rk[4 * (e.rounds - r) + j];
    // The first and last round keys are left out because no column mixing happens next to them.
    for (unsigned i = 4; i < 4 * d.rounds; ++i) {
        uint32_t w = d.rk[i];
        // td already contains the inverse substitution. Looking up sbox first cancels it and
        // leaves just the inverse column mixing.
        d.rk[i] = aes.td[0][aes.sbox[w >> 24]] ^ aes.td[1][aes.sbox[(w >> 16) & 0xff]] ^
                  aes.td[2][aes.sbox[(w >> 8) & 0xff]] ^ aes.td[3][aes.sbox[w & 0xff]];
    }
}

// The state is four big-endian columns. Each new column takes its four bytes from four successive
// old ones, which performs the row shift. All input is loaded before anything is stored, so in and
// out may be the same block.
void aes_encrypt(const Cipher::AesKey& k, const uint8_t* in, uint8_t* out) {
    const uint32_t* rk = k.rk;
    uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
    uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
    const auto& T = aes.te;
    for (unsigned r = 1; r < k.rounds; ++r) {
        rk += 4;
        uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xff] ^ T[2][(s2 >> 8) & 0xff] ^ T[3][s3 & 0xff] ^ rk[0];
        uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xff] ^ T[2][(s3 >> 8) & 0xff] ^ T[3][s0 & 0xff] ^ rk[1];
        uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xff] ^ T[2][(s0 >> 8) & 0xff] ^ T[3][s1 & 0xff] ^ rk[2];
        uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xff] ^ T[2][(s1 >> 8) & 0xff] ^ T[3][s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The final round has no column mixing, so it uses the plain S-box instead of the merged
    // tables.
    rk += 4;
    const uint8_t* S = aes.sbox;
    auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 0xff]) << 16 | uint32_t(S[(c >> 8) & 0xff]) << 8 |
               S[d & 0xff];
    };
    store_be32(out, last(s0, s1, s2, s3) ^ rk[0]);
    store_be32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    store_be32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    store_be32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// Has the shape of aes_encrypt, but the columns are picked in the opposite direction (s0, s3, s2,
// s1) to undo the row shift. It needs the key from aes_key_dec, not the encryption key.
void aes_decrypt(const Cipher::AesKey& k, const uint8_t* in, uint8_t* out) {
    const uint32_t* rk = k.rk;
    uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
    uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
    const auto& T = aes.td;
    for (unsigned r = 1; r < k.rounds; ++r) {
        rk += 4;
        uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s3 >> 16) & 0xff] ^ T[2][(s2 >> 8) & 0xff] ^ T[3][s1 & 0xff] ^ rk[0];
        uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s0 >> 16) & 0xff] ^ T[2][(s3 >> 8) & 0xff] ^ T[3][s2 & 0xff] ^ rk[1];
        uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s1 >> 16) & 0xff] ^ T[2][(s0 >> 8) & 0xff] ^ T[3][s3 & 0xff] ^ rk[2];
        uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s2 >> 16) & 0xff] ^ T[2][(s1 >> 8) & 0xff] ^ T[3][s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* S = aes.inv;
    auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 0xff]) << 16 | uint32_t(S[(c >> 8) & 0xff]) << 8 |
               S[d & 0xff];
    };
    store_be32(out, last(s0, s3, s2, s1) ^ rk[0]);
    store_be32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    store_be32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    store_be32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

// Counts up from the last byte and stops at the first that does not wrap: an ending of 00 FF
// becomes 01 00. Sixteen FF bytes wrap to zero.
void counter_increment(uint8_t* counter) {
    for (int i = 15; i >= 0; --i)
        if (++counter[i]) break;
}

// 7 key bytes spread over 8, seven key bits each, most significant first; parity bits follow.
void des_expand56(const uint8_t* k, uint8_t* out) {
    out[0] = k[0];
    // The lowest bit of k[0] moves to the top, followed by the high bits of k[1]. Bit 0 of each
    // output byte is surplus and is replaced when the parity is set.
    out[1] = uint8_t((k[0] << 7) | (k[1] >> 1));
    out[2] = uint8_t((k[1] << 6) | (k[2] >> 2));
    out[3] = uint8_t((k[2] << 5) | (k[3] >> 3));
    out[4] = uint8_t((k[3] << 4) | (k[4] >> 4));
    out[5] = uint8_t((k[4] << 3) | (k[5] >> 5));
    out[6] = uint8_t((k[5] << 2) | (k[6] >> 6));
    out[7] = uint8_t(k[6] << 1);
}

void des_schedule(const uint8_t* key, bool des56, DES_key_schedule* ks) {
    // Setting the parity changes the block in place, so it works on a copy and the caller's key
    // stays as it was.
    DES_cblock block;
    if (des56)
        des_expand56(key, block);
    else
        std::memcpy(block, key, 8);
    DES_set_odd_parity(&block);
    DES_set_key_unchecked(&block, ks);
}

} // namespace

// Rebuilds the whole context for one cipher, and may be called again with another type. For DES
// and 3DES keyLength is not looked at: key must hold 8 or 24 bytes, or 7 or 21 with des56.
void Cipher::Init(uint32_t type, const void* key, size_t keyLength, bool encrypt, bool des56) {
    const uint8_t* k = static_cast<const uint8_t*>(key);
    encrypt_ = encrypt ? 1 : 0;
    switch (type) {
    case CHIPHER_DES:
        des_schedule(k, des56, reinterpret_cast<DES_key_schedule*>(st_.raw));
        break;
    case CHIPHER_3DES: {
        auto* ks = reinterpret_cast<DES_key_schedule*>(st_.raw);
        size_t step = des56 ? 7 : 8;
        for (int i = 0; i < 3; ++i) des_schedule(k + i * step, des56, ks + i);
        break;
    }
    case CHIPHER_AES: {
        unsigned bytes;
        switch (keyLength) {
        case 16:
        case 128:
            bytes = 16;
            break;
        case 24:
        case 192:
            bytes = 24;
            break;
        case 32:
        case 256:
            bytes = 32;
            break;
        default:
            RAISE_ASSERT("Cipher::Init(CHIPHER_AES): unsupported keyLen. Valid values are 16, 24, 32, 128, 192, 256");
        }
        // Both directions are prepared whatever encrypt says, because CtrCrypt uses the encryption
        // key for decrypting too.
        aes_key_enc(st_.aes.enc, k, bytes);
        aes_key_dec(st_.aes.dec, st_.aes.enc);
        for (unsigned w = 0; w < 4 * (st_.aes.enc.rounds + 1); ++w)
            store_be32(st_.aes.encBytes + 4 * w, st_.aes.enc.rk[w]);
        // The union may still hold another cipher's schedule, so the position has to be set
        // explicitly.
        st_.aes.position = 0;
        break;
    }
    case CHIPHER_RC2:
        RC2_set_key(reinterpret_cast<RC2_KEY*>(st_.raw), int(keyLength), k, int(keyLength * 8));
        break;
    case CHIPHER_RC4:
        // the key schedule cycles through the key bytes: with none it would read past the key
        if (!keyLength) RAISE_ASSERT("Cipher::Init(CHIPHER_RC4): empty key");
        RC4_set_key(reinterpret_cast<RC4_KEY*>(st_.raw), int(keyLength), k);
        break;
    default:
        RAISE_ASSERT("unsupported cipher");
    }
    // Recorded after the schedule is built, since the other methods use it to decide how to read
    // the union.
    type_ = type;
}

void Cipher::Block(const void* in, void* out) {
    const uint8_t* i = static_cast<const uint8_t*>(in);
    uint8_t* o = static_cast<uint8_t*>(out);
    if (type_ == CHIPHER_DES) {
        // Local blocks let in and out overlap or be the same. The DES schedule serves both
        // directions; the flag chooses one at the call.
        DES_cblock input, output;
        std::memcpy(input, i, 8);
        DES_ecb_encrypt(&input, &output, reinterpret_cast<DES_key_schedule*>(st_.raw),
                        encrypt_ ? DES_ENCRYPT : DES_DECRYPT);
        std::memcpy(o, output, 8);
    } else if (type_ == CHIPHER_AES) {
        if (encrypt_)
            aes_encrypt(st_.aes.enc, i, o);
        else
            aes_decrypt(st_.aes.dec, i, o);
    } else {
        RAISE_ASSERT("Not implemented for cipher");
    }
}

void Cipher::Crypt(const void* in, void* out, size_t length) {
    const uint8_t* i = static_cast<const uint8_t*>(in);
    uint8_t* o = static_cast<uint8_t*>(out);
    if (type_ == CHIPHER_RC4) {
        // RC4 changes its state as it goes, so successive calls continue one key stream and the
        // direction given to Init plays no part.
        if (length) RC4(reinterpret_cast<RC4_KEY*>(st_.raw), length, i, o);
    } else if (type_ == CHIPHER_AES) {
        // Checked before the loop, which subtracts 16 each time and would step past zero on an
        // uneven length.
        if (length % 16) RAISE_ASSERT("Input length is not a multipe of the AES block size of 16 bytes");
        for (; length; length -= 16, i += 16, o += 16) {
            if (encrypt_)
                aes_encrypt(st_.aes.enc, i, o);
            else
                aes_decrypt(st_.aes.dec, i, o);
        }
    } else {
        RAISE_ASSERT("Not implemented for cipher");
    }
}

// Between calls, counter names the block in use and position tells how many of its bytes are
// spent. After 20 bytes from a fresh start the counter has advanced by one and position is 4.
// Position lives in this object, so one stream needs the same Cipher and the same counter buffer
// throughout.
void Cipher::CtrCrypt(const void* in, void* out, size_t length, uint8_t counter[16]) {
    if (type_ != CHIPHER_AES) RAISE_ASSERT("Not implemented for cipher");
    const uint8_t* i = static_cast<const uint8_t*>(in);
    uint8_t* o = static_cast<uint8_t*>(out);
    AesState& s = st_.aes;

    const bool accelerated = cpu_crypto_aes();
    // The key stream is not stored, so the begun block is computed again from the counter, which
    // was left unadvanced for this purpose.
    if (s.position) {
        // Finish the key-stream block begun by an earlier call.
        uint8_t stream[16];
        if (accelerated)
            cpu_aes_encrypt(s.encBytes, s.enc.rounds, counter, stream);
        else
            aes_encrypt(s.enc, counter, stream);
        while (s.position < 16 && length) {
            *o++ = *i++ ^ stream[s.position++];
            --length;
        }
        // If the data ends exactly with the block, position stays 16 and the counter is not yet
        // advanced; the next call that brings data does that.
        if (!length) return;
        counter_increment(counter);
        s.position = 0;
    }

    if (accelerated) {
        size_t whole = length / 16, partial = length % 16;
        cpu_aes_ctr_blocks(s.encBytes, s.enc.rounds, i, o, whole, counter);
        if (partial) { // the block stays unfinished: the counter is not advanced
            uint8_t stream[16];
            cpu_aes_encrypt(s.encBytes, s.enc.rounds, counter, stream);
            for (size_t n = 0; n < partial; n++) o[16 * whole + n] = i[16 * whole + n] ^ stream[n];
        }
        s.position = uint32_t(partial);
        return;
    }

    // The portable path lays out up to eight counter blocks, encrypts them in place and then
    // combines them with the data.
    uint8_t stream[128];
    while (length) {
        size_t chunk = length < sizeof(stream) ? length : sizeof(stream);
        size_t whole = chunk / 16, partial = chunk % 16;
        for (size_t b = 0; b < whole; ++b) {
            std::memcpy(stream + 16 * b, counter, 16);
            counter_increment(counter);
        }
        if (partial) std::memcpy(stream + 16 * whole, counter, 16); // not advanced: the block is unfinished
        size_t blocks = whole + (partial ? 1 : 0);
        for (size_t b = 0; b < blocks; ++b) aes_encrypt(s.enc, stream + 16 * b, stream + 16 * b);
        for (size_t n = 0; n < chunk; ++n) o[n] = i[n] ^ stream[n];
        i += chunk;
        o += chunk;
        length -= chunk;
        // Every chunk but the last is a full 128 bytes, so only the last can leave a partial
        // block.
        s.position = uint32_t(partial);
    }
}

void Cipher::Reset() {
    if (type_ != CHIPHER_AES) RAISE_ASSERT("Not implemented for cipher");
    st_.aes.position = 0;
}

#pragma once

#include <cstddef>
#include <cstdint>

// Cipher type numbers.
enum : uint32_t {
    CHIPHER_NONE = 0,
    CHIPHER_DES = 1,  // 8-byte key, or 7 bytes with the 56-bit flag; Block
    CHIPHER_3DES = 2, // 24-byte key, or 21 bytes with the 56-bit flag; key set-up only
    CHIPHER_AES = 3,  // 16/24/32 bytes (or 128/192/256 given in bits); Block, Crypt (ECB), CtrCrypt, Reset
    CHIPHER_RC2 = 4,  // any length; key set-up only
    CHIPHER_RC4 = 5,  // any length; Crypt (stream)
};

// Symmetric-cipher context holding the key schedule of one cipher. Plain data: nothing to clean up.
// Every wrong use (operation the type does not offer, bad AES key length) is a programming error.
class Cipher {
public:
    Cipher() = default;

    void Init(uint32_t type, const void* key, size_t keyLength, bool encrypt, bool des56 = false);
    // One block (8 bytes DES, 16 bytes AES) in the direction given to Init. in may equal out.
    void Block(const void* in, void* out);
    // RC4 stream, or AES in electronic-codebook mode (length a multiple of 16). in may equal out.
    void Crypt(const void* in, void* out, size_t length);
    // AES counter mode, encryption and decryption alike. The key stream continues across calls
    // that share the counter buffer, which this call advances (big-endian, all 16 bytes).
    void CtrCrypt(const void* in, void* out, size_t length, uint8_t counter[16]);
    // AES: the next CtrCrypt starts with a fresh key-stream block from the counter.
    void Reset();

    uint32_t type() const { return type_; }

    struct AesKey {
        uint32_t rk[60];
        uint32_t rounds;
    };

private:
    struct AesState {
        AesKey enc;
        uint32_t position; // bytes of the current counter block already used, 0..16
        AesKey dec;
        uint8_t encBytes[15 * 16]; // enc's round keys in byte order, for the processor's instructions
    };

    uint8_t encrypt_ = 1;
    uint32_t type_ = CHIPHER_NONE;
    union {
        alignas(8) uint8_t raw[1040]; // libcrypto's DES, RC2 and RC4 schedules (sizes checked in the source)
        AesState aes;
    } st_{};
};

#pragma once

#include <cstddef>
#include <cstdint>

// The processor's AES and SHA-1 instructions, chosen at run time where present. The portable code
// stays for other processors, and a switch forces it so tests and benchmarks run both.

// True when the processor has the instructions (whatever the switch says).
bool cpu_has_aes();
bool cpu_has_sha1();

// Test and benchmark switch: true makes every AES counter-mode and SHA-1 call take the portable
// code. Process-wide; set it while no other thread hashes or encrypts.
void cpu_crypto_force_portable(bool portable);

// Whether the instructions are used now.
bool cpu_crypto_aes();
bool cpu_crypto_sha1();

// The kernels behind Cipher and hash; call only when the matching test above is true.
// Round keys: (rounds + 1) blocks of 16 bytes in the order the state's bytes are kept.
// Encrypts `blocks` counter blocks from `counter` (advanced, big-endian, all 16 bytes) and XORs
// the key stream into in, to out.
void cpu_aes_ctr_blocks(const uint8_t* roundKeys, unsigned rounds, const uint8_t* in, uint8_t* out, size_t blocks,
                        uint8_t counter[16]);
// One block.
void cpu_aes_encrypt(const uint8_t* roundKeys, unsigned rounds, const uint8_t in[16], uint8_t out[16]);
// SHA-1 compression of count 64-byte blocks into the five state words.
void cpu_sha1_blocks(uint32_t h[5], const uint8_t* data, size_t count);

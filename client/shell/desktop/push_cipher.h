#pragma once

#include <cstdint>
#include <memory>

#include "client/core/cipher.h"
#include "client/shell/bridge/weak_callable.h"

// The shell's stream cipher for push payloads, decrypted on the main thread: RC4 over the core's
// cipher context, whatever type the caller names. Init and Crypt are callables that hold the object
// weakly, like the delegate's.
class ShellCipher : public std::enable_shared_from_this<ShellCipher> {
public:
    static std::shared_ptr<ShellCipher> Create();

    // type, key, key length (at least 1), encrypt: the type and the direction are ignored.
    WeakCallable<void(int32_t, const uint8_t*, int32_t, bool)> Init;
    // input, output (may be the input), length: input XOR the next bytes of the key stream; a
    // length of 0 or less does nothing. The stream carries over between calls until the next Init.
    WeakCallable<void(const uint8_t*, uint8_t*, int32_t)> Crypt;

private:
    ShellCipher() = default;
    void Init_(int32_t type, const uint8_t* key, int32_t keyLen, bool encrypt);
    void Crypt_(const uint8_t* in, uint8_t* out, int32_t len);

    Cipher rc4;
    bool keyed = false;
};

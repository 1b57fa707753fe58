/*
 * RC4 behind two weakly bound callables: Create binds them, Init_ keys the stream, and Crypt_
 * leaves the output untouched until then.
 */
#include "client/shell/desktop/push_cipher.h"

std::shared_ptr<ShellCipher> ShellCipher::Create() {
    std::shared_ptr<ShellCipher> c(new ShellCipher());
    c->Init = {c, &ShellCipher::Init_};
    c->Crypt = {c, &ShellCipher::Crypt_};
    return c;
}

void ShellCipher::Init_(int32_t, const uint8_t* key, int32_t keyLen, bool) {
    // An earlier key and its stream position stay in force.
    if (keyLen < 1) return; // the core's key schedule needs a byte at least
    rc4.Init(CHIPHER_RC4, key, size_t(keyLen), true);
    keyed = true;
}

void ShellCipher::Crypt_(const uint8_t* in, uint8_t* out, int32_t len) {
    if (len <= 0 || !keyed) return;
    rc4.Crypt(in, out, size_t(len));
}

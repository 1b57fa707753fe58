#include "client/core/random.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "client/core/debug.h"
#include "client/core/str.h"

namespace {

// Fills the buffer from the kernel; /dev/urandom serves kernels without getrandom. There is no
// sound way on without random bytes, so failing both ends the program.
void fill_random(void* buf, size_t length) {
    auto p = static_cast<uint8_t*>(buf);
    while (length) {
        ssize_t n = getrandom(p, length, 0);
        if (n > 0) {
            p += n;
            length -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (!length) return;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && length) {
        ssize_t n = read(fd, p, length);
        if (n > 0) {
            p += n;
            length -= size_t(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    if (fd >= 0) close(fd);
    if (length) RAISE_ASSERT("no random bytes from the kernel");
}

const char alphabet_default[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!_";
const char alphabet_base64[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";

} // namespace

uint32_t random_number() {
    uint32_t v;
    fill_random(&v, sizeof(v));
    return v & 0x7fffffff;
}

void random_string(char* out, size_t length, int alphabet) {
    const char* set = alphabet ? alphabet_base64 : alphabet_default;
    uint8_t chunk[64];
    while (length) {
        size_t n = length < sizeof(chunk) ? length : sizeof(chunk);
        fill_random(chunk, n);
        // 64 characters: six bits of a byte pick one evenly.
        for (size_t i = 0; i < n; i++) *out++ = set[chunk[i] & 63];
        length -= n;
    }
}

void random_bytes(void* out, size_t length) {
    fill_random(out, length);
}

void uuid_new(uint8_t out[16]) {
    uuid_generate(out);
}

void uuid_new_string(char* out) {
    uuid_t u;
    uuid_generate(u);
    uuid_unparse(u, out);
}

bool get_host_name(char* out, size_t cap) {
    if (!out || !cap) return false;
    if (gethostname(out, cap) != 0) return false;
    out[cap - 1] = 0;
    return true;
}

bool get_user_name(char* out, size_t cap) {
    char buf[8192];
    passwd pw;
    passwd* entry = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &entry) != 0 || !entry) return false;
    str::copy(entry->pw_name, out, cap);
    return true;
}

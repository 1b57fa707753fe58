#include "client/webserver/app_password.h"

#include <cstring>
#include <vector>

#include "client/core/base64.h"

namespace app_password {

namespace {

bool is_doubled(size_t position) {
    for (uint8_t p : doubledPositions)
        if (p == position) return true;
    return false;
}

} // namespace

std::string Encode(const char* plain) {
    std::string doubled;
    for (size_t i = 0; plain[i]; i++) {
        doubled.push_back(plain[i]);
        if (is_doubled(i)) doubled.push_back(plain[i]);
    }
    for (const Shift& s : shifts)
        if (s.position < doubled.size()) doubled[s.position] = static_cast<char>(doubled[s.position] + s.delta);
    std::string out(4 * ((doubled.size() + 2) / 3) + 1, '\0');
    int n = base64_encode(doubled.data(), out.data(), static_cast<int>(doubled.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool Decode(char* text) {
    size_t length = std::strlen(text);
    std::vector<uint8_t> decoded(length + 1);
    size_t n = base64_decode(text, decoded.data(), decoded.size());
    if (length && !n) {
        text[0] = 0;
        return false;
    }
    for (const Shift& s : shifts)
        if (s.position < n) decoded[s.position] = static_cast<uint8_t>(decoded[s.position] - s.delta);
    size_t out = 0;
    for (size_t in = 0; in < n; in++) {
        text[out] = static_cast<char>(decoded[in]);
        if (is_doubled(out)) in++; // the encoder wrote this character twice
        out++;
    }
    text[out] = 0;
    return true;
}

} // namespace app_password

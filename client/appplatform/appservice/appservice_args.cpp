#include "client/appplatform/appservice/appservice_args.h"

#include <cstring>
#include <limits>

namespace {

// Decimal digits only (or, with basePrefix, hexadecimal after "0x" and octal after a leading 0),
// nothing else, within max.
bool read_number(const char* text, uint64_t max, bool basePrefix, uint64_t* out) {
    unsigned base = 10;
    if (basePrefix && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (basePrefix && text[0] == '0' && text[1]) {
        base = 8;
        text += 1;
    }
    if (!*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; p++) {
        unsigned digit;
        if (*p >= '0' && *p <= (base == 8 ? '7' : '9'))
            digit = static_cast<unsigned>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = static_cast<unsigned>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = static_cast<unsigned>(*p - 'A' + 10);
        else
            return false;
        if (value > (max - digit) / base) return false;
        value = value * base + digit;
    }
    *out = value;
    return true;
}

// The value after "name=" when the option is that one, else null.
const char* value_of(const char* option, const char* name) {
    size_t n = std::strlen(name);
    if (std::strncmp(option, name, n) != 0 || option[n] != '=') return nullptr;
    return option + n + 1;
}

} // namespace

bool AppServiceArgs::ParseOption(const char* option) {
    struct Text {
        const char* name;
        std::optional<std::string> AppServiceArgs::*field;
    };
    static const Text texts[] = {
        {"app-password", &AppServiceArgs::appPassword}, {"manager", &AppServiceArgs::manager},
        {"service-id", &AppServiceArgs::serviceId},     {"webserver", &AppServiceArgs::webserver},
        {"default-path", &AppServiceArgs::defaultPath},
    };
    for (const Text& t : texts) {
        if (const char* v = value_of(option, t.name)) {
            if (std::strlen(v) >= 2) this->*t.field = std::string(v);
            return true;
        }
    }
    struct Flag {
        const char* name;
        bool AppServiceArgs::*field;
        bool value;
    };
    static const Flag flags[] = {
        {"tls-upgrade", &AppServiceArgs::tlsUpgrade, true},
        {"disable-http", &AppServiceArgs::disableHttp, true},
        {"segfaulted", &AppServiceArgs::segfaulted, true},
        {"disable-hexdumps", &AppServiceArgs::disableHexdumps, true},
        {"do-not-reuse-addr", &AppServiceArgs::reuseAddr, false},
    };
    for (const Flag& f : flags) {
        if (std::strcmp(option, f.name) == 0) {
            this->*f.field = f.value;
            return true;
        }
    }
    uint64_t n = 0;
    if (const char* v = value_of(option, "tls-profile")) {
        tlsProfile = std::strcmp(v, "fast") == 0 ? 0 : std::strcmp(v, "strict") == 0 ? 2 : 1;
        return true;
    }
    if (const char* v = value_of(option, "log-flags")) {
        if (!*v)
            logFlags = 0;
        else if (read_number(v, std::numeric_limits<uint64_t>::max(), true, &n))
            logFlags = n;
        return true;
    }
    if (const char* v = value_of(option, "http")) {
        if (read_number(v, 0xFFFF, false, &n)) httpPort = static_cast<uint16_t>(n);
        return true;
    }
    if (const char* v = value_of(option, "https")) {
        if (read_number(v, 0xFFFF, false, &n)) httpsPort = static_cast<uint16_t>(n);
        return true;
    }
    if (const char* v = value_of(option, "log-size")) {
        if (std::strlen(v) >= 2 && read_number(v, std::numeric_limits<uint64_t>::max(), false, &n)) logSize = n;
        return true;
    }
    return false;
}

void AppServiceArgs::Parse(int argc, const char* const* argv) {
    if (argc > 0 && argv[0]) programName = argv[0];
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a && a[0] == '-' && a[1] == '-') ParseOption(a + 2);
    }
}

#include "client/core/printf_string.h"

#include <cstdio>

std::string printf_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vprintf_string(format, args);
    va_end(args);
    return out;
}

std::string vprintf_string(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

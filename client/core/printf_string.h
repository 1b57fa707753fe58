#pragma once

#include <cstdarg>
#include <string>

// The system printf into a string of the length it needs. Unlike the program's own formatting engine
// (client/core/format.h) these take the standard printf formats; an encoding error gives "".
std::string printf_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vprintf_string(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

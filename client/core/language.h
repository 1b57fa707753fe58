#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Texts in the user's language: the table of supported languages and the filling of numbered
// placeholders ("$1", "$2", ...) with typed arguments.

// One row of the language table.
struct LanguageEntry {
    const char* code;  // two-letter code of the web client
    const char* name;  // the language's own name
    const char* code3; // three-letter code
};

constexpr unsigned LANGUAGE_COUNT = 28;
constexpr unsigned LANGUAGE_DEFAULT = 6; // English
// The rows, in the fixed order that indexes every per-language text table.
extern const LanguageEntry language_table[LANGUAGE_COUNT];

// Argument types of Language::ReplaceArgs: each argument is a type number followed by its values.
enum language_arg_t {
    LANG_ARG_TEXT = 0,   // const char* (null writes nothing)
    LANG_ARG_UINT32 = 1, // uint32_t, "%u"
    LANG_ARG_INT32 = 2,  // int32_t, "%i"
    LANG_ARG_UINT64 = 3, // uint64_t, "%llu"
    LANG_ARG_INT64 = 4,  // int64_t, "%lli"
    LANG_ARG_DOUBLE = 5, // int precision, char separator, double: "%.*f", the separator (when not 0)
                         // replacing the first "."
};

// One value of the typed argument list.
struct LanguageValue {
    enum Kind : uint8_t { SIGNED, UNSIGNED, REAL, POINTER } kind;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const void* p;
    };

    template <typename T>
    LanguageValue(T v) {
        if constexpr (std::is_floating_point_v<T>) {
            kind = REAL;
            d = double(v);
        } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
            kind = POINTER;
            p = v;
        } else if constexpr (std::is_signed_v<T>) {
            kind = SIGNED;
            i = int64_t(v);
        } else {
            static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "unsupported argument");
            kind = UNSIGNED;
            u = uint64_t(v);
        }
    }
};

class Language {
public:
    // Index of the row whose two-letter code (codes of fewer than 3 characters) or three-letter
    // code equals code exactly; default_index for none or a null code.
    static unsigned GetLanguageIndex(const char* code, const LanguageEntry* table = language_table,
                                     unsigned rows = LANGUAGE_COUNT, unsigned default_index = LANGUAGE_DEFAULT);

    // Writes text with every "$N" replaced by the N-th typed argument group into out (at most
    // cap - 1 bytes, terminated); returns the length. A placeholder beyond the groups given, and
    // "$0", write nothing; "$" without a digit stays. Example:
    //   Language::ReplaceArgs("$2 of $1", out, sizeof(out), LANG_ARG_UINT32, 3u, LANG_ARG_UINT32, 7u)
    template <typename... Args>
    static size_t ReplaceArgs(const char* text, char* out, size_t cap, Args... args) {
        if constexpr (sizeof...(Args) == 0) {
            return ReplaceArgsList(text, out, cap, nullptr, 0);
        } else {
            const LanguageValue values[] = {LanguageValue(args)...};
            return ReplaceArgsList(text, out, cap, values, sizeof...(Args));
        }
    }

    // ReplaceArgs over an argument list of known length.
    static size_t ReplaceArgsList(const char* text, char* out, size_t cap, const LanguageValue* values, size_t count);
};

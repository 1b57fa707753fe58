#include "client/core/language.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "client/core/debug.h"

const LanguageEntry language_table[LANGUAGE_COUNT] = {
    {"ba", "босански", "bos"},   {"ca", "Català", "cat"},
    {"hr", "Hrvatski", "hrv"},   {"cs", "Cestina", "ces"},
    {"da", "Dansk", "dan"},      {"nl", "Nederlands", "nld"},
    {"en", "English", "eng"},    {"et", "Eesti", "est"},
    {"eu", "Euskara", "eus"},    {"fi", "Suomi", "fin"},
    {"fr", "Français", "fra"},   {"de", "Deutsch", "deu"},
    {"hu", "Magyar", "hun"},     {"it", "Italiano", "ita"},
    {"lv", "Latviešu", "lav"},   {"mk", "македонски јазик", "mkd"},
    {"no", "Norsk", "nor"},      {"pl", "Polski", "pol"},
    {"pt", "Português", "por"},  {"ro", "Română", "ron"},
    {"ru", "Русский", "rus"},    {"rs", "српски", "srp"},
    {"sk", "slovenčina", "slk"}, {"si", "Slovenija", "slv"},
    {"es", "Español", "spa"},    {"sv", "Svenska", "swe"},
    {"th", "ภาษาไทย", "tha"},    {"tr", "Türkçe", "tur"},
};

namespace {

int64_t as_integer(const LanguageValue& v) {
    switch (v.kind) {
    case LanguageValue::SIGNED:
        return v.i;
    case LanguageValue::UNSIGNED:
        return int64_t(v.u);
    case LanguageValue::REAL:
        return int64_t(v.d);
    default:
        return 0;
    }
}

double as_real(const LanguageValue& v) {
    switch (v.kind) {
    case LanguageValue::SIGNED:
        return double(v.i);
    case LanguageValue::UNSIGNED:
        return double(v.u);
    case LanguageValue::REAL:
        return v.d;
    default:
        return 0;
    }
}

// The type number of the group starting at values[index], checked; the group's value count.
unsigned group_type(const LanguageValue& v) {
    if (v.kind == LanguageValue::POINTER || v.kind == LanguageValue::REAL || as_integer(v) < 0 ||
        as_integer(v) > LANG_ARG_DOUBLE)
        raise_assert("Language::ReplaceArgs invalid parameter type handed", "ReplaceArgs", __FILE__, __LINE__);
    return unsigned(as_integer(v));
}

inline size_t group_size(unsigned type) {
    return type == LANG_ARG_DOUBLE ? 4 : 2;
}

// The text of one argument group (type at values[0]); false when the list ends inside the group.
bool group_text(const LanguageValue* values, size_t available, char* buf, size_t cap, const char** text, size_t* len) {
    unsigned type = group_type(values[0]);
    if (available < group_size(type)) return false;
    const LanguageValue& v = values[1];
    int n = 0;
    switch (type) {
    case LANG_ARG_TEXT:
        *text = v.kind == LanguageValue::POINTER && v.p ? static_cast<const char*>(v.p) : "";
        *len = std::strlen(*text);
        return true;
    case LANG_ARG_UINT32:
        n = std::snprintf(buf, cap, "%u", uint32_t(as_integer(v)));
        break;
    case LANG_ARG_INT32:
        n = std::snprintf(buf, cap, "%i", int32_t(as_integer(v)));
        break;
    case LANG_ARG_UINT64:
        n = std::snprintf(buf, cap, "%llu", static_cast<unsigned long long>(as_integer(v)));
        break;
    case LANG_ARG_INT64:
        n = std::snprintf(buf, cap, "%lli", static_cast<long long>(as_integer(v)));
        break;
    case LANG_ARG_DOUBLE: {
        int precision = int(std::clamp<int64_t>(as_integer(v), INT_MIN, INT_MAX));
        char separator = char(as_integer(values[2]));
        n = std::snprintf(buf, cap, "%.*f", precision, as_real(values[3]));
        n = std::min(n, int(cap) - 1);
        if (separator && n > 0)
            if (char* dot = static_cast<char*>(std::memchr(buf, '.', size_t(n)))) *dot = separator;
        break;
    }
    }
    *text = buf;
    *len = n > 0 ? std::min(size_t(n), cap - 1) : 0;
    return true;
}

} // namespace

unsigned Language::GetLanguageIndex(const char* code, const LanguageEntry* table, unsigned rows,
                                    unsigned default_index) {
    if (!code || !table) return default_index;
    bool short_code = std::strlen(code) < 3;
    for (unsigned i = 0; i < rows; i++)
        if (std::strcmp(code, short_code ? table[i].code : table[i].code3) == 0) return i;
    return default_index;
}

size_t Language::ReplaceArgsList(const char* text, char* out, size_t cap, const LanguageValue* values, size_t count) {
    if (!out || !cap)
        raise_assert("Language::ReplaceArgs please hand a buffer with len ...", "ReplaceArgs", __FILE__, __LINE__);
    size_t n = 0, room = cap - 1;
    const char* p = text ? text : "";
    while (*p && n < room) {
        if (p[0] != '$' || p[1] < '0' || p[1] > '9') {
            out[n++] = *p++;
            continue;
        }
        p++;
        size_t number = 0;
        for (; *p >= '0' && *p <= '9'; p++) number = std::min<size_t>(number * 10 + size_t(*p - '0'), SIZE_MAX / 16);
        if (number == 0) {
            if (count) group_type(values[0]);
            continue;
        }
        // Walk to the group; one beyond the arguments given writes nothing.
        size_t index = 0, group = 1;
        for (; group < number && index < count; group++) index += group_size(group_type(values[index]));
        if (group < number || index >= count) continue;
        char buf[512];
        const char* value;
        size_t len;
        if (!group_text(values + index, count - index, buf, sizeof(buf), &value, &len)) continue;
        len = std::min(len, room - n);
        std::memcpy(out + n, value, len);
        n += len;
    }
    out[n] = 0;
    return n;
}

#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "client/core/json.h"

// One API bus message as JSON text, written field by field in the order of the calls; a field whose
// value is none is left out.
class ApiMessage {
public:
    explicit ApiMessage(const char* mt) : text("{") { Add("mt", mt); }
    // A plain object without "mt" (a model, a nested member).
    ApiMessage() : text("{") {}

    ApiMessage& Add(const char* name, const char* value) {
        if (!value) return *this;
        Name(name);
        Quoted(value);
        return *this;
    }
    ApiMessage& AddBool(const char* name, bool value) { return AddJson(name, value ? "true" : "false"); }
    ApiMessage& AddNumber(const char* name, int64_t value) { return AddJson(name, std::to_string(value).c_str()); }
    // An embedded JSON value; none or empty writes fallback instead (when given).
    ApiMessage& AddJson(const char* name, const char* json, const char* fallback = nullptr) {
        if (!json || !*json) json = fallback;
        if (!json) return *this;
        Name(name);
        text += json;
        return *this;
    }
    const std::string& Text() {
        if (!closed) text += '}';
        closed = true;
        return text;
    }

private:
    void Name(const char* name) {
        if (text.size() > 1) text += ',';
        Quoted(name);
        text += ':';
    }
    void Quoted(const char* value) {
        size_t length = std::strlen(value);
        std::string escaped(6 * length + 1, '\0');
        int64_t n = json_io::write_string(value, length, escaped.data(), escaped.size());
        text += '"';
        if (n > 0) text.append(escaped.data(), static_cast<size_t>(n));
        text += '"';
    }

    std::string text;
    bool closed = false;
};

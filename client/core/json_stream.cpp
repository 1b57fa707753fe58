#include "client/core/json_stream.h"

#include <cstring>

JsonObjectStream::JsonObjectStream(size_t capacity) : capacity(capacity), buffer(new char[capacity + 1]) {
    buffer[capacity] = 0;
}

void JsonObjectStream::Reset() {
    fill = 0;
    depth = 0;
    inString = false;
    escape = false;
}

bool JsonObjectStream::Scan(char c) {
    if (inString) {
        if (escape)
            escape = false;
        else if (c == '\\')
            escape = true;
        else if (c == '"')
            inString = false;
        return false;
    }
    if (depth == 0) {
        // outside any object only an opening brace counts; anything else, a stray "}" too, is skipped
        if (c == '{') depth = 1;
        return false;
    }
    if (c == '"')
        inString = true;
    else if (c == '{')
        depth++;
    else if (c == '}' && --depth == 0)
        return true;
    return false;
}

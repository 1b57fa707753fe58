#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace kolt_sdk::common_utils {

// The second reader of JSON texts that the strict reader refused: comments ("//" and "/* */") are
// skipped, and a text nested deeper than kJsonFallbackMaxDepth objects and arrays is refused, so
// hostile input cannot grow the work without bound. Keys come back sorted.
constexpr int kJsonFallbackMaxDepth = 1024;

// What the reader and the conversions below raise; what() says why.
class JsonFallbackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value of text, which must be one JSON value with nothing but white space and comments around it.
// Throws JsonFallbackError.
nlohmann::json ParseJsonFallback(std::string_view text);

// A value as text: a string as it is, any other value as its compact JSON text (true, 5, null, {...}).
std::string JsonValueAsText(const nlohmann::json& value);

// A value as a 32-bit integer: an integer in range; a number with a fraction cut towards zero; true
// and false as 1 and 0; a string that is a whole decimal integer in range, sign allowed. Anything else
// (null, objects, arrays, other strings, numbers out of range) throws JsonFallbackError.
int JsonValueAsInt(const nlohmann::json& value);

} // namespace kolt_sdk::common_utils

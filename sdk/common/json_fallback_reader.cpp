/*
 * Reads JSON text with comments into a document tree and turns single values into text or 32-bit
 * integers. Each parse event passes through a wrapper that counts open containers before the
 * library's tree builder opens the next one, so excess depth stops the parse at once. Library
 * exceptions raised by the parse are translated on the way out, so a caller catches one type for a
 * refused text. The conversions need only the value they are given.
 */
#include "sdk/common/json_fallback_reader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kolt_sdk::common_utils {

namespace {

// The library's document builder, with a count of open objects and arrays. The library's reader keeps
// its own stack on the heap, so the depth is bounded here rather than by the call stack.
class DepthLimitedBuilder {
public:
    // The true makes the library's builder throw on a parse error; ParseJsonFallback depends on
    // that exception for the reason it reports.
    explicit DepthLimitedBuilder(nlohmann::json& result) : m_builder(result, true) {}

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(nlohmann::json::number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(nlohmann::json::number_float_t value, const std::string& text) {
        return m_builder.number_float(value, text);
    }
    bool string(std::string& value) { return m_builder.string(value); }
    bool binary(nlohmann::json::binary_t& value) { return m_builder.binary(value); }
    bool start_object(std::size_t count) {
        Enter();
        return m_builder.start_object(count);
    }
    bool key(std::string& value) { return m_builder.key(value); }
    bool end_object() {
        // Closing lowers the count, so siblings do not add up: "[[],[]]" takes it through 1, 2, 1,
        // 2, 1, 0.
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t count) {
        Enter();
        return m_builder.start_array(count);
    }
    bool end_array() {
        --m_depth;
        return m_builder.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return m_builder.parse_error(position, token, error);
    }

private:
    void Enter() {
        // The count rises before the test, so 1024 open containers pass and the 1025th throws. The
        // count stays raised after a throw, so each parse needs a new builder.
        if (++m_depth > kJsonFallbackMaxDepth)
            throw JsonFallbackError("JSON nesting depth exceeds " + std::to_string(kJsonFallbackMaxDepth));
    }

    nlohmann::detail::json_sax_dom_parser<nlohmann::json> m_builder;
    int m_depth = 0;
};

} // namespace

nlohmann::json ParseJsonFallback(std::string_view text) {
    nlohmann::json result;
    DepthLimitedBuilder builder(result);
    try {
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/true);
    } catch (const nlohmann::json::exception& e) {
        // The depth error is not a library exception, so it passes this handler unchanged.
        throw JsonFallbackError(e.what());
    }
    return result;
}

std::string JsonValueAsText(const nlohmann::json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    return value.dump();
}

int JsonValueAsInt(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // The parser stores integers without a minus sign as unsigned. Read as signed,
        // 18446744073709551615 would turn into -1 and pass the range test, so the two kinds are
        // compared separately.
        if (value.is_number_unsigned()) {
            auto number = value.get<nlohmann::json::number_unsigned_t>();
            if (number <= static_cast<nlohmann::json::number_unsigned_t>(INT_MAX)) return static_cast<int>(number);
        } else {
            auto number = value.get<nlohmann::json::number_integer_t>();
            if (number >= INT_MIN && number <= INT_MAX) return static_cast<int>(number);
        }
        throw JsonFallbackError("Integer out of range: " + value.dump());
    }
    if (value.is_number_float()) {
        // The fraction goes before the range test: 2147483647.9 becomes 2147483647 and fits, and
        // -2.7 becomes -2.
        double number = std::trunc(value.get<double>());
        if (number >= INT_MIN && number <= INT_MAX) return static_cast<int>(number);
        throw JsonFallbackError("Number out of range: " + value.dump());
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // The whole text is the number: no white space, no trailing letters.
        if (!text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) {
            // strtoll sets errno on overflow but does not clear it, so an older value must be
            // wiped first. "12x" fails because end stops at the x, and "-" because no digit was
            // read.
            errno = 0;
            char* end = nullptr;
            long long number = std::strtoll(text.c_str(), &end, 10);
            bool whole = end != text.c_str() && *end == '\0' && (text[0] != '-' || text.size() > 1);
            if (whole && errno == 0 && number >= INT_MIN && number <= INT_MAX) return static_cast<int>(number);
        }
        throw JsonFallbackError("Not an integer: " + value.dump());
    }
    throw JsonFallbackError("Not an integer: " + value.dump());
}

} // namespace kolt_sdk::common_utils

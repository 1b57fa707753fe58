/*
 * Judges phone numbers against the prefixes and country code a PBX gave, and rewrites them into
 * buffers of the caller. Read fills the plan and Write puts it back into JSON; the number methods
 * read that state without changing it. AddExternalPrefix relies on IsExternalNumber for its
 * decision. An absent text counts as empty and an empty prefix matches nothing, so a plan that was
 * not filled still gives answers.
 */
#include "client/signaling/dialplan.h"

#include <cctype>
#include <cstring>

#include "client/core/json.h"

namespace {

// Text() returns references, so an absent text needs an object that outlives the call.
const std::string EMPTY;

// An empty prefix must not match: strncmp over zero characters gives 0, which would make each
// number look external. A text shorter than the prefix fails at its terminator.
bool starts_with(const char* text, const std::string& prefix) {
    return !prefix.empty() && std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::string> text_field(json_io& json, uint16_t root, const char* name) {
    const char* v = json.get_string(root, name);
    if (!v) return std::nullopt;
    return std::string(v);
}

} // namespace

const std::string& DialPlan::Text(const std::optional<std::string>& t) {
    return t ? *t : EMPTY;
}

std::string DialPlan::WithoutSubs(const std::optional<std::string>& prefix) const {
    const std::string& p = Text(prefix);
    const std::string& subs = Text(prefixSubs);
    // With prefixSubs "0" a prefix "000" gives "00"; a prefix that does not begin with prefixSubs
    // comes back whole.
    if (!subs.empty() && p.compare(0, subs.size(), subs) == 0) return p.substr(subs.size());
    return p;
}

void DialPlan::Read(json_io& json, uint16_t root) {
    prefixIntl = text_field(json, root, "prefixIntl");
    prefixNtl = text_field(json, root, "prefixNtl");
    prefixSubs = text_field(json, root, "prefixSubs");
    country = text_field(json, root, "country");
    area = text_field(json, root, "area");
    subscriber = text_field(json, root, "subscriber");
    maxIntern = json.get_int(root, "maxIntern");
    tones = json.get_int(root, "tones");
}

void DialPlan::Write(json_io& json, uint16_t parent, char*& scratch) const {
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"prefixIntl", &prefixIntl}, {"prefixNtl", &prefixNtl}, {"prefixSubs", &prefixSubs},
        {"country", &country},       {"area", &area},           {"subscriber", &subscriber},
    };
    // An absent text writes no member, which keeps it apart from an empty one; the integers are
    // written even when 0.
    for (const auto& [name, value] : texts)
        if (*value) json.add_string(parent, name, (*value)->c_str());
    json.add_int(parent, "maxIntern", maxIntern, scratch);
    json.add_int(parent, "tones", tones, scratch);
}

bool DialPlan::IsExternalNumber(const char* number) const {
    if (!number) return false;
    if (number[0] == '+') return true;
    if (starts_with(number, Text(prefixIntl))) return true;
    // The prefixes also count without their prefixSubs part: with prefixSubs "0" and prefixIntl
    // "000", "0049" is external although it is only four characters long.
    if (starts_with(number, WithoutSubs(prefixIntl))) return true;
    if (starts_with(number, WithoutSubs(prefixNtl))) return true;
    // With maxIntern 4 and no prefix matched above, "1234" is internal and "12345" external.
    size_t limit = maxIntern > 0 ? static_cast<size_t>(maxIntern) : 6;
    return std::strlen(number) > limit;
}

const char* DialPlan::AddExternalPrefix(const char* number, char* out, size_t size) const {
    if (!number || !out || size == 0) return nullptr;
    const std::string& subs = IsExternalNumber(number) ? Text(prefixSubs) : EMPTY;
    size_t n = std::strlen(number);
    // The 1 is for the terminator: prefixSubs "0" and a number of ten characters need a size of
    // 12. The buffers must not overlap, as the prefix is written before the number is read.
    if (subs.size() + n + 1 > size) return nullptr;
    std::memcpy(out, subs.data(), subs.size());
    std::memcpy(out + subs.size(), number, n + 1);
    return out;
}

int DialPlan::CountryCodeLength(const char* d) {
    if (!d || !digit(d[0])) return 0;
    if (d[0] == '1' || d[0] == '7') return 1;
    if (!digit(d[1])) return 0;
    int two = (d[0] - '0') * 10 + (d[1] - '0');
    static const int twoDigit[] = {20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46,
                                   47, 48, 49, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 63,
                                   64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};
    for (int c : twoDigit)
        if (c == two) return 2;
    // Two digits missing from the table start a three-digit code: "353" has 35, so the result is
    // 3. Codes beginning with 1 or 7 have returned already, so the lower bound shuts out just a
    // leading 0.
    if (two >= 21 && digit(d[2])) return 3;
    return 0;
}

bool DialPlan::RemoveDeppenNull(const char* number, char* out, size_t size) const {
    if (!number || !out || size == 0) return false;
    const std::string& intl = Text(prefixIntl);
    const std::string& cc = Text(country);
    if (intl.empty() || cc.empty()) return false;
    size_t n = std::strlen(number);
    if (n <= intl.size() + cc.size()) return false;
    size_t prefix;
    if (number[0] == '+')
        prefix = 1;
    else if (starts_with(number, intl))
        prefix = intl.size();
    else
        return false;
    const char* digits = number + prefix;
    // Digits that begin with one of these keep their 0, so the number is left as it is.
    for (const char* keep : {"39", "242", "800", "808", "992"})
        if (std::strncmp(digits, keep, std::strlen(keep)) == 0) return false;
    int ccLength = CountryCodeLength(digits);
    size_t head = prefix + static_cast<size_t>(ccLength);
    // For "+49030123" prefix is 1 and ccLength 2, so head is 3, where the "0" stands; the copies
    // below give "+4930123".
    if (head >= n || number[head] != '0') return false;
    // the result is one shorter than the number
    if (n > size) return false;
    std::memcpy(out, number, head);
    std::memcpy(out + head, number + head + 1, n - head); // with the terminator
    return true;
}

size_t DialPlan::CallingNumberPrefixLength(const char* number) const {
    if (!number) return 0;
    const std::string& subs = Text(prefixSubs);
    if (subs.empty()) return 0;
    if (starts_with(number, subs)) {
        const char* rest = number + subs.size();
        const char* comma = std::strchr(rest, ',');
        size_t length = comma ? size_t(comma - rest) : std::strlen(rest);
        // With prefixSubs "0", "01234567" leaves seven characters and gives 1, while "0123456"
        // leaves six and goes on to the prefix test. Text after a comma is not counted.
        if (length >= 7) return subs.size();
    }
    // The result is the length of prefixSubs, not of the prefix that matched: with prefixSubs "0"
    // and prefixNtl "00", "0012" gives 1.
    if (starts_with(number, Text(prefixNtl)) || starts_with(number, Text(prefixIntl))) return subs.size();
    return 0;
}

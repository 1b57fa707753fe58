/*
 * Decides whether a link may be opened and carries out the accepted ones. Open runs ShouldOpen
 * first, then splits the link again and sends it by scheme to the web UI, the dialer or the forms.
 * It dereferences the unescaped sip and im addresses without a test, because ShouldOpen has
 * already refused those that do not unescape. The loop guard keeps one link and its time, so a
 * newer HandedOut replaces the earlier one.
 */
#include "client/shell/desktop/links.h"

#include <glib.h>

#include <algorithm>

namespace desktop {

const char* const LINK_SCHEMES[] = {"com.quorvalinde.clientmacosstart",
                                    "com.quorvalinde.tabulo",
                                    "com.quorvalinde.tel",
                                    "com.quorvalinde.sip",
                                    "com.quorvalinde.im",
                                    "com.quorvalinde.clientiosrestart",
                                    nullptr};

namespace {

constexpr const char* START = "com.quorvalinde.clientmacosstart";
constexpr const char* COMMAND = "com.quorvalinde.tabulo";
constexpr const char* COMMAND_PATH = "/com.quorvalinde.tabulo/";

bool is_tel(const std::string& s) {
    return s == "tel" || s == "com.quorvalinde.tel";
}
bool is_sip(const std::string& s) {
    return s == "sip" || s == "com.quorvalinde.sip";
}
bool is_im(const std::string& s) {
    return s == "im" || s == "com.quorvalinde.im";
}
bool is_http(const std::string& s) {
    return s == "http" || s == "https";
}

bool has_control(const std::string& text) {
    // Bytes of UTF-8 sequences are negative where char is signed; without the cast they would
    // count as control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

} // namespace

// "TEL:123" gives the scheme "tel" and the specifier "123"; "12:30" gives none, since a scheme
// must begin with a letter.
std::optional<LinkParts> split_link(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme = url.substr(0, colon);
    if (!g_ascii_isalpha(scheme[0])) return std::nullopt;
    for (char& c : scheme) {
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        c = g_ascii_tolower(c);
    }
    return LinkParts{scheme, url.substr(colon + 1)};
}

std::optional<std::string> link_unescape(const std::string& text) {
    // The answer is null for a broken escape such as "%4" and also for "%00", so no escaped NUL
    // can cut the text short.
    gchar* raw = g_uri_unescape_string(text.c_str(), nullptr);
    if (!raw) return std::nullopt;
    std::string out(raw);
    g_free(raw);
    if (!g_utf8_validate(out.data(), gssize(out.size()), nullptr)) return std::nullopt;
    return out;
}

void LinkHandler::HandedOut(const std::string& url) {
    handedOut = url;
    handedOutAt = parts.now();
}

bool LinkHandler::ShouldOpen(const std::string& url) {
    const std::optional<LinkParts> link = split_link(url);
    if (!link) return true;
    if (!handedOut.empty() && url == handedOut && parts.now() - handedOutAt <= LOOP_GUARD) {
        // our own link back from the desktop: no other program took it
        handedOut.clear();
        Log("openURL: refused, the link came back from the desktop");
        return false;
    }
    const std::string& scheme = link->scheme;
    if (scheme == START || scheme == COMMAND) return true;
    if (is_http(scheme)) {
        // The host is followed by the "/" of COMMAND_PATH, so a longer host that merely begins
        // with configHost does not match.
        const std::string prefix = "//" + parts.configHost + COMMAND_PATH;
        return !parts.configHost.empty() && link->specifier.compare(0, prefix.size(), prefix) == 0;
    }
    if (is_tel(scheme)) {
        const std::optional<std::string> number = link_unescape(link->specifier);
        // The emergency test gets the specifier still escaped, as it decodes the number itself;
        // the control test needs the decoded text, where "%0A" has become a line break.
        return number && !IsEmergencyNumber(link->specifier) && !has_control(*number);
    }
    if (is_sip(scheme) || is_im(scheme)) {
        const std::optional<std::string> address = link_unescape(link->specifier);
        return address && !has_control(*address);
    }
    return false;
}

bool LinkHandler::Open(const std::string& url) {
    if (!ShouldOpen(url)) {
        Log("openURL: refused " + url);
        return false;
    }
    if (parts.unhide) parts.unhide();
    const std::optional<LinkParts> link = split_link(url);
    if (!link) return true;
    const std::string& scheme = link->scheme;
    if (scheme == COMMAND) {
        std::string spec = link->specifier;
        // Done before unescaping so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
        std::replace(spec.begin(), spec.end(), '+', ' ');
        if (parts.permalink) parts.permalink(link_unescape(spec).value_or(""));
    } else if (is_http(scheme)) {
        // Skips "//", the host and the path: for a host of 9 characters 2 + 9 + 24 = 35. What
        // follows is passed on still escaped, unlike a COMMAND link.
        const size_t skip = 2 + parts.configHost.size() + std::char_traits<char>::length(COMMAND_PATH);
        if (parts.permalink) parts.permalink(link->specifier.substr(std::min(skip, link->specifier.size())));
    } else if (is_tel(scheme)) {
        if (parts.dialer) parts.dialer->DialContact(DialledNumber(link->specifier));
    } else if (is_sip(scheme)) {
        if (parts.forms) parts.forms->EventDialSip(*link_unescape(link->specifier), "", 0);
    } else if (is_im(scheme)) {
        if (parts.forms) parts.forms->EventStartChat(*link_unescape(link->specifier));
    }
    return true;
}

} // namespace desktop

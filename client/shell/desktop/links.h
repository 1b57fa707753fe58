#pragma once

// Links opened on the desktop that name one of the program's schemes (a second start, D-Bus
// activation, the control socket's "open"): accepted or refused, then turned into dial and chat
// commands for the core or link commands for the web UI. A link the shell itself handed to the
// desktop a moment ago comes back refused, so a link no other program takes cannot bounce between
// the desktop and us. Main thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "client/shell/bridge/ios_forms_ui.h"
#include "client/shell/desktop/dialing.h"

namespace desktop {

// The schemes of the program's desktop entry ("x-scheme-handler/<scheme>"); "tel", "sip" and "im"
// belong to the call helper, which hands them on through the control socket's "open".
extern const char* const LINK_SCHEMES[];

class LinkHandler {
public:
    using Clock = std::chrono::steady_clock;
    // How long a link handed to the desktop is refused when it comes back.
    static constexpr std::chrono::milliseconds LOOP_GUARD{2000};

    struct Parts {
        IOSForms* forms = nullptr;
        Dialer* dialer = nullptr;
        // A link command for the web UI (event 38 now, or held until the UI runs).
        std::function<void(const std::string&)> permalink;
        // The application comes forward.
        std::function<void()> unhide;
        // The host of "http(s)" command links; empty: such links are refused.
        std::string configHost;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<void(const std::string&)> log;
    };
    explicit LinkHandler(Parts parts) : parts(std::move(parts)) {}

    // The acceptance test (a refused link from the loop guard is forgotten: refused once).
    bool ShouldOpen(const std::string& url);
    // Accepted links are carried out and answer true.
    bool Open(const std::string& url);
    // The shell handed url to the desktop (its default handler).
    void HandedOut(const std::string& url);

private:
    void Log(const std::string& line) const {
        if (parts.log) parts.log(line);
    }
    Parts parts;
    std::string handedOut;
    Clock::time_point handedOutAt;
};

// The scheme (lower case) and the part after its ":"; none for a text without a scheme.
struct LinkParts {
    std::string scheme, specifier;
};
std::optional<LinkParts> split_link(const std::string& url);
// Percent escapes removed as UTF-8; none when an escape is broken or the result is no UTF-8.
std::optional<std::string> link_unescape(const std::string& text);

} // namespace desktop

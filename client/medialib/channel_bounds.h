#pragma once

// How many media channels the web UI may hold: on one media websocket and in the whole program no
// more than calls can use, and never so many that the program's descriptors run out. A channel binds
// sockets on every usable address, so a page that allocates without end would otherwise take every
// descriptor: the webserver could accept nobody, and the sanitizer builds die (their checks need a
// pipe of their own). Event-loop thread only.

#include <cstddef>

class AppClientMediaService;
class AppClientMediaSession;
class IIoMux;

struct ChannelBounds {
    // A page's calls: one channel per call, a few more for video and one per remote video stream of a
    // conference.
    static constexpr size_t PER_SESSION = 32;
    // The channels of a kind whose RTP and RTCP ports fit the kind's port range of 100 ports.
    static constexpr size_t PER_KIND = 50;
    // Left to the webserver and the program's other connections.
    static constexpr long RESERVED_DESCRIPTORS = 128;
    static constexpr int RESERVED_REGISTRATIONS = 64;

    // Why one more channel of the session is refused; null when it may be made.
    static const char* Refusal(const AppClientMediaService& service, const AppClientMediaSession& session,
                               IIoMux* iomux);
};

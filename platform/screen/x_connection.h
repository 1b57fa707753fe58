#pragma once

#include <atomic>
#include <memory>

typedef struct _XDisplay Display;

namespace screen {

// A connection to an X server whose loss ends only its users. Xlib ends the whole program when a
// connection breaks; on these it marks the connection lost instead, after which every request on
// it fails at once. The owner closes it and may open another once the server is back.
class XConnection {
public:
    // Null when the display cannot be opened.
    static std::unique_ptr<XConnection> Open(const char* displayName = nullptr);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* Get() const { return display; }
    // Set from whichever thread's request met the broken connection.
    bool Lost() const { return lost.load(); }

private:
    XConnection() = default;
    static void OnLost(Display* display, void* connection);

    Display* display = nullptr;
    std::atomic<bool> lost{false};
};

} // namespace screen

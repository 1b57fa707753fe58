#include "platform/screen/mouse_watch.h"

#include <utility>

namespace screen {

MouseWatch::MouseWatch(Clock clock) : clock(std::move(clock)) {}

int64_t MouseWatch::Observe(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t now = clock();
    if (known && (x != lastX || y != lastY)) {
        moved = true;
        movedAt = now;
    }
    known = true;
    lastX = x;
    lastY = y;
    return moved ? now - movedAt : kNeverMoved;
}

} // namespace screen

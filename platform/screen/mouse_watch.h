#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace screen {

// When the pointer last moved, learnt from its positions as they are asked for: a move is seen at
// the first question after it. Before any move has been seen the pointer counts as idle since ever.
class MouseWatch {
public:
    using Clock = std::function<int64_t()>; // milliseconds, monotonic
    explicit MouseWatch(Clock clock);

    // Takes a position just read; answers the milliseconds since the pointer last moved.
    int64_t Observe(int x, int y);

    static constexpr int64_t kNeverMoved = INT64_MAX;

private:
    Clock clock;
    std::mutex mutex; // capture tasks of several entries ask at once
    bool known = false;
    int lastX = 0, lastY = 0;
    bool moved = false;
    int64_t movedAt = 0;
};

} // namespace screen

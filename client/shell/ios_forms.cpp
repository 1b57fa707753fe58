#include "client/shell/ios_forms.h"

#include <atomic>

#include "client/app/coremain.h"

void FormsRing::Post(FormsMessage message) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(message));
    position = (position + 1) & FORMS_POSITION_MASK;
}

std::vector<FormsMessage> FormsRing::Drain() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<FormsMessage> out(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
    return out;
}

uint32_t FormsRing::WritePosition() const {
    std::lock_guard<std::mutex> lock(mutex);
    return position;
}

uint32_t EventRing::Push(UiEvent event) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(event));
    writePosition = (writePosition + 1) & FORMS_POSITION_MASK;
    return writePosition;
}

bool EventRing::Take(uint32_t at, UiEvent* event, uint32_t* next) {
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty() || (at & FORMS_POSITION_MASK) != readPosition) return false;
    *event = std::move(queue.front());
    queue.pop_front();
    readPosition = (readPosition + 1) & FORMS_POSITION_MASK;
    *next = readPosition;
    return true;
}

FormsRing& forms_ring() {
    static FormsRing ring;
    return ring;
}

EventRing& event_ring() {
    static EventRing ring;
    return ring;
}

namespace {
std::atomic<void (*)()> asyncSignal{nullptr};
} // namespace

void ios_async_signal() {
    if (void (*signal)() = asyncSignal.load()) signal();
}

void ios_async_set_signal(void (*signal)()) {
    asyncSignal = signal;
}

void ios_event_enqueue(UiEvent event) {
    ios_post_event_position(event_ring().Push(std::move(event)));
}

#include "platform/screen/root_watch.h"

#include <X11/Xlib.h>

#include "platform/screen/x_connection.h"

namespace screen {

struct RootWatch::State {
    std::unique_ptr<XConnection> connection;
    Display* display = nullptr;
};

std::unique_ptr<RootWatch> RootWatch::Open(const char* displayName) {
    auto state = std::make_unique<State>();
    state->connection = XConnection::Open(displayName);
    if (!state->connection) return nullptr;
    state->display = state->connection->Get();
    XSelectInput(state->display, DefaultRootWindow(state->display), SubstructureNotifyMask);
    XFlush(state->display);
    return std::unique_ptr<RootWatch>(new RootWatch(std::move(state)));
}

RootWatch::RootWatch(std::unique_ptr<State> state) : state(std::move(state)) {}

RootWatch::~RootWatch() = default;

int RootWatch::Fd() const {
    return ConnectionNumber(state->display);
}

bool RootWatch::Lost() const {
    return state->connection->Lost();
}

bool RootWatch::TakeChanges() {
    bool changed = false;
    // XPending reads what the descriptor holds without blocking.
    while (!Lost() && XPending(state->display) > 0) {
        XEvent event;
        XNextEvent(state->display, &event);
        if (event.type == MapNotify || event.type == UnmapNotify || event.type == DestroyNotify) changed = true;
    }
    return changed;
}

} // namespace screen

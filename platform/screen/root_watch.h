#pragma once

#include <memory>

namespace screen {

// Tells when top-level windows are mapped, unmapped or destroyed: a connection of its own whose
// descriptor the caller polls. One thread only.
class RootWatch {
public:
    static std::unique_ptr<RootWatch> Open(const char* displayName = nullptr);
    ~RootWatch();
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;

    // Readable when events may have come; the connection owns it (never close it).
    int Fd() const;
    // Takes every event that arrived; true when a top-level window came, went or was destroyed.
    bool TakeChanges();
    // The server went away (seen by TakeChanges): the descriptor stays readable and is of no use.
    bool Lost() const;

private:
    struct State;
    explicit RootWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};

} // namespace screen

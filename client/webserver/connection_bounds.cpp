#include "client/webserver/connection_bounds.h"

HTTPIdleEntry* HTTPConnectionBounds::MakeRoom(const std::string& peer, bool tableFull, bool* refuse) {
    *refuse = false;
    auto it = perPeer.find(peer);
    HTTPIdleEntry* victim = nullptr;
    // A peer at its limit gives way with its own connections, never with another peer's.
    if (it != perPeer.end() && it->second >= PEER_LIMIT)
        victim = OldestWaiting(&peer);
    else if (tableFull)
        victim = OldestWaiting(nullptr);
    else
        return nullptr;
    if (!victim) *refuse = true;
    return victim;
}

void HTTPConnectionBounds::Added(HTTPIdleEntry* entry) {
    perPeer[entry->peer]++;
}

void HTTPConnectionBounds::Removed(HTTPIdleEntry* entry) {
    waiting.remove(entry);
    auto it = perPeer.find(entry->peer);
    if (it != perPeer.end() && --it->second == 0) perPeer.erase(it);
}

HTTPIdleEntry* HTTPConnectionBounds::OldestWaiting(const std::string* peer) const {
    for (HTTPIdleEntry* e = waiting.front(); e; e = e->goNext())
        if (!peer || e->peer == *peer) return e;
    return nullptr;
}

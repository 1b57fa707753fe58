#pragma once

#include <map>
#include <string>

#include "client/core/istd_list.h"

class HTTPConnection;

// An accepted connection's place in the list of connections that wait for a request.
class HTTPIdleEntry : public istd::listElement<HTTPIdleEntry> {
public:
    explicit HTTPIdleEntry(HTTPConnection* connection) : connection(connection) {}
    HTTPConnection* const connection;
    std::string peer; // the remote address without its port
};

// The bounds of the webserver's accepted connections: how many one peer may hold, and which
// waiting connection gives way to a new one when that peer or the event loop's table is full, so
// that peers that open connections and send nothing cannot keep a request from being served.
// Event-loop thread only.
class HTTPConnectionBounds {
public:
    static constexpr unsigned PEER_LIMIT = 400;

    // A new connection of this peer; `tableFull`: no room for another descriptor. Returns the
    // waiting connection to close for it (null: none needs to), and sets `refuse` when none can
    // give way.
    HTTPIdleEntry* MakeRoom(const std::string& peer, bool tableFull, bool* refuse);

    void Added(HTTPIdleEntry* entry);
    void Removed(HTTPIdleEntry* entry);
    // Waiting for a request (the oldest waiting gives way first) or serving one.
    void Waiting(HTTPIdleEntry* entry) { waiting.push_back(entry); }
    void Working(HTTPIdleEntry* entry) { waiting.remove(entry); }

private:
    HTTPIdleEntry* OldestWaiting(const std::string* peer) const;

    istd::list<HTTPIdleEntry> waiting;
    std::map<std::string, unsigned> perPeer;
};

/*
 * Runs the listeners, the path tree and the staged shutdown of a local HTTP server whose requests
 * go to plug-ins. Listeners bind IPv4 before IPv6, and each result sets a done flag; once the five
 * flags are set, CheckListenersComplete reports the ports or gives up. Accepted connections are
 * kept in a tree and found by id, plug-in connections in a list, and RegisterToVFS ties plug-ins
 * to the path entries that GetVfsEntryForPath walks. While closing is set, the end of a listener,
 * connection or plug-in leads back to TryClose, which closes one object per call. Timers and
 * IoExec drive reopening, nonce expiry and websocket pings.
 */
#include "client/webserver/webserver.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "client/core/base64.h"
#include "client/core/secure_compare.h"
#include "client/webserver/webserver_internal.h"

namespace {

// Two minutes between two sweeps of the digest nonces; the timer is armed again after each sweep.
constexpr unsigned NONCE_EXPIRY_MS = 120000;
// The pause before OpenListeners runs again after a listener was lost, so a socket that keeps
// failing does not spin the loop.
constexpr unsigned RECONNECT_MS = 1000;

// The password transport form shared with the client core's encoder: the characters at these
// positions of the plain text are written twice, then the bytes at these positions of the doubled
// text are shifted, then the whole is Base64-encoded (seven characters among the first thirteen
// doubled, five bytes raised and five lowered: 32 characters become 39 bytes, 52 characters).
const size_t DOUBLED[] = {0, 2, 3, 5, 8, 11, 12};
// Positions count in the doubled text, not in the plain password, so shifting comes after doubling
// when encoding and before the removal of doubles when decoding.
struct Shift {
    size_t position;
    int delta; // as the encoder applies it
};
// A short password does not reach the later positions; both directions skip those beyond the end
// and so stay symmetric.
const Shift SHIFTS[] = {{1, +1},  {4, -1},  {7, +1},  {12, -1}, {15, +1},
                        {19, -1}, {22, +1}, {27, -1}, {30, +1}, {36, -1}};

// Splits a path into its non-empty components, up to the query.
std::vector<std::string> components(const char* path, size_t length) {
    std::vector<std::string> parts;
    size_t i = 0;
    // Runs of slashes count as one and a trailing slash adds nothing: "//a//b/" gives "a" and "b",
    // while "/" gives an empty list.
    while (i < length) {
        while (i < length && path[i] == '/') i++;
        size_t start = i;
        while (i < length && path[i] != '/') i++;
        if (i > start) parts.emplace_back(path + start, i - start);
    }
    return parts;
}

// The cycle's rhythm must not follow changes of the wall clock.
int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The query is cut off through this length; components() itself looks only at slashes and would
// keep a question mark as part of a name.
size_t path_length(const char* path) {
    const char* q = std::strchr(path, '?');
    return q ? static_cast<size_t>(q - path) : std::strlen(path);
}

} // namespace

// ---- HTTPVfsEntry -------------------------------------------------------------------------------

HTTPVfsEntry::HTTPVfsEntry(const char* n, size_t length, HTTPVfsEntry* parent) : name(n, length), parent(parent) {}

// Deletes the whole subtree and then takes the entry out of its parent's tree, so a plain delete
// of any entry leaves the parent consistent.
HTTPVfsEntry::~HTTPVfsEntry() {
    while (children) {
        auto* child = static_cast<HTTPVfsEntry*>(btree_first(children));
        // btree_get unlinks the node and returns the new root, which must be stored before the
        // child is deleted.
        children = btree_get(children, child);
        // The child has already left the tree; without a parent its own destructor does not try to
        // unlink it a second time.
        child->parent = nullptr;
        delete child;
    }
    if (parent) parent->children = btree_get(parent->children, this);
}

// The key stands on the left of the comparison, as the other node does in the overload below. Both
// must keep this order, or lookups and insertions would disagree about where a name belongs.
int HTTPVfsEntry::compare(const void* key) const {
    return std::strcmp(static_cast<const char*>(key), name.c_str());
}

int HTTPVfsEntry::compare(const btree* node) const {
    return std::strcmp(static_cast<const HTTPVfsEntry*>(node)->name.c_str(), name.c_str());
}

HTTPVfsEntry* HTTPVfsEntry::FindChild(const char* component) const {
    return static_cast<HTTPVfsEntry*>(btree_find(children, component));
}

HTTPVfsEntry* HTTPVfsEntry::AddChild(const char* component, size_t length) {
    auto* child = new HTTPVfsEntry(component, length, this);
    children = btree_put(children, child);
    return child;
}

void HTTPVfsEntry::RemoveDataSource(HTTPDataSource* ds) {
    if (dataSource == ds) dataSource = nullptr;
    // Steps to the next sibling by name rather than by pointer, which relies on names being unique
    // among the children of one entry.
    for (btree* n = btree_first(children); n; n = btree_find_gt(children, static_cast<HTTPVfsEntry*>(n)->name.c_str()))
        static_cast<HTTPVfsEntry*>(n)->RemoveDataSource(ds);
}

void HTTPVfsEntry::PruneChildren() {
    // Deleting a child changes the tree being walked, so the children are gathered first and
    // deleted from the list afterwards.
    std::vector<HTTPVfsEntry*> list;
    for (btree* n = btree_first(children); n; n = btree_find_gt(children, static_cast<HTTPVfsEntry*>(n)->name.c_str()))
        list.push_back(static_cast<HTTPVfsEntry*>(n));
    for (HTTPVfsEntry* child : list) {
        // Depth first, so that an empty chain goes in one call: if nothing serves /a/b/c any more,
        // c is deleted, which leaves b without children, and then a.
        child->PruneChildren();
        if (!child->dataSource && !child->children) delete child;
    }
}

// ---- Webserver: construction --------------------------------------------------------------------

std::string Webserver::EncodeAppPassword(const std::string& password) {
    std::string doubled;
    // For "abcd" the characters at 0, 2 and 3 are doubled, giving "aabccdd". Of the shifts only
    // positions 1 and 4 lie inside these seven bytes, so "abbcbdd" is what gets Base64-encoded.
    for (size_t i = 0; i < password.size(); i++) {
        doubled += password[i];
        for (size_t d : DOUBLED)
            if (d == i) doubled += password[i];
    }
    for (const Shift& s : SHIFTS)
        if (s.position < doubled.size()) doubled[s.position] = static_cast<char>(doubled[s.position] + s.delta);
    // Four characters for each started group of three bytes, plus the NUL that the conversion to a
    // string below needs: 39 bytes take 52 + 1.
    std::vector<char> out(4 * ((doubled.size() + 2) / 3) + 1);
    base64_encode(doubled.data(), out.data(), static_cast<int>(doubled.size()));
    return out.data();
}

std::string Webserver::DecodeAppPassword(const std::string& transport) {
    // Decoded data is shorter than its Base64 text, so the transport length is room enough.
    std::vector<char> scratch(transport.size() + 1);
    size_t n = base64_decode(transport.c_str(), scratch.data(), scratch.size());
    for (const Shift& s : SHIFTS)
        if (s.position < n) scratch[s.position] = static_cast<char>(scratch[s.position] - s.delta);
    std::string plain;
    for (size_t in = 0; in < n; in++) {
        // The position in the plain text decides whether the next byte is a double, matching the
        // index the encoder used. From "aabccdd", the first "a" is plain position 0, so the second
        // is skipped and "b" becomes position 1.
        size_t position = plain.size();
        plain += scratch[in];
        for (size_t d : DOUBLED)
            if (d == position) in++;
    }
    // A NUL inside ends the text, as it would for any reader of the option.
    return std::string(plain.c_str());
}

Webserver::Webserver(IIoMux* iomux, ISocketProvider* tcpProvider, ISocketProvider* tlsProvider,
                     ISocketProvider* localProvider, AppServiceArgs* args)
    : iomux(iomux), args(args), timerNonceExpiry(iomux, this), timerReconnectSockets(iomux, this),
      timerWebsocketPing(iomux, this), tcpProvider(tcpProvider), tlsProvider(tlsProvider),
      localProvider(localProvider) {
    appServiceSocket = std::make_unique<AppServiceSocket>(iomux, localProvider, this, args);
    logFlags = args->logFlags;
    if (debug) {
        if (args->disableHexdumps) debug->SetHexdumps(false);
        if (args->logSize > 0) debug->SetLogSize(args->logSize);
    }
    // The plain password replaces the transport form inside args, and GetAppPassword reads it from
    // there. The same args must therefore not pass through this constructor twice, or the text
    // would be decoded again.
    if (args->appPassword) *args->appPassword = DecodeAppPassword(*args->appPassword);
    if (tlsProvider) {
        // Both TLS listeners share this one context, so a new certificate or profile is set in a
        // single place.
        tlsContext.reset(tlsProvider->CreateSocketContext(this));
        if (tlsContext) tlsContext->SetTlsProfile(args->tlsProfile);
    }
    vfsRoot = std::make_unique<HTTPVfsEntry>("/", 1, nullptr);
    // Runs from construction on, not from Start, and is stopped by TryClose.
    timerNonceExpiry.Start(NONCE_EXPIRY_MS);
}

void Webserver::SetWebsocketPingInterval(unsigned ms) {
    websocketPingMs = ms;
    // A waiting timer starts over with the new interval. If a cycle is under way instead, PingNext
    // uses the new value when it arms the timer at the end.
    if (timerWebsocketPing.IsRunning()) timerWebsocketPing.Start(ms);
}

void Webserver::AddWebsocket(UWebserverWebsocket* websocket) {
    websockets.push_back(websocket);
    // With a cursor set a cycle is running and will arm the timer itself; starting it here as well
    // would disturb the rhythm.
    if (!closing && !pingCursor && !timerWebsocketPing.IsRunning()) timerWebsocketPing.Start(websocketPingMs);
}

void Webserver::RemoveWebsocket(UWebserverWebsocket* websocket) {
    // The successor must be read while the websocket is still linked. Otherwise the next pass
    // would ping an element that has left the list.
    if (pingCursor == websocket) pingCursor = websocket->goNext();
    websockets.remove(websocket);
    // An idle program does not wake up for nothing.
    if (websockets.empty()) timerWebsocketPing.Cancel();
}

void Webserver::PingNext() {
    if (UWebserverWebsocket* w = pingCursor) {
        // A ping may close its websocket, which leaves the list: the cursor moves on first.
        pingCursor = w->goNext();
        pingedInCycle++;
        w->Ping();
        if (pingCursor) {
            // A null context leads IoExec back to PingNext, whereas the value 1 leads it to
            // TryClose.
            iomux->SetExec(this, nullptr);
            return;
        }
    }
    // The cycle is over, also when the websockets still due left between two passes.
    if (websockets.empty() || closing) return;
    int64_t elapsed = steady_ms() - pingCycleStart;
    if (elapsed < 0) elapsed = 0;
    // The time spent pinging is taken off the wait, so cycles start at an even distance: with
    // 60000 ms and 250 ms of pinging the timer gets 59750. A cycle longer than the interval gives
    // 0 and the next one follows at once.
    unsigned rest = elapsed < websocketPingMs ? websocketPingMs - static_cast<unsigned>(elapsed) : 0;
    ILOG(this, LOG_WEBSERVER, "Webserver::PingNext %u websockets pinged in %u ms", pingedInCycle,
         static_cast<unsigned>(elapsed));
    timerWebsocketPing.Start(rest);
}

// Deletion is allowed only after TryClose has worked through to its end; a listener, connection or
// plug-in connection that is still there raises an assert.
Webserver::~Webserver() {
    if (serverSocket) RAISE_ASSERT("Webserver::~Webserver serverSocket!=nullptr");
    if (serverSocketTLS) RAISE_ASSERT("Webserver::~Webserver serverSocketTLS!=nullptr");
    if (serverSocketv6) RAISE_ASSERT("Webserver::~Webserver serverSocketv6!=nullptr");
    if (serverSocketTLSv6) RAISE_ASSERT("Webserver::~Webserver serverSocketTLSv6!=nullptr");
    if (serverSocketLocal) RAISE_ASSERT("Webserver::~Webserver serverSocketLocal!=nullptr");
    if (httpConnections) RAISE_ASSERT("Webserver::~Webserver httpConnections!=nullptr");
    if (!dataSourceList.empty()) RAISE_ASSERT("Webserver::~Webserver dataSourceList not empty");
    tlsContext.reset();
    while (HTTPAllowedAddr* a = allowedAddresses.front()) delete a;
    vfsRoot.reset();
    // A pass still queued in the loop would otherwise call into the deleted object.
    iomux->CancelExec(this);
}

void Webserver::AddAllowedAddress(const char* address) {
    if (address) allowedAddresses.push_back(new HTTPAllowedAddr(address));
}

// ---- listeners ----------------------------------------------------------------------------------

void Webserver::Start(UWebserver* u) {
    user = u;
    OpenListeners();
}

// Serves both the first start and the reconnect timer, and so opens only what is missing. On the
// first call just the IPv4 and local listeners are made; the IPv6 ones follow from the IPv4
// results.
void Webserver::OpenListeners() {
    if (args->disableHttp) {
        // With plain HTTP off no bind result will ever come for these two, and
        // CheckListenersComplete would wait for them forever.
        tcpDone = tcpv6Done = true;
    } else if (!serverSocket) {
        serverSocket = tcpProvider->CreateSocket(iomux, this, this, false);
        serverSocket->Bind(nullptr, args->httpPort, args->reuseAddr);
    } else if (!serverSocketv6 && tcpDone && !v4Failed) {
        OpenV6(false);
    }
    if (!serverSocketTLS) {
        serverSocketTLS = tlsProvider->CreateSocket(iomux, this, this, false, tlsContext.get());
        serverSocketTLS->Bind(nullptr, args->httpsPort, args->reuseAddr);
    } else if (!serverSocketTLSv6 && tlsDone) {
        OpenV6(true);
    }
    if (!serverSocketLocal) {
        serverSocketLocal = localProvider->CreateSocket(iomux, this, this);
        serverSocketLocal->Bind(args->webserver ? args->webserver->c_str() : nullptr);
        // SocketShutdown clears the member, so Listen is skipped if the bind has already failed by
        // then.
        if (serverSocketLocal) serverSocketLocal->Listen();
    }
}

void Webserver::OpenV6(bool tls) {
    if (tls) {
        if (serverSocketTLSv6) return;
        serverSocketTLSv6 = tlsProvider->CreateSocket(iomux, this, this, true, tlsContext.get());
        serverSocketTLSv6->Bind(nullptr, args->httpsPort, args->reuseAddr);
    } else {
        if (serverSocketv6 || args->disableHttp) return;
        serverSocketv6 = tcpProvider->CreateSocket(iomux, this, this, true);
        serverSocketv6->Bind(nullptr, args->httpPort, args->reuseAddr);
    }
}

void Webserver::SocketBindResult(ISocket* socket, const char*, uint16_t port) {
    if (socket == serverSocket) {
        // The port really bound must be stored before OpenV6 reads it, so that IPv6 uses the same
        // number. If port 0 was asked for and the system chose 50000, IPv6 then binds 50000 too.
        args->httpPort = port;
        tcpDone = true;
        OpenV6(false);
        serverSocket->Listen();
    } else if (socket == serverSocketTLS) {
        args->httpsPort = port;
        tlsDone = true;
        OpenV6(true);
        serverSocketTLS->Listen();
    } else if (socket == serverSocketv6) {
        args->httpPort = port;
        tcpv6Done = true;
        // The check can start a shutdown of the service, so the member is tested again before
        // Listen.
        CheckListenersComplete();
        if (serverSocketv6) serverSocketv6->Listen();
    } else if (socket == serverSocketTLSv6) {
        args->httpsPort = port;
        tlsv6Done = true;
        CheckListenersComplete();
        if (serverSocketTLSv6) serverSocketTLSv6->Listen();
    } else if (socket == serverSocketLocal) {
        localDone = true;
        CheckListenersComplete();
    } else {
        RAISE_ASSERT("Webserver::SocketBindResult: Webserver received SocketBindResult() of an unkown socket");
    }
}

void Webserver::SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) {
    bool reconnect = false;
    bool inUse = reason == SSR_ADDRESS_IN_USE;
    if (socket == serverSocket || socket == serverSocketTLS) {
        bool tls = socket == serverSocketTLS;
        (tls ? serverSocketTLS : serverSocket) = nullptr;
        // The done flag tells two cases apart: still false, the bind itself failed; already true,
        // a listener that was bound has been lost and is to be opened again.
        bool& done = tls ? tlsDone : tcpDone;
        if (done) {
            reconnect = true;
        } else {
            done = true;
            v4Failed = true;
            if (inUse) addrInUse = true;
            // A failed IPv4 bind still lets IPv6 have its try, whose result then completes the
            // start.
            if (!closing) OpenV6(tls);
        }
    } else if (socket == serverSocketv6 || socket == serverSocketTLSv6) {
        bool tls = socket == serverSocketTLSv6;
        (tls ? serverSocketTLSv6 : serverSocketv6) = nullptr;
        bool& done = tls ? tlsv6Done : tcpv6Done;
        if (done) {
            reconnect = true;
        } else {
            done = true;
            v6Failed = true;
            if (inUse) addrInUse = true;
            CheckListenersComplete();
        }
    } else if (socket == serverSocketLocal) {
        serverSocketLocal = nullptr;
        localDone = true;
        localFailed = true;
        CheckListenersComplete();
        reconnect = true;
    } else {
        reconnect = true;
    }
    // Listeners are owned here and deleted at this point, after the member was cleared and before
    // TryClose looks for the next one to close.
    delete socket;
    if (closing)
        TryClose();
    else if (reconnect)
        timerReconnectSockets.Start(RECONNECT_MS);
}

void Webserver::CheckListenersComplete() {
    if (closing || !localDone || !tcpDone || !tlsDone || !tcpv6Done || !tlsv6Done) return;
    // One address family may fail as long as the other works, but a port in use or a failed local
    // listener ends the start. The two family flags are shared by the HTTP and HTTPS listeners.
    if (addrInUse || localFailed || (v4Failed && v6Failed)) {
        // Zero ports mark the failed start. The user is kept, so that TryClose can still report
        // (0, 0) to it at the end.
        args->httpPort = 0;
        args->httpsPort = 0;
        appServiceSocket->Shutdown();
        return;
    }
    // Reopened listeners come through here again after a reconnect; connecting to the manager or
    // reporting the ports must not be repeated.
    if (started) return;
    started = true;
    if (args->manager) {
        appServiceSocket->Connect(args->manager->c_str(), args->serviceId ? args->serviceId->c_str() : nullptr);
    } else if (user) {
        UWebserver* u = user;
        // Cleared before the call, so that neither a call back into the webserver nor a later
        // TryClose notifies the same user again.
        user = nullptr;
        u->WebserverPorts(args->httpPort, args->httpsPort);
    }
}

void Webserver::TimerOnTimeout(ITimer* timer) {
    if (timer == &timerReconnectSockets) {
        ILOG(this, LOG_WEBSERVER, "Webserver::TimerOnTimeout timerReconnectSockets");
        OpenListeners();
    } else if (timer == &timerNonceExpiry) {
        digestHosts.ExpireNow();
        timerNonceExpiry.Start(NONCE_EXPIRY_MS);
    } else if (timer == &timerWebsocketPing) {
        // An unfinished cycle goes on by itself; starting over would move its cursor back to the
        // front.
        if (websockets.empty() || pingCursor) return;
        pingedInCycle = 0;
        pingCycleStart = steady_ms();
        pingCursor = websockets.front();
        iomux->SetExec(this, nullptr);
    }
}

// ---- accepting ----------------------------------------------------------------------------------

std::string Webserver::PeerAddress(const char* remote) {
    if (!remote) return "";
    // "[::1]:443" gives "::1". An opening bracket without a closing one gives an empty string,
    // which matches no loopback name.
    if (remote[0] == '[') {
        const char* end = std::strchr(remote, ']');
        return end ? std::string(remote + 1, end) : "";
    }
    const char* colon = std::strchr(remote, ':');
    // One colon separates an IPv4 address from its port; more make an IPv6 address.
    if (colon && !std::strchr(colon + 1, ':')) return std::string(remote, colon);
    return remote;
}

bool Webserver::IsLocalAddress(const char* remote) const {
    std::string address = PeerAddress(remote);
    return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

bool Webserver::Allowed(const char* remote) const {
    if (!remote) return false;
    for (HTTPAllowedAddr* a = allowedAddresses.front(); a; a = a->goNext())
        if (a->address == remote) return true;
    return false;
}

// Each path through here answers the listener with exactly one Accept, where nullptr turns the
// connection away. The cheap refusals come first, so no other connection is given up for a peer
// that is refused anyway.
void Webserver::SocketListenResult(ISocket* listener, const char* remoteAddress, uint16_t) {
    if (closing) {
        listener->Accept(nullptr);
        return;
    }
    // Plug-ins arrive on the local listener and skip the address rule and the connection bounds.
    if (listener == serverSocketLocal) {
        listener->Accept(NewDataSource());
        return;
    }
    bool isTls = listener == serverSocketTLS || listener == serverSocketTLSv6;
    // Only a plain connection can be upgraded, so the option is ignored on the TLS listeners.
    bool tlsUpgrade = !isTls && args->tlsUpgrade;
    bool isLocal = IsLocalAddress(remoteAddress);
    if (localOnly && !isLocal && !Allowed(remoteAddress)) {
        ILOG(this, LOG_WEBSERVER, "Webserver::SocketListenResult refused %s", remoteAddress ? remoteAddress : "(null)");
        listener->Accept(nullptr);
        return;
    }
    // Connections stay below the event loop's bound for accepted descriptors, so that the program's
    // own sockets always find room in its table: a connection that waits for a request gives way.
    std::string peer = PeerAddress(remoteAddress);
    bool refuse = false;
    // Three outcomes: refuse is set, a waiting connection is named that must go, or neither, when
    // there is room already.
    HTTPIdleEntry* victim = bounds.MakeRoom(peer, !iomux->CanAcceptFD(), &refuse);
    if (refuse) {
        ILOG(this, LOG_WEBSERVER, "Webserver::SocketListenResult no room for %s, refused", peer.c_str());
        listener->Accept(nullptr);
        return;
    }
    if (victim) {
        ILOG(this, LOG_WEBSERVER, "Webserver::SocketListenResult closing waiting connection #%u of %s for %s",
             victim->connection->id, victim->peer.c_str(), peer.c_str());
        victim->connection->TryClose();
    }
    // From here on the connection lives until RemoveHTTPConnection deletes it.
    auto* connection = new HTTPConnection(this, this, NextConnectionId(), isTls, tlsUpgrade, isLocal, peer.c_str());
    listener->Accept(connection);
}

HTTPDataSource* Webserver::NewDataSource() {
    auto* ds = new HTTPDataSource(this, this);
    dataSourceList.push_back(ds);
    return ds;
}

uint32_t Webserver::NextConnectionId() {
    for (;;) {
        uint32_t next = lastConnectionId + 1;
        // Ids run from 1 to just below WS_PLUGIN_CONNECTION_ID and then start again at 1; 0 is
        // never given out.
        if (next >= WS_PLUGIN_CONNECTION_ID || next == 0) next = 1;
        lastConnectionId = next;
        // After a wrap an old connection may still hold the id. With 1 and 2 in use, the loop goes
        // on and returns 3.
        if (!btree_find(httpConnections, &next)) return next;
    }
}

void Webserver::AddHTTPConnection(HTTPConnection* connection) {
    httpConnections = btree_put(httpConnections, connection);
    bounds.Added(connection->IdleEntry());
    // A connection that joins during the close must be closed as well. This is left to a later
    // loop pass rather than done inside its own registration.
    if (closing) iomux->SetExec(this, reinterpret_cast<void*>(1));
}

void Webserver::RemoveHTTPConnection(HTTPConnection* connection) {
    httpConnections = btree_get(httpConnections, connection);
    // The idle entry is reached through the connection, so it leaves the bounds before the delete.
    bounds.Removed(connection->IdleEntry());
    delete connection;
    if (closing) TryClose();
}

HTTPConnection* Webserver::GetHTTPConnection(uint32_t id) {
    return static_cast<HTTPConnection*>(btree_find(httpConnections, &id));
}

void Webserver::RemoveDataSource(HTTPDataSource* ds) {
    // Clears the pointers in the tree before the object goes, so that no entry is left pointing at
    // a deleted plug-in.
    vfsRoot->RemoveDataSource(ds);
    delete ds;
    // Entries of the plug-in that went away, unless another plug-in's path lies below them.
    vfsRoot->PruneChildren();
    if (closing) TryClose();
}

void Webserver::IoExec(void* context) {
    if (context == reinterpret_cast<void*>(1))
        TryClose();
    else
        PingNext();
}

// ---- the path tree ------------------------------------------------------------------------------

HTTPVfsEntry* Webserver::GetVfsEntryForPath(const char* path, HTTPRegisteredPath** registeredPath) {
    *registeredPath = nullptr;
    if (!path || path[0] != '/') {
        ILOG(this, LOG_WEBSERVER, "#WARNING Webserver::GetVfsEntryForPath(0x%x): invalid path value (%s)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), path ? "<not a path>" : "(null)");
        return nullptr;
    }
    size_t length = path_length(path);
    if (length > WS_MAX_PATH_LEN) {
        ILOG(this, LOG_WEBSERVER, "Webserver::GetVfsEntryForPath(0x%x): Path: %.*s",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), static_cast<int>(length), path);
        ILOG(this, LOG_WEBSERVER,
             "Webserver::GetVfsEntryForPath(0x%x): Length of path (%u) exceeds WS_MAX_PATH_LEN (%u)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), static_cast<unsigned>(length),
             static_cast<unsigned>(WS_MAX_PATH_LEN));
        return nullptr;
    }
    HTTPVfsEntry* entry = vfsRoot.get();
    HTTPDataSource* answeredBy = nullptr;
    std::string prefix;
    bool first = true;
    for (const std::string& c : components(path, length)) {
        HTTPVfsEntry* child = entry->FindChild(c.c_str());
        if (!child) {
            // An unknown first component means nobody serves the path. Further down, the deepest
            // existing entry answers: with /app/ws registered, /app/ws/x?id=1 ends at the entry
            // "ws". For "/" the loop does not run and the root itself is returned.
            if (first) return nullptr;
            break;
        }
        first = false;
        entry = child;
        // The prefix is rebuilt from the components, so "//app//ws" is looked up as "/app/ws".
        prefix += '/';
        prefix += c;
        if (entry->dataSource) {
            if (HTTPRegisteredPath* rp = entry->dataSource->FindRegisteredPath(prefix.c_str(), prefix.size())) {
                *registeredPath = rp;
                // A deeper match replaces an earlier one, so the longest registered prefix wins.
                answeredBy = entry->dataSource;
            }
        }
    }
    // The registered path must be one of the plug-in that serves the entry.
    if (*registeredPath && answeredBy != entry->dataSource) *registeredPath = nullptr;
    return entry;
}

HTTPDataSource* Webserver::GetDataSourceForPath(const char* path, HTTPRegisteredPath** registeredPath) {
    HTTPVfsEntry* entry = GetVfsEntryForPath(path, registeredPath);
    return entry ? entry->dataSource : nullptr;
}

// Returns 0 when registered, 1 for an unusable path and 2 when the path is taken. The entry is
// handed out before the last ownership test, so out is also set when that test ends in 2.
int Webserver::RegisterToVFS(HTTPDataSource* ds, HTTPRegisteredPath* rp, bool websocket, HTTPVfsEntry** out) {
    *out = nullptr;
    unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    unsigned who = static_cast<unsigned>(reinterpret_cast<uintptr_t>(ds));
    const char* path = rp ? rp->path.c_str() : nullptr;
    if (!path || path[0] != '/') {
        ILOG(this, LOG_WEBSERVER,
             "Webserver::RegisterToVFS(0x%x, 0x%x): An application tried to register to an invalid path (%s)", self,
             who, path ? path : "(null)");
        return 1;
    }
    std::vector<std::string> parts = components(path, std::strlen(path));
    if (parts.empty()) {
        ILOG(this, LOG_WEBSERVER,
             "Webserver::RegisterToVFS(0x%x, 0x%x): An application tried to register to root directory", self, who);
        return 1;
    }
    if (std::strlen(path) > WS_MAX_PATH_LEN) return 1;
    HTTPVfsEntry* entry = vfsRoot.get();
    for (size_t i = 0; i < parts.size(); i++) {
        HTTPVfsEntry* child = entry->FindChild(parts[i].c_str());
        // An entry on the way that belongs to another plug-in blocks everything below it: if one
        // owns /app, another cannot take /app/x. The reverse works, because /app has no owner
        // while only /app/x is registered.
        if (child && i + 1 < parts.size() && child->dataSource && child->dataSource != ds) {
            ILOG(this, LOG_WEBSERVER,
                 "Webserver::RegisterToVFS(0x%x, 0x%x): An application tried to register to a path (%s) already "
                 "registered by an other application",
                 self, who, path);
            return 2;
        }
        // Once one entry is new, all below it are new too, so the conflict return above cannot
        // leave fresh entries behind.
        if (!child) child = entry->AddChild(parts[i].c_str(), parts[i].size());
        entry = child;
    }
    *out = entry;
    if (!entry->dataSource) {
        entry->dataSource = ds;
        return 0;
    }
    if (entry->dataSource == ds) {
        // A plug-in may hold one path twice, once for HTTP and once for websockets. If the flags
        // show only HTTP, a websocket registration passes and a second HTTP one ends in 2.
        uint32_t kinds = rp->flags;
        if (kinds == 0 || (kinds == PATH_KIND_HTTP && websocket) || (kinds == PATH_KIND_WEBSOCKET && !websocket))
            return 0;
    }
    ILOG(
        this, LOG_WEBSERVER,
        "#ERROR Webserver::RegisterToVFS(0x%x, 0x%x): An application tried to register to already registered path (%s)",
        self, who, path);
    return 2;
}

// ---- certificates and TLS -----------------------------------------------------------------------

void Webserver::SetServerCertificate(const char* password, const uint8_t* certificate, size_t length,
                                     const char* hostName) {
    const char* own = GetAppPassword();
    // A service without a password accepts no certificate at all.
    if (!own || !password || !secure_equal(own, password)) {
        ILOG(this, LOG_WEBSERVER, "Webserver::SetServerCertificate password mismatch - certificate not changed");
        return;
    }
    if (tlsContext) tlsContext->SetServerCertificate(certificate, length, hostName);
}

void Webserver::UpdateTlsProfile(int profile) {
    if (!tlsContext) return;
    ILOG(this, LOG_WEBSERVER, "Webserver::UpdateTlsProfile %s",
         profile == 0   ? "fast"
         : profile == 2 ? "strict"
                        : "normal");
    tlsContext->SetTlsProfile(profile);
}

// ---- closing ------------------------------------------------------------------------------------

void Webserver::AppServiceShutdown() {
    if (closing) return;
    // Must be set before TryClose, since the callbacks of the closing objects test it to carry the
    // close on.
    closing = true;
    ILOG(this, LOG_WEBSERVER, "Webserver(%p)::AppServiceShutdown", static_cast<void*>(this));
    TryClose();
}

// Names what holds up the close, testing in the same order as TryClose, so the first thing found
// is the one being waited for.
void Webserver::AppServiceShutdownTimeout() {
    if (serverSocket || serverSocketTLS || serverSocketv6 || serverSocketTLSv6 || serverSocketLocal) {
        LogWrite("Webserver(%p)::AppServiceShutdownTimeout %d %d %d %d %d", static_cast<void*>(this),
                 serverSocket ? 1 : 0, serverSocketTLS ? 1 : 0, serverSocketv6 ? 1 : 0, serverSocketTLSv6 ? 1 : 0,
                 serverSocketLocal ? 1 : 0);
    } else if (httpConnections) {
        static_cast<HTTPConnection*>(btree_first(httpConnections))->ShutdownTimeout();
    } else if (HTTPDataSource* ds = dataSourceList.front()) {
        LogWrite("Webserver(%p)::AppServiceShutdownTimeout datasource, '%s'...", static_cast<void*>(this),
                 ds->PrimaryPath());
    } else if (user) {
        LogWrite("Webserver(%p)::AppServiceShutdownTimeout user", static_cast<void*>(this));
    }
}

// Starts the close of one object and returns; when that object has ended, SocketShutdown,
// RemoveHTTPConnection or RemoveDataSource calls here again. Listeners go first so that nothing
// new comes in, then the HTTP connections, then the plug-ins that serve them.
void Webserver::TryClose() {
    unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    ILOG(this, LOG_WEBSERVER, "Webserver::TryClose()");
    timerNonceExpiry.Cancel();
    // A pending reconnect would open listeners again in the middle of the close.
    timerReconnectSockets.Cancel();
    timerWebsocketPing.Cancel();
    pingCursor = nullptr;
    // Drops a queued ping pass as well as a queued close, whose work this call does now.
    iomux->CancelExec(this);
    struct Listener {
        ISocket* socket;
        const char* text;
    } listeners[] = {
        {serverSocket, "Webserver::TryClose(%08x): Closing listening TCP socket."},
        {serverSocketTLS, "Webserver::TryClose(%08x): Closing listening TLS socket."},
        {serverSocketv6, "Webserver::TryClose(%08x): Closing listening TCPv6 socket."},
        {serverSocketTLSv6, "Webserver::TryClose(%08x): Closing listening TLSv6 socket."},
        {serverSocketLocal, "Webserver::TryClose(%08x): Closing listening local socket."},
    };
    for (const Listener& l : listeners) {
        if (l.socket) {
            ILOG(this, LOG_WEBSERVER, l.text, self);
            l.socket->Shutdown();
            return;
        }
    }
    if (httpConnections) {
        auto* c = static_cast<HTTPConnection*>(btree_first(httpConnections));
        ILOG(this, LOG_WEBSERVER, "Webserver::TryClose(%08x): Closing HTTP connection #%u.", self, c->id);
        c->TryClose();
        return;
    }
    if (HTTPDataSource* ds = dataSourceList.front()) {
        ILOG(this, LOG_WEBSERVER, "Webserver::TryClose(%08x): Closing datasource for primary path '%s'.", self,
             ds->PrimaryPath());
        ds->Close();
        return;
    }
    ILOG(this, LOG_WEBSERVER, "Webserver::TryClose(%08x): Everything had been closed - quitting webserver", self);
    appServiceSocket->TryClose();
    // The user is still set only if the ports were never reported to it, and it then learns here
    // that the webserver has ended.
    if (user) {
        UWebserver* u = user;
        user = nullptr;
        u->WebserverPorts(0, 0);
    }
}

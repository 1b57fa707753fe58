/*
 * Lets key pad pages press hook keys over a websocket and decides at accept who may do so. A
 * connection passes the origin check and then the check of the process owner before its first
 * message is asked for. Messages are then taken one at a time: received into the session's buffer,
 * read as JSON, turned into a key code and handed to Signaling before the next receive. The
 * closing flag holds back further receives, and the session is deleted once the websocket reports
 * its close.
 */
#include "client/signaling/keys_session.h"

#include <arpa/inet.h>
#include <cstring>
#include <optional>
#include <strings.h>
#include <unistd.h>

#include "client/audio/device_io.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_hook_keys.h"
#include "platform/peerowner/peer_owner.h"

namespace {

// Reads "scheme://host[:port]" (RFC 6454 serialisation: nothing after the port). The host keeps
// its brackets when it is an IPv6 address.
bool split_origin(const char* origin, std::string* scheme, std::string* host, unsigned* port) {
    const char* sep = std::strstr(origin, "://");
    if (!sep || sep == origin) return false;
    scheme->assign(origin, sep);
    const char* h = sep + 3;
    const char* end = h;
    // The colons inside an IPv6 address must not be taken for the one before the port, so the host
    // runs to the bracket.
    if (*h == '[') {
        end = std::strchr(h, ']');
        if (!end) return false;
        ++end;
    } else {
        while (*end && *end != ':' && *end != '/') ++end;
    }
    if (end == h) return false;
    host->assign(h, end);
    // Port 0 tells the caller that none was written, and it puts in the default of the scheme.
    if (*end == 0) {
        *port = 0;
        return true;
    }
    if (*end != ':' || !end[1]) return false;
    unsigned value = 0;
    for (const char* p = end + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Tested after each digit, so value cannot overflow however long the text is.
        if (value > 65535) return false;
    }
    *port = value;
    return true;
}

// Schemes and host names are compared without regard to case.
bool same_text(const std::string& a, const char* b) {
    return !strcasecmp(a.c_str(), b);
}

// The user whose process holds the far end of the connection to our port; none when that end is
// not a socket of this machine (or is gone).
std::optional<uid_t> peer_user(const char* address, uint16_t port, uint16_t ourPort) {
    if (!address || !ourPort) return std::nullopt;
    std::string text = address;
    // "[::1]" becomes "::1": the bracket is found at 4, so three characters are taken from
    // position 1.
    if (!text.empty() && text.front() == '[') text = text.substr(1, text.find(']') - 1);
    // inet_pton takes no scope, so "fe80::1%eth0" is cut to "fe80::1"; without a "%" the whole
    // text stays.
    text = text.substr(0, text.find('%'));
    peerowner::TcpEndpoint peer;
    peer.port = port;
    if (inet_pton(AF_INET, text.c_str(), peer.address.data()) == 1)
        peer.length = 4;
    else if (inet_pton(AF_INET6, text.c_str(), peer.address.data()) == 1)
        peer.length = 16;
    else
        return std::nullopt;
    return peerowner::FindTcpSocketOwnerToPort(peer, ourPort);
}

} // namespace

bool WebserverOrigins::Own(const char* origin) const {
    std::string scheme, name;
    unsigned port = 0;
    if (!origin || !split_origin(origin, &scheme, &name, &port)) return false;
    uint16_t expected = 0;
    if (same_text(scheme, "http")) {
        expected = httpPort;
        if (!port) port = 80;
    } else if (same_text(scheme, "https")) {
        expected = httpsPort;
        if (!port) port = 443;
    } else {
        return false;
    }
    if (!expected || port != expected) return false;
    for (const char* local : {"localhost", "127.0.0.1", "[::1]"})
        if (same_text(name, local)) return true;
    return !host.empty() && same_text(name, host.c_str());
}

KeysSession::KeysSession(Signaling* signaling) : signaling(signaling) {
    signaling->LogWrite("%x:KeysSession()", trace_id(this));
}

KeysSession::~KeysSession() = default;

int KeysSession::KeyCode(const char* code) {
    if (!code) return -1;
    // The test of code[0] is needed because strchr also finds the terminator, which would make an
    // empty text a key. A single character is its own code: "5" gives 53.
    if (code[0] && !code[1] && std::strchr("1234567890*#", code[0])) return static_cast<uint8_t>(code[0]);
    if (!std::strcmp(code, "mic")) return HOOK_KEY_MUTE;
    if (!std::strcmp(code, "rkey")) return HOOK_KEY_SIG;
    if (!std::strcmp(code, "redial")) return HOOK_KEY_REDIAL;
    if (!std::strcmp(code, "speaker")) return HOOK_KEY_SPEAKER;
    if (!std::strcmp(code, "backspace")) return HOOK_KEY_BACKSPACE;
    return -1;
}

void KeysSession::Close() {
    // Set before the close, and also when there is no websocket yet: WebsocketAcceptComplete then
    // sees it and closes the connection instead of receiving.
    closing = true;
    if (websocket) websocket->Close();
}

void KeysSession::WebsocketAcceptComplete(IWebsocket* ws) {
    websocket.reset(ws);
    // a page of another origin may not work the calls: no login guards this path
    const char* origin = websocket->GetRequestHeaderField("origin");
    const WebserverOrigins own = signaling->KeysOrigins();
    if (origin && !own.Own(origin)) {
        signaling->LogWrite("%x:KeysSession::WebsocketAcceptComplete() origin %s refused", trace_id(this), origin);
        closing = true;
    }
    // nor may another user's process: the key pad has no password
    const uint16_t ourPort = websocket->IsEncryptedConnection() ? own.httpsPort : own.httpPort;
    std::optional<uid_t> user = peer_user(websocket->GetRemoteAddress(), websocket->GetRemotePort(), ourPort);
    // An empty optional differs from any user id, so a peer whose owner was not found is refused
    // as well. Testing closing first keeps a connection already refused from being logged twice.
    if (!closing && user != geteuid()) {
        signaling->LogWrite("%x:KeysSession::WebsocketAcceptComplete() peer of %s refused", trace_id(this),
                            user ? ("user " + std::to_string(*user)).c_str() : "no local user");
        closing = true;
    }
    if (closing) {
        // The session must not be deleted here; that waits for WebsocketCloseComplete.
        websocket->Close();
        return;
    }
    websocket->Recv(nullptr, 0);
}

void KeysSession::WebsocketSendResult(IWebsocket*) {
    signaling->LogWrite("%x:KeysSession::WebsocketSendResult()", trace_id(this));
}

void* KeysSession::WebsocketRecvBuffer(size_t length) {
    // One byte more than asked for, so that the message can be ended with a 0 and read as text.
    buffer = std::make_unique<char[]>(length + 1);
    buffer[length] = 0;
    return buffer.get();
}

void KeysSession::WebsocketRecvResult(IWebsocket*, void* data, size_t length, bool text, bool isFragment) {
    signaling->LogWrite("%x:KeysSession::WebsocketRecvResult() len=%d buffer=%x", trace_id(this),
                        static_cast<int>(length), trace_id(data));
    // Binary messages, fragments and data outside the session's own buffer are passed over, but
    // the receive below still goes on.
    if (data && data == buffer.get() && text && !isFragment) {
        // The message may be shorter than the buffer, so the end is set again from the length
        // received.
        buffer[length] = 0;
        json_io json(buffer.get());
        if (json.read() && json.item_count() && json.item(0).type == JSON_TYPE_OBJECT) {
            const char* mt = json.get_string(0, "mt");
            const char* code = json.get_string(0, "code");
            // strcmp is nonzero for a type other than "Key", which is logged and ignored; a "Key"
            // without a code does nothing.
            if (mt && std::strcmp(mt, "Key"))
                signaling->LogWrite("%x:KeysSession::WebsocketRecvResult() mt=%s", trace_id(this), mt);
            else if (mt && code)
                Key(code);
        }
    }
    // Released after Key has run, since json was built on this buffer.
    buffer.reset();
    if (websocket && !closing) websocket->Recv(nullptr, 0);
}

void KeysSession::Key(const char* code) {
    signaling->LogWrite("%x:KeysSession::WebsocketRecvResult() key-code=%s", trace_id(this), code);
    int key = KeyCode(code);
    if (key < 0) return;
    IAudioIo* audio = signaling->AudioIo();
    // Stays null when there is no audio manager or it lists no hands-free device; the key is
    // delivered all the same.
    const char* device = nullptr;
    if (audio) {
        // The number of devices is not asked for: the list ends at the first index without a name.
        for (unsigned index = 0;; ++index) {
            const char* name = audio->GetDeviceName(index);
            if (!name) break;
            if (!std::strcmp(name, HANDSFREE)) {
                device = name;
                break;
            }
        }
    }
    signaling->HookKeyReceived(audio, device, static_cast<uint8_t>(key));
}

void KeysSession::WebsocketRecvCanceled(IWebsocket*, void*) {
    buffer.reset();
}

void KeysSession::WebsocketCloseComplete(IWebsocket* ws, uint16_t code) {
    signaling->LogWrite("%x:KeysSession::WebsocketCloseComplete() reason=%x", trace_id(this),
                        static_cast<unsigned>(code));
    // closed before its accept completed, it was never handed over: it is ours to delete all the same
    if (!websocket) websocket.reset(ws);
    // The websocket goes first; after the call below no member may be touched.
    websocket.reset();
    signaling->KeysSessionClosed(this); // deletes this
}

// ---- the signaling object's part -------------------------------------------------------------------

WebserverOrigins Signaling::KeysOrigins() const {
    // Put together anew for each accept, so the ports are those the service reports at that
    // moment.
    WebserverOrigins origins;
    origins.httpPort = service->HttpPort();
    origins.httpsPort = service->HttpsPort();
    origins.host = webserverHost;
    return origins;
}

void Signaling::KeysSessionClosed(KeysSession* session) {
    for (auto it = keysSessions.begin(); it != keysSessions.end(); ++it)
        if (it->get() == session) {
            keysSessions.erase(it); // deletes it
            // The erased iterator is no longer valid, so the loop must not go on. A session that
            // is not listed changes nothing.
            return;
        }
}

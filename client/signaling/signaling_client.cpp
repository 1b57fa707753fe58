/*
 * Keeps one login to the PBX alive over an app websocket and carries JSON messages between it and
 * the monitors. SetClient stores the credentials and opens the websocket, whose callbacks then
 * drive the rest: a completed connect reports the new state, a message goes to the monitors named
 * by its src, and a close starts the reconnect timer that opens the next websocket. The signaling
 * pointer is the shared switch: once Detach has nulled it, no timer is left to dial again and the
 * close callback deletes the object. ClientState can lead to Detach, so the callbacks that report
 * through it test the pointer again.
 */
#include "client/signaling/signaling_client.h"

#include <cstring>
#include <vector>

#include "client/appplatform/app_websocket.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/redact.h"
#include "client/service/uriparser.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call_messages.h"
#include "client/signaling/signaling_registration.h"

namespace {

std::optional<std::string> opt(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// Empty counts as absent, so sec.has_value() alone tells that there is a secondary address to
// dial.
std::optional<std::string> opt_nonempty(const char* s) {
    if (!s || !*s) return std::nullopt;
    return std::string(s);
}

const char* c(const std::optional<std::string>& s) {
    return s ? s->c_str() : nullptr;
}

// given must not be null, since it is compared as a C string; SetClient tests its arguments first.
// A value that was never stored counts as different.
bool differs(const std::optional<std::string>& stored, const char* given) {
    return !stored || *stored != given;
}

} // namespace

// Both timers take the iomux member, so it has to stay declared before them in the class: members
// are initialised in declaration order.
SignalingClient::SignalingClient(Signaling* signaling)
    : signaling(signaling), owner(signaling), iomux(signaling->Iomux()), reconnectTimer(iomux, this),
      alternateTimer(iomux, this) {
    logFlags = signaling->logFlags;
    signaling->SetClientObject(this);
}

SignalingClient::~SignalingClient() {
    // A replaced client must not clear the entry of its successor.
    if (signaling && signaling->Client() == this) signaling->SetClientObject(nullptr);
    owner->ClientDrained(this); // may end a stopping signaling object
}

// With domain "dom", a given "hw1" becomes "dom@hw1", while a given text that already contains
// "dom" is taken whole. Giving "hw1" again changes nothing, because it is found inside the stored
// value; the test works in both directions, so the short and the long form count as the same.
// Without a domain nothing is composed.
void SignalingClient::ComposePhys(const char* given) {
    if (!given || !*given || !domain) return;
    if (phys && (phys->find(given) != std::string::npos || std::string(given).find(*phys) != std::string::npos)) return;
    if (std::strstr(given, domain->c_str()))
        phys = std::string(given);
    else
        phys = *domain + "@" + given;
}

void SignalingClient::SetClient(const char* url_, const char* sec_, const char* phys_, const char* app_,
                                const char* usr_, const char* pwd_, const char* domain_, const char* appdomain_,
                                unsigned timeout_, bool localInit_) {
    if (url_ && *url_) {
        // The host part of the PBX address is the media session's proxy text.
        URIParser u;
        // An address that does not parse leaves the former pbxHost in place.
        if (u.Parse(url_)) {
            const URIParser::Part& host = u.host.present() ? u.host : u.address;
            if (host.length()) signaling->Parameters()->pbxHost = std::string(host.begin, host.end);
        }
    }
    // A null url, app, usr or pwd means logout, which is handled at the end; an empty string still
    // counts as given.
    if (url_ && app_ && usr_ && pwd_) {
        if (timeout_) reconnectDelay = timeout_;
        unsigned effective = timeout_ ? timeout_ : 1000;
        if (!websocket) {
            url = url_;
            sec = opt_nonempty(sec_);
            domain = opt(domain_);
            // Reads domain, which therefore has to be stored first.
            ComposePhys(phys_);
            app = opt(app_);
            usr = opt(usr_);
            pwd = opt(pwd_);
            appdomain = opt_nonempty(appdomain_);
            timeout = timeout_;
            localInit = localInit_;
            ConnectTo(url);
            if (!localInit) saveCredentialsOnConnect = true;
            return;
        }
        if (url != url_ || differs(app, app_) || differs(usr, usr_) || differs(pwd, pwd_)) {
            // A new login never reuses this connection: a new client takes over, this one drains.
            Signaling* s = signaling;
            // The order matters: calls are released while the websocket is still open, and Detach
            // comes before the new client is built, because that constructor enters itself as the
            // current client. The local s is needed since Detach nulls the member.
            s->ClientState(false, localInit_);
            DeleteCalls();
            websocket->Close();
            Detach();
            auto* next = new SignalingClient(s); // owned by the signaling object
            next->SetClearRegistration();
            next->SetClient(url_, sec_, phys_, app_, usr_, pwd_, domain_, appdomain_, effective, localInit_);
            return;
        }
        bool changed = false;
        if (!sec && sec_ && *sec_) {
            sec = std::string(sec_);
            changed = true;
        } else if (sec && (!sec_ || !*sec_)) {
            sec.reset();
            changed = true;
        }
        if (phys_ && *phys_) {
            std::optional<std::string> before = phys;
            ComposePhys(phys_);
            changed = changed || before != phys;
        }
        if (changed)
            signaling->SaveCredentials(url.c_str(), c(sec), c(phys), c(app), c(usr), c(pwd), c(domain), c(appdomain),
                                       timeout);
        return;
    }
    if (connected) signaling->ClientState(false, localInit_);
    if (websocket) {
        DeleteCalls();
        websocket->Close();
        Detach();
    } else {
        // Without a websocket no close callback will come to delete the client, so it ends here;
        // no member may be used after this.
        delete this;
    }
}

void SignalingClient::ConnectTo(const std::string& uri) {
    websocket.reset(signaling->Service()->PbxClients()->Create(this, this));
    currentPbx = uri;
    websocket->Connect(uri.c_str(), c(pwd), c(usr), "-", c(app), "-", "-", false);
}

// ClientDraining is reported only while signaling is set, so a second call does not report again.
// owner stays valid for the destructor's ClientDrained, which completes the pair.
void SignalingClient::Detach() {
    if (signaling && signaling->Client() == this) signaling->SetClientObject(nullptr);
    if (signaling) owner->ClientDraining(this);
    signaling = nullptr;
    reconnectTimer.Cancel();
    alternateTimer.Cancel();
}

void SignalingClient::Close() {
    if (!websocket) {
        delete this;
        return;
    }
    // calls are released while the connection can still carry their releases
    DeleteCalls();
    websocket->Close();
    Detach();
}

void SignalingClient::DeleteCalls() {
    if (!signaling || !signaling->GetRegistration()) return;
    signaling->GetRegistration()->ClearCalls(0);
    signaling->GetRegistration()->ReleasePresence(true);
}

// Only a pending attempt is pulled forward, to 1 ms. With no timer running just the delay is
// reset, so a connection that is up or being opened is left alone.
void SignalingClient::Reconnect() {
    reconnectDelay = RECONNECT_FIRST_MS;
    if (reconnectTimer.IsRunning()) reconnectTimer.Start(1);
}

// Changes sides only if the other address exists, then closes; the close callback starts the
// reconnect timer, and that dials the chosen side. With no secondary address the same one is
// dialled again.
void SignalingClient::RegisterToAltPbx() {
    localInit = false;
    saveCredentialsOnConnect = false;
    if (usePrimary ? sec.has_value() : !url.empty()) usePrimary = !usePrimary;
    if (websocket) websocket->Close();
}

// The target is kept until the reconnect timer after the close uses it, once. An empty target is
// stored as none, which leaves a plain reconnect.
void SignalingClient::RegisterToRedirectUrl(const char* target) {
    localInit = false;
    redirectUrl = opt_nonempty(target);
    saveCredentialsOnConnect = false;
    if (websocket) websocket->Close();
}

// The format has to fit the branch: with mt it takes two ids around the mt and src strings and
// then the text, without mt one id, the length and the text.
void SignalingClient::Trace(const char* format, const char* data, size_t length, const char* mt, const char* src) {
    if (!signaling || !signaling->LogOn(SIGNALING_LOG_MESSAGES)) return;
    // PBX messages carry TURN and login secrets: masked before they reach the trace
    std::string shown(data, length);
    SecretRedactor().Apply(shown.data(), shown.size());
    if (mt)
        signaling->LogWrite(format, trace_id(this), mt, src ? src : "", trace_id(websocket.get()), shown.c_str());
    else
        signaling->LogWrite(format, trace_id(this), static_cast<int>(shown.size()), shown.c_str());
}

// Stamps the monitor's name as "src", the same key by which received messages are matched to
// monitors. The trace comes before the connection test, so a message dropped for lack of a
// connection still shows in the log.
void SignalingClient::MessageSend(SignalingClientMonitor* monitor, json_io& json) {
    json.add_string(0, "api", "PbxSignal");
    json.add_string(0, "src", monitor->Name());
    // sized to its content; a message that cannot be written whole is never sent cut
    std::optional<std::string> text = json_text_sized(json, APP_WEBSOCKET_MAX_MESSAGE);
    if (!text) {
        if (signaling)
            signaling->LogWrite("%x:SignalingClientMonitor::MessageSend message too long, dropped", trace_id(this));
        return;
    }
    Trace("%x:SignalingClientMonitor::MessageSend len:%d buffer: %s", text->data(), text->size(), nullptr, nullptr);
    if (!signaling || signaling->Client() != this || !connected || !websocket) return;
    websocket->MessageSendText(text->c_str());
}

void SignalingClient::Sync(json_io& json, uint16_t root) {
    if (!connected) return;
    uint16_t sync = json.add_object(root, "sync");
    json.add_string(sync, "mt", "ClientUp");
}

void SignalingClient::TestCloseRegistration() {
    if (websocket) websocket->Close();
}

// The result tells only whether there was a websocket to ask.
bool SignalingClient::Decrypt(const char* seed, const char* data, char* out, size_t size) {
    if (!websocket) return false;
    websocket->Decrypt(seed, data, out, size);
    return true;
}

void SignalingClient::AppWebsocketClientConnectComplete(IAppWebsocketClient*) {
    if (signaling)
        signaling->LogWrite("%x:SignalingClient::AppWebsocketClientConnectComplete websocket: %x pbx: %s "
                            "clearRegistration: %d timeout: %d",
                            trace_id(this), trace_id(websocket.get()), currentPbx.c_str(), clearRegistration ? 1 : 0,
                            static_cast<int>(timeout));
    // Set before ClientState runs, since MessageSend drops whatever is sent while this is false.
    connected = true;
    reconnectDelay = RECONNECT_FIRST_MS;
    websocket->MessageComplete();
    if (!signaling) return;
    if (clearRegistration) {
        // Cleared first so that later reconnects of this client keep their registration; only the
        // first connect after a changed login removes the old one.
        clearRegistration = false;
        if (SignalingRegistration* r = signaling->GetRegistration()) r->Update(nullptr, nullptr, 0); // deletes it
    }
    signaling->ClientState(true, localInit);
    if (signaling && saveCredentialsOnConnect)
        signaling->SaveCredentials(url.c_str(), c(sec), c(phys), c(app), c(usr), c(pwd), c(domain), c(appdomain),
                                   timeout);
}

void SignalingClient::AppWebsocketClientMessage(IAppWebsocketClient*, json_io& msg, uint16_t root, const char* mt,
                                                const char* src) {
    if (signaling && signaling->LogOn(SIGNALING_LOG_MESSAGES)) {
        std::vector<char> text(65535);
        char* out = text.data();
        // write moves out to the end of the text, which gives the length below; a message that
        // does not fit the buffer is not traced, but is still delivered.
        if (msg.write(root, out, text.data() + text.size()))
            Trace("%x:SignalingClient::AppWebsocketClientMessage(mt=%s,src=%s) websocket=%x buffer=%s", text.data(),
                  size_t(out - text.data()), mt ? mt : "", src);
    }
    if (src && signaling) {
        // a monitor may leave (or end the signaling object's client) while it reads: step by copies
        std::vector<SignalingClientMonitor*> monitors;
        for (SignalingClientMonitor* m = signaling->ClientMonitors().front(); m; m = m->goNext())
            if (!std::strcmp(m->Name(), src)) monitors.push_back(m);
        for (SignalingClientMonitor* m : monitors) {
            // The live list is searched again before each call, because an earlier monitor may
            // have removed this one. The copied pointer is only compared until it is found, never
            // followed.
            bool listed = false;
            if (signaling)
                for (SignalingClientMonitor* l = signaling->ClientMonitors().front(); l; l = l->goNext())
                    if (l == m) listed = true;
            if (listed) m->ClientMessage(msg, root, mt, src);
        }
    }
    // a monitor may have closed the connection meanwhile
    if (websocket) websocket->MessageComplete();
}

void SignalingClient::AppWebsocketClientBinaryMessage(IAppWebsocketClient*, void*, size_t) {
    if (websocket) websocket->MessageComplete();
}

void SignalingClient::AppWebsocketClientSendResult(IAppWebsocketClient*) {}

void SignalingClient::AppWebsocketClientDisconnected(IAppWebsocketClient*) {}

void SignalingClient::AppWebsocketClientClosed(IAppWebsocketClient*) {
    if (signaling)
        signaling->LogWrite("%x:SignalingClient::AppWebsocketClientClosed timeout: %d websocket: %x signaling: %x "
                            "fastConnect: %d",
                            trace_id(this), static_cast<int>(timeout), trace_id(websocket.get()), trace_id(signaling),
                            fastConnect ? 1 : 0);
    // why the client is down, for the pages: a connection that was up and lost, a login the PBX
    // refused, or a PBX not reached
    const char* reason = connected ? "lost" : websocket && websocket->LoginRefused() ? "login" : "connect";
    // The reason above reads both the websocket and connected, so it has to be settled before
    // these two are reset.
    websocket.reset();
    connected = false;
    // The end of a detached client: its connection has drained and nothing else will delete it.
    if (!signaling) {
        delete this;
        return;
    }
    // the release it would build cannot be sent on the closed connection; connected calls that
    // can be rebuilt survive the loss
    if (SignalingRegistration* r = signaling->GetRegistration()) {
        r->ReleasePresence(false);
        r->ConnectionLost();
    }
    signaling->ClientState(false, localInit, reason);
    if (!signaling) return;
    // Set when the alternate timer changed sides during an attempt: the other address is then
    // tried after 500 ms instead of the full delay.
    if (fastConnect) {
        fastConnect = false;
        reconnectTimer.Start(FAST_CONNECT_MS);
    } else {
        reconnectTimer.Start(reconnectDelay);
    }
    // Restarting a running timer at each failure would push the change of address back again and
    // again, as the early delays are shorter than its 25 s.
    if (!alternateTimer.IsRunning()) alternateTimer.Start(ALTERNATE_MS);
}

void SignalingClient::TimerOnTimeout(ITimer* timer) {
    if (timer == &reconnectTimer) {
        if (!signaling || websocket) return;
        if (redirectUrl) {
            // Copied and cleared before dialling, so a failed redirection falls back to the
            // ordinary addresses at the next attempt.
            std::string target = *redirectUrl;
            redirectUrl.reset();
            ConnectTo(target);
        } else if (usePrimary || !sec) {
            ConnectTo(url);
        } else {
            ConnectTo(*sec);
        }
        // The new value serves the next failure. From 1000 it goes 2000, 4000, 8000, 16000, 32000
        // and stays there, as 32000 is no longer below 25000; a completed connect sets it back to
        // 1000.
        if (reconnectDelay < 25000) reconnectDelay *= 2;
        return;
    }
    // alternate timer
    if (usePrimary ? sec.has_value() : !url.empty()) usePrimary = !usePrimary;
    // With a websocket open the change waits for its close; otherwise the pending reconnect is
    // shortened to 500 ms.
    if (websocket)
        fastConnect = true;
    else
        reconnectTimer.Start(FAST_CONNECT_MS);
    alternateTimer.Start(ALTERNATE_MS);
}

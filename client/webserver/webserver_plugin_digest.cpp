/*
 * Lets a service check HTTP digest credentials itself. A request creates its authenticator on
 * first use; the plug-in backs it with digest state kept by connection id and a host record shared
 * by requests with the same host text. The authenticator parses the authorization header when
 * built, then verifies a password or sends a 401 page with a challenge. A timer started with the
 * first host record drops idle state and stops once nothing is left.
 */
#include <cstring>

#include "client/service/httplib.h"
#include "client/webserver/webserver_message.h"
#include "client/webserver/webserver_plugin_internal.h"

namespace {

constexpr unsigned DIGEST_TIMER_MS = 120000;
// A digest state no request has used for this long goes at the next round.
constexpr uint32_t DIGEST_IDLE_SECONDS = 121;

const char PAGE_401[] =
    "<!DOCTYPE html><html><head><title>401 Unauthorized</title></head><body><h1>401 Unauthorized</h1>The "
    "requested URL was not authorized.</body></html>";

// The HTTP method a request kind stands for; websockets and the rest hash as "NONE".
uint32_t kind_method(msg_handler_type_t kind) {
    switch (kind) {
    case MSG_HANDLER_GET:
        return HTTPLib::HTTP_GET;
    case MSG_HANDLER_POST:
        return HTTPLib::HTTP_POST;
    case MSG_HANDLER_COPY:
        return HTTPLib::HTTP_COPY;
    case MSG_HANDLER_DELETE:
        return HTTPLib::HTTP_DELETE;
    case MSG_HANDLER_MKCOL:
        return HTTPLib::HTTP_MKCOL;
    case MSG_HANDLER_MOVE:
        return HTTPLib::HTTP_MOVE;
    case MSG_HANDLER_PUT:
        return HTTPLib::HTTP_PUT;
    case MSG_HANDLER_PROPFIND:
        return HTTPLib::HTTP_PROPFIND;
    case MSG_HANDLER_OPTIONS:
        return HTTPLib::HTTP_OPTIONS;
    case MSG_HANDLER_LOCK:
        return HTTPLib::HTTP_LOCK;
    case MSG_HANDLER_UNLOCK:
        return HTTPLib::HTTP_UNLOCK;
    case MSG_HANDLER_PROPPATCH:
        return HTTPLib::HTTP_PROPPATCH;
    default:
        return HTTPLib::HTTP_METHOD_NONE;
    }
}

} // namespace

// ---- the request's part -------------------------------------------------------------------------

IDigestAuthenticator* WebserverMessageHandler::DigestAuthenticator() {
    // The plug-in returns a new object that this handler owns from here on; later calls get the
    // same one, so the header is parsed once per request.
    if (!digestAuthenticator) digestAuthenticator.reset(plugin->GetDigestAuthenticator(this));
    return digestAuthenticator.get();
}

// Joins web root, registered path and resource with one slash at each seam: "/pbx", "/app" and
// "/x.htm" give "/pbx/app/x.htm". An empty registered path adds no second slash, because the root
// part already ends in one. Verify() computes the response over this text.
std::string WebserverMessageHandler::GetRequestUri() const {
    std::string uri = plugin->GetWebRoot();
    if (uri.empty() || uri.back() != '/') uri += '/';
    const char* registered = registeredPathForRequest.c_str();
    uri += registered[0] == '/' ? registered + 1 : registered;
    if (uri.back() != '/') uri += '/';
    const char* resource = resourceName.c_str();
    uri += resource[0] == '/' ? resource + 1 : resource;
    return uri;
}

// ---- the plug-in's part -------------------------------------------------------------------------

IDigestAuthenticator* WebserverPlugin::GetDigestAuthenticator(WebserverMessageHandler* handler) {
    if (!digestHosts) digestHosts = std::make_unique<HTTPDigestHostManager>();
    const char* host = handler->RequestHeaderField("host");
    if (!host) host = "";
    while (*host == ' ' || *host == '\t') host++;
    HTTPDigestHost* record = digestHosts->Find(host);
    if (!record) {
        record = new HTTPDigestHost(host);
        digestHosts->Add(record);
        // Host records and timer start and end together: ExpireDigests() drops both at once, so
        // the next request finds no record and comes through here again.
        if (!digestTimer) {
            digestTimer = std::make_unique<ITimer>(ioMux, this);
            digestTimer->Start(DIGEST_TIMER_MS);
        }
    }
    // Requests with the same connection id reuse one HTTPAuthDigest, as long as the entry has not
    // expired.
    DigestEntry& entry = digests[handler->ConnectionId()];
    if (!entry.digest) entry.digest = std::make_unique<HTTPAuthDigest>();
    entry.lastUse = http_digest_clock();
    // The authenticator keeps a plain pointer to this digest, so the entry must not expire while
    // it is marked.
    entry.inUse = true;
    entry.digest->SetHost(record);
    return new WebserverDigestAuthenticator(entry.digest.get(), handler, realm.c_str());
}

void WebserverPlugin::ExpireDigests() {
    uint32_t now = http_digest_clock();
    for (auto it = digests.begin(); it != digests.end();) {
        // With rounds 120 s apart, an entry last used 1 s after a round is 119 s old at the next
        // and stays; at the following one it is 239 s old and goes. The unsigned difference stays
        // right when the clock wraps.
        if (!it->second.inUse && now - it->second.lastUse >= DIGEST_IDLE_SECONDS)
            it = digests.erase(it);
        else
            ++it;
    }
    if (digestHosts) digestHosts->Expire(now);
    if (digests.empty() && (!digestHosts || digestHosts->Empty())) {
        digestHosts.reset();
        digestTimer.reset();
        return;
    }
    digestTimer->Start(DIGEST_TIMER_MS);
}

// ---- the authenticator --------------------------------------------------------------------------

WebserverDigestAuthenticator::WebserverDigestAuthenticator(HTTPAuthDigest* digest, WebserverMessageHandler* handler,
                                                           const char* realm)
    : digest(digest), handler(handler), realm(realm), requestUri(handler->GetRequestUri()) {
    // If parsing fails, GetUser() returns null and Verify() is false whatever the password; a
    // challenge can still be sent.
    parsed = digest->ParseAuthorization(handler->RequestHeaderField("authorization"), kind_method(handler->Kind()));
}

const char* WebserverDigestAuthenticator::GetUser() {
    return parsed ? digest->username : nullptr;
}

const char* WebserverDigestAuthenticator::GetChallenge() {
    // Held in a member so that the returned pointer outlives the call; the next call replaces the
    // text.
    challenge = digest->Challenge(realm.c_str());
    return challenge.c_str();
}

bool WebserverDigestAuthenticator::Verify(const char* user, const char* password) {
    return parsed && digest->ComputeResponse(user, password, requestUri.c_str());
}

void WebserverDigestAuthenticator::SendUnauthorized() {
    // The length leaves out the terminating zero of the array.
    SendUnauthorized(PAGE_401, sizeof(PAGE_401) - 1, WSP_RESPONSE_HTML);
}

void WebserverDigestAuthenticator::SendUnauthorized(const void* page, size_t length, uint16_t resourceType) {
    // Status, length and challenge are set before Send() hands over the page.
    handler->SetStatusCode(401, "Unauthorized");
    handler->SetTransferInfo(resourceType, length, 0, nullptr);
    handler->AddResponseHeaderField("WWW-Authenticate", GetChallenge());
    handler->Send(page, length);
}

/*
 * Runs the server side of a Digest login: hosts own nonces, and an HTTPAuthDigest holds one
 * connection's state and points at its current host and nonce. SetHost comes first, since without
 * a host there is no nonce to offer. Challenge then sends a nonce, ParseAuthorization splits the
 * client's answer and looks its nonce up at the host, and ComputeResponse checks the count and the
 * hash. Links run both ways, so a nonce or host that is deleted nulls the pointers of the digests
 * using it. A digest with a nonce also has a host.
 */
#include "client/webserver/http_digest.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "client/core/hash.h"
#include "client/core/random.h"
#include "client/core/secure_compare.h"
#include "client/service/httplib.h"

namespace {

constexpr uint32_t NONCE_IDLE_SECONDS = 120;

uint32_t monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds first, then cut to seconds: 5 s and 999999999 ns give 5999 ms and so 5.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms / 1000);
}

// 32 lowercase hexadecimal digits and a NUL.
void md5_hex(const void* data, size_t length, char out[33]) {
    hash h;
    h.init(HASH_MD5);
    h.update(data, length);
    uint8_t digest[16];
    h.final(digest);
    static const char HEX[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        // High half first: the byte 0xa7 becomes "a7".
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 15];
    }
    out[32] = 0;
}

std::string md5_hex(const std::string& text) {
    char out[33];
    md5_hex(text.data(), text.size(), out);
    return out;
}

// Label, "_", a random number, "_", a text, "_", 255 random characters, "_", a counter, "_"; cut.
void random_md5(const char* label, const char* text, uint32_t counter, size_t cut, char out[33]) {
    char randomChars[255];
    random_string(randomChars, sizeof(randomChars));
    std::string s = label;
    s += "_" + std::to_string(random_number()) + "_" + text + "_";
    // Appended with an explicit length, as the array needs no terminator.
    s.append(randomChars, sizeof(randomChars));
    s += "_" + std::to_string(counter) + "_";
    if (s.size() > cut) s.resize(cut);
    md5_hex(s.data(), s.size(), out);
}

uint32_t hostCounter = 0;
uint32_t nonceCounter = 0;

// "nc" as sent: 1 to 8 hexadecimal digits; anything else never matches a count.
bool parse_nc(const char* text, uint32_t* out) {
    size_t n = strlen(text);
    // Eight digits fill exactly 32 bits, so the multiplication below cannot overflow. "0000000a"
    // gives 10.
    if (n == 0 || n > 8) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

} // namespace

uint32_t (*http_digest_clock)() = monotonic_seconds;

// ---- nonce --------------------------------------------------------------------------------------

HTTPDigestNonce::HTTPDigestNonce(HTTPDigestHost* host, const char* v, uint32_t now) : lastUse(now), host(host) {
    // Copies 32 bytes whatever v holds, so v must have at least that many; random_md5 supplies
    // exactly 32 digits.
    memcpy(value, v, 32);
    value[32] = 0;
}

HTTPDigestNonce::~HTTPDigestNonce() {
    // Takes the front user until the list is empty, because removing a user changes the list being
    // walked.
    while (HTTPAuthDigest* d = users.front()) {
        users.remove(d);
        d->nonce = nullptr;
    }
}

void HTTPDigestNonce::AddUser(HTTPAuthDigest* digest) {
    users.push_back(digest);
    digest->nonce = this;
}

void HTTPDigestNonce::Remove() {
    delete this; // the destructor detaches the users and unlinks from the host
}

// ---- host ---------------------------------------------------------------------------------------

HTTPDigestHost::HTTPDigestHost(const char* hostText) : host(hostText ? hostText : "") {
    random_md5("QVOPAQUE", host.c_str(), ++hostCounter, 2047, opaque);
}

HTTPDigestHost::~HTTPDigestHost() {
    while (HTTPDigestNonce* n = nonces.front()) delete n;
    // Runs after the nonces are gone, so a digest loses its nonce before its host and never keeps
    // a nonce without one.
    while (HTTPDigestBinding* b = bound.front()) {
        bound.remove(b);
        b->digest->host = nullptr;
    }
}

int HTTPDigestHost::compare(const void* key) const {
    return strcmp(static_cast<const char*>(key), host.c_str());
}

// Goes through the key overload, so inserting a host and looking one up use the same order.
int HTTPDigestHost::compare(const btree* node) const {
    return compare(static_cast<const HTTPDigestHost*>(node)->host.c_str());
}

HTTPDigestNonce* HTTPDigestHost::FindNonce(const char* value) const {
    if (!value) return nullptr;
    for (HTTPDigestNonce* n = nonces.front(); n; n = n->goNext())
        if (strcmp(n->value, value) == 0) return n;
    return nullptr;
}

HTTPDigestNonce* HTTPDigestHost::NewNonce() {
    char value[33];
    // The opaque text is part of the hash input. With a ten-digit random number 310 characters
    // precede the counter, so the cut at 319 leaves room for nine more.
    random_md5("QVNONCEXX", opaque, ++nonceCounter, 319, value);
    auto* n = new HTTPDigestNonce(this, value, http_digest_clock());
    nonces.push_back(n);
    return n;
}

// ---- host manager -------------------------------------------------------------------------------

HTTPDigestHostManager::~HTTPDigestHostManager() {
    while (root) {
        btree* node = root;
        // Unlinks the node before deleting it, and keeps the new root that btree_get returns.
        root = btree_get(root, node);
        delete static_cast<HTTPDigestHost*>(node);
    }
}

HTTPDigestHost* HTTPDigestHostManager::Find(const char* hostText) const {
    return static_cast<HTTPDigestHost*>(btree_find(root, hostText));
}

// The manager owns the host from here on: Expire or the destructor deletes it.
void HTTPDigestHostManager::Add(HTTPDigestHost* host) {
    root = btree_put(root, host);
}

// A host that has no nonce yet is deleted too, so a caller must not keep a host pointer across
// this call. Digests bound to such a host get a null host.
void HTTPDigestHostManager::Expire(uint32_t now) {
    std::vector<HTTPDigestHost*> empty;
    for (btree* node = btree_first(root); node; node = btree_find_gt(root, static_cast<HTTPDigestHost*>(node)->host.c_str())) {
        auto* host = static_cast<HTTPDigestHost*>(node);
        for (HTTPDigestNonce* n = host->nonces.front(); n;) {
            // Read before Remove, which deletes n.
            HTTPDigestNonce* next = n->goNext();
            // Last used at 1000, a nonce stays at 1120 and goes at 1121. The unsigned difference
            // also holds when the clock value wraps, but now must not be earlier than lastUse.
            if (now - n->lastUse > NONCE_IDLE_SECONDS) n->Remove();
            n = next;
        }
        // Only noted here: the loop still reads this host's text to find the next node, so
        // deletion waits until the walk is over.
        if (host->nonces.empty()) empty.push_back(host);
    }
    for (HTTPDigestHost* host : empty) {
        root = btree_get(root, host);
        delete host;
    }
}

// ---- digest state -------------------------------------------------------------------------------

HTTPAuthDigest::~HTTPAuthDigest() {
    SetUserPassword(nullptr, nullptr);
}

void HTTPAuthDigest::SetHost(HTTPDigestHost* h) {
    if (h == host) return;
    // The nonce belongs to the old host, so it cannot be kept when the host changes.
    if (nonce) nonce->users.remove(this);
    nonce = nullptr;
    host = h;
    if (h)
        h->bound.push_back(&binding);
    else if (binding.getList())
        binding.getList()->remove(&binding);
}

// Neither argument may point into this object's own strings, because they are emptied before the
// copy. A user with a null password gets an empty one.
void HTTPAuthDigest::SetUserPassword(const char* u, const char* p) {
    // Wipe the old secret before its memory is reused.
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
    user.clear();
    hasCredentials = u != nullptr;
    if (u) {
        user = u;
        password = p ? p : "";
    }
}

// A nonce still attached is reused and is not stale, so a wrong password leads to a challenge with
// the same nonce. Stale is set only when the client sent a nonce value but none is attached now.
HTTPDigestNonce* HTTPAuthDigest::GetNonce(bool* stale) {
    *stale = false;
    if (nonce) return nonce;
    if (!host) return nullptr;
    *stale = nonceValue && *nonceValue;
    HTTPDigestNonce* n = host->NewNonce();
    n->AddUser(this);
    return n;
}

std::string HTTPAuthDigest::Challenge(const char* challengeRealm) {
    bool stale = false;
    HTTPDigestNonce* n = GetNonce(&stale);
    // Without a host the result is an empty string.
    if (!n) return std::string();
    std::string s = "Digest realm=\"";
    s += challengeRealm;
    s += "\", qop=\"auth\", nonce=\"";
    s += n->value;
    s += "\", opaque=\"";
    s += host->opaque;
    s += "\"";
    if (stale) s += ", stale=TRUE";
    return s;
}

bool HTTPAuthDigest::CheckAuthorization(HTTPLib::HTTPParser* parser) {
    const HTTPLib::HTTPFieldList::Element* e = parser->Fields().Find("authorization");
    // The method is kept with the parameters because ComputeResponse hashes its text.
    return e && !e->values.empty() && ParseAuthorization(e->values[0], parser->method);
}

void HTTPAuthDigest::ClearParameters() {
    username = realm = nonceValue = uri = qop = nc = cnonce = response = opaque = nullptr;
}

bool HTTPAuthDigest::ParseAuthorization(const char* value, uint32_t m) {
    if (!value) return false;
    method = m;
    // The parameters point into this copy, which the loop cuts up with NULs. The next parse
    // invalidates them, hence the reset that follows.
    authorization.assign(value);
    ClearParameters();
    char* p = authorization.data();
    if (strncmp(p, "Digest", 6) != 0) return false;
    p += 6;
    while (*p == ' ') p++;
    while (*p) {
        char* eq = strchr(p, '=');
        if (!eq) break;
        *eq = 0;
        const char* name = p;
        char* v = eq + 1;
        char* end;
        // A quoted value runs to its closing quote, so it may contain commas; an unquoted one ends
        // at the comma. In "qop=auth, nc=00000001" the second value has no comma after it and is
        // the last.
        if (*v == '"') {
            v++;
            end = strchr(v, '"');
        } else {
            end = strchr(v, ',');
        }
        bool last = end == nullptr;
        if (end) {
            *end = 0;
            p = end + 1;
            while (*p == ',' || *p == ' ') p++;
        } else {
            p = v + strlen(v);
        }
        size_t n = strlen(v);
        if (n && v[n - 1] == '"') v[n - 1] = 0;
        static const struct {
            const char* name;
            const char* HTTPAuthDigest::*field;
        } FIELDS[] = {{"username", &HTTPAuthDigest::username}, {"realm", &HTTPAuthDigest::realm},
                      {"nonce", &HTTPAuthDigest::nonceValue},  {"uri", &HTTPAuthDigest::uri},
                      {"qop", &HTTPAuthDigest::qop},           {"nc", &HTTPAuthDigest::nc},
                      {"cnonce", &HTTPAuthDigest::cnonce},     {"response", &HTTPAuthDigest::response},
                      {"opaque", &HTTPAuthDigest::opaque}};
        // Names are case-sensitive, unknown ones are ignored, and the later of two equal names
        // wins.
        for (const auto& f : FIELDS)
            if (strcmp(name, f.name) == 0) this->*f.field = v;
        if (last) break;
    }
    if (!username || !realm || !nonceValue || !nc || !cnonce || !qop || !uri || !response) return false;
    if (host) {
        HTTPDigestNonce* found = host->FindNonce(nonceValue);
        if (found) {
            found->AddUser(this);
        } else {
            // The client's nonce is unknown or expired. nonceValue stays set, so the next
            // Challenge makes a new nonce and adds stale=TRUE.
            if (nonce) nonce->users.remove(this);
            nonce = nullptr;
            SetUserPassword(nullptr, nullptr);
        }
    }
    return true;
}

const char* HTTPAuthDigest::GetOpaque() const {
    return host ? host->opaque : nullptr;
}

// Needs a ParseAuthorization that returned true, which guarantees that realm, nc, cnonce and qop
// are set.
bool HTTPAuthDigest::ComputeResponse(const char* u, const char* p, const char* requestUri) {
    if (!nonce || !host || !response) return false;
    uint32_t count = 0;
    // A new nonce has count 0, so the first request must send 1 and the next 2. A repeated or
    // skipped count costs the nonce for every digest using it.
    if (!parse_nc(nc, &count) || count != nonce->count + 1) {
        // Deletes the nonce and nulls this digest's pointer, so the nonce must not be touched
        // afterwards.
        nonce->Remove();
        SetUserPassword(nullptr, nullptr);
        return false;
    }
    std::string ha1 = md5_hex(std::string(u ? u : "") + ":" + realm + ":" + (p ? p : ""));
    std::string ha2 = md5_hex(std::string(HTTPLib::http_method_text(method)) + ":" + (requestUri ? requestUri : ""));
    // Takes nc as the text the client sent, since "1" and "00000001" hash differently.
    std::string expected = md5_hex(ha1 + ":" + nonceValue + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
    if (!secure_equal(expected.c_str(), response)) {
        SetUserPassword(nullptr, nullptr);
        return false;
    }
    // Counts only after a match: a wrong response leaves the nonce and its expected count as they
    // were.
    nonce->count++;
    nonce->lastUse = http_digest_clock();
    return true;
}

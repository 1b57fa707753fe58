/*
 * Keeps DNS answers in two trees over the same entries: buckets sorted by host name, and temporary
 * entries sorted by expiry. Add fills both and then evicts the entries nearest to expiry while too
 * many are stored. Lookup drops what has expired, links the name's entries into a chain, sorts it
 * and marks the first one as handed out for the port. The links are the stored entries themselves,
 * so a new listing rewrites an earlier chain. The used and unsuitable marks are bit masks whose
 * bit numbers come from the bucket's port table.
 */
#include "client/service/dnscache.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "client/core/str.h"

namespace {

// Cut to 32 bits; times are compared through wrapping_diff, so the order holds while two times lie
// less than 2^31 seconds apart.
int32_t wall_clock_seconds() {
    return static_cast<int32_t>(time(nullptr));
}

// Subtracts as unsigned, where overflow is defined, and reads the result as signed: a = INT32_MIN
// and b = INT32_MAX give 1, so a time just past the wrap still counts as later.
int32_t wrapping_diff(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// For nodes of the expiry tree only. The cast is unchecked, and it steps through DnsBtreeTTL
// because an entry has several bases.
DnsEntry* as_entry(btree* node) {
    return node ? static_cast<DnsEntry*>(static_cast<DnsBtreeTTL*>(node)) : nullptr;
}
// The same for nodes of the name tree.
DnsBucket* as_bucket(btree* node) {
    return node ? static_cast<DnsBucket*>(static_cast<DnsBtreeName*>(node)) : nullptr;
}

// An entry that stands for an address (negative entries hold all zero).
bool positive_address(const IPaddr& a) {
    static const IPaddr mappedZero = [] {
        IPaddr z;
        z.b[10] = z.b[11] = 0xFF;
        return z;
    }();
    return !a.is_zero() && !(a == mappedZero);
}

// Address selection policy: the default table of RFC 6724 with IPv4 raised above IPv6 and loopback.
struct PolicyRow {
    // A row applies when the first `bits` bits of an address equal those of prefix.
    uint8_t prefix[16];
    unsigned bits;
    uint8_t precedence;
};
// The first matching row wins, so longer prefixes must stand before shorter ones; the last row has
// no bits to compare and takes the rest. A precedence must stay below 64, since Sort packs it into
// six bits of the score.
const PolicyRow policy[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, 50},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, 60},
    {{0}, 96, 1},
    {{0x20, 0x01, 0, 0}, 32, 5},
    {{0x20, 0x02}, 16, 30},
    {{0x3f, 0xfe}, 16, 1},
    {{0xfe, 0xc0}, 10, 1},
    {{0xfc, 0x00}, 7, 3},
    {{0}, 0, 40},
};

// Compares byte by byte under a mask. For a 10-bit prefix the first byte is compared whole (0xFF00
// >> 8 gives 0xFF) and of the second the top two bits (0xFF00 >> 2, cut to a byte, gives 0xC0).
uint8_t precedence_of(const IPaddr& a) {
    for (const PolicyRow& row : policy) {
        unsigned bits = row.bits;
        bool match = true;
        for (unsigned i = 0; i < 16 && bits && match; i++) {
            unsigned take = bits >= 8 ? 8 : bits;
            uint8_t mask = static_cast<uint8_t>(0xFF00 >> take);
            match = (a.b[i] & mask) == (row.prefix[i] & mask);
            bits -= take;
        }
        if (match) return row.precedence;
    }
    return 40;
}

// Visits the A entries first, then the AAAA entries. The successor is read before f runs, so f may
// delete the entry it is given, but no other entry and not the bucket.
template <class F>
void for_each_entry(DnsBucket* b, F f) {
    for (istd::list<DnsEntry>* l : {&b->aEntries, &b->aaaaEntries}) {
        for (DnsEntry* e = l->front(); e;) {
            DnsEntry* next = e->goNext();
            f(e);
            e = next;
        }
    }
}

} // namespace

const char* dns_rr_type_name(int32_t rrType) {
    switch (rrType) {
    case DNS_RR_ANY:
        return "ANY";
    case DNS_RR_A:
        return "A";
    case DNS_RR_NS:
        return "NS";
    case DNS_RR_CNAME:
        return "CNAME";
    case DNS_RR_SOA:
        return "SOA";
    case DNS_RR_PTR:
        return "PTR";
    case DNS_RR_MX:
        return "MX";
    case DNS_RR_TXT:
        return "TXT";
    case DNS_RR_AAAA:
        return "AAAA";
    case DNS_RR_SRV:
        return "SRV";
    case DNS_RR_NAPTR:
        return "NAPTR";
    default:
        return "?";
    }
}

// ---- tree nodes ----

int DnsBtreeName::compare(const void* key) const {
    // The sign tells where the key stands relative to this node. Both overloads must order names
    // alike, or a bucket put in by one could not be found by the other.
    return str::casecmp_utf8(static_cast<const char*>(key), name);
}

int DnsBtreeName::compare(const btree* node) const {
    return str::casecmp_utf8(static_cast<const DnsBtreeName*>(node)->name, name);
}

// The result is the position of `other` relative to this node: other expiring at 100 and this at
// 130 give -1. The first node of the tree is therefore the next to expire. The insertion number
// makes two entries with the same expiry distinct keys.
int DnsBtreeTTL::compare(const btree* node) const {
    const DnsBtreeTTL* other = static_cast<const DnsBtreeTTL*>(node);
    int32_t d = wrapping_diff(other->expiry, expiry);
    if (d) return d < 0 ? -1 : 1;
    if (other->insertion == insertion) return 0;
    return other->insertion < insertion ? -1 : 1;
}

// ---- entries ----

DnsEntry::DnsEntry(DnsBucket* bucket, int32_t rrType, uint16_t status, IPaddr address) : bucket(bucket) {
    // The entry starts as temporary but is not counted here: Add raises temporaryCount, and the
    // destructor lowers it.
    this->rrType = rrType;
    this->status = status;
    this->address = address;
}

// Reaches the store through the bucket, so entries must be deleted while their bucket still
// exists. The entry leaves the expiry tree here, which lets callers simply delete it.
DnsEntry::~DnsEntry() {
    DnsDB* db = bucket->db;
    if (inExpiries) db->UnlinkExpiry(this);
    if (!permanent) db->temporaryCount--;
}

const char* DnsEntry::GetName() const {
    return bucket->name;
}

// An entry whose time is up stays until the next Expire, so a remainder of 0 or less is reported
// as 1; -1 is kept for permanent entries.
int32_t DnsEntry::GetTTL() const {
    if (permanent) return -1;
    int32_t left = wrapping_diff(expiry, bucket->db->Now());
    return left < 1 ? 1 : left;
}

size_t DnsEntry::Format(char* buffer, size_t size) const {
    if (!buffer || !size) return 0;
    char addr[64];
    IPaddr::to_str(addr, sizeof(addr), &address, false);
    // Other record types get no address attribute; the closing quote below depends on the same
    // test.
    const char* attr = rrType == DNS_RR_A ? " address=\"" : rrType == DNS_RR_AAAA ? " ip6address=\"" : nullptr;
    int n = snprintf(buffer, size, "<rr rr-type=\"%u\" rr-name=\"%s\" name=\"%s\" ttl=\"%u\"%s%s%s/>",
                     static_cast<unsigned>(rrType), dns_rr_type_name(rrType), GetName(),
                     static_cast<unsigned>(GetTTL()), attr ? attr : "", attr ? addr : "", attr ? "\"" : "");
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // snprintf returns the length the full text would have had. With 120 characters and a buffer
    // of 64, the text is cut and 63 is returned.
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// ---- buckets ----

DnsBucket::DnsBucket(DnsDB* db, const char* name) : db(db) {
    // The bucket owns this copy, which is also its key in the name tree, so it must not change
    // while the bucket is linked.
    this->name = str::dup(name);
}

// The entries go first, as their destructors still use the bucket.
DnsBucket::~DnsBucket() {
    for_each_entry(this, [](DnsEntry* e) { delete e; });
    free(name);
}

// Gives the port a slot when it has none, so even a mere listing can change the table. When the
// table is full this moves the bits of the other ports, and a bit number obtained earlier is no
// longer valid.
unsigned DnsBucket::PortSlot(uint16_t port) {
    for (unsigned i = 0; i < portCount; i++)
        if (ports[i] == port) return i;
    if (portCount < DNS_MAX_PORTS) {
        ports[portCount] = port;
        return portCount++;
    }
    // Full: the oldest port gives way, and every mark moves down with its port.
    for (unsigned i = 1; i < DNS_MAX_PORTS; i++) ports[i - 1] = ports[i];
    ports[DNS_MAX_PORTS - 1] = port;
    // The port that had bit 1 now has bit 0, matching its new index. The shift brings a zero into
    // bit 31, so the new port starts without marks.
    for_each_entry(this, [](DnsEntry* e) {
        e->usedMask >>= 1;
        e->unsuitableMask >>= 1;
    });
    return DNS_MAX_PORTS - 1;
}

// ---- the store ----

DnsDB::DnsDB(int32_t (*clock)()) : clock(clock ? clock : wall_clock_seconds) {}

DnsDB::~DnsDB() {
    Clear();
}

int32_t DnsDB::Now() const {
    return clock();
}

DnsBucket* DnsDB::Find(const char* name) {
    return name ? as_bucket(btree_find(names, name)) : nullptr;
}

// Must run before expiry or insertion change, because the tree finds the entry by these values.
// For an entry outside the tree it does nothing.
void DnsDB::UnlinkExpiry(DnsEntry* e) {
    if (!e->inExpiries) return;
    expiries = btree_get(expiries, e);
    e->inExpiries = false;
}

void DnsDB::AddA(const char* name, int32_t ttl, int, uint16_t status, IPaddr address) {
    Add(name, DNS_RR_A, ttl, status, address);
}

void DnsDB::AddAAAA(const char* name, int32_t ttl, int, uint16_t status, IPaddr address) {
    Add(name, DNS_RR_AAAA, ttl, status, address);
}

// Stores or refreshes one address. Negative entries take the same way with a zero address, so a
// family holds at most one entry for each distinct address value.
void DnsDB::Add(const char* name, int32_t rrType, int32_t ttl, uint16_t status, IPaddr address) {
    if (!name) return;
    DnsBucket* b = Find(name);
    if (!b) {
        b = new DnsBucket(this, name);
        names = btree_put(names, b);
    }
    istd::list<DnsEntry>& entries = rrType == DNS_RR_A ? b->aEntries : b->aaaaEntries;
    DnsEntry* e = entries.front();
    while (e && !(e->address == address)) e = e->goNext();
    // A known address is updated in place: its used and unsuitable marks for the ports outlive the
    // new answer.
    if (e) {
        e->status = status;
    } else {
        e = new DnsEntry(b, rrType, status, address);
        entries.push_back(e);
        temporaryCount++;
    }

    UnlinkExpiry(e);
    if (ttl == -1) {
        // The count changes only when the entry switches between temporary and permanent, so
        // repeating the same kind of Add leaves it alone.
        if (!e->permanent) {
            e->permanent = true;
            temporaryCount--;
        }
    } else {
        if (e->permanent) {
            e->permanent = false;
            temporaryCount++;
        }
        // Other negative values become 0, and such an entry is gone at the next lookup. The upper
        // limit keeps expiries close enough together for wrapping_diff.
        if (ttl < 0) ttl = 0;
        if (ttl > DNS_TTL_MAX) ttl = DNS_TTL_MAX;
        e->expiry = static_cast<int32_t>(static_cast<uint32_t>(Now()) + static_cast<uint32_t>(ttl));
        // A refresh takes a new number as well, so the entry moves behind others with the same
        // expiry.
        e->insertion = ++insertions;
        expiries = btree_put(expiries, e);
        e->inExpiries = true;
    }

    // One round can remove several entries, since a name's temporary entries go together. The
    // entry just added may itself be the first to expire and be deleted here, so e must not be
    // used after the loop.
    while (temporaryCount > DNS_MAX_TEMPORARY) {
        DnsEntry* first = as_entry(btree_first(expiries));
        if (!first) break;
        Evict(first);
    }
}

// Names leave the store whole, so that none keeps a partial set of addresses.
void DnsDB::Evict(DnsEntry* entry) {
    if (entry->permanent) return;
    // Read before the loop, which deletes `entry` too.
    DnsBucket* b = entry->bucket;
    for_each_entry(b, [](DnsEntry* e) {
        if (!e->permanent) delete e;
    });
    // Permanent entries stay behind and keep the bucket alive.
    if (b->Empty()) DeleteBucket(b);
}

// The bucket leaves the tree while its name is still there to compare. Permanent entries are
// deleted with it.
void DnsDB::DeleteBucket(DnsBucket* b) {
    names = btree_get(names, b);
    delete b;
}

// Starts again from the first node after each eviction, because Evict may have deleted the
// following ones as well. A name goes as soon as its first entry runs out: with 30 seconds for A
// and 300 for AAAA, both are gone after 30.
void DnsDB::Expire() {
    int32_t now = Now();
    for (DnsEntry* e = as_entry(btree_first(expiries)); e && wrapping_diff(e->expiry, now) <= 0;
         e = as_entry(btree_first(expiries)))
        Evict(e);
}

// Drives the rotation. With equal addresses A and B, the first lookup marks A, the second prefers
// the unmarked B, and the third finds both marked and takes A again, which clears B's mark, so the
// fourth takes B.
void DnsDB::MarkUsed(const char* name, IPaddr address, uint16_t port) {
    DnsBucket* b = Find(name);
    if (!b) return;
    uint32_t bit = 1u << b->PortSlot(port);
    bool handedOutBefore = false;
    for_each_entry(b, [&](DnsEntry* e) {
        if (!(e->address == address)) return;
        if (e->usedMask & bit) handedOutBefore = true;
        e->usedMask |= bit;
    });
    // The best candidate repeats: every other address becomes unused again, so rotation restarts.
    if (handedOutBefore)
        for_each_entry(b, [&](DnsEntry* e) {
            if (!(e->address == address)) e->usedMask &= ~bit;
        });
}

// The family is noted even for an unknown name. Negative entries do not count as an alternative
// address.
bool DnsDB::MarkUnsuitable(const char* name, IPaddr address, uint16_t port) {
    lastUnsuitableWasIPv6 = !address.is_ipv4();
    DnsBucket* b = Find(name);
    if (!b) return true;
    uint32_t bit = 1u << b->PortSlot(port);
    bool allUnsuitable = true;
    for_each_entry(b, [&](DnsEntry* e) {
        if (e->address == address)
            e->unsuitableMask |= bit;
        else if (positive_address(e->address) && !(e->unsuitableMask & bit))
            allUnsuitable = false;
    });
    return allUnsuitable;
}

void DnsDB::ClearUnsuitable(const char* name, uint16_t port) {
    DnsBucket* b = Find(name);
    if (!b) return;
    uint32_t bit = 1u << b->PortSlot(port);
    for_each_entry(b, [&](DnsEntry* e) { e->unsuitableMask &= ~bit; });
}

// Appends links through `tail`, so a second call for the other family continues the same chain.
// Negative entries add no link but do give their status; an OK stays once found, otherwise the
// last status that is not ignored remains.
uint16_t DnsDB::List(DnsBucket* b, istd::list<DnsEntry>& entries, uint16_t port, DnsCacheResult**& tail) {
    uint32_t bit = 1u << b->PortSlot(port);
    uint16_t status = DNS_STATUS_NOT_CACHED;
    for (DnsEntry* e = entries.front(); e; e = e->goNext()) {
        if (positive_address(e->address)) {
            e->resultFlags = static_cast<uint16_t>(((e->unsuitableMask & bit) ? DNS_RESULT_UNSUITABLE : 0) |
                                                   ((e->usedMask & bit) ? DNS_RESULT_USED : 0) |
                                                   (e->permanent ? DNS_RESULT_PERMANENT : 0));
            DnsCacheResult* r = e;
            r->next = nullptr;
            *tail = r;
            tail = &r->next;
        }
        if (e->status != DNS_STATUS_IGNORED && status != DNS_STATUS_OK) status = static_cast<uint16_t>(e->status);
    }
    return status;
}

uint16_t DnsDB::ListA(const char* name, uint16_t port, DnsCacheResult**& tail) {
    DnsBucket* b = Find(name);
    return b ? List(b, b->aEntries, port, tail) : DNS_STATUS_NOT_CACHED;
}

uint16_t DnsDB::ListAAAA(const char* name, uint16_t port, DnsCacheResult**& tail) {
    DnsBucket* b = Find(name);
    return b ? List(b, b->aaaaEntries, port, tail) : DNS_STATUS_NOT_CACHED;
}

// The score holds suitability in bit 7, precedence in bits 1 to 6 and "not yet used" in bit 0. A
// fresh IPv4 address gets 0x80 | 60 << 1 | 1 = 249, a used one 248, and a fresh IPv6 address of
// precedence 40 gets 209. Rotation thus happens among equal precedences, and an unsuitable
// permanent entry, at most 127, ranks below a suitable one.
void DnsDB::Sort(DnsCacheResult*& chain) {
    for (DnsCacheResult* r = chain; r; r = r->next) {
        uint8_t prec = (r->resultFlags & DNS_RESULT_PERMANENT) ? 63 : precedence_of(r->address);
        r->score = static_cast<uint8_t>(((r->resultFlags & DNS_RESULT_UNSUITABLE) ? 0 : 0x80) | (prec << 1) |
                                        ((r->resultFlags & DNS_RESULT_USED) ? 0 : 1));
    }
    // Stable insertion by descending score: equal scores keep their order.
    DnsCacheResult* sorted = nullptr;
    DnsCacheResult* r = chain;
    while (r) {
        DnsCacheResult* next = r->next;
        DnsCacheResult** at = &sorted;
        while (*at && (*at)->score >= r->score) at = &(*at)->next;
        r->next = *at;
        *at = r;
        r = next;
    }
    chain = sorted;
}

// Expire comes first, so a chain from an earlier lookup must no longer be used after this call.
uint16_t DnsDB::Lookup(const char* name, unsigned flags, uint16_t port, const char*, DnsCacheResult*& chain) {
    chain = nullptr;
    Expire();
    if (!Find(name)) return DNS_STATUS_NOT_CACHED;
    DnsCacheResult** tail = &chain;
    uint16_t a = (flags & DNS_LOOKUP_NO_A) ? DNS_STATUS_NOT_CACHED : ListA(name, port, tail);
    uint16_t aaaa = (flags & DNS_LOOKUP_NO_AAAA) ? DNS_STATUS_NOT_CACHED : ListAAAA(name, port, tail);
    if (chain) {
        Sort(chain);
        bool unsuitable = chain->resultFlags & DNS_RESULT_UNSUITABLE;
        // An address that will be withheld from the caller is not marked as handed out.
        if (!(unsuitable && (flags & DNS_LOOKUP_AVOID_UNSUITABLE) && !(flags & DNS_LOOKUP_ALL)))
            MarkUsed(name, chain->address, port);
        if (unsuitable) {
            // The best is unsuitable, so all are: start over with a fresh answer next time.
            ClearUnsuitable(name, port);
            // Deletes the temporary links of the chain, hence the null below. Permanent entries
            // remain, with their marks cleared, and can answer the next lookup.
            RemoveName(name);
            chain = nullptr;
            a = aaaa = (flags & DNS_LOOKUP_AVOID_UNSUITABLE) ? DNS_STATUS_NO_SUITABLE_ADDRESS : DNS_STATUS_NOT_CACHED;
        }
    }
    // With neither family OK, the more telling status wins: A not cached (19) and AAAA with a name
    // error (3) return 3.
    if (a != DNS_STATUS_OK && aaaa != DNS_STATUS_OK) return a == DNS_STATUS_NOT_CACHED ? aaaa : a;
    return chain ? DNS_STATUS_OK : DNS_STATUS_NO_SUITABLE_ADDRESS;
}

// Finds the next bucket by searching for the next greater name. Negative entries are included, and
// resultFlags and score keep the values of the last listing or sort.
void DnsDB::ListAll(DnsCacheResult*& chain) {
    chain = nullptr;
    DnsCacheResult** tail = &chain;
    for (DnsBucket* b = as_bucket(btree_first(names)); b; b = as_bucket(btree_find_gt(names, b->name)))
        for_each_entry(b, [&](DnsEntry* e) {
            DnsCacheResult* r = e;
            r->next = nullptr;
            *tail = r;
            tail = &r->next;
        });
}

void DnsDB::ListPermanent(DnsCacheResult*& chain) {
    chain = nullptr;
    DnsCacheResult** tail = &chain;
    for (DnsBucket* b = as_bucket(btree_first(names)); b; b = as_bucket(btree_find_gt(names, b->name)))
        for_each_entry(b, [&](DnsEntry* e) {
            if (!e->permanent) return;
            DnsCacheResult* r = e;
            r->next = nullptr;
            *tail = r;
            tail = &r->next;
        });
}

// DeleteBucket replaces the root, so the loop ends with an empty tree; permanent entries go too.
void DnsDB::Clear() {
    while (DnsBucket* b = as_bucket(names)) DeleteBucket(b);
}

void DnsDB::RemovePermanent() {
    for (DnsBucket* b = as_bucket(btree_first(names)); b;) {
        // Looked up before b can be deleted, since the search needs its name.
        DnsBucket* next = as_bucket(btree_find_gt(names, b->name));
        for_each_entry(b, [](DnsEntry* e) {
            if (e->permanent) delete e;
        });
        if (b->Empty()) DeleteBucket(b);
        b = next;
    }
}

void DnsDB::RemoveName(const char* name) {
    DnsBucket* b = Find(name);
    if (!b) return;
    for_each_entry(b, [](DnsEntry* e) {
        if (!e->permanent) delete e;
    });
    if (b->Empty()) DeleteBucket(b);
}

void DnsDB::RemoveAllTemporary() {
    for (DnsBucket* b = as_bucket(btree_first(names)); b;) {
        DnsBucket* next = as_bucket(btree_find_gt(names, b->name));
        // Passing the bucket's own string works because RemoveName reads it before it deletes
        // anything.
        RemoveName(b->name);
        b = next;
    }
}

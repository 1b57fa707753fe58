#pragma once

#include <cstddef>
#include <cstdint>

#include "client/core/btree.h"
#include "client/core/ipaddr.h"
#include "client/core/istd_list.h"

// Record types.
constexpr int32_t DNS_RR_ANY = 0;
constexpr int32_t DNS_RR_A = 1;
constexpr int32_t DNS_RR_NS = 2;
constexpr int32_t DNS_RR_CNAME = 5;
constexpr int32_t DNS_RR_SOA = 6;
constexpr int32_t DNS_RR_PTR = 12;
constexpr int32_t DNS_RR_MX = 15;
constexpr int32_t DNS_RR_TXT = 16;
constexpr int32_t DNS_RR_AAAA = 28;
constexpr int32_t DNS_RR_SRV = 33;
constexpr int32_t DNS_RR_NAPTR = 35;
const char* dns_rr_type_name(int32_t rrType);

// Status of an entry and of a lookup.
constexpr uint16_t DNS_STATUS_OK = 0;
constexpr uint16_t DNS_STATUS_NAME_ERROR = 3;           // the name does not exist (negative entry)
constexpr uint16_t DNS_STATUS_NO_SUITABLE_ADDRESS = 18; // every address was reported unsuitable
constexpr uint16_t DNS_STATUS_NOT_CACHED = 19;          // nothing stored for the name or families
constexpr uint16_t DNS_STATUS_IGNORED = 20;             // takes no part in the status of a lookup

// Flags of IDnsCache::Lookup.
constexpr unsigned DNS_LOOKUP_ALL = 1;
constexpr unsigned DNS_LOOKUP_NO_AAAA = 2;
constexpr unsigned DNS_LOOKUP_AVOID_UNSUITABLE = 4;
constexpr unsigned DNS_LOOKUP_NO_A = 8;

// resultFlags of a listed entry, for the port that asked.
constexpr uint16_t DNS_RESULT_UNSUITABLE = 0x1;
constexpr uint16_t DNS_RESULT_USED = 0x2;
constexpr uint16_t DNS_RESULT_PERMANENT = 0x4;

// The time to live that keeps an entry until it is evicted or replaced.
constexpr int32_t DNS_TTL_MAX = 0x3FFFFFFF;
constexpr unsigned DNS_MAX_TEMPORARY = 100;
constexpr unsigned DNS_MAX_PORTS = 32;

class DnsDB;
class DnsBucket;

// One entry as a link of a lookup's result chain. A chain stays valid only until the store changes.
class DnsCacheResult {
public:
    virtual ~DnsCacheResult() = default;
    virtual const char* GetName() const = 0;
    // Seconds left: -1 for a permanent entry, else at least 1.
    virtual int32_t GetTTL() const = 0;
    // <rr rr-type="1" rr-name="A" name="..." ttl="30" address="..."/>; returns the length written.
    virtual size_t Format(char* buffer, size_t size) const = 0;

    DnsCacheResult* next = nullptr;
    uint16_t resultFlags = 0;
    uint8_t score = 0;
    int32_t rrType = 0;
    int32_t status = 0;
    IPaddr address;
};

// The process-wide store of resolved records. Event-loop thread only.
class IDnsCache {
public:
    virtual ~IDnsCache() = default;
    // ttl in seconds, -1 for a permanent entry; `unused` is ignored.
    virtual void AddA(const char* name, int32_t ttl, int unused, uint16_t status, IPaddr address) = 0;
    virtual void AddAAAA(const char* name, int32_t ttl, int unused, uint16_t status, IPaddr address) = 0;
    virtual void MarkUsed(const char* name, IPaddr address, uint16_t port) = 0;
    // True when every other entry of the name is unsuitable for the port too, or the name is unknown.
    virtual bool MarkUnsuitable(const char* name, IPaddr address, uint16_t port) = 0;
    virtual void ClearUnsuitable(const char* name, uint16_t port) = 0;
    // Append the name's positive entries to the chain whose last link `tail` points at.
    virtual uint16_t ListA(const char* name, uint16_t port, DnsCacheResult**& tail) = 0;
    virtual uint16_t ListAAAA(const char* name, uint16_t port, DnsCacheResult**& tail) = 0;
    virtual uint16_t Lookup(const char* name, unsigned flags, uint16_t port, const char* serviceName,
                            DnsCacheResult*& chain) = 0;
    virtual void Sort(DnsCacheResult*& chain) = 0;
    virtual void ListAll(DnsCacheResult*& chain) = 0;
    virtual void ListPermanent(DnsCacheResult*& chain) = 0;
    virtual void Clear() = 0;
    virtual void RemovePermanent() = 0;
    virtual void RemoveName(const char* name) = 0;
    virtual void RemoveAllTemporary() = 0;
    virtual void Expire() = 0;
};

class DnsBtreeName : public btree {
public:
    int compare(const void* key) const override; // key: a host name
    int compare(const btree* node) const override;
    char* name = nullptr;
};

class DnsBtreeTTL : public btree {
public:
    int compare(const btree* node) const override; // by expiry, then by insertion
    int32_t expiry = 0;                            // wall-clock seconds
    // Among equal expiries the entry stored first leaves first, never the one just added.
    uint64_t insertion = 0;
};

class DnsEntry : public DnsBtreeTTL, public DnsCacheResult, public istd::listElement<DnsEntry> {
public:
    DnsEntry(DnsBucket* bucket, int32_t rrType, uint16_t status, IPaddr address);
    ~DnsEntry() override;
    const char* GetName() const override;
    int32_t GetTTL() const override;
    size_t Format(char* buffer, size_t size) const override;

    DnsBucket* bucket;
    bool permanent = false;
    bool inExpiries = false;
    uint32_t usedMask = 0;
    uint32_t unsuitableMask = 0;
};

class DnsBucket : public DnsBtreeName {
public:
    DnsBucket(DnsDB* db, const char* name);
    ~DnsBucket() override;
    // The port's bit number in the entries' masks; a new port past the 32nd drops the oldest.
    unsigned PortSlot(uint16_t port);
    bool Empty() const { return !aEntries.front() && !aaaaEntries.front(); }

    DnsDB* db;
    istd::list<DnsEntry> aEntries;
    istd::list<DnsEntry> aaaaEntries;
    uint16_t ports[DNS_MAX_PORTS] = {};
    uint32_t portCount = 0;
};

class DnsDB : public IDnsCache {
public:
    // The clock gives wall-clock seconds; null means the real clock.
    explicit DnsDB(int32_t (*clock)() = nullptr);
    ~DnsDB() override;

    void AddA(const char* name, int32_t ttl, int unused, uint16_t status, IPaddr address) override;
    void AddAAAA(const char* name, int32_t ttl, int unused, uint16_t status, IPaddr address) override;
    void MarkUsed(const char* name, IPaddr address, uint16_t port) override;
    bool MarkUnsuitable(const char* name, IPaddr address, uint16_t port) override;
    void ClearUnsuitable(const char* name, uint16_t port) override;
    uint16_t ListA(const char* name, uint16_t port, DnsCacheResult**& tail) override;
    uint16_t ListAAAA(const char* name, uint16_t port, DnsCacheResult**& tail) override;
    uint16_t Lookup(const char* name, unsigned flags, uint16_t port, const char* serviceName,
                    DnsCacheResult*& chain) override;
    void Sort(DnsCacheResult*& chain) override;
    void ListAll(DnsCacheResult*& chain) override;
    void ListPermanent(DnsCacheResult*& chain) override;
    void Clear() override;
    void RemovePermanent() override;
    void RemoveName(const char* name) override;
    void RemoveAllTemporary() override;
    void Expire() override;

    int32_t Now() const;
    unsigned TemporaryCount() const { return temporaryCount; }
    bool LastUnsuitableWasIPv6() const { return lastUnsuitableWasIPv6; }

private:
    friend class DnsEntry;
    friend class DnsBucket;

    DnsBucket* Find(const char* name);
    void Add(const char* name, int32_t rrType, int32_t ttl, uint16_t status, IPaddr address);
    uint16_t List(DnsBucket* bucket, istd::list<DnsEntry>& entries, uint16_t port, DnsCacheResult**& tail);
    void Evict(DnsEntry* entry);
    void DeleteBucket(DnsBucket* bucket);
    void UnlinkExpiry(DnsEntry* entry);

    int32_t (*clock)();
    btree* names = nullptr;
    btree* expiries = nullptr;
    unsigned temporaryCount = 0;
    uint64_t insertions = 0;
    bool lastUnsuitableWasIPv6 = false;
};

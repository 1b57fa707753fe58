#pragma once

#include <cstdint>

class IIoMux;
class IInstanceLog;

// Flags of IDns::GetHostByName.
constexpr int32_t DNS_FLAG_IPV4_ONLY = 0x2;
// When only addresses reported unsuitable remain, fail instead of answering one of them.
constexpr int32_t DNS_FLAG_AVOID_UNSUITABLE = 0x8;
constexpr int32_t DNS_FLAG_IPV6_ONLY = 0x10;
// Set by the resolver for timeouts of at most 3000 ms: answers are remembered in the fallback store
// and serve as the fallback when a later lookup fails.
constexpr int32_t DNS_FLAG_SHORT_TIMEOUT = 0x40000000;
// Every address is reported, one callback each, best first.
constexpr int32_t DNS_FLAG_ALL_ADDRESSES = static_cast<int32_t>(0x80000000u);

// The longest timeout; 0, negative and longer values mean this.
constexpr int32_t DNS_TIMEOUT_MAX = 0x3FFFFFFF;

// The user of a resolver. Callbacks come on the event-loop thread.
class UDns {
public:
    virtual ~UDns() = default;
    // The address text, or null when the name could not be resolved.
    virtual void DnsGetHostByNameResult(const char* addr, bool isIPv6) {
        (void)addr;
        (void)isIPv6;
    }
    // The raw answer of IDns::Query, or null and 0.
    virtual void DnsQueryResult(const uint8_t* answer, int length) {
        (void)answer;
        (void)length;
    }
};

// Where the resolver remembers the addresses of lookups with a short timeout, under "DNS_A_" and
// "DNS_AAAA_" and the host name as comma-separated address texts, to answer from them when the name
// server stays silent. The client installs its local storage; without a store nothing is
// remembered. Called on the event-loop thread.
class IDnsFallbackStore {
public:
    // A heap copy of the value (released with free()), or null when the key is absent.
    virtual char* Get(const char* key) const = 0;
    virtual void Set(const char* key, const char* value) = 0;

protected:
    ~IDnsFallbackStore() = default;
};

// The asynchronous host-name resolver. The system resolver runs on a worker thread borrowed from
// a process-wide pool; answers go through the process-wide record store, which orders a name's
// addresses (IPv4 first), rotates them per service port and steers away from addresses reported
// unsuitable. Delete a resolver only when every request has been answered.
class IDns {
public:
    static IDns* Create(IIoMux* iomux);
    // The fallback store of every resolver of the process (null: none). It must outlive them.
    static void SetFallbackStore(IDnsFallbackStore* store);

    virtual ~IDns() = default;
    // Exactly one DnsGetHostByNameResult follows, or with DNS_FLAG_ALL_ADDRESSES one per address
    // (one null when there is none). An address literal is answered without a query.
    virtual void GetHostByName(const char* hostName, UDns* user, IInstanceLog* log, int32_t timeout, int32_t flags = 0,
                               uint16_t servicePort = 0, const char* serviceName = nullptr) = 0;
    // The address, handed out for this name and port, did not work: the next lookup for the port
    // prefers another one. No callback follows.
    virtual void UnsuitableAddress(const char* hostName, IInstanceLog* log, const char* addr, uint16_t servicePort,
                                   const char* serviceName = nullptr) = 0;
    // A raw query of the record type; DnsQueryResult follows.
    virtual void Query(const char* hostName, UDns* user, IInstanceLog* log, uint16_t queryType) = 0;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/core/ipaddr.h"

class IInstanceLog;

// The STUN messages of the ICE agent (RFC 5389 with the ICE attributes of RFC 5245): the Binding
// request to a STUN server, connectivity checks and their success and error responses, in the
// standard form and in the older RFC 3489 form of "microsoft" peers.

constexpr uint16_t STUN_BINDING_REQUEST = 0x0001;
constexpr uint16_t STUN_BINDING_RESPONSE = 0x0101;
constexpr uint16_t STUN_BINDING_ERROR = 0x0111;

constexpr uint16_t STUN_ATTR_MAPPED_ADDRESS = 0x0001;
constexpr uint16_t STUN_ATTR_USERNAME = 0x0006;
constexpr uint16_t STUN_ATTR_MESSAGE_INTEGRITY = 0x0008;
constexpr uint16_t STUN_ATTR_ERROR_CODE = 0x0009;
constexpr uint16_t STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020;
constexpr uint16_t STUN_ATTR_PRIORITY = 0x0024;
constexpr uint16_t STUN_ATTR_USE_CANDIDATE = 0x0025;
constexpr uint16_t STUN_ATTR_FINGERPRINT = 0x8028;
constexpr uint16_t STUN_ATTR_ICE_CONTROLLED = 0x8029;
constexpr uint16_t STUN_ATTR_ICE_CONTROLLING = 0x802A;
constexpr uint16_t STUN_ATTR_VERSION = 0x8070; // a peer's implementation version, 4 bytes

constexpr size_t STUN_HEADER_SIZE = 20;
constexpr size_t STUN_TRANSACTION_ID_SIZE = 16; // the magic cookie and 12 random bytes
constexpr uint32_t STUN_MAGIC_COOKIE = 0x2112A442;

// Error codes as class * 256 + number.
constexpr unsigned STUN_BAD_REQUEST = 0x400;
constexpr unsigned STUN_UNAUTHORIZED = 0x401;
constexpr unsigned STUN_ROLE_CONFLICT = 0x457;

// CRC-32 of ISO 3309 (reflected polynomial 0xEDB88320), inverted before and after: 0 starts a new
// sum, and a sum continues by passing the previous result.
uint32_t crc32(uint32_t initial, const void* data, size_t length);

// A built message; its size is its length.
using StunMessage = std::vector<uint8_t>;

// What a valid connectivity check request carries.
struct IceStunRequest {
    uint8_t transactionId[STUN_TRANSACTION_ID_SIZE] = {};
    uint32_t priority = 0;
    bool controlling = false; // without a role attribute: controlled, tie-breaker 0
    uint64_t tieBreaker = 0;
    bool useCandidate = false;
    uint32_t version = 0; // attribute 0x8070, 0 when absent
};

// What a success response maps the request's source to.
struct IceStunMapped {
    IPaddr address; // IPv4 held IPv4-mapped
    uint16_t port = 0;
    uint32_t version = 0; // attribute 0x8070, 0 when absent
};

class IceStun {
public:
    // A Binding request, success or error response whose length matches its header, with a
    // well-formed FINGERPRINT header when its last 8 bytes start with one. Values are not checked.
    static bool isStun(const uint8_t* message, size_t length);
    static void newTransactionId(uint8_t out[STUN_TRANSACTION_ID_SIZE]);

    // 28 bytes: header and FINGERPRINT.
    static StunMessage writeServerRequest(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE]);
    // USERNAME "remoteUsr:localUsr", PRIORITY, USE-CANDIDATE or the role with the tie-breaker,
    // MESSAGE-INTEGRITY keyed with the remote password, FINGERPRINT.
    static StunMessage writeCheckRequest(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const char* localUsr,
                                         const char* remoteUsr, const char* remotePwd, uint32_t priority,
                                         bool controlling, uint64_t tieBreaker, bool useCandidate, bool microsoft);
    // MAPPED-ADDRESS and XOR-MAPPED-ADDRESS of the request's source; USERNAME "localUsr:remoteUsr"
    // only when both are given; MESSAGE-INTEGRITY keyed with the local password; FINGERPRINT.
    static StunMessage writeSuccessResponse(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const char* localPwd,
                                            const IPaddr& source, uint16_t sourcePort, bool microsoft,
                                            const char* remoteUsr = nullptr, const char* localUsr = nullptr);
    // ERROR-CODE with errorName's phrase; MESSAGE-INTEGRITY only with a password; FINGERPRINT.
    static StunMessage writeErrorResponse(const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], unsigned code,
                                          const char* localPwd);

    // 0 for a valid request (USERNAME "localUsr:remoteUsr", integrity with the local password),
    // with *out filled; otherwise STUN_BAD_REQUEST (malformed, incomplete) or STUN_UNAUTHORIZED
    // (credentials), *out untouched. Lenient reading accepts a USERNAME padded with zeros and the
    // "microsoft" integrity form.
    static unsigned readRequest(const uint8_t* message, size_t length, const char* localUsr, const char* remoteUsr,
                                const char* localPwd, bool lenient, IceStunRequest* out);
    // True for a success response to the transaction with a usable mapped address; a password
    // demands a verified MESSAGE-INTEGRITY and a FINGERPRINT. A failed verification is traced to
    // the log when one is given (never the password).
    static bool readResponse(const uint8_t* message, size_t length, const char* password,
                             const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], bool lenient, IceStunMapped* out,
                             const IInstanceLog* log = nullptr);
    // True, with the code, for an error response to the transaction with a verified integrity;
    // otherwise false and code 0.
    static bool readErrorResponse(const uint8_t* message, size_t length,
                                  const uint8_t transactionId[STUN_TRANSACTION_ID_SIZE], const char* password,
                                  bool lenient, unsigned* code);

    // "Bad Request", "Unauthorized", "Role Conflict" or "".
    static const char* errorName(unsigned code);
    // "Request", "Response", "Error" or "Unknown".
    static const char* typeName(const uint8_t* message, size_t length);
};

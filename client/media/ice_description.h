#pragma once

#include <cstdint>

#include "client/core/ipaddr.h"

// The ICE part of one side of a media channel: a fixed-size record copied by value.

enum IceCandidateType : uint8_t {
    ICE_HOST = 0,
    ICE_SRFLX = 1,
    ICE_PRFLX = 2,
    ICE_RELAY = 3,
    ICE_HOST_TCP_PASSIVE = 4,
    ICE_HOST_TCP_ACTIVE = 5,
    ICE_HOST_TCP_SO = 6,
    ICE_SRFLX_TCP_PASSIVE = 7,
    ICE_SRFLX_TCP_ACTIVE = 8,
    ICE_SRFLX_TCP_SO = 9,
    ICE_RELAY_TCP_PASSIVE = 10,
    ICE_RELAY_TCP_ACTIVE = 11,
    ICE_RELAY_TCP_SO = 12,
};

constexpr unsigned ICE_MAX_CANDIDATES = 10;
constexpr unsigned ICE_MAX_USR = 256;
constexpr unsigned ICE_MAX_PWD = 257;
constexpr unsigned ICE_MAX_FOUNDATION = 37;
constexpr unsigned ICE_MAX_FINGERPRINT = 64;

inline bool iceIsTcp(uint8_t type) {
    return type >= ICE_HOST_TCP_PASSIVE;
}

struct IceDescriptionCandidate {
    IPaddr address; // IPv4 held IPv4-mapped
    IPaddr related; // the base of a server-reflexive or relayed candidate
    uint16_t rtpPort = 0;
    uint16_t rtcpPort = 0; // 0 without an RTCP component
    uint16_t relatedRtpPort = 0;
    uint16_t relatedRtcpPort = 0;
    uint32_t rtpPriority = 0;
    uint32_t rtcpPriority = 0;
    uint8_t type = ICE_HOST;
    uint8_t mdns = 0; // the peer gave a ".local" name instead of an address
    char foundation[ICE_MAX_FOUNDATION + 1] = {};
};

struct IceDescription {
    uint8_t count = 0;
    uint8_t lite = 0;
    uint8_t rtcpMux = 0;
    uint8_t fingerprintLength = 0;
    uint8_t fingerprint[ICE_MAX_FINGERPRINT] = {};
    char usr[ICE_MAX_USR + 1] = {};
    char pwd[ICE_MAX_PWD + 1] = {};
    IceDescriptionCandidate candidates[ICE_MAX_CANDIDATES];
};

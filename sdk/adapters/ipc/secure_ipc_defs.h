#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The words and the fixed layout of the secure IPC channel, shared with the softphones' IPC client.
namespace kolt_sdk::internal::secure_ipc::shared_mem {

inline const std::string g_strSharedMemName = "KOLTSDKSharedMemIPC";
inline const std::string g_strSharedMemLockName = "KOLTSDKSharedMemIPCMutex";
inline const std::string g_strConnectionRequest = "Connection Request V4.0";
inline const std::string g_strConnectionEstablished = "Connection Established V4.0";
inline const std::string g_strConnectionDisconnected = "Connection Disconnected";
// The server's id in records: these 16 bytes, no terminator.
inline const std::string g_strServerAddress = "KOLT-SDK-IPC-SRV";

constexpr size_t kIdSize = 16;
constexpr size_t kPayloadSize = 1024;
// The field holds 1024 bytes; the server sends at most 1023.
constexpr size_t kMaxSendPayload = 1023;
constexpr size_t kSlotCount = 100;
constexpr size_t kClientCount = 10;

// One message slot of the segment, and the element of the server's outgoing queue. Little-endian, as
// every party on the machine.
struct stMessage {
    int32_t state; // 0 free, non-zero holds a message
    uint8_t sender[kIdSize];
    uint8_t receiver[kIdSize];
    uint32_t length;
    uint8_t payload[kPayloadSize];
};
static_assert(sizeof(stMessage) == 1064);

// One entry of the client table; clients fill and refresh their own.
struct stClientEntry {
    uint8_t inUse;
    uint8_t id[kIdSize];
    uint8_t padding[7];
    int64_t heartbeat;
};
static_assert(sizeof(stClientEntry) == 32);

constexpr size_t kServerHeartbeatOffset = kSlotCount * sizeof(stMessage); // 106400
constexpr size_t kLockStampOffset = kServerHeartbeatOffset + 8;           // 106408
constexpr size_t kRecoveryFlagOffset = kLockStampOffset + 8;              // 106416
constexpr size_t kClientTableOffset = kRecoveryFlagOffset + 8;            // 106424
constexpr size_t kSegmentSize = kClientTableOffset + kClientCount * sizeof(stClientEntry);
static_assert(kServerHeartbeatOffset == 106400 && kClientTableOffset == 106424 && kSegmentSize == 106744);

} // namespace kolt_sdk::internal::secure_ipc::shared_mem

#pragma once

#include <cstddef>
#include <cstdint>

// The largest payload of one outgoing frame; longer messages are cut into frames of this size.
constexpr size_t WEBSOCKET_MAX_PAYLOAD_SIZE = 16384;
// The longest header: 2 bytes, a 64-bit length and a masking key.
constexpr size_t WEBSOCKET_MAX_HEADER_SIZE = 14;
// A received frame's payload must stay below this.
constexpr uint64_t WEBSOCKET_MAX_RECEIVE_PAYLOAD = 65536;

enum : uint8_t {
    WS_OPCODE_CONTINUATION = 0x0,
    WS_OPCODE_TEXT = 0x1,
    WS_OPCODE_BINARY = 0x2,
    WS_OPCODE_CLOSE = 0x8,
    WS_OPCODE_PING = 0x9,
    WS_OPCODE_PONG = 0xA,
};

// The name of an opcode for trace lines ("" for the reserved ones).
const char* websocket_opcode_name(uint8_t opcode);

// One direction's frame after RFC 6455: the header (and, for a masked frame being sent, the masked
// payload) in `data`.
class WebsocketFrame {
public:
    uint8_t data[WEBSOCKET_MAX_PAYLOAD_SIZE + WEBSOCKET_MAX_HEADER_SIZE];
    // Sending: where the payload lies (the caller's data when unmasked, else inside `data`).
    const uint8_t* payload = nullptr;
    uint64_t headerLength = 0;
    uint64_t extraHeaderBytes = 0; // receiving: extended length and masking key still to read
    uint64_t maskOffset = 0;       // position of the masking key in `data`
    uint64_t payloadLength = 0;
    bool noMask = false; // server side: frames sent unmasked, frames received must be masked

    // Sending. With a mask (client side) header and masked payload are in `data` and the whole
    // frame is `data` [0, headerLength + length); without one only the header is, and `payload`
    // points at the caller's data. The payload must fit (at most WEBSOCKET_MAX_PAYLOAD_SIZE).
    void Encode(uint8_t opcode, bool fin, const void* payload, size_t length, const uint8_t* maskKey);
    // A close frame with the code and the text, its payload in `data`; a text of
    // WEBSOCKET_MAX_PAYLOAD_SIZE bytes or more asserts.
    void EncodeCloseFrame(uint16_t code, const char* text, const uint8_t* maskKey);
    // The bytes of the frame as one block when masked; the header alone otherwise.
    size_t EncodedLength() const { return noMask ? headerLength : headerLength + payloadLength; }

    // Receiving: data[0..1] hold the first two header bytes.
    void DecodeStart();
    // data[2 .. 2 + extraHeaderBytes) hold the extended length and masking key.
    void DecodeExtended();
    bool Fin() const { return (data[0] & 0x80) != 0; }
    uint8_t Opcode() const { return data[0] & 0x0F; }
    bool Masked() const { return (data[1] & 0x80) != 0; }
    bool IsControl() const { return (Opcode() & 0x08) != 0; }
    // XOR with the received masking key, from the payload's first byte.
    void Unmask(uint8_t* payload, size_t length) const;

    static void Mask(uint8_t* bytes, size_t length, const uint8_t* key);
};

#include "client/service/websocketframe.h"

#include <cstring>

#include "client/core/debug.h"

const char* websocket_opcode_name(uint8_t opcode) {
    static const char* const names[] = {"Continous Frame", "Text Frame", "Binary Frame", "", "", "", "", "",
                                        "Close",           "Ping",       "Pong"};
    return opcode <= WS_OPCODE_PONG ? names[opcode] : "";
}

void WebsocketFrame::Mask(uint8_t* bytes, size_t length, const uint8_t* key) {
    for (size_t i = 0; i < length; i++) bytes[i] ^= key[i & 3];
}

void WebsocketFrame::Encode(uint8_t opcode, bool fin, const void* source, size_t length, const uint8_t* maskKey) {
    if (length > WEBSOCKET_MAX_PAYLOAD_SIZE) RAISE_ASSERT("WebsocketFrame::Encode() - payload too long");
    bool masked = !noMask && maskKey;
    uint8_t* p = data;
    *p++ = static_cast<uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0F));
    uint8_t maskBit = masked ? 0x80 : 0;
    if (length <= 125) {
        *p++ = static_cast<uint8_t>(maskBit | length);
    } else {
        // payloads above 65535 never leave in one frame
        *p++ = static_cast<uint8_t>(maskBit | 126);
        *p++ = static_cast<uint8_t>(length >> 8);
        *p++ = static_cast<uint8_t>(length);
    }
    if (masked) {
        std::memcpy(p, maskKey, 4);
        p += 4;
    }
    headerLength = static_cast<uint64_t>(p - data);
    payloadLength = length;
    if (masked) {
        // memmove: the source may already lie in `data` (a close frame's payload)
        if (length) std::memmove(p, source, length);
        Mask(p, length, maskKey);
        payload = p;
    } else {
        payload = static_cast<const uint8_t*>(source);
    }
}

void WebsocketFrame::EncodeCloseFrame(uint16_t code, const char* text, const uint8_t* maskKey) {
    size_t n = text ? std::strlen(text) : 0;
    if (n >= WEBSOCKET_MAX_PAYLOAD_SIZE)
        RAISE_ASSERT("WebsocketFrame::EncodeCloseFrame() - reason longer than WEBSOCKET_MAX_PAYLOAD_SIZE");
    // The payload is built behind the longest header and moved into place by Encode.
    uint8_t* staging = data + WEBSOCKET_MAX_HEADER_SIZE;
    size_t length = 2 + n;
    if (length > WEBSOCKET_MAX_PAYLOAD_SIZE) length = WEBSOCKET_MAX_PAYLOAD_SIZE;
    staging[0] = static_cast<uint8_t>(code >> 8);
    staging[1] = static_cast<uint8_t>(code);
    if (length > 2) std::memcpy(staging + 2, text, length - 2);
    bool saved = noMask;
    // A server's close frame goes out as one block too: its payload lives in `data`.
    noMask = false;
    Encode(WS_OPCODE_CLOSE, true, staging, length, saved ? nullptr : maskKey);
    if (saved) {
        // unmasked: header and payload are contiguous only after moving the payload up
        std::memmove(data + headerLength, staging, length);
        payload = data + headerLength;
    }
    noMask = saved;
}

void WebsocketFrame::DecodeStart() {
    uint8_t length7 = data[1] & 0x7F;
    extraHeaderBytes = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
    if (Masked()) extraHeaderBytes += 4;
    payloadLength = length7 < 126 ? length7 : 0;
    maskOffset = Masked() ? 2 + extraHeaderBytes - 4 : 0;
    headerLength = 2 + extraHeaderBytes;
}

void WebsocketFrame::DecodeExtended() {
    uint8_t length7 = data[1] & 0x7F;
    if (length7 == 126) {
        payloadLength = (static_cast<uint64_t>(data[2]) << 8) | data[3];
    } else if (length7 == 127) {
        payloadLength = 0;
        for (int i = 0; i < 8; i++) payloadLength = (payloadLength << 8) | data[2 + i];
    }
}

void WebsocketFrame::Unmask(uint8_t* bytes, size_t length) const {
    if (!Masked()) return;
    Mask(bytes, length, data + maskOffset);
}

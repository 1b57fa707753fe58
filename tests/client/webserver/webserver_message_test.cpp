/*
 * Pins down the bytes of the messages exchanged with plug-ins and the way they are read back.
 * Header tests set values on an ExtendedHeader, encode it and compare the block with a hex string,
 * or decode a handwritten block and look at the fields. Frame tests let WebserverMessage write
 * into a RecordingSocket, whose collected bytes are compared directly or fed in pieces to a
 * WebserverInbox. The remaining tests cover the names of message constants and the masking of
 * secrets in dumps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/service/httplib.h"
#include "client/webserver/webserver_message.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encode builds the block that Encoded and EncodedSize then give access to; the copy lets a test
// keep the bytes apart from the header.
Bytes encode(ExtendedHeader& h) {
    h.Encode(7, nullptr);
    return Bytes(h.Encoded(), h.Encoded() + h.EncodedSize());
}

// Spaces only group the digits for the reader. Two characters are taken at a time, so the digits
// of a group must pair up: "07 0003" gives the bytes 7, 0 and 3.
Bytes hex(const char* text) {
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// A socket that only records what is sent.
class RecordingSocket : public ISocket {
public:
    void Connect(const char*, const char*) override {}
    void Bind(const char*, uint16_t) override {}
    void Listen() override {}
    void Accept(USocket*) override {}
    void Shutdown() override {}
    void Send(const void* data, size_t length) override {
        sent.insert(sent.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        // Counting calls as well as bytes lets a test tell a frame sent whole from one sent as
        // header and body.
        sends++;
    }
    void Recv(void*, size_t, bool) override {}
    void ReplaceUser(USocket*, bool*, const char**, const char**) override {}
    void GetRemoteAddress(char* buffer, uint32_t size, uint16_t* port) override {
        // A fixed address and port make the encoded remote address predictable for the round trip
        // test.
        std::snprintf(buffer, size, "%s", "::1");
        *port = 0x1234;
    }
    Bytes sent;
    int sends = 0;
};

TEST(ExtendedHeader, PathToRegister) {
    ExtendedHeader h(nullptr, 2);
    h.SetPathToRegister("/a");
    // The first four bytes count what follows them: 1 for the item number 07, 2 for its length and
    // 3 for the text, whose length includes the NUL. Numbers are big-endian.
    EXPECT_EQ(encode(h), hex("00000006 07 0003 2F6100"));
}

TEST(ExtendedHeader, NoItemEncodesToNothing) {
    ExtendedHeader h(nullptr, 2);
    h.SetDataSize(0);
    h.SetChunkEncodedTransfer(false);
    h.SetConnectionFlags(0);
    // Zero and false add no item, and a block without items has no length field either, so the
    // size is 0 and not 4.
    EXPECT_EQ(h.EncodedSize(), 0u);
    h.SetDataSize(5); // still allowed after the 0
    EXPECT_EQ(encode(h), hex("0000000B 11 0008 0000000000000005"));
}

TEST(ExtendedHeader, TransferInfoByVersion) {
    ExtendedHeader v2(nullptr, 2);
    // Version 2 carries the size as a 64-bit item of its own (300 is 0x12C), which leaves 4 bytes
    // for item 0B. Version 0 below packs a 32-bit size into item 0B, making it 8 bytes long.
    v2.SetTransferInfo(WSP_RESPONSE_HTML, WSP_FLAG_ENCODING_GZIP, 300);
    Bytes b2 = encode(v2);
    // the size item comes before the transfer information, which is written last but one
    EXPECT_EQ(b2, hex("00000012 11 0008 000000000000012C 0B 0004 0112 0001"));

    ExtendedHeader v0(nullptr, 0);
    v0.SetTransferInfo(WSP_RESPONSE_HTML, WSP_FLAG_ENCODING_GZIP, 300);
    EXPECT_EQ(encode(v0), hex("0000000B 0B 0008 0112 0001 0000012C"));

    ExtendedHeader chunked2(nullptr, 2);
    // A size of all ones means that the length is not known: version 2 then writes the empty item
    // 12 in place of a size.
    chunked2.SetTransferInfo(WSP_RESPONSE_HTML, 0, ~uint64_t(0));
    EXPECT_EQ(encode(chunked2), hex("0000000A 12 0000 0B 0004 0112 0000"));

    ExtendedHeader chunked0(nullptr, 0);
    chunked0.SetTransferInfo(WSP_RESPONSE_HTML, 0, ~uint64_t(0));
    Bytes b0 = encode(chunked0);
    ExtendedHeader read(nullptr, 0);
    ASSERT_TRUE(read.Decode(7, b0.data(), b0.size()));
    // Version 0 has to express chunked transfer within its older layout, so the reader must turn
    // it back into the flag and a size of 0, not a huge number.
    EXPECT_TRUE(read.chunkEncodedTransfer);
    EXPECT_EQ(read.transferDataSize, 0u);
    EXPECT_EQ(read.resourceType, WSP_RESPONSE_HTML);
}

TEST(ExtendedHeader, RangeByVersion) {
    HTTPLib::HTTPRange r;
    r.type = HTTPLib::HTTPRange::CLOSED;
    r.first = 0;
    r.last = 99;
    ExtendedHeader v0(nullptr, 0);
    v0.SetRequestRange(&r, 1);
    // The item holds a 4-byte count, then a type byte and two offsets for the range. With 4-byte
    // offsets that is 4 + 1 + 8 = 13 (0D); version 2 uses 8-byte offsets, so 4 + 1 + 16 = 21 (15).
    EXPECT_EQ(encode(v0), hex("00000010 03 000D 00000001 01 00000000 00000063"));
    ExtendedHeader v2(nullptr, 2);
    v2.SetRequestRange(&r, 1);
    Bytes b = encode(v2);
    EXPECT_EQ(b, hex("00000018 03 0015 00000001 01 0000000000000000 0000000000000063"));
    ExtendedHeader read(nullptr, 2);
    ASSERT_TRUE(read.Decode(7, b.data(), b.size()));
    uint32_t type = 0;
    // The start values differ from the expected 0 and 99, so a GetRange that left them untouched
    // would be noticed.
    uint64_t first = 1, last = 0;
    ASSERT_TRUE(read.GetRange(0, &type, &first, &last));
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 99u);
}

TEST(ExtendedHeader, FixedItemOrderAndRoundTrip) {
    RecordingSocket socket;
    ExtendedHeader h(nullptr, 2);
    h.SetConnectionFlags(0x0C);
    h.SetRemoteAddress(&socket);
    h.SetHost("h", 1);
    h.SetRequestPath("/x", 2);
    h.SetAuthInfos("u", "p");
    const char fields[] = "accept\0*/*\0";
    // Names and values each end in a NUL. Subtracting 1 drops only the NUL that the compiler
    // appends to the literal, leaving 7 + 4 = 11 bytes.
    h.SetHeaderFields(fields, sizeof(fields) - 1);
    h.SetStatusCode(201);
    Bytes b = encode(h);
    // 0, 5, 8, 9, 6, 4, 19, 21, 22
    std::vector<uint8_t> order;
    // Starts behind the block length and steps over each item: one byte of number, two of length,
    // then the body. An item of length 3 moves i by 6.
    for (size_t i = 4; i < b.size();) {
        order.push_back(b[i]);
        i += 3 + (b[i + 1] << 8 | b[i + 2]);
    }
    // The encoder decides the order, not the calls: the connection flags were set first but come
    // sixth, as item 4.
    EXPECT_EQ(order, (std::vector<uint8_t>{0, 5, 8, 9, 6, 4, 19, 21, 22}));
    ExtendedHeader read(nullptr, 2);
    ASSERT_TRUE(read.Decode(7, b.data(), b.size()));
    EXPECT_STREQ(read.requestPath.text, "/x");
    EXPECT_STREQ(read.host.text, "h");
    EXPECT_STREQ(read.authPassword.text, "p");
    EXPECT_STREQ(read.remoteAddress.text, "::1");
    EXPECT_EQ(read.remotePort, 0x1234u);
    EXPECT_EQ(read.connectionFlags, 0x0Cu);
    EXPECT_EQ(read.statusCode, 201u);
    EXPECT_EQ(read.headerFieldsLength, sizeof(fields) - 1);
}

TEST(ExtendedHeader, DecodeOutcomes) {
    // Broken lengths and texts without their NUL fail the whole block, while an unknown item or a
    // number of the wrong width is passed over. In "item beyond the block" the item claims 9 bytes
    // where only 2 are left; in the last case 5 ranges cannot fit into the 4 bytes behind the
    // count.
    struct Case {
        const char* name;
        const char* bytes;
        bool ok;
    } cases[] = {
        {"empty text is NUL only", "00000004 00 0001 00", true},
        {"text of length 0", "00000003 00 0000", false},
        {"text without its NUL", "00000005 00 0002 2F61", false},
        {"unknown item skipped", "0000000A 17 0002 AAAA 07 0002 2F00", true},
        {"block shorter than body", "00000003 10 0000 FF", false},
        {"block longer than body", "00000009 10 0000", false},
        {"item beyond the block", "00000005 07 0009 2F61", false},
        {"item header cut", "00000002 07 00", false},
        {"body below 4 bytes", "000000", false},
        {"number of wrong width skipped", "00000005 04 0002 0001", true},
        {"range count beyond its length skipped", "0000000B 03 0008 00000005 01 000000", true},
    };
    for (const Case& c : cases) {
        Bytes b = hex(c.bytes);
        ExtendedHeader h(nullptr, 2);
        EXPECT_EQ(h.Decode(1, b.data(), b.size()), c.ok) << c.name;
    }
    ExtendedHeader h(nullptr, 2);
    Bytes b = hex("0000000A 17 0002 AAAA 07 0002 2F00");
    ASSERT_TRUE(h.Decode(1, b.data(), b.size()));
    // Success alone does not show that decoding went on behind the unknown item; the path that
    // follows it does.
    EXPECT_STREQ(h.pathToRegister.text, "/");
    Bytes flags = hex("00000005 04 0002 0001");
    ExtendedHeader w(nullptr, 2);
    ASSERT_TRUE(w.Decode(1, flags.data(), flags.size()));
    // Decode succeeds although the value was not taken, so a reader must ask hasConnectionFlags
    // before using the flags.
    EXPECT_FALSE(w.hasConnectionFlags);
}

TEST(WebserverMessage, FrameAndWebsocketFlags) {
    RecordingSocket socket;
    WebserverMessage m(&socket, nullptr);
    m.WebsocketSend(9, WS_WEBSOCKET_SEND, WS_WEBSOCKET_FLAG_TEXT, "0123456789", 10);
    // The frame header is 12 bytes: connection 9, the type, the flags and last the body length, 10
    // or 000A.
    EXPECT_EQ(Bytes(socket.sent.begin(), socket.sent.begin() + 12), hex("00000009 0011 80000003 000A"));
    EXPECT_EQ(Bytes(socket.sent.begin() + 12, socket.sent.end()),
              Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    // one frame, one send
    EXPECT_EQ(socket.sends, 1);
    socket.sent.clear();
    m.SetClosed();
    m.Send("x", 1, WSM_SEND, 0, "a", 1);
    // After SetClosed a send is dropped before it reaches the socket.
    EXPECT_TRUE(socket.sent.empty());
}

// Frames of every size up to the largest, written by WebserverMessage, given to an inbox in pieces
// of varying size as a stream socket would: each frame comes out once, whole and in order, also
// when one receive brings several and when a frame spans receives.
TEST(WebserverInbox, CutsAStreamIntoItsFramesHoweverItArrives) {
    RecordingSocket socket;
    WebserverMessage m(&socket, nullptr);
    std::vector<Bytes> bodies;
    for (uint32_t i = 0; i < 300; i++) {
        // Every 50th frame, starting with the first, has the largest size; the others are
        // scattered below 3000 bytes, for example 1919 for i = 1.
        uint32_t size = i % 50 == 0 ? WS_MAX_DATA_SIZE : (i * 7919u) % 3000u;
        Bytes body(size);
        // Starting at i and stepping by 13 makes a body that is shifted by one byte, or taken from
        // the next frame, compare unequal.
        for (uint32_t k = 0; k < size; k++) body[k] = static_cast<uint8_t>(i + k * 13);
        m.Send("t", i, WSM_SEND, i * 3, body.data(), size);
        bodies.push_back(std::move(body));
    }
    WebserverInbox inbox;
    size_t at = 0, next = 0;
    for (unsigned round = 0; at < socket.sent.size(); round++) {
        size_t room = 0;
        uint8_t* into = inbox.Space(&room);
        // Once all complete frames have been taken out, there must be room for a largest frame
        // with its header, or a started frame could get stuck.
        ASSERT_GE(room, WS_MESSAGE_HEADER_SIZE + WS_MAX_DATA_SIZE);
        // Pieces run from 1 to 90000 bytes, limited by the room and by what is left. Round 0 gives
        // a single byte, less than a header, and round 1 up to 14730.
        size_t n = std::min({room, socket.sent.size() - at, size_t(1) + (round * 104729u) % 90000u});
        std::memcpy(into, socket.sent.data() + at, n);
        at += n;
        inbox.Received(n);
        const uint8_t* header;
        uint8_t* body;
        uint16_t size;
        // One receive may complete several frames, so Next is called until it returns false; a
        // partial frame then waits for the next piece.
        while (inbox.Next(&header, &body, &size)) {
            ASSERT_LT(next, bodies.size());
            WebserverMessage r(&socket, nullptr);
            r.SetHeader(header);
            // Frames were sent with their index as connection id and three times that as flags, so
            // a lost, repeated or reordered frame shows here.
            EXPECT_EQ(r.GetConnectionId(), next);
            EXPECT_EQ(r.GetFlags(), next * 3);
            EXPECT_EQ(size, bodies[next].size());
            EXPECT_EQ(body == nullptr, size == 0);
            if (size) EXPECT_TRUE(Bytes(body, body + size) == bodies[next]) << "frame " << next;
            next++;
        }
    }
    // Frames missing at the end of the stream would pass the checks in the loop and are only
    // caught by this count.
    EXPECT_EQ(next, bodies.size());
}

TEST(WebserverMessage, Names) {
    // 34 still has a name and 35 is the first without one. The fallback texts are compared letter
    // by letter, so their spelling matters.
    EXPECT_STREQ(ws_message_type_name(35), "<ERROR: type unkown>");
    EXPECT_STREQ(ws_message_type_name(34), "WSM_SET_PLUGINS_WEB_ROOT_RESULT");
    EXPECT_STREQ(ws_websocket_type_name(9), "<ERROR: type unkown>");
    EXPECT_STREQ(ws_resource_type_name(300), "<unkown wsr_type_t>");
    EXPECT_STREQ(ws_cancel_type_name(23), "<unkown wsr_cancel_type_t>");
    EXPECT_STREQ(ws_close_reason_name(7), "<Unkown wsp_close_reason_t>");
}

TEST(WebserverMessage, DumpsMaskSecrets) {
    ExtendedHeader h(nullptr, 2);
    h.SetPathToRegister("/a");
    h.SetAuthInfos("user", "hunter2");
    const char fields[] = "Authorization\0Digest abc\0cookie\0session=1\0accept\0*/*\0";
    h.SetHeaderFields(fields, sizeof(fields) - 1);
    Bytes b = encode(h);
    // Masking overwrites the buffer in place. The password and the values of Authorization and
    // cookie must go, while the user name and harmless fields stay readable.
    ws_mask_body(WSM_REGISTER, 0, b.data(), b.size());
    std::string text(b.begin(), b.end());
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("Digest abc"), std::string::npos);
    EXPECT_EQ(text.find("session=1"), std::string::npos);
    EXPECT_NE(text.find("user"), std::string::npos);
    EXPECT_NE(text.find("*/*"), std::string::npos);

    std::string raw = "GET / HTTP/1.1\r\nCookie: a=b\r\nHost: x\r\n\r\n";
    Bytes r(raw.begin(), raw.end());
    // This message type carries plain HTTP text instead of header items, so the cookie has to be
    // found by its line.
    ws_mask_body(WSM_RECV_RESULT, 0, r.data(), r.size());
    std::string masked(r.begin(), r.end());
    EXPECT_EQ(masked.find("a=b"), std::string::npos);
    EXPECT_NE(masked.find("Host: x"), std::string::npos);

    Bytes cert = {'k', 'e', 'y'};
    ws_mask_body(WSM_SET_CERTIFICATE, 1, cert.data(), cert.size());
    // A certificate body is masked completely, byte for byte, so its length stays the same.
    EXPECT_EQ(cert, (Bytes{'*', '*', '*'}));
}

} // namespace

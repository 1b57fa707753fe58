/*
 * Checks that JsonObjectStream cuts a stream of bytes into whole JSON objects, however the bytes
 * are split over reads. The caller copies at most RoomSize() bytes to Room() and tells Received()
 * how many; complete objects go to the handler, and an unfinished one is kept for the next read.
 * Feed plays this caller for the tests that need no handler of their own.
 */
#include "client/core/json_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Fed {
    std::vector<std::string> objects;
    JsonObjectStream::Result last = JsonObjectStream::MORE;
};

// Feeds the reads one after another, as a socket would deliver them.
Fed Feed(JsonObjectStream& stream, const std::vector<std::string>& reads) {
    Fed fed;
    for (const std::string& read : reads) {
        EXPECT_LE(read.size(), stream.RoomSize());
        std::memcpy(stream.Room(), read.data(), read.size());
        // The text is copied because fed.objects outlives the handler call. Returning true lets
        // the scan go on to the next object of the same read.
        fed.last = stream.Received(read.size(), [&](char* text, size_t length) {
            EXPECT_EQ(std::strlen(text), length);
            fed.objects.emplace_back(text, length);
            return true;
        });
        if (fed.last != JsonObjectStream::MORE) break;
    }
    return fed;
}

struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> objects;
};

TEST(JsonObjectStream, SplitsObjects) {
    const Case cases[] = {
        {"two in one read", {R"({"a":1}{"b":{"c":2}})"}, {R"({"a":1})", R"({"b":{"c":2}})"}},
        {"split over reads", {R"({"a":)", R"("x"}{"b")", R"(:2})"}, {R"({"a":"x"})", R"({"b":2})"}},
        {"brace in a string", {R"({"a":"}{"})", R"({"b":1})"}, {R"({"a":"}{"})", R"({"b":1})"}},
        {"escaped quote", {R"({"a":"q\"}"})"}, {R"({"a":"q\"}"})"}},
        {"escaped backslash ends the string", {R"({"a":"\\"})"}, {R"({"a":"\\"})"}},
        {"escape split over reads", {R"({"a":"\)", R"("}"})"}, {R"({"a":"\"}"})"}},
        {"stray brace and blanks skipped", {"} \n{\"a\":1}\n"}, {R"({"a":1})"}},
        {"incomplete kept", {R"({"a":{"b":1})"}, {}},
    };
    for (const Case& c : cases) {
        // Each case needs a new stream, or the bytes kept by an incomplete object would join the
        // next text.
        JsonObjectStream stream(64);
        Fed fed = Feed(stream, c.reads);
        EXPECT_EQ(fed.objects, c.objects) << c.name;
        EXPECT_EQ(fed.last, JsonObjectStream::MORE) << c.name;
    }
}

TEST(JsonObjectStream, KeptBytesShrinkTheRoomAndHandledOnesFreeIt) {
    JsonObjectStream stream(16);
    Fed fed = Feed(stream, {R"({"a":1}{"b":)"});
    EXPECT_EQ(fed.objects.size(), 1u);
    // The read had 12 bytes, 7 of a finished object and 5 of an open one; just the 5 still take up
    // room.
    EXPECT_EQ(stream.RoomSize(), 16u - 5u);
    fed = Feed(stream, {"2}"});
    EXPECT_EQ(fed.objects, std::vector<std::string>{R"({"b":2})"});
    EXPECT_EQ(stream.RoomSize(), 16u);
}

TEST(JsonObjectStream, AnObjectFillingTheBufferExactlyIsTaken) {
    // The object has exactly ten bytes, so the terminator that Feed checks must not count against
    // the capacity.
    JsonObjectStream stream(10);
    Fed fed = Feed(stream, {R"({"a":"bc"})"});
    EXPECT_EQ(fed.objects, std::vector<std::string>{R"({"a":"bc"})"});
}

TEST(JsonObjectStream, OversizeObjectOverflows) {
    JsonObjectStream stream(10);
    // The first read has nine bytes and leaves room for one, so it still gives MORE. The tenth
    // byte fills the buffer while the object is open, so no further read could complete it.
    Fed fed = Feed(stream, {R"({"a":"bcd)", "e"});
    EXPECT_TRUE(fed.objects.empty());
    EXPECT_EQ(fed.last, JsonObjectStream::OVERFLOW);
    EXPECT_EQ(stream.RoomSize(), 0u);
}

TEST(JsonObjectStream, AStoppingHandlerEndsTheScan) {
    JsonObjectStream stream(64);
    std::memcpy(stream.Room(), "{}{}", 4);
    int handled = 0;
    auto result = stream.Received(4, [&](char*, size_t) {
        handled++;
        return false;
    });
    EXPECT_EQ(result, JsonObjectStream::STOPPED);
    EXPECT_EQ(handled, 1);
}

} // namespace

// The Mitel remoting stubs on the wire: argument bytes, reading of odd structures, the clients' handling
// of replies, the processors' dispatch, and the concurrent client's hand-over of replies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thrift/TApplicationException.h>
#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <functional>
#include <future>
#include <thread>

#include "CallService.h"
#include "CallStateEvents.h"
#include "EngineEvents.h"
#include "RpcEngine.h"

namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::T_CALL;
using apache::thrift::protocol::T_EXCEPTION;
using apache::thrift::protocol::T_I32;
using apache::thrift::protocol::T_ONEWAY;
using apache::thrift::protocol::T_REPLY;
using apache::thrift::protocol::T_STRING;
using apache::thrift::protocol::T_STRUCT;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSocket;
namespace remoting = mitel::remoting;
namespace priv = mitel::remoting::priv;

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// A memory buffer with a binary protocol over it.
struct Wire {
    std::shared_ptr<TMemoryBuffer> buffer = std::make_shared<TMemoryBuffer>();
    std::shared_ptr<TBinaryProtocol> protocol = std::make_shared<TBinaryProtocol>(buffer);
    std::string Bytes() const { return buffer->getBufferAsString(); }
};

// ---- argument bytes

struct BytesCase {
    const char* what;
    std::function<void(TProtocol*)> write;
    const char* hex;
};

// Printed by what it writes: printed whole, its pointers would make ctest's name of the case differ between builds.
void PrintTo(const BytesCase& c, std::ostream* os) {
    *os << c.what;
}

class MitelRemotingBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(MitelRemotingBytesTest, ArgumentsHaveTheEnginesBytes) {
    Wire wire;
    GetParam().write(wire.protocol.get());
    EXPECT_EQ(Hex(wire.Bytes()), GetParam().hex);
}

const int16_t kPort = 9000;
const std::string kCallSeven = "7";
const remoting::CallState kStateThree = static_cast<remoting::CallState>(3);
const bool kMuted = true;
const std::string kEmpty;

INSTANTIATE_TEST_SUITE_P(
    Wire, MitelRemotingBytesTest,
    ::testing::Values(BytesCase{"openTcpEventChannel(9000)",
                                [](TProtocol* p) {
                                    priv::RpcEngine_openTcpEventChannel_pargs args;
                                    args.port = &kPort;
                                    args.write(p);
                                },
                                "06 00 01 23 28 00"},
                      BytesCase{"onCallStateChanged(\"7\", 3)",
                                [](TProtocol* p) {
                                    remoting::CallStateEvents_onCallStateChanged_pargs args;
                                    args.callId = &kCallSeven;
                                    args.state = &kStateThree;
                                    args.write(p);
                                },
                                "0B 00 01 00 00 00 01 37 08 00 02 00 00 00 03 00"},
                      BytesCase{"onSystemMicMuteChanged(true)",
                                [](TProtocol* p) {
                                    remoting::CallStateEvents_onSystemMicMuteChanged_pargs args;
                                    args.muted = &kMuted;
                                    args.write(p);
                                },
                                "02 00 01 01 00"},
                      BytesCase{"answerCall(\"\") writes the empty string",
                                [](TProtocol* p) {
                                    remoting::CallService_answerCall_pargs args;
                                    args.callId = &kEmpty;
                                    args.write(p);
                                },
                                "0B 00 01 00 00 00 00 00"},
                      BytesCase{"isSignedIn() has no fields", [](TProtocol* p) { priv::RpcEngine_isSignedIn_pargs().write(p); },
                                "00"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- reading argument structures

TEST(MitelRemotingTest, ArgumentsSkipFieldsOfAnotherTypeAndUnknownIdsAndKeepTheLastOfTwice) {
    Wire wire;
    TProtocol& p = *wire.protocol;
    p.writeStructBegin("");
    p.writeFieldBegin("", T_I32, 1); // callId as i32: skipped
    p.writeI32(77);
    p.writeFieldEnd();
    p.writeFieldBegin("", T_STRUCT, 9); // unknown id holding a nested structure: skipped whole
    p.writeStructBegin("");
    p.writeFieldBegin("", T_STRING, 2);
    p.writeString("inner");
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
    p.writeFieldEnd();
    for (const char* party : {"first", "second"}) { // remoteParty twice: the second stays
        p.writeFieldBegin("", T_STRING, 2);
        p.writeString(party);
        p.writeFieldEnd();
    }
    p.writeFieldStop();
    p.writeStructEnd();

    remoting::CallService_transferCallTo_args args;
    args.read(wire.protocol.get());
    EXPECT_FALSE(args.__isset.callId);
    EXPECT_EQ(args.callId, "");
    EXPECT_TRUE(args.__isset.remoteParty);
    EXPECT_EQ(args.remoteParty, "second");
}

TEST(MitelRemotingTest, EnumerationValuesNoMemberNamesPassThrough) {
    for (int32_t value : {-5, 0, 70000}) {
        Wire wire;
        const std::string callId = "c";
        const auto state = static_cast<remoting::CallState>(value);
        remoting::CallStateEvents_onCallStateChanged_pargs out;
        out.callId = &callId;
        out.state = &state;
        out.write(wire.protocol.get());
        remoting::CallStateEvents_onCallStateChanged_args in;
        in.read(wire.protocol.get());
        EXPECT_EQ(static_cast<int32_t>(in.state), value);
        EXPECT_TRUE(in.__isset.state);
    }
}

// ---- synchronous clients against prepared replies

// A client's two memory wires: the reply it will read, and what it wrote.
struct ClientWires {
    Wire reply;
    Wire request;

    void Reply(const std::string& name, TMessageType type, int32_t seqid, const std::function<void(TProtocol&)>& body) {
        TProtocol& p = *reply.protocol;
        p.writeMessageBegin(name, type, seqid);
        body(p);
        p.writeMessageEnd();
    }
    static void EmptyStruct(TProtocol& p) {
        p.writeStructBegin("");
        p.writeFieldStop();
        p.writeStructEnd();
    }
};

TEST(MitelRemotingTest, MissingResultIsKindFiveWithTheMethodsText) {
    ClientWires wires;
    wires.Reply("isSignedIn", T_REPLY, 0, ClientWires::EmptyStruct);
    priv::RpcEngineClient client(wires.reply.protocol, wires.request.protocol);
    try {
        client.isSignedIn();
        FAIL() << "no exception";
    } catch (const TApplicationException& error) {
        EXPECT_EQ(error.getType(), TApplicationException::MISSING_RESULT);
        EXPECT_STREQ(error.what(), "isSignedIn failed: unknown result");
    }
}

TEST(MitelRemotingTest, VoidMethodAcceptsAnEmptyReplyWhateverItsSequenceId) {
    ClientWires wires;
    wires.Reply("answerCall", T_REPLY, 7, ClientWires::EmptyStruct);
    remoting::CallServiceClient client(wires.reply.protocol, wires.request.protocol);
    EXPECT_NO_THROW(client.answerCall("7"));

    // The request: CALL "answerCall", sequence id 0, the callId.
    std::string name;
    TMessageType type;
    int32_t seqid = -1;
    wires.request.protocol->readMessageBegin(name, type, seqid);
    EXPECT_EQ(name, "answerCall");
    EXPECT_EQ(type, T_CALL);
    EXPECT_EQ(seqid, 0);
    remoting::CallService_answerCall_args args;
    args.read(wires.request.protocol.get());
    EXPECT_EQ(args.callId, "7");
}

TEST(MitelRemotingTest, ExceptionReplyIsRaisedAgainWithItsTextAndKind) {
    ClientWires wires;
    wires.Reply("answerCall", T_EXCEPTION, 0, [](TProtocol& p) {
        TApplicationException(TApplicationException::UNKNOWN_METHOD, "no such call").write(&p);
    });
    remoting::CallServiceClient client(wires.reply.protocol, wires.request.protocol);
    try {
        client.answerCall("7");
        FAIL() << "no exception";
    } catch (const TApplicationException& error) {
        EXPECT_EQ(error.getType(), TApplicationException::UNKNOWN_METHOD);
        EXPECT_STREQ(error.what(), "no such call");
    }
}

TEST(MitelRemotingTest, ReplyForAnotherMethodOrOfAnotherTypeIsInvalidData) {
    for (TMessageType type : {T_REPLY, T_CALL}) {
        ClientWires wires;
        wires.Reply(type == T_REPLY ? "getCallState" : "getCalls", type, 0, [](TProtocol& p) {
            p.writeStructBegin("");
            p.writeFieldBegin("success", T_I32, 0);
            p.writeI32(3);
            p.writeFieldEnd();
            p.writeFieldStop();
            p.writeStructEnd();
        });
        remoting::CallServiceClient client(wires.reply.protocol, wires.request.protocol);
        std::vector<std::string> calls;
        try {
            client.getCalls(calls);
            FAIL() << "no exception";
        } catch (const TProtocolException& error) {
            EXPECT_EQ(error.getType(), TProtocolException::INVALID_DATA);
        }
        // The whole reply was read.
        EXPECT_EQ(wires.reply.buffer->available_read(), 0u);
    }
}

TEST(MitelRemotingTest, ListResultReplacesTheCallersEntries) {
    for (const std::vector<std::string>& reply : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
        ClientWires wires;
        wires.Reply("getCalls", T_REPLY, 0, [&](TProtocol& p) {
            remoting::CallService_getCalls_result result;
            result.success = reply;
            result.__isset.success = true;
            result.write(&p);
        });
        remoting::CallServiceClient client(wires.reply.protocol, wires.request.protocol);
        std::vector<std::string> calls = {"old1", "old2", "old3"};
        client.getCalls(calls);
        EXPECT_EQ(calls, reply);
    }
}

TEST(MitelRemotingTest, MultiplexedRequestCarriesTheServiceName) {
    ClientWires wires;
    wires.Reply("start", T_REPLY, 0, ClientWires::EmptyStruct);
    auto multiplexed = std::make_shared<TMultiplexedProtocol>(wires.request.protocol, "RpcEngine");
    priv::RpcEngineClient client(wires.reply.protocol, multiplexed);
    client.start(1, "key", "vendor.example", "Holmgardia", 1, "Holmgardia-123", "Holmgardia");
    std::string name;
    TMessageType type;
    int32_t seqid;
    wires.request.protocol->readMessageBegin(name, type, seqid);
    EXPECT_EQ(name, "RpcEngine:start");
}

// ---- processors

struct RecordingEvents : remoting::CallStateEventsNull {
    std::vector<std::string> seen;
    void onRinging(const std::string& callId) override { seen.push_back("onRinging " + callId); }
    void onFailed(const std::string& callId, const remoting::CallFailure failure, const std::string& reason) override {
        seen.push_back("onFailed " + callId + " " + std::to_string(failure) + " [" + reason + "]");
    }
};

void WriteCall(TProtocol& p, const std::string& name, TMessageType type, int32_t seqid,
               const std::function<void(TProtocol&)>& fields) {
    p.writeMessageBegin(name, type, seqid);
    p.writeStructBegin("");
    fields(p);
    p.writeFieldStop();
    p.writeStructEnd();
    p.writeMessageEnd();
}

void CallIdField(TProtocol& p) {
    p.writeFieldBegin("callId", T_STRING, 1);
    p.writeString("7");
    p.writeFieldEnd();
}

TEST(MitelRemotingTest, OneWayEventSentAsCallRunsTheHandlerOnceAndWritesNothing) {
    for (TMessageType type : {T_ONEWAY, T_CALL}) {
        auto handler = std::make_shared<RecordingEvents>();
        remoting::CallStateEventsProcessor processor(handler);
        Wire in;
        Wire out;
        WriteCall(*in.protocol, "onRinging", type, 5, CallIdField);
        WriteCall(*in.protocol, "onFailed", type, 0, CallIdField); // failure and reason missing
        EXPECT_TRUE(processor.process(in.protocol, out.protocol, nullptr));
        EXPECT_TRUE(processor.process(in.protocol, out.protocol, nullptr));
        EXPECT_THAT(handler->seen, ::testing::ElementsAre("onRinging 7", "onFailed 7 0 []"));
        EXPECT_EQ(out.Bytes(), "");
    }
}

struct ThrowingCalls : remoting::CallServiceNull {
    remoting::CallState getCallState(const std::string&) override { throw std::runtime_error("engine busy"); }
};

TEST(MitelRemotingTest, UnknownMethodAndHandlerFailureAreAnsweredWithExceptions) {
    struct Case {
        const char* name;
        int32_t seqid;
        TApplicationException::TApplicationExceptionType kind;
        const char* text;
    };
    for (const Case& c : {Case{"x", 3, TApplicationException::UNKNOWN_METHOD, "Invalid method name: 'x'"},
                          Case{"GetCallState", 4, TApplicationException::UNKNOWN_METHOD,
                               "Invalid method name: 'GetCallState'"},
                          Case{"getCallState", 9, TApplicationException::UNKNOWN, "engine busy"}}) {
        remoting::CallServiceProcessor processor(std::make_shared<ThrowingCalls>());
        Wire in;
        Wire out;
        WriteCall(*in.protocol, c.name, T_CALL, c.seqid, CallIdField);
        WriteCall(*in.protocol, "holdCall", T_CALL, 10, CallIdField); // the next message still works
        EXPECT_TRUE(processor.process(in.protocol, out.protocol, nullptr));
        EXPECT_TRUE(processor.process(in.protocol, out.protocol, nullptr));

        std::string name;
        TMessageType type;
        int32_t seqid;
        out.protocol->readMessageBegin(name, type, seqid);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(type, T_EXCEPTION);
        EXPECT_EQ(seqid, c.seqid);
        TApplicationException error;
        error.read(out.protocol.get());
        out.protocol->readMessageEnd();
        EXPECT_EQ(error.getType(), c.kind);
        EXPECT_STREQ(error.what(), c.text);

        out.protocol->readMessageBegin(name, type, seqid);
        EXPECT_EQ(name, "holdCall");
        EXPECT_EQ(type, T_REPLY);
        EXPECT_EQ(seqid, 10);
    }
}

// Names every hook with its method's hook name, in order.
struct RecordingHooks : apache::thrift::TProcessorEventHandler {
    std::vector<std::string> hooks;
    void* getContext(const char* name, void*) override {
        hooks.push_back(std::string("context ") + name);
        return nullptr;
    }
    void freeContext(void*, const char* name) override { hooks.push_back(std::string("release ") + name); }
    void preRead(void*, const char* name) override { hooks.push_back(std::string("pre-read ") + name); }
    void postRead(void*, const char* name, uint32_t) override { hooks.push_back(std::string("post-read ") + name); }
    void preWrite(void*, const char* name) override { hooks.push_back(std::string("pre-write ") + name); }
    void postWrite(void*, const char* name, uint32_t) override { hooks.push_back(std::string("post-write ") + name); }
    void asyncComplete(void*, const char* name) override { hooks.push_back(std::string("one-way done ") + name); }
    void handlerError(void*, const char* name) override { hooks.push_back(std::string("handler error ") + name); }
};

TEST(MitelRemotingTest, HooksRunInOrderWithTheServiceQualifiedName) {
    auto hooks = std::make_shared<RecordingHooks>();
    remoting::CallServiceProcessor calls(std::make_shared<ThrowingCalls>());
    calls.setEventHandler(hooks);
    remoting::CallStateEventsProcessor events(std::make_shared<RecordingEvents>());
    events.setEventHandler(hooks);
    Wire in;
    Wire out;
    WriteCall(*in.protocol, "holdCall", T_CALL, 1, CallIdField);
    WriteCall(*in.protocol, "getCallState", T_CALL, 2, CallIdField);
    WriteCall(*in.protocol, "onRinging", T_ONEWAY, 0, CallIdField);
    calls.process(in.protocol, out.protocol, nullptr);
    calls.process(in.protocol, out.protocol, nullptr);
    events.process(in.protocol, out.protocol, nullptr);
    EXPECT_THAT(hooks->hooks,
                ::testing::ElementsAre("context CallService.holdCall", "pre-read CallService.holdCall",
                                       "post-read CallService.holdCall", "pre-write CallService.holdCall",
                                       "post-write CallService.holdCall", "release CallService.holdCall",
                                       "context CallService.getCallState", "pre-read CallService.getCallState",
                                       "post-read CallService.getCallState", "handler error CallService.getCallState",
                                       "release CallService.getCallState", "context CallStateEvents.onRinging",
                                       "pre-read CallStateEvents.onRinging", "post-read CallStateEvents.onRinging",
                                       "one-way done CallStateEvents.onRinging", "release CallStateEvents.onRinging"));
}

TEST(MitelRemotingTest, MessagesWithTheOlderHeaderAreRead) {
    auto handler = std::make_shared<RecordingEvents>();
    remoting::CallStateEventsProcessor processor(handler);
    Wire in;
    Wire out;
    // No version word: the name's length, the name, the type byte, the sequence id.
    TProtocol& p = *in.protocol;
    p.writeString("onRinging");
    p.writeByte(T_ONEWAY);
    p.writeI32(0);
    p.writeStructBegin("");
    CallIdField(p);
    p.writeFieldStop();
    p.writeStructEnd();
    EXPECT_TRUE(processor.process(in.protocol, out.protocol, nullptr));
    EXPECT_THAT(handler->seen, ::testing::ElementsAre("onRinging 7"));
}

// ---- concurrent client

TEST(MitelRemotingTest, ConcurrentClientHandsReversedRepliesToTheirCallers) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto clientSide = std::make_shared<TFramedTransport>(std::make_shared<TSocket>(fds[0]));
    auto serverSide = std::make_shared<TFramedTransport>(std::make_shared<TSocket>(fds[1]));
    auto clientProtocol = std::make_shared<TBinaryProtocol>(clientSide);
    TBinaryProtocol serverProtocol(serverSide);

    // The engine reads both requests first, then answers them last first.
    std::thread engine([&] {
        std::vector<std::pair<int32_t, std::string>> requests;
        for (int i = 0; i < 2; ++i) {
            std::string name;
            TMessageType type;
            int32_t seqid;
            serverProtocol.readMessageBegin(name, type, seqid);
            remoting::CallService_getRemotePartyId_args args;
            args.read(&serverProtocol);
            serverProtocol.readMessageEnd();
            serverSide->readEnd();
            requests.emplace_back(seqid, args.callId);
        }
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            remoting::CallService_getRemotePartyId_result result;
            result.success = "party of " + it->second;
            result.__isset.success = true;
            serverProtocol.writeMessageBegin("getRemotePartyId", T_REPLY, it->first);
            result.write(&serverProtocol);
            serverProtocol.writeMessageEnd();
            serverSide->writeEnd();
            serverSide->flush();
        }
    });

    remoting::CallServiceConcurrentClient client(clientProtocol,
                                                 std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>());
    auto ask = [&](const std::string& callId) {
        std::string party;
        client.getRemotePartyId(party, callId);
        return party;
    };
    auto first = std::async(std::launch::async, ask, "a");
    auto second = std::async(std::launch::async, ask, "b");
    EXPECT_EQ(first.get(), "party of a");
    EXPECT_EQ(second.get(), "party of b");
    engine.join();
    clientSide->close();
    serverSide->close();
}

} // namespace

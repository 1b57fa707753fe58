// Bytes from the Mitel engine, by the first byte: 0 a stream of event messages for the event server's
// multiplexed processors, 1 a reply read by the request clients, 2 the counts and payload of a
// shared-memory record read by the transport.
#include <thrift/TApplicationException.h>
#include <thrift/TConfiguration.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CallLifecycleEvents.h"
#include "CallService.h"
#include "CallStateEvents.h"
#include "EngineEvents.h"
#include "RpcEngine.h"
#include "sdk/adapters/telepo/ipc_transport.h"

namespace {

using apache::thrift::TException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
namespace remoting = mitel::remoting;

// The message is known to end with the input, as the framed transport knows it from the frame's size,
// and no string or list may be larger than that: libthrift would otherwise allocate whatever size a
// header announces (the older message header's name above all) before it finds the input too short.
std::shared_ptr<TBinaryProtocol> Reading(const uint8_t* data, size_t size) {
    const auto limit = static_cast<int32_t>(size);
    auto buffer =
        std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), static_cast<uint32_t>(size), TMemoryBuffer::OBSERVE,
                                        std::make_shared<apache::thrift::TConfiguration>(limit));
    return std::make_shared<TBinaryProtocol>(buffer, limit, limit, false, true);
}

void Events(const uint8_t* data, size_t size) {
    apache::thrift::TMultiplexedProcessor processor;
    processor.registerProcessor("CallStateEvents", std::make_shared<remoting::CallStateEventsProcessor>(
                                                       std::make_shared<remoting::CallStateEventsNull>()));
    processor.registerProcessor("EngineEvents", std::make_shared<remoting::EngineEventsProcessor>(
                                                    std::make_shared<remoting::EngineEventsNull>()));
    processor.registerProcessor("CallLifecycleEvents", std::make_shared<remoting::CallLifecycleEventsProcessor>(
                                                           std::make_shared<remoting::CallLifecycleEventsNull>()));
    auto in = Reading(data, size);
    auto out = std::make_shared<TBinaryProtocol>(std::make_shared<TMemoryBuffer>());
    for (int message = 0; message < 16; ++message) {
        try {
            if (!processor.process(in, out, nullptr)) return;
        } catch (const TException&) {
            return;
        }
    }
}

void Reply(const uint8_t* data, size_t size) {
    if (size < 1) return;
    auto in = Reading(data + 1, size - 1);
    auto out = std::make_shared<TBinaryProtocol>(std::make_shared<TMemoryBuffer>());
    remoting::CallServiceClient calls(in, out);
    remoting::priv::RpcEngineClient rpc(in, out);
    try {
        switch (data[0] % 5) {
        case 0: {
            std::vector<std::string> ids;
            calls.getCalls(ids);
            break;
        }
        case 1: {
            std::string party;
            calls.getRemotePartyId(party, "7");
            break;
        }
        case 2:
            calls.getCallState("7");
            break;
        case 3:
            calls.answerCall("7");
            break;
        default:
            rpc.isSignedIn();
            break;
        }
    } catch (const TException&) {
    }
}

void Record(const uint8_t* data, size_t size) {
    using mitel::priv::TransportBuffer;
    if (size < 10) return;
    std::vector<uint8_t> record(TransportBuffer::kSize, 0);
    TransportBuffer buffer(record.data());
    buffer.initialize();
    // The peer's counts, as they may arrive: nothing ties them to the record's size.
    std::memcpy(record.data() + TransportBuffer::kLengthOffset, data, 4);
    std::memcpy(record.data() + TransportBuffer::kReadOffsetOffset, data + 4, 4);
    uint16_t wanted;
    std::memcpy(&wanted, data + 8, 2);
    const size_t payload = std::min(size - 10, TransportBuffer::kDataSize);
    std::memcpy(record.data() + TransportBuffer::kDataOffset, data + 10, payload);
    record[TransportBuffer::kDataSemaphoreOffset] = 1;
    std::vector<uint8_t> target(wanted);
    mitel::shm::WakeFlag interrupted;
    std::atomic<bool> peerWakes{false};
    try {
        const uint32_t got = buffer.read(target.data(), wanted, {interrupted, peerWakes});
        if (got > wanted) std::abort();
    } catch (const TException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
    case 0:
        Events(data + 1, size - 1);
        break;
    case 1:
        Reply(data + 1, size - 1);
        break;
    default:
        Record(data + 1, size - 1);
        break;
    }
    return 0;
}

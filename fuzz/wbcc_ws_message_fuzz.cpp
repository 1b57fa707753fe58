// Reads any bytes as a websocket softphone's message: both JSON readers, the message record, the
// handler's dispatch on a fresh and on an established connection, and the acknowledgement text.
#include <Poco/Exception.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/browsercalllistener/web_socket_sf_handler.h"
#include "sdk/common/json_fallback_reader.h"

namespace {

using Handler = kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>;
using kolt_sdk::wsadapter::WebSFMessage;

// The acknowledgement is filled after HandleMessage returns, so it carries the record's fields as
// the handler left them; whatever the result code, its text must not be empty.
void Answer(Handler& handler, WebSFMessage& record) {
    std::string error;
    const int result = handler.HandleMessage(&record, error);
    kolt_sdk::wsadapter::WebSocketAcknowledgement ack;
    ack.SetReturnCode(result);
    ack.SetEvent(record.GetEvent());
    ack.SetCallID(record.GetCallID());
    ack.SetHSStatus(record.GetHSStatus());
    ack.SetHeadsetPath(record.GetHeadsetPath());
    ack.SetProductName(record.GetProductName());
    if (ack.GetAcknowledgement().empty()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Both handlers are built anew for each input, so no connection state passes from one input to
    // the next.
    Handler fresh(nullptr, {}, "fuzz", nullptr);
    Handler established(nullptr, {}, "fuzz", nullptr);
    {
        // These two fixed messages are parsed outside any try block, so they must stay readable to
        // the fallback reader; establishing comes before the login.
        WebSFMessage establish(kolt_sdk::common_utils::ParseJsonFallback(
            R"({"Event":"EstablishConnection","ProtocolVersion":"2.0","MuteSupport":"Yes","RedialSupport":"Yes"})"));
        std::string error;
        established.HandleMessage(&establish, error);
        WebSFMessage login(kolt_sdk::common_utils::ParseJsonFallback(R"({"Event":"SPLoggedIn"})"));
        established.HandleMessage(&login, error);
    }
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
        Poco::Dynamic::Var parsed = parser.parse(text);
        if (!parsed.isEmpty()) {
            // A document whose top level is no object, such as [1], makes extract throw a Poco
            // exception, which ends this pass quietly; other exception types escape and stop the
            // run.
            WebSFMessage record(parsed.extract<Poco::JSON::Object::Ptr>());
            Answer(fresh, record);
            Answer(established, record);
        }
    } catch (const Poco::Exception&) {
    }
    try {
        // Runs even when Poco rejected the text. If both readers accept it, each handler gets the
        // message twice, the second time with the state the first left behind.
        WebSFMessage record(kolt_sdk::common_utils::ParseJsonFallback(text));
        Answer(fresh, record);
        Answer(established, record);
    } catch (const kolt_sdk::common_utils::JsonFallbackError&) {
    }
    return 0;
}

// Any text pushed on the UC-One client's notification channel: the JSON parse and the reading of one
// notification into its record, which must never throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include "sdk/adapters/ucone/broadsoft_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var result = parser.parse(text);
        if (result.type() != typeid(Poco::JSON::Object::Ptr)) return 0;
        object = result.extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return 0; // not JSON: dropped before the record is made
    }
    kolt_sdk::uconebridge::CBroadSoftMessage message(nullptr);
    if (message.LoadFromJson(object)) {
        (void)message.GetMuteStatus();
        (void)message.GetBroadSoftCallAddress();
    }
    return 0;
}

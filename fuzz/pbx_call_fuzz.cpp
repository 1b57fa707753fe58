// What a registration with one call makes of the PBX's call messages: routing (new setups,
// control calls, reconnect ids, duplicates, messages for unknown calls) and the call's reader with
// its parties, states, tones and media part. The registration is registered and holds one incoming
// call, alerting with its media initialised; the input is a run of messages, one JSON text a line,
// handed to the signaling object's client as its websocket would; a line "answer" answers the
// call. Media sessions complete and close between lines, as the event loop would deliver them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"
#include "fuzz/signaling_fuzz.h"

using namespace signaling_fuzz;

namespace {

const char* SETUP = R"({"mt":"Signaling","src":"registration","call":70000,"sig":{"type":"setup","channel":-1,)"
                    R"("confId":"0123456789abcdef0123456789abcdef","cg":{"num":"0301","sip":"caller"}}})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegisteredSignaling bed(shared());
    Signaling* signaling = bed.signaling;
    Deliver(bed.client, std::string(SETUP));
    bed.sessions.DeliverAll();
    bed.EachLine(data, size, [&](const std::string& line) {
        if (line == "answer") {
            // the user answers the call
            if (SignalingRegistration* r = signaling->GetRegistration())
                if (SignalingCall* call = r->FindCall(70000)) call->ConnectCall(&shared().audio, nullptr);
        } else {
            Deliver(bed.client, line);
        }
    });
    bed.Stop();
    return 0;
}

// A run of requests a browser softphone (or any page in the browser) sends below its REST root, as the
// router hands them to the softphone's tree: any method, resource path, query and body, with headset
// events from the device side in between, so logins, calls and the event queue meet every path.
// Records are separated by NUL bytes; a record's first byte chooses the method or headset event, its
// first line after that is the request target, the rest its body. Every request is answered at most once.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/browsercalllistener/in_memory_http.h"
#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/browsercalllistener/wbcc_string_utilities.h"
#include "tests/support/wbcc_fakes.h"

namespace {

using kolt_sdk::restadapter::CRestHandler;

const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "post"};
constexpr unsigned kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

// What the device side does to the softphone between requests; text is the record's first line.
void HeadsetEvent(CRestHandler& root, unsigned which, const std::string& text) {
    switch (which % 10) {
    case 0:
        root.SendOffHookMessage(static_cast<int>(text.size()), text);
        break;
    case 1:
        root.SendOnHookMessage();
        break;
    case 2:
        root.SendCallAcceptEvent(text);
        break;
    case 3:
        root.SendCallEndEvent(text, which & 16, which & 32);
        break;
    case 4:
        root.SendCallHoldEvent(text);
        break;
    case 5:
        root.SendCallResumeEvent(text);
        break;
    case 6:
        root.SendMuteEvent(which & 16);
        break;
    case 7:
        root.SendHeadsetConnectionMessage(text, "type", text, which & 16);
        break;
    case 8:
        root.SendRedialMessage(1, text);
        break;
    default:
        root.SendInCallAcceptOffHookMessage(text, text);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    wbcc_test::RecordingSFHandler owner;
    CRestHandler root("Phone1", "Phone1", owner, nullptr);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        const std::string record = input.substr(start, end - start);
        start = end + 1;
        if (record.empty()) continue;

        const unsigned choice = static_cast<unsigned char>(record[0]);
        const size_t line = record.find('\n', 1);
        const std::string target = record.substr(1, line == std::string::npos ? std::string::npos : line - 1);
        const std::string body = line == std::string::npos ? std::string() : record.substr(line + 1);
        if (choice >= 0xf0) {
            HeadsetEvent(root, choice, target);
            continue;
        }
        // As the router leaves it: the query cut off, the path below the softphone's name without its
        // leading slashes.
        std::string path = target;
        std::string query;
        WBCCStringUtilities::SplitStringFromDelimiter(path, query, '?');
        WBCCStringUtilities::RemoveCharectersAtBegining(path, '/');
        BrowserCallListener::InMemoryRequest request(kMethods[choice % kMethodCount], "/x/" + target, body,
                                                     (choice & 0x80) == 0);
        root.HandleRequest(path, query, request, request.Response());
        if (request.Response().Sends() > 1) std::abort();
    }
    return 0;
}

// Any request body a browser softphone sends to its REST resources: both JSON readers, the copy of the
// known keys, and the login's reading of the record, through a softphone root with an owner that
// accepts everything.
#include <Poco/Net/HTTPRequest.h>

#include <cstdint>
#include <string>

#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/browsercalllistener/in_memory_http.h"
#include "tests/support/wbcc_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    wbcc_test::RecordingSFHandler owner;
    kolt_sdk::restadapter::CRestHandler root("Phone1", "Phone1", owner, nullptr);
    for (const char* word : {"login-logout", "holdcall"}) {
        BrowserCallListener::InMemoryRequest request(
            word[0] == 'l' ? Poco::Net::HTTPRequest::HTTP_POST : Poco::Net::HTTPRequest::HTTP_PUT, "/x", body);
        std::string path = word;
        std::string query;
        root.HandleRequest(path, query, request, request.Response());
    }
    return 0;
}

// The REST router: /holmgardia/callcontroller/<softphone>[/<resource>...] to the softphone's tree.
// Runs only inside routing tasks, on the service's executor thread.

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <exception>
#include <string>

#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/browsercalllistener/rest_resources.h"
#include "sdk/browsercalllistener/wbcc_manager_impl.h"
#include "sdk/browsercalllistener/wbcc_string_utilities.h"

namespace BrowserCallListener {

namespace {

using Poco::Net::HTTPResponse;

// Once send() has run, response.sent() is true, which keeps the catch block in handleRequest from
// answering a second time.
void SendEmpty(Poco::Net::HTTPServerResponse& response, HTTPResponse::HTTPStatus status) {
    response.setStatusAndReason(status);
    response.send();
}

// Skips the leading "/" run of path and cuts off the first word; false when no "/" follows it.
bool TakeWord(std::string& path, std::string& word) {
    // "/callcontroller/phone1" gives word "callcontroller" and leaves "/phone1", whose slash the
    // next call strips. For "/phone1" the result is false: word is untouched, but path has already
    // become "phone1", and handleRequest relies on that.
    WBCCStringUtilities::RemoveCharectersAtBegining(path, '/');
    const size_t slash = path.find('/');
    if (slash == std::string::npos) return false;
    word = path.substr(0, slash);
    path.erase(0, slash);
    return true;
}

} // namespace

void WBCCManagerImpl::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    try {
        std::string path = request.getURI();
        std::string query;
        // The query is cut off first, so that a "/" inside it cannot count as a path separator in
        // TakeWord.
        WBCCStringUtilities::SplitStringFromDelimiter(path, query, '?');

        std::string word;
        if (!TakeWord(path, word)) return;
        // The two fixed words match in any letter case, while the softphone name below keeps its
        // case: "Phone1" and "phone1" are different keys in m_mapRESTHandlers.
        WBCCStringUtilities::ConvertToLowerString(word);
        if (word != "holmgardia") return SendEmpty(response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        if (!TakeWord(path, word)) return;
        WBCCStringUtilities::ConvertToLowerString(word);
        if (word != "callcontroller") return;

        std::string name;
        // A name with nothing after it addresses the softphone itself, and path then holds the
        // bare name. With "phone1/" TakeWord succeeds instead, so the request goes to
        // RouteResource with an empty rest.
        if (!TakeWord(path, name)) {
            RouteSoftphone(path, request.getMethod(), response);
            return;
        }
        std::string rest = path;
        WBCCStringUtilities::RemoveCharectersAtBegining(rest, '/');
        RouteResource(name, rest, query, request, response);
    } catch (const std::exception& e) {
        // One bad request must not take the executor's other work with it.
        Log(kolt_sdk::logmanager::LOG_ERROR, "handleRequest", __LINE__, std::string("exception occured: ") + e.what());
        // An exception can come after a handler has begun its answer, and a second status line
        // must not follow the first.
        if (!response.sent()) {
            CRestAPI::SendResponse(response, HTTPResponse::HTTP_BAD_REQUEST, WBCC::WBCC_FAILED, e.what());
        }
    }
}

void WBCCManagerImpl::RouteSoftphone(const std::string& name, const std::string& method,
                                     Poco::Net::HTTPServerResponse& response) {
    if (method == Poco::Net::HTTPRequest::HTTP_POST) {
        // Repeating the POST for the same name is harmless to the map: the entry is assigned
        // again, not added twice.
        KeepRESTHandler(name, m_pFactory->GetRESTSFHandler(true, name));
        SendEmpty(response, HTTPResponse::HTTP_OK);
        return;
    }
    if (method != Poco::Net::HTTPRequest::HTTP_DELETE) return;
    auto found = m_mapRESTHandlers.find(name);
    if (found == m_mapRESTHandlers.end()) return;
    // handler is a reference into the map entry, so the erase has to come last. If one of these
    // calls throws, the entry stays and handleRequest answers the error.
    if (const auto& handler = found->second) {
        std::string ignored;
        handler->HandleMessage(WBCC::TERMINATE_CONNECTION, new Poco::JSON::Object, ignored);
        handler->ShutdownHandler();
    }
    SendEmpty(response, HTTPResponse::HTTP_OK);
    m_mapRESTHandlers.erase(found);
}

void WBCCManagerImpl::RouteResource(const std::string& name, std::string& rest, std::string& query,
                                    Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // Only a login may make a softphone known.
    const bool create = kolt_sdk::restadapter::SFLoginLogOutAPI::IsSFLoginLogoutAPI(rest);
    // For any resource other than login or logout, create is false and an unknown name yields an
    // empty handler, so nothing is recorded for it.
    auto handler = m_pFactory->GetRESTSFHandler(create, name);
    if (!handler) return;
    // Recorded here too, because a softphone may be made by its login without an earlier POST, and
    // DELETE looks only in the map.
    KeepRESTHandler(name, handler);
    // The cast is unchecked: the factory's REST handlers must derive from CRestAPI.
    static_cast<CRestAPI&>(*handler).HandleRequest(rest, query, request, response);
}

// Replaces an earlier handler of the same name, while an empty one leaves the entry as it was. The
// map is changed without a lock, so call this only from a routing task.
void WBCCManagerImpl::KeepRESTHandler(const std::string& name,
                                      const std::shared_ptr<kolt_sdk::restadapter::CRestHandler>& handler) {
    // Kept so that DELETE on the softphone's path can end it.
    if (handler) m_mapRESTHandlers.insert_or_assign(name, handler);
}

} // namespace BrowserCallListener

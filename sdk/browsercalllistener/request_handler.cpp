#include "sdk/browsercalllistener/request_handler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <optional>
#include <string>

#include "sdk/browsercalllistener/in_memory_http.h"
#include "sdk/browsercalllistener/wbcc_manager_impl.h"
#include "sdk/common/task_executor.h"

namespace BrowserCallListener {

namespace {

using Poco::Net::HTTPResponse;

// The request and response the task works on. Shared by the pool thread and the task, so neither
// outlives what the other may still use.
struct Exchange {
    Exchange(const Poco::Net::HTTPServerRequest& source, const std::string& body) : request(source, body) {}
    InMemoryRequest request;
    InMemoryResponse response;
};

// Refuses with status and an empty body; the connection closes after it, since the body was not read.
void Refuse(Poco::Net::HTTPServerResponse& response, HTTPResponse::HTTPStatus status) {
    response.setKeepAlive(false);
    response.setContentLength(0);
    response.setStatusAndReason(status);
    response.send();
}

// A fetch the browser marks as sent by another site's page. Local programs send no such field.
bool FromAnotherSite(const Poco::Net::HTTPServerRequest& request) {
    const std::string site = request.get("Sec-Fetch-Site", "");
    return site == "cross-site" || site == "same-site";
}

// The body, or nothing when it is longer than the limit.
std::optional<std::string> ReadBody(Poco::Net::HTTPServerRequest& request) {
    std::string body;
    if (request.hasContentLength()) {
        const std::streamsize length = request.getContentLength();
        if (length > RequestHandler::kMaxBodyBytes) return std::nullopt;
        if (length <= 0) return body;
        body.resize(static_cast<size_t>(length));
        request.stream().read(body.data(), length);
        body.resize(static_cast<size_t>(request.stream().gcount()));
        return body;
    }
    if (!request.getChunkedTransferEncoding()) return body;
    char buffer[8192];
    std::istream& in = request.stream();
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        body.append(buffer, static_cast<size_t>(in.gcount()));
        if (static_cast<std::streamsize>(body.size()) > RequestHandler::kMaxBodyBytes) return std::nullopt;
    }
    return body;
}

} // namespace

void RequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // Any page a browser shows could otherwise drive the softphones.
    if (FromAnotherSite(request)) {
        if (m_pLogManager) {
            m_pLogManager->Log(kolt_sdk::logmanager::LOG_WARNING, "handleRequest", __LINE__,
                               "Refused a request of another site: " + request.getMethod() + " " + request.getURI());
        }
        return Refuse(response, HTTPResponse::HTTP_FORBIDDEN);
    }
    std::optional<std::string> body = ReadBody(request);
    if (!body) return Refuse(response, HTTPResponse::HTTP_REQUESTENTITYTOOLARGE);
    // Complete: from now on the connection is served, not awaited.
    ConnectionGuard::RequestArrived();

    auto exchange = std::make_shared<Exchange>(request, *body);
    auto done = std::make_shared<kolt_sdk::common_utils::Notification>();
    // The handler object is freed once this returns: the task takes only the manager and shared state.
    kolt_sdk::common_utils::CKOLTTaskExecutor::AddTask([manager = m_pManager, exchange, done] {
        RequestHandler task(manager);
        task.handleRequestExec(exchange->request, exchange->response, done);
    });
    const bool finished = done->WaitForNotification(m_waitTimeoutMs);
    // The task may still be writing the shared response after a time-out: only a finished one is read.
    if (finished && exchange->response.CopyTo(response)) return;
    // Unanswered: close at once rather than hold this pool thread for the keep-alive wait.
    response.setKeepAlive(false);
}

void RequestHandler::handleRequestExec(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                       std::shared_ptr<kolt_sdk::common_utils::Notification> done) {
    if (!m_pManager) return;
    m_pManager->handleRequest(request, response);
    if (done) done->Notify();
}

Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&) {
    return new RequestHandler(m_pManager, m_pLogManager);
}

} // namespace BrowserCallListener

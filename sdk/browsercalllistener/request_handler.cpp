#include "sdk/browsercalllistener/request_handler.h"

namespace BrowserCallListener {

void RequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) {}

Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&) {
    return new RequestHandler(m_pManager);
}

} // namespace BrowserCallListener

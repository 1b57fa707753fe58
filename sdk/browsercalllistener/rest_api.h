#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/browsercalllistener/wbcc.h"

namespace kolt_sdk::restadapter {

// Where every REST resource hands its request: the softphone's root.
class RestMessageHandler {
public:
    // 0 on success, else a WBCC::WBCCErrorCodes value with the reason left in text. data may be empty.
    virtual int HandleMessage(WBCC::WBCCEvents event, Poco::SharedPtr<Poco::JSON::Object> data, std::string& text) = 0;
    virtual ~RestMessageHandler() = default;
};

} // namespace kolt_sdk::restadapter

// A node of a softphone's REST tree: a resource word with its ordered children. A request path is walked
// word by word (case-insensitive) to the node whose method handler answers it. Nodes keep no state
// between requests.
class CRestAPI {
public:
    explicit CRestAPI(const std::string& name);
    virtual ~CRestAPI();

    CRestAPI(const CRestAPI&) = delete;
    CRestAPI& operator=(const CRestAPI&) = delete;

    // The method handlers: true when a reply was written. The base versions write nothing.
    virtual bool HandlePOST(std::string& query, Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response);
    virtual bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response);
    virtual bool HandleDELETE(std::string& query, Poco::Net::HTTPServerRequest& request,
                              Poco::Net::HTTPServerResponse& response);
    virtual bool HandleGET(std::string& query, Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response);

    // Walks path (which it may rewrite) below this node and hands the request to the method handler of
    // the node it names. Writes nothing when no node matches or the path begins with "/".
    void HandleRequest(std::string& path, std::string& query, Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response);

    // Appends child unless that very object is a child already.
    void AddChildAPI(std::shared_ptr<CRestAPI> child);
    // Removes that very object, keeping the order of the others.
    void RemoveChildAPI(std::shared_ptr<CRestAPI> child);

    int32_t GetRestAPIValue() const { return m_iValue; }
    std::string& GetRestAPI() { return m_strName; }
    std::string GetRestAPIL();
    void _CalculateRestAPIValue();

    // The byte sum (signed bytes, wrapping) of the lower-cased text: a node's value, a first filter only.
    static int32_t GetLoweStringValue(const std::string& text);
    // The body as a JSON object: whole when the strict reader takes it, reduced to the known keys when
    // only the second reader does, empty when neither does or there is no Content-Length body.
    static Poco::SharedPtr<Poco::JSON::Object> _GetRequestJsonData(Poco::Net::HTTPServerRequest& request);

    // 200 with text as reason and no body, or any other status with text as reason and the chunked body
    // {"ErrorID":code,"ErrorString":text}. Always true.
    static bool SendResponse(Poco::Net::HTTPServerResponse& response, const Poco::Net::HTTPResponse::HTTPStatus status,
                             const WBCC::WBCCErrorCodes& code, const std::string& text);

    // Bodies announced longer than this are not read: they come back empty.
    static constexpr std::streamsize kMaxBodyBytes = 1 << 20;

private:
    std::string m_strName;
    int32_t m_iValue = 0;
    std::vector<std::shared_ptr<CRestAPI>> m_children;
};

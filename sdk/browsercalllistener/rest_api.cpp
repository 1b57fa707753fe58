#include "sdk/browsercalllistener/rest_api.h"

#include <Poco/Exception.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>

#include <iostream>

#include "sdk/browsercalllistener/wbcc_string_utilities.h"
#include "sdk/common/json_fallback_reader.h"

namespace {

using kolt_sdk::common_utils::JsonValueAsInt;
using kolt_sdk::common_utils::JsonValueAsText;

enum class KeyKind { Text, Direction, Integer };

struct KnownKey {
    const char* name;
    KeyKind kind;
};

// The keys a body read by the second reader keeps, in the order they are copied.
constexpr KnownKey kKnownKeys[] = {
    {"Event", KeyKind::Text},
    {"EventType", KeyKind::Text},
    {"SPName", KeyKind::Text},
    {"CallDirection", KeyKind::Direction},
    {"SPIconImage", KeyKind::Text},
    {"RedialSupport", KeyKind::Text},
    {"OffHookSupport", KeyKind::Text},
    {"MuteSupport", KeyKind::Text},
    {"AudioDeviceChangesSupport", KeyKind::Text},
    {"DNDOption", KeyKind::Text},
    {"CallPlacedTo", KeyKind::Text},
    {"CallID", KeyKind::Integer},
    {"IDForResponse", KeyKind::Integer},
    {"ReturnCode", KeyKind::Integer},
    {"Mute", KeyKind::Text},
    {"LogFileName", KeyKind::Text},
    {"HeadsetPath", KeyKind::Text},
    {"HSSTATUS", KeyKind::Integer},
    {"ConfID", KeyKind::Integer},
};

// Copies the known keys of document into target. A value that does not convert ends the copy with
// JsonFallbackError, keeping what was copied before it.
void GetPocoJSONObjectPtr(const nlohmann::json& document, Poco::SharedPtr<Poco::JSON::Object> target) {
    if (!document.is_object() || document.empty()) return;
    try {
        for (const KnownKey& key : kKnownKeys) {
            auto found = document.find(key.name);
            if (found == document.end()) continue;
            switch (key.kind) {
            case KeyKind::Text:
                target->set(key.name, JsonValueAsText(*found));
                break;
            case KeyKind::Direction: {
                std::string direction = JsonValueAsText(*found);
                if (direction == "Incoming" || direction == "Outgoing") target->set(key.name, direction);
                break;
            }
            case KeyKind::Integer:
                target->set(key.name, JsonValueAsInt(*found));
                break;
            }
        }
    } catch (const Poco::Exception& e) {
        std::cout << e.what() << std::endl;
    }
}

} // namespace

CRestAPI::CRestAPI(const std::string& name) : m_strName(name) {
    _CalculateRestAPIValue();
}

CRestAPI::~CRestAPI() {
    // Last added first.
    while (!m_children.empty()) m_children.pop_back();
}

bool CRestAPI::HandlePOST(std::string&, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) {
    return false;
}
bool CRestAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) {
    return false;
}
bool CRestAPI::HandleDELETE(std::string&, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) {
    return false;
}
bool CRestAPI::HandleGET(std::string&, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) {
    return false;
}

void CRestAPI::HandleRequest(std::string& path, std::string& query, Poco::Net::HTTPServerRequest& request,
                             Poco::Net::HTTPServerResponse& response) {
    size_t slash = path.find('/');
    if (slash == 0) return;
    if (path.empty()) {
        const std::string& method = request.getMethod();
        if (method == Poco::Net::HTTPRequest::HTTP_GET) {
            HandleGET(query, request, response);
        } else if (method == Poco::Net::HTTPRequest::HTTP_POST) {
            HandlePOST(query, request, response);
        } else if (method == Poco::Net::HTTPRequest::HTTP_PUT) {
            HandlePUT(query, request, response);
        } else if (method == Poco::Net::HTTPRequest::HTTP_DELETE) {
            HandleDELETE(query, request, response);
        }
        return;
    }
    std::string word = path;
    std::string remainder;
    WBCCStringUtilities::SplitStringFromDelimiter(word, remainder, '/');
    const int32_t value = GetLoweStringValue(word);
    WBCCStringUtilities::ConvertToLowerString(word);
    for (const auto& child : m_children) {
        if (child->GetRestAPIValue() != value || child->GetRestAPIL() != word) continue;
        // The child may outlive a removal while it answers.
        std::shared_ptr<CRestAPI> held = child;
        held->HandleRequest(remainder, query, request, response);
        return;
    }
}

void CRestAPI::AddChildAPI(std::shared_ptr<CRestAPI> child) {
    for (const auto& existing : m_children) {
        if (existing == child) return;
    }
    m_children.push_back(std::move(child));
}

void CRestAPI::RemoveChildAPI(std::shared_ptr<CRestAPI> child) {
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it == child) {
            m_children.erase(it);
            return;
        }
    }
}

std::string CRestAPI::GetRestAPIL() {
    std::string lower;
    WBCCStringUtilities::ConvertToLowerString(m_strName, lower);
    return lower;
}

void CRestAPI::_CalculateRestAPIValue() {
    m_iValue = GetLoweStringValue(m_strName);
}

int32_t CRestAPI::GetLoweStringValue(const std::string& text) {
    std::string lower;
    WBCCStringUtilities::ConvertToLowerString(text, lower);
    uint32_t sum = 0; // unsigned, so the sum wraps without overflow
    for (char c : lower) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return static_cast<int32_t>(sum);
}

Poco::SharedPtr<Poco::JSON::Object> CRestAPI::_GetRequestJsonData(Poco::Net::HTTPServerRequest& request) {
    Poco::SharedPtr<Poco::JSON::Object> result;
    const std::streamsize length = request.getContentLength();
    if (length < 1 || length > kMaxBodyBytes) return result;
    std::string buffer(static_cast<size_t>(length), '\0');
    request.stream().read(buffer.data(), length);
    // The body ends at its first zero byte, or where it stopped arriving.
    std::string body(buffer.c_str());
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
        Poco::Dynamic::Var parsed = parser.parse(body);
        if (!parsed.isEmpty()) result = parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        // Comments, a top that is no object, or text only the second reader takes.
        try {
            nlohmann::json document = kolt_sdk::common_utils::ParseJsonFallback(body);
            result = new Poco::JSON::Object(false);
            GetPocoJSONObjectPtr(document, result);
        } catch (const kolt_sdk::common_utils::JsonFallbackError& e) {
            std::cout << e.what() << std::endl;
        }
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
    return result;
}

bool CRestAPI::SendResponse(Poco::Net::HTTPServerResponse& response, const Poco::Net::HTTPResponse::HTTPStatus status,
                            const WBCC::WBCCErrorCodes& code, const std::string& text) {
    const bool ok = status == Poco::Net::HTTPResponse::HTTP_OK;
    if (!ok) {
        response.setChunkedTransferEncoding(true);
        response.setContentType("application/json");
    }
    response.setStatusAndReason(status, text);
    try {
        std::ostream& body = response.send();
        if (!ok) {
            Poco::JSON::Object error(true); // members in this order
            error.set("ErrorID", static_cast<int>(code));
            error.set("ErrorString", text);
            error.stringify(body);
        }
    } catch (const Poco::Exception& e) {
        std::cout << e.what() << std::endl;
    }
    return true;
}

#include "sdk/adapters/vsf/xml_message_object.h"

#include <tinyxml.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace kolt_sdk::vsfbridge::internal {

namespace {

// Both namespace names are written with the secure scheme; no reader looks at them.
constexpr char kSchemaInstanceNamespace[] = "https://www.w3.org/2001/XMLSchema-instance";
constexpr char kSchemaNamespace[] = "https://www.w3.org/2001/XMLSchema";
// Zeros behind a text to be parsed: more than the three bytes a UTF-8 sequence can reach past its lead.
constexpr size_t kTinyXmlOverread = 8;

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void SetText(StringMessageComponent& part, const std::string& text) {
    if (text.empty() || text == INVALID_ID_CONSTANT_STRING) {
        part.isSet = false;
        return;
    }
    part.value = text;
    part.isSet = true;
}

void SetNumber(IntegerMessageComponent& part, int number) {
    if (number == -1) {
        part.isSet = false;
        return;
    }
    part.value = number;
    part.isSet = true;
}

void SetNumber(IntegerMessageComponent& part, const std::string& text) {
    SetNumber(part, LeadingInteger(text));
}

std::shared_ptr<StringMessageComponent> TextPart(const char* name) {
    auto part = std::make_shared<StringMessageComponent>();
    part->name = name;
    return part;
}

std::shared_ptr<IntegerMessageComponent> NumberPart(const char* name) {
    auto part = std::make_shared<IntegerMessageComponent>();
    part->name = name;
    return part;
}

void AppendPart(TiXmlElement& root, const std::string& name, const std::string& text) {
    TiXmlElement element(name);
    element.InsertEndChild(TiXmlText(text));
    root.InsertEndChild(element);
}

} // namespace

int LeadingInteger(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && IsCSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (text[at] - '0');
        // Beyond int the C conversion is undefined: such a number reads as none.
        if (magnitude > static_cast<int64_t>(INT_MAX) + 1) return 0;
    }
    int64_t number = negative ? -magnitude : magnitude;
    if (number > INT_MAX || number < INT_MIN) return 0;
    return static_cast<int>(number);
}

CXMLMessageObject::CXMLMessageObject() {
    InitializeVarables();
}

CXMLMessageObject::~CXMLMessageObject() {
    FreeAllResources();
}

void CXMLMessageObject::InitializeVarables() {
    m_pMessageName = TextPart(MESSAGE_PART_MESSAGE_NAME);
    m_pRequestId = NumberPart(MESSAGE_PART_REQUEST_ID);
    m_pSoftphoneId = NumberPart(MESSAGE_PART_SF_ID);
    m_pSFName = TextPart(MESSAGE_PART_SF_NAME);
    m_pSFBrandName = TextPart(MESSAGE_PART_SF_BRANDNAME);
    m_pSFVersion = TextPart(MESSAGE_PART_SF_VERSION);
    m_pSFIconImage = TextPart(MESSAGE_PART_SFICON_IMAGEPATH);
    m_pRedialSupport = TextPart(MESSAGE_PART_REDIAL_SUPPORT);
    m_pOffHookSupport = TextPart(MESSAGE_PART_OFFHOOK_SUPPORT);
    m_pMuteSupport = TextPart(MESSAGE_PART_MUTE_SUPPORT);
    m_pCallId = TextPart(MESSAGE_PART_CALL_ID);
    m_pConfId = NumberPart(MESSAGE_PART_CONF_ID);
    m_pCallerName = TextPart(MESSAGE_PART_CALLER_NAME);
    m_pIdForResponse = NumberPart(MESSAGE_PART_ID_FOR_RESPONSE);
    m_pReturnCode = NumberPart(MESSAGE_PART_RETURN_CODE);
    m_pHeadsetName = TextPart(MESSAGE_PART_HEADSET_NAME);
    m_pHeadsetType = TextPart(MESSAGE_PART_HEADSET_MODEL);
    m_pHeadsetPath = TextPart(MESSAGE_PART_HEADSET_PATH);
    m_pHSStatus = NumberPart(MESSAGE_PART_HS_STATUS);
    m_pAccount = TextPart(MESSAGE_PART_SAMETIME_USER_ID);
    m_pVendorId = TextPart(MESSAGE_PART_VENDOR_ID);
    m_pProductId = TextPart(MESSAGE_PART_PRODUCT_ID);
    m_pPresenceState = TextPart(MESSAGE_PART_PRESENCE_STATE);
    m_eMessageType = XML_MESSAGE_TYPE_UNKNOWN;
    m_pProductVersion = TextPart(MESSAGE_PART_PRODUCT_VERSION);
    m_pFileVersion = TextPart(MESSAGE_PART_FILE_VERSION);
    m_pProductName = TextPart(MESSAGE_PART_PRODUCT_NAME);
    m_pPresentingStatus = TextPart(MESSAGE_PART_PRESENTING_STATUS);
    m_pDNDStatus = TextPart(MESSAGE_PART_DND_STATUS);
}

void CXMLMessageObject::FreeAllResources() {
    for (auto* part : {&m_pMessageName,      &m_pSFName,         &m_pSFBrandName,    &m_pSFVersion,   &m_pSFIconImage,
                       &m_pRedialSupport,    &m_pOffHookSupport, &m_pMuteSupport,    &m_pCallId,      &m_pCallerName,
                       &m_pHeadsetName,      &m_pHeadsetType,    &m_pHeadsetPath,    &m_pAccount,     &m_pVendorId,
                       &m_pProductId,        &m_pPresenceState,  &m_pProductVersion, &m_pFileVersion, &m_pProductName,
                       &m_pPresentingStatus, &m_pDNDStatus})
        part->reset();
    for (auto* part : {&m_pRequestId, &m_pSoftphoneId, &m_pConfId, &m_pIdForResponse, &m_pReturnCode, &m_pHSStatus})
        part->reset();
}

// --- setters ---

void CXMLMessageObject::SetMessageName(const std::string& name) const {
    m_pMessageName->name = name;
}
std::string CXMLMessageObject::GetMessgeName() const {
    return m_pMessageName->value;
}

void CXMLMessageObject::SetRequestId(const std::string& text) const {
    SetNumber(*m_pRequestId, text);
}
void CXMLMessageObject::SetSoftPhoneId(const std::string& text) const {
    SetNumber(*m_pSoftphoneId, text);
}
void CXMLMessageObject::SetConfCallID(const std::string& text) const {
    SetNumber(*m_pConfId, text);
}
void CXMLMessageObject::SetSoftPhoneIdForResponse(const std::string& text) const {
    SetNumber(*m_pIdForResponse, text);
}
void CXMLMessageObject::SetHSStatus(const std::string& text) const {
    SetNumber(*m_pHSStatus, text);
}
void CXMLMessageObject::SetReturnCode(ReturnCode code) const {
    SetNumber(*m_pReturnCode, static_cast<int>(code));
}

void CXMLMessageObject::SetVendorSFName(const std::string& text) const {
    SetText(*m_pSFName, text);
}
void CXMLMessageObject::SetVendorSFBrandName(const std::string& text) const {
    SetText(*m_pSFBrandName, text);
}
void CXMLMessageObject::SetVendorSFVersion(const std::string& text) const {
    SetText(*m_pSFVersion, text);
}
void CXMLMessageObject::SetSFIconImagePath(const std::string& text) const {
    SetText(*m_pSFIconImage, text);
}
void CXMLMessageObject::SetRedialSupport(const std::string& text) const {
    SetText(*m_pRedialSupport, text);
}
void CXMLMessageObject::SetOffHookSupport(const std::string& text) const {
    SetText(*m_pOffHookSupport, text);
}
void CXMLMessageObject::SetMuteSupport(const std::string& text) const {
    SetText(*m_pMuteSupport, text);
}
void CXMLMessageObject::SetCallID(const std::string& text) const {
    SetText(*m_pCallId, text);
}
void CXMLMessageObject::SetcallerName(const std::string& text) const {
    SetText(*m_pCallerName, text);
}
void CXMLMessageObject::SetHeadsetName(const std::string& text) const {
    SetText(*m_pHeadsetName, text);
}
void CXMLMessageObject::SetHeadsetType(const std::string& text) const {
    SetText(*m_pHeadsetType, text);
}
void CXMLMessageObject::SetHeadsetPath(const std::string& text) const {
    SetText(*m_pHeadsetPath, text);
}
void CXMLMessageObject::SetSametimeUserID(const std::string& text) const {
    SetText(*m_pAccount, text);
}
void CXMLMessageObject::SetVendorId(const std::string& text) const {
    SetText(*m_pVendorId, text);
}
void CXMLMessageObject::SetProductId(const std::string& text) const {
    SetText(*m_pProductId, text);
}
void CXMLMessageObject::SetPresenceState(const std::string& text) const {
    SetText(*m_pPresenceState, text);
}
void CXMLMessageObject::SetPresentingStatus(const std::string& text) const {
    SetText(*m_pPresentingStatus, text);
}
void CXMLMessageObject::SetDNDStatus(const std::string& text) const {
    SetText(*m_pDNDStatus, text);
}
void CXMLMessageObject::SetProductName(const std::string& text) const {
    SetText(*m_pProductName, text);
}
void CXMLMessageObject::SetProductVersion(const std::string& text) const {
    SetText(*m_pProductVersion, text);
}
void CXMLMessageObject::SetFileVersion(const std::string& text) const {
    SetText(*m_pFileVersion, text);
}

// --- getters ---

std::string CXMLMessageObject::GetReqID() const {
    return std::to_string(m_pRequestId->value);
}
std::string CXMLMessageObject::GetSoftPhoneID() const {
    return std::to_string(m_pSoftphoneId->value);
}
std::string CXMLMessageObject::GetConfCallID() const {
    return std::to_string(m_pConfId->value);
}
std::string CXMLMessageObject::GetHSStatus() const {
    return std::to_string(m_pHSStatus->value);
}
ReturnCode CXMLMessageObject::GetReturnCode() const {
    return static_cast<ReturnCode>(m_pReturnCode->value);
}

std::string CXMLMessageObject::GetCallID() const {
    return m_pCallId->value;
}
std::string CXMLMessageObject::GetHeadsetPath() const {
    return m_pHeadsetPath->value;
}
std::string CXMLMessageObject::GetSametimeUSerID() const {
    return m_pAccount->value;
}
std::string CXMLMessageObject::GetVendorId() const {
    return m_pVendorId->value;
}
std::string CXMLMessageObject::GetProductId() const {
    return m_pProductId->value;
}
std::string CXMLMessageObject::GetPresenceState() const {
    return m_pPresenceState->value;
}
std::string CXMLMessageObject::GetProductName() const {
    return m_pProductName->value;
}
std::string CXMLMessageObject::GetProductVersion() const {
    return m_pProductVersion->value;
}
std::string CXMLMessageObject::GetFileVersion() const {
    return m_pFileVersion->value;
}
const std::string& CXMLMessageObject::GetCallerName() const {
    return m_pCallerName->value;
}
const std::string& CXMLMessageObject::GetSoftPhoneVendorName() const {
    return m_pSFName->value;
}
const std::string& CXMLMessageObject::GetSoftPhoneBrandName() const {
    return m_pSFBrandName->value;
}
const std::string& CXMLMessageObject::GetSoftPhoneVersion() const {
    return m_pSFVersion->value;
}

bool CXMLMessageObject::IsRedialSupported() const {
    return m_pRedialSupport->value == "Yes";
}
bool CXMLMessageObject::IsOffHookSupported() const {
    return m_pOffHookSupport->value == "Yes";
}
bool CXMLMessageObject::IsMuteSupported() const {
    return m_pMuteSupport->value == "Yes";
}
bool CXMLMessageObject::GetPresentingStatus() const {
    return m_pPresentingStatus->value == "1";
}
bool CXMLMessageObject::GetDNDStatus() const {
    return m_pDNDStatus->value == "1";
}

void CXMLMessageObject::SetMessageType(XMLMessageType type) {
    m_eMessageType = type;
}
XMLMessageType CXMLMessageObject::GetMessageType() const {
    return m_eMessageType;
}

// --- reading and writing ---

void CXMLMessageObject::ParseMessage(const char* text) const {
    if (!text) return;
    // TinyXML steps over a whole UTF-8 sequence even where a byte of it is the terminator, and reads on
    // behind it; the zeros after the text keep those reads inside our own copy.
    std::string padded(text);
    padded.append(kTinyXmlOverread, '\0');
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING); // errors are not reported: read what was built
    TiXmlElement* root = document.FirstChildElement();
    if (!root) {
        document.Clear();
        return;
    }
    SetText(*m_pMessageName, root->ValueStr());
    auto read = [&](const std::string& name) { return GetTagValue(name, root); };
    SetNumber(*m_pRequestId, read(MESSAGE_PART_REQUEST_ID));
    SetNumber(*m_pSoftphoneId, read(MESSAGE_PART_SF_ID));
    SetText(*m_pSFName, read(MESSAGE_PART_SF_NAME));
    SetText(*m_pSFBrandName, read(MESSAGE_PART_SF_BRANDNAME));
    SetText(*m_pSFVersion, read(MESSAGE_PART_SF_VERSION));
    SetText(*m_pSFIconImage, read(MESSAGE_PART_SFICON_IMAGEPATH));
    SetText(*m_pRedialSupport, read(MESSAGE_PART_REDIAL_SUPPORT));
    SetText(*m_pOffHookSupport, read(MESSAGE_PART_OFFHOOK_SUPPORT));
    SetText(*m_pMuteSupport, read(MESSAGE_PART_MUTE_SUPPORT));
    SetText(*m_pCallId, read(MESSAGE_PART_CALL_ID));
    SetText(*m_pCallerName, read(MESSAGE_PART_CALLER_NAME));
    SetNumber(*m_pReturnCode, read(MESSAGE_PART_RETURN_CODE));
    SetNumber(*m_pHSStatus, read(MESSAGE_PART_HS_STATUS));
    SetText(*m_pHeadsetPath, read(MESSAGE_PART_HEADSET_PATH));
    SetText(*m_pAccount, read(MESSAGE_PART_SAMETIME_USER_ID));
    SetNumber(*m_pConfId, read(MESSAGE_PART_CONF_ID));
    SetText(*m_pPresenceState, read(MESSAGE_PART_PRESENCE_STATE));
    SetText(*m_pPresentingStatus, read(MESSAGE_PART_PRESENTING_STATUS));
    SetText(*m_pDNDStatus, read(MESSAGE_PART_DND_STATUS));
}

std::string CXMLMessageObject::GetTagValue(const std::string& elementName, TiXmlElement* parent) const {
    if (!parent) return {};
    // A missing element is absent: falling back to the parent's own text would hand a stray root text
    // to every part the document lacks.
    const TiXmlElement* element = parent->FirstChildElement(elementName);
    if (!element) return {};
    const char* text = element->GetText();
    return text ? std::string(text) : std::string();
}

bool CXMLMessageObject::GetXmlMessageString(std::string& out) const {
    if (m_pMessageName->name.empty()) return false;
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlElement root(m_pMessageName->name);
    root.SetAttribute("xmlns:xsi", kSchemaInstanceNamespace);
    root.SetAttribute("xmlns:xsd", kSchemaNamespace);

    auto text = [&](const StringMessageComponent& part) {
        if (part.isSet) AppendPart(root, part.name, part.value);
    };
    auto number = [&](const IntegerMessageComponent& part) {
        if (part.isSet) AppendPart(root, part.name, std::to_string(part.value));
    };
    number(*m_pRequestId);
    number(*m_pSoftphoneId);
    text(*m_pSFName);
    text(*m_pSFIconImage);
    text(*m_pRedialSupport);
    text(*m_pOffHookSupport);
    text(*m_pMuteSupport);
    text(*m_pCallId);
    number(*m_pConfId);
    text(*m_pCallerName);
    number(*m_pIdForResponse);
    number(*m_pReturnCode);
    text(*m_pHeadsetName);
    text(*m_pHeadsetType);
    text(*m_pHeadsetPath);
    number(*m_pHSStatus);
    text(*m_pAccount);
    text(*m_pVendorId);
    text(*m_pProductId);
    text(*m_pProductName);
    text(*m_pProductVersion);
    text(*m_pFileVersion);

    document.InsertEndChild(root);
    TiXmlPrinter printer; // four blanks of indentation and a line feed per line
    document.Accept(&printer);
    out = printer.Str();
    return true;
}

} // namespace kolt_sdk::vsfbridge::internal

#pragma once

// One VSF document in memory: its message name, the named parts the vocabulary knows and the kind of
// the message. Received documents are parsed into a fresh object; answers and events are filled and
// written from one.

#include <memory>
#include <string>

#include "sdk/adapters/vsf/vsf_protocol.h"

class TiXmlElement;

namespace kolt_sdk::vsfbridge::internal {

struct StringMessageComponent {
    std::string name; // the element name
    std::string value;
    bool isSet = false;
};

struct IntegerMessageComponent {
    std::string name; // the element name
    int value = 0;
    bool isSet = false;
};

// A part is written only while it is set; getters return the stored value either way. Setters are
// const: they change the part records, never the object's own members. An empty text or "-1" (-1 for
// numbers) unsets a part and keeps its old value, so an object filled more than once carries every
// part an earlier fill set. No lock: one user at a time.
class CXMLMessageObject {
public:
    CXMLMessageObject();
    virtual ~CXMLMessageObject();

    CXMLMessageObject(const CXMLMessageObject&) = delete;
    CXMLMessageObject& operator=(const CXMLMessageObject&) = delete;

    // The root name for writing; always assigned, also an empty text.
    void SetMessageName(const std::string& name) const;
    // The root name of a parsed document.
    std::string GetMessgeName() const;

    // Number parts take text: its leading integer, or 0 when it has none or leaves the int range.
    void SetRequestId(const std::string& text) const;
    void SetSoftPhoneId(const std::string& text) const;
    void SetConfCallID(const std::string& text) const;
    void SetSoftPhoneIdForResponse(const std::string& text) const;
    void SetHSStatus(const std::string& text) const;
    void SetReturnCode(ReturnCode code) const;

    void SetVendorSFName(const std::string& text) const;
    void SetVendorSFBrandName(const std::string& text) const;
    void SetVendorSFVersion(const std::string& text) const;
    void SetSFIconImagePath(const std::string& text) const;
    void SetRedialSupport(const std::string& text) const;
    void SetOffHookSupport(const std::string& text) const;
    void SetMuteSupport(const std::string& text) const;
    void SetCallID(const std::string& text) const;
    void SetcallerName(const std::string& text) const;
    void SetHeadsetName(const std::string& text) const;
    void SetHeadsetType(const std::string& text) const;
    void SetHeadsetPath(const std::string& text) const;
    void SetSametimeUserID(const std::string& text) const;
    void SetVendorId(const std::string& text) const;
    void SetProductId(const std::string& text) const;
    void SetPresenceState(const std::string& text) const;
    void SetPresentingStatus(const std::string& text) const;
    void SetDNDStatus(const std::string& text) const;
    void SetProductName(const std::string& text) const;
    void SetProductVersion(const std::string& text) const;
    void SetFileVersion(const std::string& text) const;

    // Number parts in decimal.
    std::string GetReqID() const;
    std::string GetSoftPhoneID() const;
    std::string GetConfCallID() const;
    std::string GetHSStatus() const;
    ReturnCode GetReturnCode() const;

    std::string GetCallID() const;
    std::string GetHeadsetPath() const;
    std::string GetSametimeUSerID() const;
    std::string GetVendorId() const;
    std::string GetProductId() const;
    std::string GetPresenceState() const;
    std::string GetProductName() const;
    std::string GetProductVersion() const;
    std::string GetFileVersion() const;
    const std::string& GetCallerName() const;
    const std::string& GetSoftPhoneVendorName() const;
    const std::string& GetSoftPhoneBrandName() const;
    const std::string& GetSoftPhoneVersion() const;

    // Exactly "Yes".
    bool IsRedialSupported() const;
    bool IsOffHookSupported() const;
    bool IsMuteSupported() const;
    // Exactly "1".
    bool GetPresentingStatus() const;
    bool GetDNDStatus() const;

    void SetMessageType(XMLMessageType type);
    XMLMessageType GetMessageType() const;

    // Fills the parts that a received document may carry from one document (the first element only);
    // every one of them is set or unset, the others stay. Malformed text is read as far as it goes; a
    // text without any element changes nothing.
    void ParseMessage(const char* text) const;
    // The text of parent's first child element of that name; empty when there is none.
    std::string GetTagValue(const std::string& elementName, TiXmlElement* parent) const;
    // The document with every set part, replacing out; false, out untouched, while the name is empty.
    bool GetXmlMessageString(std::string& out) const;

private:
    void InitializeVarables();
    void FreeAllResources();

    std::shared_ptr<StringMessageComponent> m_pMessageName;
    std::shared_ptr<IntegerMessageComponent> m_pRequestId;
    std::shared_ptr<IntegerMessageComponent> m_pSoftphoneId;
    std::shared_ptr<StringMessageComponent> m_pSFName;
    std::shared_ptr<StringMessageComponent> m_pSFBrandName;
    std::shared_ptr<StringMessageComponent> m_pSFVersion;
    std::shared_ptr<StringMessageComponent> m_pSFIconImage;
    std::shared_ptr<StringMessageComponent> m_pRedialSupport;
    std::shared_ptr<StringMessageComponent> m_pOffHookSupport;
    std::shared_ptr<StringMessageComponent> m_pMuteSupport;
    std::shared_ptr<StringMessageComponent> m_pCallId;
    std::shared_ptr<IntegerMessageComponent> m_pConfId;
    std::shared_ptr<StringMessageComponent> m_pCallerName;
    std::shared_ptr<IntegerMessageComponent> m_pIdForResponse;
    std::shared_ptr<IntegerMessageComponent> m_pReturnCode;
    std::shared_ptr<StringMessageComponent> m_pHeadsetName;
    std::shared_ptr<StringMessageComponent> m_pHeadsetType;
    std::shared_ptr<StringMessageComponent> m_pHeadsetPath;
    std::shared_ptr<IntegerMessageComponent> m_pHSStatus;
    std::shared_ptr<StringMessageComponent> m_pAccount;
    std::shared_ptr<StringMessageComponent> m_pVendorId;
    std::shared_ptr<StringMessageComponent> m_pProductId;
    std::shared_ptr<StringMessageComponent> m_pPresenceState;
    XMLMessageType m_eMessageType = XML_MESSAGE_TYPE_UNKNOWN;
    std::shared_ptr<StringMessageComponent> m_pProductVersion;
    std::shared_ptr<StringMessageComponent> m_pFileVersion;
    std::shared_ptr<StringMessageComponent> m_pProductName;
    std::shared_ptr<StringMessageComponent> m_pPresentingStatus;
    std::shared_ptr<StringMessageComponent> m_pDNDStatus;
};

// The leading integer of text as a message part reads it: white space, an optional sign, digits; 0
// when there are no digits or the number does not fit an int.
int LeadingInteger(const std::string& text);

} // namespace kolt_sdk::vsfbridge::internal

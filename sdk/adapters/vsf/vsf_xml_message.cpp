/*
 * Turns each bridge event into one VSF document on the softphone's connection. The public
 * operations either set the parts themselves or pass an event name to one of three private
 * helpers, and both routes end in WriteAndSend, which builds the text and hands it to SendData.
 * The parts live in the base object and persist between events, so one mutex covers the whole run
 * from the first part to the send. That mutex is not recursive: operations that delegate to a
 * helper must not lock it themselves.
 */
#include "sdk/adapters/vsf/vsf_xml_message.h"

#include <utility>

namespace kolt_sdk::vsfbridge::internal {

using kolt::callcontrol::sdk::DeviceInfo;

// A null connection or log is tolerated: without a connection nothing is sent, without a log a
// short write goes unreported.
CVSFXMLMessage::CVSFXMLMessage(std::shared_ptr<VsfConnection> connection, std::shared_ptr<logmanager::ILogManager> log)
    : m_pConnection(std::move(connection)), m_pLogManager(std::move(log)) {}

// Takes no lock, so no operation may still be running on this writer when it is destroyed.
CVSFXMLMessage::~CVSFXMLMessage() {
    m_pLogManager.reset();
}

// Shared by the six events that concern one call. Passing "-1" for an id or path replaces the
// earlier value and leaves that part out of the document.
void CVSFXMLMessage::SendCallEvent(const char* name, const std::string& softphoneId, const std::string& callId,
                                   const std::string& headsetPath) {
    // Held through the send as well: otherwise another thread could rename the event or swap its
    // call id before the text is built. A slow write thus delays other events of this writer.
    std::lock_guard<std::mutex> lock(m_mutex);
    SetMessageName(name);
    SetSoftPhoneId(softphoneId);
    SetCallID(callId);
    SetHeadsetPath(headsetPath);
    WriteAndSend();
}

// Sets no call id. After an accepted call "7", a redial event from the same writer still carries
// CallID 7.
void CVSFXMLMessage::SendResponseEvent(const char* name, const std::string& softphoneId,
                                       const std::string& idForResponse, const std::string& headsetPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetMessageName(name);
    SetSoftPhoneId(softphoneId);
    SetSoftPhoneIdForResponse(idForResponse);
    SetHeadsetPath(headsetPath);
    WriteAndSend();
}

void CVSFXMLMessage::SendHeadsetEvent(const char* name, const DeviceInfo& device, const std::string& headsetPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetMessageName(name);
    // One field of the device feeds both name and type, while the path comes from the separate
    // argument.
    SetHeadsetName(device.headsetName);
    SetHeadsetType(device.headsetName);
    SetHeadsetPath(headsetPath);
    SetVendorId(std::to_string(device.vendorId));
    SetProductId(std::to_string(device.productId));
    WriteAndSend();
}

void CVSFXMLMessage::SendEvtInCallAcceptedXML(const std::string& softphoneId, const std::string& callId,
                                              const std::string& headsetPath) {
    SendCallEvent(EVT_XML_MESSAGE_IN_CALL_ACCEPTED, softphoneId, callId, headsetPath);
}

void CVSFXMLMessage::SendEvtCallEndedXML(const std::string& softphoneId, const std::string& callId,
                                         const std::string& headsetPath) {
    SendCallEvent(EVT_XML_MESSAGE_CALL_ENDED, softphoneId, callId, headsetPath);
}

void CVSFXMLMessage::SendEvtCallPutOnHoldXML(const std::string& softphoneId, const std::string& callId,
                                             const std::string& headsetPath) {
    SendCallEvent(EVT_XML_MESSAGE_CALL_PUT_ON_HOLD, softphoneId, callId, headsetPath);
}

void CVSFXMLMessage::SendEvtCallOnHoldResumedXML(const std::string& softphoneId, const std::string& callId,
                                                 const std::string& headsetPath) {
    SendCallEvent(EVT_XML_MESSAGE_CALL_ON_HOLD_RESUMED, softphoneId, callId, headsetPath);
}

void CVSFXMLMessage::SendEvtInCallRejectedXML(const std::string& softphoneId, const std::string& callId,
                                              const std::string& headsetPath) {
    SendCallEvent(EVT_XML_MESSAGE_IN_CALL_REJECTED, softphoneId, callId, headsetPath);
}

// Receives the path before the call id, and SendCallEvent wants them the other way round. All are
// strings, so a mix-up would compile silently.
void CVSFXMLMessage::SendEvtCallAcceptedOnOnHookXML(const std::string& softphoneId, const std::string& headsetPath,
                                                    const std::string& callId) {
    SendCallEvent(EVT_XML_MESSAGE_IN_CALL_ACCEPTED_ON_OFFHOOK, softphoneId, callId, headsetPath);
}

void CVSFXMLMessage::SendEvtSocketConnecetdXML() {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetMessageName(EVT_XML_SOCKET_CONNECTED);
    // The null test comes first, so IsOpen is not called through an empty pointer. The state is
    // read once, and the connection may close before the document is written.
    SetReturnCode(m_pConnection && m_pConnection->IsOpen() ? RC_SUCCESS : Failed);
    WriteAndSend();
}

void CVSFXMLMessage::SendEvtRedialLastUserXML(const std::string& softphoneId, const std::string& idForResponse,
                                              const std::string& headsetPath) {
    SendResponseEvent(EVT_XML_MESSAGE_REDIAL, softphoneId, idForResponse, headsetPath);
}

void CVSFXMLMessage::SendEvtOffHookXML(const std::string& softphoneId, const std::string& idForResponse,
                                       const std::string& headsetPath) {
    SendResponseEvent(EVT_XML_MESSAGE_OFFHOOK, softphoneId, idForResponse, headsetPath);
}

void CVSFXMLMessage::SendEvtOnHookXML(const std::string& softphoneId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetMessageName(EVT_XML_MESSAGE_ONHOOK);
    SetSoftPhoneId(softphoneId);
    WriteAndSend();
}

// The direction lies in the event's name alone; no "Mute" part is set.
void CVSFXMLMessage::SendEvtMuteXML(const std::string& softphoneId, const std::string& headsetPath, bool mute) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetMessageName(mute ? EVT_XML_MESSAGE_SOFTPHONE_MUTE : EVT_XML_MESSAGE_SOFTPHONE_UNMUTE);
    SetSoftPhoneId(softphoneId);
    SetHeadsetPath(headsetPath);
    WriteAndSend();
}

void CVSFXMLMessage::SendEvtHSConnectedXML(const DeviceInfo& device, const std::string& headsetPath) {
    SendHeadsetEvent(EVT_XML_MESSAGE_HEADSET_CONNECTED, device, headsetPath);
}

void CVSFXMLMessage::SendEvtHSDisconnectedXML(const DeviceInfo& device, const std::string& headsetPath) {
    SendHeadsetEvent(EVT_XML_MESSAGE_HEADSET_DISCONNECTED, device, headsetPath);
}

void CVSFXMLMessage::WriteAndSend() const {
    std::string document;
    // If no text can be built, nothing is sent or logged, and the parts stay set for the next
    // event.
    if (GetXmlMessageString(document)) SendData(document);
}

// Must not lock m_mutex, because WriteAndSend calls it with the mutex held and would deadlock.
void CVSFXMLMessage::SendData(const std::string& document) const {
    if (!m_pConnection) return;
    ssize_t sent = m_pConnection->Send(document);
    if (sent == 0) return; // the connection is closed: dropped without a word
    // The size is cast to signed so that a failure counts as short: -1 is below 120, but compared
    // as unsigned it would be a huge number and go unnoticed. A return of 80 for 120 bytes logs
    // "Returned Bytes: 80".
    if (sent < static_cast<ssize_t>(document.size()) && m_pLogManager)
        m_pLogManager->Log(logmanager::LOG_WARNING, "SendData", __LINE__, "Returned Bytes: " + std::to_string(sent));
}

} // namespace kolt_sdk::vsfbridge::internal

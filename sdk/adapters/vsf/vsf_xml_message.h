#pragma once

// The VSF events the bridge writes onto one softphone connection.

#include <memory>
#include <mutex>
#include <string>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/vsf/vsf_connection.h"
#include "sdk/adapters/vsf/xml_message_object.h"

namespace kolt_sdk::vsfbridge::internal {

// Each operation fills the parts of one event, writes the document and sends it. Softphone ids and ids
// for response are numbers: their leading integer is written.
class IVSFXmlMessageInterface {
public:
    virtual ~IVSFXmlMessageInterface() = default;
    virtual void SendEvtInCallAcceptedXML(const std::string& softphoneId, const std::string& callId,
                                          const std::string& headsetPath) = 0;
    virtual void SendEvtCallEndedXML(const std::string& softphoneId, const std::string& callId,
                                     const std::string& headsetPath) = 0;
    virtual void SendEvtCallPutOnHoldXML(const std::string& softphoneId, const std::string& callId,
                                         const std::string& headsetPath) = 0;
    virtual void SendEvtCallOnHoldResumedXML(const std::string& softphoneId, const std::string& callId,
                                             const std::string& headsetPath) = 0;
    virtual void SendEvtInCallRejectedXML(const std::string& softphoneId, const std::string& callId,
                                          const std::string& headsetPath) = 0;
    // "ReturnCode" 0, or Failed when the connection is closed.
    virtual void SendEvtSocketConnecetdXML() = 0;
    virtual void SendEvtRedialLastUserXML(const std::string& softphoneId, const std::string& idForResponse,
                                          const std::string& headsetPath) = 0;
    virtual void SendEvtOffHookXML(const std::string& softphoneId, const std::string& idForResponse,
                                   const std::string& headsetPath) = 0;
    virtual void SendEvtOnHookXML(const std::string& softphoneId) = 0;
    virtual void SendEvtMuteXML(const std::string& softphoneId, const std::string& headsetPath, bool mute) = 0;
    // Note the order: headset path before call id.
    virtual void SendEvtCallAcceptedOnOnHookXML(const std::string& softphoneId, const std::string& headsetPath,
                                                const std::string& callId) = 0;
    // "HeadsetName" and "HeadsetType" are the device's path, "VendorId" and "ProductId" its ids in decimal.
    virtual void SendEvtHSConnectedXML(const kolt::callcontrol::sdk::DeviceInfo& device,
                                       const std::string& headsetPath) = 0;
    virtual void SendEvtHSDisconnectedXML(const kolt::callcontrol::sdk::DeviceInfo& device,
                                          const std::string& headsetPath) = 0;
};

// The writer never clears a part: every event carries what earlier events of the same writer set and
// no later one replaced (the softphones rely on that, e.g. "IDForResponse" after a redial). Its
// operations are serialised, since they share those parts. Any thread.
class CVSFXMLMessage : public CXMLMessageObject, public IVSFXmlMessageInterface {
public:
    CVSFXMLMessage(std::shared_ptr<VsfConnection> connection, std::shared_ptr<logmanager::ILogManager> log);
    ~CVSFXMLMessage() override;

    void SendEvtInCallAcceptedXML(const std::string& softphoneId, const std::string& callId,
                                  const std::string& headsetPath) override;
    void SendEvtCallEndedXML(const std::string& softphoneId, const std::string& callId,
                             const std::string& headsetPath) override;
    void SendEvtCallPutOnHoldXML(const std::string& softphoneId, const std::string& callId,
                                 const std::string& headsetPath) override;
    void SendEvtCallOnHoldResumedXML(const std::string& softphoneId, const std::string& callId,
                                     const std::string& headsetPath) override;
    void SendEvtInCallRejectedXML(const std::string& softphoneId, const std::string& callId,
                                  const std::string& headsetPath) override;
    void SendEvtSocketConnecetdXML() override;
    void SendEvtRedialLastUserXML(const std::string& softphoneId, const std::string& idForResponse,
                                  const std::string& headsetPath) override;
    void SendEvtOffHookXML(const std::string& softphoneId, const std::string& idForResponse,
                           const std::string& headsetPath) override;
    void SendEvtOnHookXML(const std::string& softphoneId) override;
    void SendEvtMuteXML(const std::string& softphoneId, const std::string& headsetPath, bool mute) override;
    void SendEvtCallAcceptedOnOnHookXML(const std::string& softphoneId, const std::string& headsetPath,
                                        const std::string& callId) override;
    void SendEvtHSConnectedXML(const kolt::callcontrol::sdk::DeviceInfo& device,
                               const std::string& headsetPath) override;
    void SendEvtHSDisconnectedXML(const kolt::callcontrol::sdk::DeviceInfo& device,
                                  const std::string& headsetPath) override;

    // Sends one written document; a failed or cut-off write is logged with the count returned. Nothing
    // is sent or logged once the connection is closed.
    void SendData(const std::string& document) const;

private:
    void SendCallEvent(const char* name, const std::string& softphoneId, const std::string& callId,
                       const std::string& headsetPath);
    void SendResponseEvent(const char* name, const std::string& softphoneId, const std::string& idForResponse,
                           const std::string& headsetPath);
    void SendHeadsetEvent(const char* name, const kolt::callcontrol::sdk::DeviceInfo& device,
                          const std::string& headsetPath);
    // Writes and sends the document; the caller holds m_mutex.
    void WriteAndSend() const;

    const std::shared_ptr<VsfConnection> m_pConnection;
    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::mutex m_mutex; // one event at a time: events share the parts
};

} // namespace kolt_sdk::vsfbridge::internal

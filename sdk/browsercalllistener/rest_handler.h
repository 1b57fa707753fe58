#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/browsercalllistener/rest_api.h"
#include "sdk/browsercalllistener/wbcc.h"

namespace kolt_sdk::restadapter {

class ICallEvents;

// What a REST softphone's root asks of its owner, the browser phone bridge's REST softphone. Every
// operation returns 0 or a WBCC::WBCCErrorCodes value; the last text, where there is one, is the text of
// the REST reply.
class IRESTSFHandler {
public:
    virtual ~IRESTSFHandler() = default;
    virtual int RESTSoftPhoneRegister(const std::string& name, const std::string& iconImage, bool redialSupported,
                                      bool offHookSupported, bool muteSupported, std::string& errorText) = 0;
    virtual int RESTSoftPhoneUnRegister(bool flag, std::string& errorText) = 0;
    virtual int RESTSoftPhoneConnectionChanged(bool loggedIn, std::string& errorText) = 0;
    virtual int CallCreated(WBCC::CallDirection direction, const std::string& callId, std::string& errorText) = 0;
    virtual int CallRejected(const std::string& callId, std::string& errorText) = 0;
    virtual int CallHeld(const std::string& callId, std::string& errorText) = 0;
    virtual int CallResumed(const std::string& callId, std::string& errorText) = 0;
    virtual int CallAccepted(const std::string& callId, WBCC::CallDirection direction, std::string& errorText) = 0;
    virtual int CallEnded(const std::string& callId, std::string& errorText) = 0;
    virtual int CallMuted(bool muted, std::string& errorText) = 0;
    virtual int CallFailed(const std::string& callId, std::string& errorText) = 0;
    virtual int ConfCallCreated(const std::string& confId, std::string& errorText) = 0;
    virtual int ConfCallEnded(const std::string& confId, std::string& errorText) = 0;
    virtual int ConfCallOnHold(const std::string& confId, std::string& errorText) = 0;
    virtual int ConfCallResumed(const std::string& confId, std::string& errorText) = 0;
    virtual int OffHookResponse(int requestNumber, std::string& errorText) = 0;
    virtual int EnableLogging(const std::string& logFileName, std::string& errorText) = 0;
    virtual int DisableLogging(std::string& errorText) = 0;
    virtual int ActiveDeviceChanged(int headsetStatus, const std::string& headsetPath, std::string& errorText) = 0;
    virtual int RedialLastUserResponse(int requestNumber, const char* numberCalled, std::string& errorText) = 0;
    virtual int DNDCallAccepted(const std::string& callId, WBCC::CallDirection direction, std::string& errorText) = 0;
    virtual int SetPresenceRequest(std::string& softphoneId, std::string& state) = 0;
    virtual int SetIMNotification() = 0;
    virtual int SetPresentingStatus(bool presenting) = 0;
    virtual int GetSystemInformation(std::string& productName, std::string& productVersion,
                                     std::string& fileVersion) = 0;
    virtual int SetDNDStatus(bool dnd) = 0;
};

// What the browser phone bridge tells one REST softphone of the headset's actions, on the device
// library's callback threads. Each Send... queues one event for the softphone's next fetch and is true
// when it did.
class IRESTHSHandler {
public:
    virtual ~IRESTHSHandler() = default;
    virtual bool SendOffHookMessage(int responseId, const std::string& headsetPath) = 0;
    virtual bool SendOnHookMessage() = 0;
    virtual bool SendCallAcceptEvent(const std::string& callId) = 0;
    virtual bool SendCallEndEvent(const std::string& id, bool rejected, bool conference) = 0;
    virtual bool SendCallHoldEvent(const std::string& callId) = 0;
    virtual bool SendCallResumeEvent(const std::string& callId) = 0;
    virtual bool SendListenerClosingEvent() = 0;
    virtual bool SendMuteEvent(bool mute) = 0;
    virtual bool SendHeadsetConnectionMessage(const std::string& name, const std::string& type, const std::string& path,
                                              bool connected) = 0;
    virtual bool SendAvailableHeadsetMessage(const std::string& name, const std::string& path,
                                             const std::string& instanceId, const std::string& serialNumber,
                                             const std::string& productId, const std::string& vendorId,
                                             bool available) = 0;
    virtual bool SendRedialMessage(int responseId, const std::string& headsetPath) = 0;
    virtual bool SendInCallAcceptOffHookMessage(const std::string& callId, const std::string& headsetPath) = 0;
    virtual bool IsSoftphoneMuted() = 0;
    virtual bool IsSoftphoneLoggedIn() const = 0;
    virtual bool IsMuteSupported() const = 0;
    virtual bool IsRedialSupported() const = 0;
};

// The root of one REST softphone: its resource tree, the dispatch of its requests, its record from the
// login and its login state. Requests run one at a time on the service's executor thread; the flags are
// atomic because the headset side reads them from the device library's threads.
class CRestHandler : public IRESTHSHandler, public RestMessageHandler, public CRestAPI {
public:
    // resourceName names the tree's root; softphoneID is the name until a login brings "SPName".
    CRestHandler(const std::string& resourceName, const std::string& softphoneID, IRESTSFHandler& handler,
                 std::shared_ptr<logmanager::ILogManager> logManager);
    ~CRestHandler() override;

    int HandleMessage(WBCC::WBCCEvents event, Poco::SharedPtr<Poco::JSON::Object> data,
                      std::string& errorText) override;
    // Queues the shutdown notice for the softphone's next fetch, logged in or not.
    void ShutdownHandler() const;

    const std::string& GetSoftphoneID() const { return m_strSoftphoneID; }
    const std::string& GetSoftphoneBrandName() const { return m_strSoftphoneBrandName; }
    const std::string& GetSoftphoneVersion() const { return m_strSoftphoneVersion; }

    // The headset side; any thread.
    bool SendOffHookMessage(int responseId, const std::string& headsetPath) override;
    bool SendOnHookMessage() override;
    bool SendCallAcceptEvent(const std::string& callId) override;
    bool SendCallEndEvent(const std::string& id, bool rejected, bool conference) override;
    bool SendCallHoldEvent(const std::string& callId) override;
    bool SendCallResumeEvent(const std::string& callId) override;
    bool SendListenerClosingEvent() override;
    bool SendMuteEvent(bool mute) override;
    bool SendHeadsetConnectionMessage(const std::string& name, const std::string& type, const std::string& path,
                                      bool connected) override;
    bool SendAvailableHeadsetMessage(const std::string& name, const std::string& path, const std::string& instanceId,
                                     const std::string& serialNumber, const std::string& productId,
                                     const std::string& vendorId, bool available) override;
    bool SendRedialMessage(int responseId, const std::string& headsetPath) override;
    bool SendInCallAcceptOffHookMessage(const std::string& callId, const std::string& headsetPath) override;
    bool IsSoftphoneMuted() override { return m_bIsLoggedIn && m_bIsMuteSupported && m_bIsMuted; }
    // Mute only sticks for a softphone that declared mute support.
    void SetMuteStatus(bool mute) { m_bIsMuted = mute && m_bIsMuteSupported; }

    // The login state and the record's flags; any thread.
    bool IsSoftphoneLoggedIn() const override { return m_bIsLoggedIn; }
    bool IsRedialSupported() const override { return m_bIsRedialSupported; }
    bool IsOffHookSupported() const { return m_bIsOffHookSupported; }
    bool IsMuteSupported() const override { return m_bIsMuteSupported; }
    bool IsAudioDeviceChangesSupported() const { return m_bIsAudioDeviceChangesSupported; }
    bool IsDNDSupported() const { return m_bIsDNDSupported; }
    const std::string& GetSoftphoneIconImage() const { return m_strSoftphoneIconImage; }
    // The "callevents" child.
    const std::shared_ptr<ICallEvents>& GetCallEvents() const { return m_pCallEvents; }

private:
    using Body = Poco::SharedPtr<Poco::JSON::Object>;

    int _HandleSFLogin(Body data, std::string& errorText);
    int _HandleSFLogout(std::string& errorText);
    void _RESTSFTerminateProc();

    // The call, conference and feature requests.
    int _HandleCallCreationEvent(Body data, std::string& errorText);
    int _HandleCallUpdationEvent(Body data, std::string& errorText);
    int _HandleCallDeleteEvent(Body data, std::string& errorText);
    int _HandleConferenceCallStartEvent(Body data, std::string& errorText);
    int _HandleConferenceCallEndEvent(Body data, std::string& errorText);
    int _HandleConferenceCallHoldEvent(Body data, std::string& errorText);
    int _HandleConferenceCallResumeEvent(Body data, std::string& errorText);
    int _HandleCallHoldEvent(Body data, std::string& errorText);
    int _HandleCallResumeEvent(Body data, std::string& errorText);
    int _HandleCallRejectedEvent(Body data, std::string& errorText);
    int _HandleMuteEvent(Body data, std::string& errorText);
    int _HandleCallFailedEvent(Body data, std::string& errorText);
    int _HandleRedialEvent(Body data, std::string& errorText);
    int _HandleSoftPhoneMuteStatus(Body data, std::string& errorText);
    int _HandleOffhookAcknowledgement(Body data, std::string& errorText);
    int _HandleEnableLoggingEvent(Body data, std::string& errorText);
    int _HandleDisableLoggingEvent(Body data, std::string& errorText);
    int _HandleDNDIncomingCallAccept(Body data, std::string& errorText);
    int _HandleActiveDeviceChangedEvent(Body data, std::string& errorText);
    int _HandleSystemInformationRequest(Body data, std::string& errorText);
    int _HandleSetPresenceRequest(Body data, std::string& errorText);
    int HandleSetIMNotificationReq(Body data, std::string& errorText);
    int HandleSetPresentingStatusReq(Body data, std::string& errorText);
    int HandleSetDNDStatusReq(Body data, std::string& errorText);

    void Log(int level, const char* component, int line, const std::string& text) const;
    // Queues event; false when there is no queue.
    bool Queue(const char* tag, const Poco::JSON::Object& event) const;
    // Writes text into errorText, logs it under tag and returns code.
    int Refuse(int code, const char* text, std::string& errorText, const char* tag, bool log = true) const;
    // The id key of a call or conference request; 0 with nothing done when the key is absent and
    // absentCode is 0.
    int PassId(Body data, const char* key, const char* noBodyText, int absentCode, const char* tag,
               std::string& errorText, int (IRESTSFHandler::*callback)(const std::string&, std::string&));

    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    IRESTSFHandler& m_pRESTSFHandler;
    // The number of the last redial answer; the headset side empties it when it asks for a redial.
    std::mutex m_mutexCallPlacedTo;
    std::string m_strCallPlacedTo;
    std::string m_strSoftphoneID;
    std::string m_strSoftphoneBrandName;
    std::string m_strSoftphoneVersion;
    std::string m_strSoftphoneIconImage;
    std::shared_ptr<ICallEvents> m_pCallEvents;
    std::atomic<bool> m_bIsRedialSupported{false};
    std::atomic<bool> m_bIsLoggedIn{false};
    std::atomic<bool> m_bIsOffHookSupported{false};
    std::atomic<bool> m_bIsMuteSupported{false};
    std::atomic<bool> m_bIsAudioDeviceChangesSupported{false};
    std::atomic<bool> m_bIsMuted{false};
    std::atomic<bool> m_bIsDNDSupported{false};
};

} // namespace kolt_sdk::restadapter

#pragma once

// The two sides of a websocket softphone's handler: what the softphone asks of the bridge
// (IWSSPHandler) and what the bridge pushes to the softphone or reads of it (IWSHSHandler).

#include <cstdint>
#include <string>

#include "sdk/browsercalllistener/wbcc.h"

namespace kolt_sdk::wsadapter {

class IWSSPHandler {
public:
    virtual ~IWSSPHandler() = default;

    virtual int WSSoftPhoneRegister(const std::string& name, const std::string& iconImage, bool redialSupported,
                                    bool offHookSupported, bool muteSupported, std::string& error) = 0;
    virtual int WSSoftPhoneUnRegister(std::string& error) = 0;
    virtual int WSSoftPhoneConnectionChanged(bool loggedIn, std::string& error) = 0;
    virtual int CallCreated(WBCC::CallDirection direction, const std::string& callId, std::string& error) = 0;
    virtual int CallRejected(const std::string& callId, std::string& error) = 0;
    virtual int CallHeld(const std::string& callId, std::string& error) = 0;
    virtual int CallResumed(const std::string& callId, std::string& error) = 0;
    virtual int CallAccepted(const std::string& callId, WBCC::CallDirection direction, std::string& error) = 0;
    virtual int CallEnded(const std::string& callId, std::string& error) = 0;
    virtual int CallMuted(bool muted, std::string& error) = 0;
    virtual int CallFailed(const std::string& callId, std::string& error) = 0;
    virtual int ConfCallCreated(const std::string& confId, std::string& error) = 0;
    virtual int ConfCallEnded(const std::string& confId, std::string& error) = 0;
    virtual int ConfCallOnHold(const std::string& confId, std::string& error) = 0;
    virtual int ConfCallResumed(const std::string& confId, std::string& error) = 0;
    virtual int OffHookResponse(int requestNumber, std::string& error) = 0;
    virtual int EnableLogging(const std::string& logFileName, std::string& error) = 0;
    virtual int DisableLogging(std::string& error) = 0;
    virtual int ActiveDeviceChanged(int headsetStatus, const std::string& headsetPath, std::string& error) = 0;
    virtual int RedialLastUserResponse(int requestNumber, const char* numberRedialled, std::string& error) = 0;
    virtual int DNDCallAccepted(const std::string& callId, WBCC::CallDirection direction, std::string& error) = 0;
    virtual int SetPresenceRequest(std::string& softphoneName, std::string& presence) = 0;
    virtual int SetIMNotification() = 0;
    virtual int SetPresentingStatus(bool presenting) = 0;
    virtual int SetDNDStatus(bool dnd) = 0;
    virtual int GetSystemInformation(std::string& productName, std::string& productVersion,
                                     std::string& fileVersion, std::string& error) = 0;
};

class IWSHSHandler {
public:
    virtual ~IWSHSHandler() = default;

    virtual bool SendOffHookMessage(int requestNumber, const std::string& headsetPath) = 0;
    virtual bool SendOnHookMessage() = 0;
    virtual bool SendCallAcceptEvent(const std::string& callId) = 0;
    virtual bool SendCallEvent(const std::string& callId, std::string eventName) = 0;
    virtual bool SendCallEndEvent(const std::string& callId, bool rejected, bool conference) = 0;
    virtual bool SendCallHoldEvent(const std::string& callId) = 0;
    virtual bool SendCallResumeEvent(const std::string& callId) = 0;
    virtual bool SendListenerClosingEvent() = 0;
    virtual bool SendSocketConnectionNotification(bool success) = 0;
    virtual bool SendMuteEvent(bool mute) = 0;
    virtual bool SendHeadsetConnectionMessage(const std::string& name, const std::string& type,
                                              const std::string& path, bool connected) = 0;
    virtual bool SendHeadsetAvailableMessage(const std::string& name, const std::string& type,
                                             const std::string& path, bool available) = 0;
    virtual bool SendRedialMessage(int requestNumber, const std::string& headsetPath) = 0;
    virtual bool SendInCallAcceptOffHookMessage(const std::string& callId, const std::string& headsetPath) = 0;
    virtual std::string GetProtocolVersion() const = 0;
    virtual bool IsSoftphoneMuted() const = 0;
    virtual bool IsSoftphoneLoggedIn() const = 0;
    virtual bool IsMuteSupported() const = 0;
    virtual bool IsRedialSupported() const = 0;
    virtual std::string GetSoftphoneID() const = 0;
    virtual std::string GetSoftphoneBrandName() const = 0;
    virtual std::string GetSoftphoneVersion() const = 0;
};

} // namespace kolt_sdk::wsadapter

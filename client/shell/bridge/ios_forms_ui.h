#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/ios_event.h"

// The shell's side of the forms bridge (main thread only): IOSForms receives the core's messages,
// reads their arguments and calls the delegate; its event methods turn what happens in the shell
// into events for the core. Texts arrive as pointers that may be null and are valid during the call.

class IOSFormsDelegate {
public:
    virtual ~IOSFormsDelegate() = default;

    virtual void FormsSetLanguage() {}
    virtual void FormsSetFormsProperty(const char* /*key*/, const char* /*value*/) {}
    virtual void FormsWebserverStarted(const char* /*startUrl*/, const char* /*userAgent*/,
                                       const char* /*webserverUrl*/, const char* /*startFixCertUrl*/) {}
    virtual void FormsAddLocalNotification(const char* /*ref*/, int /*type*/, const char* /*title*/,
                                           const char* /*text*/, const char* /*smallIcon*/, const char* /*largeIcon*/,
                                           const char* /*soundUrl*/, const char* /*buttonTitle*/,
                                           const char* /*acceptTitle*/, const char* /*rejectTitle*/,
                                           const char* /*link*/) {}
    virtual void FormsRemoveLocalNotification(const char* /*ref*/) {}
    virtual void FormsSetBadgeCount(const char* /*ref*/, int /*count*/, const char* /*text*/) {}
    virtual void FormsDetectWebcams(const char* /*context*/) {}
    virtual void FormsStartWebcam(const char* /*id*/, const char* /*context*/, int /*width*/, int /*height*/,
                                  bool /*hdVideo*/) {}
    virtual void FormsStopWebcam(const char* /*id*/) {}
    virtual void FormsWebcamFullIntraRequest(const char* /*id*/) {}
    // The delegate holds a reference to the frame the core posted (no data: end of the session).
    virtual void FormsVideoTranscode(int /*transcoder*/, int /*timestamp*/, int /*duration*/, int16_t /*sequenceDiff*/,
                                     SharedBytes /*frame*/, uint32_t /*length*/, int /*width*/, int /*height*/,
                                     int /*stride*/, int /*flags*/, int /*from*/, int /*to*/) {}
    virtual void FormsContactsSearch(const char* /*ref*/, const char* /*pattern*/) {}
    virtual void FormsContactsSearchMore() {}
    virtual void FormsContactsLookup(const char* /*ref*/, const char* /*number*/, const char* /*prefixIntl*/,
                                     const char* /*prefixNtl*/, const char* /*prefixSubs*/, const char* /*areaCode*/,
                                     const char* /*countryCode*/) {}
    virtual void FormsWebserverGet(const char* /*context*/, const char* /*resourceName*/) {}
    virtual void FormsWebserverGetSent(const char* /*context*/) {}
    virtual void FormsCxUse(bool /*use*/, const char* /*ringtone*/, bool /*supportsVideo*/, int /*maximumCallGroups*/,
                            int /*maximumCallsPerCallGroup*/) {}
    virtual void FormsCxReportNewIncomingCall(const char* /*uuid*/, const char* /*number*/, const char* /*name*/,
                                              const char* /*transfer*/, const char* /*called*/, int /*flags*/) {}
    virtual void FormsCxReportOutgoingCallConnecting(const char* /*uuid*/) {}
    virtual void FormsCxReportOutgoingCallConnected(const char* /*uuid*/) {}
    virtual void FormsCxReportCallUpdated(const char* /*uuid*/, const char* /*number*/, const char* /*name*/,
                                          const char* /*transfer*/, const char* /*called*/, int /*flags*/) {}
    virtual void FormsCxReportCallEnded(const char* /*uuid*/, int /*reason*/) {}
    virtual void FormsCxRequestStartCall(const char* /*uuid*/, const char* /*number*/, const char* /*name*/,
                                         bool /*video*/) {}
    virtual void FormsCxRequestEndCall(const char* /*uuid*/) {}
    virtual void FormsCxRequestSetHeldCall(const char* /*uuid*/, bool /*held*/) {}
    virtual void FormsCxRequestSetMutedCall(const char* /*uuid*/, bool /*muted*/) {}
    virtual void FormsCxRequestSetGroupCall(const char* /*uuid*/, const char* /*with*/) {}
    virtual void FormsCxRequestPlayDtmf(const char* /*uuid*/, const char* /*digits*/) {}
    virtual void FormsSetFocus(const char* /*app*/, const char* /*title*/) {}
    virtual void FormsSetAutostart(bool /*on*/) {}
    virtual void FormsSetOffline(int /*state*/) {}
    virtual void FormsSetHotkey(int /*number*/, const char* /*hotkey*/) {}
    virtual void FormsSetDesktopNotifications(bool /*on*/) {}
    virtual void FormsStartExternalApp(const char* /*app*/, const char* /*param*/) {}
    virtual void FormsSetDocking(int /*mode*/) {}
    virtual void FormsAppWindowOpened(const char* /*app*/, const char* /*title*/) {}
    virtual void FormsSetResize(const char* /*app*/, int /*width*/, int /*height*/) {}
    virtual void FormsKeyboardEvent(int /*key*/, bool /*keyDown*/) {}
    virtual void FormsMouseEvent(int /*x*/, int /*y*/, bool /*right*/, bool /*keyDown*/) {}
    virtual void FormsMouseWheelEvent(bool /*direction*/) {}
    virtual void FormsStartScreenCapture() {}
    virtual void FormsStopScreenCapture() {}
    virtual void FormsSetConnInfo(bool /*up*/, bool /*standby*/, const char* /*current*/, const char* /*primary*/,
                                  const char* /*secondary*/, const char* /*master*/) {}
};

class IOSForms;

// A forms object of the shell: its id and the forms object it belongs to.
class IOSFormsObject {
public:
    virtual ~IOSFormsObject() = default;
    int32_t ObjId() const { return objId; }

protected:
    int32_t objId = 0;
    std::weak_ptr<IOSForms> forms;
    friend class IOSForms;
};

// The push-token text: "0049" and the VoIP token in lower-case hexadecimal, a blank when both
// are present, "004c" and the regular token; empty without tokens. This platform has only the
// production environment.
std::string forms_push_token_text(const std::vector<uint8_t>* token, const std::vector<uint8_t>* voipToken);

class IOSForms : public IOSFormsObject, public IOSFormsReceiver, public std::enable_shared_from_this<IOSForms> {
public:
    // Registered under id (0 for the root) in its own table of core ids.
    static std::shared_ptr<IOSForms> Create(int32_t id, IOSIosEvent& events = ios_event_ui());

    void SetDelegate(IOSFormsDelegate* d) { delegate = d; }
    IOSFormsDelegate* Delegate() const { return delegate; }
    // IOSFormsReceiver: reads the message and calls the delegate.
    void Receive(uint32_t index, IOSIosAsync& queue) override;

    // Native ids: negative, the complement of the index in the table.
    int32_t NewId(std::shared_ptr<IOSFormsObject> object);
    // Frees an id; ids not in use are ignored.
    void FreeId(int32_t id);
    std::shared_ptr<IOSFormsObject> IdObj(int32_t id) const;
    // Core ids: 0 or positive.
    void SetIdObj(int32_t id, std::shared_ptr<IOSFormsObject> object);
    std::shared_ptr<IOSFormsObject> GetIdObj(int32_t id) const;
    // A forms object of its own: a new native id, or the given core id.
    void Adopt(const std::shared_ptr<IOSFormsObject>& object);
    void Adopt(const std::shared_ptr<IOSFormsObject>& object, int32_t coreId);

    const std::vector<std::string>& LocalizedTexts() const { return localizedTexts; }
    std::optional<std::string> LocalizedTextsGet(size_t index) const;

    // Events to the core.
    void EventHeadsetPlugged(bool plugged);
    void EventHeadsetHook();
    // Refused (false, logged, nothing dialled) when the number or name holds a control character:
    // the value's fields are separated by line feeds.
    bool EventDialNumber(const std::string& number, const char* name, int videoMode);
    bool EventDialSip(const std::string& sip, const char* name, int videoMode);
    void EventStartChat(const std::string& address);
    void EventTransferToNumber(const std::string& number);
    void EventPbxDataMobility(const std::string& text);
    void EventPauseSubscriptions(bool pause);
    void EventPushToken(const std::vector<uint8_t>* token, const std::vector<uint8_t>* voipToken);
    void Trc(const std::string& text);
    void EventPhonelistImport(int value);
    // Any command of event 1.
    void EventCommand(const std::string& key, const std::string& value);

    IOSIosEvent& Events() { return events; }

private:
    explicit IOSForms(IOSIosEvent& events) : events(events) {}
    bool Dial(const char* key, const std::string& target, const char* name, int videoMode);
    void PhonelistImport(IOSIosAsync& q);

    IOSIosEvent& events;
    IOSFormsDelegate* delegate = nullptr;
    std::vector<std::string> localizedTexts;
    size_t changeIndex = 0;
    // An object, or in a free entry the index of the next free one.
    std::vector<std::variant<std::shared_ptr<IOSFormsObject>, int32_t>> objTable;
    int32_t idFree = 0;
    std::vector<std::shared_ptr<IOSFormsObject>> idObjTable;
};

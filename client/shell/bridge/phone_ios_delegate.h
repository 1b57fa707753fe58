#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/shell/bridge/delegate_records.h"
#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/bridge/ios_forms_ui.h"
#include "client/shell/bridge/weak_callable.h"

// The application delegate's state, toolkit-free (main thread only): the bridge objects it owns, its
// lists and records, its flags with their start values, and the callables that post its events.
// The windows, the call provider and the address book of a toolkit shell build on it.
class PhoneIosDelegate : public IOSFormsDelegate,
                         public IOSIosAsyncSignal,
                         public std::enable_shared_from_this<PhoneIosDelegate> {
public:
    using Text = std::optional<std::string>;

    // The set-up: callables first, then the queues and the forms object (id 0, this delegate its
    // delegate), all before the core starts. centre: none where the system has no notification centre.
    static std::shared_ptr<PhoneIosDelegate> Create(INotificationCentre* centre = nullptr,
                                                    IOSIosEvent& events = ios_event_ui(),
                                                    SlotRing& messages = ios_async_ring());
    ~PhoneIosDelegate() override;

    // IOSIosAsyncSignal: every id is the forms object's.
    IOSFormsReceiver* IosAsyncGetIdObj(int32_t) override { return forms.get(); }
    // What a wake-up of the main thread runs: every queued message, then events that waited.
    void IosAsyncSignalHandler();

    // Removes the notifications whose "callRef" begins with prefix from both lists; presented ones
    // also from the centre.
    void RemoveLocalNotification(const std::string& prefix);
    // Every notification of the application leaves the centre; the lists stay.
    void CancelAllLocalNotifications();
    // The centre from now on (none: no centre); the one before.
    INotificationCentre* SetNotificationCentre(INotificationCentre* c) { return std::exchange(centre, c); }

    // Callables (each holds the delegate weakly and does nothing once it is gone).
    WeakCallable<void(const std::string&)> trc;
    WeakCallable<void(int)> forms_event_shutdown;
    WeakCallable<void(const std::string&, bool, int, const std::string&, const std::string&)> forms_event_webcam_added;
    WeakCallable<void(const std::string&)> forms_event_webcam_query_result;
    WeakCallable<void(const std::string&, int)> forms_event_call_error;
    WeakCallable<void(const std::string&)> forms_event_open_permalink;

    // Bridge and owned objects.
    std::shared_ptr<IOSForms> forms;
    std::unique_ptr<IOSIosAsync> ios_async;
    IOSIosEvent* ios_event = nullptr;

    // Audio path and call presentation.
    bool hookstateOffhook = false, speakerphoneSwitched = false, headsetSwitched = false, headsetEnabled = false,
         callPresentation = false, audio_focus_loss = false;
    // System calls.
    std::vector<CxCall> cxCalls;
    // Notifications, badges and messages.
    std::vector<LocalNotification> remoteLocalNotifications, pendingLocalNotifications, presentedLocalNotifications;
    std::vector<BadgeCount> pendingBadgeCounts;
    Text toastText;
    // Contacts.
    int32_t addressBookChangeCounter = 0, addressBookChangeAck = 0;
    bool addressBookInaccessibleWarned = false;
    std::vector<ContactsSearchData> contactsSearchQueue;
    int32_t contactsSearchResults = 0, contactsSearchPos = 0;
    Text dial_location, dial_location_country_code, dial_location_area_code, dial_location_national_prefix,
        dial_location_international_prefix, dial_location_subscriber_numbers;
    int32_t dial_location_internal_length = 0;
    // Mobile network and registration.
    int32_t gsm_use = 0, gsm_call_method = 0;
    Text mobility_device_id, mobility_phone_number;
    bool dialingGSM = false, transferToNormalizedNumber = false, registrationStateUp = false;
    int32_t registrationStateValue = 0;
    // Connection information for the web view.
    Text connInfoCur, connInfoPri, connInfoSec, connInfoMaster;
    // Start-up, connectivity and shutdown.
    bool uiStarted = false, webserver_started = false;
    Text webserver_url, url_to_load, user_agent, commands;
    bool recordPermissionGranted = false, videoPermissionGranted = false;
    std::optional<std::vector<uint8_t>> apnToken;
    const std::optional<std::vector<uint8_t>> apnTokenVoIP; // never set on this platform
    bool didEnterBackground = false, connectivityUp = false, signallingConnected = false;
    uint32_t reachability_ip_address = 0;
    bool isShutdown = false, applicationTermination = false, activeAfterClose = false, activeAfterCloseAsked = false;
    // Idle-time offline switching.
    bool autoOffline = false;
    int32_t offlineAfter = 0;
    // Video.
    int32_t previewCoder = 2, webcamCoder = 1;
    bool camerasBlanked = false;
    // Webserver GET streaming.
    std::vector<WebserverGetData> webserverGetQueue;
    Text webserverGetData;
    int32_t webserverGetPos = 0;
    // Power.
    int32_t disable_power_saving = 0;

private:
    explicit PhoneIosDelegate(INotificationCentre* centre) : centre(centre) {}

    void trc_(const std::string& text);
    void forms_event_shutdown_(int code);
    void forms_event_webcam_added_(const std::string& id, bool facingFront, int orientation, const std::string& context,
                                   const std::string& description);
    void forms_event_webcam_query_result_(const std::string& context);
    void forms_event_call_error_(const std::string& callId, int error);
    void forms_event_open_permalink_(const std::string& link);

    INotificationCentre* centre;
};

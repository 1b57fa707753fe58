#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/ios_forms_ui.h"
#include "client/shell/bridge/main_queue.h"
#include "client/shell/bridge/phone_ios_delegate.h"
#include "client/shell/desktop/dialing.h"
#include "client/shell/desktop/links.h"
#include "client/shell/desktop/shell_notifications.h"
#include "client/shell/ios_forms.h"
#include "client/shell/shell_cameras.h"
#include "client/shell/shell_netwatch.h"
#include "client/shell/shell_transcoding.h"
#include "client/shell/trace/trace_task.h"
#include "platform/contacts/address_books.h"

// The least shell of this platform, on the main thread: it takes the core's messages off, logs them
// with secrets masked and, as the forms delegate, acts on the few that need a shell (the started webserver, external
// apps, notifications, the address book and its photos, shutdown) and tells the core of network changes. Its control
// socket "shell" in the data folder (0600; peers of our own user only) takes one command a line and answers "ok" or
// "error":
//   dial <number>[\t<name>]   hotkey <n> [<text>]   click|accept|reject <key>   permalink <link>
//   registration-check        shutdown                    open <link>   (the program's own link schemes)
//   push [<payloadData JSON>]  (a push of the PBX; without a distributor here it comes this way)
//   dsp AUDIO-DEVICES-UPDATED|HEADSET-HOOK|HEADSET-PLUGGED <0|1>|EARPIECE-PROXIMITY <0|1>
class HeadlessShell : public contacts::UContactsWorker, public IOSFormsDelegate {
public:
    explicit HeadlessShell(std::string dataDir);
    ~HeadlessShell() override;
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    // Opens the control socket; false when it cannot.
    bool Open();
    const std::string& SocketPath() const { return socketPath; }
    // Serves until the core has ended (CoreEnded, any thread) or StopLoop; on context (none: a
    // context of its own; a toolkit shell passes the toolkit's).
    void Run(GMainContext* context = nullptr);
    // Main thread: Run returns after the current pass.
    void StopLoop();
    static void CoreEnded();
    // Any thread: the core-to-UI ring has messages.
    static void Wake();

    // The notifications the core shows, by key (title and text).
    const std::map<std::string, std::string>& Notifications() const { return notificationList.Shown(); }
    // Handles one command line; the answer.
    std::string Command(const std::string& line);
    // Handles the messages waiting in the ring; moves in events that waited for room.
    void DrainMessages();
    IOSForms& Forms() { return *forms; }
    // The application delegate's state: its flags, texts and lists (main thread); its forms object and
    // message queue are the shell's.
    PhoneIosDelegate& Delegate() { return *delegate; }
    const PhoneIosDelegate& Delegate() const { return *delegate; }
    // Links of the program's schemes (the control socket's "open", a toolkit shell's own ways in) and
    // the dial commands (also the start-call requests of the desktop's call interface) of numbers from outside the web
    // UI.
    desktop::LinkHandler& Links() { return links; }
    desktop::Dialer& Dialing() { return dialer; }
    // The program that installs a downloaded package ("FORMS/SOFTWARE-UPDATE"); empty: none.
    void SetInstallCommand(std::string command) { installCommand = std::move(command); }

    // The picture bytes of a contact-photo resource ("/contactsphoto<id>.png"): read from the file the
    // book's entry of that id names, never from a path of the request; none when there is none.
    std::optional<std::string> ContactPhoto(const std::string& resource);
    // contacts::UContactsWorker: the answers of the address book go to the core as events.
    void ContactsAnswer(int event, const std::string& ref, const std::string& json) override;
    void ContactsMoreLater() override;

    // The bytes of each chunk of a platform file the core asks for (the last may be shorter).
    static constexpr size_t PHOTO_CHUNK = 64000;

    // IOSFormsDelegate
    void FormsSetFormsProperty(const char* key, const char* value) override;
    void FormsWebserverStarted(const char* startUrl, const char* userAgent, const char* webserverUrl,
                               const char* startFixCertUrl) override;
    void FormsAddLocalNotification(const char* ref, int type, const char* title, const char* text,
                                   const char* smallIcon, const char* largeIcon, const char* soundUrl,
                                   const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                   const char* link) override;
    void FormsRemoveLocalNotification(const char* ref) override;
    void FormsContactsSearch(const char* ref, const char* pattern) override;
    void FormsContactsSearchMore() override;
    void FormsContactsLookup(const char* ref, const char* number, const char* prefixIntl, const char* prefixNtl,
                             const char* prefixSubs, const char* areaCode, const char* countryCode) override;
    void FormsWebserverGet(const char* context, const char* resourceName) override;
    void FormsWebserverGetSent(const char* context) override;
    void FormsStartExternalApp(const char* app, const char* param) override;
    void FormsDetectWebcams(const char* context) override;
    void FormsStartWebcam(const char* id, const char* context, int width, int height, bool hdVideo) override;
    void FormsStopWebcam(const char* id) override;
    void FormsWebcamFullIntraRequest(const char* id) override;
    void FormsVideoTranscode(int transcoder, int timestamp, int duration, int16_t sequenceDiff, SharedBytes frame,
                             uint32_t length, int width, int height, int stride, int flags, int from, int to) override;

protected:
    // Main thread, inside Run: the loop and its timers exist (before the first messages are taken
    // off / after) / are about to go.
    virtual void LoopCreated(MainQueue&, GLibShellTimers&) {}
    virtual void LoopStarted(MainQueue&, GLibShellTimers&) {}
    virtual void LoopEnding() {}
    // Main thread, inside Run: what became of the desktop's address books.
    virtual void AddressBookState(contacts::EdsAddressBook::State) {}
    contacts::AddressBooks& AddressBook() { return addressBook; }
    // The headset service's launcher, on the main thread when the headset integration asks for it:
    // the first installed launcher below the service's root, started without a shell.
    virtual void LaunchHeadsetService();
    IOSIosEvent& Events() { return forms->Events(); }
    // Main thread: one push of the PBX (none: it carried no payloadData); false for notification,
    // obsolete and badge pushes that were read. Here its notifications join the list.
    virtual bool Push(const std::optional<std::string>& payloadData);
    // Main thread: the camera list may have changed (a platform's own device notices).
    void CameraDevicesChanged() {
        if (cameras) cameras->DevicesChanged();
    }
    // An accepted link command for the web UI: event 38 (a toolkit shell holds it until its UI runs).
    virtual void DeliverPermalink(const std::string& link);
    // An accepted link brings the application forward (nothing to bring here).
    virtual void UnhideForLink() {}
    // A number is about to be dialled: the reachability monitor runs (none here).
    virtual void EnsureReachability() {}
    // A program started by the shell: reaped when it ends.
    void AdoptChild(pid_t pid) { children.push_back(pid); }
    const std::string& DataDir() const { return dataDir; }
    // The save-log passes into the trace files, switched by the core ("CPU/SAVE-LOG").
    TraceTask& Traces() { return traceTask; }

private:
    friend void headless_launch_headset_service();
    void Accept();
    // Reads what the peer sent and answers; false once the connection is closed.
    bool Serve(int fd);
    void Reap();
    // Platform files: a request of the core, the core's confirmation of a chunk, the next chunk.
    void WebserverGet(const std::string& id, const std::string& resource);
    void WebserverGetSent();
    void WebserverGetNext();

    std::string dataDir;
    std::string socketPath;
    int listenFd = -1;
    std::vector<int> clients;
    // The main loop while Run serves.
    MainQueue* queue = nullptr;
    bool stopLoop = false;
    std::map<int, std::string> pending;
    // Before the notifications: they work on its lists until they go.
    std::shared_ptr<PhoneIosDelegate> delegate;
    NotificationList notificationList;
    std::unique_ptr<ShellNotifications> pushes;
    std::vector<pid_t> children;
    // The desktop's books (read while Run serves) and contacts.json.
    contacts::AddressBooks addressBook;
    // Served one at a time in arrival order; the head's picture is loaded (empty when it has none)
    // and sent one chunk per confirmation.
    struct FileRequest {
        std::string id, resource;
    };
    std::deque<FileRequest> fileRequests;
    std::shared_ptr<const std::string> fileData;
    size_t fileSent = 0;
    contacts::ContactsWorker contactsWorker{this, &addressBook};
    std::shared_ptr<IOSForms> forms;
    std::string installCommand;
    TraceTask traceTask;
    desktop::Dialer dialer;
    desktop::LinkHandler links;
    ShellNetworkWatch network;
    // While Run serves: the cameras (the tests' synthetic ones when TABULO_CAMERAS is set, else
    // Video4Linux2 devices).
    std::unique_ptr<capture::Provider> cameraProvider;
    std::unique_ptr<ShellCameras> cameras;
    std::unique_ptr<ShellTranscoding> transcoding;
};

// The text of a core message for the trace: secrets masked, addresses without their query.
std::string shell_message_text(const FormsMessage& message);

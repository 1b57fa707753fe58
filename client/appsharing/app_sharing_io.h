/*
 * Pairs one manager with the channels made through it, with calls running both ways. CreateChannel
 * hands the caller ownership of a channel, while the manager's own channels list holds plain
 * pointers that Add enters and Remove takes out. Applications reported by the image buffer can be
 * shared on channels, where each sink or session carries an application id and a one-byte session
 * id. Peer data enters a channel at SctpRecv, and the channel can pass it up to the manager, which
 * can reach the other channels through its list.
 */
#pragma once

// The application-sharing device manager and the sharing channel of each data channel of a call.
// The manager lists shareable windows and screens through the image buffer, shares them on the
// channels of a context (screen sinks on JRFB channels, remote-control sessions on JRFB2 ones)
// and relays what channels receive to the web viewer's containers. Event-loop thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/clipboard.h"
#include "client/appsharing/image_buffer.h"
#include "client/appsharing/remote_control.h"
#include "client/appsharing/remote_control_session.h"
#include "client/appsharing/screen_buffer.h"
#include "client/appsharing/sharing_messages.h"
#include "client/audio/device_io.h"
#include "client/audio/selected_device.h"
#include "client/core/iomux.h"
#include "client/media/media.h"

class IInstanceLog;
class AppSharingIo;
class AppSharingIoChannel;
namespace appsharing {
class ConferenceRelay;
}

// The object acts as the callback target for its sinks, its remote-control executor and its timer,
// and the manager refers to it by address. That is why it can be neither copied nor moved. UIoExec
// is a private base, so outside code cannot convert a channel to that interface.
class AppSharingIoChannel : public IMediaIoChannel,
                            public appsharing::UScreenSink,
                            public URemoteControl,
                            public UTimer,
                            private UIoExec {
public:
    static constexpr uint32_t kContainerType = 7;
    static constexpr size_t kKeyboardQueue = 256;

    AppSharingIoChannel(IIoMux* iomux, AppSharingIo* manager, UMediaIoChannel* user, const IInstanceLog* log,
                        const char* dn, appsharing::SharingOptions* options);
    ~AppSharingIoChannel() override;
    AppSharingIoChannel(const AppSharingIoChannel&) = delete;
    AppSharingIoChannel& operator=(const AppSharingIoChannel&) = delete;

    void Initialize(void* context, const char* channelId, uint32_t coder);
    void Open();
    // The peer's bytes come in here, not through RtpRecv, which is an empty override like Start
    // and Stop.
    void SctpRecv(const uint8_t* data, size_t length);
    void SctpAck(uint32_t key);

    // IMediaIoChannel
    void Start() override {}
    void Stop() override {}
    void Close() override;
    void RtpRecv(const uint8_t*, size_t, uint32_t, int16_t, bool) override {}

    // UScreenSink
    void SctpSend(const uint8_t* data, size_t length, uint32_t key) override;
    void ContainerSend(const uint8_t* data, size_t length) override;
    // The rectangle stops at this level: the manager's RequestRegion takes only the application
    // id.
    void RequestRegion(uint32_t appId, int x, int y, int width, int height) override;
    void RequestNewPicture(uint32_t appId) override;

    // URemoteControl
    void MouseWheel(int delta) override;
    void MouseButtonDown(int key) override;
    void MouseButtonUp(int key) override;
    void RemoteControlCloseComplete() override;

    void TimerOnTimeout(ITimer* timer) override;

    // From the manager.
    void SignalingMessage(const uint8_t* data, size_t length);
    void CreateScreenSink(uint32_t appId, uint8_t sessionId, const char* name, const char* description,
                          appsharing::ScreenBuffer* buffer, unsigned bitrate, unsigned ackWait, const char* localName);
    void RemoveScreenSink(appsharing::ScreenBuffer* buffer);
    void CreateRemoteControlSession(uint32_t appId, uint8_t sessionId, const char* name, const char* description,
                                    const char* localName);
    void RemoveRemoteControlSession(uint32_t appId);
    // The application id comes last here and in UpdateResolution, but first in RequestRegion. All
    // of these arguments are integers, so a call with them in the wrong order still compiles.
    void MousePosition(int x, int y, int pointerType, uint32_t appId);
    void UpdateResolution(int width, int height, uint32_t appId);
    // The block is shared and const, so one block can wait in the queues of several channels
    // without its pixels being copied, and it lives until the last holder drops it. No channel may
    // change it.
    void ImageBlock(std::shared_ptr<const appsharing::RcpBlock> block);
    void SendImageBlocks(uint32_t appId);

    void* Context() const { return context; }
    const std::string& ChannelId() const { return channelId; }
    // The participant behind the channel, as the peer's last INFO_ADD_PARTICIPANT named it.
    const std::string& RemoteName() const { return remoteName; }
    // Marks a session id of ours as a conference session forwarded on this channel (its replies go
    // to the relay), or no longer.
    void RegisterForwardingSession(uint8_t sessionId);
    void UnregisterForwardingSession(uint8_t sessionId);
    uint32_t ContainerType() const { return containerType; }
    uint32_t Coder() const { return coder; }
    bool IsOpen() const { return open; }
    uint32_t ControlToken() const { return token; }
    // The session stays owned by the sessions list, so the pointer must not be kept beyond the
    // session's removal.
    appsharing::RemoteControlSession* Session(uint8_t sessionId) const;
    // A clipboard transfer to the peer; false when it is too long for its kind.
    bool SendClipboard(appsharing::ClipboardKind kind, const uint8_t* data, size_t length) {
        return clipboardOut.Transfer(kind, data, length);
    }
    bool ClipboardFileDataQueued() const { return clipboardOut.FileDataQueued(); }
    const appsharing::ClipboardSender& ClipboardOut() const { return clipboardOut; }

private:
    // Owns the sink but only borrows the buffer, so the buffer has to outlive every use the sink
    // makes of it. Sessions are matched by application, session id or buffer, as the create and
    // remove methods take different keys.
    struct SinkSession {
        uint32_t appId;
        uint8_t sessionId;
        std::unique_ptr<appsharing::ScreenSink> sink;
        appsharing::ScreenBuffer* buffer;
        bool created = false, removing = false;
    };
    // Keeps its own copy of the bytes, because a message that arrives ahead of its turn has to
    // wait after the receive buffer is gone.
    struct KeyboardMessage {
        uint16_t sequence;
        uint8_t session;
        std::vector<uint8_t> bytes;
    };
    struct Statistics {
        uint64_t samples = 0, total = 0, window = 0;
        int64_t start = 0, windowStart = 0;
    };

    void IoExec(void* context) override;
    int64_t Now() const;
    // Takes the counters by reference so that the same code serves both tx and rx; send tells it
    // which direction it is counting.
    void Count(Statistics& s, size_t length, bool send);
    void SendDirect(const uint8_t* data, size_t length, uint32_t key);
    void ToViewer(const uint8_t* data, size_t length);
    // The "no control" value never matches, even when it equals the stored token. Since token
    // starts at kNoControl, a message carrying kNoControl is refused before control is granted,
    // where a plain comparison would accept it.
    bool TokenMatches(uint32_t value) const { return value != appsharing::msg::kNoControl && value == token; }
    void AutoViewer(const uint8_t* data, size_t length);
    // Unlike SctpRecv, this takes a writable buffer, so a caller that only has const bytes must
    // pass a copy.
    void JrfbRecv(uint8_t* data, size_t length);
    void RemoteControlMessageRecv(const uint8_t* data, size_t length);
    void RemoteMouse(const uint8_t* data, uint8_t session);
    void RunCommand(uint8_t session, const uint8_t* json, size_t length);
    void Keyboard(const uint8_t* data, size_t length);
    void RunKeyboard(const KeyboardMessage& m);
    // Works per session: the same sequence number on two different sessions is not a repeat.
    bool DuplicateInfo(uint8_t session, uint8_t sequence);
    void UpdateControlToken(const uint8_t* data, size_t length);

    IIoMux* iomux;
    AppSharingIo* manager;
    UMediaIoChannel* user;
    const IInstanceLog* log;
    appsharing::SharingOptions* options;
    // Owned here, but it ends asynchronously: the executor reports through
    // RemoteControlCloseComplete, so the channel has to stay alive until that call has come.
    std::unique_ptr<IRemoteControl> executor;
    ITimer deletions;
    void* context = nullptr;
    std::string channelId;
    uint32_t containerType = 5;
    uint32_t coder = 192;
    bool open = false, closed = false, closing = false;
    std::string localName, remoteName;
    uint32_t token = appsharing::msg::kNoControl;
    uint8_t lastForwardingInfo = 255;
    // Session ids are one byte, so 256 entries cover every index and no bounds check is needed.
    // The wider int32_t elements leave room for values that are not session ids. There is no
    // initializer, so the constructor must fill the arrays before anything reads them.
    std::array<int32_t, 256> forward, reverse, forwarding;
    int lastMouseX = 0, lastMouseY = 0;
    // The starting values differ from any pointer at (0, 0) with a type of 0 or more, so a first
    // position in the top left corner still compares as a change.
    int pointerX = -100, pointerY = -100, pointerType = -1;
    std::list<std::unique_ptr<appsharing::RemoteControlSession>> sessions;
    std::list<SinkSession> sinks;
    // Stored as int because all 256 byte values are valid sequences. With -1 stored, a first
    // message with sequence 0 is new; once 0 is stored, the same sequence again compares equal.
    // Like the tables above, it has to be filled by the constructor.
    std::array<int, 256> lastInfo; // per session: sequence of the last info message, -1 none
    bool keyboardInitialised = false;
    // In 16-bit arithmetic the successor of 65535 is 0, so with this start value sequence 0 is the
    // next in order. Comparisons have to allow for the same wrap later on: 0 follows 65535 and is
    // not older than it.
    uint16_t lastKeyboard = 65535;
    std::deque<KeyboardMessage> keyboardQueue; // in sequence order after lastKeyboard
    std::deque<std::shared_ptr<const appsharing::RcpBlock>> blocks;
    Statistics tx, rx;
    appsharing::ClipboardSender clipboardOut;
    appsharing::ClipboardReceiver clipboardIn;
};

// The manager. Created once by the media service beside the audio and video managers.
class AppSharingIo : public IDeviceIo,
                     public appsharing::UImageBuffer,
                     public appsharing::UImageBlockFeed,
                     public UTimer,
                     private UIoExec {
public:
    using ImageBufferFactory = std::function<std::unique_ptr<appsharing::IImageBuffer>(appsharing::UImageBuffer*)>;
    using RemoteControlFactory = std::function<std::unique_ptr<IRemoteControl>(URemoteControl*)>;

    // An empty factory is allowed as an argument, but calling an empty std::function throws, so it
    // has to be tested before use.
    AppSharingIo(IIoMux* iomux, const IInstanceLog* log, const appsharing::SharingOptions& options,
                 ImageBufferFactory imageBuffers = nullptr);
    // ConferenceRelay and Application are only declared in this header, and a unique_ptr needs the
    // complete type to delete its object. The destructor therefore has to be defined where both
    // types are complete, not inline here.
    ~AppSharingIo() override;
    AppSharingIo(const AppSharingIo&) = delete;
    AppSharingIo& operator=(const AppSharingIo&) = delete;

    void Initialize(UAppSharingIo* sharingUser, UDeviceIo* deviceUser);
    void Close();
    void SignalingMessage(void* container, const void* data, size_t length);
    // Container and channel can turn up in either order. The context, id and type given here are
    // the same three values a channel passes to CheckRemoteContainers, which lets a container
    // registered earlier be found for a channel that comes later.
    void AddRemoteContainer(void* context, void* container, const char* channelId, uint32_t type);
    void RemoveRemoteContainer(void* container, uint32_t type);
    void SubscribeApplications();
    void UnsubscribeApplications();
    void ShareApplication(void* context, uint32_t appId, bool admin);
    void UnshareApplication(void* context, uint32_t appId);
    void UnshareAllApplication(void* context);
    // The caller owns the result. The manager's list does not keep a channel alive, so a channel
    // must be out of that list before it is destroyed.
    std::unique_ptr<AppSharingIoChannel> CreateChannel(UMediaIoChannel* user, const char* dn);
    // Executors that already exist are owned by their channels and are not replaced by a new
    // factory.
    void SetRemoteControlFactory(RemoteControlFactory factory) { remoteControls = std::move(factory); }
    // Where the executors send key events (the platform layer) and the X server their pointer
    // events go to (empty: $DISPLAY).
    void SetRemoteInput(UAppClientMain* keys, std::string display = {}) {
        remoteKeys = keys;
        remoteDisplay = std::move(display);
    }

    // IDeviceIo: no devices
    void AddDeviceUser(UDeviceIo* user) override { deviceUsers.Add(user); }
    void RemoveDeviceUser(UDeviceIo* user) override { deviceUsers.Remove(user); }
    void AddSelectUser(USelectDeviceIo*) override {}
    void RemoveSelectUser(USelectDeviceIo*) override {}
    void QueryDevices(void* source) override;
    void StartDevice(void*, void*, const char*, int) override {}
    void StopDevice(void*, const char*) override {}
    const char* GetDeviceIo(const char*) override { return nullptr; }
    int GetDeviceIoType(const char*) override { return 0; }
    void SelectDevice(const char*, const char*) override {}
    void ChangeDevice(const char*, const char*) override {}

    // UImageBuffer
    void Add(uint32_t appId, const std::string& name, const std::string& description, const std::string& icon,
             bool desktop) override;
    void Remove(uint32_t appId) override;
    void CloseComplete() override;
    // Raw samples are ignored; picture data moves through the block calls, FetchImageBlock and
    // SendImageBlocks.
    void ImageBufferSample(uint32_t, const uint8_t*, size_t, int, int, uint32_t, uint32_t) override {}

    // UImageBlockFeed
    size_t FetchImageBlock(uint32_t appId) override;
    void SendImageBlocks(uint32_t appId) override;

    void TimerOnTimeout(ITimer* timer) override;

    // From the channels.
    void Add(AppSharingIoChannel* channel);
    // Overloads the Remove that takes an application id. A literal 0 converts equally well to an
    // id and to a null pointer, so such a call is ambiguous and does not compile; pass a typed
    // value.
    void Remove(AppSharingIoChannel* channel);
    void CheckRemoteContainers(void* context, const char* channelId, uint32_t type);
    void SctpRecv(AppSharingIoChannel* channel, const uint8_t* data, size_t length);
    void Conference(AppSharingIoChannel* channel, const uint8_t* data, size_t length);
    bool GetWindowPosition(uint8_t sessionId, int& x, int& y, int& scale);
    void ForceCapture(uint8_t sessionId);
    void ForwardingSctpAck(AppSharingIoChannel* channel, uint32_t key);
    const std::list<AppSharingIoChannel*>& Channels() const { return channels; }
    const appsharing::ConferenceRelay& Relay() const { return *relay; }
    void RequestRegion(uint32_t appId);
    void RequestNewPicture(uint32_t appId);
    void MouseWheel(int) {}
    void MouseButtonDown(int) {}
    void MouseButtonUp(int) {}
    // The image buffer's size of a shared application, for its remote-control sessions.
    void UpdateResolution(int width, int height, uint32_t appId);
    // Returns the current value and then steps on: the first id is 0, and after 255 the byte wraps
    // to 0 again. The counter belongs to the manager, so all channels draw from one sequence.
    uint8_t NextSessionId() { return sessionCounter++; }
    const std::string& LocalName() const { return localName; }
    void SetLocalName(const std::string& name) {
        // The first non-empty name stays. After "A", a later "B" changes nothing, while an empty
        // name leaves the way open for the next call.
        if (localName.empty()) localName = name;
    }
    std::unique_ptr<IRemoteControl> CreateRemoteControl(URemoteControl* user);
    // Points into the manager, so it is valid only as long as the manager is, and whoever holds it
    // sees later changes to the options.
    appsharing::SharingOptions* Options() { return &options; }

    // The image buffer's clipboard news (none on this platform): to every channel, or requests to
    // the channel the last file formats came from.
    void ClipboardUpdate(const uint8_t* data, size_t length);
    void ClipboardFileFormats(const uint8_t* data, size_t length);
    void ClipboardFileRequest(const uint8_t* data, size_t length);
    void ClipboardFiles(const uint8_t* data, size_t length);
    void ClipboardFileDataRequest(const uint8_t* data, size_t length);
    void ClipboardFileData(const uint8_t* data, size_t length);
    // A transfer the peer completed on a channel, and a channel's file data all acknowledged.
    void RxClipboard(AppSharingIoChannel* channel, appsharing::ClipboardKind kind, const uint8_t* data, size_t length);
    void ClipboardDrained() { clipboardRequests.Drained(); }
    // What the image buffer is handed of received transfers (this platform's takes nothing: dropped).
    using ClipboardReceiver = std::function<void(appsharing::ClipboardKind, const uint8_t*, size_t)>;
    void SetClipboardReceiver(ClipboardReceiver r) { clipboardReceiver = std::move(r); }
    AppSharingIoChannel* ClipboardChannel() const { return clipboardChannel; }
    const IInstanceLog* Log() const { return log; }

    // What tests look at.
    struct Container {
        // The context and session pointers are opaque and not owned. The id is a string copy, so
        // the caller's characters need not outlive AddRemoteContainer.
        void* context;
        void* session;
        std::string id;
        uint32_t type;
    };
    const std::vector<Container>& Containers() const { return containers; }
    bool Subscribed() const { return subscribed; }

private:
    struct Application;
    class ResolutionRelay;
    Application* Available(uint32_t appId);
    Application* Shared(uint32_t appId);
    void StartOn(AppSharingIoChannel* channel, Application& app);
    // Static because the answer depends on the application's own record alone, not on the
    // manager's state.
    static bool SharedBy(const Application& app, void* context);
    // For that context only (the entry goes with its last one), or for all with none.
    void Unshare(std::list<std::unique_ptr<Application>>::iterator it, void* context = nullptr);
    void Reset();
    void Capture(Application& app);
    void CompleteClose();
    void IoExec(void* context) override;

    IIoMux* iomux;
    const IInstanceLog* log;
    appsharing::SharingOptions options;
    ImageBufferFactory imageBuffers;
    RemoteControlFactory remoteControls;
    UAppClientMain* remoteKeys = nullptr;
    std::string remoteDisplay;
    // Not owned and null at first. It must not stay set once that channel is gone, since clipboard
    // requests are sent through it.
    AppSharingIoChannel* clipboardChannel = nullptr;
    ClipboardReceiver clipboardReceiver;
    appsharing::ClipboardDataRequests clipboardRequests;
    UAppSharingIo* user = nullptr;
    UDeviceIo* deviceUser = nullptr;
    DeviceUserList<UDeviceIo> deviceUsers;
    std::unique_ptr<appsharing::IImageBuffer> imageBuffer;
    bool subscribed = false, closing = false, closeReported = false;
    // Plain pointers, not owned. Removing a channel invalidates the iterator to its entry, so a
    // loop that may lead to Remove has to step past the entry first.
    std::list<AppSharingIoChannel*> channels;
    std::unique_ptr<appsharing::ConferenceRelay> relay;
    std::vector<Container> containers;
    // The entries are held by pointer in lists, so an Application keeps its address while others
    // are added or removed. Unshare may erase the entry its iterator refers to, so a caller
    // walking the list must take the next iterator before the call.
    std::list<std::unique_ptr<Application>> available, shared;
    uint8_t sessionCounter = 0;
    std::string localName;
};

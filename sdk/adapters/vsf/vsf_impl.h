#pragma once

// One VSF client connection (a vendor softphone or the desktop client's headset provider) as a
// softphone adapter: greeting, the receive thread that cuts the byte stream into documents, one
// executor task per message, and the connection requests (establish, log in, log out, terminate).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/vsf/call_control_listener.h"
#include "sdk/adapters/vsf/vsf_connection.h"
#include "sdk/adapters/vsf/vsf_document_cutter.h"
#include "sdk/adapters/vsf/xml_message_object.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/cj_presence_finder.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::vsfbridge {

namespace internal {
// The factory's view of an adapter: the descriptor it serves.
class IVsfBridgeInterface {
public:
    // The connection's descriptor; 0 once it is closed.
    virtual int GetSocketID() const = 0;

protected:
    ~IVsfBridgeInterface() = default;
};
} // namespace internal

// Threads: the factory's accept thread constructs it and calls connect(); the receive thread reads, cuts,
// parses and posts, and answers a terminate request itself; the executor runs every message handler;
// a short clean-up thread asks the factory for removal. Tasks and the clean-up thread hold weak
// references, so none of them runs on an ended adapter. A login's pause runs on a timer thread of the
// adapter's own; meanwhile this connection's later messages are held on the executor, in order.
class CVSFImpl : public softphone_hub::ISPAdapterInterface,
                 public internal::IVsfBridgeInterface,
                 public std::enable_shared_from_this<CVSFImpl> {
public:
    static constexpr std::chrono::milliseconds kLoginPause{1500};
    // An unfinished last document is kept for the next read up to this size, then dropped.
    static constexpr size_t kMaxCarriedDocument = internal::VsfDocumentCutter::kMaxCarried;

    // Takes over socket. Starts nothing: connect() greets and reads once the factory has listed and
    // registered the adapter.
    CVSFImpl(std::shared_ptr<logmanager::ILogManager> log, softphone_hub::ISPAdapterListener& hub, int socket,
             const std::function<void(int)>& removal, std::chrono::milliseconds loginPause = kLoginPause);
    ~CVSFImpl() override;

    CVSFImpl(const CVSFImpl&) = delete;
    CVSFImpl& operator=(const CVSFImpl&) = delete;

    // Starts the receive thread, which greets with "EvtSocketConnected" and reads; once. False when no
    // thread could be started: nothing was sent, and the adapter must be removed.
    bool connect();

    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    // The softphone's name; empty before "ReqEstablishConnection". Any thread.
    std::string GetID() const override;
    int GetSocketID() const override;

private:
    using Message = std::shared_ptr<internal::CXMLMessageObject>;

    // --- receive thread ---
    bool StartReceivingDataFromVSF();
    void StartReceive();
    // False once a terminate request ended the connection.
    bool ReceiveDataFromClient(const std::string& data);
    Message GetMessageObject(const std::string& document) const;
    void TerminateConnection(const Message& message);
    void StartCleanUp();

    // --- executor ---
    void Post(const Message& message);
    void Dispatch(const Message& message);
    void Handle(const Message& message);
    bool HandleConnectionRequest(const Message& message);
    // Calls and the softphone's other news: acknowledged, and reported to the device library once the
    // softphone is logged in (before that there is no handle into the library).
    ReturnCode HandleCallEvents(const Message& message);
    void HandleHSEventsToSoftPhone(const Message& message);
    void HandleLoggingEvents(const Message& message);
    void HandleActiveDeviceChange(const Message& message);
    void HandlePresenceEvent(const Message& message) const;
    void HandleSystemInformation(const Message& message) const;
    void HandleSPPresentingStatus(const Message& message) const;
    void HandleIMNotification(const Message& message) const;
    void HandleDNDStatus(const Message& message) const;
    void SendAckToSoftPhone(const std::string& requestId, const std::string& requestName, ReturnCode code,
                            const std::string& conferenceId, const std::string& callId) const;
    bool HandleMuteAndUnMuteEvent(const std::string& requestId, bool mute) const;
    void SendActiveDeviceChangedAck(const Message& message, int status, const std::string& headsetPath) const;
    // A fresh acknowledgement with the softphone id, the request's id and return code 0, written.
    void SendPlainAck(const char* name, const Message& request) const;
    bool GetSystemInformation(std::string& productName, std::string& version) const;
    void ScheduleLoginCompletion();
    void CompleteLogin();
    void ConstructCJPresenceFinder();

    // --- any thread ---
    ssize_t SendConnectionAckToSoftPhone(const std::string& name, const std::string& softphoneId,
                                         const std::string& requestId, ReturnCode code) const;
    ssize_t SendData(const std::string& document) const;
    void SetVendorSoftphoneName(const std::string& name);
    void RemoveAdaptorFactoryInstance() const;
    void closeConnection();
    void Log(int level, const char* tag, int line, const std::string& text) const;

    const int m_nSocket; // the descriptor as the factory knows it
    const std::function<void(int)> m_fnRemoval;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::chrono::milliseconds m_loginPause;
    const std::shared_ptr<VsfConnection> m_pConnection;

    mutable std::mutex m_nameMutex;
    std::string m_strSoftphoneName; // under m_nameMutex

    std::thread m_receiveThread;
    std::atomic<bool> m_bRunning{true};
    std::atomic<bool> m_bConnected{false}; // connect() ran
    std::mutex m_adapterMutex;             // the destructor's whole run and the logging acknowledgements
    internal::VsfDocumentCutter m_cutter;  // receive thread only

    // The login pause.
    std::mutex m_timerMutex;
    std::condition_variable m_timerWake;
    bool m_bTimerStop = false; // under m_timerMutex
    std::thread m_loginTimer;

    AdapterCommon::CCallControlLogger m_callControlLogger;
    CCallControlListener m_listener; // outlives the call-control instance that calls it
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_pCallControl;   // executor
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pEventHandler; // executor
    std::shared_ptr<cj_presence_finder::CJPresenceFinder> m_pPresenceFinder;         // executor
    bool m_bLoginPending = false;                                                    // executor
    std::deque<Message> m_heldMessages;                                              // executor

    static std::atomic<int> m_nUnknownSoftphoneCount;
};

} // namespace kolt_sdk::vsfbridge

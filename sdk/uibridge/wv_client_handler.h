#pragma once

#include <Poco/JSON/Object.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/uibridge/iui_client_handler.h"
#include "sdk/uibridge/iui_interface.h"
#include "sdk/uibridge/iwebsocket_server.h"
#include "sdk/uibridge/ui_message.h"

namespace kolt_sdk::uibridge {

// The request side of one UI client: every received text becomes a task on the executor, where it is
// parsed, validated, dispatched to the orchestrator's IUIInterface and answered on the same connection.
//
// Queued tasks hold a weak reference, so a handler dropped after its connection ended is not used. The
// name and agent flag are read by the notification fan-out on other threads (and on this thread while a
// request is dispatched), so they have their own guard and never wait for m_requestMutex.
class CWVClientHandler : public IWssClientHandler, public std::enable_shared_from_this<CWVClientHandler> {
public:
    CWVClientHandler(ConnectionHandle handle, const std::string& clientName,
                     std::shared_ptr<logmanager::ILogManager> logManager);
    ~CWVClientHandler() override = default;

    CWVClientHandler(const CWVClientHandler&) = delete;
    CWVClientHandler& operator=(const CWVClientHandler&) = delete;

    std::string getClientName() const override;
    ConnectionHandle GetConnectionHandle() const override;
    bool getAgentFlag() const override;
    void OnWSMessage(ConnectionHandle handle, message_ptr message) override;

    void setClientName(const std::string& name);
    void setAgentFlag(bool agent);

    // Parses, validates, dispatches and answers one text. Nothing leaves: a text that is not a JSON
    // object, or a request that cannot be read, is logged and dropped.
    void HandleJsonMessage(const std::string& text);
    int HandleWVMessage(const UiBridgeMessage::UIMessage& request, std::string& error);

private:
    using JsonObject = Poco::JSON::Object;
    using JsonObjectPtr = Poco::JSON::Object::Ptr;

    void GetCommonResponseFormatJson(JsonObject& json, const UiBridgeMessage::UIMessage& request) const;
    void GetCommonFormatJson(JsonObject& json, const UiBridgeMessage::UIMessage& request,
                             const JsonObjectPtr& data) const;
    // True when building or sending the error response failed.
    bool SendErrorMessage(const UiBridgeMessage::UIMessage& request, const std::string& error, std::string& exception);
    void SendResponse(const UiBridgeMessage::UIMessage& request, const JsonObjectPtr& data);
    // The text as an object, or an empty object for an empty text. Throws for text that is not an object.
    static JsonObjectPtr ParseObject(const std::string& text);

    int HandleGetNamesOfConnectedHSRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleGetDefaultSPPresenceRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleGetDefaultDeviceSettingRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleGetAvailableSPDetailsRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleGetAppStateRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleGetAppVersionRequest(const UiBridgeMessage::UIMessage& request, std::string& error);

    int HandleSetCCSettingRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    void HandleSetCCDefaultSP(const std::shared_ptr<UICCSettingsDetails>& settings, const JsonObjectPtr& data) const;
    void HandleSetCCAudioMode(const std::shared_ptr<UICCSettingsDetails>& settings, const JsonObjectPtr& data) const;
    int HandleGetKBLSettingRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleSetKBLSettingRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleSetDeviceUpdateRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleSetDeviceStateRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleAgentRegisterRequest(const UiBridgeMessage::UIMessage& request, std::string& error);
    int HandleHeartBeatRequest(const UiBridgeMessage::UIMessage& request, std::string& error);

    // Runs one request handler's steps; a JSON error becomes code 1 with its text, any other error too.
    template <class Steps>
    int Guard(const std::string& command, std::string& error, Steps&& steps);
    // As Guard for the requests the UI interface answers: without one registered, code 7.
    template <class Steps>
    int GuardWithInterface(const std::string& command, std::string& error, Steps&& steps);

    void Log(int level, const char* component, int line, const std::string& text) const;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    ConnectionHandle m_connectionHandle;
    std::shared_ptr<IUIInterface> m_uiInterface;
    std::shared_ptr<IWebSocketServer> m_webSocketServer;
    std::atomic<bool> m_isAgent{false};
    mutable std::mutex m_nameMutex;
    std::string m_clientName;
    std::mutex m_requestMutex;
};

} // namespace kolt_sdk::uibridge

#pragma once

// Service test helper: stand-ins for the browser phone bridge as the browser call listener meets it:
// one recorder of the softphone callbacks (for the REST owner here, for the websocket handler in the
// websocket tests), and the factory, each recording what it is asked.

#include <Poco/Exception.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/browsercalllistener/wbcc_factory.h"

namespace wbcc_test {

// One call into the owner: its operation and its arguments as text.
struct OwnerCall {
    std::string operation;
    std::vector<std::string> arguments;
    bool operator==(const OwnerCall& other) const {
        return operation == other.operation && arguments == other.arguments;
    }
};

inline std::string Flag(bool value) {
    return value ? "true" : "false";
}

// Records what a softphone's handler asks of the bridge. Base is the REST softphone's owner interface or
// the listener's websocket handler: both name these callbacks alike. A callback answers results[name]
// when set, else callbackResult, and throws a Poco error, once recorded, when its name is `throwing`.
template <class Base>
class RecordingCallbacks : public Base {
public:
    using Base::Base;

    int callbackResult = 0;
    std::map<std::string, int> results;
    std::string throwing;

    std::vector<OwnerCall> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int Count(const std::string& operation) const {
        int n = 0;
        for (const auto& call : Calls()) n += call.operation == operation;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

    int CallCreated(WBCC::CallDirection direction, const std::string& id, std::string&) override {
        return Add("CallCreated", {std::to_string(direction), id});
    }
    int CallRejected(const std::string& id, std::string&) override { return Add("CallRejected", {id}); }
    int CallHeld(const std::string& id, std::string&) override { return Add("CallHeld", {id}); }
    int CallResumed(const std::string& id, std::string&) override { return Add("CallResumed", {id}); }
    int CallAccepted(const std::string& id, WBCC::CallDirection direction, std::string&) override {
        return Add("CallAccepted", {id, std::to_string(direction)});
    }
    int CallEnded(const std::string& id, std::string&) override { return Add("CallEnded", {id}); }
    int CallMuted(bool muted, std::string&) override { return Add("CallMuted", {Flag(muted)}); }
    int CallFailed(const std::string& id, std::string&) override { return Add("CallFailed", {id}); }
    int ConfCallCreated(const std::string& id, std::string&) override { return Add("ConfCallCreated", {id}); }
    int ConfCallEnded(const std::string& id, std::string&) override { return Add("ConfCallEnded", {id}); }
    int ConfCallOnHold(const std::string& id, std::string&) override { return Add("ConfCallOnHold", {id}); }
    int ConfCallResumed(const std::string& id, std::string&) override { return Add("ConfCallResumed", {id}); }
    int OffHookResponse(int number, std::string&) override { return Add("OffHookResponse", {std::to_string(number)}); }
    int EnableLogging(const std::string& file, std::string&) override { return Add("EnableLogging", {file}); }
    int DisableLogging(std::string&) override { return Add("DisableLogging", {}); }
    int ActiveDeviceChanged(int status, const std::string& path, std::string&) override {
        return Add("ActiveDeviceChanged", {std::to_string(status), path});
    }
    int RedialLastUserResponse(int number, const char* called, std::string&) override {
        return Add("RedialLastUserResponse", {std::to_string(number), called ? called : ""});
    }
    int DNDCallAccepted(const std::string& id, WBCC::CallDirection direction, std::string&) override {
        return Add("DNDCallAccepted", {id, std::to_string(direction)});
    }
    int SetPresenceRequest(std::string& id, std::string& state) override {
        return Add("SetPresenceRequest", {id, state});
    }
    int SetIMNotification() override { return Add("SetIMNotification", {}); }
    int SetPresentingStatus(bool presenting) override { return Add("SetPresentingStatus", {Flag(presenting)}); }
    int SetDNDStatus(bool dnd) override { return Add("SetDNDStatus", {Flag(dnd)}); }

protected:
    // Records one call; its answer as above.
    int Add(std::string operation, std::vector<std::string> arguments) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({operation, std::move(arguments)});
        }
        if (!throwing.empty() && operation == throwing) throw Poco::IllegalStateException("bridge failed");
        auto found = results.find(operation);
        return found == results.end() ? callbackResult : found->second;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<OwnerCall> m_calls;
};

// The owner of one REST softphone root. registerResult and connectionResult (with their texts) are what
// the two login steps answer.
class RecordingSFHandler : public RecordingCallbacks<kolt_sdk::restadapter::IRESTSFHandler> {
public:
    int registerResult = 0;
    std::string registerText;
    int connectionResult = 0;
    std::string connectionText;
    int unregisterResult = 0;
    // What GetSystemInformation reports.
    std::string productName, productVersion, fileVersion;

    int RESTSoftPhoneRegister(const std::string& name, const std::string& iconImage, bool redial, bool offHook,
                              bool mute, std::string& errorText) override {
        Add("RESTSoftPhoneRegister", {name, iconImage, Flag(redial), Flag(offHook), Flag(mute)});
        if (registerResult != 0) errorText = registerText;
        return registerResult;
    }
    int RESTSoftPhoneUnRegister(bool flag, std::string& errorText) override {
        Add("RESTSoftPhoneUnRegister", {Flag(flag)});
        errorText = "owner's own text";
        return unregisterResult;
    }
    int RESTSoftPhoneConnectionChanged(bool loggedIn, std::string& errorText) override {
        Add("RESTSoftPhoneConnectionChanged", {Flag(loggedIn)});
        if (connectionResult != 0) errorText = connectionText;
        return connectionResult;
    }
    int GetSystemInformation(std::string& product, std::string& version, std::string& file) override {
        product = productName;
        version = productVersion;
        file = fileVersion;
        return Add("GetSystemInformation", {});
    }
};

// The bridge's factory: REST roots made on request (each with its own recording owner) and kept by name;
// websocket requests only recorded.
class FakeWBCCFactory : public BrowserCallListener::IWBCCFactory {
public:
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSServer>,
                          BrowserCallListener::WSConnectionHandle, const std::string& name) override {
        Add("GetWebSocketSFHandler(ws)", {Flag(create), name});
        return nullptr;
    }
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSSServer>,
                          BrowserCallListener::WSConnectionHandle, const std::string& name) override {
        Add("GetWebSocketSFHandler(wss)", {Flag(create), name});
        return nullptr;
    }
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer>,
                            BrowserCallListener::WSConnectionHandle) override {
        Add("WSConnectionClosed(ws)", {});
    }
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer>,
                            BrowserCallListener::WSConnectionHandle) override {
        Add("WSConnectionClosed(wss)", {});
    }
    std::shared_ptr<kolt_sdk::restadapter::CRestHandler> GetRESTSFHandler(bool create,
                                                                          const std::string& name) override {
        Add("GetRESTSFHandler", {Flag(create), name});
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_softphones.find(name);
        if (found != m_softphones.end()) return found->second.root;
        if (!create) return nullptr;
        Softphone& made = m_softphones[name];
        made.owner = std::make_shared<RecordingSFHandler>();
        made.root = std::make_shared<kolt_sdk::restadapter::CRestHandler>(name, name, *made.owner, nullptr);
        return made.root;
    }

    std::vector<OwnerCall> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The owner of a softphone made here; null when none was made.
    std::shared_ptr<RecordingSFHandler> Owner(const std::string& name) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_softphones.find(name);
        return found == m_softphones.end() ? nullptr : found->second.owner;
    }

private:
    struct Softphone {
        std::shared_ptr<RecordingSFHandler> owner; // declared first: outlives the root that refers to it
        std::shared_ptr<kolt_sdk::restadapter::CRestHandler> root;
    };

    void Add(std::string operation, std::vector<std::string> arguments) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({std::move(operation), std::move(arguments)});
    }

    mutable std::mutex m_mutex;
    std::vector<OwnerCall> m_calls;
    std::map<std::string, Softphone> m_softphones;
};

} // namespace wbcc_test

#include "sdk/adapters/telepo/telepo_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sdk/base/path_provider.h"

namespace kolt_sdk::telepobridge {

namespace {

// The connection thread's stop request; one connection exists at a time.
std::atomic<bool> g_bIsRunning{false};

constexpr int32_t kClientType = 1;
const char* const kVendorName = "Holmgardia";
const char* const kClientId = "Holmgardia-123";
const char* const kClientName = "Holmgardia";
const char* const kCredentialsFile = "telepo.json";

} // namespace

TelepoCredentials ReadTelepoCredentials(const std::shared_ptr<logmanager::ILogManager>& logManager) {
    auto log = [&](const std::string& text) {
        if (logManager) logManager->Log(logmanager::LOG_WARNING, "ReadTelepoCredentials", __LINE__, text);
    };
    const std::string path =
        common_utils::CPathProvider::Resolve(std::string(common_utils::SERVICE_DATA_FOLDER) + kCredentialsFile);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        log("No Telepo settings file: " + path);
        return {};
    }
    // The key is a secret of the integration: a file that others may read or change is not trusted.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        log("Telepo settings file ignored: not a file of this user with owner-only access");
        return {};
    }
    try {
        std::ifstream in(path);
        const auto json = nlohmann::json::parse(in);
        TelepoCredentials credentials;
        credentials.apiKey = json.value("apiKey", "");
        credentials.vendorId = json.value("vendorId", "");
        return credentials;
    } catch (const std::exception&) {
        log("Telepo settings file unreadable");
        return {};
    }
}

CTelepoConnection::CTelepoConnection(std::shared_ptr<logmanager::ILogManager> logManager,
                                     ITelepoSoftPhoneEvents& events)
    : m_pLogManager(std::move(logManager)), m_events(events) {
    g_bIsRunning = false;
    Log("CTelepoConnection", __LINE__, "Created Telepo Connection");
    m_thread = std::thread([this] { InitializeTelepoEventListener(); });
}

CTelepoConnection::~CTelepoConnection() {
    DestroyTelepoConnection();
}

void CTelepoConnection::Log(const char* tag, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, tag, line, text);
}

void CTelepoConnection::InitializeTelepoEventListener() {
    const char* tag = "InitializeTelepoEventListener";
    Log(tag, __LINE__, "Start");
    std::shared_ptr<mitel::MitelEngine> engine;
    try {
        engine = mitel::MitelEngine::create(m_pLogManager);
        auto manager = std::make_shared<CConnectionManager>(m_pLogManager, m_events);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pConnectionManager = manager;
        }
        engine->subscribeToConnectionStatusEvents(manager);
        const TelepoCredentials credentials = ReadTelepoCredentials(m_pLogManager);
        // The start parameters carry the key: never logged.
        engine->start(kClientType, credentials.apiKey, credentials.vendorId, kVendorName, kClientId, kClientName);
        Log(tag, __LINE__, "Telepo Event Listener in Waiting mode");
        while (!g_bIsRunning) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        engine->subscribeToConnectionStatusEvents(nullptr);
        engine->stop();
    } catch (const std::exception& error) {
        Log(tag, __LINE__, std::string("Exception : ") + error.what());
    }
    engine.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pConnectionManager.reset();
    }
    Log(tag, __LINE__, "End");
}

void CTelepoConnection::DestroyTelepoConnection() {
    g_bIsRunning = true;
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

std::shared_ptr<mitel::CallService> CTelepoConnection::CallService() const {
    std::shared_ptr<CConnectionManager> manager;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        manager = m_pConnectionManager;
    }
    if (!manager || !manager->IsServiceIDValid()) return nullptr;
    auto client = manager->GetClientHandle();
    return client ? client->getCallService() : nullptr;
}

bool CTelepoConnection::IsGetCallServiceValid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pConnectionManager && m_pConnectionManager->IsServiceIDValid();
}

bool CTelepoConnection::Redial(const std::string& remotePartyId) const {
    Log("Redial", __LINE__, "Start");
    bool made = false;
    if (auto service = CallService()) {
        service->placeCall(remotePartyId);
        made = true;
    }
    Log("Redial", __LINE__, "End");
    return made;
}

#define TELEPO_CALL_ACTION(tag, call)                                                                                  \
    Log(tag, __LINE__, "Start");                                                                                       \
    if (auto service = CallService()) service->call;                                                                   \
    Log(tag, __LINE__, "End")

void CTelepoConnection::AcceptCall(const std::string& callId) {
    TELEPO_CALL_ACTION("AcceptCall", answerCall(callId));
}
void CTelepoConnection::EndCall(const std::string& callId) {
    TELEPO_CALL_ACTION("EndCall", hangupCall(callId));
}
void CTelepoConnection::HoldCall(const std::string& callId) {
    TELEPO_CALL_ACTION("HoldCall", holdCall(callId));
}
void CTelepoConnection::ResumeCall(const std::string& callId) {
    TELEPO_CALL_ACTION("ResumeCall", resumeCall(callId));
}
void CTelepoConnection::RejectCall(const std::string& callId) {
    TELEPO_CALL_ACTION("RejectCall", declineCall(callId));
}
bool CTelepoConnection::MuteCall(bool muted) {
    TELEPO_CALL_ACTION("MuteCall", setSystemMicMuted(muted));
    return true;
}

#undef TELEPO_CALL_ACTION

} // namespace kolt_sdk::telepobridge

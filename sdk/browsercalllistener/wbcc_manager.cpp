#include "sdk/browsercalllistener/wbcc_manager.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>

#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <system_error>

#include "platform/peerowner/peer_owner.h"
#include "sdk/browsercalllistener/request_handler.h"
#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/browsercalllistener/wbcc_manager_impl.h"
#include "sdk/common/common_utilities.h"
#include "sdk/common/local_certificate.h"

namespace BrowserCallListener {

using kolt_sdk::common_utils::CCommonUtilities;
using kolt_sdk::logmanager::ILogManager;
using kolt_sdk::logmanager::LOG_DEBUG;
using kolt_sdk::logmanager::LOG_ERROR;
using kolt_sdk::logmanager::LOG_TRACE;
using kolt_sdk::logmanager::LOG_WARNING;
namespace asio = websocketpp::lib::asio;

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr uint16_t kHTTPPort = 41085;
constexpr uint16_t kHTTPPort2 = 41081;
constexpr uint16_t kHTTPSPort = 41086;
constexpr uint16_t kHTTPSPort2 = 41082;
constexpr uint16_t kWSPort = 41087;
constexpr uint16_t kWSPort2 = 41083;
constexpr uint16_t kWSSPort = 41088;
constexpr uint16_t kWSSPort2 = 41084;
constexpr int kBacklog = 64;

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lets in only connections whose peer socket belongs to the service's own user.
class PeerUserFilter : public Poco::Net::TCPServerConnectionFilter {
public:
    explicit PeerUserFilter(std::shared_ptr<ILogManager> logManager) : m_logManager(std::move(logManager)) {}

    bool accept(const Poco::Net::StreamSocket& socket) override {
        auto owner = peerowner::FindPeerSocketOwner(socket.impl()->sockfd());
        if (owner && *owner == ::geteuid()) return true;
        if (m_logManager) {
            m_logManager->Log(LOG_WARNING, "accept", __LINE__,
                              "Refused peer of user " + (owner ? std::to_string(*owner) : std::string("unknown")));
        }
        return false;
    }

private:
    std::shared_ptr<ILogManager> m_logManager;
};

// A listening socket on the loopback address. Address reuse lets a restarted service bind again at
// once; port sharing stays off, so a second listener on the same port fails instead of splitting it.
template <class Socket>
void BindLoopback(Socket& socket, uint16_t port) {
    socket.bind(Poco::Net::SocketAddress(kLoopback, port), true, false);
    socket.listen(kBacklog);
}

} // namespace

// ---- IoThread ----

IoThread::~IoThread() {
    Join();
}

bool IoThread::HasEnded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

bool IoThread::WaitForEnd(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_endedCondition.wait_until(lock, deadline, [this] { return m_ended; });
}

void IoThread::Join() {
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    m_thread.join();
}

// ---- CWBCCManager ----

std::mutex CWBCCManager::m_mutexWbccM;

CWBCCManager::CWBCCManager(std::shared_ptr<ILogManager> log, IWBCCFactory* factory, unsigned int, unsigned int,
                           unsigned int, unsigned int)
    : m_pLogManager(std::move(log)) {
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, "CWBCCManager", __LINE__, "CWBCCManager constructor start");
    m_pImpl = std::make_unique<WBCCManagerImpl>(factory, m_pLogManager);
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, "CWBCCManager", __LINE__, "CWBCCManager constructor End");
}

CWBCCManager::~CWBCCManager() {
    m_pImpl.reset();
}

bool CWBCCManager::StartServices() {
    if (!m_pImpl) return false;
    m_pImpl->StartServices();
    std::lock_guard<std::mutex> lock(m_runningMutex);
    m_bRunning = true;
    return true;
}

bool CWBCCManager::StopServices() {
    std::lock_guard<std::mutex> lock(m_mutexWbccM);
    if (!m_pImpl) return false;
    m_pImpl->StopServices();
    std::lock_guard<std::mutex> running(m_runningMutex);
    m_bRunning = false;
    return true;
}

bool CWBCCManager::AreServicesRunning() const {
    std::lock_guard<std::mutex> lock(m_runningMutex);
    return m_bRunning;
}

// ---- WBCCManagerImpl: construction ----

WBCCManagerImpl::WBCCManagerImpl(IWBCCFactory* factory, std::shared_ptr<ILogManager> logManager)
    : m_pLogManager(std::move(logManager)), m_pFactory(factory) {
    Log(LOG_DEBUG, "WBCCManagerImpl", __LINE__, "WBCCManagerImpl constructor start");
    const std::string folder = CCommonUtilities::getSDKPath();
    m_strCertificateFile = folder + "cert/local.crt";
    m_strPrivateKeyFile = folder + "cert/local.key";
    Initialize();
}

WBCCManagerImpl::~WBCCManagerImpl() {
    Destroy();
}

void WBCCManagerImpl::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, line, text);
}

void WBCCManagerImpl::Initialize() {
    Log(LOG_DEBUG, "Initialize", __LINE__, "Initialize function start");
    if (!m_pThreadPool) m_pThreadPool = std::make_unique<Poco::ThreadPool>("HolmCC", 2, 16, 60);
    if (!m_pConnectionGuard) m_pConnectionGuard = std::make_shared<ConnectionGuard>(m_pLogManager);

    // A plain HTTP port that cannot be bound (another program holds it) leaves that server absent; the
    // other ports still serve.
    InitializeHTTP(m_pHTTPServer, kHTTPPort);
    InitializeHTTP(m_pHTTPServer2, kHTTPPort2);

    if (!m_pHTTPSServer) InitializeHTTPS();

    CreateWebSocketServer(m_pWSServer, kWSPort, false);
    CreateWebSocketServer(m_pWSServer2, kWSPort2, false);
    CreateWebSocketServer(m_pWSSServer2, kWSSPort2, true);
    CreateWebSocketServer(m_pWSSServer, kWSSPort, true);
}

void WBCCManagerImpl::InitializeHTTP(std::unique_ptr<RestServer>& server, uint16_t port,
                                     const Poco::Net::Context::Ptr& context) {
    if (server) return;
    try {
        if (context) {
            Poco::Net::SecureServerSocket socket(context);
            BindLoopback(socket, port);
            server = CreateHTTPServer(socket);
        } else {
            Poco::Net::ServerSocket socket;
            BindLoopback(socket, port);
            server = CreateHTTPServer(socket);
        }
    } catch (const Poco::Exception& e) {
        Log(LOG_ERROR, "Initialize", __LINE__,
            std::string(context ? "HTTPS" : "HTTP") + " port " + std::to_string(port) +
                " not served: " + e.displayText());
    }
}

void WBCCManagerImpl::LoadLegacyProvider() {
    // Providers are looked for in the program's own resources folder when it has one; otherwise
    // OpenSSL keeps its own folder. An empty path would make it the current folder, from which any
    // file named like a provider would be loaded as code.
    const std::string resources = CCommonUtilities::getSDKAppResourcesPath();
    if (!resources.empty()) Log(LOG_TRACE, "Initialize", __LINE__, "ResourcesPath " + resources);
    if (IsFolder(resources)) OSSL_PROVIDER_set_default_search_path(nullptr, resources.c_str());
    if (!m_pLegacyProvider && !OSSL_PROVIDER_available(nullptr, "legacy")) {
        m_pLegacyProvider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        if (m_pLegacyProvider) Log(LOG_DEBUG, "Initialize", __LINE__, "Successfull loaded legacy provider");
    }
}

void WBCCManagerImpl::InitializeHTTPS() {
    try {
        Log(LOG_DEBUG, "Initialize", __LINE__, "Initializing OpenSsl provider.");
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        LoadLegacyProvider();
        Poco::Net::initializeSSL();
        m_bSSLInitialized = true;
        Log(LOG_DEBUG, "Initialize", __LINE__, "Initialize SSL successful");

        // No key ships with the service: each install makes its own pair before the first read. The UI
        // bridge asks for the same pair; whichever comes first makes it.
        std::string error;
        if (!kolt_sdk::common_utils::EnsureLocalCertificate(CCommonUtilities::getSDKPath() + "cert/", error))
            Log(LOG_ERROR, "Initialize", __LINE__, "Certificate not made: " + error);

        auto& manager = Poco::Net::SSLManager::instance();
        auto certificateFactory = manager.certificateHandlerFactoryMgr().getFactory("RejectCertificateHandler");
        if (certificateFactory) {
            Log(LOG_DEBUG, "Initialize", __LINE__, "Certificate Handler Factory creating successful");
            m_pCertificateHandler = certificateFactory->create(true);
            if (m_pCertificateHandler)
                Log(LOG_DEBUG, "Initialize", __LINE__, "ServerCertificateHandler creating successful");
        }

        Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::TLSV1_2_SERVER_USE, m_strPrivateKeyFile, m_strCertificateFile, m_strCertificateFile,
            Poco::Net::Context::VERIFY_RELAXED, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        context->enableSessionCache(false, "WBCCHTTPS");
        context->enableExtendedCertificateVerification(false);
        manager.initializeServer(nullptr, m_pCertificateHandler, context);

        InitializeHTTP(m_pHTTPSServer, kHTTPSPort, context);
        if (m_pHTTPSServer) Log(LOG_DEBUG, "Initialize", __LINE__, "Create HTTP Server successful");
        InitializeHTTP(m_pHTTPSServer2, kHTTPSPort2, context);
    } catch (const Poco::Exception& e) {
        Log(LOG_WARNING, "Initialize", __LINE__,
            std::string("PoCo error: ") + e.what() + " displayText: " + e.displayText());
    } catch (const std::exception& e) {
        Log(LOG_DEBUG, "Initialize", __LINE__, std::string("exception occured: ") + e.what());
    }
}

std::unique_ptr<RestServer> WBCCManagerImpl::CreateHTTPServer(const Poco::Net::ServerSocket& socket) {
    Poco::SharedPtr<StoppableHandlerFactory> factory = new RequestHandlerFactory(this, m_pLogManager);
    Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
    return std::make_unique<RestServer>(factory, *m_pThreadPool, socket, parameters, m_pConnectionGuard,
                                        new PeerUserFilter(m_pLogManager));
}

template <class Server>
void WBCCManagerImpl::CreateWebSocketServer(std::shared_ptr<Server>& member, uint16_t port, bool secure) {
    if (member) return;
    try {
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address(kLoopback), port);
        member = std::make_shared<Server>();
        Server& server = *member;
        if (!secure) {
            server.set_access_channels(websocketpp::log::alevel::all);
            server.clear_access_channels(websocketpp::log::alevel::frame_payload);
        }
        server.init_asio();
        // Handlers hold the server weakly: a server must not keep itself alive through its own handlers.
        std::weak_ptr<Server> weak = member;
        server.set_tcp_pre_init_handler([this, weak](websocketpp::connection_hdl handle) {
            if (auto held = weak.lock()) CheckPeer(*held, handle);
        });
        BindConnectionHandlers(member);
        if constexpr (std::is_same_v<Server, WSSServer>) {
            server.set_tls_init_handler([this](websocketpp::connection_hdl handle) { return OnTLSInit(handle); });
            server.set_http_handler([this, weak](websocketpp::connection_hdl handle) {
                if (auto held = weak.lock()) _OnHTTPS(held, handle);
            });
        }
        server.set_reuse_addr(true);
        server.listen(endpoint);
    } catch (const websocketpp::exception& e) {
        Log(LOG_WARNING, "Initialize", __LINE__,
            std::string("connection error: ") + e.what() + " (port " + std::to_string(port) + ")");
    } catch (...) {
        std::cout << "other exception" << std::endl;
    }
}

template <class Server>
void WBCCManagerImpl::CheckPeer(Server& server, WSConnectionHandle handle) {
    try {
        auto connection = server.get_con_from_hdl(handle);
        auto& socket = connection->get_socket().lowest_layer();
        auto owner = peerowner::FindPeerSocketOwner(socket.native_handle());
        if (owner && *owner == ::geteuid()) {
            // Softphone messages are small and each waits for an answer: with Nagle's algorithm on,
            // one would wait for the peer's delayed acknowledgement of the one before (about 40 ms).
            std::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            return;
        }
        Log(LOG_WARNING, "CheckPeer", __LINE__,
            "Refused peer of user " + (owner ? std::to_string(*owner) : std::string("unknown")));
        // The handshake then fails on the closed socket.
        std::error_code ignored;
        socket.close(ignored);
    } catch (const std::exception& e) {
        Log(LOG_ERROR, "CheckPeer", __LINE__, std::string("Exception in callback: ") + e.what());
    }
}

TlsContextPtr WBCCManagerImpl::OnTLSInit(WSConnectionHandle handle) {
    std::cout << "on_tls_init called with hdl: " << handle.lock().get() << std::endl;
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tlsv12_server);
    try {
        context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv3);
        context->use_certificate_chain_file(m_strCertificateFile);
        context->use_private_key_file(m_strPrivateKeyFile, asio::ssl::context::pem);
    } catch (const std::exception& e) {
        Log(LOG_WARNING, "OnTLSInit", __LINE__, std::string("connection error: ") + e.what());
    }
    return context;
}

void WBCCManagerImpl::_OnHTTPS(std::shared_ptr<WSSServer>, WSConnectionHandle) const {}

// ---- io threads ----

template <class Server>
void WBCCManagerImpl::RunIoLoop(const std::shared_ptr<Server>& server, const char* procedure, const char* errorPrefix) {
    if (!server) return;
    try {
        websocketpp::lib::error_code error;
        server->start_accept(error);
        if (error) throw websocketpp::exception(error);
        server->run();
    } catch (const websocketpp::exception& e) {
        Log(LOG_WARNING, procedure, __LINE__, std::string(errorPrefix) + e.what());
    } catch (...) {
        std::cout << "other exception" << std::endl;
    }
}

void WBCCManagerImpl::_WSServiceProc() {
    RunIoLoop(m_pWSServer, "_WSServiceProc", "Connection does not exists: ");
}
void WBCCManagerImpl::_WSSecondServiceProc() {
    RunIoLoop(m_pWSServer2, "_WSSecondServiceProc", "Connection error: ");
}
void WBCCManagerImpl::_WSSServiceProc() {
    RunIoLoop(m_pWSSServer, "_WSSServiceProc", "Connection error: ");
}
void WBCCManagerImpl::_WSSSecondServiceProc() {
    RunIoLoop(m_pWSSServer2, "_WSSSecondServiceProc", "Connection error: ");
}

template <class Server>
void WBCCManagerImpl::StartIoThread(const std::shared_ptr<Server>& server, std::unique_ptr<IoThread>& thread,
                                    void (WBCCManagerImpl::*procedure)()) {
    if (!server || thread) return;
    thread = std::make_unique<IoThread>([this, procedure] { (this->*procedure)(); });
}

void WBCCManagerImpl::StartServices() {
    if (!m_bHTTPStarted) {
        // Poco's servers may be started only once; a second start would fail an assertion.
        for (auto* server : {&m_pHTTPServer, &m_pHTTPServer2, &m_pHTTPSServer, &m_pHTTPSServer2}) {
            if (*server) (*server)->start();
        }
        m_bHTTPStarted = true;
    }
    try {
        StartIoThread(m_pWSServer, m_pWSThread, &WBCCManagerImpl::_WSServiceProc);
        StartIoThread(m_pWSServer2, m_pWSThread2, &WBCCManagerImpl::_WSSecondServiceProc);
        StartIoThread(m_pWSSServer2, m_pWSSThread2, &WBCCManagerImpl::_WSSSecondServiceProc);
        StartIoThread(m_pWSSServer, m_pWSSThread, &WBCCManagerImpl::_WSSServiceProc);
    } catch (const websocketpp::exception& e) {
        Log(LOG_ERROR, "StartServices", __LINE__, e.what());
    } catch (const std::system_error& e) {
        Log(LOG_ERROR, "StartServices", __LINE__, e.what());
    }
}

// ---- stopping ----

template <class Server>
bool WBCCManagerImpl::StopListening(const std::shared_ptr<Server>& server, const std::unique_ptr<IoThread>& thread) {
    if (!server) return false;
    // Held weakly: a loop that ends before it runs the stop keeps it queued in the server's own io
    // service, and a strong hold there would keep the server, its acceptor and its connections for ever.
    std::weak_ptr<Server> weak = server;
    auto stop = [weak] {
        // The error-code form: a server whose port was taken never listened, and the throwing form
        // would end the stop there.
        websocketpp::lib::error_code ignored;
        if (auto held = weak.lock()) held->stop_listening(ignored);
    };
    if (thread && !thread->HasEnded()) {
        // The acceptor belongs to the io thread while its loop runs.
        asio::post(server->get_io_service(), stop);
    } else {
        stop();
    }
    return true;
}

void WBCCManagerImpl::_SendCoreShutDownNotification() {
    if (StopListening(m_pWSServer, m_pWSThread))
        Log(LOG_DEBUG, "_SendCoreShutDownNotification", __LINE__, "stops accepting new connections");
    StopListening(m_pWSServer2, m_pWSThread2);
    StopListening(m_pWSSServer, m_pWSSThread);
    StopListening(m_pWSSServer2, m_pWSSThread2);
    CloseRegisteredConnections();
}

template <class Server>
void WBCCManagerImpl::JoinIoThread(const std::shared_ptr<Server>& server, std::unique_ptr<IoThread>& thread,
                                   std::chrono::steady_clock::time_point deadline) {
    if (!server || !thread) return;
    // A loop ends once its acceptor and connections are gone; a peer that never finishes its close
    // would hold it, and this stop with it, for ever.
    if (!thread->WaitForEnd(deadline)) server->stop();
    thread.reset();
    // A loop that ended before it ran the posted stop left the port bound: the acceptor is this
    // thread's now.
    websocketpp::lib::error_code ignored;
    server->stop_listening(ignored);
}

void WBCCManagerImpl::StopServices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pHTTPServer) m_pHTTPServer->stop();
    if (m_pHTTPServer2) m_pHTTPServer2->stop();
    if (m_pHTTPSServer) {
        try {
            if (m_pHTTPSServer2) m_pHTTPSServer2->stop();
            m_pHTTPSServer->stop();
            Poco::Net::uninitializeSSL();
            m_bSSLInitialized = false;
        } catch (const Poco::Exception& e) {
            Log(LOG_WARNING, "StopServices", __LINE__, std::string("connection error: ") + e.what());
        } catch (const std::exception& e) {
            Log(LOG_WARNING, "StopServices", __LINE__, std::string("connection error: ") + e.what());
        } catch (...) {
            std::cout << "unknown exception" << std::endl;
        }
    }
    if (m_pWSServer || m_pWSServer2 || m_pWSSServer || m_pWSSServer2) _SendCoreShutDownNotification();
    // One grace period for all four loops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
    JoinIoThread(m_pWSServer, m_pWSThread, deadline);
    JoinIoThread(m_pWSServer2, m_pWSThread2, deadline);
    JoinIoThread(m_pWSSServer2, m_pWSSThread2, deadline);
    JoinIoThread(m_pWSSServer, m_pWSSThread, deadline);
}

template <class Server>
void WBCCManagerImpl::EndIoLoop(std::shared_ptr<Server>& server, std::unique_ptr<IoThread>& thread) {
    if (server) server->stop();
    // Joined before the server goes: the loop may still be inside it.
    thread.reset();
    server.reset();
}

void WBCCManagerImpl::Destroy() {
    EndConnectionTasks();
    std::unique_lock<std::mutex> lock(m_mutex);
    try {
        EndIoLoop(m_pWSSServer, m_pWSSThread);
        EndIoLoop(m_pWSSServer2, m_pWSSThread2);
        EndIoLoop(m_pWSServer2, m_pWSThread2);
        EndIoLoop(m_pWSServer, m_pWSThread);
        for (auto* server : {&m_pHTTPSServer, &m_pHTTPSServer2, &m_pHTTPServer, &m_pHTTPServer2}) {
            if (*server) {
                (*server)->stopAll(true);
                server->reset();
            }
        }
        m_pThreadPool.reset();
        m_pConnectionGuard.reset();
        // The SSL manager keeps the server context: released now, while OpenSSL is still there, not by
        // the manager's own end after OpenSSL has been cleaned up at exit.
        if (m_bSSLInitialized) {
            Poco::Net::uninitializeSSL();
            m_bSSLInitialized = false;
        }
        if (m_pLegacyProvider) {
            OSSL_PROVIDER_unload(m_pLegacyProvider);
            m_pLegacyProvider = nullptr;
            Log(LOG_WARNING, "Destroy", __LINE__, "Unloaded legacy provider");
        }
    } catch (const std::system_error& e) {
        lock.unlock();
        Log(LOG_WARNING, "Destroy", __LINE__, std::string("Exception in destory: ") + e.what());
    } catch (const Poco::Exception& e) {
        lock.unlock();
        Log(LOG_WARNING, "Destroy", __LINE__, "Poco Exception in destory: " + e.displayText());
    } catch (...) {
        // Called from the destructor: nothing may leave.
        std::cout << "unknown exception" << std::endl;
    }
}

} // namespace BrowserCallListener

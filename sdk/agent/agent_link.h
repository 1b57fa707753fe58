#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <memory>
#include <string>

namespace kolt_agent {

// One secure websocket connection to the UI bridge. The receive thread keeps its own reference, so the
// connection is destroyed only once that thread has let go of it.
class CLinkConnection {
public:
    CLinkConnection(Poco::Net::Context::Ptr context, std::unique_ptr<Poco::Net::WebSocket> socket);
    ~CLinkConnection();
    CLinkConnection(const CLinkConnection&) = delete;
    CLinkConnection& operator=(const CLinkConnection&) = delete;

    Poco::Net::WebSocket& Socket() { return *m_socket; }
    int Fd() const { return m_fd; }

    // Ends the connection's traffic at once (a pending wait for input ends); sends no close frame. Under
    // g_linkMutex.
    void ShutDown();
    bool IsClosed() const { return m_closed.load(); }

private:
    Poco::Net::Context::Ptr m_context; // lives as long as the connection that uses it
    std::unique_ptr<Poco::Net::WebSocket> m_socket;
    int m_fd;
    std::atomic<bool> m_closed{false};
};

// The UI bridge's address.
constexpr char UI_BRIDGE_HOST[] = "127.0.0.1";
constexpr unsigned short UI_BRIDGE_PORT = 41090;
constexpr char AGENT_CIPHER_LIST[] = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

// The link operations of the supervision loop.
bool CreateWebSocketConnection();
void WebSocketReceiveResponse();
bool AgentRegister();
bool SendHeartBeatMsgtoServer();
void CloseWebSocket();

// Whether a link exists now.
bool LinkExists();

// Whether folder may serve as OpenSSL's provider search path: it exists, holds the module "legacy" and
// neither it nor the module can be changed by group or others. Code is loaded from there.
bool ProviderFolderUsable(const std::string& folder);

} // namespace kolt_agent

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::equinoxbridge {

class IEquinoxConnection {
public:
    virtual ~IEquinoxConnection() = default;
    // Stops the receive thread for good; the connection is unusable afterwards.
    virtual void DestroyEquinoxConnection() = 0;
    // Writes one message (the text and its NUL); false when not connected or the write failed.
    virtual bool SendData(const std::string& text) = 0;
    // Drops the connection; the receive thread connects again in its next cycle.
    virtual void CloseConnection() = 0;
};

class IEquinoxConnectionListener {
public:
    virtual ~IEquinoxConnectionListener() = default;
    // On the receive thread: true right after each connect, false when the client ended the stream.
    virtual void ConnectionChanged(bool connected) = 0;
    // On the receive thread, once per NUL-terminated message.
    virtual void MessageReceived(const std::string& text) = 0;
};

// The client side of the Avaya client's per-user UNIX-domain socket. One receive thread finds the running
// client, connects, reads NUL-framed messages and reconnects; requests are written from any thread.
// The receive thread alone closes the socket, so a descriptor number is never reused under a reader or
// writer: other threads only shut the socket down, which also wakes a blocked read.
class CEquinoxConnection : public IEquinoxConnection {
public:
    // The longest message kept while waiting for its NUL; a longer one is dropped.
    static constexpr size_t kMaxMessageBytes = 64 * 1024;
    static constexpr size_t kReadBytes = 2000;
    static constexpr int kSendTimeoutMs = 2000;

    CEquinoxConnection(std::shared_ptr<logmanager::ILogManager> logManager, IEquinoxConnectionListener& listener);
    ~CEquinoxConnection() override;

    void DestroyEquinoxConnection() override;
    bool SendData(const std::string& text) override;
    void CloseConnection() override;

    // Starts the receive thread; the owner calls it once it can take the listener's calls.
    void Start();

    // The socket path of the client whose process runs; empty when none runs.
    static std::string SocketPathFor(const std::string& socketFolder);

private:
    bool IsAvayaEquinoxRunning();
    void EstablishConnection();
    void ReadDataFromPipe();
    void AvayaReceiveThreadProc();
    // Receive thread only: closes the socket; ended tells the listener the client went away.
    void DropSocket(bool ended);
    void HandOnMessages();
    void Log(int level, const char* component, const std::string& text) const;

    std::mutex m_mutex;       // one teardown at a time
    std::mutex m_socketMutex; // the socket's number against writers and the closing receive thread
    std::atomic<int> m_socket{-1};
    std::atomic<bool> m_closeRequested{false};
    std::atomic<int32_t> m_waitMs{180000};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    bool m_stop = false; // under m_waitMutex
    std::thread m_receiveThread;
    std::string m_socketFolder; // receive thread only
    std::string m_pending;      // received bytes of an unfinished message; receive thread only
    IEquinoxConnectionListener& m_listener;
    std::shared_ptr<logmanager::ILogManager> m_logManager;
};

} // namespace kolt_sdk::equinoxbridge

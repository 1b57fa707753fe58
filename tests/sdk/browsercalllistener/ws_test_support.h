#pragma once

// Websocket test helpers: the bridge's softphone adapter as a recorder, its factory, an executor thread
// that can be held, and a blocking websocket softphone (plain or TLS) over the websocket library.

#include <gtest/gtest.h>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "sdk/browsercalllistener/wbcc_factory.h"
#include "sdk/browsercalllistener/web_socket_sf_handler.h"
#include "tests/support/wbcc_fakes.h"

namespace ws_test {

// The limit of every wait for the listener: far above its slowest honest answer (ThreadSanitizer on two
// loaded cores), so only a hang reaches it.
constexpr std::chrono::seconds kWait{60};

// The listener's second plain websocket port.
constexpr int kWS2 = 41083;

using wbcc_test::Flag;
using wbcc_test::OwnerCall;

// What the bridge's adapter is asked: the shared recorder over the listener's websocket handler, with
// the websocket softphone's own three callbacks and system information.
template <class Cfg>
class RecordingSF : public wbcc_test::RecordingCallbacks<kolt_sdk::wsadapter::CWebSocketSFHandler<Cfg>> {
public:
    using Base = wbcc_test::RecordingCallbacks<kolt_sdk::wsadapter::CWebSocketSFHandler<Cfg>>;
    using Base::Base;

    int WSSoftPhoneRegister(const std::string& name, const std::string& icon, bool redial, bool offHook, bool mute,
                            std::string&) override {
        return this->Add("WSSoftPhoneRegister", {name, icon, Flag(redial), Flag(offHook), Flag(mute)});
    }
    int WSSoftPhoneUnRegister(std::string&) override { return this->Add("WSSoftPhoneUnRegister", {}); }
    int WSSoftPhoneConnectionChanged(bool loggedIn, std::string&) override {
        return this->Add("WSSoftPhoneConnectionChanged", {Flag(loggedIn)});
    }
    int GetSystemInformation(std::string& name, std::string& version, std::string& file, std::string&) override {
        const int result = this->Add("GetSystemInformation", {});
        if (result == 0) {
            name = "KOLTSDK";
            version = "1.2.3";
            file = "1.2.3.4";
        }
        return result;
    }
};

using PlainSF = RecordingSF<BrowserCallListener::PlainWSConfig>;
using SecureSF = RecordingSF<websocketpp::config::asio_tls>;

// The bridge's factory: one recording adapter per connection, kept until the connection closes.
class WSFactory : public wbcc_test::FakeWBCCFactory {
public:
    explicit WSFactory(std::shared_ptr<kolt_sdk::logmanager::ILogManager> log) : m_log(std::move(log)) {}

    // Applied to each adapter as it is made.
    std::function<void(PlainSF&)> preparePlain;

    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSServer> server,
                          BrowserCallListener::WSConnectionHandle handle, const std::string& name) override {
        auto made = std::make_shared<PlainSF>(server, handle, name, m_log);
        if (preparePlain) preparePlain(*made);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("open ws " + name + " " + Flag(create));
        m_plain.push_back(made);
        m_changed.notify_all();
        return made;
    }
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSSServer> server,
                          BrowserCallListener::WSConnectionHandle handle, const std::string& name) override {
        auto made = std::make_shared<SecureSF>(server, handle, name, m_log);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("open wss " + name + " " + Flag(create));
        m_secure.push_back(made);
        m_changed.notify_all();
        return made;
    }
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer>,
                            BrowserCallListener::WSConnectionHandle) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("closed ws");
        m_changed.notify_all();
    }
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer>,
                            BrowserCallListener::WSConnectionHandle) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("closed wss");
        m_changed.notify_all();
    }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Waits until count events have been seen.
    bool WaitForEvents(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_events.size() >= count; });
    }
    std::shared_ptr<PlainSF> Plain(size_t index) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_plain.size() ? m_plain[index] : nullptr;
    }
    std::shared_ptr<SecureSF> Secure(size_t index) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_secure.size() ? m_secure[index] : nullptr;
    }

private:
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_log;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<std::shared_ptr<PlainSF>> m_plain;
    std::vector<std::shared_ptr<SecureSF>> m_secure;
};

// The device library's executor: one thread running tasks in order. Hold() stops it until Release().
class ThreadExecutor : public kolt::callcontrol::sdk::ITaskExecutor {
public:
    ThreadExecutor() : m_thread([this] { Run(); }) {}
    ~ThreadExecutor() override {
        Release();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }
    bool IsExecutorThread() const override { return std::this_thread::get_id() == m_thread.get_id(); }
    void AddTask(const kolt::callcontrol::sdk::Task& task, int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(task);
        if (m_held) ++m_queuedWhileHeld;
        m_changed.notify_all();
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
        m_queuedWhileHeld = 0;
    }
    // Waits until count tasks were queued since Hold().
    bool AwaitQueuedWhileHeld(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_queuedWhileHeld >= count; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || (!m_held && !m_tasks.empty()); });
            if (m_tasks.empty() || (m_held && !m_stopping)) {
                if (m_stopping) return;
                continue;
            }
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<kolt::callcontrol::sdk::Task> m_tasks;
    bool m_held = false;
    size_t m_queuedWhileHeld = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

// One frame as the softphone received it.
struct Frame {
    std::string payload;
    bool text = true;
};

// A websocket softphone: connects, sends, and waits for frames or the close, each bounded by kWait.
// Secure connects over TLS without checking the listener's certificate.
template <class Config>
class Softphone {
public:
    using Client = websocketpp::client<Config>;

    explicit Softphone(int port, const std::string& origin = "") {
        m_client.clear_access_channels(websocketpp::log::alevel::all);
        m_client.clear_error_channels(websocketpp::log::elevel::all);
        m_client.init_asio();
        if constexpr (std::is_same_v<Config, websocketpp::config::asio_tls_client>) {
            m_client.set_tls_init_handler([](websocketpp::connection_hdl) {
                auto context = std::make_shared<websocketpp::lib::asio::ssl::context>(
                    websocketpp::lib::asio::ssl::context::tls_client);
                context->set_verify_mode(websocketpp::lib::asio::ssl::verify_none);
                return context;
            });
        }
        m_client.set_open_handler([this](websocketpp::connection_hdl) { Signal([&] { m_open = true; }); });
        m_client.set_fail_handler([this](websocketpp::connection_hdl) { Signal([&] { m_closed = true; }); });
        m_client.set_close_handler([this](websocketpp::connection_hdl handle) {
            auto connection = m_client.get_con_from_hdl(handle);
            Signal([&] {
                m_closed = true;
                m_closeCode = connection->get_remote_close_code();
                m_closeReason = connection->get_remote_close_reason();
            });
        });
        m_client.set_message_handler([this](websocketpp::connection_hdl, typename Client::message_ptr message) {
            Signal([&] {
                m_frames.push_back({message->get_payload(), message->get_opcode() == websocketpp::frame::opcode::text});
            });
        });
        const std::string scheme = std::is_same_v<Config, websocketpp::config::asio_tls_client> ? "wss" : "ws";
        websocketpp::lib::error_code error;
        m_connection = m_client.get_connection(scheme + "://127.0.0.1:" + std::to_string(port) + "/", error);
        if (error) throw std::runtime_error(error.message());
        if (!origin.empty()) m_connection->replace_header("Origin", origin);
        m_client.connect(m_connection);
        m_thread = std::thread([this] { m_client.run(); });
    }
    ~Softphone() {
        websocketpp::lib::error_code ignored;
        if (IsOpen()) m_connection->close(websocketpp::close::status::going_away, "", ignored);
        WaitFor([&] { return m_closed; });
        m_client.stop();
        m_thread.join();
    }

    bool WaitOpen() {
        return WaitFor([&] { return m_open; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open && !m_closed;
    }
    void Send(const std::string& text, bool asText = true) {
        m_connection->send(text, asText ? websocketpp::frame::opcode::text : websocketpp::frame::opcode::binary);
    }
    // The next frame, or a frame with payload "<none>" when none came in time.
    Frame Next(std::chrono::milliseconds timeout = kWait) {
        Frame frame{"<none>", true};
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, timeout, [&] { return !m_frames.empty(); })) {
            frame = m_frames.front();
            m_frames.pop_front();
        }
        return frame;
    }
    // Sends text and returns the next frame.
    std::string Ask(const std::string& text) {
        Send(text);
        return Next().payload;
    }
    void Close() {
        m_connection->close(websocketpp::close::status::normal, "bye");
        WaitFor([&] { return m_closed; });
    }
    bool WaitClosed() {
        return WaitFor([&] { return m_closed; });
    }
    int CloseCode() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closeCode;
    }
    std::string CloseReason() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closeReason;
    }

private:
    template <class Change>
    void Signal(Change change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        m_changed.notify_all();
    }
    template <class Predicate>
    bool WaitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, predicate);
    }

    Client m_client;
    typename Client::connection_ptr m_connection;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Frame> m_frames;
    bool m_open = false;
    bool m_closed = false;
    int m_closeCode = 0;
    std::string m_closeReason;
    std::thread m_thread;
};

using PlainPhone = Softphone<websocketpp::config::asio_client>;
using SecurePhone = Softphone<websocketpp::config::asio_tls_client>;

} // namespace ws_test

#pragma once

// Service test helper: an HTTP server request and its response held in memory, for code that takes
// Poco's server-side request and response without a socket behind them.

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SocketAddress.h>

#include <sstream>
#include <string>

namespace kolt_test {

// The response: its header fields and status as set, and what was written after send().
class InMemoryResponse : public Poco::Net::HTTPServerResponse {
public:
    void sendContinue() override {}
    std::ostream& send() override {
        ++m_sends;
        std::ostringstream head;
        write(head);
        m_head = head.str();
        return m_body;
    }
    void sendFile(const std::string&, const std::string&) override { send(); }
    void sendBuffer(const void* buffer, std::size_t length) override {
        send().write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
    }
    void redirect(const std::string& uri, HTTPStatus status) override {
        setStatusAndReason(status);
        set("Location", uri);
        send();
    }
    void requireAuthentication(const std::string& realm) override {
        setStatusAndReason(HTTP_UNAUTHORIZED);
        set("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
        send();
    }
    bool sent() const override { return m_sends > 0; }

    // How many times the header went out (a handler must send once at most).
    int Sends() const { return m_sends; }
    // The status line and header fields as sent.
    const std::string& Head() const { return m_head; }
    // The body as written, before any transfer encoding.
    std::string Body() const { return m_body.str(); }

private:
    int m_sends = 0;
    std::string m_head;
    std::ostringstream m_body;
};

// The request: method, target, header fields and a body. With a body and withLength, Content-Length is
// set to its size; without, the body is announced as chunked (no length), as a client streaming it does.
class InMemoryRequest : public Poco::Net::HTTPServerRequest {
public:
    InMemoryRequest(const std::string& method, const std::string& uri, const std::string& body = "",
                    bool withLength = true)
        : m_body(body), m_params(new Poco::Net::HTTPServerParams), m_client("127.0.0.1", 50000),
          m_server("127.0.0.1", 41085) {
        setMethod(method);
        setURI(uri);
        if (withLength) {
            if (!body.empty()) setContentLength(static_cast<std::streamsize>(body.size()));
        } else {
            setChunkedTransferEncoding(true);
        }
    }

    std::istream& stream() override { return m_body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return m_client; }
    const Poco::Net::SocketAddress& serverAddress() const override { return m_server; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *m_params; }
    Poco::Net::HTTPServerResponse& response() const override { return m_response; }
    bool secure() const override { return false; }

    InMemoryResponse& Response() const { return m_response; }

private:
    std::istringstream m_body;
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::SocketAddress m_client;
    Poco::Net::SocketAddress m_server;
    mutable InMemoryResponse m_response;
};

} // namespace kolt_test

#pragma once

// An HTTP server request and its response held in memory. The router runs each request on the service's
// executor thread on such a pair, shared by the task: the pool thread that owns Poco's own request and
// response may give up waiting and return, after which those are freed.

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SocketAddress.h>

#include <sstream>
#include <string>

namespace BrowserCallListener {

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

    // Writes what was sent (status, header fields, body) to target; false, writing nothing, when nothing
    // was sent.
    bool CopyTo(Poco::Net::HTTPServerResponse& target) const {
        if (!sent()) return false;
        target.setStatusAndReason(getStatus(), getReason());
        for (const auto& field : *this) target.set(field.first, field.second);
        const std::string body = Body();
        // A reply of known length keeps the connection open for the client's next request.
        if (!getChunkedTransferEncoding() && !hasContentLength()) {
            target.setContentLength(static_cast<std::streamsize>(body.size()));
        }
        std::ostream& out = target.send();
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.flush();
        return true;
    }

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

    // A copy of source's request line, header fields and addresses, with body already read from it.
    InMemoryRequest(const Poco::Net::HTTPServerRequest& source, const std::string& body)
        : m_body(body), m_params(new Poco::Net::HTTPServerParams), m_client(source.clientAddress()),
          m_server(source.serverAddress()), m_secure(source.secure()) {
        setMethod(source.getMethod());
        setURI(source.getURI());
        setVersion(source.getVersion());
        for (const auto& field : source) add(field.first, field.second);
    }

    std::istream& stream() override { return m_body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return m_client; }
    const Poco::Net::SocketAddress& serverAddress() const override { return m_server; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *m_params; }
    Poco::Net::HTTPServerResponse& response() const override { return m_response; }
    bool secure() const override { return m_secure; }

    InMemoryResponse& Response() const { return m_response; }

private:
    std::istringstream m_body;
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::SocketAddress m_client;
    Poco::Net::SocketAddress m_server;
    bool m_secure = false;
    mutable InMemoryResponse m_response;
};

} // namespace BrowserCallListener

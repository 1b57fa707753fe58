#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/webserver/webserver_plugin.h"

class IClient;
class UAppClientMain;

// The configuration profile that installs the local certificate on the device, made by the
// platform from the certificate. Deletes itself when the request has ended.
class TaskGetCertMobileconfig : public UWebserverGet {
public:
    // certificate: PEM text, empty when the client has none (the answer is then empty).
    TaskGetCertMobileconfig(IClient* client, UAppClientMain* platform, std::string certificate);
    ~TaskGetCertMobileconfig() override;
    TaskGetCertMobileconfig(const TaskGetCertMobileconfig&) = delete;
    TaskGetCertMobileconfig& operator=(const TaskGetCertMobileconfig&) = delete;

    void WebserverGetAcceptComplete(IWebserverGet* get) override;
    void WebserverGetSendResult(IWebserverGet* get) override;
    void WebserverGetCloseComplete(IWebserverGet* get) override;

private:
    void SendNext();

    IClient* const client;
    UAppClientMain* const platform;
    const std::string certificate;
    IWebserverGet* get = nullptr;
    std::string profile;
    size_t sent = 0;
};

// A file only the platform can produce (a contact photo), streamed by the platform in chunks
// (webserver_get_result) that it sends one after the other, each after the confirmation of the one
// before (WebserverGetSent). Every chunk is confirmed, also after the browser has gone. The client
// service hears the end of the request when the webserver's request ends; the task deletes itself
// after the last chunk and the end of the request.
class TaskWebserverGet : public UWebserverGet {
public:
    TaskWebserverGet(IClient* client, UAppClientMain* platform, const char* path);
    ~TaskWebserverGet() override;
    TaskWebserverGet(const TaskWebserverGet&) = delete;
    TaskWebserverGet& operator=(const TaskWebserverGet&) = delete;

    void WebserverGetAcceptComplete(IWebserverGet* get) override;
    void WebserverGetSendResult(IWebserverGet* get) override;
    void WebserverGetCloseComplete(IWebserverGet* get) override;

    // The id the platform names the request by: the object's address as "%p" gives it.
    const std::string& RequestId() const { return requestId; }
    // Is the browser's request still there?
    bool RequestOpen() const { return get != nullptr; }
    // The task of an id; null when none exists (any more).
    static TaskWebserverGet* Find(const char* requestId);
    // The client service has gone: the remaining tasks no longer report to it, and those whose
    // request has ended stop waiting for the platform's last chunk.
    static void Abandon(IClient* client);

    // One chunk of the platform's file.
    void Chunk(bool last, const void* data, size_t length);

private:
    void SendPiece();
    void ChunkSent();
    // Tells the client service once that the webserver's request has ended.
    void RequestEnded();
    // Confirms every chunk taken since the last confirmation.
    void Confirm();

    IClient* const client;
    UAppClientMain* const platform;
    const std::string path;
    bool clientGone = false;      // the client service was deleted before this task
    bool requestReported = false; // the client service heard the end of the request
    std::string requestId;
    IWebserverGet* get = nullptr;
    std::string chunk; // the chunk being sent, with what of it went out
    size_t chunkSent = 0;
    unsigned unconfirmed = 0; // chunks in `chunk`
    bool sending = false;
    bool lastReceived = false;
};

// Platform entry point: one chunk of the file of a platform request (event 16). An id that names no
// existing request is ignored. Event-loop thread only.
void webserver_get_result(const char* requestId, bool last, size_t length, const void* data);

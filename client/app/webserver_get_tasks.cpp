#include "client/app/webserver_get_tasks.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "client/app/client_user.h"
#include "client/app/uappclientmain.h"
#include "client/webserver/httpfile.h"
#include "client/webserver/webserver_message.h"

// ---- the certificate profile ----------------------------------------------------------------------

TaskGetCertMobileconfig::TaskGetCertMobileconfig(IClient* client, UAppClientMain* platform, std::string certificate)
    : client(client), platform(platform), certificate(std::move(certificate)) {}

TaskGetCertMobileconfig::~TaskGetCertMobileconfig() {
    if (client) client->RequestDone(this);
}

void TaskGetCertMobileconfig::WebserverGetAcceptComplete(IWebserverGet* request) {
    get = request;
    get->SetTransferInfo(httpfile::ContentTypeOf("cert.mobileconfig"), WS_UNKNOWN_LENGTH);
    if (!certificate.empty() && platform) {
        const size_t length = platform->GetCertificateProfile(nullptr, certificate.c_str(), certificate.size());
        profile.assign(length, '\0');
        if (length) platform->GetCertificateProfile(profile.data(), certificate.c_str(), certificate.size());
    }
    if (profile.empty()) {
        // no certificate: an empty answer
        get->Close();
        return;
    }
    SendNext();
}

void TaskGetCertMobileconfig::SendNext() {
    const size_t n = std::min<size_t>(profile.size() - sent, WS_MAX_DATA_SIZE);
    const size_t at = sent;
    sent += n;
    get->Send(profile.data() + at, n);
}

void TaskGetCertMobileconfig::WebserverGetSendResult(IWebserverGet*) {
    if (!get) {
        delete this;
        return;
    }
    if (sent < profile.size()) {
        SendNext();
        return;
    }
    profile.clear();
    get->Close();
}

void TaskGetCertMobileconfig::WebserverGetCloseComplete(IWebserverGet* request) {
    delete request;
    get = nullptr;
    delete this;
}

// ---- files of the platform ------------------------------------------------------------------------

namespace {

// Every existing platform request by its id; event-loop thread only.
std::map<std::string, TaskWebserverGet*>& pending_requests() {
    static std::map<std::string, TaskWebserverGet*> requests;
    return requests;
}

} // namespace

TaskWebserverGet::TaskWebserverGet(IClient* client, UAppClientMain* platform, const char* path)
    : client(client), platform(platform), path(path ? path : "") {
    char id[32];
    std::snprintf(id, sizeof(id), "%p", static_cast<void*>(this));
    requestId = id;
    pending_requests()[requestId] = this;
}

TaskWebserverGet::~TaskWebserverGet() {
    pending_requests().erase(requestId);
    RequestEnded();
}

void TaskWebserverGet::RequestEnded() {
    // the client service counts requests of the webserver; chunks still to come concern only the platform
    if (client && !requestReported && !clientGone) client->RequestDone(this);
    requestReported = true;
}

TaskWebserverGet* TaskWebserverGet::Find(const char* requestId) {
    if (!requestId) return nullptr;
    auto& requests = pending_requests();
    auto it = requests.find(requestId);
    return it == requests.end() ? nullptr : it->second;
}

void TaskWebserverGet::Abandon(IClient* gone) {
    std::vector<TaskWebserverGet*> waiting;
    for (auto& entry : pending_requests()) {
        TaskWebserverGet* task = entry.second;
        if (task->client != gone) continue;
        task->clientGone = true;
        // the browser is gone and the platform has not sent its last chunk: nobody is left to wait
        if (!task->get) waiting.push_back(task);
    }
    for (TaskWebserverGet* task : waiting) delete task;
}

void TaskWebserverGet::WebserverGetAcceptComplete(IWebserverGet* request) {
    get = request;
    bool known = false;
    uint16_t type = httpfile::ContentTypeOf(path.c_str(), &known);
    // a name without a listed extension is sent as what it is: bytes
    if (!known) type = httpfile::ContentTypeOf("file.bin");
    get->SetTransferInfo(type, WS_UNKNOWN_LENGTH);
    if (platform) platform->WebserverGet(requestId.c_str(), path.c_str());
}

void TaskWebserverGet::Chunk(bool last, const void* data, size_t length) {
    lastReceived = lastReceived || last;
    if (!get) {
        // the browser has gone: confirmed and dropped, so the platform goes on to its end
        if (platform) platform->WebserverGetSent(requestId.c_str());
        if (last) delete this;
        return;
    }
    if (sending) {
        // a chunk before the confirmation of the one before: it follows that one
        if (data) chunk.append(static_cast<const char*>(data), length);
        unconfirmed++;
        return;
    }
    chunk.assign(static_cast<const char*>(data), data ? length : 0);
    chunkSent = 0;
    unconfirmed = 1;
    sending = true;
    if (chunk.empty()) {
        ChunkSent();
        return;
    }
    SendPiece();
}

void TaskWebserverGet::SendPiece() {
    const size_t n = std::min<size_t>(chunk.size() - chunkSent, WS_MAX_DATA_SIZE);
    const size_t at = chunkSent;
    chunkSent += n;
    get->Send(chunk.data() + at, n);
}

void TaskWebserverGet::WebserverGetSendResult(IWebserverGet*) {
    if (!sending) return;
    if (chunkSent < chunk.size()) {
        SendPiece();
        return;
    }
    ChunkSent();
}

void TaskWebserverGet::ChunkSent() {
    sending = false;
    chunk.clear();
    chunkSent = 0;
    // the platform may send the next chunk now
    Confirm();
    if (!lastReceived) return;
    if (get)
        get->Close();
    else
        delete this;
}

void TaskWebserverGet::WebserverGetCloseComplete(IWebserverGet* request) {
    delete request;
    get = nullptr;
    RequestEnded();
    if (sending) {
        sending = false;
        chunk.clear();
        Confirm();
    }
    // otherwise the platform's remaining chunks are confirmed and dropped as they come
    if (lastReceived) delete this;
}

void TaskWebserverGet::Confirm() {
    // the platform answers by posting, never from inside its confirmation
    unsigned n = unconfirmed;
    unconfirmed = 0;
    for (; n; n--)
        if (platform) platform->WebserverGetSent(requestId.c_str());
}

void webserver_get_result(const char* requestId, bool last, size_t length, const void* data) {
    if (TaskWebserverGet* task = TaskWebserverGet::Find(requestId)) task->Chunk(last, data, length);
}

/*
 * Fetches one sound over HTTP into the data folder by linking two asynchronous partners, a
 * file-write task and an HTTP client. The file opens first, and its first request for data starts
 * the connection. After that one buffer serves in turns: a received block goes to the task, and
 * the task's next request starts the next receive. Each way to end leads through TryClose, which
 * waits until both partners are gone, then renames or deletes the partial file and queues a single
 * report to the session.
 */
#include "client/signaling/signaling_rcc_http_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "client/core/debug.h"
#include "client/service/uriparser.h"
#include "client/signaling/signaling.h"

namespace rcc_sound {

std::optional<std::string> SoundPath(const Signaling* signaling) {
    const std::optional<std::string>& folder = signaling->DataPath();
    // The empty check has to come before back(), which has no defined result on an empty string.
    if (!folder || folder->empty()) return std::nullopt;
    std::string path = *folder;
    if (path.back() != '/') path += '/';
    path += FILE_NAME;
    // the path with its terminator must fit: a cut path would name another file
    if (path.size() >= MAX_PATH) return std::nullopt;
    return path;
}

std::string FileUrl(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The unsigned type matters: a byte above 0x7F taken as a signed char would index the digits
    // with a negative number.
    for (unsigned char c : path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            url += static_cast<char>(c);
        } else {
            // One byte becomes three characters: a blank (0x20) gives "%20", and the two UTF-8
            // bytes 0xC3 0xA4 give "%C3%A4".
            url += '%';
            url += digits[c >> 4];
            url += digits[c & 15];
        }
    }
    return url;
}

} // namespace rcc_sound

namespace {

// The folder of the sound file with its trailing '/', from the sound's path.
std::string folder_of(const std::string& soundPath) {
    // Valid only for a path that ends in FILE_NAME, as SoundPath builds it: the name's length is
    // cut off without a look at the text.
    return soundPath.substr(0, soundPath.size() - std::strlen(rcc_sound::FILE_NAME));
}

bool web_scheme(const char* url) {
    URIParser uri;
    if (!url || !uri.Parse(url) || !uri.scheme.present() || !uri.slashes.present()) return false;
    std::string scheme(uri.scheme.begin, uri.scheme.length());
    return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

} // namespace

SignalingRccSessionHttpClient::SignalingRccSessionHttpClient(Signaling* signaling,
                                                             USignalingRccSessionHttpClient* session, const char* url)
    : STaskContext(signaling->Iomux()), signaling(signaling), session(session), url(url ? url : ""),
      soundPath(rcc_sound::SoundPath(signaling)) {
    Log("SignalingRccSessionHttpClient");
    if (!soundPath || !web_scheme(this->url.c_str())) {
        Log("SignalingRccSessionHttpClient refused: %s", soundPath ? "not http or https" : "no usable data folder");
        // With closing already set and neither partner created, TryClose goes straight to queueing
        // the report. partialName is still empty, so no file is touched.
        closing = true;
        TryClose();
        return;
    }
    // a fresh file under a temporary name: the sound's own name only for a whole body
    partialName = std::string(rcc_sound::FILE_NAME) + PARTIAL_SUFFIX;
    std::string folder = folder_of(*soundPath);
    ::unlink((folder + partialName).c_str());
    fWrite = std::make_unique<TaskFileWrite>(this, folder.c_str(), partialName.c_str(), false);
    // The HTTP client does not exist yet. The task's first TaskProgress creates it, so a file that
    // cannot be opened costs no connection.
    fWrite->Start(this);
}

SignalingRccSessionHttpClient::~SignalingRccSessionHttpClient() {
    // a running transfer belongs to the loop's callbacks: deleting under it is a programming error
    if (httpClient) RAISE_ASSERT("SignalingRccSessionHttpClient::~SignalingRccSessionHttpClient httpClient!=nullptr");
    if (fWrite) RAISE_ASSERT("SignalingRccSessionHttpClient::~SignalingRccSessionHttpClient fWrite!=nullptr");
    // Drops a report that is still queued; it would otherwise run IoExec on a deleted object.
    signaling->Iomux()->CancelExec(this);
}

void SignalingRccSessionHttpClient::Log(const char* format, ...) const {
    if (!signaling->LogOn(LOG_APP)) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    signaling->LogWrite("SignalingRccSessionHttpClient(%08x)::%s", trace_id(this), text);
}

std::optional<std::string> SignalingRccSessionHttpClient::ResourceName(const char* url) {
    URIParser uri;
    if (!url || !uri.Parse(url)) return std::nullopt;
    std::vector<char> out(std::strlen(url) + 2);
    uri.Compose(out.data(), out.size(), URI_PART_PATH | URI_PART_FILE | URI_PART_QUERY);
    std::string resource = out.data();
    if (resource.empty()) return std::nullopt;
    return resource;
}

void SignalingRccSessionHttpClient::Close() {
    Log("Close");
    TryClose();
}

void SignalingRccSessionHttpClient::TaskProgress(ITask*, unsigned) {
    Log("TaskProgress closing:%d this->httpClient:%p", closing ? 1 : 0, static_cast<void*>(httpClient.get()));
    // Stays true until a block is handed over. TryClose reads it to know whether the task can take
    // the closing block now or only at its next request.
    taskWaiting = true;
    if (fileEnded) return;
    if (closing) {
        EndFile();
        return;
    }
    if (httpClient) {
        if (buffer) httpClient->Recv(buffer.get(), BUFFER_SIZE);
        return;
    }
    // the file is open: now the server
    SignalingService* service = signaling->Service();
    httpClient.reset(
        IHTTPClient::Create(signaling->Iomux(), service->TcpProvider(), service->TlsProvider(), this, signaling));
    httpClient->Connect(url.c_str(), nullptr, nullptr, HTTP_AUTH_ALL);
}

void SignalingRccSessionHttpClient::HTTPClientConnectComplete(IHTTPClient* c) {
    Log("HTTPClientConnectComplete");
    std::optional<std::string> resource = ResourceName(url.c_str());
    if (!resource) {
        TryClose();
        return;
    }
    Log("HTTPClientConnectComplete resourceName:%s", resource->c_str());
    // One buffer serves the whole download. A new receive starts only when the task asks for more,
    // so a block is not overwritten while it is being written.
    buffer = std::make_unique<char[]>(BUFFER_SIZE);
    c->SetRequestType(HTTP_CLIENT_GET, resource->c_str(), 0, "text/xml; charset=utf-8");
    c->Send(nullptr, 0, false);
}

void SignalingRccSessionHttpClient::HTTPClientRequestComplete(IHTTPClient* c) {
    Log("HTTPClientRequestComplete code:%u", c->GetResponseCode());
    // an error page is no sound
    statusOk = c->GetHTTPResult() == HTTP_RESULT_OK && c->GetResponseCode() / 100 == 2;
    if (!statusOk) {
        TryClose();
        return;
    }
    bool chunked = false;
    uint64_t length = c->GetContentLength(&chunked);
    const char* field = c->GetHeaderFieldValue("Content-Length", 0);
    // A chunked answer, or one without the field, leaves expected empty; the end of the transfer
    // is then the only sign of a whole body.
    if (!chunked && field) expected = length;
    // the file task asked for its first block when the file opened
    c->Recv(buffer.get(), BUFFER_SIZE);
}

void SignalingRccSessionHttpClient::HTTPClientRecvResult(IHTTPClient*, void* data, size_t length, bool complete) {
    Log("HTTPClientRecvResult len:%d transferComplete:%d", static_cast<int>(length), complete ? 1 : 0);
    received += length;
    if (complete) transferComplete = true;
    // The task may have failed and gone while a receive was still running; such a block is counted
    // but not written.
    if (!fWrite || fileEnded) return;
    taskWaiting = false;
    if (complete) fileEnded = true;
    fWrite->Write(data, static_cast<uint32_t>(length), complete);
}

void SignalingRccSessionHttpClient::HTTPClientRecvCanceled(IHTTPClient*, void*) {
    Log("HTTPClientRecvCanceled");
}

void SignalingRccSessionHttpClient::HTTPClientShutdown(IHTTPClient*, uint32_t reason) {
    Log("HTTPClientShutdown reason:%d", static_cast<int>(reason));
    // Must precede TryClose, which reports only once httpClient is empty.
    httpClient.reset();
    TryClose();
}

void SignalingRccSessionHttpClient::TaskComplete(ITask*) {
    Log("TaskComplete");
    fileComplete = true;
    fWrite.reset();
    TryClose();
}

void SignalingRccSessionHttpClient::TaskFailed(ITask*) {
    Log("TaskFailed");
    fWrite.reset();
    TryClose();
}

void SignalingRccSessionHttpClient::EndFile() {
    if (!fWrite || fileEnded) return;
    // The empty last block lets the task finish normally even for a broken-off transfer. That is
    // why fileComplete alone does not make a success.
    fileEnded = true;
    taskWaiting = false;
    fWrite->Write(nullptr, 0, true);
}

// Runs again at each step of the ending. After a whole body TaskComplete enters first and shuts
// the client down, then HTTPClientShutdown enters and gets as far as the report; reported keeps
// that part to one run.
void SignalingRccSessionHttpClient::TryClose() {
    Log("TryClose closing:%d httpClient:%p fWrite:%p", closing ? 1 : 0, static_cast<void*>(httpClient.get()),
        static_cast<void*>(fWrite.get()));
    if (!closing) {
        closing = true;
        if (httpClient) httpClient->Shutdown();
    }
    // the task takes its last (empty) block when it asks for the next one
    if (fWrite && taskWaiting) EndFile();
    if (httpClient || fWrite || reported) return;
    reported = true;
    if (soundPath && !partialName.empty()) {
        std::string partial = folder_of(*soundPath) + partialName;
        // If 5000 bytes were announced and the connection drops after 4096, transferComplete is
        // false and the lengths differ, so the partial file is deleted.
        succeeded = statusOk && transferComplete && fileComplete && (!expected || *expected == received);
        // Both names lie in the same folder, so the rename puts the finished file in place in one
        // step.
        if (succeeded && ::rename(partial.c_str(), soundPath->c_str()) != 0) succeeded = false;
        if (!succeeded) ::unlink(partial.c_str());
    }
    Log("TryClose done success:%d received:%llu", succeeded ? 1 : 0, static_cast<unsigned long long>(received));
    // from the loop: the session may delete this object in its report
    signaling->Iomux()->SetExec(this, nullptr);
}

void SignalingRccSessionHttpClient::IoExec(void*) {
    // No member may be used after this call, as the object may be gone by then.
    session->SignalingRccSessionHttpClientClosed(this, succeeded);
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/core/file_task.h"
#include "client/core/iomux.h"
#include "client/core/stask.h"
#include "client/service/http_client.h"

class Signaling;
class SignalingRccSessionHttpClient;

// The announcement that remote call control plays, in the signaling object's data folder.
namespace rcc_sound {
constexpr const char* FILE_NAME = "webaccess.entrance.mp3";
// Longest path of the sound file; a longer one is refused, never cut.
constexpr size_t MAX_PATH = 4096;

// The sound file's path in the data folder (a '/' added when the folder lacks one), or none
// without a data folder or when the path would be longer than MAX_PATH.
std::optional<std::string> SoundPath(const Signaling* signaling);
// "file://" and the absolute path, every byte outside the unreserved characters and '/'
// percent-encoded, so that blanks, '#', '?' and '%' in folder names keep their meaning.
std::string FileUrl(const std::string& path);
} // namespace rcc_sound

// The session that started a download learns its end here, on the loop thread, never from within
// the client's constructor. success: a 2xx answer whose whole body is in the sound file. The session
// may delete the client in this call.
class USignalingRccSessionHttpClient {
public:
    virtual void SignalingRccSessionHttpClientClosed(SignalingRccSessionHttpClient* client, bool success) = 0;

protected:
    ~USignalingRccSessionHttpClient() = default;
};

// Downloads the announcement for remote call control: the body goes block by block through a
// file-write task into a temporary name beside the sound file, and only a 2xx answer whose body
// ended (and matches any announced length) is renamed to the sound's name; anything else deletes
// it, so a later request never plays an error page or a cut file. http and https only.
// One download per object; the session deletes it after the report.
class SignalingRccSessionHttpClient : public UHTTPClient, public UTask, public STaskContext, public UIoExec {
public:
    static constexpr size_t BUFFER_SIZE = 65536;
    static constexpr const char* PARTIAL_SUFFIX = ".download";

    // Starts at once; a URL that is not http or https, or a data folder without a usable path,
    // is reported as a failure from the loop.
    SignalingRccSessionHttpClient(Signaling* signaling, USignalingRccSessionHttpClient* session, const char* url);
    ~SignalingRccSessionHttpClient() override;

    // Ends a running download (nothing is kept); the report still follows. Not needed before
    // deletion after the report.
    void Close();
    bool Succeeded() const { return succeeded; }
    const std::string& Url() const { return url; }
    // The resource of the request: the path, and "?" with the query when the URL has one.
    static std::optional<std::string> ResourceName(const char* url);

    // UHTTPClient
    void HTTPClientConnectComplete(IHTTPClient* client) override;
    void HTTPClientShutdown(IHTTPClient* client, uint32_t reason) override;
    void HTTPClientSendResult(IHTTPClient*) override {}
    void HTTPClientRecvResult(IHTTPClient* client, void* buffer, size_t length, bool transferComplete) override;
    void HTTPClientRecvCanceled(IHTTPClient* client, void* buffer) override;
    void HTTPClientRequestComplete(IHTTPClient* client) override;
    // UTask
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned progress) override;
    // UIoExec: the report, from the loop.
    void IoExec(void* context) override;

private:
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void TryClose();
    void EndFile();

    Signaling* signaling;
    USignalingRccSessionHttpClient* session;
    std::string url;
    std::optional<std::string> soundPath;
    std::string partialName; // below the data folder
    std::unique_ptr<IHTTPClient> httpClient;
    std::unique_ptr<TaskFileWrite> fWrite;
    std::unique_ptr<char[]> buffer;
    uint64_t received = 0;
    std::optional<uint64_t> expected; // the announced length
    bool statusOk = false;            // a 2xx answer
    bool closing = false;
    bool taskWaiting = false; // the task asked for the next block
    bool fileEnded = false;   // the last block (or the end) went to the task
    bool transferComplete = false;
    bool fileComplete = false;
    bool reported = false;
    bool succeeded = false;
};

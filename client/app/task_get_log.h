#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/core/debugreadlog.h"
#include "client/core/stask.h"
#include "client/webserver/webserver_plugin.h"

class Client;

// One log download: the platform's log files read block by block and sent as one text answer,
// inline or as an attachment. Logging is suspended while any download runs. It deletes itself
// when both the request and the reading have ended.
class TaskGetLog : public UWebserverGet, public UTask {
public:
    // attachment: the file name the browser saves the answer as; null: shown inline.
    TaskGetLog(Client* client, const char* attachment);
    ~TaskGetLog() override;
    TaskGetLog(const TaskGetLog&) = delete;
    TaskGetLog& operator=(const TaskGetLog&) = delete;

    // UWebserverGet
    void WebserverGetAcceptComplete(IWebserverGet* get) override;
    void WebserverGetSendResult(IWebserverGet* get) override;
    void WebserverGetCloseComplete(IWebserverGet* get) override;

    // UTask (the reader)
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned progress) override;

    static constexpr uint32_t BLOCK_SIZE = 8000;

private:
    void ReaderEnded();

    Client* const client;
    IWebserverGet* get = nullptr;
    std::unique_ptr<DebugReadLog> reader;
    std::optional<std::string> attachment;
    bool reading = false;
};

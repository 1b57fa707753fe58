#include "client/app/task_get_log.h"

#include <vector>

#include "client/app/client.h"
#include "client/webserver/webserver_message.h"

TaskGetLog::TaskGetLog(Client* client, const char* attachment) : client(client) {
    if (attachment) this->attachment = attachment;
    client->LogDownloadStarted();
}

TaskGetLog::~TaskGetLog() {
    reader.reset();
    client->LogDownloadEnded();
}

void TaskGetLog::WebserverGetAcceptComplete(IWebserverGet* request) {
    get = request;
    get->SetTransferInfo(WSP_RESPONSE_TEXT, WS_UNKNOWN_LENGTH);
    if (attachment) get->ForceDownloadResponse(attachment->c_str());
    reader = std::make_unique<DebugReadLog>(client->ReadLog(), client->Tasks(), BLOCK_SIZE, false);
    // the first block comes without being asked for
    reading = true;
    reader->Start(this);
}

void TaskGetLog::WebserverGetSendResult(IWebserverGet*) {
    if (!reader) return;
    reading = true;
    reader->Read(BLOCK_SIZE, false);
}

void TaskGetLog::TaskProgress(ITask*, unsigned) {
    if (!reader) return;
    const uint32_t n = reader->GetLength();
    if (!get) {
        // the browser has gone: the rest is not read
        reader->Read(0, true);
        return;
    }
    if (!n) {
        reader->Read(BLOCK_SIZE, false);
        return;
    }
    std::vector<char> block(n);
    reader->GetData(block.data(), n);
    reading = false;
    get->Send(block.data(), n);
}

void TaskGetLog::TaskComplete(ITask*) {
    ReaderEnded();
}

void TaskGetLog::TaskFailed(ITask*) {
    ReaderEnded();
}

void TaskGetLog::ReaderEnded() {
    reader.reset();
    reading = false;
    if (get)
        get->Close();
    else
        delete this;
}

void TaskGetLog::WebserverGetCloseComplete(IWebserverGet* request) {
    delete request;
    get = nullptr;
    if (!reader) {
        delete this;
        return;
    }
    if (!reading) reader->Read(0, true);
}

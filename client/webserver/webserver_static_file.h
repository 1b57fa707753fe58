#pragma once

#include <cstdint>

#include "client/webserver/webserver_plugin.h"

class httpfile;

// Serves one GET from one embedded web file: the whole file or its first requested range, with
// the file's content type, entity tag and gzip marker; 304 when the client's tag is the file's.
// Deletes itself (and the request) when the request has closed.
class WebserverStaticFile : public UWebserverGet {
public:
    explicit WebserverStaticFile(const httpfile* file) : file(file) {}

    void WebserverGetAcceptComplete(IWebserverGet* get) override;
    void WebserverGetSendResult(IWebserverGet* get) override;
    void WebserverGetCloseComplete(IWebserverGet* get) override;

private:
    void SendPiece(IWebserverGet* get);

    const httpfile* file;
    uint64_t position = 0;
    uint64_t toSend = 0;
    uint64_t sent = 0;
};

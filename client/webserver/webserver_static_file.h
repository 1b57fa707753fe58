#pragma once

#include <cstdint>

#include "client/webserver/webserver_plugin.h"

class httpfile;

// The bytes first to last (both included) of a file of the given length that a requested range
// asks for: type 1 first to last (last clamped to the file), 2 first to the end, 3 the last `first`
// bytes. False when no byte of the file is asked for (an empty file included).
bool static_file_range(int32_t type, uint64_t first, uint64_t last, uint64_t length, uint64_t* from, uint64_t* to);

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

#include "client/webserver/webserver_static_file.h"

#include <algorithm>
#include <cstring>

#include "client/webserver/httpfile.h"
#include "client/webserver/webserver_message.h"

namespace {

// Fonts, modules and some binary files are loaded cross-origin by the web views.
bool needs_any_origin(const char* name) {
    static const char* const endings[] = {".ttf", ".mjs", ".wasm", ".jpeg", ".tflite"};
    size_t length = std::strlen(name);
    for (const char* ending : endings) {
        size_t n = std::strlen(ending);
        if (length >= n && std::strcmp(name + length - n, ending) == 0) return true;
    }
    return false;
}

} // namespace

bool static_file_range(int32_t type, uint64_t first, uint64_t last, uint64_t length, uint64_t* from, uint64_t* to) {
    // An empty file has no byte to serve: its last byte (length - 1) would wrap and the answer
    // would run past the data.
    if (length == 0) return false;
    switch (type) {
    case 1: // first to last
        *from = first;
        *to = std::min(last, length - 1);
        break;
    case 2: // first to the end
        *from = first;
        *to = length - 1;
        break;
    case 3: // the last n bytes
        if (first == 0 || first > length) return false;
        *from = length - first;
        *to = length - 1;
        break;
    default:
        return false;
    }
    return *to >= *from;
}

void WebserverStaticFile::WebserverGetAcceptComplete(IWebserverGet* get) {
    const char* clientTag = get->GetETag();
    if (clientTag && std::strcmp(clientTag, file->etag) == 0) {
        get->SetTransferInfo(WSP_INT_UNCHANGED, 0, 0, file->etag);
        get->Close();
        return;
    }
    uint16_t flags = file->gzip ? WSP_FLAG_ENCODING_GZIP : 0;
    if (get->GetRangeCount() == 0) {
        get->SetTransferInfo(file->contentType, file->length, flags, file->etag);
        if (needs_any_origin(file->name)) get->AddResponseHeaderField("Access-Control-Allow-Origin", "*");
        position = 0;
        toSend = file->length;
        SendPiece(get);
        return;
    }
    // Only the first range counts.
    IWebserverGetRange* range = get->GetRange(0);
    uint64_t first = 0, last = 0;
    if (!static_file_range(range->type, range->first, range->last, file->length, &first, &last)) {
        get->Cancel(WSP_CANCEL_BAD_REQUEST);
        return;
    }
    get->SetTransferRange(first, last);
    position = first;
    toSend = last - first + 1;
    // One byte goes out in a single send; it keeps the gzip marker, because the byte is a byte of
    // the compressed data.
    get->SetTransferInfo(file->contentType, file->length, flags, file->etag);
    if (toSend == 1) {
        get->SendStatic(file->data + position, 1);
        sent = 1;
        get->Close();
        return;
    }
    SendPiece(get);
}

void WebserverStaticFile::SendPiece(IWebserverGet* get) {
    if (sent >= toSend) {
        get->Close();
        return;
    }
    size_t piece = static_cast<size_t>(std::min<uint64_t>(toSend - sent, WS_MAX_DATA_SIZE));
    const uint8_t* data = file->data + position + sent;
    sent += piece;
    get->SendStatic(data, piece);
}

void WebserverStaticFile::WebserverGetSendResult(IWebserverGet* get) {
    SendPiece(get);
}

void WebserverStaticFile::WebserverGetCloseComplete(IWebserverGet* get) {
    delete get;
    delete this;
}

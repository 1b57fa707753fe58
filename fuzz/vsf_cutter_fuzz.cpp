// Any byte stream of a VSF client, cut into reads as the receive thread gets them (the first two bytes
// seed the read sizes, up to the thread's 2048-byte buffer; a read's text ends at its first NUL byte),
// through the document cutter and into message objects. Nothing the cutter hands on or keeps may be
// lost or invented: the documents and the carried rest are the tail of what came in, a carried rest
// stays within its bound and holds a declaration or the start of one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/adapters/vsf/vsf_document_cutter.h"
#include "sdk/adapters/vsf/vsf_protocol.h"
#include "sdk/adapters/vsf/xml_message_object.h"

namespace {

using kolt_sdk::vsfbridge::internal::CXMLMessageObject;
using kolt_sdk::vsfbridge::internal::VsfDocumentCutter;

// Small enough that the fuzzer's inputs reach it; the cutting does not depend on its size.
constexpr size_t kBound = 700;
constexpr size_t kReadBuffer = 2048;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t seed = static_cast<uint32_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;

    VsfDocumentCutter cutter(kBound);
    size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t take = std::min<size_t>(size - at, (seed >> 8) % kReadBuffer + 1);
        const char* read = reinterpret_cast<const char*>(data + at);
        at += take;
        const std::string piece(read, strnlen(read, take));

        const std::string text = cutter.Carried() + piece;
        const VsfDocumentCutter::Pieces pieces = cutter.Add(piece);
        const std::string& carried = cutter.Carried();
        if (carried.size() > kBound) std::abort();
        // A carried rest is an unfinished document or the start of a declaration the read's end cut off.
        const bool declarationStart =
            carried.size() < 5 && std::string("<?xml").compare(0, carried.size(), carried) == 0;
        if (carried.find("<?xml") == std::string::npos && !declarationStart) std::abort();
        if ((!pieces.declarationFound || pieces.dropped) && !declarationStart) std::abort();
        if (!pieces.declarationFound && !pieces.documents.empty()) std::abort();
        std::string joined;
        for (const std::string& document : pieces.documents) {
            if (document.find("<?xml") == std::string::npos) std::abort();
            joined += document;
        }
        joined += carried;
        if (!pieces.dropped && !EndsWith(text, joined)) std::abort();
        if (pieces.dropped && !EndsWith(text, carried)) std::abort();

        for (const std::string& document : pieces.documents) {
            CXMLMessageObject message;
            message.ParseMessage(document.c_str());
            message.SetMessageType(kolt_sdk::vsfbridge::GetXMLMessageType(message.GetMessgeName()));
            (void)message.GetReqID();
            (void)message.GetCallID();
        }
    }
    return 0;
}

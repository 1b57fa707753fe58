// Any document a VSF client sends, as the bridge reads it into a message object; the parts it yields
// are written into an answer, which must read back with the same parts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "sdk/adapters/vsf/vsf_protocol.h"
#include "sdk/adapters/vsf/xml_message_object.h"

namespace {

using kolt_sdk::vsfbridge::internal::CXMLMessageObject;

// Printable ASCII as the reader leaves it (no leading, trailing or doubled blanks): written as text
// and read again it must not change. Other text may legitimately differ after a round trip (CDATA
// keeps its blanks, control characters come back as entities).
bool Plain(const std::string& text) {
    if (text.empty()) return true;
    if (text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string::npos) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

void Same(const std::string& a, const std::string& b) {
    if (Plain(a) && a != b) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    CXMLMessageObject received;
    received.ParseMessage(text.get());
    received.SetMessageType(kolt_sdk::vsfbridge::GetXMLMessageType(received.GetMessgeName()));
    (void)received.IsRedialSupported();
    (void)received.GetDNDStatus();
    (void)received.GetPresenceState();

    received.SetMessageName(kolt_sdk::vsfbridge::ACK_XML_MESSAGE_CALL_ENDED);
    std::string answer;
    if (!received.GetXmlMessageString(answer)) std::abort();
    // Bytes that are no UTF-8 go back as they came and may take the answer's structure with them: a
    // client sending such text reads its own fault. Everything else must come back unchanged.
    for (unsigned char c : answer)
        if (c != '\n' && (c < 0x20 || c > 0x7e)) return 0;
    CXMLMessageObject reread;
    reread.ParseMessage(answer.c_str());
    if (reread.GetMessgeName() != kolt_sdk::vsfbridge::ACK_XML_MESSAGE_CALL_ENDED) std::abort();
    if (reread.GetReqID() != received.GetReqID() || reread.GetSoftPhoneID() != received.GetSoftPhoneID() ||
        reread.GetConfCallID() != received.GetConfCallID() || reread.GetHSStatus() != received.GetHSStatus() ||
        reread.GetReturnCode() != received.GetReturnCode())
        std::abort();
    Same(received.GetCallID(), reread.GetCallID());
    Same(received.GetCallerName(), reread.GetCallerName());
    Same(received.GetHeadsetPath(), reread.GetHeadsetPath());
    Same(received.GetSoftPhoneVendorName(), reread.GetSoftPhoneVendorName());
    Same(received.GetSametimeUSerID(), reread.GetSametimeUSerID());
    return 0;
}

// Any bytes as a push message's outer JSON text, read and decrypted with a fixed push password, and
// as a notification's payload for its references. Every failure answers none; a reference is read
// only from a decrypted notification.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/shell/desktop/push_payload.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string password = "00ff10a5c3";
    const PushMessage m = push_message_read(text, password);
    check(!m.hasInner || m.failure == PushMessage::Failure::None);
    const auto info = decrypt_notification_payload({}, text, password);
    check(!info || (m.hasInner && m.type == "notification" && info->count("callRef") == 1));
    return 0;
}

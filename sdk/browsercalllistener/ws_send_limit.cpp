#include "sdk/browsercalllistener/ws_send_limit.h"

namespace BrowserCallListener {

std::mutex& WsSendLimit::Lock() {
    static std::mutex lock;
    return lock;
}

} // namespace BrowserCallListener

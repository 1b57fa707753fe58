#pragma once

#include <memory>
#include <string>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::cj_presence_finder {

// The presence of a Cisco Jabber softphone, which reports none of its own: "Available" for the device
// library at each login. Header-only beside CCallControlLogger: the bridges that serve Jabber compile
// their own copy. Runs on its caller's thread; starts none of its own.
class CJPresenceFinder {
public:
    CJPresenceFinder(std::shared_ptr<logmanager::ILogManager> logManager,
                     std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> eventHandler)
        : m_pLogManager(std::move(logManager)), m_pEventHandler(std::move(eventHandler)) {
        Debug("CJPresenceFinder", __LINE__, "CJPresenceFinder constructor");
    }
    virtual ~CJPresenceFinder() {
        Debug("~CJPresenceFinder", __LINE__, "CJPresenceFinder destructor");
        SetLoginState(false);
    }

    CJPresenceFinder(const CJPresenceFinder&) = delete;
    CJPresenceFinder& operator=(const CJPresenceFinder&) = delete;

    // With true, reports the presence once through the event handler (when there is one).
    virtual void SetLoginState(bool loggedIn) {
        Debug("SetLoginState", __LINE__, std::string("CJ softphone login status: ") + (loggedIn ? "1" : "0"));
        if (loggedIn && m_pEventHandler) m_pEventHandler->SendPresence(m_strPresence);
    }

private:
    // The finder's own lines, whichever adapter holds it.
    void Debug(const char* function, int line, const std::string& text) const {
        if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, function, line, text);
    }

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pEventHandler;
    const std::string m_strPresence = "Available";
};

} // namespace kolt_sdk::cj_presence_finder

#pragma once

// A logger and a platform listener that drop everything, for tests and benchmarks that start the
// device library stand-in only for its executor.

#include <string>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"

namespace kolt_test {

class QuietLogger : public kolt::callcontrol::sdk::ILogger {
public:
    void WriteLog(kolt::callcontrol::sdk::LogLevel, const std::string&) override {}
};

class QuietListener : public kolt::callcontrol::sdk::IPlatformListener {
public:
    void NotifyHSConnected(const std::vector<kolt::callcontrol::sdk::DeviceInfo>&) override {}
    void NotifyHSDisconnected(const std::vector<kolt::callcontrol::sdk::DeviceInfo>&) override {}
    void NotifyBLConnected(const std::vector<kolt::callcontrol::sdk::DeviceInfo>&) override {}
    void NotifyBLDisconnected(const std::vector<kolt::callcontrol::sdk::DeviceInfo>&) override {}
    void NotifyCallDetails(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&) override {}
    void NotifyBLPresenceState(const std::string&, const std::string&) override {}
    void NotifyLastUsedSoftphoneChanged(const std::string&) override {}
};

} // namespace kolt_test

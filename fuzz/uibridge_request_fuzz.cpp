// Any text received on the UI websocket, through the request handler: parsing, validation, dispatch
// and every command's reading of "data", against an orchestrator interface with fixed answers.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sdk/uibridge/ui_bridge_factory.h"
#include "sdk/uibridge/ui_message.h"
#include "sdk/uibridge/wv_client_handler.h"

namespace {

// Runs one text through a new CWVClientHandler in a process prepared once: the first input makes a
// temporary root, creates the bridge factory with KOLTSDK_ROOT pointing there and registers this
// class as the UI interface. The answers below are constants, so what a handler learns from them
// does not vary from one input to the next. They reach the caller by return value, through a
// reference or inside the shared settings object, depending on the call.
class FixedInterface : public kolt_sdk::uibridge::IUIInterface {
public:
    void GetConnectedHSList(std::vector<kolt_sdk::HeadsetInfo>& headsets) override {
        headsets.push_back({"Evolve 75", "VID_1395&PID_00a0", "hs-1", true});
    }
    std::string SetBLConfig(const std::string&) override { return R"({"Ringtone":"SUCCESS"})"; }
    std::string GetBLConfig() const override { return R"({"Ringtone":"3"})"; }
    std::string GetBLCurrentState(std::string& device) const override {
        device = "hs-1";
        return "Busy";
    }
    std::string NotifyDeviceUpgrade(const std::string&) override { return ""; }
    void NotifyDeviceState(const std::string&, const std::string&) override {}
    void GetCCSettingsFromUI(std::shared_ptr<kolt_sdk::UICCSettingsDetails> settings) override {
        settings->m_result = R"({"DefaultSP":"SUCCESS"})";
    }
    void SendAvailableSPListToUI(kolt_sdk::common_utils::SoftphoneInfoList& softphones) override {
        auto zoom = std::make_shared<kolt_sdk::sfclassdefs::CSoftphoneInfo>();
        zoom->name = "Zoom";
        zoom->available = true;
        softphones.push_back(zoom);
    }
    void SendCCSettingsToUI(std::string& settings) override { settings = R"({"DefaultSP":{"SPName":"Zoom"}})"; }
    void GetCCSettings(std::string&) override {}
    void GetApplicationState(std::string& state) override { state = R"({"AppState":"APP_STATE_IDLE"})"; }
};

std::string g_root;

// Called at process exit, where an exception leaving the handler would end in std::terminate, so a
// failed removal is put in an error_code and dropped.
void RemoveRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}

// The factory makes the bridge's TLS material under the service root: a temporary one.
bool SetUp() {
    char pattern[] = "/tmp/uibridge-fuzz-XXXXXX";
    // mkdtemp writes the real name over the six X characters, so pattern must be a writable array
    // and is a usable path only after this succeeds.
    if (!::mkdtemp(pattern)) return false;
    g_root = pattern;
    ::setenv("KOLTSDK_ROOT", pattern, 1);
    // g_root was constructed before this registration, so at exit the handler runs while the
    // string still exists.
    std::atexit(RemoveRoot);
    auto factory = kolt_sdk::uibridge::CUiBridgeFactory::CreateUiBridgeFactoryInstance(nullptr);
    factory->RegisterUIInterface(std::make_shared<FixedInterface>());
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = SetUp();
    if (!ready) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto handler =
        std::make_shared<kolt_sdk::uibridge::CWVClientHandler>(kolt_sdk::uibridge::ConnectionHandle(), "fuzz", nullptr);
    handler->HandleJsonMessage(text);
    return 0;
}

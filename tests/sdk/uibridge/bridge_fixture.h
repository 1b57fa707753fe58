#pragma once

// The UI bridge as the service builds it: the factory with a stand-in orchestrator interface, the real
// executor of the device library stand-in, the websocket on 127.0.0.1:41090 and its TLS material made
// under a temporary service root.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <memory>
#include <regex>
#include <string>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "sdk/common/notification.h"
#include "sdk/common/task_executor.h"
#include "sdk/uibridge/ui_bridge_factory.h"
#include "tests/support/quiet_platform.h"
#include "tests/support/temp_root.h"
#include "tests/sdk/uibridge/uibridge_test_support.h"

namespace uibridge_test {

using kolt_test::QuietListener;
using kolt_test::QuietLogger;

// Returns once every task queued on the executor before the call has run.
inline bool DrainExecutor() {
    auto done = std::make_shared<kolt_sdk::common_utils::Notification>();
    kolt_sdk::common_utils::CKOLTTaskExecutor::AddTask([done] { done->Notify(); });
    return done->WaitForNotification(10000);
}

inline Poco::JSON::Object::Ptr ParseJson(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// A response exactly as the service writes it: compact, members in byte order, timestamp in digits.
inline bool IsResponse(const std::string& text, const std::string& cmd, const std::string& data) {
    std::regex shape("\\{\"cmd\":\"" + std::regex_replace(cmd, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                     "\",\"data\":(.*),\"timestamp\":\"[0-9]+\",\"type\":\"response\",\"version\":\"2\\.0\"\\}");
    std::smatch match;
    return std::regex_match(text, match, shape) && match[1] == data;
}

inline std::string Request(const std::string& cmd, const std::string& data = "{}") {
    return R"({"cmd":")" + cmd + R"(","data":)" + data + R"(,"timestamp":"1","type":"request","version":"2.0"})";
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform = kolt::callcontrol::sdk::CreatePlatformInterface(logger, listener, true);
        ASSERT_NE(platform, nullptr);
        kolt_sdk::common_utils::CKOLTTaskExecutor::CreateExecutorInstance(platform->GetTaskExecutor());
        factory = kolt_sdk::uibridge::CUiBridgeFactory::CreateUiBridgeFactoryInstance(log);
    }
    void TearDown() override {
        if (nativeUI) nativeUI->StopUIListener();
        kolt_sdk::common_utils::CKOLTTaskExecutor::DestroyExecutorInstance();
        platform.reset();
    }

    // Registers ui (the stand-in unless told otherwise) and starts listening.
    void Start(std::shared_ptr<kolt_sdk::uibridge::IUIInterface> ui) {
        factory->RegisterUIInterface(std::move(ui));
        nativeUI = factory->GetUINativeUIInstance();
        ASSERT_NE(nativeUI, nullptr);
        std::string error;
        ASSERT_TRUE(nativeUI->StartUIListener(error)) << error;
    }
    void Start() { Start(fake); }

    std::string DataFolder() const { return root.path() + "/Library/Application Support/KOLT/KOLTSDK/"; }
    std::string CertificatePath() const { return DataFolder() + "cert/local.crt"; }

    // A client connected and past its connection notification.
    std::unique_ptr<WssPeer> Connect(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"--ca", CertificatePath()});
        auto peer = std::make_unique<WssPeer>(arguments);
        std::string open = peer->Event();
        EXPECT_EQ(open, "OPEN");
        if (open != "OPEN") return peer;
        auto connected = peer->Receive();
        EXPECT_TRUE(connected.has_value()) << peer->LastEvent();
        return peer;
    }

    kolt_test::TempRoot root;
    QuietLogger logger;
    QuietListener listener;
    std::shared_ptr<kolt::callcontrol::sdk::IPlatformInterface> platform;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    std::shared_ptr<FakeUIInterface> fake = std::make_shared<FakeUIInterface>();
    std::shared_ptr<kolt_sdk::uibridge::IUiBridgeFactory> factory;
    std::shared_ptr<kolt_sdk::uibridge::INativeUI> nativeUI;
};

} // namespace uibridge_test

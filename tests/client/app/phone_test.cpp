#include "client/app/phone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/app/browser.h"
#include "tests/support/fake_launcher.h"
#include "tests/support/fake_platform.h"
#include "tests/support/task_loop.h"

namespace {

class FakeSignalingApp : public ISignalingApp, public UCallKit, public UNotifications {
public:
    bool StartCall(const char* sip, const char* number, const char* name, int video, bool complete) override {
        calls.push_back("StartCall " + T(sip) + "," + T(number) + "," + T(name) + "," + std::to_string(video) + "," +
                        std::to_string(complete));
        return accept;
    }
    void RegistrationCheck() override { calls.push_back("RegistrationCheck"); }
    void CxSupported(bool on) override { calls.push_back("CxSupported " + std::to_string(on)); }
    void CxStartCallAction(const char*, const char*, const char*, bool) override {}
    void CxAnswerCallAction(const char* uuid) override { calls.push_back("CxAnswerCallAction " + T(uuid)); }
    void CxEndCallAction(const char*, int) override {}
    void CxSetHeldCallAction(const char*, bool) override {}
    void CxSetMutedCallAction(const char*, bool) override {}
    void CxAudioRouteChanged(int, const char*) override {}
    void CxSetGroupCallAction(const char*, const char*) override {}
    void CxPlayDtmfCallAction(const char*, const char*) override {}
    void CxCallError(const char*, int) override {}
    void CxShowIncomingCallUi(const char*) override {}
    void CxCheckIncomingCall(const char*) override {}
    void NotificationAction(const char* key, int action, const char* text) override {
        calls.push_back("NotificationAction " + T(key) + "," + std::to_string(action) + "," + T(text));
    }

    static std::string T(const char* t) { return t ? t : "-"; }
    std::vector<std::string> calls;
    bool accept = true;
};

class PhoneTest : public ::testing::Test {
protected:
    PhoneTest() {
        browser = std::make_unique<Browser>(loop.get(), &platform, nullptr, folder.path);
        browser->AddLauncherApi(&launcher);
    }
    TempFolder folder;
    TaskLoop loop;
    RecordingPlatform platform;
    RecordingLauncher launcher;
    FakeSignalingApp app;
    std::unique_ptr<Browser> browser;
};

TEST(PhoneCleanNumberTest, Table) {
    std::string long_number(2000, '7');
    struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"(+49) 123-4", "+491234"},
        {"+49 (0)7031/730 09-0", "+4907031730090"},
        {"sip:a.b;x\r\n", "sipabx"},
        {"\xc3\xa4"
         "12",
         "12"},
        {"()- ./", ""},
        {long_number.c_str(), std::string(1023, '7')},
        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(phone_clean_number(c.in), c.out) << (c.in ? c.in : "none");
}

TEST(PhoneFlagTest, Table) {
    EXPECT_TRUE(phone_flag("1"));
    EXPECT_TRUE(phone_flag("yes"));
    EXPECT_FALSE(phone_flag("0"));
    EXPECT_FALSE(phone_flag("01"));
    EXPECT_FALSE(phone_flag(""));
    EXPECT_FALSE(phone_flag(nullptr));
}

TEST_F(PhoneTest, DialNumberGoesCleanedToSignalingAndUnchangedToTheLaunchers) {
    // without signaling the launchers get the number as written
    phone_dial_number("(+49) 123-4", nullptr, 0);
    EXPECT_EQ(launcher.calls, std::vector<std::string>{"StartCall -,(+49) 123-4,-,0"});
    launcher.calls.clear();
    browser->SetSignalingApp(&app, &app, &app);
    phone_dial_number("(+49) 123-4", "Ann", 1);
    EXPECT_EQ(app.calls.back(), "StartCall -,+491234,Ann,1,1");
    EXPECT_TRUE(launcher.calls.empty());
    app.accept = false;
    phone_dial_number("(+49) 123-4", nullptr, 0);
    EXPECT_EQ(launcher.calls.back(), "StartCall -,(+49) 123-4,-,0");
    phone_dial_number("()", nullptr, 0);
    EXPECT_EQ(app.calls.back(), "StartCall -,,-,0,1");
    phone_dial_number(nullptr, "Bob", 0);
    EXPECT_EQ(app.calls.back(), "StartCall -,-,Bob,0,1");
    phone_dial_number(nullptr, nullptr, 0);
    phone_dial_number("", "", 0);
    EXPECT_EQ(launcher.calls[launcher.calls.size() - 2], "PrepareCall ");
    EXPECT_EQ(launcher.calls.back(), "PrepareCall ");
}

TEST_F(PhoneTest, DialSipAndTheOtherFanOuts) {
    phone_dial_sip("sip:ann@example.com", nullptr, 0);
    EXPECT_EQ(launcher.calls.back(), "StartCall sip:ann@example.com,-,-,0");
    phone_chat("sip:b@x");
    phone_external_call(1, "123");
    phone_set_push_token("tok");
    phone_open_permalink("app://x");
    phone_wake_phone();
    launcher_set_auto_offline(true);
    EXPECT_EQ(std::vector<std::string>(launcher.calls.begin() + 1, launcher.calls.end()),
              (std::vector<std::string>{"StartChat sip:b@x", "SetGsmState 1,1", "SetPushToken tok", "ShowApp app://x",
                                        "Wake", "SetAutoOffline 1,1"}));
}

TEST_F(PhoneTest, NotificationsReachEveryUserAndNobodyWithoutUsers) {
    phone_local_notification_clicked("k");
    EXPECT_TRUE(launcher.calls.empty());
    browser->AddNotificationUser(browser.get());
    browser->SetSignalingApp(&app, &app, &app);
    phone_local_notification_reply("k", "hi");
    EXPECT_EQ(launcher.calls, std::vector<std::string>{"LocalNotificationClicked k,3,hi"});
    EXPECT_EQ(app.calls, std::vector<std::string>{"NotificationAction k,3,hi"});
}

TEST_F(PhoneTest, CallKitEntriesNeedTheSignalingApp) {
    phone_cx_supported(true);
    EXPECT_TRUE(app.calls.empty());
    browser->SetSignalingApp(&app, &app, nullptr);
    phone_cx_supported(true);
    phone_cx_answer_call_action("u1");
    EXPECT_EQ(app.calls, (std::vector<std::string>{"CxSupported 1", "CxAnswerCallAction u1"}));
}

TEST_F(PhoneTest, RegistrationCheckAndSetters) {
    browser->SetSignalingApp(&app, &app, nullptr);
    phone_ras_registration_check();
    EXPECT_EQ(platform.With("RasRegistrationCheckConfirm").size(), 1u);
    EXPECT_EQ(app.calls, std::vector<std::string>{"RegistrationCheck"});
    phone_set_active_after_close(true);
    phone_set_address_book_inaccessible_warned(true);
    EXPECT_TRUE(browser->Config().activeAfterClose.Value());
    EXPECT_TRUE(browser->Config().addressBookInaccessibleWarned.Value());
    EXPECT_EQ(platform.calls.back(), "SetActiveAfterClose 1");
}

} // namespace
